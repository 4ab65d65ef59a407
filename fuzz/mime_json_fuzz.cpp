// libFuzzer: the MIME writer's JSON rendition. The input is the value
// (records without the type word) of the Body item; an input that begins
// with "OPT:" has option text (up to 256 bytes) put after "JSON=Yes" in the
// rest of its first line, the name of a file attached to the note and the
// note's Subject in its second line, and the value after them. The
// message is written into a file and into a buffer whose pieces a host's
// callback takes; every output of a call that succeeded is parsed by
// nlohmann::json, and a parse that fails aborts.
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "fuzz_support.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("mime_json.nsf");
  return db;
}

std::string& Pieces() {
  static std::string pieces;
  return pieces;
}

qv::WORD Take(qv::VexilRTChunk*, const char* text, qv::WORD length) {
  Pieces().append(text, length);
  return 0;
}

// The text up to the next line end (taken off rest), at most limit bytes.
std::string Line(std::string* rest, size_t limit) {
  const size_t end = rest->find('\n');
  std::string line = rest->substr(0, end);
  rest->erase(0, end == std::string::npos ? rest->size() : end + 1);
  if (line.size() > limit) line.resize(limit);
  return line;
}

void MustParse(const std::string& text) {
  if (!nlohmann::json::accept(text)) {
    std::fprintf(stderr, "not JSON:\n%s\n", text.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size > 0xFF00) return 0;  // one item value
  std::string rest(reinterpret_cast<const char*>(data), size);
  std::string options = "JSON=Yes ";
  std::string name;
  if (rest.compare(0, 4, "OPT:") == 0) {
    rest.erase(0, 4);
    options += Line(&rest, 256);
    name = Line(&rest, 200);
  }
  static const std::string dir = fuzz::DataDir();
  const std::string attached = dir + "/attached.bin";
  const std::string target = dir + "/out.json";
  if (FILE* f = std::fopen(attached.c_str(), "w")) {
    std::fwrite(rest.data(), 1, rest.size() < 4096 ? rest.size() : 4096, f);
    std::fclose(f);
  }
  DBHANDLE db = DB();
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(db, &note) != NOERROR) std::abort();
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, rest.data(), static_cast<DWORD>(rest.size()));
  ItemSetText(note, "Subject", name.c_str(), static_cast<WORD>(name.size()));
  if (!name.empty()) AttachFile(note, "$FILE", attached.c_str(), name.c_str(), 0);
  {
    LSXLsiSession session;
    auto* item = new VexilRTItem(&session);
    if (item->ConnectBackend(note, "Body", 0) == NOERROR && item->isConnected) {
      item->status = 0;
      item->ExportToMIME(target.c_str(), nullptr, nullptr, "HTML", options.c_str(), 0, "", 0,
                         nullptr);
      if (item->status == 0) {
        std::string text;
        if (FILE* f = std::fopen(target.c_str(), "r")) {
          char chunk[4096];
          for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
          std::fclose(f);
        }
        MustParse(text);
      }
      std::vector<char> buffer(4096);
      DWORD length = static_cast<DWORD>(buffer.size());
      WORD result = 0;
      Pieces().clear();
      item->status = 0;
      item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", options.c_str(), 0, "", 0,
                                  buffer.data(), &length, &Take, nullptr, nullptr, &result);
      if (item->status == 0) MustParse(Pieces() + std::string(buffer.data(), length));
    }
    delete item;
  }
  NoteClose(note);
  return 0;
}
