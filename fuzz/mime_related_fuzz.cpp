// libFuzzer: the MIME writer's related level over a stored rich-text item
// value. The input is the value (records without the type word) of a Body
// item, behind a picture's graphic record so that every input has one; the
// whole message is written in the three targets: converted in place on a
// scratch note, exported to /dev/null and into a 600-byte buffer without
// a host to take it.
#include "VexilRTItem.h"
#include "fuzz_support.h"
#include "LSXLsiSession.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("related.nsf");
  return db;
}

// A stored graphic record (destination 100 x 80) leading every input.
std::string GraphicRecord() {
  std::string r = {static_cast<char>(0x99), 0, 32, 0, 0, 0, 100, 0, 80, 0};
  r.append(32 - r.size(), '\0');
  r[24] = 1;  // version
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size > 0xFF00) return 0;  // one item value
  DBHANDLE db = DB();
  const std::string value =
      GraphicRecord() + std::string(reinterpret_cast<const char*>(data), size);
  for (int target = 0; target < 3; ++target) {
    NOTEHANDLE note = NULLHANDLE;
    if (NoteCreate(db, &note) != NOERROR) std::abort();
    ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, value.data(), static_cast<DWORD>(value.size()));
    {
      LSXLsiSession session;
      auto* item = new VexilRTItem(&session);
      if (item->ConnectBackend(note, "Body", 0) == NOERROR && item->isConnected) {
        if (target == 0) {
          item->ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
        } else if (target == 1) {
          item->ExportToMIME("/dev/null", nullptr, nullptr, "HTML", "", 0, "DataImages='300'", 0,
                             nullptr);
        } else {
          std::vector<char> buffer(600);
          DWORD length = static_cast<DWORD>(buffer.size());
          WORD result = 0;
          item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(),
                                      &length, nullptr, nullptr, nullptr, &result);
        }
      }
      delete item;
    }
    NoteClose(note);
  }
  return 0;
}
