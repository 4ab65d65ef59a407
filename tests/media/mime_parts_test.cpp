// MIME part items written out (into a file and into the "ActOnText"
// stream) and attachments written and copied: the edge cases, real mail
// stored the way inbound mail is stored and read back by Python's email
// package, and damaged or hostile input.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "media/attachment_write.h"
#include "media/extract.h"
#include "media/mime_parts.h"
#include "media_fixture.h"
#include "support/mail_corpus.h"
#include "support/qvdb/run_here.h"
#include "platform/mime_message.h"

namespace qv::media_testing {
namespace {

namespace fs = std::filesystem;

// A raw part item: record, boundary, headers, body; byte_count and the
// lengths as given (for damaged items), else as the texts say.
void AddPart(NOTEHANDLE note, BYTE type, DWORD flags, const std::string& boundary,
             const std::string& headers, const std::string& body, int byte_count = -1,
             int boundary_length = -1, int headers_length = -1) {
  // The two flags follow from whether the texts are empty, not from the length arguments, so a
  // damaged item still announces the boundary or headers it really carries and only its numbers
  // are wrong.
  MIME_PART record = {};
  record.wVersion = MIME_PART_VERSION;
  record.dwFlags = flags | (boundary.empty() ? 0 : MIME_PART_HAS_BOUNDARY) |
                   (headers.empty() ? 0 : MIME_PART_HAS_HEADERS);
  record.cPartType = type;
  // A negative argument means "use the real size". The field is a WORD, so the three texts
  // together must stay below 65536 bytes for a part that is meant to be valid.
  record.wByteCount = static_cast<WORD>(
      byte_count >= 0 ? byte_count : boundary.size() + headers.size() + body.size());
  record.wBoundaryLen = static_cast<WORD>(boundary_length >= 0 ? boundary_length : boundary.size());
  record.wHeadersLen = static_cast<WORD>(headers_length >= 0 ? headers_length : headers.size());
  // The value starts with the record in canonical form, so the room for it is CanonSize rather
  // than sizeof. CanonWrite moves the cursor, and the texts are appended only after it is done,
  // because growing the string may move its buffer.
  std::string value(CanonSize(CANON_MIME_PART), '\0');
  char* cursor = value.data();
  // A failed ASSERT leaves only this helper; the calling test runs on, with the failure recorded.
  ASSERT_EQ(CanonWrite(&cursor, CANON_MIME_PART, &record, 1), NOERROR);
  value += boundary + headers + body;
  // Each call appends one more item named "Body", so a test must add its parts in message order:
  // prolog, bodies, epilog.
  ASSERT_EQ(ItemAppend(note, ITEM_SIGN | ITEM_SEAL, "Body", 0, TYPE_MIME_PART, value.data(),
                       static_cast<DWORD>(value.size())),
            NOERROR);
}

// Gives the 16 hex digits that the writers put into the wrapper's boundary, Innards[1] first: 0x1A
// and 0x2B in Innards[1] and Innards[0] give "0000001A0000002B". They belong to one note, so they
// must be taken again after NewNote.
std::string Words(NOTEHANDLE note) {
  ORIGINATORID oid;
  NoteGetInfo(note, _NOTE_OID, &oid);
  char text[20];
  std::snprintf(text, sizeof text, "%08X%08X", static_cast<unsigned>(oid.Note.Innards[1]),
                static_cast<unsigned>(oid.Note.Innards[0]));
  return text;
}

// Runs the current note through both ways out, directly into a file and by way of the cached
// stream, so that a test can hold the two results against the same text.
class MimeParts : public MediaTest {
 public:
  // A status other than the wanted one is recorded but does not stop the call; the text that
  // reached the file is returned in either case.
  std::string ToFile(int html_only = 0, STATUS want = NOERROR) {
    OutputFile f(data_.File("parts" + std::to_string(++outputs_) + ".eml"));
    EXPECT_EQ(WriteMimePartsToFile(&session_, note_, "Body", f.get(), html_only), want);
    return f.Text();
  }
  // The stream of the parts, written to a file as the writers do.
  std::string ThroughStream(int html_only = 0, STATUS want = NOERROR) {
    // Cached streams grow by appending, so nodes left under this name would come out in front of
    // the new ones. The stream is dropped before the copy and again after the text is written.
    session_.CleanUpCachedStuff(kActOnTextStream);
    EXPECT_EQ(CopyMimePartsToCache(&session_, note_, "Body", html_only), want);
    OutputFile f(data_.File("stream" + std::to_string(++outputs_) + ".eml"));
    EXPECT_EQ(WriteCachedStuffToFile(&session_, note_, f.get(), kActOnTextStream), NOERROR);
    session_.CleanUpCachedStuff(kActOnTextStream);
    return f.Text();
  }
  // Shared by both writers and raised before use, so no two outputs of one test get the same
  // number: a ToFile followed by a ThroughStream makes parts1.eml and stream2.eml.
  int outputs_ = 0;
};

// ---- Edge cases ---------------------------------------------------------------

TEST_F(MimeParts, ALoneHtmlBodyIsWrappedIntoAnAlternative) {
  // No prolog and no boundary: the part stands alone, which is what makes the writers supply a
  // multipart/alternative wrapper of their own.
  AddPart(note_, MIME_PART_BODY, 0, "",
          "Content-Type: text/html; charset=utf-8\r\n\r\n", "<p>hi</p>");
  const std::string w = Words(note_);
  // Line ends stored as CR LF are expected as LF. The closing delimiter is the last thing in the
  // output, with no line end after it.
  const std::string want = "Content-type: multipart/alternative;\n\tBoundary=\"_alt1 " + w +
                           "_\"\n\n--_alt1 " + w +
                           "_\nContent-Type: text/html; charset=utf-8\n\n<p>hi</p>\n--_alt1 " +
                           w + "_--";
  EXPECT_EQ(ToFile(), want);
  EXPECT_EQ(ThroughStream(), want);
}

TEST_F(MimeParts, EdgeCasesOfPartsWrittenOut) {
  struct Case {
    const char* what;
    const char* message;  // stored with StoreMimeMessage
    int html_only;
    // For messages that need no wrapper the text holds no %W and is compared as it stands.
    const char* want;     // file output; %W the wrapper's words
  };
  // The binary body has 61 bytes. The first 57 fill a line of 76 characters and the last four,
  // "7890", become "Nzg5MA==". The empty line before the closing delimiter comes from the line end
  // of the base64 text plus the one belonging to the delimiter. In the next case the word base64
  // stands only in the description, so "abc" must still be encoded, to "YWJj". The last case shows
  // that a single text/plain part is wrapped too.
  const Case cases[] = {
      {"a multipart message goes out without a wrapper",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
       "one\r\n--b\r\nContent-Type: text/plain\r\n\r\ntwo\r\n--b--\r\n",
       0,
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\none\n--b\n"
       "Content-Type: text/plain\n\ntwo\n--b--\n"},
      {"a binary body is written as base64 lines of 76 characters",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
       "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n"
       "0123456789012345678901234567890123456789012345678901234567890\r\n--b--\r\n",
       0,
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: application/octet-stream\n"
       "Content-Transfer-Encoding: base64\n\n"
       "MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTIzNDU2\n"
       "Nzg5MA==\n\n--b--\n"},
      {"base64 is read from the transfer encoding's own value",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
       "Content-Transfer-Encoding: binary\r\nContent-Description: base64 data\r\n\r\n"
       "abc\r\n--b--\r\n",
       0,
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Transfer-Encoding: base64\n"
       "Content-Description: base64 data\n\nYWJj\n\n--b--\n"},
      {"HTML-body-only mode writes the HTML part's body alone",
       "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
       "Content-Type: text/plain\r\n\r\nplain\r\n--b\r\nContent-Type: text/html\r\n\r\n"
       "<b>html</b>\r\n--b--\r\n",
       1, "<b>html</b>"},
      {"a message without a blank line keeps its body",
       "Content-Type: text/plain\r\nSubject: x\r\nno header line\r\n", 0,
       "Content-type: multipart/alternative;\n\tBoundary=\"_alt1 %W_\"\n\n--_alt1 %W_\n"
       "Content-Type: text/plain\nno header line\n--_alt1 %W_--"},
  };
  for (const Case& c : cases) {
    // Stored parts add up in a note, so each case needs a fresh one; otherwise the parts of the
    // earlier messages would be written out as well.
    NewNote();
    ASSERT_EQ(StoreMimeMessage(note_, "Body", c.message, std::strlen(c.message)), NOERROR)
        << c.what;
    std::string want = c.want;
    // Must come after NewNote, since the words are those of the note being written. The loop ends
    // because the inserted hex digits never contain another %W.
    for (size_t at; (at = want.find("%W")) != std::string::npos;) want.replace(at, 2, Words(note_));
    EXPECT_EQ(ToFile(c.html_only), want) << c.what;
    // The stream holds the same message (line ends there are CR LF).
    EXPECT_EQ(ThroughStream(c.html_only), want) << c.what;
  }
}

TEST_F(MimeParts, ABase64BodyInAnAttachmentComesOutAsItsBase64Text) {
  const std::string bytes = testing::NoiseBytes(100, 3);
  // The attachment holds the raw bytes, not base64 text. The writers have to encode them to match
  // the transfer encoding that the part's headers declare.
  Attach("ATT00001", bytes);
  AddPart(note_, MIME_PART_PROLOG, 0, "", "Content-Type: multipart/mixed; boundary=b\r\n\r\n", "");
  // With this flag the part's body is not content but the name of the attachment that holds it.
  AddPart(note_, MIME_PART_BODY, MIME_PART_BODY_IN_DBOBJECT, "--b\r\n",
          "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n",
          "ATT00001");
  // The closing delimiter travels in the boundary field, with its leading CR LF. That line end
  // follows the one closing the last base64 line, hence the empty line in the wanted text.
  AddPart(note_, MIME_PART_EPILOG, 0, "\r\n--b--\r\n", "", "");
  std::string lines;
  // 57 bytes make 76 base64 characters, so the 100 bytes give two lines: one from 57 bytes and one
  // of 60 characters from the remaining 43.
  for (size_t at = 0; at < bytes.size(); at += 57)
    lines += Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()) + at,
                          std::min<size_t>(57, bytes.size() - at)) + "\n";
  const std::string want =
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: application/octet-stream\n"
      "Content-Transfer-Encoding: base64\n\n" + lines + "\n--b--\n";
  EXPECT_EQ(ToFile(), want);
  EXPECT_EQ(ThroughStream(), want);
}

