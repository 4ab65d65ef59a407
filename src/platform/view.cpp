// Views and folders: the design read from $ViewFormat and $FORMULA, the
// index built in memory from one pass over the summary items of the
// database's documents, folder membership, and reads of the index.
//
// The index is a flat list of entries in view order (each entry followed by
// its subtree), with each entry's parent, ordinal among its siblings, level
// and the end of its subtree. A position's tumbler is resolved through the
// child lists of the entries, so a read from any position costs its levels,
// not the entries before it.
#include "platform/view.h"

#include "platform/canon.h"
#include "platform/cset.h"
#include "platform/formula.h"
#include "platform/handles.h"
#include "platform/idtable.h"
#include "platform/memory.h"
#include "platform/nsf_internal.h"
#include "platform/status.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv {
namespace {

using nsf::Stmt;

// The highest DWORD is given up as an index so that it can mean no parent, no document or no
// entry; test for it before using such a field to index a vector.
constexpr DWORD kNone = 0xFFFFFFFFu;
// Ordinals sit at Tumbler[0] to Tumbler[31]. Emit drops entries at level 32 and deeper, and Locate
// rejects a position whose Level is 32 or more, so what is built and what can be addressed stay in
// step.
constexpr WORD kMaxLevels = 32;  // ordinals a COLLECTIONPOSITION holds
// View texts collate without regard to case or accents.
constexpr WORD kCollation = 0;
// ViewReadEntries refuses a mask with a bit outside this set, because AppendEntry would write
// nothing for it and the caller would misread the packed entry.
constexpr DWORD kKnownMask = VIEW_READ_NOTEID | VIEW_READ_UNID | VIEW_READ_NOTECLASS |
                             VIEW_READ_INDENTLEVEL | VIEW_READ_COLUMN_TEXT;
// Bytes of each fixed field of a read entry.
constexpr DWORD kNoteIdBytes = sizeof(NOTEID);
constexpr DWORD kUnidBytes = sizeof(UNID);
constexpr DWORD kWordBytes = sizeof(WORD);
// A column text longer than this is cut (at a whole character), so that one
// entry always fits a read buffer.
constexpr DWORD kMaxColumnText = 8192;
constexpr const char* kListJoin = ", ";

// ---------------------------------------------------------------------------
// Design.

struct Column {
  WORD flags1 = 0;
  WORD flags2 = 0;
  // Take fills a column from the first of these three that is not empty, in the order formula,
  // item, constant.
  std::string item;      // item name (LMBCS)
  std::string formula;   // compiled form
  std::string constant;  // LMBCS text
};

// ReadDesign fills this once per build; Builder then reads it by reference while ordering the
// documents, and ColumnText needs it again at read time, so it is kept beside the index it
// produced.
struct Design {
  bool design_collection = false;
  bool folder = false;
  WORD table_flags = 0;
  std::vector<Column> columns;
  std::string selection;     // compiled selection formula; empty: every document
  // Doc::keys runs parallel to this list, not to columns. With columns flagged category, unsorted,
  // sort it holds 0 and 2, so keys[0] belongs to column 0 and keys[1] to column 2.
  std::vector<size_t> sort;  // indexes of the columns the index sorts by
  // When true, column 0 is also sort[0]. Before relies on that when it puts a placement's key in
  // the place of the first sorting column.
  bool categorised = false;  // the first column makes category entries
};

// A category column sorts even without the sort flag, and a response-only column is left out of
// the order whatever its other flags say.
bool SortsBy(const Column& c) {
  return (c.flags1 & (VIEW_COLUMN_SORT | VIEW_COLUMN_CATEGORY)) != 0 &&
         (c.flags1 & VIEW_COLUMN_RESPONSE_ONLY) == 0;
}

// Reads the $ViewFormat value (after its type word).
STATUS ParseViewFormat(const BYTE* v, DWORD len, Design* d) {
  // The value is one table record, then the column records together, then for each column its item
  // name, title, formula and constant packed without separators. ViewFormatBuild writes the same
  // order, so a change here needs one there.
  const WORD table_size = CanonSize(CANON_VIEW_TABLE_FORMAT);
  const WORD column_size = CanonSize(CANON_VIEW_COLUMN_FORMAT);
  if (len < table_size) return ERR_QV_CORRUPT;
  const char* cursor = reinterpret_cast<const char*>(v);
  const char* end = cursor + len;
  VIEW_TABLE_FORMAT table;
  CanonRead(&cursor, CANON_VIEW_TABLE_FORMAT, &table, 1);
  if (table.Header.Version != VIEW_FORMAT_VERSION || (table.Header.Type & 0xF0) != 0)
    return ERR_QV_CORRUPT;
  // The column count comes from the stored value, so it is held against the bytes that remain
  // before the vector is sized and the records are read.
  if (static_cast<size_t>(end - cursor) < static_cast<size_t>(table.Columns) * column_size)
    return ERR_QV_CORRUPT;
  std::vector<VIEW_COLUMN_FORMAT> formats(table.Columns);
  if (table.Columns > 0) CanonRead(&cursor, CANON_VIEW_COLUMN_FORMAT, formats.data(), table.Columns);
  d->table_flags = table.Flags;
  d->columns.clear();
  for (const VIEW_COLUMN_FORMAT& f : formats) {
    // The sizes are added as size_t and compared with what is left, so the cursor cannot pass the
    // end in the copies below.
    const size_t need = static_cast<size_t>(f.ItemNameSize) + f.TitleSize + f.FormulaSize +
                        f.ConstantValueSize;
    if (static_cast<size_t>(end - cursor) < need) return ERR_QV_CORRUPT;
    Column c;
    c.flags1 = f.Flags1;
    c.flags2 = f.Flags2;
    c.item.assign(cursor, f.ItemNameSize);
    cursor += f.ItemNameSize + f.TitleSize;  // the title is for display only
    c.formula.assign(cursor, f.FormulaSize);
    cursor += f.FormulaSize;
    c.constant.assign(cursor, f.ConstantValueSize);
    cursor += f.ConstantValueSize;
    // The formula is checked while the design is read, so a damaged one fails the whole build here
    // and ComputeStart is not handed it later.
    WORD checked = 0;
    if (!c.formula.empty() && FormulaGetSize(c.formula.data(), &checked) != NOERROR)
      return ERR_QV_CORRUPT;
    d->columns.push_back(std::move(c));
  }
  // Indexes are gathered in column order, which makes the leftmost sorting column the most
  // significant one in Before.
  for (size_t i = 0; i < d->columns.size(); ++i)
    if (SortsBy(d->columns[i])) d->sort.push_back(i);
  d->categorised = !d->columns.empty() && (d->columns[0].flags1 & VIEW_COLUMN_CATEGORY) != 0 &&
                   SortsBy(d->columns[0]);
  return NOERROR;
}

// The value block of the note's first item of the name, or false.
bool FindValue(NOTEHANDLE note, const char* name, WORD* type, std::string* value) {
  // The block begins with the type word, which NSFItemInfo already reports through type. It is
  // left out of the copy, so value holds the bare data and offsets in the parsers count from after
  // that word.
  BLOCKID item, block;
  DWORD len = 0;
  if (NSFItemInfo(note, name, 0, &item, type, &block, &len) != NOERROR) return false;
  const auto* p = static_cast<const char*>(MemLock(block));
  if (p == nullptr) return false;
  value->assign(p + kWordBytes, len - kWordBytes);
  MemUnlock(block);
  return true;
}

// The design collection has no design note and so no columns, sort or selection; its entries end
// up in note id order. For other ids the note must be of the view class, and a missing $ViewFormat
// is accepted as a view without columns.
STATUS ReadDesign(DBHANDLE view_db, NOTEID view_id, Design* d) {
  *d = Design{};
  if (view_id == VIEW_DESIGN_COLLECTION) {
    d->design_collection = true;
    return NOERROR;
  }
  NOTEHANDLE note = NULLHANDLE;
  STATUS s = NoteOpen(view_db, view_id, 0, &note);
  if (s != NOERROR) return s;
  WORD note_class = 0;
  NoteGetInfo(note, _NOTE_CLASS, &note_class);
  // The top bit of the class word is not part of the class, so it is masked off before the
  // comparison, as the SQL queries below do with 32767.
  if ((note_class & 0x7FFF) != NOTE_CLASS_VIEW) s = ERR_QV_BAD_ARGUMENT;
  WORD type = 0;
  std::string value;
  // Failures from here on are kept in s instead of being returned, so that the note opened above
  // reaches NoteClose on each path.
  if (s == NOERROR) {
    char flags[64];
    ItemGetText(note, "$Flags", flags, sizeof flags);
    d->folder = std::strchr(flags, 'F') != nullptr;
    if (FindValue(note, "$ViewFormat", &type, &value))
      s = type == TYPE_VIEW_FORMAT
              ? ParseViewFormat(reinterpret_cast<const BYTE*>(value.data()),
                                static_cast<DWORD>(value.size()), d)
              : ERR_QV_CORRUPT;
  }
  // A folder's content comes from its membership rows, so its $FORMULA is not even looked at. A
  // view without the item keeps an empty selection, which Take treats as selecting each document.
  if (s == NOERROR && !d->folder && FindValue(note, "$FORMULA", &type, &value)) {
    WORD checked = 0;
    if (type != TYPE_FORMULA || value.size() < kFormulaHeaderSize ||
        FormulaGetSize(value.data(), &checked) != NOERROR)
      s = ERR_QV_CORRUPT;
    else
      d->selection = std::move(value);
  }
  NoteClose(note);
  return s;
}

// ---------------------------------------------------------------------------
// Values and sort keys.

struct Value {
  // The unknown type marks a value that is absent. Entries yields nothing for it and KeyOf gives
  // it the empty key, so a missing item needs no special case further on.
  WORD type = TYPE_INVALID_OR_UNKNOWN;  // none
  std::string data;                     // stored value without the type word
};

// The declaration order is the sort order between kinds, since Compare looks at the kind first:
// values without a key come before numbers, numbers before times, times before texts.
enum class KeyKind : BYTE { kEmpty, kNumber, kTime, kText };

// The kind tells which one of the other fields counts; the rest keep their defaults and are not
// compared.
struct SortKey {
  KeyKind kind = KeyKind::kEmpty;
  double number = 0;
  std::int64_t time = 0;
  std::string text;  // collation key
};

// The bytes are copied because the value lies inside a string's buffer, which need not be aligned
// for a double.
double GetDouble(const char* p) {
  double d;
  std::memcpy(&d, p, sizeof d);
  return d;
}

// The single values of a value: the entries of a list, else the value.
std::vector<Value> Entries(const Value& v) {
  std::vector<Value> out;
  const auto* p = reinterpret_cast<const BYTE*>(v.data.data());
  const size_t n = v.data.size();
  // A text list is a count word, one length word per text, then the texts packed together. With
  // count 2 and lengths 3 and 2 the texts begin at 2 + 4 = 6, so the first takes bytes 6 to 8 and
  // the second 9 to 10.
  if (v.type == TYPE_TEXT_LIST && n >= 2) {
    const WORD count = nsf::GetW(p);
    size_t text = 2 + 2u * count;
    // While text is within n the whole length table lies before it, so reading the length word is
    // in bounds. A list cut short gives the entries that are complete instead of an error.
    for (WORD i = 0; i < count && text <= n; ++i) {
      const WORD len = nsf::GetW(p + 2 + 2u * i);
      if (text + len > n) break;
      out.push_back({TYPE_TEXT, v.data.substr(text, len)});
      text += len;
    }
  } else if ((v.type == TYPE_NUMBER_RANGE || v.type == TYPE_TIME_RANGE) && n >= 4) {
    // A range has a four-byte header whose first word counts the single values of eight bytes that
    // follow. With count 2 they are at offsets 4 and 12 and need 20 bytes; what lies after the
    // counted singles is not returned.
    const WORD count = nsf::GetW(p);
    const WORD single = v.type == TYPE_NUMBER_RANGE ? TYPE_NUMBER : TYPE_TIME;
    for (WORD i = 0; i < count && 4 + 8u * (i + 1) <= n; ++i)
      out.push_back({single, v.data.substr(4 + 8u * i, 8)});
  } else if (v.type != TYPE_INVALID_OR_UNKNOWN) {
    // A single value is its own one entry, so callers can loop over the result without asking
    // whether the value was a list.
    out.push_back(v);
  }
  return out;
}

// The sort key of a single value.
SortKey KeyOfSingle(const Value& v) {
  SortKey k;
  // An empty text, a number or time shorter than eight bytes, and types other than these three
  // keep the empty key, so they compare equal to one another and to a missing value.
  if (v.type == TYPE_TEXT && !v.data.empty()) {
    k.kind = KeyKind::kText;
    CsetSortKey(v.data.data(), static_cast<DWORD>(v.data.size()), kCollation, &k.text);
  } else if (v.type == TYPE_NUMBER && v.data.size() >= 8) {
    k.kind = KeyKind::kNumber;
    k.number = GetDouble(v.data.data());
  } else if (v.type == TYPE_TIME && v.data.size() >= 8) {
    k.kind = KeyKind::kTime;
    k.time = nsf::TimeKey(nsf::GetTime(reinterpret_cast<const BYTE*>(v.data.data())));
  }
  return k;
}

// A value sorts by its first entry.
SortKey KeyOf(const Value& v) {
  // Single values skip the vector of copies that Entries would build. A list with no entries sorts
  // like a missing value.
  if (v.type == TYPE_TEXT || v.type == TYPE_NUMBER || v.type == TYPE_TIME) return KeyOfSingle(v);
  std::vector<Value> entries = Entries(v);
  return entries.empty() ? SortKey{} : KeyOfSingle(entries.front());
}

// Gives a negative, zero or positive order for ascending columns; Before negates it for descending
// ones, which also turns round the order of the kinds. Zero is what makes two values share a
// category.
int Compare(const SortKey& a, const SortKey& b) {
  if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
  switch (a.kind) {
    case KeyKind::kNumber:
      return a.number < b.number ? -1 : (b.number < a.number ? 1 : 0);
    case KeyKind::kTime:
      return a.time < b.time ? -1 : (b.time < a.time ? 1 : 0);
    // The texts are collation keys already, so a plain comparison gives the collating order, and
    // spellings with the same key count as equal.
    case KeyKind::kText:
      return a.text.compare(b.text) < 0 ? -1 : (a.text == b.text ? 0 : 1);
    default:
      return 0;
  }
}

// A stored value as display text; list entries joined.
std::string DisplayText(const Value& v) {
  std::string out;
  for (const Value& e : Entries(v)) {
    // StoredValueText is given a value with its type word in front, which FindValue and Take have
    // stripped, so it is put back for each entry.
    std::string stored(kWordBytes, '\0');
    nsf::PutW(reinterpret_cast<BYTE*>(stored.data()), e.type);
    stored += e.data;
    // The test is on the text so far, not on the entry's number: a list of an empty text and b
    // shows as b, without a leading separator.
    if (!out.empty()) out += kListJoin;
    out += nsf::StoredValueText(e.type, reinterpret_cast<const BYTE*>(stored.data()),
                                static_cast<DWORD>(stored.size()), ';');
  }
  return out;
}

// ---------------------------------------------------------------------------
// The summary items of one document, as the formula evaluator sees them.

class SummaryNote final : public FormulaNoteSource {
 public:
  // Positions are kept as offsets into the arena, not as pointers, because the arena may move its
  // storage while later items are appended.
  struct Row {
    size_t name_at, name_len, value_at, value_len;
    WORD type;
  };

