/*
 * Pins down the session's pool of tracked memory blocks. A request is rounded up to a size class
 * and served from a fitting free block or a new one; giving it back marks the block free but keeps
 * it for reuse, so a warmed-up program stops calling the platform. Each block in use carries the
 * caller's line and a short file tag, which the error reports quote. Free blocks are destroyed
 * when too many pile up or on request. The helpers look straight into the session's block list to
 * see which block served a pointer.
 */
#include "session/tracked.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lsxsession.h"
#include "options/errhook.h"
#include "platform/memory.h"
#include "session/globals.h"
#include "support/testing.h"

namespace qv {
namespace {

using qv::testing::LogCapture;
using qv::testing::TempDataDir;

trackedblock_info* Head(LSXLsiSession& s) { return s.globals->poolBlocks; }

// Matches the exact start address, so a pointer into the middle of a block, or one that never came
// from the list, gives null.
trackedblock_info* BlockOf(LSXLsiSession& s, const void* data) {
  for (trackedblock_info* b = Head(s); b; b = b->next)
    if (b->data == data) return b;
  return nullptr;
}

// The statistics report all blocks and those in use; the difference is what is free for reuse.
DWORD FreeBlocks(LSXLsiSession& s) {
  DWORD all = 0, used = 0;
  VexilMemoryStats(&s, &all, nullptr, &used, nullptr);
  return all - used;
}

class TrackedPool : public ::testing::Test {
 protected:
  TempDataDir data_;
  LSXLsiSession session_;
};

TEST_F(TrackedPool, FreshSessionHasOneFreeLargestBlock) {
  DWORD blocks = 0, bytes = 0, used = 0, used_bytes = 0;
  VexilMemoryStats(&session_, &blocks, &bytes, &used, &used_bytes);
  EXPECT_EQ(blocks, 1u);
  EXPECT_EQ(bytes, 65406u);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(Head(session_)->kind, kBlockNotesBlock);
}

TEST_F(TrackedPool, SizeClassesGiveTheDocumentedCapacities) {
  // The sizes sit on both sides of the class borders: 32 stays in 32 while 33 jumps to 128. Above
  // 65406 the blocks come from the heap in steps of 16384 with one step to spare: 65407 rounds up
  // to 65536 and gets 81920, and 81920 gets 98304.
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
    EXPECT_EQ(b->kind, size > 65406 ? kBlockHeap : kBlockNotesBlock) << size;
    held.push_back(p);  // kept in use, so every request gets its own block
  }
  // The list stays ordered by capacity, largest first.
  for (trackedblock_info* b = Head(session_); b && b->next; b = b->next)
    EXPECT_GE(b->capacity, b->next->capacity);
  for (void* p : held) VexilDeallocate(&session_, __LINE__, __FILE__, p);

  // One byte: the shared constant empty text, never in the list.
  const char* one = static_cast<const char*>(VexilAllocate(&session_, __LINE__, __FILE__, 1, 1));
  ASSERT_NE(one, nullptr);
  EXPECT_STREQ(one, "");
  EXPECT_EQ(BlockOf(session_, one), nullptr);
  EXPECT_STREQ(session_.globals->constantBlock->tagFile, "*CONSTANT");
  // The shared text is recognised and left alone, so callers can give back any pointer they
  // received without a special case for one byte.
  VexilDeallocate(&session_, __LINE__, __FILE__, const_cast<char*>(one));  // no report
  EXPECT_EQ(VexilAllocate(&session_, __LINE__, __FILE__, 0, 0), nullptr);
}

TEST_F(TrackedPool, GivenBackBlockIsReusedWithItsUseCountRaised) {
  void* a = VexilAllocate(&session_, __LINE__, __FILE__, 100, 0);
  trackedblock_info* b = BlockOf(session_, a);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->capacity, 128u);
  EXPECT_EQ(b->useCount, 1u);
  VexilDeallocate(&session_, __LINE__, __FILE__, a);
  // An empty tag is what marks a block as free; the record itself stays in the list.
  EXPECT_EQ(b->tagFile[0], '\0');
  EXPECT_EQ(b->data, a);  // kept locked by default

