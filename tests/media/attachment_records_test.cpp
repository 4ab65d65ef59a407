// Attachment digests, the attachments a target's records name removed, and
// image resources written to files.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "media/attachment_records.h"
#include "media_fixture.h"
#include "options/design.h"
#include "platform/env.h"
#include "platform/nsf.h"
#include "records/actioncontext.h"
#include "records/digest.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "support/host_records.h"

namespace qv::media_testing {
namespace {

using Bytes = std::string;

// Low byte first, and bits above the sixteenth are dropped: 0x1234 goes out as 34 12, while a
// value over 65535 loses its top without notice.
void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low word first, so with Put16 the four bytes run from lowest to highest.
void Put32(Bytes& b, unsigned v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// A stored record with a word ('W'), long ('L') or byte ('B') header.
Bytes Record(char kind, unsigned sig, const Bytes& body) {
  // The length field counts its own header (2, 4 or 6 bytes) but not the pad byte added at the
  // end. Text("a") has a body of 5 bytes, so its length says 9 while 10 bytes are returned.
  Bytes r;
  if (kind == 'B') {
    r.push_back(static_cast<char>(sig));
    // One byte holds this length, so a 'B' body may have at most 253 bytes before the value wraps.
    r.push_back(static_cast<char>(body.size() + 2));
  } else if (kind == 'W') {
    Put16(r, sig);
    Put16(r, static_cast<unsigned>(body.size() + 4));
  } else {
    Put16(r, sig);
    Put32(r, static_cast<unsigned>(body.size() + 6));
  }
  r += body;
  // Records are joined end to end; without the pad, an odd one would put the next at an odd
  // offset.
  if (r.size() & 1) r.push_back('\0');
  return r;
}
// The explicit count of 4 keeps the NULs of the prefix; without it the string would end after its
// first byte.
Bytes Text(const std::string& t) { return Record('W', SIG_CD_TEXT, Bytes("\x01\x00\x00\x0a", 4) + t); }
// The name's length includes its NUL. For "EXT1" the body is 2 + 4 + 2 + 5 = 13 bytes and the
// record 17, with the name at offset 12 and its NUL at 16.
Bytes Hotspot(unsigned type, const std::string& name) {
  Bytes body;
  Put16(body, type);
  Put32(body, 0);
  Put16(body, static_cast<unsigned>(name.size() + 1));
  body += name;
  body.push_back('\0');
  return Record('W', SIG_CD_V4HOTSPOTBEGIN, body);
}
// The claimed length is passed apart from the name so that a test can make the two disagree. The
// name is stored without a NUL, which leaves that length as the only mark of its end.
Bytes OleBegin(const std::string& name, unsigned claimed_length) {
  Bytes body;
  Put16(body, 1);
  Put32(body, 0);
  Put16(body, 0);
  Put16(body, claimed_length);
  Put16(body, 0);
  Put16(body, 0);
  body += name;
  return Record('W', SIG_CD_OLEBEGIN, body);
}

// Gives the expected digest by hashing plain bytes in one update, to compare with what the
// attachment functions reach through stored and compressed data.
std::string Md5(const std::string& bytes) {
  char text[kDigestTextSize];
  RTDigestContext c;
  MD5Init(&c);
  MD5Update(&c, bytes.data(), static_cast<DWORD>(bytes.size()));
  MD5FinalHex(&c, text);
  return text;
}

class AttachmentRecordsTest : public MediaTest {};

// Digests are of an attachment's original bytes, so compression must not show in them. Of two
// names that differ only in case the first attached wins, and "noise.bi" shows that a mere
// beginning of a name is no match. The empty file's digest is a literal, which keeps that row
// independent of the Md5 helper.
TEST_F(AttachmentRecordsTest, AttachmentDigests) {
  Attach("empty.txt", "");
  const std::string bytes = testing::NoiseBytes(100000, 3);
  Attach("Noise.BIN", bytes, COMPRESS_LZ1);
  Attach("noise.bin", "second of the name");
  const struct {
    const char* name;
    STATUS status;
    std::string digest;
  } cases[] = {
      {"empty.txt", NOERROR, "d41d8cd98f00b204e9800998ecf8427e"},
      {"noise.bin", NOERROR, Md5(bytes)},  // the first of the name, any case
      {"NOISE.BIN", NOERROR, Md5(bytes)},
      {"noise.bi", kStatusBadArgument, ""},
      {"absent", kStatusBadArgument, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char text[kDigestTextSize] = {};
    EXPECT_EQ(AttachmentMD5(note_, text, c.name, nullptr), c.status);
    if (c.status == NOERROR) {
      EXPECT_EQ(text, c.digest);
    }
  }
}

// The digest has to cover only the image data inside the records, not their headers or padding.
// The 3001 bytes make segments of 2000 and 1001, so the second one brings a pad byte that would
// change the digest if it were hashed.
TEST_F(AttachmentRecordsTest, AttachmentStreamDigestOfItsImage) {
  const std::string image = testing::NoiseBytes(3001, 5);
  Bytes records;
  Bytes header;
  Put16(header, 1);
  Put16(header, 8);
  Put16(header, 8);
  Put32(header, static_cast<unsigned>(image.size()));
  Put32(header, 2);
  Put32(header, 0);
  Put32(header, 0);
  records += Record('L', SIG_CD_IMAGEHEADER, header);
  for (std::size_t at = 0; at < image.size(); at += 2000) {
    const std::string piece = image.substr(at, 2000);
    Bytes seg;
    Put16(seg, static_cast<unsigned>(piece.size()));
    // The first word is the count of real bytes and the second the count rounded up to even: 1001
    // and 1002 for the last piece.
    Put16(seg, static_cast<unsigned>(piece.size() + (piece.size() & 1)));
    records += Record('L', SIG_CD_IMAGESEGMENT, seg + piece);
  }
  Bytes stream;
  Put16(stream, 1);
  // The length covers the type word and the records: 3050 bytes of records give 3052. It must fit
  // in 16 bits, which limits how large the image of this test can grow.
  Put16(stream, static_cast<unsigned>(records.size() + 2));
  Put16(stream, TYPE_COMPOSITE);
  stream += records;
  Attach("graphic.cd", stream);
  char text[kDigestTextSize];
  ASSERT_EQ(AttachmentRecordsMD5(note_, text, "GRAPHIC.cd"), NOERROR);
  EXPECT_EQ(text, Md5(image));
  // Cut short: the stream ends before its value.
  Attach("cut.cd", stream.substr(0, stream.size() - 100));
  // The cut stream has 100 bytes less than its length word promises. That is a generic failure,
  // told apart from a name that is not attached, which is a bad argument.
  EXPECT_EQ(AttachmentRecordsMD5(note_, text, "cut.cd"), kStatusGenericFailure);
  EXPECT_EQ(AttachmentRecordsMD5(note_, text, "absent.cd"), kStatusBadArgument);
}

class TargetAttachmentsTest : public MediaTest {
 protected:
  // The item is connected by hand to the note and database of the fixture. The chunk and the
  // action context are both built on the item, so it has to be filled in first.
  void SetUp() override {
    item_ = std::make_unique<VexilRTItem>(&session_);
    item_->noteHandle = note_;
    item_->state->callerOwnsHandles = 1;  // the note is the test's: never closed by the item
    item_->databaseHandle = db_;
    item_->itemName = QV_STRDUP(&session_, "Body", 0);
    item_->isConnected = 1;
    chunk_ = std::make_unique<VexilRTChunk>(&session_, item_.get());
    ctx_ = std::make_unique<RTActionContext>();
    InitActionContext(ctx_.get(), &session_, item_.get());
  }
  void TearDown() override {
    // The chunk was built on the item, so it goes before it.
    chunk_.reset();
    item_.reset();
  }
  // Each call appends another value under the same name, which is how a test gets a Body of
  // several values. A failed assertion here leaves only this helper; the calling test runs on.
  void Body(const Bytes& records) {
    ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_COMPOSITE, records.data(),
                         static_cast<DWORD>(records.size())),
              NOERROR);
  }
  // Sorting makes the result independent of item order. It goes by byte value, so "EXT2" comes
  // before "keep.doc"; with no attachments left the result is empty.
  std::string Left() {
    std::vector<std::string> names = Names();
    std::sort(names.begin(), names.end());
    std::string all;
    for (const std::string& n : names) all += n + ";";
    return all;
  }

  std::unique_ptr<VexilRTItem> item_;
  std::unique_ptr<VexilRTChunk> chunk_;
  std::unique_ptr<RTActionContext> ctx_;
};

// The range is inclusive at both ends and matches names in any case. The rows share one note, so
// the second starts from what the first left: records 1 to 5 take report.pdf and EXT1, then 6 and
// 7 take outside.txt and EXT2. The file keep.doc stays through both because a link hotspot does
// not count as naming an attachment.
TEST_F(TargetAttachmentsTest, OnlyWhatTheRangeNames) {
  for (const char* name : {"report.pdf", "outside.txt", "EXT1", "keep.doc", "EXT2"})
    Attach(name, std::string("bytes of ") + name);
  // 1 text, 2 file hotspot, 3 link hotspot naming keep.doc, 4 embedded
  // object, 5 text, 6 file hotspot outside, 7 object outside; a second
  // value goes on counting.
  Body(Text("a") + Hotspot(4, "Report.PDF") + Hotspot(11, "keep.doc") + OleBegin("EXT1", 4) +
       Text("b"));
  Body(Hotspot(10, "outside.txt") + OleBegin("EXT2", 4));
  const struct {
    DWORD first, last;
    const char* left;
  } cases[] = {
      {1, 5, "EXT2;keep.doc;outside.txt;"},
      {6, 7, "keep.doc;"},
  };
  for (const auto& c : cases) {
    ctx_->firstRecord = c.first;
    ctx_->lastRecord = c.last;
    // A stale status is planted to show that a successful call resets it.
    chunk_->status = 1298;
    EXPECT_EQ(RemoveTargetAttachments(chunk_.get(), ctx_.get()), NOERROR);
    EXPECT_EQ(chunk_->status, 0);
    // The count is 7 even for the range that ends at 5: the walk goes through both values to the
    // end, and the counter starts afresh on each call.
    EXPECT_EQ(ctx_->recordCounter, 7u);
    EXPECT_EQ(Left(), c.left);
  }
}

// The context keeps the range InitActionContext gave it, and then every record counts as inside.
TEST_F(TargetAttachmentsTest, WholeItemWithoutARange) {
  for (const char* name : {"a.txt", "b.txt"}) Attach(name, "x");
  Body(Hotspot(4, "A.TXT") + Hotspot(4, "b.txt"));
  EXPECT_EQ(RemoveTargetAttachments(chunk_.get(), ctx_.get()), NOERROR);
  EXPECT_EQ(Left(), "");
}

// Neither file may go. Trusting the false length or searching on for a NUL would take bytes from
// outside the record as part of a name.
TEST_F(TargetAttachmentsTest, NamesStayInsideTheirRecords) {
  Attach("EXT1", "x");
  Attach("EXT1 and more", "x");
  // An object name claimed longer than its record, and a hotspot name
  // without its NUL.
  Bytes unterminated = Hotspot(4, "EXT1");  // 17 bytes and a pad byte
  // Offset 16 is the hotspot name's NUL. Once it is overwritten, the next zero is the pad byte,
  // which lies outside the record's stated 17 bytes.
  unterminated[16] = 'x';
  // 13 is the length of "EXT1 and more", but only 4 name bytes are stored; the other 9 would come
  // from the hotspot record that follows.
  Body(OleBegin("EXT1", 13) + unterminated);
  EXPECT_EQ(RemoveTargetAttachments(chunk_.get(), ctx_.get()), NOERROR);
  EXPECT_EQ(Left(), "EXT1;EXT1 and more;");
}

// Removal happens during the walk and is not undone on failure, so an error return does not mean
// that the note is unchanged.
TEST_F(TargetAttachmentsTest, AValueThatIsNotRichText) {
  Attach("a.txt", "x");
  Body(Hotspot(4, "a.txt"));
  ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_TEXT, "plain", 5), NOERROR);
  EXPECT_EQ(RemoveTargetAttachments(chunk_.get(), ctx_.get()), kStatusGenericFailure);
  EXPECT_EQ(ctx_->emit.ownErrorCode, kCodeNotRichText);
  EXPECT_EQ(Left(), "");  // removed before the walk met the text value
}

