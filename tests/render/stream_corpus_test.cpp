// Every rich-text item of the notes-cd corpus rendered through PrXMLStr in
// plain text, and in HTML as a fragment with the default options and as a
// whole document with classes: every text record's text appears (with the
// defaults, but for paragraphs hidden by their definition), pass-through
// HTML is copied as it stands, the HTML reads cleanly in html5lib, its CSS
// in tinycss2, and headless Chromium shows the texts, every end tag closes
// the element opened last, and the log names each element rendered the
// interim way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/cset.h"
#include "render/corpus_text_support.h"
#include "render/stream_test_support.h"

namespace qv {
namespace {

using testing::HostRecord;
using testing::Python;
using testing::SqueezeUtf8;
using testing::Utf8Of;

bool IsText(WORD sig) { return sig == 0xFF85 || sig == 0xFFE4; }



// The first end tag that does not close the element opened last, or "".
std::string UnbalancedTag(const std::string& html) {
  static const std::set<std::string> kVoid = {"br", "img", "hr", "input", "meta", "link",
                                              "basefont", "col", "area", "wbr"};
  std::vector<std::string> open;
  for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    if (html.compare(at, 4, "<!--") == 0) {
      at = html.find("-->", at);
      if (at == std::string::npos) return "unterminated comment";
      continue;
    }
    const bool closing = at + 1 < html.size() && html[at + 1] == '/';
    size_t k = at + (closing ? 2 : 1);
    std::string name;
    while (k < html.size() && std::isalnum(static_cast<unsigned char>(html[k]))) {
      name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(html[k++]))));
    }
    const size_t end = html.find('>', k);
    if (end == std::string::npos) return "unterminated tag at " + std::to_string(at);
    if (name.empty()) continue;
    if (closing) {
      if (open.empty() || open.back() != name) return "</" + name + "> at " + std::to_string(at);
      open.pop_back();
    } else if (kVoid.count(name) == 0 && html[end - 1] != '/') {
      open.push_back(name);
    }
  }
  return open.empty() ? "" : "<" + open.back() + "> left open";
}


struct Rendered {
  std::string origin;
  std::string html;
  std::vector<std::string> texts;  // UTF-8, in record order
};

class StreamCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    items_ = testing::CorpusRichText();
    if (items_.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  }
  std::vector<testing::CorpusRichTextItem> items_;
};

TEST_F(StreamCorpus, EveryItemRendersInPlainText) {
  for (const auto& ci : items_) {
    SCOPED_TRACE(ci.origin);
    testing::StreamRender r("", "Plain Text");
    r.rc().OpenStream();
    const std::vector<HostRecord> records = testing::HostRecords(&r.item(), ci.bytes);
    ASSERT_EQ(r.Render(records), 0);
    // The stream receives the text in the platform's set (UTF-8).
    const std::string out = SqueezeUtf8(r.All());
    size_t at = 0;
    for (const HostRecord& rec : records) {
      if (!IsText(rec.signature) || rec.bytes.size() <= 8) continue;
      const std::string text =
          SqueezeUtf8(Utf8Of(std::string(rec.bytes.begin() + 8, rec.bytes.end())));
      if (text.empty()) continue;
      const size_t found = out.find(text, at);
      ASSERT_NE(found, std::string::npos) << "missing: " << text.substr(0, 60) << "\nnear: "
                                          << out.substr(at, 300);
      at = found + text.size();
    }
  }
}

// The expected texts (white space removed) that the text does not hold in
// their order.
std::vector<std::string> MissingInOrder(const std::string& text, const nlohmann::json& expected) {
  std::vector<std::string> missing;
  size_t at = 0;
  for (const auto& piece : expected) {
    const std::string want = SqueezeUtf8(piece.get<std::string>());
    if (want.empty()) continue;
    const size_t found = text.find(want, at);
    if (found == std::string::npos) {
      missing.push_back(want.substr(0, 80));
    } else {
      at = found + want.size();
    }
  }
  return missing;
}

// The paragraph ids whose definitions hide their paragraphs from a reader
// (hidden when read, hidden from Notes clients): with the default options
// their texts may be missing.
std::set<unsigned> HiddenByDefinition(const std::vector<HostRecord>& records) {
  std::set<unsigned> ids;
  for (const HostRecord& rec : records) {
    if (rec.signature != 0xFF82 || rec.bytes.size() < 64) continue;
    const unsigned flags = testing::GetWord(rec.bytes.data(), 62);
    if (flags & (0x0010 | 0x8000)) ids.insert(testing::GetWord(rec.bytes.data(), 4));
  }
  return ids;
}