  // One object serves the whole pass and is refilled for each document. The database path is not
  // cleared, since it is the same for the documents of one pass.
  void Reset(NOTEID id, const UNID& unid, const TIMEDATE& modified, bool response) {
    id_ = id;
    unid_ = unid;
    modified_ = modified;
    response_ = response;
    arena_.clear();
    rows_.clear();
  }
  void Add(std::string_view lname, WORD type, std::string_view value) {
    Row r{arena_.size(), lname.size(), arena_.size() + lname.size(), value.size(), type};
    arena_.append(lname);
    arena_.append(value);
    rows_.push_back(r);
  }
  void SetDatabase(const std::string* path) { path_ = path; }

  bool GetItem(std::string_view name, WORD* type, std::string* value) const override {
    // Rows are searched in the order they were added, which is the items' pos order from the
    // query, so the first of several items with one name wins.
    for (const Row& r : rows_) {
      if (r.name_len != name.size()) continue;
      bool same = true;
      // Only the requested name is lowered here. The names in the arena come from the lname column
      // and are compared as they are, so Add must be given lower-case names.
      for (size_t i = 0; i < name.size() && same; ++i)
        same = arena_[r.name_at + i] ==
               static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
      if (!same) continue;
      *type = r.type;
      value->assign(arena_, r.value_at, r.value_len);
      return true;
    }
    return false;
  }
  NOTEID NoteId() const override { return id_; }
  UNID UniversalId() const override { return unid_; }
  // The creation time is read from the Note half of the universal id, so no separate column is
  // fetched for it.
  TIMEDATE Created() const override { return unid_.Note; }
  TIMEDATE Modified() const override { return modified_; }
  bool IsResponse() const override { return response_; }
  std::string DatabasePath() const override { return path_ ? *path_ : std::string(); }
  std::string UserName() const override {
    char name[MAXUSERNAME + 1] = {};
    if (UserGetName(name, MAXUSERNAME) != NOERROR) return std::string();
    return name;
  }