// A picture goes through the whole round trip: stored records, host records, items in the
// database, and back to a file that must equal the source byte for byte.
TEST_F(AttachmentRecordsTest, ImageResourceWrittenToAFile) {
  const std::string gif_path = data_.File("source.gif");
  if (testing::RunProgram("convert", {"-size", "40x30", "plasma:", gif_path}).code != 0)
    GTEST_SKIP() << "convert is not available";
  const std::string gif = testing::ReadFile(gif_path);
  // Graphic, image header and segments in stored form, then host form.
  Bytes graphic;
  Put16(graphic, 40);
  Put16(graphic, 30);
  graphic += std::string(12, '\0');
  Put16(graphic, 0);
  graphic += std::string(4, '\0');
  Bytes header;
  Put16(header, 1);
  Put16(header, 40);
  Put16(header, 30);
  Put32(header, static_cast<unsigned>(gif.size()));
  // This long was 2 for the two segments of the digest test; here it is 0 although segments
  // follow, and the picture must still come back whole.
  Put32(header, 0);
  Put32(header, 0);
  Put32(header, 0);
  Bytes run = Record('L', SIG_CD_GRAPHIC, graphic) + Record('L', SIG_CD_IMAGEHEADER, header);
  // 777 is odd, so full pieces need padding as well (777 real bytes, 778 with the pad). A pad byte
  // that got into the output would break the comparison with the source.
  for (std::size_t at = 0; at < gif.size(); at += 777) {
    const std::string piece = gif.substr(at, 777);
    Bytes seg;
    Put16(seg, static_cast<unsigned>(piece.size()));
    Put16(seg, static_cast<unsigned>(piece.size() + (piece.size() & 1)));
    run += Record('L', SIG_CD_IMAGESEGMENT, seg + piece);
  }
  run += Record('B', SIG_CD_PARAGRAPH, "");
  VexilRTItem converter(&session_);
  testing::HostList list(testing::HostRecords(&converter, run));
  ASSERT_EQ(WriteImageResourceItems("pic.gif", list.node(0), db_, 0), NOERROR);

  // A link under the name gives way to the picture; what it points at stays.
  const std::string out = data_.File("out.gif");
  testing::WriteFile(data_.File("victim"), "kept");
  std::filesystem::create_symlink(data_.File("victim"), out);
  EXPECT_EQ(SaveImageResourceToFile(&session_, "", "m.nsf", "pic.gif", out.c_str()), NOERROR);
  EXPECT_EQ(testing::ReadFile(out), gif);
  EXPECT_FALSE(std::filesystem::is_symlink(out));
  EXPECT_EQ(testing::ReadFile(data_.File("victim")), "kept");
  // An unknown picture, an unknown database and a directory that does not exist all give the same
  // status, so a caller cannot tell them apart by it.
  EXPECT_EQ(SaveImageResourceToFile(&session_, "", "m.nsf", "absent.gif", out.c_str()),
            kStatusBadArgument);
  EXPECT_EQ(SaveImageResourceToFile(&session_, "", "absent.nsf", "pic.gif", out.c_str()),
            kStatusBadArgument);
  EXPECT_EQ(SaveImageResourceToFile(&session_, "", "m.nsf", "pic.gif",
                                    data_.File("no/such/dir/x.gif").c_str()),
            kStatusBadArgument);
}

