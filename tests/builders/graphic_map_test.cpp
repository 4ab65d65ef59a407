// Popups, hypertext links, graphics that name their image and image maps:
// the records each builder writes, in order, with their fields, and the
// inputs they refuse before anything is written.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "builders/image_map.h"
#include "builders/images.h"
#include "builders/links.h"
#include "builders_support.h"
#include "platform/nsf.h"
#include "records/layouts.h"
#include "support/host_records.h"

namespace qv::builders_test {
namespace {

using testing::GetWord;

// The value is put together from two words, low word first, so no aligned 32-bit read is needed at
// odd places such as offset 2 of a polygon block.
DWORD GetLong(const void* p, std::size_t at) {
  return GetWord(p, at) | (static_cast<DWORD>(GetWord(p, at + 2)) << 16);
}
// Coordinates can be negative: 0xFFFFFFFE has to read as -2, not as a huge unsigned number.
std::int32_t GetInt(const void* p, std::size_t at) { return static_cast<std::int32_t>(GetLong(p, at)); }

// Takes everything from the offset to the record's end, embedded zero bytes included, so
// terminators and padding show up in the comparison. A record that ends at or before the offset
// gives an empty text.
std::string Tail(const RTRecordNode* n, DWORD at) {
  return n->length > at ? std::string(n->data + at, n->length - at) : std::string();
}

// The six texts of an HTML-attribute record: id, class, style, title,
// other, name.
std::vector<std::string> AttributeTexts(const RTRecordNode* n) {
  const IdNameView v(n);
  // The lengths must be listed in the order in which the texts are stored, because the loop finds
  // each text by adding up the lengths before it. The texts have no terminators.
  const WORD lengths[6] = {v.length(),    v.class_len(), v.style_len(),
                           v.title_len(), v.extra_len(), v.name_len()};
  std::vector<std::string> out;
  DWORD at = layout::CDIDNAME::kSize;
  for (WORD l : lengths) {
    out.emplace_back(n->data + at, l);
    at += l;
  }
  return out;
}

// Base fixture for all builders here: it readies the emit buffer so that a builder can write
// records, which the tests then read back from the output list.
class BuilderTest : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    ASSERT_EQ(InitRecordBuffer(&ctx_->emit), NOERROR);
  }
  // Starts afresh: a new session, item and context.
  void Reset() {
    // Both calls are virtual, so in a derived fixture this also renews what that fixture sets up.
    // HypertextLinkTest gets a new database and a new noteId_, and values read before the call no
    // longer hold.
    TearDown();
    SetUp();
  }
};

// ---------------------------------------------------------------- popups

