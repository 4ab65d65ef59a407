// Directory lookups over names.nsf: each lookup reads the names of the
// directory's documents in one pass, matches the looked-up names against
// them and keeps the asked items of every match in a result object behind a
// handle (MemLock gives the object).
#include "platform/directory.h"

#include "platform/cset.h"
#include "platform/handles.h"
#include "platform/nsf_internal.h"
#include "platform/status.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace qv {
namespace {

using nsf::Stmt;

// The handle kind of a lookup result.
constexpr HandleKind kHandleDirectoryResult = 41;
constexpr std::uint32_t kResultMagic = 0x51564452;  // "QVDR": a result object
constexpr const char* kDirectoryFile = "names.nsf";

// Each kind is one bit, so a name space can accept several kinds and DirLookup tests a document
// with a single AND. kOther is 0 and therefore passes no mask.
enum DocKind : BYTE { kOther = 0, kPerson = 1, kGroup = 2, kServer = 4 };

struct NameSpace {
  const char* name;
  BYTE kinds;
};
// The mask of "$Users" is 1 | 2 | 4 = 7. DirLookup answers ERR_QV_BAD_ARGUMENT for a name that is
// not in this table.
constexpr NameSpace kNameSpaces[] = {
    {"$Users", kPerson | kGroup | kServer},
    {"$Servers", kServer},
    {"($ServersLookup)", kServer},
};

// present tells an item the document lacks from one stored with an empty value; both have empty
// data.
struct DirItem {
  bool present = false;
  WORD type = 0;
  std::string data;  // stored value without the type word
};
// items has one slot per asked item, in the order asked, whether or not the document has it. The
// slot's index is the item number the DirGetItem calls take.
struct DirMatch {
  NOTEID id = 0;
  std::vector<DirItem> items;
};
struct DirName {
  std::vector<DirMatch> matches;
};
// With 2 name spaces and 3 names there are 6 entries, and name i of space k is at k * 3 + i. The
// vectors must not change once the handle is given out, because callers hold pointers into them.
struct DirResult {
  std::uint32_t magic = kResultMagic;
  std::vector<DirName> names;
};

// Pairs with the new in DirLookup. It frees the names, matches and items together, so pointers
// obtained from the result end here.
void ReleaseResult(void* object) { delete static_cast<DirResult*>(object); }

// Runs before DirLookup allocates a handle of this kind; the once flag keeps concurrent lookups
// from registering it twice.
void RegisterKind() {
  static std::once_flag once;
  std::call_once(once, [] { HandleRegisterKind(kHandleDirectoryResult, ReleaseResult); });
}

// Callers hand results back as untyped pointers, so the magic is compared before the vectors are
// used. A null return becomes null in the DirNext calls and ERR_QV_BAD_ARGUMENT in ItemOf.
const DirResult* AsResult(const void* result) {
  const auto* r = static_cast<const DirResult*>(result);
  return r != nullptr && r->magic == kResultMagic ? r : nullptr;
}

// Lengths are compared first, so a longer text that merely begins with b does not match. The casts
// keep bytes above 127 from reaching tolower as negative numbers, which is undefined.
bool IEqualsAscii(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Document keys and looked-up names must both pass through here, or equal names would not meet in
// the key set. The buffer leaves room for text that grows when lowered (10 bytes get 24), and the
// returned count trims it.
std::string Folded(const std::string& text) {
  if (text.empty()) return {};
  std::string out(text.size() * 2 + 4, '\0');
  DWORD n = CsetTranslateMode(CSET_MODE_LOWER, text.data(), static_cast<DWORD>(text.size()), out.data(),
                              static_cast<DWORD>(out.size()));
  out.resize(n);
  return out;
}

// The entries of a text or text-list value.
std::vector<std::string> Texts(WORD type, const std::string& data) {
  std::vector<std::string> out;
  if (type == TYPE_TEXT) {
    out.push_back(data);
  } else if (type == TYPE_TEXT_LIST && data.size() >= 2) {
    const auto* p = reinterpret_cast<const BYTE*>(data.data());
    const WORD count = nsf::GetW(p);
    // A list is a count word, then one length word per entry, then the texts without separators.
    // With lengths 3 and 2 the texts start at 2 + 4 = 6, so the entries are bytes 6 to 8 and 9 to
    // 10.
    size_t text = 2 + 2u * count;
    // A count too large for the data puts text past the end at once, so the length words are not
    // read: count 5 in 4 bytes gives 12 > 4.
    for (WORD i = 0; i < count && text <= data.size(); ++i) {
      const WORD len = nsf::GetW(p + 2 + 2u * i);
      // An entry that runs past the data ends the list; the entries before it are kept.
      if (text + len > data.size()) break;
      out.push_back(data.substr(text, len));
      text += len;
    }
  }
  return out;
}

// One document of the directory: its kind and every folded form of its names.
struct DirDoc {
  NOTEID id = 0;
  BYTE kind = kOther;
  // A set, so forms that fold to the same text count once.
  std::unordered_set<std::string> keys;
};

// Storing all the forms here lets DirLookup fold the looked-up name just once. "CN=Ann Lee/O=Org"
// can thus be found as itself, as "ann lee/org" or as "ann lee". A form that cannot be made is
// left out and the others still count.
void AddNameForms(const std::string& name, DirDoc* doc) {
  if (name.empty()) return;
  doc->keys.insert(Folded(name));
  char form[MAXUSERNAME];
  if (NameCanonicalize(name.c_str(), form, sizeof form) == NOERROR) doc->keys.insert(Folded(form));
  if (NameAbbreviate(name.c_str(), form, sizeof form) == NOERROR) doc->keys.insert(Folded(form));
  NameParts parts;
  if (NameParse(name.c_str(), &parts) == NOERROR && parts.CN[0] != '\0')
    doc->keys.insert(Folded(parts.CN));
}

BYTE KindOf(const std::string& form) {
  if (IEqualsAscii(form, "Person")) return kPerson;
  if (IEqualsAscii(form, "Group")) return kGroup;
  if (IEqualsAscii(form, "Server")) return kServer;
  return kOther;
}

// The documents of the directory with their names, in note-id order.
STATUS ReadDirectory(nsf::Db* db, std::vector<DirDoc>* docs) {
  // Ordering by note id keeps a document's rows together, which the grouping below depends on. A
  // document with none of the listed items gives no row and cannot match. A name added to the list
  // is treated as a person-style name unless it gets its own branch below.
  Stmt q(db->sql,
         "SELECT i.note_id, i.lname, i.type, i.value FROM items i JOIN notes n "
         "ON n.note_id = i.note_id WHERE n.deleted = 0 AND (n.note_class & 32767) = 1 AND "
         "i.lname IN ('form', 'type', 'fullname', 'shortname', 'listname', 'servername', "
         "'internetaddress') ORDER BY i.note_id, i.pos");
  if (!q.ok()) return nsf::SqlStatus(q.rc);
  BYTE form_kind = kOther, type_kind = kOther;
  bool have_form = false;
  // The kind is settled after a document's last row, because Type may be stored before Form. Form
  // wins whenever it is present, even if unrecognised: Form "Memo" with Type "Person" gives
  // kOther.
  auto finish = [&]() {
    if (docs->empty()) return;
    docs->back().kind = have_form ? form_kind : type_kind;
  };
  while (q.step() == SQLITE_ROW) {
    const NOTEID id = static_cast<NOTEID>(sqlite3_column_int64(q.s, 0));
    if (docs->empty() || docs->back().id != id) {
      // Must come before the push, since it writes to the last document in the list.
      finish();
      docs->push_back(DirDoc{});
      docs->back().id = id;
      form_kind = type_kind = kOther;
      have_form = false;
    }
    const auto* lname = reinterpret_cast<const char*>(sqlite3_column_text(q.s, 1));
    const std::string name = lname ? lname : "";
    const auto type = static_cast<WORD>(sqlite3_column_int(q.s, 2));
    const auto* v = static_cast<const char*>(sqlite3_column_blob(q.s, 3));
    // SQLite gives a null pointer for a NULL or zero-length blob; the byte count is then 0, so the
    // empty literal stands in.
    const std::string data(v ? v : "", static_cast<size_t>(sqlite3_column_bytes(q.s, 3)));
    const std::vector<std::string> texts = Texts(type, data);
    DirDoc& doc = docs->back();
    if (name == "form") {
      if (!have_form && !texts.empty()) form_kind = KindOf(texts[0]);
      // Set even when the item held no text, so a later Form item or a Type cannot replace it.
      have_form = true;
    } else if (name == "type") {
      if (!texts.empty()) type_kind = KindOf(texts[0]);
    } else if (name == "internetaddress") {
      // Addresses are only folded; they are not hierarchical names and get no canonical or
      // abbreviated form.
      for (const std::string& t : texts)
        if (!t.empty()) doc.keys.insert(Folded(t));
    } else {
      for (const std::string& t : texts) AddNameForms(t, &doc);
    }
  }
  // The loop also ends on an SQL error, so a partly read directory is reported as a failure.
  if (q.rc != SQLITE_DONE) return nsf::SqlStatus(q.rc);
  // No further id change follows the last document, so its kind is set here.
  finish();
  return NOERROR;
}

// The first item of each asked name of one document.
STATUS ReadItems(nsf::Db* db, NOTEID id, const std::vector<std::string>& wanted,
                 std::vector<DirItem>* items) {
  items->assign(wanted.size(), DirItem{});
  Stmt q(db->sql, "SELECT lname, type, value FROM items WHERE note_id = ? ORDER BY pos");
  if (!q.ok()) return nsf::SqlStatus(q.rc);
  sqlite3_bind_int64(q.s, 1, id);
  while (q.step() == SQLITE_ROW) {
    const auto* lname = reinterpret_cast<const char*>(sqlite3_column_text(q.s, 0));
    if (lname == nullptr) continue;
    // There is no break after a hit, so an item asked twice fills both slots. The present test
    // keeps the first stored item of a name, and wanted must already be lower-case to equal lname.
    for (size_t i = 0; i < wanted.size(); ++i) {
      DirItem& it = (*items)[i];
      if (it.present || wanted[i] != lname) continue;
      it.present = true;
      it.type = static_cast<WORD>(sqlite3_column_int(q.s, 1));
      const auto* v = static_cast<const char*>(sqlite3_column_blob(q.s, 2));
      it.data.assign(v ? v : "", static_cast<size_t>(sqlite3_column_bytes(q.s, 2)));
    }
  }
  return q.rc == SQLITE_DONE ? NOERROR : nsf::SqlStatus(q.rc);
}

std::string LowerAscii(const char* s) {
  std::string r = s;
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// The item of a match, or a status.
STATUS ItemOf(const void* result, const void* match, WORD item, const DirItem** out) {
  // match is checked only for null, so it must come from DirNextMatch on the same result. *out is
  // set on success alone and points into the result.
  const DirResult* r = AsResult(result);
  if (r == nullptr || match == nullptr) return ERR_QV_BAD_ARGUMENT;
  const auto* m = static_cast<const DirMatch*>(match);
  if (item >= m->items.size()) return ERR_QV_BAD_ARGUMENT;
  if (!m->items[item].present) return ERR_ITEM_NOT_FOUND;
  *out = &m->items[item];
  return NOERROR;
}

// Longer text is cut without an error, and length receives the bytes copied, not the full length:
// size 10 takes at most 9 bytes and the NUL.
STATUS CopyText(const std::string& text, char* buffer, WORD size, WORD* length) {
  if (buffer == nullptr || size == 0) return ERR_QV_BAD_ARGUMENT;
  const size_t n = std::min<size_t>(text.size(), size - 1u);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  if (length != nullptr) *length = static_cast<WORD>(n);
  return NOERROR;
}

// Called before the checks, so a failed call leaves an empty string and a zero length.
void ClearText(char* buffer, WORD size, WORD* length) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  if (length != nullptr) *length = 0;
}

}  // namespace

STATUS DirLookup(const char* server, WORD /*flags*/, WORD namespace_count,
                 const char* const* namespaces, WORD name_count, const char* const* names,
                 WORD item_count, const char* const* items, DHANDLE* result) {
  RegisterKind();
  // Cleared before the checks, so each failure leaves NULLHANDLE.
  if (result != nullptr) *result = NULLHANDLE;
  if (result == nullptr || (namespace_count > 0 && namespaces == nullptr) ||
      (name_count > 0 && names == nullptr) || (item_count > 0 && items == nullptr))
    return ERR_QV_BAD_ARGUMENT;
  // One mask per asked name space, in the order asked. All arguments are checked before the
  // database is opened, so these early returns have nothing to close.
  std::vector<BYTE> kinds;
  for (WORD i = 0; i < namespace_count; ++i) {
    if (namespaces[i] == nullptr) return ERR_QV_BAD_ARGUMENT;
    const NameSpace* ns = std::find_if(std::begin(kNameSpaces), std::end(kNameSpaces),
                                       [&](const NameSpace& s) { return IEqualsAscii(namespaces[i], s.name); });
    if (ns == std::end(kNameSpaces)) return ERR_QV_BAD_ARGUMENT;
    kinds.push_back(ns->kinds);
  }
  std::vector<std::string> wanted;
  for (WORD i = 0; i < item_count; ++i) {
    if (items[i] == nullptr) return ERR_QV_BAD_ARGUMENT;
    wanted.push_back(LowerAscii(items[i]));
  }
  for (WORD i = 0; i < name_count; ++i)
    if (names[i] == nullptr) return ERR_QV_BAD_ARGUMENT;

  // The directory of the server: only this server's is reachable.
  char path[MAXPATH];
  STATUS s = PathJoinNet(nullptr, server != nullptr ? server : "", kDirectoryFile, path);
  if (s != NOERROR) return s;
  DBHANDLE db = NULLHANDLE;
  s = DbOpen(path, &db);
  if (s != NOERROR) return s;
  nsf::Db* d = nullptr;
  // From here on errors are carried in s rather than returned, so that the single DbClose below is
  // reached.
  s = nsf::GetOpenDb(db, &d);
  std::vector<DirDoc> docs;
  if (s == NOERROR) s = ReadDirectory(d, &docs);
  // Owned here until HandleAlloc accepts it; both failure paths below delete it.
  auto* r = new DirResult();
  for (size_t k = 0; k < kinds.size() && s == NOERROR; ++k) {
    for (WORD i = 0; i < name_count && s == NOERROR; ++i) {
      DirName entry;
      const std::string key = Folded(names[i]);
      for (const DirDoc& doc : docs) {
        // An empty name matches nothing but still gets its entry.
        if ((doc.kind & kinds[k]) == 0 || key.empty() || doc.keys.count(key) == 0) continue;
        DirMatch m;
        m.id = doc.id;
        s = ReadItems(d, doc.id, wanted, &m.items);
        if (s != NOERROR) break;
        entry.matches.push_back(std::move(m));
      }
      // Pushed without matches too, since callers pair entries with names by position.
      r->names.push_back(std::move(entry));
    }
  }
  DbClose(db);
  if (s != NOERROR) {
    delete r;
    return s;
  }
  DHANDLE h = HandleAlloc(kHandleDirectoryResult, r);
  if (h == NULLHANDLE) {
    delete r;
    return ERR_QV_NO_MEMORY;
  }
  *result = h;
  return NOERROR;
}

const void* DirNextName(const void* result, const void* previous, WORD* matches) {
  if (matches != nullptr) *matches = 0;
  const DirResult* r = AsResult(result);
  if (r == nullptr || r->names.empty()) return nullptr;
  const DirName* next = r->names.data();
  // previous must be an entry of this result; an address outside the array, or the last entry,
  // gives null.
  if (previous != nullptr) {
    const auto* p = static_cast<const DirName*>(previous);
    if (p < r->names.data() || p >= r->names.data() + r->names.size()) return nullptr;
    next = p + 1;
    if (next == r->names.data() + r->names.size()) return nullptr;
  }
  // The count is capped at 65535 to fit a WORD; DirNextMatch still walks the matches beyond it.
  if (matches != nullptr) *matches = static_cast<WORD>(std::min<size_t>(next->matches.size(), 0xFFFF));
  return next;
}

const void* DirNextMatch(const void* result, const void* name, const void* previous) {
  const DirResult* r = AsResult(result);
  if (r == nullptr || name == nullptr) return nullptr;
  const auto* n = static_cast<const DirName*>(name);
  if (n < r->names.data() || n >= r->names.data() + r->names.size()) return nullptr;
  const std::vector<DirMatch>& all = n->matches;
  if (all.empty()) return nullptr;
  if (previous == nullptr) return all.data();
  const auto* p = static_cast<const DirMatch*>(previous);
  // Null for the last match as well as for an address outside this name's matches.
  if (p < all.data() || p + 1 >= all.data() + all.size()) return nullptr;
  return p + 1;
}

STATUS DirGetItemText(const void* result, const void* match, WORD item, char* buffer, WORD size,
                      WORD* length) {
  ClearText(buffer, size, length);
  const DirItem* it = nullptr;
  STATUS s = ItemOf(result, match, item, &it);
  if (s != NOERROR) return s;
  if (it->type == TYPE_TEXT || it->type == TYPE_TEXT_LIST) {
    const std::vector<std::string> texts = Texts(it->type, it->data);
    // A list without entries gives empty text and NOERROR.
    return CopyText(texts.empty() ? std::string() : texts[0], buffer, size, length);
  }
  // DirItem drops the type word, so it is put back in front for StoredValueText: 7 bytes of data
  // become 9.
  std::string stored(2, '\0');
  nsf::PutW(reinterpret_cast<BYTE*>(stored.data()), it->type);
  stored += it->data;
  return CopyText(nsf::StoredValueText(it->type, reinterpret_cast<const BYTE*>(stored.data()),
                                       static_cast<DWORD>(stored.size()), ';'),
                  buffer, size, length);
}

STATUS DirGetItemTextEntry(const void* result, const void* match, WORD item, WORD entry,
                           char* buffer, WORD size, WORD* length) {
  ClearText(buffer, size, length);
  const DirItem* it = nullptr;
  STATUS s = ItemOf(result, match, item, &it);
  if (s != NOERROR) return s;
  // Straight to the entry: a group of thousands of members is read entry
  // by entry, so no call may walk the whole list.
  if (it->type == TYPE_TEXT) {
    if (entry > 0) return ERR_ITEM_NOT_FOUND;
    return CopyText(it->data, buffer, size, length);
  }
  if (it->type != TYPE_TEXT_LIST || it->data.size() < 2) return ERR_ITEM_NOT_FOUND;
  const auto* p = reinterpret_cast<const BYTE*>(it->data.data());
  const WORD count = nsf::GetW(p);
  // The whole length table must lie inside the data before any length is read.
  if (entry >= count || 2 + 2u * count > it->data.size()) return ERR_ITEM_NOT_FOUND;
  size_t text = 2 + 2u * count;
  // Only the lengths before the entry are summed, and one text is copied. With lengths 3, 2 and 4,
  // entry 2 starts at 8 + 3 + 2 = 13 and ends before 17.
  for (WORD i = 0; i < entry; ++i) text += nsf::GetW(p + 2 + 2u * i);
  const WORD len = nsf::GetW(p + 2 + 2u * entry);
  if (text + len > it->data.size()) return ERR_ITEM_NOT_FOUND;
  return CopyText(it->data.substr(text, len), buffer, size, length);
}

// Each output may be null. An item stored empty gives NOERROR with length 0, unlike a missing one.
STATUS DirGetItemValue(const void* result, const void* match, WORD item, WORD* type,
                       const void** value, DWORD* length) {
  if (type != nullptr) *type = 0;
  if (value != nullptr) *value = nullptr;
  if (length != nullptr) *length = 0;
  const DirItem* it = nullptr;
  STATUS s = ItemOf(result, match, item, &it);
  if (s != NOERROR) return s;
  if (type != nullptr) *type = it->type;
  if (value != nullptr) *value = it->data.data();
  if (length != nullptr) *length = static_cast<DWORD>(it->data.size());
  return NOERROR;
}

}  // namespace qv
