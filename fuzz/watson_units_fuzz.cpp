// libFuzzer: the answer units of a Watson-shape JSON export. The input: a
// choice byte (bits 0-1 the page mode: inline, HTML pages, text pages;
// bit 2 rows repeated by item; bit 3 plain mode; bit 4 PrettyPrint=), then
// the "FormatBody" and "FormatIteration" templates, the "BodyHdr" and
// "IterHdr" tags, the title and the subject, each ended by a NUL. The
// configuration note carries the templates and tags; one document carries
// the title and the subject (the texts its references name) and a list of
// three values. The export goes to a file: the whole file must be read by
// nlohmann::json as an array of row objects, each with its "answer_units"
// array, and every page a row names must exist inside the output folder.
// The subject's bytes are kept below 0x80: substituted values enter the
// output as they are stored.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilCollection.h"
#include "fuzz_support.h"
#include "platform/nsf.h"
#include "platform/status.h"

namespace {

struct Notes {
  qv::DBHANDLE db = 0;
  qv::NOTEHANDLE config = 0;
  qv::NOTEHANDLE doc = 0;
};

Notes& Made() {
  static Notes n = [] {
    Notes made;
    made.db = qv::fuzz::Database("watson.nsf");
    if (qv::NoteCreate(made.db, &made.config) != qv::NOERROR) std::abort();
    if (qv::NoteCreate(made.db, &made.doc) != qv::NOERROR) std::abort();
    if (qv::ItemSetText(made.doc, "Form", "Memo", qv::MAXWORD_LEN) != qv::NOERROR) std::abort();
    if (qv::ItemSetText(made.config, "Main1Name", "Colors", qv::MAXWORD_LEN) != qv::NOERROR) std::abort();
    if (qv::ItemSetText(made.config, "DocTitle", "Topic", qv::MAXWORD_LEN) != qv::NOERROR) std::abort();
    if (qv::ItemSetText(made.config, "BodyTitle", "Topic", qv::MAXWORD_LEN) != qv::NOERROR) std::abort();
    if (qv::ItemSetText(made.config, "IterationTitle", "Subject", qv::MAXWORD_LEN) != qv::NOERROR) std::abort();
    const char colors[] = "red\0green\0blue";
    if (qv::ItemAppend(made.doc, qv::ITEM_SUMMARY, "Colors", 6, qv::TYPE_TEXT, colors, sizeof colors - 1) !=
        qv::NOERROR)
      std::abort();
    return made;
  }();
  return n;
}

// The next NUL-ended piece of the input (the rest when none ends it).
std::string Piece(const uint8_t*& p, const uint8_t* end) {
  const uint8_t* at = p;
  while (p < end && *p != 0) ++p;
  std::string out(reinterpret_cast<const char*>(at), static_cast<size_t>(p - at));
  if (p < end) ++p;
  return out;
}

void Set(qv::NOTEHANDLE note, const char* item, const std::string& text) {
  qv::ItemDelete(note, item, static_cast<qv::WORD>(std::strlen(item)));
  if (!text.empty() &&
      qv::ItemSetText(note, item, text.c_str(), static_cast<qv::WORD>(text.size())) != qv::NOERROR)
    std::abort();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0xFFF0) return 0;
  Notes& n = Made();
  const uint8_t choice = data[0];
  const uint8_t* p = data + 1;
  const uint8_t* end = data + size;
  const std::string body = Piece(p, end);
  const std::string iteration = Piece(p, end);
  const std::string body_tag = Piece(p, end);
  const std::string iteration_tag = Piece(p, end);
  const std::string title = Piece(p, end);
  std::string subject = Piece(p, end);
  for (char& c : subject) c = static_cast<char>(c & 0x7F);
  static const char* const kFormats[] = {"JSON", "JSON HTML", "JSON plain", "JSON HTML plain"};
  const int mode = choice & 3;
  std::string fmt = kFormats[mode];
  if ((choice & 8) != 0 && mode == 0) fmt = "JSON with plain";
  Set(n.config, "Fmt", fmt);
  Set(n.config, "FormatBody", body);
  Set(n.config, "FormatIteration", iteration);
  Set(n.config, "BodyHdr", body_tag);
  Set(n.config, "IterHdr", iteration_tag);
  Set(n.doc, "Topic", title);
  Set(n.doc, "Subject", subject);
  if (qv::NSFNoteUpdate(n.doc, 0) != qv::NOERROR) return 0;

  const std::string folder = qv::fuzz::DataDir() + "/watson";
  mkdir(folder.c_str(), 0700);
  const std::string path = folder + "/out.json";
  auto session = std::make_unique<qv::LSXLsiSession>();
  session->InitializeGlobalVariables();
  auto* c = new qv::VexilCollection(session.get());
  session->AddToCOLLList(c);
  if (c->AddDocBackend(n.doc) != 1) {
    delete c;
    return 0;
  }
  std::string options = "JSONFormat=watson DirectHandle=" + std::to_string(n.config);
  if ((choice & 4) != 0) options += " RepeatBy=Items";
  if ((choice & 16) != 0) options += " PrettyPrint=Yes";
  c->SaveAsIterInternal(path.c_str(), "HTML", nullptr, nullptr, 2, options.c_str(), 0, nullptr, 1, nullptr,
                        nullptr);
  const qv::WORD status = c->status;
  delete c;
  if (status != 0) {
    std::fprintf(stderr, "status %u\n", status);
    std::abort();
  }
  const std::string text = ReadFile(path);
  nlohmann::json rows;
  try {
    rows = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n%s\n", e.what(), text.c_str());
    std::abort();
  }
  if (!rows.is_array() || rows.empty()) std::abort();
  for (const nlohmann::json& row : rows) {
    if (!row.is_object() || !row.contains("answer_units") || !row["answer_units"].is_array()) std::abort();
    for (const nlohmann::json& unit : row["answer_units"]) {
      if (!unit.contains("pathname")) continue;
      const std::string page = unit["pathname"].get<std::string>();
      struct stat st {};
      if (page.rfind(folder + "/", 0) != 0 || page.find("/..") != std::string::npos ||
          stat(page.c_str(), &st) != 0) {
        std::fprintf(stderr, "page %s\n", page.c_str());
        std::abort();
      }
    }
  }
  return 0;
}
