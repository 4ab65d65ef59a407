// Real text through the sink: every rich-text item of the notes-cd corpus
// becomes a small HTML document (each text record by WriteTextAsHtml, "<br>"
// for each paragraph break), written through the sink to a stream, and as
// quoted-printable and base64 into MIME-part spill streams. Python's
// html5lib and headless Chromium read the documents; quopri and base64
// decode the spilled texts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "options/text.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "render/render_test_support.h"
#include "render/sink/sink.h"
#include "render/text_writers.h"

namespace qv {
namespace {

using testing::RenderContext;


// One record of a run of stored records: its signature word and its bytes.
struct StoredRecord {
  WORD signature;
  std::string bytes;
};

std::vector<StoredRecord> Records(const std::string& run) {
  std::vector<StoredRecord> out;
  size_t at = 0;
  while (at + 2 <= run.size()) {
    char header[6] = {};  // the longest header, read from a copy near the end
    run.copy(header, sizeof header, at);
    DWORD length = 0;
    WORD signature = 0;
    if (ReadRecordHeader(header, &length, &signature) != 0 || length < 2 ||
        length > run.size() - at) {
      break;
    }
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
    if (r.signature == SIG_CD_TEXT && r.bytes.size() > 8) {
      WriteTextAsHtml(p, r.bytes.data() + 8, static_cast<DWORD>(r.bytes.size() - 8), 0, 0, 0, 0, 0);
    } else if (r.signature == SIG_CD_PARAGRAPH) {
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
  const std::string html_dir = docs.path() + "/html";
  const std::string mime_dir = docs.path() + "/mime";
  std::filesystem::create_directories(html_dir);
  std::filesystem::create_directories(mime_dir);
  nlohmann::json expected_all = nlohmann::json::object();
  std::vector<std::string> names;
  int index = 0;
  for (const auto& item : corpus) {
    const std::vector<StoredRecord> records = Records(item.bytes);
    const std::string stem = "doc" + std::to_string(index++);
    const std::string name = stem + ".html";
    SCOPED_TRACE(item.origin);

    // HTML with the default options, to a stream.
    RenderContext html("");
    html.OpenStream();
    WriteDocument(html, records);
    ASSERT_EQ(FlushOutputNow(html.p(), 1), 0);
    const std::string document = html.StreamText();
    EXPECT_EQ(document.find('\0'), std::string::npos);
    testing::WriteFile(html_dir + "/" + name, document);
    names.push_back(name);

    // The unwrapped form.
    RenderContext flat("AddNewlines=No");
    flat.OpenStream();
    WriteDocument(flat, records);
    ASSERT_EQ(FlushOutputNow(flat.p(), 1), 0);
    const std::string unwrapped = flat.StreamText();
    EXPECT_EQ(WithoutLineEnds(unwrapped), WithoutLineEnds(document));
    testing::WriteFile(mime_dir + "/" + stem + ".flat", unwrapped);

    // Quoted-printable and base64 MIME parts: in the buffer, or in a spill
    // stream once they outgrow it.
    for (const char* encoding : {"quoted-printable", "base64"}) {
      RenderContext mime(std::string("ContentTransferEncoding=") + encoding, "HTML", 1);
      XMLProperties* p = mime.p();
      p->mime_part_mode = 1;
      WriteDocument(mime, records);
      ASSERT_EQ(FlushOutputNow(p, 0), 0);
      ASSERT_EQ(FlushOutputNow(p, 1), 0);
      const std::string spilled =
          p->sink.spill_file != nullptr ? mime.SpilledText() : mime.Buffer();
      EXPECT_EQ(spilled.find('\0'), std::string::npos) << encoding;
      const char* ext = std::strcmp(encoding, "base64") == 0 ? ".b64" : ".qp";
      testing::WriteFile(mime_dir + "/" + stem + ext, spilled);
    }

    // The texts the document must show.
    nlohmann::json expected = nlohmann::json::array();
    for (const StoredRecord& r : records) {
      if (r.signature != SIG_CD_TEXT || r.bytes.size() <= 8) continue;
      std::vector<char> utf8((r.bytes.size() - 8) * 4 + 8);
      const DWORD n = TranslateFromLmbcs(nullptr, r.bytes.data() + 8,
                                         static_cast<DWORD>(r.bytes.size() - 8), utf8.data(),
                                         static_cast<DWORD>(utf8.size()), CSET_UTF8);
      expected.push_back(std::string(utf8.data(), n));
    }
    expected_all[name] = expected;
  }

  // quopri and base64 give back the unwrapped form of every item.
  testing::ReaderResult decoded = testing::RunChecker({"decode-many", mime_dir});
  if (decoded.code == 77) GTEST_SKIP() << "python3 is absent";
  ASSERT_EQ(decoded.code, 0) << decoded.err;
  const nlohmann::json by_decoders = nlohmann::json::parse(decoded.out);
  EXPECT_EQ(by_decoders.size(), 2 * names.size());
  for (const auto& [file, verdict] : by_decoders.items()) {
    EXPECT_EQ(verdict.get<std::string>(), "ok") << file;
  }

  // html5lib: no parse error but the missing doctype, every text in order.
  const std::string expected_file = docs.File("expected.json");
  testing::WriteFile(expected_file, expected_all.dump());
  testing::ReaderResult run = testing::RunChecker({"html-many", html_dir, expected_file});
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
  testing::ReaderResult chromium = testing::RunChecker({"chromium-many", html_dir});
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
