// libFuzzer: fuzzed stored records between valid ones (a paragraph of text
// before and after) rendered by GenerateHTMLToEPub into a memory zip. The
// input is the fuzzed records without the item's type word. Every page
// entry must be XML (libxml2 reads it without error) and hold no NUL; a
// page the engine refused (a chunk status) may be missing, never half
// written as XML that does not parse.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "fuzz_support.h"
#include "platform/nsf.h"
#include "zip/zip_storage.h"

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("epub.nsf");
  return db;
}

// The entry's bytes as a reader of the finished archive gets them.
std::string ReadBack(qv::LSXLsiSession* session, qv::zipstorage* written, const char* name) {
  qv::zipstorage read(session);
  read.image = written->image;
  read.usedLength = written->usedLength;
  read.capacity = written->capacity;
  std::string bytes;
  if (read.OpenFromMemory() == 0) {
    read.entries = read.ListEntries();
    std::string path = name;
    qv::zipstorage_entry* e = read.FindEntry(path.data());
    if (e != nullptr && read.ReadEntry(e, 0, 0) == 0)
      bytes.assign(reinterpret_cast<const char*>(e->data), e->dataLength);
  }
  read.image = nullptr;  // the writer's
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size > 0xC000) return 0;
  static const std::string before =
      qv::fuzz::StoredRecords("TEXT FontID=0x0A000001 \"before & <after>\"\nPARAGRAPH\n");
  static const std::string after = qv::fuzz::StoredRecords("PARAGRAPH\nTEXT FontID=0x0A000001 \"the end\"\n");
  std::string body = before;
  body.append(reinterpret_cast<const char*>(data), size);
  if (body.size() & 1) body.push_back('\0');
  body += after;
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(DB(), &note) != NOERROR) std::abort();
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size()));
  {
    LSXLsiSession session;
    session.InitializeGlobalVariables();
    VexilRTItem item(&session);
    if (item.ConnectBackend(note, "Body", 0) == NOERROR && item.isConnected) {
      if (VexilRTChunk* chunk = item.DefineChunk("Everything")) {
        zipstorage zip(&session);
        if (zip.Create(0, nullptr) != 0) std::abort();
        chunk->GenerateHTMLToEPub(&zip, "OEBPS/page.xhtml", "", 0, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        const bool written = chunk->status == NOERROR;
        if (zip.Finish() != 0) std::abort();
        const std::string page = ReadBack(&session, &zip, "OEBPS/page.xhtml");
        if (written) {
          if (page.empty() || std::memchr(page.data(), 0, page.size()) != nullptr) std::abort();
          xmlDocPtr doc = xmlReadMemory(page.data(), static_cast<int>(page.size()), "page.xhtml",
                                        nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR |
                                                     XML_PARSE_NOWARNING);
          if (doc == nullptr) std::abort();
          xmlFreeDoc(doc);
        }
      }
    }
  }
  NoteClose(note);
  return 0;
}
