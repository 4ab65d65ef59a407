// Links to documents, views, databases and anchors: their hrefs (server
// hints, anchors, broken links, EPUB pages), titles, icons (server paths,
// MIME parts with their flags, data: URIs, XHTML), DisableDoclinks=, links
// inside hotspots (link resources, link records, links inside the
// document), damaged link records; run08's doclink hotspot with and
// without the note's link table, and an exported link of a fixture.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilCollection.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "item/chunk_context.h"
#include "platform/cdtext.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "render/hotspots/doclink.h"
#include "render/link_records.h"
#include "render/stream_test_support.h"

namespace qv {
namespace {

using testing::kPlainOptions;
using testing::Anchor;
using testing::Begin;
using testing::End;
using testing::HostBytes;
using testing::HostRecord;
using testing::HotspotBegin;
using testing::HotspotEnd;
using testing::PutWord;
using testing::ReadAnchors;
using testing::Resource;
using testing::StreamRender;
using testing::TargetFrame;
using testing::TextRun;

// The link of the cases: replica 9ABCDEF0:12345678, a view and a document.
constexpr DWORD kReplica[2] = {0x12345678, 0x9ABCDEF0};
// Each id is held as two pairs of 32-bit words, low word first, and printed with the two words of
// a pair swapped. The words 11111111, 22222222, 33333333, 44444444 therefore read
// 22222222111111114444444433333333 in kViewText. The replica and note texts follow the same rule,
// so a word changed here needs its text changed in the swapped position.
constexpr DWORD kView[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
constexpr DWORD kNote[4] = {0x55555555, 0x66666666, 0x77777777, 0x88888888};
const std::string kReplicaText = "9ABCDEF012345678";
const std::string kViewText = "22222222111111114444444433333333";
const std::string kNoteText = "66666666555555558888888877777777";
// A document's href path is replica, view and note in that order, joined by slashes. The view and
// database cases below build their shorter paths from the single parts.
const std::string kPath = kReplicaText + "/" + kViewText + "/" + kNoteText;

// Writes the word lowest byte first whatever the machine's own order is, so 0x12345678 becomes 78
// 56 34 12.
void PutDword(HostBytes& b, DWORD v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}
// The 40 bytes of a link: replica id, view and note universal ids.
HostBytes LinkBytes(bool view = true, bool note = true, const DWORD* note_id = kNote) {
  HostBytes b;
  // The size comes out as 8 bytes of replica, 16 of view and 16 of note. The order is fixed,
  // because the renderer reads the three ids by position.
  for (DWORD w : kReplica) PutDword(b, w);
  // A missing level stays in place as zeros, so the record keeps its 40 bytes and the kind of link
  // follows from which ids are zero. With both zeroed it is a database link, and with the note
  // alone zeroed a view link.
  for (DWORD w : kView) PutDword(b, view ? w : 0);
  // note_id must point at four words when note is true; otherwise it is not read.
  for (int i = 0; i < 4; ++i) PutDword(b, note ? note_id[i] : 0);
  return b;
}
// The three texts stand one behind the other, each closed by a NUL, in the order comment, server
// hint, anchor. An empty text still writes its NUL, so Texts("Plan") is the four letters and three
// NULs, 7 bytes. Without the empty server's NUL an anchor would be read as the server hint.
std::string Texts(const std::string& comment, const std::string& server = "",
                  const std::string& anchor = "") {
  // The one-character strings are spelled out because a "\0" literal added to a string counts as
  // an empty C string and would add nothing.
  return comment + std::string(1, '\0') + server + std::string(1, '\0') + anchor +
         std::string(1, '\0');
}
// An exported link record (0xFF92): the link, then its texts.
HostRecord ExportLink(const std::string& texts, HostBytes link = LinkBytes()) {
  // link is taken by value, so the texts are appended to this call's own copy and the caller's
  // bytes stay as they were.
  link.insert(link.end(), texts.begin(), texts.end());
  return testing::WordRecord(0xFF92, link);
}
// A link record (0xFF91): the $Links index, then its texts.
HostRecord IndexLink(WORD index, const std::string& texts) {
  HostBytes b;
  PutWord(b, 0, index);
  b.insert(b.end(), texts.begin(), texts.end());
  return testing::WordRecord(0xFF91, b);
}

// options is appended to kPlainOptions, so a case names just what differs from the plain setup.
// expected is the whole output and not a part of it, which means stray markup before or after the
// link fails the case too.
struct Case {
  const char* name;
  std::string options;
  std::vector<HostRecord> records;
  std::string expected;
};

// Renders each case with a renderer of its own, so options and icon flags cannot carry over from
// one case to the next.
void RunCases(const std::vector<Case>& cases, const char* generation = "HTML", int mime = 0) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    StreamRender r(kPlainOptions + c.options, generation);
    r.p()->mime_part_mode = mime;
    // A failed ASSERT returns from this helper, not from the calling test: the remaining cases of
    // the table are then not run.
    ASSERT_EQ(r.Render(c.records), 0);
    EXPECT_EQ(r.Out(), c.expected);
    // The sink's hold must be back at 0 when the render ends, also in the cases that write no
    // anchor. A hold left standing by one link would affect what is written after it.
    EXPECT_EQ(r.p()->sink.hold, 0);
  }
}

// Begins with a blank and ends the start tag. What stands in front must have closed its own quote,
// and no attribute can follow it; the hotspot cases, which do add attributes, use a string of
// their own that stays open.
const std::string kStyle = " style=\"text-decoration:none;\">";
const std::string kDocIcon = "<img src=\"/icons/doclink.gif\" alt=\"doclink.gif icon\" border=\"0\">";

TEST(Doclinks, Hrefs) {
  RunCases({
      {"a doclink without a server hint", "", {ExportLink(Texts("Plan"))},
       "<a href=\"notes:///" + kPath + "\" title=\"Plan\"" + kStyle + kDocIcon + "</a>"},
      {"a server hint in canonical form", "", {ExportLink(Texts("Plan", "CN=Mail1/O=Org"))},
       "<a href=\"notes://Mail1/" + kPath + "\" title=\"Plan\"" + kStyle + kDocIcon + "</a>"},
      {"a server hint of one word", "", {ExportLink(Texts("", "Mail1"))},
       "<a href=\"notes://Mail1/" + kPath + "\"" + kStyle + kDocIcon + "</a>"},
      {"a server hint that names no server is left out", "",
       {ExportLink(Texts("", "\xFF\xAF\x16"))},
       "<a href=\"notes:///" + kPath + "\"" + kStyle + kDocIcon + "</a>"},
      {"a server hint that would leave the host part", "",
       {ExportLink(Texts("", "evil.com\"><script>"))},
       "<a href=\"notes:///" + kPath + "\"" + kStyle + kDocIcon + "</a>"},
      {"an anchor in another document", "", {ExportLink(Texts("", "", "Part 2"))},
       "<a href=\"notes:///" + kPath +
           "#Part%202\"" + kStyle +
           "<img src=\"/icons/textlink.gif\" alt=\"textlink.gif icon\" border=\"0\"></a>"},
      {"an anchor name stays inside its attribute", "",
       {ExportLink(Texts("", "", "a\"><b>"))},
       "<a href=\"notes:///" + kPath +
           "#a&quot;&gt;&lt;b&gt;\"" + kStyle +
           "<img src=\"/icons/textlink.gif\" alt=\"textlink.gif icon\" border=\"0\"></a>"},
      {"a view link", "", {ExportLink(Texts("V"), LinkBytes(true, false))},
       "<a href=\"notes:///" + kReplicaText + "/" + kViewText + "\" title=\"V\"" + kStyle +
           "<img src=\"/icons/viewlink.gif\" alt=\"viewlink.gif icon\" border=\"0\"></a>"},
      {"a database link", "", {ExportLink(Texts("D"), LinkBytes(false, false))},
       "<a href=\"notes:///" + kReplicaText + "\" title=\"D\"" + kStyle +
           "<img src=\"/icons/dblink.gif\" alt=\"dblink.gif icon\" border=\"0\"></a>"},
      {"a document link without a view", "", {ExportLink(Texts(""), LinkBytes(false, true))},
       "<a href=\"notes:///" + kReplicaText + "/0/" + kNoteText + "\"" + kStyle + kDocIcon +
           "</a>"},
      {"the title's markup characters are escaped", "", {ExportLink(Texts("a\"<b>&"))},
       "<a href=\"notes:///" + kPath + "\" title=\"a&quot;&lt;b&gt;&amp;\"" + kStyle + kDocIcon +
           "</a>"},
      {"an unresolved index is a broken link that keeps its comment", "",
       {IndexLink(65535, Texts("Gone"))},
       "<a href=\"/\" title=\"Gone\"" + kStyle +
           "<img src=\"/icons/actn116.gif\" alt=\"brokenlink.gif icon\" border=\"0\"></a>"},
      {"DisableDoclinks= leaves the icon alone", "DisableDoclinks=Yes",
       {TextRun("a"), ExportLink(Texts("Plan")), TextRun("b")}, "a" + kDocIcon + "b"},
      {"DataImages= allows the icon inline", "DataImages=100000",
       {ExportLink(Texts(""))},
       "<a href=\"notes:///" + kPath + "\"" + kStyle + "<img src=\"data:image/gif;base64," +
           LinkIconOf(LinkKind::kDocument).base64 + "\" alt=\"link icon\" border=\"0\"></a>"},
  });
}

// A notes: address leads nowhere for the reader of a book, so the anchor element stays, with its
// title and icon, but without any href. The checks look for parts of the output, and the search
// for "href" covers all of it.
TEST(Doclinks, EpubPagesWriteNoLinkOutsideTheCollection) {
  StreamRender r(kPlainOptions);
  // Set on the render state after construction and before Render, since this case does not go
  // through the options string.
  SetRenderOption(r.p(), ropt::EPubPage, true);
  ASSERT_EQ(r.Render({ExportLink(Texts("Plan"))}), 0);
  const std::string out = r.Out();
  EXPECT_NE(out.find("<a title=\"Plan\"" + kStyle), std::string::npos) << out;
  EXPECT_EQ(out.find("href"), std::string::npos) << out;
  EXPECT_EQ(out.find("javascript"), std::string::npos) << out;
  // EPUB pages are XHTML, so the image has to close itself with " />".
  EXPECT_NE(out.find("style=\"border:none;\" /></a>"), std::string::npos) << out;
  // The icon beside the page, in the icons folder the package carries.
  EXPECT_NE(out.find("<img src=\"icons/doclink.gif\""), std::string::npos) << out;
  // Index 0 is the document icon's flag. It is raised for the page's icon file here, as it is for
  // the MIME part in the next test.
  EXPECT_EQ(r.p()->link_icons[0], 1);
}

// In MIME output each link's icon is a part the MIME writer adds: the
// image names it by content id, quoted, and the render raises its flag.
TEST(Doclinks, MimeIconsRaiseTheirFlags) {
  StreamRender r(kPlainOptions);
  r.p()->mime_part_mode = 1;
  // One link of each kind: document, view, database, anchor, and an index that resolves to
  // nothing. The first four have an icon part and a flag each, which is why the loop below can
  // expect each flag to be 1 after a single render.
  ASSERT_EQ(r.Render({ExportLink(Texts("d")), ExportLink(Texts("v"), LinkBytes(true, false)),
                      ExportLink(Texts("b"), LinkBytes(false, false)),
                      ExportLink(Texts("", "", "Part 2")), IndexLink(7, Texts("x"))}),
            0);
  const std::string out = r.Out();
  for (const char* cid : {"cid:_a_doclink", "cid:_a_viewlink", "cid:_a_dblink",
                          "cid:_an_anchorlink"}) {
    EXPECT_NE(out.find(std::string("src=\"") + cid + "\""), std::string::npos) << cid;
  }
  EXPECT_NE(out.find("<img alt=\"doclink icon\" border=\"0\" src=\"cid:_a_doclink\">"),
            std::string::npos)
      << out;
  for (int k = 0; k < kLinkIconFlags; ++k) EXPECT_EQ(r.p()->link_icons[k], 1) << k;
  // The broken link has no part: its icon goes inline.
  EXPECT_NE(out.find("data:image/gif;base64,"), std::string::npos);
  // Only the kinds written raise their flags.
  StreamRender one(kPlainOptions);
  one.p()->mime_part_mode = 1;
  ASSERT_EQ(one.Render({ExportLink(Texts("v"), LinkBytes(true, false))}), 0);
  // A lone view link must raise index 1 and leave the others at 0. The render before this one
  // raised all of them, so it could not show a flag raised for the wrong kind.
  EXPECT_EQ(one.p()->link_icons[0], 0);
  EXPECT_EQ(one.p()->link_icons[1], 1);
  EXPECT_EQ(one.p()->link_icons[2], 0);
  EXPECT_EQ(one.p()->link_icons[3], 0);
}

// The title holds an ampersand and the anchor name a blank, two characters that must be written
// escaped or encoded. A bare "&" in an attribute would make the page fail as XML.
TEST(Doclinks, XhtmlReadsInXmllint) {
  StreamRender r(kPlainOptions, "XHTML");
  ASSERT_EQ(r.Render({TextRun("see"), ExportLink(Texts("Plan & more", "CN=Mail1/O=Org", "A b"))}),
            0);
  // The renderer's output is a fragment. XML needs a single root element, so the fragment is put
  // inside a small page with the XHTML namespace.
  const std::string doc = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>" + r.Out() +
                          "</p></body></html>";
  // mkstemp writes the chosen name over the X's, so the path has to be a writable array and not a
  // pointer to a literal.
  char path[] = "/tmp/qv_doclink_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
  ::close(fd);
  // With --noout the parsed page is not printed, and the exit code alone tells whether it is
  // well-formed.
  testing::ProgramRun run = testing::RunProgram("xmllint", {"--noout", path});
  // Removed before the result is looked at, so that neither the skip nor a failed check below
  // leaves the file behind.
  unlink(path);
  // 127 is the shell's code for a command that was not found. It means the check could not run,
  // not that the page is bad.
  if (run.code == 127) GTEST_SKIP() << "xmllint is not installed";
  EXPECT_EQ(run.code, 0) << run.err << doc;
}

// Links inside hotspots: the hotspot's text is the link's content.
TEST(Doclinks, InsideHotspots) {
  // Left open before the ">" on purpose: the cases below append nothing, a target, or an id and a
  // target, and so fix the order in which the attributes stand.
  const std::string open = "<a href=\"notes:///" + kPath + "\" title=\"Plan\" style=\"text-decoration:none;\"";
  // The text "go" must be the link's content and no icon may appear. Where a "!" follows the
  // hotspot, it shows that the anchor is closed at the hotspot's end and does not take in the text
  // behind it. When no link can be made, the hotspot's text is still written, without an anchor
  // around it.
  RunCases({
      {"a link record opens the hotspot's link", "",
       {Begin(0xFFAD), HotspotBegin(0xFF7E, 32, 8), HotspotBegin(0xFFAD, 11, 8),
        ExportLink(Texts("Plan")), TextRun("go"), HotspotEnd(), End(0xAE)},
       open + ">go</a>"},
      {"a link inside the document with its frame", "",
       {HotspotBegin(0xFFAD, 11, 0x9), ExportLink(Texts("Plan")), TargetFrame("_blank"),
        TextRun("go"), HotspotEnd(), TextRun("!")},
       open + " target=\"_blank\">go</a>!"},
      {"the hotspot's attributes and frame stand behind the link's style", "",
       {HotspotBegin(0xFFAD, 11, 0x9), ExportLink(Texts("Plan")),
        testing::WordRecord(0xFF7A,
                            [] {
                              // 22 zeroed bytes form the fixed part of the record. The first word
                              // gives the id's length, 2, and the id's letters follow the fixed
                              // part at offsets 22 and 23.
                              HostBytes b(22, 0);
                              PutWord(b, 0, 2);  // id "k1"
                              b.push_back('k');
                              b.push_back('1');
                              return b;
                            }()),
        TargetFrame("main"), TextRun("go"), HotspotEnd(), TextRun("!")},
       open + " id=\"k1\" target=\"main\">go</a>!"},
      {"a link inside the document without a link record keeps its text", "",
       {HotspotBegin(0xFFAD, 11, 0x9), TextRun("go"), HotspotEnd(), TextRun("!")}, "go!"},
      {"DisableDoclinks= keeps the hotspot's text", "DisableDoclinks=Yes",
       {HotspotBegin(0xFFAD, 11, 0x9), ExportLink(Texts("Plan")), TextRun("go"), HotspotEnd()},
       "go"},
      {"an unresolved note-link resource is a broken link", "",
       {HotspotBegin(0xFF7E, 32, 8), Resource(2, "", 0, "", "Click here", -1), TextRun("go"),
        HotspotEnd()},
       "<a href=\"/\" title=\"Click here\" style=\"text-decoration:none;\">go</a>"},
      {"an inline note link of a resource", "",
       {HotspotBegin(0xFF7E, 32, 8),
        [] {
          // The resource carries the 40 link bytes themselves in place of an index into $Links, so
          // it resolves without a link table. The href and title must come out the same as for a
          // link record with the same ids.
          HostBytes link = LinkBytes();
          return Resource(2, std::string(link.begin(), link.end()), 0x2, "", "Plan");
        }(),
        TextRun("go"), HotspotEnd()},
       open + ">go</a>"},
  });
}

// Lengths and terminators in these records do not agree with the bytes that are there. The render
// must stay inside each record, return 0 and go on with the text that follows.
TEST(Doclinks, DamagedRecords) {
  struct Bad {
    const char* name;
    HostRecord record;
  };
  const std::vector<Bad> cases = {
      {"a comment without its NUL", testing::WordRecord(0xFF92, [] {
         // The link itself is complete, all 40 bytes. Only the six characters of the comment
         // follow, with no NUL, so a search for the comment's end has to stop at the record's end.
         HostBytes b = LinkBytes();
         for (char c : std::string("no end")) b.push_back(static_cast<std::uint8_t>(c));
         return b;
       }())},
      {"an exported link shorter than its link", testing::WordRecord(0xFF92, {1, 2, 3})},
      {"a link record without its index", testing::WordRecord(0xFF91, {})},
      {"a resource whose anchor length runs past the record",
       Resource(2, "abc", 0x2, "", "", 60000)},
      {"a resource whose hints run past the record", [] {
         // The record is first built correctly, then the word at offset 14 is overwritten with
         // 50000, far more than the few bytes it holds. Changing a good record keeps the rest of
         // it valid, so this length is the one thing wrong.
         HostRecord r = Resource(2, "", 0x2, "s", "f");
         PutWord(r.bytes, 14, 50000);
         return r;
       }()},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRender r(kPlainOptions);
    // The damaged record is rendered twice, inside a hotspot and again after it, because a link
    // record is handled differently in the two places: in one it opens the hotspot's link, in the
    // other it stands alone with an icon.
    ASSERT_EQ(r.Render({HotspotBegin(0xFF7E, 32, 8), c.record, TextRun("t"), HotspotEnd(),
                        c.record}),
              0);
    EXPECT_NE(r.Out().find("t"), std::string::npos);
  }
}

// The host's answer to the link event, and what the event told it.
struct HostAnswer {
  // Becomes the chunk's eventWritePosition. For links to documents, 0 means that the database,
  // view and document texts form a path, 2 and 4 that href is used as given, and 7 gives no href.
  // For URL links the cases take href with 0 as well as with 2.
  int kind = -1;  // -1: the handler answers nothing
  // These go into the chunk's return string slots 1 to 4 in this order. A text left empty is not
  // set at all.
  std::string database, view, document, href;
  // Seen by the handler: the link kind and its texts.
  WORD seen_kind = 0;
  std::string seen_replica, seen_text1, seen_text2, seen_text3;
  int calls = 0;
};
// The handler has no argument for the test's own data, so the answer and the record of the call
// pass through this global. Assign it anew before each render; that also sets calls back to 0.
HostAnswer g_answer;

// Notes what the engine passed, then answers in two places of the chunk: the kind in
// eventWritePosition and the texts in the return string slots.
void AnswerLink(VexilRTChunk* chunk, WORD link_kind, const char* replica_text, WORD replica_length,
                const TIMEDATE*, const UNID*, const UNID*, const char* text1, WORD length1,
                const char* text2, WORD length2, const char* text3, WORD length3) {
  HostAnswer& a = g_answer;
  ++a.calls;
  a.seen_kind = link_kind;
  // The texts are counted, so the length decides where they end and not a NUL. A null pointer is
  // exchanged for an empty string because assign does not accept null.
  a.seen_replica.assign(replica_text != nullptr ? replica_text : "", replica_length);
  a.seen_text1.assign(text1 != nullptr ? text1 : "", length1);
  a.seen_text2.assign(text2 != nullptr ? text2 : "", length2);
  a.seen_text3.assign(text3 != nullptr ? text3 : "", length3);
  // Leaves before the chunk is touched, which is how a host that gives no answer looks to the
  // renderer. The call has been counted by then, so a test can tell silence from a handler that
  // was not called.
  if (a.kind < 0) return;
  chunk->eventWritePosition = static_cast<WORD>(a.kind);
  const std::string* texts[4] = {&a.database, &a.view, &a.document, &a.href};
  // Slots count from 1 and the array from 0, hence slot - 1: slot 1 is the database and slot 4 the
  // href.
  for (WORD slot = 1; slot <= 4; ++slot) {
    const std::string& t = *texts[slot - 1];
    if (!t.empty()) chunk->SetEventRetString(slot, t.data(), static_cast<WORD>(t.size()));
  }
}

// RaiseLinkEvent=: the host's answer decides the href of URL links and of
// links to documents, views and databases; no answer leaves the text
// without an anchor (a hotspot) or the icon without an href.
TEST(Doclinks, LinkEvents) {
  struct EventCase {
    const char* name;
    std::string options;
    HostAnswer answer;
    std::vector<HostRecord> records;
    std::string expected;
    WORD seen_kind;
    // Empty also says that the handler must not be called at all, as for a web link under
    // RaiseLinkEvent=Doc.
    std::string seen_replica;  // the first text the handler saw
  };
  // Fills in the answer alone. What the handler saw stays at its defaults, so each case starts
  // with no calls.
  auto Answer = [](int kind, std::string database, std::string view, std::string document,
                   std::string href) {
    HostAnswer a;
    a.kind = kind;
    a.database = std::move(database);
    a.view = std::move(view);
    a.document = std::move(document);
    a.href = std::move(href);
    return a;
  };
  // The address holds a blank on purpose. The handler must see it unchanged, and without an event
  // it is written to the href as it stands.
  const std::vector<HostRecord> web = {testing::WebLinkBegin("http://example.com/a b"),
                                       TextRun("go"), HotspotEnd()};
  const std::string url_resource = "http://example.com/r";
  const std::vector<HostRecord> action = {HotspotBegin(0xFF7E, 32, 8),
                                          Resource(1, url_resource), TextRun("go"), HotspotEnd()};
  const std::string view_icon =
      "<img src=\"/icons/viewlink.gif\" alt=\"viewlink.gif icon\" border=\"0\"></a>";
  // A path answer is joined from LinkURLDirectory, database, view and document, then the open
  // command, then the anchor: "/web", "mail/db.nsf", "All" and "D1" give
  // /web/mail/db.nsf/All/D1?OpenDocument#Part%202. Without a directory it starts at "/". The
  // host's own hrefs are escaped like other attribute text, so "&" becomes "&amp;" and a quote
  // "&quot;".
  const std::vector<EventCase> cases = {
      {"a web link takes the host's href", "RaiseLinkEvent=URL",
       Answer(2, "", "", "", "/go?u=1&v=2"), web,
       "<a href=\"/go?u=1&amp;v=2\" target=\"_self\">go</a>", 2, "http://example.com/a b"},
      {"a URL resource takes the host's href", "RaiseLinkEvent=All",
       Answer(0, "", "", "", "https://x.test/"), action,
       "<a href=\"https://x.test/\">go</a>", 2, url_resource},
      {"a web link without an answer keeps its text", "RaiseLinkEvent=URL", HostAnswer{}, web,
       "go", 2, "http://example.com/a b"},
      {"a web link with an empty href keeps its text", "RaiseLinkEvent=URL",
       Answer(2, "", "", "", ""), web, "go", 2, "http://example.com/a b"},
      {"doclink events leave web links alone", "RaiseLinkEvent=Doc", Answer(2, "", "", "", "/x"),
       web, "<a href=\"http://example.com/a b\" target=\"_self\">go</a>", 0, ""},
      {"a document link on the server of the host's texts",
       "RaiseLinkEvent=Doc LinkURLDirectory=/web", Answer(0, "mail/db.nsf", "All", "D1", ""),
       {ExportLink(Texts("Plan", "CN=Mail1/O=Org", "Part 2"))},
       "<a href=\"/web/mail/db.nsf/All/D1?OpenDocument#Part%202\" title=\"Plan\"" + kStyle +
           "<img src=\"/icons/textlink.gif\" alt=\"textlink.gif icon\" border=\"0\"></a>",
       0, kReplicaText},
      {"a view link with its own open command", "RaiseLinkEvent=All OpenViewString=?Open",
       Answer(0, "db.nsf", "V", "", ""), {ExportLink(Texts("V"), LinkBytes(true, false))},
       "<a href=\"/db.nsf/V?Open\" title=\"V\"" + kStyle + view_icon, 0, kReplicaText},
      {"a database link", "RaiseLinkEvent=Doc", Answer(0, "db.nsf", "", "", ""),
       {ExportLink(Texts(""), LinkBytes(false, false))},
       "<a href=\"/db.nsf?OpenDatabase\"" + kStyle +
           "<img src=\"/icons/dblink.gif\" alt=\"dblink.gif icon\" border=\"0\"></a>",
       0, kReplicaText},
      {"the host's own href", "RaiseLinkEvent=Doc", Answer(4, "", "", "", "doc\"1.html"),
       {ExportLink(Texts(""))}, "<a href=\"doc&quot;1.html\"" + kStyle + kDocIcon + "</a>", 0,
       kReplicaText},
      {"an answer of another kind gives no href", "RaiseLinkEvent=Doc",
       Answer(7, "", "", "", "x"), {ExportLink(Texts("Plan"))},
       "<a title=\"Plan\"" + kStyle + kDocIcon + "</a>", 0, kReplicaText},
      {"no answer gives no href", "RaiseLinkEvent=Doc", HostAnswer{}, {ExportLink(Texts("Plan"))},
       "<a title=\"Plan\"" + kStyle + kDocIcon + "</a>", 0, kReplicaText},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRender r(kPlainOptions + c.options);
    VexilRTChunk chunk(&r.rc().session(), &r.item());
    chunk.context->queryLinkData = AnswerLink;
    // Any value that is not one of the answer kinds would do. The renderer borrows this field for
    // the event's answer, and the check after the render expects the 5 to be put back.
    chunk.eventWritePosition = 5;
    r.p()->chunk = &chunk;
    g_answer = c.answer;
    ASSERT_EQ(r.Render(c.records), 0);
    // The chunk is declared after the renderer and so destroyed before it. The pointer is cleared
    // so that the renderer does not keep one to a chunk that is gone.
    r.p()->chunk = nullptr;
    EXPECT_EQ(r.Out(), c.expected);
    // One link must raise one event: a second call for the same link would be a failure, and so
    // would a call where none is expected.
    EXPECT_EQ(g_answer.calls, c.seen_replica.empty() ? 0 : 1);
    if (g_answer.calls > 0) {
      EXPECT_EQ(g_answer.seen_kind, c.seen_kind);
      EXPECT_EQ(g_answer.seen_replica, c.seen_replica);
    }
    // The write position is the host's again.
    EXPECT_EQ(chunk.eventWritePosition, 5);
    // Runs over all the slots and not just the four the handler may fill, so nothing set during
    // the case stays with the chunk.
    for (WORD slot = 1; slot <= kEventRetStringSlots; ++slot) chunk.CleanupEventRetString(slot);
  }
  // A doclink's event carries the server hint, the comment and the anchor.
  StreamRender r(kPlainOptions + "RaiseLinkEvent=Doc");
  VexilRTChunk chunk(&r.rc().session(), &r.item());
  chunk.context->queryLinkData = AnswerLink;
  r.p()->chunk = &chunk;
  g_answer = Answer(2, "", "", "", "/x");
  ASSERT_EQ(r.Render({ExportLink(Texts("Plan", "CN=Mail1/O=Org", "A b"))}), 0);
  r.p()->chunk = nullptr;
  // The event's order is not the record's. The record stores comment, server, anchor, while the
  // handler receives server, comment, anchor, so the first two change places.
  EXPECT_EQ(g_answer.seen_text1, "CN=Mail1/O=Org");
  EXPECT_EQ(g_answer.seen_text2, "Plan");
  EXPECT_EQ(g_answer.seen_text3, "A b");
  for (WORD slot = 1; slot <= kEventRetStringSlots; ++slot) chunk.CleanupEventRetString(slot);
}

// Bound to a collection, the link events go to the collection's host: it
// answers in the collection's code and texts, which the engine never writes
// (what the host left there stands), and the anchor text is not added.
struct CollectionSeen {
  int calls = 0;
  WORD kind = 0;
  std::string href, text1, text2, text3;
  UNID view, note;
};
CollectionSeen g_seen;

// Only records the call. Unlike AnswerLink it sets no answer, because the test has already put the
// code and texts into the collection's fields before the render.
WORD SeeCollectionLink(VexilCollection*, WORD kind, const char* href, WORD href_length,
                       const TIMEDATE*, const UNID* view, const UNID* note, const char* text1,
                       WORD length1, const char* text2, WORD length2, const char* text3,
                       WORD length3) {
  ++g_seen.calls;
  g_seen.kind = kind;
  g_seen.href.assign(href != nullptr ? href : "", href_length);
  g_seen.text1.assign(text1 != nullptr ? text1 : "", length1);
  g_seen.text2.assign(text2 != nullptr ? text2 : "", length2);
  g_seen.text3.assign(text3 != nullptr ? text3 : "", length3);
  // Both ids are copied straight through their pointers, so the engine has to pass them for every
  // kind of link. The web link cases run through this handler too.
  g_seen.view = *view;
  g_seen.note = *note;
  return 0;
}

TEST(Doclinks, LinkEventsOfABoundCollection) {
  struct CollectionCase {
    const char* name;
    std::string options;
    WORD code;
    // A null text leaves the collection's field null, which stands for a host that gave no text;
    // an empty string would be a different answer.
    const char* text1;
    const char* text2;
    const char* text3;
    std::vector<HostRecord> records;
    std::string href;  // "" when the link has none
    WORD seen_kind;
    std::string seen_href;
  };
  const std::vector<HostRecord> web = {testing::WebLinkBegin("http://example.com/a"),
                                       TextRun("go"), HotspotEnd()};
  const std::vector<HostRecord> doc = {ExportLink(Texts("Plan", "CN=Mail1/O=Org", "Top"))};
  // Code 0 joins the three texts to a path. Codes 2 and 4 take text 1 alone as the href, and the
  // "x" and "y" of the code 4 case must not show up in it. Code 7 yields no href. The doc record
  // carries the anchor "Top", so an exact href also proves that no "#Top" was added.
  const std::vector<CollectionCase> cases = {
      {"a web link takes answer text 1", "RaiseLinkEvent=URL", 0, "/web/a.html", nullptr,
       nullptr, web, "/web/a.html", 2, "http://example.com/a"},
      {"a web link without an answer text keeps its text", "RaiseLinkEvent=URL", 0, nullptr,
       nullptr, nullptr, web, "", 2, "http://example.com/a"},
      {"a doclink answered with a path (code 0)", "RaiseLinkEvent=Doc LinkURLDirectory=/web", 0,
       "mail/db.nsf", "All", "D1", doc, "/web/mail/db.nsf/All/D1?OpenDocument", 0, kReplicaText},
      {"a doclink answered with an href (code 2)", "RaiseLinkEvent=All", 2, "doc1.html", nullptr,
       nullptr, doc, "doc1.html", 0, kReplicaText},
      {"a doclink answered with an href (code 4)", "RaiseLinkEvent=All", 4, "d.html", "x", "y",
       doc, "d.html", 0, kReplicaText},
      {"a doclink answered with another code", "RaiseLinkEvent=Doc", 7, "x", nullptr, nullptr,
       doc, "", 0, kReplicaText},
  };
  for (const CollectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRender r(kPlainOptions + c.options);
    VexilCollection collection(&r.rc().session());
    collection.QueryLinkData = SeeCollectionLink;
    collection.linkAnswerCode = c.code;
    // The collection takes writable character pointers, so the literals are copied into strings.
    // Those strings must live until the render is over, since the fields point into them.
    std::string t1 = c.text1 != nullptr ? c.text1 : "";
    std::string t2 = c.text2 != nullptr ? c.text2 : "";
    std::string t3 = c.text3 != nullptr ? c.text3 : "";
    // The null is passed on as null here. The copy above turned it into an empty string, so its
    // own pointer would no longer tell the two apart.
    collection.answerText1 = c.text1 != nullptr ? t1.data() : nullptr;
    collection.answerText2 = c.text2 != nullptr ? t2.data() : nullptr;
    collection.answerText3 = c.text3 != nullptr ? t3.data() : nullptr;
    r.p()->collection = &collection;
    g_seen = CollectionSeen{};
    ASSERT_EQ(r.Render(c.records), 0);
    r.p()->collection = nullptr;
    const std::string out = r.Out();
    if (c.href.empty()) {
      EXPECT_EQ(out.find("href="), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find("href=\"" + c.href + "\""), std::string::npos) << out;
    }
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.kind, c.seen_kind);
    EXPECT_EQ(g_seen.href, c.seen_href);
    // The answer texts stay the host's.
    EXPECT_EQ(collection.linkAnswerCode, c.code);
    // The fields point into t1, t2 and t3, which belong to this loop and are destroyed before the
    // collection. Clearing them keeps the collection from being destroyed with pointers to strings
    // that no longer exist.
    collection.answerText1 = collection.answerText2 = collection.answerText3 = nullptr;
  }
  // A doclink's event carries the view and note ids, the server hint, the
  // comment and the anchor.
  StreamRender r(kPlainOptions + "RaiseLinkEvent=Doc");
  VexilCollection collection(&r.rc().session());
  collection.QueryLinkData = SeeCollectionLink;
  r.p()->collection = &collection;
  g_seen = CollectionSeen{};
  ASSERT_EQ(r.Render(doc), 0);
  r.p()->collection = nullptr;
  EXPECT_EQ(g_seen.text1, "CN=Mail1/O=Org");
  EXPECT_EQ(g_seen.text2, "Plan");
  EXPECT_EQ(g_seen.text3, "Top");
  // A UNID is a File pair followed by a Note pair, so these two checks touch the first word of the
  // view and the last word of the note. Swapped ids or shifted words would fail one of them.
  EXPECT_EQ(g_seen.view.File.Innards[0], kView[0]);
  EXPECT_EQ(g_seen.note.Note.Innards[1], kNote[3]);
  // Without a handler on the collection, the chunk's handler hears nothing.
  StreamRender quiet(kPlainOptions + "RaiseLinkEvent=All");
  // Its QueryLinkData is left unset while the chunk has a handler and both are attached. The
  // collection still takes precedence, so no event is raised and the web link keeps its own
  // address.
  VexilCollection silent(&quiet.rc().session());
  VexilRTChunk chunk(&quiet.rc().session(), &quiet.item());
  chunk.context->queryLinkData = AnswerLink;
  quiet.p()->chunk = &chunk;
  quiet.p()->collection = &silent;
  g_answer = HostAnswer{};
  ASSERT_EQ(quiet.Render(web), 0);
  quiet.p()->collection = nullptr;
  quiet.p()->chunk = nullptr;
  EXPECT_EQ(g_answer.calls, 0);
  EXPECT_NE(quiet.Out().find("href=\"http://example.com/a\""), std::string::npos) << quiet.Out();
}

