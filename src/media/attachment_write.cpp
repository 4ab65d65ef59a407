// New attachments from bytes and cached streams, attachments copied between
// notes, and safe names for what mail calls its files.
#include "media/attachment_write.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "core/status_codes.h"
#include "media/file_walk.h"
#include "platform/base64.h"
#include "platform/canon.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/timedate.h"

namespace qv {
namespace {

constexpr WORD kFileItemFlags = ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY;
// The size of the name buffers that callers hand in as out and name_out; the header promises the
// same 512 bytes.
constexpr size_t kNameOutSize = 512;
// 57 bytes are 19 groups of three and give 19 * 4 = 76 characters. Because the count is a multiple
// of three, padding can occur only in the last line.
constexpr DWORD kBase64LineBytes = 57;     // one line of 76 characters
constexpr DWORD kBase64LineChars = kBase64LineWidth;
constexpr char kCrLf[] = "\r\n";

// Writes bytes into a database object at increasing offsets through one
// memory handle of at most kObjectPieceSize bytes.
class ObjectWriter {
 public:
  ObjectWriter(DBHANDLE db, DWORD object) : db_(db), object_(object) {}
  // The destructor frees the block but does not write what it holds. Callers must call Flush
  // before the writer goes away, or the last partial piece is lost.
  ~ObjectWriter() {
    if (handle_ != NULLHANDLE) MemFree(handle_);
  }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // Copies the data into the block and writes the block out each time it is full. The first error
  // sticks and turns later calls into no-ops. For 70,000 bytes, 65,406 are written at offset 0 and
  // the remaining 4,594 wait in the block for more data or for Flush.
  STATUS Put(const void* data, DWORD length) {
    const auto* bytes = static_cast<const BYTE*>(data);
    while (status_ == NOERROR && length > 0) {
      if (handle_ == NULLHANDLE) {
        // The block is allocated with the first byte, so an empty attachment needs no memory
        // handle.
        status_ = OSMemAlloc(MEM_SHARE, kObjectPieceSize, &handle_);
        if (status_ != NOERROR) break;
      }
      const DWORD n = length < kObjectPieceSize - used_ ? length : kObjectPieceSize - used_;
      auto* block = static_cast<BYTE*>(MemLock(handle_));
      if (block == nullptr) {
        status_ = ERR_QV_INVALID_HANDLE;
        break;
      }
      std::memcpy(block + used_, bytes, n);
      MemUnlock(handle_);
      used_ += n;
      bytes += n;
      length -= n;
      // A failed write sets status_, which ends the loop at its next test.
      if (used_ == kObjectPieceSize) Flush();
    }
    return status_;
  }
  STATUS Flush() {
    if (status_ == NOERROR && used_ > 0) {
      status_ = NSFDbWriteObject(db_, object_, handle_, offset_, used_);
      // The offset moves on by the piece just handled, so the next piece follows it without a gap
      // and the block can be filled again from its start.
      offset_ += used_;
      used_ = 0;
    }
    return status_;
  }
  // Counts the bytes accepted so far, including those still waiting in the block, so progress can
  // be measured without a Flush.
  DWORD written() const { return offset_ + used_; }
  STATUS status() const { return status_; }

 private:
  DBHANDLE db_;
  DWORD object_;
  DHANDLE handle_ = NULLHANDLE;
  DWORD used_ = 0;
  DWORD offset_ = 0;
  STATUS status_ = NOERROR;
};

// Base64 lines of 76 characters with CR LF, fed in pieces of any size.
class Base64Lines {
 public:
  explicit Base64Lines(ObjectWriter* out) : out_(out) {}
  // Up to 56 bytes stay in line_ between calls. Lines therefore break at the same places however
  // the extraction cuts its pieces.
  STATUS Put(const BYTE* bytes, DWORD length) {
    while (length > 0 && out_->status() == NOERROR) {
      const DWORD n = length < kBase64LineBytes - held_ ? length : kBase64LineBytes - held_;
      std::memcpy(line_ + held_, bytes, n);
      held_ += n;
      bytes += n;
      length -= n;
      if (held_ == kBase64LineBytes) EmitLine();
    }
    return out_->status();
  }
  // Must follow the last Put: it writes the short last line. When the input was a multiple of 57
  // bytes nothing is held, and no empty line is added.
  STATUS Finish() {
    if (held_ > 0) EmitLine();
    return out_->status();
  }
  // Characters of the text for size bytes.
  static DWORD LengthFor(DWORD size) {
    // The last line is counted with its CR LF too. For 58 bytes there are 80 characters in 2
    // lines, so 80 + 4 = 84, which matches what EmitLine produces: 76 + 2 for the full line and 4
    // + 2 for the single byte left. Size 0 gives 0. The object is allocated from this figure, so
    // it must agree with EmitLine exactly.
    const DWORD chars = (size + 2) / 3 * 4;
    return chars + (chars + kBase64LineChars - 1) / kBase64LineChars * 2;
  }

