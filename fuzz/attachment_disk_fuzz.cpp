// libFuzzer: attachment hotspots written to disk. The input's first byte
// picks the naming and appendix options, the next byte the length of a
// unique id text taken from the input (it names folders and prefixes), and
// the rest is the data of an attachment hotspot (its stored and file
// names). The body (the hotspot, its text, its end) is rendered as HTML
// with the attachments going to a fresh directory inside a work folder;
// afterwards nothing may exist in the work folder outside that directory.
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "fuzz_support.h"
#include "LSXLsiSession.h"
#include "core/tracked.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("attach.nsf");
  return db;
}

// The work folder: the attachment directory "work/att" lives inside it.
const std::string& Work() {
  static const std::string work = qv::fuzz::DataDir() + "/work";
  return work;
}

void Put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}

// The stored body: a first-form hotspot begin of type 4 with the data, a
// text record and the hotspot end.
std::string Body(const std::uint8_t* data, std::size_t size) {
  std::string b;
  const std::size_t length = 16 + size + (size & 1);
  Put16(b, 0xFFA9);
  Put16(b, static_cast<unsigned>(length));
  Put16(b, 4);
  Put16(b, 0);
  Put16(b, 8);
  Put16(b, 1);
  Put16(b, static_cast<unsigned>(size));
  Put16(b, 0);
  b.append(reinterpret_cast<const char*>(data), size);
  if (size & 1) b += '\0';
  const std::string text = "icon";
  Put16(b, 0xFF85);
  Put16(b, static_cast<unsigned>(8 + text.size()));
  Put16(b, 0x0001);
  Put16(b, 0x0A00);
  b += text;
  Put16(b, 0x02AA);
  return b;
}

// Attaches a few files once: names the data may well name.
void AttachFiles(qv::NOTEHANDLE note) {
  const std::string source = Work() + ".src";
  std::FILE* f = std::fopen(source.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fputs("GIF89a attachment bytes", f);
  std::fclose(f);
  for (const char* name : {"a.gif", "..", "../x", "a|b", "..\\x", "/etc/x", "b.png"}) {
    qv::AttachFile(note, "$FILE", source.c_str(), name, 0);
  }
  std::remove(source.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 2 || size > 4000) return 0;
  const std::uint8_t flags = data[0];
  std::size_t uid_length = data[1] % 64;
  if (uid_length > size - 2) uid_length = size - 2;
  std::string uid;
  for (std::size_t i = 0; i < uid_length; ++i) {
    const char c = static_cast<char>(data[2 + i]);
    // The option text cannot hold its own quoting or line ends.
    uid += (c == '\'' || c == '"' || c == '|' || c == '\0' || c == '\n' || c == '\r') ? '_' : c;
  }
  data += 2 + uid_length;
  size -= 2 + uid_length;

  DBHANDLE db = DB();
  std::error_code ec;
  std::filesystem::remove_all(Work(), ec);
  std::filesystem::create_directories(Work(), ec);
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(db, &note) != NOERROR) std::abort();
  AttachFiles(note);
  const std::string body = Body(data, size);
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size()));
  std::string options = "AttachmentHandling=DISK AttachmentDirectory=" + Work() + "/att";
  if (flags & 1) options += " AttachmentMD5AsName=Yes";
  if (flags & 2) options += " AttachmentUNIDAsFolder=Yes";
  if (flags & 4) options += " AttachmentUNIDAsPrefix=Yes";
  if (flags & 8) options += " ImageAttachmentsAtBottom=Yes";
  if (flags & 16) options += " DataImages=Yes";
  if (flags & 32) options += " URLEncodeFilenames=Yes";
  if (flags & 64) options += " UseFileReference=Yes";
  if (!uid.empty()) options += " UniqueIDCalculated='" + uid + "'";
  {
    LSXLsiSession session;
    auto* item = new VexilRTItem(&session);
    if (item->ConnectBackend(note, "Body", 0) == NOERROR && item->isConnected) {
      VexilRTChunk* chunk = item->DefineChunk("Everything");
      if (chunk != nullptr) {
        char* html = chunk->GenerateHTML("", "HTML", options.c_str(), 0);
        if (html != nullptr) QV_FREE(&session, html);
      }
    }
    delete item;
  }
  NoteClose(note);
  // Everything written lies in the attachment directory.
  const std::filesystem::path att = std::filesystem::path(Work()) / "att";
  for (const auto& e : std::filesystem::recursive_directory_iterator(Work(), ec)) {
    const std::filesystem::path rel = e.path().lexically_relative(att);
    if (e.path() != att && (rel.empty() || *rel.begin() == "..")) std::abort();
  }
  return 0;
}
