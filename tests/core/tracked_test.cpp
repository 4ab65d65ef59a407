/*
 * Tests the session's memory pool through its public calls and through the block list that hangs
 * off the session's globals. The first tests pin single rules with hand-worked sizes: class
 * rounding, reuse, zero fill, trimming, error reports and text copies. Later ones run long seeded
 * sequences, where a model picks a block from a snapshot of the list and the pool must then pick
 * the same one. The model reads live block records, so it has to run before the call it predicts.
 * The last tests start sessions under other settings, which must be in place before the session is
 * built.
 */
#include "core/tracked.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "LSXLsiSession.h"
#include "core/errhook.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "core/globals.h"
#include "support/testing.h"

namespace qv {
namespace {

using qv::testing::LogCapture;
using qv::testing::TempDataDir;

trackedblock_info* Head(LSXLsiSession& s) { return s.globals->poolBlocks; }

// Matches the start address exactly, so a pointer into the middle of a block gives null. A block
// that was unlocked on give-back has null data and can no longer be found by its old address;
// looking up null would return the first such block.
trackedblock_info* BlockOf(LSXLsiSession& s, const void* data) {
  for (trackedblock_info* b = Head(s); b; b = b->next)
    if (b->data == data) return b;
  return nullptr;
}

// The statistics give all blocks and used blocks, so the free count is their difference; the null
// arguments leave out the byte totals.
DWORD FreeBlocks(LSXLsiSession& s) {
  DWORD all = 0, used = 0;
  VexilMemoryStats(&s, &all, nullptr, &used, nullptr);
  return all - used;
}

// Member order matters: the data folder is built before the session and outlives it. GoogleTest
// builds a new fixture for each test, so each one starts with a fresh pool.
class TrackedPool : public ::testing::Test {
 protected:
  TempDataDir data_;
  LSXLsiSession session_;
};

TEST_F(TrackedPool, FreshSessionHasOneFreeLargestBlock) {
  DWORD blocks = 0, bytes = 0, used = 0, used_bytes = 0;
  VexilMemoryStats(&session_, &blocks, &bytes, &used, &used_bytes);
  EXPECT_EQ(blocks, 1u);
  // Later tests count on this starting block: it is the extra one in the 151 free blocks of the
  // purge test and the first of the 25 in the trim test.
  EXPECT_EQ(bytes, 65406u);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(Head(session_)->kind, kBlockNotesBlock);
}

TEST_F(TrackedPool, RequestsRoundUpToTheirSizeClass) {
  // Pairs of request and expected capacity, chosen at the edges of classes: 32 stays 32, while 33
  // goes to 128. Above 65,406 a request equal to a capacity does not keep it: 81,920 gets 98,304.
  const std::vector<std::pair<DWORD, DWORD>> cases = {
      {2, 32},       {32, 32},       {33, 128},     {256, 256},     {257, 512},
      {4096, 4096},  {4097, 6144},   {16384, 16384}, {16385, 32768}, {49152, 49152},
      {49153, 65406}, {65406, 65406}, {65407, 81920}, {81920, 98304},
  };
  // Hold the session's first free block, so that no request fits into it.
  std::vector<void*> held = {VexilAllocate(&session_, __LINE__, __FILE__, 65406, 0)};
  for (auto [size, capacity] : cases) {
    void* p = VexilAllocate(&session_, __LINE__, __FILE__, size, 1);
    ASSERT_NE(p, nullptr) << size;
    trackedblock_info* b = BlockOf(session_, p);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->capacity, capacity) << size;
    // The kind follows the requested size: 65,406 is the last request served by a platform block,
    // and 65,407 is the first from the heap.
    EXPECT_EQ(b->kind, size > 65406 ? kBlockHeap : kBlockNotesBlock) << size;
    held.push_back(p);  // kept in use, so every request gets its own block
  }
  // The list stays ordered by capacity, largest first.
  for (trackedblock_info* b = Head(session_); b && b->next; b = b->next)
    EXPECT_GE(b->capacity, b->next->capacity);
  for (void* p : held) VexilDeallocate(&session_, __LINE__, __FILE__, p);

