// Damaged databases: a page overwritten in the notes, the items and the
// objects, a write-ahead log cut short and a file cut in half. Every qvdb
// command that opens the database answers with a message naming it and a
// non-zero exit, and leaves the files byte for byte as they were.
#include "support/testing.h"

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string Fixture(const std::string& name) { return std::string(QV_FIXTURES) + "/" + name; }

testing::ProgramRun Qvdb(const std::vector<std::string>& args) { return testing::RunProgram(QVDB_BIN, args); }

class DamageTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Qvdb({"create", "good.box"}).code, 0);
    testing::ProgramRun r = Qvdb({"import", "good.box", Fixture("mailbox/mail.box.json")});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_FALSE(fs::exists(File("good.box-wal")) && fs::file_size(File("good.box-wal")) > 0);
    testing::WriteFile(File("note.xml"),
                       "<document xmlns='http://www.lotus.com/dxl'><item name='Subject'><text>hi</text></item>"
                       "</document>");
  }
  std::string File(const std::string& name) const { return data_.File(name); }
  void Copy(const std::string& to) { fs::copy_file(File("good.box"), File(to)); }
  // The database file and its log, as bytes.
  std::string Snapshot(const std::string& db) const {
    std::string s = testing::ReadFile(File(db));
    if (fs::exists(File(db + "-wal"))) s += "\n--wal--\n" + testing::ReadFile(File(db + "-wal"));
    return s;
  }
};

