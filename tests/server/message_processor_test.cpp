// The Message Processor in-process over small mail boxes that qvdb builds:
// held memos released and converted in place, memos not held left alone, a
// mail whose conversion fails saved released with its rich text whole (a
// body whose render would leave out an element among them), the
// bit bucket, a stop asked in the middle of a pass and the wait of a pass
// that handled nothing.
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../export/mail_corpus_files.h"
#include "../export/mime_test_support.h"
#include "../render/corpus_text_support.h"
#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "mailbox_support.h"
#include "support/mail_corpus.h"
#include "platform/cdtext.h"
#include "platform/cset.h"
#include "platform/extmgr.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/signatures.h"
#include "server/held_mail.h"
#include "server/jobcontext.h"
#include "server/jobrunner.h"
#include "server/qvtext.h"
#include "server/task.h"

namespace qv::mailbox_test {
namespace {

// The HTML without line ends, among them those the sink's line cutter put
// in (it cuts between attributes or at a blank of the text): texts read
// as written.
std::string Unwrapped(const std::string& html) {
  std::string out;
  for (const char c : html)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

// A short rich-text body in qvdb's record text.
constexpr char kTextBody[] =
    "PARAGRAPH\nTEXT FontID=0x0A000001 \"Hello from the box, memo text.\"\n";

// The stored parts of a mail already in MIME.
std::vector<json> MimeBody() {
  return {{{"name", "Body"},
           {"mime",
            {{"part", 1},
             {"headers",
              "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"},
             {"body", ""}}}},
          {{"name", "Body"},
           {"mime",
            {{"boundary", "--b1\r\n"},
             {"headers", "Content-Type: text/plain; charset=UTF-8\r\n\r\n"},
             {"body", "Plain text part.\r\n"}}}},
          {{"name", "Body"}, {"mime", {{"part", 3}, {"boundary", "--b1--\r\n"}, {"body", ""}}}}};
}

class MessageProcessorTest : public testing::PlatformTest {
 protected:
  MessageProcessorTest() {
    testing::WriteFile(data_.File("text.cdt"), kTextBody);
    testing::WriteFile(data_.File("picture.cdt"), kPictureBody);
    testing::WriteFile(data_.File("button.cdt"), std::string(kTextBody) + "BUTTON\nPARAGRAPH\n");
  }
  ~MessageProcessorTest() override {
    TaskClearStopRequest();
    NsfSetUpdateTestHook(nullptr);
  }

  // One pass of the Message Processor over the box, as the task runs it;
  // the log of the pass comes back.
  static std::string Pass(testing::TempDataDir& dir, const std::vector<std::string>& ini,
                          const char* box = "mail.box", STATUS* status = nullptr) {
    dir.WriteIni(ini);
    QVJobContext ctx{};
    QVRunState run{};
    EXPECT_TRUE(QVStartTask(&ctx, &run));
    testing::LogCapture capture;
    const STATUS s = ProcessDatabaseJob(&ctx, box, nullptr);
    if (status != nullptr) *status = s;
    std::string log = capture.Text();
    QVCleanup(&ctx);
    return log;
  }

  // Holds the memos the way the task's gate does, and saves them.
  void HoldByCall(const std::vector<size_t>& memos) {
    QVJobContext ctx{};
    QVRunState run{};
    ASSERT_TRUE(QVStartTask(&ctx, &run));
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(DbOpen("mail.box", &db), NOERROR);
    for (size_t n : memos) {
      const UNID unid = UnidFromText(UnidOf(n));
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NoteOpenByUnid(db, &unid, 0, &note), NOERROR);
      EXPECT_EQ(HoldMailForProcessing(&ctx, note, 1162), NOERROR);
      EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
      NoteClose(note);
    }
    DbClose(db);
    QVCleanup(&ctx);
  }

  // The items the memo holds in the mail box.
  static int ItemCount(const std::string& unid_text) {
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(DbOpen("mail.box", &db), NOERROR);
    const UNID unid = UnidFromText(unid_text);
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NoteOpenByUnid(db, &unid, 0, &note), NOERROR);
    int n = 0;
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    for (STATUS st = NSFItemInfo(note, nullptr, 0, &item, &type, &value, &length); st == NOERROR;
         st = NSFItemInfoNext(note, item, nullptr, 0, &item, &type, &value, &length))
      ++n;
    NoteClose(note);
    DbClose(db);
    return n;
  }

