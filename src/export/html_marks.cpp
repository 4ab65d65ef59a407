// The delimiters of hand-written HTML highlighted before an export renders
// the item.
#include "export/html_marks.h"

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "item/rtitem_internal.h"
#include "platform/status.h"
#include "records/rtitemstate.h"

namespace qv {
namespace {

// MarkSettings points the item's highlightFont at this array, whose static storage outlasts the
// highlight calls.
constexpr char kMarkFont[] = "Bold Black";
constexpr char kMarkOpen[] = "[<";
constexpr char kMarkClose[] = ">]";
// Length passed with both marks, without the closing NUL; a mark of another length needs its own
// count.
constexpr WORD kMarkCharacters = 2;

// The item's and the chunk's settings the marks change, put back when the
// scope ends, whatever the highlights did.
class MarkSettings {
 public:
  // The initializer list reads the old values before the body overwrites them; both pointers are
  // dereferenced, so neither may be null.
  MarkSettings(VexilRTItem* item, VexilRTChunk* chunk)
      : item_(item),
        chunk_(chunk),
        highlightFont_(item->highlightFont),
        autoMergeText_(item->autoMergeText),
        autoSave_(item->autoSave),
        accentSensitive_(chunk->accentSensitive),
        caseSensitive_(chunk->caseSensitive),
        regularExpression_(chunk->regularExpression),
        searchWordBoundaries_(chunk->searchWordBoundaries),
        textWildcards_(chunk->textWildcards) {
    item_->highlightFont = kMarkFont;
    item_->autoMergeText = 0;
    item_->autoSave = 0;
    chunk_->accentSensitive = 1;
    chunk_->caseSensitive = 0;
    chunk_->regularExpression = 0;
    chunk_->searchWordBoundaries = 0;
    chunk_->textWildcards = 0;
  }
  ~MarkSettings() {
    item_->highlightFont = highlightFont_;
    item_->autoMergeText = autoMergeText_;
    item_->autoSave = autoSave_;
    chunk_->accentSensitive = accentSensitive_;
    chunk_->caseSensitive = caseSensitive_;
    chunk_->regularExpression = regularExpression_;
    chunk_->searchWordBoundaries = searchWordBoundaries_;
    chunk_->textWildcards = textWildcards_;
  }
  // A copy would write the saved values back a second time, when its own scope ends.
  MarkSettings(const MarkSettings&) = delete;
  MarkSettings& operator=(const MarkSettings&) = delete;

 private:
  VexilRTItem* item_;
  VexilRTChunk* chunk_;
  // Keeps the pointer, not a copy of the text, so the host's string must stay valid until the
  // destructor runs.
  const char* highlightFont_;
  WORD autoMergeText_;
  short autoSave_;
  short accentSensitive_;
  short caseSensitive_;
  short regularExpression_;
  short searchWordBoundaries_;
  short textWildcards_;
};

}  // namespace

STATUS MarkDelimitedHtml(VexilRTItem* item) {
  if (item == nullptr || item->state == nullptr || item->defaultChunk == nullptr)
    return kStatusBadArgument;
  VexilRTChunk* chunk = item->defaultChunk;
  // Must stay a named local: a temporary would put the settings back before the first highlight.
  // It is destroyed on return, after the reload.
  MarkSettings settings(item, chunk);
  STATUS status = chunk->HighlightText(kMarkOpen, kMarkCharacters);
  // A failed first run skips this one and the reload, and its status is what the caller gets.
  if (status == NOERROR) status = chunk->HighlightText(kMarkClose, kMarkCharacters);
  if (status == NOERROR && item->state->loadedRecords == nullptr)
    status = LoadWholeItemRecords(item);
  return status;
}

}  // namespace qv
