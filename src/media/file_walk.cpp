// The walk over a note's $FILE items and the name comparison.
#include "media/file_walk.h"

#include <algorithm>
#include <cstdio>

#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "core/status_codes.h"

namespace qv {

namespace {

unsigned char Lower(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

}  // namespace

bool AttachmentNameEquals(const char* stored, size_t stored_length, const char* name,
                          size_t name_length) {
  if (stored_length != name_length) return false;
  for (size_t i = 0; i < name_length; ++i)
    if (Lower(stored[i]) != Lower(name[i])) return false;
  return true;
}

void LogAttachmentReadError(const char* display_name, const char* name, NOTEHANDLE note,
                            STATUS status) {
  ORIGINATORID oid;
  NoteGetInfo(note, _NOTE_OID, &oid);
  char unid[33];
  std::snprintf(unid, sizeof unid, "%08lX%08lX%08lX%08lX",
                static_cast<unsigned long>(oid.File.Innards[1]),
                static_cast<unsigned long>(oid.File.Innards[0]),
                static_cast<unsigned long>(oid.Note.Innards[1]),
                static_cast<unsigned long>(oid.Note.Innards[0]));
  TaskLogMessage("%s: Error reading attached file %s in %s", status, display_name,
                 name != nullptr ? name : "", unid);
}

void AttachmentWalk::Unlock() {
  if (!locked_) return;
  MemUnlock(value_);
  locked_ = false;
  name_ = nullptr;
  name_length_ = 0;
}

AttachmentWalk::Stop AttachmentWalk::Take(WORD type) {
  const WORD type_size = CanonSize(CANON_WORD);
  const WORD header_size = CanonSize(CANON_FILEOBJECT);
  const char* value = static_cast<const char*>(MemLock(value_));
  if (value == nullptr) return Stop::kUnlockable;
  if (type != TYPE_OBJECT || value_length_ < DWORD{type_size} + header_size) {
    MemUnlock(value_);
    return Stop::kPassOver;
  }
  const char* cursor = value + type_size;
  if (CanonRead(&cursor, CANON_FILEOBJECT, &header_, 1) != 0) {
    MemUnlock(value_);
    return Stop::kPassOver;
  }
  locked_ = true;
  name_ = cursor;
  // A name that runs past the value is cut at its end.
  name_length_ = static_cast<WORD>(std::min<DWORD>(header_.FileNameLength,
                                                   value_length_ - type_size - header_size));
  return Stop::kTaken;
}

bool AttachmentWalk::Next() {
  Unlock();
  if (started_ && status_ != 0) return false;
  WORD type = 0;
  for (;;) {
    status_ = started_ ? NSFItemInfoNext(note_, item_, "$FILE", 5, &item_, &type, &value_,
                                         &value_length_)
                       : NSFItemInfo(note_, "$FILE", 5, &item_, &type, &value_, &value_length_);
    started_ = true;
    if (status_ != 0) return false;
    switch (Take(type)) {
      case Stop::kTaken:
        return true;
      case Stop::kUnlockable:
        if (stop_on_unlockable_) {
          status_ = kStatusOutOfMemory;
          return false;
        }
        continue;
      case Stop::kPassOver:
        continue;
    }
  }
}

bool AttachmentWalk::Find(const char* name, size_t name_length) {
  // A walk not yet started asks the note's table of attachment names for
  // the first item of the name (the note walks its items once for all the
  // lookups), and goes on from there; a walk that stops at an unlockable
  // value steps item by item, so that it stops where it always did.
  if (!started_ && !stop_on_unlockable_ && name_length > 0 && name_length <= 0xFFFF) {
    WORD type = 0;
    status_ = NSFItemInfoFile(note_, name, static_cast<WORD>(name_length), &item_, &type, &value_,
                              &value_length_);
    started_ = true;
    if (status_ != 0) return false;
    if (Take(type) == Stop::kTaken && NameIs(name, name_length)) return true;
    // The table and this walk read a value differently: the walk goes on
    // from the item as it would have.
  }
  while (Next())
    if (NameIs(name, name_length)) return true;
  return false;
}

}  // namespace qv
