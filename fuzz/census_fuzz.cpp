// libFuzzer: the element census and the finders over a note's items taken
// from the input. The first byte chooses the merged-cell target and the
// keyword selection mode; the rest is a stored rich-text value, appended
// as the note's Body in two items (cut at a byte the input names) beside a
// text item of the same name. Then: the census, the forbidden-element
// finder, the merged-cell finder, and every field and keyword-list record
// of the loaded body through GetFieldValueText and KeywordChoicesToText.
#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/fieldvalue.h"
#include "chunk/keyword_text.h"
#include "core/tracked.h"
#include "fuzz_support.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "records/actioncontext.h"
#include "records/census.h"
#include "records/emitter.h"
#include "records/rtnotes.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("census.nsf");
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 2 || size > 0xFFF0) return 0;
  const std::uint8_t choice = data[0];
  const std::uint8_t* value = data + 1;
  const DWORD length = static_cast<DWORD>(size - 1);
  const DWORD cut = length * (choice & 0x0F) / 16;
  DBHANDLE db = DB();
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(db, &note) != NOERROR) std::abort();
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, value, cut);
  ItemAppend(note, 0, "Body", 0, TYPE_TEXT, "text", 4);
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, value + cut, length - cut);
  ItemAppend(note, 0, "$Body", 0, TYPE_COMPOSITE, value, length);
  {
    LSXLsiSession session;
    DWORD counters[kCensusKinds] = {};
    CountElementKinds(note, (choice & 0x80) ? "NNNN" : nullptr, counters);
    session.RenderingImproved(note, nullptr, counters, choice & 1);

    auto* item = new VexilRTItem(&session);
    item->noteHandle = note;
    item->itemName = QV_STRDUP(&session, "Body", 0);
    char name[kForbiddenNameSize];
    FindForbiddenElement(item, "*", name);
    FindForbiddenElement(item, "+2", nullptr);

    auto* chunk = new VexilRTChunk(&session, item);
    auto ctx = std::make_unique<RTActionContext>();
    InitActionContext(ctx.get(), &session, item);
    ctx->chunk = chunk;
    FindMergedCellPosition(static_cast<WORD>(choice), ctx.get());

    // The field and keyword records of the loaded body.
    STATUS status = NOERROR;
    RTRecordList* list = LoadItemRecords(item, nullptr, 0, 0, nullptr, &status);
    if (list != nullptr) {
      if (InitRecordBuffer(&ctx->emit) == NOERROR) {
        const RTRecordNode* ext2 = nullptr;
        for (RTRecordNode* n = list->head; n != nullptr; n = n->next) {
          if (n->signature == SIG_CD_EXT2_FIELD) ext2 = n;
          if (n->signature == SIG_CD_FIELD)
            GetFieldValueText(&session, ctx.get(), note, n, nullptr, ext2, nullptr, choice & 2);
          if (n->signature == SIG_CD_KEYWORD) {
            ctx->currentNode = n;
            KeywordChoicesToText(ctx.get(), (choice & 4) ? n : nullptr, 0,
                                 static_cast<WORD>((choice >> 4) & 3));
          }
        }
      }
      FreeItemRecords(&session, list);
      QV_FREE(&session, list);
    }
    ctx.reset();
    delete chunk;
    delete item;
  }
  NoteClose(note);
  return 0;
}