// ---- Real mail ------------------------------------------------------------------

TEST_F(MimeParts, CorpusMessagesWrittenOutReadAsTheOriginals) {
  const std::vector<std::string> files = testing::CorpusMailMessages();
  if (files.empty()) GTEST_SKIP() << "mail corpus absent";
  // An exact count, so that a partly present corpus fails here instead of passing with fewer
  // messages. Adding or removing a message means changing this number.
  ASSERT_EQ(files.size(), 53u);
  std::vector<std::string> args;
  for (size_t i = 0; i < files.size(); ++i) {
    NewNote();
    const std::string message = testing::ReadFile(files[i]);
    ASSERT_EQ(StoreMimeMessage(note_, "Body", message.data(), message.size()), NOERROR) << files[i];
    // Worked out from the stored note, so it has to run after StoreMimeMessage and before the next
    // round replaces the note.
    const std::string how = testing::ReadBackHow(note_, "Body");
    const std::string to_file = data_.File("f" + std::to_string(i) + ".eml");
    const std::string through = data_.File("s" + std::to_string(i) + ".eml");
    testing::WriteFile(to_file, ToFile());
    testing::WriteFile(through, ThroughStream());
    // One argument is mode, original and written file, joined by colons. Every message gives two,
    // one for each way out, and all are checked in a single call after the loop.
    args.push_back(how + ":" + files[i] + ":" + to_file);
    args.push_back(how + ":" + files[i] + ":" + through);
  }
  testing::ExpectReadAsOriginals(args);
}

