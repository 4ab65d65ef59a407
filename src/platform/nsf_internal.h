// Internal records of the database family (not for the engine).
#pragma once
#include "platform/nsf.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qv::nsf {

// Handle kind of item values and object buffers: a byte vector that locks to
// its data, so values may exceed the size of an OSMemAlloc block.
constexpr std::uint16_t kHandleValue = 40;

// The bytes of an object held in memory: one block from malloc, freed once
// by its owner. New bytes are left as they are (a buffer made at its size
// to be filled whole, read or generated into, is not cleared first); a size
// given with a value fills them. A block made elsewhere with malloc (a
// memory stream's text) is taken over without a copy (Adopt). Out of
// memory throws std::bad_alloc, as a vector does.
class ObjectBytes {
 public:
  ObjectBytes() = default;
  explicit ObjectBytes(size_t n) { resize(n); }
  ObjectBytes(ObjectBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  ObjectBytes& operator=(ObjectBytes&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ObjectBytes(const ObjectBytes&) = delete;
  ObjectBytes& operator=(const ObjectBytes&) = delete;
  ~ObjectBytes() { std::free(data_); }

  // The block (from malloc, size bytes of it in use, may be null when size
  // is 0) now owned here.
  static ObjectBytes Adopt(void* block, size_t size) noexcept {
    ObjectBytes bytes;
    bytes.data_ = static_cast<BYTE*>(block);
    bytes.size_ = block != nullptr ? size : 0;
    bytes.capacity_ = bytes.size_;
    return bytes;
  }

  BYTE* data() noexcept { return data_; }
  const BYTE* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const BYTE* begin() const noexcept { return data_; }
  const BYTE* end() const noexcept { return data_ + size_; }

  void resize(size_t n) {
    if (n > capacity_) {
      void* grown = std::realloc(data_, n);
      if (grown == nullptr) throw std::bad_alloc();
      data_ = static_cast<BYTE*>(grown);
      capacity_ = n;
    }
    size_ = n;
  }
  void clear() noexcept { size_ = 0; }
  void resize(size_t n, BYTE value) {
    const size_t old = size_;
    resize(n);
    if (n > old) std::memset(data_ + old, value, n - old);
  }
  void assign(const BYTE* first, const BYTE* last) {
    const auto n = static_cast<size_t>(last - first);
    resize(n);
    if (n > 0) std::memcpy(data_, first, n);
  }
  void assign(size_t n, BYTE value) {
    resize(n);
    if (n > 0) std::memset(data_, value, n);
  }

 private:
  BYTE* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// An object allocated through a handle: kept in memory and written into the
// file with the note that takes it, in that note's save, so that no object
// of a writer stopped before its save is ever left in the file.
struct UnsavedObject {
  WORD obj_class = 0;
  WORD privileges = 0;
  ObjectBytes data;
};

struct Db {
  sqlite3* sql = nullptr;
  std::string expanded;   // full file path
  std::string canonical;  // path as opened (relative to the data directory)
  bool is_directory = false;
  std::map<DWORD, UnsavedObject> unsaved_objects;  // allocated here, no saved note took them yet
  bool explicit_transaction = false;   // DbTransactionBegin is in force
  TIMEDATE replica{};                  // the replica id, once read
  bool replica_known = false;
  // Whether the full-text index exists, as found under this schema version.
  std::int64_t fulltext_schema_version = -1;
  bool fulltext_index = false;
  // Design lookup answers of this handle (design.cpp): the note id found
  // for a class, flag pattern and folded name, 0 for none. They hold while
  // the process's design generation and the connection's data version are
  // the ones they were found under.
  std::unordered_map<std::string, NOTEID> design_answers;
  std::uint64_t design_answers_generation = 0;
  std::int64_t design_answers_data_version = -1;
};

// Bumped whenever a design note may have changed through a connection of
// this process (a design note saved or deleted, a class changed, a
// transaction rolled back): every handle's design answers are then dropped.
inline std::atomic<std::uint64_t> g_design_generation{1};
inline void DesignChanged() { g_design_generation.fetch_add(1, std::memory_order_relaxed); }

struct Item {
  DWORD serial = 0;
  std::string name;
  WORD flags = 0;
  WORD type = 0;
  DHANDLE value = NULLHANDLE;  // type word + stored value
  DWORD length = 0;            // including the type word
  bool deleted = false;        // kept as a tombstone so that walks can go on
};

struct Note {
  DBHANDLE db = NULLHANDLE;
  NOTEID id = 0;
  ORIGINATORID oid;
  WORD note_class = NOTE_CLASS_DOCUMENT;
  WORD flags = 0;
  TIMEDATE modified;
  std::vector<Item> items;
  DWORD next_serial = 1;
  DHANDLE responses = NULLHANDLE;
  // NSFItemInfoFile's table: each stored attachment name (ASCII letters
  // folded to lower case) with the serial of its first "$FILE" item, in
  // name order. Built on the first lookup after the items changed.
  std::vector<std::pair<std::string, DWORD>> file_names;
  bool file_names_built = false;
};

// The write-ahead log beside a database file, read frame by frame as
// SQLite's recovery reads it: the frames up to the last commit whose salts
// and checksums hold are the log; what follows them is either the torn tail
// of a write that never committed (dropped by SQLite, no damage) or a commit
// that SQLite would drop (damage: a committed write lost).
struct WalReading {
  bool lost_commit = false;
  std::string what;              // what was lost, for a message
  std::uint64_t torn_bytes = 0;  // the bytes after the last commit
};
WalReading ReadWalLog(const std::string& db_file);

Db* GetDb(DBHANDLE handle);
Note* GetNote(NOTEHANDLE handle);
// A database handle that is a real database (not a directory).
STATUS GetOpenDb(DBHANDLE handle, Db** db);

// Item value handles.
DHANDLE NewValue(WORD type, const void* data, DWORD length);
// A plain byte buffer handle (object reads), any size.
DHANDLE NewBuffer(const void* data, DWORD length);
BYTE* ValueData(DHANDLE value);
void RegisterKinds();

// SQLite helpers.
STATUS SqlStatus(int rc);
// A statement of a connection. Statements are prepared once per connection
// and kept: a Stmt takes the kept one (reset, bindings cleared) unless it is
// in use by another Stmt, which then prepares one of its own.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  int rc = SQLITE_OK;
  Stmt(sqlite3* db, const char* sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return s != nullptr; }
  void* kept = nullptr;  // the connection's kept statement's entry, given back at the end
  int step() { return rc = sqlite3_step(s); }
  void reset() { sqlite3_reset(s); sqlite3_clear_bindings(s); }
};
// Finalizes the connection's kept statements and closes it.
void CloseSql(sqlite3* db);
// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed. Inside a
// transaction already open on the connection (DbTransactionBegin) it is a
// savepoint: its own writes go or stay together, and the outer transaction
// decides whether they land.
class Transaction {
 public:
  explicit Transaction(sqlite3* db);
  ~Transaction();
  STATUS status() const { return status_; }
  STATUS Commit();

 private:
  sqlite3* db_;
  STATUS status_ = 0;
  bool open_ = false;
  bool nested_ = false;
};
// A read snapshot for several statements: BEGIN ... COMMIT when the
// connection has no transaction open, nothing inside one.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(sqlite3* db);
  ~ReadSnapshot();
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

 private:
  sqlite3* db_;
  bool own_ = false;
};

// Time and identities.
TIMEDATE NowTimeDate();
std::int64_t TimeKey(const TIMEDATE& td);
std::string UnidText(const UNID& unid);
bool ParseUnidText(const std::string& text, UNID* unid);
UNID NewUnid();

// Little-endian access to stored values.
inline WORD GetW(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
inline DWORD GetD(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
         (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}
inline void PutW(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
inline void PutD(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
void PutTime(BYTE* p, const TIMEDATE& td);
TIMEDATE GetTime(const BYTE* p);

// Stored $FILE header (file-object header, stored form: 36 bytes).
constexpr DWORD kFileObjectSize = 36;
struct FileObject {
  WORD object_type = 0;
  DWORD object_id = 0;
  WORD name_length = 0;
  WORD host_type = 0;
  WORD compression = 0;
  WORD attributes = 0;
  WORD flags = 0;
  DWORD file_size = 0;
  TIMEDATE created;
  TIMEDATE modified;
};
bool ReadFileObject(const BYTE* value, DWORD length, FileObject* fo, std::string* name);
std::vector<BYTE> MakeFileValue(const FileObject& fo, const std::string& name);

// Notes: load, save, items.
STATUS LoadNote(DBHANDLE handle, Db* db, NOTEID id, Note* note);
STATUS AppendItem(Note* note, WORD flags, const std::string& name, WORD type,
                  const void* data, DWORD length, BLOCKID* item_out);
Item* FindItem(Note* note, DWORD serial);
bool NameEquals(const std::string& a, const char* b, size_t b_len);
// Every value of one stored value (type word included, length counting it)
// as text, as ItemValueToText gives it: list entries joined by sep.
std::string StoredValueText(WORD type, const BYTE* value, DWORD length, char sep);
// Copies the objects of the note's $FILE items from one database into
// another and points the items at the copies.
STATUS CopyNoteObjects(Note* note, DBHANDLE from, DBHANDLE to);
// Frees the note's item values.
void FreeItems(Note* note);
// A mail box: a database file named mail.box or mail1.box to mail10.box
// (without regard to case).
bool IsMailBox(const std::string& path);

// Full-text index upkeep (fulltext.cpp): NSFNoteUpdate calls it inside its
// transaction once the note's rows are written. Nothing happens until
// FullTextBegin has created the database's index.
STATUS FullTextNoteWritten(Db* db, const Note* note, NOTEID id);

// Objects.
STATUS ReadObjectBytes(Db* db, DWORD id, std::vector<BYTE>* out);
STATUS AllocObjectWithBytes(DBHANDLE handle, const std::vector<BYTE>& bytes, DWORD* id);
// The same, with the bytes moved into the object (no copy of them is made).
STATUS AllocObjectWithBytes(DBHANDLE handle, ObjectBytes&& bytes, DWORD* id);

}  // namespace qv::nsf
