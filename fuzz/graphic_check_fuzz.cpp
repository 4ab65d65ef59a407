// libFuzzer: the check and the repair of graphics on a stored body. The
// input is the stored value of the Body item (records without the type
// word); its length picks the defect level (0 to 3). VerifyGraphics must
// leave the body as it was; FixupGraphics then repairs it, and when the
// item saves every value of the stored Body must walk record by record to
// its end (or, for a Body stored damaged, be that Body byte for byte),
// connect again and render as HTML.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "fuzz_support.h"
#include "platform/memory.h"
#include "platform/nsf.h"

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("graphics.nsf");
  return db;
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size > 0xFFF0) return 0;
  const std::string body(reinterpret_cast<const char*>(data), size);
  const auto level = static_cast<WORD>(size % 4);
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(DB(), &note) != NOERROR) std::abort();
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size()));
  {
    LSXLsiSession session;
    bool saved = false;
    {
      VexilRTItem item(&session);
      if (item.ConnectBackend(note, "Body", 0) == NOERROR && item.isConnected) {
        if (VexilRTChunk* chunk = item.DefineChunk("Everything")) {
          // A list for the messages, as a host gives it.
          const std::string list(511, ' ');
          chunk->SetEventRetString(1, list.data(), static_cast<WORD>(list.size()));
          chunk->eventWritePosition = 0;
          chunk->VerifyGraphics(level);
          if (fuzz::StoredBody(note) != body) std::abort();
          chunk->FixupGraphics(level, nullptr);
          saved = item.Save() == NOERROR;
        }
      }
    }
    if (saved) {
      fuzz::CheckSavedBody(&session, note, body);
    }
  }
  NoteClose(note);
  return 0;
}
