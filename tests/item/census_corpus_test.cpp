// The element census and the forbidden-element finder over the real rich
// text of the notes-cd corpus: every DXL note imported with qvdb import-dxl
// (one database per file), and every carved record run as a memo's Body.
#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "export/python_checks.h"
#include "item_test_support.h"
#include "platform/cdtext.h"
#include "records/census.h"
#include "records/rtitemstate.h"
#include "support/python.h"

namespace qv::item_test {
namespace {

namespace fs = std::filesystem;

using Counters = std::array<DWORD, kCensusKinds>;

// One note of the corpus with its census and the rich-text items it holds.
struct CorpusNote {
  std::string file;  // the DXL file's name, or the carved run's
  Counters counts{};
  Counters presence{};
  std::map<std::string, std::string> forbidden;  // kind string -> name found
};

// The kind strings each note is asked about.
const char* const kKindStrings[] = {"*", "+", "2", "6", "7", "8", "9"};

class CensusCorpus : public ItemTest {
 protected:
  // Census, presence census and forbidden elements of every body item.
  CorpusNote Inspect(const std::string& file, NOTEHANDLE note,
                     const std::vector<std::string>& bodies) {
    CorpusNote n;
    n.file = file;
    EXPECT_EQ(CountElementKinds(note, nullptr, n.counts.data()), NOERROR);
    DWORD presence[kElementKindCount] = {};
    session_->RenderingImproved(note, nullptr, presence, 1);
    std::copy(presence, presence + kElementKindCount, n.presence.begin());
    DWORD through_session[kElementKindCount] = {};
    session_->RenderingImproved(note, nullptr, through_session, 0);
    EXPECT_TRUE(std::equal(n.counts.begin(), n.counts.end(), through_session)) << file;
    for (const std::string& body : bodies) {
      auto* item = new VexilRTItem(session_.get());
      item->noteHandle = note;
      item->state->callerOwnsHandles = 1;
      item->itemName = QV_STRDUP(session_.get(), body.c_str(), 0);
      for (const char* kinds : kKindStrings) {
        char name[kForbiddenNameSize] = {};
        if (FindForbiddenElement(item, kinds, name) == 1 && n.forbidden.count(kinds) == 0)
          n.forbidden[kinds] = name;
      }
      delete item;
    }
    return n;
  }

  std::vector<CorpusNote> ImportAll() {
    std::vector<CorpusNote> notes;
    const std::string dir = testing::CorpusDir("notes-cd");
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dir + "/dxl"))
      if (e.is_regular_file() && e.path().extension() != ".md") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    // One database; the notes each import adds are that file's.
    EXPECT_EQ(Qvdb({"create", "dxl.nsf"}).code, 0);
    std::set<NOTEID> seen;
    for (const fs::path& path : files) {
      testing::ProgramRun r = Qvdb({"import-dxl", "dxl.nsf", path.string()});
      if (r.code != 0) continue;  // not a DXL note (the licence files)
      DBHANDLE db = NULLHANDLE;
      EXPECT_EQ(DbOpen("dxl.nsf", &db), NOERROR);
      std::map<NOTEID, std::vector<std::string>> bodies;
      for (const testing::NoteItem& i : testing::RichTextItems(db))
        if (seen.count(i.note) == 0) bodies[i.note].push_back(i.name);
      for (const auto& [id, names] : bodies) {
        seen.insert(id);
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NoteOpen(db, id, 0, &note), NOERROR);
        std::vector<std::string> body_names;
        for (const std::string& name : names)
          if (name == "Body" || name == "$Body" || name == "$BODY") body_names.push_back(name);
        notes.push_back(Inspect(path.filename().string(), note, body_names));
        NoteClose(note);
      }
      DbClose(db);
    }
    // The carved runs, each as the Body of a memo.
    EXPECT_EQ(DbCreate("carved.nsf", "Carved", nullptr), NOERROR);
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(DbOpen("carved.nsf", &db), NOERROR);
    for (const testing::CorpusRichTextItem& run : testing::CorpusRichText()) {
      if (run.origin.size() < 3 || run.origin.substr(run.origin.size() - 3) != ".cd") continue;
      NOTEHANDLE note = NULLHANDLE;
      EXPECT_EQ(NoteCreate(db, &note), NOERROR);
      ItemSetText(note, "Form", "Memo", MAXWORD_LEN);
      EXPECT_EQ(ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, run.bytes.data(),
                           static_cast<DWORD>(run.bytes.size())),
                NOERROR);
      notes.push_back(Inspect(fs::path(run.origin).filename().string(), note, {"Body"}));
      NoteClose(note);
    }
    DbClose(db);
    return notes;
  }
};

DWORD Sum(const std::vector<CorpusNote>& notes, int kind, const std::string& file = "") {
  DWORD n = 0;
  for (const CorpusNote& c : notes)
    if (file.empty() || c.file == file) n += c.counts[kind];
  return n;
}

