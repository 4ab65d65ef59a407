// Items of a note in memory: lookup, append, delete, typed values, text,
// text lists and the walk over the CD records of a rich-text value.
#include "platform/handles.h"
#include "platform/memory.h"
#include "platform/mime_fields.h"
#include "platform/nsf_internal.h"
#include "platform/status.h"
#include "platform/timedate.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace qv {
namespace nsf {

// Compares an item name with a counted name, ignoring case through tolower byte by byte. b needs
// no terminator because b_len sets its end. The cast to unsigned char is required: tolower on a
// negative char is undefined.
bool NameEquals(const std::string& a, const char* b, size_t b_len) {
  if (a.size() != b_len) return false;
  for (size_t i = 0; i < b_len; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Items are only ever appended, each with the next serial, and deleted ones
// stay as tombstones: the list is in serial order without gaps, so an item
// is found by its distance from the first.
Item* FindItem(Note* note, DWORD serial) {
  // With a first serial of 5, serial 8 gives at = 3 and items[3] is checked before it is used.
  // Smaller serials are turned away first because the unsigned subtraction would wrap. Tombstones
  // are returned too, so callers that need a live item test deleted themselves. The pointer holds
  // only until the next append, which may move the items.
  auto& items = note->items;
  if (items.empty() || serial < items.front().serial) return nullptr;
  const size_t at = serial - items.front().serial;
  if (at < items.size() && items[at].serial == serial) return &items[at];
  // Binary search for the case where the computed position does not carry the serial; it needs
  // only ascending serials, not gapless ones.
  auto it = std::lower_bound(items.begin(), items.end(), serial,
                             [](const Item& i, DWORD s) { return i.serial < s; });
  return it != items.end() && it->serial == serial ? &*it : nullptr;
}

namespace {
// Appends still to be refused, counted down by AppendShouldFail. Both counters are global, so they
// apply across all notes.
std::atomic<int> g_fail_next_appends{0};
// Appends still to pass before one fails (-1: none planned).
std::atomic<int> g_appends_before_failure{-1};

// Decides whether the current append is to fail, using up one step of a counter. The count of
// refusals comes first; while it is positive the other counter is not touched.
bool AppendShouldFail() {
  int n = g_fail_next_appends.load();
  while (n > 0) {
    // A failed exchange reloads n with the current value, so the loop tries again, or ends if
    // another thread has used up the last refusal.
    if (g_fail_next_appends.compare_exchange_weak(n, n - 1)) return true;
  }
  int before = g_appends_before_failure.load();
  while (before >= 0) {
    // With 2 planned, the calls see 2, 1 and 0: two appends pass and the third fails. The step
    // from 0 to -1 also switches the plan off, so it strikes once.
    if (g_appends_before_failure.compare_exchange_weak(before, before - 1)) return before == 0;
  }
  return false;
}
}  // namespace

// The one place where items enter a note. data excludes the type word. Nothing in the note changes
// until the value exists, so a refused or failed append uses up no serial and leaves no gap for
// FindItem. The push_back may move the items, so an Item pointer taken before the call must not be
// used after it.
STATUS AppendItem(Note* note, WORD flags, const std::string& name, WORD type, const void* data,
                  DWORD length, BLOCKID* item_out) {
  if (AppendShouldFail()) return ERR_QV_NO_MEMORY;
  DHANDLE v = NewValue(type, data, length);
  if (v == NULLHANDLE) return ERR_QV_NO_MEMORY;
  Item it;
  it.serial = note->next_serial++;
  it.name = name;
  it.flags = flags;
  it.type = type;
  it.value = v;
  // The stored length counts the two bytes of the type word: a number of 8 bytes has length 10.
  // Readers therefore skip 2 bytes and subtract 2.
  it.length = length + 2;
  // Only a new "$FILE" item can change the note's table of attachment
  // names (a writer appends many other items between its lookups).
  if (NameEquals(it.name, "$FILE", 5)) note->file_names_built = false;
  note->items.push_back(std::move(it));
  // The note's handle is not known here, so pool stays 0 and the caller fills it in, as
  // ItemAppendBlock does.
  if (item_out != nullptr) *item_out = BLOCKID{0, note->items.back().serial};
  return NOERROR;
}

}  // namespace nsf

using namespace nsf;

namespace {

// A length of 0 means that the name is terminated and is measured here; with any other length no
// terminator is needed.
size_t NameLength(const char* name, WORD name_len) {
  return name_len != 0 ? name_len : std::strlen(name);
}

// Fills the results of the lookup functions; a null pointer skips that result. The item is named
// by note handle and serial, which FindItem can resolve later. The value is the item's own handle,
// not a copy, so it ends when Remove frees it, and the length includes the type word.
STATUS Found(NOTEHANDLE handle, const Item& it, BLOCKID* item, WORD* type, BLOCKID* value,
             DWORD* value_len) {
  if (item != nullptr) *item = BLOCKID{handle, it.serial};
  if (type != nullptr) *type = it.type;
  if (value != nullptr) *value = BLOCKID{it.value, 0};
  if (value_len != nullptr) *value_len = it.length;
  return NOERROR;
}

// The first live item of the name, null when none.
Item* First(Note* note, const char* name) {
  size_t n = std::strlen(name);
  for (Item& it : note->items)
    if (!it.deleted && NameEquals(it.name, name, n)) return &it;
  return nullptr;
}

// Turns an item into a tombstone: the value is freed, but the entry stays so that later items keep
// their distance from the first. Clearing the handle keeps the freed value from being reached
// again through this item. A removed "$FILE" also makes the table of attachment names stale.
void Remove(Note* note, Item& it) {
  if (it.value != NULLHANDLE) MemFree(it.value);
  it.value = NULLHANDLE;
  it.deleted = true;
  if (NameEquals(it.name, "$FILE", 5)) note->file_names_built = false;
}

// Removes every item of the name; returns whether one was there.
bool RemoveAll(Note* note, const char* name, size_t n) {
  bool any = false;
  // Goes on after a hit because a note can hold several items of one name.
  for (Item& it : note->items) {
    if (!it.deleted && NameEquals(it.name, name, n)) {
      Remove(note, it);
      any = true;
    }
  }
  return any;
}

STATUS Replace(NOTEHANDLE handle, const char* name, WORD flags, WORD type, const void* data,
               DWORD length) {
  // Sets an item by removing all items of the name and appending one new one, which therefore goes
  // to the end with a new serial. data must not point into an item of that name: its value is
  // freed before the append reads data.
  Note* note = GetNote(handle);
  if (note == nullptr) return ERR_QV_INVALID_HANDLE;
  if (name == nullptr || name[0] == '\0') return ERR_QV_BAD_ARGUMENT;
  RemoveAll(note, name, std::strlen(name));
  return AppendItem(note, flags, name, type, data, length, nullptr);
}

// The entries of a stored text list (value without the type word) as views
// into the value: false when a length runs past it. A list of thousands of
// entries (a long SendTo) is read one entry at a time without copying every
// entry each time.
bool TextListViews(const BYTE* v, DWORD len, std::vector<std::string_view>* out) {
  // Layout: a count, one length word per entry, then the texts without separators. For "ab" and
  // "c" that is count 2, lengths 2 and 1, texts from offset 6, 9 bytes in all. Views found before
  // a bad length stay in *out when false is returned.
  if (len < 2) return false;
  const WORD count = GetW(v);
  size_t text = 2 + 2u * count;
  if (text > len) return false;
  // One slot more than the count, so that ItemTextListAppend can add its entry without moving the
  // views.
  out->reserve(count + 1u);
  for (WORD i = 0; i < count; ++i) {
    const WORD n = GetW(v + 2 + 2u * i);
    if (text + n > len) return false;
    out->emplace_back(reinterpret_cast<const char*>(v + text), n);
    text += n;
  }
  return true;
}

// Builds the layout that TextListViews reads, without the type word. Count and lengths are cut to
// 16 bits here, so callers have to keep the entries within that or refuse the result, as
// ItemTextListAppend does by its size check.
std::vector<BYTE> MakeTextList(const std::vector<std::string_view>& entries) {
  size_t size = 2 + 2 * entries.size();
  for (std::string_view e : entries) size += e.size();
  std::vector<BYTE> v(size);
  PutW(v.data(), static_cast<WORD>(entries.size()));
  size_t at = 2 + 2 * entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    PutW(v.data() + 2 + 2 * i, static_cast<WORD>(entries[i].size()));
    // An empty view may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!entries[i].empty()) std::memcpy(v.data() + at, entries[i].data(), entries[i].size());
    at += entries[i].size();
  }
  return v;
}

// Entries of a text or text-list item (value without the type word).
// The Notes value of an RFC 822 text item when it is text (an item opened
// without the raw flag reads as its Notes value): the bytes after the
// descriptor, as long as they hold no control character but TAB, CR and
// LF (a date's Notes value is a time).
// The stored descriptor of an RFC 822 text item (RFC822ITEMDESC): its
// size, and where its flags and the Notes value's length are.
constexpr DWORD kRfc822Descriptor = 14;
// Offsets count from the start of the descriptor, behind the type word. The flags are read as four
// bytes, the length at offset 6 as two.
constexpr DWORD kRfc822FlagsAt = 2;
constexpr DWORD kRfc822NativeLengthAt = 6;

// n covers the descriptor and all that follows it, without the type word. On false *out is left as
// it was.
bool Rfc822NativeText(const BYTE* p, DWORD n, std::string* out) {
  if (n < kRfc822Descriptor) return false;
  const DWORD native = GetW(p + kRfc822NativeLengthAt);
  // native comes from a 16-bit field, so the sum cannot overflow.
  if (kRfc822Descriptor + native > n) return false;
  const BYTE* text = p + kRfc822Descriptor;
  for (DWORD i = 0; i < native; ++i)
    if (text[i] < 0x20 && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') return false;
  out->assign(reinterpret_cast<const char*>(text), native);
  return true;
}

// The Notes value of an RFC 822 text item when it is a time: a date header
// item that parsed (its flags say date, its Notes value is the eight bytes
// of a time). p and n as for Rfc822NativeText.
bool Rfc822NativeTime(const BYTE* p, DWORD n, TIMEDATE* td) {
  // The size test comes first, so the two field reads stay inside the value. The flags must equal
  // the date value exactly; a further flag bit makes the answer false.
  if (n < kRfc822Descriptor + sizeof(TIMEDATE) || GetD(p + kRfc822FlagsAt) != kMimeHeaderFlagsDate ||
      GetW(p + kRfc822NativeLengthAt) != sizeof(TIMEDATE))
    return false;
  // A null td asks only whether the value is a time.
  if (td != nullptr) *td = GetTime(p + kRfc822Descriptor);
  return true;
}

// Collects copies of an item's texts. A text or RFC 822 text item adds exactly one entry, even an
// empty one; a list replaces what *out held and may leave it empty, so callers check before taking
// the first. Other types give false.
bool ItemTexts(const Item& it, std::vector<std::string>* out) {
  const BYTE* v = ValueData(it.value);
  if (v == nullptr) return false;
  if (it.type == TYPE_TEXT) {
    out->emplace_back(reinterpret_cast<const char*>(v + 2), it.length - 2);
    return true;
  }
  if (it.type == TYPE_RFC822_TEXT && it.length >= 2) {
    std::string text;
    if (!Rfc822NativeText(v + 2, it.length - 2, &text)) return false;
    out->push_back(std::move(text));
    return true;
  }
  if (it.type == TYPE_TEXT_LIST) {
    std::vector<std::string_view> list;
    if (!TextListViews(v + 2, it.length - 2, &list)) return false;
    out->assign(list.begin(), list.end());
    return true;
  }
  return false;
}

// The entries of a text, RFC 822 text or text-list item: views into the
// item's value for a text list, else into *held (which holds the one text).
bool ItemTextViews(const Item& it, std::vector<std::string_view>* out, std::string* held) {
  // The views live no longer than their source: for a list, the item's value until it is removed;
  // otherwise *held, which the caller must keep alive and unchanged while it uses them.
  const BYTE* v = ValueData(it.value);
  if (v == nullptr) return false;
  if (it.type == TYPE_TEXT_LIST) return TextListViews(v + 2, it.length - 2, out);
  std::vector<std::string> texts;
  // Lists have returned above, so success here means exactly one text and front() exists.
  if (!ItemTexts(it, &texts)) return false;
  *held = std::move(texts.front());
  out->emplace_back(*held);
  return true;
}

// %g keeps six significant digits and drops trailing zeros: 2.50 becomes "2.5" and 1234567 becomes
// "1.23457e+06".
std::string NumberText(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", d);
  return buf;
}

// A time that cannot be formatted gives an empty string, so callers need no status.
std::string TimeText(const TIMEDATE& td) {
  char buf[128];
  WORD n = 0;
  if (TimeToText(nullptr, nullptr, &td, buf, sizeof buf, &n) != NOERROR) return {};
  return std::string(buf, n);
}

double GetDouble(const BYTE* p) {
  double d;
  std::memcpy(&d, p, 8);  // stored little-endian, as the host
  return d;
}

// Callback for RichTextEnumBuffer; context is the string being built. A 0xFF85 record adds the
// bytes after its first eight: a record of length 12 adds 4. A 0x81 record adds a line break, but
// not before the first text, so the result has no leading blank lines. Other records add nothing.
STATUS TextStep(const BYTE* record, WORD signature, DWORD length, void* context) {
  auto* out = static_cast<std::string*>(context);
  if (signature == 0xFF85 && length >= 8) {
    out->append(reinterpret_cast<const char*>(record + 8), length - 8);
  } else if (signature == 0x81 && !out->empty()) {
    out->push_back('\n');
  }
  return NOERROR;
}

// Every value of one item value (type word included) as text.
std::string ValueToText(WORD type, const BYTE* v, DWORD len, char sep) {
  // v points at the type word, but the type argument alone picks the format. A value too short for
  // its type gives an empty string.
  if (v == nullptr || len < 2) return {};
  const BYTE* p = v + 2;
  DWORD n = len - 2;
  std::string r;
  std::string s(1, sep);
  switch (type) {
    case TYPE_TEXT:
      return std::string(reinterpret_cast<const char*>(p), n);
    case TYPE_TEXT_LIST: {
      std::vector<std::string_view> list;
      if (!TextListViews(p, n, &list)) return {};
      for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) r += s;
        r += list[i];
      }
      return r;
    }
    case TYPE_NUMBER:
      return n >= 8 ? NumberText(GetDouble(p)) : std::string();
    case TYPE_TIME:
      return n >= 8 ? TimeText(GetTime(p)) : std::string();
    case TYPE_NUMBER_RANGE:
    case TYPE_TIME_RANGE: {
      // Both range types start with two counts, of single values and of pairs, followed by the
      // singles and then the pairs. With count 2, ranges 1 and separator ';', the numbers 1, 2, 3
      // and 4 take 4 + 16 + 16 bytes and read "1;2;3 - 4".
      if (n < 4) return {};
      WORD count = GetW(p);
      WORD ranges = GetW(p + 2);
      DWORD at = 4;
      // The bound on at ends the loop where the value ends, so a count that is too large yields
      // only the entries that are there.
      for (WORD i = 0; i < count && at + 8 <= n; ++i, at += 8) {
        if (i) r += s;
        r += type == TYPE_NUMBER_RANGE ? NumberText(GetDouble(p + at)) : TimeText(GetTime(p + at));
      }
      for (WORD i = 0; i < ranges && at + 16 <= n; ++i, at += 16) {
        // Tests the text rather than i, because single values may already stand before the first
        // pair.
        if (!r.empty()) r += s;
        r += type == TYPE_NUMBER_RANGE
                 ? NumberText(GetDouble(p + at)) + " - " + NumberText(GetDouble(p + at + 8))
                 : TimeText(GetTime(p + at)) + " - " + TimeText(GetTime(p + at + 8));
      }
      return r;
    }
    case TYPE_COMPOSITE:
      // The status is not looked at: text gathered before the walk stopped is still returned. A
      // walk that ends in zero padding reports a status other than NOERROR as well.
      RichTextEnumBuffer(p, n, TextStep, &r);
      return r;
    case TYPE_RFC822_TEXT:
      // A date header's Notes value is a time: it reads as the time's text,
      // as a time item does.
      if (TIMEDATE td; Rfc822NativeTime(p, n, &td)) return TimeText(td);
      // When the value is not plain text, r stays empty and that is the result.
      Rfc822NativeText(p, n, &r);
      return r;
    default:
      return {};
  }
}

// Copies what fits and always terminates it: "abcdef" into a buffer of 5 gives "abcd" and returns
// 4. The result counts the bytes copied, not the full length, so a cut is not reported. Without a
// buffer nothing is written and 0 comes back.
DWORD CopyOut(std::string_view text, char* buf, DWORD size) {
  if (buf == nullptr || size == 0) return 0;
  DWORD n = static_cast<DWORD>(std::min<size_t>(text.size(), size - 1));
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
  return n;
}

}  // namespace

