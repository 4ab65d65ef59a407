// Paragraph changes and form-field rebuilds on the bodies of the DXL corpus
// imported by qvdb import-dxl, saved, and read back by qvdb dump through a
// database handle of its own.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "chunk_test_support.h"

namespace qv::chunk_test {
namespace {

using Body = testing::NoteItem;

bool IsBodyName(const std::string& name) {
  return strcasecmp(name.c_str(), "Body") == 0 || strcasecmp(name.c_str(), "$Body") == 0;
}

std::vector<Body> Bodies(DBHANDLE db) {
  std::vector<Body> bodies;
  for (const Body& b : testing::RichTextItems(db))
    if (IsBodyName(b.name)) bodies.push_back(b);
  return bodies;
}

bool Starts(const std::string& line, const char* word) { return line.rfind(word, 0) == 0; }

// The records as a rebuild emits them again: an empty text directly after
// an empty text is not written twice, and the pad byte of an odd-length
// record is written as zero (qvdb shows only a pad byte that is not).
std::vector<std::string> AsEmitted(const std::vector<std::string>& records) {
  auto empty_text = [](const std::string& r) {
    return Starts(r, "TEXT ") && r.find('"') == std::string::npos;
  };
  std::vector<std::string> out;
  for (const std::string& r : records) {
    if (empty_text(r) && !out.empty() && empty_text(out.back())) continue;
    const size_t pad = r.rfind(" pad=0x");
    out.push_back(pad != std::string::npos && pad + 9 == r.size() ? r.substr(0, pad) : r);
  }
  return out;
}

// The line with its FontID word blanked.
std::string WithoutFont(const std::string& line) {
  const size_t at = line.find("FontID=0x");
  return at == std::string::npos ? line : line.substr(0, at) + line.substr(at + 17);
}

unsigned FontOf(const std::string& line) {
  const size_t at = line.find("FontID=0x");
  unsigned font = 0;
  if (at != std::string::npos) std::sscanf(line.c_str() + at, "FontID=0x%x", &font);
  return font;
}

class RestyleCorpusTest : public ChunkTest {
 protected:
  // The DXL files of the corpus (all of them, or the one named) imported
  // into a database; its path, or empty when the corpus is absent.
  std::string Import(const std::string& only = "") {
    const std::string dir = testing::CorpusDir("notes-cd");
    if (dir.empty()) return {};
    const std::string db = data_.File("dxl.nsf");
    EXPECT_EQ(testing::RunQvdb({"create", db}).code, 0);
    std::vector<std::string> args = {"import-dxl", db};
    for (const std::string& file : testing::CorpusDxlFiles({".xml", ".form"}))
      if (only.empty() || (file.size() >= only.size() &&
                           file.compare(file.size() - only.size(), only.size(), only) == 0))
        args.push_back(file);
    EXPECT_GT(args.size(), 2u);
    const testing::ProgramRun r = testing::RunQvdb(args);
    EXPECT_EQ(r.code, 0) << r.err;
    return db;
  }

  // The edit on a chunk of the definition over every body, each saved.
  void EditAll(DBHANDLE db, const std::vector<Body>& bodies, const char* definition,
               const std::function<void(VexilRTChunk*)>& edit) {
    for (const Body& body : bodies) {
      SCOPED_TRACE(std::to_string(body.note) + " " + body.name);
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NoteOpen(db, body.note, 0, &note), NOERROR);
      auto* item = new VexilRTItem(session_.get());
      item->state->callerOwnsHandles = 1;
      ASSERT_EQ(item->ConnectBackend(note, body.name.c_str(), 0), NOERROR);
      VexilRTChunk* chunk = item->DefineChunk(definition);
      ASSERT_NE(chunk, nullptr);
      edit(chunk);
      EXPECT_EQ(item->Save(), NOERROR);
      delete item;
      NoteClose(note);
    }
  }
};

// ChangeParagraph of the whole item keeps every paragraph id and record
// but the definitions; of paragraph 2 it keeps every record but the
// definitions and references, and every reference outside the paragraph
// still names a stored id.
TEST_F(RestyleCorpusTest, ParagraphsChangedInEveryBody) {
  const std::string path = Import();
  if (path.empty()) GTEST_SKIP() << "corpus absent";
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(path.c_str(), &db), NOERROR);
  const std::vector<Body> bodies = Bodies(db);
  ASSERT_GT(bodies.size(), 20u);
  const std::vector<std::vector<std::string>> before = DumpedRecordsOf(path, bodies);
  auto frame = [](const std::string& line) {
    return Starts(line, "PABDEFINITION") || Starts(line, "PABREFERENCE");
  };
  auto others = [&](const std::vector<std::string>& records) {
    std::vector<std::string> out;
    for (const std::string& line : records)
      if (!frame(line)) out.push_back(line);
    return out;
  };

