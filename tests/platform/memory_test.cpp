#include "platform/handles.h"
#include "platform/memory.h"
#include "platform/status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qv {
namespace {

TEST(MemoryHandles, BlocksStayPutAndHoldTheirBytes) {
  std::vector<DHANDLE> handles;
  std::vector<BYTE*> first;
  for (int i = 0; i < 64; ++i) {
    DHANDLE h = NULLHANDLE;
    ASSERT_EQ(OSMemAlloc(MEM_SHARE, 1000 + i, &h), NOERROR);
    auto* p = static_cast<BYTE*>(MemLock(h));
    ASSERT_NE(p, nullptr);
    std::memset(p, i, 1000 + i);
    ASSERT_TRUE(MemUnlock(h));
    handles.push_back(h);
    first.push_back(p);
  }
  // Every later lock gives the same address with the bytes intact.
  for (int i = 0; i < 64; ++i) {
    auto* p = static_cast<BYTE*>(MemLock(handles[i]));
    EXPECT_EQ(p, first[i]);
    EXPECT_EQ(p[999 + i], static_cast<BYTE>(i));
    EXPECT_EQ(MemSize(handles[i]), static_cast<DWORD>(1000 + i));
    MemUnlock(handles[i]);
  }
  for (DHANDLE h : handles) EXPECT_EQ(MemFree(h), NOERROR);
  // A freed handle is invalid from then on and never handed out again.
  EXPECT_EQ(MemLock(handles[0]), nullptr);
  EXPECT_EQ(ERR(MemFree(handles[0])), ERR_QV_INVALID_HANDLE);
  DHANDLE again = NULLHANDLE;
  ASSERT_EQ(OSMemAlloc(MEM_SHARE, 10, &again), NOERROR);
  for (DHANDLE h : handles) EXPECT_NE(h, again);
  MemFree(again);
}

TEST(MemoryHandles, SizeLimitAndBlockIds) {
  DHANDLE h = NULLHANDLE;
  EXPECT_EQ(OSMemAlloc(MEM_SHARE, kMaxMemSize + 1, &h), ERR_QV_TOO_LARGE);
  EXPECT_EQ(h, NULLHANDLE);
  ASSERT_EQ(OSMemAlloc(MEM_SHARE, kMaxMemSize, &h), NOERROR);
  auto* base = static_cast<BYTE*>(MemLock(h));
  base[100] = 0x5A;
  BLOCKID b{h, 100};
  auto* p = static_cast<BYTE*>(MemLock(b));
  EXPECT_EQ(p, base + 100);
  EXPECT_EQ(*p, 0x5A);
  EXPECT_TRUE(MemUnlock(b));
  EXPECT_EQ(MemLock(BLOCKID{h, kMaxMemSize + 10}), nullptr);
  EXPECT_EQ(MemLock(BLOCKID{}), nullptr);
  MemUnlock(h);
  EXPECT_EQ(MemFree(h), NOERROR);
}

// Heap memory that held other bytes: a memory block of the size written
// with 0xAB and given back, so that the next allocation is likely to reuse it.
void DirtyTheHeap(DWORD size) {
  DHANDLE dirty = NULLHANDLE;
  ASSERT_EQ(MemBlockAlloc(MEM_SHARE, size, &dirty), NOERROR);
  std::memset(MemBlockLock(dirty), 0xAB, size);
  MemBlockUnlock(dirty);
  MemBlockFree(dirty);
}

bool AllZero(const BYTE* p, DWORD from, DWORD to) {
  for (DWORD i = from; i < to; ++i)
    if (p[i] != 0) return false;
  return true;
}

TEST(MemoryHandles, NewHandlesAndGrownBytesReadZero) {
  // Callers of memory handles may write a block in part and read the rest;
  // memory blocks (the pools' memory) make no such promise.
  for (DWORD size : {DWORD{16}, DWORD{1000}, DWORD{40000}, kMaxMemSize}) {
    SCOPED_TRACE(size);
    DirtyTheHeap(size);
    DHANDLE h = NULLHANDLE;
    ASSERT_EQ(OSMemAlloc(MEM_SHARE, size / 2, &h), NOERROR);
    auto* p = static_cast<BYTE*>(MemLock(h));
    EXPECT_TRUE(AllZero(p, 0, size / 2));
    std::memset(p, 0xCD, size / 2);
    MemUnlock(h);
    DirtyTheHeap(size);
    ASSERT_EQ(MemRealloc(h, size), NOERROR);
    p = static_cast<BYTE*>(MemLock(h));
    EXPECT_EQ(p[0], 0xCD);
    EXPECT_EQ(p[size / 2 - 1], 0xCD);
    EXPECT_TRUE(AllZero(p, size / 2, size));
    MemUnlock(h);
    EXPECT_EQ(MemFree(h), NOERROR);
  }
}

TEST(MemoryHandles, FailNextAndCallCount) {
  std::uint64_t before = PlatformMemoryCallCount();
  PlatformFailNextAllocations(2);
  DHANDLE a = 1, b = 1, c = NULLHANDLE, d = NULLHANDLE;
  EXPECT_EQ(OSMemAlloc(MEM_SHARE, 16, &a), ERR_QV_NO_MEMORY);
  EXPECT_EQ(a, NULLHANDLE);
  EXPECT_EQ(MemBlockAlloc(0, 16, &b), ERR_QV_NO_MEMORY);
  EXPECT_EQ(OSMemAlloc(MEM_SHARE, 16, &c), NOERROR);
  EXPECT_EQ(MemBlockAlloc(0, 16, &d), NOERROR);
  EXPECT_NE(MemBlockLock(d), nullptr);
  EXPECT_TRUE(MemBlockUnlock(d));
  EXPECT_FALSE(MemBlockUnlock(d));  // not locked any more
  // MemBlockFree refuses a plain memory handle; MemFree takes both.
  EXPECT_EQ(MemBlockFree(c), ERR_QV_INVALID_HANDLE);
  EXPECT_EQ(MemFree(c), NOERROR);
  EXPECT_EQ(MemBlockFree(d), NOERROR);
  EXPECT_GE(PlatformMemoryCallCount() - before, 9u);
}

struct Counted {
  static int released;
  int value = 7;
};
int Counted::released = 0;

TEST(HandleTable, MemFreeReleasesOtherKindsAndShortHandlesShareTheTable) {
  constexpr HandleKind kTestKind = kHandleFirstFree + 90;
  HandleRegisterKind(kTestKind, [](void* o) {
    ++Counted::released;
    delete static_cast<Counted*>(o);
  });
  DHANDLE h = HandleAlloc(kTestKind, new Counted());
  ASSERT_NE(h, NULLHANDLE);
  EXPECT_EQ(HandleLookup(h, kHandleMemory), nullptr);  // wrong kind
  EXPECT_EQ(static_cast<Counted*>(MemLock(h))->value, 7);  // locks to the object
  EXPECT_EQ(MemFree(h), NOERROR);
  EXPECT_EQ(Counted::released, 1);

  HCOLLECTION c = HandleAlloc16(kTestKind, new Counted());
  ASSERT_NE(c, 0);
  EXPECT_EQ(HandleKindOf(c), kTestKind);
  EXPECT_EQ(HandleCount(kTestKind), 1u);
  EXPECT_EQ(MemFree(c), NOERROR);
  EXPECT_EQ(Counted::released, 2);
  EXPECT_EQ(HandleCount(kTestKind), 0u);
}

}  // namespace
}  // namespace qv
