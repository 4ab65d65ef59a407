// Reading rich-text values kept as attachment streams, buffer by buffer.
#include "records/recordstream.h"

#include <algorithm>
#include <cstring>

#include "core/status_codes.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/digest.h"
#include "records/emitter.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "VexilRTItem.h"

namespace qv {

namespace {

enum StreamPhase : int { kCount = 0, kSizes, kTypeWord, kRecord, kDone };

// The largest unit gathered across buffers: a whole record below the
// length ReadRecordHeader refuses (the count and sizes take 2,002 bytes).
constexpr DWORD kCarryCapacity = kRecordTooLongLength;
static_assert(2 * (kStreamMaxValues + 1) <= kCarryCapacity, "the stream header fits the carry");

// Header sizes of the three stored header forms, by the first word.
DWORD HeaderSize(const BYTE* first) {
  switch (first[1]) {
    case 0x00: return 6;
    case 0xFF: return 4;
    default: return 2;
  }
}

// The walk through one buffer. A unit (count, sizes, type word, record) is
// read straight from the buffer when nothing of it is carried and the
// buffer holds it whole; else its bytes are gathered in the carry.
class StreamCursor {
 public:
  StreamCursor(RTRecordStream* s, const BYTE* bytes, DWORD count) : s_(s), p_(bytes), left_(count) {}

  bool Empty() const { return left_ == 0; }

  void Skip() {
    const DWORD take = std::min(s_->skip, left_);
    p_ += take;
    left_ -= take;
    s_->skip -= take;
  }

  // The first n bytes of the unit under way, or null when the buffer ends
  // first (what it held is carried; *status 263 when no carry can be had).
  const BYTE* Gather(DWORD n, STATUS* status) {
    *status = NOERROR;
    if (s_->carryCount == 0 && left_ >= n) return p_;
    if (s_->carry == nullptr) {
      if (OSMemAlloc(0, kCarryCapacity, &s_->carryHandle) != NOERROR ||
          (s_->carry = static_cast<BYTE*>(MemLock(s_->carryHandle))) == nullptr) {
        if (s_->carryHandle != 0) MemFree(s_->carryHandle);
        s_->carryHandle = 0;
        TaskLogMessage("Out of memory at %d in %s", kStatusOutOfMemory, __LINE__, __FILE__);
        *status = kStatusOutOfMemory;
        return nullptr;
      }
    }
    const DWORD take = std::min(n - std::min(n, s_->carryCount), left_);
    std::memcpy(s_->carry + s_->carryCount, p_, take);
    s_->carryCount += take;
    p_ += take;
    left_ -= take;
    return s_->carryCount >= n ? s_->carry : nullptr;
  }

  // The unit of n bytes is read: the buffer moves past it (or the carry is
  // emptied when it came from there).
  void Done(DWORD n) {
    if (s_->carryCount > 0) {
      s_->carryCount = 0;
    } else {
      p_ += n;
      left_ -= n;
    }
  }