  // Dirties all 128 bytes, not just the 100 requested, so the check of byte 127 below proves that
  // the fill reaches the end of the block.
  std::memset(a, 0x5A, 128);
  void* again = VexilAllocate(&session_, __LINE__, __FILE__, 100, 1);
  EXPECT_EQ(again, a);
  EXPECT_EQ(b->useCount, 2u);
  EXPECT_EQ(static_cast<unsigned char*>(again)[127], 0);  // zero fill covers the capacity
  VexilDeallocate(&session_, __LINE__, __FILE__, again);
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
  void* r = VexilAllocate(&session_, __LINE__, __FILE__, 300, 0);
  EXPECT_EQ(BlockOf(session_, r)->capacity, 512u);
  EXPECT_NE(r, q);
  EXPECT_NE(r, b512);  // b512 is still in use
  for (void* x : {p, r, b512}) VexilDeallocate(&session_, __LINE__, __FILE__, x);
  void* s = VexilAllocate(&session_, __LINE__, __FILE__, 300, 0);
  // Both 512 blocks are free by now, and either is a correct answer.
  EXPECT_TRUE(s == r || s == b512);
  VexilDeallocate(&session_, __LINE__, __FILE__, s);
}

TEST_F(TrackedPool, WarmLoopMakesNoPlatformMemoryCall) {
  // One size for each of several classes, up to 70000, which needs a heap block. Each block is
  // given back before the next request, so after the first pass the pool holds a fitting one for
  // every size.
  const DWORD sizes[] = {20, 100, 300, 1000, 3000, 6000, 20000, 60000, 70000};
  for (DWORD size : sizes) {  // warm-up
    void* p = VexilAllocate(&session_, __LINE__, __FILE__, size, 0);
    VexilDeallocate(&session_, __LINE__, __FILE__, p);
  }
  std::uint64_t before = PlatformMemoryCallCount();
  for (int round = 0; round < 50; ++round) {
    for (DWORD size : sizes) {
      // The last argument alternates between 0 and 1, so reuse with and without zero fill is
      // covered.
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
  // The 100-byte request got a 128-byte block, so this address is 20 bytes past its end: no block
  // starts there, but one is close enough to be named as a hint.
  VexilDeallocate(&session_, 12, "caller.cpp", p + 128 + 20);
  EXPECT_TRUE(log.Contains(
      "At line 12 in file caller.cpp, attempted to deallocate a pointer not allocated through system."));
  EXPECT_TRUE(log.Contains("1) Might be related to item of size 128 allocated at line 77 in file cked_test"))
      << log.Text();
  ASSERT_EQ(host.Messages().size(), 1u);
  // The host's message is the short form; the caller's line and file go to the log only.
  EXPECT_EQ(host.Messages()[0].text, "Attempted to deallocate a pointer not allocated through system.");
  EXPECT_NE(BlockOf(session_, p)->tagFile[0], '\0');  // nothing changed
  VexilDeallocate(&session_, __LINE__, __FILE__, p);
}

TEST_F(TrackedPool, AllocationFailureLeavesNoEmptyRecord) {
  qv::testing::HostRoutineCapture host;
  LogCapture log;
  DWORD before = 0;
  VexilMemoryStats(&session_, &before, nullptr, nullptr, nullptr);
  // 500 bytes belong to the 512 class, which takes exact fits only, so the session's free 65406
  // block cannot serve the request and the platform has to be asked.
  PlatformFailNextAllocations(1);
  EXPECT_EQ(VexilAllocate(&session_, 5, "x.cpp", 500, 0), nullptr);
  DWORD after = 0;
  VexilMemoryStats(&session_, &after, nullptr, nullptr, nullptr);
  // The same count as before: a record made for the failed block must not stay in the list, where
  // later searches would find it without memory.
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
  // Up to nine characters are kept as they are. In longer names the extension is dropped and the
  // last nine characters are taken, but if fewer than nine come before the dot, the first nine of
  // the whole name are used: "rtitemi.cpp" gives "rtitemi.c".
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
    // One byte more than the tag's length, for the terminator.
    char out[kTagFileLength + 1];
    VexilTagFileText(c.file, out);
    EXPECT_STREQ(out, c.tag) << c.file;
  }
}

TEST_F(TrackedPool, StrDupAndPropertyDup) {
  // A length of 0 copies the whole text. "abc" needs 4 bytes with its terminator, which falls into
  // the smallest class of 32.
  char* abc = VexilStrDup(&session_, __LINE__, __FILE__, "abc", 0);
  ASSERT_NE(abc, nullptr);
  EXPECT_STREQ(abc, "abc");
  EXPECT_EQ(BlockOf(session_, abc)->capacity, 32u);
  char* ab = VexilStrDup(&session_, __LINE__, __FILE__, "abcdef", 2);
  EXPECT_STREQ(ab, "ab");
  char* empty = VexilStrDup(&session_, __LINE__, __FILE__, "", 0);
  // Empty text needs one byte, so it resolves to the shared constant; that is why it is missing
  // from the give-back loop at the end.
  EXPECT_EQ(empty, session_.globals->constantBlock->data);
  EXPECT_EQ(VexilStrDup(&session_, __LINE__, __FILE__, nullptr, 3), nullptr);

  char* v = VexilPropertyDup(&session_, __LINE__, __FILE__, "A=1 Name='x y'", "Name=");
  EXPECT_STREQ(v, "x y");
  // A property that is present but empty gives null, not empty text.
  EXPECT_EQ(VexilPropertyDup(&session_, __LINE__, __FILE__, "Name='' A=1", "Name="), nullptr);
  for (char* p : {abc, ab, v}) VexilDeallocate(&session_, __LINE__, __FILE__, p);
}

TEST_F(TrackedPool, ManySeenFreeBlocksArePurgedBeforeGrowing) {
  // 150 free blocks of 4096: a request of class 128 sees them all and takes none.
  std::vector<void*> held;
  for (int i = 0; i < 150; ++i) held.push_back(VexilAllocate(&session_, __LINE__, __FILE__, 4096, 0));
  for (void* p : held) VexilDeallocate(&session_, __LINE__, __FILE__, p);
  // The 150 blocks and the session's first one.
  EXPECT_EQ(FreeBlocks(session_), 151u);
  // The list runs from largest to smallest, so the search passes every free block before it
  // reaches the 128 class. The purge takes the session's first block as well.
  void* small = VexilAllocate(&session_, __LINE__, __FILE__, 100, 0);
  DWORD blocks = 0;
  VexilMemoryStats(&session_, &blocks, nullptr, nullptr, nullptr);
  EXPECT_EQ(blocks, 1u);  // only the new 128-byte block is left
  EXPECT_NE(std::strstr(session_.scratch1, "VexilFreeUpExcess: Total size freed="), nullptr);
  VexilDeallocate(&session_, __LINE__, __FILE__, small);
}

TEST_F(TrackedPool, FreeUpExcess) {
  auto free_blocks = [&](int n) {
    std::vector<void*> held;
    // All blocks are taken before any is given back; otherwise the first one would be reused each
    // time and only one free block would exist. 65000 bytes fall into the 65406 class.
    for (int i = 0; i < n; ++i) held.push_back(VexilAllocate(&session_, __LINE__, __FILE__, 65000, 0));
    for (void* p : held) VexilDeallocate(&session_, __LINE__, __FILE__, p);
  };
  // Gets a 6144 block, as 65406 is far more than twice its class. It stays in use throughout and
  // is the one block that has to survive each purge.
  void* kept = VexilAllocate(&session_, __LINE__, __FILE__, 5000, 0);
  DWORD blocks = 0, used = 0;

  // 25 free blocks of 65,406 (1,635,150 bytes): below every threshold.
  free_blocks(25);
  VexilFreeUpExcess(&session_, 0, 0);
  VexilMemoryStats(&session_, &blocks, nullptr, &used, nullptr);
  // 25 free and one in use: the session's first block is among the 25, since the helper reuses
  // whatever is free.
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

TEST(TrackedRelease, ReleaseMemoryUnlocksOnGiveBack) {
  // The setting has to be in place before the session is built, because the flag is already
  // expected to be cleared right after construction.
  TempDataDir data({"QRVAReleaseMemory=1"});
  LSXLsiSession s;
  EXPECT_EQ(s.globals->keepLockedFlag, 0u);
  void* p = VexilAllocate(&s, __LINE__, __FILE__, 100, 0);
  trackedblock_info* b = BlockOf(s, p);
  VexilDeallocate(&s, __LINE__, __FILE__, p);
  // The record stays but loses its address, so the pointer no longer matches any block and a
  // second give-back is reported as unknown.
  EXPECT_EQ(b->data, nullptr);
  LogCapture log;
  VexilDeallocate(&s, __LINE__, __FILE__, p);  // a second give-back is now unknown
  EXPECT_TRUE(log.Contains("attempted to deallocate a pointer not allocated through system."));
}

TEST(TrackedOldModel, MemoryHandlesWhenConfigured) {
  TempDataDir data({"QRVAOldMemoryModel=1"});
  LSXLsiSession s;
  // The setting already applies to the block the session creates at its start, and later requests
  // follow it.
  EXPECT_EQ(s.globals->poolBlocks->kind, kBlockNotesHandle);
  void* p = VexilAllocate(&s, __LINE__, __FILE__, 700, 0);
  EXPECT_EQ(BlockOf(s, p)->kind, kBlockNotesHandle);
  VexilDeallocate(&s, __LINE__, __FILE__, p);
}

}  // namespace
}  // namespace qv
