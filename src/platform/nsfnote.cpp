// Notes: loading a note with all its items, saving it in one transaction,
// deleting it (leaving a stub), copies and note information.
#include "platform/extmgr.h"
#include "platform/handles.h"
#include "platform/idtable.h"
#include "platform/memory.h"
#include "platform/nsf_internal.h"
#include "platform/status.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace nsf {
namespace {

void (*g_update_hook)() = nullptr;

void PutOid(BYTE* p, const ORIGINATORID& oid) {
  PutTime(p, oid.File);
  PutTime(p + 8, oid.Note);
  PutD(p + 16, oid.Sequence);
  PutTime(p + 20, oid.SequenceTime);
}
ORIGINATORID GetOid(const BYTE* p) {
  ORIGINATORID oid;
  oid.File = GetTime(p);
  oid.Note = GetTime(p + 8);
  oid.Sequence = GetD(p + 16);
  oid.SequenceTime = GetTime(p + 20);
  return oid;
}
constexpr int kOidSize = 28;

std::string Lower(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Resolves the special ids (0x8000 | class, 0xFFFF0000 | class).
STATUS ResolveSpecial(DBHANDLE db, NOTEID* id) {
  NOTEID v = *id;
  bool special = (v & 0xFFFF0000u) == NOTE_ID_SPECIAL ||
                 (v >= 0x8000u && v <= 0x8FFFu && (v & 0x7FFFu) != 0);
  if (!special) return NOERROR;
  return DbGetSpecialNoteId(db, static_cast<WORD>(SPECIAL_ID_NOTE | (v & 0x7FFF)), id);
}

// The text of a text or text-list value, entries joined by sep.
std::string ValueText(const Item& it, char sep) {
  const BYTE* v = ValueData(it.value);
  if (v == nullptr) return {};
  if (it.type == TYPE_TEXT) return std::string(reinterpret_cast<const char*>(v + 2), it.length - 2);
  if (it.type != TYPE_TEXT_LIST || it.length < 4) return {};
  WORD count = GetW(v + 2);
  size_t lens = 4;
  size_t text = 4 + 2u * count;
  if (text > it.length) return {};
  std::string r;
  for (WORD i = 0; i < count; ++i) {
    WORD n = GetW(v + lens + 2u * i);
    if (text + n > it.length) break;
    if (i) r += sep;
    r.append(reinterpret_cast<const char*>(v + text), n);
    text += n;
  }
  return r;
}

const Item* FirstLive(const Note* note, const char* name) {
  for (const Item& it : note->items)
    if (!it.deleted && NameEquals(it.name, name, std::strlen(name))) return &it;
  return nullptr;
}

// Allocates an object id inside an open transaction.
STATUS NextObjectId(sqlite3* sql, DWORD* id) {
  Stmt q(sql, "SELECT next_object_id FROM dbinfo WHERE id = 1");
  if (!q.ok() || q.step() != SQLITE_ROW) return ERR_QV_CORRUPT;
  *id = static_cast<DWORD>(sqlite3_column_int64(q.s, 0));
  Stmt u(sql, "UPDATE dbinfo SET next_object_id = ? WHERE id = 1");
  if (!u.ok()) return SqlStatus(u.rc);
  sqlite3_bind_int64(u.s, 1, static_cast<std::int64_t>(*id) + 1);
  return SqlStatus(u.step());
}

STATUS NextNoteId(sqlite3* sql, NOTEID* id) {
  Stmt q(sql, "SELECT next_note_id FROM dbinfo WHERE id = 1");
  if (!q.ok() || q.step() != SQLITE_ROW) return ERR_QV_CORRUPT;
  NOTEID v = static_cast<NOTEID>(sqlite3_column_int64(q.s, 0));
  // Ids in 0x8000-0x8FFF are kept free: they name the default notes.
  if (v >= 0x8000u && v <= 0x8FFFu) v = 0x9000u;
  *id = v;
  Stmt u(sql, "UPDATE dbinfo SET next_note_id = ? WHERE id = 1");
  if (!u.ok()) return SqlStatus(u.rc);
  sqlite3_bind_int64(u.s, 1, static_cast<std::int64_t>(v) + 4);
  return SqlStatus(u.step());
}

struct ObjectRewrite {
  DWORD serial;
  DWORD object_id;
};

// What a note's stored row says before its save: whether there is one, and
// the values its indexes are built from (the universal id found it).
struct StoredNoteRow {
  bool exists = false;
  int note_class = 0;
  bool deleted = false;
  bool has_parent = false;
  std::string parent;
  bool has_title = false;
  std::string title;
};

// Values up to this size come with the read of a note's item rows; a
// larger one is read only when everything else about its row matches.
constexpr int kInlineValueBytes = 1024;

// An item row of a note as stored: what a save compares the note's items
// with before it writes.
struct StoredItemRow {
  bool present = false;
  std::string name;
  int type = 0;
  int flags = 0;
  std::int64_t size = 0;      // bytes of the stored value
  bool value_inline = false;  // the value was small enough to come with the row
  std::string value;
};

// The item rows of a note by position; kept between saves, so that a save
// reuses the room of the last one.
struct StoredItems {
  std::vector<StoredItemRow> rows;
  size_t used = 0;  // rows [0, used) may be present
};

// Reads the note's item rows as they are stored (their values when small).
STATUS ReadStoredItems(Db* db, NOTEID id, StoredItems* stored) {
  std::vector<StoredItemRow>& rows = stored->rows;
  for (size_t i = 0; i < stored->used; ++i) rows[i].present = false;
  stored->used = 0;
  Stmt q(db->sql,
         "SELECT pos, name, type, flags, length(value), "
         "CASE WHEN length(value) <= ?2 THEN value END FROM items WHERE note_id = ?1");
  if (!q.ok()) return SqlStatus(q.rc);
  sqlite3_bind_int64(q.s, 1, id);
  sqlite3_bind_int(q.s, 2, kInlineValueBytes);
  while (q.step() == SQLITE_ROW) {
    const std::int64_t pos = sqlite3_column_int64(q.s, 0);
    // Positions are written densely from 0; one far outside that is only
    // deleted and rewritten, never compared.
    if (pos < 0 || pos > 0xFFFF) continue;
    if (static_cast<size_t>(pos) >= rows.size()) rows.resize(static_cast<size_t>(pos) + 1);
    stored->used = std::max(stored->used, static_cast<size_t>(pos) + 1);
    StoredItemRow& r = rows[static_cast<size_t>(pos)];
    r.present = true;
    const char* name = static_cast<const char*>(sqlite3_column_blob(q.s, 1));
    r.name.assign(name != nullptr ? name : "", static_cast<size_t>(sqlite3_column_bytes(q.s, 1)));
    r.type = sqlite3_column_int(q.s, 2);
    r.flags = sqlite3_column_int(q.s, 3);
    r.size = sqlite3_column_int64(q.s, 4);
    r.value_inline = sqlite3_column_type(q.s, 5) != SQLITE_NULL;
    if (r.value_inline) {
      const char* value = static_cast<const char*>(sqlite3_column_blob(q.s, 5));
      r.value.assign(value != nullptr ? value : "", static_cast<size_t>(sqlite3_column_bytes(q.s, 5)));
    }
  }
  return q.rc == SQLITE_DONE ? NOERROR : SqlStatus(q.rc);
}

// Whether the stored value at the position holds exactly these bytes.
STATUS StoredValueEquals(sqlite3* sql, NOTEID id, int pos, const void* bytes, size_t size,
                         bool* equal) {
  *equal = false;
  Stmt q(sql, "SELECT value FROM items WHERE note_id = ? AND pos = ?");
  if (!q.ok()) return SqlStatus(q.rc);
  sqlite3_bind_int64(q.s, 1, id);
  sqlite3_bind_int(q.s, 2, pos);
  const int rc = q.step();
  if (rc == SQLITE_DONE) return NOERROR;
  if (rc != SQLITE_ROW) return SqlStatus(rc);
  const void* stored = sqlite3_column_blob(q.s, 0);
  const size_t stored_size = static_cast<size_t>(sqlite3_column_bytes(q.s, 0));
  if (stored_size != size) return NOERROR;
  *equal = size == 0 || (stored != nullptr && std::memcmp(stored, bytes, size) == 0);
  return NOERROR;
}

// Writes the note's rows; everything inside the caller's transaction. An
// item row that already holds what the note has at its position is left as
// it is; one whose name stays is rewritten in place, so that the index of
// item names is only touched where a name changes; rows past the note's
// last item go.
STATUS WriteNote(Db* db, Note* note, NOTEID id, const ORIGINATORID& oid,
                 const TIMEDATE& modified, const StoredNoteRow& stored_row,
                 std::vector<ObjectRewrite>* rewrites, std::vector<DWORD>* owned) {
  sqlite3* sql = db->sql;
  thread_local StoredItems stored_items;
  // A note saved for the first time has no rows to compare with: each of
  // its items is written (replacing any row left at its place).
  if (stored_row.exists) {
    STATUS read = ReadStoredItems(db, id, &stored_items);
    if (read != NOERROR) return read;
  }
  const size_t stored_count = stored_row.exists ? stored_items.used : 0;
  const std::vector<StoredItemRow>& rows = stored_items.rows;

  Stmt ins(sql,
           "INSERT OR REPLACE INTO items (note_id, pos, name, lname, type, flags, value) "
           "VALUES (?, ?, ?, ?, ?, ?, ?)");
  Stmt upd(sql, "UPDATE items SET name = ?3, type = ?5, flags = ?6, value = ?7 "
                "WHERE note_id = ?1 AND pos = ?2");
  Stmt owner(sql, "SELECT owner_note FROM objects WHERE object_id = ?");
  Stmt own(sql, "UPDATE objects SET owner_note = ? WHERE object_id = ?");
  Stmt dup(sql,
           "INSERT INTO objects (object_id, obj_class, privileges, owner_note, data) "
           "SELECT ?, obj_class, privileges, ?, data FROM objects WHERE object_id = ?");
  Stmt put(sql,
           "INSERT INTO objects (object_id, obj_class, privileges, owner_note, data) "
           "VALUES (?, ?, ?, ?, ?)");
  if (!ins.ok() || !upd.ok() || !owner.ok() || !own.ok() || !dup.ok() || !put.ok())
    return ERR_QV_DATABASE;
  int pos = 0;
  for (Item& it : note->items) {
    if (it.deleted || (it.flags & ITEM_NOUPDATE)) continue;
    const BYTE* v = ValueData(it.value);
    if (v == nullptr) return ERR_QV_CORRUPT;
    std::vector<BYTE> patched;
    if (it.type == TYPE_OBJECT) {
      FileObject fo;
      const bool read = ReadFileObject(v, it.length, &fo, nullptr) && fo.object_id != 0;
      const auto unsaved_here = read ? db->unsaved_objects.find(fo.object_id) : db->unsaved_objects.end();
      if (unsaved_here != db->unsaved_objects.end() &&
          std::find(owned->begin(), owned->end(), fo.object_id) == owned->end()) {
        // An object allocated for this note lands with it, owned.
        const UnsavedObject& object = unsaved_here->second;
        sqlite3_bind_int64(put.s, 1, fo.object_id);
        sqlite3_bind_int(put.s, 2, object.obj_class);
        sqlite3_bind_int(put.s, 3, object.privileges);
        sqlite3_bind_int64(put.s, 4, id);
        sqlite3_bind_blob64(put.s, 5, object.data.empty() ? static_cast<const void*>("") : object.data.data(),
                            object.data.size(), SQLITE_STATIC);
        if (put.step() != SQLITE_DONE) return SqlStatus(put.rc);
        put.reset();
        owned->push_back(fo.object_id);
      } else if (read) {
        sqlite3_bind_int64(owner.s, 1, fo.object_id);
        int rc = owner.step();
        bool exists = rc == SQLITE_ROW;
        bool is_free = exists && sqlite3_column_type(owner.s, 0) == SQLITE_NULL;
        bool is_ours = exists && !is_free &&
                       static_cast<NOTEID>(sqlite3_column_int64(owner.s, 0)) == id;
        owner.reset();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return SqlStatus(rc);
        DWORD object_id = fo.object_id;
        if (exists && !is_free && !is_ours) {
          // Another note owns the object (a saved copy): give this note its own.
          STATUS s = NextObjectId(sql, &object_id);
          if (s != NOERROR) return s;
          sqlite3_bind_int64(dup.s, 1, object_id);
          sqlite3_bind_int64(dup.s, 2, id);
          sqlite3_bind_int64(dup.s, 3, fo.object_id);
          if (dup.step() != SQLITE_DONE) return SqlStatus(dup.rc);
          dup.reset();
          patched.assign(v, v + it.length);
          PutD(patched.data() + 4, object_id);
          rewrites->push_back({it.serial, object_id});
        } else if (is_free) {
          // Only a free object takes its owner here: setting the owner an
          // object already has would make SQLite rewrite its row, bytes and
          // all, on every save of the note.
          sqlite3_bind_int64(own.s, 1, id);
          sqlite3_bind_int64(own.s, 2, object_id);
          if (own.step() != SQLITE_DONE) return SqlStatus(own.rc);
          own.reset();
        }
        if (exists) owned->push_back(object_id);
      }
    }
    const BYTE* stored = patched.empty() ? v : patched.data();
    const void* bytes = it.length > 2 ? static_cast<const void*>(stored + 2) : "";
    const size_t size = it.length - 2;
    const int at = pos++;
    const StoredItemRow* row =
        static_cast<size_t>(at) < stored_count && rows[static_cast<size_t>(at)].present
            ? &rows[static_cast<size_t>(at)]
            : nullptr;
    if (row != nullptr && row->name == it.name && row->type == it.type &&
        row->flags == it.flags && row->size == static_cast<std::int64_t>(size)) {
      bool equal = false;
      if (row->value_inline) {
        equal = row->value.size() == size && (size == 0 || std::memcmp(row->value.data(), bytes, size) == 0);
      } else {
        STATUS compared = StoredValueEquals(sql, id, at, bytes, size, &equal);
        if (compared != NOERROR) return compared;
      }
      if (equal) continue;
    }
    const bool same_name =
        row != nullptr && NameEquals(row->name, it.name.data(), it.name.size());
    Stmt& write = same_name ? upd : ins;
    sqlite3_bind_int64(write.s, 1, id);
    sqlite3_bind_int(write.s, 2, at);
    sqlite3_bind_blob(write.s, 3, it.name.data(), static_cast<int>(it.name.size()), SQLITE_STATIC);
    std::string lname;
    if (!same_name) {
      lname = Lower(it.name);
      sqlite3_bind_text(write.s, 4, lname.c_str(), static_cast<int>(lname.size()), SQLITE_STATIC);
    }
    sqlite3_bind_int(write.s, 5, it.type);
    sqlite3_bind_int(write.s, 6, it.flags);
    sqlite3_bind_blob64(write.s, 7, bytes, size, SQLITE_STATIC);
    if (write.step() != SQLITE_DONE) return SqlStatus(write.rc);
    write.reset();
  }
  {
    // Rows past the last item the note holds now.
    Stmt del(sql, "DELETE FROM items WHERE note_id = ? AND pos >= ?");
    if (!del.ok()) return SqlStatus(del.rc);
    sqlite3_bind_int64(del.s, 1, id);
    sqlite3_bind_int(del.s, 2, pos);
    if (del.step() != SQLITE_DONE) return SqlStatus(del.rc);
  }

  // Objects this note owned and no longer references go.
  {
    Stmt q(sql, "SELECT object_id FROM objects WHERE owner_note = ?");
    Stmt drop(sql, "DELETE FROM objects WHERE object_id = ?");
    if (!q.ok() || !drop.ok()) return ERR_QV_DATABASE;
    sqlite3_bind_int64(q.s, 1, id);
    std::vector<DWORD> stale;
    while (q.step() == SQLITE_ROW) {
      DWORD o = static_cast<DWORD>(sqlite3_column_int64(q.s, 0));
      if (std::find(owned->begin(), owned->end(), o) == owned->end()) stale.push_back(o);
    }
    if (q.rc != SQLITE_DONE) return SqlStatus(q.rc);
    for (DWORD o : stale) {
      sqlite3_bind_int64(drop.s, 1, o);
      if (drop.step() != SQLITE_DONE) return SqlStatus(drop.rc);
      drop.reset();
    }
  }

  // Columns copied from items, for lookups without loading notes.
  std::string parent;
  if (const Item* ref = FirstLive(note, "$REF")) {
    const BYTE* v = ValueData(ref->value);
    if (ref->type == TYPE_NOTEREF_LIST && v && ref->length >= 4 + 16 && GetW(v + 2) > 0) {
      UNID u;
      u.File = GetTime(v + 4);
      u.Note = GetTime(v + 12);
      parent = UnidText(u);
    }
  }
  std::string title;
  if (const Item* t = FirstLive(note, "$TITLE")) title = ValueText(*t, '|');
  std::string flags;
  if (const Item* f = FirstLive(note, "$Flags")) flags = ValueText(*f, ' ');
  std::string profile;
  if (const Item* n = FirstLive(note, "$Name")) {
    std::string v = ValueText(*n, ' ');
    if (Lower(v).rfind("$profile", 0) == 0) profile = Lower(v);
  }

  // A design note written changes what design lookups find.
  if ((note->note_class & 0x7FFF) != NOTE_CLASS_DOCUMENT) DesignChanged();
  // A stored note whose indexed values stay (its class, parent, design
  // title, and not a deletion stub) has the rest of its row rewritten in
  // place: its index entries are left as they are.
  const bool keys_stay = stored_row.exists && !stored_row.deleted &&
                         stored_row.note_class == note->note_class &&
                         stored_row.has_parent == !parent.empty() &&
                         (parent.empty() || stored_row.parent == parent) &&
                         stored_row.has_title == !title.empty() &&
                         (title.empty() || stored_row.title == title);
  Stmt up(sql, keys_stay
                   ? "UPDATE notes SET oid = ?3, sequence = ?4, note_flags = ?6, modified = ?7, "
                     "modified_key = ?8, design_flags = ?11, profile_key = ?12 WHERE note_id = ?1"
                   : "INSERT OR REPLACE INTO notes (note_id, unid, oid, sequence, note_class, "
                     "note_flags, modified, modified_key, parent_unid, design_title, design_flags, "
                     "profile_key, deleted) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)");
  if (!up.ok()) return SqlStatus(up.rc);
  BYTE oidb[kOidSize];
  PutOid(oidb, oid);
  BYTE mod[8];
  PutTime(mod, modified);
  UNID u{oid.File, oid.Note};
  std::string unid = UnidText(u);
  sqlite3_bind_int64(up.s, 1, id);
  sqlite3_bind_blob(up.s, 3, oidb, kOidSize, SQLITE_TRANSIENT);
  sqlite3_bind_int64(up.s, 4, oid.Sequence);
  sqlite3_bind_int(up.s, 6, note->flags);
  sqlite3_bind_blob(up.s, 7, mod, 8, SQLITE_TRANSIENT);
  sqlite3_bind_int64(up.s, 8, TimeKey(modified));
  auto bind_opt = [&](int i, const std::string& s) {
    if (s.empty())
      sqlite3_bind_null(up.s, i);
    else
      sqlite3_bind_text(up.s, i, s.c_str(), -1, SQLITE_TRANSIENT);
  };
  if (!keys_stay) {
    sqlite3_bind_text(up.s, 2, unid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(up.s, 5, note->note_class);
    bind_opt(9, parent);
    bind_opt(10, title);
  }
  bind_opt(11, flags);
  bind_opt(12, profile);
  if (up.step() != SQLITE_DONE) return SqlStatus(up.rc);
  return NOERROR;
}

}  // namespace

void FreeItems(Note* note) {
  for (Item& it : note->items) {
    if (it.value != NULLHANDLE) MemFree(it.value);
    it.value = NULLHANDLE;
  }
  note->items.clear();
  note->file_names.clear();
  note->file_names_built = false;
}

STATUS LoadNote(DBHANDLE handle, Db* db, NOTEID id, Note* note) {
  Stmt q(db->sql,
         "SELECT oid, note_class, note_flags, modified, deleted FROM notes WHERE note_id = ?");
  if (!q.ok()) return SqlStatus(q.rc);
  sqlite3_bind_int64(q.s, 1, id);
  if (q.step() != SQLITE_ROW) return q.rc == SQLITE_DONE ? ERR_QV_NOT_FOUND : SqlStatus(q.rc);
  if (sqlite3_column_int(q.s, 4) != 0) return ERR_QV_NOT_FOUND;  // a deletion stub
  if (sqlite3_column_bytes(q.s, 0) != kOidSize || sqlite3_column_bytes(q.s, 3) != 8)
    return ERR_QV_CORRUPT;
  note->db = handle;
  note->id = id;
  note->oid = GetOid(static_cast<const BYTE*>(sqlite3_column_blob(q.s, 0)));
  note->note_class = static_cast<WORD>(sqlite3_column_int(q.s, 1));
  note->flags = static_cast<WORD>(sqlite3_column_int(q.s, 2));
  note->modified = GetTime(static_cast<const BYTE*>(sqlite3_column_blob(q.s, 3)));

  Stmt items(db->sql,
             "SELECT name, type, flags, value FROM items WHERE note_id = ? ORDER BY pos");
  if (!items.ok()) return SqlStatus(items.rc);
  sqlite3_bind_int64(items.s, 1, id);
  while (items.step() == SQLITE_ROW) {
    std::string name(static_cast<const char*>(sqlite3_column_blob(items.s, 0)) ?: "",
                     sqlite3_column_bytes(items.s, 0));
    auto type = static_cast<WORD>(sqlite3_column_int(items.s, 1));
    auto flags = static_cast<WORD>(sqlite3_column_int(items.s, 2));
    const void* v = sqlite3_column_blob(items.s, 3);
    auto n = static_cast<DWORD>(sqlite3_column_bytes(items.s, 3));
    STATUS s = AppendItem(note, flags, name, type, v, n, nullptr);
    if (s != NOERROR) return s;
  }
  return items.rc == SQLITE_DONE ? NOERROR : SqlStatus(items.rc);
}

STATUS CopyNoteObjects(Note* note, DBHANDLE from, DBHANDLE to) {
  Db* src = nullptr;
  STATUS s = GetOpenDb(from, &src);
  if (s != NOERROR) return s;
  for (Item& it : note->items) {
    if (it.deleted || it.type != TYPE_OBJECT) continue;
    BYTE* v = ValueData(it.value);
    FileObject fo;
    if (!ReadFileObject(v, it.length, &fo, nullptr) || fo.object_id == 0) continue;
    std::vector<BYTE> bytes;
    s = ReadObjectBytes(src, fo.object_id, &bytes);
    if (s == ERR_QV_NOT_FOUND) continue;
    if (s != NOERROR) return s;
    DWORD id = 0;
    s = AllocObjectWithBytes(to, bytes, &id);
    if (s != NOERROR) return s;
    PutD(v + 4, id);
  }
  return NOERROR;
}

void SetUpdateHook(void (*hook)()) { g_update_hook = hook; }

bool IsMailBox(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string name = Lower(slash == std::string::npos ? path : path.substr(slash + 1));
  if (name == "mail.box") return true;
  constexpr int kNumberedMailBoxes = 10;  // mail1.box to mail10.box
  for (int i = 1; i <= kNumberedMailBoxes; ++i)
    if (name == "mail" + std::to_string(i) + ".box") return true;
  return false;
}

// The id table of the note's direct responses: saved notes whose $REF names
// this note's universal id (deletion stubs left out). The note owns the
// table; it is freed when the note is closed.
namespace {
STATUS LoadResponses(Db* db, Note* note) {
  STATUS s = IdTableCreate(sizeof(NOTEID), &note->responses);
  if (s != NOERROR) return s;
  Stmt q(db->sql, "SELECT note_id FROM notes WHERE parent_unid = ? AND deleted = 0");
  if (!q.ok()) return SqlStatus(q.rc);
  std::string unid = UnidText(UNID{note->oid.File, note->oid.Note});
  sqlite3_bind_text(q.s, 1, unid.c_str(), -1, SQLITE_TRANSIENT);
  while (q.step() == SQLITE_ROW) {
    s = IdTableInsert(note->responses, static_cast<NOTEID>(sqlite3_column_int64(q.s, 0)), nullptr);
    if (s != NOERROR) return s;
  }
  return q.rc == SQLITE_DONE ? NOERROR : SqlStatus(q.rc);
}
}  // namespace

}  // namespace nsf

using namespace nsf;

void NsfSetUpdateTestHook(void (*hook)()) { nsf::SetUpdateHook(hook); }

STATUS NoteOpenEx(DBHANDLE db, NOTEID id, DWORD flags, NOTEHANDLE* out) {
  if (out == nullptr) return ERR_QV_BAD_ARGUMENT;
  *out = NULLHANDLE;
  Db* d = nullptr;
  STATUS s = GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  s = ResolveSpecial(db, &id);
  if (s != NOERROR) return s;
  auto* note = new Note();
  {
    // A consistent snapshot of the note, its items and its responses.
    ReadSnapshot snapshot(d->sql);
    s = LoadNote(db, d, id, note);
    if (s == NOERROR && (flags & OPEN_RESPONSE_ID_TABLE) != 0)
      s = LoadResponses(d, note);
  }
  if (s != NOERROR) {
    if (note->responses != NULLHANDLE) IdTableFree(note->responses);
    FreeItems(note);
    delete note;
    return s;
  }
  // Stored MIME is never converted, so the MIME open flags change nothing.
  NOTEHANDLE h = HandleAlloc(kHandleNote, note);
  if (h == NULLHANDLE) {
    FreeItems(note);
    delete note;
    return ERR_QV_NO_MEMORY;
  }
  *out = h;
  return NOERROR;
}

STATUS NoteOpen(DBHANDLE db, NOTEID id, WORD flags, NOTEHANDLE* note) {
  return NoteOpenEx(db, id, flags, note);
}

STATUS NoteOpenByUnid(DBHANDLE db, const UNID* unid, WORD flags, NOTEHANDLE* note) {
  NOTEID id = 0;
  STATUS s = NoteGetInfoByUnid(db, unid, &id, nullptr, nullptr, nullptr);
  if (s != NOERROR) return s;
  return NoteOpenEx(db, id, flags, note);
}

STATUS NoteCreate(DBHANDLE db, NOTEHANDLE* out) {
  if (out == nullptr) return ERR_QV_BAD_ARGUMENT;
  *out = NULLHANDLE;
  Db* d = nullptr;
  STATUS s = GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  auto* note = new Note();
  note->db = db;
  DbNewOriginatorId(db, &note->oid);
  note->modified = note->oid.Note;
  NOTEHANDLE h = HandleAlloc(kHandleNote, note);
  if (h == NULLHANDLE) {
    delete note;
    return ERR_QV_NO_MEMORY;
  }
  *out = h;
  return NOERROR;
}

namespace {
STATUS StoreNote(NOTEHANDLE handle, WORD flags);
}  // namespace

STATUS NSFNoteUpdate(NOTEHANDLE handle, WORD flags) {
  Note* note = GetNote(handle);
  if (note == nullptr) return ERR_QV_INVALID_HANDLE;
  Db* db = nullptr;
  STATUS s = GetOpenDb(note->db, &db);
  if (s != NOERROR) return s;
  if (!IsMailBox(db->expanded)) return StoreNote(handle, flags);
  // The hooks see the note before anything is written, outside any
  // transaction: they may change it and save other notes. One that answers
  // other than EM_CONTINUE ends the update with nothing written. After the
  // write they are told how it went.
  const std::uint64_t args[] = {handle, flags};
  s = HookDispatch(EM_NSFNOTEUPDATEMAILBOX, EM_BEFORE, NOERROR, args);
  if (s != EM_CONTINUE) return s;
  s = StoreNote(handle, flags);
  HookDispatch(EM_NSFNOTEUPDATEMAILBOX, EM_AFTER, s, args);
  return s;
}

namespace {

// The write of NSFNoteUpdate, after the hooks' before call.
STATUS StoreNote(NOTEHANDLE handle, WORD flags) {
  Note* note = GetNote(handle);  // a hook may have closed it
  if (note == nullptr) return ERR_QV_INVALID_HANDLE;
  Db* db = nullptr;
  STATUS s = GetOpenDb(note->db, &db);
  if (s != NOERROR) return s;
  if ((flags & UPDATE_DELETED) != 0)
    return note->id == 0 ? ERR_QV_NOT_FOUND : NoteDelete(note->db, note->id, flags & UPDATE_NOREVISION);

  Transaction tx(db->sql);
  if (tx.status() != NOERROR) return tx.status();
  UNID unid{note->oid.File, note->oid.Note};
  std::string unid_text = UnidText(unid);
  NOTEID id = note->id;
  DWORD stored_sequence = 0;
  StoredNoteRow stored_row;
  {
    // A note with the same universal id is replaced (its id is kept).
    Stmt q(db->sql,
           "SELECT note_id, sequence, note_class, deleted, parent_unid, design_title "
           "FROM notes WHERE unid = ?");
    if (!q.ok()) return SqlStatus(q.rc);
    sqlite3_bind_text(q.s, 1, unid_text.c_str(), -1, SQLITE_TRANSIENT);
    if (q.step() == SQLITE_ROW) {
      NOTEID found = static_cast<NOTEID>(sqlite3_column_int64(q.s, 0));
      stored_sequence = static_cast<DWORD>(sqlite3_column_int64(q.s, 1));
      stored_row.exists = true;
      stored_row.note_class = sqlite3_column_int(q.s, 2);
      stored_row.deleted = sqlite3_column_int(q.s, 3) != 0;
      stored_row.has_parent = sqlite3_column_type(q.s, 4) != SQLITE_NULL;
      if (stored_row.has_parent)
        stored_row.parent.assign(reinterpret_cast<const char*>(sqlite3_column_text(q.s, 4)),
                                 static_cast<size_t>(sqlite3_column_bytes(q.s, 4)));
      stored_row.has_title = sqlite3_column_type(q.s, 5) != SQLITE_NULL;
      if (stored_row.has_title)
        stored_row.title.assign(reinterpret_cast<const char*>(sqlite3_column_text(q.s, 5)),
                                static_cast<size_t>(sqlite3_column_bytes(q.s, 5)));
      if (id == 0) id = found;
      if (found != id) return ERR_QV_BAD_ARGUMENT;  // another note has this universal id
      // Saved elsewhere since this copy was opened: writing it would lose
      // that save.
      if ((flags & UPDATE_FORCE) == 0 && stored_sequence > note->oid.Sequence)
        return ERR_QV_NOTE_CHANGED;
    } else if (q.rc != SQLITE_DONE) {
      return SqlStatus(q.rc);
    }
  }
  if (id == 0) {
    s = NextNoteId(db->sql, &id);
    if (s != NOERROR) return s;
  }
  ORIGINATORID oid = note->oid;
  TIMEDATE now = note->modified;
  if ((flags & UPDATE_NOREVISION) == 0) {
    oid.Sequence = std::max(oid.Sequence, stored_sequence) + 1;
    now = NowTimeDate();
    oid.SequenceTime = now;
  }
  std::vector<ObjectRewrite> rewrites;
  std::vector<DWORD> owned;
  s = WriteNote(db, note, id, oid, now, stored_row, &rewrites, &owned);
  if (s != NOERROR) return s;
  s = FullTextNoteWritten(db, note, id);
  if (s != NOERROR) return s;
  if (g_update_hook != nullptr) g_update_hook();
  s = tx.Commit();
  if (s != NOERROR) return s;

  // Committed: the note in memory follows.
  note->id = id;
  note->oid = oid;
  note->modified = now;
  for (const ObjectRewrite& r : rewrites) {
    if (Item* it = FindItem(note, r.serial)) PutD(ValueData(it->value) + 4, r.object_id);
  }
  for (DWORD o : owned) db->unsaved_objects.erase(o);
  return NOERROR;
}

}  // namespace

STATUS NoteClose(NOTEHANDLE note) {
  RegisterKinds();
  if (HandleKindOf(note) != kHandleNote) return ERR_QV_INVALID_HANDLE;
  return HandleFree(note);
}

STATUS NoteDelete(DBHANDLE handle, NOTEID id, WORD flags) {
  Db* db = nullptr;
  STATUS s = GetOpenDb(handle, &db);
  if (s != NOERROR) return s;
  s = ResolveSpecial(handle, &id);
  if (s != NOERROR) return s;
  Transaction tx(db->sql);
  if (tx.status() != NOERROR) return tx.status();
  Stmt q(db->sql, "SELECT oid, deleted, modified, note_class FROM notes WHERE note_id = ?");
  if (!q.ok()) return SqlStatus(q.rc);
  sqlite3_bind_int64(q.s, 1, id);
  if (q.step() != SQLITE_ROW) return q.rc == SQLITE_DONE ? ERR_QV_NOT_FOUND : SqlStatus(q.rc);
  if (sqlite3_column_int(q.s, 1) != 0) return ERR_QV_NOT_FOUND;
  if (sqlite3_column_bytes(q.s, 0) != kOidSize || sqlite3_column_bytes(q.s, 2) != 8) return ERR_QV_CORRUPT;
  ORIGINATORID oid = GetOid(static_cast<const BYTE*>(sqlite3_column_blob(q.s, 0)));
  if ((sqlite3_column_int(q.s, 3) & 0x7FFF) != NOTE_CLASS_DOCUMENT) DesignChanged();
  TIMEDATE now = GetTime(static_cast<const BYTE*>(sqlite3_column_blob(q.s, 2)));
  if ((flags & UPDATE_NOREVISION) == 0) {
    now = NowTimeDate();
    oid.Sequence += 1;
    oid.SequenceTime = now;
  }
  BYTE oidb[kOidSize];
  PutOid(oidb, oid);
  BYTE mod[8];
  PutTime(mod, now);
  const char* const steps[] = {"DELETE FROM items WHERE note_id = ?1",
                               "DELETE FROM objects WHERE owner_note = ?1",
                               "DELETE FROM folder_entries WHERE note_id = ?1"};
  for (const char* sql : steps) {
    Stmt st(db->sql, sql);
    if (!st.ok()) return SqlStatus(st.rc);
    sqlite3_bind_int64(st.s, 1, id);
    if (st.step() != SQLITE_DONE) return SqlStatus(st.rc);
  }
  Stmt up(db->sql,
          "UPDATE notes SET deleted = 1, oid = ?, sequence = ?, modified = ?, modified_key = ?, "
          "design_title = NULL, design_flags = NULL, profile_key = NULL WHERE note_id = ?");
  if (!up.ok()) return SqlStatus(up.rc);
  sqlite3_bind_blob(up.s, 1, oidb, kOidSize, SQLITE_TRANSIENT);
  sqlite3_bind_int64(up.s, 2, oid.Sequence);
  sqlite3_bind_blob(up.s, 3, mod, 8, SQLITE_TRANSIENT);
  sqlite3_bind_int64(up.s, 4, TimeKey(now));
  sqlite3_bind_int64(up.s, 5, id);
  if (up.step() != SQLITE_DONE) return SqlStatus(up.rc);
  return tx.Commit();
}

STATUS NoteCopy(NOTEHANDLE handle, NOTEHANDLE* copy) {
  Note* note = GetNote(handle);
  if (note == nullptr) return ERR_QV_INVALID_HANDLE;
  if (copy == nullptr) return ERR_QV_BAD_ARGUMENT;
  auto* c = new Note();
  c->db = note->db;
  c->id = note->id;
  c->oid = note->oid;
  c->note_class = note->note_class;
  c->flags = note->flags;
  c->modified = note->modified;
  for (const Item& it : note->items) {
    if (it.deleted) continue;
    const BYTE* v = ValueData(it.value);
    STATUS s = AppendItem(c, it.flags, it.name, it.type, v ? v + 2 : nullptr, it.length - 2, nullptr);
    if (s != NOERROR) {
      FreeItems(c);
      delete c;
      return s;
    }
  }
  NOTEHANDLE h = HandleAlloc(kHandleNote, c);
  if (h == NULLHANDLE) {
    FreeItems(c);
    delete c;
    return ERR_QV_NO_MEMORY;
  }
  *copy = h;
  return NOERROR;
}

void NoteGetInfo(NOTEHANDLE handle, WORD what, void* value) {
  Note* note = GetNote(handle);
  if (note == nullptr || value == nullptr) return;
  switch (what) {
    case _NOTE_DB:
      *static_cast<DBHANDLE*>(value) = note->db;
      break;
    case _NOTE_ID:
      *static_cast<NOTEID*>(value) = note->id;
      break;
    case _NOTE_OID:
      *static_cast<ORIGINATORID*>(value) = note->oid;
      break;
    case _NOTE_CLASS:
      *static_cast<WORD*>(value) = note->note_class;
      break;
    case _NOTE_MODIFIED:
      *static_cast<TIMEDATE*>(value) = note->modified;
      break;
    case _NOTE_FLAGS:
      *static_cast<WORD*>(value) = note->flags;
      break;
    case _NOTE_RESPONSES:
      *static_cast<DHANDLE*>(value) = note->responses;
      break;
    default:
      break;
  }
}

void NoteSetInfo(NOTEHANDLE handle, WORD what, const void* value) {
  Note* note = GetNote(handle);
  if (note == nullptr || value == nullptr) return;
  switch (what) {
    case _NOTE_DB: {
      DBHANDLE to = *static_cast<const DBHANDLE*>(value);
      if (to == note->db) break;
      // Attachment objects live in their database: the note takes copies
      // into the new one (dropped again when it is never saved there).
      if (GetDb(to) == nullptr) break;
      if (CopyNoteObjects(note, note->db, to) == NOERROR) note->db = to;
      break;
    }
    case _NOTE_ID:
      note->id = *static_cast<const NOTEID*>(value);
      break;
    case _NOTE_OID:
      note->oid = *static_cast<const ORIGINATORID*>(value);
      break;
    case _NOTE_CLASS:
      // A note leaving or joining a design class changes what design
      // lookups find once it is saved.
      if (note->note_class != *static_cast<const WORD*>(value)) DesignChanged();
      note->note_class = *static_cast<const WORD*>(value);
      break;
    case _NOTE_MODIFIED:
      note->modified = *static_cast<const TIMEDATE*>(value);
      break;
    case _NOTE_FLAGS:
      note->flags = *static_cast<const WORD*>(value);
      break;
    default:
      break;
  }
}

STATUS NoteGetInfoById(DBHANDLE handle, NOTEID id, ORIGINATORID* oid, TIMEDATE* modified,
                       WORD* note_class) {
  Db* db = nullptr;
  STATUS s = GetOpenDb(handle, &db);
  if (s != NOERROR) return s;
  s = ResolveSpecial(handle, &id);
  if (s != NOERROR) return s;
  Stmt q(db->sql, "SELECT oid, modified, note_class, deleted FROM notes WHERE note_id = ?");
  if (!q.ok()) return SqlStatus(q.rc);
  sqlite3_bind_int64(q.s, 1, id);
  if (q.step() != SQLITE_ROW) return q.rc == SQLITE_DONE ? ERR_QV_NOT_FOUND : SqlStatus(q.rc);
  if (sqlite3_column_bytes(q.s, 0) != kOidSize || sqlite3_column_bytes(q.s, 1) != 8)
    return ERR_QV_CORRUPT;
  if (oid != nullptr) *oid = GetOid(static_cast<const BYTE*>(sqlite3_column_blob(q.s, 0)));
  if (modified != nullptr) *modified = GetTime(static_cast<const BYTE*>(sqlite3_column_blob(q.s, 1)));
  if (note_class != nullptr) {
    *note_class = static_cast<WORD>(sqlite3_column_int(q.s, 2));
    if (sqlite3_column_int(q.s, 3) != 0) *note_class |= NOTE_CLASS_NOTIFYDELETION;
  }
  return NOERROR;
}

STATUS NoteGetInfoByUnid(DBHANDLE handle, const UNID* unid, NOTEID* id, ORIGINATORID* oid,
                         TIMEDATE* modified, WORD* note_class) {
  Db* db = nullptr;
  STATUS s = GetOpenDb(handle, &db);
  if (s != NOERROR) return s;
  if (unid == nullptr) return ERR_QV_BAD_ARGUMENT;
  Stmt q(db->sql, "SELECT note_id, deleted FROM notes WHERE unid = ?");
  if (!q.ok()) return SqlStatus(q.rc);
  std::string text = UnidText(*unid);
  sqlite3_bind_text(q.s, 1, text.c_str(), -1, SQLITE_TRANSIENT);
  if (q.step() != SQLITE_ROW) return q.rc == SQLITE_DONE ? ERR_QV_NOT_FOUND : SqlStatus(q.rc);
  NOTEID found = static_cast<NOTEID>(sqlite3_column_int64(q.s, 0));
  if (id != nullptr) *id = found;
  return NoteGetInfoById(handle, found, oid, modified, note_class);
}

STATUS NoteCheckSignSeal(NOTEHANDLE note, BOOL* is_signed, BOOL* is_sealed) {
  if (GetNote(note) == nullptr) return ERR_QV_INVALID_HANDLE;
  if (is_signed != nullptr) *is_signed = 0;
  if (is_sealed != nullptr) *is_sealed = 0;
  return NOERROR;
}

STATUS NoteDecrypt(NOTEHANDLE note, WORD /*flags*/, const void* /*key*/) {
  return GetNote(note) == nullptr ? ERR_QV_INVALID_HANDLE : NOERROR;
}

}  // namespace qv