 private:
  NOTEID id_ = 0;
  UNID unid_;
  TIMEDATE modified_;
  bool response_ = false;
  // Borrowed: the string must outlive this object. ReadDocuments declares the path before the note
  // for that reason.
  const std::string* path_ = nullptr;
  std::string arena_;
  std::vector<Row> rows_;
};

// Running computations of a design's formulas, stopped when it goes.
class Computations {
 public:
  // The evaluations in Take use these handles, so this object has to live until the last document
  // has been taken; its destructor then stops them on the error returns as well.
  ~Computations() {
    for (DHANDLE h : started_)
      if (h != NULLHANDLE) ComputeStop(h);
  }
  // An empty formula is a success with NULLHANDLE, and Take reads that as no formula. Whatever
  // reason ComputeStart gives for failing is reported as a corrupt design.
  STATUS Start(const std::string& compiled, DHANDLE* out) {
    *out = NULLHANDLE;
    if (compiled.empty()) return NOERROR;
    STATUS s = ComputeStart(0, compiled.data(), out);
    if (s == NOERROR) started_.push_back(*out);
    return s == NOERROR ? NOERROR : ERR_QV_CORRUPT;
  }

 private:
  std::vector<DHANDLE> started_;
};

// ---------------------------------------------------------------------------
// The index.

struct Doc {
  NOTEID id = 0;
  WORD note_class = NOTE_CLASS_DOCUMENT;
  UNID unid;
  std::string parent;          // universal id text of the parent; empty: none
  // Kept for the life of the collection: the display text is made from these when an entry is
  // read, while the sort keys are made once, in Take.
  std::vector<Value> values;   // one per column
  std::vector<SortKey> keys;   // one per sorting column
};

// Entries lie in view order with a parent before its subtree, so the subtree of entry i is the run
// from i + 1 up to, but not including, end. Thread tests in ViewReadEntries are range checks on
// that run.
struct Entry {
  NOTEID id = 0;
  DWORD doc = kNone;     // kNone: a category
  DWORD parent = kNone;  // kNone: at the top
  // A leaf has its own index plus one here.
  DWORD end = 0;         // one past its subtree
  DWORD ordinal = 0;     // 1-based among its siblings
  // Meaningful only when doc is kNone. A category has no Doc behind it, so its text and key are
  // found through this index.
  DWORD category = 0;    // categories: index of its text and key
  WORD level = 0;
  WORD note_class = 0;
};

// Everything refers to everything else by index, so the whole structure can be moved into a
// Collection without any pointer to mend.
struct Index {
  std::vector<Doc> docs;
  std::vector<Entry> entries;
  std::vector<std::string> category_texts;
  std::vector<SortKey> category_keys;
  std::vector<DWORD> top;      // top-level entries in order
  std::vector<DWORD> kids;     // children, grouped per parent, in order
  // Entry i has its children in kids from kids_at[i] up to kids_at[i + 1]. The extra element at
  // the end lets the last entry use the same formula.
  std::vector<DWORD> kids_at;  // per entry: start of its children in kids (one more at the end)
};

// The two database handles are kept because ViewUpdateCollection reads the design and the
// documents through them again; they have to be valid at that time too.
struct Collection {
  DBHANDLE view_db = NULLHANDLE;
  DBHANDLE data_db = NULLHANDLE;
  NOTEID view_id = 0;
  Design design;
  Index index;
};

void ReleaseCollection(void* object) { delete static_cast<Collection*>(object); }

// Both opening and looking up a collection come through here, so the release function is
// registered before a handle of this kind can be made, and call_once keeps threads from
// registering it twice.
void RegisterKind() {
  static std::once_flag once;
  std::call_once(once, [] { HandleRegisterKind(kHandleCollection, ReleaseCollection); });
}

Collection* GetCollection(HCOLLECTION h) {
  RegisterKind();
  return static_cast<Collection*>(HandleLookup(h, kHandleCollection));
}

// Reads the first 16 bytes as two times. Callers check that the blob has kOidSize bytes first, as
// there is no length here.
UNID UnidFromOid(const void* blob) {
  const auto* p = static_cast<const BYTE*>(blob);
  return UNID{nsf::GetTime(p), nsf::GetTime(p + 8)};
}

constexpr int kOidSize = 28;

// ReadDocuments must run before BuildEntries, which orders what it left in docs. The builder holds
// references to the design and the index, so both must outlive it, and its child lists are not
// cleared, so it serves one build.
class Builder {
 public:
  Builder(const Design& design, Index* index) : d_(design), x_(*index) {}