  // One byte (an empty text's terminator): two callers get blocks of their
  // own, each writable, of the smallest class.
  char* one = static_cast<char*>(VexilAllocate(&session_, __LINE__, __FILE__, 1, 1));
  char* other = static_cast<char*>(VexilAllocate(&session_, __LINE__, __FILE__, 1, 1));
  ASSERT_NE(one, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(one, other);
  // Written after both blocks were handed out zero-filled, so a shared byte would show up as an
  // 'x' in the other block.
  one[0] = 'x';
  EXPECT_EQ(other[0], '\0');
  ASSERT_NE(BlockOf(session_, one), nullptr);
  EXPECT_EQ(BlockOf(session_, one)->capacity, 32u);
  for (char* p : {one, other}) VexilDeallocate(&session_, __LINE__, __FILE__, p);
  EXPECT_EQ(VexilAllocate(&session_, __LINE__, __FILE__, 0, 0), nullptr);
}

TEST_F(TrackedPool, GivenBackBlockIsReusedWithItsUseCountRaised) {
  void* a = VexilAllocate(&session_, __LINE__, __FILE__, 100, 0);
  trackedblock_info* b = BlockOf(session_, a);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->capacity, 128u);
  EXPECT_EQ(b->useCount, 1u);
  VexilDeallocate(&session_, __LINE__, __FILE__, a);
  // An empty file tag goes with a free block; a block in use carries the tag of its allocation.
  EXPECT_EQ(b->tagFile[0], '\0');
  EXPECT_EQ(b->data, a);  // kept locked by default

