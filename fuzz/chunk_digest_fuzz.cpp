// libFuzzer: the digest, count, text and field-switch actions over a stored
// body. The input's records stand between valid ones (a paragraph
// definition, reference and text before them, a paragraph and text after
// them); on a scratch note the text and rich-text digests (which must be
// 32 hexadecimal digits), the lengths, the statistics, the first and all
// text runs, the font description, the definition expansion and both
// field switches run, and the text is set on the second paragraph; when
// the item saves, the stored Body must walk whole, connect again and
// render.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "fuzz_support.h"
#include "platform/nsf.h"

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("digests.nsf");
  return db;
}

std::string Word(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string Before() {
  std::string definition = Word(0xFF82) + Word(70) + Word(1) + std::string(8, '\0') +
                           Word(1440) + Word(0) + Word(1440) + std::string(50, '\0');
  std::string text = Word(0xFF85) + Word(9) + std::string("\x01\x00\x00\x0A", 4) + "a" + '\0';
  return definition + Word(0x0483) + Word(1) + text;
}
std::string After() {
  std::string text = Word(0xFF85) + Word(9) + std::string("\x01\x00\x00\x0A", 4) + "b" + '\0';
  return Word(0x0281) + Word(0x0483) + Word(1) + text;
}

bool IsDigest(const qv::LSXLsiSession& s) {
  if (s.messageWord != 32) return false;
  for (int i = 0; i < 32; ++i)
    if (std::strchr("0123456789abcdef", s.messageBuffer[i]) == nullptr) return false;
  return true;
}

void Measure(qv::VexilRTChunk* chunk, qv::LSXLsiSession* s, qv::DWORD length) {
  if (chunk->GetTextMD5(nullptr) == 0 && !IsDigest(*s)) std::abort();
  if (chunk->GetRichTextMD5(nullptr) == 0 && !IsDigest(*s)) std::abort();
  for (const char* name : {"TextLen", "Bytes", "RichTextLen", "BytesOfText", "Chars", "Words",
                           "ForbiddenContent", "ContainsSomething", "ContainsText",
                           "OnlyAttachments", "PointSize"})
    chunk->GetPropertyNumber(name);
  std::string buffer(length + 2u, '\x7F');
  for (const char* name : {"Text", "UnformattedText", "Font", "FontColor", "FontFace",
                           "TextAttributes", "TextDirection", "TextMD5", "RichTextMD5"}) {
    buffer.assign(length + 2u, '\x7F');
    const qv::WORD n = chunk->GetPropertyText(name, buffer.data(), static_cast<qv::WORD>(length));
    if (n > length || buffer[n] != '\0' || buffer[length + 1u] != '\x7F') std::abort();
  }
  buffer.assign(length + 2u, '\x7F');
  const qv::DWORD n = chunk->GetTextValue(nullptr, buffer.data(), length + 1u, 1, ", ");
  if (n > length || buffer[n] != '\0' || buffer[length + 1u] != '\x7F') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size > 0xF000) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string body = Before() + input + (size % 2 != 0 ? std::string(1, '\0') : "") + After();
  const DWORD length = static_cast<DWORD>(size % 64);
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(DB(), &note) != NOERROR) std::abort();
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size()));
  {
    LSXLsiSession session;
    bool saved = false;
    {
      VexilRTItem item(&session);
      if (item.ConnectBackend(note, "Body", 0) == NOERROR && item.isConnected) {
        VexilRTChunk* all = item.DefineChunk("Everything");
        if (all != nullptr) {
          Measure(all, &session, length);
          if (VexilRTChunk* paragraph = item.DefineChunk("Paragraph 2")) {
            Measure(paragraph, &session, length);
            all->SetTextValue("Paragraph 2", "new text", 0, size % 3 == 0 ? "BOLD #ff0000" : nullptr);
          }
          all->ExpandPabDefs(nullptr);
          all->AlterRichText(71, size % 2, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
          all->AlterRichText(72, 4, 0, 0, 0, "Body", nullptr, nullptr, nullptr);
          Measure(all, &session, length);
          saved = item.Save() == NOERROR;
        }
      }
    }
    if (saved) fuzz::CheckSavedBody(&session, note, body);
  }
  NoteClose(note);
  return 0;
}
