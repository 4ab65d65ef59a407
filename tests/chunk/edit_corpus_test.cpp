// Editing bodies of the DXL corpus imported by qvdb import-dxl, read back
// by qvdb dump (the record form of the stored rich text) through a
// database handle of its own after the note was saved.
#include <strings.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "chunk_test_support.h"

namespace qv::chunk_test {
namespace {

testing::ProgramRun Qvdb(const std::vector<std::string>& args) {
  return testing::RunQvdb(args);
}

// The records as a rebuild emits them again: an empty text directly after
// an empty text is not written twice, and the pad byte of an odd-length
// record is written as zero (qvdb shows only a pad byte that is not).
std::vector<std::string> AsEmitted(const std::vector<std::string>& records) {
  auto empty_text = [](const std::string& r) {
    return r.rfind("TEXT ", 0) == 0 && r.find('"') == std::string::npos;
  };
  std::vector<std::string> out;
  for (const std::string& r : records) {
    if (empty_text(r) && !out.empty() && empty_text(out.back())) continue;
    const size_t pad = r.rfind(" pad=0x");
    out.push_back(pad != std::string::npos && pad + 9 == r.size() ? r.substr(0, pad) : r);
  }
  return out;
}

constexpr unsigned kMonospaceFace = 4;

using Body = testing::NoteItem;

// The notes' bodies: rich-text items named Body or $Body (any case).
std::vector<Body> Bodies(DBHANDLE db) {
  std::vector<Body> bodies;
  for (const Body& b : testing::RichTextItems(db))
    if (strcasecmp(b.name.c_str(), "Body") == 0 || strcasecmp(b.name.c_str(), "$Body") == 0)
      bodies.push_back(b);
  return bodies;
}

class EditCorpusTest : public ChunkTest {
 protected:
  // Every DXL file of the corpus imported into one database; its path, or
  // empty when the corpus is absent.
  std::string ImportAll() {
    const std::string dir = testing::CorpusDir("notes-cd");
    if (dir.empty()) return {};
    const std::string db = data_.File("dxl.nsf");
    EXPECT_EQ(Qvdb({"create", db}).code, 0);
    std::vector<std::string> args = {"import-dxl", db};
    for (const std::string& file : testing::CorpusDxlFiles({".xml", ".form"})) args.push_back(file);
    const testing::ProgramRun r = Qvdb(args);
    EXPECT_EQ(r.code, 0) << r.err;
    return db;
  }
};

TEST_F(EditCorpusTest, TextAndNewLinesAppendedToEveryBodyAreStoredBehindItsRecords) {
  const std::string path = ImportAll();
  if (path.empty()) GTEST_SKIP() << "corpus absent";
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(path.c_str(), &db), NOERROR);
  const std::vector<Body> bodies = Bodies(db);
  ASSERT_GT(bodies.size(), 20u);
  // The records of every body before and after the edits, each read by one
  // qvdb run over all the notes.
  const std::vector<std::vector<std::string>> dumped_before = DumpedRecordsOf(path, bodies);
  for (const Body& body : bodies) {
    SCOPED_TRACE(std::to_string(body.note) + " " + body.name);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db, body.note, 0, &note), NOERROR);
    auto* item = new VexilRTItem(session_.get());
    item->state->callerOwnsHandles = 1;
    ASSERT_EQ(item->ConnectBackend(note, body.name.c_str(), 0), NOERROR);
    VexilRTChunk* chunk = item->defaultChunk;
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->AppendText("Hello", 5, "Plain DarkRed 12pt Courier"), NOERROR);
    EXPECT_EQ(chunk->AppendNewLines(0, 1), NOERROR);
    EXPECT_EQ(item->Save(), NOERROR);
    delete item;
    NoteClose(note);
  }
  const std::vector<std::vector<std::string>> dumped_after = DumpedRecordsOf(path, bodies);
  for (size_t b = 0; b < bodies.size(); ++b) {
    const Body& body = bodies[b];
    SCOPED_TRACE(std::to_string(body.note) + " " + body.name);
    const std::vector<std::string>& before = dumped_before[b];
    ASSERT_FALSE(before.empty());
    char face[40] = {};
    const std::vector<std::string>& after = dumped_after[b];
    for (const std::string& line : after) EXPECT_EQ(line.find("records end early"), std::string::npos);
    ASSERT_GT(after.size(), before.size());
    std::vector<std::string> kept = AsEmitted(before);
    // An empty text right before the new text goes when the body's spans
    // asked for the text clean-up pass (an empty text beside text).
    if (after.size() >= kept.size() && after[kept.size() - 1] != kept.back() &&
        kept.back().rfind("TEXT ", 0) == 0 && kept.back().find('"') == std::string::npos)
      kept.pop_back();
    for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(after[i], kept[i]) << "record " << i;
    std::vector<std::string> added(after.begin() + static_cast<long>(kept.size()), after.end());
    // The text: 12 points, plain, in the Courier face (of the note's font
    // table, else the fixed monospace face); then a paragraph and a
    // reference. The colour word stands before the size, where a font spec
    // does not read one: the text keeps the colour it would have had.
    std::string text_line;
    for (const std::string& line : added)
      if (line.rfind("TEXT ", 0) == 0 && line.find("\"Hello\"") != std::string::npos) text_line = line;
    ASSERT_FALSE(text_line.empty()) << ::testing::PrintToString(added);
    unsigned font = 0;
    ASSERT_EQ(std::sscanf(text_line.c_str(), "TEXT FontID=0x%x", &font), 1);
    EXPECT_EQ(font >> 24, 12u);
    EXPECT_EQ((font >> 8) & 0xFF, 0u);
    NOTEHANDLE reread = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db, body.note, 0, &reread), NOERROR);
    auto* check = new VexilRTItem(session_.get());
    check->state->callerOwnsHandles = 1;
    ASSERT_EQ(check->ConnectBackend(reread, body.name.c_str(), 0), NOERROR);
    ASSERT_EQ(check->FindFaceByID(static_cast<BYTE>(font & 0xFF), face), 1);
    EXPECT_TRUE((font & 0xFF) == kMonospaceFace || std::string(face).rfind("Courier", 0) == 0)
        << face;
    delete check;
    NoteClose(reread);
    size_t at = 0;
    while (at < added.size() && added[at] != text_line) ++at;
    std::vector<std::string> tail;
    for (size_t i = at + 1; i < added.size(); ++i)
      if (added[i].rfind("COLOR", 0) != 0 && added[i].rfind("END ", 0) != 0 &&
          added[i] != "TEXT FontID=0x" + std::string(text_line.substr(13, 8)))
        tail.push_back(added[i].substr(0, added[i].find(' ')));
    ASSERT_GE(tail.size(), 2u) << ::testing::PrintToString(added);
    EXPECT_EQ(tail[tail.size() - 2], "PARAGRAPH") << ::testing::PrintToString(added);
    EXPECT_EQ(tail.back(), "PABREFERENCE") << ::testing::PrintToString(added);
  }
  DbClose(db);
}

