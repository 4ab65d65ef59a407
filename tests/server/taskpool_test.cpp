// The task memory pool: smallest-fit reuse over a list sorted by size, tags
// and use counts, refused and failed requests, and the shutdown report.
#include "platform/memory.h"
#include "core/errhook.h"
#include "server/jobcontext.h"
#include "server/taskpool.h"
#include "support/testing.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace qv {
namespace {

class TaskPoolTest : public testing::PlatformTest {
 protected:
  ~TaskPoolTest() override { VexilQVDeallocate(&ctx_); }
  std::vector<DWORD> Sizes() const {
    std::vector<DWORD> sizes;
    for (const QVMemBlock* b = ctx_.pool_head; b != nullptr; b = b->next) sizes.push_back(b->size);
    return sizes;
  }
  QVJobContext ctx_{};
};

TEST_F(TaskPoolTest, BlocksComeSortedBySizeWhateverTheOrderOfRequests) {
  // Requests of 7, 8 and 65,366 bytes in every order; 65,400 is refused.
  std::vector<DWORD> requests = {7, 8, 65366};
  std::sort(requests.begin(), requests.end());
  do {
    for (DWORD size : requests) {
      QVMemBlock* b = VexilQVAllocate(&ctx_, 10, "QVTest", size);
      ASSERT_NE(b, nullptr) << size;
      ASSERT_NE(b->locked, nullptr);
      std::memset(b->locked, 0xA5, size);  // the caller may fill all it asked for
      EXPECT_GE(b->size, size);
    }
    EXPECT_EQ(VexilQVAllocate(&ctx_, 11, "QVTest", 65400), nullptr);
    EXPECT_EQ(VexilQVAllocate(&ctx_, 11, "QVTest", 65367), nullptr);
    EXPECT_EQ(Sizes(), (std::vector<DWORD>{8, 8, 65366}));
    VexilQVDeallocate(&ctx_);
    EXPECT_EQ(ctx_.pool_head, nullptr);
  } while (std::next_permutation(requests.begin(), requests.end()));
}

TEST_F(TaskPoolTest, ReuseTagsAndReleases) {
  struct Step {
    const char* what;
    DWORD size;               // request (0: release the block of step `release`)
    int release;              // index of the step whose block is released
    std::vector<DWORD> list;  // sizes afterwards
    int same_as;              // the step whose block is handed out again (-1: a new one)
    DWORD use_count;          // of the block afterwards (a release keeps it)
  };
  const std::vector<Step> steps = {
      {"a 2,048-byte block", 2048, -1, {2048}, -1, 1},
      {"released", 0, 0, {2048}, -1, 1},
      {"serves 1,000 bytes", 1000, -1, {2048}, 0, 2},
      {"all in use: a smaller one becomes the head", 500, -1, {500, 2048}, -1, 1},
      {"an odd request is rounded up", 501, -1, {500, 502, 2048}, -1, 1},
      {"the 500 is released", 0, 3, {500, 502, 2048}, -1, 1},
      {"the smallest free block that fits", 100, -1, {500, 502, 2048}, 3, 2},
      {"equal sizes: the newest last", 500, -1, {500, 500, 502, 2048}, -1, 1},
  };
  std::vector<QVMemBlock*> blocks;
  for (const Step& s : steps) {
    QVMemBlock* b = nullptr;
    if (s.size == 0) {
      b = blocks[s.release];
      VexilQVRelease(&ctx_, b);
      EXPECT_EQ(b->file_tag[0], '\0') << s.what;
      EXPECT_EQ(b->line, 0) << s.what;
      EXPECT_EQ(b->locked, nullptr) << s.what;
      EXPECT_EQ(b->use_count, s.use_count) << s.what;
    } else {
      b = VexilQVAllocate(&ctx_, static_cast<WORD>(100 + blocks.size()), "QVSharedModule", s.size);
      ASSERT_NE(b, nullptr) << s.what;
      EXPECT_STREQ(b->file_tag, "QVSharedM") << s.what;  // nine characters kept
      EXPECT_EQ(b->line, 100 + blocks.size()) << s.what;
      EXPECT_EQ(b->use_count, s.use_count) << s.what;
      if (s.same_as >= 0) {
        EXPECT_EQ(b, blocks[s.same_as]) << s.what;
      }
    }
    blocks.push_back(b);
    EXPECT_EQ(Sizes(), s.list) << s.what;
  }
  EXPECT_EQ(ctx_.pool_head->next, blocks.back());  // the newer of the two 500s

  // Released by its buffer; an unknown pointer changes nothing.
  QVMemBlock* last = blocks.back();
  int unknown = 0;
  VexilQVReleasePointer(&ctx_, &unknown);
  EXPECT_NE(last->file_tag[0], '\0');
  VexilQVReleasePointer(&ctx_, last->locked);
  EXPECT_EQ(last->file_tag[0], '\0');
  VexilQVRelease(&ctx_, nullptr);
}

TEST_F(TaskPoolTest, RefusedAndFailedRequestsGiveNullAndLeaveNoBlock) {
  EXPECT_EQ(VexilQVAllocate(nullptr, 1, "QVTest", 8), nullptr);
  PlatformFailNextAllocations(1);
  EXPECT_EQ(VexilQVAllocate(&ctx_, 1, "QVTest", 64), nullptr);
  EXPECT_EQ(ctx_.pool_head, nullptr);
  EXPECT_EQ(VexilQVNewBlock(&ctx_, 65400), nullptr);
  EXPECT_EQ(ctx_.pool_head, nullptr);
  // The next request is served as usual.
  QVMemBlock* b = VexilQVAllocate(&ctx_, 1, "QVTest", 64);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Sizes(), (std::vector<DWORD>{64}));
  testing::LogCapture log;
  VexilQVDeallocate(&ctx_);
  EXPECT_EQ(log.Text(), "VexilQVDeallocate all: Freeing item of size 64 allocated at line 1 in file QVTest\n");
}

