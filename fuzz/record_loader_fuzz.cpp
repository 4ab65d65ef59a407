// libFuzzer: the record loader over a stored rich-text item value. The
// input is the value (records without the type word) of a Body item; it is
// loaded into a record list (stored -> host) and, when that succeeds,
// stored again into a second note (host -> stored).
#include "VexilRTItem.h"
#include "fuzz_support.h"
#include "LSXLsiSession.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "records/rtnotes.h"
#include "core/tracked.h"

#include <cstddef>
#include <cstdint>

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("loader.nsf");
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size > 0xFFF0) return 0;  // one item value
  DBHANDLE db = DB();
  NOTEHANDLE source = NULLHANDLE, target = NULLHANDLE;
  if (NoteCreate(db, &source) != NOERROR || NoteCreate(db, &target) != NOERROR) std::abort();
  ItemAppend(source, 0, "Body", 0, TYPE_COMPOSITE, data, static_cast<DWORD>(size));
  {
    LSXLsiSession session;
    auto* item = new VexilRTItem(&session);
    item->noteHandle = source;
    item->itemName = QV_STRDUP(&session, "Body", 0);
    STATUS status = NOERROR;
    RTRecordList* list = LoadItemRecords(item, nullptr, 0, 0, nullptr, &status);
    if (list != nullptr) {
      if (status == NOERROR) {
        list->noteHandle = target;
        StoreItemRecords(list, item);
      }
      FreeItemRecords(&session, list);
      QV_FREE(&session, list);
    }
    delete item;
  }
  NoteClose(source);
  NoteClose(target);
  return 0;
}