TEST_F(DamageTest, EveryCommandNamesTheDamagedDatabaseAndChangesNothing) {
  // A page of each table overwritten.
  for (const char* table : {"notes", "items", "objects"}) {
    const std::string db = std::string(table) + ".box";
    Copy(db);
    const int page = testing::SqliteRootPage(File(db), table);
    ASSERT_GT(page, 1) << table;
    testing::OverwritePageStart(File(db), page);
  }
  // The file cut in half.
  Copy("half.box");
  fs::resize_file(File("half.box"), fs::file_size(File("half.box")) / 2);
  // A log whose last frame is cut short: written by a connection that never
  // checkpoints, copied with the file while it is still open.
  {
    Copy("live.box");
    sqlite3* sql = nullptr;
    ASSERT_EQ(sqlite3_open_v2(File("live.box").c_str(), &sql, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(sql, "PRAGMA wal_autocheckpoint=0; UPDATE dbinfo SET title = 'Changed'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    fs::copy_file(File("live.box"), File("wal.box"));
    fs::copy_file(File("live.box-wal"), File("wal.box-wal"));
    sqlite3_close_v2(sql);
    const auto size = fs::file_size(File("wal.box-wal"));
    ASSERT_GT(size, 4096u);
    fs::resize_file(File("wal.box-wal"), size - 100);
  }

  const std::vector<std::vector<std::string>> commands = {
      {"list"},
      {"dump", "0F1E2D3C4B5A69788796A5B4C3D2E1F0"},
      {"search", "Form = \"Memo\""},
      {"ft", "figures"},
      {"export-json"},
      {"import", Fixture("mailbox/mail1.box.json")},
      {"import-dxl", File("note.xml")},
  };
  for (const char* db : {"notes.box", "items.box", "objects.box", "half.box", "wal.box"}) {
    const std::string before = Snapshot(db);
    for (const auto& command : commands) {
      std::vector<std::string> args = {command[0], db};
      args.insert(args.end(), command.begin() + 1, command.end());
      SCOPED_TRACE(std::string(db) + ": " + command[0]);
      const testing::ProgramRun r = Qvdb(args);
      EXPECT_NE(r.code, 0) << r.out;
      EXPECT_NE(r.err.find(std::string("'").append(db).append("'")), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
      EXPECT_EQ(Snapshot(db), before);
    }
  }
  // The healthy original answers every command.
  for (const auto& command : commands) {
    std::vector<std::string> args = {command[0], "good.box"};
    args.insert(args.end(), command.begin() + 1, command.end());
    const testing::ProgramRun r = Qvdb(args);
    EXPECT_EQ(r.code, 0) << command[0] << ": " << r.err;
  }
}

// qvdb check and qvdb repair: a torn tail after the last commit and objects
// no note owns are mended (a copy of the files as they were kept beside
// them), every command reads the torn box meanwhile; damage is refused by
// both, saying what was found, and nothing is changed.
TEST_F(DamageTest, CheckAndRepairMendWhatACrashLeavesAndRefuseDamage) {
  Copy("torn.box");
  testing::AppendTornWalFrames(File("torn.box"), 1, 1500, false);
  Copy("leftover.box");
  {
    sqlite3* sql = nullptr;
    ASSERT_EQ(sqlite3_open_v2(File("leftover.box").c_str(), &sql, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(sql,
                           "INSERT INTO objects (object_id, obj_class, privileges, owner_note, data) "
                           "VALUES (90001, 1, 0, NULL, x'0102030405')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close_v2(sql);
  }
  Copy("items.box");
  testing::OverwritePageStart(File("items.box"), testing::SqliteRootPage(File("items.box"), "items"));
  Copy("commit.box");
  {
    // A commit still in the log, its last frame cut short.
    sqlite3* sql = nullptr;
    ASSERT_EQ(sqlite3_open_v2(File("commit.box").c_str(), &sql, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(sql, "PRAGMA wal_autocheckpoint=0; UPDATE dbinfo SET title = 'Changed'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_db_config(sql, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close_v2(sql);
    fs::resize_file(File("commit.box-wal"), fs::file_size(File("commit.box-wal")) - 100);
  }
  const std::string listed = Qvdb({"list", "good.box"}).out;

  struct Case {
    const char* db;
    const char* check_says;   // in check's output
    const char* repair_says;  // in repair's output
    bool sound;
  };
  const Case cases[] = {
      {"good.box", "'good.box': sound", "nothing to repair", true},
      {"torn.box", "bytes of a write that never committed", "left behind", true},
      {"leftover.box", "1 object that no note owns", "dropped 1 object that no note owned", true},
      {"items.box", "damaged: SQLite's integrity check", "refused: damaged", false},
      {"commit.box", "lost a committed write", "refused: damaged", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    const std::string before = Snapshot(c.db);
    if (c.sound) {
      // Read as it stands by every command, the torn tail and all (a copy:
      // closing the last connection writes the log into the file).
      const std::string copy = std::string("read-") + c.db;
      fs::copy_file(File(c.db), File(copy));
      if (fs::exists(File(std::string(c.db) + "-wal"))) fs::copy_file(File(std::string(c.db) + "-wal"), File(copy + "-wal"));
      const testing::ProgramRun list = Qvdb({"list", copy});
      EXPECT_EQ(list.code, 0) << list.err;
      EXPECT_EQ(list.out, listed);
    }
    const testing::ProgramRun check = Qvdb({"check", c.db});
    EXPECT_EQ(check.code, c.sound ? 0 : 1) << check.out << check.err;
    EXPECT_NE((check.out + check.err).find(c.check_says), std::string::npos) << check.out << check.err;
    EXPECT_TRUE(Snapshot(c.db) == before) << "check changed the files";
    const testing::ProgramRun repair = Qvdb({"repair", c.db});
    EXPECT_EQ(repair.code, c.sound ? 0 : 1) << repair.out << repair.err;
    EXPECT_NE((repair.out + repair.err).find(c.repair_says), std::string::npos) << repair.out << repair.err;
    EXPECT_EQ(repair.err.find("Sanitizer"), std::string::npos) << repair.err;
    std::vector<std::string> backups;
    for (const auto& e : fs::directory_iterator(data_.File("")))
      if (e.path().filename().string().rfind(std::string(c.db) + ".", 0) == 0 &&
          e.path().extension() == ".bak")
        backups.push_back(e.path().string());
    if (!c.sound || std::string(c.db) == "good.box") {
      EXPECT_TRUE(backups.empty());
      if (!c.sound) EXPECT_TRUE(Snapshot(c.db) == before) << "a refused repair changed the files";
      continue;
    }
    // Mended: sound with nothing left to mend, the same notes, and the copy
    // holds the files as they were.
    ASSERT_EQ(backups.size(), 1u);
    std::string kept = testing::ReadFile(backups[0]);
    if (fs::exists(backups[0] + "-wal")) kept += "\n--wal--\n" + testing::ReadFile(backups[0] + "-wal");
    EXPECT_TRUE(kept == before) << "the copy differs from the files as they were";
    const testing::ProgramRun again = Qvdb({"check", c.db});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, std::string("'") + c.db + "': sound\n");
    EXPECT_EQ(Qvdb({"list", c.db}).out, listed);
  }
}

}  // namespace
}  // namespace qv