std::string nsf::StoredValueText(WORD type, const BYTE* value, DWORD length, char sep) {
  return ValueToText(type, value, length, sep);
}

STATUS NSFItemInfo(NOTEHANDLE handle, const char* name, WORD name_len, BLOCKID* item,
                   WORD* type, BLOCKID* value, DWORD* value_len) {
  // Finds the first live item of the name; a null name matches whichever live item comes first.
  // The BLOCKID returned is what NSFItemInfoNext takes to go on.
  Note* note = GetNote(handle);
  if (note == nullptr) return ERR_QV_INVALID_HANDLE;
  size_t n = name ? NameLength(name, name_len) : 0;
  for (const Item& it : note->items) {
    if (it.deleted) continue;
    if (name == nullptr || NameEquals(it.name, name, n))
      return Found(handle, it, item, type, value, value_len);
  }
  return ERR_ITEM_NOT_FOUND;
}

STATUS NSFItemInfoNext(NOTEHANDLE handle, BLOCKID previous, const char* name, WORD name_len,
                       BLOCKID* item, WORD* type, BLOCKID* value, DWORD* value_len) {
  Note* note = GetNote(handle);
  if (note == nullptr) return ERR_QV_INVALID_HANDLE;
  size_t n = name ? NameLength(name, name_len) : 0;
  // Resolves the previous item by serial, tombstones included, so a caller may delete the item it
  // just got and still continue from it. Only previous.block is used; the note comes from handle.
  const Item* from = FindItem(note, previous.block);
  if (from == nullptr) return ERR_ITEM_NOT_FOUND;
  // Turns the pointer into an iterator by its index, which works because the items lie in one
  // contiguous array.
  auto it = note->items.begin() + (from - note->items.data());
  for (++it; it != note->items.end(); ++it) {
    if (it->deleted) continue;
    if (name == nullptr || NameEquals(it->name, name, n))
      return Found(handle, *it, item, type, value, value_len);
  }
  return ERR_ITEM_NOT_FOUND;
}

