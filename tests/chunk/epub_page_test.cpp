// EPUB pages: every corpus body rendered by GenerateHTMLToEPub into one
// memory zip; the archive read by Python's zipfile, each page by xmllint
// and html5lib against GenerateHTML of the same body; a zip whose writes
// fail gives the chunk a status; the rows of the page's presets.
#include <libxml/parser.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chunk_test_support.h"
#include "generate_support.h"
#include "zip/zip_file_functions.h"
#include "zip/zip_storage.h"

namespace qv::chunk_test {
namespace {

const char* Python() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Reads DIR/pages.zip: zipfile's testzip, no NUL in an entry, xmllint on
// each page, html5lib's text of each page and of DIR/<page>.html (white
// space normalised). Prints one JSON object: {"bad": name or null, "pages":
// {name: {"nul":, "xml":, "text":, "html":}}}.
constexpr const char* kReadPages = R"PY(
import json, os, re, subprocess, sys, zipfile
try:
    import html5lib
except ImportError:
    sys.exit(77)
d = sys.argv[1]
def text_of(data):
    doc = html5lib.HTMLParser(namespaceHTMLElements=False).parse(data.decode('utf-8'))
    body = doc.find('body')
    t = ''.join(body.itertext()) if body is not None else ''
    # The page's lines are cut at tag boundaries: white space is left out.
    # An EPUB page writes a choice's state as a mark before its label where
    # HTML has a check box or an option: the marks are no text of the body.
    t = re.sub('[\u2610\u2611\u25cb\u25c9]', '', t)
    return re.sub(r'\s+', '', t.replace('\u00a0', ' '))
out = {'pages': {}}
with zipfile.ZipFile(os.path.join(d, 'pages.zip')) as z:
    out['bad'] = z.testzip()
    for info in z.infolist():
        data = z.read(info)
        path = os.path.join(d, 'page.xhtml')
        open(path, 'wb').write(data)
        lint = subprocess.run(['xmllint', '--noout', path], capture_output=True, text=True)
        html = open(os.path.join(d, os.path.basename(info.filename) + '.html'), 'rb').read()
        out['pages'][info.filename] = {
            'nul': b'\0' in data, 'xml': lint.stderr[:400] if lint.returncode else '',
            'text': text_of(data), 'html': text_of(html), 'size': len(data)}
print(json.dumps(out))
)PY";

class EPubPageTest : public ChunkTest {
 protected:
  const char* Generate(VexilRTChunk* chunk, zipstorage* zip, const char* name,
                       const char* options = "") {
    return chunk->GenerateHTMLToEPub(zip, name, options, 0, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, 0);
  }
  // GenerateHTML of the chunk through a stream (a large body outgrows one
  // buffer), and what it hands back after it.
  std::string Html(VexilRTChunk* chunk) {
    std::FILE* f = std::tmpfile();
    char* rest = chunk->GenerateHTML("", "XHTML", "", 0, nullptr, f, nullptr, nullptr);
    std::string text;
    std::rewind(f);
    char piece[4096];
    size_t n;
    while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) text.append(piece, n);
    std::fclose(f);
    if (rest != nullptr) {
      text += rest;
      QV_FREE(session_.get(), rest);
    }
    return text;
  }
  // The entry's bytes as the storage reads them back from its image.
  std::string Entry(zipstorage* written, const char* name) {
    zipstorage read(session_.get());
    read.image = written->image;
    read.usedLength = written->usedLength;
    read.capacity = written->capacity;
    std::string bytes;
    if (read.OpenFromMemory() == 0) {
      read.entries = read.ListEntries();
      std::string path = name;
      zipstorage_entry* e = read.FindEntry(path.data());
      if (e != nullptr && read.ReadEntry(e, 0, 0) == 0)
        bytes.assign(reinterpret_cast<const char*>(e->data), e->dataLength);
    }
    read.image = nullptr;  // the writer's image
    return bytes;
  }
};

TEST_F(EPubPageTest, EveryCorpusBodyIsAnXmlPageWithTheTextOfItsHtml) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus absent";
  char dir_template[] = "/tmp/qv_epub_pages_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  zipstorage zip(session_.get());
  ASSERT_EQ(zip.Create(0, nullptr), 0);
  std::vector<std::string> origins;
  for (const auto& body : corpus) {
    SCOPED_TRACE(body.origin);
    VexilRTItem* item = ItemOver(body.bytes);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    const std::string name = "OEBPS/page" + std::to_string(origins.size()) + ".xhtml";
    EXPECT_STREQ(Generate(chunk, &zip, name.c_str()), "");
    EXPECT_EQ(chunk->status, NOERROR);
    testing::WriteFile(dir + "/" + name.substr(6) + ".html", Html(chunk));
    origins.push_back(body.origin);
    delete item;
  }
  ASSERT_EQ(zip.Finish(), 0);
  ASSERT_EQ(zip.SaveToFile((dir + "/pages.zip").c_str()), 0);
  const testing::ProgramRun run = testing::RunProgram(Python(), {"-c", kReadPages, dir});
  std::filesystem::remove_all(dir);
  if (run.code == 77) GTEST_SKIP() << "html5lib is not installed";
  ASSERT_EQ(run.code, 0) << run.err;
  const nlohmann::json out = nlohmann::json::parse(run.out);
  EXPECT_TRUE(out["bad"].is_null()) << out["bad"];
  ASSERT_EQ(out["pages"].size(), origins.size());
  size_t large = 0;
  for (size_t i = 0; i < origins.size(); ++i) {
    const nlohmann::json& page = out["pages"]["OEBPS/page" + std::to_string(i) + ".xhtml"];
    SCOPED_TRACE(origins[i]);
    EXPECT_FALSE(page["nul"].get<bool>());
    EXPECT_EQ(page["xml"], "");
    EXPECT_EQ(page["text"], page["html"]);
    if (page["size"].get<size_t>() > kMainOutputSize) ++large;
  }
  // At least one page outgrew one flush and still is one entry.
  EXPECT_GT(large, 0u);
}

