#include "core/tracked.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory_resource>
#include <new>
#include <set>
#include <vector>

#include "core/errhook.h"
#include "core/optstring.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "platform/task.h"
#include "core/globals.h"
#include "core/status_codes.h"

namespace qv {
namespace {

constexpr const char* kAllocationError = "Orsan: Memory allocation error";

// Every block record the pool makes carries, behind the record itself, its
// place in creation order and a back link, so that the indexes can order
// free blocks exactly as the list does (largest first, newest first among
// equal capacities) and a block can be unlinked without a walk.
struct PoolBlock : trackedblock_info {
  std::uint64_t seq = 0;      // creation order; higher is newer
  PoolBlock* prev = nullptr;  // previous block of the list
  bool listed = false;        // in the list and in the indexes
  std::size_t slot = 0;       // place in its capacity run (platform capacities)
};

PoolBlock* AsPool(trackedblock_info* b) { return static_cast<PoolBlock*>(b); }
PoolBlock* NextOf(PoolBlock* b) { return AsPool(b->next); }

// The capacities of platform-memory blocks (every size class up to 65,406).
constexpr DWORD kPoolCapacities[] = {32,    128,   256,   512,   1024,  1536,  2048,
                                     2560,  3072,  3584,  4096,  6144,  8192,  10240,
                                     12288, 14336, 16384, 32768, 49152, kMaxPoolBlock};
constexpr int kPoolCapacityCount = static_cast<int>(std::size(kPoolCapacities));

int CapacitySlot(DWORD capacity) {
  return static_cast<int>(std::lower_bound(std::begin(kPoolCapacities), std::end(kPoolCapacities),
                                           capacity) -
                          std::begin(kPoolCapacities));
}

// A free block in the index: ascending capacity, then ascending age. The
// list's own order of free blocks is this order reversed.
struct FreeKey {
  DWORD capacity;
  std::uint64_t seq;
  PoolBlock* block;
  bool operator<(const FreeKey& o) const {
    return capacity != o.capacity ? capacity < o.capacity : seq < o.seq;
  }
};

// Listed blocks by data address: open addressing with linear probing over a
// power-of-two table, kept at most half full; a removal shifts the entries
// behind it back, so no tombstones build up.
class AddressTable {
 public:
  PoolBlock* Find(const void* key) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = Home(key);; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return slots_[i].block;
      if (slots_[i].key == nullptr) return nullptr;
    }
  }
  void Put(const void* key, PoolBlock* block) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    std::size_t i = Home(key);
    while (slots_[i].key != nullptr && slots_[i].key != key) i = (i + 1) & mask_;
    if (slots_[i].key == nullptr) ++count_;
    slots_[i] = Slot{key, block};
  }
  // Removes the key when it maps to the block.
  void Erase(const void* key, const PoolBlock* block) {
    if (slots_.empty()) return;
    std::size_t i = Home(key);
    while (slots_[i].key != key) {
      if (slots_[i].key == nullptr) return;
      i = (i + 1) & mask_;
    }
    if (slots_[i].block != block) return;
    --count_;
    for (std::size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
      if (slots_[j].key == nullptr) break;
      // An entry may move back into the hole unless its home lies
      // cyclically after the hole and up to its own place.
      const std::size_t home = Home(slots_[j].key);
      if (((j - home) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Slot{};
  }

 private:
  struct Slot {
    const void* key = nullptr;
    PoolBlock* block = nullptr;
  };
  std::size_t Home(const void* key) const {
    auto x = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
    return static_cast<std::size_t>((x * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    std::size_t size = old.empty() ? 64 : old.size() * 2;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    shift_ = 64 - std::countr_zero(size);
    count_ = 0;
    for (const Slot& e : old)
      if (e.key != nullptr) Put(e.key, e.block);
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  int shift_ = 64;
  std::size_t count_ = 0;
};

// A set of small integers as a bit tree: level 0 holds one bit per member,
// each higher level one bit per non-zero word below, up to a single word,
// so the lowest, highest or next member is found in a few word reads.
class FreeBits {
 public:
  static constexpr std::size_t npos = SIZE_MAX;

  // Makes room for members below `bits`, keeping the members.
  void Reserve(std::size_t bits) {
    if (bits <= bits_) return;
    bits = std::max(bits, bits_ * 2);
    bits = std::max<std::size_t>(bits, 64);
    std::vector<std::uint64_t> base = levels_.empty() ? std::vector<std::uint64_t>{}
                                                      : std::move(levels_[0]);
    base.resize((bits + 63) / 64, 0);
    levels_.clear();
    levels_.push_back(std::move(base));
    while (levels_.back().size() > 1) {
      const std::vector<std::uint64_t>& below = levels_.back();
      std::vector<std::uint64_t> up((below.size() + 63) / 64, 0);
      for (std::size_t w = 0; w < below.size(); ++w)
        if (below[w] != 0) up[w >> 6] |= std::uint64_t{1} << (w & 63);
      levels_.push_back(std::move(up));
    }
    bits_ = bits;
  }
  void Clear() {
    for (auto& level : levels_) std::fill(level.begin(), level.end(), 0);
  }
  void Set(std::size_t i) {
    for (auto& level : levels_) {
      std::uint64_t& word = level[i >> 6];
      const bool was_empty = word == 0;
      word |= std::uint64_t{1} << (i & 63);
      if (!was_empty) return;
      i >>= 6;
    }
  }
  void Reset(std::size_t i) {
    for (auto& level : levels_) {
      std::uint64_t& word = level[i >> 6];
      word &= ~(std::uint64_t{1} << (i & 63));
      if (word != 0) return;
      i >>= 6;
    }
  }
  // The lowest member at or above i.
  std::size_t NextFrom(std::size_t i) const {
    std::size_t level = 0;
    for (;; ++level) {
      if (level == levels_.size()) return npos;
      const std::size_t w = i >> 6;
      if (w >= levels_[level].size()) return npos;
      const std::uint64_t bits = levels_[level][w] & (~std::uint64_t{0} << (i & 63));
      if (bits != 0) {
        i = (w << 6) | static_cast<std::size_t>(std::countr_zero(bits));
        break;
      }
      i = w + 1;
    }
    while (level > 0) {
      --level;
      i = (i << 6) | static_cast<std::size_t>(std::countr_zero(levels_[level][i]));
    }
    return i;
  }
  // The highest member at or below i.
  std::size_t PrevFrom(std::size_t i) const {
    if (levels_.empty()) return npos;
    std::size_t level = 0;
    for (;; ++level) {
      if (level == levels_.size()) return npos;
      std::size_t w = i >> 6;
      std::uint64_t mask = (i & 63) == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << (i & 63)) - 1;
      if (w >= levels_[level].size()) {
        w = levels_[level].size() - 1;
        mask = ~std::uint64_t{0};
      }
      const std::uint64_t bits = levels_[level][w] & mask;
      if (bits != 0) {
        i = (w << 6) | static_cast<std::size_t>(63 - std::countl_zero(bits));
        break;
      }
      if (w == 0) return npos;
      i = w - 1;
    }
    while (level > 0) {
      --level;
      i = (i << 6) | static_cast<std::size_t>(63 - std::countl_zero(levels_[level][i]));
    }
    return i;
  }
  std::size_t Lowest() const { return NextFrom(0); }
  std::size_t Highest() const { return bits_ == 0 ? npos : PrevFrom(bits_ - 1); }

 private:
  std::vector<std::vector<std::uint64_t>> levels_;
  std::size_t bits_ = 0;
};

// The listed blocks of one platform capacity in creation order (oldest
// first; null where a block was destroyed) and which of them are free.
struct CapacityRun {
  std::vector<PoolBlock*> slots;
  FreeBits free;
  std::size_t freeCount = 0;
  std::size_t dead = 0;

  void Add(PoolBlock* b) {
    if (dead > 64 && dead * 2 > slots.size()) Compact();
    b->slot = slots.size();
    slots.push_back(b);
    free.Reserve(slots.size());
  }
  void Remove(PoolBlock* b) {
    slots[b->slot] = nullptr;
    ++dead;
  }
  // Drops the slots of destroyed blocks (never during a walk: only when a
  // block is added).
  void Compact() {
    std::size_t n = 0;
    for (PoolBlock* b : slots) {
      if (b == nullptr) continue;
      b->slot = n;
      slots[n++] = b;
    }
    slots.resize(n);
    dead = 0;
    free.Clear();
    for (PoolBlock* b : slots)
      if (!BlockInUse(b)) free.Set(b->slot);
  }
  PoolBlock* At(std::size_t i) const { return i == FreeBits::npos ? nullptr : slots[i]; }
};

}  // namespace

struct TrackedPoolIndex {
  std::pmr::unsynchronized_pool_resource memory;
  std::pmr::set<FreeKey> freeHeap{&memory};  // free heap blocks of the list
  CapacityRun runs[kPoolCapacityCount];      // blocks of each platform capacity
  AddressTable byData;  // listed blocks that have a data address
  std::pmr::map<DWORD, PoolBlock*> runHead{&memory};  // first block of each capacity
  PoolBlock* tail = nullptr;
  std::uint64_t nextSeq = 1;
  DWORD blocks = 0, bytes = 0, usedBlocks = 0, usedBytes = 0;  // as VexilMemoryStats counts
};

TrackedPoolIndexHolder::~TrackedPoolIndexHolder() { delete index; }

namespace {

TrackedPoolIndex* IndexOf(SessionGlobals* g) {
  if (g->poolIndex.index == nullptr) g->poolIndex.index = new TrackedPoolIndex;
  return g->poolIndex.index;
}

DWORD RoundUp(DWORD size, DWORD multiple) { return (size + multiple - 1) / multiple * multiple; }

// Heap blocks: the size rounded up to a multiple of 16,384 with one more
// granule of head room (65,407 bytes get 81,920).
DWORD LargeClass(DWORD size) { return RoundUp(size, kLargeBlockGranule) + kLargeBlockGranule; }

void SetTag(trackedblock_info* b, int line, const char* file) {
  b->tagLine = static_cast<WORD>(line);
  VexilTagFileText(file, b->tagFile);
  // A file name that yields no text still marks the block as in use.
  if (b->tagFile[0] == '\0') std::strcpy(b->tagFile, "?");
}

void ClearTag(trackedblock_info* b) {
  b->tagLine = 0;
  std::memset(b->tagFile, 0, sizeof b->tagFile);
}

void IndexFree(TrackedPoolIndex* x, PoolBlock* b) {
  if (b->capacity <= kMaxPoolBlock) {
    CapacityRun& run = x->runs[CapacitySlot(b->capacity)];
    run.free.Set(b->slot);
    run.freeCount++;
  } else {
    x->freeHeap.insert(FreeKey{b->capacity, b->seq, b});
  }
  x->usedBlocks--;
  x->usedBytes -= b->capacity;
}

void IndexUsed(TrackedPoolIndex* x, PoolBlock* b) {
  if (b->capacity <= kMaxPoolBlock) {
    CapacityRun& run = x->runs[CapacitySlot(b->capacity)];
    run.free.Reset(b->slot);
    run.freeCount--;
  } else {
    x->freeHeap.erase(FreeKey{b->capacity, b->seq, b});
  }
  x->usedBlocks++;
  x->usedBytes += b->capacity;
}

void Unlock(trackedblock_info* b) {
  if (b->data == nullptr || b->handle == 0) return;
  if (b->kind == kBlockNotesHandle) MemUnlock(b->handle);
  else if (b->kind == kBlockNotesBlock) MemBlockUnlock(b->handle);
  else return;
  b->data = nullptr;
}

// Hands a chosen block out: tags it, counts the use, locks and zeroes it.
trackedblock_info* Take(LSXLsiSession* s, PoolBlock* b, int line, const char* file,
                        int zero_fill) {
  TrackedPoolIndex* x = IndexOf(s->globals);
  if (!BlockInUse(b)) IndexUsed(x, b);
  b->owner = s;
  SetTag(b, line, file);
  b->useCount++;
  if (b->data == nullptr && b->handle != 0) {
    if (b->kind == kBlockNotesHandle) b->data = MemLock(b->handle);
    else if (b->kind == kBlockNotesBlock) b->data = MemBlockLock(b->handle);
    if (b->data != nullptr) x->byData.Put(b->data, b);
  }
  if (b->data == nullptr) {
    // Memory that cannot be locked: the block goes back to the pool free.
    ClearTag(b);
    IndexFree(x, b);
    return nullptr;
  }
  if (zero_fill) std::memset(b->data, 0, b->capacity);
  return b;
}

// Puts a new (free) block into the list before the first block whose
// capacity is at most its own, so that among equal capacities the newest
// comes first, and into the indexes.
void Link(SessionGlobals* g, PoolBlock* b) {
  TrackedPoolIndex* x = IndexOf(g);
  b->seq = x->nextSeq++;
  auto run = x->runHead.upper_bound(b->capacity);  // first capacity above
  PoolBlock* before = nullptr;                      // first block of capacity <= b's
  if (run != x->runHead.begin()) before = std::prev(run)->second;
  if (before != nullptr) {
    b->prev = before->prev;
    b->next = before;
    before->prev = b;
  } else {
    b->prev = x->tail;
    b->next = nullptr;
    x->tail = b;
  }
  if (b->prev != nullptr) b->prev->next = b;
  else g->poolBlocks = b;
  x->runHead[b->capacity] = b;
  if (b->data != nullptr) x->byData.Put(b->data, b);
  b->listed = true;
  x->blocks++;
  x->bytes += b->capacity;
  x->usedBlocks++;  // IndexFree counts it back as free
  x->usedBytes += b->capacity;
  if (b->capacity <= kMaxPoolBlock) x->runs[CapacitySlot(b->capacity)].Add(b);
  if (BlockInUse(b)) return;
  IndexFree(x, b);
}

void Unlink(SessionGlobals* g, PoolBlock* b) {
  if (!b->listed) return;
  TrackedPoolIndex* x = IndexOf(g);
  PoolBlock* next = NextOf(b);
  auto run = x->runHead.find(b->capacity);
  if (run != x->runHead.end() && run->second == b) {
    if (next != nullptr && next->capacity == b->capacity) run->second = next;
    else x->runHead.erase(run);
  }
  if (b->prev != nullptr) b->prev->next = next;
  else g->poolBlocks = next;
  if (next != nullptr) next->prev = b->prev;
  else x->tail = b->prev;
  if (!BlockInUse(b)) IndexUsed(x, b);
  if (b->capacity <= kMaxPoolBlock) x->runs[CapacitySlot(b->capacity)].Remove(b);
  x->usedBlocks--;
  x->usedBytes -= b->capacity;
  x->blocks--;
  x->bytes -= b->capacity;
  if (b->data != nullptr) {
    x->byData.Erase(b->data, b);
  }
  b->next = nullptr;
  b->prev = nullptr;
  b->listed = false;
}

// Visits the free blocks in list order: heap blocks largest first, then
// each platform capacity from the largest, newest first. The block last
// returned may be unlinked and destroyed before the next call.
class FreeWalk {
 public:
  explicit FreeWalk(TrackedPoolIndex* x) : x_(x) {}
  PoolBlock* Next() {
    if (in_heap_) {
      auto it = started_ ? x_->freeHeap.lower_bound(last_key_) : x_->freeHeap.end();
      if (it != x_->freeHeap.begin()) {
        --it;
        started_ = true;
        last_key_ = *it;
        return it->block;
      }
      in_heap_ = false;
      started_ = false;
    }
    for (; run_ >= 0; --run_, started_ = false) {
      const CapacityRun& run = x_->runs[run_];
      std::size_t p = !started_ ? run.free.Highest()
                      : last_pos_ == 0 ? FreeBits::npos
                                       : run.free.PrevFrom(last_pos_ - 1);
      if (p != FreeBits::npos) {
        started_ = true;
        last_pos_ = p;
        return run.slots[p];
      }
    }
    return nullptr;
  }

 private:
  TrackedPoolIndex* x_;
  bool in_heap_ = true;
  bool started_ = false;
  FreeKey last_key_{};
  int run_ = kPoolCapacityCount - 1;
  std::size_t last_pos_ = 0;
};

// Destroys every free block; returns the bytes and blocks freed.
void DestroyFreeBlocks(SessionGlobals* g, long* bytes, long* blocks) {
  *bytes = 0;
  *blocks = 0;
  TrackedPoolIndex* x = IndexOf(g);
  FreeWalk walk(x);
  while (PoolBlock* b = walk.Next()) {
    *bytes += b->capacity;
    *blocks += 1;
    Unlink(g, b);
    DestroyBlock(b, 1);
  }
}

void PurgeAll(LSXLsiSession* s) {
  long bytes = 0, blocks = 0;
  DestroyFreeBlocks(s->globals, &bytes, &blocks);
  FormatScratchText(s->scratch1, "VexilFreeUpExcess: Total size freed=%ld of total blocks freed=%ld",
                    bytes, blocks);
}

// Completes a new block once its memory was sought: tags, links and hands it out. A block whose
// memory could not be had never stays in the list, so it is not linked.
trackedblock_info* Finish(LSXLsiSession* s, PoolBlock* b, int line, const char* file,
                          int zero_fill) {
  if (b->capacity == 0) {
    DestroyBlock(b, 1);
    char tag[kTagFileLength + 1];
    VexilTagFileText(file, tag);
    TaskLogMessage("Orsan: Memory allocation error at %d in %s", kStatusOutOfMemory, line, tag);
    RaiseErrorText(kAllocationError);
    return nullptr;
  }
  Link(s->globals, b);
  return Take(s, b, line, file, zero_fill);
}

trackedblock_info* NewPoolBlock(LSXLsiSession* s, DWORD cls, int line, const char* file,
                                int zero_fill) {
  SessionGlobals* g = s->globals;
  auto* b = new PoolBlock;
  b->capacity = (cls + 1) & ~1u;
  if (g->memoryModelFlag) {
    STATUS st = OSMemAlloc(MEM_SHARE, b->capacity, &b->handle);
    b->kind = kBlockNotesHandle;
    if (st != NOERROR) {
      TaskLogMessage("%s: Unable to allocate %lu bytes of memory.", st, s->displayName,
                     static_cast<unsigned long>(b->capacity));
      RaiseErrorText(kAllocationError);
      b->capacity = 0;
      b->handle = 0;
    }
  } else {
    STATUS st = MemBlockAlloc(MEM_SHARE, b->capacity, &b->handle);
    b->kind = kBlockNotesBlock;
    if (st != NOERROR) {
      TaskLogMessage("%s: Unable to allocate %lu bytes of memory", st, s->displayName,
                     static_cast<unsigned long>(b->capacity));
      RaiseErrorText(kAllocationError);
      b->capacity = 0;
      b->handle = 0;
    }
  }
  return Finish(s, b, line, file, zero_fill);
}

// The newest free heap block of exactly the given capacity, or null.
PoolBlock* NewestFreeHeapOf(TrackedPoolIndex* x, DWORD capacity) {
  auto it = x->freeHeap.upper_bound(FreeKey{capacity, UINT64_MAX, nullptr});
  if (it == x->freeHeap.begin()) return nullptr;
  --it;
  return it->capacity == capacity ? it->block : nullptr;
}

trackedblock_info* LargeBlock(LSXLsiSession* s, int line, const char* file, DWORD size,
                              int zero_fill) {
  if (s == nullptr || file == nullptr || s->globals == nullptr) return nullptr;
  SessionGlobals* g = s->globals;
  if (size > 0xFFFFFFFFu - 2 * kLargeBlockGranule) return nullptr;
  DWORD cls = LargeClass(size);
  TrackedPoolIndex* x = IndexOf(g);
  // An exact fit is the first free block of the class in the list (the
  // newest); otherwise the last block the scan would accept, the oldest of
  // the smallest capacity, when it is at most twice the class.
  if (PoolBlock* exact = NewestFreeHeapOf(x, cls)) return Take(s, exact, line, file, zero_fill);
  auto it = x->freeHeap.lower_bound(FreeKey{cls, 0, nullptr});
  if (it != x->freeHeap.end() && static_cast<std::uint64_t>(cls) * 2 >= it->capacity) {
    return Take(s, it->block, line, file, zero_fill);
  }

  auto* b = new PoolBlock;
  b->capacity = cls;
  b->kind = kBlockHeap;
  b->data = new (std::nothrow) char[cls];
  if (b->data == nullptr) {
    b->capacity = 0;
    TaskLogMessage("%s: Unable to successfully allocate %lu bytes of memory", kStatusOutOfMemory,
                   s->displayName, static_cast<unsigned long>(cls));
    RaiseErrorText(kAllocationError);
  }
  return Finish(s, b, line, file, zero_fill);
}

}  // namespace

DWORD VexilSizeClass(DWORD size) {
  if (size == 0) return 0;
  if (size <= 32) return 32;
  if (size <= 256) return RoundUp(size, 128);
  if (size <= 4096) return RoundUp(size, 512);
  if (size <= 16384) return RoundUp(size, 2048);
  if (size <= 49152) return RoundUp(size, 16384);
  if (size <= kMaxPoolBlock) return kMaxPoolBlock;
  return LargeClass(size);
}

void VexilTagFileText(const char* file, char out[kTagFileLength + 1]) {
  std::memset(out, 0, kTagFileLength + 1);
  if (file == nullptr) return;
  size_t len = std::strlen(file);
  size_t start = 0;
  if (len > kTagFileLength) {
    size_t stem = len;
    if (len >= 4 && file[len - 4] == '.') stem = len - 4;
    else if (len >= 2 && file[len - 2] == '.') stem = len - 2;
    if (stem > kTagFileLength) start = stem - kTagFileLength;
  }
  std::strncpy(out, file + start, kTagFileLength);
}

trackedblock_info* VexilAllocBlock(LSXLsiSession* s, int line, const char* file, DWORD size,
                                   int zero_fill) {
  if (s == nullptr || file == nullptr || size == 0 || s->globals == nullptr) return nullptr;
  if (size > kMaxPoolBlock) return nullptr;
  // One byte is an empty text's terminator: it reads as an empty text
  // before the caller writes it.
  if (size == 1) zero_fill = 1;
  SessionGlobals* g = s->globals;
  DWORD cls = VexilSizeClass(size);
  TrackedPoolIndex* x = IndexOf(g);

  // The list is scanned largest first down to the class, over the free
  // platform-memory blocks; the indexes give the same answer directly.
  // An exact fit is taken when the scan reaches it: the newest free block
  // of the class.
  const int first_run = CapacitySlot(cls);
  {
    const CapacityRun& run = x->runs[first_run];
    if (run.freeCount != 0) return Take(s, run.At(run.free.Highest()), line, file, zero_fill);
  }

  // The free blocks the scan sees (its 16-bit count).
  std::size_t seen_total = 0;
  for (int r = first_run; r < kPoolCapacityCount; ++r) seen_total += x->runs[r].freeCount;

  // Above 512 the candidate is the last block of the scan that qualifies:
  // at most twice the class, four times once more than 200 free blocks were
  // seen, eight times once more than 1000. Walk the scan backwards from its
  // last block (smallest capacity, oldest) knowing each block's count.
  if (cls > 512 && seen_total > 0) {
    std::size_t k = seen_total;
    for (int r = first_run + 1; r < kPoolCapacityCount && k > 0; ++r) {
      const CapacityRun& run = x->runs[r];
      const DWORD capacity = kPoolCapacities[r];
      for (std::size_t p = run.free.Lowest(); p != FreeBits::npos && k > 0;
           p = run.free.NextFrom(p + 1), --k) {
        const WORD seen = static_cast<WORD>(k);
        const bool fits = cls * 2 >= capacity || (seen > 200 && cls * 4 >= capacity) ||
                          (seen > 1000 && cls * 8 >= capacity);
        if (fits) return Take(s, run.slots[p], line, file, zero_fill);
        // Further back capacities only grow; while the count has not
        // wrapped it only shrinks as well, so nothing earlier can qualify.
        if (capacity > cls * 8 || seen_total <= 0xFFFF) {
          k = 0;
          break;
        }
      }
    }
  }
  // Many free blocks large enough but none taken: purge before growing.
  if (static_cast<WORD>(seen_total) > 100 && cls >= 128) PurgeAll(s);
  return NewPoolBlock(s, cls, line, file, zero_fill);
}

trackedblock_info* VexilAllocLargeBlock(LSXLsiSession* s, int line, const char* file, DWORD size,
                                        int zero_fill) {
  if (size > kMaxPoolBlock) return LargeBlock(s, line, file, size, zero_fill);
  return VexilAllocBlock(s, line, file, size, zero_fill);
}

void* VexilAllocate(LSXLsiSession* s, int line, const char* file, DWORD size, int zero_fill) {
  trackedblock_info* b = VexilAllocLargeBlock(s, line, file, size, zero_fill);
  return b != nullptr ? b->data : nullptr;
}

void VexilReleaseBlock(LSXLsiSession* s, trackedblock_info* b) {
  if (s == nullptr || b == nullptr) return;
  PoolBlock* p = AsPool(b);
  // The constant block and records outside the list have no index entries.
  TrackedPoolIndex* x =
      p->listed && s->globals != nullptr ? s->globals->poolIndex.index : nullptr;
  if (x != nullptr && BlockInUse(b)) IndexFree(x, p);
  b->owner = s;
  ClearTag(b);
  if (s->globals != nullptr && !s->globals->keepLockedFlag) {
    void* was = b->data;
    Unlock(b);
    if (x != nullptr && was != nullptr && b->data == nullptr) {
      x->byData.Erase(was, p);
    }
  }
}

void VexilDeallocate(LSXLsiSession* s, int line, const char* file, void* data) {
  if (s == nullptr || data == nullptr || s->globals == nullptr) return;
  SessionGlobals* g = s->globals;
  if (TrackedPoolIndex* x = g->poolIndex.index) {
    if (PoolBlock* b = x->byData.Find(data)) {
      VexilReleaseBlock(s, b);
      return;
    }
  }
  TaskLogMessage("At line %d in file %s, attempted to deallocate a pointer not allocated through system.",
                 0, line, file != nullptr ? file : "");
  RaiseErrorText("Attempted to deallocate a pointer not allocated through system.");
  auto p = reinterpret_cast<std::uintptr_t>(data);
  int n = 0;
  for (trackedblock_info* b = g->poolBlocks; b != nullptr; b = b->next) {
    if (b->data == nullptr) continue;
    auto d = reinterpret_cast<std::uintptr_t>(b->data);
    if (d < p && p <= d + b->capacity + 100) {
      FormatScratchText(s->scratch1, "%d) Might be related to item of size %ld allocated at line %d in file %s",
                        ++n, static_cast<long>(b->capacity), b->tagLine, b->tagFile);
      TaskLogMessage("%s", 0, s->scratch1);
    }
  }
}

void DestroyBlock(trackedblock_info* b, int flags) {
  if (b == nullptr) return;
  switch (b->kind) {
    case kBlockNotesHandle:
      if (b->handle != 0) {
        if (b->data != nullptr) MemUnlock(b->handle);
        MemFree(b->handle);
      }
      break;
    case kBlockNotesBlock:
      if (b->handle != 0) {
        if (b->data != nullptr) MemBlockUnlock(b->handle);
        MemBlockFree(b->handle);
      }
      break;
    case kBlockHeap:
      delete[] static_cast<char*>(b->data);
      break;
    default:
      break;
  }
  b->handle = 0;
  b->data = nullptr;
  if (flags & 1) delete AsPool(b);  // every record is made by the pool
}

char* VexilStrDup(LSXLsiSession* s, int line, const char* file, const char* text, DWORD length) {
  if (s == nullptr || text == nullptr) return nullptr;
  if (length == 0) length = static_cast<DWORD>(std::strlen(text));
  if (length == 0) {
    trackedblock_info* c = VexilAllocBlock(s, line, file, 1, 1);
    if (c == nullptr) return nullptr;
    static_cast<char*>(c->data)[0] = '\0';
    return static_cast<char*>(c->data);
  }
  if (length == 0xFFFFFFFFu) return nullptr;
  trackedblock_info* b = VexilAllocLargeBlock(s, line, file, length + 1, 0);
  if (b == nullptr) return nullptr;
  char* out = static_cast<char*>(b->data);
  std::strncpy(out, text, length);  // stops at the NUL and fills the rest with NULs
  out[length] = '\0';
  return out;
}

char* VexilPropertyDup(LSXLsiSession* s, int line, const char* file, const char* options,
                       const char* key) {
  if (s == nullptr) return nullptr;
  if (!GetOptionValue(options, key, s->scratch1) || s->scratch1[0] == '\0') return nullptr;
  return VexilStrDup(s, line, file, s->scratch1, 0);
}

char* VexilFormatDup(LSXLsiSession* s, int line, const char* file, const char* const* keys,
                     const WORD* key_lengths, WORD count, const char* key) {
  if (s == nullptr) return nullptr;
  if (!GetTokenOptionValue(keys, key_lengths, count, key, s->scratch1) || s->scratch1[0] == '\0') {
    return nullptr;
  }
  return VexilStrDup(s, line, file, s->scratch1, 0);
}

void VexilDeallocateChain(LSXLsiSession* s, void* first) {
  void* p = first;
  while (p != nullptr) {
    void* next = nullptr;
    std::memcpy(&next, p, sizeof next);
    std::memset(p, 0, sizeof next);
    VexilDeallocate(s, __LINE__, __FILE__, p);
    p = next;
  }
}

void VexilMemoryStats(LSXLsiSession* s, DWORD* blocks, DWORD* bytes, DWORD* blocks_in_use,
                      DWORD* bytes_in_use) {
  DWORD n = 0, total = 0, n_used = 0, used = 0;
  if (s != nullptr && s->globals != nullptr && s->globals->poolIndex.index != nullptr) {
    const TrackedPoolIndex* x = s->globals->poolIndex.index;
    n = x->blocks;
    total = x->bytes;
    n_used = x->usedBlocks;
    used = x->usedBytes;
  }
  if (blocks) *blocks = n;
  if (bytes) *bytes = total;
  if (blocks_in_use) *blocks_in_use = n_used;
  if (bytes_in_use) *bytes_in_use = used;
}

void VexilFreeUpExcess(LSXLsiSession* s, int all, DWORD cutoff) {
  if (s == nullptr || s->globals == nullptr) return;
  SessionGlobals* g = s->globals;
  if (all) {
    PurgeAll(s);
    return;
  }
  // Both passes visit the free blocks in list order.
  TrackedPoolIndex* x = IndexOf(g);
  long free_count = 0, free_total = 0, large_total = 0;
  FreeWalk count_walk(x);
  while (const PoolBlock* b = count_walk.Next()) {
    free_count += 1;
    free_total += b->capacity;
    if (cutoff != 0 && b->capacity >= cutoff) large_total += b->capacity;
    if (large_total > static_cast<long>(kExcessLargeTotal) ||
        free_count > static_cast<long>(kExcessFreeCount) ||
        free_total > static_cast<long>(kExcessFreeTotal)) {
      break;
    }
  }
  if (cutoff != 0 && large_total > static_cast<long>(kExcessLargeTotal)) {
    FormatScratchText(s->scratch1,
                      "VexilFreeUpExcess: Before size cutoff, Total size free=%ld and total blocks free=%ld",
                      free_total, free_count);
    FreeWalk walk(x);
    while (PoolBlock* b = walk.Next()) {
      if (free_count > 0) free_count -= 1;
      if (free_total != 0) free_total -= b->capacity;
      if (b->capacity >= cutoff) {
        large_total -= b->capacity;
        if (large_total < static_cast<long>(kExcessLargeTotal)) break;
      }
      if (free_count < static_cast<long>(kExcessFreeCount) &&
          free_total < static_cast<long>(kExcessFreeTotal)) {
        break;
      }
      Unlink(g, b);
      DestroyBlock(b, 1);
    }
    FormatScratchText(s->scratch1,
                      "VexilFreeUpExcess: After size cutoff, Total size free=%ld and total blocks free=%ld",
                      free_total, free_count);
  }
  if (free_count > static_cast<long>(kExcessFreeCount) ||
      free_total > static_cast<long>(kExcessLargeTotal)) {
    PurgeAll(s);
  }
}

void VexilDeallocateAll(LSXLsiSession* s, int only_when_in_use) {
  if (s == nullptr || s->globals == nullptr) return;
  SessionGlobals* g = s->globals;
  if (only_when_in_use) {
    if (g->poolIndex.index == nullptr || g->poolIndex.index->usedBlocks == 0) return;
  }
  long bytes = 0, uses = 0, blocks = 0, max_use = 0, max_use_size = 0;
  while (g->poolBlocks != nullptr) {
    trackedblock_info* b = g->poolBlocks;
    g->poolBlocks = b->next;
    if (BlockInUse(b) && SuppressMessagesFlag == 0) {
      FormatScratchText(s->scratch1,
                        "VexilDeallocate all: Freeing item of size %ld allocated at line %d in file %s",
                        static_cast<long>(b->capacity), b->tagLine, b->tagFile);
      TaskLogMessage("%s", 0, s->scratch1);
    }
    bytes += b->capacity;
    uses += b->useCount;
    blocks += 1;
    if (static_cast<long>(b->useCount) > max_use) {
      max_use = b->useCount;
      max_use_size = b->capacity;
    }
    DestroyBlock(b, 1);
  }
  // The list is gone: so are its indexes.
  delete g->poolIndex.index;
  g->poolIndex.index = nullptr;
  if (SuppressMessagesFlag == 0) {
    double average = blocks != 0 ? static_cast<double>(uses) / blocks : 0.0;
    FormatScratchText(s->scratch1,
                      "VexilDeallocate all: Total_size=%ld Total_usage=%ld (max=%ld with %ld bytes), "
                      "total_blocks=%ld, average=%4.2f",
                      bytes, uses, max_use, max_use_size, blocks, average);
  }
}

}  // namespace qv