namespace {

constexpr char kFileItemName[] = "$FILE";
// sizeof counts the terminator, so 6 - 1 = 5.
constexpr size_t kFileItemNameLength = sizeof kFileItemName - 1;

// Folds ASCII letters only, whatever the locale. The table and the names looked up in it must be
// folded alike, or the binary search would miss.
char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// The stored file name of a live "$FILE" item whose value is an object
// with a whole file-object header (cut where the value ends); false for
// any other item.
bool StoredFileName(const Item& it, std::string_view* name) {
  if (it.deleted || it.type != TYPE_OBJECT || !NameEquals(it.name, kFileItemName, kFileItemNameLength))
    return false;
  const BYTE* v = ValueData(it.value);
  FileObject header;
  if (!ReadFileObject(v, it.length, &header, nullptr)) return false;
  *name = std::string_view(reinterpret_cast<const char*>(v + 2 + kFileObjectSize),
                           std::min<DWORD>(header.name_length, it.length - 2 - kFileObjectSize));
  return true;
}

bool FoldedEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// Builds a sorted table of folded names and serials. "a.txt" at serial 3, "B.txt" at 4 and "A.TXT"
// at 7 give a.txt with 3 and b.txt with 4; the stable sort keeps 3 ahead of 7, so unique drops 7.
// Serials are stored instead of pointers because an append may move the items.
void BuildFileNames(Note* note) {
  auto& names = note->file_names;
  names.clear();
  std::string_view stored;
  for (const Item& it : note->items) {
    if (!StoredFileName(it, &stored)) continue;
    std::string folded(stored);
    for (char& c : folded) c = FoldAscii(c);
    names.emplace_back(std::move(folded), it.serial);
  }
  // By name, the first item of each name first; later ones of a name go.
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  names.erase(std::unique(names.begin(), names.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              names.end());
  note->file_names_built = true;
}

}  // namespace

STATUS NSFItemInfoFile(NOTEHANDLE handle, const char* file_name, WORD name_len, BLOCKID* item,
                       WORD* type, BLOCKID* value, DWORD* value_len) {
  Note* note = GetNote(handle);
  if (note == nullptr) return ERR_QV_INVALID_HANDLE;
  if (file_name == nullptr) return ERR_QV_BAD_ARGUMENT;
  const std::string_view wanted(file_name, NameLength(file_name, name_len));
  // Must be read before the build sets the flag: it records whether a miss in the table can be
  // taken as final.
  const bool fresh = !note->file_names_built;
  if (fresh) BuildFileNames(note);
  std::string folded(wanted);
  for (char& c : folded) c = FoldAscii(c);
  const auto& names = note->file_names;
  auto at = std::lower_bound(names.begin(), names.end(), folded,
                             [](const auto& entry, const std::string& n) { return entry.first < n; });
  std::string_view stored;
  if (at != names.end() && at->first == folded) {
    // A value may have been filled in after the table was built (an item
    // appended in place): the entry is taken only while the item still
    // carries the name.
    const Item* it = FindItem(note, at->second);
    if (it != nullptr && StoredFileName(*it, &stored) && FoldedEquals(stored, wanted))
      return Found(handle, *it, item, type, value, value_len);
  }
  // A table built just now is the walk's answer. An older one that does
  // not hold for the name gives way to the walk itself, and is built again
  // on the next lookup when the walk finds what it did not.
  if (fresh) return ERR_ITEM_NOT_FOUND;
  // Case reached here: a "$FILE" item is appended in place, a lookup builds the table before its
  // value is filled in, and the name is then asked for. The table lacks it, the walk finds it.
  for (const Item& it : note->items) {
    if (StoredFileName(it, &stored) && FoldedEquals(stored, wanted)) {
      note->file_names_built = false;
      return Found(handle, it, item, type, value, value_len);
    }
  }
  return ERR_ITEM_NOT_FOUND;
}

STATUS ItemAppend(NOTEHANDLE handle, WORD flags, const char* name, WORD name_len, WORD type,
                  const void* value, DWORD value_len) {
  Note* note = GetNote(handle);
  if (note == nullptr) return ERR_QV_INVALID_HANDLE;
  if (name == nullptr) return ERR_QV_BAD_ARGUMENT;
  // A null value goes only with length 0; space to be filled in later is what ItemAppendInPlace is
  // for.
  if (value == nullptr && value_len > 0) return ERR_QV_BAD_ARGUMENT;
  return AppendItem(note, flags, std::string(name, NameLength(name, name_len)), type, value,
                    value_len, nullptr);
}

STATUS ItemAppendInPlace(NOTEHANDLE handle, WORD flags, const char* name, WORD name_len, WORD type,
                         DWORD value_len, void** value) {
  // Cleared before any check, so the caller holds null after every failure.
  if (value != nullptr) *value = nullptr;
  Note* note = GetNote(handle);
  if (note == nullptr) return ERR_QV_INVALID_HANDLE;
  if (name == nullptr || value == nullptr) return ERR_QV_BAD_ARGUMENT;
  // Appends with no data. The item is in the note at once, and the pointer handed out leads past
  // the type word into the note's own value, where the caller writes value_len bytes. It must not
  // be used once the item is removed.
  const STATUS s = AppendItem(note, flags, std::string(name, NameLength(name, name_len)), type,
                              nullptr, value_len, nullptr);
  if (s != NOERROR) return s;
  *value = ValueData(note->items.back().value) + 2;
  return NOERROR;
}

STATUS ItemAppendBlock(NOTEHANDLE handle, WORD flags, const char* name, WORD name_len,
                       BLOCKID value, DWORD value_len, BLOCKID* item) {
  // Here value_len includes the type word at the start of the block. A number block of 10 bytes
  // passes its type and 8 bytes on, and AppendItem adds the 2 back. On failure the block still
  // belongs to the caller; on success it is freed, so the caller must not use or free it again.
  Note* note = GetNote(handle);
  if (note == nullptr) return ERR_QV_INVALID_HANDLE;
  if (name == nullptr || value_len < 2) return ERR_QV_BAD_ARGUMENT;
  auto* p = static_cast<const BYTE*>(MemLock(value));
  if (p == nullptr) return ERR_QV_INVALID_HANDLE;
  BLOCKID made{};
  STATUS s = AppendItem(note, flags, std::string(name, NameLength(name, name_len)), GetW(p),
                        p + 2, value_len - 2, &made);
  MemUnlock(value);
  if (s != NOERROR) return s;
  // AppendItem left the pool at 0; with the handle set, the id can be passed to the other item
  // functions.
  made.pool = handle;
  if (item != nullptr) *item = made;
  MemFree(value.pool);  // the note has taken the value
  return NOERROR;
}

STATUS ItemAppendFileObject(NOTEHANDLE handle, WORD flags, const char* name, WORD name_len,
                            BLOCKID value, DWORD value_len, BOOL hand_over) {
  Note* note = GetNote(handle);
  // Like ItemAppendBlock, but the block is freed only when hand_over is set and the append
  // succeeded. Otherwise the caller keeps it and has to free it.
  if (note == nullptr) return ERR_QV_INVALID_HANDLE;
  if (name == nullptr || value_len < 2) return ERR_QV_BAD_ARGUMENT;
  auto* p = static_cast<const BYTE*>(MemLock(value));
  if (p == nullptr) return ERR_QV_INVALID_HANDLE;
  STATUS s = AppendItem(note, flags, std::string(name, NameLength(name, name_len)), GetW(p),
                        p + 2, value_len - 2, nullptr);
  MemUnlock(value);
  if (s == NOERROR && hand_over) MemFree(value.pool);
  return s;
}

// Makes the next n appends fail, for whichever note they are; a negative n counts as 0 and ends
// the refusals.
void PlatformFailNextItemAppends(int n) { g_fail_next_appends = n < 0 ? 0 : n; }
// Lets the given number of appends pass and then fails one: 0 fails the very next. A negative
// value cancels the plan.
void PlatformFailItemAppendAfter(int passing) { g_appends_before_failure = passing < 0 ? -1 : passing; }

STATUS ItemDelete(NOTEHANDLE handle, const char* name, WORD name_len) {
  Note* note = GetNote(handle);
  if (note == nullptr) return ERR_QV_INVALID_HANDLE;
  if (name == nullptr) return ERR_QV_BAD_ARGUMENT;
  // Removes all items of the name, not just the first.
  return RemoveAll(note, name, NameLength(name, name_len)) ? NOERROR : ERR_ITEM_NOT_FOUND;
}

STATUS ItemDeleteFound(NOTEHANDLE handle, BLOCKID item) {
  Note* note = GetNote(handle);
  if (note == nullptr) return ERR_QV_INVALID_HANDLE;
  Item* it = FindItem(note, item.block);
  // The test on deleted makes a second delete of the same id report not found. Only the serial of
  // the id is used.
  if (it == nullptr || it->deleted) return ERR_ITEM_NOT_FOUND;
  Remove(note, *it);
  return NOERROR;
}

STATUS ItemDescribe(NOTEHANDLE handle, BLOCKID item, WORD* flags, char* name, WORD name_size) {
  Note* note = GetNote(handle);
  if (note == nullptr) return ERR_QV_INVALID_HANDLE;
  Item* it = FindItem(note, item.block);
  if (it == nullptr || it->deleted) return ERR_ITEM_NOT_FOUND;
  // Written before the name is checked, so the flags are set even when the name turns out not to
  // fit.
  if (flags != nullptr) *flags = it->flags;
  if (name != nullptr && name_size > 0) {
    // The name is never cut: with its terminator, a name of 5 characters needs a name_size of at
    // least 6.
    if (it->name.size() >= name_size) return ERR_QV_BUFFER_TOO_SMALL;
    std::memcpy(name, it->name.c_str(), it->name.size() + 1);
  }
  return NOERROR;
}

STATUS ItemSetText(NOTEHANDLE note, const char* name, const char* text, WORD text_len) {
  return ItemSetTextWithFlag(note, name, text, text_len, ITEM_SUMMARY);
}

STATUS ItemSetTextWithFlag(NOTEHANDLE note, const char* name, const char* text, WORD text_len,
                           WORD flags) {
  if (text == nullptr) text = "";
  // MAXWORD_LEN asks for the text to be measured, and the result may exceed 16 bits. A text_len of
  // 0 is a real length here and stores an empty text, unlike a name length of 0.
  DWORD n = text_len == MAXWORD_LEN ? static_cast<DWORD>(std::strlen(text)) : text_len;
  return Replace(note, name, flags, TYPE_TEXT, text, n);
}

STATUS ItemSetNumber(NOTEHANDLE note, const char* name, double number) {
  BYTE v[8];
  // Stored in the host's byte order, as GetDouble reads it back.
  std::memcpy(v, &number, 8);
  return Replace(note, name, ITEM_SUMMARY, TYPE_NUMBER, v, 8);
}

STATUS ItemSetTime(NOTEHANDLE note, const char* name, const TIMEDATE* td) {
  // Refused before Replace, so an existing item of the name is kept.
  if (td == nullptr) return ERR_QV_BAD_ARGUMENT;
  BYTE v[8];
  PutTime(v, *td);
  return Replace(note, name, ITEM_SUMMARY, TYPE_TIME, v, 8);
}

WORD ItemGetText(NOTEHANDLE handle, const char* name, char* buf, WORD size) {
  // The buffer is emptied first, so each early return leaves a terminated empty string.
  if (buf != nullptr && size > 0) buf[0] = '\0';
  Note* note = GetNote(handle);
  if (note == nullptr || name == nullptr) return 0;
  Item* it = First(note, name);
  std::vector<std::string> texts;
  // Only the first live item of the name counts, and of a list only its first entry. The empty
  // test is needed because a list without entries is still read successfully.
  if (it == nullptr || !ItemTexts(*it, &texts) || texts.empty()) return 0;
  return static_cast<WORD>(CopyOut(texts[0], buf, size));
}

WORD ItemToText(NOTEHANDLE handle, const char* name, char* buf, DWORD size, char sep) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
  Note* note = GetNote(handle);
  if (note == nullptr || name == nullptr) return 0;
  // Unlike ItemGetText, this joins the values of all live items of the name and converts every
  // type that ValueToText knows. sep stands both between the entries of one value and between
  // items.
  size_t n = std::strlen(name);
  std::string all;
  bool first = true;
  for (const Item& it : note->items) {
    if (it.deleted || !NameEquals(it.name, name, n)) continue;
    std::string t = ValueToText(it.type, ValueData(it.value), it.length, sep);
    // Rich text spread over several items is one text; other values join.
    if (!first && it.type != TYPE_COMPOSITE) all += sep;
    all += t;
    first = false;
  }
  // Keeps the returned count within a WORD: at most 65534 characters and the terminator.
  if (size > 0xFFFF) size = 0xFFFF;
  return static_cast<WORD>(CopyOut(all, buf, size));
}

