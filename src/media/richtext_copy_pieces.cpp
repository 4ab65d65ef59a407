// The record steps the item copier and the source copier share.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "VexilRTItem.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "core/tempfiles.h"
#include "core/tracked.h"
#include "media/file_walk.h"
#include "media/richtext_copy_internal.h"
#include "options/dbhelpers.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "records/fonttable.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "session/xmlprops.h"

namespace qv {

namespace {

// Host layouts read here.
constexpr WORD kFileHotspotTypes[] = {4, 10};
constexpr DWORD kResourceFixed = 28;
constexpr WORD kResourceNoteLink = 2;
constexpr DWORD kResourceLinkInline = 0x02;
constexpr DWORD kLinkSize = kLinkEntrySize;  // an inline link
constexpr DWORD kLinkIndexSize = 2;
constexpr BYTE kFixedFaces = 4;             // faces 0 to 4 are the platform's
constexpr BYTE kFaceRemapLimit = 200;       // a translation to 200 or above is none
constexpr WORD kFieldFixed = 40;            // field record: fixed part, then its variable parts
// Offsets, inside the fixed part, of the six lengths that FieldRecordIsWhole adds up; the word at
// 28 is not one of them.
constexpr DWORD kFieldPartLengthsAt[] = {24, 26, 30, 32, 34, 36};
constexpr char kFileItem[] = "$FILE";
constexpr char kObjectInfoItem[] = "$OLEOBJINFO";

// Stores low byte first, one byte at a time, so the offset needs no alignment: 0x1234 becomes 34
// 12.
void Put16(char* r, DWORD at, WORD v) {
  r[at] = static_cast<char>(v & 0xFF);
  r[at + 1] = static_cast<char>(v >> 8);
}

bool IsFileHotspot(WORD type) {
  for (WORD t : kFileHotspotTypes)
    if (t == type) return true;
  return false;
}

// A private file in the engine's temporary directory, removed on every way
// out; its name never comes from the document.
class WorkFile {
 public:
  ~WorkFile() {
    // path_ stays empty until Create succeeds, so a failed Create leaves nothing to unlink.
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  bool Create() {
    std::string path;
    // The temporary file is made at once to claim its name. The descriptor is then closed, because
    // the extract and attach calls work by path.
    const int fd = MakeTempFile("QVCOPY", &path);
    if (fd < 0) return false;
    ::close(fd);
    path_ = path;
    return true;
  }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// The source's attachment of the name, extracted to a work file and
// attached to the target under its stored name. A name the source does not
// hold copies nothing.
STATUS CopyNamedAttachment(CopyNotes* notes, const char* name, size_t length) {
  char stored[MAXPATH + 1];
  BLOCKID item;
  {
    // The walk ends with this block, so the stored name and the item's block id are copied out of
    // it before the extraction starts.
    AttachmentWalk walk(notes->source);
    if (!walk.Find(name, length)) return NOERROR;
    // A longer stored name is cut to MAXPATH characters; the buffer has one byte more for the
    // terminator.
    const WORD n = walk.nameLength() < MAXPATH ? walk.nameLength() : MAXPATH;
    std::memcpy(stored, walk.name(), n);
    stored[n] = '\0';
    item = walk.item();
  }
  WorkFile file;
  if (!file.Create()) return kStatusGenericFailure;
  STATUS s = AttachExtractFile(notes->source, item, file.path(), nullptr);
  // 5 is the length of "$FILE". The work file is still there during the attach and goes when the
  // function returns, whether or not either call failed.
  if (s == NOERROR) s = AttachFile(notes->target, kFileItem, 5, file.path(), stored, 0);
  return s;
}

// What the source's object information says of an embedded object.
struct ObjectInfo {
  bool found = false;
  char classText[MAXPATH + 1] = {};
  BYTE classId[16] = {};
  WORD format = 0;
  BOOL flag1 = 0;
  BOOL flag4 = 0;
};

// Goes through the source's object information items until one carries the name. Each value is
// converted in notes->work, which overwrites the record held there, so the caller must be done
// with that record and pass a name stored elsewhere. Without a match, found stays false and the
// other members keep their empty defaults.
ObjectInfo FindObjectInfo(CopyNotes* notes, const char* name, WORD length) {
  ObjectInfo info;
  BLOCKID item;
  BLOCKID value;
  WORD type = 0;
  DWORD value_length = 0;
  STATUS s = NSFItemInfo(notes->source, kObjectInfoItem, 0, &item, &type, &value, &value_length);
  while (s == NOERROR && !info.found) {
    const auto* p = static_cast<const char*>(MemLock(value));
    // The value begins with a two-byte data type, which is skipped, and more than a four-byte
    // header must follow: a value of 6 bytes is passed over, one of 7 gives host_length 5. The
    // upper limit is tested before the copy into the work buffer.
    if (p != nullptr && value_length > 2 + 4 && value_length - 2 <= kMaxConvertLength) {
      unsigned long host_length = value_length - 2;
      std::memcpy(notes->work, p + 2, host_length);
      const char* r = notes->targetItem->ConvertFromCanonicalData(notes->work, SIG_CD_OLEOBJINFO,
                                                                  &host_length);
      const DWORD fixed = HostFixedLength(SIG_CD_OLEOBJINFO, 0);
      if (r != nullptr && host_length >= fixed) {
        const WORD n = LoadWord(r + layout::CDOLEOBJ_INFO::kFileObjNameLengthAt);
        const WORD d = LoadWord(r + layout::CDOLEOBJ_INFO::kDescriptionNameLengthAt);
        // Equal lengths and a name lying wholly inside the record are established first, so memcmp
        // reads nothing beyond it.
        if (n == length && fixed + n <= host_length &&
            std::memcmp(r + fixed, name, length) == 0) {
          info.found = true;
          // A class text that runs past the record or exceeds MAXPATH is dropped as empty, while
          // the object still counts as found. The array starts zeroed, so the copied text is
          // terminated.
          const WORD dn = fixed + n + d <= host_length && d <= MAXPATH ? d : 0;
          std::memcpy(info.classText, r + fixed + n, dn);
          std::memcpy(info.classId, r + layout::CDOLEOBJ_INFO::kOleObjClassAt, sizeof info.classId);
          info.format = LoadWord(r + layout::CDOLEOBJ_INFO::kDisplayFormatAt);
          const DWORD flags = LoadDword(r + layout::CDOLEOBJ_INFO::kFlagsAt);
          info.flag1 = (flags & 0x1) != 0;
          info.flag4 = (flags & 0x4) != 0;
        }
      }
    }
    if (p != nullptr) MemUnlock(value);
    // The next call writes its result to item, so the current id is kept apart as its starting
    // point.
    const BLOCKID previous = item;
    s = NSFItemInfoNext(notes->source, previous, kObjectInfoItem, 0, &item, &type, &value,
                        &value_length);
  }
  return info;
}

// The source's embedded object of the name, extracted to a work file and
// attached to the target note.
STATUS CopyEmbeddedObject(CopyNotes* notes, const char* name, WORD length) {
  // The length must be at most MAXPATH; EmitCopiedRecord has refused longer names before it gets
  // here.
  char object[MAXPATH + 1];
  std::memcpy(object, name, length);
  object[length] = '\0';
  const ObjectInfo info = FindObjectInfo(notes, object, length);
  WorkFile file;
  if (!file.Create()) return kStatusGenericFailure;
  STATUS s = OleExtract(notes->source, object, file.path(), nullptr, 1, 0);
  if (ERR(s) == ERR_ITEM_NOT_FOUND) return NOERROR;  // the source holds no such object
  if (s != NOERROR) return s;
  const char* item_name = notes->targetItem->itemName != nullptr ? notes->targetItem->itemName : "";
  // With object information the attachment keeps the source's class, format and two flags; without
  // it the object is still attached, with an empty class text and no class id.
  return info.found ? OleAttach(notes->target, file.path(), object, 1, info.classText, item_name,
                                info.classId, info.format, info.flag1, info.flag4, 0)
                    : OleAttach(notes->target, file.path(), object, 0, "", item_name, nullptr, 0,
                                0, 0, 0);
}

// The look-up of a link index: a missing entry fails the copy with 257
// (546 would read as the end of the walk, and the link would be lost).
STATUS ResolveLink(CopyNotes* notes, BYTE* link, WORD index) {
  const STATUS s =
      ResolveLinksReference(notes->linksNote, link, index, notes->useLinks, notes->useFormLinks);
  return ERR(s) == kStatusNoRecord ? kStatusGenericFailure : s;
}

// The record made to carry its link inline; *length grows.
STATUS InlineLink(CopyNotes* notes, char* r, WORD* sig, DWORD* length) {
  // Works in place, so the buffer behind r needs room for the growth: the link's size less the
  // two-byte index, plus perhaps one padding byte. BeginCopyNotes allocates the work buffer with
  // kLinkSize + 2 bytes to spare for this.
  const DWORD n = *length;
  BYTE link[kLinkSize];
  if (*sig == SIG_CD_LINK2) {
    if (n < layout::CDLINK2::kLinkIDAt + kLinkIndexSize) return kStatusGenericFailure;
    const STATUS s = ResolveLink(notes, link, LoadWord(r + layout::CDLINK2::kLinkIDAt));
    if (s != NOERROR) return s;
    const DWORD fixed = layout::CDLINK2::kLinkIDAt + kLinkIndexSize;
    // What follows the index moves up before the link is written, since the link would otherwise
    // overwrite it; the ranges can overlap, hence memmove.
    std::memmove(r + layout::CDLINK2::kLinkIDAt + kLinkSize, r + fixed, n - fixed);
    std::memcpy(r + layout::CDLINK2::kLinkIDAt, link, kLinkSize);
    DWORD grown = n - fixed + layout::CDLINK2::kLinkIDAt + kLinkSize;
    // Records are kept at an even length: 71 bytes get a zero at offset 71 and become 72.
    if (grown & 1) r[grown++] = 0;
    *sig = SIG_CD_LINKEXPORT2;
    Put16(r, 0, SIG_CD_LINKEXPORT2);
    Put16(r, 2, static_cast<WORD>(grown));
    *length = grown;
    return NOERROR;
  }
  // A link-carrying record: the index sits behind the two hints, the
  // trailing part behind the index.
  if (n < kResourceFixed) return kStatusGenericFailure;
  const DWORD trail = LoadWord(r + layout::CDRESOURCE::kLength1At);
  // With hints of 10 and 6 bytes the index is at 28 + 10 + 6 = 44. A trailing part of 5 bytes then
  // needs a record of at least 51, and it moves from 46 to 44 + kLinkSize.
  const DWORD at = kResourceFixed + LoadWord(r + layout::CDRESOURCE::kServerHintLengthAt) +
                   LoadWord(r + layout::CDRESOURCE::kFileHintLengthAt);
  if (at + kLinkIndexSize + trail > n) return kStatusGenericFailure;
  const STATUS s = ResolveLink(notes, link, LoadWord(r + at));
  if (s != NOERROR) return s;
  std::memmove(r + at + kLinkSize, r + at + kLinkIndexSize, trail);
  std::memcpy(r + at, link, kLinkSize);
  // The flag tells readers that a whole link now stands where the index was; EmitCopiedRecord
  // tests the same flag and leaves such a record alone.
  const DWORD flags = LoadDword(r + layout::CDRESOURCE::kFlagsAt) | kResourceLinkInline;
  Put16(r, layout::CDRESOURCE::kFlagsAt, static_cast<WORD>(flags));
  Put16(r, layout::CDRESOURCE::kFlagsAt + 2, static_cast<WORD>(flags >> 16));
  DWORD grown = at + kLinkSize + trail;
  if (grown & 1) r[grown++] = 0;
  Put16(r, 2, static_cast<WORD>(grown));
  *length = grown;
  return NOERROR;
}

}  // namespace

STATUS BeginCopyNotes(LSXLsiSession* session, CopyNotes* notes, VexilRTItem* target,
                      NOTEHANDLE source_note, BOOL use_links, BOOL use_form_links) {
  notes->session = session;
  notes->targetItem = target;
  notes->source = source_note;
  notes->target = target->noteHandle;
  // Links resolve against the source note unless the caller sets another linksNote after this
  // call.
  notes->linksNote = source_note;
  notes->useLinks = use_links;
  notes->useFormLinks = use_form_links;
  notes->sameNote = source_note == target->noteHandle;
  // A buffer already held is reused, so calling this again on the same notes takes no second one.
  if (notes->work == nullptr)
    notes->work = static_cast<char*>(QV_ALLOC(session, kWorkBlockSize + kLinkSize + 2, 0));
  return notes->work != nullptr ? NOERROR : kStatusOutOfMemory;
}

void ReleaseCopyNotes(CopyNotes* notes) {
  if (notes->work != nullptr) QV_FREE(notes->session, notes->work);
  notes->work = nullptr;
}

void RemapRecordFace(LSXLsiSession* session, char* r, WORD sig, DWORD length) {
  const FaceIdRemap& remap = session->globals->faceIdRemap;
  if (remap.count == 0) return;
  // The face is the low byte of the font id; the three upper bytes pass through unchanged. With 5
  // translated to 12, 0x0A000105 becomes 0x0A00010C.
  const DWORD id = GetRecordFontId(sig, r, length);
  const BYTE face = static_cast<BYTE>(id & 0xFF);
  if (face <= kFixedFaces) return;
  for (WORD i = 0; i < remap.count && i < kFaceIdRemapSize; ++i) {
    // An entry whose target is 200 or above does not end the search, so a later entry for the same
    // face can still apply.
    if (remap.from[i] == face && remap.to[i] < kFaceRemapLimit) {
      SetRecordFontId(sig, r, length, (id & ~DWORD{0xFF}) | remap.to[i]);
      return;
    }
  }
}

STATUS EmitCopiedRecord(CopyNotes* notes, char* r, WORD sig, DWORD length, RTEmitState* emit) {
  // The face is changed while sig and length still describe the record as it came, before
  // InlineLink can alter both.
  RemapRecordFace(notes->session, r, sig, length);

  // The name of what the record brings along, read inside the record.
  const char* name = nullptr;
  WORD name_length = 0;
  bool object = false;
  if (sig == SIG_CD_OLEBEGIN) {
    const DWORD fixed = HostFixedLength(sig, 0);
    if (length < fixed) return kStatusGenericFailure;
    name_length = LoadWord(r + layout::CDOLEBEGIN::kAttachNameLengthAt);
    if (fixed + name_length > length || name_length > MAXPATH) return kStatusGenericFailure;
    name = r + fixed;
    object = true;
  } else if (sig == SIG_CD_HOTSPOTBEGIN || sig == SIG_CD_V4HOTSPOTBEGIN) {
    const DWORD fixed = HostFixedLength(sig, 0);
    if (length < fixed) return kStatusGenericFailure;
    // A file hotspot with nothing behind its fixed part names no attachment and is simply emitted.
    if (IsFileHotspot(LoadWord(r + layout::CDHOTSPOTBEGIN::kTypeAt)) && length > fixed) {
      // The name must end with a zero inside the record. One of exactly MAXPATH characters still
      // fits, as the copy below has a byte more.
      const auto* end = static_cast<const char*>(std::memchr(r + fixed, '\0', length - fixed));
      if (end == nullptr || end - (r + fixed) > MAXPATH) return kStatusGenericFailure;
      name = r + fixed;
      name_length = static_cast<WORD>(end - name);
    }
  }
  // Copied before the record is changed or emitted (both may reuse r).
  char copied[MAXPATH + 1];
  if (name != nullptr) {
    std::memcpy(copied, name, name_length);
    copied[name_length] = '\0';
  }

  // A CDLINK2 record holds an index and is converted every time; a resource record is converted
  // when it is a note link whose inline flag is still clear.
  if (sig == SIG_CD_LINK2 ||
      (IsResource(sig) && length >= layout::CDRESOURCE::kTypeAt + 2 &&
       LoadWord(r + layout::CDRESOURCE::kTypeAt) == kResourceNoteLink &&
       (LoadDword(r + layout::CDRESOURCE::kFlagsAt) & kResourceLinkInline) == 0)) {
    // Signature and length go by address because both can change, and the emitter must get the new
    // values.
    const STATUS s = InlineLink(notes, r, &sig, &length);
    if (s != NOERROR) return s;
  }

  STATUS s = EmitRecord(r, sig, length, emit);
  // The record is emitted first, so a failed emit copies no file into the target. Within one note
  // the file is already present and copying it would duplicate it.
  if (s != NOERROR || name == nullptr || name_length == 0 || notes->sameNote) return s;
  return object ? CopyEmbeddedObject(notes, copied, name_length)
                : CopyNamedAttachment(notes, copied, name_length);
}

// ---------------------------------------------------------------------------
// Field buffers.

STATUS FieldBuffers::Keep(int which, const char* record, DWORD length) {
  if (buffers[which] == nullptr) buffers[which] = QV_ALLOC(session, kMaxMemSize, 1);
  if (buffers[which] == nullptr) return kStatusOutOfMemory;
  // A record larger than the buffer is refused before any byte is copied; the buffer taken above
  // stays held until Release.
  if (length > kMaxMemSize) return kStatusGenericFailure;
  std::memcpy(buffers[which], record, length);
  return NOERROR;
}

STATUS FieldBuffers::Ensure() {
  for (void*& b : buffers) {
    if (b == nullptr) b = QV_ALLOC(session, kMaxMemSize, 1);
    // Buffers taken before the failure stay in the array, where Release finds them.
    if (b == nullptr) return kStatusOutOfMemory;
  }
  return NOERROR;
}

void FieldBuffers::Clear() {
  // Zeroing the first four bytes, signature and length, is enough to mark a buffer as empty; the
  // bytes behind them keep their old content.
  for (void* b : buffers)
    if (b != nullptr) std::memset(b, 0, 4);
}

void FieldBuffers::Release() {
  for (void*& b : buffers) {
    if (b != nullptr) QV_FREE(session, b);
    // The null lets Release run twice without harm and makes Keep or Ensure take a new buffer
    // afterwards.
    b = nullptr;
  }
}

bool FieldRecordIsWhole(const char* r, DWORD length) {
  if (length < kFieldFixed) return false;
  // Lengths of 10, 0, 4, 0, 0 and 6 give 40 + 20 = 60, so a record of 60 bytes is whole and one of
  // 59 is not. Six 16-bit lengths cannot overflow the DWORD.
  DWORD total = kFieldFixed;
  for (DWORD at : kFieldPartLengthsAt) total += LoadWord(r + at);
  return total <= length;
}

}  // namespace qv
