// libFuzzer: MIME part items through the three readers (attachments into a
// fresh folder, images, text) and written out into a file. An input whose
// first byte is odd is a message stored the way inbound mail is stored;
// else the rest is cut into part item values at every "\x00\xFF" pair.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "LSXLsiSession.h"
#include "fuzz_support.h"
#include "media/mime_import.h"
#include "media/mime_parts.h"
#include "platform/mime_message.h"
#include "platform/nsf.h"

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("mimeparts.nsf");
  return db;
}

qv::LSXLsiSession& Session() {
  static qv::LSXLsiSession session;
  return session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 1 || size > 0x20000) return 0;
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(DB(), &note) != NOERROR) std::abort();
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  if ((data[0] & 1) != 0) {
    StoreMimeMessage(note, "Body", bytes, length);
  } else {
    size_t at = 0;
    while (at <= length) {
      size_t end = at;
      while (end + 1 < length && !(bytes[end] == '\0' && static_cast<unsigned char>(bytes[end + 1]) == 0xFF))
        ++end;
      if (end + 1 >= length) end = length;
      std::string value("\x19\x00", 2);  // the MIME part type word, then the value
      value.append(bytes + at, end - at);
      ItemAppend(note, 0, "Body", 0, TYPE_MIME_PART, value.data() + 2,
                 static_cast<DWORD>(value.size() - 2));
      at = end + 2;
    }
  }
  const std::string folder = fuzz::DataDir() + "/out";
  std::filesystem::remove_all(folder);
  ImportMimeAttachments(note, "Body", folder.c_str(), &Session());
  ImportMimeAttachments(note, "Body", nullptr, &Session());
  STATUS status = NOERROR;
  FreeMimeImageNodes(ImportMimeImages(note, "Body", nullptr, &status, &Session(), 0));
  char* text = nullptr;
  DWORD text_length = 0;
  if (ImportMimeText(note, "Body", "text/html", 0, &text, &text_length, nullptr, 0) == NOERROR)
    delete[] text;
  if (std::FILE* out = std::fopen("/dev/null", "w")) {
    WriteMimePartsToFile(&Session(), note, "Body", out, 0);
    WriteMimePartsToFile(&Session(), note, "Body", out, 1);
    std::fclose(out);
  }
  CopyMimePartsToCache(&Session(), note, "Body", 0);
  Session().CleanUpCachedStuff(kActOnTextStream);
  NoteClose(note);
  return 0;
}