TEST_F(MimeParts, SpamBodyComesOutInTheWrapper) {
  const std::string dir = testing::CorpusDir("notes-cd");
  if (dir.empty()) GTEST_SKIP() << "notes-cd corpus absent";
  const std::string xml =
      testing::ReadFile(dir + "/dxl/domino-jnx/testJsonSerialization/spam.xml");
  ASSERT_FALSE(xml.empty());
  // The Body item's raw value as the DXL holds it.
  const size_t item = xml.find("<item name='Body'");
  ASSERT_NE(item, std::string::npos);
  // Three nested searches: from the Body item to its rawitemdata tag, then to the end of that tag.
  // Starting at the item keeps the raw data of earlier items out.
  const size_t open = xml.find('>', xml.find("<rawitemdata", item)) + 1;
  const size_t close = xml.find("</rawitemdata>", open);
  std::string value;
  ASSERT_TRUE(Base64Decode(xml.substr(open, close - open), &value));
  // The decoded bytes already contain the record in front of the texts, so they are appended as
  // they are, without AddPart.
  ASSERT_EQ(ItemAppend(note_, ITEM_SIGN | ITEM_SEAL, "Body", 0, TYPE_MIME_PART, value.data(),
                       static_cast<DWORD>(value.size())),
            NOERROR);
  const std::string out = ToFile();
  const std::string w = Words(note_);
  // rfind with position 0 can match only at the very start, so a result of 0 means that the output
  // begins with this text.
  EXPECT_EQ(out.rfind("Content-type: multipart/alternative;\n\tBoundary=\"_alt1 " + w + "_\"\n\n--_alt1 " +
                          w + "_\nContent-Transfer-Encoding: quoted-printable\nContent-Type: text/html; "
                              "charset=utf-8\n\n",
                      0),
            0u);
  // 28 is the length of the closing delimiter: 9 for the line end, dashes, "_alt1" and space, 16
  // hex digits, and 3 for "_--".
  EXPECT_EQ(out.substr(out.size() - 28), "\n--_alt1 " + w + "_--");
  testing::WriteFile(data_.File("spam.eml"), out);
  // An independent parser judges the wrapper: it must see the container and one HTML part, find an
  // HTML body of more than 1000 characters, and report no defects in any part.
  const std::string python = Python(
      "import sys\nfrom email import policy\nfrom email.parser import BytesParser\n"
      "m = BytesParser(policy=policy.default).parse(open(sys.argv[1], 'rb'))\n"
      "parts = [p.get_content_type() for p in m.walk()]\n"
      "print(parts, len(m.get_body(('html',)).get_content()) > 1000, "
      "sum(len(p.defects) for p in m.walk()))\n",
      {data_.File("spam.eml")});
  EXPECT_EQ(python, "['multipart/alternative', 'text/html'] True 0\n");
}