  EditAll(db, bodies, "Everything", [](VexilRTChunk* c) {
    EXPECT_EQ(c->ChangeParagraph("SpaceAbove=1.5", nullptr, 0), NOERROR);
  });
  const std::vector<std::vector<std::string>> whole = DumpedRecordsOf(path, bodies);
  for (size_t b = 0; b < bodies.size(); ++b) {
    SCOPED_TRACE(std::to_string(bodies[b].note) + " " + bodies[b].name);
    std::vector<std::string> kept = AsEmitted(before[b]);
    // A rebuilt body holds a text record: one without gets an empty one.
    if (std::none_of(kept.begin(), kept.end(), [](const std::string& l) { return Starts(l, "TEXT "); }) &&
        !whole[b].empty() && Starts(whole[b].back(), "TEXT "))
      kept.push_back(whole[b].back());
    ASSERT_EQ(whole[b].size(), kept.size())
        << ::testing::PrintToString(whole[b]) << ::testing::PrintToString(kept);
    for (size_t i = 0; i < kept.size(); ++i) {
      if (Starts(kept[i], "PABDEFINITION")) {
        const size_t id = kept[i].find(" PABID=");
        ASSERT_NE(id, std::string::npos) << kept[i];
        EXPECT_EQ(whole[b][i].substr(id, kept[i].find(' ', id + 1) - id),
                  kept[i].substr(id, kept[i].find(' ', id + 1) - id));
      } else {
        EXPECT_EQ(whole[b][i], kept[i]);
      }
    }
  }

  EditAll(db, bodies, "Paragraph 2", [](VexilRTChunk* c) {
    c->ChangeParagraph("Justify=center", nullptr, 0);
    EXPECT_TRUE(c->status == NOERROR || c->status == kStatusNoTarget) << c->status;
  });
  const std::vector<std::vector<std::string>> part = DumpedRecordsOf(path, bodies);
  size_t changed = 0;
  for (size_t b = 0; b < bodies.size(); ++b) {
    SCOPED_TRACE(std::to_string(bodies[b].note) + " " + bodies[b].name);
    for (const std::string& line : part[b]) EXPECT_EQ(line.find("records end early"), std::string::npos);
    EXPECT_EQ(others(part[b]), others(AsEmitted(whole[b])));
    // Every reference names a definition the body holds before it.
    std::map<std::string, bool> defined;
    size_t new_ids = 0;
    for (const std::string& line : part[b]) {
      const size_t at = line.find("PABID=");
      if (at == std::string::npos) continue;
      const std::string id = line.substr(at + 6, line.find(' ', at) - at - 6);
      if (Starts(line, "PABDEFINITION")) {
        new_ids += std::find(whole[b].begin(), whole[b].end(), line) == whole[b].end() ? 1 : 0;
        defined[id] = true;
      }
      if (Starts(line, "PABREFERENCE") && !defined.empty()) EXPECT_TRUE(defined[id]) << line;
    }
    if (new_ids > 0) ++changed;
  }
  EXPECT_GT(changed, 10u);
  DbClose(db);
}

// 2416 over the activity report form: the fields whose name ends in
// "Date" (and with no pattern every field) take the font; every other
// record, and the fields' other bytes, stay as stored.
TEST_F(RestyleCorpusTest, FormFieldsOfTheActivityReportRebuiltInANewFont) {
  const std::string path = Import("form-activityreport.xml");
  if (path.empty()) GTEST_SKIP() << "corpus absent";
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(path.c_str(), &db), NOERROR);
  const std::vector<Body> bodies = Bodies(db);
  ASSERT_EQ(bodies.size(), 1u);
  const std::vector<std::string> before = AsEmitted(DumpedRecordsOf(path, bodies).front());
  size_t fields = 0;
  for (const std::string& line : before) fields += Starts(line, "FIELD ") ? 1 : 0;
  ASSERT_GT(fields, 10u);
  struct Case {
    const char* pattern;
    size_t changed;
  };
  // The body's DueDate and ComposeDate; not DueDate_1.
  for (const Case& c : {Case{"*Date", 2}, Case{"nothing", 0}, Case{nullptr, fields}}) {
    SCOPED_TRACE(c.pattern != nullptr ? c.pattern : "(none)");
    const std::vector<std::string> start = AsEmitted(DumpedRecordsOf(path, bodies).front());
    EditAll(db, bodies, "Everything", [&c](VexilRTChunk* chunk) {
      chunk->AlterRichText(kActionModifyFields, 0, 0, 0, 0, c.pattern, "Arial 14 Bold", nullptr,
                           nullptr);
      EXPECT_EQ(chunk->status, NOERROR);
    });
    const std::vector<std::string> after = DumpedRecordsOf(path, bodies).front();
    ASSERT_EQ(after.size(), start.size());
    size_t changed = 0;
    for (size_t i = 0; i < after.size(); ++i) {
      SCOPED_TRACE(after[i]);
      if (after[i] == start[i]) continue;
      ASSERT_TRUE(Starts(after[i], "FIELD "));
      EXPECT_EQ(WithoutFont(after[i]), WithoutFont(start[i]));
      EXPECT_EQ(FontOf(after[i]) >> 24, 14u);
      EXPECT_EQ((FontOf(after[i]) >> 8) & 0x01, 1u);
      if (c.pattern != nullptr) EXPECT_NE(after[i].find("Date"), std::string::npos);
      ++changed;
    }
    // Fields already in the font do not change again.
    if (c.pattern == nullptr) EXPECT_LE(changed, c.changed);
    else EXPECT_EQ(changed, c.changed);
  }
  DbClose(db);
}

}  // namespace
}  // namespace qv::chunk_test