  // Reads the documents (or the design notes) of the database.
  STATUS ReadDocuments(DBHANDLE data_db, NOTEID folder_id) {
    nsf::Db* db = nullptr;
    STATUS s = nsf::GetOpenDb(data_db, &db);
    if (s != NOERROR) return s;
    if (d_.design_collection) return ReadDesignNotes(db);

    // Formulas are started once and evaluated against each document. A formula that cannot be
    // started stops the build before a row is read.
    Computations computations;
    DHANDLE selection = NULLHANDLE;
    std::vector<DHANDLE> column_formulas(d_.columns.size(), NULLHANDLE);
    s = computations.Start(d_.selection, &selection);
    for (size_t i = 0; i < d_.columns.size() && s == NOERROR; ++i)
      s = computations.Start(d_.columns[i].formula, &column_formulas[i]);
    if (s != NOERROR) return s;

    // The join gives one row per item, and ordering by note id keeps a note's rows together, so
    // one pass can gather a document and hand it on when the id changes. The LEFT JOIN keeps notes
    // that have no items.
    Stmt q(db->sql, d_.folder
                        ? "SELECT n.note_id, n.oid, n.modified, n.parent_unid, i.lname, i.type, "
                          "i.flags, i.value FROM notes n LEFT JOIN items i ON i.note_id = n.note_id "
                          "WHERE n.deleted = 0 AND (n.note_class & 32767) = 1 AND n.note_id IN "
                          "(SELECT note_id FROM folder_entries WHERE folder_id = ?1) "
                          "ORDER BY n.note_id, i.pos"
                        : "SELECT n.note_id, n.oid, n.modified, n.parent_unid, i.lname, i.type, "
                          "i.flags, i.value FROM notes n LEFT JOIN items i ON i.note_id = n.note_id "
                          "WHERE n.deleted = 0 AND (n.note_class & 32767) = 1 "
                          "ORDER BY n.note_id, i.pos");
    if (!q.ok()) return nsf::SqlStatus(q.rc);
    // The folder's id is looked up in the membership table of the data database, which matches
    // what FolderDocAdd wrote because it insists that both handles name the same file.
    if (d_.folder) sqlite3_bind_int64(q.s, 1, folder_id);
    const std::string path = db->canonical;
    SummaryNote note;
    note.SetDatabase(&path);
    NOTEID current = 0;
    bool have = false;
    std::string parent;
    while (q.step() == SQLITE_ROW) {
      const NOTEID id = static_cast<NOTEID>(sqlite3_column_int64(q.s, 0));
      if (!have || id != current) {
        // A new id means the previous note is complete, so it is taken before Reset clears it. The
        // parent string must also still be the old one at this call.
        if (have) s = Take(note, parent, selection, column_formulas);
        if (s != NOERROR) return s;
        // The sizes are checked before the blobs are read, because UnidFromOid and GetTime read
        // fixed numbers of bytes.
        if (sqlite3_column_bytes(q.s, 1) != kOidSize || sqlite3_column_bytes(q.s, 2) != 8)
          return ERR_QV_CORRUPT;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(q.s, 3));
        parent = text != nullptr ? text : "";
        note.Reset(id, UnidFromOid(sqlite3_column_blob(q.s, 1)),
                   nsf::GetTime(static_cast<const BYTE*>(sqlite3_column_blob(q.s, 2))),
                   !parent.empty());
        current = id;
        have = true;
      }
      if (sqlite3_column_type(q.s, 4) == SQLITE_NULL) continue;  // a note without items
      // Formulas and columns see summary items alone; an item without the flag looks absent to
      // them.
      if ((sqlite3_column_int(q.s, 6) & ITEM_SUMMARY) == 0) continue;
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(q.s, 4));
      const auto* value = static_cast<const char*>(sqlite3_column_blob(q.s, 7));
      note.Add(std::string_view(name ? name : "", static_cast<size_t>(sqlite3_column_bytes(q.s, 4))),
               static_cast<WORD>(sqlite3_column_int(q.s, 5)),
               std::string_view(value ? value : "", static_cast<size_t>(sqlite3_column_bytes(q.s, 7))));
    }
    if (q.rc != SQLITE_DONE) return nsf::SqlStatus(q.rc);
    // The loop takes a note when the next one begins, so the last note is still waiting here. With
    // no rows there is nothing to take.
    return have ? Take(note, parent, selection, column_formulas) : NOERROR;
  }

  // Orders the documents into entries.
  void BuildEntries() {
    x_.entries.clear();
    // Without the responses flag, responses are placed as ordinary documents beside the rest and
    // their parent is ignored.
    const bool hierarchy = !d_.design_collection && (d_.table_flags & VIEW_TABLE_RESPONSES) != 0;
    std::vector<DWORD> mains;
    if (hierarchy) {
      std::unordered_map<std::string, DWORD> by_unid;
      // emplace keeps the first document if two have the same universal id, so responses then
      // gather under the one with the lower note id.
      for (DWORD i = 0; i < x_.docs.size(); ++i) by_unid.emplace(nsf::UnidText(x_.docs[i].unid), i);
      for (DWORD i = 0; i < x_.docs.size(); ++i) {
        const Doc& doc = x_.docs[i];
        if (doc.parent.empty()) {
          mains.push_back(i);
          continue;
        }
        // A response whose parent is not in the view is left out.
        auto p = by_unid.find(doc.parent);
        if (p != by_unid.end()) children_[p->second].push_back(i);
      }
      // Siblings are sorted before Emit walks them, because it writes children in list order. Each
      // response is in one list at most, and responses that name each other in a circle are not
      // reached from a main document, so the walk ends.
      for (auto& [parent, list] : children_)
        std::sort(list.begin(), list.end(), [&](DWORD a, DWORD b) { return Before(a, nullptr, b, nullptr); });
    } else {
      mains.resize(x_.docs.size());
      for (DWORD i = 0; i < mains.size(); ++i) mains[i] = i;
    }

    if (!d_.categorised) {
      std::sort(mains.begin(), mains.end(), [&](DWORD a, DWORD b) { return Before(a, nullptr, b, nullptr); });
      for (DWORD m : mains) Emit(m, 0, kNone, hierarchy);
    } else {
      // One placement per distinct value of the first column.
      struct Placement {
        DWORD doc;
        SortKey key;
        Value value;
      };
      std::vector<Placement> placements;
      for (DWORD m : mains) {
        // A main document appears once under each different value of its first column, and its
        // responses are repeated with it, so entries can outnumber documents.
        std::vector<Value> values = Entries(x_.docs[m].values[0]);
        // A document without a value still gets a placement, under a category with an empty text;
        // otherwise it would vanish from the view.
        if (values.empty()) values.push_back(Value{});
        std::vector<SortKey> seen;
        for (Value& v : values) {
          SortKey k = KeyOfSingle(v);
          // Equality is by sort key. If Red and red share a key, a document holding Red, red and
          // Blue gets two placements, and the spelling met first is kept.
          if (std::any_of(seen.begin(), seen.end(), [&](const SortKey& s) { return Compare(s, k) == 0; }))
            continue;
          seen.push_back(k);
          placements.push_back({m, std::move(k), std::move(v)});
        }
      }
      std::sort(placements.begin(), placements.end(), [&](const Placement& a, const Placement& b) {
        return Before(a.doc, &a.key, b.doc, &b.key);
      });
      DWORD category_entry = kNone;
      for (size_t i = 0; i < placements.size(); ++i) {
        const Placement& p = placements[i];
        // Placements with equal keys are neighbours after the sort, so a change of key is where
        // one category's subtree closes and the next opens. The category shows the spelling of its
        // first placement.
        if (i == 0 || Compare(p.key, placements[i - 1].key) != 0) {
          if (category_entry != kNone) x_.entries[category_entry].end = static_cast<DWORD>(x_.entries.size());
          Entry c;
          c.category = static_cast<DWORD>(x_.category_texts.size());
          // The number is one more than the category's index, so the first category has 1 in the
          // low part. It follows the view order of this build and can change when the collection
          // is updated.
          c.id = VIEW_CATEGORY_ID | (c.category + 1);
          x_.category_texts.push_back(DisplayText(p.value));
          x_.category_keys.push_back(p.key);
          category_entry = static_cast<DWORD>(x_.entries.size());
          x_.entries.push_back(c);
        }
        Emit(p.doc, 1, category_entry, hierarchy);
      }
      // The loop closes a category when the next one begins, so the last is closed here; with no
      // placements there is none to close.
      if (category_entry != kNone) x_.entries[category_entry].end = static_cast<DWORD>(x_.entries.size());
    }
    Link();
  }

 private:
  STATUS ReadDesignNotes(nsf::Db* db) {
    // Design notes are the notes of a class other than 1, the document class. They get no values
    // or keys, and ColumnText then gives an empty text for them.
    Stmt q(db->sql,
           "SELECT note_id, note_class, oid FROM notes "
           "WHERE deleted = 0 AND (note_class & 32767) != 1 ORDER BY note_id");
    if (!q.ok()) return nsf::SqlStatus(q.rc);
    while (q.step() == SQLITE_ROW) {
      if (sqlite3_column_bytes(q.s, 2) != kOidSize) return ERR_QV_CORRUPT;
      Doc doc;
      doc.id = static_cast<NOTEID>(sqlite3_column_int64(q.s, 0));
      doc.note_class = static_cast<WORD>(sqlite3_column_int(q.s, 1) & 0x7FFF);
      doc.unid = UnidFromOid(sqlite3_column_blob(q.s, 2));
      x_.docs.push_back(std::move(doc));
    }
    return q.rc == SQLITE_DONE ? NOERROR : nsf::SqlStatus(q.rc);
  }

  // Tests one document against the selection and keeps it with its values.
  STATUS Take(const SummaryNote& note, const std::string& parent, DHANDLE selection,
              const std::vector<DHANDLE>& column_formulas) {
    // No handle means no selection formula, and the document is kept. Leaving it out is a success
    // too, so ReadDocuments goes on to the next note.
    if (selection != NULLHANDLE) {
      DHANDLE result = NULLHANDLE;
      BOOL matches = 0;
      STATUS s = ComputeEvaluateSource(selection, &note, &result, nullptr, &matches);
      if (result != NULLHANDLE) MemFree(result);
      // A document the formula cannot decide within its bounds is not
      // selected; any other failure is a broken selection, never an empty one.
      if (ERR(s) == ERR_QV_FORMULA_LIMIT) return NOERROR;
      if (s != NOERROR) return s;
      if (!matches) return NOERROR;
    }
    Doc doc;
    doc.id = note.NoteId();
    doc.unid = note.UniversalId();
    doc.parent = parent;
    doc.values.resize(d_.columns.size());
    for (size_t i = 0; i < d_.columns.size(); ++i) {
      const Column& c = d_.columns[i];
      Value& v = doc.values[i];
      // The choice depends on whether the column has a formula, not on whether it succeeds: a
      // failed formula does not fall back to the item or the constant.
      if (column_formulas[i] != NULLHANDLE) {
        // A column formula that fails on a document leaves its value empty.
        DHANDLE result = NULLHANDLE;
        WORD length = 0;
        // The result must hold at least the type word, or taking it off the length below would
        // wrap round.
        if (ComputeEvaluateSource(column_formulas[i], &note, &result, &length, nullptr) == NOERROR &&
            result != NULLHANDLE && length >= kWordBytes) {
          const auto* p = static_cast<const char*>(MemLock(result));
          if (p != nullptr) {
            v.type = nsf::GetW(reinterpret_cast<const BYTE*>(p));
            v.data.assign(p + kWordBytes, length - kWordBytes);
            MemUnlock(result);
          }
        }
        if (result != NULLHANDLE) MemFree(result);
      } else if (!c.item.empty()) {
        note.GetItem(c.item, &v.type, &v.data);
      } else if (!c.constant.empty()) {
        v.type = TYPE_TEXT;
        v.data = c.constant;
      }
    }
    // Keys are computed once here, since the sorts compare a document many times and would
    // otherwise build collation keys on each comparison.
    for (size_t col : d_.sort) doc.keys.push_back(KeyOf(doc.values[col]));
    x_.docs.push_back(std::move(doc));
    return NOERROR;
  }

  // View order of two documents; a placement key (categorised views) stands
  // for the first sorting column.
  bool Before(DWORD a, const SortKey* ka, DWORD b, const SortKey* kb) const {
    // The note id decides between equal keys, which makes the order repeatable from build to
    // build. Two placements of one document differ in their first key, so they are never left
    // undecided by the shared id.
    const Doc& da = x_.docs[a];
    const Doc& db = x_.docs[b];
    for (size_t k = 0; k < d_.sort.size(); ++k) {
      const SortKey& left = (k == 0 && ka != nullptr) ? *ka : da.keys[k];
      const SortKey& right = (k == 0 && kb != nullptr) ? *kb : db.keys[k];
      int c = Compare(left, right);
      if (d_.columns[d_.sort[k]].flags1 & VIEW_COLUMN_DESCENDING) c = -c;
      if (c != 0) return c < 0;
    }
    return da.id < db.id;
  }

  void Emit(DWORD doc, WORD level, DWORD parent, bool hierarchy) {
    // The return drops the document together with its responses, since they would be deeper still.
    if (level >= kMaxLevels) return;  // deeper than a position can name
    Entry e;
    e.id = x_.docs[doc].id;
    e.doc = doc;
    e.parent = parent;
    e.level = level;
    e.note_class = x_.docs[doc].note_class;
    const DWORD at = static_cast<DWORD>(x_.entries.size());
    // The entry goes in before its children so that it precedes its subtree. The recursive calls
    // can move the vector's storage, which is why end is set through the index and not through a
    // reference.
    x_.entries.push_back(e);
    if (hierarchy) {
      auto kids = children_.find(doc);
      if (kids != children_.end())
        for (DWORD child : kids->second) Emit(child, static_cast<WORD>(level + 1), at, hierarchy);
    }
    x_.entries[at].end = static_cast<DWORD>(x_.entries.size());
  }

  // Levels, ordinals and the child lists.
  void Link() {
    // Entries 0 to 3, where 0 has children 1 and 2, and 2 has child 3, give counts 2, 0, 1, 0,
    // then kids_at 0, 2, 2, 3, 3 and kids 1, 2, 3. Entry 2 thus finds its child at kids[2].
    const DWORD n = static_cast<DWORD>(x_.entries.size());
    std::vector<DWORD> count(n + 1, 0);
    x_.top.clear();
    for (DWORD i = 0; i < n; ++i) {
      Entry& e = x_.entries[i];
      if (e.parent == kNone) {
        x_.top.push_back(i);
        e.ordinal = static_cast<DWORD>(x_.top.size());
        e.level = 0;
      } else {
        e.ordinal = ++count[e.parent];
        // A parent lies before its children, so its level is already final when they are reached
        // in this single forward pass.
        e.level = static_cast<WORD>(x_.entries[e.parent].level + 1);
      }
    }
    x_.kids_at.assign(n + 1, 0);
    for (DWORD i = 0; i < n; ++i) x_.kids_at[i + 1] = x_.kids_at[i] + count[i];
    x_.kids.assign(x_.kids_at[n], 0);
    for (DWORD i = 0; i < n; ++i) {
      const Entry& e = x_.entries[i];
      // The ordinal is 1-based and counted in view order, so ordinal minus one is the slot within
      // the parent's group and the group comes out in view order.
      if (e.parent != kNone) x_.kids[x_.kids_at[e.parent] + e.ordinal - 1] = i;
    }
  }

  const Design& d_;
  Index& x_;
  std::unordered_map<DWORD, std::vector<DWORD>> children_;
};

