// qvdb as an administrator of the server task meets it: mail held and
// released by hand exactly as the task holds and releases it, a stop file
// only under a name a task reads, notes named in every form qvdb lists, and
// plain answers for a missing file, an existing database, a data directory
// that is not there and a NOTES.INI that cannot be written.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/qvtexts.h"
#include "support/testing.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string Fixture(const std::string& name) { return std::string(QV_FIXTURES) + "/" + name; }

class AdminTest : public testing::PlatformTest {
 protected:
  testing::ProgramRun Q(const std::vector<std::string>& args) { return testing::RunProgram(QVDB_BIN, args); }
  // The text items of one note as export-json gives them.
  std::map<std::string, std::string> Texts(const std::string& db, const std::string& unid) {
    const testing::ProgramRun r = Q({"export-json", db});
    EXPECT_EQ(r.code, 0) << r.err;
    std::map<std::string, std::string> texts;
    const json all = json::parse(r.out);
    for (const json& note : all["notes"]) {
      if (note.value("unid", "") != unid) continue;
      for (const json& item : note["items"])
        if (item.contains("text")) texts[item["name"]] = item["text"];
    }
    return texts;
  }
};

constexpr char kRich[] = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";   // rich text, RoutingState HOLD
constexpr char kPlain[] = "00000000000000010000000000000002";  // plain text
constexpr char kMime[] = "00000000000000010000000000000003";   // already MIME

TEST_F(AdminTest, HoldAndReleaseAsTheTaskDoes) {
  ASSERT_EQ(Q({"create", "mail.box"}).code, 0);
  ASSERT_EQ(Q({"import", "mail.box", Fixture("mailbox/mail.box.json")}).code, 0);
  const std::string before = Q({"list", "mail.box"}).out;

  testing::ProgramRun r = Q({"hold", "mail.box", "--all", "-v"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(std::string("held ") + kRich + " 'Quarterly figures'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::string("held ") + kPlain), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("left: its Body is MIME already (QRVAJournalingOverride=1 holds it too) " +
                       std::string(kMime)),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("2 memos held, 1 left as it was"), std::string::npos) << r.out;
  // The holding items: the earlier routing state and reason kept.
  auto texts = Texts("mail.box", kRich);
  EXPECT_EQ(texts["RoutingState"], "HOLD");
  EXPECT_EQ(texts["FailureReason"], kQVHeldText);
  EXPECT_EQ(texts["QRVARoutingState"], "HOLD");
  EXPECT_EQ(texts["QRVAFailureReason"], "");
  EXPECT_EQ(Texts("mail.box", kMime).count("QRVARoutingState"), 0u);

  // Holding again changes nothing; a note that is not there is named with
  // the forms a note is given in.
  const std::string held = Q({"list", "mail.box"}).out;
  r = Q({"hold", "mail.box", kRich, "0x999"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("already held"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("no note '0x999': give the id as qvdb list shows it"), std::string::npos) << r.err;
  EXPECT_EQ(Q({"list", "mail.box"}).out, held);

  // MIME mail is held too when the journaling override asks for it.
  data_.WriteIni({"QRVAJournalingOverride=1"});
  r = Q({"hold", "mail.box", kMime});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("1 memo held, 0 left"), std::string::npos) << r.out;
  data_.WriteIni({});

  // Release puts the earlier state back and removes the task's items.
  r = Q({"release", "mail.box", "--all"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("3 memos released, 0 left"), std::string::npos) << r.out;
  texts = Texts("mail.box", kRich);
  EXPECT_EQ(texts["RoutingState"], "HOLD");
  EXPECT_EQ(texts["FailureReason"], "");
  EXPECT_EQ(texts.count("QRVARoutingState"), 0u);
  r = Q({"release", "mail.box", kPlain});
  EXPECT_NE(r.out.find("left: not held for the task"), std::string::npos) << r.out;

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"hold", "mail.box"}, {"hold", "mail.box", "--every"}, {"release", "nowhere.box", "--all"}}) {
    SCOPED_TRACE(args[1] + " " + (args.size() > 2 ? args[2] : ""));
    EXPECT_NE(Q(args).code, 0);
  }
}

