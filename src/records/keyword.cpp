// The keyword-list record's choices.
#include "records/keyword.h"

#include <algorithm>

#include "records/rtnotes.h"

namespace qv {

namespace {

constexpr DWORD kFontAt = 4;
constexpr DWORD kCountAt = 8;
constexpr DWORD kFlagsAt = 10;
constexpr DWORD kMarksAt = 12;
// After the marks two bytes, then the lengths, then the texts.
constexpr DWORD kLengthsAfterMarks = 2;
constexpr BYTE kSelected = '1';

}  // namespace

bool ReadKeywordList(const BYTE* record, DWORD length, KeywordList* list) {
  if (record == nullptr || list == nullptr || length < kMarksAt) return false;
  *list = KeywordList{};
  list->fontId = LoadDword(record + kFontAt);
  list->flags = LoadWord(record + kFlagsAt);
  // A count whose marks and lengths do not fit the record reads no choice.
  const DWORD count = LoadWord(record + kCountAt);
  const DWORD texts_at = kMarksAt + kLengthsAfterMarks + 3 * count;
  if (texts_at > length) return true;
  list->count = static_cast<WORD>(count);
  list->marks = record + kMarksAt;
  list->lengths = record + kMarksAt + count + kLengthsAfterMarks;
  list->texts = reinterpret_cast<const char*>(record) + texts_at;
  list->textBytes = length - texts_at;
  return true;
}

bool NextKeywordChoice(const KeywordList& list, WORD index, DWORD* text_at, KeywordChoice* choice) {
  if (index >= list.count || choice == nullptr || text_at == nullptr) return false;
  const DWORD at = *text_at;
  const DWORD n = LoadWord(list.lengths + 2 * index);
  if (at > list.textBytes || n > list.textBytes - at) return false;
  choice->text = list.texts + at;
  choice->length = static_cast<WORD>(n);
  choice->selected = list.marks[index] == kSelected;
  *text_at = at + n;
  return true;
}

}  // namespace qv
