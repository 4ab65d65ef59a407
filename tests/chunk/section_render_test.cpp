// Sections made by the section builder around corpus content, rendered by
// the generators: each border style in the styled form (container, header
// with the title, content div holding the content), the classic form and
// XHTML read by html5lib and xmllint, the script's toggle in headless
// Chromium, the same text for every flush size, and mail with sections
// converted whole. Every style's page: tinycss2 parses its style sheet and
// style attributes, and headless Chromium draws it without a script error,
// every text of its header in a colour other than what it stands on (the
// pictures land in QV_SCREENSHOT_DIR when that is set, to be looked at).
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "support/python.h"
#include "support/xml_reader.h"

namespace qv::chunk_test {
namespace {

struct Style {
  const char* border;
  unsigned style;  // the RTSection class it renders as
  const char* title;
};
const Style kStyles[] = {
    {"Shadow", 0, "Shadow title"},   {"None", 1, "None title"},
    {"Single", 2, "Single title"},   {"Double", 3, "Double title"},
    {"Triple", 4, "Triple title"},   {"TWO", 5, "Two-line title"},
    {"Caption", 6, "Caption title"}, {"Gradient", 7, "Gradient title"},
    {"TAB", 8, "Tab title"},         {"DIAGTAB", 9, "Slanted title"},
    {"PostReply", 10, "From me---Yesterday---Re: figures"},
};

class SectionRenderTest : public ChunkTest {
 protected:
  // The corpus body of the origin (run01's table and lists, the comment
  // form's table), or "" when the corpus is absent.
  static std::string CorpusBody(const std::string& origin_part) {
    for (const testing::CorpusRichTextItem& c : testing::CorpusRichText()) {
      if (c.origin.find(origin_part) != std::string::npos) return c.bytes;
    }
    return std::string();
  }
  // The body with every paragraph of it inside one builder section.
  std::string Sectioned(const std::string& body, const Style& s) {
    VexilRTItem* item = ItemOver(body);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    const std::string options = std::string("BorderStyle=") + s.border;
    EXPECT_EQ(chunk->MakeSection(s.title, nullptr, options.c_str()), NOERROR);
    EXPECT_EQ(chunk->status, 0);
    delete item;
    return StoredBody();
  }
  std::string Html(const std::string& stored, const char* generation, const char* options) {
    VexilRTItem* item = ItemOver(stored);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    char* out = chunk->GenerateHTML("", generation, options, 0);
    std::string text = out != nullptr ? out : "";
    if (out != nullptr) QV_FREE(session_.get(), out);
    delete item;
    return text;
  }
};

// Runs tests/render/check_output.py in a "-many" mode over pages (file
// name -> text) written to a folder of their own, the extra arguments
// after the folder: its JSON object (file name -> what it read), or null
// when the reader is not installed.
nlohmann::json ReadPages(const std::string& mode, const std::map<std::string, std::string>& pages,
                         const std::vector<std::string>& extra = {}) {
  char dir_template[] = "/tmp/qv_sections_many_XXXXXX";
  EXPECT_NE(mkdtemp(dir_template), nullptr);
  for (const auto& [name, text] : pages) testing::WriteFile(std::string(dir_template) + "/" + name, text);
  std::vector<std::string> args = {std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py", mode, dir_template};
  args.insert(args.end(), extra.begin(), extra.end());
  const testing::ProgramRun r = testing::RunProgram(testing::Python(), args);
  std::filesystem::remove_all(dir_template);
  if (r.code == 77) return nullptr;
  EXPECT_EQ(r.code, 0) << r.err;
  return nlohmann::json::parse(r.out, nullptr, false);
}

std::string Squeezed(std::string s) {
  std::string out;
  for (char c : s) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') out += c;
  }
  return out;
}

TEST_F(SectionRenderTest, EveryBorderStyleAroundCorpusContent) {
  const std::string run01 = CorpusBody("run01");
  const std::string comment = CorpusBody("Comment.form");
  if (run01.empty() || comment.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  const char* const option_sets[] = {"", "UseJavaScript=Yes", "UsePTags=Yes"};
  const std::string* const bodies[] = {&run01, &comment};
  // Every page, sectioned and plain, rendered first and read by one
  // html5lib run per kind: a page per body, style and option set, and the
  // body's own page per option set, whose text each section's content
  // must hold.
  auto name = [](size_t b, const Style* s, size_t o) {
    return "b" + std::to_string(b) + (s != nullptr ? "-" + std::string(s->border) : std::string()) + "-o" +
           std::to_string(o) + ".html";
  };
  std::map<std::string, std::string> sectioned, plain;
  for (size_t b = 0; b < std::size(bodies); ++b) {
    for (size_t o = 0; o < std::size(option_sets); ++o) plain[name(b, nullptr, o)] = Html(*bodies[b], "HTML", option_sets[o]);
    for (const Style& s : kStyles) {
      const std::string stored = Sectioned(*bodies[b], s);
      for (size_t o = 0; o < std::size(option_sets); ++o)
        sectioned[name(b, &s, o)] = Html(stored, "HTML", option_sets[o]);
    }
  }
  const nlohmann::json pages = ReadPages("sections-many", sectioned);
  if (pages.is_null()) GTEST_SKIP() << "html5lib is not installed";
  const nlohmann::json texts = ReadPages("html-many", plain);
  ASSERT_TRUE(pages.is_object() && texts.is_object());
  for (size_t b = 0; b < std::size(bodies); ++b) {
    for (const Style& s : kStyles) {
      SCOPED_TRACE(s.border);
      for (size_t o = 0; o < std::size(option_sets); ++o) {
        SCOPED_TRACE(option_sets[o]);
        const std::string& html = sectioned[name(b, &s, o)];
        ASSERT_TRUE(pages.contains(name(b, &s, o))) << name(b, &s, o);
        const nlohmann::json& page = pages[name(b, &s, o)];
        EXPECT_TRUE(page["errors"].empty()) << page["errors"].dump();
        EXPECT_TRUE(page["duplicate_ids"].empty()) << page["duplicate_ids"].dump();
        ASSERT_EQ(page["sections"].size(), 1u) << html;
        const nlohmann::json& section = page["sections"][0];
        EXPECT_EQ(section["class"], "RTSection" + std::to_string(s.style));
        EXPECT_EQ(section["id"], "sctn1");
        // The title in the header (the post-reply title in its three cells).
        const std::string header = section["header"];
        if (s.style == 10) {
          EXPECT_EQ(header, "▼FrommeRe:figuresYesterday");
        } else {
          EXPECT_NE(header.find(Squeezed(s.title)), std::string::npos) << header;
        }
        // Every text of the body lies in the content div.
        ASSERT_TRUE(texts.contains(name(b, nullptr, o))) << name(b, nullptr, o);
        EXPECT_EQ(section["content"], texts[name(b, nullptr, o)]["text"]) << html;
      }
    }
  }
}

const char kSmallBody[] =
    "TEXT FontID=0x0A000001 \"Region North\"\nPARAGRAPH\nTEXT FontID=0x0A000001 \"Sales 1,234\"\n";

// A small body and, with the corpus, run01's and the comment form's bodies
// in every style, styled and classic, with and without script: xmllint
// reads each XHTML page (one run over them all, each page a file named by
// its case).
TEST_F(SectionRenderTest, XhtmlIsWellFormedInEveryStyle) {
  std::vector<std::string> bodies = {Encode(kSmallBody)};
  for (const char* origin : {"run01", "Comment.form"}) {
    const std::string body = CorpusBody(origin);
    if (!body.empty()) bodies.push_back(body);
  }
  char dir_template[] = "/tmp/qv_sections_x_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const char* const option_sets[] = {"", "UseJavaScript=Yes", "QuorvantaSections=No UseJavaScript=Yes",
                                     "QuorvantaSections=No SectionIncludeTitle=Yes"};
  std::vector<std::string> files;
  std::map<std::string, std::string> case_of;  // file -> the case it holds
  for (size_t b = 0; b < bodies.size(); ++b) {
    for (const Style& s : kStyles) {
      const std::string stored = Sectioned(bodies[b], s);
      for (size_t o = 0; o < std::size(option_sets); ++o) {
        const std::string xhtml = Html(stored, "XHTML", option_sets[o]);
        const std::string file =
            dir + "/b" + std::to_string(b) + "-o" + std::to_string(o) + "-" + s.border + ".xhtml";
        // Behind the doctype a caller puts before the page, which names the
        // entities XHTML uses (&nbsp; among them).
        testing::WriteFile(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 "
                                 "Transitional//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n" + xhtml);
        files.push_back(file);
        case_of[file] = std::to_string(b) + " " + option_sets[o] + " " + s.border;
      }
    }
  }
  const testing::XmlLintRun lint = testing::XmlLint(files);
  std::filesystem::remove_all(dir);
  if (lint.code == 127) GTEST_SKIP() << "xmllint is not installed";
  for (const std::string& file : files) {
    SCOPED_TRACE(case_of[file]);
    EXPECT_EQ(lint.errors.count(file), 0u) << lint.errors.at(file).substr(0, 2000);
  }
  EXPECT_EQ(lint.code, 0) << lint.err.substr(0, 2000);
}

// The classic form around corpus content, with the title and with the
// script: html5lib reads each page without an error or a duplicate id, and
// finds the title and then every text of the body, in order.
TEST_F(SectionRenderTest, ClassicFormAroundCorpusContent) {
  const std::string run01 = CorpusBody("run01");
  const std::string comment = CorpusBody("Comment.form");
  if (run01.empty() || comment.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  const std::string* const bodies[] = {&run01, &comment};
  const char* const option_sets[] = {"QuorvantaSections=No SectionIncludeTitle=Yes",
                                     "QuorvantaSections=No UseJavaScript=Yes"};
  std::map<std::string, std::string> plain, sectioned;
  std::map<std::string, const Style*> style_of;
  for (size_t b = 0; b < std::size(bodies); ++b) {
    plain["b" + std::to_string(b) + ".html"] = Html(*bodies[b], "HTML", "");
    for (const Style& s : kStyles) {
      const std::string stored = Sectioned(*bodies[b], s);
      for (size_t o = 0; o < std::size(option_sets); ++o) {
        const std::string name = "b" + std::to_string(b) + "-" + s.border + "-o" + std::to_string(o) + ".html";
        sectioned[name] = Html(stored, "HTML", option_sets[o]);
        style_of[name] = &s;
      }
    }
  }
  const nlohmann::json texts = ReadPages("html-many", plain);
  if (texts.is_null()) GTEST_SKIP() << "html5lib is not installed";
  const nlohmann::json read = ReadPages("html-many", sectioned);
  const nlohmann::json ids = ReadPages("sections-many", sectioned);
  ASSERT_TRUE(texts.is_object() && read.is_object() && ids.is_object());
  for (const auto& [name, html] : sectioned) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(read[name]["errors"].empty()) << read[name]["errors"].dump();
    EXPECT_TRUE(ids[name]["duplicate_ids"].empty()) << ids[name]["duplicate_ids"].dump();
    EXPECT_EQ(html.find("RTSection"), std::string::npos);
    const std::string text = read[name]["text"];
    const std::string body_text = texts[name.substr(0, 2) + ".html"]["text"];
    const size_t title = text.find(Squeezed(style_of[name]->title));
    ASSERT_NE(title, std::string::npos) << text.substr(0, 400);
    EXPECT_NE(text.find(body_text, title), std::string::npos) << text.substr(0, 400);
  }
}

// Builder sections around corpus content give the same page delivered in
// pieces of 2,000 and of 8,192 bytes as in one delivery, in every style and
// option set.
TEST_F(SectionRenderTest, TheSameTextForEveryFlushSize) {
  const std::string run01 = CorpusBody("run01");
  const std::string comment = CorpusBody("Comment.form");
  if (run01.empty() || comment.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  for (const std::string* body : {&run01, &comment}) {
    for (const Style& s : kStyles) {
      const std::string stored = Sectioned(*body, s);
      for (const char* options : {"", "UseJavaScript=Yes", "UsePTags=Yes", "QuorvantaSections=No UseJavaScript=Yes"}) {
        SCOPED_TRACE(std::string(s.border) + " " + options);
        const std::string whole = Html(stored, "HTML", options);
        ASSERT_NE(whole.find("sctn1"), std::string::npos);
        for (const char* pieces : {"OutputToEvent=2000", "OutputToEvent=Yes"}) {
          SCOPED_TRACE(pieces);
          VexilRTItem* item = ItemOver(stored);
          VexilRTChunk* chunk = Chunk(item, "Everything");
          EventText().clear();
          const std::string evented = std::string(options) + " " + pieces + " OutputAllToEvent=Yes";
          char* out = chunk->GenerateHTML("", "HTML", evented.c_str(), 0, nullptr, CollectEvent, nullptr);
          if (out != nullptr) {
            EventText() += out;
            QV_FREE(session_.get(), out);
          }
          delete item;
          EXPECT_EQ(EventText(), whole);
        }
      }
    }
  }
}

TEST_F(SectionRenderTest, TheScriptTogglesTheContent) {
  // The builder's single-border section is collapsed when read, its
  // post-reply section expanded: the content starts so and changes with
  // each call. The classic form's expand link shows only while the content
  // (with the collapse link) is hidden; the styled form has no such block.
  const struct {
    const Style& style;
    const char* options;
    const char* displays;  // the content's, before and after each call
    const char* expand;    // the classic expand block's, at the same times
  } cases[] = {
      {kStyles[2], "UseJavaScript=Yes", "none block none", "missing missing missing"},
      {kStyles[2], "QuorvantaSections=No UseJavaScript=Yes", "none block none", "shown hidden shown"},
      {kStyles[10], "UseJavaScript=Yes", "block none block", "missing missing missing"},
      {kStyles[10], "QuorvantaSections=No UseJavaScript=Yes", "block none block", "hidden shown hidden"},
  };
  // One browser run over the cases' pages, each a file named by its case.
  std::map<std::string, std::string> pages;
  for (size_t k = 0; k < std::size(cases); ++k) {
    const std::string stored = Sectioned(Encode(kSmallBody), cases[k].style);
    // A whole page (not the fragment of a mail), whose head holds the script.
    pages["case" + std::to_string(k) + ".html"] =
        Html(stored, "HTML", (std::string("Generation=Page ") + cases[k].options).c_str());
  }
  const nlohmann::json read = ReadPages("section-toggle-many", pages, {"1"});
  if (read.is_null()) GTEST_SKIP() << "chromium is not installed";
  ASSERT_TRUE(read.is_object()) << read.dump();
  for (size_t k = 0; k < std::size(cases); ++k) {
    const auto& c = cases[k];
    SCOPED_TRACE(std::string(c.style.border) + " " + c.options);
    const std::string name = "case" + std::to_string(k) + ".html";
    const std::string& html = pages[name];
    ASSERT_TRUE(read.contains(name) && read[name].is_string()) << read.dump();
    const std::string out = read[name];
    const size_t bar = out.find('|');
    const size_t bar2 = out.find('|', bar + 1);
    ASSERT_NE(bar2, std::string::npos) << out;
    EXPECT_EQ(out.substr(0, bar), c.displays) << out << html;
    // The classic form has no marker span and these titles no hidden span:
    // the script toggles without raising.
    EXPECT_EQ(out.substr(bar + 1, bar2 - bar - 1), "") << out << html;
    EXPECT_EQ(out.substr(bar2 + 1), c.expand) << out << html;
  }
}

TEST_F(SectionRenderTest, EveryStyleParsesAsCssAndDrawsInChromium) {
  const std::string body = Encode(kSmallBody);
  char dir_template[] = "/tmp/qv_section_pages_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  // Whole pages, whose heads hold the style sheet (and the script).
  const struct {
    const char* suffix;
    const char* options;
  } forms[] = {{"styled", "Generation=Page"}, {"script", "Generation=Page UseJavaScript=Yes"},
               {"classic", "Generation=Page QuorvantaSections=No UseJavaScript=Yes"}};
  std::vector<std::string> names;
  for (const Style& s : kStyles) {
    const std::string stored = Sectioned(body, s);
    for (const auto& form : forms) {
      char name[64];
      std::snprintf(name, sizeof name, "%02u-%s-%s.html", s.style, s.border, form.suffix);
      testing::WriteFile(dir + "/" + name, Html(stored, "HTML", form.options));
      names.push_back(name);
    }
  }
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py";
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  const testing::ProgramRun css = testing::RunProgram(python, {script, "css-many", dir});
  if (css.code != 77) {
    ASSERT_EQ(css.code, 0) << css.err;
    const nlohmann::json errors = nlohmann::json::parse(css.out);
    EXPECT_EQ(errors.size(), names.size());
    for (const auto& [name, list] : errors.items()) EXPECT_TRUE(list.empty()) << name << " " << list.dump();
  }
  const testing::ProgramRun shots = testing::RunProgram(python, {script, "screenshots-many", dir});
  if (shots.code != 77) {
    ASSERT_EQ(shots.code, 0) << shots.err;
    const nlohmann::json pages = nlohmann::json::parse(shots.out);
    EXPECT_EQ(pages.size(), names.size());
    for (const auto& [name, page] : pages.items()) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(page["console"].empty()) << page["console"].dump();
      EXPECT_EQ(page["size"], nlohmann::json({900, 200}));
      // More than the page's background: the header drawn.
      EXPECT_GE(page["colours"].get<int>(), 2);
    }
    if (const char* keep = std::getenv("QV_SCREENSHOT_DIR")) {
      for (const std::string& name : names) {
        const std::string png = name.substr(0, name.size() - 5) + ".png";
        std::filesystem::copy_file(dir + "/" + png, std::string(keep) + "/" + png,
                                   std::filesystem::copy_options::overwrite_existing);
      }
    }
  }
  // Every text of a styled header (marker and title) stands out from what
  // it stands on: the builder's black title on its black bar, say, would
  // not show.
  const testing::ProgramRun colours =
      testing::RunProgram(python, {script, "chromium-colours", dir, "sctn1h"});
  if (colours.code != 77) {
    ASSERT_EQ(colours.code, 0) << colours.err;
    const nlohmann::json pages = nlohmann::json::parse(colours.out);
    EXPECT_EQ(pages.size(), names.size());
    for (const auto& [name, texts] : pages.items()) {
      SCOPED_TRACE(name);
      if (name.find("classic") == std::string::npos) EXPECT_FALSE(texts.empty());
      for (const auto& t : texts) EXPECT_NE(t[1], t[2]) << t.dump();
    }
  }
  std::filesystem::remove_all(dir);
  if (css.code == 77 && shots.code == 77) GTEST_SKIP() << "tinycss2 and Chromium are not installed";
}

}  // namespace
}  // namespace qv::chunk_test
