// export-json -> import -> export-json gives the same JSON, for every
// fixture and for a database made from every DXL file of the corpus:
// items with flags and types, attachment bytes, deletion stubs, sequence
// numbers and times, and the database's fields.
#include "platform/base64.h"
#include "support/testing.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class RoundTripTest : public testing::PlatformTest {
 protected:
  testing::ProgramRun Q(const std::vector<std::string>& args) { return testing::RunProgram(QVDB_BIN, args); }

  // Exports db, imports the text into a new database with the same replica
  // id and exports that: the two texts must be equal. The second export
  // comes back.
  std::string RoundTrip(const std::string& db) {
    const testing::ProgramRun first = Q({"export-json", db});
    EXPECT_EQ(first.code, 0) << first.err;
    const json doc = json::parse(first.out);
    const std::string copy = "copy-" + db;
    const std::string file = data_.File(db + ".json");
    testing::WriteFile(file, first.out);
    EXPECT_EQ(Q({"create", copy, "--replica-id", doc["database"]["replica_id"].get<std::string>()}).code, 0);
    const testing::ProgramRun imported = Q({"import", copy, file});
    EXPECT_EQ(imported.code, 0) << imported.err;
    const testing::ProgramRun second = Q({"export-json", copy});
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_EQ(second.out, first.out) << db;
    return second.out;
  }
};

// Every attachment's bytes in an export.
std::set<std::string> AttachmentBytes(const std::string& exported) {
  std::set<std::string> out;
  const json doc = json::parse(exported);
  for (const json& note : doc["notes"]) {
    if (!note.contains("items")) continue;
    for (const json& item : note["items"]) {
      if (!item.contains("data")) continue;
      std::string bytes;
      EXPECT_TRUE(Base64Decode(item["data"].get<std::string>(), &bytes));
      out.insert(bytes);
    }
  }
  return out;
}

TEST_F(RoundTripTest, EveryFixtureComesBackTheSame) {
  int fixtures = 0;
  for (const auto& e : fs::recursive_directory_iterator(QV_FIXTURES)) {
    if (e.path().extension() != ".json") continue;
    SCOPED_TRACE(e.path().string());
    const std::string db = "db" + std::to_string(++fixtures) + ".nsf";
    ASSERT_EQ(Q({"create", db}).code, 0);
    const testing::ProgramRun r = Q({"import", db, e.path().string()});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string exported = RoundTrip(db);
    // The attached files' bytes came through.
    const std::set<std::string> bytes = AttachmentBytes(exported);
    const json fixture = json::parse(testing::ReadFile(e.path().string()));
    for (const json& note : fixture["notes"]) {
      for (const json& item : note.value("items", json::array())) {
        if (!item.contains("attach")) continue;
        const std::string file = (e.path().parent_path() / item["attach"].get<std::string>()).string();
        EXPECT_EQ(bytes.count(testing::ReadFile(file)), 1u) << file;
      }
    }
    const json doc = json::parse(exported);
    bool stub = false;
    for (const json& note : doc["notes"]) stub = stub || note.value("deleted", false);
    if (e.path().filename() == "mail1.box.json") {
      EXPECT_TRUE(stub) << "the deletion stubs are exported";
    }
  }
  EXPECT_GT(fixtures, 0);
}

TEST_F(RoundTripTest, CorpusDxlDatabaseComesBackTheSame) {
  const std::string corpus = testing::CorpusDir("notes-cd");
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  std::vector<std::string> args = {"import-dxl", "dxl.nsf"};
  for (const auto& e : fs::recursive_directory_iterator(corpus + "/dxl"))
    if (e.is_regular_file()) args.push_back(e.path().string());
  ASSERT_EQ(Q({"create", "dxl.nsf"}).code, 0);
  const testing::ProgramRun r = Q(args);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string exported = RoundTrip("dxl.nsf");
  // The files attached in the corpus came through with their bytes.
  EXPECT_FALSE(AttachmentBytes(exported).empty());
}

}  // namespace
}  // namespace qv
