// Doclinks changed by a change request and link references made
// self-contained, and the repairs of Fixup: tables and hotspot nesting of
// corpus bodies damaged here, check-mark lists and keyword lists as text.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chunk/doclink_arm.h"
#include "chunk_test_support.h"
#include "server/doclink_records.h"
#include "support/python.h"

namespace qv::chunk_test {
namespace {

namespace dl = doclink_test;

const dl::Target kFirst{{0x11, 0x12}, {1, 2, 3, 4}, {5, 6, 7, 8}};
const dl::Target kSecond{{0x21, 0x22}, {9, 10, 11, 12}, {13, 14, 15, 16}};
const dl::Target kLinksA{{0x31, 0x32}, {17, 18, 19, 20}, {21, 22, 23, 24}};
const dl::Target kLinksB{{0x41, 0x42}, {25, 26, 27, 28}, {0, 0, 0, 0}};

std::array<BYTE, 16> Unid(const dl::Target& t) {
  const std::string bytes = dl::NoteLinkBytes(t).substr(24, 16);
  std::array<BYTE, 16> out{};
  std::memcpy(out.data(), bytes.data(), 16);
  return out;
}

// A doclink record as stored: its note link, its three texts and length.
struct Doclink {
  std::string link;
  std::string comment, hint, anchor;
  size_t length = 0;
};
std::vector<Doclink> Doclinks(const std::string& stored) {
  std::vector<Doclink> out;
  for (const testing::HostRecord& r : testing::StoredRecords(stored)) {
    if (r.signature != SIG_CD_LINKEXPORT2) continue;
    Doclink d;
    const std::string bytes(r.bytes.begin(), r.bytes.end());
    d.length = bytes.size();
    d.link = bytes.substr(4, 40);
    size_t at = 44;
    std::string* texts[] = {&d.comment, &d.hint, &d.anchor};
    for (std::string* t : texts) {
      if (at >= bytes.size()) break;
      const size_t zero = bytes.find('\0', at);
      *t = bytes.substr(at, zero == std::string::npos ? std::string::npos : zero - at);
      at = zero == std::string::npos ? bytes.size() : zero + 1;
    }
    out.push_back(d);
  }
  return out;
}

class LinkRepairTest : public ChunkTest {
 protected:
  // An item over the body whose note holds the $Links value.
  VexilRTItem* ItemWithLinks(const std::string& body, const std::vector<dl::Target>& links) {
    VexilRTItem* item = ItemOver(body);
    if (!links.empty()) {
      const std::string value = dl::LinksValue(links);
      EXPECT_EQ(ItemAppend(note_, 0, "$Links", 0, 7, value.data(), static_cast<DWORD>(value.size())),
                NOERROR);
    }
    return item;
  }
};

// Two doclinks and requests whose criteria pick one, both or neither: the
// picked ones get the new values, the others stay byte for byte.
TEST_F(LinkRepairTest, ChangeRequestRewritesExactlyTheLinksItsCriteriaPick) {
  const std::string body = dl::Text("a") +
                           dl::LinkExport(kFirst, dl::LinkTexts("Mail", "server1", "top")) +
                           dl::Text("b") + dl::LinkExport(kSecond, dl::LinkTexts(" ", "SRV2", ""));
  const std::array<BYTE, 16> new_note = Unid({{}, {}, {0xA1, 0xA2, 0xA3, 0xA4}});
  struct Case {
    const char* name;
    DoclinkChangeRequest request;
    bool first, second;  // rewritten
  };
  std::vector<Case> cases;
  auto with = [&](const char* name, auto fill, bool first, bool second) {
    Case c{name, {}, first, second};
    c.request.newValues.noteId = new_note;
    fill(c.request.criteria);
    cases.push_back(c);
  };
  with("comment Mail", [](DoclinkValues& v) { v.comment = "Mail"; }, true, false);
  with("comment mail: case counts", [](DoclinkValues& v) { v.comment = "mail"; }, false, false);
  with("hint SERVER1: case does not", [](DoclinkValues& v) { v.serverHint = "SERVER1"; }, true,
       false);
  with("a blank comment matches a blank only", [](DoclinkValues& v) { v.comment = " "; }, false,
       true);
  with("the second's note id", [&](DoclinkValues& v) { v.noteId = Unid(kSecond); }, false, true);
  with("anchor TOP", [](DoclinkValues& v) { v.anchor = "TOP"; }, true, false);
  with("no criteria", [](DoclinkValues&) {}, true, true);
  const std::vector<Doclink> before = Doclinks(body);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem* item = ItemOver(body);
    EXPECT_EQ(RunDoclinkChange(Chunk(item, "Everything"), &c.request, 0), NOERROR);
    delete item;
    const std::vector<Doclink> after = Doclinks(StoredBody());
    ASSERT_EQ(after.size(), 2u);
    const bool rewritten[] = {c.first, c.second};
    for (int i = 0; i < 2; ++i) {
      const std::string note = after[i].link.substr(24, 16);
      EXPECT_EQ(note == std::string(new_note.begin(), new_note.end()), rewritten[i]) << i;
      EXPECT_EQ(after[i].link.substr(0, 24), before[i].link.substr(0, 24));
      EXPECT_EQ(after[i].comment, before[i].comment);
    }
  }
  // New texts; a blank anchor leaves the link without its anchor's zero.
  DoclinkChangeRequest request;
  request.criteria.comment = "Mail";
  request.newValues.comment = "Memo";
  request.newValues.serverHint = "hub";
  request.newValues.anchor = " ";
  VexilRTItem* item = ItemOver(body);
  EXPECT_EQ(RunDoclinkChange(Chunk(item, "Everything"), &request, 0), NOERROR);
  delete item;
  const std::vector<Doclink> after = Doclinks(StoredBody());
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].comment, "Memo");
  EXPECT_EQ(after[0].hint, "hub");
  EXPECT_EQ(after[0].anchor, "");
  EXPECT_EQ(after[0].length, 44u + 5 + 4);  // no zero for the empty anchor
}

