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

}  // namespace
}  // namespace qv
