// SetImageHotspot and ChangeDoclinks: areas with formula code given to the
// first graphic of corpus bodies (saved, read back whole by qvdb dump,
// rendered and read by html5lib), doclinks of a database imported from the
// corpus's DXL retargeted by each criterion and value, and the refusals of
// texts and ids the methods do not take.
#include <strings.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "chunk_test_support.h"
#include "options/dbhelpers.h"
#include "platform/formula.h"
#include "server/doclink_records.h"
#include "support/python.h"

namespace qv::chunk_test {
namespace {

namespace dl = doclink_test;

constexpr WORD kUntouched = 4242;  // a status word an argument refusal leaves as it is
constexpr char kUrlFormula[] = "@URLOpen(\"http://example.com/a\")";

// Each page read by tests/chunk/link_edits_check.py: file name -> what it
// found; null when html5lib is not installed.
nlohmann::json ReadPages(const std::map<std::string, std::string>& pages) {
  char dir_template[] = "/tmp/qv_image_doclink_XXXXXX";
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

std::string Bytes(const testing::HostRecord& r) { return std::string(r.bytes.begin(), r.bytes.end()); }

int Count(const std::string& stored, WORD signature) {
  int n = 0;
  for (const testing::HostRecord& r : testing::StoredRecords(stored)) n += r.signature == signature;
  return n;
}

// The records of after that are not in before: after is before with one
// run of records put in (and, for a graphic that had a map, its map
// element rewritten). in: the run put in; replaced: the records of before
// that the run stands in place of.
// recounted: the map elements (before, after) that differ in place, for
// the map that took one more area.
void Difference(const std::string& before, const std::string& after,
                std::vector<testing::HostRecord>* in, std::vector<testing::HostRecord>* replaced,
                std::vector<std::pair<std::string, std::string>>* recounted = nullptr) {
  const std::vector<testing::HostRecord> b = testing::StoredRecords(before);
  const std::vector<testing::HostRecord> a = testing::StoredRecords(after);
  size_t prefix = 0;
  while (prefix < b.size() && prefix < a.size()) {
    if (Bytes(b[prefix]) != Bytes(a[prefix])) {
      if (recounted == nullptr || b[prefix].signature != SIG_CD_MAPELEMENT ||
          a[prefix].signature != SIG_CD_MAPELEMENT || b[prefix].bytes.size() != a[prefix].bytes.size())
        break;
      recounted->emplace_back(Bytes(b[prefix]), Bytes(a[prefix]));
    }
    ++prefix;
  }
  size_t suffix = 0;
  while (suffix < b.size() - prefix && suffix < a.size() - prefix &&
         Bytes(b[b.size() - 1 - suffix]) == Bytes(a[a.size() - 1 - suffix]))
    ++suffix;
  in->assign(a.begin() + static_cast<long>(prefix), a.end() - static_cast<long>(suffix));
  replaced->assign(b.begin() + static_cast<long>(prefix), b.end() - static_cast<long>(suffix));
}

// Whether the stored body holds a graphic in its BEGIN/END bracket.
bool HasBracketedGraphic(const std::string& stored) {
  for (const testing::HostRecord& r : testing::StoredRecords(stored))
    if (r.signature == SIG_CD_BEGIN && LoadWord(r.bytes.data() + 4) == SIG_CD_GRAPHIC) return true;
  return false;
}

// The compiled form of a formula, as the area's event record carries it.
std::string Compiled(const std::string& formula) {
  DHANDLE h = NULLHANDLE;
  WORD length = 0;
  EXPECT_EQ(FormulaCompile(nullptr, 0, formula.data(), static_cast<WORD>(formula.size()), &h,
                           &length, nullptr, nullptr, nullptr, nullptr, nullptr),
            NOERROR);
  std::string out(static_cast<const char*>(MemLock(h)), length);
  MemUnlock(h);
  MemFree(h);
  return out;
}

// The formula bytes of an event record (behind its 32-byte header).
std::string EventFormula(const testing::HostRecord& r) {
  const std::string bytes = Bytes(r);
  const DWORD length = LoadDword(r.bytes.data() + 12);
  return bytes.size() >= 32 + length ? bytes.substr(32, length) : std::string();
}

struct Shape {
  const char* shape;
  const char* options;
  const char* html_shape;
  const char* coords;
};
const Shape kShapes[] = {
    {"rect", "left=1 top=2 right=30 bottom=40", "rect", "1,2,30,40"},
    {"circle", "left=10 top=10 right=20 bottom=20", "circle", "15,15,5"},
    {"poly", "NumPoints=3 x1=0 y1=0 x2=10 y2=0 x3=10 y3=10", "poly", "0,0,10,0,10,10"},
    {"default", "", "default", ""},
    {"", "left=5 top=5", "default", ""},
};

const std::string kGif =
    "GIF89a\\x01\\x00\\x01\\x00\\x80\\x00\\x00\\x00\\x00\\x00\\xFF\\xFF\\xFF!\\xF9\\x04\\x01\\x00"
    "\\x00\\x00\\x00,\\x00\\x00\\x00\\x00\\x01\\x00\\x01\\x00\\x00\\x02\\x02D\\x01\\x00;";
const std::string kGraphic =
    "BEGIN Version=1 Signature=153\nGRAPHIC DestSize.width=15 DestSize.height=15 Version=1\n"
    "IMAGEHEADER ImageType=1 Width=1 Height=1 ImageDataSize=43 SegCount=1\n"
    "IMAGESEGMENT DataSize=43 SegSize=44 \"" + kGif + "\"\nEND Version=1 Signature=153\n";
std::string Text(const char* t) { return std::string("TEXT FontID=0x0A000001 \"") + t + "\"\n"; }

class ImageHotspotTest : public ChunkTest {
 protected:
  std::string Html(const std::string& stored) {
    VexilRTItem* item = ItemOver(stored);
    char* out = Chunk(item, "Everything")->GenerateHTML("", "HTML", "MakeURLHotspots=No", 0);
    std::string text = out != nullptr ? out : "";
    if (out != nullptr) QV_FREE(session_.get(), out);
    delete item;
    return text;
  }
};

// Every corpus body with a bracketed graphic, each shape with a formula the
// platform compiles: the area (with its formula in an event record) goes
// behind the first graphic and nothing else of the body changes; saved,
// qvdb dump reads every record; html5lib finds one more map holding one
// area of the shape and coordinates, and the rest of the page as before.
TEST_F(ImageHotspotTest, EachShapeOnTheFirstGraphicOfCorpusBodies) {
  const std::string formula = Compiled(kUrlFormula);
  std::map<std::string, std::string> pages;
  struct Done {
    std::string name;
    const Shape* shape;
    bool fresh_map;
  };
  std::vector<Done> done;
  std::vector<testing::NoteItem> saved;
  std::vector<size_t> saved_records;
  int bodies = 0;
  for (const testing::CorpusRichTextItem& body : testing::CorpusRichText()) {
    if (!HasBracketedGraphic(body.bytes)) continue;
    ++bodies;
    const std::string before_page = Html(body.bytes);
    for (const Shape& s : kShapes) {
      SCOPED_TRACE(body.origin + " shape '" + s.shape + "'");
      VexilRTItem* item = ItemOver(body.bytes);
      VexilRTChunk* chunk = Chunk(item, "Everything");
      ASSERT_EQ(chunk->SetImageHotspot("FORMULA", kUrlFormula, 0, s.options, s.shape, 7), NOERROR);
      EXPECT_EQ(chunk->status, NOERROR);
      EXPECT_EQ(Globals()->hotspotCodeType, 0u);
      EXPECT_EQ(item->Save(), NOERROR);
      NOTEID id = 0;
      NoteGetInfo(note_, _NOTE_ID, &id);
      delete item;
      const std::string after = StoredBody();
      std::vector<testing::HostRecord> in, replaced;
      std::vector<std::pair<std::string, std::string>> recounted;
      Difference(body.bytes, after, &in, &replaced, &recounted);
      // A fresh map: BEGIN, map, BEGIN, area, event, END, END; into the map
      // the graphic had: BEGIN, area, event, END before the map's END.
      std::vector<WORD> kinds;
      for (const testing::HostRecord& r : in) kinds.push_back(r.signature);
      const bool fresh = kinds.size() > 1 && kinds[1] == SIG_CD_MAPELEMENT;
      const std::vector<WORD> expected =
          fresh ? std::vector<WORD>{SIG_CD_BEGIN, SIG_CD_MAPELEMENT, SIG_CD_BEGIN, SIG_CD_AREAELEMENT,
                                    SIG_CD_EVENT, SIG_CD_END, SIG_CD_END}
                : std::vector<WORD>{SIG_CD_BEGIN, SIG_CD_AREAELEMENT, SIG_CD_EVENT, SIG_CD_END};
      // A body that ends with the graphic gets the text run an item ends with.
      if (kinds.size() == expected.size() + 1 && kinds.back() == SIG_CD_TEXT &&
          Signatures(body.bytes).back() == SIG_CD_END)
        kinds.pop_back();
      EXPECT_TRUE(replaced.empty());
      ASSERT_EQ(kinds, expected) << ::testing::PrintToString(Signatures(body.bytes));
      // The map the graphic had counts the area among those of its shape:
      // that last id one higher, every other byte as it was.
      if (fresh) {
        EXPECT_TRUE(recounted.empty());
      } else {
        ASSERT_EQ(recounted.size(), 1u);
        const std::string html_shape = s.html_shape;
        const DWORD at = html_shape == "circle" ? layout::CDMAPELEMENT::kLastCircleRegionIDAt
                         : html_shape == "poly" ? layout::CDMAPELEMENT::kLastPolyRegionIDAt
                         : html_shape == "rect" ? layout::CDMAPELEMENT::kLastRectRegionIDAt
                                                : layout::CDMAPELEMENT::kLastDefaultRegionIDAt;
        std::string raised = recounted[0].first;
        const WORD id = LoadWord(reinterpret_cast<const BYTE*>(raised.data()) + at);
        raised[at] = static_cast<char>((id + 1) & 0xFF);
        raised[at + 1] = static_cast<char>(((id + 1) >> 8) & 0xFF);
        EXPECT_EQ(recounted[0].second, raised);
      }
      for (const testing::HostRecord& r : in)
        if (r.signature == SIG_CD_EVENT) EXPECT_EQ(EventFormula(r), formula);
      saved.push_back({id, "Body"});
      saved_records.push_back(testing::StoredRecords(after).size());
      const std::string name = "b" + std::to_string(bodies) + "_" + std::to_string(&s - kShapes);
      pages[name + ".html"] = Html(after);
      pages[name + "_before.html"] = before_page;
      done.push_back({name, &s, fresh});
    }
  }
  if (bodies == 0) GTEST_SKIP() << "the notes-cd corpus is absent";
  // Saved and read back whole by a second program.
  const std::vector<std::vector<std::string>> dumped = DumpedRecordsOf(data_.File("chunk.nsf"), saved);
  for (size_t i = 0; i < saved.size(); ++i) {
    SCOPED_TRACE(done[i].name);
    EXPECT_EQ(dumped[i].size(), saved_records[i]);
    int events = 0;
    for (const std::string& line : dumped[i]) events += line.rfind("EVENT", 0) == 0;
    EXPECT_GE(events, 1);
  }
  const nlohmann::json read = ReadPages(pages);
  if (read.is_null()) GTEST_SKIP() << "html5lib is not installed";
  for (const Done& d : done) {
    SCOPED_TRACE(d.name);
    const nlohmann::json& page = read[d.name + ".html"];
    const nlohmann::json& was = read[d.name + "_before.html"];
    EXPECT_EQ(page["text"], was["text"]);
    EXPECT_EQ(page["links"], was["links"]);
    if (!d.fresh_map) {
      // One more area in the maps the page had.
      auto areas = [](const nlohmann::json& maps) {
        size_t n = 0;
        for (const auto& m : maps) n += m[1].size();
        return n;
      };
      EXPECT_EQ(page["maps"].size(), was["maps"].size());
      EXPECT_EQ(areas(page["maps"]), areas(was["maps"]) + 1);
      continue;
    }
    ASSERT_EQ(page["maps"].size(), was["maps"].size() + 1) << page.dump();
    EXPECT_EQ(page["usemaps"].size(), was["usemaps"].size() + 1);
    // The new map is the first one the page shows that it did not before.
    size_t at = 0;
    while (at < was["maps"].size() && page["maps"][at] == was["maps"][at]) ++at;
    const nlohmann::json& areas = page["maps"][at][1];
    ASSERT_EQ(areas.size(), 1u) << page.dump();
    EXPECT_EQ(areas[0][0], d.shape->html_shape);
    EXPECT_EQ(areas[0][1], d.shape->coords);
  }
}

// A second call puts its area into the map the first call opened, and the
// map element counts it among the areas of its shape (the map opened with
// a rectangle holds the last ids 1, 2, 1, 1 for default, rectangle, circle
// and polygon).
TEST_F(ImageHotspotTest, ASecondCallAddsToTheFirstGraphicsMap) {
  struct Case {
    const char* shape;
    std::array<WORD, 4> last_ids;  // default, rectangle, circle, polygon
  };
  const Case cases[] = {
      {"RECT", {1, 3, 1, 1}},
      {"circle", {1, 2, 2, 1}},
      {"poly", {1, 2, 1, 2}},
      {"default", {2, 2, 1, 1}},
  };
  const std::string body = Encode(Text("a") + kGraphic + Text("b") + kGraphic);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    VexilRTItem* item = ItemOver(body);
    ASSERT_EQ(Chunk(item, "Everything")->SetImageHotspot("FORMULA", "1", 0, "left=1", "rect", 0),
              NOERROR);
    ASSERT_EQ(item->Save(), NOERROR);
    delete item;
    const std::string once = StoredBody();
    item = ItemOver(once);
    ASSERT_EQ(Chunk(item, "Everything")
                  ->SetImageHotspot("formula", "2", 0,
                                    "left=50 NumPoints=3 x1=0 y1=0 x2=9 y2=0 x3=9 y3=9", c.shape,
                                    0),
              NOERROR);
    ASSERT_EQ(item->Save(), NOERROR);
    delete item;
    const std::string twice = StoredBody();
    EXPECT_EQ(Count(twice, SIG_CD_MAPELEMENT), 1);
    EXPECT_EQ(Count(twice, SIG_CD_AREAELEMENT), 2);
    EXPECT_EQ(Count(twice, SIG_CD_EVENT), 2);
    for (const testing::HostRecord& r : testing::StoredRecords(twice)) {
      if (r.signature != SIG_CD_MAPELEMENT) continue;
      const BYTE* m = r.bytes.data();
      EXPECT_EQ((std::array<WORD, 4>{LoadWord(m + layout::CDMAPELEMENT::kLastDefaultRegionIDAt),
                                     LoadWord(m + layout::CDMAPELEMENT::kLastRectRegionIDAt),
                                     LoadWord(m + layout::CDMAPELEMENT::kLastCircleRegionIDAt),
                                     LoadWord(m + layout::CDMAPELEMENT::kLastPolyRegionIDAt)}),
                c.last_ids);
    }
    // Only the map element changed among the records of the first call;
    // the second graphic and what follows it are the records they were.
    const std::vector<testing::HostRecord> first = testing::StoredRecords(once);
    const std::vector<testing::HostRecord> second = testing::StoredRecords(twice);
    size_t changed = 0;
    for (size_t i = 0; i < first.size() && i < second.size(); ++i)
      if (first[i].signature == SIG_CD_MAPELEMENT) changed = i;
    for (size_t i = 0; i < changed; ++i) EXPECT_EQ(Bytes(second[i]), Bytes(first[i])) << i;
    const std::vector<testing::HostRecord> before = testing::StoredRecords(body);
    const size_t tail = 6;  // text b and the second graphic's bracket
    ASSERT_GE(second.size(), tail);
    for (size_t i = 1; i <= tail; ++i)
      EXPECT_EQ(Bytes(second[second.size() - i]), Bytes(before[before.size() - i])) << i;
  }
}

// The code types, codes, shapes and targets the method refuses or takes:
// a refusal returns its status, leaves the status word and the body as
// they were and says why; a plain area carries no event.
TEST_F(ImageHotspotTest, CodeTypesCodesAndShapes) {
  const std::string graphic_body = Encode(Text("a") + kGraphic);
  const std::string text_body = Encode(Text("a") + "PARAGRAPH\n" + Text("b"));
  const std::string long_code(70000, 'x');
  // A string formula that compiles to more than the message buffer holds,
  // and one that fits the buffer but not an event record.
  const std::string over_buffer = "\"" + std::string(kMessageBufferSize - 10, 'y') + "\"";
  const std::string over_record = "\"" + std::string(kMessageBufferSize - 500, 'z') + "\"";
  const std::string long_shape(1000, 's');
  enum Outcome { kRefused, kArea, kFormulaArea, kNothing, kRunFails };
  struct Case {
    const char* name;
    const char* type;
    const char* code;
    WORD code_length;
    const char* shape;
    const std::string* body;
    WORD result;
    Outcome outcome;
    const char* said;  // in the log or the raised message; null: nothing said
    WORD area_shape;   // of the area added
  };
  const Case cases[] = {
      {"code type with a blank", "formula ", "1", 0, "rect", &graphic_body, 257, kRefused, nullptr, 0},
      {"empty code type", "", "1", 0, "rect", &graphic_body, 257, kRefused, nullptr, 0},
      {"no code type", nullptr, "1", 0, "rect", &graphic_body, 257, kRefused, nullptr, 0},
      {"code type in a longer word", "FORMULAS", "1", 0, "rect", &graphic_body, 257, kRefused,
       nullptr, 0},
      {"LotusScript code", "LotusScript", "Print 1", 0, "rect", &graphic_body, 257, kRefused,
       "formula code only", 0},
      {"JavaScript code", "JAVASCRIPT", "alert(1)", 0, "rect", &graphic_body, 257, kRefused,
       "formula code only", 0},
      {"LotusScript without code", "LOTUSCRIPT", nullptr, 0, "rect", &graphic_body, 0, kArea,
       nullptr, 1},
      {"JavaScript with empty code", "javascript", "", 0, "circle", &graphic_body, 0, kArea,
       nullptr, 2},
      {"formula without code", "FORMULA", nullptr, 0, "default", &graphic_body, 0, kArea, nullptr,
       4},
      {"formula that does not compile", "Formula", "1 +", 0, "rect", &graphic_body,
       kCodeInvalidArgument, kRefused, "Orsan: ", 0},
      {"70,000 bytes of code", "FORMULA", long_code.c_str(), 0, "rect", &graphic_body,
       kStatusBadArgument, kRefused, "does not fit the message buffer", 0},
      {"compiled formula past the message buffer", "FORMULA", over_buffer.c_str(), 0, "rect",
       &graphic_body, kStatusBadArgument, kRefused, "does not fit the message buffer", 0},
      {"compiled formula past an event record", "FORMULA", over_record.c_str(), 0, "rect",
       &graphic_body, kStatusBadArgument, kRunFails, "too long for its event record", 0},
      {"code length past the code", "FORMULA", "\"a\"", 500, "circle", &graphic_body, 0,
       kFormulaArea, nullptr, 2},
      {"a 1,000-character shape", "FORMULA", "1", 0, long_shape.c_str(), &graphic_body, 0,
       kFormulaArea, nullptr, 1},
      {"no graphic in the target", "FORMULA", "1", 0, "rect", &text_body, 257, kRunFails,
       "no graphic of the targets takes an area", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    testing::HostRoutineCapture host;
    VexilRTItem* item = ItemOver(*c.body);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    const std::string before = StoredBody();
    chunk->status = kUntouched;
    EXPECT_EQ(chunk->SetImageHotspot(c.type, c.code, c.code_length, "left=1 top=1", c.shape, 0),
              c.result);
    EXPECT_EQ(Globals()->hotspotCodeType, 0u);
    const WORD status = chunk->status;
    const WORD own_code = chunk->errorCode;
    delete item;
    const std::string after = StoredBody();
    if (c.outcome == kRefused) EXPECT_EQ(status, kUntouched);
    if (c.outcome == kRunFails) EXPECT_EQ(status, c.result);
    if (c.outcome == kRefused || c.outcome == kRunFails || c.outcome == kNothing) {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_EQ(status, NOERROR);
      EXPECT_EQ(Count(after, SIG_CD_AREAELEMENT), 1);
      EXPECT_EQ(Count(after, SIG_CD_EVENT), c.outcome == kFormulaArea ? 1 : 0);
      for (const testing::HostRecord& r : testing::StoredRecords(after)) {
        if (r.signature == SIG_CD_AREAELEMENT)
          EXPECT_EQ(LoadWord(r.bytes.data() + layout::CDAREAELEMENT::kShapeAt), c.area_shape);
        if (r.signature == SIG_CD_EVENT && c.code_length != 0)
          EXPECT_EQ(EventFormula(r), Compiled(c.code));
      }
    }
    if (c.said == nullptr) {
      EXPECT_TRUE(host.Messages().empty());
    } else if (std::strcmp(c.said, "Orsan: ") == 0) {
      ASSERT_EQ(host.Messages().size(), 1u);
      EXPECT_EQ(host.Messages()[0].text.rfind("Orsan: ", 0), 0u) << host.Messages()[0].text;
      EXPECT_GT(host.Messages()[0].text.size(), 7u);
      EXPECT_EQ(own_code, kCodeInvalidArgument);
    } else {
      EXPECT_TRUE(log.Contains(c.said)) << log.Text();
    }
  }
}

// Pictures of the mail corpus (the first GIF, JPEG and PNG part, taken out
// by Python's email reader) appended with AppendGraphic, as a graphic
// naming its attachment and as an imported picture: each stands in its
// BEGIN/END bracket and takes the area, in a map opened behind it.
TEST_F(ImageHotspotTest, AMailCorpusPictureAppendedWithAppendGraphicTakesTheArea) {
  if (testing::CorpusDir("mail").empty()) GTEST_SKIP() << "no mail corpus";
  const char* extract = R"PY(
import email, glob, os, sys
out = sys.argv[2]
ends = {"image/gif": ".gif", "image/jpeg": ".jpg", "image/png": ".png"}
for path in sorted(glob.glob(sys.argv[1] + "/**/*", recursive=True)):
    if not ends or not os.path.isfile(path):
        continue
    try:
        msg = email.message_from_bytes(open(path, "rb").read())
    except Exception:
        continue
    for part in msg.walk():
        end = ends.get(part.get_content_type())
        data = part.get_payload(decode=True) if end else None
        if not data:
            continue
        name = "%s/picture%s" % (out, end)
        open(name, "wb").write(data)
        print(name)
        del ends[part.get_content_type()]
        if not ends:
            break
)PY";
  const std::string dir = data_.File("pictures");
  std::filesystem::create_directory(dir);
  const testing::ProgramRun run =
      testing::RunProgram(testing::Python(), {"-c", extract, testing::CorpusDir("mail"), dir});
  ASSERT_EQ(run.code, 0) << run.err;
  const char* const appended_as[] = {"Attach=Yes AltText=picture", "AltText=picture"};
  std::istringstream in(run.out);
  int pictures = 0;
  for (std::string path; in >> path;) {
    for (const char* options : appended_as) {
      SCOPED_TRACE(path + " " + options);
      VexilRTItem* item = ItemOver(Encode(Text("a")));
      VexilRTChunk* chunk = Chunk(item, "Everything");
      if (chunk->AppendGraphic("FILE", path.c_str(), options) != NOERROR) {
        delete item;  // a part the picture import does not take
        continue;
      }
      const std::string before = StoredBody();
      ASSERT_EQ(Count(before, SIG_CD_GRAPHIC), 1);
      ASSERT_TRUE(HasBracketedGraphic(before)) << ::testing::PrintToString(Signatures(before));
      EXPECT_EQ(chunk->SetImageHotspot("FORMULA", kUrlFormula, 0, "left=1 top=1", "rect", 0),
                NOERROR);
      EXPECT_EQ(chunk->status, NOERROR);
      EXPECT_EQ(Globals()->hotspotCodeType, 0u);
      delete item;
      const std::string after = StoredBody();
      std::vector<testing::HostRecord> in_records, replaced;
      Difference(before, after, &in_records, &replaced);
      std::vector<WORD> kinds;
      for (const testing::HostRecord& r : in_records) kinds.push_back(r.signature);
      EXPECT_TRUE(replaced.empty());
      EXPECT_EQ(kinds, (std::vector<WORD>{SIG_CD_BEGIN, SIG_CD_MAPELEMENT, SIG_CD_BEGIN,
                                          SIG_CD_AREAELEMENT, SIG_CD_EVENT, SIG_CD_END,
                                          SIG_CD_END}));
      ++pictures;
    }
  }
  if (pictures == 0) GTEST_SKIP() << "no picture of the mail corpus was appended";
}

// "CommonJavaScript=Yes" among the area options gives the formula's event
// a client copy as well.
TEST_F(ImageHotspotTest, CommonJavaScriptCopiesTheEvent) {
  VexilRTItem* item = ItemOver(Encode(Text("a") + kGraphic));
  ASSERT_EQ(Chunk(item, "Everything")
                ->SetImageHotspot("FORMULA", kUrlFormula, 0, "CommonJavaScript=Yes", "rect", 0),
            NOERROR);
  delete item;
  const std::string after = StoredBody();
  EXPECT_EQ(Count(after, SIG_CD_EVENT), 1);
  EXPECT_EQ(Count(after, SIG_CD_CLIENT_EVENT), 1);
}

// ---- ChangeDoclinks --------------------------------------------------------

// The twelve text arguments in their order among the sixteen: new replica,
// view, note, comment, server hint; match replica, view, note, comment,
// server hint; new anchor; match anchor.
using Args = std::array<const char*, 12>;
enum Arg { kNewReplica, kNewView, kNewNote, kNewComment, kNewHint, kMatchReplica, kMatchView,
           kMatchNote, kMatchComment, kMatchHint, kNewAnchor, kMatchAnchor };
constexpr int kArgumentNumber[] = {1, 2, 3, 4, 6, 7, 8, 9, 10, 12, 13, 15};

WORD Change(VexilRTChunk* chunk, const Args& a) {
  return chunk->ChangeDoclinks(a[kNewReplica], a[kNewView], a[kNewNote], a[kNewComment], 0,
                               a[kNewHint], a[kMatchReplica], a[kMatchView], a[kMatchNote],
                               a[kMatchComment], 0, a[kMatchHint], a[kNewAnchor], 0,
                               a[kMatchAnchor], 0);
}

// A link as its record holds it: the note link and three texts; resources
// give their file hint as the comment.
struct LinkSeen {
  WORD signature = 0;
  std::string link;  // 40 bytes
  std::string comment, hint, anchor;
  std::string bytes;
};
std::vector<LinkSeen> LinksOf(const std::string& stored) {
  std::vector<LinkSeen> out;
  for (const testing::HostRecord& r : testing::StoredRecords(stored)) {
    const std::string b = Bytes(r);
    LinkSeen s;
    s.signature = r.signature;
    s.bytes = b;
    if (r.signature == SIG_CD_LINKEXPORT2 || r.signature == SIG_CD_LINK2) {
      // A doclink holds its note link; a $Links reference its index.
      const bool reference = r.signature == SIG_CD_LINK2;
      if (!reference) s.link = b.substr(4, 40);
      size_t at = reference ? 6 : 44;
      for (std::string* t : {&s.comment, &s.hint, &s.anchor}) {
        if (at >= b.size()) break;
        const size_t zero = b.find('\0', at);
        *t = b.substr(at, zero == std::string::npos ? std::string::npos : zero - at);
        at = zero == std::string::npos ? b.size() : zero + 1;
      }
    } else if (r.signature == SIG_CD_RESOURCE && LoadWord(r.bytes.data() + 8) == 2) {
      const size_t fixed = layout::CDRESOURCE::kStoredSize;
      const WORD anchor = LoadWord(r.bytes.data() + 12);
      const WORD server = LoadWord(r.bytes.data() + 14);
      const WORD file = LoadWord(r.bytes.data() + 16);
      s.hint = b.substr(fixed, server);
      s.comment = b.substr(fixed + server, file);
      if ((LoadDword(r.bytes.data() + 4) & 0x2) != 0) s.link = b.substr(fixed + server + file, 40);
      s.anchor = b.substr(fixed + server + file + (s.link.empty() ? 2 : 40), anchor);
    } else {
      continue;
    }
    out.push_back(s);
  }
  return out;
}

// The 8 stored bytes of a replica id text, the 16 of a universal id text.
std::string ReplicaBytes(const std::string& text) {
  TIMEDATE t;
  EXPECT_EQ(ParseReplicaIdText(&t, text.c_str(), 0, 1), 1) << text;
  return std::string(reinterpret_cast<const char*>(&t), 8);
}
std::string UnidBytes(const std::string& text) {
  UNID u;
  EXPECT_EQ(ParseUNIDText(&u, text.c_str(), 0, 1), 1) << text;
  return std::string(reinterpret_cast<const char*>(&u), 16);
}

class ChangeDoclinksTest : public ChunkTest {
 protected:
  // The discussion database imported from the corpus's DXL; false when
  // the corpus is absent. Its replica id and the universal ids of its
  // documents (class 1) and of its forms (class 4) as texts.
  bool ImportDiscussion() {
    const std::string corpus = testing::CorpusDir("notes-cd");
    if (corpus.empty()) return false;
    const std::string dir = corpus + "/dxl/domino-jnx/testV1discuss";
    if (!std::filesystem::is_directory(dir)) return false;
    discussion_ = data_.File("discuss.nsf");
    EXPECT_EQ(testing::RunQvdb({"create", discussion_}).code, 0);
    std::vector<std::string> args = {"import-dxl", discussion_};
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      args.push_back(entry.path().string());
    const testing::ProgramRun imported = testing::RunQvdb(args);
    EXPECT_EQ(imported.code, 0) << imported.err;
    const testing::ProgramRun listed = testing::RunQvdb({"list", discussion_});
    EXPECT_EQ(listed.code, 0) << listed.err;
    std::istringstream in(listed.out);
    std::string line;
    while (std::getline(in, line)) {
      unsigned id = 0, note_class = 0;
      char unid[40] = {};
      if (std::sscanf(line.c_str(), "%x %39s %x", &id, unid, &note_class) != 3) continue;
      if (note_class == 1) documents_.push_back(unid);
      if (note_class == 4) forms_.push_back(unid);
    }
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(DbOpen(discussion_.c_str(), &db), NOERROR);
    DBREPLICAINFO replica;
    EXPECT_EQ(DbGetReplicaInfo(db, &replica), NOERROR);
    DbClose(db);
    char text[17];
    std::snprintf(text, sizeof text, "%08X%08X", static_cast<unsigned>(replica.ID.Innards[1]),
                  static_cast<unsigned>(replica.ID.Innards[0]));
    replica_ = text;
    return !documents_.empty() && !forms_.empty();
  }
  std::string Html(VexilRTItem* item) {
    char* out = Chunk(item, "Everything")->GenerateHTML("", "HTML", "MakeURLHotspots=No", 0);
    std::string text = out != nullptr ? out : "";
    if (out != nullptr) QV_FREE(session_.get(), out);
    return text;
  }
  std::string discussion_;
  std::string replica_;
  std::vector<std::string> documents_, forms_;
};

constexpr char kOtherReplica[] = "00000000DEADBEEF";
constexpr char kNewReplicaText[] = "1122334455667788";
constexpr char kNewViewText[] = "AAAAAAAABBBBBBBBCCCCCCCCDDDDDDDD";
constexpr char kNewNoteText[] = "0102030405060708090A0B0C0D0E0F10";

// Links made by AppendLink to the documents, a view (a form's id in the
// view's place) and the database of the discussion imported from the
// corpus's DXL, a link to another database, a $Links reference, and the
// run08 body's own doclink: each criterion alone and together, each new
// value and "*NONE*"; exactly the links the criteria pick carry the new
// values (records and rendered hrefs, read by html5lib), every other link
// record is byte for byte what it was.
TEST_F(ChangeDoclinksTest, CriteriaAndNewValuesOnLinksOfAnImportedDatabase) {
  if (!ImportDiscussion()) GTEST_SKIP() << "the notes-cd corpus is absent";
  const std::string& doc = documents_[0];
  const std::string& other_doc = documents_.size() > 1 ? documents_[1] : forms_[0];
  const std::string& view = forms_[0];
  // The body: text, then the links, appended one by one.
  VexilRTItem* item = ItemOver(Encode(Text("links:")));
  struct Made {
    const char* text;
    std::string replica, view, note;
    const char* comment;
    const char* hint;
    const char* anchor;
  };
  const Made made[] = {
      {nullptr, replica_, view, doc, "First doc", "srv1", "top"},   // 0 doclink icon
      {nullptr, replica_, view, other_doc, "Second", "SRV2", ""},   // 1 doclink icon
      {"see the doc", replica_, view, doc, "Text link", "srv1", ""},  // 2 resource, 3 its icon
      {nullptr, replica_, view, "", "A view", "", ""},              // 4 view link
      {nullptr, replica_, "", "", "The base", "", ""},              // 5 database link
      {nullptr, kOtherReplica, view, doc, "Elsewhere", "srv1", "top"},  // 6 other database
  };
  for (const Made& m : made) {
    VexilRTChunk* chunk = Chunk(item, "Everything");
    ASSERT_EQ(chunk->AppendLink(m.text, 0, m.replica.c_str(), m.view.empty() ? nullptr : m.view.c_str(),
                                m.note.empty() ? nullptr : m.note.c_str(), m.comment, 0, m.hint, 0,
                                m.anchor, 0),
              NOERROR);
    ASSERT_EQ(chunk->status, NOERROR) << m.comment;
  }
  delete item;
  // A $Links reference (index 0) to the other document: link 7.
  dl::Target to_other;
  {
    const std::string r = ReplicaBytes(replica_), v = UnidBytes(view), n = UnidBytes(other_doc);
    std::memcpy(to_other.replica, r.data(), 8);
    std::memcpy(to_other.view, v.data(), 16);
    std::memcpy(to_other.note, n.data(), 16);
  }
  const std::string base = StoredBody() + dl::Begin(0xFF91) +
                           dl::Link(0, dl::LinkTexts("By reference", "srv1", "")) + dl::End(0xFF91);
  const std::vector<LinkSeen> original = LinksOf(base);
  // The text link is a hotspot around a note-link resource and an icon.
  ASSERT_EQ(original.size(), 8u) << ::testing::PrintToString(Signatures(base));

  struct Case {
    const char* name;
    Args args;
    std::set<size_t> picked;
  };
  const std::string rep = replica_;
  const char* none = nullptr;
  auto args = [&](std::initializer_list<std::pair<Arg, const char*>> given) {
    Args a{};
    a.fill(none);
    for (const auto& [at, text] : given) a[at] = text;
    return a;
  };
  const std::vector<Case> cases = {
      {"replica criterion", args({{kMatchReplica, rep.c_str()}, {kNewReplica, kNewReplicaText}}),
       {0, 1, 2, 3, 4, 5, 7}},
      {"view criterion", args({{kMatchView, view.c_str()}, {kNewView, kNewViewText}}),
       {0, 1, 2, 3, 4, 6, 7}},
      {"note criterion", args({{kMatchNote, doc.c_str()}, {kNewNote, kNewNoteText}}),
       {0, 2, 3, 6}},
      {"comment criterion (same bytes)", args({{kMatchComment, "Second"}, {kNewComment, "2nd"}}),
       {1}},
      {"comment criterion in other case", args({{kMatchComment, "second"}, {kNewComment, "2nd"}}),
       {}},
      {"server hint criterion, case ignored", args({{kMatchHint, "SRV1"}, {kNewHint, "hub"}}),
       {0, 2, 3, 6, 7}},
      {"anchor criterion, case ignored", args({{kMatchAnchor, "TOP"}, {kNewAnchor, "end"}}),
       {0, 6}},
      {"criteria together",
       args({{kMatchReplica, rep.c_str()}, {kMatchNote, doc.c_str()}, {kMatchHint, "srv1"},
             {kNewReplica, kNewReplicaText}, {kNewComment, "Moved"}}),
       {0, 2, 3}},
      {"*NONE* ids and texts as new values",
       args({{kMatchNote, doc.c_str()}, {kNewView, "*none*"}, {kNewNote, "*NONE*"},
             {kNewHint, "*NONE*"}, {kNewAnchor, "*None*"}}),
       {0, 2, 3, 6}},
      {"*NONE* view as a criterion", args({{kMatchView, "*NONE*"}, {kNewComment, "db"}}), {5}},
      {"every new value, no criterion",
       args({{kNewReplica, kNewReplicaText}, {kNewView, kNewViewText}, {kNewNote, kNewNoteText},
             {kNewComment, "All"}, {kNewHint, "hub"}, {kNewAnchor, "a1"}}),
       {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  std::map<std::string, std::string> pages;
  {
    VexilRTItem* shown = ItemOver(base);
    const std::string value = dl::LinksValue({to_other});
    ASSERT_EQ(ItemAppend(note_, 0, "$Links", 0, 7, value.data(), static_cast<DWORD>(value.size())),
              NOERROR);
    pages["before.html"] = Html(shown);
    delete shown;
  }
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    VexilRTItem* changed = ItemOver(base);
    const std::string value = dl::LinksValue({to_other});
    ASSERT_EQ(ItemAppend(note_, 0, "$Links", 0, 7, value.data(), static_cast<DWORD>(value.size())),
              NOERROR);
    VexilRTChunk* chunk = Chunk(changed, "Everything");
    ASSERT_EQ(Change(chunk, c.args), NOERROR);
    EXPECT_EQ(chunk->status, NOERROR);
    pages["case" + std::to_string(k) + ".html"] = Html(changed);
    delete changed;
    const std::vector<LinkSeen> after = LinksOf(StoredBody());
    ASSERT_EQ(after.size(), original.size());
    for (size_t i = 0; i < after.size(); ++i) {
      SCOPED_TRACE("link " + std::to_string(i));
      const LinkSeen& was = original[i];
      const LinkSeen& now = after[i];
      if (c.picked.count(i) == 0) {
        EXPECT_EQ(now.bytes, was.bytes);
        continue;
      }
      // The link as it was, for a reference the $Links entry it named.
      std::string link = was.signature == SIG_CD_LINK2 ? dl::NoteLinkBytes(to_other) : was.link;
      auto given = [&](Arg a) { return c.args[a] != nullptr; };
      auto is_none = [&](Arg a) { return strncasecmp(c.args[a], "*NONE*", 6) == 0; };
      if (given(kNewReplica)) link.replace(0, 8, ReplicaBytes(c.args[kNewReplica]));
      if (given(kNewView))
        link.replace(8, 16, is_none(kNewView) ? std::string(16, '\0') : UnidBytes(c.args[kNewView]));
      if (given(kNewNote))
        link.replace(24, 16, is_none(kNewNote) ? std::string(16, '\0') : UnidBytes(c.args[kNewNote]));
      EXPECT_EQ(now.link, link);
      auto text = [&](Arg a, const std::string& old) {
        if (!given(a)) return old;
        return strcasecmp(c.args[a], "*NONE*") == 0 ? std::string() : std::string(c.args[a]);
      };
      EXPECT_EQ(now.comment, text(kNewComment, was.comment));
      EXPECT_EQ(now.hint, text(kNewHint, was.hint));
      EXPECT_EQ(now.anchor, text(kNewAnchor, was.anchor));
    }
  }
  // run08's doclink: a note-link hotspot whose resource and link record
  // name entries 0 and 1 of $Links (made here); both take the new replica
  // and comment and hold their link themselves afterwards.
  for (const testing::CorpusRichTextItem& body : testing::CorpusRichText()) {
    if (body.origin.find("run08") == std::string::npos) continue;
    VexilRTItem* run08 = ItemOver(body.bytes);
    const std::string value = dl::LinksValue({to_other, to_other});
    ASSERT_EQ(ItemAppend(note_, 0, "$Links", 0, 7, value.data(), static_cast<DWORD>(value.size())),
              NOERROR);
    VexilRTChunk* chunk = Chunk(run08, "Everything");
    ASSERT_EQ(Change(chunk, args({{kMatchReplica, rep.c_str()}, {kNewReplica, kNewReplicaText},
                                  {kNewComment, "run08"}})),
              NOERROR);
    EXPECT_EQ(chunk->status, NOERROR);
    delete run08;
    std::vector<WORD> changed;
    for (const LinkSeen& l : LinksOf(StoredBody())) {
      if (l.link.size() != 40 || l.link.substr(0, 8) != ReplicaBytes(kNewReplicaText)) continue;
      changed.push_back(l.signature);
      EXPECT_EQ(l.comment, "run08");
      EXPECT_EQ(l.link.substr(8), dl::NoteLinkBytes(to_other).substr(8));
    }
    EXPECT_EQ(changed, (std::vector<WORD>{SIG_CD_RESOURCE, SIG_CD_LINKEXPORT2}));
  }
  const nlohmann::json read = ReadPages(pages);
  if (read.is_null()) GTEST_SKIP() << "html5lib is not installed";
  // Each page shows the links of the page before, in order; a picked
  // link's href names the new ids, the others' hrefs are as they were.
  const nlohmann::json& before = read["before.html"]["links"];
  ASSERT_FALSE(before.empty()) << read["before.html"].dump();
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    const nlohmann::json& links = read["case" + std::to_string(k) + ".html"]["links"];
    ASSERT_EQ(links.size(), before.size()) << links.dump();
    const Args& a = cases[k].args;
    std::set<std::string> hrefs_before, hrefs_after;
    for (const auto& l : before) hrefs_before.insert(l[0].get<std::string>());
    for (const auto& l : links) hrefs_after.insert(l[0].get<std::string>());
    for (Arg new_id : {kNewReplica, kNewView, kNewNote}) {
      if (a[new_id] == nullptr || strncasecmp(a[new_id], "*NONE*", 6) == 0) continue;
      bool named = false;
      for (const std::string& h : hrefs_after)
        named = named || strcasestr(h.c_str(), a[new_id]) != nullptr;
      EXPECT_EQ(named, !cases[k].picked.empty()) << a[new_id] << " " << links.dump();
    }
    if (cases[k].picked.empty()) EXPECT_EQ(hrefs_after, hrefs_before);
  }
}

// The edge cases on two doclinks and a $Links reference: texts of 5,000
// characters; ids that are not ids refused before anything runs.
TEST_F(ChangeDoclinksTest, IdsThatAreNotIdsAreRefusedNamingTheirArgument) {
  const dl::Target first{{0x11, 0x12}, {1, 2, 3, 4}, {5, 6, 7, 8}};
  const std::string body = dl::Text("a") +
                           dl::LinkExport(first, dl::LinkTexts("Mail", "server1", "top")) +
                           dl::Text("b");
  const std::string letters_past_f = "0123456789ABCDEG";
  const std::string replica_texts[] = {"0123456789ABCDE", "01234567:89ABCDEF",
                                       std::string(40, 'A'), letters_past_f};
  const std::string unid_texts[] = {std::string(31, 'A'), std::string(33, 'A'),
                                    std::string(40, 'A'), std::string(31, 'A') + "G",
                                    "01234567:89ABCDEF01234567:89ABCD"};
  struct Case {
    Arg at;
    std::string text;
  };
  std::vector<Case> cases;
  for (Arg at : {kNewReplica, kMatchReplica})
    for (const std::string& t : replica_texts) cases.push_back({at, t});
  for (Arg at : {kNewView, kNewNote, kMatchView, kMatchNote})
    for (const std::string& t : unid_texts) cases.push_back({at, t});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(kArgumentNumber[c.at]) + " '" + c.text + "'");
    testing::HostRoutineCapture host;
    VexilRTItem* item = ItemOver(body);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    chunk->status = kUntouched;
    Args a{};
    a.fill(nullptr);
    a[kNewComment] = "changed";
    a[c.at] = c.text.c_str();
    EXPECT_EQ(Change(chunk, a), kCodeInvalidArgument);
    EXPECT_EQ(chunk->status, kUntouched);
    EXPECT_EQ(chunk->errorCode, kCodeInvalidArgument);
    delete item;
    EXPECT_EQ(StoredBody(), body);
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.Messages()[0].text,
              "Orsan: Error in argument #" + std::to_string(kArgumentNumber[c.at]));
  }
  // Texts of 5,000 characters: a new comment is written whole; as a
  // criterion it picks nothing.
  const std::string long_text(5000, 'c');
  for (bool as_criterion : {false, true}) {
    SCOPED_TRACE(as_criterion ? "criterion" : "new value");
    VexilRTItem* item = ItemOver(body);
    Args a{};
    a.fill(nullptr);
    a[as_criterion ? kMatchComment : kNewComment] = long_text.c_str();
    if (as_criterion) a[kNewHint] = "hub";
    EXPECT_EQ(Change(Chunk(item, "Everything"), a), NOERROR);
    delete item;
    const std::vector<LinkSeen> links = LinksOf(StoredBody());
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].comment, as_criterion ? "Mail" : long_text);
    EXPECT_EQ(links[0].hint, "server1");
  }
  // A call with no values at all turns a $Links reference into a doclink
  // and leaves the doclink as it was.
  VexilRTItem* item = ItemOver(body + dl::Link(0, dl::LinkTexts("ref", "", "")));
  const std::string value = dl::LinksValue({first});
  ASSERT_EQ(ItemAppend(note_, 0, "$Links", 0, 7, value.data(), static_cast<DWORD>(value.size())),
            NOERROR);
  Args nothing{};
  nothing.fill(nullptr);
  nothing[kNewComment] = "";
  EXPECT_EQ(Change(Chunk(item, "Everything"), nothing), NOERROR);
  delete item;
  const std::vector<LinkSeen> links = LinksOf(StoredBody());
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].bytes, LinksOf(body)[0].bytes);
  EXPECT_EQ(links[1].signature, SIG_CD_LINKEXPORT2);
  EXPECT_EQ(links[1].link, dl::NoteLinkBytes(first));
  EXPECT_EQ(links[1].comment, "ref");
}

}  // namespace
}  // namespace qv::chunk_test