TEST_F(BuilderTest, PopupRecordsTypesAndFlags) {
  struct Case {
    const char* options;
    WORD type;
    DWORD flags;
  };
  // 0x4 is set in all cases. Highlight adds 0x100008, None adds 0x8, and an unknown style adds
  // nothing. Only the mouseover hotspot changes the type, from 1 to 22. Option values are compared
  // without regard to case.
  const Case cases[] = {
      {"", 1, 0x4},
      {"Style=Highlight", 1, 0x4 | 0x100008},
      {"Style=hIGHLIGHT", 1, 0x4 | 0x100008},
      {"Style=None", 1, 0x4 | 0x8},
      {"Style=Other", 1, 0x4},
      {"Hotspot=Mouseover Style=None", 22, 0x4 | 0x8},
      {"Hotspot=MOUSEOVER", 22, 0x4},
      {"Hotspot=Click", 1, 0x4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // Without a fresh output the records of earlier cases would still be in the list, and both the
    // signature comparison and Find would see them.
    Reset();
    ASSERT_EQ(BuildPopup("word", "the popup text", c.options, ctx_.get()), NOERROR);
    const std::vector<WORD> expected = {SIG_CD_BEGIN, SIG_CD_HOTSPOTBEGIN, SIG_CD_TEXT,
                                        SIG_CD_V4HOTSPOTEND, SIG_CD_END};
    ASSERT_EQ(Signatures(), expected);
    const RTRecordNode* hotspot = Find(SIG_CD_HOTSPOTBEGIN);
    const HotspotBeginView v(hotspot);
    EXPECT_EQ(v.type(), c.type);
    EXPECT_EQ(v.flags(), c.flags);
    // The stored length counts the terminator: 14 characters and one zero byte make 15. The tail
    // comparison then shows that the zero is in the record and that no pad byte follows it.
    EXPECT_EQ(v.data_length(), sizeof "the popup text");
    EXPECT_EQ(Tail(hotspot, layout::CDHOTSPOTBEGIN::kSize), std::string("the popup text", 15));
    // The text itself starts behind 8 bytes of record header and font.
    EXPECT_EQ(Tail(Find(SIG_CD_TEXT), 8), "word");
    // BEGIN opens the link-form hotspot, END names the hotspot end.
    EXPECT_EQ(BeginRecordView(Nodes().front()).signature(), SIG_CD_V4HOTSPOTBEGIN);
    EXPECT_EQ(EndRecordView(Nodes().back()).signature(), SIG_CD_V4HOTSPOTEND);
  }
}

TEST_F(BuilderTest, PopupTooLongIsRefusedBeforeAnythingIsWritten) {
  // Either text alone is enough for a refusal at 4,096 characters, so each is tried with a short
  // partner.
  const std::string long_popup(4096, 'p');
  const std::string long_word(4096, 'w');
  EXPECT_EQ(BuildPopup("word", long_popup.c_str(), "", ctx_.get()), kStatusBadArgument);
  EXPECT_EQ(BuildPopup(long_word.c_str(), "p", "", ctx_.get()), kStatusBadArgument);
  EXPECT_TRUE(Nodes().empty());
}

// ------------------------------------------------------- hypertext links

class HypertextLinkTest : public BuilderTest {
 protected:
  void SetUp() override {
    BuilderTest::SetUp();
    // Reset runs this set-up several times within one test, so the counter gives each run a
    // database file of its own.
    static int databases = 0;
    const std::string path = data_.File("links" + std::to_string(++databases) + ".nsf");
    ASSERT_EQ(DbCreate(path.c_str(), "links", nullptr), NOERROR);
    ASSERT_EQ(DbOpen(path.c_str(), &db_), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteCreate(db_, &note), NOERROR);
    // The note has to be saved before its id is read: the builder is given only the id and must
    // find the note in the database.
    ASSERT_EQ(NSFNoteUpdate(note, UPDATE_FORCE), NOERROR);
    ORIGINATORID oid;
    NoteGetInfo(note, _NOTE_OID, &oid);
    NoteGetInfo(note, _NOTE_ID, &noteId_);
    // The first 16 bytes of the originator id are the note's universal id, the part that a link
    // stores.
    std::memcpy(unid_, &oid, 16);
    NoteClose(note);
    // The builder takes the database, replica id and view of a link from the session globals. The
    // recognisable numbers let the test find each of them in the link record.
    SessionGlobals* g = session_->globals;
    g->linkMatchingDatabase = db_;
    g->linkMatchingReplica.id.Innards[0] = 0x11111111;
    g->linkMatchingReplica.id.Innards[1] = 0x22222222;
    g->linkMatchingView.File.Innards[0] = 0x33333333;
  }
  void TearDown() override {
    // The handle is still null when set-up failed before the database was opened.
    if (db_ != NULLHANDLE) DbClose(db_);
    db_ = NULLHANDLE;
    BuilderTest::TearDown();
  }
  DBHANDLE db_ = NULLHANDLE;
  NOTEID noteId_ = 0;
  BYTE unid_[16] = {};
};

TEST_F(HypertextLinkTest, WithAndWithoutOptions) {
  // Without options: no bracket, no resource, no attributes.
  ASSERT_EQ(BuildHypertextLink("Shown", "", noteId_, "", ctx_.get()), NOERROR);
  std::vector<WORD> bare = {SIG_CD_V4HOTSPOTBEGIN, SIG_CD_LINKEXPORT2, SIG_CD_TEXT,
                            SIG_CD_V4HOTSPOTEND};
  EXPECT_EQ(Signatures(), bare);
  const RTRecordNode* link = Find(SIG_CD_LINKEXPORT2);
  ASSERT_NE(link, nullptr);
  // From here the link holds 8 bytes of replica id, 16 of view id and 16 of note id. That puts the
  // note id at +24 and the texts at +40.
  const DWORD at = layout::CDLINKEXPORT2::kNoteLinkAt;
  EXPECT_EQ(GetLong(link->data, at), 0x11111111u);
  EXPECT_EQ(GetLong(link->data, at + 4), 0x22222222u);
  EXPECT_EQ(GetLong(link->data, at + 8), 0x33333333u);
  EXPECT_EQ(std::memcmp(link->data + at + 24, unid_, 16), 0);
  // Comment "Shown", empty hint, no anchor.
  EXPECT_EQ(Tail(link, at + 40), std::string("Shown\0\0", 7).substr(0, link->length - at - 40));
  EXPECT_EQ(Tail(Find(SIG_CD_TEXT), 8), "Shown");

  Reset();
  // In these options $1 stands for the shown text and $3, behind "WikiLink", for the second text.
  // That yields the title "Shown" and the class "WikiLinkSecond" below.
  ASSERT_EQ(BuildHypertextLink("Shown", "Second", noteId_,
                               "Anchor=part2 ID=i1 Class=WikiLink$3 Title=$1 Name=n", ctx_.get()),
            NOERROR);
  // The options add an outer group with the resource, and the attributes go inside the inner
  // hotspot, just before its end.
  const std::vector<WORD> wrapped = {SIG_CD_BEGIN,       SIG_CD_V5HOTSPOTBEGIN, SIG_CD_RESOURCE,
                                     SIG_CD_V4HOTSPOTBEGIN, SIG_CD_LINKEXPORT2,  SIG_CD_TEXT,
                                     SIG_CD_IDNAME,      SIG_CD_V4HOTSPOTEND,   SIG_CD_END};
  EXPECT_EQ(Signatures(), wrapped);
  const std::vector<std::string> attributes = AttributeTexts(Find(SIG_CD_IDNAME));
  EXPECT_EQ(attributes, (std::vector<std::string>{"i1", "WikiLinkSecond", "", "Shown", "", "n"}));
  link = Find(SIG_CD_LINKEXPORT2);
  // Comment, hint and anchor each end in a zero byte, and the hint is empty: 6 + 1, then 1, then 5
  // + 1, makes 14 bytes. The second text has replaced "Shown" as the comment.
  EXPECT_EQ(Tail(link, at + 40), std::string("Second\0\0part2\0", 14));
  const RTRecordNode* resource = Find(SIG_CD_RESOURCE);
  const ResourceView r(resource);
  EXPECT_EQ(r.type(), 2u);
  EXPECT_EQ(r.resource_class(), 1u);
  EXPECT_EQ(r.flags(), 2u);
  EXPECT_EQ(r.file_hint_length(), 6u);
  // The anchor is stored without a terminator, so its 5 characters are the last 5 bytes of the
  // record.
  EXPECT_EQ(r.length1(), 5u);
  EXPECT_EQ(Tail(resource, resource->length - 5), "part2");
  EXPECT_EQ(Tail(Find(SIG_CD_V4HOTSPOTBEGIN), layout::CDHOTSPOTBEGIN::kSize),
            std::string("Shown\0", 6));
}

TEST_F(HypertextLinkTest, TitleAndClassRulesAreExact) {
  struct Case {
    const char* options;
    std::string cls;
    std::string title;
  };
  // Title understands $1 and $2 but keeps $3 as plain text. The class is expanded only for the
  // exact spelling "WikiLink$3", so the lower-case form stays as written.
  const Case cases[] = {
      {"Title=$2", "", "Second"},
      {"Title=$3", "", "$3"},
      {"Class=wikilink$3", "wikilink$3", ""},
      {"Class=WikiLink$3 Title=x", "WikiLinkSecond", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Reset();
    ASSERT_EQ(BuildHypertextLink("Shown", "Second", noteId_, c.options, ctx_.get()), NOERROR);
    const std::vector<std::string> a = AttributeTexts(Find(SIG_CD_IDNAME));
    EXPECT_EQ(a[1], c.cls);
    EXPECT_EQ(a[3], c.title);
  }
}

TEST_F(HypertextLinkTest, RefusalsLeaveTheOutputEmpty) {
  // Neither text is too long by itself. Only the sum, 4,200 characters, exceeds the record, so a
  // check of each text alone would let this through.
  const std::string half(2100, 'c');
  // Comment and anchor together past the 4,096-byte link record.
  const std::string options = "Anchor=" + std::string(2100, 'a');
  EXPECT_EQ(BuildHypertextLink("Shown", half.c_str(), noteId_, options.c_str(), ctx_.get()),
            kStatusBadArgument);
  // Attributes past their 4,096-byte record.
  const std::string attributes = "ID=" + std::string(2100, 'i') + " Name=" + std::string(2100, 'n');
  EXPECT_EQ(BuildHypertextLink("Shown", "", noteId_, attributes.c_str(), ctx_.get()),
            kStatusBadArgument);
  EXPECT_TRUE(Nodes().empty());
  // A note the database does not have: its status.
  EXPECT_NE(BuildHypertextLink("Shown", "", noteId_ + 4000, "", ctx_.get()), NOERROR);
  EXPECT_TRUE(Nodes().empty());
}

// --------------------------------------------------------------- graphics

TEST_F(BuilderTest, GraphicRecordsInOrder) {
  // One letter for each signature keeps a row readable as a sequence. The order is fixed: text,
  // group begin, graphic, storage link and bitmap header, then the optional alternate text,
  // caption, float or alignment, attributes and border, then the group end.
  const WORD T = SIG_CD_TEXT, B = SIG_CD_BEGIN, G = SIG_CD_GRAPHIC, S = SIG_CD_STORAGELINK,
             H = SIG_CD_BITMAPHEADER, A = SIG_CD_ALTTEXT, C = SIG_CD_CAPTION, F = SIG_CD_FLOAT,
             V = SIG_CD_VERTICALALIGN, I = SIG_CD_IDNAME, O = SIG_CD_BORDERINFO, E = SIG_CD_END;
  struct Case {
    const char* options;
    std::vector<WORD> signatures;
  };
  // WRAP and the WRAP_FLOAT forms give a float record, while WRAP_AROUND and the ALIGN forms give
  // a vertical alignment. A graphic never gets both in these cases.
  const Case cases[] = {
      {"", {T, B, G, S, H, E}},
      {"AltText='a b' Caption=c", {T, B, G, S, H, A, C, E}},
      {"WrapText=WRAP_FLOAT_LEFT", {T, B, G, S, H, F, E}},
      {"WrapText=WRAP_AROUND", {T, B, G, S, H, V, E}},
      {"WrapText=ALIGN_BOTTOM", {T, B, G, S, H, V, E}},
      {"WrapText=left", {T, B, G, S, H, E}},  // only BuildImage reads "left"
      {"ImageHTMLClass=|big|", {T, B, G, S, H, I, E}},
      {"imagehtml", {T, B, G, S, H, I, E}},  // any case, even with no value
      {"BorderStyle=SOLID", {T, B, G, S, H, O, E}},
      {"borderstyle=SOLID", {T, B, G, S, H, E}},  // "Border" in this case only
      {"AltText=x Caption=y WrapText=WRAP ImageHTMLID=~i~ BorderStyle=DOT",
       {T, B, G, S, H, A, C, F, I, O, E}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Reset();
    ASSERT_EQ(BuildGraphic(2, "http://example.org/p.gif", c.options, ctx_.get()), NOERROR);
    EXPECT_EQ(Signatures(), c.signatures);
  }
}

TEST_F(BuilderTest, GraphicFields) {
  struct Case {
    WORD kind;
    const char* options;
    WORD storage;
    WORD load;
    WORD width;
    WORD height;
    BYTE flags;
    WORD wrap;  // the float or alignment value (0xFFFF: no record)
  };
  // Kind 2 is stored as type 4, kinds 1 and 7 as type 1. Sizes are cut to 16 bits and a zero then
  // becomes 100: 65536 turns into 0 and so 100, while 65537 turns into 1. Flag 2 goes with the
  // WRAP values, WRAP_AROUND included, though that one writes an alignment record.
  const Case cases[] = {
      {2, "", 4, 0, 100, 100, 0, 0xFFFF},
      {1, "LoadType=Deferred", 1, 1, 100, 100, 0, 0xFFFF},
      {1, "LoadType=deferred", 1, 1, 100, 100, 0, 0xFFFF},
      {7, "LoadType=Eager", 1, 2, 100, 100, 0, 0xFFFF},
      {2, "ImageWidth=0 ImageHeight=65536", 4, 0, 100, 100, 0, 0xFFFF},
      {2, "ImageWidth=320 ImageHeight=65537", 4, 0, 320, 1, 0, 0xFFFF},
      {2, "WrapText=WRAP_FLOAT_RIGHT", 4, 0, 100, 100, 2, 2},
      {2, "WrapText=wrap", 4, 0, 100, 100, 2, 0},
      {2, "WrapText=WRAP_AROUND", 4, 0, 100, 100, 2, 2},
      {2, "WrapText=ALIGN_CENTER", 4, 0, 100, 100, 0, 1},
      {2, "WrapText=ALIGN_TOP", 4, 0, 100, 100, 0, 2},
      {2, "WrapText=ALIGNED", 4, 0, 100, 100, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Reset();
    ASSERT_EQ(BuildGraphic(c.kind, "pic.gif", c.options, ctx_.get()), NOERROR);
    const StorageLinkView link(Find(SIG_CD_STORAGELINK));
    EXPECT_EQ(link.storage_type(), c.storage);
    EXPECT_EQ(link.load_type(), c.load);
    // Unlike the popup text, the image name is counted without a terminator: "pic.gif" is 7.
    EXPECT_EQ(link.data_length(), 7u);
    EXPECT_EQ(Tail(Find(SIG_CD_STORAGELINK), layout::CDSTORAGELINK::kSize), "pic.gif");
    const BitmapHeaderView header(Find(SIG_CD_BITMAPHEADER));
    EXPECT_EQ(header.width(), c.width);
    EXPECT_EQ(header.height(), c.height);
    EXPECT_EQ(GraphicView(Find(SIG_CD_GRAPHIC)).flags(), c.flags);
    EXPECT_EQ(GraphicView(Find(SIG_CD_GRAPHIC)).version(), 2u);
    const RTRecordNode* f = Find(SIG_CD_FLOAT);
    const RTRecordNode* v = Find(SIG_CD_VERTICALALIGN);
    // 0xFFFF stands for neither record. The same number can come from either one, as 2 does for
    // WRAP_FLOAT_RIGHT and ALIGN_TOP; which record is written is checked by GraphicRecordsInOrder.
    const WORD wrap = f != nullptr ? FloatView(f).float_value()
                      : v != nullptr ? VerticalAlignView(v).alignment()
                                     : 0xFFFF;
    EXPECT_EQ(wrap, c.wrap);
  }
}

TEST_F(BuilderTest, GraphicTextsAndAttributes) {
  // HTML attribute values have to be enclosed in a pair of marks, and |, ~ and the single quote
  // all serve. "ImageHTMLTitle=x" has none, so it yields an empty title.
  ASSERT_EQ(BuildGraphic(2, "u.png",
                         "AltText='the alt' Caption='under it' CaptionPosition=Center "
                         "ImageHTMLClass=|big| ImageHTMLTitle=x ImageHTMLStyle=~color:red~",
                         ctx_.get()),
            NOERROR);
  EXPECT_EQ(Tail(Find(SIG_CD_ALTTEXT), layout::CDALTTEXT::kSize), "the alt");
  const RTRecordNode* caption = Find(SIG_CD_CAPTION);
  EXPECT_EQ(Tail(caption, layout::CDCAPTION::kSize), "under it");
  EXPECT_EQ(CaptionView(caption).position(), 1u);
  // The unclosed title is empty; the others are the text between their marks.
  EXPECT_EQ(AttributeTexts(Find(SIG_CD_IDNAME)),
            (std::vector<std::string>{"", "big", "color:red", "", "", ""}));
}

// The option text may be read-only: nothing is cut or written into it.
TEST_F(BuilderTest, GraphicReadsAReadOnlyOptionText) {
  // Protection works on whole pages, so the text gets a page of its own instead of sharing one
  // with other data.
  const long page = sysconf(_SC_PAGESIZE);
  void* area = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  const char text[] = "ImageHTMLClass=|big| ImageHTMLTitle='t' AltText=a";
  std::memcpy(area, text, sizeof text);
  // The text is copied in while the page is still writable. From here on a write into it, even one
  // that is undone later, ends the test with a fault.
  ASSERT_EQ(mprotect(area, page, PROT_READ), 0);
  EXPECT_EQ(BuildGraphic(2, "http://a/b.gif", static_cast<const char*>(area), ctx_.get()), NOERROR);
  EXPECT_EQ(std::string(static_cast<const char*>(area)), text);
  EXPECT_EQ(AttributeTexts(Find(SIG_CD_IDNAME))[1], "big");
  munmap(area, page);
}

TEST_F(BuilderTest, GraphicRefusals) {
  EXPECT_EQ(BuildGraphic(2, "", "", ctx_.get()), kStatusBadArgument);
  EXPECT_EQ(BuildGraphic(2, nullptr, "", ctx_.get()), kStatusBadArgument);
  // 70,000 characters are more than a 16-bit length can express, so the text must be refused, not
  // stored with a wrapped length.
  const std::string huge = "ImageHTMLOther=|" + std::string(70000, 'o') + "|";
  EXPECT_EQ(BuildGraphic(2, "a.gif", huge.c_str(), ctx_.get()), kStatusBadArgument);
  EXPECT_TRUE(Nodes().empty());
}

// ------------------------------------------------------------ image maps

struct Block {
  std::vector<std::int32_t> values;  // box: left, top, right, bottom; polygon: x, y ...
  int points = -1;                   // -1: a box
};

// A polygon starts with a point count, then 8 bytes a point. A box is four 32-bit numbers without
// a count. For a box of any other length the values stay empty, so the comparison with the
// expected ones fails.
Block ReadBlock(const BYTE* b, DWORD length, bool polygon) {
  Block out;
  if (polygon) {
    out.points = GetWord(b, 0);
    for (int i = 0; i < out.points; ++i) {
      // Behind the 2-byte count, point 1 has its x at 10 and its y at 14.
      out.values.push_back(GetInt(b, 2 + 8 * i));
      out.values.push_back(GetInt(b, 6 + 8 * i));
    }
  } else if (length == 16) {
    for (int i = 0; i < 4; ++i) out.values.push_back(GetInt(b, 4 * i));
  }
  return out;
}

TEST_F(BuilderTest, MapAreaCoordinates) {
  struct Case {
    const char* shape;
    const char* coordinates;
    const char* options;
    std::vector<std::int32_t> values;
    int points;
  };
  // A circle becomes its bounding box: 10,10,5 gives 5,5,15,15. A polygon whose last point repeats
  // the first loses that point, unless only two are left. Without coordinates a rectangle is 20 by
  // 20, so top=50 gives bottom 70. A width of -5 is ignored. right=3 keeps left at 0, but right=-5
  // lies before it, so left moves to -25.
  const Case cases[] = {
      {"rect", "1,2,30,40", "", {1, 2, 30, 40}, -1},
      {"rect", "1,2,30", "", {0, 0, 20, 20}, -1},  // fewer than four: defaults
      {"circle", "10,10,5", "", {5, 5, 15, 15}, -1},
      {"circ", "3,4,5", "", {-2, -1, 8, 9}, -1},  // a box that may come out negative
      {"poly", "0,0,10,0,10,10,0,0", "", {0, 0, 10, 0, 10, 10}, 3},
      {"poly", "0,0,10,0,0,0", "", {0, 0, 10, 0}, 2},
      {"poly", "4,4,4,4", "", {4, 4, 4, 4}, 2},  // two points: the last is kept
      {"poly", "5,6", "", {5, 6}, 1},
      {"poly", nullptr, "NumPoints=3 x1=1 y1=2 x2=3 y2=4 x3=-5", {1, 2, 3, 4, -5, 0}, 3},
      {"rect", nullptr, "", {0, 0, 20, 20}, -1},
      {"rect", nullptr, "top=50", {0, 50, 20, 70}, -1},
      {"rect", nullptr, "width=-5 left=7", {7, 0, 27, 20}, -1},
      {"rect", nullptr, "left=5 width=100 height=30", {5, 0, 105, 30}, -1},
      {"rect", nullptr, "right=3", {0, 0, 3, 20}, -1},
      {"rect", nullptr, "right=-5", {-25, 0, -5, 20}, -1},
      {"rect", nullptr, "bottom=100 top=10", {0, 10, 20, 100}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shape) + " " + (c.coordinates ? c.coordinates : c.options));
    BYTE block[kMapAreaBlockSize] = {};
    // Starts as an error, so NOERROR has to be written by the call.
    STATUS status = 1;
    const DWORD length = BuildMapArea(session_, c.shape, c.coordinates, c.options, block, &status);
    EXPECT_EQ(status, NOERROR);
    const bool polygon = c.points >= 0;
    // A box is always 16 bytes. A polygon takes 2 and 8 for each point that is kept, so a triangle
    // takes 26.
    EXPECT_EQ(length, polygon ? 2u + 8u * c.points : 16u);
    const Block b = ReadBlock(block, length, polygon);
    EXPECT_EQ(b.values, c.values);
  }
}

TEST_F(BuilderTest, MapAreaRefusals) {
  std::string points101;
  // Point i is (i, i + 1), so first and last differ and no point is dropped as a closing one. The
  // count really is 101, one above the limit.
  for (int i = 0; i < 101; ++i) points101 += std::to_string(i) + "," + std::to_string(i + 1) + ",";
  points101.pop_back();
  // Two cuts at the last comma remove ",101" and then ",100", which is the last point. The text
  // then ends in "99,100" and holds exactly 100 points.
  std::string points100 = points101.substr(0, points101.rfind(','));
  points100 = points100.substr(0, points100.rfind(','));
  struct Case {
    const char* shape;
    std::string coordinates;
    const char* options;
  };
  // Coordinates must be complete pairs of plain numbers that fit 16 bits, so 70000, -1, an empty
  // number and a trailing letter all fail. Options do accept negative numbers, but not 9999999999,
  // which is too large for 32 bits, nor digits followed by letters.
  const Case cases[] = {
      {"poly", points101, ""},
      {"poly", "5", ""},  // no comma: no point
      {"poly", "1,2,3", ""},
      {"poly", "", "NumPoints=0"},
      {"poly", "", "NumPoints=101"},
      {"poly", "", ""},
      {"rect", "70000,0,1,1", ""},
      {"rect", "-1,0,1,1", ""},
      {"rect", "1,,2,3", ""},
      {"rect", "1,2,3,x", ""},
      {"rect", "", "left=9999999999"},
      {"rect", "", "top=12abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coordinates + "|" + c.options);
    BYTE block[kMapAreaBlockSize] = {};
    STATUS status = NOERROR;
    // Empty coordinates are passed as null, since only then are the corners or points read from
    // the options.
    EXPECT_EQ(BuildMapArea(session_, c.shape, c.coordinates.empty() ? nullptr : c.coordinates.c_str(),
                           c.options, block, &status),
              0u);
    EXPECT_EQ(status, kStatusBadArgument);
  }
  // A hundred points are taken whole.
  BYTE block[kMapAreaBlockSize] = {};
  STATUS status = 1;
  // 100 points of 8 bytes behind the 2-byte count give 802, the largest polygon accepted.
  EXPECT_EQ(BuildMapArea(session_, "poly", points100.c_str(), "", block, &status), 2u + 800u);
  EXPECT_EQ(status, NOERROR);
}

// An image map is attached to a graphic that is already in the output, so these tests first build
// one and then place currentNode where the map is to go.
class ImageMapTest : public BuilderTest {
 protected:
  // A graphic in the output; the context stands on its END.
  void Graphic() {
    ASSERT_EQ(BuildGraphic(2, "http://example.org/map.gif", "", ctx_.get()), NOERROR);
    ctx_->currentNode = const_cast<RTRecordNode*>(Nodes().back());
  }
  const RTRecordNode* Nth(WORD signature, int n) const {
    // The signature is tested first, so n counts down only on records of that kind. Zero asks for
    // the first of them.
    for (const RTRecordNode* node : Nodes())
      if (node->signature == signature && n-- == 0) return node;
    return nullptr;
  }
};

TEST_F(ImageMapTest, NoAnchorIsRefused) {
  // The current node is the anchor for the new map. Without one there is no graphic to attach to.
  ctx_->currentNode = nullptr;
  EXPECT_EQ(BuildImageMap("rect", "0,0,1,1", nullptr, nullptr, nullptr, 1, 1, "", ctx_.get()),
            kStatusBadArgument);
  EXPECT_TRUE(Nodes().empty());
}

TEST_F(ImageMapTest, ANewMapForEachShape) {
  struct Case {
    const char* shape;
    WORD area;
    WORD ids[4];  // last default, rectangle, circle, polygon id
  };
  // All four ids start at 1, and only the one for the new area's shape goes up to 2. Unknown names
  // count as rectangles, and so does "circ". Names are compared without regard to case.
  const Case cases[] = {
      {"rect", kAreaRectangle, {1, 2, 1, 1}},       {"Rectangle", kAreaRectangle, {1, 2, 1, 1}},
      {"circle", kAreaCircle, {1, 1, 2, 1}},        {"circ", kAreaRectangle, {1, 2, 1, 1}},
      {"POLYGON", kAreaPolygon, {1, 1, 1, 2}},      {"default", kAreaDefault, {2, 1, 1, 1}},
      {"star", kAreaRectangle, {1, 2, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    Reset();
    Graphic();
    // The graphic's own records come first in the list, so only those beyond this count belong to
    // the map.
    const size_t before = Nodes().size();
    ASSERT_EQ(BuildImageMap(c.shape, c.area == kAreaPolygon ? "0,0,5,0,5,5" : "1,1,9,9",
                            "http://example.org/x", nullptr, "_blank", 1, 1, "", ctx_.get()),
              NOERROR);
    const std::vector<WORD> all = Signatures();
    ASSERT_GE(all.size(), before);
    const std::vector<WORD> added(all.begin() + before, all.end());
    // The area has its own group inside that of the map. The link address becomes the resource and
    // "_blank" the target, both within the area's group.
    const std::vector<WORD> expected = {SIG_CD_BEGIN,    SIG_CD_MAPELEMENT, SIG_CD_BEGIN,
                                        SIG_CD_AREAELEMENT, SIG_CD_RESOURCE, SIG_CD_TARGET,
                                        SIG_CD_END,      SIG_CD_END};
    EXPECT_EQ(added, expected);
    const MapElementView map(Find(SIG_CD_MAPELEMENT));
    EXPECT_EQ(map.last_default_region_id(), c.ids[0]);
    EXPECT_EQ(map.last_rect_region_id(), c.ids[1]);
    EXPECT_EQ(map.last_circle_region_id(), c.ids[2]);
    EXPECT_EQ(map.last_poly_region_id(), c.ids[3]);
    const RTRecordNode* area = Find(SIG_CD_AREAELEMENT);
    EXPECT_EQ(AreaElementView(area).shape(), c.area);
    EXPECT_EQ(EndRecordView(Nodes().back()).signature(), SIG_CD_MAPELEMENT);
    EXPECT_EQ(TargetView(Find(SIG_CD_TARGET)).target_length(), 6u);
    EXPECT_EQ(ResourceView(Find(SIG_CD_RESOURCE)).type(), 1u);
    // A default area covers what the other areas leave, so it carries no coordinates even though
    // some are passed in.
    if (c.area == kAreaDefault) EXPECT_EQ(area->length, layout::CDAREAELEMENT::kSize);
  }
  // "circ" alone reads a circle's coordinates while the area is a rectangle.
  Reset();
  Graphic();
  ASSERT_EQ(BuildImageMap("circ", "10,10,5", nullptr, nullptr, nullptr, 1, 1, "", ctx_.get()),
            NOERROR);
  const RTRecordNode* area = Find(SIG_CD_AREAELEMENT);
  // The coordinate block starts directly behind the fixed part of the area record, in the form
  // that BuildMapArea produces.
  EXPECT_EQ(ReadBlock(reinterpret_cast<const BYTE*>(area->data) + layout::CDAREAELEMENT::kSize,
                      area->length - layout::CDAREAELEMENT::kSize, false)
                .values,
            (std::vector<std::int32_t>{5, 5, 15, 15}));
}

TEST_F(ImageMapTest, AttributesTabIndexAndNoEndFlag) {
  Graphic();
  // The eighth argument, 0, leaves out the END of the map so that more areas can follow. The last
  // record is then the END of the area.
  ASSERT_EQ(BuildImageMap("rect", "1,1,9,9", nullptr, nullptr, nullptr, 1, 0,
                          "TabIndex=4 HotspotHTMLTitle=t HotspotHTMLClass=c", ctx_.get()),
            NOERROR);
  EXPECT_EQ(AreaElementView(Find(SIG_CD_AREAELEMENT)).tab_index(), 4u);
  EXPECT_EQ(AttributeTexts(Find(SIG_CD_IDNAME)),
            (std::vector<std::string>{"", "c", "", "t", "", ""}));
  // Without the end flag the map stays open.
  EXPECT_EQ(EndRecordView(Nodes().back()).signature(), SIG_CD_AREAELEMENT);
  // A given id is the only attribute.
  Reset();
  Graphic();
  // With an id passed as an argument the HotspotHTML options aren't read, so the title "t" doesn't
  // appear.
  ASSERT_EQ(BuildImageMap("rect", "1,1,9,9", nullptr, "area1", nullptr, 1, 1,
                          "HotspotHTMLTitle=t", ctx_.get()),
            NOERROR);
  EXPECT_EQ(AttributeTexts(Find(SIG_CD_IDNAME)),
            (std::vector<std::string>{"area1", "", "", "", "", ""}));
  // Neither: no attribute record.
  Reset();
  Graphic();
  ASSERT_EQ(BuildImageMap("rect", "1,1,9,9", nullptr, nullptr, nullptr, 1, 1, "", ctx_.get()),
            NOERROR);
  EXPECT_EQ(Find(SIG_CD_IDNAME), nullptr);
}

TEST_F(ImageMapTest, RefusedAreasWriteNothing) {
  Graphic();
  // The output already holds the graphic, so "nothing written" means an unchanged count and not an
  // empty list.
  const size_t before = Nodes().size();
  const std::string url(5000, 'u');
  const std::string long_id(5000, 'i');
  // 4,090 characters leave six bytes of a 4,096-byte record, too few for a fixed part that holds
  // six 2-byte lengths alone. The limit applies to the whole record, not to its text.
  const std::string attributes = "HotspotHTMLTitle=" + std::string(4090, 't');
  EXPECT_EQ(BuildImageMap("poly", "1,2,3", nullptr, nullptr, nullptr, 1, 1, "", ctx_.get()),
            kStatusBadArgument);
  EXPECT_EQ(BuildImageMap("rect", "70000,1,2,3", nullptr, nullptr, nullptr, 1, 1, "", ctx_.get()),
            kStatusBadArgument);
  EXPECT_EQ(BuildImageMap("rect", "1,1,2,2", url.c_str(), nullptr, nullptr, 1, 1, "", ctx_.get()),
            kStatusBadArgument);
  EXPECT_EQ(BuildImageMap("rect", "1,1,2,2", nullptr, long_id.c_str(), nullptr, 1, 1, "",
                          ctx_.get()),
            kStatusBadArgument);
  EXPECT_EQ(BuildImageMap("rect", "1,1,2,2", nullptr, nullptr, nullptr, 1, 1, attributes.c_str(),
                          ctx_.get()),
            kStatusBadArgument);
  EXPECT_EQ(Nodes().size(), before);
}

// A second area on a graphic whose map was opened for a rectangle: the map
// is emitted again with the rectangle id raised to 3, the new area follows,
// and the walk resumes at the map's END.
TEST_F(ImageMapTest, ASecondAreaJoinsTheMapBehindTheGraphic) {
  Graphic();
  RTRecordNode* graphic_end = ctx_->currentNode;
  ASSERT_EQ(BuildImageMap("rect", "1,1,9,9", nullptr, nullptr, nullptr, 1, 1, "", ctx_.get()),
            NOERROR);
  const size_t before = Nodes().size();
  // Has to be taken before the next call, while the map's END is still the last record.
  RTRecordNode* map_end = const_cast<RTRecordNode*>(Nodes().back());
  // Going back to the graphic's END makes the builder look for the map in the records behind it.
  ctx_->currentNode = graphic_end;
  ASSERT_EQ(BuildImageMap("circle", "5,5,2", nullptr, nullptr, nullptr, 1, 1, "", ctx_.get()),
            NOERROR);
  const std::vector<WORD> all = Signatures();
  const std::vector<WORD> added(all.begin() + before, all.end());
  // The copied map has no END of its own. The one already in the list closes it, as the walk goes
  // on from there.
  const std::vector<WORD> expected = {SIG_CD_BEGIN, SIG_CD_MAPELEMENT,  SIG_CD_BEGIN, SIG_CD_AREAELEMENT,
                                      SIG_CD_END,   SIG_CD_BEGIN,       SIG_CD_AREAELEMENT, SIG_CD_END};
  EXPECT_EQ(added, expected);
  const MapElementView again(Nth(SIG_CD_MAPELEMENT, 1));
  // The copy keeps the rectangle id of the first map, 2, and the circle raises its own id from 1
  // to 2.
  EXPECT_EQ(again.last_rect_region_id(), 2u);
  EXPECT_EQ(again.last_circle_region_id(), 2u);
  EXPECT_EQ(ctx_->resumeNode, map_end);
  // A third, rectangle, raises the rectangle id of the map it copies to 3.
  ctx_->currentNode = graphic_end;
  ASSERT_EQ(BuildImageMap("rect", "2,2,3,3", nullptr, nullptr, nullptr, 1, 1, "", ctx_.get()),
            NOERROR);
  // The map copied is again the first one, behind the graphic, whose rectangle id is 2, so this
  // rectangle makes it 3.
  EXPECT_EQ(MapElementView(Nth(SIG_CD_MAPELEMENT, 2)).last_rect_region_id(), 3u);
  // Standing on the map's END, the area is added as it stands.
  const size_t now = Nodes().size();
  ctx_->currentNode = map_end;
  ASSERT_EQ(BuildImageMap("rect", "2,2,3,3", nullptr, nullptr, nullptr, 1, 1, "", ctx_.get()),
            NOERROR);
  // The three records are the area's BEGIN, the area and its END. On the map's END the map is
  // still open to new areas, so no copy of it is made.
  EXPECT_EQ(Nodes().size(), now + 3);
}

// Records of a loaded item can be short: a map element too short for its
// last ids is copied as it is, and a map without END is not copied.
TEST_F(ImageMapTest, ShortAndOpenMapsAreReadWithinTheirRecords) {
  // The records are written byte by byte: signature in the first byte, length in the second. BEGIN
  // and END carry in their last two bytes the signature of the record they enclose, here the map
  // element.
  BYTE anchor_bytes[6] = {static_cast<BYTE>(SIG_CD_END), 6};
  BYTE begin_bytes[6] = {static_cast<BYTE>(SIG_CD_BEGIN), 6, 1, 0};
  const WORD map_sig = SIG_CD_MAPELEMENT;
  std::memcpy(begin_bytes + 4, &map_sig, 2);
  BYTE end_bytes[6] = {static_cast<BYTE>(SIG_CD_END), 6, 1, 0};
  std::memcpy(end_bytes + 4, &map_sig, 2);
  // Eight bytes hold the signature, the length and four more, so the record ends before the last
  // ids. Raising an id must not touch memory behind it.
  BYTE short_map[8] = {};
  std::memcpy(short_map, &map_sig, 2);
  short_map[2] = 8;
  // The nodes live on the stack and are linked by hand as anchor, begin, map, end. They never join
  // the output list, so tear-down doesn't free them, and they outlast the Reset below.
  RTRecordNode anchor, begin, map, end;
  anchor.signature = SIG_CD_END;
  anchor.length = 6;
  anchor.data = reinterpret_cast<char*>(anchor_bytes);
  begin.signature = SIG_CD_BEGIN;
  begin.length = 6;
  begin.data = reinterpret_cast<char*>(begin_bytes);
  map.signature = SIG_CD_MAPELEMENT;
  map.length = sizeof short_map;
  map.data = reinterpret_cast<char*>(short_map);
  end.signature = SIG_CD_END;
  end.length = 6;
  end.data = reinterpret_cast<char*>(end_bytes);
  anchor.next = &begin;
  begin.next = &map;
  map.next = &end;
  begin.recordNumber = 2;
  map.recordNumber = 3;
  end.recordNumber = 4;
  ctx_->currentNode = &anchor;
  EXPECT_EQ(BuildImageMap("rect", "1,1,2,2", nullptr, nullptr, nullptr, 1, 1, "", ctx_.get()),
            NOERROR);
  EXPECT_EQ(std::memcmp(short_map + 4, "\0\0\0\0", 4), 0);  // the caller's record untouched
  // The walk resumes at the END of the map that was read, even though that map isn't part of the
  // output.
  EXPECT_EQ(ctx_->resumeNode, &end);
  // Without its END nothing is copied and the area is refused.
  Reset();
  // The chain now stops at the map element, so the search for its END runs out of nodes.
  map.next = nullptr;
  // Reset has made a new context, so the anchor has to be set again.
  ctx_->currentNode = &anchor;
  EXPECT_EQ(BuildImageMap("rect", "1,1,2,2", nullptr, nullptr, nullptr, 1, 1, "", ctx_.get()),
            kStatusBadArgument);
  EXPECT_TRUE(Nodes().empty());
}

}  // namespace
}  // namespace qv::builders_test
