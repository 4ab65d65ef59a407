// Titles and two levels of category for the documents of a collection, from
// item names or formulas, and the category list they build. Exporters read
// them after SortCollection (collection_sort.cpp).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "VexilCollection.h"
#include "core/errhook.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "options/datetext.h"
#include "options/dbhelpers.h"
#include "options/text.h"
#include "platform/cset.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/timedate.h"

namespace qv {

namespace {

constexpr DWORD kValueLimit = 63;           // a value is cut to this many bytes first
constexpr DWORD kTextLimit = kCollectionTextSize - 2;  // 62 characters after conversion
constexpr WORD kFormulaTextLimit = 255;
constexpr DWORD kWorkSize = 4096;
constexpr WORD kTimeTextSize = 80;
constexpr WORD kTimePairTextSize = 163;
constexpr DWORD kListHeaderSize = 4;        // entry count and range count

bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// A text holding a double quote, an at sign or an opening parenthesis is a
// formula; any other names an item.
bool IsFormula(const char* text) { return !Empty(text) && std::strpbrk(text, "\"@(") != nullptr; }

// The bytes of the whole characters of text (in the character set of info)
// that fit into limit bytes.
DWORD WholeCharacters(const CSETINFO* info, const char* text, DWORD length, DWORD limit) {
  if (length <= limit) return length;
  DWORD at = 0;
  while (at < length) {
    DWORD n = 0;
    if (CsetBytesForChars(info, text + at, 1, &n, length - at) != NOERROR || n == 0) n = 1;
    if (at + n > limit) break;
    at += n;
  }
  return at;
}

// The cut of HTML text at limit bytes: a character reference ("&" to ";")
// the cut would split goes whole.
DWORD HtmlCut(const char* text, DWORD length, DWORD limit) {
  if (length <= limit) return length;
  for (DWORD i = limit; i > 0; --i) {
    if (text[i - 1] == ';') break;
    if (text[i - 1] == '&') return i - 1;
  }
  return limit;
}

struct TitleOptions {
  bool allowBlanks = true;
  bool plainText = false;  // Charset= other than XHTML
  int dateCode = 0;
};

// Cuts a value to whole characters of 63 bytes, converts it (plain text in
// the output character set, or HTML text) and stores at most 62 characters
// of the result in out.
void ConvertValue(LSXLsiSession* s, const TitleOptions& o, const char* value, DWORD length,
                  char out[kCollectionTextSize]) {
  const CSETINFO* native = CsetGetNative();
  length = WholeCharacters(native, value, length, kValueLimit);
  char work[kWorkSize];
  DWORD n;
  if (o.plainText) {
    DWORD capacity = sizeof work;
    TranslateLmbcsText(s, value, length, work, &capacity, kNulModeCRLF);
    const CSETINFO* output =
        s->globals != nullptr && s->globals->outputCharset != nullptr ? s->globals->outputCharset
                                                                     : native;
    n = WholeCharacters(output, work, capacity, kTextLimit);
  } else {
    work[0] = '\0';
    LmbcsToHtmlText(s, 0, value, length, work, 0, 0, 0, sizeof work);
    n = HtmlCut(work, static_cast<DWORD>(std::strlen(work)), kTextLimit);
  }
  std::memcpy(out, work, n);
  out[n] = '\0';
}

// Appends text to a NUL-terminated buffer of kWorkSize bytes, cut to fit.
void Append(char* out, const char* text, DWORD length) {
  const size_t at = std::strlen(out);
  if (at + 1 >= kWorkSize) return;
  const size_t n = std::min<size_t>(length, kWorkSize - 1 - at);
  std::memcpy(out + at, text, n);
  out[at + n] = '\0';
}

// The value of an evaluated formula as text, by its type: text without its
// outer NULs and with inner NULs as blanks, text lists joined by ";", a
// number (the first of a list) with "%g", date-times in the ISODate= shape
// (else the platform's), date-time lists and pairs joined by ";". Other
// types and failed evaluations give an empty text. Returns the length.
DWORD EvaluateAsText(DHANDLE compute, NOTEHANDLE note, int date_code, char* out) {
  out[0] = '\0';
  DHANDLE result = NULLHANDLE;
  WORD result_length = 0;
  if (ComputeEvaluate(compute, note, &result, &result_length, nullptr, nullptr, nullptr) !=
          NOERROR ||
      result == NULLHANDLE) {
    return 0;
  }
  const auto* bytes = static_cast<const BYTE*>(MemLock(result));
  if (bytes != nullptr && result_length >= sizeof(WORD)) {
    WORD type;
    std::memcpy(&type, bytes, sizeof type);
    const BYTE* value = bytes + sizeof(WORD);
    const DWORD length = result_length - sizeof(WORD);
    char piece[kWorkSize];
    switch (type) {
      case TYPE_TEXT: {
        DWORD first = 0;
        DWORD end = length;
        while (first < end && value[first] == 0) ++first;
        while (end > first && value[end - 1] == 0) --end;
        const DWORD n = std::min<DWORD>(end - first, kWorkSize - 1);
        for (DWORD i = 0; i < n; ++i) out[i] = value[first + i] == 0 ? ' ' : static_cast<char>(value[first + i]);
        out[n] = '\0';
        break;
      }
      case TYPE_TEXT_LIST:
        if (length >= sizeof(WORD)) {
          std::memset(out, 0, kWorkSize);
          JoinTextList(value, out, ";", kWorkSize - 1);
        }
        break;
      case TYPE_NUMBER:
      case TYPE_NUMBER_RANGE: {
        const DWORD at = type == TYPE_NUMBER ? 0 : kListHeaderSize;
        WORD count = 1;
        if (type == TYPE_NUMBER_RANGE) {
          if (length < kListHeaderSize) break;
          std::memcpy(&count, value, sizeof count);
        }
        if (count == 0 || length < at + sizeof(double)) break;
        double d;
        std::memcpy(&d, value + at, sizeof d);
        std::snprintf(out, kWorkSize, "%g", d);
        break;
      }
      case TYPE_TIME: {
        if (length < sizeof(TIMEDATE)) break;
        TIMEDATE td;
        std::memcpy(&td, value, sizeof td);
        WORD n = 0;
        if (!FormatDateTime(&td, out, &n, date_code))
          TimeToText(nullptr, nullptr, &td, out, kTimeTextSize, &n);
        break;
      }
      case TYPE_TIME_RANGE: {
        if (length < kListHeaderSize) break;
        WORD count;
        WORD pairs;
        std::memcpy(&count, value, sizeof count);
        std::memcpy(&pairs, value + 2, sizeof pairs);
        DWORD avail = length - kListHeaderSize;
        count = static_cast<WORD>(std::min<DWORD>(count, avail / sizeof(TIMEDATE)));
        avail -= count * sizeof(TIMEDATE);
        pairs = static_cast<WORD>(std::min<DWORD>(pairs, avail / sizeof(TIMEDATE_PAIR)));
        const BYTE* entry = value + kListHeaderSize;
        for (DWORD i = 0; i < DWORD{count} + pairs; ++i) {
          WORD n = 0;
          piece[0] = '\0';
          if (i < count) {
            TIMEDATE td;
            std::memcpy(&td, entry, sizeof td);
            entry += sizeof td;
            if (TimeToText(nullptr, nullptr, &td, piece, kTimeTextSize, &n) != NOERROR) n = 0;
          } else {
            TIMEDATE_PAIR pair;
            std::memcpy(&pair, entry, sizeof pair);
            entry += sizeof pair;
            if (TimePairToText(nullptr, nullptr, &pair, piece, kTimePairTextSize, &n) != NOERROR)
              n = 0;
          }
          if (i > 0) Append(out, ";", 1);
          Append(out, piece, n);
        }
        break;
      }
      default:
        break;
    }
  }
  MemUnlock(result);
  MemFree(result);
  return static_cast<DWORD>(strnlen(out, kWorkSize));
}

// The running computations of one call, stopped on every way out.
class Computations {
 public:
  ~Computations() {
    for (DHANDLE& c : compute_)
      if (c != NULLHANDLE) ComputeStop(c);
  }
  DHANDLE title() const { return compute_[0]; }
  DHANDLE category1() const { return compute_[1]; }
  DHANDLE category2() const { return compute_[2]; }