TEST_F(TaskPoolTest, DeallocateReportsBlocksStillInUse) {
  struct Case {
    const char* what;
    WORD debug_level;
    int tagged;    // blocks left in use
    int released;  // blocks given back before
    std::string log;
  };
  const Case cases[] = {
      {"empty pool", 3, 0, 0, ""},
      {"two tagged, level 3", 3, 2, 0,
       "VexilQVDeallocate all: Freeing item of size 100 allocated at line 7 in file QVShared\n"
       "VexilQVDeallocate all: Freeing item of size 2048 allocated at line 8 in file QVShared\n"
       "VexilQVDeallocate all: Total_usage=2, total_blocks=2, average=1.00\n"},
      {"two tagged, level 2", 2, 2, 0,
       "VexilQVDeallocate all: Freeing item of size 100 allocated at line 7 in file QVShared\n"
       "VexilQVDeallocate all: Freeing item of size 2048 allocated at line 8 in file QVShared\n"},
      {"all released, level 3", 3, 0, 2, "VexilQVDeallocate all: Total_usage=2, total_blocks=2, average=1.00\n"},
  };
  for (const Case& c : cases) {
    SetDebugLevel(c.debug_level);
    const DWORD sizes[] = {2048, 100};
    std::vector<QVMemBlock*> blocks;
    for (int i = 0; i < c.tagged + c.released; ++i) {
      blocks.push_back(VexilQVAllocate(&ctx_, static_cast<WORD>(8 - i), "QVShared", sizes[i]));
    }
    for (int i = 0; i < c.released; ++i) VexilQVRelease(&ctx_, blocks[i]);
    testing::LogCapture log;
    VexilQVDeallocate(&ctx_);
    EXPECT_EQ(log.Text(), c.log) << c.what;
    EXPECT_EQ(ctx_.pool_head, nullptr) << c.what;
  }
  SetDebugLevel(0);
}

}  // namespace
}  // namespace qv
