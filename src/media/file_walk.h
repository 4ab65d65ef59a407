// The walk over a note's attachments ($FILE items), shared by the lookups
// and the extractions of this folder.
#pragma once
#include <cstddef>

#include "platform/canon.h"
#include "platform/types.h"

namespace qv {

// A stored attachment name matches a requested one when both have the same
// length and are equal ignoring ASCII letter case.
bool AttachmentNameEquals(const char* stored, size_t stored_length, const char* name,
                          size_t name_length);

// Logs "<display name>: Error reading attached file <name> in <universal
// id of the note>" with the failing status.
void LogAttachmentReadError(const char* display_name, const char* name, NOTEHANDLE note,
                            STATUS status);

// Steps through the "$FILE" items of a note in item order. At each stop the
// item's value is locked, its file-object header read (host form) and its
// stored name available (not NUL-terminated); the value is unlocked when the
// walk moves on or ends. Values that cannot be locked, that are not of the
// object type or that are too short for a header are stepped over, unless
// the walk was told to stop at an unlockable one (status 263).
class AttachmentWalk {
 public:
  explicit AttachmentWalk(NOTEHANDLE note, bool stop_on_unlockable = false)
      : note_(note), stop_on_unlockable_(stop_on_unlockable) {}
  ~AttachmentWalk() { Unlock(); }
  AttachmentWalk(const AttachmentWalk&) = delete;
  AttachmentWalk& operator=(const AttachmentWalk&) = delete;

  // Moves to the next attachment (the first on the first call); false when
  // the walk has ended, status() then says why (546: no more).
  bool Next();
  // Moves to the first attachment whose stored name matches; false with the
  // walk's status when none does.
  bool Find(const char* name, size_t name_length);
  // Unlocks the current value early (the walk may still go on with Next).
  void Unlock();

  STATUS status() const { return status_; }
  BLOCKID item() const { return item_; }
  const FILEOBJECT& header() const { return header_; }
  const char* name() const { return name_; }
  WORD nameLength() const { return name_length_; }
  bool NameIs(const char* name, size_t length) const {
    return AttachmentNameEquals(name_, name_length_, name, length);
  }

 private:
  enum class Stop { kTaken, kPassOver, kUnlockable };
  // Locks the current item's value and reads its header and name.
  Stop Take(WORD type);

  NOTEHANDLE note_;
  bool stop_on_unlockable_;
  bool started_ = false;
  bool locked_ = false;
  STATUS status_ = 0;
  BLOCKID item_{};
  BLOCKID value_{};
  DWORD value_length_ = 0;
  FILEOBJECT header_{};
  const char* name_ = nullptr;
  WORD name_length_ = 0;
};

}  // namespace qv