TEST_F(CensusCorpus, RealElementsAreCountedAndNamed) {
  if (testing::CorpusDir("notes-cd").empty()) GTEST_SKIP() << "corpus not present";
  const std::vector<CorpusNote> notes = ImportAll();
  ASSERT_GT(notes.size(), 50u);

  // Presence adds at most one per kind, and one wherever the count has any.
  for (const CorpusNote& n : notes)
    for (int k = 0; k < kCensusKinds; ++k) EXPECT_EQ(n.presence[k], n.counts[k] != 0 ? 1u : 0u);

  // Nine buttons, in three files.
  EXPECT_EQ(Sum(notes, kKindButton), 9u);
  EXPECT_EQ(Sum(notes, kKindButton, "form-buttonform.xml") + Sum(notes, kKindButton, "form-layout.xml") +
                Sum(notes, kKindButton, "_2a Formula Console.form"),
            9u);
  EXPECT_EQ(Sum(notes, kKindActionHotspot), 3u);
  EXPECT_EQ(Sum(notes, kKindLayoutRegion, "form-layout.xml"), 1u);
  EXPECT_EQ(Sum(notes, kKindPopup, "doc-span.xml"), 1u);
  // Computed text read through its host layout is computed text, not a popup.
  for (const char* file :
       {"form-default.xml", "Default Form.form", "NamesList.page", "Navigation Header.page"}) {
    SCOPED_TRACE(file);
    EXPECT_GT(Sum(notes, kKindComputedText, file), 0u);
    EXPECT_EQ(Sum(notes, kKindPopup, file), 0u);
  }
  // Tables with a minimum row height, read at the host offset 22.
  EXPECT_GT(Sum(notes, kKindTableRowHeight, "embedded_date.xml"), 0u);
  EXPECT_GT(Sum(notes, kKindTableRowHeight, "embedded_view.xml"), 0u);

  struct Forbidden {
    const char* file;
    const char* kinds;
    const char* name;
  };
  const Forbidden cases[] = {
      {"form-buttonform.xml", "+", "Button"},
      {"form-layout.xml", "9", "Layout region"},
      {"doc-span.xml", "7", "Popup"},
      {"NamesList.page", "8", "Computed Text"},
      {"form-testls.xml", "2", "Tabbed or Animated table"},
      {"embedded_date.xml", "2", "Tabbed or Animated table"},
      {"embedded_view.xml", "2", "Tabbed or Animated table"},
      {"_2a Formula Console.form", "2", "Tabbed or Animated table"},
  };
  for (const Forbidden& f : cases) {
    SCOPED_TRACE(std::string(f.file) + " " + f.kinds);
    std::string found;
    for (const CorpusNote& n : notes)
      if (n.file == f.file && n.forbidden.count(f.kinds) != 0) found = n.forbidden.at(f.kinds);
    EXPECT_EQ(found, f.name);
  }
  int run10 = 0;
  for (const CorpusNote& n : notes)
    if (n.file.rfind("run10", 0) == 0) {
      ++run10;
      EXPECT_EQ(n.forbidden.count("*"), 0u) << n.forbidden.at("*");
    }
  EXPECT_EQ(run10, 1);
}

// Every rich-text item of the corpus against a census of its own in Python
// over the item's readable record form: per item, the same 25 counters.
TEST_F(CensusCorpus, EveryItemAgreesWithAnIndependentCensus) {
  const std::vector<testing::CorpusRichTextItem> items = testing::CorpusRichText();
  if (items.empty()) GTEST_SKIP() << "corpus not present";
  ASSERT_EQ(DbCreate("items.nsf", "Items", nullptr), NOERROR);
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen("items.nsf", &db), NOERROR);
  std::vector<std::string> args = {std::string(QV_SOURCE_DIR) + "/tests/item/census_check.py"};
  std::vector<Counters> engine;
  for (size_t i = 0; i < items.size(); ++i) {
    std::string text;
    ASSERT_EQ(CdRecordsToText(reinterpret_cast<const BYTE*>(items[i].bytes.data()),
                              static_cast<DWORD>(items[i].bytes.size()), &text),
              NOERROR)
        << items[i].origin;
    const std::string file = data_.File("item" + std::to_string(i) + ".txt");
    testing::WriteFile(file, text);
    args.push_back(file);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteCreate(db, &note), NOERROR);
    ASSERT_EQ(ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, items[i].bytes.data(),
                         static_cast<DWORD>(items[i].bytes.size())),
              NOERROR);
    Counters c{};
    EXPECT_EQ(CountElementKinds(note, nullptr, c.data()), NOERROR);
    engine.push_back(c);
    NoteClose(note);
  }
  DbClose(db);
  const testing::ProgramRun python = testing::RunPythonCheck(args);
  ASSERT_EQ(python.code, 0) << python.err;
  std::istringstream lines(python.out);
  Counters total{};
  for (size_t i = 0; i < items.size(); ++i) {
    Counters expected{};
    for (DWORD& n : expected) lines >> n;
    ASSERT_TRUE(lines) << "the Python census gave fewer lines than items";
    EXPECT_EQ(engine[i], expected) << items[i].origin;
    for (int k = 0; k < kCensusKinds; ++k) total[k] += engine[i][k];
  }
  // What the corpus holds, as the census reads it.
  EXPECT_EQ(total[kKindButton], 9u);
  EXPECT_EQ(total[kKindActionHotspot], 3u);
  EXPECT_EQ(total[kKindComputedText], 4u);
  EXPECT_EQ(total[kKindPopup], 1u);
  EXPECT_EQ(total[kKindTableRowHeight], 5u);
}

}  // namespace
}  // namespace qv::item_test
