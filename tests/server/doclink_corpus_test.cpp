// The doclink replacer over real bodies: every corpus rich-text body as a
// memo (run08 holds a link record and a note-link resource in a bracketed
// hotspot; the DXL bodies hold image resources inside hotspots), rewritten,
// saved and walked again; and its settings read from a Configuration
// database that qvdb import makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../export/mime_test_support.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "server/doclink_ndl.h"
#include "server/doclink_replace.h"
#include "server/jobcontext.h"
#include "server/settings.h"
#include "server/taskpool.h"
#include "doclink_records.h"
#include "support/qvdb/run_here.h"
#include "support/testing.h"

namespace qv {
namespace {

using namespace doclink_test;

const Target kView{{0x004F8E1C, 0x85257A2B}, {1, 2, 3, 4}, {}};
const Target kDoc{{0x004F8E1C, 0x85257A2B}, {1, 2, 3, 4}, {5, 6, 7, 8}};
constexpr char kDocUrl[] =
    "notes:///85257A2B004F8E1C/00000002000000010000000400000003/00000006000000050000000800000007";

std::vector<std::string> BodyValues(NOTEHANDLE note) { return ItemValues(note, "Body"); }

std::vector<std::string> BodyLines(NOTEHANDLE note) {
  std::string records;
  for (const std::string& v : BodyValues(note)) records += v.substr(2);
  return Lines(records);
}

class DocLinkCorpusTest : public testing::PlatformTest {
 protected:
  void TearDown() override {
    FreeNdlTexts(&ctx_);
    VexilQVDeallocate(&ctx_);
  }
  QVServerConfig config_{};
  QVJobContext ctx_{};
};

// Every corpus body with a "$Links" item of two entries, rewritten with URL
// hotspots: run08's one link group becomes one hotspot to $Links entry 1,
// every body without a Notes link stays byte for byte, qvdb walks each
// saved body whole, and a second run changes nothing.
TEST_F(DocLinkCorpusTest, CorpusBodiesAreRewrittenOnlyWhereTheyHoldLinks) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "the corpus is absent";
  const std::string path = data_.File("corpus.nsf");
  mime_test::ImportCorpusMemos(corpus, path);
  data_.WriteIni({"QRVADocLinkType=8"});
  ReadServerSettings(&config_);
  ctx_.config = &config_;
  const std::string links = LinksValue({kView, kDoc});

  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(path.c_str(), &db), NOERROR);
  bool run08_seen = false;
  for (size_t i = 0; i < corpus.size(); ++i) {
    SCOPED_TRACE(corpus[i].origin);
    const UNID unid = testing::UnidFromText(mime_test::CorpusMemoUnidText(i));
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpenByUnid(db, &unid, 0, &note), NOERROR);
    ASSERT_EQ(ItemAppend(note, 0, "$Links", 0, 7, links.data(), static_cast<DWORD>(links.size())), NOERROR);
    const std::vector<std::string> before = BodyValues(note);
    ASSERT_EQ(ReplaceDocLinksInNote(&ctx_, note), NOERROR);
    if (corpus[i].origin.find("run08") != std::string::npos) {
      run08_seen = true;
      EXPECT_EQ(ctx_.links_replaced, 1u);
      // The bracketed hotspot (BEGIN, a resource naming $Links entry 0,
      // hotspot, BEGIN, a link record naming entry 1, END, the text,
      // hotspot end, END) is one URL hotspot to the first target read (the
      // view), with the link's server hint and the group's text.
      const std::vector<std::string> lines = BodyLines(note);
      const std::string view_url = "/85257A2B004F8E1C/00000002000000010000000400000003'";
      size_t at = 0;
      while (at < lines.size() && lines[at].rfind("HS11/1008'notes://", 0) != 0) ++at;
      ASSERT_LT(at + 2, lines.size());
      EXPECT_EQ(lines[at].substr(lines[at].size() - view_url.size()), view_url) << lines[at];
      EXPECT_EQ(lines[at + 1], "T'QNOTES user profile'/L");
      EXPECT_EQ(lines[at + 2], "HSEND");
      for (const std::string& line : lines) {
        EXPECT_NE(line, "LINK1");
        EXPECT_NE(line, "RES2");
      }
    } else {
      EXPECT_EQ(ctx_.links_replaced, 0u);
      EXPECT_EQ(ctx_.body_changed, 0);
      const std::vector<std::string> after = BodyValues(note);
      std::string joined_before, joined_after;
      for (const std::string& v : before) joined_before += v;
      for (const std::string& v : after) joined_after += v;
      EXPECT_EQ(after.size(), before.size());
      EXPECT_TRUE(joined_after == joined_before) << "a body without Notes links changed: " << before.size() << " items of " << joined_before.size() << " bytes, now " << after.size() << " of " << joined_after.size();
    }
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NoteClose(note);
  }
  EXPECT_TRUE(run08_seen) << "run08 is not in the corpus";

  // A second run over the saved notes changes nothing.
  for (size_t i = 0; i < corpus.size(); ++i) {
    SCOPED_TRACE(corpus[i].origin);
    const UNID unid = testing::UnidFromText(mime_test::CorpusMemoUnidText(i));
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpenByUnid(db, &unid, 0, &note), NOERROR);
    const std::vector<std::string> before = BodyValues(note);
    ASSERT_EQ(ReplaceDocLinksInNote(&ctx_, note), NOERROR);
    EXPECT_EQ(ctx_.body_changed, 0);
    EXPECT_EQ(BodyValues(note), before);
    NoteClose(note);
  }
  DbClose(db);

  std::vector<std::string> args = {"dump", path};
  for (size_t i = 0; i < corpus.size(); ++i) args.push_back(mime_test::CorpusMemoUnidText(i));
  const testing::ProgramRun dump = testing::RunQvdb(args);
  ASSERT_EQ(dump.code, 0) << dump.err;
  EXPECT_EQ(dump.out.find("records end early"), std::string::npos);
}