// One render of the corpus: its options, whether the generator wrote the
// document start, and whether hidden paragraphs are rendered.
struct Form {
  const char* suffix;
  std::string options;
  bool whole;
  bool hidden_rendered;
};

TEST_F(StreamCorpus, EveryItemRendersAsADocument) {
  char dir_template[] = "/tmp/qv_stream_corpus_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const Form forms[] = {
      {"fragment", "", false, false},
      {"whole", "Generation=Full MoveStylesInline=No RespectHiddenFormulas=No", true, true},
  };
  nlohmann::json expected = nlohmann::json::object();
  std::map<std::string, std::string> origins;
  int n = 0;
  int hidden_paragraphs = 0;
  for (const auto& ci : items_) {
    for (const Form& form : forms) {
      SCOPED_TRACE(ci.origin + " " + form.suffix);
      testing::LogCapture log;
      testing::StreamRender r(form.options);
      r.rc().OpenStream();
      if (form.whole) r.rc().Write("<html><head>");
      const std::vector<HostRecord> records = testing::HostRecords(&r.item(), ci.bytes);
      ASSERT_EQ(r.RenderWithDefinitions(records), 0);
      const std::string html = r.All();
      EXPECT_EQ(UnbalancedTag(html), "");
      // The frame: a fragment's body tag first; a whole document's head ends
      // (behind the style block) before its body tag. Long lines of the
      // stream are cut, so the tags are looked for without white space.
      const std::string squeezed = SqueezeUtf8(html);
      if (form.whole) {
        EXPECT_EQ(html.rfind("<html><head>", 0), 0u);
        EXPECT_NE(squeezed.find(SqueezeUtf8("</head><body style='background-color: #ffffff;'>")),
                  std::string::npos)
            << html.substr(0, 200);
      } else {
        EXPECT_EQ(html.rfind("<body style='background: #ffffff;'>", 0), 0u) << html.substr(0, 200);
      }
      const std::set<unsigned> hidden = HiddenByDefinition(records);
      nlohmann::json texts = nlohmann::json::array();
      unsigned paragraph_id = 0;
      bool in_passthru = false;
      bool in_attachment = false;
      for (size_t i = 0; i < records.size(); ++i) {
        const HostRecord& rec = records[i];
        if (rec.signature == 0x0083) paragraph_id = testing::GetWord(rec.bytes.data(), 2);
        if (rec.signature == 0xFFCC) in_passthru = true;
        if (rec.signature == 0xFFCD) in_passthru = false;
        // An attached file's icon: the note that stands for the file
        // replaces it.
        if (rec.signature == 0xFFA9) {
          const unsigned type = testing::GetWord(rec.bytes.data(), 4);
          in_attachment = type == 4 || type == 10;
        }
        if (rec.signature == 0x00AA) in_attachment = false;
        // Records of a hidden paragraph may be skipped, their elements unnamed.
        const bool maybe_hidden = !form.hidden_rendered && hidden.count(paragraph_id) != 0;
        if (rec.signature == 0x0099 && !maybe_hidden && !in_attachment) {
          // Each graphic is an img element, or is named in the log as left out.
          EXPECT_TRUE(html.find("<img") != std::string::npos ||
                      log.Contains("graphic at record " + std::to_string(i + 1) + " left out"));
        }
        if (!IsText(rec.signature) || rec.bytes.size() <= 8) continue;
        const std::string text = Utf8Of(std::string(rec.bytes.begin() + 8, rec.bytes.end()));
        if (in_passthru) {
          // Pass-through HTML is copied as it stands, unescaped.
          EXPECT_NE(squeezed.find(SqueezeUtf8(text)), std::string::npos)
              << "pass-through text not copied: " << text.substr(0, 80);
        }
        // Symbol-font runs come out as their symbols.
        char face[64] = {};
        if (r.item().FindFaceByID(rec.bytes[4], face) &&
            (std::strncmp(face, "Wingding", 8) == 0 || std::strncmp(face, "Webdings", 8) == 0 ||
             std::strncmp(face, "Symbol", 6) == 0)) {
          continue;
        }
        if (maybe_hidden) {
          ++hidden_paragraphs;
          continue;
        }
        texts.push_back(text);
      }
      EXPECT_FALSE(log.Contains("pass-through HTML at record"));
      const std::string name = std::to_string(n++) + "-" + form.suffix + ".html";
      origins[name] = ci.origin;
      expected[name] = texts;
      testing::WriteFile(dir + "/" + name, html);
    }
  }
  std::printf("texts of paragraphs hidden by their definition: %d\n", hidden_paragraphs);
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py";
  testing::ProgramRun run = testing::RunProgram(Python(), {script, "html-many", dir});
  if (run.code == 77) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "html5lib is not installed";
  }
  ASSERT_EQ(run.code, 0) << run.err;
  const nlohmann::json result = nlohmann::json::parse(run.out);
  EXPECT_EQ(result.size(), origins.size());
  for (const auto& [name, r] : result.items()) {
    SCOPED_TRACE(origins[name] + " " + name);
    EXPECT_TRUE(r["errors"].empty()) << r["errors"].dump();
    EXPECT_EQ(MissingInOrder(r["text"].get<std::string>(), expected[name]),
              std::vector<std::string>{});
  }
  testing::ProgramRun css = testing::RunProgram(Python(), {script, "css-many", dir});
  if (css.code != 77) {
    ASSERT_EQ(css.code, 0) << css.err;
    const nlohmann::json sheets = nlohmann::json::parse(css.out);
    EXPECT_EQ(sheets.size(), origins.size());
    for (const auto& [name, errors] : sheets.items()) {
      EXPECT_TRUE(errors.empty()) << origins[name] << " " << name << ": " << errors.dump();
    }
  }
  testing::ProgramRun browser = testing::RunProgram(Python(), {script, "chromium-many", dir});
  if (browser.code != 77) {
    ASSERT_EQ(browser.code, 0) << browser.out << browser.err;
    const nlohmann::json pages = nlohmann::json::parse(browser.out);
    EXPECT_EQ(pages.size(), origins.size());
    for (const auto& [name, page] : pages.items()) {
      SCOPED_TRACE(origins[name] + " " + name);
      const std::string text = page.get<std::string>();
      EXPECT_NE(text.rfind("ERR", 0), 0u);
      // The browser's text holds the texts the page shows.
      EXPECT_EQ(MissingInOrder(text, expected[name]), std::vector<std::string>{});
    }
  }
  std::filesystem::remove_all(dir);
}

