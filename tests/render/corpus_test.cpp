// Real text through the sink: every rich-text item of the notes-cd corpus
// becomes a small HTML document (each text record by WriteTextAsHtml, "<br>"
// for each paragraph break), written through the sink to a stream, and as
// quoted-printable and base64 into MIME-part spill files. Python's html5lib
// and headless Chromium read the documents; quopri and base64 decode the
// spill files.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "options/text.h"
#include "render/render_test_support.h"
#include "render/sink.h"
#include "render/text_writers.h"

namespace qv {
namespace {

using testing::RenderContext;

constexpr unsigned kSigText = 0xFF85;
constexpr unsigned kSigParagraph = 0x81;  // a byte signature

// One record of a run of stored records: its signature word and its bytes.
struct StoredRecord {
  unsigned signature;
  std::string bytes;
};

std::vector<StoredRecord> Records(const std::string& run) {
  std::vector<StoredRecord> out;
  size_t at = 0;
  while (at + 2 <= run.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(run.data() + at);
    const unsigned word = p[0] | (p[1] << 8);
    const unsigned high = word >> 8;
    size_t length;
    unsigned signature;
    if (high == 0xFF) {
      if (run.size() - at < 4) break;
      length = p[2] | (p[3] << 8);
      signature = word;
    } else if (high == 0x00) {
      if (run.size() - at < 6) break;
      length = p[2] | (p[3] << 8) | (p[4] << 16) | (static_cast<size_t>(p[5]) << 24);
      signature = word;
    } else {
      length = high;
      signature = p[0];
    }
    if (length < 2 || length > run.size() - at) break;
    out.push_back({signature, run.substr(at, length)});
    at += length + (length & 1);
  }
  return out;
}

// The document of one item, written through the sink of a fresh context.
void WriteDocument(RenderContext& rc, const std::vector<StoredRecord>& records) {
  XMLProperties* p = rc.p();
  rc.Write("<html><body>");
  for (const StoredRecord& r : records) {
    if (r.signature == kSigText && r.bytes.size() > 8) {
      WriteTextAsHtml(p, r.bytes.data() + 8, static_cast<DWORD>(r.bytes.size() - 8), 0, 0, 0, 0, 0);
    } else if (r.signature == kSigParagraph) {
      AppendOutputText(p, kMainCursor, "<br>");
    }
    ASSERT_EQ(FlushOutputWhenDue(p), 0);
  }
  AppendOutputText(p, kMainCursor, "</body></html>");
  ASSERT_EQ(p->output_status, 0);
}

std::string WithoutLineEnds(std::string s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

class CorpusThroughTheSink : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::CorpusDir("notes-cd").empty()) GTEST_SKIP() << "corpus notes-cd is absent";
  }
};

TEST_F(CorpusThroughTheSink, EveryItemReadsBackWithItsText) {
  const auto corpus = testing::CorpusRichText();
  ASSERT_FALSE(corpus.empty());
  testing::TempDataDir docs;
  std::filesystem::create_directories(docs.path() + "/html");
  nlohmann::json expected_all = nlohmann::json::object();
  std::vector<std::string> names;
  int index = 0;
  for (const auto& item : corpus) {
    const std::vector<StoredRecord> records = Records(item.bytes);
    const std::string name = "doc" + std::to_string(index++) + ".html";
    SCOPED_TRACE(item.origin);

    // HTML with the default options, to a stream.
    RenderContext html("");
    html.OpenStream();
    WriteDocument(html, records);
    ASSERT_EQ(FlushOutputNow(html.p(), 1), 0);
    const std::string document = html.StreamText();
    EXPECT_EQ(document.find('\0'), std::string::npos);
    testing::WriteFile(docs.path() + "/html/" + name, document);
    names.push_back(name);

    // The unwrapped form.
    RenderContext flat("AddNewlines=No");
    flat.OpenStream();
    WriteDocument(flat, records);
    ASSERT_EQ(FlushOutputNow(flat.p(), 1), 0);
    const std::string unwrapped = flat.StreamText();
    EXPECT_EQ(WithoutLineEnds(unwrapped), WithoutLineEnds(document));

    // Quoted-printable and base64 into MIME-part spill files.
    for (const char* encoding : {"quoted-printable", "base64"}) {
      RenderContext mime(std::string("ContentTransferEncoding=") + encoding, "HTML", 1);
      XMLProperties* p = mime.p();
      p->mime_part_mode = 1;
      WriteDocument(mime, records);
      ASSERT_EQ(FlushOutputNow(p, 0), 0);
      ASSERT_EQ(FlushOutputNow(p, 1), 0);
      ASSERT_NE(p->spill_file, nullptr);
      std::fflush(p->spill_file);
      const std::string spilled = testing::ReadFile(p->spill_path);
      EXPECT_EQ(spilled.find('\0'), std::string::npos);
      auto r = testing::RunReader(std::strcmp(encoding, "base64") == 0 ? "b64" : "qp", spilled);
      if (r.code == 77) GTEST_SKIP() << "python3 is absent";
      EXPECT_EQ(WithoutLineEnds(r.out), WithoutLineEnds(unwrapped)) << encoding;
    }

    // The texts the document must show.
    nlohmann::json expected = nlohmann::json::array();
    for (const StoredRecord& r : records) {
      if (r.signature != kSigText || r.bytes.size() <= 8) continue;
      std::vector<char> utf8((r.bytes.size() - 8) * 4 + 8);
      const DWORD n = TranslateFromLmbcs(nullptr, r.bytes.data() + 8,
                                         static_cast<DWORD>(r.bytes.size() - 8), utf8.data(),
                                         static_cast<DWORD>(utf8.size()), CSET_UTF8);
      expected.push_back(std::string(utf8.data(), n));
    }
    expected_all[name] = expected;
  }

  // html5lib: no parse error but the missing doctype, every text in order.
  const std::string dir = docs.path() + "/html";
  const std::string expected_file = docs.File("expected.json");
  testing::WriteFile(expected_file, expected_all.dump());
  testing::ProgramRun run = testing::RunProgram(
      "python3", {std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py", "html-many", dir,
                  expected_file});
  if (run.code == 77) GTEST_SKIP() << "html5lib is absent";
  ASSERT_EQ(run.code, 0) << run.err;
  const nlohmann::json by_html5lib = nlohmann::json::parse(run.out);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const nlohmann::json& doc = by_html5lib.at(name);
    EXPECT_TRUE(doc.at("errors").empty()) << doc.at("errors").dump();
    EXPECT_TRUE(doc.at("missing").empty()) << doc.at("missing").dump();
  }

  // Headless Chromium loads every document and shows the same text.
  testing::ProgramRun chromium = testing::RunProgram(
      "python3",
      {std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py", "chromium-many", dir});
  if (chromium.code == 77) GTEST_SKIP() << "chromium is absent";
  ASSERT_EQ(chromium.code, 0) << chromium.out << chromium.err;
  const nlohmann::json by_chromium = nlohmann::json::parse(chromium.out);
  for (const std::string& name : names) {
    EXPECT_EQ(by_chromium.at(name).get<std::string>(),
              by_html5lib.at(name).at("text").get<std::string>())
        << name;
  }
}

}  // namespace
}  // namespace qv