// Works on a local design and index and moves them into the collection after both steps succeed,
// so a failure leaves the collection untouched.
STATUS BuildCollection(Collection* c) {
  Design design;
  STATUS s = ReadDesign(c->view_db, c->view_id, &design);
  if (s != NOERROR) return s;
  Index index;
  Builder b(design, &index);
  s = b.ReadDocuments(c->data_db, c->view_id);
  if (s != NOERROR) return s;
  b.BuildEntries();
  c->design = std::move(design);
  c->index = std::move(index);
  return NOERROR;
}

// ---------------------------------------------------------------------------
// Positions and reads.

// The entry of a position: -1 before the first entry, the entry count past
// the end (or below an entry that has fewer children).
STATUS Locate(const Index& x, const COLLECTIONPOSITION& pos, long* at) {
  // Position 2.1 has Level 1 and Tumbler 2, 1: the second top entry is top[1], and its first child
  // is kids[kids_at[top[1]] + 0]. The cost grows with the depth and not with the size of the view.
  if (pos.Level >= kMaxLevels) return ERR_QV_BAD_ARGUMENT;
  const long past = static_cast<long>(x.entries.size());
  if (pos.Level == 0 && pos.Tumbler[0] == 0) {
    *at = -1;
    return NOERROR;
  }
  // Ordinals count from 1, so a zero is an error in any place but the lone 0 at level 0 handled
  // above. Without this check the minus one below would wrap.
  for (WORD l = 0; l <= pos.Level; ++l)
    if (pos.Tumbler[l] == 0) return ERR_QV_BAD_ARGUMENT;
  if (pos.Tumbler[0] > x.top.size()) {
    *at = past;
    return NOERROR;
  }
  DWORD cur = x.top[pos.Tumbler[0] - 1];
  for (WORD l = 1; l <= pos.Level; ++l) {
    const DWORD count = x.kids_at[cur + 1] - x.kids_at[cur];
    if (pos.Tumbler[l] > count) {
      *at = past;
      return NOERROR;
    }
    cur = x.kids[x.kids_at[cur] + pos.Tumbler[l] - 1];
  }
  *at = static_cast<long>(cur);
  return NOERROR;
}

