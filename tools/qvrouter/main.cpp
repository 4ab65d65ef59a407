// qvrouter: a host of mail-hook libraries, as the messaging host runs them.
// It loads a hook library (EMAttachDetach with EM_ATTACH, then
// EMInitialize), deposits the notes of a JSON file into a database with
// NSFNoteUpdate (a mail box raises the mail-box event) or, with --send,
// sends them with MailTransfer, and detaches the library (EM_DETACH).
//
//   qvrouter [=NOTES.INI] HOOK.so DATABASE NOTES.json [--send]
//
// NOTES.json holds {"notes": [{"Form": "Memo", "Subject": "Hello",
// "SendTo": ["a@example.com", "b@example.com"], "Size": 3}, ...]}: each
// member of a note is one item, a text, a list of texts or a number.
// One line per note: "stored NT0000010A", "sent" or "refused: <status>".
// Hook libraries decide by the host's file name, which holds "router".
#include "platform/nnotes.h"

#include <dlfcn.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace qv;
using nlohmann::json;

std::string Text(STATUS s) {
  char buf[256];
  StatusGetText(0, s, buf, sizeof buf);
  return buf;
}

int Fail(const std::string& what, STATUS s = NOERROR) {
  if (s != NOERROR)
    std::fprintf(stderr, "qvrouter: %s: %s\n", what.c_str(), Text(s).c_str());
  else
    std::fprintf(stderr, "qvrouter: %s\n", what.c_str());
  return 1;
}

std::string Lmbcs(const std::string& utf8) {
  std::string out(utf8.size() * 3 + 4, '\0');
  const DWORD n = CsetTranslateMode(CSET_MODE_NATIVE_TO_LMBCS, utf8.data(), static_cast<DWORD>(utf8.size()),
                                    out.data(), static_cast<DWORD>(out.size()));
  out.resize(n);
  return out;
}

// Checks a note of the file: every member a text, a list of texts or a number.
bool Valid(const json& note, size_t index) {
  if (!note.is_object()) {
    Fail("notes[" + std::to_string(index) + "]: an object is expected");
    return false;
  }
  for (const auto& [name, value] : note.items()) {
    bool ok = !name.empty() && name.size() < 256 && (value.is_string() || value.is_number());
    if (value.is_array()) {
      ok = !name.empty();
      for (const json& e : value) ok = ok && e.is_string();
    }
    if (!ok) {
      Fail("notes[" + std::to_string(index) + "]." + name + ": a text, a list of texts or a number");
      return false;
    }
  }
  return true;
}

STATUS Fill(NOTEHANDLE note, const json& items) {
  STATUS s = NOERROR;
  for (const auto& [name, value] : items.items()) {
    const std::string item = Lmbcs(name);
    if (value.is_string()) {
      const std::string t = Lmbcs(value.get<std::string>());
      s = ItemSetText(note, item.c_str(), t.c_str(), static_cast<WORD>(t.size()));
    } else if (value.is_number()) {
      s = ItemSetNumber(note, item.c_str(), value.get<double>());
    } else {
      for (const json& e : value) {
        const std::string t = Lmbcs(e.get<std::string>());
        s = ItemTextListAppend(note, item.c_str(), t.c_str(), static_cast<WORD>(t.size()), 1);
        if (s != NOERROR) break;
      }
    }
    if (s != NOERROR) break;
  }
  return s;
}

// Deposits (or sends) one note; prints its line.
void Deliver(DBHANDLE db, const json& items, bool send) {
  NOTEHANDLE note = NULLHANDLE;
  STATUS s = NoteCreate(db, &note);
  if (s == NOERROR) s = Fill(note, items);
  if (s == NOERROR) s = send ? MailTransfer(note) : NSFNoteUpdate(note, 0);
  NOTEID id = 0;
  if (note != NULLHANDLE) {
    NoteGetInfo(note, _NOTE_ID, &id);
    NoteClose(note);
  }
  if (s != NOERROR)
    std::printf("refused: %s\n", Text(s).c_str());
  else if (send)
    std::printf("sent\n");
  else
    std::printf("stored NT%08X\n", id);
}

int Run(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '=') args.push_back(argv[i]);  // "=path" names NOTES.INI
  bool send = false;
  if (!args.empty() && args.back() == "--send") {
    send = true;
    args.pop_back();
  }
  if (args.size() != 3) return Fail("usage: qvrouter [=NOTES.INI] HOOK.so DATABASE NOTES.json [--send]");
  const std::string& library = args[0];
  const std::string& database = args[1];

  std::ifstream in(args[2], std::ios::binary);
  if (!in) return Fail("cannot read " + args[2]);
  std::stringstream text;
  text << in.rdbuf();
  json doc;
  try {
    doc = json::parse(text.str());
  } catch (const json::exception& e) {
    return Fail(args[2] + ": not valid JSON: " + e.what());
  }
  if (!doc.is_object() || !doc.contains("notes") || !doc["notes"].is_array())
    return Fail(args[2] + ": {\"notes\": [...]} is expected");
  for (size_t i = 0; i < doc["notes"].size(); ++i)
    if (!Valid(doc["notes"][i], i)) return 1;

  void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return Fail("cannot load " + library + ": " + dlerror());
  auto attach = reinterpret_cast<EMAttachDetachEntry>(dlsym(module, EM_ATTACH_DETACH_ENTRY));
  auto initialize = reinterpret_cast<EMInitializeEntry>(dlsym(module, EM_INITIALIZE_ENTRY));
  if (attach == nullptr || initialize == nullptr) {
    dlclose(module);
    return Fail(library + " exports no " + EM_ATTACH_DETACH_ENTRY + " and " + EM_INITIALIZE_ENTRY);
  }
  attach(module, EM_ATTACH, nullptr);
  int rc = 0;
  STATUS s = initialize();
  DBHANDLE db = NULLHANDLE;
  if (s != NOERROR) {
    rc = Fail("the hook library did not initialise", s);
  } else if ((s = DbOpen(database.c_str(), &db)) != NOERROR) {
    rc = Fail("cannot open " + database, s);
  } else {
    for (const json& note : doc["notes"]) Deliver(db, note, send);
    DbClose(db);
  }
  attach(module, EM_DETACH, nullptr);
  dlclose(module);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  STATUS s = PlatformInit(argc, argv);
  if (s != NOERROR) return Fail("cannot start the platform layer", s);
  const int rc = Run(argc, argv);
  PlatformTerm();
  return rc;
}