  // Dirties the free block through the old pointer, which works because the block stayed locked.
  // Byte 127 lies past the 100 bytes requested, so checking it below tells a fill of the whole
  // capacity from a fill of the request.
  std::memset(a, 0x5A, 128);
  void* again = VexilAllocate(&session_, __LINE__, __FILE__, 100, 1);
  EXPECT_EQ(again, a);
  EXPECT_EQ(b->useCount, 2u);
  EXPECT_EQ(static_cast<unsigned char*>(again)[127], 0);  // zero fill covers the capacity
  VexilDeallocate(&session_, __LINE__, __FILE__, again);
}

TEST_F(TrackedPool, ZeroFillOfANewBlockCoversMemoryThatHeldOtherBytes) {
  // The platform's memory blocks come as they are: the pool clears a new
  // block itself when asked to (every size class of platform memory).
  for (DWORD size : {DWORD{100}, DWORD{3000}, DWORD{20000}, kMaxPoolBlock}) {
    SCOPED_TRACE(size);
    const DWORD capacity = VexilSizeClass(size);
    DHANDLE dirty = NULLHANDLE;
    // Fills platform memory of the same capacity with 0xAB and frees it, so that the pool's next
    // block may well land on those bytes. Without this, memory that happened to be zero could hide
    // a missing fill.
    ASSERT_EQ(MemBlockAlloc(MEM_SHARE, capacity, &dirty), NOERROR);
    std::memset(MemBlockLock(dirty), 0xAB, capacity);
    MemBlockUnlock(dirty);
    MemBlockFree(dirty);
    VexilFreeUpExcess(&session_, 1, 0);  // no free block to reuse: a new one
    auto* p = static_cast<unsigned char*>(VexilAllocate(&session_, __LINE__, __FILE__, size, 1));
    ASSERT_NE(p, nullptr);
    // A use count of 1 proves that the block is new, so the zeros below are not left from an
    // earlier use in the pool.
    EXPECT_EQ(BlockOf(session_, p)->useCount, 1u);
    bool zero = true;
    for (DWORD i = 0; i < capacity; ++i) zero = zero && p[i] == 0;
    EXPECT_TRUE(zero);
    VexilDeallocate(&session_, __LINE__, __FILE__, p);
  }
}

TEST_F(TrackedPool, FitRules) {
  // Free blocks of 4096 and 2048 (and the 65,406 of the start).
  void* b4096 = VexilAllocate(&session_, __LINE__, __FILE__, 4096, 0);
  void* b2048 = VexilAllocate(&session_, __LINE__, __FILE__, 2048, 0);
  void* b512 = VexilAllocate(&session_, __LINE__, __FILE__, 512, 0);
  VexilDeallocate(&session_, __LINE__, __FILE__, b4096);
  VexilDeallocate(&session_, __LINE__, __FILE__, b2048);

  // Class 1024 takes the 2048 block (at most twice the class), not 4096.
  void* p = VexilAllocate(&session_, __LINE__, __FILE__, 1000, 0);
  EXPECT_EQ(p, b2048);
  // With 2048 taken, another 1000 makes a new 1024 block: 4096 is too large.
  void* q = VexilAllocate(&session_, __LINE__, __FILE__, 1000, 0);
  EXPECT_NE(q, b4096);
  EXPECT_EQ(BlockOf(session_, q)->capacity, 1024u);

  // Class 512 and below take exact fits only.
  VexilDeallocate(&session_, __LINE__, __FILE__, q);  // free 1024
  // 300 has class 512, and the free 1024 block would satisfy the twice rule. A new block here
  // shows that this rule does not apply at 512 and below.
  void* r = VexilAllocate(&session_, __LINE__, __FILE__, 300, 0);
  EXPECT_EQ(BlockOf(session_, r)->capacity, 512u);
  EXPECT_NE(r, q);
  EXPECT_NE(r, b512);  // b512 is still in use
  for (void* x : {p, r, b512}) VexilDeallocate(&session_, __LINE__, __FILE__, x);
  void* s = VexilAllocate(&session_, __LINE__, __FILE__, 300, 0);
  // Both 512 blocks are free now and both fit exactly, so the test accepts either.
  EXPECT_TRUE(s == r || s == b512);
  VexilDeallocate(&session_, __LINE__, __FILE__, s);
}

TEST_F(TrackedPool, WarmLoopMakesNoPlatformMemoryCall) {
  const DWORD sizes[] = {20, 100, 300, 1000, 3000, 6000, 20000, 60000, 70000};
  // One pass leaves a free block that can serve each size. Not every size needs its own: 20000 has
  // class 32768, and twice that is 65,536, so it can take the 65,406 block of the start.
  for (DWORD size : sizes) {  // warm-up
    void* p = VexilAllocate(&session_, __LINE__, __FILE__, size, 0);
    VexilDeallocate(&session_, __LINE__, __FILE__, p);
  }
  std::uint64_t before = PlatformMemoryCallCount();
  for (int round = 0; round < 50; ++round) {
    for (DWORD size : sizes) {
      // Odd rounds ask for zero fill, so clearing a reused block is also shown to need no platform
      // call.
      void* p = VexilAllocate(&session_, __LINE__, __FILE__, size, round & 1);
      ASSERT_NE(p, nullptr);
      VexilDeallocate(&session_, __LINE__, __FILE__, p);
    }
  }
  EXPECT_EQ(PlatformMemoryCallCount(), before);
}

TEST_F(TrackedPool, UnknownPointerIsReportedWithNearbyBlocks) {
  qv::testing::HostRoutineCapture host;
  char* p = static_cast<char*>(VexilAllocate(&session_, 77, "tracked_test.cpp", 100, 0));
  LogCapture log;
  // The pointer lies 20 bytes past the end of the 128-byte block, so it matches no block's data
  // but is close enough for the report to name that block as related.
  VexilDeallocate(&session_, 12, "caller.cpp", p + 128 + 20);
  EXPECT_TRUE(log.Contains(
      "At line 12 in file caller.cpp, attempted to deallocate a pointer not allocated through system."));
  // The tag is the last nine characters of "tracked_test", the name without its extension.
  EXPECT_TRUE(log.Contains("1) Might be related to item of size 128 allocated at line 77 in file cked_test"))
      << log.Text();
  ASSERT_EQ(host.Messages().size(), 1u);
  EXPECT_EQ(host.Messages()[0].text, "Attempted to deallocate a pointer not allocated through system.");
  EXPECT_NE(BlockOf(session_, p)->tagFile[0], '\0');  // nothing changed
  VexilDeallocate(&session_, __LINE__, __FILE__, p);
}

TEST_F(TrackedPool, AllocationFailureLeavesNoEmptyRecord) {
  qv::testing::HostRoutineCapture host;
  LogCapture log;
  DWORD before = 0;
  VexilMemoryStats(&session_, &before, nullptr, nullptr, nullptr);
  PlatformFailNextAllocations(1);
  // The request must reach the platform for the planned failure to hit: 500 has class 512, which
  // takes exact fits, so the free 65,406 block cannot serve it.
  EXPECT_EQ(VexilAllocate(&session_, 5, "x.cpp", 500, 0), nullptr);
  DWORD after = 0;
  VexilMemoryStats(&session_, &after, nullptr, nullptr, nullptr);
  // An unchanged count shows that the record made for the failed block was taken off the list
  // again.
  EXPECT_EQ(after, before);
  EXPECT_TRUE(log.Contains("Quorvanta Delvane: Unable to allocate 512 bytes of memory"));
  EXPECT_TRUE(log.Contains("Orsan: Memory allocation error at 5 in x.cpp"));
  ASSERT_FALSE(host.Messages().empty());
  EXPECT_EQ(host.Messages()[0].text, "Orsan: Memory allocation error");
}

TEST(TrackedTag, FileNameRules) {
  struct Case {
    const char* file;
    const char* tag;
  };
  // Expected tags of at most nine characters. When the part before the extension is longer than
  // nine, its last nine are kept, folder characters included: "/src/session/rtitemi" gives
  // "n/rtitemi". Otherwise the first nine of the whole name are kept, so "rtitemi.cpp" gives
  // "rtitemi.c".
  const Case cases[] = {
      {"lsxsessi.cpp", "lsxsessi."},
      {"rtitemi.cpp", "rtitemi.c"},
      {"short.h", "short.h"},
      {"ninechars", "ninechars"},
      {"/src/session/rtitemi.cpp", "n/rtitemi"},
      {"averyverylongname.c", "ylongname"},
      {"averyverylongname", "ylongname"},
  };
  for (const auto& c : cases) {
    char out[kTagFileLength + 1];
    VexilTagFileText(c.file, out);
    EXPECT_STREQ(out, c.tag) << c.file;
  }
}

TEST_F(TrackedPool, StrDupAndPropertyDup) {
  // The last argument is the length to copy, and 0 copies the whole text. With its terminator
  // "abc" takes four bytes, hence the 32-byte class below.
  char* abc = VexilStrDup(&session_, __LINE__, __FILE__, "abc", 0);
  ASSERT_NE(abc, nullptr);
  EXPECT_STREQ(abc, "abc");
  EXPECT_EQ(BlockOf(session_, abc)->capacity, 32u);
  char* ab = VexilStrDup(&session_, __LINE__, __FILE__, "abcdef", 2);
  EXPECT_STREQ(ab, "ab");
  char* empty = VexilStrDup(&session_, __LINE__, __FILE__, "", 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  empty[0] = '\0';  // the caller's own block: writing it is sound
  // A null source gives null even when a length is passed.
  EXPECT_EQ(VexilStrDup(&session_, __LINE__, __FILE__, nullptr, 3), nullptr);

  char* v = VexilPropertyDup(&session_, __LINE__, __FILE__, "A=1 Name='x y'", "Name=");
  EXPECT_STREQ(v, "x y");
  EXPECT_EQ(VexilPropertyDup(&session_, __LINE__, __FILE__, "Name='' A=1", "Name="), nullptr);
  for (char* p : {abc, ab, empty, v}) VexilDeallocate(&session_, __LINE__, __FILE__, p);
}

TEST_F(TrackedPool, ManySeenFreeBlocksArePurgedBeforeGrowing) {
  // 150 free blocks of 4096: a request of class 128 sees them all and takes none.
  std::vector<void*> held;
  // All 150 are held at once, since a block given back inside the loop would be reused by the next
  // request. The 65,406 block is more than twice 4096, so it stays free and makes the count 151.
  for (int i = 0; i < 150; ++i) held.push_back(VexilAllocate(&session_, __LINE__, __FILE__, 4096, 0));
  for (void* p : held) VexilDeallocate(&session_, __LINE__, __FILE__, p);
  EXPECT_EQ(FreeBlocks(session_), 151u);
  // The scan passes 151 free blocks, more than the 100 that trigger a purge, and class 128 can use
  // none of them.
  void* small = VexilAllocate(&session_, __LINE__, __FILE__, 100, 0);
  DWORD blocks = 0;
  VexilMemoryStats(&session_, &blocks, nullptr, nullptr, nullptr);
  EXPECT_EQ(blocks, 1u);  // only the new 128-byte block is left
  EXPECT_NE(std::strstr(session_.scratch1, "VexilFreeUpExcess: Total size freed="), nullptr);
  VexilDeallocate(&session_, __LINE__, __FILE__, small);
}

TEST_F(TrackedPool, FreeUpExcess) {
  // Leaves n free blocks of 65,406. All n are held together before any is given back, and free
  // ones from an earlier call are reused: after 25, a call with 40 adds 15.
  auto free_blocks = [&](int n) {
    std::vector<void*> held;
    for (int i = 0; i < n; ++i) held.push_back(VexilAllocate(&session_, __LINE__, __FILE__, 65000, 0));
    for (void* p : held) VexilDeallocate(&session_, __LINE__, __FILE__, p);
  };
  // Stays in use through all the trims, so a surviving count of 1 shows that trims spare used
  // blocks.
  void* kept = VexilAllocate(&session_, __LINE__, __FILE__, 5000, 0);
  DWORD blocks = 0, used = 0;

  // 25 free blocks of 65,406 (1,635,150 bytes): below every threshold.
  free_blocks(25);
  VexilFreeUpExcess(&session_, 0, 0);
  VexilMemoryStats(&session_, &blocks, nullptr, &used, nullptr);
  EXPECT_EQ(blocks, 26u);

  // 40 of them (2,616,240 bytes) exceed the free total: every free block goes.
  free_blocks(40);
  VexilFreeUpExcess(&session_, 0, 0);
  VexilMemoryStats(&session_, &blocks, nullptr, &used, nullptr);
  EXPECT_EQ(blocks, 1u);
  EXPECT_EQ(used, 1u);

  // The all switch destroys every free block whatever the totals.
  free_blocks(3);
  VexilFreeUpExcess(&session_, 1, 0);
  VexilMemoryStats(&session_, &blocks, nullptr, &used, nullptr);
  EXPECT_EQ(blocks, 1u);
  EXPECT_STREQ(session_.scratch1,
               "VexilFreeUpExcess: Total size freed=196218 of total blocks freed=3");
  VexilDeallocate(&session_, __LINE__, __FILE__, kept);
}

// A reference model of the pool's choices, written from the allocator's
// rules over a snapshot of the block list, against which the pool is run.
// The block list in order, into `list`: its storage is kept from call to
// call, as the model takes a snapshot before every allocation of a run.
void SnapshotInto(LSXLsiSession& s, std::vector<trackedblock_info*>* list) {
  list->clear();
  for (trackedblock_info* b = Head(s); b; b = b->next) list->push_back(b);
}
std::vector<trackedblock_info*> Snapshot(LSXLsiSession& s) {
  std::vector<trackedblock_info*> list;
  SnapshotInto(s, &list);
  return list;
}

// Reasons for a choice. Half, quarter and eighth name the smallest share of the block that the
// request's class may fill.
enum class Rule { kExact, kHalf, kQuarter, kEighth, kNew, kPurgeAndNew };

struct Choice {
  trackedblock_info* block = nullptr;  // null: a new block
  Rule rule = Rule::kNew;
};

// Predicts the block for a request by walking the list from the largest capacity down. An exact
// fit wins at once, so among equals the first in the list is taken. Other fits are overwritten as
// the walk goes on, so the last and therefore smallest one remains.
Choice ModelChoice(const std::vector<trackedblock_info*>& list, DWORD size) {
  const DWORD cls = VexilSizeClass(size);
  Choice candidate;
  if (size > 65406) {
    for (trackedblock_info* b : list) {
      // Capacities fall along the list, so nothing after this point is large enough.
      if (b->capacity < cls) break;
      if (BlockInUse(b)) continue;
      if (b->capacity == cls) return {b, Rule::kExact};
      if (cls * 2 >= b->capacity) candidate = {b, Rule::kHalf};
    }
    return candidate;
  }
  WORD seen = 0;
  for (trackedblock_info* b : list) {
    if (b->capacity < cls) break;
    if (BlockInUse(b) || b->capacity > 65406) continue;
    // Counts free blocks whether they fit or not, and before the fit is tested; the wider rules
    // below depend on how many were passed.
    ++seen;
    if (b->capacity == cls) return {b, Rule::kExact};
    if (cls <= 512) continue;
    // For class 1024 a 2048 block fits at any time, a 4096 block from the 201st free block seen,
    // and an 8192 block from the 1001st.
    if (cls * 2 >= b->capacity) candidate = {b, Rule::kHalf};
    else if (seen > 200 && cls * 4 >= b->capacity) candidate = {b, Rule::kQuarter};
    else if (seen > 1000 && cls * 8 >= b->capacity) candidate = {b, Rule::kEighth};
  }
  // A purge needs a scan that found nothing; the smallest class, 32, never causes one.
  if (candidate.block == nullptr && seen > 100 && cls >= 128) candidate.rule = Rule::kPurgeAndNew;
  return candidate;
}

// The blocks VexilFreeUpExcess destroys.
std::set<trackedblock_info*> ModelFreeUpExcess(const std::vector<trackedblock_info*>& list, int all,
                                               DWORD cutoff) {
  std::vector<trackedblock_info*> free_blocks;
  for (trackedblock_info* b : list)
    if (!BlockInUse(b)) free_blocks.push_back(b);
  std::set<trackedblock_info*> gone;
  if (all) return {free_blocks.begin(), free_blocks.end()};
  long count = 0, total = 0, large = 0;
  for (trackedblock_info* b : free_blocks) {
    count += 1;
    total += b->capacity;
    if (cutoff != 0 && b->capacity >= cutoff) large += b->capacity;
    // Stops as soon as a limit is passed, so the sums may cover just the front of the list. That
    // is enough for the tests below.
    if (large > 1962180 || count > 1500 || total > 3270300) break;
  }
  if (cutoff != 0 && large > 1962180) {
    // Drops blocks from the largest down, and both exits come before the insert, so the block that
    // ends the loop stays. With 31 free blocks of 65,406 and a cutoff of 4096, the sum is
    // 2,027,586. The first block brings it to 1,962,180, which is not below the large limit, but
    // 30 blocks and that total are within the other two, so nothing is dropped.
    for (trackedblock_info* b : free_blocks) {
      if (count > 0) count -= 1;
      if (total != 0) total -= b->capacity;
      if (b->capacity >= cutoff) {
        large -= b->capacity;
        if (large < 1962180) break;
      }
      if (count < 1500 && total < 3270300) break;
      gone.insert(b);
    }
  }
  // Uses the sums as reduced above. Without a cutoff, 31 blocks of 65,406 exceed the total and all
  // go; 30 make exactly 1,962,180 and all stay.
  if (count > 1500 || total > 1962180) gone.insert(free_blocks.begin(), free_blocks.end());
  return gone;
}

// Checks the list order (capacity, largest first) and the statistics
// against a walk of the list.
void ExpectListConsistent(LSXLsiSession& s) {
  DWORD n = 0, bytes = 0, used = 0, used_bytes = 0;
  for (trackedblock_info* b = Head(s); b; b = b->next) {
    if (b->next) {
      // ASSERT leaves just this helper, so callers that must stop have to test for failure
      // themselves.
      ASSERT_GE(b->capacity, b->next->capacity);
    }
    ++n;
    bytes += b->capacity;
    if (BlockInUse(b)) {
      ++used;
      used_bytes += b->capacity;
    }
  }
  DWORD sn = 0, sbytes = 0, sused = 0, sused_bytes = 0;
  VexilMemoryStats(&s, &sn, &sbytes, &sused, &sused_bytes);
  EXPECT_EQ(sn, n);
  EXPECT_EQ(sbytes, bytes);
  EXPECT_EQ(sused, used);
  EXPECT_EQ(sused_bytes, used_bytes);
}

// A seeded run of allocations, give-backs and trims over the engine's
// typical sizes, in phases that grow, churn or drain the pool within a band
// of sizes, or fan out many free blocks of 6 to 16 KB before requests of 1
// to 4 KB (where the four- and eight-times rules apply); every allocation
// must take the block the model names.
void RunAgainstModel(LSXLsiSession& s, unsigned seed, bool double_give_back,
                     std::map<Rule, int>& rules) {
  // A fixed seed repeats the same run with the same standard library, so a failing seed can be
  // replayed.
  std::mt19937 rng(seed);
  auto pick = [&](DWORD lo, DWORD hi) { return std::uniform_int_distribution<DWORD>(lo, hi)(rng); };
  const std::pair<DWORD, DWORD> bands[] = {
      {2, 300}, {300, 5000}, {4097, 20000}, {20000, 65406}, {65407, 300000}, {2, 65406}, {1000, 4096},
  };
  std::vector<trackedblock_info*> held;
  std::vector<trackedblock_info*> before;

  auto allocate = [&](DWORD size, int zero_fill) {
    // The snapshot holds pointers to live records, so the model must read them before the
    // allocation changes their state.
    SnapshotInto(s, &before);
    const Choice want = ModelChoice(before, size);
    trackedblock_info* got = VexilAllocLargeBlock(&s, __LINE__, __FILE__, size, zero_fill);
    ASSERT_NE(got, nullptr);
    rules[want.rule]++;
    if (want.block != nullptr) {
      ASSERT_EQ(got, want.block) << "size " << size << " rule " << static_cast<int>(want.rule);
      EXPECT_GT(got->useCount, 1u);
    } else {
      ASSERT_EQ(got->useCount, 1u) << size;  // a new block
      // The address is checked for a plain new block alone: after a purge, a new record may get
      // the address of one just destroyed, which is still in the snapshot.
      if (want.rule == Rule::kNew) {
        ASSERT_EQ(std::count(before.begin(), before.end(), got), 0) << size;
      }
      if (want.rule == Rule::kPurgeAndNew) {
        for (trackedblock_info* b = Head(s); b; b = b->next) ASSERT_TRUE(BlockInUse(b)) << size;
      }
    }
    held.push_back(got);
  };
  auto give_back = [&](size_t at, DWORD roll) {
    trackedblock_info* b = held[at];
    // Fills the gap with the last element, which avoids shifting the rest; the order of held
    // blocks does not matter.
    held[at] = held.back();
    held.pop_back();
    if (roll % 5 == 0) {
      VexilReleaseBlock(&s, b);
    } else {
      // The address is saved first because give-back clears the block's data when the pool unlocks
      // free blocks. The second give-back below is used when blocks stay locked; otherwise the
      // address would be unknown.
      void* data = b->data;
      VexilDeallocate(&s, __LINE__, __FILE__, data);
      if (double_give_back && roll % 7 == 0) VexilDeallocate(&s, __LINE__, __FILE__, data);
    }
    EXPECT_FALSE(BlockInUse(b));
  };

  // Failure is tested in each loop because an ASSERT inside the lambdas returns from the lambda
  // and not from this function.
  for (int phase = 0; phase < 40 && !::testing::Test::HasFailure(); ++phase) {
    const int mode = pick(0, 3);  // 0 grow, 1 churn, 2 drain, 3 fan out
    double alloc_share = mode == 0 ? 0.9 : mode == 1 ? 0.5 : 0.05;
    auto band = bands[pick(0, std::size(bands) - 1)];
    int steps = static_cast<int>(pick(100, 600));
    if (mode == 3) {
      // Marks where the fan begins, so that only its blocks are given back and those held earlier
      // stay in use.
      const size_t first = held.size();
      // The range reaches past the scan's limits of 200 and 1000 free blocks, which the wider
      // rules need.
      const DWORD fan = pick(150, 1300);
      for (DWORD i = 0; i < fan && !::testing::Test::HasFailure(); ++i) allocate(pick(6145, 16384), 0);
      while (held.size() > first && !::testing::Test::HasFailure()) give_back(held.size() - 1, 1);
      alloc_share = 0.9;
      // Sizes above 512, since smaller classes take exact fits. A request of 2048 reaches a 16384
      // block by the eight-times rule alone.
      band = {600, 4096};
      steps = 40;
    }
    for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
      const DWORD roll = pick(0, 999);
      // Three rolls in a thousand trim the pool: 0 frees all, 1 uses a cutoff of 4096 and 2 uses
      // the plain limits. Rolls 3 to 9 can ask for a single byte further down.
      if (roll < 3) {
        const int all = roll == 0;
        const DWORD cutoff = roll == 1 ? 4096 : 0;
        const auto before = Snapshot(s);
        // Worked out before the trim, as it reads records that the trim may destroy; afterwards
        // the pointers are merely compared.
        const auto gone = ModelFreeUpExcess(before, all, cutoff);
        VexilFreeUpExcess(&s, all, cutoff);
        std::vector<trackedblock_info*> expected;
        for (trackedblock_info* b : before)
          if (!gone.count(b)) expected.push_back(b);
        ASSERT_EQ(Snapshot(s), expected) << "trim " << all << " " << cutoff;
      } else if (held.empty() || std::uniform_real_distribution<>(0, 1)(rng) < alloc_share) {
        allocate(roll < 10 ? 1 : pick(band.first, band.second), roll & 1);
      } else {
        give_back(pick(0, held.size() - 1), roll);
      }
      // Each check walks the whole list, so it runs on one step in 32.
      if (step % 32 == 0) ExpectListConsistent(s);
    }
  }
  ExpectListConsistent(s);
  for (trackedblock_info* b : held) VexilReleaseBlock(&s, b);
}

TEST_F(TrackedPool, ChoosesTheSameBlockAsTheListScan) {
  std::map<Rule, int> rules;
  for (unsigned seed : {1u, 2u, 3u}) {
    // The three runs share one session, so later seeds start with the free blocks that earlier
    // ones left.
    RunAgainstModel(session_, seed, true, rules);
    ASSERT_FALSE(HasFailure()) << "seed " << seed;
  }
  // Every rule of the scan was exercised.
  for (Rule r : {Rule::kExact, Rule::kHalf, Rule::kQuarter, Rule::kEighth, Rule::kNew,
                 Rule::kPurgeAndNew})
    EXPECT_GT(rules[r], 0) << static_cast<int>(r);

  // A pool torn down mid-session starts afresh.
  VexilDeallocateAll(&session_, 0);
  void* p = VexilAllocate(&session_, __LINE__, __FILE__, 100, 0);
  VexilDeallocate(&session_, __LINE__, __FILE__, p);
  EXPECT_EQ(VexilAllocate(&session_, __LINE__, __FILE__, 100, 0), p);
  ExpectListConsistent(session_);
  DWORD blocks = 0;
  VexilMemoryStats(&session_, &blocks, nullptr, nullptr, nullptr);
  // The 65,406 block of a fresh session is not made again after the teardown; the 128-byte block
  // is alone.
  EXPECT_EQ(blocks, 1u);
  VexilDeallocate(&session_, __LINE__, __FILE__, p);
}

TEST_F(TrackedPool, NewestFreeBlockAmongTensOfThousandsOfOneSize) {
  // Enough 32-byte blocks that their free set spans several index levels;
  // a request of that class always takes the newest free one.
  constexpr int kBlocks = 70000;
  std::vector<void*> p(kBlocks);
  for (int i = 0; i < kBlocks; ++i) p[i] = VexilAllocate(&session_, __LINE__, __FILE__, 20, 0);
  std::mt19937 rng(5);
  // Indexes follow the order of allocation, so the largest index in this ordered set is the newest
  // free block.
  std::set<int> free_at;
  for (int i = 0; i < kBlocks; ++i) {
    if (rng() % 3 != 0) continue;
    VexilDeallocate(&session_, __LINE__, __FILE__, p[i]);
    free_at.insert(i);
  }
  for (int round = 0; round < 20000; ++round) {
    if (rng() % 2 == 0 && !free_at.empty()) {
      const int newest = *free_at.rbegin();
      ASSERT_EQ(VexilAllocate(&session_, __LINE__, __FILE__, 20, 0), p[newest]) << round;
      free_at.erase(newest);
    } else {
      const int i = static_cast<int>(rng() % kBlocks);
      // The insert fails for a block that is already free, which keeps the test from giving it
      // back twice.
      if (free_at.insert(i).second) VexilDeallocate(&session_, __LINE__, __FILE__, p[i]);
    }
  }
  ExpectListConsistent(session_);
  // More than 1500 free blocks: a trim destroys every free block.
  VexilFreeUpExcess(&session_, 0, 0);
  DWORD blocks = 0, used = 0;
  VexilMemoryStats(&session_, &blocks, nullptr, &used, nullptr);
  // The count triggers this trim, not the bytes: the starting block and 1500 blocks of 32 come to
  // just 113,406 bytes. The starting block goes too, so the blocks left are the used ones.
  EXPECT_EQ(used, static_cast<DWORD>(kBlocks - free_at.size()));
  EXPECT_EQ(blocks, used);
}

TEST(TrackedRelease, ChoosesTheSameBlockAsTheListScanWhenUnlocking) {
  TempDataDir data({"QRVAReleaseMemory=1"});
  LSXLsiSession s;
  std::map<Rule, int> rules;
  // Second give-backs are off because this setting unlocks a free block, and its old address is
  // then reported as unknown.
  RunAgainstModel(s, 7, false, rules);
  // The run went through the scan's rules, reuse as well as new blocks.
  EXPECT_GT(rules[Rule::kExact], 0);
  EXPECT_GT(rules[Rule::kNew], 0);
  int choices = 0;
  for (const auto& [rule, count] : rules) choices += count;
  // The total can exceed these two counts only if a looser fit or a purge also took place.
  EXPECT_GT(choices, rules[Rule::kExact] + rules[Rule::kNew]);
}

TEST(TrackedRelease, ReleaseMemoryUnlocksOnGiveBack) {
  TempDataDir data({"QRVAReleaseMemory=1"});
  LSXLsiSession s;
  EXPECT_EQ(s.globals->keepLockedFlag, 0u);
  void* p = VexilAllocate(&s, __LINE__, __FILE__, 100, 0);
  trackedblock_info* b = BlockOf(s, p);
  VexilDeallocate(&s, __LINE__, __FILE__, p);
  // The record stays on the list while its data pointer is cleared, so it can still be read here.
  EXPECT_EQ(b->data, nullptr);
  LogCapture log;
  VexilDeallocate(&s, __LINE__, __FILE__, p);  // a second give-back is now unknown
  EXPECT_TRUE(log.Contains("attempted to deallocate a pointer not allocated through system."));
}

TEST(TrackedOldModel, MemoryHandlesWhenConfigured) {
  TempDataDir data({"QRVAOldMemoryModel=1"});
  LSXLsiSession s;
  // The setting already governs the block that the session makes at its start, not just later
  // requests.
  EXPECT_EQ(s.globals->poolBlocks->kind, kBlockNotesHandle);
  void* p = VexilAllocate(&s, __LINE__, __FILE__, 700, 0);
  EXPECT_EQ(BlockOf(s, p)->kind, kBlockNotesHandle);
  VexilDeallocate(&s, __LINE__, __FILE__, p);
}

}  // namespace
}  // namespace qv