// A link planted under a name a writer writes is never written through:
// what it points at stays as it was, and the writer's file is a file of its
// own (the link replaced where the name is the writer's, left alone where it
// is a name the writer no longer uses); no temporary is left beside it.
TEST_F(AttachmentRecordsTest, PlantedLinksAreNeverWrittenThrough) {
  const Attached attached = Attach("report.txt", "the report");
  struct Case {
    const char* what;
    std::string planted;  // where the link goes
    std::string target;   // the file written
    std::string content;  // what it holds afterwards
    bool replaced;        // the link itself gives way to the file
    std::function<STATUS()> write;
  } cases[] = {
      {"attachment extracted", data_.File("out.txt"), data_.File("out.txt"), "the report", true,
       [&] { return AttachExtractFile(note_, attached.item, data_.File("out.txt").c_str(), nullptr); }},
      {"settings rewritten", data_.ini_path() + ".tmp", data_.ini_path(), "QVLinkTest=1\n", false,
       [] { return EnvSetText("QVLinkTest", "1"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string victim = data_.File("victim");
    testing::WriteFile(victim, "kept");
    std::filesystem::create_symlink(victim, c.planted);
    EXPECT_EQ(c.write(), NOERROR);
    EXPECT_EQ(Read(victim), "kept");
    // is_symlink looks at the name itself without following it, so this tells whether the link is
    // still there or a regular file has taken its place.
    EXPECT_EQ(std::filesystem::is_symlink(c.planted), !c.replaced);
    EXPECT_FALSE(std::filesystem::is_symlink(c.target));
    // A search rather than an equality, since the settings file may hold other lines too.
    EXPECT_NE(Read(c.target).find(c.content), std::string::npos) << Read(c.target);
    // This has to come before the scan: the link planted for the settings row is named like the
    // target plus ".tmp" and would be counted as a leftover. Removing a link leaves its victim in
    // place.
    std::filesystem::remove(c.planted);
    // rfind from position 0 matches only at the start, so npos means that the entry's path does
    // not begin with the target's name and a dot.
    for (const auto& e : std::filesystem::directory_iterator(data_.path()))
      EXPECT_EQ(e.path().string().rfind(c.target + ".", 0), std::string::npos) << e.path();
  }
}

}  // namespace
}  // namespace qv::media_testing
