// Cached output streams: named byte streams made of segments from the
// tracked pool, kept in one list of the session (SessionGlobals).
#include "session/cachedstuff.h"

#include <cstring>
#include <new>

#include "LSXLsiSession.h"
#include "platform/cset.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "core/globals.h"
#include "core/tracked.h"

namespace qv {
namespace {

// Case matters. The comparison stops at the NUL or at the width of the stored field.
bool SameName(const cachedstuff_info* seg, const char* name) {
  return std::strncmp(seg->name, name, sizeof seg->name) == 0;
}

// A null name is stored as "n/a"; a longer name is cut to 15 characters.
void SetName(cachedstuff_info* seg, const char* name) {
  std::memset(seg->name, 0, sizeof seg->name);
  std::strncpy(seg->name, name != nullptr ? name : "n/a", kCachedNameLength);
}

// Segments of "ActOnText" get a quarter of the normal size.
DWORD SegmentSizeFor(const char* name) {
  return std::strcmp(name, kActOnTextStream) == 0 ? kActOnTextSegmentSize : kCachedSegmentSize;
}

// New segments are linked in at the tail, so the last match is also the newest segment of the
// stream.
cachedstuff_info* LastOf(cachedstuff_info* head, const char* name) {
  cachedstuff_info* last = nullptr;
  for (cachedstuff_info* s = head; s != nullptr; s = s->next)
    if (SameName(s, name)) last = s;
  return last;
}

}  // namespace

// Adds an empty segment at the end of the session's list, which keeps the bytes of a stream in the
// order they were written. The node is linked before its data is allocated: when that allocation
// fails the result is null, but the named node stays in the list. Code that walks the list must
// therefore test data before using it.
cachedstuff_info* LSXLsiSession::CreateCachedStuff(DWORD capacity, const char* name) {
  if (globals == nullptr) return nullptr;
  auto* seg = new (std::nothrow) cachedstuff_info;
  if (seg == nullptr) return nullptr;
  SetName(seg, name);
  cachedstuff_info** link = &globals->cachedStreams;
  while (*link != nullptr) link = &(*link)->next;
  *link = seg;
  // The data block carries the stream name as its tag.
  seg->data = static_cast<char*>(VexilAllocate(this, __LINE__, seg->name, capacity, 1));
  if (seg->data == nullptr) return nullptr;
  seg->capacity = capacity;
  return seg;
}

// Returns the number of bytes stored, without the NUL of a whole value. A nonzero kind stores the
// bytes as one closed segment; kind 0 appends them and may spread them over several segments.
DWORD LSXLsiSession::CopyToCachedStuff(DWORD length, const char* name, const void* bytes,
                                       WORD kind) {
  if (globals == nullptr || name == nullptr || bytes == nullptr || length == 0) return 0;
  const char* src = static_cast<const char*>(bytes);
  if (kind != 0 && length < 0xFFFFFFFFu) {
    // A whole value: every earlier segment of the stream is closed and the
    // value gets a segment of its own with a NUL behind it.
    for (cachedstuff_info* s = globals->cachedStreams; s != nullptr; s = s->next)
      if (SameName(s, name)) s->complete = 1;
    // The check above keeps length + 1 from wrapping to 0.
    cachedstuff_info* seg = CreateCachedStuff(length + 1, name);
    if (seg != nullptr) {
      std::memcpy(seg->data, src, length);
      seg->data[length] = '\0';
      // The NUL counts as used, so a value of 5 bytes adds 6 to the stream's length.
      seg->used = length + 1;
      seg->complete = 1;
      seg->kind = kind;
      return length;
    }
    // Without a buffer the bytes go in as an ordinary append; a segment left
    // without data is closed so that appends never choose it.
    if (cachedstuff_info* last = LastOf(globals->cachedStreams, name)) last->complete = 1;
  }
  // Ordinary append: the last open segment of the stream when it has room.
  cachedstuff_info* seg = nullptr;
  for (cachedstuff_info* s = globals->cachedStreams; s != nullptr; s = s->next)
    if (SameName(s, name) && !s->complete) seg = s;
  // A full segment, or one without data, cannot take the append; the loop then starts with a new
  // segment.
  if (seg != nullptr && (seg->data == nullptr || seg->used >= seg->capacity)) seg = nullptr;
  const DWORD size = SegmentSizeFor(name);
  DWORD stored = 0;
  // Fills the room left and carries on in the next segment. With 10 bytes of room and 25 to store,
  // the first pass copies 10 and the second 15.
  while (stored < length) {
    if (seg == nullptr) {
      seg = CreateCachedStuff(size, name);
      // The bytes already copied stay in the stream, and the short count tells the caller how far
      // the append got.
      if (seg == nullptr) return stored;
    }
    DWORD room = seg->capacity - seg->used;
    DWORD n = length - stored < room ? length - stored : room;
    std::memcpy(seg->data + seg->used, src + stored, n);
    seg->used += n;
    stored += n;
    if (stored == length) break;
    // The next open segment of the stream behind this one, else a new one.
    cachedstuff_info* next = seg->next;
    // The search only goes forward, so later bytes never land in a segment before earlier ones.
    // When it finds nothing, seg becomes null and the next pass creates a segment at the tail.
    while (next != nullptr &&
           (!SameName(next, name) || next->complete || next->data == nullptr ||
            next->used >= next->capacity)) {
      next = next->next;
    }
    seg = next;
  }
  return stored;
}

// Finds the last segment with at least length bytes free, or adds one. Nothing is written and used
// is not raised here. Unlike an append, the search does not look at the complete mark.
cachedstuff_info* LSXLsiSession::GetCacheBuffer(DWORD length, const char* name) {
  if (globals == nullptr || name == nullptr || length == 0) return nullptr;
  cachedstuff_info* found = nullptr;
  for (cachedstuff_info* s = globals->cachedStreams; s != nullptr; s = s->next) {
    if (SameName(s, name) && s->data != nullptr && s->capacity - s->used >= length) found = s;
  }
  if (found != nullptr) return found;
  // An "ActOnText" request too large for the small segment gets one of the normal size.
  DWORD size = std::strcmp(name, kActOnTextStream) == 0 && length <= kActOnTextSegmentSize
                   ? kActOnTextSegmentSize
                   : kCachedSegmentSize;
  // The segment comes back even when it holds fewer bytes than asked; the
  // caller sees its capacity.
  CreateCachedStuff(size, name);
  return LastOf(globals->cachedStreams, name);
}

// Sums the used bytes of the stream's segments, including the NUL behind each whole value.
DWORD LSXLsiSession::LengthOfCachedStuff(const char* name) {
  if (globals == nullptr || name == nullptr) return 0;
  DWORD total = 0;
  for (cachedstuff_info* s = globals->cachedStreams; s != nullptr; s = s->next)
    if (SameName(s, name)) total += s->used;
  return total;
}

DWORD LSXLsiSession::CopyFromCachedStuff(DWORD maximum, const char* name, void* destination) {
  return CopyFromCachedStuff(maximum, name, destination, 0);
}

// The offset counts from the start of the stream, across segments. With segments of 10 and 20
// bytes, offset 12 and maximum 5, the first segment is skipped and bytes 2 to 6 of the second are
// copied. No NUL is added behind the copy.
DWORD LSXLsiSession::CopyFromCachedStuff(DWORD maximum, const char* name, void* destination,
                                         DWORD offset) {
  if (globals == nullptr || name == nullptr || destination == nullptr) return 0;
  char* out = static_cast<char*>(destination);
  DWORD copied = 0;
  DWORD skip = offset;
  for (cachedstuff_info* s = globals->cachedStreams; s != nullptr && copied < maximum;
       s = s->next) {
    if (!SameName(s, name) || s->capacity == 0 || s->used == 0 || s->data == nullptr) continue;
    if (skip >= s->used) {
      skip -= s->used;
      continue;
    }
    DWORD n = s->used - skip;
    if (n > maximum - copied) n = maximum - copied;
    std::memcpy(out + copied, s->data + skip, n);
    copied += n;
    // The offset is used up within the first segment copied; later segments are read from their
    // start.
    skip = 0;
  }
  return copied;
}

// Translates the stream from the native character set into cset_id and returns the bytes written.
// A NUL follows the text only when there is room left, so a result equal to maximum is not
// terminated. Every return after the character set is loaded has to unload it.
DWORD LSXLsiSession::TranslateFromCachedStuff(DWORD maximum, const char* name,
                                              char* destination, WORD cset_id) {
  if (globals == nullptr || name == nullptr) return 0;
  CSETINFO* info = nullptr;
  if (CsetLoad(cset_id, &info) != NOERROR || info == nullptr) return 0;
  if (destination == nullptr || maximum == 0) {
    CsetUnload(info);
    return 0;
  }
  const CSETINFO* native = globals->platformCharset != nullptr ? globals->platformCharset
                                                               : CsetGetNative();
  // A character that a segment border cuts is carried into the next
  // segment, so that each piece handed to the translation is whole.
  constexpr DWORD kCarryMax = 16;
  // The buffer holds one full segment plus the bytes of a cut character carried over from the
  // segment before.
  char* work = static_cast<char*>(QV_ALLOC(this, kCachedSegmentSize + kCarryMax, 0));
  if (work == nullptr) {
    CsetUnload(info);
    return 0;
  }
  DWORD carry = 0;
  DWORD total = 0;
  bool full = false;
  for (cachedstuff_info* s = globals->cachedStreams; s != nullptr && !full && total < maximum;
       s = s->next) {
    // The size test protects the work buffer: a segment above kCachedSegmentSize is passed over,
    // since the copy below would not fit.
    if (!SameName(s, name) || s->capacity == 0 || s->used == 0 ||
        s->used > kCachedSegmentSize || s->data == nullptr) {
      continue;
    }
    // The new bytes go directly behind the carried ones, which joins the two halves of a cut
    // character.
    std::memmove(work + carry, s->data, s->used);
    DWORD len = carry + s->used;
    // Walk the characters; the last one may run past the segment's end.
    DWORD pos = 0;
    while (pos < len) {
      DWORD n = 0;
      CsetBytesForChars(native, work + pos, 1, &n, len - pos);
      // A length of 0 would keep the walk on the same byte forever.
      if (n == 0) n = 1;
      // Only a character that reaches the end of the bytes can be cut, because the bounded
      // measurement reports no more than the bytes present.
      if (pos + n == len && CsetIsLeadByte(native, static_cast<BYTE>(work[pos]))) {
        // The character ends here only when the bytes after it do not
        // continue it: measure it again without the bound.
        DWORD whole = 0;
        char probe[kCarryMax + 1] = {};
        DWORD have = len - pos < kCarryMax ? len - pos : kCarryMax;
        std::memcpy(probe, work + pos, have);
        // The filler gives the measurement enough bytes to report the full length. For a
        // three-byte character with two bytes present, have is 2 and whole is 3, so the walk stops
        // before it and both bytes are carried.
        std::memset(probe + have, 'x', kCarryMax - have);
        CsetBytesForChars(native, probe, 1, &whole, kCarryMax);
        if (whole > have && len - pos < kCarryMax) break;
      }
      pos += n;
    }
    DWORD room = maximum - total;
    DWORD out_len = 0;
    if (pos > 0) {
      // Only whole characters, up to pos, are translated. With 100 bytes of room, an output of 84
      // lets the loop go on, while 85 or more sets full and ends it.
      CsetTranslate(work, pos, destination + total, room, CSET_FROM_LMBCS, info, &out_len);
      total += out_len;
      if (total < maximum) destination[total] = '\0';
      // A piece that came close to the end of the room may have been cut:
      // nothing after it is written, so the text keeps its order.
      if (out_len + kCarryMax > room) full = true;
    }
    carry = len - pos;
    // The carried bytes move to the front of the buffer, where the next segment's bytes are placed
    // behind them.
    if (carry > 0) std::memmove(work, work + pos, carry);
  }
  if (!full && carry > 0 && total < maximum) {
    // A stream that ends inside a character: the translation writes its
    // replacement.
    DWORD out_len = 0;
    CsetTranslate(work, carry, destination + total, maximum - total, CSET_FROM_LMBCS, info,
                  &out_len);
    total += out_len;
    if (total < maximum) destination[total] = '\0';
  }
  VexilDeallocate(this, __LINE__, __FILE__, work);
  CsetUnload(info);
  return total;
}

// Makes one ItemAppend call per segment, all under the same item name, and returns the sum of the
// bytes passed on.
DWORD LSXLsiSession::CopyFromCachedStuffToField(const char* name, NOTEHANDLE note,
                                                const char* item_name) {
  if (globals == nullptr || name == nullptr || note == 0 || item_name == nullptr) return 0;
  DWORD total = 0;
  for (cachedstuff_info* s = globals->cachedStreams; s != nullptr; s = s->next) {
    if (!SameName(s, name) || s->capacity == 0 || s->used == 0 || s->data == nullptr) continue;
    ItemAppend(note, 0, item_name, static_cast<WORD>(std::strlen(item_name)), TYPE_TEXT, s->data,
               s->used);
    total += s->used;
  }
  return total;
}

// Overwrites old_text with new_text where the stream ends with it. Both must have the same length,
// because the change is made in place and used stays as it is. Only the last segment is examined,
// so an ending that runs across two segments is not matched.
void LSXLsiSession::ReplaceTrailingStringCachedStuff(const char* name, const char* old_text,
                                                     const char* new_text, int append) {
  if (globals == nullptr || name == nullptr || old_text == nullptr || new_text == nullptr) return;
  size_t len = std::strlen(old_text);
  if (len == 0 || len != std::strlen(new_text)) return;
  cachedstuff_info* last = LastOf(globals->cachedStreams, name);
  // The text must be shorter than what the segment holds; a segment with exactly len bytes is left
  // alone, and nothing is appended either.
  if (last == nullptr || last->data == nullptr || len >= last->capacity || len >= last->used) {
    return;
  }
  // With 10 bytes used and a text of 3, the comparison starts at offset 7.
  char* tail = last->data + last->used - len;
  if (std::memcmp(tail, old_text, len) == 0) {
    std::memcpy(tail, new_text, len);
  } else if (append) {
    // Kind 0 makes this an ordinary append, with no NUL behind the text.
    CopyToCachedStuff(static_cast<DWORD>(len), name, new_text, 0);
  }
}

// Renames every segment of the stream. If new_name is already in use, the two streams become one,
// read in list order. Neither argument may point into a segment's own name, since SetName clears
// that field during the walk.
void LSXLsiSession::RenameCachedStuff(const char* old_name, const char* new_name) {
  if (globals == nullptr || old_name == nullptr || new_name == nullptr || old_name[0] == '\0' ||
      new_name[0] == '\0') {
    return;
  }
  for (cachedstuff_info* s = globals->cachedStreams; s != nullptr; s = s->next)
    if (SameName(s, old_name)) SetName(s, new_name);
}

// A segment with the name is enough: a stream without bytes also exists.
int LSXLsiSession::CachedStuffExists(const char* name) {
  if (globals == nullptr || name == nullptr || name[0] == '\0') return 0;
  for (cachedstuff_info* s = globals->cachedStreams; s != nullptr; s = s->next)
    if (SameName(s, name)) return 1;
  return 0;
}

// Steps through the segments of one stream: null starts at the head of the list, and passing the
// previous result continues behind it. That segment must still be in the list, because its next
// pointer is followed.
cachedstuff_info* LSXLsiSession::GetNextCache(const char* name, cachedstuff_info* segment) {
  if (globals == nullptr || name == nullptr) return nullptr;
  cachedstuff_info* s = segment != nullptr ? segment->next : globals->cachedStreams;
  for (; s != nullptr; s = s->next)
    if (SameName(s, name)) return s;
  return nullptr;
}

// Returns 1 at the first character longer than one byte, except that those with a first byte of 3
// or less, or of 20, are passed over. Each segment is measured by itself, without carrying a cut
// character into the next.
int LSXLsiSession::MultibyteCharactersInCachedStuff(const char* name, int include_kinds) {
  if (globals == nullptr || name == nullptr) return 0;
  const CSETINFO* native = globals->platformCharset != nullptr ? globals->platformCharset
                                                               : CsetGetNative();
  for (cachedstuff_info* s = globals->cachedStreams; s != nullptr; s = s->next) {
    if (!SameName(s, name) || s->data == nullptr) continue;
    // Segments stored as whole values are examined only when the caller asks for them.
    if (s->kind != 0 && !include_kinds) continue;
    // The bound keeps the walk inside the data block.
    DWORD used = s->used < s->capacity ? s->used : s->capacity;
    DWORD pos = 0;
    while (pos < used) {
      DWORD n = 0;
      CsetBytesForChars(native, s->data + pos, 1, &n, used - pos);
      if (n == 0) n = 1;
      BYTE first = static_cast<BYTE>(s->data[pos]);
      if (n > 1 && first > 3 && first != 20) return 1;
      pos += n;
    }
  }
  return 0;
}

// Removes exactly this segment, found by its address and not by its name; other segments of the
// stream stay. A segment that is not in the list is left untouched. After a removal the pointer is
// dead.
void LSXLsiSession::CleanUpPartialCachedStuff(cachedstuff_info* segment) {
  if (globals == nullptr || segment == nullptr) return;
  for (cachedstuff_info** link = &globals->cachedStreams; *link != nullptr;
       link = &(*link)->next) {
    if (*link != segment) continue;
    *link = segment->next;
    // The data comes from the tracked allocator and the node from new, so each is freed in its own
    // way, the data first while the node still points to it.
    if (segment->data != nullptr) VexilDeallocate(this, __LINE__, __FILE__, segment->data);
    delete segment;
    return;
  }
}

}  // namespace qv