WORD ItemValueToText(WORD type, BLOCKID value, DWORD value_len, char* buf, WORD size, char sep) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
  auto* v = static_cast<const BYTE*>(MemLock(value));
  if (v == nullptr) return 0;
  // The text is a copy, so the block can be unlocked before it is written out.
  std::string t = ValueToText(type, v, value_len, sep);
  MemUnlock(value);
  return static_cast<WORD>(CopyOut(t, buf, size));
}

BOOL ItemGetTime(NOTEHANDLE handle, const char* name, TIMEDATE* td) {
  Note* note = GetNote(handle);
  if (note == nullptr || name == nullptr) return 0;
  Item* it = First(note, name);
  if (it == nullptr) return 0;
  const BYTE* v = ValueData(it->value);
  // 10 is the type word plus the 8 bytes of a time.
  if (it->type == TYPE_TIME && it->length >= 10) {
    if (td) *td = GetTime(v + 2);
    return 1;
  }
  // 14 is the type word, two counts of 2 bytes each and one time, which puts the first single
  // value at offset 6. A value with pairs only has a first count of 0 and gives no time.
  if (it->type == TYPE_TIME_RANGE && it->length >= 14 && GetW(v + 2) > 0) {
    if (td) *td = GetTime(v + 6);
    return 1;
  }
  // An inbound mail's date header item (PostedDate, DeliveredDate): its
  // Notes value is the time.
  if (it->type == TYPE_RFC822_TEXT && v != nullptr && it->length >= 2)
    return Rfc822NativeTime(v + 2, it->length - 2, td) ? 1 : 0;
  return 0;
}