TEST_F(AdminTest, PlainAnswersToAdministratorsMistakes) {
  ASSERT_EQ(Q({"create", "mail.box"}).code, 0);
  ASSERT_EQ(Q({"import", "mail.box", Fixture("mailbox/mail.box.json")}).code, 0);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
    std::string out;
  };
  const std::vector<Case> cases = {
      // The server task's name is exact; the stop file of another name
      // would stop nothing.
      {{"stop", "nqvdelvane"}, 1, "no task is named 'nqvdelvane' (names are exact; known: nQVDelvane64)", ""},
      {{"stop", "nQVDelvane64"}, 0, "", "asked nQVDelvane64 to stop"},
      {{"stop", "nQVDelvane64"}, 0, "", "nQVDelvane64 was asked to stop already"},
      // Note ids: hexadecimal as listed, decimal, the universal id.
      {{"dump", "mail.box", "0x104"}, 0, "", "note 0x104 unid 0F1E2D3C4B5A69788796A5B4C3D2E1F0"},
      {{"dump", "mail.box", "260"}, 0, "", "note 0x104 unid"},
      {{"dump", "mail.box", "NT00000104"}, 0, "", "note 0x104 unid"},
      {{"dump", "mail.box", "104"}, 1,
       "no note '104' (read as decimal: 0x68): give the id as qvdb list shows it (0x10A, or "
       "NT0000010A), in decimal (266), or the 32-digit universal id",
       ""},
      {{"eml", "mail.box", "0xZZ"}, 1, "no note '0xZZ': give the id as qvdb list shows it", ""},
      // A file that is not there, a database that is.
      {{"import", "mail.box", "missing.json"}, 1, "cannot read 'missing.json': no such file", ""},
      {{"cd", "decode", "missing.cd"}, 1, "cannot read 'missing.cd': no such file", ""},
      {{"create", "mail.box"}, 1, "qvdb create: 'mail.box': already exists", ""},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    const testing::ProgramRun r = Q(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  }

  // A link planted under the stop file's name is never written through.
  const std::string stop_file = data_.File("nQVDelvane64.stop");
  fs::remove(stop_file);
  testing::WriteFile(data_.File("victim"), "kept");
  fs::create_symlink(data_.File("victim"), stop_file);
  const testing::ProgramRun r = Q({"stop", "nQVDelvane64"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("refused to write " + stop_file + ": a symbolic link or other file has its name"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(testing::ReadFile(data_.File("victim")), "kept");
}

// QV_NOTESINI pointing elsewhere for one scope.
class IniAt {
 public:
  explicit IniAt(const std::string& path) : old_(std::getenv("QV_NOTESINI")) { setenv("QV_NOTESINI", path.c_str(), 1); }
  ~IniAt() { setenv("QV_NOTESINI", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST_F(AdminTest, AMissingDataDirectoryIsRefusedNotMade) {
  const std::string folder = data_.File("typo");
  {
    IniAt ini(folder + "/notes.ini");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"create", "mail.box"}, {"ini", "set", "QRVADebug", "1"}, {"stop", "nQVDelvane64"}}) {
      SCOPED_TRACE(args[0]);
      const testing::ProgramRun r = Q(args);
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.err.find("qvdb: the data directory '" + folder + "' does not exist (NOTES.INI '" + folder +
                           "/notes.ini'); make it first: mkdir -p '" + folder + "'"),
                std::string::npos)
          << r.err;
    }
  }
  EXPECT_FALSE(fs::exists(folder));

  // A NOTES.INI that cannot be written says so and is left as it was.
  fs::create_directories(data_.File("ini-is-a-folder/notes.ini"));
  IniAt ini(data_.File("ini-is-a-folder/notes.ini"));
  const testing::ProgramRun r = Q({"ini", "set", "QRVADebug", "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("qvdb ini: cannot write '" + data_.File("ini-is-a-folder/notes.ini") + "'"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_directory(data_.File("ini-is-a-folder/notes.ini")));
  EXPECT_FALSE(fs::exists(data_.File("ini-is-a-folder/notes.ini.tmp")));
}

}  // namespace
}  // namespace qv
