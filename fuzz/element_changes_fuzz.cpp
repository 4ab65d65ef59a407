// libFuzzer: the element property change (2437) and the graphic property
// reads over a stored body. Input: a choice byte (which target types the
// change runs for, and the caller's buffer length), an option string ended
// by a NUL, then stored records that stand between valid ones: a paragraph,
// a bracketed graphic with alternate text, caption, attributes and border,
// a layer with its position, size and background, a URL link and a rule
// before them; a second graphic without bracket, a paragraph and text
// after them. Every graphic property is read on the whole body and on each
// graphic; the change runs with the fuzzed option string; when the item
// saves, the stored Body must walk whole, connect again and render.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/chunk_properties.h"
#include "fuzz_support.h"
#include "platform/nsf.h"
#include "records/action_codes.h"

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("element_changes.nsf");
  return db;
}

std::string Word(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string Dword(unsigned v) { return Word(v & 0xFFFF) + Word(v >> 16); }
std::string Even(std::string r) { return r.size() % 2 != 0 ? r + '\0' : r; }
// A word-signature record of the body bytes.
std::string W(unsigned sig, const std::string& body) {
  return Even(Word(sig) + Word(static_cast<unsigned>(4 + body.size())) + body);
}
// A long-signature record.
std::string L(unsigned sig, const std::string& body) {
  return Even(Word(sig & 0xFF) + Dword(static_cast<unsigned>(6 + body.size())) + body);
}
// A byte-signature record.
std::string Bsig(unsigned sig, const std::string& body) {
  return Even(std::string(1, static_cast<char>(sig)) +
              std::string(1, static_cast<char>(2 + body.size())) + body);
}
std::string Text(const char* t) { return W(0xFF85, std::string("\x01\x00\x00\x0A", 4) + t); }
std::string Begin(unsigned bracketed) { return Bsig(0xDD, Word(0) + Word(bracketed)); }
std::string End(unsigned bracketed) { return Bsig(0xDE, Word(0) + Word(bracketed)); }
std::string Graphic() {
  return L(0x99, std::string(16, '\0') + Word(0) + std::string(1, '\x01') + std::string(3, '\0'));
}
std::string Picture() {
  return L(0x7D, Word(1) + Word(1) + Word(1) + Dword(4) + Dword(1) + Dword(0) + Dword(0)) +
         L(0x7C, Word(4) + Word(4) + "GIF8");
}
std::string Attributes() {
  return W(0xFF7A, Word(1) + Word(1) + Word(0) + Word(0) + Word(0) + Word(0) +
                       std::string(10, '\0') + "ic");
}
// A length value as stored: flags, the length (a double), units (pixels),
// a reserved byte.
std::string Length(double v) {
  return Word(0) + std::string(reinterpret_cast<const char*>(&v), 8) + std::string(1, '\x02') +
         std::string(1, '\0');
}

std::string Before() {
  std::string definition = W(0xFF82, Word(1) + std::string(8, '\0') + Word(1440) + Word(0) +
                                         Word(1440) + std::string(50, '\0'));
  const std::string reference = Word(0x0483) + Word(1);
  std::string graphic = Begin(0x99) + Graphic() + Picture() + W(0xFFCA, Word(3) + std::string(6, '\0') + "alt") +
                        W(0xFF76, Word(3) + std::string(22, '\0') + "cap") + Attributes() +
                        W(0xFFFC, std::string(54, '\0')) + End(0x99);
  std::string layer = Begin(0x6C) + Bsig(0x6C, std::string(16, '\0')) +
                      Bsig(0x6B, std::string(2, '\0') + Dword(1) + Length(1) + Length(2) + Length(0) +
                                     Length(0) + std::string(16, '\0')) +
                      Bsig(0x6A, Length(10) + Length(10) + std::string(48 + 16, '\0')) +
                      Bsig(0x63, std::string(2, '\0') + Length(0) + Length(0) + std::string(16, '\0'));
  std::string link = W(0xFFAD, Word(11) + Dword(4104) + Word(4) + "u:x\0" + std::string(1, '\0')) +
                     Text("l") + Bsig(0xAE, "");
  std::string rule = W(0xFFC9, Dword(0) + Word(100) + Word(7) + Word(2) + Word(0)) + Attributes();
  return definition + reference + Text("a") + graphic + layer + reference + Text("in") +
         End(0x6C) + link + rule;
}
std::string After() {
  return Graphic() + Picture() + Word(0x0281) + Word(0x0483) + Word(1) + Text("b");
}

const char* const kGraphicReads[] = {
    "GraphicAltText", "GraphicExt",   "GraphicFormat",   "GraphicHeight",  "GraphicHeightPX",
    "GraphicLen",     "GraphicMD5",   "GraphicOffset",   "GraphicRatio",   "GraphicStorage",
    "GraphicUnit",    "GraphicUnitAbbrev", "GraphicWidth", "GraphicWidthPX", "ImageInPixels"};

void ReadGraphic(qv::VexilRTChunk* chunk, qv::WORD length, const char* sub) {
  std::string buffer;
  for (const char* name : kGraphicReads) {
    buffer.assign(length + 2u, '\x7F');
    const qv::WORD n = chunk->GetPropertyText(name, buffer.data(), length, sub);
    if (n > length || buffer[n] != '\0' || buffer[length + 1u] != '\x7F') std::abort();
    chunk->GetPropertyNumber(name, sub);
  }
  chunk->AlterRichText(qv::kActionGraphicContentId, 0, 0, 0, 0, nullptr, nullptr, sub, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 1 || size > 0xF000) return 0;
  const BYTE choice = data[0];
  const char* rest = reinterpret_cast<const char*>(data + 1);
  const std::size_t left = size - 1;
  const void* nul = std::memchr(rest, '\0', left);
  const std::size_t option_length = nul != nullptr ? static_cast<const char*>(nul) - rest : left;
  const std::string options(rest, option_length);
  const std::string input = nul != nullptr ? std::string(rest + option_length + 1, left - option_length - 1) : "";
  const std::string body = Before() + input + (input.size() % 2 != 0 ? std::string(1, '\0') : "") + After();
  const auto length = static_cast<WORD>(choice % 48);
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
          ReadGraphic(all, length, nullptr);
          ReadGraphic(all, length, "Graphic 2");
          static const DWORD kTypes[] = {15, 21, 27, 29, 31, 36, 40, 44};
          static const char* const kTargets[] = {"Graphic *", "Paragraph *", "HR *", "Layer *",
                                                 "URLLink *", "Everything", "Paragraph 2",
                                                 "Everything"};
          for (int i = 0; i < 8; ++i) {
            if ((choice & (1u << i)) == 0 && i != choice % 8) continue;
            VexilRTChunk* chunk = item.DefineChunk(kTargets[i]);
            if (chunk == nullptr) continue;
            chunk->AlterRichText(kActionChangeElement, kTypes[i], 0, 0, 0, options.c_str(), nullptr,
                                 nullptr, nullptr);
          }
          all->AlterRichText(kActionSetGraphicWidth, 0, choice * 37u, 0, 0, nullptr, nullptr,
                             "Graphic 1", nullptr);
          all->AlterRichText(kActionSetImageInPixels, 0, choice & 1u, 0, 0, nullptr, nullptr,
                             nullptr, nullptr);
          ReadGraphic(all, length, "Graphic 1");
          saved = item.Save() == NOERROR;
        }
      }
    }
    if (saved) fuzz::CheckSavedBody(&session, note, body);
  }
  NoteClose(note);
  return 0;
}