TEST_F(EPubPageTest, ThePagePresets) {
  struct Case {
    const char* body;     // CD text
    const char* options;  // of the page
    const char* has;      // in the entry
    const char* lacks;
  };
  // The euro and trade mark signs in LMBCS.
  const std::string euro = TextRecord("price \\x14\\x20\\xAC 5 and Brand\\x01v");
  const std::string spaces = TextRecord("a   b");
  const Case cases[] = {
      // Named references beyond XML's five are numeric in a page.
      {euro.c_str(), "", "&#8364;", "&euro;"},
      {euro.c_str(), "", "&#8482;", "&trade;"},
      // A non-breaking space is written as XML knows it.
      {spaces.c_str(), "", "", "&nbsp;"},
      // Lines end with CR LF.
      {euro.c_str(), "", "\r\n", nullptr},
      // A page has no navigation bar and is XHTML.
      {euro.c_str(), "Capsule=1", "<br />", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.body) + " | " + c.options);
    VexilRTItem* item = ItemOver(Encode(std::string(c.body) + kParagraph + TextRecord("x")));
    VexilRTChunk* chunk = Chunk(item, "Everything");
    zipstorage zip(session_.get());
    ASSERT_EQ(zip.Create(0, nullptr), 0);
    Generate(chunk, &zip, "p.xhtml", c.options);
    EXPECT_EQ(chunk->status, NOERROR);
    ASSERT_EQ(zip.Finish(), 0);
    const std::string page = Entry(&zip, "p.xhtml");
    ASSERT_FALSE(page.empty());
    // An XHTML 1.1 document of its own: declaration, doctype, namespace.
    EXPECT_EQ(page.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!DOCTYPE html", 0), 0u) << page;
    EXPECT_NE(page.find("<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>"), std::string::npos) << page;
    if (c.has[0] != '\0') EXPECT_NE(page.find(c.has), std::string::npos) << page;
    if (c.lacks != nullptr) EXPECT_EQ(page.find(c.lacks), std::string::npos) << page;
    EXPECT_EQ(page.find('\0'), std::string::npos);
    delete item;
  }
}

// Text records of 60 KB of "<" (each "&lt;" in the page, four times the
// bytes, over many flushes): the page is one entry, whole, read as XML.
TEST_F(EPubPageTest, AHugeTextOfMarkupCharactersIsOneWholeXmlPage) {
  const std::string lts(60000, '<');
  const std::string body = Encode(TextRecord(lts.c_str()) + kParagraph + TextRecord(lts.c_str()));
  VexilRTItem* item = ItemOver(body);
  VexilRTChunk* chunk = Chunk(item, "Everything");
  zipstorage zip(session_.get());
  ASSERT_EQ(zip.Create(0, nullptr), 0);
  Generate(chunk, &zip, "OEBPS/lt.xhtml");
  EXPECT_EQ(chunk->status, NOERROR);
  ASSERT_EQ(zip.Finish(), 0);
  const std::string page = Entry(&zip, "OEBPS/lt.xhtml");
  size_t escaped = 0;
  for (size_t at = page.find("&lt;"); at != std::string::npos; at = page.find("&lt;", at + 4))
    ++escaped;
  EXPECT_EQ(escaped, 2 * lts.size());
  EXPECT_EQ(page.find('\0'), std::string::npos);
  xmlDocPtr doc = xmlReadMemory(page.data(), static_cast<int>(page.size()), "lt.xhtml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  EXPECT_NE(doc, nullptr);
  if (doc != nullptr) xmlFreeDoc(doc);
  delete item;
}

TEST_F(EPubPageTest, ARefusedZipWriteIsTheChunksStatus) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  std::string body = corpus.empty() ? std::string() : corpus.front().bytes;
  if (body.empty()) body = Encode(TextRecord("one") + kParagraph + TextRecord("two"));
  VexilRTItem* item = ItemOver(body);
  VexilRTChunk* chunk = Chunk(item, "Everything");
  // No writer: every append is refused.
  zipstorage zip(session_.get());
  Generate(chunk, &zip, "p.xhtml");
  EXPECT_NE(chunk->status, NOERROR);
  // No storage or no name: refused before anything is rendered.
  chunk->status = NOERROR;
  Generate(chunk, nullptr, "p.xhtml");
  EXPECT_NE(chunk->status, NOERROR);
  chunk->status = NOERROR;
  ASSERT_EQ(zip.Create(0, nullptr), 0);
  Generate(chunk, &zip, "");
  EXPECT_NE(chunk->status, NOERROR);
  // A name that would leave its folder is refused by the storage.
  chunk->status = NOERROR;
  Generate(chunk, &zip, "../x.xhtml");
  EXPECT_NE(chunk->status, NOERROR);
  delete item;
}

}  // namespace
}  // namespace qv::chunk_test