// Reads the first live item of the name, from a number or from the first single value of a number
// list. Text is not converted. A null number only asks whether there is one; on a 0 result *number
// is left alone.
BOOL ItemGetNumber(NOTEHANDLE handle, const char* name, double* number) {
  Note* note = GetNote(handle);
  if (note == nullptr || name == nullptr) return 0;
  Item* it = First(note, name);
  if (it == nullptr) return 0;
  const BYTE* v = ValueData(it->value);
  if (it->type == TYPE_NUMBER && it->length >= 10) {
    if (number) *number = GetDouble(v + 2);
    return 1;
  }
  // Same layout as a time range: counts at offsets 2 and 4, first number at 6.
  if (it->type == TYPE_NUMBER_RANGE && it->length >= 14 && GetW(v + 2) > 0) {
    if (number) *number = GetDouble(v + 6);
    return 1;
  }
  return 0;
}

long ItemGetInteger(NOTEHANDLE note, const char* name, long default_value) {
  double d = 0;
  // The cast cuts toward zero: 2.9 gives 2 and -2.9 gives -2. The default stands in for a missing
  // item as well as for one that is not a number.
  return ItemGetNumber(note, name, &d) ? static_cast<long>(d) : default_value;
}

STATUS ItemTextListAppend(NOTEHANDLE handle, const char* name, const char* entry, WORD entry_len,
                          BOOL allow_duplicates) {
  Note* note = GetNote(handle);
  if (note == nullptr) return ERR_QV_INVALID_HANDLE;
  if (name == nullptr || entry == nullptr) return ERR_QV_BAD_ARGUMENT;
  // Both 0 and MAXWORD_LEN mean that the entry is terminated and is measured here.
  const std::string_view e(entry, entry_len == 0 || entry_len == MAXWORD_LEN ? std::strlen(entry) : entry_len);
  std::vector<std::string_view> entries;
  std::string held;
  WORD flags = ITEM_SUMMARY;
  if (Item* it = First(note, name)) {
    // A text item becomes the first entry of the new list. An item that cannot be read as texts
    // contributes nothing, and the clear drops views left over from a partly read list.
    if (!ItemTextViews(*it, &entries, &held)) entries.clear();
    // An existing item keeps its flags; ITEM_SUMMARY applies only to a new one.
    flags = it->flags;
  }
  // The comparison is exact, so entries that differ in case both stay. A duplicate is a success
  // that leaves the item and its serial unchanged.
  if (!allow_duplicates && std::find(entries.begin(), entries.end(), e) != entries.end())
    return NOERROR;
  entries.push_back(e);
  // Has to be built before Replace: the entries are views into the old value, which Replace frees.
  std::vector<BYTE> v = MakeTextList(entries);
  // The limit covers count, length words and texts together: "a" and "bc" take 2 + 4 + 3 = 9
  // bytes. Checked before Replace, so the old list survives a refusal.
  if (v.size() > 0xFFFF) return ERR_QV_TOO_LARGE;
  return Replace(handle, name, flags, TYPE_TEXT_LIST, v.data(), static_cast<DWORD>(v.size()));
}