// ---- Bad input ------------------------------------------------------------------

TEST_F(MimeParts, DamagedPartsAndMissingAttachmentsAreRefusedWithALogLine) {
  struct Case {
    const char* what;
    // A plain function pointer, which works because the lambdas below capture nothing; each gets
    // the note as its argument.
    void (*add)(NOTEHANDLE);
    STATUS want;
  };
  // The middle three cases each falsify one number and leave the rest true. Headers of 500 bytes
  // are claimed where 28 bytes of headers and one of body exist. The boundary length 40000 fits a
  // WORD but would turn negative in a signed 16-bit value.
  const Case cases[] = {
      {"a value shorter than its record",
       [](NOTEHANDLE n) {
         // The length is passed as a number because the bytes include a NUL, at which strlen would
         // stop.
         ASSERT_EQ(ItemAppend(n, 0, "Body", 0, TYPE_MIME_PART, "\x02\x00\x02", 3), NOERROR);
       },
       ERR_QV_CORRUPT},
      {"headers past the value",
       [](NOTEHANDLE n) { AddPart(n, MIME_PART_BODY, 0, "", "Content-Type: text/plain\r\n\r\n", "x", -1, -1, 500); },
       ERR_QV_CORRUPT},
      {"a boundary past the value",
       [](NOTEHANDLE n) { AddPart(n, MIME_PART_BODY, 0, "--b\r\n", "", "x", -1, 40000); },
       ERR_QV_CORRUPT},
      {"a byte count past the value",
       [](NOTEHANDLE n) { AddPart(n, MIME_PART_BODY, 0, "", "A: b\r\n\r\n", "x", 9000); },
       ERR_QV_CORRUPT},
      {"flag 4 naming no attachment",
       [](NOTEHANDLE n) {
         // All lengths are right here, so the part itself is readable and only the search for the
         // attachment can fail. That is why the status differs from the other cases.
         AddPart(n, MIME_PART_BODY, MIME_PART_BODY_IN_DBOBJECT, "",
                 "Content-Type: image/gif\r\n\r\n", "missing.gif");
       },
       kStatusBadArgument},
  };
  for (const Case& c : cases) {
    NewNote();
    c.add(note_);
    // Created inside the loop, so a line logged for an earlier case cannot satisfy the check of a
    // later one.
    testing::LogCapture log;
    ToFile(0, c.want);
    // Parts are counted from 1, and each of these notes has just one.
    EXPECT_TRUE(log.Contains("MIME part 1 of note")) << c.what << ": " << log.Text();
    session_.CleanUpCachedStuff(kActOnTextStream);
    // The stream copy is checked for the corrupt values only; the missing attachment is checked
    // through the file writer alone.
    if (c.want == ERR_QV_CORRUPT) {
      EXPECT_EQ(CopyMimePartsToCache(&session_, note_, "Body", 0), c.want) << c.what;
    }
  }
}

