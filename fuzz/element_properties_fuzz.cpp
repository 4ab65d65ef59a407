// libFuzzer: the element properties of a chunk over a stored body. The
// input's records stand between valid hotspot, link, button, section,
// table and attached-file records; every row of the chunk property table is
// read by name, in text and number form, on targets of each kind, into a
// buffer of a length the input picks (the byte after it must stay
// untouched); then the element setters and the actions without a property
// row run with values cut from the input; when the item saves, the stored
// Body must walk whole, connect again and render.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/chunk_properties.h"
#include "chunk/link_property_arms.h"
#include "fuzz_support.h"
#include "platform/nsf.h"
#include "records/action_codes.h"

namespace {

// Opened on the first call and kept for the life of the process, so later inputs reuse the handle
// instead of opening the database again.
qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("elements.nsf");
  return db;
}

// Stored records (little-endian, each padded to an even length).
std::string Word(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// Low word first: 0x0A000001 is stored as the bytes 01 00 00 0A.
std::string Dword(unsigned v) { return Word(v & 0xFFFF) + Word(v >> 16); }
std::string Padded(std::string r) { return r.size() % 2 != 0 ? r + '\0' : r; }
// The length word counts its own four header bytes but not the pad byte. Text("c") passes 5 bytes,
// so the record says 9 and takes up 10.
std::string WordRecord(unsigned signature, const std::string& fixed_and_data) {
  return Padded(Word(signature) + Word(static_cast<unsigned>(fixed_and_data.size() + 4)) +
                fixed_and_data);
}
// The explicit count of 4 keeps the zero bytes inside the literal; without it the string would end
// after the first byte.
std::string Text(const char* t) {
  return WordRecord(0xFF85, std::string("\x01\x00\x00\x0A", 4) + t);
}
// Writes a begin record, the label's text record and a two-byte end record. The data length in the
// begin record leaves out the pad, so 7 bytes of data are stored as 7 even where a zero follows.
std::string Hotspot(unsigned type, unsigned flags, const std::string& data, const char* label) {
  return WordRecord(0xFFAD, Word(type) + Dword(flags) + Word(static_cast<unsigned>(data.size())) +
                                data) +
         Text(label) + std::string("\xAE\x02", 2);
}
// The 18 is the record's whole size, counted by hand: 4 bytes up to the column, then 2 + 2 + 2 + 1
// + 1 + 2 + 2 + 2. A field added or resized here needs that byte changed too.
std::string Cell(int row, int column) {
  return std::string{static_cast<char>(0xA4), 18, static_cast<char>(row), static_cast<char>(column)} +
         Word(0) + Word(1440) + Word(14400) + std::string(1, '\0') + std::string(1, '\x01') +
         Word(0) + std::string("\x01\x01", 2) + Word(2);
}

// Leaves the table open after its first cell, so the input's records land inside Cell(0, 0).
// After() must follow to supply the second cell and the table's end.
std::string Before() {
  // Built without WordRecord, so the 70 must match the fields: 2 + 2 + 2 + 8 + 6 + 50.
  std::string definition = Word(0xFF82) + Word(70) + Word(1) + std::string(8, '\0') +
                           Word(1440) + Word(0) + Word(1440) + std::string(50, '\0');
  const std::string link = std::string(40, '\x11');
  return definition + Word(0x0483) + Word(1) + Text("a") +
         Hotspot(11, 0x1000, "http://example.com/x", "site") +
         WordRecord(0xFF92, link + std::string("comment\0hint\0anchor\0", 20)) +
         Hotspot(1, 0, std::string("popup\0", 6), "pop") +
         WordRecord(0xFFCB, Word(3) + Dword(0) + "top") +
         std::string{static_cast<char>(0xA3), 14} + std::string(12, '\0') + Cell(0, 0) + Text("c") +
         WordRecord(0xFFE3, std::string("label") + std::string(123, '\0') + std::string(8, '\0'));
}
// Closes what Before() left open, then adds the elements that stand behind the input. The counts
// given with the literals include their NULs, as in 18 for two names of 8 characters and a NUL
// each.
std::string After() {
  return Cell(0, 1) + Text("d") + std::string{static_cast<char>(0xD3), 8} + Word(0) +
         std::string("\x0A\x14\x1E\x00", 4) + std::string("\xA5\x08", 2) + std::string(6, '\0') +
         Hotspot(3, 0x10, "", "") + WordRecord(0xFFAB, Word(0) + Word(2880) + Word(360) +
                                                           Word(1) + Dword(0x0A000001) + "Press") +
         Hotspot(4, 0, std::string("file.txt\0orig.txt\0", 18), "icon") +
         WordRecord(0xFFAC, Dword(0) + Dword(0x0A000001) + std::string("Title\0", 6)) +
         Text("in") + Hotspot(14, 0, std::string("Footer\0", 7), "") +
         WordRecord(0xFF71, Dword(0) + Word(3) + Word(0) + Word(6) + Word(0) + Word(0) +
                                std::string(8, '\0') + std::string(8, '\x01') + "Footer") +
         Word(0x0281) + Word(0x0483) + Word(1) + Text("b");
}

// For a length of 8 the buffer has 10 bytes: 0 to 7 for text, 8 for the latest possible NUL and 9
// as the guard. It is refilled before each row, so one row's leftovers cannot pass for the next
// row's result. The number form is only run; its result is not checked.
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
  // Even at this limit of 61,440 bytes, the body with its fixed records stays below 65,536.
  if (size > 0xF000) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The input is padded so that the records of After() start at an even offset.
  const std::string body = Before() + Padded(input) + After();
  // Lengths run from 0 to 63. An input of 200 bytes reads with length 8 and sets with a value of 6
  // bytes.
  const auto length = static_cast<WORD>(size % 64);
  // A value for the setters, cut from the input.
  const std::string value = input.substr(0, size % 97);
  const auto value_length = static_cast<WORD>(value.size());
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(DB(), &note) != NOERROR) std::abort();
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size()));
  {
    // The session is declared outside the item's block because the item uses it until destroyed,
    // and the check of the saved body needs it afterwards.
    LSXLsiSession session;
    bool saved = false;
    {
      VexilRTItem item(&session);
      if (item.ConnectBackend(note, "Body", 0) == NOERROR && item.isConnected) {
        for (const char* definition :
             {"Everything", "Hotspot 1", "Table 1", "Table 1; Row 1; Column 2", "URLLink 1",
              "Doclink 1", "Button 1", "File 1", "Subform 1", "Section 1", "Text *"}) {
          // The input can upset how later elements are found, so a null chunk is skipped and not
          // treated as a failure.
          if (VexilRTChunk* chunk = item.DefineChunk(definition)) ReadEveryRow(chunk, length);
        }
        // The setters run after the reads above, so those see the body as it was stored.
        if (VexilRTChunk* all = item.DefineChunk("Everything")) {
          // Points into value, which must stay unchanged while the calls below use it. It may hold
          // NULs, so its length is passed along.
          const char* text = value.data();
          for (const char* name :
               {"ButtonText", "SectionTitle", "TargetFrame", "AnchorText", "RowLabel", "PopupText",
                "LinkAnchorText", "LinkHintServer", "LinkReplicaID", "LinkNoteUniversalID",
                "CellColor", "ActionFormula"})
            all->SetPropertyText(name, value_length != 0 ? text : "x", value_length);
          // Here the value is part of the name, after the equals sign, and the value pointer is
          // null.
          all->SetPropertyText("LinkURL=x", nullptr, 0);
          all->AlterRichText(kActionSetHotspotBorder, 0, size % 2, 0, 0, nullptr, nullptr,
                             nullptr, nullptr);
          all->AlterRichText(kActionSetFitToWindow, 0, size % 3, 0, 0, nullptr, nullptr, nullptr,
                             nullptr);
          // The argument that carried a plain number in the two calls above carries the text's
          // length here.
          all->AlterRichText(kActionSetLinkUrl, kSubActionLinkUrl, value_length, 0, 0, text,
                             nullptr, nullptr, nullptr);
          all->AlterRichText(kActionSetHotspotData, 0, value_length, 0, 0, text, nullptr, nullptr,
                             nullptr);
          for (WORD code : {kActionGetHotspotData, kActionClientScriptText, kActionBlobText,
                            kActionAttachmentDate, kActionStoredFileSize,
                            kActionAttachmentCompression})
            all->AlterRichText(code, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
          all->AlterRichText(kActionFileNames, kSubActionOleName, 0, 0, 0, nullptr, nullptr,
                             nullptr, nullptr);
          // Reads the rows again before saving, now over whatever the setters left in memory.
          ReadEveryRow(all, length);
          saved = item.Save() == NOERROR;
        }
      }
    }
    // Runs once the item is destroyed, and is passed the body as first appended, not as changed.
    if (saved) fuzz::CheckSavedBody(&session, note, body);
  }
  NoteClose(note);
  return 0;
}