// Climbs from the entry to the top and writes each ordinal at that entry's own level. The third
// child of the second top entry gets Level 1 and Tumbler 2, 3; the slots below are zeroed so no
// old ordinals remain.
void SetPosition(const Index& x, DWORD at, COLLECTIONPOSITION* pos) {
  const WORD level = x.entries[at].level;
  pos->Level = level;
  for (WORD l = level + 1; l < kMaxLevels; ++l) pos->Tumbler[l] = 0;
  for (DWORD e = at;; e = x.entries[e].parent) {
    pos->Tumbler[x.entries[e].level] = x.entries[e].ordinal;
    if (x.entries[e].parent == kNone) break;
  }
}

// The first entry of the thread of an entry.
DWORD ThreadRoot(const Index& x, DWORD at) {
  // A category is its own root, and its range then covers everything under it. A document climbs
  // through its parents and stops below a category, so in a categorised view the thread is one
  // main document with its responses.
  DWORD r = at;
  if (x.entries[r].doc == kNone) return r;
  while (x.entries[r].parent != kNone && x.entries[x.entries[r].parent].doc != kNone)
    r = x.entries[r].parent;
  return r;
}

// The column text of an entry, cut to kMaxColumnText at a whole character.
std::string ColumnText(const Collection& c, const Entry& e) {
  std::string text;
  if (e.doc == kNone) {
    text = c.index.category_texts[e.category];
  } else {
    const Doc& doc = c.index.docs[e.doc];
    // A document directly under a category also has a parent entry, so the parent must itself be a
    // document for this one to count as a response.
    const bool response = e.parent != kNone && c.index.entries[e.parent].doc != kNone;
    for (size_t i = 0; i < doc.values.size(); ++i) {
      // The tab is written before the column can be skipped, so columns keep their places: three
      // columns with the second for responses only give a main document A, two tabs, C.
      if (i > 0) text += '\t';
      if ((c.design.columns[i].flags1 & VIEW_COLUMN_RESPONSE_ONLY) && !response) continue;
      text += DisplayText(doc.values[i]);
    }
  }
  if (text.size() > kMaxColumnText) {
    // Cutting at a byte limit may split the last character, so the count within the limit is
    // reduced by one and turned back into bytes. At most one whole character is given up for it.
    DWORD chars = 0, bytes = 0;
    CsetCountChars(CsetGetNative(), text.data(), kMaxColumnText, &chars);
    CsetBytesForChars(CsetGetNative(), text.data(), chars > 0 ? chars - 1 : 0, &bytes, kMaxColumnText);
    text.resize(bytes);
  }
  return text;
}

// Fields are packed in this fixed order without padding, and those not in the mask leave no gap. A
// reader has to walk an entry with the same mask, and the text's length word tells where the next
// entry begins.
void AppendEntry(const Collection& c, DWORD at, DWORD mask, std::string* out) {
  const Entry& e = c.index.entries[at];
  auto put = [&](const void* p, size_t n) { out->append(static_cast<const char*>(p), n); };
  if (mask & VIEW_READ_NOTEID) put(&e.id, kNoteIdBytes);
  if (mask & VIEW_READ_UNID) {
    // A category stands for no note, so it gets a default universal id; its class word is 0 for
    // the same reason.
    const UNID unid = e.doc == kNone ? UNID{} : c.index.docs[e.doc].unid;
    put(&unid, kUnidBytes);
  }
  if (mask & VIEW_READ_NOTECLASS) put(&e.note_class, kWordBytes);
  if (mask & VIEW_READ_INDENTLEVEL) put(&e.level, kWordBytes);
  if (mask & VIEW_READ_COLUMN_TEXT) {
    const std::string text = ColumnText(c, e);
    // ColumnText has cut the text to at most 8192 bytes, so the length fits in a WORD.
    const WORD n = static_cast<WORD>(text.size());
    put(&n, kWordBytes);
    out->append(text);
  }
}

bool KnownNavigation(WORD nav) {
  return nav == VIEW_NAV_CURRENT || nav == VIEW_NAV_NEXT || nav == VIEW_NAV_NEXT_IN_THREAD;
}

}  // namespace

// ---------------------------------------------------------------------------
// The design of a view.

