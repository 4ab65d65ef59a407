// Escaped and converted text checked with real readers: xmllint reads the XML
// (inside an element and inside an attribute), a strict JSON parser reads the
// JSON back to the same text, and the UTF-8 output of every text record of the
// corpus is valid UTF-8.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "options/text.h"
#include "support/testing.h"

extern char** environ;

namespace qv {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Readers

bool HaveXmllint() { return fs::exists("/usr/bin/xmllint") || fs::exists("/usr/local/bin/xmllint"); }

// Runs xmllint --noout on the document; "" when it parses, else its messages.
std::string XmllintErrors(const std::string& document) {
  char path[] = "/tmp/qv_text_xmlXXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "cannot create a temporary file";
  FILE* f = fdopen(fd, "wb");
  std::fwrite(document.data(), 1, document.size(), f);
  std::fclose(f);
  const testing::ProgramRun run = testing::RunProgram("xmllint", {"--noout", "--nonet", path});
  unlink(path);
  if (run.code < 0) return "xmllint did not start";
  if (run.code == 0) return "";
  const std::string messages = run.out + run.err;
  return messages.empty() ? "xmllint failed" : messages.substr(0, 2000);
}

std::string XmlEscaped(const std::string& text) {
  std::vector<char> buffer(text.size() * 6 + 8);
  std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
  EscapeXmlText(buffer.data(), buffer.size());
  return buffer.data();
}

std::string JsonEscaped(const std::string& text) {
  std::vector<char> buffer(text.size() * 6 + 8);
  std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
  EscapeJsonText(buffer.data(), buffer.size());
  return buffer.data();
}

// One XML document with every text inside an element and inside an attribute.
std::string XmlDocument(const std::vector<std::string>& texts, const char* encoding) {
  std::string doc = std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>\n<texts>\n";
  for (const std::string& t : texts) {
    std::string e = XmlEscaped(t);
    doc += "<t a=\"" + e + "\" b='" + e + "'>" + e + "</t>\n";
  }
  return doc + "</texts>\n";
}

// Parses "[ "...", ... ]" strictly and compares every string with its text.
void ExpectJsonReadsBack(const std::vector<std::string>& texts) {
  std::string doc = "[";
  for (size_t i = 0; i < texts.size(); ++i) doc += (i ? ",\"" : "\"") + JsonEscaped(texts[i]) + "\"";
  doc += "]";
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(doc);  // strict: control characters in strings are errors
  } catch (const std::exception& e) {
    FAIL() << "JSON does not parse: " << e.what();
  }
  ASSERT_EQ(parsed.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(parsed[i].get<std::string>(), texts[i]) << "text " << i;
  }
}

// ---------------------------------------------------------------------------
// Every byte value

TEST(EscapedTextReaders, EveryByteValueInXml) {
  if (!HaveXmllint()) GTEST_SKIP() << "xmllint is not installed";
  std::vector<std::string> texts;
  std::string all;
  for (int b = 1; b < 256; ++b) {
    texts.push_back(std::string("x") + char(b) + "y");
    all += char(b);
  }
  texts.push_back(all);
  // Single bytes are Latin-1 characters here.
  EXPECT_EQ(XmllintErrors(XmlDocument(texts, "ISO-8859-1")), "");
}

