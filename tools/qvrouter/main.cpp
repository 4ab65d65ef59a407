// qvrouter: a host of mail-hook libraries, as the messaging host runs them.
// It loads a hook library (EMAttachDetach with EM_ATTACH, then
// EMInitialize), deposits notes into databases with NSFNoteUpdate (a mail
// box raises the mail-box event) or, with --send, sends them with
// MailTransfer, deletes delivered notes as a router does (NSFNoteUpdate with
// UPDATE_DELETED: the mail-box event with the deletion flag), and detaches
// the library (EM_DETACH).
//
//   qvrouter [=NOTES.INI] HOOK.so DATABASE[,DATABASE...] INPUT... [--send] [--threads N]
//            [--delete UNID]...
//
// Each INPUT is one of:
// - NOTES.json in the simple form {"notes": [{"Form": "Memo", "Subject":
//   "Hello", "SendTo": ["a@example.com"], "Size": 3}, ...]}: each member of
//   a note is one item, a text, a list of texts or a number;
// - NOTES.json in the form `qvdb import` reads (notes with "items": rich
//   text, MIME parts, attachments, universal ids);
// - FILE.eml: one RFC 822 message, stored as `qvdb import-eml` stores it.
// Every input is read and checked before the hook is loaded. The notes go
// to the databases in turn (the first note to the first database), and N
// threads (default 1) deposit them at once, each with its own database
// handles. One line per note: "stored NT0000010A", "sent" or "refused:
// <status>"; with one thread in input order. After every deposit, each
// --delete names a stored note by its universal id (32 hexadecimal digits):
// the first database holding it deletes it, line "deleted NT0000010A",
// "refused: <status>", or "not found: UNID" when no database holds it.
// Hook libraries decide by the host's file name, which holds "router".
#include "platform/nnotes.h"
#include "platform/mime_message.h"

#include <dlfcn.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dbtool.h"
#include "import_json.h"

namespace {

using namespace qv;
using nlohmann::json;

constexpr int kMaxThreads = 64;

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

// One note to deliver, in one of the three input forms.
struct Input {
  json simple;                // the simple form: member name -> value
  qvdb::PlannedNote planned;  // the qvdb import form
  std::string message;        // an .eml file
  enum Kind { kSimple, kPlanned, kMessage } kind = kSimple;
};

// Checks a note of the simple form: every member a text, a list of texts or a number.
bool Valid(const json& note, const std::string& where) {
  if (!note.is_object()) {
    Fail(where + ": an object is expected");
    return false;
  }
  for (const auto& [name, value] : note.items()) {
    bool ok = !name.empty() && name.size() < 256 && (value.is_string() || value.is_number());
    if (value.is_array()) {
      ok = !name.empty();
      for (const json& e : value) ok = ok && e.is_string();
    }
    if (!ok) {
      Fail(where + "." + name + ": a text, a list of texts or a number");
      return false;
    }
  }
  return true;
}

bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream buffer;
  buffer << in.rdbuf();
  *text = buffer.str();
  return true;
}

bool EndsWith(const std::string& text, const char* end) {
  const std::size_t n = std::strlen(end);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != end[i]) return false;
  return true;
}

// Reads one input file into notes; false with its line on stderr.
bool ReadInput(const std::string& path, std::vector<Input>* notes) {
  std::string text;
  if (!ReadFile(path, &text)) {
    Fail("cannot read " + path);
    return false;
  }
  if (EndsWith(path, ".eml")) {
    Input in;
    in.kind = Input::kMessage;
    in.message = std::move(text);
    notes->push_back(std::move(in));
    return true;
  }
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    Fail(path + ": not valid JSON: " + e.what());
    return false;
  }
  if (!doc.is_object() || !doc.contains("notes") || !doc["notes"].is_array()) {
    Fail(path + ": {\"notes\": [...]} is expected");
    return false;
  }
  const json& list = doc["notes"];
  const bool planned = !list.empty() && list[0].is_object() && list[0].contains("items");
  if (planned) {
    qvdb::Plan plan;
    std::string error;
    if (!qvdb::PlanImport(text, std::filesystem::path(path).parent_path(), &plan, &error)) {
      Fail(path + ": " + error);
      return false;
    }
    for (qvdb::PlannedNote& pn : plan.notes) {
      Input in;
      in.kind = Input::kPlanned;
      in.planned = std::move(pn);
      notes->push_back(std::move(in));
    }
    return true;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    if (!Valid(list[i], path + ": notes[" + std::to_string(i) + "]")) return false;
    Input in;
    in.simple = list[i];
    notes->push_back(std::move(in));
  }
  return true;
}

