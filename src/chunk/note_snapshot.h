// The items of a note kept in a copy while a conversion changes it in place,
// so that a conversion that does not go through leaves the note as it was.
#pragma once
#include "core/status_codes.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/types.h"

namespace qv {

// The note's items as they were before the conversion changed anything:
// put back whole when it does not go through. Attachment objects of items
// removed meanwhile live until the note is saved, so the copies stay valid.
class NoteSnapshot final {
 public:
  explicit NoteSnapshot(NOTEHANDLE note) : note_(note) {
    if (NoteCopy(note, &copy_) != NOERROR) copy_ = NULLHANDLE;
  }
  ~NoteSnapshot() {
    if (copy_ != NULLHANDLE) NoteClose(copy_);
  }
  NoteSnapshot(const NoteSnapshot&) = delete;
  NoteSnapshot& operator=(const NoteSnapshot&) = delete;
  bool taken() const { return copy_ != NULLHANDLE; }
  // Every item of the note replaced by the copy's, in the copy's order.
  STATUS Restore() {
    if (copy_ == NULLHANDLE) return kStatusGenericFailure;
    BLOCKID item{};
    BLOCKID value{};
    WORD type = 0;
    DWORD length = 0;
    while (NSFItemInfo(note_, nullptr, 0, &item, &type, &value, &length) == NOERROR)
      if (ItemDeleteFound(note_, item) != NOERROR) return kStatusGenericFailure;
    STATUS s = NSFItemInfo(copy_, nullptr, 0, &item, &type, &value, &length);
    while (s == NOERROR) {
      const STATUS copied = ItemCopyInto(note_, item);
      if (copied != NOERROR) return copied;
      s = NSFItemInfoNext(copy_, item, nullptr, 0, &item, &type, &value, &length);
    }
    return NOERROR;
  }

 private:
  NOTEHANDLE note_;
  NOTEHANDLE copy_ = NULLHANDLE;
};

}  // namespace qv