// The quoted text of a dumped text record ("" for any other record).
std::string QuotedText(const std::string& line) {
  if (line.rfind("TEXT ", 0) != 0) return {};
  const size_t open = line.find('"');
  const size_t close = line.rfind('"');
  return open == std::string::npos || close <= open ? std::string() : line.substr(open + 1, close - open - 1);
}

// Each match of word (ASCII, any case) replaced by with.
std::string ReplacedIgnoringCase(const std::string& text, const std::string& word,
                                 const std::string& with) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    if (at + word.size() <= text.size() &&
        strncasecmp(text.c_str() + at, word.c_str(), word.size()) == 0) {
      out += with;
      at += word.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

// ChangeFont to bold, HighlightText of a word and ReplaceText of it (text
// runs only) over every body of the corpus, saved and read back by qvdb: the
// font change leaves every other record and the text as they were and makes
// every text bold; the highlight keeps the text and colours the word; the
// replacement gives the text the same substitution run by run makes.
TEST_F(EditCorpusTest, FontChangedAndWordReplacedInEveryBody) {
  const std::string path = ImportAll();
  if (path.empty()) GTEST_SKIP() << "corpus absent";
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(path.c_str(), &db), NOERROR);
  const std::vector<Body> bodies = Bodies(db);
  ASSERT_GT(bodies.size(), 20u);
  auto edit_all = [&](const std::function<void(VexilRTChunk*)>& edit) {
    for (const Body& body : bodies) {
      SCOPED_TRACE(std::to_string(body.note) + " " + body.name);
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NoteOpen(db, body.note, 0, &note), NOERROR);
      auto* item = new VexilRTItem(session_.get());
      item->state->callerOwnsHandles = 1;
      ASSERT_EQ(item->ConnectBackend(note, body.name.c_str(), 0), NOERROR);
      VexilRTChunk* chunk = item->defaultChunk;
      ASSERT_NE(chunk, nullptr);
      edit(chunk);
      EXPECT_EQ(chunk->status, NOERROR);
      EXPECT_EQ(item->Save(), NOERROR);
      delete item;
      NoteClose(note);
    }
  };
  const std::vector<std::vector<std::string>> before = DumpedRecordsOf(path, bodies);
  edit_all([](VexilRTChunk* c) { c->ChangeFont("+Bold", nullptr, 0); });
  const std::vector<std::vector<std::string>> bold = DumpedRecordsOf(path, bodies);
  const std::string word = "the", with = "T#E";
  edit_all([&](VexilRTChunk* c) { c->HighlightText(word.c_str(), 0); });
  const std::vector<std::vector<std::string>> highlighted = DumpedRecordsOf(path, bodies);
  edit_all([&](VexilRTChunk* c) {
    c->AlterRichText(kActionReplaceText, 0, 3, 1, 0, with.c_str(), word.c_str(), nullptr, nullptr);
  });
  const std::vector<std::vector<std::string>> replaced = DumpedRecordsOf(path, bodies);
  size_t with_word = 0;
  for (size_t b = 0; b < bodies.size(); ++b) {
    SCOPED_TRACE(std::to_string(bodies[b].note) + " " + bodies[b].name);
    std::vector<std::string> others_before, others_after;
    std::string text_before, text_after, text_expected, text_replaced;
    for (const std::string& line : AsEmitted(before[b])) {
      if (line.rfind("TEXT ", 0) != 0) others_before.push_back(line);
      text_before += QuotedText(line);
      text_expected += ReplacedIgnoringCase(QuotedText(line), word, with);
    }
    for (const std::string& line : bold[b]) {
      EXPECT_EQ(line.find("records end early"), std::string::npos);
      if (line.rfind("TEXT ", 0) != 0) {
        others_after.push_back(line);
        continue;
      }
      text_after += QuotedText(line);
      unsigned font = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "TEXT FontID=0x%x", &font), 1) << line;
      if (!QuotedText(line).empty()) EXPECT_EQ((font >> 8) & 0x01, 1u) << line;
    }
    EXPECT_EQ(others_after, others_before);
    EXPECT_EQ(text_after, text_before);
    // The highlight splits runs at the word and colours it: the text stays,
    // each piece that is the word has a text colour record behind it.
    std::string text_highlighted;
    const std::vector<std::string>& h = highlighted[b];
    for (size_t i = 0; i < h.size(); ++i) {
      EXPECT_EQ(h[i].find("records end early"), std::string::npos);
      const std::string piece = QuotedText(h[i]);
      text_highlighted += piece;
      if (strcasecmp(piece.c_str(), word.c_str()) == 0) {
        ASSERT_LT(i + 1, h.size());
        EXPECT_EQ(h[i + 1].rfind("COLOR", 0), 0u) << h[i + 1];
      }
    }
    EXPECT_EQ(text_highlighted, text_before);
    for (const std::string& line : replaced[b]) text_replaced += QuotedText(line);
    EXPECT_EQ(text_replaced, text_expected);
    if (text_expected != text_before) ++with_word;
  }
  EXPECT_GT(with_word, 3u);  // the word is in several bodies of the corpus
  DbClose(db);
}

