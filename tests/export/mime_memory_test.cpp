// The memory target: a small buffer handed over to the host's callback in
// pieces that join to the message of one large buffer; without a callback
// the writer stops at the buffer's end with ERR_QV_BUFFER_TOO_SMALL, writes
// nothing past it and reports no byte; the default callback fills the session's
// "ActOnText" stream.
#include <memory>
#include <string>
#include <vector>

#include "mime_test_support.h"
#include "platform/status.h"
#include "session/cachedstuff.h"

namespace qv::mime_test {
namespace {

using MimeMemory = MimeTest;

std::string& Pieces() {
  static std::string pieces;
  return pieces;
}
std::vector<size_t>& PieceSizes() {
  static std::vector<size_t> sizes;
  return sizes;
}
WORD Collect(VexilRTChunk*, const char* text, WORD length) {
  Pieces().append(text, length);
  PieceSizes().push_back(length);
  return 0;
}
WORD CollectForCollection(VexilCollection*, const char* text, WORD length) {
  Pieces().append(text, length);
  PieceSizes().push_back(length);
  return 0;
}

// The message in a buffer of capacity bytes handed to Collect: the pieces
// and what the buffer holds at the end.
std::string InPieces(VexilRTItem* item, DWORD capacity, const char* text_part_header) {
  Pieces().clear();
  PieceSizes().clear();
  std::unique_ptr<char[]> buffer(new char[capacity]);
  DWORD length = capacity;
  WORD result = 7;
  item->GenerateMIMEForRTItem(0, nullptr, text_part_header, "HTML", "", 0, "", 0, buffer.get(),
                              &length, Collect, nullptr, nullptr, &result);
  EXPECT_EQ(result, 0);
  EXPECT_LT(length, capacity);
  for (size_t size : PieceSizes()) EXPECT_LE(size, capacity);
  return Pieces() + std::string(buffer.get(), length);
}

TEST_F(MimeMemory, PiecesOfASmallBufferJoinToTheOneBufferMessage) {
  FakeGenerator fake;
  // A body longer than the buffer, so that pieces of every kind go over.
  FakeBody::Text() = "<html><body>" + std::string(2500, 'b') + "</body></html>";
  SetText("Subject", testing::Lmbcs(std::string(300, 's')));
  FixDates();
  SetBody({Paragraph(), Text("Hello")});
  const char* text_header = "Content-type: text/plain; charset=\"us-ascii\"";
  const std::string whole = Buffer("", text_header);
  ASSERT_EQ(item_->status, 0);
  const std::string joined = InPieces(item_.get(), 600, text_header);
  EXPECT_EQ(item_->status, 0);
  EXPECT_EQ(joined, whole);
  EXPECT_GT(PieceSizes().size(), 5u);
  FakeBody::Text() = "<html><body><p>Stand-in body</p></body></html>";
}

TEST_F(MimeMemory, WithoutCallbackNothingIsWrittenPastTheBuffer) {
  FakeGenerator fake;
  SetText("Subject", testing::Lmbcs(std::string(300, 's')));
  FixDates();
  SetBody({Paragraph(), Text("Hello")});
  const std::string whole = Buffer();
  ASSERT_EQ(item_->status, 0);
  for (DWORD capacity : {1u, 2u, 40u, 200u, 599u, static_cast<DWORD>(whole.size())}) {
    SCOPED_TRACE(capacity);
    item_->status = 0;
    item_->ownErrorCode = 0;
    // The buffer is its own allocation: AddressSanitizer sees any write past it.
    std::unique_ptr<char[]> buffer(new char[capacity]);
    DWORD length = capacity;
    item_->SaveAsMimeInternal("0", nullptr, nullptr, "HTML", "", 0, "", 0, buffer.get(), &length,
                              1, 0, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(item_->status, ERR_QV_BUFFER_TOO_SMALL);
    EXPECT_EQ(item_->ownErrorCode, 20014);
    // The failed call reports no byte: what the buffer holds is no message.
    EXPECT_EQ(length, 0u);
  }
  // One byte more than the message (its terminating zero) is enough.
  item_->status = 0;
  std::vector<char> fits(whole.size() + 1);
  DWORD length = static_cast<DWORD>(fits.size());
  item_->SaveAsMimeInternal("0", nullptr, nullptr, "HTML", "", 0, "", 0, fits.data(), &length, 1,
                            0, nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(item_->status, 0);
  EXPECT_EQ(std::string(fits.data(), length), whole);
}

TEST_F(MimeMemory, ABodyThatSpillsFromABufferNobodyTakesIsTooSmall) {
  FakeGenerator fake;
  FakeBody::Text() = std::string(5000, 'x');
  SetBody({Paragraph(), Text("Hello")});
  std::vector<char> buffer(2000);
  DWORD length = static_cast<DWORD>(buffer.size());
  item_->SaveAsMimeInternal("0", nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &length,
                            1, 0, nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(item_->status, ERR_QV_BUFFER_TOO_SMALL);
  FakeBody::Text() = "<html><body><p>Stand-in body</p></body></html>";
}

TEST_F(MimeMemory, TheDefaultCallbackFillsTheActOnTextStream) {
  FakeGenerator fake;
  // Dated by its items, so that the two messages compared are written alike
  // whatever second each is written in.
  FixDates();
  SetBody({Paragraph(), Text("Hello")});
  const std::string whole = Buffer();
  // Part 0 empties the stream first; part 3 adds to what is there.
  session_->CopyToCachedStuff(4, kActOnTextStream, "old!", 0);
  std::vector<char> buffer(300);
  DWORD length = static_cast<DWORD>(buffer.size());
  item_->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &length,
                               nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(item_->status, 0);
  std::string stream(session_->LengthOfCachedStuff(kActOnTextStream), '\0');
  session_->CopyFromCachedStuff(static_cast<DWORD>(stream.size()), kActOnTextStream,
                                stream.data());
  EXPECT_EQ(stream + std::string(buffer.data(), length), whole);

  const DWORD before = session_->LengthOfCachedStuff(kActOnTextStream);
  length = static_cast<DWORD>(buffer.size());
  item_->GenerateMIMEForRTItem(3, nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &length,
                               nullptr, nullptr, nullptr, nullptr);
  EXPECT_GT(session_->LengthOfCachedStuff(kActOnTextStream), before);
  session_->CleanUpCachedStuff(kActOnTextStream);
}

TEST_F(MimeMemory, ACollectionTakesThePiecesThroughItsOwnSlot) {
  FakeGenerator fake;
  // Dated by its items: the messages compared are written in different
  // seconds on a busy machine.
  FixDates();
  SetBody({Paragraph(), Text("Hello")});
  const std::string whole = Buffer();
  VexilCollection collection(session_.get());
  Pieces().clear();
  PieceSizes().clear();
  std::vector<char> buffer(300);
  DWORD length = static_cast<DWORD>(buffer.size());
  item_->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &length,
                               &collection, CollectForCollection, nullptr, nullptr, nullptr,
                               nullptr);
  EXPECT_EQ(collection.ActOnText, &CollectForCollection);
  EXPECT_EQ(Pieces() + std::string(buffer.data(), length), whole);

  // A collection without a callback installs none: the buffer must hold it all.
  VexilCollection quiet(session_.get());
  std::vector<char> big(1 << 16);
  length = static_cast<DWORD>(big.size());
  item_->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, big.data(), &length,
                               &quiet, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(quiet.ActOnText, nullptr);
  EXPECT_EQ(std::string(big.data(), length), whole);
}

}  // namespace
}  // namespace qv::mime_test