// The settings of a Configuration database: documents of the view
// "Configuration" in its order, a "Database Setup" document passed over,
// later documents over earlier ones, and a QRVADocLinkType of 0 ending
// the reading. QRVASkipNoLinksItem does not reach the dead-message switch.
TEST_F(DocLinkCorpusTest, AConfigurationDatabaseSetsTheOutputAndTheNotice) {
  const std::string json = data_.File("config.json");
  auto doc = [](const std::string& unid, const std::string& form, int order, int type, int notice) {
    return "{\"class\": \"document\", \"unid\": \"" + unid + "\", \"items\": [{\"name\": \"Form\", \"text\": \"" +
           form + "\"}, {\"name\": \"Order\", \"number\": " + std::to_string(order) +
           "}, {\"name\": \"QRVADocLinkType\", \"text\": \"" + std::to_string(type) +
           "\"}, {\"name\": \"QRVAPrependDocLink\", \"number\": " + std::to_string(notice) +
           "}, {\"name\": \"QRVASkipNoLinksItem\", \"number\": 1}]}";
  };
  testing::WriteFile(
      json, "{\"database\": {\"title\": \"Configuration\"}, \"notes\": [" +
                doc("00000000000000030000000000000001", "Database Setup", 0, 0, 0) + ", " +
                doc("00000000000000030000000000000002", "Settings", 1, 8, 1) + ", " +
                doc("00000000000000030000000000000003", "Settings", 2, 4, 2) + ", " +
                doc("00000000000000030000000000000004", "Settings", 3, 0, 4) + ", " +
                doc("00000000000000030000000000000005", "Settings", 4, 1, 3) +
                ", {\"class\": \"view\", \"title\": \"Configuration\", \"view\": {\"selection\": \"SELECT @All\", "
                "\"columns\": [{\"item\": \"Order\", \"title\": \"Order\", \"sorted\": true}]}}]}");
  const std::string config_db = data_.File("qrvacfg.nsf");
  ASSERT_EQ(testing::RunQvdb({"create", config_db}).code, 0);
  const testing::ProgramRun made = testing::RunQvdb({"import", config_db, json});
  ASSERT_EQ(made.code, 0) << made.err;

  data_.WriteIni({});
  ReadServerSettings(&config_);
  ctx_.config = &config_;
  ASSERT_EQ(ReadConfigurationDatabase(config_db.c_str(), &ctx_), NOERROR);
  EXPECT_EQ(config_.doclink_type, 4);
  EXPECT_EQ(config_.doclink_notice_mode, 2);
  EXPECT_EQ(config_.skip_no_links_item, 1);
  EXPECT_EQ(config_.use_dead_msgs, 0);

  // The note: its link as URL text, the notice at its end. NOTES.INI has no
  // QRVASkipNoLinksItem, and is read again at the note: no $Links needed.
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(testing::RunQvdb({"create", data_.File("links.nsf")}).code, 0);
  ASSERT_EQ(DbOpen(data_.File("links.nsf").c_str(), &db), NOERROR);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db, &note), NOERROR);
  const std::string body = Text("a") + LinkExport(kDoc, LinkTexts("c", "", ""));
  ASSERT_EQ(ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size())), NOERROR);
  ASSERT_EQ(ReplaceDocLinksInNote(&ctx_, note), NOERROR);
  EXPECT_EQ(BodyLines(note), (std::vector<std::string>{"T'a'", std::string("T'") + kDocUrl + "'", "PARA", "STYLE1",
                                                      "T'|'", "T'[doclinks converted to URL text]|'/M", "T'|'"}));
  NoteClose(note);
  DbClose(db);

  // A database without the view: the lookup's status, the settings kept.
  const std::string empty_db = data_.File("empty.nsf");
  ASSERT_EQ(testing::RunQvdb({"create", empty_db}).code, 0);
  EXPECT_NE(ReadConfigurationDatabase(empty_db.c_str(), &ctx_), NOERROR);
  EXPECT_EQ(config_.doclink_type, 4);
}

}  // namespace
}  // namespace qv
