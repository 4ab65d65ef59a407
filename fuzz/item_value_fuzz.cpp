// libFuzzer: stored item values read back as text. The first two bytes
// pick the item type (little-endian); the rest is the stored value.
#include "fuzz_support.h"
#include "platform/memory.h"
#include "platform/nsf.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// The handle is a function static, so the first input opens the database and later inputs reuse
// it.
qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("values.nsf");
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  // Two bytes are needed for the type; exactly two leave an empty value, which is still tried.
  if (size < 2 || size > 0xFFF0) return 0;
  // Low byte first: 0x01 0x05 gives 0x0501.
  const WORD type = static_cast<WORD>(data[0] | data[1] << 8);
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(DB(), &note) != NOERROR) std::abort();
  // A refused append skips the reads, but the note is still closed.
  if (ItemAppend(note, ITEM_SUMMARY, "Value", 0, type, data + 2, static_cast<DWORD>(size - 2)) == NOERROR) {
    std::vector<char> text(70000);
    BLOCKID item, value;
    WORD got_type = 0;
    DWORD len = 0;
    if (NSFItemInfo(note, "Value", 0, &item, &got_type, &value, &len) == NOERROR) {
      ItemValueToText(got_type, value, len, text.data(), 65535, ';');
      // Same value with room for 7 instead of 65535, so longer text meets the limit.
      ItemValueToText(got_type, value, len, text.data(), 7, ',');
    }
    ItemToText(note, "Value", text.data(), static_cast<DWORD>(text.size()), ';');
    ItemGetText(note, "Value", text.data(), 100);
    const WORD count = ItemTextListCount(note, "Value");
    // The cap of 64 bounds the work when the value yields a huge count.
    for (WORD i = 0; i < count && i < 64; ++i) ItemTextListGet(note, "Value", i, text.data(), 300);
    TIMEDATE td;
    ItemGetTime(note, "Value", &td);
    double d = 0;
    ItemGetNumber(note, "Value", &d);
  }
  NoteClose(note);
  return 0;
}
