// libFuzzer: a stored body through the generators with a fuzzed option
// text. The input is a first byte that picks the MIME options, the render
// option text (up to a NUL), then the stored value of the Body item
// (records without the type word). The body is rendered as HTML, whose
// text must hold no CR without its LF, and written as a MIME message into
// a memory buffer; a message written whole (status 0) must pass the
// message checks (no NUL, no bare CR, ASCII header lines, every boundary
// closed).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "fuzz_support.h"
#include "platform/nsf.h"

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("generate.nsf");
  return db;
}

const char* const kMimeOptions[] = {
    "",
    "QuotedPrintable=Yes",
    "ContentTransferEncoding='base64'",
    "charset='UTF-8' ContentTransferEncoding='quoted-printable'",
    "charset='iso-8859-1'",
    "charset='UTF-8'",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 1 || size > 0xFFF0) return 0;
  const char* mime_options = kMimeOptions[data[0] % (sizeof kMimeOptions / sizeof *kMimeOptions)];
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t cut = std::min(input.find('\0'), input.size());
  const std::string options = input.substr(0, std::min<size_t>(cut, 1024));
  const std::string body = cut < input.size() ? input.substr(cut + 1) : std::string();
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(DB(), &note) != NOERROR) std::abort();
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size()));
  {
    LSXLsiSession session;
    VexilRTItem item(&session);
    if (item.ConnectBackend(note, "Body", 0) == NOERROR && item.isConnected) {
      if (VexilRTChunk* chunk = item.DefineChunk("Everything")) {
        char* html = chunk->GenerateHTML("", "HTML", options.c_str(),
                                         static_cast<WORD>(options.size()));
        if (html != nullptr) {
          for (const char* r = std::strchr(html, '\r'); r != nullptr; r = std::strchr(r + 1, '\r'))
            if (r[1] != '\n') std::abort();
          QV_FREE(&session, html);
        }
      }
      std::vector<char> buffer(0x40000);
      DWORD length = static_cast<DWORD>(buffer.size());
      WORD attachments = 0, result = 0;
      item.GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", mime_options,
                                 static_cast<WORD>(std::strlen(mime_options)), options.c_str(),
                                 static_cast<WORD>(options.size()), buffer.data(), &length,
                                 static_cast<ActOnTextCallback>(nullptr),
                                 nullptr, nullptr, &attachments, &result);
      if (item.status == NOERROR && length <= buffer.size())
        fuzz::CheckMessage(std::string_view(buffer.data(), length));
    }
  }
  NoteClose(note);
  return 0;
}
