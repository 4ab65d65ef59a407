// Hotspots, links, sections and fields taken out of a chunk with what they
// show kept, and image-map areas given to a graphic: small bodies whose
// records each case names, and every corpus body with hotspots or fields,
// saved, read back whole by qvdb dump and rendered, the pages read by
// html5lib.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "support/python.h"

namespace qv::chunk_test {
namespace {

std::string Text(const char* t) { return std::string("TEXT FontID=0x0A000001 \"") + t + "\"\n"; }
const std::string kPar = "PARAGRAPH\n";

// The texts of the stored records' text records, in order.
std::string TextsOf(const std::string& stored) {
  std::string out;
  for (const testing::HostRecord& r : testing::StoredRecords(stored))
    if (r.signature == SIG_CD_TEXT && r.bytes.size() > 8)
      out.append(reinterpret_cast<const char*>(r.bytes.data()) + 8, r.bytes.size() - 8);
  return out;
}

// Each page read by tests/chunk/link_edits_check.py: file name -> what it
// found; null when html5lib is not installed.
nlohmann::json ReadPages(const std::map<std::string, std::string>& pages) {
  char dir_template[] = "/tmp/qv_link_edits_XXXXXX";
  EXPECT_NE(mkdtemp(dir_template), nullptr);
  for (const auto& [name, text] : pages)
    testing::WriteFile(std::string(dir_template) + "/" + name, text);
  const testing::ProgramRun r = testing::RunProgram(
      testing::Python(),
      {std::string(QV_SOURCE_DIR) + "/tests/chunk/link_edits_check.py", dir_template});
  std::filesystem::remove_all(dir_template);
  if (r.code == 77) return nullptr;
  EXPECT_EQ(r.code, 0) << r.err;
  return nlohmann::json::parse(r.out, nullptr, false);
}

enum class Op { kHotspots, kLinks0, kLinks1, kSections, kFields };
struct Removal {
  Op op;
  const char* pattern = nullptr;
  WORD length = 0;
};
const char* NameOf(const Removal& r) {
  switch (r.op) {
    case Op::kHotspots: return "RemoveHotspots";
    case Op::kLinks0: return "RemoveLinks(0)";
    case Op::kLinks1: return "RemoveLinks(1)";
    case Op::kSections: return "RemoveSections";
    default: return "RemoveFields";
  }
}
WORD Apply(VexilRTChunk* chunk, const Removal& r) {
  switch (r.op) {
    case Op::kHotspots: return chunk->RemoveHotspots();
    case Op::kLinks0: return chunk->RemoveLinks(0);
    case Op::kLinks1: return chunk->RemoveLinks(1);
    case Op::kSections: return chunk->RemoveSections();
    default: return chunk->RemoveFields(r.pattern, r.length);
  }
}

class LinkRemovalTest : public ChunkTest {
 protected:
  std::string Html(const std::string& stored) {
    VexilRTItem* item = ItemOver(stored);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    // URL texts stay text, so that every link on the page is a hotspot.
    char* out = chunk->GenerateHTML("", "HTML", "MakeURLHotspots=No", 0);
    std::string text = out != nullptr ? out : "";
    if (out != nullptr) QV_FREE(session_.get(), out);
    delete item;
    return text;
  }
  // The body after the removal on the whole item, as stored.
  std::string Removed(const std::string& stored, const Removal& r, WORD* result = nullptr) {
    VexilRTItem* item = ItemOver(stored);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    const WORD status = Apply(chunk, r);
    if (result != nullptr) *result = status;
    EXPECT_EQ(item->Save(), NOERROR);
    delete item;
    return StoredBody();
  }
  NOTEID NoteId() {
    NOTEID id = 0;
    NoteGetInfo(note_, _NOTE_ID, &id);
    return id;
  }
};

// The records of a URL link hotspot around words, a doclink in its bracket,
// a note-link hotspot, a hotspot with an attribute record, a section with a
// nested section and a section bar in brackets, and a link cut short by the
// end of the body; each removal keeps every text.
TEST_F(LinkRemovalTest, EachRemovalTakesItsStructureAndKeepsTheText) {
  const std::string url_link =
      Text("see ") + "BEGIN Version=1 Signature=65453\n" +
      "HREF Type=1 Length1=20 \"http://example.com/a\"\n"
      "V4HOTSPOTBEGIN Type=11 Flags=4104 DataLength=21 \"http://example.com/a\\x00\"\n" +
      Text("the words") + "V4HOTSPOTEND\nEND Version=1 Signature=174\n" + Text(" here");
  const std::string doclink = Text("a") + "BEGIN Version=1 Signature=65426\n" +
                              "LINKEXPORT2 \"Click\\x00\\x00\"\n" +
                              "END Version=1 Signature=65426\n" + Text("b");
  const std::string note_link =
      Text("a") + "BEGIN Version=1 Signature=65453\n" +
      "HREF Flags=2 Type=2 ResourceClass=1 \"" + std::string(40, 'L') + "\"\n" +
      "V4HOTSPOTBEGIN Type=11 Flags=8\n" + Text("doc") + "V4HOTSPOTEND\n" +
      "END Version=1 Signature=174\n" + Text("b");
  const std::string attributes = Text("a") + "BEGIN Version=1 Signature=65453\n" +
                                 "V4HOTSPOTBEGIN Type=1 Flags=8\n" +
                                 "IDNAME Length=2 \"id\"\n" + Text("pop") + "V4HOTSPOTEND\n" +
                                 "END Version=1 Signature=174\n" +
                                 "BEGIN Version=1 Signature=65413\n" + Text("x") +
                                 "END Version=1 Signature=65413\n" + "IDNAME Length=2 \"id\"\n";
  const std::string sections =
      "BEGIN Version=1 Signature=65453\nV4HOTSPOTBEGIN Type=12\n"
      "BEGIN Version=1 Signature=65452\nBAR \"Outer\\x00\"\nEND Version=1 Signature=65452\n" +
      Text("outer") + "BEGIN Version=1 Signature=65453\nV4HOTSPOTBEGIN Type=13\nBAR\n" +
      Text("inner") + "BEGIN Version=1 Signature=65453\nV4HOTSPOTBEGIN Type=11 Flags=4104\n" +
      Text("kept link") + "V4HOTSPOTEND\nEND Version=1 Signature=174\n" +
      "V4HOTSPOTEND\nEND Version=1 Signature=174\n" + Text("after inner") +
      "V4HOTSPOTEND\nEND Version=1 Signature=174\n" + Text("after");
  const std::string cut_short =
      Text("a") + "V4HOTSPOTBEGIN Type=11 Flags=8\n" + Text("no end");
  constexpr WORD T = SIG_CD_TEXT, B = SIG_CD_BEGIN, E = SIG_CD_END, H = SIG_CD_V4HOTSPOTBEGIN,
                 X = SIG_CD_V4HOTSPOTEND, R = SIG_CD_RESOURCE,
                 I = SIG_CD_IDNAME;
  struct Case {
    const char* name;
    const std::string* body;
    Removal removal;
    std::vector<WORD> signatures;
  };
  const Case cases[] = {
      {"URL link, RemoveLinks(0)", &url_link, {Op::kLinks0}, {T, T, T}},
      {"URL link, RemoveHotspots", &url_link, {Op::kHotspots}, {T, T, T}},
      {"URL link kept by RemoveLinks(1)", &url_link, {Op::kLinks1}, {T, B, R, H, T, X, E, T}},
      {"doclink, RemoveLinks(0)", &doclink, {Op::kLinks0}, {T, T}},
      {"doclink, RemoveLinks(1)", &doclink, {Op::kLinks1}, {T, T}},
      {"doclink, RemoveHotspots", &doclink, {Op::kHotspots}, {T, T}},
      {"note-link hotspot, RemoveLinks(1)", &note_link, {Op::kLinks1}, {T, T, T}},
      {"note-link hotspot, RemoveSections", &note_link, {Op::kSections},
       {T, B, R, H, T, X, E, T}},
      {"attributes inside a hotspot go, outside stay", &attributes, {Op::kHotspots},
       {T, T, B, T, E, I}},
      {"nested sections", &sections, {Op::kSections}, {T, T, B, H, T, X, E, T, T}},
      {"link without its end", &cut_short, {Op::kLinks0}, {T, H, T}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stored = Encode(*c.body);
    WORD status = 0;
    const std::string after = Removed(stored, c.removal, &status);
    EXPECT_EQ(status, NOERROR);
    EXPECT_EQ(Signatures(after), c.signatures);
    EXPECT_EQ(TextsOf(after), TextsOf(stored));
  }
}

// Fields made by the field builder: a pattern with a wildcard, a compare
// length and no pattern each take exactly the fields whose whole names
// match, and every field's brackets with them.
TEST_F(LinkRemovalTest, RemoveFieldsMatchesWholeNames) {
  const char* const names[] = {"Alpha", "Alps", "Alp", "Beta"};
  struct Case {
    const char* pattern;
    WORD length;
    std::set<std::string> left;
  };
  const Case cases[] = {
      {"Al*", 0, {"Beta"}},
      {"alp", 0, {"Alpha", "Alps", "Beta"}},
      {"Alpine", 3, {"Alpha", "Alps", "Beta"}},
      {"Alp?", 0, {"Alpha", "Alp", "Beta"}},
      {nullptr, 0, {}},
      {"Gamma", 0, {"Alpha", "Alps", "Alp", "Beta"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern != nullptr ? c.pattern : "(none)");
    VexilRTItem* item = ItemOver(Encode(Text("a") + kPar + Text("b")));
    VexilRTChunk* chunk = Chunk(item, "Everything");
    for (const char* name : names)
      ASSERT_EQ(chunk->AppendField(name, "Text", "Editable", nullptr, 0, nullptr, 0, nullptr, 0,
                                   nullptr, nullptr, 0, nullptr, nullptr),
                NOERROR);
    const std::string before = StoredBody();
    EXPECT_EQ(chunk->RemoveFields(c.pattern, c.length), NOERROR);
    EXPECT_EQ(item->Save(), NOERROR);
    delete item;
    const std::string after = StoredBody();
    std::set<std::string> left;
    int begins = 0, ends = 0;
    for (const testing::HostRecord& r : testing::StoredRecords(after)) {
      if (r.signature == SIG_CD_FIELD) {
        // The stored field: the three formulas, then the name.
        const BYTE* f = r.bytes.data();
        const DWORD at = layout::CDFIELD::kStoredSize + LoadWord(f + layout::CDFIELD::kStoredDVLengthAt) +
                         LoadWord(f + layout::CDFIELD::kStoredITLengthAt) +
                         LoadWord(f + layout::CDFIELD::kStoredIVLengthAt);
        left.insert(std::string(reinterpret_cast<const char*>(f) + at,
                                LoadWord(f + layout::CDFIELD::kStoredNameLengthAt)));
      }
      begins += r.signature == SIG_CD_BEGIN;
      ends += r.signature == SIG_CD_END;
    }
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(begins, ends);
    EXPECT_EQ(TextsOf(after), TextsOf(before));
  }
}

// A field record whose name runs past its record's end is matched by no
// pattern and stays.
TEST_F(LinkRemovalTest, AFieldNamePastItsRecordIsNotMatched) {
  const std::string body = Text("a") + "FIELD NameLength=200 \"Alpha\"\n" + Text("b");
  const std::string stored = Encode(body);
  EXPECT_EQ(Signatures(Removed(stored, {Op::kFields, "*"})), Signatures(stored));
  EXPECT_EQ(Signatures(Removed(stored, {Op::kFields})),
            (std::vector<WORD>{SIG_CD_TEXT, SIG_CD_TEXT}));
}

// The corpus bodies: each holding hotspots goes through RemoveHotspots and
// both RemoveLinks, each holding fields through RemoveFields with no
// pattern, "a*" and a compare length; each result is saved, read back
// whole by qvdb dump and rendered: the removed markup is gone from the page
// and its text is as before.
TEST_F(LinkRemovalTest, CorpusBodiesKeepTheirTextWithoutTheRemovedMarkup) {
  std::vector<testing::CorpusRichTextItem> bodies;
  for (testing::CorpusRichTextItem& c : testing::CorpusRichText()) {
    const std::string origin = c.origin;
    const size_t colon = origin.rfind(':');
    const std::string item = colon != std::string::npos ? origin.substr(colon + 1) : "";
    const bool carved = origin.size() > 3 && origin.compare(origin.size() - 3, 3, ".cd") == 0;
    if (carved || strcasecmp(item.c_str(), "Body") == 0 || strcasecmp(item.c_str(), "$Body") == 0)
      bodies.push_back(std::move(c));
  }
  if (bodies.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  auto holds = [](const std::string& stored, bool (*kind)(WORD)) {
    for (const testing::HostRecord& r : testing::StoredRecords(stored))
      if (kind(r.signature)) return true;
    return false;
  };
  auto hotspot = [](WORD s) { return IsHotspotBegin(s); };
  auto field = [](WORD s) { return s == SIG_CD_FIELD; };
  struct Run {
    std::string origin;
    Removal removal;
    NOTEID note;
  };
  std::vector<Run> runs;
  std::map<std::string, std::string> pages;
  int with_hotspots = 0, with_fields = 0;
  for (const testing::CorpusRichTextItem& body : bodies) {
    std::vector<Removal> removals;
    if (holds(body.bytes, hotspot)) {
      ++with_hotspots;
      removals.insert(removals.end(), {{Op::kHotspots}, {Op::kLinks0}, {Op::kLinks1}});
    }
    if (holds(body.bytes, field)) {
      ++with_fields;
      removals.insert(removals.end(), {{Op::kFields}, {Op::kFields, "a*"}, {Op::kFields, "a*xyz", 2}});
    }
    if (removals.empty()) continue;
    pages["b" + std::to_string(runs.size()) + "-before.html"] = Html(body.bytes);
    const size_t first = runs.size();
    for (const Removal& r : removals) {
      SCOPED_TRACE(body.origin + " " + NameOf(r));
      WORD status = 0;
      const std::string after = Removed(body.bytes, r, &status);
      EXPECT_EQ(status, NOERROR);
      runs.push_back({body.origin, r, NoteId()});
      pages["b" + std::to_string(first) + "-r" + std::to_string(runs.size() - 1) + ".html"] =
          Html(after);
    }
  }
  EXPECT_GE(with_hotspots, 20);
  EXPECT_GE(with_fields, 20);
  // Every saved body read back whole, without the removed records.
  std::vector<testing::NoteItem> notes;
  for (const Run& r : runs) notes.push_back({r.note, "Body"});
  const std::vector<std::vector<std::string>> dumped =
      DumpedRecordsOf(data_.File("chunk.nsf"), notes);
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].origin + " " + NameOf(runs[i].removal));
    ASSERT_FALSE(dumped[i].empty());
    // run08's doclink (a $Links reference in a link hotspot) goes under
    // both RemoveLinks, run10's URL link only under RemoveLinks(0).
    const Op link_op = runs[i].removal.op;
    const bool run08 = runs[i].origin.find("run08") != std::string::npos;
    const bool run10 = runs[i].origin.find("run10") != std::string::npos;
    if ((run08 || run10) && (link_op == Op::kLinks0 || link_op == Op::kLinks1)) {
      bool link_left = false;
      for (const std::string& line : dumped[i])
        link_left = link_left || line.rfind("V4HOTSPOTBEGIN Type=11", 0) == 0;
      EXPECT_EQ(link_left, run10 && link_op == Op::kLinks1);
    }
    for (const std::string& line : dumped[i]) {
      EXPECT_EQ(line.find("records end early"), std::string::npos);
      const Op op = runs[i].removal.op;
      if (op == Op::kHotspots) {
        for (const char* gone : {"V4HOTSPOTBEGIN", "HOTSPOTBEGIN", "V5HOTSPOTBEGIN", "V4HOTSPOTEND",
                                 "HOTSPOTEND", "V5HOTSPOTEND", "BUTTON ", "BAR ", "LINK2",
                                 "LINKEXPORT2"})
          EXPECT_NE(line.rfind(gone, 0), 0u) << line;
      }
      if (op == Op::kLinks0 || op == Op::kLinks1) {
        EXPECT_NE(line.rfind("LINK2", 0), 0u) << line;
        EXPECT_NE(line.rfind("LINKEXPORT2", 0), 0u) << line;
      }
      if (op == Op::kFields && runs[i].removal.pattern == nullptr)
        EXPECT_NE(line.rfind("FIELD ", 0), 0u) << line;
    }
  }
  const nlohmann::json read = ReadPages(pages);
  if (read.is_null()) GTEST_SKIP() << "html5lib is not installed";
  ASSERT_TRUE(read.is_object());
  // A page is read as far as the renderer writes it: a body it stops in
  // gives a page cut short (parse errors at the end) before the removal.
  auto subsequence = [](const std::string& part, const std::string& whole) {
    size_t at = 0;
    for (char c : whole)
      if (at < part.size() && part[at] == c) ++at;
    return at == part.size();
  };
  for (const auto& [name, page] : read.items()) {
    SCOPED_TRACE(name);
    if (name.find("-r") == std::string::npos) continue;
    const size_t index = std::stoul(name.substr(name.find("-r") + 2));
    const std::string before = name.substr(0, name.find('-')) + "-before.html";
    ASSERT_TRUE(read.contains(before));
    const nlohmann::json& was = read[before];
    EXPECT_LE(page["errors"].size(), was["errors"].size()) << page["errors"].dump();
    const std::string text = page["text"];
    std::string before_text = was["text"];
    if (runs[index].removal.op == Op::kHotspots) {
      // The renderer's note after a button's label goes with the button.
      for (size_t at = before_text.find("(disabled)"); at != std::string::npos;
           at = before_text.find("(disabled)", at))
        before_text.erase(at, std::strlen("(disabled)"));
    }
    const Op op = runs[index].removal.op;
    SCOPED_TRACE(runs[index].origin + " " + NameOf(runs[index].removal));
    if (op == Op::kFields) {
      // A field's own choices and values go with it; every other text stays.
      EXPECT_TRUE(subsequence(text, before_text)) << text << "\n" << before_text;
    } else if (was["errors"].empty()) {
      EXPECT_EQ(text, before_text);
    } else {
      EXPECT_EQ(text.rfind(before_text, 0), 0u) << text << "\n" << before_text;
    }
    if (op == Op::kHotspots) EXPECT_TRUE(page["links"].empty()) << page["links"].dump();
    if (op == Op::kFields && runs[index].removal.pattern == nullptr) EXPECT_EQ(page["fields"], 0);
  }
}

// Corpus bodies with buttons wrapped in two nested sections by the section
// builder: RemoveSections takes both sections and leaves every button and
// text. Every corpus body with a bracketed graphic gets one image-map area.
TEST_F(LinkRemovalTest, CorpusSectionsAndGraphics) {
  int sectioned = 0, mapped = 0;
  auto count = [](const std::string& stored, WORD sig) {
    int n = 0;
    for (const testing::HostRecord& r : testing::StoredRecords(stored)) n += r.signature == sig;
    return n;
  };
  for (const testing::CorpusRichTextItem& body : testing::CorpusRichText()) {
    SCOPED_TRACE(body.origin);
    bool graphic = false;
    for (const testing::HostRecord& r : testing::StoredRecords(body.bytes))
      graphic = graphic || (r.signature == SIG_CD_BEGIN && LoadWord(r.bytes.data() + 4) == SIG_CD_GRAPHIC);
    if (count(body.bytes, SIG_CD_BUTTON) > 0) {
      ++sectioned;
      VexilRTItem* item = ItemOver(body.bytes);
      EXPECT_EQ(Chunk(item, "Everything")->MakeSection("Inner", nullptr, ""), NOERROR);
      EXPECT_EQ(Chunk(item, "Everything")->MakeSection("Outer", nullptr, ""), NOERROR);
      EXPECT_EQ(item->Save(), NOERROR);
      delete item;
      const std::string nested = StoredBody();
      EXPECT_EQ(count(nested, SIG_CD_BAR), count(body.bytes, SIG_CD_BAR) + 2);
      const std::string after = Removed(nested, {Op::kSections});
      EXPECT_EQ(count(after, SIG_CD_BAR), 0);
      EXPECT_EQ(count(after, SIG_CD_BUTTON), count(body.bytes, SIG_CD_BUTTON));
      EXPECT_EQ(TextsOf(after), TextsOf(nested));
    }
    if (graphic) {
      ++mapped;
      VexilRTItem* item = ItemOver(body.bytes);
      VexilRTChunk* chunk = Chunk(item, "Everything");
      chunk->AlterRichText(kActionSetImageHotspot, 0, 0, 0, 0, "left=1 top=1 right=5 bottom=5",
                           "rect", nullptr, nullptr);
      EXPECT_EQ(chunk->status, NOERROR);
      EXPECT_EQ(item->Save(), NOERROR);
      delete item;
      EXPECT_EQ(count(StoredBody(), SIG_CD_AREAELEMENT), count(body.bytes, SIG_CD_AREAELEMENT) + 1);
    }
  }
  if (sectioned == 0 && mapped == 0) GTEST_SKIP() << "the notes-cd corpus is absent";
  EXPECT_GT(sectioned, 0);
  EXPECT_GT(mapped, 0);
}

// SetImageHotspot's action: the first graphic of a body of two gets one
// area of the shape and coordinates given, in a map of its own; a graphic
// that has a map gets the area in that map.
TEST_F(LinkRemovalTest, ImageMapAreaGoesToTheFirstGraphicOnly) {
  const std::string gif =
      "GIF89a\\x01\\x00\\x01\\x00\\x80\\x00\\x00\\x00\\x00\\x00\\xFF\\xFF\\xFF!\\xF9\\x04\\x01\\x00"
      "\\x00\\x00\\x00,\\x00\\x00\\x00\\x00\\x01\\x00\\x01\\x00\\x00\\x02\\x02D\\x01\\x00;";
  const std::string graphic =
      "BEGIN Version=1 Signature=153\nGRAPHIC DestSize.width=15 DestSize.height=15 Version=1\n"
      "IMAGEHEADER ImageType=1 Width=1 Height=1 ImageDataSize=43 SegCount=1\n"
      "IMAGESEGMENT DataSize=43 SegSize=44 \"" + gif + "\"\nEND Version=1 Signature=153\n";
  const std::string body = Text("a") + graphic + Text("b") + graphic;
  struct Case {
    const char* shape;
    const char* options;
    const char* html_shape;
    const char* coords;
  };
  const Case cases[] = {
      {"rect", "left=1 top=2 right=30 bottom=40", "rect", "1,2,30,40"},
      {"circle", "left=10 top=10 right=20 bottom=20", "circle", "15,15,5"},
      {"poly", "NumPoints=3 x1=0 y1=0 x2=10 y2=0 x3=10 y3=10", "poly", "0,0,10,0,10,10"},
  };
  std::map<std::string, std::string> pages;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    VexilRTItem* item = ItemOver(Encode(body));
    VexilRTChunk* chunk = Chunk(item, "Everything");
    chunk->AlterRichText(kActionSetImageHotspot, 0, 0, 0, 0, c.options, c.shape, nullptr, nullptr);
    EXPECT_EQ(chunk->status, NOERROR);
    EXPECT_EQ(item->Save(), NOERROR);
    delete item;
    const std::string stored = StoredBody();
    int maps = 0, areas = 0;
    for (const testing::HostRecord& r : testing::StoredRecords(stored)) {
      maps += r.signature == SIG_CD_MAPELEMENT;
      areas += r.signature == SIG_CD_AREAELEMENT;
    }
    EXPECT_EQ(maps, 1);
    EXPECT_EQ(areas, 1);
    // A second run adds its area to the map the first made.
    VexilRTItem* again = ItemOver(stored);
    Chunk(again, "Everything")
        ->AlterRichText(kActionSetImageHotspot, 0, 0, 0, 0, c.options, c.shape, nullptr, nullptr);
    EXPECT_EQ(again->Save(), NOERROR);
    delete again;
    areas = 0;
    for (const testing::HostRecord& r : testing::StoredRecords(StoredBody()))
      areas += r.signature == SIG_CD_AREAELEMENT;
    EXPECT_EQ(areas, 2);
    pages[std::string(c.shape) + ".html"] = Html(stored);
  }
  const nlohmann::json read = ReadPages(pages);
  if (read.is_null()) GTEST_SKIP() << "html5lib is not installed";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    const nlohmann::json& page = read[std::string(c.shape) + ".html"];
    ASSERT_EQ(page["maps"].size(), 1u) << page.dump();
    ASSERT_EQ(page["maps"][0][1].size(), 1u) << page.dump();
    EXPECT_EQ(page["maps"][0][1][0][0], c.html_shape);
    EXPECT_EQ(page["maps"][0][1][0][1], c.coords);
    EXPECT_EQ(page["usemaps"].size(), 1u);
  }
}

// Coordinates the area builder refuses fail the run: the body stays.
TEST_F(LinkRemovalTest, RefusedAreaLeavesTheBody) {
  const std::string body = Text("a") +
                           "BEGIN Version=1 Signature=153\nGRAPHIC Version=1\n"
                           "END Version=1 Signature=153\n";
  VexilRTItem* item = ItemOver(Encode(body));
  const std::string before = StoredBody();
  VexilRTChunk* chunk = Chunk(item, "Everything");
  chunk->AlterRichText(kActionSetImageHotspot, 0, 0, 0, 0, "NumPoints=0", "poly", nullptr,
                       nullptr);
  EXPECT_NE(chunk->status, NOERROR);
  delete item;
  EXPECT_EQ(StoredBody(), before);
}

}  // namespace
}  // namespace qv::chunk_test
