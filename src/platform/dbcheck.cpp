// The check of a database file beyond SQLite's page checks: its write-ahead
// log read frame by frame, the administrator's full check, the repair of
// what can be repaired without losing a committed write, and the objects a
// killed writer left without a note.
#include "platform/dbcheck.h"

#include "platform/nsf_internal.h"
#include "platform/os.h"
#include "platform/status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace qv {
namespace nsf {
namespace {

// The log's layout: a 32-byte header (magic, format version, page size,
// checkpoint sequence, two salts, a checksum of the first 24 bytes), then
// frames of a 24-byte header (page number, the database size in pages after
// a commit or 0, the two salts, a running checksum) and one page.
constexpr size_t kWalHeaderSize = 32;
constexpr size_t kFrameHeaderSize = 24;
constexpr std::uint32_t kWalMagic = 0x377F0682u;
constexpr std::uint32_t kWalVersion = 3007000u;

std::uint32_t Big32(const BYTE* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
std::uint32_t Little32(const BYTE* p) {
  return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

// The log's running checksum over pairs of 32-bit words, read big-endian
// when the magic's low bit is set and little-endian otherwise.
void Checksum(bool big, const BYTE* data, size_t size, std::uint32_t* s1, std::uint32_t* s2) {
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint32_t a = big ? Big32(data + i) : Little32(data + i);
    const std::uint32_t b = big ? Big32(data + i + 4) : Little32(data + i + 4);
    *s1 += a + *s2;
    *s2 += b + *s1;
  }
}

class WalFile {
 public:
  explicit WalFile(const std::string& path) : f_(std::fopen(path.c_str(), "rb")) {}
  ~WalFile() {
    if (f_ != nullptr) std::fclose(f_);
  }
  WalFile(const WalFile&) = delete;
  WalFile& operator=(const WalFile&) = delete;
  bool open() const { return f_ != nullptr; }
  std::uint64_t Size() {
    struct stat st {};
    return ::fstat(fileno(f_), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }
  size_t Read(std::uint64_t offset, BYTE* to, size_t size) {
    if (fseeko(f_, static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
    return std::fread(to, 1, size, f_);
  }

 private:
  std::FILE* f_;
};

}  // namespace

WalReading ReadWalLog(const std::string& db_file) {
  WalReading r;
  WalFile wal(db_file + "-wal");
  if (!wal.open()) return r;  // no log
  const std::uint64_t size = wal.Size();
  if (size == 0) return r;
  BYTE header[kWalHeaderSize];
  // A header never written whole holds no frame: a write cut before its
  // first frame.
  if (size < kWalHeaderSize + kFrameHeaderSize) {
    r.torn_bytes = size;
    return r;
  }
  if (wal.Read(0, header, sizeof header) != sizeof header) {
    r.lost_commit = true;
    r.what = "its write-ahead log cannot be read";
    return r;
  }
  const std::uint32_t magic = Big32(header);
  const std::uint32_t page_word = Big32(header + 8);
  const std::uint64_t page_size = page_word == 1 ? 65536 : page_word;
  const bool big = (magic & 1) != 0;
  std::uint32_t s1 = 0;
  std::uint32_t s2 = 0;
  Checksum(big, header, 24, &s1, &s2);
  // SQLite takes a log with a faulty header for an empty one, and so would
  // drop every commit in it.
  if ((magic & 0xFFFFFFFEu) != kWalMagic || Big32(header + 4) != kWalVersion || page_size < 512 ||
      page_size > 65536 || (page_size & (page_size - 1)) != 0 || s1 != Big32(header + 24) ||
      s2 != Big32(header + 28)) {
    r.lost_commit = true;
    r.what = "the header of its write-ahead log is damaged";
    return r;
  }
  const BYTE* salts = header + 16;
  const std::uint64_t frame_size = kFrameHeaderSize + page_size;
  std::vector<BYTE> frame(frame_size);
  std::uint64_t offset = kWalHeaderSize;
  std::uint64_t last_commit_end = kWalHeaderSize;
  std::uint64_t number = 0;
  // The frames SQLite's recovery takes: whole, with the header's salts and a
  // checksum that carries on from the one before.
  for (; offset + frame_size <= size; offset += frame_size) {
    if (wal.Read(offset, frame.data(), frame_size) != frame_size) break;
    if (Big32(frame.data()) == 0 || std::memcmp(frame.data() + 8, salts, 8) != 0) break;
    std::uint32_t t1 = s1;
    std::uint32_t t2 = s2;
    Checksum(big, frame.data(), 8, &t1, &t2);
    Checksum(big, frame.data() + kFrameHeaderSize, page_size, &t1, &t2);
    if (t1 != Big32(frame.data() + 16) || t2 != Big32(frame.data() + 20)) break;
    s1 = t1;
    s2 = t2;
    ++number;
    if (Big32(frame.data() + 4) != 0) last_commit_end = offset + frame_size;
  }
  // What follows the chain: frames of an earlier use of the log (other
  // salts) are the log's old content; frames with the header's salts belong
  // to a write after the last commit. One of them that marks a commit is a
  // committed write SQLite would drop: a frame of it was damaged or cut
  // short.
  bool torn = false;
  for (std::uint64_t at = offset; at < size; at += frame_size, ++number) {
    const size_t got = wal.Read(at, frame.data(), kFrameHeaderSize);
    if (got < kFrameHeaderSize || at + frame_size > size) torn = true;
    if (got < kFrameHeaderSize) break;
    const bool current = std::memcmp(frame.data() + 8, salts, 8) == 0;
    if (!current) continue;
    torn = true;
    if (Big32(frame.data() + 4) != 0) {
      r.lost_commit = true;
      char what[160];
      std::snprintf(what, sizeof what,
                    "its write-ahead log lost a committed write: frame %llu, which ends a commit, is %s",
                    static_cast<unsigned long long>(number + 1),
                    at + frame_size > size ? "cut short" : "damaged or follows a damaged frame");
      r.what = what;
      return r;
    }
  }
  if (torn) r.torn_bytes = size - last_commit_end;
  return r;
}

namespace {

// Pages SQLite's full integrity check faults: its first message, "" when
// sound. A status when the check could not run.
STATUS IntegrityCheck(sqlite3* sql, std::string* fault) {
  fault->clear();
  sqlite3_stmt* q = nullptr;
  int rc = sqlite3_prepare_v2(sql, "PRAGMA integrity_check(1)", -1, &q, nullptr);
  if (rc != SQLITE_OK) return SqlStatus(rc) == NOERROR ? ERR_QV_CORRUPT : SqlStatus(rc);
  rc = sqlite3_step(q);
  STATUS s = NOERROR;
  if (rc == SQLITE_ROW) {
    const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    if (verdict == nullptr || std::strcmp(verdict, "ok") != 0) *fault = verdict ? verdict : "no verdict";
  } else {
    s = SqlStatus(rc);
    if (s == NOERROR) s = ERR_QV_CORRUPT;
    if (ERR(s) == ERR_QV_CORRUPT) *fault = sqlite3_errmsg(sql);
  }
  sqlite3_finalize(q);
  if (!fault->empty()) s = NOERROR;
  return s;
}

STATUS CountLeftoverObjects(Db* d, DWORD* count) {
  Stmt q(d->sql, "SELECT count(*) FROM objects WHERE owner_note IS NULL");
  if (!q.ok()) return SqlStatus(q.rc);
  if (q.step() != SQLITE_ROW) return SqlStatus(q.rc);
  *count = static_cast<DWORD>(sqlite3_column_int64(q.s, 0));
  return NOERROR;
}

// Copies one file byte for byte into a new file (never through a link).
STATUS CopyInto(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno == ENOENT ? NOERROR : ERR_QV_IO;
  const int out = OSFileCreateNew(to.c_str());
  if (out < 0) {
    ::close(in);
    return IsDiskFullError(errno) ? ERR_QV_DISK_FULL : ERR_QV_IO;
  }
  std::vector<char> buffer(1 << 16);
  STATUS s = NOERROR;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      s = ERR_QV_IO;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        s = IsDiskFullError(errno) ? ERR_QV_DISK_FULL : ERR_QV_IO;
        break;
      }
      done += w;
    }
    if (s != NOERROR) break;
  }
  if (s == NOERROR && ::fsync(out) != 0) s = ERR_QV_IO;
  ::close(in);
  ::close(out);
  if (s != NOERROR) ::unlink(to.c_str());
  return s;
}

}  // namespace
}  // namespace nsf

using namespace nsf;

STATUS DbExamine(DBHANDLE db, DbFindings* findings) {
  Db* d = nullptr;
  STATUS s = GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  if (findings == nullptr) return ERR_QV_BAD_ARGUMENT;
  *findings = DbFindings{};
  // The check changes nothing: closing the handle leaves a log that holds
  // anything as found (an empty one goes as it would have).
  struct stat log {};
  if (::stat((d->expanded + "-wal").c_str(), &log) == 0 && log.st_size > 0)
    sqlite3_db_config(d->sql, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // Read while nobody appends: a writer half-way through a frame is no
  // torn tail.
  WalReading wal;
  {
    Transaction hold(d->sql);
    if (hold.status() != NOERROR && hold.status() != ERR_QV_READ_ONLY) return hold.status();
    wal = ReadWalLog(d->expanded);
  }
  if (wal.lost_commit) {
    findings->damaged = true;
    findings->damage = wal.what;
    sqlite3_db_config(d->sql, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return NOERROR;
  }
  findings->torn_bytes = wal.torn_bytes;
  std::string fault;
  s = IntegrityCheck(d->sql, &fault);
  if (s != NOERROR) return s;
  if (!fault.empty()) {
    findings->damaged = true;
    findings->damage = "SQLite's integrity check: " + fault;
    // A damaged file is left exactly as found.
    sqlite3_db_config(d->sql, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return NOERROR;
  }
  return CountLeftoverObjects(d, &findings->leftover_objects);
}

STATUS DbDropLeftoverObjects(DBHANDLE db, DWORD* dropped) {
  Db* d = nullptr;
  STATUS s = GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  if (dropped != nullptr) *dropped = 0;
  // Objects are written with the note that owns them, in its save: one
  // without an owner is a leftover of a writer killed before the save
  // landed. Those of this handle's own unsaved notes are not in the file.
  DWORD count = 0;
  s = CountLeftoverObjects(d, &count);
  if (s != NOERROR || count == 0) return s;
  Transaction tx(d->sql);
  if (tx.status() != NOERROR) return tx.status();
  Stmt del(d->sql, "DELETE FROM objects WHERE owner_note IS NULL");
  if (!del.ok()) return SqlStatus(del.rc);
  if (del.step() != SQLITE_DONE) return SqlStatus(del.rc);
  count = static_cast<DWORD>(sqlite3_changes(d->sql));
  s = tx.Commit();
  if (s == NOERROR && dropped != nullptr) *dropped = count;
  return s;
}

STATUS DbRepair(DBHANDLE db, DbRepairResult* result) {
  Db* d = nullptr;
  STATUS s = GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  if (result == nullptr) return ERR_QV_BAD_ARGUMENT;
  *result = DbRepairResult{};
  s = DbExamine(db, &result->found);
  if (s != NOERROR) return s;
  if (result->found.damaged) return ERR_QV_CORRUPT;
  if (result->found.torn_bytes == 0 && result->found.leftover_objects == 0) return NOERROR;

  // The copy of the file as it stands, made while nobody writes.
  {
    Transaction hold(d->sql);
    if (hold.status() != NOERROR) return hold.status();
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    const std::string backup = d->expanded + "." + stamp + ".bak";
    s = CopyInto(d->expanded, backup);
    struct stat log {};
    if (s == NOERROR && ::stat((d->expanded + "-wal").c_str(), &log) == 0 && log.st_size > 0) {
      s = CopyInto(d->expanded + "-wal", backup + "-wal");
      if (s != NOERROR) ::unlink(backup.c_str());
    }
    if (s != NOERROR) return s;
    result->backup = backup;
  }
  s = DbDropLeftoverObjects(db, &result->dropped_objects);
  if (s != NOERROR) return s;
  // The log written into the file and emptied: the torn tail goes with it.
  // Another process reading the file keeps the log busy.
  int in_log = -1;
  int copied = -1;
  const int rc = sqlite3_wal_checkpoint_v2(d->sql, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &in_log, &copied);
  if (rc != SQLITE_OK) return SqlStatus(rc);
  result->checkpointed = true;
  DbFindings after;
  s = DbExamine(db, &after);
  if (s != NOERROR) return s;
  if (after.damaged) {
    result->found = after;
    return ERR_QV_CORRUPT;
  }
  return NOERROR;
}

}  // namespace qv