  // Compiles and starts formula number which (0 title, 1 and 2 the
  // categories); a failure is raised and logged and its status returned.
  STATUS Start(LSXLsiSession* s, int which, const char* text) {
    static const char* const kKind[] = {"Title", "Category", "Category 2"};
    DHANDLE formula = NULLHANDLE;
    WORD length = 0;
    STATUS status = FormulaCompile(nullptr, 0, text, static_cast<WORD>(std::strlen(text)),
                                   &formula, &length, nullptr, nullptr, nullptr, nullptr, nullptr);
    const char* failure = "failed to compile.";
    if (status == NOERROR) {
      status = ComputeStart(0, MemLock(formula), &compute_[which]);
      MemUnlock(formula);
      failure = "may be corrupted.";
    }
    if (formula != NULLHANDLE) MemFree(formula);
    if (status == NOERROR) return NOERROR;
    compute_[which] = NULLHANDLE;
    FormatSessionMessage(s->messageBuffer, "ORSAN: %s formula '%s' %s", kKind[which], text, failure);
    RaiseErrorText(s->messageBuffer);
    TaskLogMessage("%s", status, s->messageBuffer);
    return status;
  }

 private:
  DHANDLE compute_[3] = {NULLHANDLE, NULLHANDLE, NULLHANDLE};
};

// The raw (LMBCS) value of a title or category source on the note: the
// formula's result, or the item's text (list entries joined by ",").
DWORD SourceValue(DHANDLE compute, const char* item_name, NOTEHANDLE note, int date_code,
                  char* out) {
  if (compute != NULLHANDLE) return EvaluateAsText(compute, note, date_code, out);
  out[0] = '\0';
  if (Empty(item_name)) return 0;
  return ItemToText(note, item_name, out, kWorkSize, ',');
}

// Reads an option's text (at most 255 characters) into out; "" when absent.
const char* OptionText(const char* options, const char* key, char* out) {
  out[0] = '\0';
  GetOptionText(options, key, out, kFormulaTextLimit);
  return out;
}

}  // namespace

WORD VexilCollection::SetTitleAndCats(const char* title_text, const char* category1_text,
                                      const char* category2_text, const char* options) {
  if (firstDoc == nullptr) return kStatusBadArgument;
  // A lazy view node is set back on its first entry before the walk.
  if ((firstDoc->flags & kDocNodeView) && !(firstDoc->flags & kDocNodePlain))
    ReadNextViewEntries(firstDoc, 1, 0);
  for (vexil_collection* node = firstDoc; node != nullptr; node = node->next) {
    if (!(node->flags & kDocNodePlain)) return kStatusGenericFailure;
    if (!(node->flags & kDocNodeTitled) || node->data == nullptr) {
      node->data = new CollectionTitle;
      node->flags |= kDocNodeTitled;
    }
  }
  // Every call builds the category list from nothing, so that no document
  // is chained into a category twice.
  while (firstCategory != nullptr) {
    CollectionCategory* category = firstCategory;
    firstCategory = category->next;
    delete category;
  }
  lastCategory = nullptr;
  for (vexil_collection* node = firstDoc; node != nullptr; node = node->next) {
    auto* title = static_cast<CollectionTitle*>(node->data);
    title->category = nullptr;
    title->nextInCategory = nullptr;
  }

  char work[kOptionValueBufferSize];
  char title_option[kOptionValueBufferSize];
  char category1_option[kOptionValueBufferSize];
  char category2_option[kOptionValueBufferSize];
  TitleOptions o;
  o.allowBlanks = GetOptionYesNo(options, "AllowBlanks=", work, 1) != 0;
  if (GetOptionText(options, "Charset=", work, kFormulaTextLimit) && work[0] != '\0')
    o.plainText = !EqualsNoCase(work, "XHTML");
  o.dateCode = GetOptionNumber(options, "ISODate=", work, 0, 0xFFFF, 0);
  if (o.dateCode > 7) o.dateCode = 0;
  const char* title_source =
      title_text != nullptr ? title_text : OptionText(options, "Title=", title_option);
  const char* category2_source = category2_text;
  if (category1_text == nullptr && category2_text == nullptr)
    category2_source = OptionText(options, "Category2=", category2_option);
  const char* category1_source = category1_text != nullptr
                                     ? category1_text
                                     : OptionText(options, "Category1=", category1_option);
  if (category1_source == nullptr) category1_source = "";
  if (category2_source == nullptr || category1_source[0] == '\0') category2_source = "";
  if (title_source == nullptr) title_source = "";

  Computations computations;
  STATUS status = NOERROR;
  if (IsFormula(title_source)) status = computations.Start(session, 0, title_source);
  if (status == NOERROR && IsFormula(category1_source))
    status = computations.Start(session, 1, category1_source);
  if (status == NOERROR && IsFormula(category2_source))
    status = computations.Start(session, 2, category2_source);
  if (status != NOERROR) return status;

  // Categories by their two values, for the joins of this call.
  std::unordered_map<std::string, CollectionCategory*> categories;
  std::string key;
  char value[kWorkSize];
  char category1[kCollectionTextSize];
  char category2[kCollectionTextSize];
  DWORD opened = 0;
  for (vexil_collection* node = firstDoc; node != nullptr; node = node->next) {
    if (!GetAvailableDatabase(&node->link.replicaId, 1)) continue;
    const DBHANDLE db = databaseHandle[currentSlot];
    NOTEHANDLE note = 0;
    if (db == 0 || NoteOpenByUnid(db, &node->link.noteUnid, 0, &note) != NOERROR) continue;
    ++opened;
    auto* title = static_cast<CollectionTitle*>(node->data);
    DWORD n = SourceValue(computations.title(), title_source, note, o.dateCode, value);
    if (n == 0 && computations.title() == NULLHANDLE && !o.allowBlanks) {
      n = ItemGetText(note, "Title", value, kValueLimit + 1);
      if (n == 0) n = ItemGetText(note, "Subject", value, kValueLimit + 1);
      // Numbered from 2: the first opened document is "Document 2".
      if (n == 0) n = static_cast<DWORD>(std::snprintf(value, sizeof value, "Document %lu",
                                                        static_cast<unsigned long>(opened + 1)));
    }
    ConvertValue(session, o, value, n, title->text);

    if (category1_source[0] != '\0') {
      n = SourceValue(computations.category1(), category1_source, note, o.dateCode, value);
      ConvertValue(session, o, value, n, category1);
      category2[0] = '\0';
      if (category2_source[0] != '\0') {
        n = SourceValue(computations.category2(), category2_source, note, o.dateCode, value);
        ConvertValue(session, o, value, n, category2);
      }
      if (category1[0] != '\0') {
        key.assign(category1);
        key += '\0';
        key += category2;
        CollectionCategory*& category = categories[key];
        if (category == nullptr) {
          category = new CollectionCategory;
          std::memcpy(category->category1, category1, sizeof category1);
          std::memcpy(category->category2, category2, sizeof category2);
          if (lastCategory != nullptr) lastCategory->next = category;
          else firstCategory = category;
          lastCategory = category;
        }
        if (category->lastDoc != nullptr)
          static_cast<CollectionTitle*>(category->lastDoc->data)->nextInCategory = node;
        else category->firstDoc = node;
        category->lastDoc = node;
        title->category = category;
      }
    }
    NoteClose(note);
  }
  return NOERROR;
}

}  // namespace qv