// Link references and note-link resources that refer to $Links become
// self-contained (Fixup kind 10, and a change with no request), their
// brackets relabelled; doclinks pass byte for byte under the repair; a
// reference that names no entry stays with a log line.
TEST_F(LinkRepairTest, LinkReferencesBecomeDoclinks) {
  const std::string body =
      dl::Text("a") + dl::Begin(0xFF91) + dl::Link(0, dl::LinkTexts("c", "h", "a")) +
      dl::End(0xFF91) + dl::Text("b") + dl::Link(7, dl::LinkTexts("lost", "", "")) +
      dl::LinkExport(kFirst, dl::LinkTexts("kept", "", "")) +
      dl::Resource(2, 0, "srv", "file", dl::Index(1), "anc") + dl::Hotspot(11, 8) +
      dl::Text("doc") + dl::HotspotEnd();
  for (bool fixup : {true, false}) {
    SCOPED_TRACE(fixup ? "Fixup 10" : "change without a request");
    testing::LogCapture log;
    VexilRTItem* item = ItemWithLinks(body, {kLinksA, kLinksB});
    VexilRTChunk* chunk = Chunk(item, "Everything");
    if (fixup)
      chunk->Fixup(10, nullptr);
    else
      RunDoclinkChange(chunk, nullptr, 0);
    EXPECT_EQ(chunk->status, NOERROR);
    delete item;
    const std::string after = StoredBody();
    const std::vector<WORD> expected = {SIG_CD_TEXT,     SIG_CD_BEGIN,    SIG_CD_LINKEXPORT2,
                                        SIG_CD_END,      SIG_CD_TEXT,     SIG_CD_LINK2,
                                        SIG_CD_LINKEXPORT2, SIG_CD_RESOURCE, SIG_CD_V4HOTSPOTBEGIN,
                                        SIG_CD_TEXT,     SIG_CD_V4HOTSPOTEND};
    EXPECT_EQ(Signatures(after), expected);
    const std::vector<testing::HostRecord> records = testing::StoredRecords(after);
    for (const testing::HostRecord& r : records) {
      if (r.signature == SIG_CD_BEGIN || r.signature == SIG_CD_END)
        EXPECT_EQ(LoadWord(r.bytes.data() + 4), SIG_CD_LINKEXPORT2);
    }
    const std::vector<Doclink> links = Doclinks(after);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].link, dl::NoteLinkBytes(kLinksA));
    EXPECT_EQ(links[0].comment + links[0].hint + links[0].anchor, "cha");
    EXPECT_EQ(links[1].link, dl::NoteLinkBytes(kFirst));
    // The resource holds its link inline now, its texts around it.
    const testing::HostRecord& resource = records[7];
    const std::string bytes(resource.bytes.begin(), resource.bytes.end());
    EXPECT_NE(LoadDword(bytes.data() + 4) & 0x2, 0u);
    const size_t texts = layout::CDRESOURCE::kStoredSize;
    EXPECT_EQ(bytes.substr(texts, 7), "srvfile");
    EXPECT_EQ(bytes.substr(texts + 7, 40), dl::NoteLinkBytes(kLinksB));
    EXPECT_EQ(bytes.substr(texts + 47, 3), "anc");
    EXPECT_TRUE(log.Contains("names no entry of the note's $Links")) << log.Text();
  }
}