// The same note's anchor: "#" and the name, and a target in a hotspot.
class DoclinkNote : public ::testing::Test {
 protected:
  // A failed ASSERT in here skips the test's body, but TearDown still runs. That is why the
  // handles start as NULLHANDLE and are checked before they are closed.
  void SetUp() override {
    ASSERT_EQ(DbCreate("links.nsf", "Links", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("links.nsf", &db_), NOERROR);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
  }
  void TearDown() override {
    // The note is closed before the database it was created in.
    if (note_ != NULLHANDLE) NoteClose(note_);
    if (db_ != NULLHANDLE) DbClose(db_);
  }
  // The note's universal id as the four words of a link.
  std::vector<DWORD> OwnUnid() {
    ORIGINATORID oid{};
    NoteGetInfo(note_, _NOTE_OID, &oid);
    // The File pair comes first, then the Note pair, the same order as in kNote, so the result can
    // be given to LinkBytes as the note id.
    return {oid.File.Innards[0], oid.File.Innards[1], oid.Note.Innards[0], oid.Note.Innards[1]};
  }
  // A $Links item of the entries.
  void PutLinks(const std::vector<HostBytes>& entries) {
    // The first two bytes are kept for the count, and the entries follow without gaps. Two links
    // make 2 + 2 * 40 = 82 bytes, and a link record's index n finds its link at 2 + 40 * n.
    HostBytes v(2);
    PutWord(v, 0, static_cast<unsigned>(entries.size()));
    for (const HostBytes& e : entries) v.insert(v.end(), e.begin(), e.end());
    ASSERT_EQ(ItemAppend(note_, 0, "$Links", 0, TYPE_NOTEREF_LIST, v.data(),
                         static_cast<DWORD>(v.size())),
              NOERROR);
  }
  // As a member it is built before SetUp and destroyed after TearDown, so the database is created,
  // used and closed while the directory is there.
  testing::TempDataDir data_;
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
};

// The link names the note being rendered, so its address shrinks to "#" and the encoded anchor
// name. It is rendered twice: alone, where it shows the anchor icon, and inside a hotspot, where
// the hotspot's text takes the icon's place and a target of "_self" is added.
TEST_F(DoclinkNote, AnAnchorOfTheSameDocument) {
  const std::vector<DWORD> own = OwnUnid();
  StreamRender r(kPlainOptions);
  r.item().noteHandle = note_;
  ASSERT_EQ(r.Render({ExportLink(Texts("", "", "Part 2"), LinkBytes(true, true, own.data())),
                      HotspotBegin(0xFF7E, 32, 8), HotspotBegin(0xFFAD, 11, 8),
                      ExportLink(Texts("", "", "Part 2"), LinkBytes(true, true, own.data())),
                      TextRun("go"), HotspotEnd()}),
            0);
  EXPECT_EQ(r.Out(),
            "<a href=\"#Part%202\" style=\"text-decoration:none;\"><img src=\"/icons/textlink.gif\" "
            "alt=\"textlink.gif icon\" border=\"0\"></a>"
            "<a href=\"#Part%202\" style=\"text-decoration:none;\" target=\"_self\">go</a>");
  // The fixture owns the note and closes it in TearDown. The item gives the handle up first, so
  // that it does not hold one it has no right to close.
  r.item().noteHandle = NULLHANDLE;
}

// A sent copy records the document it was sent from in "$KeepSent": a
// link to an anchor of that document stays inside the page.
TEST_F(DoclinkNote, AnchorsOfTheDocumentASentCopyCameFrom) {
  struct KeptCase {
    const char* name;
    const char* kept;  // the $KeepSent text (null: no item)
    bool same_page;
  };
  const std::string anchor_icon =
      "<img src=\"/icons/textlink.gif\" alt=\"textlink.gif icon\" border=\"0\"></a>";
  // The link points at kNote, which is not the id of the note being rendered, so only the
  // $KeepSent text can make it a link within the page. The second id differs from kNoteText in its
  // last digit alone, which shows that the whole id is compared.
  const std::vector<KeptCase> cases = {
      {"the universal id of the sent document", "66666666555555558888888877777777", true},
      {"another document's id", "66666666555555558888888877777778", false},
      {"a text that is no universal id", "1", false},
      {"no $KeepSent item", nullptr, false},
  };
  for (const KeptCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away the item of the case before. Its result is not checked, since in the first round
    // there is nothing to delete. 9 is the length of "$KeepSent".
    ItemDelete(note_, "$KeepSent", 9);
    if (c.kept != nullptr) ASSERT_EQ(ItemSetText(note_, "$KeepSent", c.kept, MAXWORD_LEN), NOERROR);
    StreamRender r(kPlainOptions);
    r.item().noteHandle = note_;
    ASSERT_EQ(r.Render({ExportLink(Texts("", "", "Part 2"))}), 0);
    r.item().noteHandle = NULLHANDLE;
    EXPECT_EQ(r.Out(), (c.same_page ? "<a href=\"#Part%202\"" : "<a href=\"notes:///" + kPath +
                                                                   "#Part%202\"") +
                           kStyle + anchor_icon);
  }
}

TEST_F(DoclinkNote, LinkRecordsResolveThroughTheLinkTable) {
  // Entry 0 is a document link and entry 1 a database link, so the two hrefs also prove that the
  // right entry was taken. Index 2 is the first one past the table and must give the broken link
  // "/" instead of a read beyond the item.
  PutLinks({LinkBytes(), LinkBytes(false, false)});
  StreamRender r(kPlainOptions);
  r.item().noteHandle = note_;
  ASSERT_EQ(r.Render({IndexLink(0, Texts("Plan")), IndexLink(1, Texts("Db")),
                      IndexLink(2, Texts("past the table"))}),
            0);
  const std::string out = r.Out();
  EXPECT_NE(out.find("<a href=\"notes:///" + kPath + "\" title=\"Plan\""), std::string::npos)
      << out;
  EXPECT_NE(out.find("<a href=\"notes:///" + kReplicaText + "\" title=\"Db\""), std::string::npos)
      << out;
  EXPECT_NE(out.find("<a href=\"/\""), std::string::npos) << out;
  r.item().noteHandle = NULLHANDLE;
}

// run08's doclink hotspot: a URL-less 0xFF7E hotspot whose note-link
// resource (link table entry 0) opens the link, with the link record
// behind it and the hotspot's text.
TEST_F(DoclinkNote, CorpusDoclinkHotspot) {
  const std::string run08 = testing::CorpusRun("run08-");
  if (run08.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  // The order of the rounds matters: the table is added to the note in the second and not removed
  // again, so the round without it has to come first.
  for (int with_table = 0; with_table < 2; ++with_table) {
    SCOPED_TRACE(with_table ? "with the link table" : "without the link table");
    if (with_table) PutLinks({LinkBytes(), LinkBytes()});
    StreamRender r;
    r.rc().OpenStream();
    r.p()->flush_threshold = kFlushMimeOutput;
    r.item().noteHandle = note_;
    const std::vector<HostRecord> records = testing::HostRecords(&r.item(), run08);
    ASSERT_EQ(r.RenderWithDefinitions(records), 0);
    r.item().noteHandle = NULLHANDLE;
    const testing::AnchorRead read = ReadAnchors(r.All());
    if (!read.read) GTEST_SKIP() << "html5lib is not installed";
    std::vector<Anchor> links;
    for (const Anchor& a : read.anchors) {
      if (a.text == "QNOTESuserprofile") links.push_back(a);
    }
    // The hotspot holds both a note-link resource and a link record for the same text. Exactly one
    // anchor means that the second did not open another link around it.
    ASSERT_EQ(links.size(), 1u);
    // The broken link keeps the record's comment as its title.
    EXPECT_EQ(links[0].Attr("href"), with_table ? "notes:///" + kPath : std::string("/"));
    EXPECT_EQ(links[0].Attr("title"), "Click here");
  }
}

// Anchors and links to them put into a corpus body by the link methods:
// each "#..." href reaches the element of that id in the same page, as
// Chromium reads it, and html5lib reads the page without errors.
TEST_F(DoclinkNote, LinkMethodsAnchorsReachTheirTargetsInChromium) {
  const std::string run08 = testing::CorpusRun("run08-");
  if (run08.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  std::string value = run08;
  ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_COMPOSITE, value.data(),
                       static_cast<DWORD>(value.size())),
            NOERROR);
  DBREPLICAINFO replica{};
  ASSERT_EQ(DbGetReplicaInfo(db_, &replica), NOERROR);
  // 16 hex digits and the closing NUL; the note's text below needs 32 and a NUL.
  char replica_text[17];
  // High word first, as in kReplicaText. The casts make the arguments fit %08lX whatever type
  // DWORD is on the platform.
  std::snprintf(replica_text, sizeof replica_text, "%08lX%08lX",
                static_cast<unsigned long>(replica.ID.Innards[1]),
                static_cast<unsigned long>(replica.ID.Innards[0]));
  const std::vector<DWORD> own = OwnUnid();
  char note_text[33];
  // Swaps the words within each pair, 1, 0, 3, 2, to get from the stored order to the text form.
  // With any other order the links would name another document and keep their notes: address
  // instead of a bare "#" href.
  std::snprintf(note_text, sizeof note_text, "%08lX%08lX%08lX%08lX",
                static_cast<unsigned long>(own[1]), static_cast<unsigned long>(own[0]),
                static_cast<unsigned long>(own[3]), static_cast<unsigned long>(own[2]));
  std::string page;
  {
    // The block ends the session before the page is examined. The item uses the session, so it is
    // deleted by hand at the block's end, while the session still exists.
    LSXLsiSession session;
    auto* item = new VexilRTItem(&session);
    ASSERT_EQ(item->ConnectBackend(note_, "Body", 0), NOERROR);
    VexilRTChunk* all = item->DefineChunk("Everything");
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(all->InsertAnchor("Name x", 6), NOERROR);
    ASSERT_EQ(all->AppendAnchor("The end", 7), NOERROR);
    // The zeros given with the texts do not mean empty ones. The page must still show the words
    // and the anchor name, so the length is taken from the NUL. The ids are the note's own, which
    // makes this a link within the page.
    ASSERT_EQ(all->AppendLink("to the top", 0, replica_text, kViewText.c_str(), note_text,
                              nullptr, 0, nullptr, 0, "Name x", 0),
              NOERROR);
    ASSERT_EQ(all->AppendLink(nullptr, 0, replica_text, kViewText.c_str(), note_text, nullptr, 0,
                              nullptr, 0, "The end", 0),
              NOERROR);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    all->GenerateHTML("", "HTML", "AddNewlines=No", 0, nullptr, f, nullptr, nullptr);
    // The same stream was just written. C requires a flush or a change of position before it is
    // read, and the rewind also brings the reading back to the start.
    std::fflush(f);
    std::rewind(f);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) page.append(buffer, n);
    std::fclose(f);
    delete item;
  }
  EXPECT_NE(page.find("href=\"#Name%20x\""), std::string::npos) << page.substr(page.size() - 1500);
  EXPECT_NE(page.find("href=\"#The%20end\""), std::string::npos);
  // The generator writes a whole document.
  const std::string html = "<!DOCTYPE html>" + page;
  const testing::AnchorRead read = ReadAnchors(html);
  // A missing html5lib leaves out just this check. The test goes on, because the Chromium part
  // does not depend on it.
  if (read.read) EXPECT_EQ(read.errors, std::vector<std::string>{});
  const std::string dir = data_.File("pages");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  {
    std::FILE* out = std::fopen((dir + "/links.html").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(html.data(), 1, html.size(), out);
    std::fclose(out);
  }
  const testing::ReaderResult browser = testing::RunChecker({"chromium-anchors", dir});
  // 77 is the customary exit code for a skipped test; other nonzero codes are failures of the
  // check itself.
  if (browser.code == 77) GTEST_SKIP() << "chromium is not installed";
  ASSERT_EQ(browser.code, 0) << browser.out << browser.err;
  // With exceptions turned off, bad JSON gives a discarded value. contains() is false for it, so
  // the next line fails with the output shown instead of the test ending in an exception.
  const nlohmann::json pages = nlohmann::json::parse(browser.out, nullptr, false);
  ASSERT_TRUE(pages.contains("links.html")) << browser.out;
  // The page's entry must be known to exist by now: the [] of a constant JSON object does not add
  // a missing key, and looking one up that is not there is undefined.
  const nlohmann::json& links = pages["links.html"];
  ASSERT_TRUE(links.is_object()) << browser.out;
  // At least 2 and not exactly 2, because the corpus body may bring links of its own besides the
  // two appended here.
  EXPECT_GE(links["links"].get<int>(), 2);
  EXPECT_EQ(links["unresolved"], nlohmann::json::array());
  // The checker's text comes without blanks, so "to the top" is looked for as "tothetop".
  EXPECT_NE(links["text"].get<std::string>().find("tothetop"), std::string::npos);
}

// An exported link of a stored fixture, outside any hotspot, in MIME
// output: its icon is the MIME part, quoted, and its flag is raised.
TEST(Doclinks, FixtureLinkInMimeOutput) {
  const std::string text =
      testing::ReadFile(std::string(QV_SOURCE_DIR) + "/tests/fixtures/render/doclink.cdt");
  std::vector<BYTE> stored;
  std::string error;
  // The fixture is kept as text and turned into stored record bytes here, then split into host
  // records the same way as a corpus run. The render thus starts from a stored form and not from
  // records built by the helpers above.
  ASSERT_EQ(CdTextToRecords(text, &stored, &error), NOERROR) << error;
  StreamRender r(kPlainOptions);
  r.p()->mime_part_mode = 1;
  const std::vector<HostRecord> records =
      testing::HostRecords(&r.item(), std::string(stored.begin(), stored.end()));
  ASSERT_EQ(r.Render(records), 0);
  // The blank before the link is kept as a non-breaking space.
  EXPECT_EQ(r.Out(), "See the plan&nbsp;<a href=\"notes:///" + kPath +
                         "\" title=\"Project plan\" style=\"text-decoration:none;\"><img "
                         "alt=\"doclink icon\" border=\"0\" src=\"cid:_a_doclink\"></a> today.");
  // The quoted content id in the output and this flag belong together: a cid without the flag
  // would name a part that the MIME writer does not add.
  EXPECT_EQ(r.p()->link_icons[0], 1);
}

}  // namespace
}  // namespace qv
