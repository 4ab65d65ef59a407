// Attachment extraction: base64 (direct, streamed, repaired), raw bytes, and
// cached streams that reference attachments.
#include "media/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "core/status_codes.h"
#include "core/tempfiles.h"
#include "core/tracked.h"
#include "media/base64.h"
#include "media/file_walk.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "session/xmlprops.h"

namespace qv {
namespace {

// The walk's result when no attachment has the name: its own failure, else
// 1028.
STATUS Absent(const AttachmentWalk& walk) {
  // A walk that ended cleanly or with ERR_ITEM_NOT_FOUND just means that no attachment has the
  // name, which is reported as a bad argument; any other status is a real read failure and is
  // passed on unchanged.
  STATUS s = walk.status();
  return s != NOERROR && s != ERR_ITEM_NOT_FOUND ? s : kStatusBadArgument;
}

// The direct path: the stored object read in one piece and encoded in the
// style's extract lines.
STATUS EncodeStoredObject(LSXLsiSession* session, NOTEHANDLE note, const char* name,
                          const FILEOBJECT& header, WORD width, Base64StreamState* state) {
  DBHANDLE db = NULLHANDLE;
  NoteGetInfo(note, _NOTE_DB, &db);
  const DWORD object = header.Header.RRV;
  DWORD stored = 0;
  STATUS s = DbGetObjectSize(db, object, header.Header.ObjectType, &stored);
  // The size in the attachment's header is compared with the size of the stored object before the
  // read: a header that claims 5,000 bytes over an object of 4,000 gives ERR_QV_CORRUPT.
  if (s == NOERROR && stored < header.FileSize) s = ERR_QV_CORRUPT;  // never read past it
  DHANDLE bytes = NULLHANDLE;
  if (s == NOERROR) s = NSFDbReadObject(db, object, 0, header.FileSize, &bytes);
  if (s != NOERROR) {
    LogAttachmentReadError(session->displayName, name, note, s);
    return s;
  }
  const auto* data = static_cast<const BYTE*>(MemLock(bytes));
  s = data != nullptr ? Base64WriteLines(state, data, header.FileSize, width)
                      : ERR_QV_INVALID_HANDLE;
  MemUnlock(bytes);
  MemFree(bytes);
  return s;
}

// Removes the temporary file of a repair on every way out.
class TemporaryFile {
 public:
  // The stream is closed before the name is removed, and an empty path means that Create never
  // succeeded, so there is nothing to remove.
  ~TemporaryFile() {
    if (file_ != nullptr) std::fclose(file_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // A new, private (0600) file named "QV..." in the engine's temporary
  // directory.
  bool Create() {
    std::string path;
    const int fd = MakeTempFile("QV", &path);
    if (fd < 0) return false;
    ::close(fd);
    // Recorded only once the file exists, so the destructor unlinks nothing this object did not
    // create. The descriptor is not kept, because the platform writes to the file by its path.
    path_ = path;
    return true;
  }
  bool OpenForReading() {
    file_ = std::fopen(path_.c_str(), "rb");
    return file_ != nullptr;
  }
  const char* path() const { return path_.c_str(); }
  FILE* file() const { return file_; }

 private:
  std::string path_;
  FILE* file_ = nullptr;
};

// The repair of a compressed attachment whose stored size is wrong: the
// platform writes the file's bytes to a temporary file, which is encoded
// from there in blocks of whole lines. False when the repair could not be
// made (nothing was encoded); the caller then streams the attachment.
bool RepairAttachment(LSXLsiSession* session, NOTEHANDLE note, BLOCKID item, const void* key,
                      WORD width, Base64StreamState* state) {
  const DWORD per_line = Base64BytesPerLine(width);
  // A multiple of the line's byte count, so a full block never ends inside a line.
  const DWORD block = kRepairBlockLines * per_line;
  auto* buffer = static_cast<BYTE*>(VexilAllocate(session, __LINE__, __FILE__, block + 1, 0));
  if (buffer == nullptr) return false;
  TaskLogMessage("%s: Defect detected! Attachment with incorrect compression size.", 0,
                 session->displayName);
  bool repaired = false;
  {
    TemporaryFile temp;
    if (temp.Create() && AttachExtractFileEx(note, item, temp.path(), key, 0) == NOERROR &&
        temp.OpenForReading()) {
      // Set only when all three steps have succeeded and before the first byte is encoded. From
      // here the caller must not stream the attachment as well, or its bytes would reach the same
      // state twice.
      repaired = true;
      FILE* f = temp.file();
      struct stat st {};
      const off_t length = ::fstat(::fileno(f), &st) == 0 ? st.st_size : 0;
      off_t done = 0;
      // Whole lines, block by block.
      if (length > static_cast<off_t>(per_line)) {
        for (;;) {
          const size_t n = std::fread(buffer, 1, block, f);
          // Rounds down to whole lines: with 57 bytes a line, a read of 100 bytes encodes 57 and
          // leaves 43 for the final pass.
          const DWORD whole = static_cast<DWORD>(n) / per_line * per_line;
          if (whole > 0) Base64ExtractCallback(buffer, whole, state);
          done += whole;
          if (n < block || done + per_line >= length) break;
        }
      }
      // The rest, from the first byte not done.
      if (done < length && ::fseeko(f, done, SEEK_SET) == 0) {
        size_t rest = 0;
        size_t n = 0;
        while ((n = std::fread(buffer, 1, block, f)) > 0) {
          Base64ExtractCallback(buffer, static_cast<DWORD>(n), state);
          rest += n;
        }
        if (rest > 0) {
          TaskLogMessage("%s: Defect corrected! Attachment compression size fixed.", 0,
                         session->displayName);
        }
      }
    }
  }
  VexilDeallocate(session, __LINE__, __FILE__, buffer);
  return repaired;
}

}  // namespace

// Output goes to file or buffer through one shared state. An uncompressed object is read and
// encoded in one piece; a compressed one is repaired or streamed. Once a non-empty attachment is
// found, count is set even on failure, to what was put out so far.
STATUS ExtractAttachment(LSXLsiSession* session, NOTEHANDLE note, char* buffer, DWORD capacity,
                         const char* name, const void* key, FILE* file, WORD style,
                         DWORD* count) {
  if (count != nullptr) *count = 0;
  if (session == nullptr || name == nullptr) return kStatusBadArgument;
  Base64StreamState state{};
  Base64StreamStart(&state, style, file, buffer, capacity, nullptr, nullptr);
  const WORD width = Base64StyleOf(style).extractWidth;
  AttachmentWalk walk(note);
  if (!walk.Find(name, std::strlen(name))) return Absent(walk);
  const FILEOBJECT header = walk.header();
  if (header.FileSize == 0) return NOERROR;
  STATUS s = NOERROR;
  if (header.CompressionType == COMPRESS_NONE) {
    s = EncodeStoredObject(session, note, name, header, width, &state);
  } else {
    DBHANDLE db = NULLHANDLE;
    NoteGetInfo(note, _NOTE_DB, &db);
    DWORD stored = 0;
    DbGetObjectSize(db, header.Header.RRV, header.Header.ObjectType, &stored);
    // Compression should make the object smaller than the file. A file of 1,000 bytes stored in
    // 600 is streamed directly; stored in 1,000 or more, it goes to the repair first.
    const bool repaired = header.FileSize <= stored &&
                          RepairAttachment(session, note, walk.item(), key, width, &state);
    if (!repaired) {
      s = AttachExtractWithCallback(note, walk.item(), key, 0, Base64ExtractCallback, &state);
      if (s == ERR_ITEM_NOT_FOUND) s = NOERROR;
    }
    walk.Unlock();
    if (s == NOERROR) {
      // Finishing can still produce output, so outputStatus is read only afterwards.
      Base64StreamFinish(&state, width);
      s = state.outputStatus;
    }
  }
  if (count != nullptr) *count = state.outputCount;
  return s;
}

// Encodes into the session's stream of the given name, with neither file nor buffer. It always
// streams through the callback, without the direct read or the repair of ExtractAttachment.
STATUS EmitAttachment(LSXLsiSession* session, NOTEHANDLE note, const char* stream_name,
                      const char* name, const void* key, WORD style, DWORD* count) {
  if (count != nullptr) *count = 0;
  if (session == nullptr || name == nullptr) return kStatusBadArgument;
  Base64StreamState state{};
  Base64StreamStart(&state, style, nullptr, nullptr, 0, session, stream_name);
  AttachmentWalk walk(note);
  if (!walk.Find(name, std::strlen(name))) return Absent(walk);
  STATUS s = AttachExtractWithCallback(note, walk.item(), key, 0, Base64ExtractCallback, &state);
  walk.Unlock();
  if (s == ERR_ITEM_NOT_FOUND) s = NOERROR;
  if (s == NOERROR) {
    Base64StreamFinish(&state, Base64StyleOf(style).emitFinishWidth);
    s = state.outputStatus;
  }
  if (count != nullptr) *count = state.outputCount;
  return s;
}

STATUS WriteAttachmentToFile(NOTEHANDLE note, const char* name, const void* key, FILE* file) {
  // Tested before the name, so a null file counts as success whatever the name is.
  if (file == nullptr) return NOERROR;
  if (name == nullptr) return kStatusBadArgument;
  AttachmentWalk walk(note);
  if (!walk.Find(name, std::strlen(name))) return Absent(walk);
  STATUS s = AttachExtractWithCallback(note, walk.item(), key, 0, ExtractLinesCallback, file);
  return s == ERR_ITEM_NOT_FOUND ? NOERROR : s;
}

// Drops a CR only when an LF follows it in the same call: "a", CR, LF, "b", CR, "c" comes out as
// "a", LF, "b", CR, "c".
STATUS ExtractLinesCallback(const BYTE* bytes, DWORD length, void* file) {
  auto* f = static_cast<FILE*>(file);
  if (f == nullptr || bytes == nullptr) return NOERROR;
  char portion[kLinesPortion];
  DWORD used = 0;
  for (DWORD i = 0; i < length; ++i) {
    if (bytes[i] == '\r' && i + 1 < length && bytes[i + 1] == '\n') continue;
    portion[used++] = static_cast<char>(bytes[i]);
    if (used == kLinesPortion) {
      std::fwrite(portion, 1, used, f);
      used = 0;
    }
  }
  if (used > 0) std::fwrite(portion, 1, used, f);
  return NOERROR;
}

STATUS WriteCachedStuffToFile(LSXLsiSession* session, NOTEHANDLE note, FILE* file,
                              const char* stream_name) {
  if (session == nullptr || file == nullptr) return NOERROR;
  STATUS status = NOERROR;
  // Keeps the first failure while the later nodes are still written, so one missing attachment
  // does not cut off the rest of the stream.
  auto keep_first = [&status](STATUS s) {
    if (status == NOERROR) status = s;
  };
  for (cachedstuff_info* node = session->GetNextCache(stream_name, nullptr); node != nullptr;
       node = session->GetNextCache(stream_name, node)) {
    if (node->data == nullptr) continue;
    const DWORD used = node->used < node->capacity ? node->used : node->capacity;
    if (node->kind == 1 || node->kind == 2) {
      // The data of these two kinds is an attachment's name; strnlen keeps the search for its end
      // within the used bytes, and the string adds the terminator c_str() needs below.
      const std::string name(node->data, strnlen(node->data, used));
      if (node->kind == 1) {
        AttachmentWalk walk(note);
        if (!walk.Find(name.data(), name.size())) {
          keep_first(Absent(walk));
          continue;
        }
        STATUS s = AttachExtractWithCallback(note, walk.item(), nullptr, 0,
                                             ExtractLinesCallback, file);
        keep_first(s == ERR_ITEM_NOT_FOUND ? NOERROR : s);
      } else {
        keep_first(ExtractAttachment(session, note, nullptr, 0, name.c_str(), nullptr, file,
                                     kBase64StyleLf, nullptr));
      }
      continue;
    }
    // Text: written without its CR bytes; the stream itself stays as it is.
    char portion[kLinesPortion];
    DWORD n = 0;
    size_t asked = 0;
    size_t written = 0;
    // Runs one turn past the last byte to write the remainder. A full portion is written before
    // the next byte is stored, so it cannot overflow. Unlike ExtractLinesCallback, this drops
    // every CR, not just one before an LF.
    for (DWORD i = 0; i <= used; ++i) {
      if (n == kLinesPortion || (i == used && n > 0)) {
        asked += n;
        written += std::fwrite(portion, 1, n, file);
        n = 0;
      }
      if (i < used && node->data[i] != '\r') portion[n++] = node->data[i];
    }
    if (written < asked) keep_first(kStatusGenericFailure);
  }
  return status & kStatusMask;
}

}  // namespace qv