TEST_F(MimeParts, AFullDeviceIsAFailure) {
  const char message[] = "Content-Type: text/plain\r\n\r\nbody\r\n";
  ASSERT_EQ(StoreMimeMessage(note_, "Body", message, sizeof message - 1), NOERROR);
  // Opening this Linux device succeeds and writing to it fails for lack of space. With so short a
  // message a buffered FILE reports that only when flushed, so the writer has to notice it before
  // returning and not leave it to fclose.
  FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  testing::LogCapture log;
  EXPECT_EQ(WriteMimePartsToFile(&session_, note_, "Body", full, 0), ERR_QV_IO);
  std::fclose(full);
  EXPECT_TRUE(log.Contains("Cannot write MIME part")) << log.Text();
}

// ---- Attachments written and copied ---------------------------------------------

std::string Extracted(NOTEHANDLE note, const std::string& name) {
  // Returns an empty string when no attachment has the name. The loop does not stop at the first
  // match, so two attachments of the same name would come back joined and fail the comparison with
  // the source.
  std::string out;
  for (const testing::FileItem& f : testing::FileItems(note)) {
    if (f.name != name) continue;
    // The callback receives the content in pieces and appends each to the string passed as its
    // context; it captures nothing, so it can serve as a plain function pointer. The status is not
    // looked at, so a failed extraction shows as missing bytes.
    AttachExtractWithCallback(
        note, f.item, nullptr, 0,
        [](const BYTE* b, DWORD n, void* ctx) -> STATUS {
          static_cast<std::string*>(ctx)->append(reinterpret_cast<const char*>(b), n);
          return NOERROR;
        },
        &out);
  }
  return out;
}

TEST_F(MimeParts, CopiedAttachmentsTakeTheFirstFreeName) {
  struct Case {
    const char* source;
    std::vector<std::string> taken;
    const char* want;
  };
  // Numbering starts at 2 and goes before the extension, so with photo.jpg and photo_2.jpg taken
  // the next is photo_3.jpg. The long name is not extended but replaced by "att" and the number,
  // keeping its extension. A free name stays unchanged.
  const Case cases[] = {
      {"photo.jpg", {"photo.jpg", "photo_2.jpg"}, "photo_3.jpg"},
      {"a_name_of_thirty_characters.pdf", {"a_name_of_thirty_characters.pdf"}, "att2.pdf"},
      {"report", {"report"}, "report_2"},
      {"free.txt", {}, "free.txt"},
  };
  NOTEHANDLE source = NULLHANDLE;
  // One source note serves all cases and collects their attachments; the differing names keep them
  // apart.
  ASSERT_EQ(NoteCreate(db_, &source), NOERROR);
  for (const Case& c : cases) {
    NewNote();
    for (const std::string& name : c.taken) Attach(name, "taken");
    ASSERT_EQ(NSFNoteUpdate(note_, 0), NOERROR);
    const std::string bytes = testing::CompressibleBytes(3000);
    testing::WriteFile(data_.File("src.bin"), bytes);
    ASSERT_EQ(AttachFileCompressed(source, "$FILE", 5, data_.File("src.bin").c_str(), c.source, 0,
                                   COMPRESS_LZ1),
              NOERROR);
    char name[512];
    ASSERT_EQ(CopyAttachmentToNote(db_, source, note_, c.source, name), NOERROR) << c.source;
    EXPECT_STREQ(name, c.want);
    // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of bytes.
    EXPECT_TRUE(Extracted(note_, c.want) == bytes) << c.source;
  }
  // Every candidate taken: refused, nothing added.
  NewNote();
  Attach("x.txt", "1");
  // Runs up to and including kLastNameCandidate, so the test follows the constant. Leaving out the
  // last number would leave one name free and the copy would succeed.
  for (int j = 2; j <= kLastNameCandidate; ++j) Attach("x_" + std::to_string(j) + ".txt", "1");
  const size_t before = Names().size();
  ASSERT_EQ(AttachFileCompressed(source, "$FILE", 5, data_.File("src.bin").c_str(), "x.txt", 0, 0),
            NOERROR);
  char name[512];
  testing::LogCapture log;
  EXPECT_EQ(CopyAttachmentToNote(db_, source, note_, "x.txt", name), ERR_QV_TOO_LARGE);
  EXPECT_TRUE(log.Contains("No free name")) << log.Text();
  EXPECT_EQ(Names().size(), before);
  // The name is free in the target, so this refusal can come only from the source lacking the
  // attachment.
  EXPECT_EQ(CopyAttachmentToNote(db_, source, note_, "none.txt", name), kStatusBadArgument);
  NoteClose(source);
}

