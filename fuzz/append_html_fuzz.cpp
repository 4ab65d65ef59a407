// libFuzzer: AppendHTML into a scratch item. The input's first byte picks
// the road, its first line (after that byte) is the import's options, the
// rest the payload: 0 a zip image, written to a scratch file and named by
// "Package=", its first listed entry the source; 1 the payload as HTML
// text; 2 the payload as an HTML file. A failed call must leave the Body as
// it was; a successful one must connect again and render.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/globals.h"
#include "core/tracked.h"
#include "fuzz_support.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "zip/zip_storage.h"

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("appendhtml.nsf");
  return db;
}

// The payload written to a scratch file of the data directory.
std::string Scratch(const char* name, std::string_view payload) {
  const std::string path = qv::fuzz::DataDir() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (!payload.empty() && std::fwrite(payload.data(), payload.size(), 1, f) != 1) std::abort();
  std::fclose(f);
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 1 || size > (1u << 20)) return 0;
  const int road = data[0] % 3;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t line_end = std::min(input.find('\n'), input.size());
  // The options as the method sees them: up to their first NUL.
  std::string options(input.substr(0, line_end));
  options.resize(std::strlen(options.c_str()));
  const std::string_view payload = input.substr(line_end < input.size() ? line_end + 1 : line_end);

  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(DB(), &note) != NOERROR) std::abort();
  static const char kEmptyRun[] = {'\x85', '\xFF', '\x08', '\x00', '\x01', '\x00', '\x00', '\x0A'};
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, kEmptyRun, sizeof kEmptyRun);
  const std::string before = qv::fuzz::StoredBody(note);
  {
    LSXLsiSession session;
    VexilRTItem item(&session);
    if (item.ConnectBackend(note, "Body", 0) != NOERROR || !item.isConnected) std::abort();
    VexilRTChunk* chunk = item.DefineChunk("Everything");
    if (chunk == nullptr) std::abort();
    WORD status = 0;
    if (road == 0) {
      // The package first, then its first listed entry as the source.
      const std::string zip = Scratch("package.zip", payload);
      options += " Package=" + zip;
      std::string source = "index.htm";
      if (chunk->AppendHTML("NONE", "", options.c_str()) == NOERROR) {
        const zipstorage* package = session.globals->zipStorage;
        if (package == nullptr) std::abort();
        if (package->entries != nullptr && package->entries->name != nullptr)
          source = package->entries->name;
      }
      status = chunk->AppendHTML("FILE", source.c_str(), options.c_str());
    } else if (road == 1) {
      const std::string text(payload);
      status = chunk->AppendHTML("INLINE", text.c_str(), options.c_str());
    } else {
      const std::string file = Scratch("page.htm", payload);
      status = chunk->AppendHTML("FILE", file.c_str(), options.c_str());
    }
    if (status != NOERROR) {
      if (qv::fuzz::StoredBody(note) != before) std::abort();
    } else {
      VexilRTItem again(&session);
      if (again.ConnectBackend(note, "Body", 0) != NOERROR || !again.isConnected) std::abort();
      if (VexilRTChunk* all = again.DefineChunk("Everything")) {
        if (char* page = all->GenerateHTML("", "HTML", "", 0)) QV_FREE(&session, page);
      }
    }
  }
  NoteClose(note);
  return 0;
}