WORD ItemTextListCount(NOTEHANDLE handle, const char* name) {
  Note* note = GetNote(handle);
  if (note == nullptr || name == nullptr) return 0;
  Item* it = First(note, name);
  std::vector<std::string_view> entries;
  std::string held;
  // A plain text counts as one entry, even an empty one. 0 stands for no item, a type without
  // texts or an empty list alike.
  if (it == nullptr || !ItemTextViews(*it, &entries, &held)) return 0;
  return static_cast<WORD>(entries.size());
}

WORD ItemTextListGet(NOTEHANDLE handle, const char* name, WORD index, char* buf, WORD size) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
  Note* note = GetNote(handle);
  if (note == nullptr || name == nullptr) return 0;
  Item* it = First(note, name);
  std::vector<std::string_view> entries;
  std::string held;
  // index starts at 0. An index past the end returns 0 with an empty buffer, just as an empty
  // entry does.
  if (it == nullptr || !ItemTextViews(*it, &entries, &held) || index >= entries.size()) return 0;
  return static_cast<WORD>(CopyOut(entries[index], buf, size));
}

STATUS ItemCopyInto(NOTEHANDLE handle, BLOCKID item) {
  Note* note = GetNote(handle);
  Note* source = GetNote(item.pool);
  if (note == nullptr || source == nullptr) return ERR_QV_INVALID_HANDLE;
  Item* it = FindItem(source, item.block);
  if (it == nullptr || it->deleted) return ERR_ITEM_NOT_FOUND;
  const BYTE* v = ValueData(it->value);
  // Name, flags and type are copied out because the append may move the items when source and
  // target are the same note, and the pointer would then dangle.
  std::string name = it->name;
  WORD flags = it->flags;
  WORD type = it->type;
  // Leaves out the type word, which AppendItem accounts for again. The copy gets a serial of the
  // target note.
  std::vector<BYTE> copy(v + 2, v + it->length);  // the source may be this note
  return AppendItem(note, flags, name, type, copy.data(), static_cast<DWORD>(copy.size()), nullptr);
}

