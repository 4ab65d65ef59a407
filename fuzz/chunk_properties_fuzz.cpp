// libFuzzer: the chunk's named properties over a stored body. The input's
// records stand between valid ones (a paragraph definition, reference and
// text before them, a paragraph and text after them); every row of the
// property table is read in text and number form on the whole body and on
// its second paragraph, into a buffer of a length the input picks (the
// byte after it must stay untouched), then ParagraphStyle, HideFormula and
// PassthruHTML are set; when the item saves, the stored Body must walk
// whole, connect again and render.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/chunk_properties.h"
#include "fuzz_support.h"
#include "platform/nsf.h"

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("properties.nsf");
  return db;
}

// Stored records: a paragraph definition (id 1, one-inch margins), a
// reference to it and a text "a"; after the input a paragraph, the
// reference and a text "b".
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

void ReadEveryRow(qv::VexilRTChunk* chunk, qv::WORD length) {
  std::string buffer(length + 2u, '\x7F');
  for (const qv::lsxproperty_info* row = qv::ChunkPropertyTable(); row->name != nullptr; ++row) {
    buffer.assign(length + 2u, '\x7F');
    const qv::WORD n = chunk->GetPropertyText(row->name, buffer.data(), length);
    if (n > length || buffer[n] != '\0' || buffer[length + 1u] != '\x7F') std::abort();
    chunk->GetPropertyNumber(row->name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size > 0xF000) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string body = Before() + input + (size % 2 != 0 ? std::string(1, '\0') : "") + After();
  const auto length = static_cast<WORD>(size % 64);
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
          ReadEveryRow(all, length);
          if (VexilRTChunk* paragraph = item.DefineChunk("Paragraph 2")) {
            ReadEveryRow(paragraph, length);
            paragraph->SetPropertyText("ParagraphStyle", "LeftMargin=2", 0);
            paragraph->SetPropertyText("HideFormula", "@True", 0);
            paragraph->SetPropertyNumber("PassthruHTML", 1);
            paragraph->SetPropertyNumber("PassthruHTML", 0);
          }
          saved = item.Save() == NOERROR;
        }
      }
    }
    if (saved) fuzz::CheckSavedBody(&session, note, body);
  }
  NoteClose(note);
  return 0;
}