// A change request with a new view id of zeros makes a document resource a
// database one; resources whose lengths pass their record stay, logged.
TEST_F(LinkRepairTest, ResourceClassFollowsTheNewIds) {
  const std::string inline_link =
      dl::Resource(2, 2, "", "f", dl::NoteLinkBytes(kFirst), "") + dl::Text("x");
  DoclinkChangeRequest request;
  request.newValues.viewId = std::array<BYTE, 16>{};
  request.newValues.noteId = std::array<BYTE, 16>{};
  VexilRTItem* item = ItemOver(inline_link);
  EXPECT_EQ(RunDoclinkChange(Chunk(item, "Everything"), &request, 0), NOERROR);
  delete item;
  const std::vector<testing::HostRecord> records = testing::StoredRecords(StoredBody());
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(LoadWord(records[0].bytes.data() + 10), 5);
  const long link_at = layout::CDRESOURCE::kStoredSize + 1;
  EXPECT_EQ(std::string(records[0].bytes.begin() + link_at, records[0].bytes.begin() + link_at + 40),
            dl::NoteLinkBytes(dl::Target{{kFirst.replica[0], kFirst.replica[1]}, {}, {}}));

  // A server hint said to be longer than the record.
  std::string broken = dl::Resource(2, 2, "", "f", dl::NoteLinkBytes(kFirst), "");
  broken[14] = 100;
  testing::LogCapture log;
  VexilRTItem* again = ItemOver(broken + dl::Text("x"));
  const std::string before = StoredBody();
  EXPECT_EQ(RunDoclinkChange(Chunk(again, "Everything"), &request, 0), NOERROR);
  delete again;
  EXPECT_EQ(Signatures(StoredBody()), Signatures(before));
  EXPECT_TRUE(log.Contains("lengths pass its record")) << log.Text();
}