TEST(EscapedTextReaders, EveryByteValueInJson) {
  std::vector<std::string> texts;
  std::string all;
  for (int b = 1; b < 0x80; ++b) {
    texts.push_back(std::string("x") + char(b) + "y");
    all += char(b);
  }
  // Bytes from 0x80 on stand for themselves as characters of UTF-8 text.
  for (int cp = 0x80; cp < 0x100; ++cp) {
    std::string utf8 = {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
    texts.push_back("x" + utf8 + "y");
    all += utf8;
  }
  texts.push_back(all);
  ExpectJsonReadsBack(texts);
}

// ---------------------------------------------------------------------------
// The corpus

// The text of every CDTEXT record (0xFF85) of a run of stored records.
void CollectTextRecords(const std::string& run, std::vector<std::string>* texts) {
  size_t at = 0;
  while (at + 2 <= run.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(run.data() + at);
    unsigned word = p[0] | (p[1] << 8);
    unsigned high = word >> 8;
    size_t length;
    if (high == 0xFF) {
      if (run.size() - at < 4) return;
      length = p[2] | (p[3] << 8);
    } else if (high == 0x00) {
      if (run.size() - at < 6) return;
      length = p[2] | (p[3] << 8) | (p[4] << 16) | (static_cast<size_t>(p[5]) << 24);
    } else {
      length = high;
    }
    if (length < 2 || length > run.size() - at) return;
    if (word == 0xFF85 && length > 8) texts->push_back(run.substr(at + 8, length - 8));
    at += length + (length & 1);
  }
}

std::vector<std::string> CorpusTexts() {
  std::vector<std::string> texts;
  for (const testing::CorpusRichTextItem& item : testing::CorpusRichText())
    CollectTextRecords(item.bytes, &texts);
  return texts;
}

bool ValidUtf8(const std::string& s, size_t* bad_at) {
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size()) {
    unsigned c = p[i];
    int extra;
    unsigned cp;
    if (c < 0x80) { extra = 0; cp = c; }
    else if (c >= 0xC2 && c < 0xE0) { extra = 1; cp = c & 0x1F; }
    else if (c >= 0xE0 && c < 0xF0) { extra = 2; cp = c & 0x0F; }
    else if (c >= 0xF0 && c < 0xF5) { extra = 3; cp = c & 0x07; }
    else { *bad_at = i; return false; }
    if (i + extra >= s.size()) {
      *bad_at = i;
      return false;
    }
    for (int k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) { *bad_at = i; return false; }
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    static const unsigned kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      *bad_at = i;
      return false;
    }
    i += extra + 1;
  }
  return true;
}

class CorpusText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { texts_ = new std::vector<std::string>(CorpusTexts()); }
  static void TearDownTestSuite() {
    delete texts_;
    texts_ = nullptr;
  }
  void SetUp() override {
    if (texts_->empty()) GTEST_SKIP() << "corpus notes-cd is absent";
  }
  // The UTF-8 form of a record's text as the writers make it.
  static std::string Utf8(const std::string& lmbcs, int raw) {
    std::vector<char> out(lmbcs.size() * 8 + 8, '\0');
    LmbcsToHtmlText(nullptr, CSET_UTF8, lmbcs.data(), static_cast<DWORD>(lmbcs.size()), out.data(),
                    0, 0, raw, out.size());
    return out.data();
  }
  static std::vector<std::string>* texts_;
};
std::vector<std::string>* CorpusText::texts_ = nullptr;

TEST_F(CorpusText, Utf8OutputOfEveryTextRecordIsValid) {
  size_t checked = 0;
  for (const std::string& lmbcs : *texts_) {
    size_t bad = 0;
    for (int raw = 0; raw < 2; ++raw) {
      std::string html = Utf8(lmbcs, raw);
      EXPECT_TRUE(ValidUtf8(html, &bad)) << "LmbcsToHtmlText raw " << raw << " at " << bad;
    }
    std::vector<char> out(lmbcs.size() * 4 + 8);
    DWORD n = TranslateFromLmbcs(nullptr, lmbcs.data(), static_cast<DWORD>(lmbcs.size()),
                                 out.data(), static_cast<DWORD>(out.size()), CSET_UTF8);
    if (std::memchr(lmbcs.data(), '\0', lmbcs.size()) == nullptr) {
      EXPECT_TRUE(ValidUtf8(std::string(out.data(), n), &bad)) << "TranslateFromLmbcs at " << bad;
    }
    ++checked;
  }
  EXPECT_GT(checked, 1000u);
}

TEST_F(CorpusText, EscapedCorpusTextParses) {
  std::vector<std::string> utf8;
  for (const std::string& lmbcs : *texts_) utf8.push_back(Utf8(lmbcs, 1));
  ExpectJsonReadsBack(utf8);
  if (!HaveXmllint()) GTEST_SKIP() << "xmllint is not installed";
  EXPECT_EQ(XmllintErrors(XmlDocument(utf8, "UTF-8")), "");
  // The HTML form (entities already written) escaped once more, as the XML
  // exporter does.
  std::vector<std::string> html;
  for (const std::string& lmbcs : *texts_) html.push_back(Utf8(lmbcs, 0));
  EXPECT_EQ(XmllintErrors(XmlDocument(html, "UTF-8")), "");
}

}  // namespace
}  // namespace qv