TEST_F(EditCorpusTest, TextInsertedBeforeTheFirstTableAndTheTableRemoved) {
  const std::string path = data_.File("comment.nsf");
  if (!ImportCommentForm(path)) GTEST_SKIP() << "corpus absent";
  const NOTEID id = kCommentFormNote;
  const std::vector<std::string> before = DumpedRecords(path, id, "$Body");
  size_t table = 0;
  while (table < before.size() && before[table] != "BEGIN Version=1 Signature=65531") ++table;
  ASSERT_LT(table, before.size());

  auto edit = [&](const std::function<void(VexilRTChunk*)>& run) {
    auto* item = new VexilRTItem(session_.get());
    ASSERT_EQ(item->Connect("", path.c_str(), id, "$Body", 0, nullptr), NOERROR);
    VexilRTChunk* chunk = item->DefineChunk("Table 1");
    ASSERT_NE(chunk, nullptr);
    run(chunk);
    EXPECT_EQ(item->Save(), NOERROR);
    delete item;
  };
  edit([](VexilRTChunk* c) { EXPECT_EQ(c->InsertText("Before", 6, nullptr), NOERROR); });
  const std::vector<std::string> inserted = DumpedRecords(path, id, "$Body");
  ASSERT_GT(inserted.size(), table + 2);
  for (size_t i = 0; i < table; ++i) EXPECT_EQ(inserted[i], before[i]);
  EXPECT_EQ(inserted[table], "TEXT FontID=0x0A000001 \"Before\"");
  EXPECT_EQ(inserted[table + 1], "PARAGRAPH");
  size_t begin = table + 2;
  while (begin < inserted.size() && inserted[begin] != "BEGIN Version=1 Signature=65531") {
    EXPECT_TRUE(inserted[begin].rfind("PAB", 0) == 0) << inserted[begin];
    ++begin;
  }
  ASSERT_LT(begin, inserted.size());
  EXPECT_EQ(inserted.size() - begin, before.size() - table);

  edit([](VexilRTChunk* c) { EXPECT_EQ(c->Remove(), NOERROR); });
  const std::vector<std::string> removed = DumpedRecords(path, id, "$Body");
  for (const std::string& line : removed) {
    EXPECT_EQ(line.rfind("TABLE", 0), std::string::npos) << line;
    EXPECT_EQ(line.rfind("PRETABLE", 0), std::string::npos) << line;
  }
  EXPECT_NE(std::find(removed.begin(), removed.end(), "TEXT FontID=0x0A000001 \"Before\""),
            removed.end());
}

}  // namespace
}  // namespace qv::chunk_test