// The corpus body's records with damage spliced in at a place of the top
// level (outside every table).
std::vector<testing::HostRecord> TopLevelRecords(const std::string& stored, size_t* paragraph) {
  std::vector<testing::HostRecord> records = testing::StoredRecords(stored);
  int depth = 0;
  *paragraph = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const WORD s = records[i].signature;
    if (s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN) ++depth;
    if ((s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND) && depth > 0) --depth;
    if (s == SIG_CD_PARAGRAPH && depth == 0 && i > 0 && *paragraph == 0) *paragraph = i;
  }
  return records;
}
std::string Stored(const std::vector<testing::HostRecord>& records) {
  std::string out;
  for (const testing::HostRecord& r : records) {
    out.append(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
    if (r.bytes.size() & 1) out.push_back('\0');
  }
  return out;
}

// Every corpus body is sound: the table repair changes none. Then each with
// a table gets one damage of each kind: the repair counts exactly one and
// the body renders with the cells it had.
TEST_F(LinkRepairTest, TableRepairCountsTheDamageOfCorpusBodies) {
  std::vector<testing::CorpusRichTextItem> bodies;
  for (testing::CorpusRichTextItem& c : testing::CorpusRichText()) {
    for (const testing::HostRecord& r : testing::StoredRecords(c.bytes))
      if (r.signature == SIG_CD_TABLECELL) {
        bodies.push_back(c);
        break;
      }
  }
  if (bodies.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  const std::string begin = Encode("TABLEBEGIN LeftMargin=1440\n");
  const std::string cell = Encode("TABLECELL Row=0 Column=0 LeftMargin=1440 RightMargin=4320\n");
  const std::string end = Encode("TABLEEND\n");
  for (const testing::CorpusRichTextItem& body : bodies) {
    SCOPED_TRACE(body.origin);
    {
      VexilRTItem* item = ItemOver(body.bytes);
      EXPECT_EQ(Chunk(item, "Everything")->Fixup(0, nullptr), 0);
      delete item;
    }
    // The body as a rebuild writes it.
    const std::vector<WORD> sound = Signatures(StoredBody());
    size_t at = 0;
    const std::vector<testing::HostRecord> records = TopLevelRecords(body.bytes, &at);
    if (at == 0) continue;
    struct Damage {
      const char* name;
      std::string inserted;
      bool mix;  // a cell of the first table made a nested-table cell
    };
    const Damage damages[] = {
        {"empty table", begin + end, false},
        {"begin then paragraph", begin, false},
        {"stray cell", cell, false},
        {"stray end", end, false},
        {"old and nested cells mixed", "", true},
    };
    for (const Damage& d : damages) {
      SCOPED_TRACE(d.name);
      std::vector<testing::HostRecord> damaged = records;
      if (d.mix) {
        bool done = false;
        for (testing::HostRecord& r : damaged) {
          if (r.signature == SIG_CD_TABLECELL && !done) {
            r.signature = SIG_CD_NESTEDTABLECELL;
            r.bytes[0] = static_cast<BYTE>(SIG_CD_NESTEDTABLECELL);
            done = true;
          }
        }
        ASSERT_TRUE(done);
      } else {
        const std::vector<testing::HostRecord> added = testing::StoredRecords(d.inserted);
        damaged.insert(damaged.begin() + static_cast<long>(at), added.begin(), added.end());
      }
      VexilRTItem* item = ItemOver(Stored(damaged));
      VexilRTChunk* chunk = Chunk(item, "Everything");
      EXPECT_EQ(chunk->Fixup(0, nullptr), 1);
      EXPECT_EQ(chunk->status, NOERROR);
      EXPECT_EQ(Globals()->resultCount, 1u);
      delete item;
      EXPECT_EQ(Signatures(StoredBody()), sound);
    }
  }
}

// A second hotspot end behind a closed hotspot goes under kind 12 (counted
// once); kind 13 on its own does nothing and returns 0.
TEST_F(LinkRepairTest, HotspotEndThatClosesNothingGoes) {
  const std::string hotspot = dl::Begin(0xFFAD) + dl::Hotspot(11, 8) + dl::Text("link") +
                              dl::HotspotEnd() + dl::End(0xAE);
  const std::string sound = dl::Text("a") + hotspot + dl::Text("b");
  const std::string damaged = dl::Text("a") + hotspot + dl::HotspotEnd() + dl::Text("b");
  struct Case {
    const char* name;
    const std::string* body;
    WORD kind;
    WORD count;
  };
  const Case cases[] = {
      {"second end, kind 12", &damaged, 12, 1},
      {"sound hotspot, kind 12", &sound, 12, 0},
      {"second end, kind 13 alone", &damaged, 13, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem* item = ItemOver(*c.body);
    const std::string before = StoredBody();
    EXPECT_EQ(Chunk(item, "Everything")->Fixup(c.kind, nullptr), c.count);
    delete item;
    EXPECT_EQ(Signatures(StoredBody()),
              Signatures(c.count != 0 ? sound : before));
  }
  // The second end through the repair's own pass of kind 13.
  VexilRTItem* item = ItemOver(damaged);
  VexilRTChunk* chunk = Chunk(item, "Everything");
  Globals()->resultCount = 0;
  chunk->AlterRichText(kActionFixup, 13, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(Globals()->resultCount, 1u);
  delete item;
  EXPECT_EQ(Signatures(StoredBody()), Signatures(sound));
}

// A keyword-list record of choices and marks (one '0' or '1' per choice).
std::string KeywordList(const std::vector<std::string>& choices, const std::string& marks) {
  std::string body = std::string("\x01\x00\x00\x0A", 4);
  dl::PutWord(&body, static_cast<unsigned>(choices.size()));
  dl::PutWord(&body, 0);
  body += marks + std::string(2, '\0');
  for (const std::string& c : choices) dl::PutWord(&body, static_cast<unsigned>(c.size()));
  for (const std::string& c : choices) body += c;
  return dl::WordRecord(SIG_CD_KEYWORD, body);
}

// Check-mark list paragraphs get their marks as text before their first
// text, keyword lists become their choices; with EliminateCheckmarkList
// the definitions lose the check-mark bits.
TEST_F(LinkRepairTest, CheckmarkListsAndKeywordsBecomeText) {
  const std::string body = Encode(
      "PABDEFINITION PABID=2 Flags=1024 Flags2=8192\n"
      "PABDEFINITION PABID=3 Flags=1024 Flags2=2\n"
      "PARAGRAPH\nPABREFERENCE PABID=2\n" + std::string("TEXT FontID=0x0A000001 \"open\"\n") +
      "PARAGRAPH\nPABREFERENCE PABID=3\nTEXT FontID=0x0A000001 \"done\"\n"
      "PARAGRAPH\nPABREFERENCE PABID=1\nTEXT FontID=0x0A000001 \"plain\"\n") +
      KeywordList({"Red", "Green"}, "01");
  for (bool eliminate : {false, true}) {
    SCOPED_TRACE(eliminate);
    VexilRTItem* item = ItemOver(body);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    const WORD count = chunk->Fixup(11, eliminate ? "EliminateCheckmarkList=Yes" : "");
    EXPECT_EQ(chunk->status, NOERROR);
    EXPECT_GE(count, 3);
    delete item;
    std::string texts;
    int checklists = 0;
    for (const testing::HostRecord& r : testing::StoredRecords(StoredBody())) {
      if (r.signature == SIG_CD_TEXT)
        texts.append(reinterpret_cast<const char*>(r.bytes.data()) + 8, r.bytes.size() - 8);
      if (r.signature == SIG_CD_PABDEFINITION) {
        checklists += (LoadWord(r.bytes.data() + layout::CDPABDEFINITION::kStoredFlagsAt) & 0x0400) != 0;
      }
      EXPECT_NE(r.signature, SIG_CD_KEYWORD);
    }
    EXPECT_NE(texts.find("[ ] open"), std::string::npos) << texts;
    EXPECT_NE(texts.find("[x] done"), std::string::npos) << texts;
    EXPECT_EQ(texts.find("] plain"), std::string::npos) << texts;
    EXPECT_NE(texts.find("Green"), std::string::npos) << texts;
    EXPECT_EQ(checklists, eliminate ? 0 : 2);
  }
}

}  // namespace
}  // namespace qv::chunk_test