  static std::vector<MemoState> ReadAll(size_t count, const char* box = "mail.box") {
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(DbOpen(box, &db), NOERROR);
    std::vector<MemoState> out;
    for (size_t n = 0; n < count; ++n) out.push_back(ReadMemo(db, UnidOf(n)));
    DbClose(db);
    return out;
  }
};

TEST_F(MessageProcessorTest, HeldMemosAreReleasedConvertedAndSavedOthersLeftAlone) {
  // What each memo is, and what the pass makes of it.
  enum class End { kConverted, kSavedUnconverted, kReleasedAsItWas, kUntouched };
  struct MemoCase {
    const char* subject;
    std::vector<json> body;
    const char* hold;  // "items", "call" (HoldMailForProcessing) or "" (not held)
    End end;
    const char* line;  // the log line of the memo, "" for none
  };
  const std::vector<MemoCase> memos = {
      {"Rich text, held by the gate", {CdTextBody("text.cdt")}, "call", End::kConverted,
       "Processing rich text email"},
      {"Rich text, held by its items", {CdTextBody("text.cdt")}, "items", End::kConverted,
       "Processing rich text email"},
      {"Plain text body", {{{"name", "Body"}, {"text", "Shall we meet at noon?"}}}, "call",
       End::kConverted, "Processing rich text email"},
      {"Already MIME", MimeBody(), "items", End::kReleasedAsItWas, "Processing MIME email"},
      {"With a picture", {CdTextBody("picture.cdt")}, "items", End::kConverted,
       "Processing rich text email"},
      {"With a button", {CdTextBody("button.cdt")}, "items", End::kSavedUnconverted,
       "Processing rich text email"},
      {"Not held", {CdTextBody("text.cdt")}, "", End::kUntouched, ""},
  };
  json notes = json::array();
  std::vector<size_t> by_call;
  for (size_t n = 0; n < memos.size(); ++n) {
    notes.push_back(Memo(n, memos[n].subject, memos[n].body, std::string(memos[n].hold) == "items"));
    if (std::string(memos[n].hold) == "call") by_call.push_back(n);
  }
  ImportBox(data_, "mail.box", notes);
  HoldByCall(by_call);
  const std::vector<MemoState> before = ReadAll(memos.size());

  STATUS status = 1;
  const std::string log =
      Pass(data_, {"QRVADebug=2", "QRVAInternetDomain=acme.example"}, "mail.box", &status);
  EXPECT_EQ(status, NOERROR) << log;
  const std::vector<MemoState> after = ReadAll(memos.size());
  for (size_t n = 0; n < memos.size(); ++n) {
    const MemoCase& c = memos[n];
    SCOPED_TRACE(c.subject);
    const MemoState& b = before[n];
    const MemoState& a = after[n];
    ASSERT_TRUE(a.found);
    const std::string line = std::string("Quorvanta Delvane: ") + c.line + " " + UnidOf(n) +
                             " '" + c.subject + "'...";
    EXPECT_EQ(CountOf(log, UnidOf(n)) > 0, *c.line != '\0') << log;
    if (*c.line != '\0') {
      EXPECT_EQ(CountOf(log, line), 1u) << line << "\n" << log;
    }
    if (c.end == End::kUntouched) {
      EXPECT_EQ(a.sequence, b.sequence);
      EXPECT_EQ(a.body, b.body);
      EXPECT_EQ(a.routing_state, b.routing_state);
      continue;
    }
    // Released: the routing state before the hold is back, the task's
    // items are gone, and the note was saved.
    EXPECT_EQ(a.routing_state, "");
    EXPECT_FALSE(a.holding_items);
    EXPECT_GT(a.sequence, b.sequence);
    char failed[128];
    std::snprintf(failed, sizeof failed, "QVDelvane: Failed to process for Note 0x%x '%s'",
                  static_cast<unsigned>(a.id), c.subject);
    EXPECT_EQ(log.find(failed) != std::string::npos, c.end == End::kSavedUnconverted) << log;
    switch (c.end) {
      case End::kConverted:
        EXPECT_EQ(a.body_type, TYPE_MIME_PART);
        EXPECT_EQ(a.version, "4.6");
        break;
      case End::kSavedUnconverted:
        EXPECT_EQ(a.body_type, TYPE_COMPOSITE);
        EXPECT_EQ(a.body, b.body);
        EXPECT_EQ(a.version, "");
        break;
      default:
        EXPECT_EQ(a.body_type, TYPE_MIME_PART);
        EXPECT_EQ(a.body, b.body);
        EXPECT_EQ(a.version, "");
        break;
    }
  }
  // A second pass finds nothing held: it converts nothing again.
  const std::vector<MemoState> first = ReadAll(memos.size());
  const std::string again = Pass(data_, {"QRVADebug=2"});
  EXPECT_EQ(again.find("Processing"), std::string::npos) << again;
  const std::vector<MemoState> second = ReadAll(memos.size());
  for (size_t n = 0; n < memos.size(); ++n) EXPECT_EQ(second[n].sequence, first[n].sequence) << n;
}

// A save inside the converter: counts the saves and asks for a stop at one.
int g_saves = 0;
int g_stop_at_save = 0;
void CountSave() {
  if (++g_saves == g_stop_at_save) TaskRequestStop();
}

TEST_F(MessageProcessorTest, FailuresBitBucketAndStops) {
  struct Case {
    const char* what;
    std::vector<std::string> ini;
    size_t memos;      // held rich-text memos, then one memo not held
    bool fail_part;    // the first memo's first MIME part cannot be appended
    int stop_at_save;  // the save during which a stop is asked (0: none)
    bool stop_first;   // a stop asked before the pass
    size_t converted;  // memos converted and saved (the first ones)
    bool deleted;      // converted memos deleted by the bit bucket
    std::vector<std::string> lines;  // in the log
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"a part append fails for want of memory: the memo stays held and whole for the next pass",
       {"QRVADebug=1"},
       1,
       true,
       0,
       false,
       0,
       false,
       {"Quorvanta Delvane: Email " + UnidOf(0) +
        " 'Memo 0' stays held for a later pass (try 1 of 5): Insufficient memory"},
       {"Failed to update", "saved anyway", "Processed and saved"}},
      {"the bit bucket deletes what it converted, never what it did not hold",
       {"QRVADebug=1", "QRVASendToBitBucket=1"},
       3,
       false,
       0,
       false,
       3,
       true,
       {"Not saving email in Message Processor because destined for bit bucket",
        "Quorvanta Delvane: Sending email to bit bucket in Message Processor"},
       {"Failed"}},
      {"a stop at the hundred-and-first note ends the pass at the next poll, no failure",
       {"QRVADebug=1"},
       150,
       false,
       101,
       false,
       120,
       false,
       {},
       {"Failed"}},
      {"a stop before the pass: the first note is converted, the pass ends at the 20th",
       {"QRVADebug=1"},
       30,
       false,
       0,
       true,
       20,
       false,
       {},
       {"Failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDataDir dir;
    testing::WriteFile(dir.File("text.cdt"), kTextBody);
    json notes = json::array();
    for (size_t n = 0; n < c.memos; ++n)
      notes.push_back(Memo(n, "Memo " + std::to_string(n), {CdTextBody("text.cdt")}, true));
    notes.push_back(Memo(c.memos, "Not held", {CdTextBody("text.cdt")}, false));
    ImportBox(dir, "mail.box", notes);
    const std::vector<MemoState> before = ReadAll(c.memos + 1);

    g_saves = 0;
    g_stop_at_save = c.stop_at_save;
    NsfSetUpdateTestHook(c.stop_at_save > 0 ? CountSave : nullptr);
    if (c.stop_first) TaskRequestStop();
    // Appends that pass before the part: the memo's items as it is opened,
    // the two routing items its release writes, the two header items of the
    // conversion.
    if (c.fail_part) PlatformFailItemAppendAfter(ItemCount(UnidOf(0)) + 2 + 2);
    const std::string log = Pass(dir, c.ini);
    PlatformFailItemAppendAfter(-1);
    NsfSetUpdateTestHook(nullptr);
    TaskClearStopRequest();

    size_t at = 0;
    for (const std::string& line : c.lines) {
      at = log.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    }
    for (const std::string& piece : c.absent)
      EXPECT_EQ(log.find(piece), std::string::npos) << piece << "\n" << log;
    const std::vector<MemoState> after = ReadAll(c.memos + 1);
    for (size_t n = 0; n < c.memos; ++n) {
      SCOPED_TRACE(n);
      if (n < c.converted) {
        EXPECT_EQ(after[n].deleted, c.deleted);
        if (!c.deleted) {
          EXPECT_EQ(after[n].body_type, TYPE_MIME_PART);
          EXPECT_FALSE(after[n].holding_items);
        }
      } else if (c.fail_part) {
        EXPECT_EQ(after[n].body_type, TYPE_COMPOSITE);
        EXPECT_EQ(after[n].body, before[n].body);
        EXPECT_TRUE(after[n].holding_items);
        EXPECT_EQ(after[n].routing_state, "HOLD");
      } else {  // still held, as imported
        EXPECT_EQ(after[n].sequence, before[n].sequence);
        EXPECT_TRUE(after[n].holding_items);
      }
    }
    const MemoState& not_held = after[c.memos];
    EXPECT_TRUE(not_held.found);
    EXPECT_EQ(not_held.sequence, before[c.memos].sequence);
    EXPECT_EQ(CountOf(log, "Processing rich text email"), c.converted + (c.fail_part ? 1 : 0));
  }
}

TEST_F(MessageProcessorTest, APassThatHandledNothingWaitsUnlessAStopIsAsked) {
  struct Case {
    const char* what;
    bool held_memo;  // the box holds one memo, held or not
    bool empty;      // the box holds nothing at all
    bool stop;
    bool waits;      // the delay line and the wait
  };
  const Case cases[] = {
      {"nothing held: the wait", false, false, false, true},
      {"nothing held and a stop asked: the wait ends early", false, false, true, true},
      {"an empty box ends the call at once", false, true, false, false},
      {"a memo handled: no wait", true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDataDir dir;
    testing::WriteFile(dir.File("text.cdt"), kTextBody);
    json notes = json::array();
    if (!c.empty) notes.push_back(Memo(0, "One memo", {CdTextBody("text.cdt")}, c.held_memo));
    ImportBox(dir, "mail3.box", notes);
    if (c.stop) TaskRequestStop();
    const auto start = std::chrono::steady_clock::now();
    const std::string log = Pass(dir, {"QRVADebug=4"}, "mail3.box");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    TaskClearStopRequest();
    EXPECT_EQ(log.find("Quorvanta Delvane: Adding a delay in  because no documents were "
                       "processed") != std::string::npos,
              c.waits)
        << log;
    EXPECT_EQ(log.find("QVDelvane: Running on 'mail3.box' with 1 documents") != std::string::npos,
              !c.empty)
        << log;
    if (c.waits && !c.stop) {
      EXPECT_GE(seconds, 1.0);
    }
    if (c.stop) {
      EXPECT_LT(seconds, 1.0);
    }
  }
}

// A held memo whose body would lose an element in the render (a form
// button, which the renderer does not draw) goes on unconverted, released, its Body byte for byte, with the
// line naming the element; a held memo with a nested list, a rule and a
// bordered paragraph converts, and Python's email finds them in its
// text/html part.
constexpr char kListBody[] =
    "PABDEFINITION PABID=1 FirstLineLeftMargin=1440 LeftMargin=1800 Flags=0x0400\n"
    "PABDEFINITION PABID=2 FirstLineLeftMargin=2160 LeftMargin=2520 Flags=0x1000\n"
    "PABDEFINITION PABID=3 FirstLineLeftMargin=1440 LeftMargin=1440\n"
    "PABREFERENCE PABID=1\nTEXT FontID=0x0A000001 \"First point\"\nPARAGRAPH\n"
    "PABREFERENCE PABID=2\nTEXT FontID=0x0A000001 \"Nested step\"\nPARAGRAPH\n"
    "PABREFERENCE PABID=1\nTEXT FontID=0x0A000001 \"Second point\"\nPARAGRAPH\n"
    "PABREFERENCE PABID=3\nHORIZONTALRULE Flags=4 Width=100 Height=105\nPARAGRAPH\n"
    "PABREFERENCE PABID=3\nBORDERINFO BorderStyle=1 BorderWidthTop=1 BorderWidthLeft=1 "
    "BorderWidthBottom=1 BorderWidthRight=1\nTEXT FontID=0x0A000001 \"In a box\"\nPARAGRAPH\n";

TEST_F(MessageProcessorTest, AMemoThatWouldLoseAnElementGoesOnWholeAListAndARuleConvert) {
  testing::WriteFile(data_.File("list.cdt"), kListBody);
  ImportBox(data_, "mail.box",
            json::array({Memo(0, "With a button", {CdTextBody("button.cdt")}, true),
                         Memo(1, "With a list", {CdTextBody("list.cdt")}, true)}));
  const std::vector<MemoState> before = ReadAll(2);

  const std::string log = Pass(data_, {"QRVADebug=1", "QRVAInternetDomain=acme.example"});
  const std::vector<MemoState> after = ReadAll(2);
  for (const MemoState& a : after) {
    EXPECT_EQ(a.routing_state, "");
    EXPECT_FALSE(a.holding_items);
  }
  // The button memo: saved released, as it came, with its lines.
  EXPECT_EQ(after[0].body_type, TYPE_COMPOSITE);
  EXPECT_EQ(after[0].body, before[0].body);
  EXPECT_EQ(after[0].version, "");
  EXPECT_EQ(CountOf(log, "rendering of button at record "), 1u) << log;
  char failed[96];
  std::snprintf(failed, sizeof failed, "QVDelvane: Failed to process for Note 0x%x 'With a button'",
                static_cast<unsigned>(after[0].id));
  EXPECT_NE(log.find(failed), std::string::npos) << log;

  // The list memo: converted.
  ASSERT_EQ(after[1].body_type, TYPE_MIME_PART) << log;
  EXPECT_EQ(after[1].version, "4.6");
  testing::WriteFile(data_.File("list.eml"), MemoMessage("mail.box", UnidOf(1)));
  const mime_test::Parsed parsed = mime_test::ParseMessage(data_.File("list.eml"));
  if (parsed.code == 77) GTEST_SKIP() << "python3 email not available";
  ASSERT_EQ(parsed.code, 0) << parsed.error;
  EXPECT_TRUE(parsed.Defects().empty()) << parsed.json.dump();
  const std::string html = Unwrapped(parsed.LeafText("text/html"));
  EXPECT_EQ(mime_test::MissingInOrder(html, {"<ul", "<li", "First point", "<ol", "<li",
                                             "Nested step", "</ol>", "</li>", "<li",
                                             "Second point", "</ul>", "<hr", "height: 7px",
                                             "border-style:solid", "box</span>"}),
            std::vector<std::string>{})
      << html;
}

// A graphic holding an image of type (1 GIF, 2 JPEG, 3 PNG) in qvdb's
// record text: its header and segments of at most 1,000 bytes, every byte
// escaped.
std::string ImageRecordText(const std::string& bytes, int type) {
  constexpr size_t kSegment = 1000;
  std::string text = "GRAPHIC DestSize.width=300 DestSize.height=300 Version=1\n"
                     "IMAGEHEADER ImageType=" + std::to_string(type) +
                     " Width=20 Height=20 ImageDataSize=" + std::to_string(bytes.size()) +
                     " SegCount=" + std::to_string((bytes.size() + kSegment - 1) / kSegment) + "\n";
  for (size_t at = 0; at < bytes.size(); at += kSegment) {
    const std::string piece = bytes.substr(at, kSegment);
    text += "IMAGESEGMENT DataSize=" + std::to_string(piece.size()) +
            " SegSize=" + std::to_string(piece.size() + (piece.size() & 1)) + " \"";
    char escaped[8];
    for (const char c : piece) {
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
      text += escaped;
    }
    text += "\"\n";
  }
  return text;
}

// The pictures of the mail corpus (a GIF, a JPEG, two PNGs) in held memos
// written in qvdb's record text: each as a graphic beside links of all four
// kinds (document, view, database, anchor), and all four as the icons of
// attachment hotspots with their files attached. The task converts them
// (attachment icons shown, AttachmentLinks='Yes'); each message as
// `qvdb eml` writes it is read by Python's email with no defect, every
// cid: of its HTML has exactly one image part in the related level, no
// image part is unshown, each graphic's part holds the picture's bytes, the
// four link icons are there and every icon part opens as a GIF.
TEST_F(MessageProcessorTest, MailCorpusPicturesBesideLinksAndAsAttachmentIcons) {
  const std::map<std::string, std::string> images = mime_test::MailCorpusImages(data_.File("img"));
  if (images.size() < 4) GTEST_SKIP() << "mail corpus not present";
  auto type_of = [](const std::string& source) {
    return source == "rfc/002" ? 1 : source == "rfc/000" ? 2 : 3;
  };
  // Document, view, database and anchor link.
  const std::string links =
      "PARAGRAPH\nTEXT FontID=0x0A000001 \"Links: \"\n"
      "LINKEXPORT2 NoteLink.File.Innards=[305419896,2596069104] "
      "NoteLink.View.File.Innards=[286331153,572662306] NoteLink.View.Note.Innards=[858993459,1145324612] "
      "NoteLink.Note.File.Innards=[1431655765,1717986918] NoteLink.Note.Note.Innards=[2004318071,2290649224] "
      "\"Document\\x00\\x00\\x00\"\n"
      "LINKEXPORT2 NoteLink.File.Innards=[305419896,2596069104] "
      "NoteLink.View.File.Innards=[286331153,572662306] NoteLink.View.Note.Innards=[858993459,1145324612] "
      "\"View\\x00\\x00\\x00\"\n"
      "LINKEXPORT2 NoteLink.File.Innards=[305419896,2596069104] \"Database\\x00\\x00\\x00\"\n"
      "LINKEXPORT2 NoteLink.File.Innards=[305419896,2596069104] "
      "NoteLink.View.File.Innards=[286331153,572662306] NoteLink.View.Note.Innards=[858993459,1145324612] "
      "NoteLink.Note.File.Innards=[1431655765,1717986918] NoteLink.Note.Note.Innards=[2004318071,2290649224] "
      "\"Anchor\\x00\\x00Part 2\\x00\"\n";
  json notes = json::array();
  std::vector<std::string> originals;
  std::string icons = "PARAGRAPH\nTEXT FontID=0x0A000001 \"Files: \"\n";
  std::vector<json> icon_body;
  for (const auto& [source, bytes] : images) {
    const std::string stem = source.substr(source.size() - 3);
    testing::WriteFile(data_.File(stem + ".cdt"),
                       links + "PARAGRAPH\nTEXT FontID=0x0A000001 \"Picture: \"\n" +
                           ImageRecordText(bytes, type_of(source)) +
                           "TEXT FontID=0x0A000001 \" after it.\"\n");
    notes.push_back(Memo(notes.size(), "Picture " + source, {CdTextBody(stem + ".cdt")}, true));
    originals.push_back(bytes);
    const std::string file = "file" + stem + ".txt";
    testing::WriteFile(data_.File(file), "The file behind picture " + source + ".\n");
    icons += "HOTSPOTBEGIN Type=4 Flags=65544 DataLength=" + std::to_string(2 * file.size() + 2) +
             " \"" + file + "\\x00" + file + "\\x00\"\n" + ImageRecordText(bytes, type_of(source)) +
             "HOTSPOTEND\n";
    icon_body.push_back({{"name", "$FILE"}, {"attach", data_.File(file)}});
  }
  testing::WriteFile(data_.File("icons.cdt"), icons);
  icon_body.insert(icon_body.begin(), CdTextBody("icons.cdt"));
  notes.push_back(Memo(notes.size(), "Attachment icons", icon_body, true));
  ImportBox(data_, "mail.box", notes);
  data_.WriteIni({"QRVADebug=1", "QRVAInternetDomain=acme.example",
                  "QRVAMIMEProperties=AttachmentLinks='Yes'"});
  const testing::ProgramRun task = testing::RunProgram(QV_TASK_BIN, {"=" + data_.ini_path()});
  ASSERT_EQ(task.code, 0) << task.err;
  const std::string log = testing::ReadFile(data_.File("qv.log"));
  const std::vector<MemoState> after = ReadAll(notes.size());
  std::vector<std::string> paths;
  for (size_t n = 0; n < notes.size(); ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(after[n].body_type, TYPE_MIME_PART) << log;
    paths.push_back(data_.File("m" + std::to_string(n) + ".eml"));
    const testing::ProgramRun eml =
        testing::RunQvdb({"eml", "mail.box", UnidOf(n), "--out", paths.back()});
    ASSERT_EQ(eml.code, 0) << eml.err;
  }
  std::vector<std::string> args = {std::string(QV_SOURCE_DIR) + "/tests/export/check_related.py"};
  args.insert(args.end(), paths.begin(), paths.end());
  const testing::ProgramRun read = testing::RunProgram(testing::Python(), args);
  if (read.code == 77) GTEST_SKIP() << "python3 email, html5lib or Pillow not available";
  ASSERT_EQ(read.code, 0) << read.err;
  size_t at = 0;
  for (size_t n = 0; n < paths.size(); ++n) {
    SCOPED_TRACE(paths[n]);
    const size_t end = read.out.find('\n', at);
    const json found = json::parse(read.out.substr(at, end - at));
    at = end + 1;
    EXPECT_TRUE(found["defects"].empty()) << found["defects"].dump();
    std::map<std::string, int> parts;
    std::map<std::string, json> by_id;
    for (const json& image : found["images"]) {
      const std::string id = image["cid"].get<std::string>();
      ++parts[id];
      by_id[id] = image;
      EXPECT_TRUE(image["related"].get<bool>()) << id;
      bool shown = false;
      for (const json& cid : found["cids"]) shown = shown || cid.get<std::string>() == id;
      EXPECT_TRUE(shown) << "image part <" << id << "> is not shown";
    }
    for (const json& cid : found["cids"]) EXPECT_EQ(parts[cid.get<std::string>()], 1) << cid;
    if (n < originals.size()) {
      int graphics = 0;
      for (const auto& [id, image] : by_id) {
        if (id.rfind("_a", 0) == 0) {
          EXPECT_EQ(image["format"], "GIF") << id;
          continue;
        }
        ++graphics;
        EXPECT_EQ(Base64DecodeLenient(image["base64"].get<std::string>()), originals[n]) << id;
      }
      EXPECT_EQ(graphics, 1);
      for (const char* icon : {"_a_doclink", "_a_viewlink", "_a_dblink", "_an_anchorlink"})
        EXPECT_EQ(parts.count(icon), 1u) << icon;
    } else {
      // Each hotspot's icon, numbered in body order, drawn as a GIF.
      EXPECT_EQ(by_id.size(), images.size()) << read.out;
      for (size_t k = 1; k <= images.size(); ++k) {
        const std::string id = "ATTIMG_" + std::to_string(k);
        ASSERT_EQ(by_id.count(id), 1u) << id;
        EXPECT_EQ(by_id.at(id)["format"], "GIF") << id;
      }
    }
  }
}

// Held memos with tables convert in place through the task, and the HTML
// part Python's email reads holds each table whole: html5lib finds its rows
// and cells with their texts, a nested table inside its cell.
constexpr char kNestedTableBody[] =
    "TEXT FontID=0x0A000001 \"Nested below.\"\nPARAGRAPH\n"
    "TABLEBEGIN\n"
    "TABLECELL Row=0 Column=0 LeftMargin=0 RightMargin=2880\n"
    "TEXT FontID=0x0A000001 \"Outer A\"\n"
    "NESTEDTABLEBEGIN\n"
    "NESTEDTABLECELL Row=0 Column=0 LeftMargin=0 RightMargin=1440\n"
    "TEXT FontID=0x0A000001 \"Inner 1\"\n"
    "NESTEDTABLECELL Row=0 Column=1 LeftMargin=1440 RightMargin=2880\n"
    "TEXT FontID=0x0A000001 \"Inner 2\"\n"
    "NESTEDTABLEEND\n"
    "TABLECELL Row=0 Column=1 LeftMargin=2880 RightMargin=5760\n"
    "TEXT FontID=0x0A000001 \"Outer B\"\n"
    "TABLECELL Row=1 Column=0 LeftMargin=0 RightMargin=2880\n"
    "TEXT FontID=0x0A000001 \"Outer C\"\n"
    "TABLECELL Row=1 Column=1 LeftMargin=2880 RightMargin=5760\n"
    "TEXT FontID=0x0A000001 \"Outer D\"\n"
    "TABLEEND\nPARAGRAPH\nTEXT FontID=0x0A000001 \"After the table.\"\n";

TEST_F(MessageProcessorTest, HeldMemosWithTablesConvertWithTheirTablesWhole) {
  const std::string fixtures = std::string(QV_SOURCE_DIR) + "/tests/fixtures/mailbox/";
  testing::WriteFile(data_.File("nested.cdt"), kNestedTableBody);
  ImportBox(data_, "mail.box",
            json::array({Memo(0, "Quarterly figures",
                              {CdTextBody(fixtures + "memo-table.cdt"),
                               {{"name", "$FILE"}, {"attach", fixtures + "files/report.pdf"}}},
                              true),
                         Memo(1, "Nested", {CdTextBody("nested.cdt")}, true)}));
  const std::string log = Pass(data_, {"QRVADebug=1", "QRVAInternetDomain=acme.example"});
  const std::vector<MemoState> after = ReadAll(2);
  struct Want {
    const char* before;
    const char* after;
    // Per table in the order of its start tag: its rows, each its cells'
    // texts without white space.
    std::vector<std::vector<std::vector<std::string>>> tables;
  };
  const Want wants[] = {
      {"Quarterlyfiguresarebelow.",
       "Thefullreportisattached.",
       {{{"Region", "Sales"}, {"North", "1,234"}}}},
      {"Nestedbelow.",
       "Afterthetable.",
       {{{"OuterAInner1Inner2", "OuterB"}, {"OuterC", "OuterD"}}, {{"Inner1", "Inner2"}}}},
  };
  const std::string pages = data_.File("pages");
  std::filesystem::create_directories(pages);
  std::vector<std::string> bodies;
  for (size_t n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(after[n].routing_state, "");
    ASSERT_EQ(after[n].body_type, TYPE_MIME_PART) << log;
    const std::string eml = data_.File("m" + std::to_string(n) + ".eml");
    testing::WriteFile(eml, MemoMessage("mail.box", UnidOf(n)));
    const mime_test::Parsed parsed = mime_test::ParseMessage(eml);
    if (parsed.code == 77) GTEST_SKIP() << "python3 email not available";
    ASSERT_EQ(parsed.code, 0) << parsed.error;
    EXPECT_TRUE(parsed.Defects().empty()) << parsed.json.dump();
    const std::string html = parsed.LeafText("text/html");
    testing::WriteFile(pages + "/" + std::to_string(n) + ".html", html);
    bodies.push_back(mime_test::Squeezed(html));
    if (n != 0) continue;
    // The memo's report goes out as its attachment part, byte for byte.
    const testing::ProgramRun read = testing::RunProgram(
        testing::Python(), {std::string(QV_SOURCE_DIR) + "/tests/export/check_attachments.py", eml});
    ASSERT_EQ(read.code, 0) << read.err;
    const json found = json::parse(read.out);
    ASSERT_EQ(found["attachments"].size(), 1u) << read.out.substr(0, 400);
    EXPECT_EQ(found["attachments"][0]["filename"], "report.pdf");
    EXPECT_EQ(found["attachments"][0]["type"], "application/pdf");
    EXPECT_EQ(Base64DecodeLenient(found["attachments"][0]["data"].get<std::string>()),
              testing::ReadFile(fixtures + "files/report.pdf"));
  }
  const testing::ProgramRun run = testing::RunProgram(
      testing::Python(), {std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py", "tables-many", pages});
  if (run.code == 77) GTEST_SKIP() << "html5lib is not installed";
  ASSERT_EQ(run.code, 0) << run.err;
  const json result = json::parse(run.out);
  for (size_t n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    const json& page = result[std::to_string(n) + ".html"];
    EXPECT_TRUE(page["errors"].empty()) << page["errors"].dump();
    ASSERT_EQ(page["tables"].size(), wants[n].tables.size()) << bodies[n];
    for (size_t t = 0; t < wants[n].tables.size(); ++t) {
      EXPECT_EQ(page["tables"][t]["rows"].get<std::vector<std::vector<std::string>>>(),
                wants[n].tables[t]);
    }
    // The text around the table is there, before and after it.
    EXPECT_EQ(mime_test::MissingInOrder(bodies[n], {wants[n].before, "<table", "</table>",
                                                    wants[n].after}),
              std::vector<std::string>{});
  }
}

// The stored records of run01's body inside one section the section builder
// makes on a note of a scratch database, with the border style and title.
std::string SectionedBody(LSXLsiSession* session, DBHANDLE db, const std::string& body,
                          const char* border, const char* title) {
  NOTEHANDLE note = NULLHANDLE;
  EXPECT_EQ(NoteCreate(db, &note), NOERROR);
  for (const std::string& value : mime_test::StoredItemValues(body))
    EXPECT_EQ(ItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, value.data(), static_cast<DWORD>(value.size())),
              NOERROR);
  {
    VexilRTItem item(session);
    EXPECT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
    VexilRTChunk* chunk = item.DefineChunk("Everything");
    EXPECT_NE(chunk, nullptr);
    const std::string options = std::string("BorderStyle=") + border;
    if (chunk != nullptr) {
      EXPECT_EQ(chunk->MakeSection(title, nullptr, options.c_str()), NOERROR);
      EXPECT_EQ(chunk->status, 0);
    }
  }
  std::string stored;
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  for (STATUS st = NSFItemInfo(note, "Body", 4, &item, &type, &value, &length); st == NOERROR;
       st = NSFItemInfoNext(note, item, "Body", 4, &item, &type, &value, &length)) {
    const char* p = static_cast<const char*>(MemLock(value));
    if (length > 2) stored.append(p + 2, length - 2);
    MemUnlock(value);
  }
  NoteClose(note);
  return stored;
}

// Held memos whose Body is run01's content inside one builder section, one
// memo for each border style, and one of run01 as it stands, stored by qvdb
// import and converted by one pass of the Message Processor: each converts,
// Python's email finds no defect, and in the HTML part html5lib finds the
// section (container, header and content div), its title in the header and
// in the content div the whole text of run01's own page.
TEST_F(MessageProcessorTest, HeldMemosWithSectionsOfEveryStyleConvertWhole) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  const auto run01 = std::find_if(corpus.begin(), corpus.end(), [](const testing::CorpusRichTextItem& c) {
    return c.origin.find("run01") != std::string::npos;
  });
  if (run01 == corpus.end()) GTEST_SKIP() << "corpus not present";
  const struct {
    const char* border;
    unsigned style;  // the RTSection class it renders as
    const char* title;
    std::vector<std::string> shown;  // the title as the page shows it
  } styles[] = {
      {"Shadow", 0, "Shadow title", {"Shadowtitle"}},   {"None", 1, "None title", {"Nonetitle"}},
      {"Single", 2, "Single title", {"Singletitle"}},   {"Double", 3, "Double title", {"Doubletitle"}},
      {"Triple", 4, "Triple title", {"Tripletitle"}},   {"TWO", 5, "Two-line title", {"Two-linetitle"}},
      {"Caption", 6, "Caption title", {"Captiontitle"}}, {"Gradient", 7, "Gradient title", {"Gradienttitle"}},
      {"TAB", 8, "Tab title", {"Tabtitle"}},            {"DIAGTAB", 9, "Slanted title", {"Slantedtitle"}},
      {"PostReply", 10, "From me---Yesterday---Re: figures", {"Fromme", "Re:figures", "Yesterday"}},
  };
  json notes = json::array();
  {
    LSXLsiSession session;
    session.InitializeGlobalVariables();
    const std::string scratch = data_.File("sections.nsf");
    ASSERT_EQ(DbCreate(scratch.c_str(), "sections", nullptr), NOERROR);
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(DbOpen(scratch.c_str(), &db), NOERROR);
    for (size_t n = 0; n < std::size(styles); ++n) {
      const std::string stored = SectionedBody(&session, db, run01->bytes, styles[n].border, styles[n].title);
      notes.push_back(Memo(n, std::string("Section ") + styles[n].border, mime_test::CorpusBodyItems(stored), true));
    }
    DbClose(db);
  }
  // And run01 as it stands: its page's text is what each section holds.
  const size_t plain = std::size(styles);
  notes.push_back(Memo(plain, "Plain", mime_test::CorpusBodyItems(run01->bytes), true));
  ImportBox(data_, "mail.box", notes);
  const std::string log = Pass(data_, {"QRVADebug=1", "QRVAInternetDomain=acme.example"});
  const std::vector<MemoState> after = ReadAll(plain + 1);
  std::vector<std::string> paths;
  for (size_t n = 0; n <= plain; ++n) {
    SCOPED_TRACE(n < plain ? styles[n].border : "plain");
    EXPECT_EQ(after[n].routing_state, "");
    ASSERT_EQ(after[n].body_type, TYPE_MIME_PART) << log;
    EXPECT_EQ(after[n].version, "4.6");
    paths.push_back(data_.File("s" + std::to_string(n) + ".eml"));
    testing::WriteFile(paths.back(), MemoMessage("mail.box", UnidOf(n)));
  }
  const std::vector<mime_test::Parsed> parsed = mime_test::ParseMessages(paths);
  if (parsed.front().code == 77) GTEST_SKIP() << "python3 email not available";
  ASSERT_EQ(parsed.front().code, 0) << parsed.front().error;
  const std::string pages = data_.File("section-pages");
  std::filesystem::create_directories(pages);
  for (size_t n = 0; n <= plain; ++n) {
    EXPECT_TRUE(parsed[n].Defects().empty()) << n << parsed[n].json["defects"].dump();
    testing::WriteFile(pages + "/" + std::to_string(n) + ".html", parsed[n].LeafText("text/html"));
  }
  // html5lib reads each section: its container, the title in its header and
  // the content's texts in its content div.
  const testing::ProgramRun run = testing::RunProgram(
      testing::Python(), {std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py", "sections-many", pages});
  if (run.code == 77) GTEST_SKIP() << "html5lib is not installed";
  ASSERT_EQ(run.code, 0) << run.err;
  const json read = json::parse(run.out);
  const testing::ProgramRun texts = testing::RunProgram(
      testing::Python(), {std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py", "html-many", pages});
  ASSERT_EQ(texts.code, 0) << texts.err;
  const std::string run01_text = json::parse(texts.out).at(std::to_string(plain) + ".html")["text"];
  ASSERT_GT(run01_text.size(), 1000u);
  for (size_t n = 0; n < std::size(styles); ++n) {
    SCOPED_TRACE(styles[n].border);
    const json& page = read.at(std::to_string(n) + ".html");
    EXPECT_TRUE(page["errors"].empty()) << page["errors"].dump();
    EXPECT_TRUE(page["duplicate_ids"].empty()) << page["duplicate_ids"].dump();
    ASSERT_EQ(page["sections"].size(), 1u) << page.dump().substr(0, 1000);
    const json& section = page["sections"][0];
    EXPECT_EQ(section["class"], "RTSection" + std::to_string(styles[n].style));
    EXPECT_EQ(section["id"], "sctn1");
    EXPECT_EQ(mime_test::MissingInOrder(section["header"].get<std::string>(), styles[n].shown),
              std::vector<std::string>{});
    EXPECT_EQ(section["content"], run01_text);
  }
}

// Held memos whose Body is a corpus form, page or document body with
// fields, layout regions, layers, buttons, popups, computed text or embedded
// views, converted by one pass of the Message Processor. Each converts
// whole (Python's email finds no defect, the HTML's visible text holds every
// text record's text in order and the HTML what the row names, every cid:
// has exactly one image part and every image part its cid:) but a body of
// kUnconvertedCorpusBodies, which goes on unconverted, released, its Body as
// it came, with the line naming its picture no part can carry.
TEST_F(MessageProcessorTest, HeldFormBodiesConvertWholeOrGoOnWithTheirLine) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus not present";
  struct Row {
    std::string origin;
    std::vector<std::string> html;  // pieces of the HTML part, in order
  };
  std::vector<Row> rows = {
      {"form-buttonform.xml:$Body",
       {"<button", "I am a button", "</button>", "<button", "I am a common JS button", "</button>"}},
      {"doc-span.xml:Body", {"<abbr", "title=\"I am text popup\"", "dsfdf", "</abbr>"}},
      {"NamesList.page:$Body", {}},
      // A memo's Body shows its fields without values.
      {"form-activityreport.xml:$Body", {"View", "Profile", "View", "'s P.O.C. Profile"}},
      {"embedded_date.xml:$Body", {}},
      {"form-layout.xml:$Body",
       {"class=\"RTLayout\"", "I am layout text", "I am a layout button"}},
      {"embedded_view.xml:$Body", {"Layer_1", "Layer_2", "Layer_3"}},
      // "Process" stands in a paragraph hidden from Notes clients and the web.
      {"_2a Formula Console.form:$Body", {"<button", "Evaluate", "<button", "Evaluate"}},
      {"Link.form:$Body", {}},
      {"Post.form:$Body", {}},
      {"Comment.form:$Body", {}},
  };
  // Every other body with a field, a layout region or a layer.
  for (const testing::CorpusRichTextItem& body : corpus) {
    if (std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.origin == body.origin; }))
      continue;
    for (const testing::HostRecord& r : testing::StoredRecords(body.bytes)) {
      if (r.signature == SIG_CD_FIELD || r.signature == SIG_CD_LAYOUT || r.signature == SIG_CD_LAYER) {
        rows.push_back({body.origin, {}});
        break;
      }
    }
  }
  json notes = json::array();
  for (size_t n = 0; n < rows.size(); ++n) {
    const auto found = std::find_if(corpus.begin(), corpus.end(),
                                    [&](const auto& c) { return c.origin == rows[n].origin; });
    ASSERT_NE(found, corpus.end()) << rows[n].origin;
    notes.push_back(Memo(n, rows[n].origin, mime_test::CorpusBodyItems(found->bytes), true));
  }
  ImportBox(data_, "mail.box", notes);
  const std::vector<MemoState> before = ReadAll(rows.size());
  std::vector<std::string> unids;
  for (size_t n = 0; n < rows.size(); ++n) unids.push_back(UnidOf(n));
  std::vector<std::vector<std::string>> expected;
  ASSERT_NO_FATAL_FAILURE(mime_test::ExpectedTextsOfMemos("mail.box", unids, &expected));

  const std::string log = Pass(data_, {"QRVADebug=1", "QRVAInternetDomain=acme.example"});
  const std::vector<MemoState> after = ReadAll(rows.size());
  std::vector<size_t> converted;
  std::vector<std::string> paths;
  for (size_t n = 0; n < rows.size(); ++n) {
    SCOPED_TRACE(rows[n].origin);
    EXPECT_EQ(after[n].routing_state, "");
    EXPECT_FALSE(after[n].holding_items);
    char failed[128];
    std::snprintf(failed, sizeof failed, "Failed to process for Note 0x%x '%s'",
                  static_cast<unsigned>(after[n].id), rows[n].origin.c_str());
    if (after[n].body_type != TYPE_MIME_PART) {
      EXPECT_EQ(after[n].body_type, TYPE_COMPOSITE);
      EXPECT_EQ(after[n].body, before[n].body);
      EXPECT_EQ(after[n].version, "");
      ASSERT_NE(log.find(failed), std::string::npos) << log;
      // Only a body whose pictures no part can carry goes on unconverted.
      const std::string why = WhyNotConverted(log, failed);
      EXPECT_TRUE(PicturesWithoutPart(why)) << why;
      EXPECT_TRUE(std::find(kUnconvertedCorpusBodies.begin(), kUnconvertedCorpusBodies.end(),
                            rows[n].origin) != kUnconvertedCorpusBodies.end())
          << why;
      std::printf("  %s: not converted: %s\n", rows[n].origin.c_str(), why.c_str());
      continue;
    }
    EXPECT_EQ(after[n].version, "4.6");
    EXPECT_EQ(log.find(failed), std::string::npos);
    const std::string eml = data_.File("f" + std::to_string(n) + ".eml");
    testing::WriteFile(eml, MemoMessage("mail.box", UnidOf(n)));
    converted.push_back(n);
    paths.push_back(eml);
  }
  std::printf("%zu of %zu form bodies converted\n", converted.size(), rows.size());
  ASSERT_FALSE(converted.empty()) << log;

  const std::vector<mime_test::Parsed> parsed = mime_test::ParseMessages(paths);
  if (parsed.front().code == 77) GTEST_SKIP() << "python3 email not available";
  ASSERT_EQ(parsed.front().code, 0) << parsed.front().error;
  std::vector<std::string> args = {std::string(QV_SOURCE_DIR) + "/tests/export/check_related.py"};
  args.insert(args.end(), paths.begin(), paths.end());
  const testing::ProgramRun pictures = testing::RunProgram(testing::Python(), args);
  if (pictures.code == 77) GTEST_SKIP() << "python3 email, html5lib or Pillow not available";
  ASSERT_EQ(pictures.code, 0) << pictures.err;
  const std::string pages = data_.File("pages");
  std::filesystem::create_directories(pages);
  size_t line = 0;
  for (size_t k = 0; k < converted.size(); ++k) {
    const size_t n = converted[k];
    SCOPED_TRACE(rows[n].origin);
    const mime_test::Parsed& p = parsed[k];
    testing::WriteFile(pages + "/" + std::to_string(n) + ".html", p.LeafText("text/html"));
    EXPECT_TRUE(p.Defects().empty()) << p.json["defects"].dump();
    EXPECT_EQ(mime_test::MissingInOrder(mime_test::Squeezed(mime_test::VisibleText(p)), expected[n]),
              std::vector<std::string>{});
    const std::string html = Unwrapped(p.LeafText("text/html"));
    EXPECT_EQ(mime_test::MissingInOrder(html, rows[n].html), std::vector<std::string>{}) << html;
    const size_t end = pictures.out.find('\n', line);
    const json read = json::parse(pictures.out.substr(line, end - line));
    line = end + 1;
    std::map<std::string, int> parts;
    for (const json& image : read["images"]) ++parts[image["cid"].get<std::string>()];
    for (const json& cid : read["cids"])
      EXPECT_EQ(parts[cid.get<std::string>()], 1) << "cid:" << cid.get<std::string>();
    for (const auto& part : parts) {
      const bool named = std::any_of(read["cids"].begin(), read["cids"].end(),
                                     [&](const json& cid) { return cid == part.first; });
      EXPECT_TRUE(named) << "image part <" << part.first << "> is not referenced";
    }
  }
  // Headless Chromium loads every page with its body and the text html5lib
  // sees.
  const testing::ProgramRun chromium = testing::RunProgram(
      testing::Python(), {std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py", "chromium-many", pages});
  if (chromium.code == 77) GTEST_SKIP() << "chromium is absent";
  ASSERT_EQ(chromium.code, 0) << chromium.out << chromium.err;
  const json loaded = json::parse(chromium.out);
  for (size_t k = 0; k < converted.size(); ++k) {
    const size_t n = converted[k];
    SCOPED_TRACE(rows[n].origin);
    const std::string text = loaded.at(std::to_string(n) + ".html").get<std::string>();
    EXPECT_NE(text.rfind("ERR", 0), 0u) << text;
    EXPECT_EQ(mime_test::MissingInOrder(text, expected[n]), std::vector<std::string>{});
  }
}

// A file hotspot in qvdb's record text: the stored name and the file name,
// the hotspot holding a 1x1 GIF as its icon, or the name as text.
std::string FileHotspot(int type, const std::string& name, bool icon) {
  const std::string gif =
      "GRAPHIC DestSize.width=15 DestSize.height=15 Version=1\n"
      "IMAGEHEADER ImageType=1 Width=1 Height=1 ImageDataSize=43 SegCount=1\n"
      "IMAGESEGMENT DataSize=43 SegSize=44 "
      "\"GIF89a\\x01\\x00\\x01\\x00\\x80\\x00\\x00\\x00\\x00\\x00\\xff\\xff\\xff!\\xf9\\x04\\x01"
      "\\x00\\x00\\x00\\x00,\\x00\\x00\\x00\\x00\\x01\\x00\\x01\\x00\\x00\\x02\\x02D\\x01\\x00;\"\n";
  return "HOTSPOTBEGIN Type=" + std::to_string(type) + " Flags=65544 DataLength=" +
         std::to_string(2 * name.size() + 2) + " \"" + name + "\\x00" + name + "\\x00\"\n" +
         (icon ? gif : "TEXT FontID=0x0A000001 \"" + name + "\"\n") + "HOTSPOTEND\n";
}

// Held memos whose attached files sit behind file hotspots (two with an
// icon, of types 4 and 10, one of text alone), converted by the pass and
// read by Python's email: each attached file is one attachment part with
// its bytes; by default the HTML names each file in its note and shows no
// icon; with AttachmentLinks= each hotspot is a link naming an attachment
// part by its file name and an icon whose cid: names an image part, and
// every image part is shown.
TEST_F(MessageProcessorTest, AttachmentHotspotsNameThePartsOfTheirFiles) {
  const std::string fixtures = std::string(QV_SOURCE_DIR) + "/tests/fixtures/mailbox/";
  const std::map<std::string, std::string> files = {
      {"report.pdf", testing::ReadFile(fixtures + "files/report.pdf")},
      {"notes.txt", "Notes of the meeting.\n"},
      {"plain.txt", "A file without an icon.\n"},
      {"hidden.txt", "A file whose hotspot is hidden when read.\n"}};
  testing::WriteFile(data_.File("notes.txt"), files.at("notes.txt"));
  testing::WriteFile(data_.File("plain.txt"), files.at("plain.txt"));
  testing::WriteFile(data_.File("hidden.txt"), files.at("hidden.txt"));
  testing::WriteFile(data_.File("files.cdt"),
                     "PARAGRAPH\nTEXT FontID=0x0A000001 \"Two files: \"\n" + FileHotspot(4, "report.pdf", true) +
                         "TEXT FontID=0x0A000001 \" and \"\n" + FileHotspot(10, "notes.txt", true) +
                         "PARAGRAPH\nTEXT FontID=0x0A000001 \"One more: \"\n" +
                         FileHotspot(4, "plain.txt", false) + "PARAGRAPH\nTEXT FontID=0x0A000001 \"The end.\"\n" +
                         // A paragraph hidden when read: its hotspot shows no link and no icon.
                         "PABDEFINITION PABID=9 Flags=0x0010\nPARAGRAPH\nPABREFERENCE PABID=9\n" +
                         FileHotspot(4, "hidden.txt", true));
  struct Case {
    const char* box;
    std::vector<std::string> ini;
    bool links;
  };
  const Case cases[] = {{"notes.box", {}, false},
                        {"links.box", {"QRVAMIMEProperties=AttachmentLinks='Yes'"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    ImportBox(data_, c.box,
              json::array({Memo(0, "Files",
                                {CdTextBody("files.cdt"),
                                 {{"name", "$FILE"}, {"attach", fixtures + "files/report.pdf"}},
                                 {{"name", "$FILE"}, {"attach", data_.File("notes.txt")}},
                                 {{"name", "$FILE"}, {"attach", data_.File("plain.txt")}},
                                 {{"name", "$FILE"}, {"attach", data_.File("hidden.txt")}}},
                                true)}));
    std::vector<std::string> ini = {"QRVADebug=1", "QRVAInternetDomain=acme.example"};
    ini.insert(ini.end(), c.ini.begin(), c.ini.end());
    const std::string log = Pass(data_, ini, c.box);
    const std::vector<MemoState> after = ReadAll(1, c.box);
    ASSERT_EQ(after[0].body_type, TYPE_MIME_PART) << log;
    const std::string eml = data_.File(std::string(c.box) + ".eml");
    testing::WriteFile(eml, MemoMessage(c.box, UnidOf(0)));
    const testing::ProgramRun read = testing::RunProgram(
        testing::Python(), {std::string(QV_SOURCE_DIR) + "/tests/export/check_attachments.py", eml});
    if (read.code == 77) GTEST_SKIP() << "python3 email not available";
    ASSERT_EQ(read.code, 0) << read.err;
    const json found = json::parse(read.out);
    EXPECT_TRUE(found["defects"].empty()) << found["defects"].dump();
    // Each attached file: one attachment part, its bytes.
    std::map<std::string, int> parts;
    for (const json& a : found["attachments"]) {
      const std::string name = a["filename"].is_null() ? "" : a["filename"].get<std::string>();
      ++parts[name];
      ASSERT_EQ(files.count(name), 1u) << name;
      EXPECT_EQ(Base64DecodeLenient(a["data"].get<std::string>()), files.at(name)) << name;
    }
    for (const auto& [name, bytes] : files) EXPECT_EQ(parts[name], 1) << name;
    // Every picture the HTML shows by cid: is one image part, and every
    // image part is shown.
    std::map<std::string, int> shown;
    for (const json& src : found["srcs"]) {
      const std::string text = src.get<std::string>();
      if (text.rfind("cid:", 0) == 0) ++shown[text.substr(4)];
    }
    std::set<std::string> images;
    for (const json& image : found["images"]) {
      std::string cid = image["cid"].get<std::string>();
      if (cid.size() >= 2 && cid.front() == '<' && cid.back() == '>') cid = cid.substr(1, cid.size() - 2);
      EXPECT_TRUE(images.insert(cid).second) << "two parts <" << cid << ">";
      EXPECT_EQ(shown.count(cid), 1u) << "image part <" << cid << "> is not shown";
    }
    for (const auto& [cid, n] : shown) EXPECT_EQ(images.count(cid), 1u) << "cid:" << cid << " has no part";
    // The links name the attachment parts by their file names.
    std::vector<std::string> links;
    for (const json& href : found["hrefs"]) links.push_back(href.get<std::string>());
    const mime_test::Parsed parsed = mime_test::ParseMessage(eml);
    ASSERT_EQ(parsed.code, 0) << parsed.error;
    const std::string html = mime_test::Squeezed(parsed.LeafText("text/html"));
    if (c.links) {
      EXPECT_EQ(links, (std::vector<std::string>{"report.pdf", "notes.txt", "plain.txt"})) << html;
      EXPECT_EQ(shown.size(), 3u) << html;
    } else {
      EXPECT_EQ(links, std::vector<std::string>{}) << html;
      EXPECT_EQ(shown.size(), 0u) << html;
      EXPECT_EQ(mime_test::MissingInOrder(html, {"(Attachedfile:'report.pdf')", "(Attachedfile:'notes.txt')",
                                                 "(Attachedfile:'plain.txt')", "Theend."}),
                std::vector<std::string>{});
    }
  }
}

// Held memos with bad input for the attachment and image-resource stages,
// through one pass: hostile attachment names, a name too long to be found
// again, a truncated attachment object, resource references whose name
// runs past the record or whose database ($SourceDbPath names.nsf) is not
// allowed, and a name formula that fails. Each memo either converts, Python's
// email reading its message without a defect, every file one attachment
// part under its cleaned name with its bytes and every cid: one part, or
// goes on released and unconverted, its Body as it came, with the lines
// saying why.
TEST_F(MessageProcessorTest, BadAttachmentsAndResourceReferencesConvertCleanOrGoOnWhole) {
  using mime_test::StoredRecords;
  const std::string text = StoredRecords({mime_test::Paragraph(), mime_test::Text("Memo text.")});
  auto resources = [&](const std::vector<mime_test::HostRecord>& refs) {
    std::string stored = text;
    for (const mime_test::HostRecord& r : refs) stored += mime_test::GraphicRecord() + StoredRecords({r});
    return stored;
  };
  struct Case {
    const char* subject;
    std::string stored;  // the Body's records
    std::vector<std::pair<std::string, std::string>> files;  // stored name, bytes
    bool cut_object;          // one more $FILE whose header claims 5,000 bytes
    const char* source_db;    // $SourceDbPath, or null
    bool converts;
    std::vector<std::string> lines;                  // pieces of the memo's log lines
    std::map<std::string, std::string> attachments;  // shown name, bytes
    std::vector<std::string> empty_images;           // Content-IDs of empty image parts
  };
  const std::string long_name = std::string(296, 'n') + ".pdf";
  const std::vector<Case> cases = {
      {"Hostile names",
       text + StoredRecords(mime_test::FileHotspot("../../etc/passwd", "../../etc/passwd")),
       {{"a\r\nBcc: x.pdf", "%PDF-1.4 one"}, {"../../etc/passwd", "root:x:0:0"},
        {"dir\\sub\\q\"uote.pdf", "%PDF-1.4 quote"}},
       false, nullptr, true, {},
       {{"aBcc: x.pdf", "%PDF-1.4 one"}, {"passwd", "root:x:0:0"}, {"q\"uote.pdf", "%PDF-1.4 quote"}},
       {}},
      // The platform lists the name cut to 255 characters: no attachment
      // has that name, and the file would go out named without its
      // extension.
      {"A name of 300 characters", text, {{long_name, "long"}}, false, nullptr, false,
       {"cannot be read"}, {}, {}},
      // In place the part names the note's own object, nothing is read:
      // the message carries the bytes the object holds, as the note does.
      {"A truncated attachment object", text, {{"short.bin", "abc"}}, true, nullptr, true,
       {}, {{"short.bin", "abc"}, {"report.pdf", "abc"}}, {}},
      {"Resource references out of bounds",
       resources({mime_test::ResourceRef("a.gif", 0, 0, 0, 300), mime_test::ResourceRef("n.gif")}), {},
       false, "names.nsf", true,
       {"image resource 'a.gif' of record", "image resource 'n.gif' of record"}, {}, {}},
      {"A name formula that fails", resources({mime_test::ResourceRef("\x01\x02zz", 0, 0, 1)}), {},
       false, nullptr, false, {"has no name"}, {}, {}},
  };
  json notes = json::array();
  for (size_t n = 0; n < cases.size(); ++n) {
    notes.push_back(Memo(n, cases[n].subject, mime_test::CorpusBodyItems(cases[n].stored), true));
    if (cases[n].source_db != nullptr)
      notes.back()["items"].push_back({{"name", "$SourceDbPath"}, {"text", cases[n].source_db}});
  }
  ImportBox(data_, "mail.box", notes);
  {
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(DbOpen("mail.box", &db), NOERROR);
    for (size_t n = 0; n < cases.size(); ++n) {
      if (cases[n].files.empty()) continue;
      const UNID unid = UnidFromText(UnidOf(n));
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NoteOpenByUnid(db, &unid, 0, &note), NOERROR);
      for (size_t f = 0; f < cases[n].files.size(); ++f) {
        const std::string path = data_.File("file" + std::to_string(n) + "_" + std::to_string(f));
        testing::WriteFile(path, cases[n].files[f].second);
        ASSERT_EQ(AttachFile(note, "$FILE", path.c_str(), cases[n].files[f].first.c_str(), 0), NOERROR);
      }
      if (cases[n].cut_object) mime_test::AppendCutFileObject(note, "report.pdf", 5000);
      ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
      NoteClose(note);
    }
    DbClose(db);
  }
  const std::vector<MemoState> before = ReadAll(cases.size());

  const std::string log = Pass(data_, {"QRVADebug=1", "QRVAInternetDomain=acme.example"});
  const std::vector<MemoState> after = ReadAll(cases.size());
  std::vector<std::string> paths;
  std::vector<size_t> converted;
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.subject);
    EXPECT_EQ(after[n].routing_state, "");
    EXPECT_FALSE(after[n].holding_items);
    for (const std::string& line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    char failed[96];
    std::snprintf(failed, sizeof failed, "Failed to process for Note 0x%x '%s'",
                  static_cast<unsigned>(after[n].id), c.subject);
    if (!c.converts) {
      EXPECT_EQ(after[n].body_type, TYPE_COMPOSITE);
      EXPECT_EQ(after[n].body, before[n].body);
      EXPECT_EQ(after[n].version, "");
      EXPECT_NE(log.find(failed), std::string::npos) << log;
      continue;
    }
    ASSERT_EQ(after[n].body_type, TYPE_MIME_PART) << log;
    EXPECT_EQ(after[n].version, "4.6");
    EXPECT_EQ(log.find(failed), std::string::npos) << log;
    const std::string message = MemoMessage("mail.box", UnidOf(n));
    // A name's line end starts no header line of its own.
    EXPECT_EQ(message.find("\nBcc:"), std::string::npos);
    paths.push_back(data_.File("bad" + std::to_string(n) + ".eml"));
    testing::WriteFile(paths.back(), message);
    converted.push_back(n);
  }
  ASSERT_FALSE(paths.empty()) << log;
  std::vector<std::string> args = {std::string(QV_SOURCE_DIR) + "/tests/export/check_attachments.py"};
  args.insert(args.end(), paths.begin(), paths.end());
  const testing::ProgramRun read = testing::RunProgram(testing::Python(), args);
  if (read.code == 77) GTEST_SKIP() << "python3 email not available";
  ASSERT_EQ(read.code, 0) << read.err;
  size_t at = 0;
  for (size_t n : converted) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.subject);
    const size_t end = read.out.find('\n', at);
    const json found = json::parse(read.out.substr(at, end - at));
    at = end + 1;
    EXPECT_TRUE(found["defects"].empty()) << found["defects"].dump();
    std::map<std::string, std::string> attachments;
    for (const json& a : found["attachments"])
      attachments[a["filename"].get<std::string>()] = Base64DecodeLenient(a["data"].get<std::string>());
    EXPECT_EQ(found["attachments"].size(), c.attachments.size()) << found["attachments"].dump();
    EXPECT_TRUE(attachments == c.attachments) << found["attachments"].dump();
    std::vector<std::string> empty_images;
    for (const json& image : found["images"]) {
      EXPECT_EQ(image["data"], "");
      empty_images.push_back(image["cid"].get<std::string>());
    }
    EXPECT_EQ(empty_images, c.empty_images);
    std::set<std::string> cids;
    for (const json& src : found["srcs"]) {
      const std::string ref = src.get<std::string>();
      if (ref.rfind("cid:", 0) == 0) cids.insert("<" + ref.substr(4) + ">");
    }
    EXPECT_EQ(cids, std::set<std::string>(c.empty_images.begin(), c.empty_images.end()));
  }
}

// The demo mail box's memos exported to files by ExportToMIME before the
// pass carry the parts the pass writes into them: the same attachment and
// image parts (name, type, Content-ID, bytes) and the same kinds of leaf
// parts in the same order.
TEST_F(MessageProcessorTest, DemoMemosExportWithThePartsThePassWrites) {
  const std::string fixtures = std::string(QV_SOURCE_DIR) + "/tests/fixtures/mailbox/";
  ASSERT_EQ(testing::RunQvdb({"create", "mail.box"}).code, 0);
  testing::ProgramRun r = testing::RunQvdb({"import", "mail.box", fixtures + "mail.box.json"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = testing::RunProgram(QVDB_BIN, {"hold", "mail.box", "--all"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The rich-text memo with its report, and the plain-text one.
  const std::vector<std::string> unids = {"0F1E2D3C4B5A69788796A5B4C3D2E1F0", "00000000000000010000000000000002"};
  std::vector<std::string> paths;
  {
    LSXLsiSession session;
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(DbOpen("mail.box", &db), NOERROR);
    for (const std::string& unid_text : unids) {
      SCOPED_TRACE(unid_text);
      const UNID unid = UnidFromText(unid_text);
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NoteOpenByUnid(db, &unid, 0, &note), NOERROR);
      {
        VexilRTItem item(&session);
        EXPECT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
        paths.push_back(data_.File(unid_text + ".mht"));
        item.ExportToMIME(paths.back().c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
        EXPECT_EQ(item.status, 0);
      }
      NoteClose(note);
    }
    DbClose(db);
  }
  const std::string log = Pass(data_, {"QRVADebug=1", "QRVAInternetDomain=acme.example"});
  for (const std::string& unid_text : unids) {
    paths.push_back(data_.File(unid_text + ".eml"));
    testing::WriteFile(paths.back(), MemoMessage("mail.box", unid_text));
  }
  std::vector<std::string> args = {std::string(QV_SOURCE_DIR) + "/tests/export/check_attachments.py"};
  args.insert(args.end(), paths.begin(), paths.end());
  const testing::ProgramRun read = testing::RunProgram(testing::Python(), args);
  if (read.code == 77) GTEST_SKIP() << "python3 email not available";
  ASSERT_EQ(read.code, 0) << read.err;
  std::vector<json> found;
  for (size_t at = 0; at < read.out.size();) {
    const size_t end = read.out.find('\n', at);
    found.push_back(json::parse(read.out.substr(at, end - at)));
    at = end == std::string::npos ? read.out.size() : end + 1;
  }
  ASSERT_EQ(found.size(), paths.size());
  for (size_t n = 0; n < unids.size(); ++n) {
    SCOPED_TRACE(unids[n]);
    const json& exported = found[n];
    const json& stored = found[n + unids.size()];
    EXPECT_TRUE(exported["defects"].empty()) << exported["defects"].dump();
    EXPECT_TRUE(stored["defects"].empty()) << stored["defects"].dump();
    EXPECT_EQ(exported["attachments"], stored["attachments"]);
    EXPECT_EQ(exported["images"], stored["images"]);
    std::vector<std::string> kinds[2];
    for (int k = 0; k < 2; ++k) {
      const mime_test::Parsed parsed = mime_test::ParseMessage(paths[n + k * unids.size()]);
      ASSERT_EQ(parsed.code, 0) << parsed.error;
      for (const json& part : parsed.json["parts"])
        if (!part.value("multipart", false)) kinds[k].push_back(part["type"].get<std::string>());
    }
    EXPECT_EQ(kinds[0], kinds[1]);
  }
  EXPECT_EQ(found[0]["attachments"].size(), 1u) << log;
}

// The status line of a pass over 2,000 memos: its count moves on with every
// memo, and the status file is written at most about once a second (and
// for each change other than of the count), not once a memo.
TEST_F(MessageProcessorTest, APassOverTwoThousandMemosWritesTheStatusFileAboutOnceASecond) {
  constexpr size_t kMemos = 2000;
  json notes = json::array();
  for (size_t n = 0; n < kMemos; ++n)
    notes.push_back(Memo(n, "Memo " + std::to_string(n), {CdTextBody("text.cdt")}, true));
  ImportBox(data_, "mail.box", notes);
  const unsigned long before = TaskStatusFileWrites();
  const auto start = std::chrono::steady_clock::now();
  Pass(data_, {"QRVADebug=0", "QRVAInternetDomain=acme.example"});
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  const unsigned long writes = TaskStatusFileWrites() - before;
  // The pass's own lines (ready, the first count, the end) besides one a second.
  constexpr unsigned long kChangedLines = 8;
  EXPECT_LE(writes, static_cast<unsigned long>(seconds) + 1 + kChangedLines) << seconds << " s";
  EXPECT_GT(writes, 0u);
  size_t converted = 0;
  for (const MemoState& m : ReadAll(kMemos)) converted += m.body_type == TYPE_MIME_PART ? 1 : 0;
  EXPECT_EQ(converted, kMemos);
}

// A spilled body is held in memory, never in a file: the pass runs with a
// temporary folder that takes no files.
TEST_F(MessageProcessorTest, ABodyStaysInItsPartItemsUntilItOutgrowsTheWritersBuffer) {
  struct Case {
    const char* subject;
    int paragraphs;
    bool spilled;  // the HTML body went into an attached file
  } cases[] = {
      {"A body of about 30 KB", 230, false},
      {"A body of several times the buffer", 2000, true},
  };
  // A stored item holds at most 64 KB: a long body is several Body items.
  constexpr int kParagraphsPerItem = 400;
  json notes = json::array();
  for (size_t n = 0; n < std::size(cases); ++n) {
    std::vector<json> body;
    for (int from = 0; from < cases[n].paragraphs; from += kParagraphsPerItem) {
      const std::string file = "long" + std::to_string(n) + "-" + std::to_string(from) + ".cdt";
      testing::WriteFile(data_.File(file),
                         Paragraphs(from, std::min(from + kParagraphsPerItem, cases[n].paragraphs)));
      body.push_back(CdTextBody(file));
    }
    notes.push_back(Memo(n, cases[n].subject, body, true));
  }
  ImportBox(data_, "mail.box", notes);
  // A folder below a plain file: no file can be made there, not even by
  // root.
  testing::WriteFile(data_.File("not-a-folder"), "x");
  const std::string log =
      Pass(data_, {"QRVADebug=1", "QRVAInternetDomain=acme.example",
                   "QuorvantaTempDirectory=" + data_.File("not-a-folder") + "/temp"});
  EXPECT_EQ(testing::ReadFile(data_.File("not-a-folder")), "x");
  const std::vector<MemoState> after = ReadAll(std::size(cases));
  std::vector<std::string> paths;
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.subject);
    const MemoState& a = after[n];
    ASSERT_EQ(a.body_type, TYPE_MIME_PART) << log;
    EXPECT_EQ(a.missing_attachments, std::vector<std::string>{});
    EXPECT_EQ(a.spilled_bodies.empty(), !c.spilled);
    if (!c.spilled) EXPECT_GT(a.body.size(), 30000u);
    for (const std::string& body : a.spilled_bodies) {
      for (size_t at = body.find('\n'); at != std::string::npos; at = body.find('\n', at + 1))
        ASSERT_TRUE(at > 0 && body[at - 1] == '\r') << "a bare LF at " << at;
    }
    paths.push_back(data_.File("long" + std::to_string(n) + ".eml"));
    testing::WriteFile(paths.back(), MemoMessage("mail.box", UnidOf(n)));
  }
  const std::vector<mime_test::Parsed> parsed = mime_test::ParseMessages(paths);
  if (parsed.front().code == 77) GTEST_SKIP() << "python3 email not available";
  for (size_t n = 0; n < std::size(cases); ++n) {
    SCOPED_TRACE(cases[n].subject);
    const mime_test::Parsed& p = parsed[n];
    ASSERT_EQ(p.code, 0) << p.error;
    EXPECT_TRUE(p.Defects().empty()) << p.json.dump();
    const std::string last = "Paragraph " + std::to_string(cases[n].paragraphs - 1) + " of";
    EXPECT_EQ(mime_test::MissingInOrder(p.LeafText("text/html"), {"Paragraph 0 of", last}),
              std::vector<std::string>{});
  }
}

// Whether the text is well-formed UTF-8.
bool ValidUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > text.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// The number item a memo carries while transient failures keep it held.
double TransientTries(const std::string& unid_text) {
  DBHANDLE db = NULLHANDLE;
  EXPECT_EQ(DbOpen("mail.box", &db), NOERROR);
  const UNID unid = UnidFromText(unid_text);
  NOTEHANDLE note = NULLHANDLE;
  double tries = 0;
  if (NoteOpenByUnid(db, &unid, 0, &note) == NOERROR) {
    if (!ItemGetNumber(note, kQVTransientTriesItem, &tries)) tries = 0;
    NoteClose(note);
  }
  DbClose(db);
  return tries;
}

// Appends that pass before the part of a memo of the transient-failure
// table.
int g_appends_before_part = 0;

// A failure of the box, the disk or the temporary directory says nothing
// about the mail: the memo stays held with its body as it came, and the next
// pass, once the cause is gone, converts it. A run of such failures ends the
// pass early with one line.
TEST_F(MessageProcessorTest, TransientFailuresKeepTheMemoHeldAndTheNextPassConvertsIt) {
  enum class Cause { kWriteLock, kNoMemoryForEveryMemo, kNoMemory };
  struct Case {
    const char* what;
    Cause cause;
    size_t memos;
    std::string line;        // said for each memo kept held
    size_t held_lines;       // memos the first pass tried before it stopped
    bool stop_line;          // the pass ended early with a line
  };
  const std::vector<Case> cases = {
      {"a write lock held by another connection through the whole pass", Cause::kWriteLock, 1,
       "stays held for a later pass (try 1 of 5): Object is locked", 1, false},
      {"memory not had for the part of every memo", Cause::kNoMemoryForEveryMemo, 5,
       "stays held for a later pass (try 1 of 5): Insufficient memory", 3, true},
      {"memory not had for an item", Cause::kNoMemory, 1,
       "stays held for a later pass (try 1 of 5): Insufficient memory", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDataDir dir;
    json notes = json::array();
    for (size_t n = 0; n < c.memos; ++n) {
      // Bodies of several times the writer's buffer: they must spill.
      std::vector<json> body;
      for (int from = 0; from < 1200; from += 400) {
        const std::string file = "long" + std::to_string(from) + ".cdt";
        testing::WriteFile(dir.File(file), Paragraphs(from, from + 400));
        body.push_back(CdTextBody(file));
      }
      notes.push_back(Memo(n, "Memo " + std::to_string(n), body, true));
    }
    ImportBox(dir, "mail.box", notes);
    const std::vector<MemoState> before = ReadAll(c.memos);

    std::vector<std::string> ini = {"QRVADebug=0"};
    sqlite3* holder = nullptr;
    if (c.cause == Cause::kWriteLock) {
      ASSERT_EQ(sqlite3_open(dir.File("mail.box").c_str(), &holder), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    } else {
      // The memo's items as it is opened, the two routing items its release
      // writes, the two header items of the conversion; then the part.
      g_appends_before_part = ItemCount(UnidOf(0)) + 2 + 2;
      PlatformFailItemAppendAfter(g_appends_before_part);
      // The save that keeps a memo held is the last write of its pass: the
      // next memo (made alike) fails at its part too.
      if (c.cause == Cause::kNoMemoryForEveryMemo)
        NsfSetUpdateTestHook([] { PlatformFailItemAppendAfter(g_appends_before_part); });
    }
    std::string log = Pass(dir, ini);
    NsfSetUpdateTestHook(nullptr);
    PlatformFailItemAppendAfter(-1);
    if (holder != nullptr) {
      sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(holder);
    }

    EXPECT_EQ(CountOf(log, c.line), c.held_lines) << log;
    EXPECT_EQ(CountOf(log, "Stopping the pass over 'mail.box' after 3 failures in a row"),
              c.stop_line ? 1u : 0u)
        << log;
    // One line for each memo at most, besides the stop line and the
    // directory's own line.
    EXPECT_LE(CountOf(log, "\n"), c.held_lines + 3) << log;
    EXPECT_EQ(log.find("saved anyway"), std::string::npos) << log;
    std::vector<MemoState> after = ReadAll(c.memos);
    for (size_t n = 0; n < c.memos; ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(after[n].body_type, TYPE_COMPOSITE);
      EXPECT_EQ(after[n].body, before[n].body);
      EXPECT_TRUE(after[n].holding_items);
      EXPECT_EQ(after[n].routing_state, "HOLD");
    }
    if (c.cause != Cause::kWriteLock) EXPECT_EQ(TransientTries(UnidOf(0)), 1.0);

    // The cause gone, the next pass converts every memo and the count goes
    // with the hold.
    log = Pass(dir, {"QRVADebug=0"});
    after = ReadAll(c.memos);
    for (size_t n = 0; n < c.memos; ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(after[n].body_type, TYPE_MIME_PART) << log;
      EXPECT_FALSE(after[n].holding_items);
      EXPECT_EQ(TransientTries(UnidOf(n)), 0.0);
    }
  }
}

// The task itself (nQVDelvane64, built with the sanitizers) on a held memo
// whose picture is too large for its part and goes into an attachment of
// the note, with QuorvantaTempDirectory naming a folder that is not there:
// the picture is attached from memory, so the memo converts in the first
// run with no sanitizer report and nothing is made where the folder would
// be, and the message `qvdb eml` writes holds the picture's bytes whole.
TEST_F(MessageProcessorTest, AMemoWithALargePictureConvertsWithoutATemporaryFolder) {
  std::string gif = "GIF89a\x14\x00\x14\x00";
  for (size_t k = gif.size(); k < 40000; ++k) gif += static_cast<char>(k * 7 % 251);
  testing::WriteFile(data_.File("image.cdt"),
                     "PARAGRAPH\nTEXT FontID=0x0A000001 \"Picture: \"\n" + ImageRecordText(gif, 1) +
                         "TEXT FontID=0x0A000001 \" after it.\"\n");
  json notes = json::array();
  notes.push_back(Memo(0, "Large picture", {CdTextBody("image.cdt")}, true));
  ImportBox(data_, "mail.box", notes);
  const std::string folder = data_.File("missing/folder");
  data_.WriteIni({"QRVADebug=0", "QuorvantaTempDirectory=" + folder});
  const testing::ProgramRun task = testing::RunProgram(QV_TASK_BIN, {"=" + data_.ini_path()});
  ASSERT_EQ(task.code, 0) << task.err;
  for (const char* report : {"AddressSanitizer", "runtime error", "LeakSanitizer"})
    EXPECT_EQ(task.err.find(report), std::string::npos) << task.err;
  const std::string log = testing::ReadFile(data_.File("qv.log"));
  EXPECT_NE(log.find("1 held, 1 converted"), std::string::npos) << log;
  const std::vector<MemoState> after = ReadAll(1);
  ASSERT_EQ(after[0].body_type, TYPE_MIME_PART) << log;
  EXPECT_FALSE(after[0].holding_items);
  EXPECT_FALSE(std::filesystem::exists(data_.File("missing"))) << "nothing made for the picture";
  const std::string eml = data_.File("large.eml");
  const testing::ProgramRun out = testing::RunQvdb({"eml", "mail.box", UnidOf(0), "--out", eml});
  ASSERT_EQ(out.code, 0) << out.err;
  std::string message = testing::ReadFile(eml);
  std::erase(message, '\r');
  const size_t header = message.find("Content-Type: image/gif");
  ASSERT_NE(header, std::string::npos) << message;
  const size_t body = message.find("\n\n", header);
  ASSERT_NE(body, std::string::npos);
  const size_t end = message.find("\n--", body + 2);
  EXPECT_EQ(Base64DecodeLenient(message.substr(body + 2, end - body - 2)), gif);
}

// A memo kept held through its tries goes on unconverted, whole, with a line
// saying so; one that was never held goes on untouched.
TEST_F(MessageProcessorTest, AMemoThatUsedItsTriesGoesOnUnconverted) {
  json notes = json::array();
  json memo = Memo(0, "Tried often", {CdTextBody("text.cdt")}, true);
  memo["items"].push_back({{"name", kQVTransientTriesItem}, {"number", 4}});
  notes.push_back(memo);
  ImportBox(data_, "mail.box", notes);
  const std::vector<MemoState> before = ReadAll(1);
  PlatformFailItemAppendAfter(ItemCount(UnidOf(0)) + 2 + 2);
  const std::string log = Pass(data_, {"QRVADebug=0"});
  PlatformFailItemAppendAfter(-1);
  EXPECT_NE(log.find("'Tried often' failed in 5 passes; it goes on unconverted: Insufficient memory"),
            std::string::npos)
      << log;
  const std::vector<MemoState> after = ReadAll(1);
  EXPECT_EQ(after[0].body, before[0].body);
  EXPECT_FALSE(after[0].holding_items);
  EXPECT_EQ(TransientTries(UnidOf(0)), 0.0);
}

// The Subject in a log line: UTF-8 whatever its stored form, every control
// character escaped so that it cannot forge a line, cut at a whole character.
TEST(LogTextTest, TextsFromMailGoIntoTheLogAsOneUtf8Line) {
  struct Case {
    const char* what;
    std::string utf8;  // as qvdb imports it (into LMBCS)
    std::string want;
  } cases[] = {
      {"plain", "Hello", "Hello"},
      {"CR LF forging a task line", "Hi\r\n2024-01-01 00:00:00 [1:1] QVDelvane: Shutdown",
       "Hi\\r\\n2024-01-01 00:00:00 [1:1] QVDelvane: Shutdown"},
      {"tab, NUL-free controls and DEL", std::string("a\tb\x01" "c\x7F"), "a\\tb\\x01c\\x7F"},
      {"accented Latin", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln"},
      {"CJK", "\xE4\xBC\x9A\xE8\xAD\xB0", "\xE4\xBC\x9A\xE8\xAD\xB0"},
      {"a line separator", "a\xE2\x80\xA8" "b", "a\\u2028b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char lmbcs[1024];
    const DWORD n = CsetTranslateMode(CSET_MODE_NATIVE_TO_LMBCS, c.utf8.data(),
                                      static_cast<DWORD>(c.utf8.size()), lmbcs, sizeof lmbcs);
    char out[kLogTextSize];
    FormatLogText(lmbcs, n, out, sizeof out);
    EXPECT_EQ(std::string(out), c.want);
  }
  // A long text is cut after kLogTextChars characters, never inside one.
  std::string lmbcs_long;
  {
    const std::string utf8 = [] {
      std::string t;
      for (int i = 0; i < 200; ++i) t += "\xC3\xA9";
      return t;
    }();
    char lmbcs[2048];
    const DWORD n = CsetTranslateMode(CSET_MODE_NATIVE_TO_LMBCS, utf8.data(),
                                      static_cast<DWORD>(utf8.size()), lmbcs, sizeof lmbcs);
    lmbcs_long.assign(lmbcs, n);
  }
  char out[kLogTextSize];
  FormatLogText(lmbcs_long.data(), lmbcs_long.size(), out, sizeof out);
  std::string want;
  for (size_t i = 0; i < kLogTextChars; ++i) want += "\xC3\xA9";
  EXPECT_EQ(std::string(out), want);
  char small[8];
  FormatLogText(lmbcs_long.data(), lmbcs_long.size(), small, sizeof small);
  EXPECT_EQ(std::string(small), "\xC3\xA9\xC3\xA9\xC3\xA9");
}

// Subjects with CR LF and with text beyond ASCII: each memo gives one UTF-8
// line of its own.
TEST_F(MessageProcessorTest, SubjectsGoIntoTheLogAsOneUtf8LineEach) {
  json notes = json::array();
  notes.push_back(Memo(0, "Forged\r\n2024-01-01 00:00:00 [1:1] QVDelvane: Shutdown",
                       {CdTextBody("text.cdt")}, true));
  notes.push_back(Memo(1, "Gr\xC3\xBC\xC3\x9F" "e", {CdTextBody("text.cdt")}, true));
  ImportBox(data_, "mail.box", notes);
  const std::string log = Pass(data_, {"QRVADebug=1"});
  EXPECT_NE(log.find("'Forged\\r\\n2024-01-01 00:00:00 [1:1] QVDelvane: Shutdown'..."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("'Gr\xC3\xBC\xC3\x9F" "e'..."), std::string::npos) << log;
  EXPECT_EQ(CountOf(log, "Shutdown"), 1u);
  EXPECT_EQ(CountOf(log, "Processing rich text email"), 2u);
  EXPECT_TRUE(ValidUtf8(log)) << log;
}

// A memo that cannot be read is said with its note id and passed over; the
// memos after it are converted. A box whose notes cannot be listed is said.
TEST_F(MessageProcessorTest, AMemoThatCannotBeReadIsSaidAndPassedOver) {
  struct Case {
    const char* what;
    bool damaged_row;  // the first memo's stored originator id cut short
  };
  const Case cases[] = {
      {"the first memo cannot be loaded", false},
      {"the box's list of notes cannot be read", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDataDir dir;
    testing::WriteFile(dir.File("text.cdt"), kTextBody);
    json notes = json::array();
    for (size_t n = 0; n < 3; ++n)
      notes.push_back(Memo(n, "Memo " + std::to_string(n), {CdTextBody("text.cdt")}, true));
    ImportBox(dir, "mail.box", notes);
    const std::vector<MemoState> before = ReadAll(3);
    if (c.damaged_row) {
      sqlite3* sql = nullptr;
      ASSERT_EQ(sqlite3_open(dir.File("mail.box").c_str(), &sql), SQLITE_OK);
      const std::string damage =
          "UPDATE notes SET oid = x'01' WHERE note_id = " + std::to_string(before[0].id);
      ASSERT_EQ(sqlite3_exec(sql, damage.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(sql);
    } else {
      PlatformFailNextItemAppends(1);  // the first item the pass loads
    }
    const std::string log = Pass(dir, {"QRVADebug=0"});
    PlatformFailNextItemAppends(0);
    char id_text[16];
    std::snprintf(id_text, sizeof id_text, "0x%x", before[0].id);
    const std::string line =
        c.damaged_row
            ? "QVDelvane: Unable to look through the mail box 'mail.box': Stored data is damaged"
            : std::string("Unable to open Note ") + id_text +
                  " in 'mail.box'; passed over: Insufficient memory";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    if (!c.damaged_row) {
      const std::vector<MemoState> after = ReadAll(3);
      EXPECT_TRUE(after[0].holding_items);
      EXPECT_EQ(after[0].sequence, before[0].sequence);
      EXPECT_EQ(after[1].body_type, TYPE_MIME_PART) << log;
      EXPECT_EQ(after[2].body_type, TYPE_MIME_PART) << log;
    }
  }
}

// Another writer saves the memo (a re-import with a new Subject) while its
// conversion runs: the conversion's save is refused, the memo stays as the
// other writer left it, and the line says so.
int g_races = 0;
STATUS ReimportDuringTheSave(EMEventRecord* record) {
  if (g_races++ > 0) return EM_CONTINUE;
  const NOTEHANDLE converting = static_cast<NOTEHANDLE>(record->Args[0]);
  DBHANDLE db = NULLHANDLE;
  NOTEID id = 0;
  NoteGetInfo(converting, _NOTE_DB, &db);
  NoteGetInfo(converting, _NOTE_ID, &id);
  NOTEHANDLE other = NULLHANDLE;
  if (NoteOpenEx(db, id, OPEN_RAW_MIME, &other) != NOERROR) return EM_CONTINUE;
  ItemSetText(other, "Subject", "New subject", MAXWORD_LEN);
  NSFNoteUpdate(other, UPDATE_FORCE);
  NoteClose(other);
  return EM_CONTINUE;
}

TEST_F(MessageProcessorTest, AMemoSavedElsewhereDuringItsConversionKeepsThatSave) {
  json notes = json::array();
  notes.push_back(Memo(0, "Old subject", {CdTextBody("text.cdt")}, true));
  ImportBox(data_, "mail.box", notes);
  const std::vector<MemoState> before = ReadAll(1);
  WORD recursion = 0;
  ASSERT_EQ(HookNewRecursionId(&recursion), NOERROR);
  DHANDLE registration = NULLHANDLE;
  g_races = 0;
  ASSERT_EQ(HookRegister(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, ReimportDuringTheSave, recursion,
                         &registration),
            NOERROR);
  const std::string log = Pass(data_, {"QRVADebug=0"});
  HookDeregister(registration);
  EXPECT_GE(g_races, 1);
  EXPECT_NE(log.find("' changed by another process; left to it"), std::string::npos) << log;
  EXPECT_EQ(log.find("saved anyway"), std::string::npos) << log;
  const std::vector<MemoState> after = ReadAll(1);
  EXPECT_EQ(after[0].body_type, TYPE_COMPOSITE);
  EXPECT_EQ(after[0].body, before[0].body);
  EXPECT_TRUE(after[0].holding_items);
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen("mail.box", &db), NOERROR);
  const UNID unid = UnidFromText(UnidOf(0));
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteOpenByUnid(db, &unid, 0, &note), NOERROR);
  char subject[32] = {};
  ItemGetText(note, "Subject", subject, sizeof subject);
  EXPECT_STREQ(subject, "New subject");
  NoteClose(note);
  DbClose(db);
  // The next pass converts the memo as the other writer left it.
  Pass(data_, {"QRVADebug=0"});
  EXPECT_EQ(ReadAll(1)[0].body_type, TYPE_MIME_PART);
}

// Deposits through the mail hook while a pass converts: at each of the
// first memos' saves (their conversion done, the pass in its midst) qvrouter
// deposits 50 memos into the same box, and this pass waits for it to end.
// No write lock is held meanwhile, so every deposit is stored.
std::string g_ini;
std::string g_dir;
std::vector<testing::ProgramRun> g_deposits;
STATUS DepositDuringThePass(EMEventRecord*) {
  if (g_deposits.size() >= 4) return EM_CONTINUE;
  const std::string file = g_dir + "/deposit" + std::to_string(g_deposits.size()) + ".json";
  json notes = json::array();
  for (size_t n = 0; n < 50; ++n)
    notes.push_back(Memo(1000 + g_deposits.size() * 50 + n, "Deposit", {CdTextBody("text.cdt")}, false));
  testing::WriteFile(file, json{{"notes", notes}}.dump());
  g_deposits.push_back(testing::RunProgram(QVROUTER_BIN, {"=" + g_ini, QV_MAILHOOK, "mail.box", file}));
  return EM_CONTINUE;
}

TEST_F(MessageProcessorTest, DepositsDuringAPassAreAllStored) {
  json notes = json::array();
  for (size_t n = 0; n < 16; ++n)
    notes.push_back(Memo(n, "Memo " + std::to_string(n), {CdTextBody("picture.cdt")}, true));
  ImportBox(data_, "mail.box", notes);
  WORD recursion = 0;
  ASSERT_EQ(HookNewRecursionId(&recursion), NOERROR);
  DHANDLE registration = NULLHANDLE;
  g_deposits.clear();
  g_ini = data_.ini_path();
  g_dir = data_.File("");
  ASSERT_EQ(HookRegister(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, DepositDuringThePass, recursion, &registration),
            NOERROR);
  const std::string log = Pass(data_, {"KitType=2", "QRVADebug=0", "QRVAMultiProcess=1"});
  HookDeregister(registration);
  ASSERT_EQ(g_deposits.size(), 4u) << log;
  for (const testing::ProgramRun& r : g_deposits) {
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(CountOf(r.out, "stored NT"), 50u) << r.out;
    EXPECT_EQ(CountOf(r.out, "refused"), 0u) << r.out;
  }
  // The pass converted its memos; the deposits are in the box, held for
  // the next pass.
  for (const MemoState& m : ReadAll(16)) EXPECT_EQ(m.body_type, TYPE_MIME_PART) << log;
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen("mail.box", &db), NOERROR);
  size_t deposited = 0;
  for (size_t n = 1000; n < 1200; ++n) deposited += ReadMemo(db, UnidOf(n)).found ? 1 : 0;
  DbClose(db);
  EXPECT_EQ(deposited, 200u);
}

// An attachment object without a note, as a host killed between writing
// the object and saving its note would leave it: the next pass's check drops
// it with a line; the objects of the memos stay.
TEST_F(MessageProcessorTest, ObjectsNoNoteOwnsAreDroppedByTheNextPass) {
  json notes = json::array();
  for (size_t n = 0; n < 2; ++n)
    notes.push_back(Memo(n, "Memo " + std::to_string(n), {CdTextBody("picture.cdt")}, true));
  ImportBox(data_, "mail.box", notes);
  const std::string file = data_.File("mail.box");
  auto objects = [&](const char* where) {
    sqlite3* sql = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &sql, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    int count = -1;
    if (sqlite3_prepare_v2(sql, (std::string("SELECT count(*) FROM objects ") + where).c_str(), -1, &q,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW)
      count = sqlite3_column_int(q, 0);
    sqlite3_finalize(q);
    sqlite3_close_v2(sql);
    return count;
  };
  const int owned = objects("WHERE owner_note IS NOT NULL");
  {
    sqlite3* sql = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &sql, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(sql,
                           "UPDATE dbinfo SET next_object_id = next_object_id + 1;"
                           "INSERT INTO objects (object_id, obj_class, privileges, owner_note, data) "
                           "SELECT next_object_id - 1, 1, 0, NULL, zeroblob(5000) FROM dbinfo",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close_v2(sql);
  }
  ASSERT_EQ(objects("WHERE owner_note IS NULL"), 1);
  const std::string log = Pass(data_, {"QRVADebug=0"});
  EXPECT_EQ(CountOf(log, "Dropped 1 objects of the mail box 'mail.box' that no note owns"), 1u) << log;
  EXPECT_EQ(objects("WHERE owner_note IS NULL"), 0);
  EXPECT_GE(objects(""), owned);
  for (const MemoState& m : ReadAll(2)) {
    EXPECT_EQ(m.body_type, TYPE_MIME_PART) << log;
    EXPECT_TRUE(m.missing_attachments.empty());
  }
}

// A box whose write-ahead log ends in the torn tail of a write that never
// committed: the pass says so in one line and converts the held mail.
TEST_F(MessageProcessorTest, ABoxWithATornLogTailIsConverted) {
  json notes = json::array();
  for (size_t n = 0; n < 3; ++n)
    notes.push_back(Memo(n, "Memo " + std::to_string(n), {CdTextBody("text.cdt")}, true));
  ImportBox(data_, "mail.box", notes);
  testing::AppendTornWalFrames(data_.File("mail.box"), 2, 3000, false);
  STATUS status = 0;
  const std::string log = Pass(data_, {"QRVADebug=0"}, "mail.box", &status);
  EXPECT_EQ(log.find("failed its check"), std::string::npos) << log;
  EXPECT_EQ(CountOf(log, "write-ahead log ends in"), 1u) << log;
  for (const MemoState& m : ReadAll(3)) EXPECT_EQ(m.body_type, TYPE_MIME_PART) << log;
}

// The check before a pass reads every page of the box only when its last
// pass did not end cleanly (the monitor file says so), when no pass checked
// it whole yet, or when that check is older than QRVABoxCheckHours; each
// such check says why in one line (an information line: QRVADebug=1). Otherwise only the log and the header are
// checked, and a damaged page is refused by the read that meets it.
TEST_F(MessageProcessorTest, EveryPageOfTheBoxIsCheckedAfterAnUncleanEndOrOncePerPeriod) {
  const long now = static_cast<long>(std::time(nullptr));
  auto record = [&](const char* state, long deaths, long checked) {
    return std::string(state) + " 999999 " + std::to_string(now - 5) + " " + std::to_string(deaths) +
           " 0 " + std::to_string(checked) + "\n";
  };
  struct Case {
    std::string record;  // the monitor file before the pass; "" for none
    const char* hours;   // QRVABoxCheckHours, or null
    const char* why;     // the reason the full check gives, or null for none
  };
  const Case cases[] = {
      {"", nullptr, "no pass has checked it whole yet"},
      {record("ended", 0, now - 60), nullptr, nullptr},
      {record("ended", 0, now - 25 * 3600), nullptr, "its last full check is older than QRVABoxCheckHours"},
      {record("ended", 0, now - 25 * 3600), "48", nullptr},
      {record("ended", 0, now - 3 * 3600), "2", "its last full check is older than QRVABoxCheckHours"},
      {record("running", 0, now - 60), nullptr, "its last pass did not end cleanly"},
      {record("dead", 1, now - 60), nullptr, "its last pass did not end cleanly"},
      {record("starting", 1, now - 60), nullptr, "its last pass did not end cleanly"},
      {record("starting", 0, now - 60), nullptr, nullptr},
      // Written before the time of the full check was kept: never checked.
      {"ended 999999 5 0 0\n", nullptr, "no pass has checked it whole yet"},
  };
  for (const bool damaged : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.record + (damaged ? " (damaged)" : ""));
      testing::TempDataDir dir;
      json notes = json::array();
      for (size_t n = 0; n < 3; ++n)
        notes.push_back(Memo(n, "Memo " + std::to_string(n), {CdTextBody("text.cdt")}, true));
      testing::WriteFile(dir.File("text.cdt"), kTextBody);
      ImportBox(dir, "mail.box", notes);
      const std::string box = dir.File("mail.box");
      if (damaged) {
        const int page = testing::SqliteRootPage(box, "items");
        ASSERT_GT(page, 1);
        testing::OverwritePageStart(box, page);
      }
      const std::string monitor = dir.File("mail.box.monitor");
      if (!c.record.empty()) testing::WriteFile(monitor, c.record);
      std::vector<std::string> ini = {"QRVADebug=1"};
      if (c.hours != nullptr) ini.push_back(std::string("QRVABoxCheckHours=") + c.hours);
      const std::string before = testing::ReadFile(box);
      const std::string log = Pass(dir, ini);
      EXPECT_EQ(CountOf(log, "Checking every page of the mail box 'mail.box'"), c.why != nullptr ? 1u : 0u)
          << log;
      if (c.why != nullptr) EXPECT_EQ(CountOf(log, c.why), 1u) << log;
      long checked = -1;
      ASSERT_EQ(std::sscanf(testing::ReadFile(monitor).c_str(), "ended %*ld %*ld 0 0 %ld", &checked), 1)
          << testing::ReadFile(monitor);
      const std::vector<MemoState> memos = ReadAll(damaged ? 0 : 3);
      if (!damaged) {
        EXPECT_EQ(log.find("failed its check"), std::string::npos) << log;
        for (const MemoState& m : memos) EXPECT_EQ(m.body_type, TYPE_MIME_PART) << log;
        // A full check that passed is recorded; otherwise the last one stays.
        if (c.why != nullptr) EXPECT_GE(checked, now);
        if (c.why == nullptr) EXPECT_LT(checked, now);
      } else if (c.why != nullptr) {
        EXPECT_EQ(CountOf(log, "The mail box 'mail.box' failed its check; nothing written into it"), 1u)
            << log;
        EXPECT_EQ(testing::ReadFile(box), before);
        EXPECT_LT(checked, now - 1);
      } else {
        // Not checked whole: the pass meets the damaged page and is refused.
        EXPECT_NE(log.find("Stored data is damaged"), std::string::npos) << log;
      }
    }
  }
}

// A small tmpfs mounted over a folder for the test's life (the test is
// skipped where mounting is not allowed).
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, const char* size) : folder_(folder) {
    std::filesystem::create_directories(folder);
    mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, size) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  // Fills the disk but for about `room` bytes with a file of that name.
  void Fill(const std::string& name, size_t room) const {
    struct statvfs disk {};
    ASSERT_EQ(statvfs(folder_.c_str(), &disk), 0);
    const size_t free_bytes = static_cast<size_t>(disk.f_bavail) * disk.f_frsize;
    ASSERT_GT(free_bytes, room);
    testing::WriteFile(folder_ + "/" + name, std::string(free_bytes - room, 'x'));
  }

 private:
  std::string folder_;
  bool mounted_ = false;
};

// A full disk under the box and the temporary directory: the pass says so
// once and stops; every memo stays held with its body as it came, the box is
// sound, and once there is room again the next pass converts them all.
TEST_F(MessageProcessorTest, AFullDiskStopsThePassWithOneLineAndEveryMemoStaysHeldAndWhole) {
  SmallDisk disk(data_.File("disk"), "size=16m");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  constexpr size_t kMemos = 120;
  json notes = json::array();
  std::vector<json> spilling;
  // The record texts lie beside the box's JSON, as qvdb import reads them.
  testing::WriteFile(data_.File("disk/text.cdt"), kTextBody);
  for (int from = 0; from < 1200; from += 400) {
    const std::string file = "long" + std::to_string(from) + ".cdt";
    testing::WriteFile(data_.File("disk/" + file), Paragraphs(from, from + 400));
    spilling.push_back(CdTextBody(file));
  }
  for (size_t n = 0; n < kMemos; ++n) {
    notes.push_back(Memo(n, "Memo " + std::to_string(n),
                         n % 10 == 5 ? spilling : std::vector<json>{CdTextBody("text.cdt")},
                         true));
  }
  ImportBox(data_, "disk/mail.box", notes);
  const std::vector<MemoState> before = ReadAll(kMemos, "disk/mail.box");
  disk.Fill("filler", 48 * 1024);
  const std::vector<std::string> ini = {"QRVADebug=0", "QuorvantaTempDirectory=" + data_.File("disk")};

  STATUS status = NOERROR;
  std::string log = Pass(data_, ini, "disk/mail.box", &status);
  EXPECT_EQ(ERR(status), ERR_QV_DISK_FULL) << log;
  EXPECT_EQ(CountOf(log, "Disk full"), 1u) << log;
  EXPECT_EQ(CountOf(log, "\n"), 1u) << log;
  EXPECT_EQ(mailbox_test::IntegrityCheck(data_.File("disk/mail.box")), "ok");
  std::vector<MemoState> after = ReadAll(kMemos, "disk/mail.box");
  for (size_t n = 0; n < kMemos; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(after[n].body_type, TYPE_COMPOSITE);
    EXPECT_EQ(after[n].body, before[n].body);
    EXPECT_TRUE(after[n].holding_items);
    EXPECT_EQ(after[n].routing_state, "HOLD");
  }

  std::remove(data_.File("disk/filler").c_str());
  log = Pass(data_, ini, "disk/mail.box", &status);
  EXPECT_EQ(status, NOERROR) << log;
  after = ReadAll(kMemos, "disk/mail.box");
  for (size_t n = 0; n < kMemos; ++n) {
    EXPECT_EQ(after[n].body_type, TYPE_MIME_PART) << n << log;
    EXPECT_FALSE(after[n].holding_items) << n;
  }
}

// A disk that stays full for more passes than a memo has tries: each pass
// stops at its first memo with one line, and as nothing can be written, no
// try is counted and no memo is released: every memo stays held and whole,
// none goes on unconverted for the lack of room. The first pass with room
// converts them all.
TEST_F(MessageProcessorTest, ADiskFullForManyPassesSendsNoMemoOnUnconverted) {
  SmallDisk disk(data_.File("disk"), "size=16m");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  constexpr size_t kMemos = 12;
  testing::WriteFile(data_.File("disk/text.cdt"), kTextBody);
  json notes = json::array();
  for (size_t n = 0; n < kMemos; ++n)
    notes.push_back(Memo(n, "Memo " + std::to_string(n), {CdTextBody("text.cdt")}, true));
  ImportBox(data_, "disk/mail.box", notes);
  const std::vector<MemoState> before = ReadAll(kMemos, "disk/mail.box");
  // Room for the box's log and shared-memory files to open, less than the
  // save of one converted memo takes (a save writes only the rows that
  // change, so a converted short memo needs less than 48 KiB).
  disk.Fill("filler", 32 * 1024);
  const std::vector<std::string> ini = {"QRVADebug=0", "QuorvantaTempDirectory=" + data_.File("disk")};
  for (int pass = 0; pass < 8; ++pass) {
    SCOPED_TRACE(pass);
    STATUS status = NOERROR;
    const std::string log = Pass(data_, ini, "disk/mail.box", &status);
    EXPECT_EQ(ERR(status), ERR_QV_DISK_FULL) << log;
    EXPECT_EQ(CountOf(log, "\n"), 1u) << log;
  }
  std::vector<MemoState> after = ReadAll(kMemos, "disk/mail.box");
  for (size_t n = 0; n < kMemos; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(after[n].body_type, TYPE_COMPOSITE);
    EXPECT_EQ(after[n].body, before[n].body);
    EXPECT_EQ(after[n].routing_state, "HOLD");
  }
  std::remove(data_.File("disk/filler").c_str());
  STATUS status = NOERROR;
  const std::string log = Pass(data_, ini, "disk/mail.box", &status);
  EXPECT_EQ(status, NOERROR) << log;
  after = ReadAll(kMemos, "disk/mail.box");
  for (size_t n = 0; n < kMemos; ++n) {
    EXPECT_EQ(after[n].body_type, TYPE_MIME_PART) << n << log;
    EXPECT_FALSE(after[n].holding_items) << n;
  }
}

// A starting task removes the temporary files that ended processes left in
// the temporary directory, of every kind, and keeps those of living ones.
TEST_F(MessageProcessorTest, AStartingTaskRemovesTheTemporaryFilesOfEndedProcesses) {
  const pid_t ended = fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) _exit(0);
  int wstatus = 0;
  ASSERT_EQ(waitpid(ended, &wstatus, 0), ended);
  const std::string temp = data_.File("temp");
  std::filesystem::create_directories(temp);
  const std::string dead = "qv-" + std::to_string(ended) + "-";
  const std::string own = "qv-" + std::to_string(getpid()) + "-";
  const std::vector<std::string> gone = {dead + "$MIME_PART_0000000100000000_12", dead + "QVa1B2c3",
                                         dead + "QVCOPYa1B2c3", dead + "$ICS_PART_a1B2c3", dead + "qvmimea1B2c3"};
  const std::vector<std::string> kept = {own + "QVa1B2c3", "QVa1B2c3", "notes.txt"};
  for (const std::string& name : gone) testing::WriteFile(temp + "/" + name, "x");
  for (const std::string& name : kept) testing::WriteFile(temp + "/" + name, "x");
  data_.WriteIni({"QRVADebug=1", "QuorvantaTempDirectory=" + temp});
  QVJobContext ctx{};
  QVRunState run{};
  testing::LogCapture capture;
  ASSERT_TRUE(QVStartTask(&ctx, &run));
  QVCleanup(&ctx);
  EXPECT_TRUE(capture.Contains("Removed 5 temporary files of ended processes")) << capture.Text();
  for (const std::string& name : gone) EXPECT_FALSE(std::filesystem::exists(temp + "/" + name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(temp + "/" + name)) << name;
}

// A damaged box is refused before anything is written into it, with a line
// naming it at every debug level; the run fails, and the next box is
// processed.
TEST_F(MessageProcessorTest, ADamagedBoxIsLeftAsFoundAndTheNextBoxIsProcessed) {
  json notes = json::array();
  for (size_t n = 0; n < 20; ++n)
    notes.push_back(Memo(n, "Memo " + std::to_string(n), {CdTextBody("text.cdt")}, true));
  ImportBox(data_, "mail1.box", notes);
  ImportBox(data_, "mail2.box", notes);
  const std::string damaged = data_.File("mail1.box");
  const int page = testing::SqliteRootPage(damaged, "items");
  ASSERT_GT(page, 1);
  testing::OverwritePageStart(damaged, page);
  const std::string before = testing::ReadFile(damaged);

  data_.WriteIni({"QRVADebug=0"});
  QVJobContext ctx{};
  QVRunState run{};
  ASSERT_TRUE(QVStartTask(&ctx, &run));
  testing::LogCapture capture;
  run_job(&ctx, nullptr);
  const std::string log = capture.Text();
  const WORD failed = ctx.job_failed;
  QVCleanup(&ctx);

  EXPECT_NE(log.find("The mail box 'mail1.box' failed its check; nothing written into it: Stored "
                     "data is damaged"),
            std::string::npos)
      << log;
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(testing::ReadFile(damaged), before);
  const std::vector<MemoState> second = ReadAll(20, "mail2.box");
  for (const MemoState& m : second) EXPECT_EQ(m.body_type, TYPE_MIME_PART) << log;
}

// qvdb eml of hostile notes: a Subject of 65,000 characters without a blank
// and From texts with control characters, bytes beyond ASCII and no
// address, built from items or stored as raw header bytes. Every header
// line is ASCII and at most 998 bytes, and Python's email finds no defect.
TEST_F(MessageProcessorTest, EmlOfHostileNotesKeepsTheHeaderRules) {
  json notes = json::array();
  json built = {{"class", "document"}, {"unid", UnidOf(0)}, {"items", json::array()}};
  built["items"].push_back({{"name", "Subject"}, {"text", std::string(65000, 'x')}});
  built["items"].push_back(
      {{"name", "From"}, {"text", "J\xC3\xBCnk\x01\x7F \xE2\x80\xA8 <\xC3\xA4@>"}});
  for (const json& part : MimeBody()) built["items"].push_back(part);
  notes.push_back(built);
  ImportBox(data_, "mail.box", notes);
  const std::string raw = data_.File("raw.eml");
  testing::WriteFile(raw, "From: \xFF\xFE junk \x80<\x81@x>\r\nSubject: " + std::string(2000, 'y') +
                              "\r\nX-Long: " + std::string(1500, 'z') +
                              "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nbody\r\n");
  const testing::ProgramRun imported = testing::RunQvdb({"import-eml", "mail.box", raw});
  ASSERT_EQ(imported.code, 0) << imported.err;
  const std::string raw_id = testing::ImportedNoteIds(imported.out).begin()->second;

  std::vector<std::string> paths;
  for (const std::string& ref : {UnidOf(0), raw_id}) {
    paths.push_back(data_.File("hostile" + std::to_string(paths.size()) + ".eml"));
    const testing::ProgramRun r =
        testing::RunQvdb({"eml", "mail.box", ref, "--out", paths.back()});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string message = testing::ReadFile(paths.back());
    const std::string head = message.substr(0, message.find("\r\n\r\n"));
    size_t at = 0;
    while (at <= head.size()) {
      size_t end = head.find("\r\n", at);
      if (end == std::string::npos) end = head.size();
      const std::string line = head.substr(at, end - at);
      EXPECT_LE(line.size(), 998u) << line.substr(0, 60);
      for (char c : line) {
        ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80 && static_cast<unsigned char>(c) >= 0x20)
            << line.substr(0, 80);
      }
      at = end + 2;
    }
  }
  const std::vector<mime_test::Parsed> parsed = mime_test::ParseMessages(paths);
  if (parsed.front().code == 77) GTEST_SKIP() << "python3 email not available";
  for (const mime_test::Parsed& p : parsed) {
    ASSERT_EQ(p.code, 0) << p.error;
    EXPECT_TRUE(p.Defects().empty()) << p.json.dump();
  }
}

}  // namespace
}  // namespace qv::mailbox_test