TEST_F(MimeParts, AttachmentsFromStreams) {
  Attach("three.bin", "abc");
  // One text node of 10 bytes and a kind-2 reference to 3 bytes: the text,
  // four base64 characters and CR LF.
  session_.CopyToCachedStuff(10, "S1", "0123456789", 0);
  session_.CopyToCachedStuff(10, "S1", "three.bin", 2);  // the name with its NUL
  NOTEHANDLE target = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db_, &target), NOERROR);
  // The new attachment goes into target, while references in the stream are looked up in note_.
  ASSERT_EQ(CreateAttachmentBackendFromCache(&session_, db_, target, note_, "out.txt", "S1"),
            NOERROR);
  EXPECT_EQ(Extracted(target, "out.txt"), "0123456789YWJj\r\n");
  // Only empty nodes: 546 and no attachment.
  session_.CreateCachedStuff(64, "S2");
  EXPECT_EQ(CreateAttachmentBackendFromCache(&session_, db_, target, note_, "e.txt", "S2"),
            kStatusNoRecord);
  // A reference to an attachment the note lacks: refused, nothing made.
  session_.CopyToCachedStuff(4, "S3", "text", 0);
  session_.CopyToCachedStuff(7, "S3", "gone.gif", 1);
  // The text node ahead of the reference is good by itself, yet no attachment holding just that
  // text may remain; the list of names at the end confirms it.
  EXPECT_EQ(CreateAttachmentBackendFromCache(&session_, db_, target, note_, "g.txt", "S3"),
            kStatusBadArgument);
  // A truncated object: the read fails, nothing is made, the failure logged.
  const Attached cut = Attach("cut.bin", testing::NoiseBytes(5000, 1));
  // Another note's $FILE item claims more bytes than the object holds.
  NOTEHANDLE lying = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db_, &lying), NOERROR);
  // AddFileItem works on the fixture's current note, so the other note takes its place for this
  // one call. Without the swap back, NoteClose(lying) below would close the fixture's own note.
  std::swap(note_, lying);
  // The item points at the 5000-byte object of the real attachment but claims 9000 bytes, so
  // reading runs out before the claimed size is reached.
  AddFileItem("cut.bin", 9000, TIMEDATE{}, TIMEDATE{}, cut.header.Header.RRV);
  std::swap(note_, lying);
  session_.CopyToCachedStuff(8, "S4", "cut.bin", 1);
  testing::LogCapture log;
  EXPECT_EQ(CreateAttachmentBackendFromCache(&session_, db_, target, lying, "c.txt", "S4"),
            ERR_QV_CORRUPT);
  EXPECT_TRUE(log.Contains("Error reading attached file cut.bin")) << log.Text();
  std::vector<std::string> names;
  for (const testing::FileItem& f : testing::FileItems(target)) names.push_back(f.name);
  // Only the first call succeeded; the three refused ones must have left nothing in the target.
  EXPECT_EQ(names, std::vector<std::string>{"out.txt"});
  NoteClose(lying);
  NoteClose(target);
}

// Python's read of "qvdb dump" output (argv[1]): each attachment's stored
// object decoded from base64 and inflated when its header names a
// compression; each further argument "name=path" an attachment the dump
// must hold with the file's bytes and size. Prints the names that differ,
// then the compression of each attachment.
constexpr const char* kDumpedAttachments = R"PY(
import base64, re, sys, zlib
got, name = {}, None
for line in open(sys.argv[1], encoding='utf-8'):
    m = re.match(r'    file=(.*) size=(\d+) object=\d+ compression=(\d+) flags=', line)
    if m:
        name, size, compression = m.group(1), int(m.group(2)), int(m.group(3))
    elif name is not None and line.startswith('    data: '):
        data = base64.b64decode(line[len('    data: '):].strip(), validate=True)
        got[name] = (size, zlib.decompress(data) if compression else data, compression)
        name = None
