// libFuzzer: a new table or form field built from the input into a memo's
// Body through the chunk's table and field methods (the table builder, the
// field builder and the field inserter), saved, loaded again and rendered.
// The input is a choice byte, a count byte, then texts ended by a NUL: for a
// table the table options and up to 20 column texts; for a field its name,
// type, kind, default formula, choices, description, options and up to six
// event texts. Every stored value of the Body must walk record by record to
// its end, and a field or table that was refused must leave the Body as it
// was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "fuzz_support.h"
#include "platform/memory.h"
#include "platform/nsf.h"

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("builders.nsf");
  return db;
}

// A short body: two text runs in their paragraphs.
const char kBody[] = {
    '\x85', '\xFF', '\x0A', '\x00', '\x01', '\x00', '\x00', '\x0A', 'a', 'b',
    '\x81', '\x02',
    '\x85', '\xFF', '\x09', '\x00', '\x01', '\x00', '\x00', '\x0A', 'c', '\x00'};

std::vector<std::string> Texts(const std::string& input) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < input.size() && out.size() < 32) {
    const size_t end = std::min(input.find('\0', at), input.size());
    out.push_back(input.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

const char* At(const std::vector<std::string>& texts, size_t i) {
  return i < texts.size() ? texts[i].c_str() : nullptr;
}

qv::STATUS Walked(const qv::BYTE*, qv::WORD, qv::DWORD, void*) { return qv::NOERROR; }

std::string StoredBody(qv::NOTEHANDLE note) {
  using namespace qv;
  std::string all;
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  for (STATUS s = NSFItemInfo(note, "Body", 0, &item, &type, &value, &length); s == NOERROR;
       s = NSFItemInfoNext(note, item, "Body", 0, &item, &type, &value, &length)) {
    if (type != TYPE_COMPOSITE) continue;
    if (RichTextEnumRecords(value, length, Walked, nullptr) != NOERROR) std::abort();
    const auto* stored = static_cast<const char*>(MemLock(value));
    if (stored != nullptr && length >= 2) all.append(stored + 2, length - 2);
    MemUnlock(value);
  }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 2 || size > 0x3FFF0) return 0;
  const bool table = (data[0] & 1) == 0;
  const unsigned count = data[1];
  const std::vector<std::string> texts =
      Texts(std::string(reinterpret_cast<const char*>(data + 2), size - 2));
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(DB(), &note) != NOERROR) std::abort();
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, kBody, sizeof kBody);
  NSFNoteUpdate(note, UPDATE_FORCE);
  const std::string before = StoredBody(note);
  {
    LSXLsiSession session;
    VexilRTItem item(&session);
    item.autoSave = 1;
    if (item.ConnectBackend(note, "Body", 0) == NOERROR && item.isConnected) {
      VexilRTChunk* chunk = item.DefineChunk((data[0] & 2) != 0 ? "Text 2" : "Everything");
      if (chunk != nullptr) {
        const int placement = (data[0] & 4) != 0 ? 0 : 1;
        WORD result = 0;
        if (table) {
          std::vector<const char*> columns(20, nullptr);
          for (size_t i = 0; i < 20; ++i) columns[i] = At(texts, i + 1);
          result = chunk->AppendTable(static_cast<WORD>(count % 6 + (data[0] >> 4)),
                                      static_cast<WORD>(count / 6 % 70), (data[0] & 8) != 0,
                                      At(texts, 0), columns.data(), placement);
        } else {
          for (WORD slot = 1; slot <= 6; ++slot) {
            const char* event = At(texts, 6 + slot);
            if (event != nullptr)
              chunk->SetEventRetString(slot, event, static_cast<WORD>(std::strlen(event)));
          }
          const char* formula = At(texts, 3);
          const char* choices = At(texts, 4);
          const auto method = placement ? &VexilRTChunk::AppendField : &VexilRTChunk::InsertField;
          result = (chunk->*method)(
              At(texts, 0), At(texts, 1), At(texts, 2), formula,
              formula != nullptr ? static_cast<WORD>(std::strlen(formula)) : 0, nullptr, 0,
              nullptr, 0, (count & 1) != 0 ? "Bold 12pt" : nullptr, choices,
              choices != nullptr ? static_cast<WORD>(std::strlen(choices)) : 0, At(texts, 5),
              At(texts, 6));
        }
        // A refused table or field leaves the Body as it was.
        if ((result != NOERROR || chunk->status != NOERROR) && StoredBody(note) != before)
          std::abort();
      }
    }
  }
  StoredBody(note);
  {
    LSXLsiSession session;
    VexilRTItem again(&session);
    if (again.ConnectBackend(note, "Body", 0) != NOERROR || !again.isConnected) std::abort();
    if (VexilRTChunk* all = again.DefineChunk("Everything")) {
      if (char* html = all->GenerateHTML("", "HTML", "", 0)) QV_FREE(&session, html);
    }
  }
  NoteClose(note);
  return 0;
}
