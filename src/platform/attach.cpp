// Attachments: $FILE items whose bytes are database objects; OLE objects are
// kept the same way.
#include "platform/attach_bytes.h"
#include "platform/env.h"
#include "platform/extmgr.h"
#include "platform/handles.h"
#include "platform/memory.h"
#include "platform/nsf_internal.h"
#include "platform/os.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/timedate.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace qv {
using namespace nsf;
namespace {

// The setting that bounds inflating, and its default: 1 GB.
constexpr char kInflateLimitSetting[] = "QRVAInflateLimit";
constexpr std::uint64_t kDefaultInflateLimit = 1ull << 30;

constexpr DWORD kDefaultPiece = 16384;
std::atomic<DWORD> g_piece{kDefaultPiece};
std::atomic<bool> g_defective{false};

// Bytes read from a stored object at a time, and the pieces written to a
// file by the file extractions.
constexpr DWORD kObjectReadChunk = 65536;
constexpr DWORD kFilePiece = 65536;

std::string FilePath(const char* path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

// The $FILE item of a block, with its header and name.
STATUS FindFile(NOTEHANDLE handle, BLOCKID item, Note** note_out, Item** item_out,
                FileObject* fo, std::string* name) {
  Note* note = GetNote(handle);
  if (note == nullptr) return ERR_QV_INVALID_HANDLE;
  Item* it = FindItem(note, item.block);
  if (it == nullptr || it->deleted) return ERR_ITEM_NOT_FOUND;
  if (it->type != TYPE_OBJECT || !ReadFileObject(ValueData(it->value), it->length, fo, name))
    return ERR_QV_BAD_ARGUMENT;
  *note_out = note;
  *item_out = it;
  return NOERROR;
}

// Reads a stored object in chunks, without holding it whole in memory.
class ObjectReader {
 public:
  ~ObjectReader() {
    if (blob_ != nullptr) sqlite3_blob_close(blob_);
  }
  STATUS Open(Db* db, DWORD object_id) {
    // An object not saved yet is read from memory.
    const auto unsaved = db->unsaved_objects.find(object_id);
    if (unsaved != db->unsaved_objects.end()) {
      memory_ = unsaved->second.data.data();
      size_ = static_cast<DWORD>(unsaved->second.data.size());
      return NOERROR;
    }
    int rc = sqlite3_blob_open(db->sql, "main", "objects", "data", object_id, 0, &blob_);
    if (rc != SQLITE_OK) {
      if (blob_ != nullptr) sqlite3_blob_close(blob_);
      blob_ = nullptr;
      return rc == SQLITE_ERROR ? ERR_QV_NOT_FOUND : SqlStatus(rc);
    }
    size_ = static_cast<DWORD>(sqlite3_blob_bytes(blob_));
    return NOERROR;
  }
  DWORD remaining() const { return size_ - at_; }
  // Up to cap bytes into out; *got receives the number read (0 at the end).
  STATUS Read(BYTE* out, DWORD cap, DWORD* got) {
    DWORD n = std::min(cap, remaining());
    *got = 0;
    if (n == 0) return NOERROR;
    if (memory_ != nullptr) {
      std::memcpy(out, memory_ + at_, n);
      at_ += n;
      *got = n;
      return NOERROR;
    }
    int rc = sqlite3_blob_read(blob_, out, static_cast<int>(n), static_cast<int>(at_));
    if (rc != SQLITE_OK) return SqlStatus(rc);
    at_ += n;
    *got = n;
    return NOERROR;
  }

 private:
  sqlite3_blob* blob_ = nullptr;
  const BYTE* memory_ = nullptr;
  DWORD size_ = 0;
  DWORD at_ = 0;
};

// The most bytes one compressed attachment may inflate to: the setting
// QRVAInflateLimit (bytes; 0 or none: 1 GB), read again only when the
// settings change.
std::uint64_t InflateLimit() {
  static std::mutex mu;
  static DWORD version = 0;
  static bool known = false;
  static std::uint64_t limit = kDefaultInflateLimit;
  const DWORD now = EnvSettingsVersion();
  std::lock_guard<std::mutex> g(mu);
  if (!known || version != now) {
    bool found = false;
    const std::string text = EnvGetString(kInflateLimitSetting, &found);
    const unsigned long long n = found ? std::strtoull(text.c_str(), nullptr, 10) : 0;
    limit = n != 0 ? n : kDefaultInflateLimit;
    version = now;
    known = true;
  }
  return limit;
}

// Hands the file bytes of an attachment to sink(bytes, length) -> STATUS in
// pieces of at most piece bytes: the stored object as it is, or inflated
// when the header names a compression. A sink status other than 0 ends the
// extraction and is returned; a compressed object whose stream is damaged
// or ends early gives ERR_QV_CORRUPT. Bytes after the end of a compressed
// stream are not part of the file. Inflating stops, with a log line, at the
// size the object's header states (more is damage: ERR_QV_CORRUPT) and at
// the inflate limit (ERR_QV_TOO_LARGE; a header stating more is refused
// before anything is inflated), so that no object fills a disk.
template <typename Sink>
STATUS StreamAttachment(NOTEHANDLE handle, BLOCKID item, DWORD piece, Sink sink) {
  Note* note = nullptr;
  Item* it = nullptr;
  FileObject fo;
  std::string name;
  STATUS s = FindFile(handle, item, &note, &it, &fo, &name);
  if (s != NOERROR) return s;
  if (fo.compression != COMPRESS_NONE && fo.file_size > InflateLimit()) {
    TaskLogMessage("Attachment '%s' states %lu bytes, above the inflate limit of %llu bytes (%s): "
                   "not inflated", 0, name.c_str(), static_cast<unsigned long>(fo.file_size),
                   static_cast<unsigned long long>(InflateLimit()), kInflateLimitSetting);
    return ERR_QV_TOO_LARGE;
  }
  Db* db = nullptr;
  s = GetOpenDb(note->db, &db);
  if (s != NOERROR) return s;
  ObjectReader reader;
  s = reader.Open(db, fo.object_id);
  if (s != NOERROR) return s;
  std::vector<BYTE> out(piece);
  if (fo.compression == COMPRESS_NONE) {
    DWORD got = 0;
    while (reader.remaining() > 0) {
      s = reader.Read(out.data(), piece, &got);
      if (s != NOERROR) return s;
      s = sink(out.data(), got);
      if (s != NOERROR) return s;
    }
    return NOERROR;
  }
  std::vector<BYTE> in(kObjectReadChunk);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return ERR_QV_NO_MEMORY;
  int zrc = Z_OK;
  z.next_out = out.data();
  z.avail_out = piece;
  const std::uint64_t limit = InflateLimit();
  while (zrc != Z_STREAM_END) {
    if (z.avail_in == 0) {
      DWORD got = 0;
      s = reader.Read(in.data(), kObjectReadChunk, &got);
      if (s != NOERROR) break;
      if (got == 0) {
        s = ERR_QV_CORRUPT;  // the stream ends before its end mark
        break;
      }
      z.next_in = in.data();
      z.avail_in = got;
    }
    zrc = inflate(&z, Z_NO_FLUSH);
    if (zrc != Z_OK && zrc != Z_STREAM_END && zrc != Z_BUF_ERROR) {
      s = zrc == Z_MEM_ERROR ? ERR_QV_NO_MEMORY : ERR_QV_CORRUPT;
      break;
    }
    if (z.total_out > fo.file_size || z.total_out > limit) {
      // Never more than the header says, nor past the limit.
      if (z.total_out > limit)
        TaskLogMessage("Attachment '%s' inflates past the inflate limit of %llu bytes (%s): stopped", 0,
                       name.c_str(), static_cast<unsigned long long>(limit), kInflateLimitSetting);
      else
        TaskLogMessage("Attachment '%s' inflates past the %lu bytes its header states: stopped, damaged",
                       0, name.c_str(), static_cast<unsigned long>(fo.file_size));
      s = z.total_out > limit ? ERR_QV_TOO_LARGE : ERR_QV_CORRUPT;
      break;
    }
    if (z.avail_out == 0 || (zrc == Z_STREAM_END && z.avail_out < piece)) {
      s = sink(out.data(), piece - z.avail_out);
      if (s != NOERROR) break;
      z.next_out = out.data();
      z.avail_out = piece;
    }
  }
  inflateEnd(&z);
  return s;
}

STATUS ExtractToFile(NOTEHANDLE note, BLOCKID item, const char* path) {
  if (path == nullptr) return ERR_QV_BAD_ARGUMENT;
  // Written under a new name of its own beside the file and renamed over
  // it when whole: an earlier file of the name is replaced, a link planted
  // under it is replaced too, never written through.
  const std::string file = FilePath(path);
  std::string work = file + ".XXXXXX";
  const int fd = OSFileCreateUnique(work.data(), 0);
  std::FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (f == nullptr) {
    if (fd >= 0) {
      close(fd);
      std::remove(work.c_str());
    }
    return ERR_QV_IO;
  }
  STATUS s = StreamAttachment(note, item, kFilePiece, [f](const BYTE* bytes, DWORD n) {
    return std::fwrite(bytes, 1, n, f) == n ? NOERROR : ERR_QV_IO;
  });
  if (std::fclose(f) != 0 && s == NOERROR) s = ERR_QV_IO;
  if (s == NOERROR && std::rename(work.c_str(), file.c_str()) != 0) s = ERR_QV_IO;
  if (s != NOERROR) std::remove(work.c_str());
  return s;
}

// The bytes to store for a file: deflated (zlib) when asked and smaller,
// else as they are. *compression gets the type the header must name.
STATUS StoredBytes(ObjectBytes* bytes, WORD* compression) {
  if (*compression == COMPRESS_NONE) return NOERROR;
  if (*compression != COMPRESS_LZ1) return ERR_QV_BAD_ARGUMENT;
  uLongf size = compressBound(static_cast<uLong>(bytes->size()));
  ObjectBytes packed(size);
  if (compress2(packed.data(), &size, bytes->data(), static_cast<uLong>(bytes->size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    return ERR_QV_NO_MEMORY;
  }
  packed.resize(size);
  if (g_defective.load()) {
    // The damage the engine repairs: a stored object not below the file.
    if (packed.size() < bytes->size()) packed.resize(bytes->size(), 0);
  } else if (packed.size() >= bytes->size()) {
    *compression = COMPRESS_NONE;  // deflating does not pay
    return NOERROR;
  }
  *bytes = std::move(packed);
  return NOERROR;
}

// The bytes of a file read straight into the object's buffer, made at the
// file's size (and grown by a piece should the file have grown meanwhile):
// no byte of it is cleared or copied before it is read into.
STATUS ReadWholeFile(const std::string& path, ObjectBytes* bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ERR_NOEXIST;
  struct stat st {};
  bytes->clear();
  if (fstat(fd, &st) == 0 && st.st_size > 0) bytes->resize(static_cast<size_t>(st.st_size));
  size_t have = 0;
  bool failed = false;
  for (;;) {
    if (have == bytes->size()) bytes->resize(have + kFilePiece);
    const ssize_t got = ::read(fd, bytes->data() + have, bytes->size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed = true;
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  ::close(fd);
  bytes->resize(have);
  return failed ? ERR_QV_IO : NOERROR;
}

// The first $FILE item whose stored name equals name (ignoring case).
STATUS FindByName(NOTEHANDLE handle, const char* name, BLOCKID* found) {
  BLOCKID item{};
  BLOCKID value{};
  WORD type = 0;
  DWORD len = 0;
  STATUS s = NSFItemInfo(handle, "$FILE", 5, &item, &type, &value, &len);
  size_t n = std::strlen(name);
  while (s == NOERROR) {
    FileObject fo;
    std::string stored;
    const auto* v = static_cast<const BYTE*>(MemLock(value));
    bool ok = ReadFileObject(v, len, &fo, &stored);
    MemUnlock(value);
    if (ok && NameEquals(stored, name, n)) {
      *found = item;
      return NOERROR;
    }
    s = NSFItemInfoNext(handle, item, "$FILE", 5, &item, &type, &value, &len);
  }
  return s;
}

}  // namespace

namespace {

// The bytes stored as a new object of the note's database and the item
// (item_name, name_len 0: NUL-terminated) naming it appended: the file
// object header with the flags, the file's size and the current time.
STATUS AttachStored(Note* note, const char* item_name, WORD name_len, ObjectBytes&& bytes,
                    const std::string& name, WORD flags, WORD compression) {
  if (name.size() > 0xFFFF) return ERR_QV_TOO_LARGE;
  FileObject fo;
  fo.object_type = OBJECT_FILE;
  fo.flags = flags;
  fo.file_size = static_cast<DWORD>(bytes.size());
  TimeGetCurrent(&fo.created);
  fo.modified = fo.created;
  STATUS s = StoredBytes(&bytes, &compression);
  if (s != NOERROR) return s;
  fo.compression = compression;
  s = AllocObjectWithBytes(note->db, std::move(bytes), &fo.object_id);
  if (s != NOERROR) return s;
  std::vector<BYTE> value = MakeFileValue(fo, name);
  std::string iname(item_name, name_len != 0 ? name_len : std::strlen(item_name));
  s = AppendItem(note, ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY, iname, TYPE_OBJECT, value.data(),
                 static_cast<DWORD>(value.size()), nullptr);
  if (s != NOERROR) DbObjectFree(note->db, fo.object_id);
  return s;
}

}  // namespace

STATUS AttachFileCompressed(NOTEHANDLE handle, const char* item_name, WORD name_len,
                            const char* path, const char* attachment_name, WORD flags,
                            WORD compression) {
  Note* note = GetNote(handle);
  if (note == nullptr) return ERR_QV_INVALID_HANDLE;
  if (item_name == nullptr || path == nullptr) return ERR_QV_BAD_ARGUMENT;
  std::string file = FilePath(path);
  ObjectBytes bytes;
  const STATUS read = ReadWholeFile(file, &bytes);
  if (read != NOERROR) return read;
  std::string name = attachment_name != nullptr && attachment_name[0] != '\0'
                         ? std::string(attachment_name)
                         : file.substr(file.find_last_of('/') + 1);
  return AttachStored(note, item_name, name_len, std::move(bytes), name, flags, compression);
}

STATUS AttachBytes(NOTEHANDLE handle, const char* item_name, WORD name_len, DWORD room,
                   AttachFill fill, void* context, const char* attachment_name, WORD flags) {
  Note* note = GetNote(handle);
  if (note == nullptr) return ERR_QV_INVALID_HANDLE;
  if (item_name == nullptr || fill == nullptr || attachment_name == nullptr ||
      attachment_name[0] == '\0')
    return ERR_QV_BAD_ARGUMENT;
  // The object's own storage, made once at its size (not cleared: fill
  // writes the bytes it counts, and the rest is cut off) and filled in
  // place; the object takes it over whole.
  ObjectBytes bytes(room);
  DWORD written = 0;
  const STATUS filled = fill(context, bytes.data(), room, &written);
  if (filled != NOERROR) return filled;
  if (written > room) return ERR_QV_BAD_ARGUMENT;
  bytes.resize(written);
  return AttachStored(note, item_name, name_len, std::move(bytes), attachment_name, flags,
                      COMPRESS_NONE);
}

STATUS AttachTakingBlock(NOTEHANDLE handle, const char* item_name, WORD name_len, void* block,
                         size_t size, const char* attachment_name, WORD flags) {
  // Owned from here on: freed with this on every return that does not hand
  // it to the new object.
  ObjectBytes bytes = ObjectBytes::Adopt(block, size);
  Note* note = GetNote(handle);
  if (note == nullptr) return ERR_QV_INVALID_HANDLE;
  if (item_name == nullptr || attachment_name == nullptr || attachment_name[0] == '\0')
    return ERR_QV_BAD_ARGUMENT;
  if (bytes.size() > 0xFFFFFFFFu) return ERR_QV_TOO_LARGE;
  return AttachStored(note, item_name, name_len, std::move(bytes), attachment_name, flags,
                      COMPRESS_NONE);
}

STATUS AttachFile(NOTEHANDLE note, const char* item_name, WORD name_len, const char* path,
                  const char* attachment_name, WORD flags) {
  return AttachFileCompressed(note, item_name, name_len, path, attachment_name, flags,
                              COMPRESS_NONE);
}

STATUS AttachFile(NOTEHANDLE note, const char* item_name, const char* path,
                  const char* attachment_name, WORD flags) {
  return AttachFile(note, item_name, 0, path, attachment_name, flags);
}

void AttachSetDefectiveCompression(BOOL on) { g_defective = on != 0; }

STATUS AttachExtractFile(NOTEHANDLE note, BLOCKID item, const char* path, const void* /*key*/) {
  return ExtractToFile(note, item, path);
}

STATUS AttachExtractFileEx(NOTEHANDLE note, BLOCKID item, const char* path, const void* key,
                           DWORD /*flags*/) {
  return AttachExtractFile(note, item, path, key);
}

void AttachSetPieceSize(DWORD size) { g_piece = size == 0 ? kDefaultPiece : size; }

STATUS AttachExtractWithCallback(NOTEHANDLE note, BLOCKID item, const void* /*key*/,
                                 WORD /*flags*/, AttachExtractCallback callback,
                                 void* context) {
  if (callback == nullptr) return ERR_QV_BAD_ARGUMENT;
  return StreamAttachment(note, item, g_piece.load(), [callback, context](const BYTE* bytes,
                                                                          DWORD n) {
    return callback(bytes, n, context);
  });
}

STATUS AttachRemove(NOTEHANDLE note, BLOCKID item) {
  // The object goes with the next save of the note (or with DbClose when no
  // saved note ever owned it).
  Note* n = nullptr;
  Item* it = nullptr;
  FileObject fo;
  STATUS s = FindFile(note, item, &n, &it, &fo, nullptr);
  if (s != NOERROR) return s;
  return ItemDeleteFound(note, item);
}

BOOL MailGetAttachment(NOTEHANDLE handle, WORD index, BLOCKID* item_out, char* file_name,
                       DWORD* file_size, WORD* attributes, WORD* host_type, TIMEDATE* created,
                       TIMEDATE* modified) {
  BLOCKID item{};
  BLOCKID value{};
  WORD type = 0;
  DWORD len = 0;
  STATUS s = NSFItemInfo(handle, "$FILE", 5, &item, &type, &value, &len);
  for (WORD i = 0; s == NOERROR; ++i) {
    if (i == index) {
      FileObject fo;
      std::string name;
      const auto* v = static_cast<const BYTE*>(MemLock(value));
      bool ok = ReadFileObject(v, len, &fo, &name);
      MemUnlock(value);
      if (!ok) return 0;
      if (item_out) *item_out = item;
      if (file_name) {
        size_t n = std::min<size_t>(name.size(), MAXPATH - 1);
        std::memcpy(file_name, name.data(), n);
        file_name[n] = '\0';
      }
      if (file_size) *file_size = fo.file_size;
      if (attributes) *attributes = fo.attributes;
      if (host_type) *host_type = fo.host_type;
      if (created) *created = fo.created;
      if (modified) *modified = fo.modified;
      return 1;
    }
    s = NSFItemInfoNext(handle, item, "$FILE", 5, &item, &type, &value, &len);
  }
  return 0;
}

STATUS OleExtract(NOTEHANDLE note, const char* object_name, const char* path, const void* key,
                  WORD /*flags*/, DWORD /*reserved*/) {
  if (object_name == nullptr) return ERR_QV_BAD_ARGUMENT;
  BLOCKID item{};
  STATUS s = FindByName(note, object_name, &item);
  return s != NOERROR ? s : AttachExtractFile(note, item, path, key);
}

STATUS OleAttach(NOTEHANDLE note, const char* path, const char* object_name, WORD /*flags*/,
                 const char* /*class_text*/, const char* /*item_name*/, const void* /*class_id*/,
                 WORD /*format*/, BOOL /*flag1*/, BOOL /*flag4*/, DWORD /*reserved*/) {
  return AttachFile(note, "$FILE", 5, path, object_name, 0);
}

STATUS OleDelete(NOTEHANDLE note, const char* object_name, WORD /*flags*/, DWORD /*reserved1*/,
                 DWORD /*reserved2*/) {
  if (object_name == nullptr) return ERR_QV_BAD_ARGUMENT;
  BLOCKID item{};
  STATUS s = FindByName(note, object_name, &item);
  return s != NOERROR ? s : AttachRemove(note, item);
}

// ---------------------------------------------------------------------------
// Mail transfer: no router; the note lands in the data directory's mail.box.

namespace {
STATUS SendCopy(NOTEHANDLE handle);
}  // namespace

STATUS MailTransfer(NOTEHANDLE handle) {
  Note* note = GetNote(handle);
  if (note == nullptr) return ERR_QV_INVALID_HANDLE;
  // The hooks see the mail before it is sent; one that answers other than
  // EM_CONTINUE ends the send.
  constexpr std::uint64_t kSendFlags = 0;
  constexpr std::uint64_t kSendValue = 0;
  const std::uint64_t args[] = {handle, 0, kSendFlags, kSendValue};
  STATUS hooked = HookDispatch(EM_MAILSENDNOTE, EM_BEFORE, NOERROR, args);
  if (hooked != EM_CONTINUE) return hooked;
  // The hooks are told how the send went.
  const STATUS s = SendCopy(handle);
  HookDispatch(EM_MAILSENDNOTE, EM_AFTER, s, args);
  return s;
}

namespace {

// The send of MailTransfer: a copy of the mail stored into mail.box.
STATUS SendCopy(NOTEHANDLE handle) {
  if (GetNote(handle) == nullptr) return ERR_QV_INVALID_HANDLE;
  DBHANDLE box = NULLHANDLE;
  STATUS s = DbOpen("mail.box", &box);
  if (s != NOERROR) return s;
  NOTEHANDLE copy = NULLHANDLE;
  s = NoteCopy(handle, &copy);
  if (s == NOERROR) {
    NoteSetInfo(copy, _NOTE_DB, &box);
    DBHANDLE now_in = NULLHANDLE;
    NoteGetInfo(copy, _NOTE_DB, &now_in);
    if (now_in != box) s = ERR_QV_DATABASE;
  }
  if (s == NOERROR) {
    NOTEID zero = 0;
    ORIGINATORID oid;
    DbNewOriginatorId(box, &oid);
    NoteSetInfo(copy, _NOTE_ID, &zero);
    NoteSetInfo(copy, _NOTE_OID, &oid);
    if (!ItemGetTime(copy, "PostedDate", nullptr)) {
      TIMEDATE td;
      TimeGetCurrent(&td);
      s = ItemSetTime(copy, "PostedDate", &td);
    }
  }
  if (s == NOERROR) s = NSFNoteUpdate(copy, UPDATE_FORCE);
  if (copy != NULLHANDLE) NoteClose(copy);
  DbClose(box);
  return s;
}

}  // namespace

}  // namespace qv