STATUS ViewFormatBuild(WORD table_flags, const ViewColumnSpec* columns, WORD count,
                       DHANDLE* value, DWORD* length) {
  // The outputs are cleared before the arguments are checked, so a caller sees no handle and zero
  // length after a failure. On success the caller owns the memory in value.
  if (value != nullptr) *value = NULLHANDLE;
  if (length != nullptr) *length = 0;
  if (value == nullptr || (columns == nullptr && count > 0)) return ERR_QV_BAD_ARGUMENT;
  // A null text counts as empty, so a column may leave out its name, title, formula or constant.
  auto text_size = [](const char* t) { return t == nullptr ? size_t{0} : std::strlen(t); };
  size_t total = CanonSize(CANON_VIEW_TABLE_FORMAT) +
                 static_cast<size_t>(count) * CanonSize(CANON_VIEW_COLUMN_FORMAT);
  std::vector<VIEW_COLUMN_FORMAT> formats(count);
  for (WORD i = 0; i < count; ++i) {
    const ViewColumnSpec& c = columns[i];
    const size_t name = text_size(c.ItemName), title = text_size(c.Title);
    const size_t formula = c.Formula != nullptr ? c.FormulaSize : 0;
    const size_t constant = c.Constant != nullptr ? c.ConstantSize : 0;
    // The stored size fields are words, so a longer name or title cannot be described and is
    // refused instead of shortened.
    if (name > 0xFFFF || title > 0xFFFF) return ERR_QV_TOO_LARGE;
    VIEW_COLUMN_FORMAT& f = formats[i];
    f.Flags1 = c.Flags1;
    f.Flags2 = c.Flags2;
    f.DisplayWidth = c.DisplayWidth;
    f.FontID = c.FontID;
    f.ItemNameSize = static_cast<WORD>(name);
    f.TitleSize = static_cast<WORD>(title);
    f.FormulaSize = static_cast<WORD>(formula);
    f.ConstantValueSize = static_cast<WORD>(constant);
    total += name + title + formula + constant;
  }
  // The total is worked out in full first, so the block is allocated once and the writes below
  // need no further size checks.
  if (total > kMaxMemSize) return ERR_QV_TOO_LARGE;
  DHANDLE h = NULLHANDLE;
  STATUS s = OSMemAlloc(0, static_cast<DWORD>(total), &h);
  if (s != NOERROR) return s;
  char* base = static_cast<char*>(MemLock(h));
  char* cursor = base;
  VIEW_TABLE_FORMAT table;
  table.Header.Version = VIEW_FORMAT_VERSION;
  table.Header.Type = VIEW_FORMAT_TYPE_TABLE;
  table.Columns = count;
  table.Flags = table_flags;
  CanonWrite(&cursor, CANON_VIEW_TABLE_FORMAT, &table, 1);
  if (count > 0) CanonWrite(&cursor, CANON_VIEW_COLUMN_FORMAT, formats.data(), count);
  auto put = [&](const void* p, size_t n) {
    if (n > 0) std::memcpy(cursor, p, n);
    cursor += n;
  };
  // Records come first and texts after them, column by column, in the order in which
  // ParseViewFormat moves its cursor. The block has no type word in front; length counts what is
  // written here.
  for (WORD i = 0; i < count; ++i) {
    put(columns[i].ItemName, formats[i].ItemNameSize);
    put(columns[i].Title, formats[i].TitleSize);
    put(columns[i].Formula, formats[i].FormulaSize);
    put(columns[i].Constant, formats[i].ConstantValueSize);
  }
  MemUnlock(h);
  *value = h;
  if (length != nullptr) *length = static_cast<DWORD>(total);
  return NOERROR;
}

// Adds the documents in one transaction: the first id that is not a live document ends the call
// before Commit, so the table is added as a whole or the call reports an error.
STATUS FolderDocAdd(DBHANDLE data_db, DBHANDLE folder_db, NOTEID folder_id, DHANDLE id_table,
                    DWORD /*flags*/) {
  nsf::Db* data = nullptr;
  nsf::Db* folders = nullptr;
  STATUS s = nsf::GetOpenDb(data_db, &data);
  if (s == NOERROR) s = nsf::GetOpenDb(folder_db, &folders);
  if (s != NOERROR) return s;
  // A membership row holds a note id without its database, so it makes sense only when documents
  // and folder are in the same file. The paths are compared, as two handles may be open on one
  // file.
  if (data->expanded != folders->expanded) return ERR_QV_BAD_ARGUMENT;
  if (HandleKindOf(id_table) != kHandleIdTable) return ERR_QV_INVALID_HANDLE;
  {
    // The braces end this statement before the transaction starts. The id must be a live note of
    // the view class with F among its design flags, the same letter by which ReadDesign knows a
    // folder.
    Stmt q(folders->sql, "SELECT note_class, design_flags FROM notes WHERE note_id = ? AND deleted = 0");
    if (!q.ok()) return nsf::SqlStatus(q.rc);
    sqlite3_bind_int64(q.s, 1, folder_id);
    if (q.step() != SQLITE_ROW) return q.rc == SQLITE_DONE ? ERR_QV_NOT_FOUND : nsf::SqlStatus(q.rc);
    const auto* flags = reinterpret_cast<const char*>(sqlite3_column_text(q.s, 1));
    if ((sqlite3_column_int(q.s, 0) & 0x7FFF) != NOTE_CLASS_VIEW || flags == nullptr ||
        std::strchr(flags, 'F') == nullptr)
      return ERR_QV_BAD_ARGUMENT;
  }
  nsf::Transaction tx(folders->sql);
  if (tx.status() != NOERROR) return tx.status();
  Stmt doc(folders->sql,
           "SELECT 1 FROM notes WHERE note_id = ? AND deleted = 0 AND (note_class & 32767) = 1");
  // OR IGNORE lets SQLite pass over a row that would break a uniqueness rule instead of failing
  // the statement.
  Stmt ins(folders->sql, "INSERT OR IGNORE INTO folder_entries (folder_id, note_id) VALUES (?, ?)");
  if (!doc.ok() || !ins.ok()) return ERR_QV_DATABASE;
  NOTEID id = 0;
  // The scan is told to start on the first round and to continue on later ones; an empty table
  // skips the loop and commits nothing new.
  for (bool first = true; IdTableScan(id_table, first, &id); first = false) {
    sqlite3_bind_int64(doc.s, 1, id);
    const int rc = doc.step();
    // The statement is reset before its result is judged, so it is ready for the next id; that is
    // why the code is saved in rc first.
    doc.reset();
    if (rc == SQLITE_DONE) return ERR_QV_NOT_FOUND;
    if (rc != SQLITE_ROW) return nsf::SqlStatus(rc);
    sqlite3_bind_int64(ins.s, 1, folder_id);
    sqlite3_bind_int64(ins.s, 2, id);
    if (ins.step() != SQLITE_DONE) return nsf::SqlStatus(ins.rc);
    ins.reset();
  }
  return tx.Commit();
}

// ---------------------------------------------------------------------------
// Collections.

STATUS ViewOpenCollection(DBHANDLE view_db, DBHANDLE data_db, NOTEID view_id, WORD /*flags*/,
                          HCOLLECTION* collection) {
  RegisterKind();
  if (collection == nullptr) return ERR_QV_BAD_ARGUMENT;
  *collection = 0;
  // Until a handle is made this function owns the object, so both failure paths delete it.
  // Afterwards the handle owns it, and ReleaseCollection is the function registered to delete it.
  auto* c = new Collection();
  c->view_db = view_db;
  c->data_db = data_db;
  c->view_id = view_id;
  STATUS s = BuildCollection(c);
  if (s != NOERROR) {
    delete c;
    return s;
  }
  HCOLLECTION h = HandleAlloc16(kHandleCollection, c);
  if (h == 0) {
    delete c;
    return ERR_QV_NO_MEMORY;
  }
  *collection = h;
  return NOERROR;
}

// The lookup first makes sure that the handle is a collection, so a handle of another kind is
// refused and not freed.
STATUS ViewCloseCollection(HCOLLECTION collection) {
  if (GetCollection(collection) == nullptr) return ERR_QV_INVALID_HANDLE;
  return HandleFree(collection);
}