STATUS ItemScanAll(NOTEHANDLE handle, ItemScanCallback callback, void* context) {
  Note* note = GetNote(handle);
  if (note == nullptr) return ERR_QV_INVALID_HANDLE;
  if (callback == nullptr) return ERR_QV_BAD_ARGUMENT;
  // By serial, so that a callback that changes the note does not upset the walk.
  for (size_t i = 0; i < note->items.size(); ++i) {
    // A copy, because a callback that appends may move the items while the name is still in use.
    // The size is read anew on each round, so items appended by the callback are visited too.
    Item it = note->items[i];
    if (it.deleted) continue;
    STATUS s = callback(0, it.flags, it.name.data(), static_cast<WORD>(it.name.size()),
                        ValueData(it.value), it.length, context);
    // A status other than NOERROR from the callback ends the scan and is passed on to the caller.
    if (s != NOERROR) return s;
  }
  return NOERROR;
}

STATUS TextListCreate(const char* const* entries, const WORD* lengths, WORD count,
                      BOOL prefix_type, DHANDLE* list, DWORD* list_size) {
  // Size and handle are cleared before the work starts, so a failure further on leaves no stale
  // result. On success the caller owns the new block and frees it.
  if (list_size != nullptr) *list_size = 0;
  if (list == nullptr || (count > 0 && entries == nullptr)) return ERR_QV_BAD_ARGUMENT;
  *list = NULLHANDLE;
  std::vector<std::string_view> texts;
  texts.reserve(count);
  for (WORD i = 0; i < count; ++i) {
    if (entries[i] == nullptr) return ERR_QV_BAD_ARGUMENT;
    size_t n = lengths != nullptr ? lengths[i] : std::strlen(entries[i]);
    // A length has to fit its 16-bit field; only a measured entry can exceed it.
    if (n > 0xFFFF) return ERR_QV_TOO_LARGE;
    texts.emplace_back(entries[i], n);
  }
  std::vector<BYTE> v = MakeTextList(texts);
  size_t prefix = prefix_type ? 2 : 0;
  // "ab" and "c" with the type word in front take 2 + 9 = 11 bytes.
  size_t size = prefix + v.size();
  if (size > kMaxMemSize) return ERR_QV_TOO_LARGE;
  DHANDLE h = NULLHANDLE;
  STATUS s = OSMemAlloc(0, static_cast<DWORD>(size), &h);
  if (s != NOERROR) return s;
  auto* p = static_cast<BYTE*>(MemLock(h));
  if (p == nullptr) {
    // The block has not been handed out yet, so it must be freed here or it would leak.
    MemFree(h);
    return ERR_QV_NO_MEMORY;
  }
  if (prefix_type) PutW(p, TYPE_TEXT_LIST);
  std::memcpy(p + prefix, v.data(), v.size());
  MemUnlock(h);
  *list = h;
  if (list_size != nullptr) *list_size = static_cast<DWORD>(size);
  return NOERROR;
}