// The entities that a line end splits ("&nbsp" at a line's end, ";" at the
// next line's start), each with the text around it.
std::vector<std::string> SplitEntities(const std::string& html) {
  auto name_byte = [](char b) { return std::isalnum(static_cast<unsigned char>(b)) || b == '#'; };
  std::vector<std::string> split;
  for (size_t at = html.find('\n'); at != std::string::npos; at = html.find('\n', at + 1)) {
    size_t back = at > 0 && html[at - 1] == '\r' ? at - 1 : at;
    while (back > 0 && name_byte(html[back - 1])) --back;
    if (back == 0 || html[back - 1] != '&') continue;
    size_t ahead = at + 1;
    while (ahead < html.size() && name_byte(html[ahead])) ++ahead;
    if (ahead < html.size() && html[ahead] == ';') {
      split.push_back(html.substr(back - 1, ahead + 1 - (back - 1)));
    }
  }
  return split;
}

TEST_F(StreamCorpus, AMimePartEndsNoLineInsideAnEntity) {
  // As the MIME writer renders a us-ascii HTML part into a stream: lines end
  // short of the width, and runs of entities meet that limit.
  for (const auto& ci : items_) {
    SCOPED_TRACE(ci.origin);
    testing::StreamRender r("");
    r.p()->mime_part_mode = 1;
    r.p()->flush_threshold = 8192;  // the pieces of a MIME generation
    r.rc().OpenStream();
    const std::vector<HostRecord> records = testing::HostRecords(&r.item(), ci.bytes);
    ASSERT_EQ(r.Render(records), 0);
    EXPECT_EQ(SplitEntities(r.All()), std::vector<std::string>{});
  }
}

