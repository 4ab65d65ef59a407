// libFuzzer: the MIME writer's attachment and image-resource parts. The
// input's first byte picks options (UseAttachedImages=, AttachmentHandling=
// PLACE or DISK, ResourcePath=, a $SourceDbPath naming names.nsf); then come up to three
// NUL-terminated names: each becomes an attached file of the note, the
// first two also the stored and shown names of a file hotspot and the
// third the name of an image-resource reference. The rest is stored records
// appended to the body. The message is written to a file (/dev/null) and
// converted in place, and the converted note's message is read back as
// qvdb eml writes it.
#include "VexilRTItem.h"
#include "fuzz_support.h"
#include "LSXLsiSession.h"
#include "platform/mime_message.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("attachments.nsf");
  return db;
}

void Put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}

// A word-header record in stored form, padded to an even length.
std::string Record(unsigned signature, const std::string& fixed, const std::string& data) {
  std::string r;
  const std::size_t length = 4 + fixed.size() + data.size();
  Put16(r, signature);
  Put16(r, static_cast<unsigned>(length));
  r += fixed;
  r += data;
  if (length & 1) r += '\0';
  return r;
}

// A file hotspot (type 4) around a text.
std::string FileHotspot(const std::string& stored, const std::string& shown) {
  const std::string data = stored + std::string(1, '\0') + shown + std::string(1, '\0');
  std::string fixed;
  Put16(fixed, 4);  // type
  Put16(fixed, 0);  // flags
  Put16(fixed, 8);
  Put16(fixed, 1);
  Put16(fixed, static_cast<unsigned>(data.size()));
  Put16(fixed, 0);
  std::string b = Record(0xFFA9, fixed, data);
  std::string text;
  Put16(text, 0x0001);
  Put16(text, 0x0A00);
  b += Record(0xFF85, text, "file");
  Put16(b, 0x02AA);  // hotspot end, byte header
  return b;
}

// An image-resource reference (kind 3, class 19) of this database.
std::string ResourceRef(const std::string& name) {
  std::string fixed;
  Put16(fixed, 0);  // flags
  Put16(fixed, 0);
  Put16(fixed, 3);  // kind
  Put16(fixed, 19);  // class
  Put16(fixed, static_cast<unsigned>(name.size()));
  Put16(fixed, 0);  // server hint
  Put16(fixed, 0);  // file hint
  fixed.append(10, '\0');
  return Record(0xFFF6, fixed, std::string(8, '\0') + name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 1 || size > 0x8000) return 0;
  const std::uint8_t flags = data[0];
  std::size_t at = 1;
  std::vector<std::string> names;
  while (names.size() < 3 && at < size) {
    std::string name;
    while (at < size && data[at] != 0 && name.size() < 300) name += static_cast<char>(data[at++]);
    if (at < size) ++at;
    names.push_back(name);
  }
  const std::string rest(reinterpret_cast<const char*>(data) + at, size - at);

  DBHANDLE db = DB();
  const std::string source = fuzz::DataDir() + "/attachment.src";
  if (std::FILE* f = std::fopen(source.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  std::string body = Record(0xFF85, std::string("\x01\x00\x00\x0A", 4), "Body");
  if (names.size() >= 2) body += FileHotspot(names[0], names[1]);
  if (names.size() >= 3) body += ResourceRef(names[2]);
  body += rest;
  if (body.size() > 0xFF00) body.resize(0xFF00);

  std::string mime_options = "AttachmentLinks=Yes";
  if (flags & 1) mime_options += " UseAttachedImages=Yes";
  if (flags & 2) mime_options += " ResourcePath='srv!!res.nsf'";
  std::string render_options;
  if (flags & 4) render_options += "AttachmentHandling=PLACE";
  if (flags & 8) render_options += " AttachmentHandling=DISK";
  const char* target = "/dev/null";

  for (int pass = 0; pass < 2; ++pass) {
    NOTEHANDLE note = NULLHANDLE;
    if (NoteCreate(db, &note) != NOERROR) std::abort();
    for (const std::string& name : names)
      if (!name.empty()) AttachFile(note, "$FILE", source.c_str(), name.c_str(), 0);
    if (flags & 32) ItemSetText(note, "$SourceDbPath", "names.nsf", 9);
    ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size()));
    {
      LSXLsiSession session;
      auto* item = new VexilRTItem(&session);
      if (item->ConnectBackend(note, "Body", 0) == NOERROR && item->isConnected) {
        if (pass == 0) {
          WORD count = 0;
          FILE* out = std::fopen(target, "w");
          item->SaveAsMimeInternal(target, nullptr, nullptr, "HTML", mime_options.c_str(), 0,
                                   render_options.c_str(), 0, nullptr, nullptr, 1, 1, nullptr,
                                   nullptr, nullptr, nullptr, 0, 0, out, &count, nullptr);
          if (out != nullptr) std::fclose(out);
        } else {
          item->ConvertToMIME("Body", nullptr, nullptr, "HTML", mime_options.c_str(), 0,
                              render_options.c_str(), 0, nullptr);
          std::string message;
          NoteMimeMessage(note, "Body", "fuzz.example", &message);
        }
      }
      delete item;
    }
    NoteClose(note);
  }
  std::remove(source.c_str());
  return 0;
}