STATUS FillSimple(NOTEHANDLE note, const json& items) {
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

STATUS Fill(DBHANDLE db, NOTEHANDLE note, const Input& in) {
  switch (in.kind) {
    case Input::kPlanned:
      return qvdb::FillPlannedNote(db, note, in.planned);
    case Input::kMessage: {
      STATUS s = ItemSetText(note, "Form", "Memo", MAXWORD_LEN);
      if (s == NOERROR) s = ItemSetText(note, "$NoteHasNativeMIME", "1", MAXWORD_LEN);
      if (s == NOERROR) s = StoreMimeMessage(note, "Body", in.message.data(), in.message.size());
      return s;
    }
    case Input::kSimple:
    default:
      return FillSimple(note, in.simple);
  }
}

std::mutex g_output;

// Deposits (or sends) one note; prints its line.
void Deliver(DBHANDLE db, const Input& in, bool send) {
  NOTEHANDLE note = NULLHANDLE;
  STATUS s = NoteCreate(db, &note);
  if (s == NOERROR) s = Fill(db, note, in);
  if (s == NOERROR) s = send ? MailTransfer(note) : NSFNoteUpdate(note, 0);
  NOTEID id = 0;
  if (note != NULLHANDLE) {
    NoteGetInfo(note, _NOTE_ID, &id);
    NoteClose(note);
  }
  std::lock_guard<std::mutex> hold(g_output);
  if (s != NOERROR)
    std::printf("refused: %s\n", Text(s).c_str());
  else if (send)
    std::printf("sent\n");
  else
    std::printf("stored NT%08X\n", id);
  std::fflush(stdout);
}

// One depositing thread: notes first, first + threads, ... each into its
// database, through handles of its own.
STATUS DeliverShare(const std::vector<std::string>& databases, const std::vector<Input>& notes, size_t first,
                    size_t step, bool send) {
  std::vector<DBHANDLE> handles(databases.size(), NULLHANDLE);
  STATUS failed = NOERROR;
  for (size_t d = 0; d < databases.size() && failed == NOERROR; ++d)
    failed = DbOpen(databases[d].c_str(), &handles[d]);
  if (failed == NOERROR)
    for (size_t i = first; i < notes.size(); i += step) Deliver(handles[i % databases.size()], notes[i], send);
  for (DBHANDLE h : handles)
    if (h != NULLHANDLE) DbClose(h);
  return failed;
}

// Deletes the note of the universal id from the first database holding it,
// through an update with UPDATE_DELETED; prints its line.
void DeleteDelivered(const std::vector<std::string>& databases, const UNID& unid, const std::string& text) {
  for (const std::string& name : databases) {
    DBHANDLE db = NULLHANDLE;
    if (DbOpen(name.c_str(), &db) != NOERROR) continue;
    NOTEHANDLE note = NULLHANDLE;
    if (NoteOpenByUnid(db, &unid, 0, &note) != NOERROR) {
      DbClose(db);
      continue;
    }
    NOTEID id = 0;
    NoteGetInfo(note, _NOTE_ID, &id);
    const STATUS s = NSFNoteUpdate(note, UPDATE_DELETED);
    NoteClose(note);
    DbClose(db);
    if (s != NOERROR)
      std::printf("refused: %s\n", Text(s).c_str());
    else
      std::printf("deleted NT%08X\n", id);
    return;
  }
  std::printf("not found: %s\n", text.c_str());
}

std::vector<std::string> SplitDatabases(const std::string& list) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= list.size()) {
    const size_t comma = list.find(',', at);
    const size_t end = comma == std::string::npos ? list.size() : comma;
    out.push_back(list.substr(at, end - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

int Run(int argc, char** argv) {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, UNID>> deletions;
  bool send = false;
  int threads = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a[0] == '=') continue;  // "=path" names NOTES.INI
    if (a == "--send") {
      send = true;
    } else if (a == "--threads") {
      if (i + 1 >= argc) return Fail("--threads needs a number");
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || n < 1 || n > kMaxThreads)
        return Fail("--threads: a number from 1 to " + std::to_string(kMaxThreads) + " is expected");
      threads = static_cast<int>(n);
    } else if (a == "--delete") {
      UNID unid{};
      if (i + 1 >= argc || !qvdb::ParseUnid(argv[i + 1], &unid))
        return Fail("--delete: a universal id of 32 hexadecimal digits is expected");
      deletions.emplace_back(argv[++i], unid);
    } else {
      args.push_back(a);
    }
  }
  if (args.size() < 3)
    return Fail(
        "usage: qvrouter [=NOTES.INI] HOOK.so DATABASE[,DATABASE...] INPUT... [--send] [--threads N] "
        "[--delete UNID]...");
  const std::string& library = args[0];
  const std::vector<std::string> databases = SplitDatabases(args[1]);
  for (const std::string& d : databases)
    if (d.empty() || d[0] == '-') return Fail("\"" + args[1] + "\": a database name is expected");

  std::vector<Input> notes;
  for (size_t i = 2; i < args.size(); ++i)
    if (!ReadInput(args[i], &notes)) return 1;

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
  if (s != NOERROR) {
    rc = Fail("the hook library did not initialise", s);
  } else {
    std::vector<STATUS> results(static_cast<size_t>(threads), NOERROR);
    if (threads == 1) {
      results[0] = DeliverShare(databases, notes, 0, 1, send);
    } else {
      std::vector<std::thread> workers;
      for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
          results[static_cast<size_t>(t)] =
              DeliverShare(databases, notes, static_cast<size_t>(t), static_cast<size_t>(threads), send);
        });
      for (std::thread& w : workers) w.join();
    }
    for (STATUS r : results)
      if (r != NOERROR && rc == 0) rc = Fail("cannot open " + args[1], r);
    for (const auto& [text, unid] : deletions) DeleteDelivered(databases, unid, text);
    std::fflush(stdout);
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