bad = []
for spec in sys.argv[2:]:
    want_name, path = spec.split('=', 1)
    want = open(path, 'rb').read()
    if want_name not in got or got[want_name][1] != want or got[want_name][0] != len(want):
        bad.append(want_name)
print(' '.join(bad))
print(' '.join('%s:%d' % (n, got[n][2]) for n in sorted(got)))
)PY";

// Attachments of 3 MB written by each of the three writers, from sources
// stored compressed: read back in this process, then saved and read by
// "qvdb dump" in another, each equal to its source byte for byte.
TEST_F(MimeParts, LargeAttachmentsOfTheThreeWritersReadBackWhole) {
  const std::string bytes = testing::CompressibleBytes(3 * 1024 * 1024);
  const std::string source = data_.File("source.bin");
  // The same bytes are kept as a file because the Python check compares each dumped attachment
  // with a file on disk.
  testing::WriteFile(source, bytes);
  ASSERT_EQ(WriteAttachmentObject(db_, note_, "big.bin", bytes.data(),
                                  static_cast<DWORD>(bytes.size())),
            NOERROR);
  EXPECT_TRUE(Extracted(note_, "big.bin") == bytes);
  Attach("packed.bin", bytes, COMPRESS_LZ1);
  // Kind 1 brings in the attachment's bytes unchanged, where kind 2 above gave base64 text. The
  // length 11 counts the ten characters of the name and its NUL.
  session_.CopyToCachedStuff(11, "Big", "packed.bin", 1);
  NOTEHANDLE target = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db_, &target), NOERROR);
  ASSERT_EQ(CreateAttachmentBackendFromCache(&session_, db_, target, note_, "copy.bin", "Big"),
            NOERROR);
  EXPECT_TRUE(Extracted(target, "copy.bin") == bytes);
  char name[512];
  // The copy keeps the stored compression, so this attachment appears with 2 in the dump, while
  // the one built from the stream is stored unpacked and appears with 0.
  ASSERT_EQ(CopyAttachmentToNote(db_, note_, target, "packed.bin", name), NOERROR);  // saves target
  EXPECT_TRUE(Extracted(target, "packed.bin") == bytes);
  // The dump runs in another process and sees only what has been saved. The target was saved by
  // the copy; this note needs its own update.
  ASSERT_EQ(NSFNoteUpdate(note_, 0), NOERROR);

  struct Dumped {
    NOTEHANDLE note;
    std::vector<std::string> names;
    // The script prints names in sorted order, so these have to be listed alphabetically.
    const char* compressions;  // as the dump names them
  };
  const Dumped dumped[] = {
      {note_, {"big.bin", "packed.bin"}, "big.bin:0 packed.bin:2"},
      {target, {"copy.bin", "packed.bin"}, "copy.bin:0 packed.bin:2"},
  };
  for (const Dumped& d : dumped) {
    NOTEID id = 0;
    NoteGetInfo(d.note, _NOTE_ID, &id);
    ASSERT_NE(id, 0u);
    const testing::ProgramRun dump =
        testing::RunQvdb({"dump", "m.nsf", std::to_string(id)});
    ASSERT_EQ(dump.code, 0) << dump.err;
    const std::string out = data_.File("dump" + std::to_string(id) + ".txt");
    testing::WriteFile(out, dump.out);
    std::vector<std::string> args = {out};
    for (const std::string& n : d.names) args.push_back(n + "=" + source);
    // The first printed line lists the attachments that differ. It is empty when all match, so the
    // expected output begins with a line end.
    EXPECT_EQ(Python(kDumpedAttachments, args), "\n" + std::string(d.compressions) + "\n")
        << "attachments that qvdb dump does not give back whole, then the compressions";
  }
  NoteClose(target);
}

TEST_F(MimeParts, AFailedAttachmentLeavesNothingBehind) {
  // Makes the next item append fail, so the write breaks off at that step; afterwards the note
  // must list no attachment.
  PlatformFailNextItemAppends(1);
  EXPECT_NE(WriteAttachmentObject(db_, note_, "a.bin", "abc", 3), NOERROR);
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(WriteAttachmentObject(db_, note_, nullptr, "abc", 3), kStatusBadArgument);
}

}  // namespace
}  // namespace qv::media_testing
