// qvdb's readers and the record round trip over the DXL corpus, and
// `qvdb canon-check` run as a process.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "canon_check.h"
#include "dxl_reader.h"
#include "support/testing.h"

namespace qvdb {
namespace {

namespace fs = std::filesystem;

fs::path CorpusCd() { return fs::path(QV_CORPUS_DIR) / "notes-cd"; }

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Whole records in a run (word, byte and long headers; odd records padded).
size_t CountRecords(const std::string& run) {
  size_t n = 0, at = 0;
  while (at + 2 <= run.size()) {
    const unsigned w = static_cast<unsigned char>(run[at]) | static_cast<unsigned char>(run[at + 1]) << 8;
    size_t len = 0;
    if ((w >> 8) == 0xFF) {
      if (at + 4 > run.size()) break;
      len = static_cast<unsigned char>(run[at + 2]) | static_cast<unsigned char>(run[at + 3]) << 8;
    } else if ((w >> 8) == 0) {
      if (at + 6 > run.size()) break;
      len = 0;
      for (int i = 3; i >= 0; --i) len = len << 8 | static_cast<unsigned char>(run[at + 2 + i]);
    } else {
      len = w >> 8;
    }
    if (len < 2 || at + len > run.size()) break;
    ++n;
    at += len + (len & 1);
  }
  return n;
}

TEST(DxlReader, FindsRawItemsWithTheirTypes) {
  const std::string xml =
      "<?xml version='1.0'?>\n<document>\n"
      "<item name='Subject'><text>hi</text></item>\n"
      "<item name='B&amp;dy' sign='true'><rawitemdata type='1'>\ngv8I\nAAEAAAo=\n</rawitemdata></item>\n"
      "<item name=\"$Info\"><rawitemdata type='1a'>AAA=</rawitemdata></item>\n"
      "<itemdata>ignored</itemdata>\n"
      "</document>\n";
  std::vector<DxlRawItem> items;
  std::string error;
  ASSERT_TRUE(ReadDxlRawItems(xml, &items, &error)) << error;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, "B&dy");
  EXPECT_EQ(items[0].type, 1);
  EXPECT_EQ(items[0].value, std::string("\x82\xFF\x08\x00\x01\x00\x00\x0A", 8));
  EXPECT_EQ(items[0].line, 4u);
  EXPECT_EQ(items[1].name, "$Info");
  EXPECT_EQ(items[1].type, 0x1A);

  EXPECT_FALSE(ReadDxlRawItems("<item name='x'><rawitemdata type='1'>@@</rawitemdata></item>", &items, &error));
  EXPECT_NE(error.find("base64"), std::string::npos);
  EXPECT_FALSE(ReadDxlRawItems("<item name='x'><rawitemdata type='1'>AAAA", &items, &error));
}

TEST(CanonChecker, RejectsRecordsThatDoNotFit) {
  CanonChecker checker;
  std::string error;
  // A text record claiming 16 bytes with 8 present.
  const std::string cut("\x85\xFF\x10\x00\x01\x00\x00\x0A", 8);
  EXPECT_FALSE(checker.CheckRecords(cut.data(), cut.size(), &error));
  EXPECT_NE(error.find("does not fit"), std::string::npos);
  // A paragraph record of odd length 3 with no pad at the end of the run.
  const std::string odd("\x81\x03X", 3);
  CanonChecker ok;
  EXPECT_TRUE(ok.CheckRecords(odd.data(), odd.size(), &error)) << error;
  EXPECT_EQ(ok.records(), 1u);
}

TEST(CanonChecker, EveryDxlRichTextRecordRoundTrips) {
  if (!fs::is_directory(CorpusCd() / "dxl")) GTEST_SKIP() << "corpus absent";
  CanonChecker checker;
  size_t items = 0;
  for (const auto& e : fs::recursive_directory_iterator(CorpusCd() / "dxl")) {
    if (!e.is_regular_file()) continue;
    std::vector<DxlRawItem> raw;
    std::string error;
    ASSERT_TRUE(ReadDxlRawItems(Slurp(e.path()), &raw, &error)) << e.path() << ": " << error;
    for (const DxlRawItem& item : raw) {
      if (item.type != 1 || item.value.empty()) continue;
      ++items;
      ASSERT_TRUE(checker.CheckRecords(item.value.data(), item.value.size(), &error))
          << e.path() << " " << item.name << ": " << error;
    }
  }
  // As many items and records as the corpus holds, counted by the tests'
  // own reader and walk.
  size_t corpus_items = 0, corpus_records = 0;
  for (const qv::testing::CorpusRichTextItem& item : qv::testing::CorpusRichText()) {
    if (item.origin.ends_with(".cd")) continue;
    ++corpus_items;
    corpus_records += CountRecords(item.bytes);
  }
  EXPECT_EQ(items, corpus_items);
  EXPECT_EQ(checker.records(), corpus_records);
  EXPECT_GT(items, 0u);
  EXPECT_EQ(checker.mismatches(), 0u);
}

#ifdef QV_QVDB
// Runs qvdb with the arguments (no shell), returns the exit code and output.
int RunQvdb(const std::vector<std::string>& args, std::string* out) {
  const qv::testing::ProgramRun run = qv::testing::RunProgram(QV_QVDB, args);
  *out = run.out + run.err;
  return run.code;
}

TEST(QvdbCanonCheck, ReportsNoMismatchOverTheCorpus) {
  if (!fs::is_directory(CorpusCd())) GTEST_SKIP() << "corpus absent";
  std::vector<std::string> args{"canon-check"};
  for (const auto& e : fs::recursive_directory_iterator(CorpusCd())) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && ext != ".md" && ext != ".json" && e.path().filename() != "LICENSE")
      args.push_back(e.path().string());
  }
  size_t records = 0;
  for (const qv::testing::CorpusRichTextItem& item : qv::testing::CorpusRichText()) records += CountRecords(item.bytes);
  std::string out;
  EXPECT_EQ(RunQvdb(args, &out), 0) << out;
  EXPECT_NE(out.find(std::string(" ").append(std::to_string(records)).append(" records")), std::string::npos)
      << records << "\n" << out;
  EXPECT_NE(out.find(", 0 mismatches"), std::string::npos) << out;
  EXPECT_NE(out.find("0xFF85   TEXT"), std::string::npos) << out;
}

TEST(QvdbCanonCheck, BadInputFailsWithAMessage) {
  const fs::path dir = fs::temp_directory_path() / ("qvdb_cc_" + std::to_string(getpid()));
  fs::create_directories(dir);
  {
    std::ofstream(dir / "junk.cd", std::ios::binary) << std::string("\x85\xFF\x40\x00", 4);
    std::ofstream(dir / "bad.xml") << "<item name='Body'><rawitemdata type='1'>!!</rawitemdata></item>";
  }
  std::string out;
  EXPECT_EQ(RunQvdb({"canon-check", (dir / "junk.cd").string()}, &out), 1);
  EXPECT_NE(out.find("does not fit"), std::string::npos) << out;
  EXPECT_EQ(RunQvdb({"canon-check", (dir / "bad.xml").string()}, &out), 1);
  EXPECT_NE(out.find("bad base64"), std::string::npos) << out;
  EXPECT_EQ(RunQvdb({"canon-check", (dir / "missing.cd").string()}, &out), 1);
  EXPECT_NE(out.find("cannot read"), std::string::npos) << out;
  EXPECT_EQ(RunQvdb({"no-such-command"}, &out), 2);
  EXPECT_NE(out.find("unknown command"), std::string::npos) << out;
  fs::remove_all(dir);
}
#endif

}  // namespace
}  // namespace qvdb