 private:
  RTRecordStream* s_;
  const BYTE* p_;
  DWORD left_;
};

STATUS EndStream(RTRecordStream* s, STATUS status) {
  s->phase = kDone;
  s->ended = status;
  s->carryCount = 0;
  return status;
}

// Moves on to the next value, or ends the stream after the last.
void NextValue(RTRecordStream* s) {
  ++s->valueIndex;
  s->phase = s->valueIndex >= s->valueCount ? kDone : kTypeWord;
}

}  // namespace

STATUS FeedRecordStream(RTRecordStream* s, const BYTE* bytes, DWORD count, RTStreamStep step,
                        void* context) {
  if (s == nullptr || step == nullptr || (bytes == nullptr && count != 0))
    return kStatusBadArgument;
  StreamCursor cur(s, bytes, count);
  STATUS status = NOERROR;
  for (;;) {
    if (s->phase == kDone) return s->ended;
    cur.Skip();
    if (cur.Empty()) return NOERROR;
    switch (s->phase) {
      case kCount: {
        const BYTE* b = cur.Gather(2, &status);
        if (b == nullptr) return status;
        const WORD n = LoadWord(b);
        cur.Done(2);
        if (n < 1 || n > kStreamMaxValues) return EndStream(s, kStatusGenericFailure);
        s->valueCount = n;
        s->phase = kSizes;
        break;
      }
      case kSizes: {
        const DWORD n = 2u * s->valueCount;
        const BYTE* b = cur.Gather(n, &status);
        if (b == nullptr) return status;
        for (WORD i = 0; i < s->valueCount; ++i) s->valueSizes[i] = LoadWord(b + 2u * i);
        cur.Done(n);
        s->valueIndex = 0;
        s->phase = kTypeWord;
        break;
      }
      case kTypeWord: {
        const BYTE* b = cur.Gather(2, &status);
        if (b == nullptr) return status;
        cur.Done(2);
        const WORD size = s->valueSizes[s->valueIndex];
        if (size < 2) return EndStream(s, kStatusGenericFailure);
        s->recordsLeft = size - 2u;
        if (s->recordsLeft == 0)
          NextValue(s);
        else
          s->phase = kRecord;
        break;
      }
      case kRecord: {
        const BYTE* b = cur.Gather(2, &status);
        if (b == nullptr) return status;
        const DWORD header = HeaderSize(b);
        if ((b = cur.Gather(header, &status)) == nullptr) return status;
        DWORD length = 0;
        WORD signature = 0;
        status = ReadRecordHeader(reinterpret_cast<const char*>(b), &length, &signature);
        if (status != NOERROR) return EndStream(s, status);
        if (length < header || length > s->recordsLeft)
          return EndStream(s, kStatusGenericFailure);
        if ((b = cur.Gather(length, &status)) == nullptr) return status;
        status = step(b, signature, length, context);
        cur.Done(length);
        if (status != NOERROR) return EndStream(s, status);
        DWORD used = length;
        if ((length & 1) != 0 && s->recordsLeft > length) {
          s->skip = 1;
          ++used;
        }
        s->recordsLeft -= used;
        if (s->recordsLeft == 0) NextValue(s);
        break;
      }
      default:
        return s->ended;
    }
  }
}

bool RecordStreamComplete(const RTRecordStream* s) {
  return s != nullptr && s->phase == kDone && s->ended == NOERROR;
}

void ReleaseRecordStream(RTRecordStream* s) {
  if (s == nullptr || s->carryHandle == 0) return;
  MemUnlock(s->carryHandle);
  MemFree(s->carryHandle);
  s->carryHandle = 0;
  s->carry = nullptr;
  s->carryCount = 0;
}

// Image segment in stored form: long header (6 bytes), data size, segment
// size, then the image bytes.
constexpr DWORD kStoredImageSegmentFixed = 10;

STATUS StreamRecordStep(const BYTE* record, WORD signature, DWORD length, void* context) {
  if (signature != SIG_CD_IMAGESEGMENT) return NOERROR;
  if (length < kStoredImageSegmentFixed) return kStatusGenericFailure;
  // Only the image's own bytes: the data size, never the pad byte that the
  // segment size adds to an odd one, and never past the record.
  const DWORD data = std::min<DWORD>(LoadWord(record + 6), length - kStoredImageSegmentFixed);
  MD5Update(static_cast<RTDigestContext*>(context), record + kStoredImageSegmentFixed, data);
  return NOERROR;
}

STATUS StreamRecordCallback(const BYTE* bytes, DWORD count, void* context) {
  if (context == nullptr) return kStatusBadArgument;
  auto* digest = static_cast<RTDigestContext*>(context);
  return FeedRecordStream(&digest->stream, bytes, count, StreamRecordStep, digest);
}

STATUS StreamEmitRecordStep(const BYTE* record, WORD signature, DWORD length, void* context) {
  auto* ctx = static_cast<RTStreamRestoreContext*>(context);
  if (ctx == nullptr || ctx->item == nullptr || ctx->item->state == nullptr)
    return kStatusGenericFailure;
  unsigned long host_length = length;
  const char* host = ConvertFromCanonical(ctx->session, ctx->item->state,
                                          const_cast<char*>(reinterpret_cast<const char*>(record)),
                                          signature, &host_length);
  if (host == nullptr) return kStatusGenericFailure;
  const auto hlen = static_cast<DWORD>(host_length);
  if (ctx->currentNode != nullptr) {
    if (ctx->list == nullptr) return kStatusGenericFailure;
    RTRecordNode* node = InsertRecordNodeAfter(ctx->session, ctx->list, ctx->currentNode,
                                               signature, hlen, hlen + (hlen & 1), 0);
    if (node == nullptr) {
      TaskLogMessage("Out of memory at %d in %s", kStatusOutOfMemory, __LINE__, __FILE__);
      return kStatusOutOfMemory;
    }
    std::memcpy(node->data, host, hlen);
    ctx->currentNode = node;
    return NOERROR;
  }
  if (ctx->emit == nullptr) return kStatusGenericFailure;
  return EmitRecord(host, signature, hlen, ctx->emit);
}

STATUS StreamEmitRecordCallback(const BYTE* bytes, DWORD count, void* context) {
  if (context == nullptr) return kStatusBadArgument;
  auto* ctx = static_cast<RTStreamRestoreContext*>(context);
  return FeedRecordStream(&ctx->stream, bytes, count, StreamEmitRecordStep, ctx);
}

}  // namespace qv