STATUS ViewUpdateCollection(HCOLLECTION collection) {
  Collection* c = GetCollection(collection);
  if (c == nullptr) return ERR_QV_INVALID_HANDLE;
  // Built aside: a failure leaves the index as it was.
  Collection fresh;
  fresh.view_db = c->view_db;
  fresh.data_db = c->data_db;
  fresh.view_id = c->view_id;
  STATUS s = BuildCollection(&fresh);
  if (s != NOERROR) return s;
  // The handle stays the same while entries may have moved, so a position saved before the update
  // can name a different entry or lie past the end.
  c->design = std::move(fresh.design);
  c->index = std::move(fresh.index);
  return NOERROR;
}

// Compares whole collation keys, so a key that is merely the beginning of a value does not match.
// The scan goes through all entries in view order, which makes the first hit the topmost one.
STATUS ViewFindByName(HCOLLECTION collection, const char* key, WORD match_flags,
                      COLLECTIONPOSITION* position, DWORD* matches) {
  if (matches != nullptr) *matches = 0;
  const Collection* c = GetCollection(collection);
  if (c == nullptr) return ERR_QV_INVALID_HANDLE;
  if (key == nullptr || position == nullptr || match_flags != VIEW_FIND_FIRST_EQUAL)
    return ERR_QV_BAD_ARGUMENT;
  // Without sorting columns the documents have no keys, and keys[0] below would not exist.
  if (c->design.sort.empty()) return ERR_NOT_FOUND_IN_VIEW;
  std::string wanted;
  CsetSortKey(key, static_cast<DWORD>(std::strlen(key)), kCollation, &wanted);
  const Index& x = c->index;
  DWORD first = kNone, count = 0;
  for (DWORD i = 0; i < x.entries.size(); ++i) {
    const Entry& e = x.entries[i];
    if (e.doc == kNone) continue;
    const bool under_category = e.parent != kNone && x.entries[e.parent].doc == kNone;
    if (e.parent != kNone && !under_category) continue;  // a response
    // Under a category the category's key is used, because a document with several values stands
    // there for that one value, while its own keys[0] is made from its first value. Such a
    // document counts once for each matching placement.
    const SortKey& k =
        under_category ? x.category_keys[x.entries[e.parent].category] : x.docs[e.doc].keys[0];
    // Numbers, times and empty values are passed over: the key given is a text and has nothing in
    // common with them.
    if (k.kind != KeyKind::kText || k.text != wanted) continue;
    if (first == kNone) first = i;
    ++count;
  }
  if (first == kNone) return ERR_NOT_FOUND_IN_VIEW;
  SetPosition(x, first, position);
  if (matches != nullptr) *matches = count;
  return NOERROR;
}

// Resolves the position, skips, collects entries into one buffer and leaves the position on the
// last entry returned. To go on, a caller skips one: from before the first entry, skip 1 and
// return 5 gives entries 0 to 4, and the same call then starts at 5.
STATUS ViewReadEntries(HCOLLECTION collection, COLLECTIONPOSITION* position, WORD skip_nav,
                       DWORD skip_count, WORD return_nav, DWORD return_count, DWORD return_mask,
                       DHANDLE* buffer, WORD* buffer_length, DWORD* skipped, DWORD* returned,
                       WORD* signal_flags) {
  if (buffer != nullptr) *buffer = NULLHANDLE;
  if (buffer_length != nullptr) *buffer_length = 0;
  if (skipped != nullptr) *skipped = 0;
  if (returned != nullptr) *returned = 0;
  if (signal_flags != nullptr) *signal_flags = 0;
  const Collection* c = GetCollection(collection);
  if (c == nullptr) return ERR_QV_INVALID_HANDLE;
  if (position == nullptr || !KnownNavigation(skip_nav) || !KnownNavigation(return_nav) ||
      (return_mask & ~kKnownMask) != 0)
    return ERR_QV_BAD_ARGUMENT;
  const Index& x = c->index;
  long at = 0;
  STATUS s = Locate(x, *position, &at);
  if (s != NOERROR) return s;
  const long n = static_cast<long>(x.entries.size());
  // Success with zero counts and the position unchanged, so a caller that reads until nothing
  // comes back ends normally.
  if (at >= n) return NOERROR;  // past the end

  // The thread that VIEW_NAV_NEXT_IN_THREAD keeps to.
  DWORD root = at >= 0 ? ThreadRoot(x, static_cast<DWORD>(at)) : kNone;
  auto in_thread = [&](long e) {
    return root != kNone && e >= static_cast<long>(root) && e < static_cast<long>(x.entries[root].end);
  };

  DWORD did = 0;
  bool ran_out = false;
  if (skip_nav != VIEW_NAV_CURRENT) {
    // The count holds the steps really made. With 10 entries, starting at 7 and skipping 5, the
    // steps reach 8 and 9 and then end: two skipped, nothing returned, and the position left on 9.
    for (; did < skip_count; ++did) {
      const long next = at + 1;
      if (next >= n || (skip_nav == VIEW_NAV_NEXT_IN_THREAD && !in_thread(next))) {
        ran_out = true;
        break;
      }
      at = next;
    }
  }
  if (skipped != nullptr) *skipped = did;

  std::string out;
  DWORD count = 0;
  long last = -1;
  bool more = false;
  if (!ran_out) {
    // A read from before the first entry without a skip begins at the first entry, and the thread
    // is then that entry's.
    const long start = at < 0 ? 0 : at;
    if (root == kNone && start < n) root = ThreadRoot(x, static_cast<DWORD>(start));
    auto qualifies = [&](long e) {
      return e < n && (return_nav != VIEW_NAV_NEXT_IN_THREAD || in_thread(e));
    };
    long e = start;
    while (count < return_count && qualifies(e)) {
      const size_t before = out.size();
      AppendEntry(*c, static_cast<DWORD>(e), return_mask, &out);
      // The entry is appended first and taken off again if it made the buffer too large, which
      // saves working out its size beforehand. It is not counted, so the next call can begin with
      // it.
      if (out.size() > kMaxMemSize) {  // the buffer is full: this entry waits
        out.resize(before);
        break;
      }
      ++count;
      last = e++;
      // Reading the current entry means one entry, whatever the count asked for.
      if (return_nav == VIEW_NAV_CURRENT) break;
    }
    // e is the first entry not returned: more follow when it would qualify.
    more = return_nav != VIEW_NAV_CURRENT && qualifies(e);
  }

  // If nothing was returned the position still moves to where the skip ended. When the start was
  // before the first entry and no step was made, it is left as it was.
  if (last >= 0)
    SetPosition(x, static_cast<DWORD>(last), position);
  else if (at >= 0)
    SetPosition(x, static_cast<DWORD>(at), position);
  // A mask of zero gives entries without bytes, so no buffer is made, yet they are counted and the
  // position moves over them.
  if (count > 0 && !out.empty()) {
    DHANDLE h = NULLHANDLE;
    s = OSMemAlloc(0, static_cast<DWORD>(out.size()), &h);
    if (s != NOERROR) return s;
    std::memcpy(MemLock(h), out.data(), out.size());
    MemUnlock(h);
    // Once stored, the block belongs to the caller; without a place to store it, it is freed here
    // so it does not leak.
    if (buffer != nullptr)
      *buffer = h;
    else
      MemFree(h);
    if (buffer_length != nullptr) *buffer_length = static_cast<WORD>(out.size());
  }
  if (returned != nullptr) *returned = count;
  if (signal_flags != nullptr && more) *signal_flags = VIEW_SIGNAL_MORE;
  return NOERROR;
}

}  // namespace qv