 private:
  // Has no result of its own; a failed write is remembered by the ObjectWriter, where Put and
  // Finish look it up.
  void EmitLine() {
    text_.clear();
    Base64AppendLines(line_, held_, kBase64LineChars, kCrLf, &text_);
    out_->Put(text_.data(), static_cast<DWORD>(text_.size()));
    held_ = 0;
  }
  ObjectWriter* out_;
  std::string text_;  // one line with its end
  BYTE line_[kBase64LineBytes] = {};
  DWORD held_ = 0;
};

// Adapters with the signature AttachExtractWithCallback expects. The writer's status goes back to
// the extraction as the callback's result.
STATUS PutToWriter(const BYTE* bytes, DWORD length, void* writer) {
  return static_cast<ObjectWriter*>(writer)->Put(bytes, length);
}
STATUS PutToLines(const BYTE* bytes, DWORD length, void* lines) {
  return static_cast<Base64Lines*>(lines)->Put(bytes, length);
}

// The $FILE item of a new attachment: the header in canonical form, then
// the name.
STATUS AppendFileItem(NOTEHANDLE note, const FILEOBJECT& header, const char* name) {
  // The value is sized by the canonical form and not by sizeof(FILEOBJECT), since the layout in
  // memory may differ from the stored one.
  const WORD header_size = CanonSize(CANON_FILEOBJECT);
  const size_t name_length = std::strlen(name);
  std::string value(header_size, '\0');
  // CanonWrite gets its own cursor to move, so value still begins at the header when the name is
  // appended.
  char* cursor = value.data();
  STATUS s = CanonWrite(&cursor, CANON_FILEOBJECT, &header, 1);
  if (s != NOERROR) return s;
  // The name is stored without a NUL; its end is known from FileNameLength in the header, which
  // must therefore be the length of this same name.
  value.append(name, name_length);
  return ItemAppend(note, kFileItemFlags, "$FILE", 5, TYPE_OBJECT, value.data(),
                    static_cast<DWORD>(value.size()));
}

FILEOBJECT NewHeader(DWORD object, const char* name, DWORD size) {
  FILEOBJECT header = {};
  header.Header.ObjectType = OBJECT_FILE;
  header.Header.RRV = object;
  header.FileNameLength = static_cast<WORD>(std::strlen(name));
  header.FileSize = size;
  TimeGetCurrent(&header.FileCreated);
  header.FileModified = header.FileCreated;
  return header;
}

// Removes the attachment of that name that the call appended, and frees
// its object.
void RemoveAppended(NOTEHANDLE note, const char* name) {
  // The walk goes through to its end and keeps the last match, because the item to undo was
  // appended after the ones already there. The caller frees the object itself.
  AttachmentWalk walk(note);
  BLOCKID found{};
  bool any = false;
  while (walk.Next())
    if (walk.NameIs(name, std::strlen(name))) {
      found = walk.item();
      any = true;
    }
  walk.Unlock();
  if (any) ItemDeleteFound(note, found);
}

// Looks in the caller's list first, where null entries are skipped, and then in the note. Without
// a note only the list counts.
bool NameTaken(NOTEHANDLE note, const char* name, const char* const* taken, size_t count) {
  const size_t length = std::strlen(name);
  for (size_t i = 0; i < count; ++i)
    if (taken[i] != nullptr && AttachmentNameEquals(taken[i], std::strlen(taken[i]), name, length))
      return true;
  if (note == NULLHANDLE) return false;
  AttachmentWalk walk(note);
  return walk.Find(name, length);
}

// One reference node of a stream: its name (the used bytes, less a
// trailing NUL).
std::string ReferenceName(const cachedstuff_info* node) {
  // used is capped by capacity, so a node never yields bytes from beyond its buffer.
  const DWORD used = node->used < node->capacity ? node->used : node->capacity;
  return std::string(node->data, strnlen(node->data, used));
}

}  // namespace

STATUS WriteAttachmentObject(DBHANDLE db, NOTEHANDLE note, const char* name, const void* data,
                             DWORD size) {
  // Null data is accepted together with size 0, which stores an empty attachment.
  if (db == NULLHANDLE || note == NULLHANDLE || name == nullptr || (data == nullptr && size > 0))
    return kStatusBadArgument;
  DWORD object = 0;
  STATUS s = NSFDbAllocObject(db, size, NOTE_CLASS_OBJECT_FILE, 0, &object);
  if (s != NOERROR) return ERR(s);
  {
    ObjectWriter writer(db, object);
    // The result of Put need not be tested here, because Flush returns the same remembered status.
    writer.Put(data, size);
    s = writer.Flush();
  }
  // The item is appended only after all bytes are in the object, so the note never names a
  // half-written one. If either step fails, the object is freed below.
  if (s == NOERROR) s = AppendFileItem(note, NewHeader(object, name, size), name);
  if (s != NOERROR) DbObjectFree(db, object);
  return ERR(s);
}

// Walks the stream twice, because the object's size must be given when it is allocated: the first
// pass adds up the sizes and checks every reference, the second writes. Both passes must skip the
// same nodes and count them in the same way.
STATUS CreateAttachmentBackendFromCache(LSXLsiSession* session, DBHANDLE target_db,
                                        NOTEHANDLE target, NOTEHANDLE source, const char* name,
                                        const char* stream_name) {
  if (session == nullptr || target_db == NULLHANDLE || target == NULLHANDLE || name == nullptr ||
      stream_name == nullptr)
    return kStatusBadArgument;
  if (session->LengthOfCachedStuff(stream_name) == 0) return kStatusNoRecord;
  // The size: text nodes, and the file bytes (or their base64 text) of the
  // attachments the references name.
  DWORD size = 0;
  for (cachedstuff_info* node = session->GetNextCache(stream_name, nullptr); node != nullptr;
       node = session->GetNextCache(stream_name, node)) {
    if (node->data == nullptr) continue;
    if (node->kind != 1 && node->kind != 2) {
      size += node->used < node->capacity ? node->used : node->capacity;
      continue;
    }
    const std::string reference = ReferenceName(node);
    if (reference.empty()) continue;
    AttachmentWalk walk(source);
    // A source note is needed only when a reference turns up, so a stream of text nodes alone
    // works without one.
    if (source == NULLHANDLE || !walk.Find(reference.data(), reference.size())) {
      TaskLogMessage("%s: Attachment %s named by stream %s is missing", 0, session->displayName,
                     reference.c_str(), stream_name);
      return kStatusBadArgument;
    }
    const DWORD file_size = walk.header().FileSize;
    size += node->kind == 1 ? file_size : Base64Lines::LengthFor(file_size);
  }
  // A stream can have nodes and still carry no bytes, for example empty text or attachments of
  // size 0. Nothing has been allocated at this point.
  if (size == 0) return kStatusNoRecord;

  DWORD object = 0;
  STATUS s = NSFDbAllocObject(target_db, size, NOTE_CLASS_OBJECT_FILE, 0, &object);
  if (s != NOERROR) return ERR(s);
  {
    ObjectWriter writer(target_db, object);
    for (cachedstuff_info* node = session->GetNextCache(stream_name, nullptr);
         node != nullptr && s == NOERROR; node = session->GetNextCache(stream_name, node)) {
      if (node->data == nullptr) continue;
      if (node->kind != 1 && node->kind != 2) {
        s = writer.Put(node->data, node->used < node->capacity ? node->used : node->capacity);
        continue;
      }
      const std::string reference = ReferenceName(node);
      if (reference.empty()) continue;
      AttachmentWalk walk(source);
      if (!walk.Find(reference.data(), reference.size())) {
        s = kStatusBadArgument;
        break;
      }
      // The id and the size are copied before Unlock, because the extraction and the length check
      // below still need them.
      const BLOCKID item = walk.item();
      const DWORD file_size = walk.header().FileSize;
      walk.Unlock();
      const DWORD before = writer.written();
      if (node->kind == 1) {
        s = AttachExtractWithCallback(source, item, nullptr, 0, PutToWriter, &writer);
      } else {
        Base64Lines lines(&writer);
        s = AttachExtractWithCallback(source, item, nullptr, 0, PutToLines, &lines);
        // The short last line must be written before the length is compared, or the count would
        // fall short.
        if (s == NOERROR) s = lines.Finish();
      }
      const DWORD expected = node->kind == 1 ? file_size : Base64Lines::LengthFor(file_size);
      // The size was reserved from the file size in the attachment's header. An extraction that
      // yields more or fewer bytes would shift everything behind it, so it counts as corrupt.
      if (s == NOERROR && writer.written() - before != expected) s = ERR_QV_CORRUPT;
      if (s != NOERROR) LogAttachmentReadError(session->displayName, reference.c_str(), source, s);
    }
    if (s == NOERROR) s = writer.Flush();
    // Checks the whole against the first pass: the object must be filled exactly to its allocated
    // size, or its tail would hold bytes nobody wrote.
    if (s == NOERROR && writer.written() != size) s = ERR_QV_CORRUPT;
  }
  if (s == NOERROR) s = AppendFileItem(target, NewHeader(object, name, size), name);
  if (s != NOERROR) DbObjectFree(target_db, object);
  return ERR(s);
}

void AttachmentNameCandidate(const char* name, int j, char* out) {
  if (j <= 1) {
    std::snprintf(out, kNameOutSize, "%s", name);
    return;
  }
  const size_t length = std::strlen(name);
  // Only the last dot starts the extension: "archive.tar.gz" becomes "archive.tar_2.gz" for j = 2.
  // A name without a dot gets the number at its end.
  const char* dot = std::strrchr(name, '.');
  const char* extension = dot != nullptr ? dot : "";
  const int stem = static_cast<int>(dot != nullptr ? dot - name : length);
  // The test looks at the whole name, extension included. A name of 23 characters keeps its stem,
  // one of 24 becomes "att2" and its extension.
  if (length >= kCandidateStemLimit)
    std::snprintf(out, kNameOutSize, "att%d%s", j, extension);
  else
    std::snprintf(out, kNameOutSize, "%.*s_%d%s", stem, name, j, extension);
}

STATUS FreeAttachmentName(NOTEHANDLE note, const char* name, const char* const* taken,
                          size_t count, char* out) {
  if (name == nullptr || out == nullptr) return kStatusBadArgument;
  // Candidate 1 is the name itself, so a free name comes back unchanged. With "a.pdf" and
  // "a_2.pdf" taken, the third round gives "a_3.pdf".
  for (int j = 1; j <= kLastNameCandidate; ++j) {
    AttachmentNameCandidate(name, j, out);
    if (!NameTaken(note, out, taken, count)) return NOERROR;
  }
  out[0] = '\0';
  return ERR_QV_TOO_LARGE;
}

STATUS CopyAttachmentToNote(DBHANDLE db, NOTEHANDLE source, NOTEHANDLE target, const char* name,
                            char* name_out) {
  if (db == NULLHANDLE || source == NULLHANDLE || target == NULLHANDLE || name == nullptr ||
      name_out == nullptr)
    return kStatusBadArgument;
  // Emptied before the work starts, so a failure from here on leaves no name behind.
  name_out[0] = '\0';
  AttachmentWalk walk(source);
  if (!walk.Find(name, std::strlen(name))) {
    // A walk that simply ran out of attachments means the name is missing and gives a bad
    // argument; a real read error is passed on.
    const STATUS s = walk.status();
    return s == NOERROR || s == ERR_ITEM_NOT_FOUND ? kStatusBadArgument : ERR(s);
  }
  const FILEOBJECT source_header = walk.header();
  walk.Unlock();
  char chosen[kNameOutSize];
  STATUS s = FreeAttachmentName(target, name, nullptr, 0, chosen);
  if (s != NOERROR) {
    TaskLogMessage("%s: No free name for attachment %s: copy refused", s, kProductDisplayName,
                   name);
    return s;
  }
  DWORD stored = 0;
  // The size comes from the stored object and not from FileSize, since the object is copied as it
  // lies in the database, without being expanded.
  s = DbGetObjectSize(db, source_header.Header.RRV, source_header.Header.ObjectType, &stored);
  if (s != NOERROR) return ERR(s);
  DWORD object = 0;
  s = NSFDbAllocObject(db, stored, NOTE_CLASS_OBJECT_FILE, 0, &object);
  if (s != NOERROR) return ERR(s);
  // 40,000 stored bytes go as pieces of 16,384, 16,384 and 7,232. Each piece is written at the
  // offset it was read from.
  for (DWORD at = 0; at < stored && s == NOERROR; at += kCopyPieceSize) {
    const DWORD n = stored - at < kCopyPieceSize ? stored - at : kCopyPieceSize;
    DHANDLE piece = NULLHANDLE;
    s = NSFDbReadObject(db, source_header.Header.RRV, at, n, &piece);
    if (s != NOERROR) {
      LogAttachmentReadError(kProductDisplayName, name, source, s);
      break;
    }
    s = NSFDbWriteObject(db, object, piece, at, n);
    // Each successful read hands over a new memory handle, which is freed whether or not the write
    // worked.
    MemFree(piece);
  }
  // The fields not set below stay as in the source, so the compression type and file size still
  // describe the copied bytes.
  FILEOBJECT header = source_header;
  header.Header.RRV = object;
  header.FileNameLength = static_cast<WORD>(std::strlen(chosen));
  header.FileCreated = TIMEDATE{};
  header.FileModified = TIMEDATE{};
  if (s == NOERROR) s = AppendFileItem(target, header, chosen);
  if (s == NOERROR) {
    s = NSFNoteUpdate(target, UPDATE_FORCE);
    // When the save fails, the item is still in the open note. It is taken out before the object
    // is freed, so that no later save stores an item pointing to a freed object.
    if (s != NOERROR) RemoveAppended(target, chosen);
  }
  if (s != NOERROR) {
    DbObjectFree(db, object);
    return ERR(s);
  }
  std::snprintf(name_out, kNameOutSize, "%s", chosen);
  return NOERROR;
}

}  // namespace qv