STATUS TextListGet(const void* list, BOOL prefix_type, WORD index, char** entry,
                   WORD* entry_len) {
  if (list == nullptr) return ERR_QV_BAD_ARGUMENT;
  // Takes no size and checks only the index, so the list must be well formed; TextListCheck can
  // establish that beforehand.
  auto* p = static_cast<const BYTE*>(list) + (prefix_type ? 2 : 0);
  WORD count = GetW(p);
  if (index >= count) return ERR_QV_BAD_ARGUMENT;
  const BYTE* text = p + 2 + 2u * count;
  // Adds up the lengths of the entries before the wanted one. For lengths 2 and 1, index 1 starts
  // at 2 + 4 + 2 = offset 8 from the count. The entry points into the list and has no terminator,
  // so entry_len is needed to find its end.
  for (WORD i = 0; i < index; ++i) text += GetW(p + 2 + 2u * i);
  if (entry != nullptr) *entry = const_cast<char*>(reinterpret_cast<const char*>(text));
  if (entry_len != nullptr) *entry_len = GetW(p + 2 + 2u * index);
  return NOERROR;
}

STATUS TextListCheck(const void* list, DWORD size, BOOL prefix_type, WORD* count) {
  if (count != nullptr) *count = 0;
  if (list == nullptr) return ERR_QV_BAD_ARGUMENT;
  const DWORD prefix = prefix_type ? 2 : 0;
  // size includes the type word when prefix_type is set; at least the count must fit behind it.
  // The type word itself is not compared with anything.
  if (size < prefix + 2) return ERR_QV_CORRUPT;
  const auto* p = static_cast<const BYTE*>(list) + prefix;
  const WORD n = GetW(p);
  const DWORD lengths_end = prefix + 2 + 2u * n;
  if (lengths_end > size) return ERR_QV_CORRUPT;
  DWORD texts = 0;
  // Cannot overflow 32 bits: 65535 lengths of 65535 make 4294836225.
  for (WORD i = 0; i < n; ++i) texts += GetW(p + 2 + 2u * i);
  // Subtracting is fine since lengths_end was found to be within size. Bytes left over after the
  // last text are accepted.
  if (texts > size - lengths_end) return ERR_QV_CORRUPT;
  if (count != nullptr) *count = n;
  return NOERROR;
}

WORD TextListCount(const void* list, BOOL prefix_type) {
  if (list == nullptr) return 0;
  // Returns the stored count without testing it against the length words or texts behind it.
  return GetW(static_cast<const BYTE*>(list) + (prefix_type ? 2 : 0));
}

namespace {

// A zero header at p + at: the end of the records when only padding (zero
// bytes) follows; anything else behind it cannot be read and would be lost.
STATUS ZeroHeader(const BYTE* p, DWORD at, DWORD length) {
  return std::all_of(p + at, p + length, [](BYTE b) { return b == 0; }) ? ERR_ITEM_NOT_FOUND
                                                                        : ERR_QV_CORRUPT;
}

}  // namespace

STATUS RichTextEnumBuffer(const BYTE* p, DWORD length, RecordCallback callback, void* context) {
  // Walks the records in order and hands each to the callback with its header. An exact end gives
  // NOERROR, while an end in zero padding gives ERR_ITEM_NOT_FOUND, so callers have to expect
  // both. A null p is accepted only for an empty buffer.
  if (callback == nullptr || (p == nullptr && length > 0)) return ERR_QV_BAD_ARGUMENT;
  DWORD at = 0;
  // A single byte left over cannot hold a header and ends the walk without an error.
  while (length - at >= 2) {
    WORD w = GetW(p + at);
    if (w == 0) return ZeroHeader(p, at, length);
    // The high byte picks the header form: 0x00 has a 4-byte length behind the word, 0xFF a 2-byte
    // length, and any other value is the length itself. The word 0x0281 is thus signature 0x81
    // with length 2, whereas 0xFF85 is a signature as a whole.
    BYTE high = static_cast<BYTE>(w >> 8);
    WORD signature;
    DWORD len;
    if (high == 0x00) {
      if (length - at < 6) return ERR_QV_CORRUPT;
      signature = w;
      len = GetD(p + at + 2);
    } else if (high == 0xFF) {
      if (length - at < 4) return ERR_QV_CORRUPT;
      signature = w;
      len = GetW(p + at + 2);
    } else {
      signature = static_cast<WORD>(w & 0xFF);
      len = high;
    }
    // Catches what the first test lets through, such as 0x0500 with a signature of 0, or a long
    // form with length 0, which would not move the walk forward.
    if (len == 0 || signature == 0) return ZeroHeader(p, at, length);
    DWORD header = high == 0x00 ? 6 : high == 0xFF ? 4 : 2;
    // The length includes the header, so it cannot be smaller. Comparing with what is left,
    // instead of adding to at, avoids an overflow.
    if (len < header || len > length - at) return ERR_QV_CORRUPT;
    STATUS s = callback(p + at, signature, len, context);
    if (s != NOERROR) return s;
    // Records start at even offsets: one of length 5 moves the walk on by 6.
    at += len + (len & 1);
    // The last record may be odd and lack its pad byte. Without the clamp, length - at would wrap
    // to a huge number and the loop would run on past the buffer.
    if (at > length) at = length;
  }
  return NOERROR;
}

STATUS RichTextEnumRecords(BLOCKID value, DWORD value_len, RecordCallback callback,
                           void* context) {
  // value_len includes the type word; a value without even that has no records and counts as
  // success.
  if (value_len < 2) return NOERROR;
  auto* v = static_cast<const BYTE*>(MemLock(value));
  if (v == nullptr) return ERR_QV_INVALID_HANDLE;
  // The block stays locked for the whole walk. Records passed to the callback point into it, so a
  // callback has to copy what it wants to keep.
  STATUS s = RichTextEnumBuffer(v + 2, value_len - 2, callback, context);
  MemUnlock(value);
  return s;
}

}  // namespace qv
