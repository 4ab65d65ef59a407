// Attachment lookup and listing over the $FILE walk.
#include "media/attachments.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "LSXLsiSession.h"
#include "core/status_codes.h"
#include "media/file_walk.h"
#include "options/text.h"
#include "platform/cset.h"
#include "platform/nsf.h"
#include "platform/status.h"

namespace qv {
namespace {

// Tests ASCII ranges directly, so the answer does not depend on the locale.
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Copies a name into a 256-byte field, cut to 255 characters.
void CopyName(char* field, const char* name, size_t length) {
  // The source needs no NUL, since its length is given; one byte of the field is kept for the NUL
  // written here.
  length = std::min<size_t>(length, kAttachmentNameSize - 1);
  std::memcpy(field, name, length);
  field[length] = '\0';
}

// The leading or trailing part of a stored name equals part, ignoring case.
bool StartsWith(const char* s, size_t n, const char* part, size_t k) {
  // The length test comes first, so the comparison never reads beyond the stored name.
  return n >= k && AttachmentNameEquals(s, k, part, k);
}
bool EndsWith(const char* s, size_t n, const char* part, size_t k) {
  return n >= k && AttachmentNameEquals(s + n - k, k, part, k);
}

// The length of the name to show: without a trailing "." followed by one or
// more digits (a "." at the very start stays).
size_t ShortNameLength(const char* name, size_t length) {
  // For "report.pdf.12" two digits are counted and 13 - 2 - 1 = 10 characters stay, "report.pdf".
  // "data2024" is kept whole because no dot stands before the digits.
  size_t digits = 0;
  while (digits < length && name[length - 1 - digits] >= '0' && name[length - 1 - digits] <= '9')
    ++digits;
  // The length test must precede the look at the character before the digits: for a name of digits
  // alone there is no such character.
  if (digits == 0 || digits + 1 >= length || name[length - 1 - digits] != '.') return length;
  return length - digits - 1;
}

// The UTF-8 name translated into the platform's text; false when it is to be
// used as given.
bool TranslateFromUtf8(const char* name, char* out, size_t* out_length) {
  // Measures the name's bytes first and translates only if that worked. The character set is
  // unloaded on success and failure alike.
  CSETINFO* info = nullptr;
  if (CsetLoad(CSET_UTF8, &info) != NOERROR || info == nullptr) return false;
  DWORD bytes = 0;
  DWORD written = 0;
  bool ok = CsetBytesForChars(info, name, CSET_NULTERM, &bytes) == NOERROR &&
            CsetTranslate(name, bytes, out, kAttachmentNameSize, CSET_TO_LMBCS, info, &written) ==
                NOERROR;
  CsetUnload(info);
  if (!ok) return false;
  // A NUL that was translated along is not part of the name, and the stored name is compared by
  // length.
  if (written > 0 && out[written - 1] == '\0') --written;
  // A result that fills the whole field is refused, and the caller then searches for the name as
  // given.
  if (written >= kAttachmentNameSize) return false;
  *out_length = written;
  return true;
}

}  // namespace

STATUS FindAttachmentItem(NOTEHANDLE note, const char* name, WORD name_length, char* stored_name) {
  if (name == nullptr) return kStatusGenericFailure;
  AttachmentWalk walk(note);
  // A length of 0 means that name is NUL-terminated. When nothing matches, the status that ended
  // the walk is returned.
  if (!walk.Find(name, name_length != 0 ? name_length : std::strlen(name))) return walk.status();
  if (stored_name != nullptr) {
    // No size is passed for stored_name: it must have room for the stored name and a NUL.
    std::memcpy(stored_name, walk.name(), walk.nameLength());
    stored_name[walk.nameLength()] = '\0';
  }
  return NOERROR;
}

int FindAttachmentByName(NOTEHANDLE note, char* name, int take_first, int translate) {
  if (name == nullptr) return 0;
  const char* wanted = name;
  size_t length = std::strlen(name);
  char translated[kAttachmentNameSize];
  // The translated text is used only for the comparison; the caller's name stays as it was.
  if (translate && length > 0 && TranslateFromUtf8(name, translated, &length)) {
    wanted = translated;
  } else {
    length = std::strlen(name);
  }
  AttachmentWalk walk(note);
  while (walk.Next()) {
    // An empty name with take_first asks for the first attachment and receives its name, so the
    // buffer must hold 256 bytes.
    if (take_first && name[0] == '\0') {
      CopyName(name, walk.name(), walk.nameLength());
      return 1;
    }
    if (walk.NameIs(wanted, length)) return 1;
  }
  return 0;
}

// Searches for the exact name first and falls back to a looser match only if that fails. Only the
// item's id is carried out of each walk, so the removal happens after the walks have ended.
int RemoveAttachmentByName(NOTEHANDLE note, char* name, int take_first) {
  if (name == nullptr) return 0;
  const size_t length = std::strlen(name);
  BLOCKID found{};
  bool have = false;
  {
    AttachmentWalk walk(note);
    while (!have && walk.Next()) {
      if (take_first && length == 0) {
        CopyName(name, walk.name(), walk.nameLength());
        have = true;
      } else if (walk.NameIs(name, length)) {
        have = true;
      }
      if (have) found = walk.item();
    }
  }
  // No attachment of that very name: the first one that differs only by
  // what follows the stem ("report (1).pdf" for "report.pdf").
  const char* dot = static_cast<const char*>(std::memchr(name, '.', length));
  if (!have && dot != nullptr) {
    dot = std::strrchr(name, '.');
    // For "report.pdf" the stem is 6 characters and the extension 3. "report (1).pdf" begins with
    // "report" and ends with "pdf", so it matches.
    const size_t stem = static_cast<size_t>(dot - name);
    const size_t ext = length - stem - 1;
    AttachmentWalk walk(note);
    while (!have && walk.Next()) {
      const size_t n = walk.nameLength();
      // The stored name must be at least as long as the wanted one, so that the stem and the
      // extension cannot overlap in it.
      if (n >= length && StartsWith(walk.name(), n, name, stem) &&
          EndsWith(walk.name(), n, dot + 1, ext)) {
        have = true;
        found = walk.item();
      }
    }
  }
  if (!have) return 0;
  return AttachRemove(note, found) == NOERROR ? 1 : 0;
}

STATUS GetAttachmentDatesAndSize(NOTEHANDLE note, const char* name, TIMEDATE* created,
                                 TIMEDATE* modified, DWORD* size) {
  if (note == NULLHANDLE || name == nullptr ||
      (created == nullptr && modified == nullptr && size == nullptr)) {
    return NOERROR;
  }
  const size_t length = std::strlen(name);
  AttachmentWalk walk(note);
  while (walk.Next()) {
    // The walk does not stop at a match, so when several attachments share the name the values of
    // the last one remain. Without a match the outputs are left untouched.
    if (!walk.NameIs(name, length)) continue;
    if (created != nullptr) *created = walk.header().FileCreated;
    if (modified != nullptr) *modified = walk.header().FileModified;
    if (size != nullptr) *size = walk.header().FileSize;
  }
  // This is the status that ended the walk, so it does not tell whether the name was found.
  return walk.status();
}

STATUS GetAttachmentCompression(NOTEHANDLE note, const char* name, WORD* compression) {
  if (compression == nullptr) return NOERROR;
  if (name == nullptr) return kStatusGenericFailure;
  AttachmentWalk walk(note);
  if (!walk.Find(name, std::strlen(name))) return walk.status();
  *compression = walk.header().CompressionType;
  return NOERROR;
}

STATUS GetAttachmentSize(DBHANDLE db, NOTEHANDLE note, const char* name, DWORD* size,
                         int stored_size) {
  if (size == nullptr) return NOERROR;
  if (name == nullptr) return kStatusGenericFailure;
  AttachmentWalk walk(note);
  if (!walk.Find(name, std::strlen(name))) return walk.status();
  // FileSize is the size of the file itself; the size of the object in the database can differ
  // from it, for example through compression.
  if (!stored_size) {
    *size = walk.header().FileSize;
    return NOERROR;
  }
  return DbGetObjectSize(db, walk.header().Header.RRV, walk.header().Header.ObjectType, size);
}

namespace {

// The extraction's bytes into a buffer of the file's size; a piece that
// would run past it stops the extraction.
struct FileBytes {
  char* data;
  size_t capacity;
  size_t filled;
};

STATUS FillFileBytes(const BYTE* bytes, DWORD length, void* context) {
  auto* f = static_cast<FileBytes*>(context);
  // filled never exceeds capacity, so the subtraction cannot wrap. Testing before the copy keeps
  // the buffer intact.
  if (length > f->capacity - f->filled) return ERR_QV_CORRUPT;
  std::memcpy(f->data + f->filled, bytes, length);
  f->filled += length;
  return NOERROR;
}

}  // namespace

// On success the caller owns the buffer, which comes from new[] and must be released with
// delete[]. On failure *data stays null.
STATUS ReadAttachedFile(NOTEHANDLE note, const char* name, char** data, DWORD* size,
                        int delete_item) {
  if (data == nullptr) return kStatusBadArgument;
  *data = nullptr;
  if (name == nullptr) return kStatusGenericFailure;
  AttachmentWalk walk(note);
  if (!walk.Find(name, std::strlen(name))) return walk.status();
  const DWORD file_size = walk.header().FileSize;
  // The size is reported before the bytes are read, so it can be set even when the call fails
  // later.
  if (size != nullptr) *size = file_size;
  // The extra byte holds a NUL that is not counted in size. The size is widened before the
  // addition, so that the largest DWORD does not wrap to 0 where size_t is wider.
  char* buffer = new (std::nothrow) char[static_cast<size_t>(file_size) + 1];
  if (buffer == nullptr) return kStatusOutOfMemory;
  FileBytes fill{buffer, file_size, 0};
  STATUS s = AttachExtractWithCallback(note, walk.item(), nullptr, 0, FillFileBytes, &fill);
  if (s == NOERROR && fill.filled != file_size) s = ERR_QV_CORRUPT;  // a short object
  if (s != NOERROR) {
    LogAttachmentReadError(kProductDisplayName, name, note, s);
    delete[] buffer;
    return s;
  }
  buffer[file_size] = '\0';
  *data = buffer;
  // The attachment is deleted only after its bytes are complete in memory, and the walk is
  // released before that.
  const BLOCKID item = walk.item();
  walk.Unlock();
  if (delete_item) ItemDeleteFound(note, item);
  return NOERROR;
}

STATUS CollectAttachmentNames(LSXLsiSession* session, NOTEHANDLE note, WORD cset_id,
                              AttachmentNameNode** list, int /*flag*/) {
  if (list == nullptr) return kStatusGenericFailure;
  *list = nullptr;
  AttachmentNameNode* head = nullptr;
  // tail points to the link where the next node goes, so the list keeps the order of the walk
  // without a search for its end.
  AttachmentNameNode** tail = &head;
  STATUS status = NOERROR;
  BLOCKID to_remove{};
  bool removal_due = false;
  AttachmentWalk walk(note, true);
  while (walk.Next()) {
    // An empty attachment is removed once the walk has stepped past it.
    if (removal_due) {
      AttachRemove(note, to_remove);
      removal_due = false;
    }
    const char* name = walk.name();
    const size_t length = walk.nameLength();
    // Eight characters are the shortest name in which "mime" and ".htm" do not overlap:
    // "mime.htm".
    if (length >= 8 && StartsWith(name, length, "mime", 4) && EndsWith(name, length, ".htm", 4))
      continue;
    // Empty files whose names end in a letter are kept and listed: an empty "notes.txt" stays, an
    // empty "notes.txt.1" is removed from the note.
    if (walk.header().FileSize == 0 && (length == 0 || !IsAsciiLetter(name[length - 1]))) {
      to_remove = walk.item();
      removal_due = true;
      continue;
    }
    auto* node = new (std::nothrow) AttachmentNameNode();
    if (node == nullptr) {
      status = kStatusOutOfMemory;
      break;
    }
    CopyName(node->storedName, name, length);
    const size_t stored = std::strlen(node->storedName);
    // The short name is made from the stored name as already cut to the field, so both fields
    // agree in their beginning.
    CopyName(node->shortName, node->storedName, ShortNameLength(node->storedName, stored));
    TranslateFromLmbcs(session, node->storedName, static_cast<DWORD>(stored),
                       node->storedNameTranslated, kAttachmentNameSize, cset_id);
    TranslateFromLmbcs(session, node->shortName, static_cast<DWORD>(std::strlen(node->shortName)),
                       node->shortNameTranslated, kAttachmentNameSize, cset_id);
    *tail = node;
    tail = &node->next;
  }
  walk.Unlock();
  // Covers an empty attachment that was the last one of the walk, for which the loop had no
  // further round.
  if (removal_due) AttachRemove(note, to_remove);
  // Reaching the end of the items is not an error, and an earlier memory failure is not
  // overwritten. The nodes made so far are handed over even with an error status, so the caller
  // must release the list in either case.
  if (status == NOERROR && walk.status() != NOERROR && walk.status() != ERR_ITEM_NOT_FOUND)
    status = walk.status();
  *list = head;
  return status;
}

}  // namespace qv