// The text a reader shows: every tag read as a blank, blanks and line ends
// as one blank.
std::string ShownText(const std::string& html) {
  std::string out;
  bool in_tag = false;
  for (char c : html) {
    if (c == '<') in_tag = true;
    const bool blank = in_tag || c == ' ' || c == '\r' || c == '\n' || c == '\t';
    if (c == '>') in_tag = false;
    if (!blank) {
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

TEST_F(StreamCorpus, AMimePartInPiecesShowsTheTextOfOneFlush) {
  // A us-ascii MIME part written to a stream in the 8 KB pieces of a MIME
  // generation (the text-run writer flushes every 100 characters) against
  // the same part flushed once at the end.
  for (const auto& ci : items_) {
    SCOPED_TRACE(ci.origin);
    auto render = [&](DWORD threshold) {
      testing::StreamRender r("", "HTML", 16 * kMainOutputSize);
      r.p()->mime_part_mode = 1;
      r.p()->flush_threshold = threshold;
      r.rc().OpenStream();
      const std::vector<HostRecord> records = testing::HostRecords(&r.item(), ci.bytes);
      EXPECT_EQ(r.Render(records), 0);
      return r.All();
    };
    const std::string pieces = render(8192);
    EXPECT_EQ(ShownText(pieces), ShownText(render(0)));
  }
}

TEST_F(StreamCorpus, EveryItemRendersTheSameWhereverTheSinkFlushes) {
  // Whether a line break is written before a table reads how the output
  // ends, which must not depend on whether those bytes were flushed: the
  // pieces of 2,000 and 8,192 bytes and one delivery at the end give the
  // same bytes.
  for (const char* options : {"", "StandardFontTags=Yes"}) {
    for (const auto& ci : items_) {
      SCOPED_TRACE(ci.origin + " " + options);
      auto render = [&](DWORD threshold) {
        testing::StreamRender r(options, "HTML", 16 * kMainOutputSize);
        r.p()->mime_part_mode = 1;
        r.p()->flush_threshold = threshold;
        r.rc().OpenStream();
        const std::vector<HostRecord> records = testing::HostRecords(&r.item(), ci.bytes);
        EXPECT_EQ(r.Render(records), 0);
        return r.All();
      };
      const std::string whole = render(0);
      EXPECT_EQ(render(2000), whole);
      EXPECT_EQ(render(8192), whole);
    }
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Every horizontal rule of the corpus gives one hr with its sizes, and
// every item with list paragraphs renders them as items of lists.
TEST_F(StreamCorpus, RulesAndListsRender) {
  int items_with_rules = 0;
  int items_with_lists = 0;
  for (const auto& ci : items_) {
    SCOPED_TRACE(ci.origin);
    testing::StreamRender r("RespectHiddenFormulas=No");
    r.rc().OpenStream();
    const std::vector<HostRecord> records = testing::HostRecords(&r.item(), ci.bytes);
    ASSERT_EQ(r.RenderWithDefinitions(records), 0);
    const std::string html = r.All();
    std::set<unsigned> list_ids;
    size_t rules = 0;
    size_t list_references = 0;
    for (const HostRecord& rec : records) {
      if (rec.signature == 0xFF82 && rec.bytes.size() >= 64 &&
          (testing::GetWord(rec.bytes.data(), 62) & 0x1400) != 0) {
        list_ids.insert(testing::GetWord(rec.bytes.data(), 4));
      }
      if (rec.signature == 0x0083 && list_ids.count(testing::GetWord(rec.bytes.data(), 2))) {
        ++list_references;
      }
      if (rec.signature == 0xFFC9) ++rules;
    }
    size_t hrs = 0;
    for (size_t at = html.find("<hr"); at != std::string::npos; at = html.find("<hr", at + 1)) {
      ++hrs;
      const std::string tag = html.substr(at, html.find('>', at) - at);
      EXPECT_NE(tag.find("height: "), std::string::npos) << tag;
      EXPECT_EQ(tag.find("height: 0px"), std::string::npos) << tag;
    }
    EXPECT_EQ(hrs, rules);
    if (rules > 0) ++items_with_rules;
    if (list_references > 0) {
      ++items_with_lists;
      EXPECT_TRUE(html.find("<ul") != std::string::npos || html.find("<ol") != std::string::npos);
      EXPECT_NE(html.find("<li"), std::string::npos);
    }
    EXPECT_EQ(UnbalancedTag(html), "");
  }
  std::printf("items with rules: %d, with list paragraphs: %d\n", items_with_rules,
              items_with_lists);
}

}  // namespace
}  // namespace qv
