// Databases as SQLite files: opening, creating, information, objects, paths.
#include "platform/dbobjects.h"
#include "platform/dbpath.h"
#include "platform/env.h"
#include "platform/handles.h"
#include "platform/memory.h"
#include "platform/nsf_internal.h"
#include "platform/os.h"
#include "platform/status.h"
#include "platform/task.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <random>

namespace qv {
namespace nsf {
namespace {

// PRAGMA application_id of our database files ("QVDB").
constexpr int kApplicationId = 0x51564442;
// 2: notes_design, the index of the design lookup.
constexpr int kSchemaVersion = 2;
constexpr int kBusyTimeoutMs = 5000;

const char* const kSchema = R"SQL(
CREATE TABLE dbinfo (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  replica_hi INTEGER NOT NULL, replica_lo INTEGER NOT NULL,
  dbid_hi INTEGER NOT NULL, dbid_lo INTEGER NOT NULL,
  title TEXT NOT NULL DEFAULT '', categories TEXT NOT NULL DEFAULT '',
  class TEXT NOT NULL DEFAULT '', design_class TEXT NOT NULL DEFAULT '',
  next_note_id INTEGER NOT NULL, next_object_id INTEGER NOT NULL,
  default_form INTEGER NOT NULL DEFAULT 0, default_view INTEGER NOT NULL DEFAULT 0);
CREATE TABLE notes (
  note_id INTEGER PRIMARY KEY,
  unid TEXT NOT NULL UNIQUE,
  oid BLOB NOT NULL,
  sequence INTEGER NOT NULL,
  note_class INTEGER NOT NULL,
  note_flags INTEGER NOT NULL DEFAULT 0,
  modified BLOB NOT NULL,
  modified_key INTEGER NOT NULL,
  parent_unid TEXT,
  design_title TEXT,
  design_flags TEXT,
  profile_key TEXT,
  deleted INTEGER NOT NULL DEFAULT 0);
CREATE INDEX notes_class ON notes (note_class);
CREATE INDEX notes_parent ON notes (parent_unid);
CREATE INDEX notes_design ON notes ((note_class & 32767)) WHERE deleted = 0 AND design_title IS NOT NULL;
CREATE TABLE items (
  note_id INTEGER NOT NULL,
  pos INTEGER NOT NULL,
  name BLOB NOT NULL,
  lname TEXT NOT NULL,
  type INTEGER NOT NULL,
  flags INTEGER NOT NULL,
  value BLOB NOT NULL,
  PRIMARY KEY (note_id, pos)) WITHOUT ROWID;
CREATE INDEX items_name ON items (lname);
CREATE TABLE objects (
  object_id INTEGER PRIMARY KEY,
  obj_class INTEGER NOT NULL,
  privileges INTEGER NOT NULL,
  owner_note INTEGER,
  data BLOB NOT NULL);
CREATE INDEX objects_owner ON objects (owner_note);
CREATE TABLE folder_entries (
  folder_id INTEGER NOT NULL,
  note_id INTEGER NOT NULL,
  PRIMARY KEY (folder_id, note_id)) WITHOUT ROWID;
)SQL";

struct ValueBlob {
  std::vector<BYTE> bytes;
};
void ReleaseValue(void* object) { delete static_cast<ValueBlob*>(object); }
void* LockValue(void* object) {
  auto* v = static_cast<ValueBlob*>(object);
  return v->bytes.empty() ? nullptr : v->bytes.data();
}

// Forgets the objects allocated through the handle that no saved note took:
// they were never written into the file.
STATUS DropPendingObjects(Db* db) {
  db->unsaved_objects.clear();
  return NOERROR;
}

void ReleaseDb(void* object) {
  auto* db = static_cast<Db*>(object);
  if (db->sql != nullptr) {
    if (db->explicit_transaction && sqlite3_get_autocommit(db->sql) == 0)
      sqlite3_exec(db->sql, "ROLLBACK", nullptr, nullptr, nullptr);
    // Objects that no saved note took are dropped.
    DropPendingObjects(db);
    CloseSql(db->sql);
  }
  delete db;
}

void ReleaseNote(void* object) {
  auto* note = static_cast<Note*>(object);
  FreeItems(note);
  if (note->responses != NULLHANDLE) MemFree(note->responses);
  delete note;
}

std::string Slashes(std::string p) {
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

bool IEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The server part names this server: empty, ServerName= (any form), or the
// common name of it.
bool IsThisServer(const std::string& server) {
  if (server.empty()) return true;
  char name[MAXUSERNAME];
  if (UserGetName(name, sizeof name) != NOERROR) return false;
  char abbrev[MAXUSERNAME];
  char canon[MAXUSERNAME];
  NameAbbreviate(name, abbrev, sizeof abbrev);
  NameCanonicalize(server.c_str(), canon, sizeof canon);
  NameParts parts;
  NameParse(name, &parts);
  return IEquals(server, name) || IEquals(server, abbrev) || IEquals(canon, name) ||
         IEquals(server, parts.CN);
}

// Resolves an opened path: splits off the server, turns "\" into "/" and
// places relative paths under the data directory.
STATUS ResolvePath(const char* path, std::string* expanded, std::string* canonical) {
  if (path == nullptr) return ERR_QV_BAD_ARGUMENT;
  char server[MAXPATH];
  char file[MAXPATH];
  STATUS s = PathSplitNet(path, nullptr, server, file);
  if (s != NOERROR) return s;
  if (!IsThisServer(server)) return ERR_QV_SERVER_NOT_REACHABLE;
  std::string p = Slashes(file);
  std::string dir = DataDirectory();
  if (p.empty()) {
    *expanded = dir;
    *canonical = "";
    return NOERROR;
  }
  if (p[0] == '/') {
    *expanded = p;
    std::string prefix = dir + "/";
    *canonical = p.compare(0, prefix.size(), prefix) == 0 ? p.substr(prefix.size()) : p;
  } else {
    *expanded = dir.empty() ? p : dir + "/" + p;
    *canonical = p;
  }
  return NOERROR;
}

STATUS OpenSql(const std::string& file, int flags, sqlite3** out) {
  sqlite3* sql = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &sql, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    CloseSql(sql);
    return rc == SQLITE_CANTOPEN ? ERR_NOEXIST : ERR_QV_DATABASE;
  }
  sqlite3_busy_timeout(sql, kBusyTimeoutMs);
  sqlite3_extended_result_codes(sql, 0);
  *out = sql;
  return NOERROR;
}

// True when the file starts with SQLite's header carrying our application
// id (big-endian at byte 68): one of ours, whatever state the rest is in.
bool HeaderIsOurs(const std::string& file) {
  unsigned char header[100] = {};
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return false;
  const size_t got = std::fread(header, 1, sizeof header, f);
  std::fclose(f);
  const auto id = static_cast<int>(static_cast<unsigned>(header[68]) << 24 | static_cast<unsigned>(header[69]) << 16 |
                                   static_cast<unsigned>(header[70]) << 8 | header[71]);
  return got == sizeof header && std::memcmp(header, "SQLite format 3", 16) == 0 && id == kApplicationId;
}

// Checks that the file is one of our databases and sets the connection up.
// One of ours that SQLite cannot read further is damaged.
STATUS CheckOurs(sqlite3* sql, const std::string& file) {
  Stmt app(sql, "PRAGMA application_id");
  const int rc = app.ok() ? app.step() : app.rc;
  if (rc != SQLITE_ROW) {
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return ERR_QV_LOCKED;
    // A write the file system refused while the connection set up its log
    // and shared-memory files (the disk or the file-size limit took no
    // more) is no damage: the status says what happened.
    if (rc == SQLITE_IOERR || rc == SQLITE_FULL) {
      errno = sqlite3_system_errno(sql);
      const STATUS refused = SqlStatus(rc);
      if (refused != ERR_QV_CORRUPT) return refused;
    }
    if (!HeaderIsOurs(file)) return ERR_QV_NOT_A_DATABASE;
    // A sound file in a folder or on a mount that takes no writes cannot
    // get its log files: that is no damage.
    const std::string folder = std::filesystem::path(file).parent_path().string();
    if (access(file.c_str(), W_OK) != 0 || access(folder.empty() ? "." : folder.c_str(), W_OK) != 0)
      return ERR_QV_READ_ONLY;
    return ERR_QV_CORRUPT;
  }
  if (sqlite3_column_int(app.s, 0) != kApplicationId) return ERR_QV_NOT_A_DATABASE;
  sqlite3_exec(sql, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(sql, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  // A save's statement journal and any sort SQLite needs stay in memory:
  // they are small, and as temporary files they cost a file per save.
  sqlite3_exec(sql, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
  return NOERROR;
}

// Brings a database made by an earlier version up to the current schema:
// the design lookup's index (version 2). A database that takes no writes
// now (read only, or held by another writer past the busy wait) is used as
// it is: its lookups read the notes table instead of the index.
void UpgradeSchema(sqlite3* sql) {
  int version = 0;
  {
    Stmt q(sql, "PRAGMA user_version");
    if (!q.ok() || q.step() != SQLITE_ROW) return;
    version = sqlite3_column_int(q.s, 0);
  }
  if (version >= kSchemaVersion) return;
  if (sqlite3_exec(sql, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
  char pragma[40];
  std::snprintf(pragma, sizeof pragma, "PRAGMA user_version=%d", kSchemaVersion);
  int rc = sqlite3_exec(sql,
                        "CREATE INDEX IF NOT EXISTS notes_design ON notes ((note_class & 32767)) "
                        "WHERE deleted = 0 AND design_title IS NOT NULL",
                        nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(sql, pragma, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK && sqlite3_get_autocommit(sql) == 0)
    sqlite3_exec(sql, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::atomic<DWORD> g_unid_counter{0};

}  // namespace

void RegisterKinds() {
  static std::once_flag once;
  std::call_once(once, [] {
    HandleRegisterKind(kHandleValue, ReleaseValue, LockValue);
    HandleRegisterKind(kHandleDatabase, ReleaseDb, nullptr);
    HandleRegisterKind(kHandleNote, ReleaseNote, nullptr);
  });
}

DHANDLE NewValue(WORD type, const void* data, DWORD length) {
  RegisterKinds();
  auto* v = new ValueBlob();
  // The type word, then the given bytes copied once; without data, zeroes
  // for the caller to build the value in.
  v->bytes.resize(2);
  PutW(v->bytes.data(), type);
  if (length > 0 && data != nullptr) {
    const auto* from = static_cast<const BYTE*>(data);
    v->bytes.reserve(static_cast<size_t>(length) + 2);
    v->bytes.insert(v->bytes.end(), from, from + length);
  } else {
    v->bytes.resize(static_cast<size_t>(length) + 2);
  }
  DHANDLE h = HandleAlloc(static_cast<HandleKind>(kHandleValue), v);
  if (h == NULLHANDLE) delete v;
  return h;
}

DHANDLE NewBuffer(const void* data, DWORD length) {
  RegisterKinds();
  auto* v = new ValueBlob();
  // One byte at least, so that a locked empty buffer still has an address.
  v->bytes.resize(length ? length : 1);
  if (length > 0 && data != nullptr) std::memcpy(v->bytes.data(), data, length);
  DHANDLE h = HandleAlloc(static_cast<HandleKind>(kHandleValue), v);
  if (h == NULLHANDLE) delete v;
  return h;
}

BYTE* ValueData(DHANDLE value) {
  auto* v = static_cast<ValueBlob*>(HandleLookup(value, static_cast<HandleKind>(kHandleValue)));
  return v == nullptr || v->bytes.empty() ? nullptr : v->bytes.data();
}

Db* GetDb(DBHANDLE handle) {
  RegisterKinds();
  return static_cast<Db*>(HandleLookup(handle, kHandleDatabase));
}

Note* GetNote(NOTEHANDLE handle) {
  RegisterKinds();
  return static_cast<Note*>(HandleLookup(handle, kHandleNote));
}

STATUS GetOpenDb(DBHANDLE handle, Db** db) {
  Db* d = GetDb(handle);
  if (d == nullptr) return ERR_QV_INVALID_HANDLE;
  if (d->is_directory || d->sql == nullptr) return ERR_QV_NOT_A_DATABASE;
  *db = d;
  return NOERROR;
}

STATUS SqlStatus(int rc) {
  switch (rc) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return NOERROR;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERR_QV_LOCKED;
    // Met after the file opened as one of ours: damage, like a corrupt page
    // or a failed read.
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return ERR_QV_CORRUPT;
    // A write the file system refused is no damage: the disk or the file-size
    // limit took no more (SQLite keeps the call's errno), or the folder or
    // mount turned read-only.
    case SQLITE_IOERR:
      if (IsDiskFullError(errno)) return ERR_QV_DISK_FULL;
      if (errno == EROFS || errno == EACCES || errno == EPERM) return ERR_QV_READ_ONLY;
      return ERR_QV_CORRUPT;
    case SQLITE_FULL:
      return ERR_QV_DISK_FULL;
    case SQLITE_CANTOPEN:
      return ERR_QV_IO;
    case SQLITE_READONLY:
      return ERR_QV_READ_ONLY;
    case SQLITE_NOMEM:
      return ERR_QV_NO_MEMORY;
    case SQLITE_TOOBIG:
      return ERR_QV_TOO_LARGE;
    default:
      return ERR_QV_DATABASE;
  }
}

namespace {

// The kept statements of each connection, by the address of their text (the
// text is compared as well, since a text built at run time may reuse an
// address), with a flag for a statement in use.
struct KeptStatement {
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
};
struct StatementCache {
  std::mutex mu;
  std::unordered_map<sqlite3*, std::unordered_map<const char*, KeptStatement>> by_connection;
};
StatementCache& Statements() {
  static StatementCache* cache = new StatementCache;
  return *cache;
}

}  // namespace

Stmt::Stmt(sqlite3* db, const char* sql) {
  StatementCache& cache = Statements();
  {
    std::lock_guard<std::mutex> lock(cache.mu);
    KeptStatement& entry = cache.by_connection[db][sql];
    if (entry.stmt != nullptr && !entry.in_use && std::strcmp(sqlite3_sql(entry.stmt), sql) == 0) {
      entry.in_use = true;
      s = entry.stmt;
      kept = &entry;
      return;
    }
    if (entry.stmt == nullptr) {
      rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
      if (rc != SQLITE_OK) {
        s = nullptr;
        return;
      }
      entry.stmt = s;
      entry.in_use = true;
      kept = &entry;
      return;
    }
  }
  // In use, or another text at the same address: a statement of its own.
  rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  if (rc != SQLITE_OK) s = nullptr;
}

Stmt::~Stmt() {
  if (s == nullptr) return;
  if (kept == nullptr) {
    sqlite3_finalize(s);
    return;
  }
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  // Entries of an unordered_map keep their address while the map grows.
  StatementCache& cache = Statements();
  std::lock_guard<std::mutex> lock(cache.mu);
  static_cast<KeptStatement*>(kept)->in_use = false;
}

void CloseSql(sqlite3* db) {
  if (db == nullptr) return;
  {
    StatementCache& cache = Statements();
    std::lock_guard<std::mutex> lock(cache.mu);
    auto it = cache.by_connection.find(db);
    if (it != cache.by_connection.end()) {
      for (auto& [text, entry] : it->second)
        if (entry.stmt != nullptr) sqlite3_finalize(entry.stmt);
      cache.by_connection.erase(it);
    }
  }
  sqlite3_close_v2(db);
}

namespace {
// Runs one of the transaction's own statements through the connection's kept
// statements: every note saved opens and ends a transaction, and parsing
// these texts again on each save would be SQL preparation per note.
int RunKept(sqlite3* db, const char* sql) {
  Stmt st(db, sql);
  if (!st.ok()) return st.rc != SQLITE_OK ? st.rc : sqlite3_errcode(db);
  const int rc = st.step();
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}
}  // namespace

Transaction::Transaction(sqlite3* db) : db_(db) {
  nested_ = sqlite3_get_autocommit(db_) == 0;
  int rc = RunKept(db_, nested_ ? "SAVEPOINT qv_step" : "BEGIN IMMEDIATE");
  status_ = SqlStatus(rc);
  open_ = rc == SQLITE_OK;
}
Transaction::~Transaction() {
  if (!open_) return;
  // What the transaction wrote is undone: design answers found inside it
  // may no longer hold.
  DesignChanged();
  if (!nested_) {
    RunKept(db_, "ROLLBACK");
  } else if (sqlite3_get_autocommit(db_) == 0) {
    // SQLite may have ended the outer transaction itself after an I/O error.
    RunKept(db_, "ROLLBACK TO qv_step");
    RunKept(db_, "RELEASE qv_step");
  }
}
STATUS Transaction::Commit() {
  if (!open_) return status_ ? status_ : ERR_QV_DATABASE;
  int rc = RunKept(db_, nested_ ? "RELEASE qv_step" : "COMMIT");
  if (rc != SQLITE_OK) return SqlStatus(rc);  // the destructor rolls back
  open_ = false;
  return NOERROR;
}

// Kept statements: a note's load opens and closes a snapshot every time.
ReadSnapshot::ReadSnapshot(sqlite3* db) : db_(db) {
  own_ = sqlite3_get_autocommit(db_) != 0 && RunKept(db_, "BEGIN") == SQLITE_OK;
}
ReadSnapshot::~ReadSnapshot() {
  if (own_ && sqlite3_get_autocommit(db_) == 0) RunKept(db_, "COMMIT");
}

TIMEDATE NowTimeDate() {
  using namespace std::chrono;
  auto now = system_clock::now().time_since_epoch();
  std::int64_t cs = duration_cast<milliseconds>(now).count() / 10;
  std::int64_t days = cs / 8640000;
  TIMEDATE td;
  td.Innards[0] = static_cast<DWORD>(cs % 8640000);
  td.Innards[1] = static_cast<DWORD>(days + 2440588);  // GMT, no zone
  return td;
}

std::int64_t TimeKey(const TIMEDATE& td) {
  return (static_cast<std::int64_t>(td.Innards[1] & 0x00FFFFFF) << 32) | td.Innards[0];
}

std::string UnidText(const UNID& u) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X%08X%08X%08X", u.File.Innards[1], u.File.Innards[0],
                u.Note.Innards[1], u.Note.Innards[0]);
  return buf;
}

bool ParseUnidText(const std::string& text, UNID* unid) {
  if (text.size() != 32) return false;
  DWORD w[4];
  for (int i = 0; i < 4; ++i) {
    DWORD v = 0;
    for (int j = 0; j < 8; ++j) {
      char c = text[i * 8 + j];
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return false;
      v = (v << 4) | static_cast<DWORD>(d);
    }
    w[i] = v;
  }
  unid->File.Innards[1] = w[0];
  unid->File.Innards[0] = w[1];
  unid->Note.Innards[1] = w[2];
  unid->Note.Innards[0] = w[3];
  return true;
}

UNID NewUnid() {
  static std::mt19937_64 rng{std::random_device{}() ^ static_cast<std::uint64_t>(getpid())};
  static std::mutex m;
  UNID u;
  {
    std::lock_guard<std::mutex> lock(m);
    std::uint64_t r = rng();
    u.File.Innards[0] = static_cast<DWORD>(r);
    u.File.Innards[1] = static_cast<DWORD>(r >> 32);
  }
  u.Note = NowTimeDate();
  // Notes made within one hundredth of a second still differ.
  u.Note.Innards[0] += g_unid_counter++ % 100;
  return u;
}

void PutTime(BYTE* p, const TIMEDATE& td) {
  PutD(p, td.Innards[0]);
  PutD(p + 4, td.Innards[1]);
}
TIMEDATE GetTime(const BYTE* p) {
  TIMEDATE td;
  td.Innards[0] = GetD(p);
  td.Innards[1] = GetD(p + 4);
  return td;
}

bool ReadFileObject(const BYTE* v, DWORD length, FileObject* fo, std::string* name) {
  if (v == nullptr || length < 2 + kFileObjectSize || GetW(v) != TYPE_OBJECT) return false;
  const BYTE* p = v + 2;
  fo->object_type = GetW(p);
  fo->object_id = GetD(p + 2);
  fo->name_length = GetW(p + 6);
  fo->host_type = GetW(p + 8);
  fo->compression = GetW(p + 10);
  fo->attributes = GetW(p + 12);
  fo->flags = GetW(p + 14);
  fo->file_size = GetD(p + 16);
  fo->created = GetTime(p + 20);
  fo->modified = GetTime(p + 28);
  DWORD avail = length - 2 - kFileObjectSize;
  if (name != nullptr) {
    DWORD n = std::min<DWORD>(fo->name_length, avail);
    name->assign(reinterpret_cast<const char*>(p + kFileObjectSize), n);
  }
  return true;
}

std::vector<BYTE> MakeFileValue(const FileObject& fo, const std::string& name) {
  std::vector<BYTE> v(kFileObjectSize + name.size());
  BYTE* p = v.data();
  PutW(p, fo.object_type);
  PutD(p + 2, fo.object_id);
  PutW(p + 6, static_cast<WORD>(name.size()));
  PutW(p + 8, fo.host_type);
  PutW(p + 10, fo.compression);
  PutW(p + 12, fo.attributes);
  PutW(p + 14, fo.flags);
  PutD(p + 16, fo.file_size);
  PutTime(p + 20, fo.created);
  PutTime(p + 28, fo.modified);
  if (!name.empty()) std::memcpy(p + kFileObjectSize, name.data(), name.size());
  return v;
}

STATUS ReadObjectBytes(Db* db, DWORD id, std::vector<BYTE>* out) {
  const auto unsaved = db->unsaved_objects.find(id);
  if (unsaved != db->unsaved_objects.end()) {
    out->assign(unsaved->second.data.begin(), unsaved->second.data.end());
    return NOERROR;
  }
  Stmt q(db->sql, "SELECT data FROM objects WHERE object_id = ?");
  if (!q.ok()) return SqlStatus(q.rc);
  sqlite3_bind_int64(q.s, 1, id);
  if (q.step() != SQLITE_ROW) return q.rc == SQLITE_DONE ? ERR_QV_NOT_FOUND : SqlStatus(q.rc);
  auto* p = static_cast<const BYTE*>(sqlite3_column_blob(q.s, 0));
  int n = sqlite3_column_bytes(q.s, 0);
  out->assign(p, p + n);
  return NOERROR;
}

namespace {

// A new object: its id taken from the file at once (a short write, or a
// step of the caller's transaction), its bytes kept in memory until the
// note that takes it is saved; the data is the size bytes given, or size
// zero bytes when bytes is null.
// A new object's id, taken from the database's counter; the object is kept
// on the handle (with its bytes moved in when given) until a save takes it.
STATUS InsertObject(Db* d, DWORD size, WORD obj_class, WORD privileges, const void* bytes,
                    DWORD* object_id, ObjectBytes* taken = nullptr) {
  DWORD id = 0;
  {
    Transaction tx(d->sql);
    if (tx.status() != NOERROR) return tx.status();
    Stmt q(d->sql, "SELECT next_object_id FROM dbinfo WHERE id = 1");
    if (!q.ok() || q.step() != SQLITE_ROW) return ERR_QV_CORRUPT;
    id = static_cast<DWORD>(sqlite3_column_int64(q.s, 0));
    Stmt u(d->sql, "UPDATE dbinfo SET next_object_id = ? WHERE id = 1");
    if (!u.ok()) return ERR_QV_DATABASE;
    sqlite3_bind_int64(u.s, 1, static_cast<std::int64_t>(id) + 1);
    if (u.step() != SQLITE_DONE) return SqlStatus(u.rc);
    const STATUS s = tx.Commit();
    if (s != NOERROR) return s;
  }
  UnsavedObject& object = d->unsaved_objects[id];
  object.obj_class = obj_class;
  object.privileges = privileges;
  if (taken != nullptr)
    object.data = std::move(*taken);
  else if (bytes != nullptr)
    object.data.assign(static_cast<const BYTE*>(bytes), static_cast<const BYTE*>(bytes) + size);
  else
    object.data.assign(size, 0);
  *object_id = id;
  return NOERROR;
}

}  // namespace

STATUS AllocObjectWithBytes(DBHANDLE handle, ObjectBytes&& bytes, DWORD* id) {
  Db* db = nullptr;
  STATUS s = GetOpenDb(handle, &db);
  if (s != NOERROR) return s;
  if (id == nullptr) return ERR_QV_BAD_ARGUMENT;
  return InsertObject(db, static_cast<DWORD>(bytes.size()), NOTE_CLASS_OBJECT_FILE, 0, nullptr, id, &bytes);
}

STATUS AllocObjectWithBytes(DBHANDLE handle, const std::vector<BYTE>& bytes, DWORD* id) {
  Db* db = nullptr;
  STATUS s = GetOpenDb(handle, &db);
  if (s != NOERROR) return s;
  if (id == nullptr) return ERR_QV_BAD_ARGUMENT;
  return InsertObject(db, static_cast<DWORD>(bytes.size()), NOTE_CLASS_OBJECT_FILE, 0,
                      bytes.data() != nullptr ? bytes.data() : reinterpret_cast<const BYTE*>(""),
                      id);
}

}  // namespace nsf

using namespace nsf;

// ---------------------------------------------------------------------------
// Paths.

STATUS PathJoinNet(const char* /*port*/, const char* server, const char* file, char* out) {
  if (out == nullptr || file == nullptr) return ERR_QV_BAD_ARGUMENT;
  std::string r;
  if (server != nullptr && server[0] != '\0') r = std::string(server) + "!!";
  r += file;
  if (r.size() >= MAXPATH) return ERR_QV_TOO_LARGE;
  std::memcpy(out, r.c_str(), r.size() + 1);
  return NOERROR;
}

STATUS PathSplitNet(const char* path, char* port, char* server, char* file) {
  if (path == nullptr) return ERR_QV_BAD_ARGUMENT;
  std::string p(path);
  std::string srv;
  std::string f = p;
  size_t bang = p.find("!!");
  if (bang != std::string::npos) {
    srv = p.substr(0, bang);
    f = p.substr(bang + 2);
  }
  if (srv.size() >= MAXPATH || f.size() >= MAXPATH) return ERR_QV_TOO_LARGE;
  if (port != nullptr) port[0] = '\0';
  if (server != nullptr) std::memcpy(server, srv.c_str(), srv.size() + 1);
  if (file != nullptr) std::memcpy(file, f.c_str(), f.size() + 1);
  return NOERROR;
}

// ---------------------------------------------------------------------------
// Databases.

STATUS DbOpen(const char* path, DBHANDLE* out) {
  RegisterKinds();
  if (out == nullptr) return ERR_QV_BAD_ARGUMENT;
  *out = NULLHANDLE;
  std::string expanded;
  std::string canonical;
  STATUS s = ResolvePath(path, &expanded, &canonical);
  if (s != NOERROR) return s;
  struct stat st {};
  if (::stat(expanded.c_str(), &st) != 0) return ERR_NOEXIST;
  auto* db = new Db();
  db->expanded = expanded;
  db->canonical = canonical;
  if (S_ISDIR(st.st_mode)) {
    db->is_directory = true;
  } else if (!S_ISREG(st.st_mode)) {
    delete db;
    return ERR_QV_NOT_A_DATABASE;
  } else {
    s = OpenSql(expanded, SQLITE_OPEN_READWRITE, &db->sql);
    if (s == NOERROR) s = CheckOurs(db->sql, expanded);
    if (s == NOERROR) UpgradeSchema(db->sql);
    if (s != NOERROR) {
      if (db->sql != nullptr) CloseSql(db->sql);
      delete db;
      return s;
    }
  }
  DBHANDLE h = HandleAlloc(kHandleDatabase, db);
  if (h == NULLHANDLE) {
    if (db->sql != nullptr) CloseSql(db->sql);
    delete db;
    return ERR_QV_NO_MEMORY;
  }
  *out = h;
  return NOERROR;
}

bool DbPathExists(const char* path) {
  std::string expanded;
  std::string canonical;
  struct stat st {};
  return ResolvePath(path, &expanded, &canonical) == NOERROR && ::stat(expanded.c_str(), &st) == 0;
}

STATUS DbCreate(const char* path, const char* title, const TIMEDATE* replica_id) {
  RegisterKinds();
  std::string expanded;
  std::string canonical;
  STATUS s = ResolvePath(path, &expanded, &canonical);
  if (s != NOERROR) return s;
  if (canonical.empty()) return ERR_QV_BAD_ARGUMENT;
  struct stat st {};
  if (::stat(expanded.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? ERR_QV_NOT_A_DATABASE : ERR_QV_BAD_ARGUMENT;
  }
  // Missing folders above it are made in the one folder mode (owner-only
  // unless QRVAFileMode widens it).
  const std::string folder = std::filesystem::path(expanded).parent_path().string();
  if (!folder.empty()) OSDirCreatePath(folder.c_str());
  // The file is made here, new and never through a link, in the mode of
  // every file the system makes; SQLite gives its log and index files the
  // same mode.
  const int fd = OSFileCreateNew(expanded.c_str());
  if (fd < 0) return errno == EEXIST ? ERR_QV_BAD_ARGUMENT : ERR_QV_IO;
  ::close(fd);
  sqlite3* sql = nullptr;
  s = OpenSql(expanded, SQLITE_OPEN_READWRITE, &sql);
  if (s != NOERROR) {
    std::remove(expanded.c_str());
    return s == ERR_NOEXIST ? ERR_QV_IO : s;
  }
  // Build the whole schema in one transaction; the file is removed when
  // anything fails, so no half-made database is left behind.
  auto fail = [&](STATUS st) {
    CloseSql(sql);
    std::remove(expanded.c_str());
    std::remove((expanded + "-wal").c_str());
    std::remove((expanded + "-shm").c_str());
    return st;
  };
  if (sqlite3_exec(sql, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail(ERR_QV_DATABASE);
  int rc = sqlite3_exec(sql, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(sql, kSchema, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    char pragma[80];
    std::snprintf(pragma, sizeof pragma, "PRAGMA application_id=%d; PRAGMA user_version=%d",
                  kApplicationId, kSchemaVersion);
    rc = sqlite3_exec(sql, pragma, nullptr, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) {
    TIMEDATE rid;
    if (replica_id != nullptr) {
      rid = *replica_id;
    } else {
      UNID u = NewUnid();
      rid = u.File;
    }
    UNID dbid = NewUnid();
    Stmt ins(sql,
             "INSERT INTO dbinfo (id, replica_hi, replica_lo, dbid_hi, dbid_lo, title, "
             "next_note_id, next_object_id) VALUES (1, ?, ?, ?, ?, ?, ?, 1)");
    if (!ins.ok()) return fail(ERR_QV_DATABASE);
    sqlite3_bind_int64(ins.s, 1, rid.Innards[1]);
    sqlite3_bind_int64(ins.s, 2, rid.Innards[0]);
    sqlite3_bind_int64(ins.s, 3, dbid.File.Innards[1]);
    sqlite3_bind_int64(ins.s, 4, dbid.File.Innards[0]);
    sqlite3_bind_text(ins.s, 5, title ? title : "", -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(ins.s, 6, 0x104);
    rc = ins.step() == SQLITE_DONE ? SQLITE_OK : ins.rc;
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(SqlStatus(rc));
  CloseSql(sql);
  return NOERROR;
}

STATUS DbClose(DBHANDLE db) {
  RegisterKinds();
  if (HandleKindOf(db) != kHandleDatabase) return ERR_QV_INVALID_HANDLE;
  return HandleFree(db);
}

STATUS DbReopen(DBHANDLE db, DBHANDLE* again) {
  Db* d = GetDb(db);
  if (d == nullptr || again == nullptr) return ERR_QV_INVALID_HANDLE;
  return DbOpen(d->expanded.c_str(), again);
}

STATUS DbGetPath(DBHANDLE db, char* canonical, char* expanded) {
  Db* d = GetDb(db);
  if (d == nullptr) return ERR_QV_INVALID_HANDLE;
  if (d->canonical.size() >= MAXPATH || d->expanded.size() >= MAXPATH) return ERR_QV_TOO_LARGE;
  if (canonical != nullptr) std::memcpy(canonical, d->canonical.c_str(), d->canonical.size() + 1);
  if (expanded != nullptr) std::memcpy(expanded, d->expanded.c_str(), d->expanded.size() + 1);
  return NOERROR;
}

BOOL DbIsDirectory(DBHANDLE db) {
  Db* d = GetDb(db);
  return d != nullptr && d->is_directory;
}

STATUS DbGetReplicaInfo(DBHANDLE db, DBREPLICAINFO* info) {
  Db* d = nullptr;
  STATUS s = GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  if (info == nullptr) return ERR_QV_BAD_ARGUMENT;
  // The replica id is written when the database is made and never changes:
  // read once per handle (the renderer asks for it on every generation).
  if (!d->replica_known) {
    Stmt q(d->sql, "SELECT replica_hi, replica_lo FROM dbinfo WHERE id = 1");
    if (!q.ok() || q.step() != SQLITE_ROW) return ERR_QV_CORRUPT;
    d->replica.Innards[1] = static_cast<DWORD>(sqlite3_column_int64(q.s, 0));
    d->replica.Innards[0] = static_cast<DWORD>(sqlite3_column_int64(q.s, 1));
    d->replica_known = true;
  }
  *info = DBREPLICAINFO{};
  info->ID = d->replica;
  return NOERROR;
}

STATUS DbGetId(DBHANDLE db, DBID* id) {
  if (id == nullptr) return ERR_QV_BAD_ARGUMENT;
  DBREPLICAINFO info;
  STATUS s = DbGetReplicaInfo(db, &info);
  if (s == NOERROR) id->id = info.ID;
  return s;
}

STATUS DbGetInfo(DBHANDLE db, char* info) {
  Db* d = nullptr;
  STATUS s = GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  if (info == nullptr) return ERR_QV_BAD_ARGUMENT;
  Stmt q(d->sql, "SELECT title, categories, class, design_class FROM dbinfo WHERE id = 1");
  if (!q.ok() || q.step() != SQLITE_ROW) return ERR_QV_CORRUPT;
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (i) text += '\n';
    auto* t = reinterpret_cast<const char*>(sqlite3_column_text(q.s, i));
    text += t ? t : "";
  }
  if (text.size() >= NSF_INFO_SIZE) text.resize(NSF_INFO_SIZE - 1);
  std::memcpy(info, text.c_str(), text.size() + 1);
  return NOERROR;
}

STATUS DbSetTitle(DBHANDLE db, const char* title) {
  Db* d = nullptr;
  STATUS s = GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  Stmt u(d->sql, "UPDATE dbinfo SET title = ? WHERE id = 1");
  if (!u.ok()) return SqlStatus(u.rc);
  sqlite3_bind_text(u.s, 1, title ? title : "", -1, SQLITE_TRANSIENT);
  return SqlStatus(u.step());
}

STATUS DbSetInfo(DBHANDLE db, const char* info) {
  Db* d = nullptr;
  STATUS s = GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  if (info == nullptr) return ERR_QV_BAD_ARGUMENT;
  Stmt u(d->sql, "UPDATE dbinfo SET title = ?, categories = ?, class = ?, design_class = ? WHERE id = 1");
  if (!u.ok()) return SqlStatus(u.rc);
  for (WORD i = 0; i < 4; ++i) {
    char field[NSF_INFO_SIZE];
    DbInfoGetField(info, i, field, sizeof field);
    sqlite3_bind_text(u.s, i + 1, field, -1, SQLITE_TRANSIENT);
  }
  return SqlStatus(u.step());
}

namespace {

// The file's header: the fields set when the file was made and never
// changed since (its magic text, a page size that is a power of two from 512
// to 65536, the fixed payload fractions), read from the file; then SQLite's
// own reading of the first page in a read transaction, which refuses a
// header whose page count or sizes do not hold.
//
// The header is read through the connection's own file: a descriptor of our
// own on the file, once closed, would drop every lock SQLite holds on it in
// this process (POSIX locks are the process's), and another process could
// then take the log from under this connection.
STATUS CheckHeader(Db* d) {
  constexpr int kHeaderSize = 100;
  static constexpr char kMagic[] = "SQLite format 3";
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(d->sql, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr)
    return ERR_QV_CORRUPT;
  BYTE h[kHeaderSize];
  const int read = file->pMethods->xRead(file, h, kHeaderSize, 0);
  if (read != SQLITE_OK) return read == SQLITE_IOERR_SHORT_READ ? ERR_QV_CORRUPT : SqlStatus(read);
  if (std::memcmp(h, kMagic, sizeof kMagic) != 0) return ERR_QV_CORRUPT;
  const std::uint32_t page_word = static_cast<std::uint32_t>(h[16] << 8 | h[17]);
  const std::uint32_t page = page_word == 1 ? 65536 : page_word;
  if (page < 512 || page > 65536 || (page & (page - 1)) != 0) return ERR_QV_CORRUPT;
  if (h[21] != 64 || h[22] != 32 || h[23] != 32) return ERR_QV_CORRUPT;
  Stmt q(d->sql, "PRAGMA page_count");
  if (!q.ok()) return SqlStatus(q.rc) == NOERROR ? ERR_QV_CORRUPT : SqlStatus(q.rc);
  if (q.step() != SQLITE_ROW) return q.rc == SQLITE_DONE ? ERR_QV_CORRUPT : SqlStatus(q.rc);
  return sqlite3_column_int64(q.s, 0) > 0 ? NOERROR : ERR_QV_CORRUPT;
}

// The log read frame by frame (its torn tail said in one line) and the
// file's header.
STATUS CheckLogAndHeader(Db* d) {
  WalReading wal = ReadWalLog(d->expanded);
  if (wal.lost_commit || wal.torn_bytes != 0) {
    // A writer may be half-way through appending a frame: look again while
    // holding the write lock, when nobody appends.
    Transaction hold(d->sql);
    if (hold.status() != NOERROR && hold.status() != ERR_QV_READ_ONLY) return hold.status();
    wal = ReadWalLog(d->expanded);
    if (wal.lost_commit) return ERR_QV_CORRUPT;
    // The tail of a write that never committed: SQLite reads the file
    // without it, and the next write takes its place.
    if (wal.torn_bytes != 0) {
      TaskLogMessage("Database '%s': its write-ahead log ends in %llu bytes of a write that never "
                     "committed; read without them",
                     0, d->canonical.c_str(), static_cast<unsigned long long>(wal.torn_bytes));
    }
  }
  return CheckHeader(d);
}

STATUS CheckFile(Db* d) {
  const STATUS s = CheckLogAndHeader(d);
  if (s != NOERROR) return s;
  // The check reads every page through the handle's own page cache, left
  // at its usual size: the pages it read are not kept for the pass, whose
  // memory so stays the same whatever the size of the box.
  Stmt q(d->sql, "PRAGMA quick_check(1)");
  if (!q.ok()) return SqlStatus(q.rc) == NOERROR ? ERR_QV_CORRUPT : SqlStatus(q.rc);
  if (q.step() != SQLITE_ROW) return q.rc == SQLITE_DONE ? ERR_QV_CORRUPT : SqlStatus(q.rc);
  const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(q.s, 0));
  return verdict != nullptr && std::strcmp(verdict, "ok") == 0 ? NOERROR : ERR_QV_CORRUPT;
}

}  // namespace

STATUS DbCheck(DBHANDLE db, DbCheckDepth depth) {
  Db* d = nullptr;
  STATUS s = GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  s = depth == DbCheckDepth::kEveryPage ? CheckFile(d) : CheckLogAndHeader(d);
  // A damaged file is left exactly as found: closing the handle must not
  // checkpoint what is left of the log into the file or delete the log.
  if (ERR(s) == ERR_QV_CORRUPT) sqlite3_db_config(d->sql, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  return s;
}

STATUS DbTransactionBegin(DBHANDLE db) {
  Db* d = nullptr;
  STATUS s = GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  if (d->explicit_transaction || sqlite3_get_autocommit(d->sql) == 0) return ERR_QV_BAD_ARGUMENT;
  s = SqlStatus(sqlite3_exec(d->sql, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
  if (s == NOERROR) d->explicit_transaction = true;
  return s;
}

STATUS DbTransactionCommit(DBHANDLE db) {
  Db* d = nullptr;
  STATUS s = GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  if (!d->explicit_transaction) return ERR_QV_BAD_ARGUMENT;
  d->explicit_transaction = false;
  // SQLite ends a transaction by itself after some I/O errors: then nothing
  // of it landed.
  if (sqlite3_get_autocommit(d->sql) != 0) {
    DesignChanged();
    return ERR_QV_CORRUPT;
  }
  int rc = sqlite3_exec(d->sql, "COMMIT", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return NOERROR;
  if (sqlite3_get_autocommit(d->sql) == 0) sqlite3_exec(d->sql, "ROLLBACK", nullptr, nullptr, nullptr);
  DesignChanged();
  return SqlStatus(rc);
}

STATUS DbDropUnsavedObjects(DBHANDLE db) {
  Db* d = nullptr;
  const STATUS s = GetOpenDb(db, &d);
  return s != NOERROR ? s : DropPendingObjects(d);
}

STATUS DbTransactionRollback(DBHANDLE db) {
  Db* d = nullptr;
  STATUS s = GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  if (!d->explicit_transaction) return ERR_QV_BAD_ARGUMENT;
  d->explicit_transaction = false;
  if (sqlite3_get_autocommit(d->sql) == 0) sqlite3_exec(d->sql, "ROLLBACK", nullptr, nullptr, nullptr);
  DesignChanged();
  return NOERROR;
}

void DbInfoGetField(const char* info, WORD what, char* out, WORD size) {
  if (out == nullptr || size == 0) return;
  out[0] = '\0';
  if (info == nullptr) return;
  const char* p = info;
  for (WORD i = 0; i < what && p != nullptr; ++i) {
    p = std::strchr(p, '\n');
    if (p != nullptr) ++p;
  }
  if (p == nullptr) return;
  const char* end = std::strchr(p, '\n');
  size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
  if (n >= size) n = size - 1;
  std::memcpy(out, p, n);
  out[n] = '\0';
}

STATUS DbLocateById(DBHANDLE dir, const TIMEDATE* replica_id, char* path, WORD size) {
  Db* d = GetDb(dir);
  if (d == nullptr) return ERR_QV_INVALID_HANDLE;
  if (replica_id == nullptr || path == nullptr || size == 0) return ERR_QV_BAD_ARGUMENT;
  std::string root = d->is_directory ? d->expanded : DataDirectory();
  std::string data = DataDirectory();
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(
      root, std::filesystem::directory_options::skip_permission_denied, ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string file = it->path().string();
    sqlite3* sql = nullptr;
    if (OpenSql(file, SQLITE_OPEN_READONLY, &sql) != NOERROR) continue;
    bool match = false;
    {
      Stmt app(sql, "PRAGMA application_id");
      if (app.ok() && app.step() == SQLITE_ROW && sqlite3_column_int(app.s, 0) == kApplicationId) {
        Stmt q(sql, "SELECT replica_hi, replica_lo FROM dbinfo WHERE id = 1");
        match = q.ok() && q.step() == SQLITE_ROW &&
                static_cast<DWORD>(sqlite3_column_int64(q.s, 0)) == replica_id->Innards[1] &&
                static_cast<DWORD>(sqlite3_column_int64(q.s, 1)) == replica_id->Innards[0];
      }
    }
    CloseSql(sql);
    if (!match) continue;
    std::string rel = file;
    if (rel.compare(0, data.size() + 1, data + "/") == 0) rel = rel.substr(data.size() + 1);
    if (rel.size() >= size) return ERR_QV_BUFFER_TOO_SMALL;
    std::memcpy(path, rel.c_str(), rel.size() + 1);
    return NOERROR;
  }
  return ERR_QV_NOT_FOUND;
}

STATUS DbNewOriginatorId(DBHANDLE db, ORIGINATORID* oid) {
  if (GetDb(db) == nullptr) return ERR_QV_INVALID_HANDLE;
  if (oid == nullptr) return ERR_QV_BAD_ARGUMENT;
  UNID u = NewUnid();
  *oid = ORIGINATORID{};
  oid->File = u.File;
  oid->Note = u.Note;
  oid->Sequence = 0;
  oid->SequenceTime = u.Note;
  return NOERROR;
}

STATUS DbGetSpecialNoteId(DBHANDLE db, WORD index, NOTEID* id) {
  Db* d = nullptr;
  STATUS s = GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  if (id == nullptr) return ERR_QV_BAD_ARGUMENT;
  WORD cls = static_cast<WORD>(index & 0x7FFF);
  if (cls == NOTE_CLASS_FORM || cls == NOTE_CLASS_VIEW) {
    Stmt q(d->sql, cls == NOTE_CLASS_FORM ? "SELECT default_form FROM dbinfo WHERE id = 1"
                                          : "SELECT default_view FROM dbinfo WHERE id = 1");
    if (q.ok() && q.step() == SQLITE_ROW && sqlite3_column_int64(q.s, 0) != 0) {
      *id = static_cast<NOTEID>(sqlite3_column_int64(q.s, 0));
      return NOERROR;
    }
  }
  // Else the note of the class marked default, else the first of the class.
  Stmt q(d->sql,
         "SELECT note_id FROM notes WHERE deleted = 0 AND (note_class & 32767) = ? "
         "ORDER BY (note_class & 32768) DESC, note_id LIMIT 1");
  if (!q.ok()) return SqlStatus(q.rc);
  sqlite3_bind_int(q.s, 1, cls);
  if (q.step() != SQLITE_ROW) return q.rc == SQLITE_DONE ? ERR_QV_NOT_FOUND : SqlStatus(q.rc);
  *id = static_cast<NOTEID>(sqlite3_column_int64(q.s, 0));
  return NOERROR;
}

STATUS DbSetSpecialNoteId(DBHANDLE db, WORD index, NOTEID id) {
  Db* d = nullptr;
  STATUS s = GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  WORD cls = static_cast<WORD>(index & 0x7FFF);
  const char* sql = cls == NOTE_CLASS_FORM   ? "UPDATE dbinfo SET default_form = ? WHERE id = 1"
                    : cls == NOTE_CLASS_VIEW ? "UPDATE dbinfo SET default_view = ? WHERE id = 1"
                                             : nullptr;
  if (sql == nullptr) return ERR_QV_BAD_ARGUMENT;
  Stmt u(d->sql, sql);
  if (!u.ok()) return SqlStatus(u.rc);
  sqlite3_bind_int64(u.s, 1, id);
  return SqlStatus(u.step());
}

STATUS DbCopyNote(DBHANDLE src, const DBID* /*src_id*/, const TIMEDATE* /*src_replica*/,
                  NOTEID src_note, DBHANDLE dst, const DBID* /*dst_id*/,
                  const TIMEDATE* /*dst_replica*/, NOTEID* dst_note, WORD* dst_class) {
  NOTEHANDLE note = NULLHANDLE;
  STATUS s = NoteOpen(src, src_note, 0, &note);
  if (s != NOERROR) return s;
  NOTEID zero = 0;
  NoteSetInfo(note, _NOTE_DB, &dst);
  Note* n = GetNote(note);
  s = n && n->db == dst ? NOERROR : ERR_QV_DATABASE;
  if (s == NOERROR) {
    NoteSetInfo(note, _NOTE_ID, &zero);
    s = NSFNoteUpdate(note, UPDATE_FORCE);
  }
  if (s == NOERROR) {
    if (dst_note != nullptr) NoteGetInfo(note, _NOTE_ID, dst_note);
    if (dst_class != nullptr) NoteGetInfo(note, _NOTE_CLASS, dst_class);
  }
  NoteClose(note);
  return s;
}

STATUS DbEnumNotes(DBHANDLE db, NoteEnumCallback callback, void* context) {
  Db* d = nullptr;
  STATUS s = GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  if (callback == nullptr) return ERR_QV_BAD_ARGUMENT;
  struct Row {
    NOTEID id;
    WORD cls;
    BOOL deleted;
  };
  std::vector<Row> rows;
  {
    Stmt q(d->sql, "SELECT note_id, note_class, deleted FROM notes ORDER BY note_id");
    if (!q.ok()) return SqlStatus(q.rc);
    while (q.step() == SQLITE_ROW)
      rows.push_back({static_cast<NOTEID>(sqlite3_column_int64(q.s, 0)),
                      static_cast<WORD>(sqlite3_column_int(q.s, 1)), sqlite3_column_int(q.s, 2)});
    if (q.rc != SQLITE_DONE) return SqlStatus(q.rc);
  }
  for (const Row& r : rows) {
    s = callback(r.id, r.cls, r.deleted, context);
    if (s != NOERROR) return s;
  }
  return NOERROR;
}

// ---------------------------------------------------------------------------
// Objects.

STATUS NSFDbAllocObject(DBHANDLE db, DWORD size, WORD obj_class, WORD privileges,
                        DWORD* object_id) {
  Db* d = nullptr;
  STATUS s = GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  if (object_id == nullptr) return ERR_QV_BAD_ARGUMENT;
  return InsertObject(d, size, obj_class, privileges, nullptr, object_id);
}

STATUS NSFDbReadObject(DBHANDLE db, DWORD object_id, DWORD offset, DWORD length,
                       DHANDLE* buffer) {
  Db* d = nullptr;
  STATUS s = GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  if (buffer == nullptr) return ERR_QV_BAD_ARGUMENT;
  *buffer = NULLHANDLE;
  const auto unsaved = d->unsaved_objects.find(object_id);
  if (unsaved != d->unsaved_objects.end()) {
    const ObjectBytes& bytes = unsaved->second.data;
    if (offset > bytes.size()) return ERR_QV_BAD_ARGUMENT;
    const DWORD avail = static_cast<DWORD>(bytes.size()) - offset;
    const DWORD n = length == MAXDWORD_LEN ? avail : length;
    if (n > avail) return ERR_QV_BAD_ARGUMENT;
    DHANDLE h = NewBuffer(bytes.data() + offset, n);
    if (h == NULLHANDLE) return ERR_QV_NO_MEMORY;
    *buffer = h;
    return NOERROR;
  }
  // A range of the object read through incremental blob I/O: a piece of a
  // large object costs the piece, not the object.
  sqlite3_blob* blob = nullptr;
  if (length != MAXDWORD_LEN &&
      sqlite3_blob_open(d->sql, "main", "objects", "data", object_id, 0, &blob) == SQLITE_OK) {
    const auto size = static_cast<DWORD>(sqlite3_blob_bytes(blob));
    STATUS read = offset > size || length > size - offset ? ERR_QV_BAD_ARGUMENT : NOERROR;
    DHANDLE h = NULLHANDLE;
    if (read == NOERROR) {
      h = NewBuffer(nullptr, length);
      read = h == NULLHANDLE ? ERR_QV_NO_MEMORY : NOERROR;
    }
    if (read == NOERROR && length > 0 &&
        sqlite3_blob_read(blob, ValueData(h), static_cast<int>(length), static_cast<int>(offset)) !=
            SQLITE_OK)
      read = ERR_QV_DATABASE;
    sqlite3_blob_close(blob);
    if (read != NOERROR && h != NULLHANDLE) MemFree(h);
    if (read == NOERROR) *buffer = h;
    return read;
  }
  if (blob != nullptr) sqlite3_blob_close(blob);
  std::vector<BYTE> bytes;
  s = ReadObjectBytes(d, object_id, &bytes);
  if (s != NOERROR) return s;
  if (offset > bytes.size()) return ERR_QV_BAD_ARGUMENT;
  DWORD avail = static_cast<DWORD>(bytes.size()) - offset;
  DWORD n = length == MAXDWORD_LEN ? avail : length;
  if (n > avail) return ERR_QV_BAD_ARGUMENT;
  DHANDLE h = NewBuffer(bytes.data() + offset, n);
  if (h == NULLHANDLE) return ERR_QV_NO_MEMORY;
  *buffer = h;
  return NOERROR;
}

STATUS NSFDbWriteObject(DBHANDLE db, DWORD object_id, DHANDLE buffer, DWORD offset,
                        DWORD length) {
  Db* d = nullptr;
  STATUS s = GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  auto* src = static_cast<const BYTE*>(MemLock(buffer));
  if (src == nullptr && length > 0) return ERR_QV_INVALID_HANDLE;
  const auto unsaved = d->unsaved_objects.find(object_id);
  if (unsaved != d->unsaved_objects.end()) {
    ObjectBytes& bytes = unsaved->second.data;
    const size_t end = static_cast<size_t>(offset) + length;
    if (end > bytes.size()) bytes.resize(end, 0);
    if (length > 0) std::memcpy(bytes.data() + offset, src, length);
    MemUnlock(buffer);
    return NOERROR;
  }
  // A range the object holds already is written in place (incremental blob
  // I/O); a write that grows the object rewrites it whole.
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(d->sql, "main", "objects", "data", object_id, 1, &blob) == SQLITE_OK) {
    const auto size = static_cast<std::uint64_t>(sqlite3_blob_bytes(blob));
    if (static_cast<std::uint64_t>(offset) + length <= size) {
      const int rc = length > 0 ? sqlite3_blob_write(blob, src, static_cast<int>(length),
                                                     static_cast<int>(offset))
                                : SQLITE_OK;
      sqlite3_blob_close(blob);
      MemUnlock(buffer);
      return rc == SQLITE_OK ? NOERROR : SqlStatus(rc);
    }
  }
  if (blob != nullptr) sqlite3_blob_close(blob);
  std::vector<BYTE> bytes;
  s = ReadObjectBytes(d, object_id, &bytes);
  if (s == NOERROR) {
    size_t end = static_cast<size_t>(offset) + length;
    if (end > bytes.size()) bytes.resize(end, 0);
    if (length > 0) std::memcpy(bytes.data() + offset, src, length);
    Stmt u(d->sql, "UPDATE objects SET data = ? WHERE object_id = ?");
    if (!u.ok()) {
      s = SqlStatus(u.rc);
    } else {
      sqlite3_bind_blob64(u.s, 1, bytes.empty() ? "" : static_cast<const void*>(bytes.data()),
                          bytes.size(), SQLITE_STATIC);
      sqlite3_bind_int64(u.s, 2, object_id);
      s = SqlStatus(u.step());
    }
  }
  MemUnlock(buffer);
  return s;
}

STATUS DbObjectFree(DBHANDLE db, DWORD object_id) {
  Db* d = nullptr;
  STATUS s = GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  if (d->unsaved_objects.erase(object_id) != 0) return NOERROR;
  Stmt del(d->sql, "DELETE FROM objects WHERE object_id = ?");
  if (!del.ok()) return SqlStatus(del.rc);
  sqlite3_bind_int64(del.s, 1, object_id);
  if (del.step() != SQLITE_DONE) return SqlStatus(del.rc);
  if (sqlite3_changes(d->sql) == 0) return ERR_QV_NOT_FOUND;
  return NOERROR;
}

STATUS DbGetObjectSize(DBHANDLE db, DWORD object_id, WORD /*object_type*/, DWORD* size,
                       WORD* obj_class, WORD* privileges) {
  Db* d = nullptr;
  STATUS s = GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  const auto unsaved = d->unsaved_objects.find(object_id);
  if (unsaved != d->unsaved_objects.end()) {
    if (size != nullptr) *size = static_cast<DWORD>(unsaved->second.data.size());
    if (obj_class != nullptr) *obj_class = unsaved->second.obj_class;
    if (privileges != nullptr) *privileges = unsaved->second.privileges;
    return NOERROR;
  }
  Stmt q(d->sql, "SELECT length(data), obj_class, privileges FROM objects WHERE object_id = ?");
  if (!q.ok()) return SqlStatus(q.rc);
  sqlite3_bind_int64(q.s, 1, object_id);
  if (q.step() != SQLITE_ROW) return q.rc == SQLITE_DONE ? ERR_QV_NOT_FOUND : SqlStatus(q.rc);
  if (size != nullptr) *size = static_cast<DWORD>(sqlite3_column_int64(q.s, 0));
  if (obj_class != nullptr) *obj_class = static_cast<WORD>(sqlite3_column_int(q.s, 1));
  if (privileges != nullptr) *privileges = static_cast<WORD>(sqlite3_column_int(q.s, 2));
  return NOERROR;
}

}  // namespace qv
