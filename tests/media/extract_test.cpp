// Attachment extraction: direct and compressed paths, the defect repair and
// its temporary file, read failures reported apart from empty attachments,
// buffers too small, raw bytes with CR LF as LF, and cached streams with
// attachment references written to a file.
#include "media/extract.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "media/base64.h"
#include "media_fixture.h"

namespace qv {
namespace {

using media_testing::MediaTest;
using media_testing::OutputFile;

// The reference text: the encoder run directly on the bytes with line ends. It matches extraction
// only for styles 0 and 1, since style 2 is laid out differently there.
std::string Lines(const std::string& bytes, WORD style) {
  std::string out(bytes.size() * 3 + 64, '\0');
  out.resize(Base64Encode(nullptr, out.data(), bytes.data(), static_cast<DWORD>(bytes.size()),
                          nullptr, style, 1));
  return out;
}

// Runs extraction into memory or a file and hands back status, count and text together without
// judging them, because many tests here expect a failure.
class Extraction : public MediaTest {
 protected:
  struct Result {
    STATUS status = 0;
    DWORD count = 0;
    std::string text;
  };
  // The buffer is filled with 0xEE, so the text ends early only where the call wrote a NUL. The
  // capacity is a parameter so that a test can make it too small.
  Result ToBuffer(const std::string& name, WORD style, DWORD capacity = 1 << 20) {
    Result r;
    std::string out(capacity, '\xEE');
    r.status = ExtractAttachment(&session_, note_, out.data(), capacity, name.c_str(), nullptr,
                                 nullptr, style, &r.count);
    // Measured by the NUL and not by count, which lets tests compare the two as separate results.
    r.text = out.substr(0, std::strlen(out.c_str()));
    return r;
  }
  Result ToFile(const std::string& name, WORD style) {
    Result r;
    OutputFile f(data_.File("out.b64"));
    r.status = ExtractAttachment(&session_, note_, nullptr, 0, name.c_str(), nullptr, f.get(),
                                 style, &r.count);
    r.text = f.Text();
    return r;
  }
  // Builds the note's 32-digit identifier as the log prints it, with the higher word of each pair
  // first. The array of 33 has room for the digits and the NUL.
  std::string UnidText() {
    ORIGINATORID oid;
    NoteGetInfo(note_, _NOTE_OID, &oid);
    char text[33];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", oid.File.Innards[1],
                  oid.File.Innards[0], oid.Note.Innards[1], oid.Note.Innards[0]);
    return text;
  }
};

// The text is 76 + 2 + 4 + 2 = 84 characters, and the same is expected whether the attachment is
// stored as it is or compressed.
TEST_F(Extraction, FiftyEightZeroBytesStoredAndCompressed) {
  const std::string want = std::string(76, 'A') + "\r\nAA==\r\n";
  for (WORD compression : {COMPRESS_NONE, COMPRESS_LZ1}) {
    SCOPED_TRACE(compression);
    // A new note for each round, because both rounds attach files under the same names.
    NewNote();
    ASSERT_EQ(Attach("zeros.bin", std::string(58, '\0'), compression).header.CompressionType,
              compression);
    Result r = ToBuffer("zeros.bin", kBase64StyleCrLf);
    EXPECT_EQ(r.status, NOERROR);
    EXPECT_EQ(r.count, 84u);
    EXPECT_EQ(r.text, want);
    // 57 bytes, style 1, to a file: one line of 76 characters and LF.
    Attach("57.bin", std::string(57, '\0'), compression);
    r = ToFile("57.bin", kBase64StyleLf);
    EXPECT_EQ(r.status, NOERROR);
    EXPECT_EQ(r.text, std::string(76, 'A') + "\n");
    EXPECT_EQ(r.count, 77u);
  }
}

// Stores the same bytes damaged and sound and expects the same text from both. The log tells
// whether the repair had a remainder to handle, and the temporary directory must be empty
// afterwards.
TEST_F(Extraction, DefectRepairThroughAPrivateTemporaryFile) {
  struct Case {
    const char* what;
    std::string bytes;
    WORD style;
    bool corrected;  // bytes remained after the whole blocks
  };
  // The sizes sit on the edges of a block of 512 lines: 57 * 512 = 29,184 bytes, or 51 * 512 =
  // 26,112 in style 2. One byte more, 29,185, leaves a remainder and so the second log line, as do
  // 50 and 100 bytes, which fill no block.
  const Case cases[] = {
      {"100 bytes", testing::NoiseBytes(100, 1), kBase64StyleCrLf, true},
      {"29,184 bytes: whole blocks only", testing::CompressibleBytes(29184), kBase64StyleCrLf, false},
      {"29,184 bytes, style 1", testing::CompressibleBytes(29184), kBase64StyleLf, false},
      {"26,112 bytes, style 2: whole blocks only", testing::CompressibleBytes(26112), kBase64StyleFolded, false},
      {"29,185 bytes", testing::CompressibleBytes(29185), kBase64StyleCrLf, true},
      {"50 bytes: less than a line", testing::NoiseBytes(50, 2), kBase64StyleLf, true},
      {"100,000 bytes", testing::CompressibleBytes(100000), kBase64StyleLf, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewNote();
    // The switch covers this one Attach call; sound.bin below must be stored with it off.
    AttachSetDefectiveCompression(1);
    Attached a = Attach("damaged.bin", c.bytes, COMPRESS_LZ1);
    AttachSetDefectiveCompression(0);
    DWORD stored = 0;
    ASSERT_EQ(DbGetObjectSize(db_, a.header.Header.RRV, 0, &stored), NOERROR);
    // Makes sure the damage is there: the header says compressed, yet the stored object is no
    // smaller than the file itself.
    ASSERT_GE(stored, a.header.FileSize);
    // What the streamed path gives the same attachment stored soundly.
    Attach("sound.bin", c.bytes, COMPRESS_LZ1);
    Result sound = ToBuffer("sound.bin", c.style);
    ASSERT_EQ(sound.status, NOERROR);

    // Capturing starts after sound.bin has been read, so the messages checked below belong to
    // damaged.bin.
    testing::LogCapture log;
    Result r = ToBuffer("damaged.bin", c.style);
    EXPECT_EQ(r.status, NOERROR);
    EXPECT_EQ(r.text, sound.text);
    EXPECT_EQ(r.count, sound.text.size());
    // Extraction in style 2 starts with a blank and uses other widths than the encoder, so only
    // the sound attachment can serve as its reference.
    if (c.style != kBase64StyleFolded) {
      EXPECT_EQ(r.text, Lines(c.bytes, c.style));
    }
    EXPECT_TRUE(log.Contains(
        "Quorvanta Delvane: Defect detected! Attachment with incorrect compression size.\n"))
        << log.Text();
    // Compares both ways: the message must be there when a remainder was left and must be absent
    // when the blocks came out even.
    EXPECT_EQ(log.Contains("Quorvanta Delvane: Defect corrected! Attachment compression size "
                           "fixed.\n"),
              c.corrected)
        << log.Text();
    EXPECT_TRUE(TempFiles().empty());
  }
}

// Two ways for a repair to fail. Without a temporary directory the text still arrives by
// streaming; with bytes that cannot be unpacked the caller gets an error.
TEST_F(Extraction, RepairThatCannotBeMadeFallsBackOrReports) {
  const std::string bytes = testing::NoiseBytes(1000, 4);
  AttachSetDefectiveCompression(1);
  Attached a = Attach("damaged.bin", bytes, COMPRESS_LZ1);
  AttachSetDefectiveCompression(0);

  // No temporary directory: the attachment is streamed as usual.
  data_.WriteIni({"QuorvantaTempDirectory=" + data_.File("missing/dir")});
  Result r = ToBuffer("damaged.bin", kBase64StyleLf);
  EXPECT_EQ(r.status, NOERROR);
  EXPECT_EQ(r.text, Lines(bytes, kBase64StyleLf));
  // The second half needs a working temporary directory again, or its check for leftover files
  // would prove nothing.
  data_.WriteIni({"QuorvantaTempDirectory=" + temp_dir_});

  // Bytes the platform cannot extract: no empty "repair" taken for the
  // attachment, the failure comes back and no temporary file stays.
  FILEOBJECT header = a.header;
  DWORD garbage = 0;
  const std::string junk = testing::NoiseBytes(2000, 8);
  DHANDLE h = NULLHANDLE;
  ASSERT_EQ(OSMemAlloc(0, static_cast<DWORD>(junk.size()), &h), NOERROR);
  std::memcpy(MemLock(h), junk.data(), junk.size());
  // The handle is unlocked before the object is written from it, and freed only after that write.
  MemUnlock(h);
  ASSERT_EQ(NSFDbAllocObject(db_, static_cast<DWORD>(junk.size()), NOTE_CLASS_OBJECT_FILE, 0,
                             &garbage),
            NOERROR);
  ASSERT_EQ(NSFDbWriteObject(db_, garbage, h, 0, static_cast<DWORD>(junk.size())), NOERROR);
  MemFree(h);
  header.Header.RRV = garbage;
  // The name follows the header without a NUL, so this length alone marks its end. It must match
  // the eight characters copied below and the eight bytes added to value.
  header.FileNameLength = 8;
  std::vector<char> value(CanonSize(CANON_FILEOBJECT) + 8);
  char* cursor = value.data();
  // CanonWrite moves cursor past the header it writes, which is where the name has to go.
  CanonWrite(&cursor, CANON_FILEOBJECT, &header, 1);
  std::memcpy(cursor, "junk.bin", 8);
  ASSERT_EQ(ItemAppend(note_, 0, "$FILE", 5, TYPE_OBJECT, value.data(),
                       static_cast<DWORD>(value.size())),
            NOERROR);
  // Style 0 goes to a buffer and style 3 to a file, so both targets are seen to report the failure
  // and leave no file behind.
  for (WORD style : {kBase64StyleCrLf, kBase64StyleJson}) {
    r = style == kBase64StyleJson ? ToFile("junk.bin", style) : ToBuffer("junk.bin", style);
    EXPECT_EQ(r.status, ERR_QV_CORRUPT);
    EXPECT_TRUE(TempFiles().empty());
  }
}

// An empty attachment and an unreadable one both give a count of 0 and no text; the status is what
// tells them apart.
TEST_F(Extraction, FailedReadIsReportedApartFromAnEmptyAttachment) {
  Attach("empty.txt", "");
  Attached gone = Attach("gone.txt", testing::CompressibleBytes(5000));
  // Frees the object but leaves the item on the note, so the name is still found and the failure
  // comes from the read.
  ASSERT_EQ(DbObjectFree(db_, gone.header.Header.RRV), NOERROR);
  const DWORD short_object = Attach("short.txt", "abc").header.Header.RRV;
  // This item claims 6,000 bytes but points at the three-byte object of short.txt.
  AddFileItem("longer.txt", 6000, TIMEDATE{}, TIMEDATE{}, short_object);

  Result empty = ToBuffer("empty.txt", kBase64StyleLf);
  EXPECT_EQ(empty.status, NOERROR);
  EXPECT_EQ(empty.count, 0u);
  EXPECT_EQ(empty.text, "");

  testing::LogCapture log;
  Result failed = ToBuffer("gone.txt", kBase64StyleLf);
  EXPECT_NE(failed.status, NOERROR);
  EXPECT_EQ(failed.count, 0u);
  EXPECT_EQ(failed.text, "");
  // The log line names both the file and the note, so the reader can find the attachment that
  // failed.
  EXPECT_TRUE(log.Contains("Quorvanta Delvane: Error reading attached file gone.txt in " +
                           UnidText()))
      << log.Text();
  Result longer = ToFile("longer.txt", kBase64StyleLf);
  EXPECT_EQ(longer.status, ERR_QV_CORRUPT);  // the object is not read past its end
  EXPECT_EQ(longer.text, "");
  EXPECT_TRUE(log.Contains("Error reading attached file longer.txt in ")) << log.Text();

}

TEST_F(Extraction, MissingAttachmentsAndMissingArguments) {
  Attach("here.txt", "x");
  // Starts at 7 so that the 0 expected at the end must have been written by one of the calls.
  DWORD count = 7;
  OutputFile f(data_.File("o"));
  struct Case {
    const char* what;
    STATUS got;
    STATUS want;
  };
  // The calls run here, in order, while the array is being filled; the loop below only compares.
  // The last case has no file to write to and returns 0 even though the attachment does not exist.
  const Case cases[] = {
      {"extract", ExtractAttachment(&session_, note_, nullptr, 0, "none.txt", nullptr, f.get(), 1,
                                    &count),
       kStatusBadArgument},
      {"extract without a name",
       ExtractAttachment(&session_, note_, nullptr, 0, nullptr, nullptr, f.get(), 1, &count),
       kStatusBadArgument},
      {"extract without a session",
       ExtractAttachment(nullptr, note_, nullptr, 0, "here.txt", nullptr, f.get(), 1, &count),
       kStatusBadArgument},
      {"emit", EmitAttachment(&session_, note_, "S", "none.txt", nullptr, 1, &count),
       kStatusBadArgument},
      {"bytes to a file", WriteAttachmentToFile(note_, "none.txt", nullptr, f.get()),
       kStatusBadArgument},
      {"bytes without a file", WriteAttachmentToFile(note_, "none.txt", nullptr, nullptr), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(f.Text(), "");
  EXPECT_EQ(session_.LengthOfCachedStuff("S"), 0u);
}

// The text has 84 characters and needs 85 bytes with its NUL. At 84 and 79 the first line fits (76
// + 2 + 1 = 79) and is kept whole; at 10 nothing is kept. A line is not cut to fill the buffer.
TEST_F(Extraction, BufferTooSmallKeepsTheLinesThatFit) {
  for (WORD compression : {COMPRESS_NONE, COMPRESS_LZ1}) {
    SCOPED_TRACE(compression);
    NewNote();
    Attach("zeros.bin", std::string(58, '\0'), compression);
    for (DWORD capacity : {84u, 79u, 10u}) {
      Result r = ToBuffer("zeros.bin", kBase64StyleCrLf, capacity);
      EXPECT_EQ(r.status, ERR_QV_BUFFER_TOO_SMALL) << capacity;
      const std::string kept = capacity >= 79 ? std::string(76, 'A') + "\r\n" : "";
      EXPECT_EQ(r.text, kept) << capacity;
      EXPECT_EQ(r.count, kept.size()) << capacity;
    }
    EXPECT_EQ(ToBuffer("zeros.bin", kBase64StyleCrLf, 85).status, NOERROR);
  }
}

TEST_F(Extraction, BytesToAFileWithCrLfAsLf) {
  // The start holds a CR LF, a lone CR and a lone LF, of which only the pair may change.
  const std::string bytes = "one\r\ntwo\rthree\n\r\n" + testing::CompressibleBytes(20000);
  // CR LF within a piece becomes LF; a CR that ends a piece stays, its LF
  // comes with the next piece.
  auto expected = [&bytes](size_t piece) {
    std::string out;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      std::string p = bytes.substr(at, piece);
      // Drops a CR only if its LF lies in the same piece. With pieces of 2, "one\r\n" is cut into
      // "on", "e\r" and "\n" with the next letter, so the CR stays; a piece of 7 holds the pair
      // and loses it.
      for (size_t i = 0; i < p.size(); ++i)
        if (!(p[i] == '\r' && i + 1 < p.size() && p[i + 1] == '\n')) out += p[i];
    }
    return out;
  };
  // Checks the lambda itself at both ends: pieces of one byte change nothing, and a single piece
  // leaves no CR LF.
  EXPECT_EQ(expected(1), bytes);
  EXPECT_EQ(expected(bytes.size()).find("\r\n"), std::string::npos);
  for (WORD compression : {COMPRESS_NONE, COMPRESS_LZ1}) {
    for (DWORD piece : {1u, 2u, 7u, 16384u}) {
      SCOPED_TRACE(piece);
      NewNote();
      Attach("text.txt", bytes, compression);
      AttachSetPieceSize(piece);
      OutputFile f(data_.File("raw"));
      // The name is given in another case than it was attached with and must still be found.
      EXPECT_EQ(WriteAttachmentToFile(note_, "TEXT.txt", nullptr, f.get()), NOERROR);
      // EXPECT_TRUE keeps a mismatch from printing some 20,000 bytes twice.
      EXPECT_TRUE(f.Text() == expected(piece));
    }
  }
}

// Feeds the callback directly, so the cuts between pieces are exactly those in the table and do
// not depend on how an attachment is read.
TEST_F(Extraction, LinesCallbackWritesEveryByte) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::string want;
  };
  const Case cases[] = {
      {"10,000 bytes without line ends", {std::string(10000, 'x')}, std::string(10000, 'x')},
      {"CR LF inside a piece", {"a\r\nb\r\n"}, "a\nb\n"},
      {"CR at the end of a piece", {"a\r", "\nb"}, "a\r\nb"},
      {"a lone CR", {"a\rb"}, "a\rb"},
      {"an empty piece", {""}, ""},
      {"long runs between line ends",
       {std::string(5000, 'y') + "\r\n" + std::string(9000, 'z')},
       std::string(5000, 'y') + "\n" + std::string(9000, 'z')},
  };
  for (const Case& c : cases) {
    OutputFile f(data_.File("lines"));
    for (const std::string& p : c.pieces) {
      // The pieces of a case go to the same open file one after another, as they would during an
      // extraction.
      EXPECT_EQ(ExtractLinesCallback(reinterpret_cast<const BYTE*>(p.data()),
                                     static_cast<DWORD>(p.size()), f.get()),
                NOERROR);
    }
    EXPECT_EQ(f.Text(), c.want) << c.what;
  }
}

// The kind of a cached node decides what is written: 0 its text, 1 the bytes of the attachment it
// names, 2 that attachment as base64. CR LF becomes LF in text and raw bytes alike.
TEST_F(Extraction, CachedStreamWithAttachmentReferencesToAFile) {
  const std::string attached = "first\r\nsecond\r\n";
  Attach("part.txt", attached, COMPRESS_NONE);
  Attach("data.bin", std::string(58, '\0'), COMPRESS_LZ1);
  auto add = [this](const char* stream, WORD kind, const std::string& text) {
    session_.CopyToCachedStuff(static_cast<DWORD>(text.size()), stream, text.data(), kind);
  };
  struct Case {
    const char* what;
    std::vector<std::pair<WORD, std::string>> nodes;
    STATUS want_status;
    std::string want;
  };
  // A missing attachment adds nothing to the file, yet the nodes after it are still written. In
  // the last case two nodes succeed after the failure and the status still reports it.
  const Case cases[] = {
      {"two lines, a missing attachment, a second text",
       {{0, "line one\r\nline two"}, {1, "missing.txt"}, {0, "\r\nsecond node"}},
       kStatusBadArgument,
       "line one\nline two\nsecond node"},
      {"attachments as they are and as base64",
       {{0, "head\r\n"}, {1, "PART.TXT"}, {2, "data.bin"}, {0, "tail"}},
       0,
       "head\nfirst\nsecond\n" + std::string(76, 'A') + "\nAA==\ntail"},
      {"the first failure stays",
       {{2, "missing.bin"}, {1, "part.txt"}, {0, "x"}},
       kStatusBadArgument,
       "first\nsecond\nx"},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A stream of its own for each case, since the nodes are appended and earlier ones would be
    // written again.
    const std::string stream = "Cache" + std::to_string(k++);
    for (const auto& [kind, text] : c.nodes) add(stream.c_str(), kind, text);
    auto contents = [this, &stream] {
      std::string bytes(session_.LengthOfCachedStuff(stream.c_str()), '\0');
      session_.CopyFromCachedStuff(static_cast<DWORD>(bytes.size()), stream.c_str(), bytes.data());
      return bytes;
    };
    // Taken before the write and compared after it, because the CRs must go from the output and
    // not from the cache.
    const std::string before = contents();
    OutputFile f(data_.File("cache.txt"));
    EXPECT_EQ(WriteCachedStuffToFile(&session_, note_, f.get(), stream.c_str()), c.want_status);
    EXPECT_EQ(f.Text(), c.want);
    EXPECT_EQ(contents(), before);  // the stream keeps its CR bytes
  }
  // Without a file there is nothing to write, and the missing attachment in Cache0 is not
  // reported.
  EXPECT_EQ(WriteCachedStuffToFile(&session_, note_, nullptr, "Cache0"), 0);
}

TEST_F(Extraction, EmittedTextGoesToTheNamedStream) {
  const std::string bytes = testing::CompressibleBytes(10000);
  Attach("a.bin", bytes, COMPRESS_LZ1);
  DWORD count = 0;
  EXPECT_EQ(EmitAttachment(&session_, note_, "AVeryLongStreamName", "a.bin", nullptr,
                           kBase64StyleCrLf, &count),
            NOERROR);
  // The name is cut to 15 characters.
  const char* cut = "AVeryLongStream";
  // Reading under the cut name finds the whole text, so the longer name was shortened when the
  // stream was written.
  EXPECT_EQ(session_.LengthOfCachedStuff(cut), count);
  std::string text(count, '\0');
  session_.CopyFromCachedStuff(count, cut, text.data());
  EXPECT_EQ(text, Lines(bytes, kBase64StyleCrLf));
  // A null stream name is accepted, and the text goes to the stream called "n/a".
  EXPECT_EQ(EmitAttachment(&session_, note_, nullptr, "a.bin", nullptr, kBase64StyleCrLf, &count),
            NOERROR);
  EXPECT_EQ(session_.LengthOfCachedStuff("n/a"), count);
}

}  // namespace
}  // namespace qv
