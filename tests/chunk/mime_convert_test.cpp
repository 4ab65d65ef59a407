// A MIME body made into rich text in place (ConvertFromMIMEBackend, reached
// through ConnectBackend), and an item rebuilt from HTML held in another
// item (ConvertFromHTMLBackend). Messages go in as inbound mail is stored
// (qvdb import-eml); a converted body is walked by qvdb dump and its page
// read by html5lib against the text Python's email package reads from the
// message; a body that cannot be converted whole keeps every item as it was.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "media/attachments.h"
#include "media/mime_import.h"
#include "options/dbhelpers.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "support/mail_corpus.h"
#include "support/python.h"
#include "support/qvdb/run_here.h"
#include "support/testing.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr WORD kStaysMime = 14409;

// Every item of the note as "name/type/flags/value bytes", in order.
STATUS KeepItem(WORD, WORD flags, const char* name, WORD name_length, const void* value,
                DWORD length, void* context) {
  auto* items = static_cast<std::vector<std::string>*>(context);
  items->push_back(std::string(name, name_length) + "/" + std::to_string(flags) + "/" +
                   std::string(static_cast<const char*>(value), length));
  return NOERROR;
}

std::vector<std::string> AllItems(NOTEHANDLE note) {
  std::vector<std::string> items;
  ItemScanAll(note, KeepItem, &items);
  return items;
}

// The bytes of every attachment of the note, by stored name.
std::map<std::string, std::string> Attachments(NOTEHANDLE note) {
  std::map<std::string, std::string> files;
  AttachmentNameNode* list = nullptr;
  CollectAttachmentNames(nullptr, note, 0, &list, 0);
  while (list != nullptr) {
    char* data = nullptr;
    DWORD size = 0;
    if (ReadAttachedFile(note, list->storedName, &data, &size, 0) == NOERROR) {
      files[list->storedName] = std::string(data, size);
      delete[] data;
    }
    AttachmentNameNode* next = list->next;
    delete list;
    list = next;
  }
  return files;
}

bool HasMimeParts(NOTEHANDLE note) {
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  STATUS s = NSFItemInfo(note, "Body", 0, &item, &type, &value, &length);
  while (s == NOERROR) {
    if (type == TYPE_MIME_PART) return true;
    s = NSFItemInfoNext(note, item, "Body", 0, &item, &type, &value, &length);
  }
  return false;
}

std::string PageChecker() { return std::string(QV_SOURCE_DIR) + "/tests/export/check_mime_page.py"; }

class MimeConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<LSXLsiSession>();
    session_->InitializeGlobalVariables();
    db_path_ = data_.File("mail.nsf");
    ASSERT_EQ(RunQvdb({"create", db_path_}).code, 0);
  }
  void TearDown() override {
    session_.reset();
    if (db_ != NULLHANDLE) DbClose(db_);
  }

  // Stores the messages; their note ids by file.
  std::map<std::string, std::string> Import(const std::vector<std::string>& files) {
    std::vector<std::string> args = {"import-eml", db_path_};
    args.insert(args.end(), files.begin(), files.end());
    const ProgramRun run = RunQvdb(args);
    EXPECT_EQ(run.code, 0) << run.err;
    if (db_ == NULLHANDLE) EXPECT_EQ(DbOpen(db_path_.c_str(), &db_), NOERROR);
    return ImportedNoteIds(run.out);
  }

  NOTEHANDLE Open(const std::string& id) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NoteOpen(db_, static_cast<NOTEID>(std::stoul(id, nullptr, 0)), 0, &note), NOERROR);
    return note;
  }

  // The page of a connected item, exported as HTML.
  std::string Page(VexilRTItem* item, const std::string& name) {
    const std::string page = data_.File(name + ".html");
    item->ExportToHTML(page.c_str(), "HTML", "", 0, nullptr);
    EXPECT_EQ(item->status, NOERROR);
    return page;
  }

  // check_mime_page.py over (message, page) pairs: each page's text must be
  // the message's.
  void ExpectSameText(const std::vector<std::string>& pairs) {
    if (pairs.empty()) return;
    std::vector<std::string> args = {PageChecker()};
    args.insert(args.end(), pairs.begin(), pairs.end());
    const ProgramRun run = RunProgram(Python(), args);
    if (run.code == 77) GTEST_SKIP() << "html5lib is not installed";
    ASSERT_EQ(run.code, 0) << run.err;
    size_t at = 0;
    for (size_t i = 0; i < pairs.size(); i += 2) {
      const size_t end = run.out.find('\n', at);
      ASSERT_NE(end, std::string::npos);
      const json line = json::parse(run.out.substr(at, end - at));
      at = end + 1;
      // Python cannot decode a character set it does not know, or bytes
      // that are not of theirs: no text to compare with.
      if (line["expected"].get<std::string>().find("\xEF\xBF\xBD") != std::string::npos) continue;
      EXPECT_EQ(line["page"], line["expected"]) << pairs[i];
    }
  }

  TempDataDir data_;
  std::string db_path_;
  DBHANDLE db_ = NULLHANDLE;
  std::unique_ptr<LSXLsiSession> session_;
};

// Every message of the mail corpus: converted whole (no MIME part left, its
// attached files byte for byte, the body walked by qvdb dump, its page's
// text the message's) or left MIME with every item as it was.
TEST_F(MimeConvertTest, CorpusMessagesConvertWholeOrStayMime) {
  const std::vector<std::string> files = CorpusMailMessages();
  if (files.empty()) GTEST_SKIP() << "mail corpus absent";
  const std::map<std::string, std::string> ids = Import(files);
  ASSERT_EQ(ids.size(), files.size());
  std::vector<std::string> pairs;
  std::vector<std::string> converted_ids;
  std::vector<std::string> refused;
  int n = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    NOTEHANDLE note = Open(ids.at(file));
    const std::vector<std::string> before = AllItems(note);
    const std::map<std::string, std::string> files_before = Attachments(note);
    {
      VexilRTItem item(session_.get());
      const WORD result = item.ConnectBackend(note, "Body", 0);
      if (result == kStaysMime) {
        refused.push_back(fs::path(file).parent_path().filename().string() + "/" +
                          fs::path(file).filename().string());
        EXPECT_EQ(item.isConnected, 0);
        EXPECT_EQ(AllItems(note), before) << "a body left MIME is left as it was";
      } else if (item.isConnected != 0) {
        EXPECT_EQ(result, NOERROR);
        EXPECT_EQ(GetItemDataType(note, "Body"), TYPE_COMPOSITE);
        EXPECT_FALSE(HasMimeParts(note));
        const std::map<std::string, std::string> files_after = Attachments(note);
        for (const auto& [name, bytes] : files_before) {
          if (name == "mime.htm") continue;
          ASSERT_EQ(files_after.count(name), 1u) << name;
          EXPECT_EQ(files_after.at(name), bytes) << name;
        }
        ASSERT_NE(item.defaultChunk, nullptr);
        EXPECT_STREQ(item.defaultChunk->definitionText, "Everything");
        pairs.push_back(file);
        pairs.push_back(Page(&item, std::to_string(n++)));
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        converted_ids.push_back(ids.at(file));
      } else {
        EXPECT_EQ(result, NOERROR);
        EXPECT_EQ(AllItems(note), before) << "a body without text stays as it was";
      }
    }
    NoteClose(note);
  }
  std::string names;
  for (const std::string& r : refused) names += " " + r;
  std::printf("converted %zu, left MIME (14409) %zu:%s\n", converted_ids.size(), refused.size(),
              names.c_str());
  EXPECT_FALSE(converted_ids.empty());
  DbClose(db_);
  db_ = NULLHANDLE;
  for (const std::string& id : converted_ids) {
    const ProgramRun dump = RunQvdb({"dump", db_path_, id});
    EXPECT_EQ(dump.code, 0) << id << dump.err;
  }
  ExpectSameText(pairs);
}

// Small messages, one behaviour each: converted (the page's text), or left
// MIME with 14409 and every item as it was, or left alone without a text
// part.
TEST_F(MimeConvertTest, WhatConvertsAndWhatStaysMime) {
  enum Outcome { kConverted, kRefused, kUntouched };
  struct Case {
    const char* name;
    std::string message;
    Outcome outcome;
    std::string text;  // a converted page's text, white space removed
  };
  const std::string head =
      "From: a@example.com\r\nTo: b@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n";
  std::string nested = "<html><body>";
  for (int i = 0; i < 10; ++i) nested += "<table><tr><td>";
  nested += "deep";
  for (int i = 0; i < 10; ++i) nested += "</td></tr></table>";
  nested += "</body></html>";
  const Case cases[] = {
      {"plain", head + "Content-Type: text/plain\r\n\r\nHello <world> & more\r\nline two\r\n",
       kConverted, "Hello<world>&morelinetwo"},
      {"html", head + "Content-Type: text/html\r\n\r\n<p>Hello <b>bold</b></p><p>again</p>\r\n",
       kConverted, "Hellobold again"},
      {"alternative",
       head + "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n--b1\r\n"
              "Content-Type: text/plain\r\n\r\nplain words\r\n--b1\r\nContent-Type: text/html\r\n\r\n"
              "<p>html words</p>\r\n--b1--\r\n",
       kConverted, "htmlwords"},
      {"inline-file",
       head + "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
              "Content-Type: text/plain\r\n\r\nsee file\r\n--b1\r\n"
              "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
              "Content-Disposition: inline; filename=\"data.bin\"\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\nAAECAwQ=\r\n--b1--\r\n",
       kConverted, "seefile"},
      // Ten tables deep: the tenth level's content goes into the ninth's cell.
      {"nested-tables", head + "Content-Type: text/html\r\n\r\n" + nested + "\r\n", kConverted,
       "deep"},
      {"link", head + "Content-Type: text/html\r\n\r\n<p><a href=\"http://example.com/\">site</a></p>\r\n",
       kRefused, ""},
      {"webp",
       head + "Content-Type: multipart/related; boundary=\"b1\"\r\n\r\n--b1\r\n"
              "Content-Type: text/html\r\n\r\n<p>picture</p>\r\n--b1\r\n"
              "Content-Type: image/webp\r\nContent-ID: <p1>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
              "UklGRg==\r\n--b1--\r\n",
       kRefused, ""},
      {"attached-file",
       head + "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
              "Content-Type: text/plain\r\n\r\nsee file\r\n--b1\r\n"
              "Content-Type: application/pdf; name=\"r.pdf\"\r\n"
              "Content-Disposition: attachment; filename=\"r.pdf\"\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n--b1--\r\n",
       kRefused, ""},
      {"cid-picture",
       head + "Content-Type: multipart/related; boundary=\"b1\"\r\n\r\n--b1\r\n"
              "Content-Type: text/html\r\n\r\n<p>logo <img src=\"cid:p1\"></p>\r\n--b1\r\n"
              "Content-Type: image/gif\r\nContent-ID: <p1>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
              "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7\r\n--b1--\r\n",
       kRefused, ""},
      {"no-text",
       head + "Content-Type: application/pdf; name=\"r.pdf\"\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n",
       kUntouched, ""},
  };
  std::vector<std::string> files;
  for (const Case& c : cases) {
    files.push_back(data_.File(std::string(c.name) + ".eml"));
    WriteFile(files.back(), c.message);
  }
  const std::map<std::string, std::string> ids = Import(files);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    NOTEHANDLE note = Open(ids.at(files[i]));
    const std::vector<std::string> before = AllItems(note);
    {
      VexilRTItem item(session_.get());
      const WORD result = item.ConnectBackend(note, "Body", 0);
      switch (c.outcome) {
        case kConverted: {
          EXPECT_EQ(result, NOERROR);
          ASSERT_EQ(item.isConnected, 1);
          EXPECT_FALSE(HasMimeParts(note));
          const std::string page = Page(&item, c.name);
          std::vector<std::string> pair = {files[i], page};
          const ProgramRun run = RunProgram(Python(), {PageChecker(), files[i], page});
          if (run.code == 77) break;
          ASSERT_EQ(run.code, 0) << run.err;
          const json line = json::parse(run.out);
          std::string want = c.text;
          want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
          EXPECT_EQ(line["page"], want);
          EXPECT_EQ(line["page"], line["expected"]);
          break;
        }
        case kRefused:
          EXPECT_EQ(result, kStaysMime);
          EXPECT_EQ(item.isConnected, 0);
          EXPECT_EQ(AllItems(note), before);
          break;
        case kUntouched:
          EXPECT_EQ(result, NOERROR);
          EXPECT_EQ(item.isConnected, 0);
          EXPECT_EQ(AllItems(note), before);
          break;
      }
      if (std::string(c.name) == "inline-file") {
        const std::map<std::string, std::string> after = Attachments(note);
        ASSERT_EQ(after.count("data.bin"), 1u);
        EXPECT_EQ(after.at("data.bin"), std::string("\x00\x01\x02\x03\x04", 5));
      }
    }
    NoteClose(note);
  }
}

// The attachment the conversion makes redundant goes by its exact name;
// every other attachment stays, those of similar names among them.
TEST_F(MimeConvertTest, OnlyMimeHtmGoes) {
  const std::string eml = data_.File("plain.eml");
  WriteFile(eml, "From: a@example.com\r\nSubject: s\r\nContent-Type: text/plain\r\n\r\nbody\r\n");
  const std::map<std::string, std::string> ids = Import({eml});
  NOTEHANDLE note = Open(ids.at(eml));
  const std::string file = data_.File("content.bin");
  WriteFile(file, "bytes");
  for (const char* name : {"mime.htm", "mime_notes.htm", "mime (1).htm", "report.pdf"})
    ASSERT_EQ(AttachFile(note, "$FILE", file.c_str(), name, 0), NOERROR) << name;
  {
    VexilRTItem item(session_.get());
    EXPECT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
    EXPECT_EQ(item.isConnected, 1);
  }
  // By exact name: the note's list of attachment names leaves "mime*.htm"
  // out.
  for (const auto& [name, kept] : std::map<std::string, bool>{{"mime.htm", false},
                                                               {"mime_notes.htm", true},
                                                               {"mime (1).htm", true},
                                                               {"report.pdf", true}}) {
    char* data = nullptr;
    DWORD size = 0;
    const bool there = ReadAttachedFile(note, name.c_str(), &data, &size, 0) == NOERROR &&
                       std::string(data, size) == "bytes";
    delete[] data;
    EXPECT_EQ(there, kept) << name;
  }
  NoteClose(note);
}

// HTML held in another item rebuilds the item; a failure leaves the note as
// it was.
TEST_F(MimeConvertTest, ItemRebuiltFromHtmlOfAnotherItem) {
  const std::string eml = data_.File("plain.eml");
  WriteFile(eml, "From: a@example.com\r\nSubject: s\r\nContent-Type: text/plain\r\n\r\nx\r\n");
  const std::map<std::string, std::string> ids = Import({eml});
  NOTEHANDLE note = Open(ids.at(eml));
  const char kHtml[] = "<html><body><p>Hello <b>there</b></p><p>second</p></body></html>";
  ASSERT_EQ(ItemSetText(note, "Source", kHtml, MAXWORD_LEN), NOERROR);
  ItemDelete(note, "Body", 0);
  struct Case {
    const char* name;
    const char* source;
    const char* options;
    WORD options_length;
    const char* prefix;
    WORD result;
  };
  const Case cases[] = {
      {"plain", "Source", "", 0, nullptr, 0},
      {"missing sheet", "Source", "UseStyleSheet=absent.css", 0, nullptr, 0},
      {"prefix", "Source", nullptr, 0, "/res/", 0},
      {"prefix after options", "Source", "BasePtSize=12 junk", 12, "/it's/", 0},
      {"prefix with both quotes", "Source", "", 0, "a'b\"c", 1028},
      {"no source", "Absent", "", 0, nullptr, 257},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem item(session_.get());
    ASSERT_EQ(item.CreateBackend(note, "Body", 1), NOERROR);
    const std::vector<std::string> before = AllItems(note);
    const WORD prefix_length =
        c.prefix != nullptr ? static_cast<WORD>(std::strlen(c.prefix)) : WORD{0};
    EXPECT_EQ(item.ConvertFromHTMLBackend(0, c.source, c.options, c.options_length, c.prefix,
                                          prefix_length),
              c.result);
    if (c.result != 0) {
      EXPECT_EQ(AllItems(note), before);
      continue;
    }
    ASSERT_NE(item.defaultChunk, nullptr);
    char text[256] = {};
    ItemToText(note, "Body", text, sizeof text, ',');
    EXPECT_NE(std::string(text).find("Hello there"), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("second"), std::string::npos) << text;
    // The source, a text item, was made rich text holding its text.
    EXPECT_EQ(GetItemDataType(note, "Source"), TYPE_COMPOSITE);
    ASSERT_EQ(ItemSetText(note, "Source", kHtml, MAXWORD_LEN), NOERROR);
  }
  NoteClose(note);
}

// The page of an item rebuilt from HTML with UseStyleSheet= naming a file
// resource stored from a CSS file, as headless Chromium shows it: each rule
// of the sheet in the computed style of the element it names (with a
// resource prefix too), text no rule names as it is, and no rule at all
// from a sheet the database lacks.
TEST_F(MimeConvertTest, RebuiltPageShowsTheSheetsRulesInChromium) {
  const std::string css = data_.File("house.css");
  WriteFile(css, ".k{font-weight:bold}\n.i{font-style:italic}\n.r{color:#ff0000}\n");
  char name[] = "house.css";
  const std::string source = "SourceFile='" + css + "'";
  VexilRTItem* resource = session_->CreateFileResource("", db_path_.c_str(), name, source.c_str());
  ASSERT_NE(resource, nullptr);
  delete resource;
  const std::string eml = data_.File("plain.eml");
  WriteFile(eml, "From: a@example.com\r\nSubject: s\r\nContent-Type: text/plain\r\n\r\nx\r\n");
  NOTEHANDLE note = Open(Import({eml}).at(eml));
  ItemDelete(note, "Body", 0);
  const char kHtml[] =
      "<html><body><p>plainword <span class=\"k\">boldword</span> <span class=\"i\">slantword</span> "
      "<span class=\"r\">redword</span></p></body></html>";
  struct Case {
    const char* options;
    const char* prefix;
    const char* text;
    const char* property;
    const char* value;
  };
  const Case cases[] = {
      {"UseStyleSheet=house.css", nullptr, "boldword", "font-weight", "700"},
      {"UseStyleSheet=house.css", nullptr, "slantword", "font-style", "italic"},
      {"UseStyleSheet=house.css", nullptr, "redword", "color", "rgb(255, 0, 0)"},
      {"UseStyleSheet=house.css", nullptr, "plainword", "font-weight", "400"},
      {"UseStyleSheet=house.css", "/res/", "boldword", "font-weight", "700"},
      {"UseStyleSheet=gone.css", nullptr, "boldword", "font-weight", "400"},
  };
  json queries = json::array();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.text);
    ASSERT_EQ(ItemSetText(note, "Source", kHtml, MAXWORD_LEN), NOERROR);
    VexilRTItem item(session_.get());
    ASSERT_EQ(item.CreateBackend(note, "Body", 1), NOERROR);
    const WORD prefix_length =
        c.prefix != nullptr ? static_cast<WORD>(std::strlen(c.prefix)) : WORD{0};
    ASSERT_EQ(item.ConvertFromHTMLBackend(0, "Source", c.options, 0, c.prefix, prefix_length), 0);
    const std::string page = Page(&item, "styled" + std::to_string(queries.size()));
    queries.push_back({{"page", page}, {"text", c.text}, {"property", c.property}});
  }
  NoteClose(note);
  const ProgramRun run = RunProgram(
      Python(), {std::string(QV_SOURCE_DIR) + "/tests/chunk/check_computed_style.py", queries.dump()});
  if (run.code == 77) GTEST_SKIP() << "chromium is not installed";
  ASSERT_EQ(run.code, 0) << run.err;
  const json values = json::parse(run.out);
  ASSERT_EQ(values.size(), std::size(cases));
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(values[i], cases[i].value) << cases[i].options << " " << cases[i].text << " in "
                                         << ReadFile(queries[i]["page"]);
}

}  // namespace
}  // namespace qv::testing

namespace qv::testing {
namespace {

std::string CidChecker() { return std::string(QV_SOURCE_DIR) + "/tests/chunk/check_cid_folder.py"; }

// Each corpus message's body written out with ConvertCIDToDisk: it stays
// MIME, every attachment stays byte for byte, and html5lib reads the stored
// HTML part's src values as files of the folder holding the pictures' bytes.
TEST_F(MimeConvertTest, CidPicturesGoToAFolderAndTheBodyStaysMime) {
  const std::vector<std::string> files = CorpusMailMessages();
  if (files.empty()) GTEST_SKIP() << "mail corpus absent";
  const std::map<std::string, std::string> ids = Import(files);
  ASSERT_EQ(ids.size(), files.size());
  int rewritten = 0, n = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::string folder = data_.File("cid-" + std::to_string(n++));
    NOTEHANDLE note = Open(ids.at(file));
    const std::map<std::string, std::string> files_before = Attachments(note);
    {
      VexilRTItem item(session_.get());
      item.ConnectMimeBackend(note, "Body", 0, 0);
      int done = -1;
      const WORD result = item.ConvertCIDToDisk(folder.c_str(), &done);
      EXPECT_TRUE(HasMimeParts(note));
      EXPECT_EQ(Attachments(note), files_before) << "no attachment is lost";
      if (done == 1) {
        EXPECT_EQ(result, NOERROR);
        ++rewritten;
        char* text = nullptr;
        DWORD length = 0;
        ASSERT_EQ(ImportMimeText(note, "Body", "text/html", 0, &text, &length, nullptr, 0), NOERROR);
        std::string page(text, length);
        delete[] text;
        std::replace(page.begin(), page.end(), '\0', '\n');
        const std::string page_file = folder + ".html";
        WriteFile(page_file, page);
        const ProgramRun run = RunProgram(Python(), {CidChecker(), file, page_file, folder});
        if (run.code == 77) GTEST_SKIP() << "html5lib is not installed";
        EXPECT_EQ(run.code, 0) << run.out << run.err;
      } else {
        EXPECT_EQ(done, 0);
      }
    }
    NoteClose(note);
  }
  std::printf("HTML parts rewritten: %d of %zu\n", rewritten, files.size());
  EXPECT_GT(rewritten, 0);
}

// Names from a message that try to leave the folder, or that two pictures
// share: every picture lands in the folder under a name of its own, each
// reference names its own picture's file, and no attachment is lost.
TEST_F(MimeConvertTest, CidNamesFromMailStayInTheFolder) {
  const std::string gif = "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
  const std::string gif2 = "R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
  struct Picture {
    std::string cid;
    std::string file;  // filename= of the part, or empty
  };
  struct Case {
    const char* name;
    std::vector<Picture> pictures;
  };
  const Case cases[] = {
      {"dot-dot", {{"../x", "../x.gif"}}},
      {"absolute", {{"/etc/passwd", "/etc/passwd"}}},
      {"drive", {{"C:\\x", "C:\\x.gif"}}},
      {"long", {{std::string(300, 'a'), std::string(300, 'b') + ".gif"}}},
      {"no file name", {{"part1.06@example.com", ""}}},
      {"one name twice", {{"p1", "same.gif"}, {"p2", "same.gif"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message =
        "From: a@example.com\r\nTo: b@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=\"b1\"\r\n\r\n--b1\r\n"
        "Content-Type: text/html\r\n\r\n<p>";
    for (const Picture& p : c.pictures) message += "<img src=\"cid:" + p.cid + "\">";
    message += "</p>\r\n";
    for (size_t i = 0; i < c.pictures.size(); ++i) {
      const Picture& p = c.pictures[i];
      message += "--b1\r\nContent-Type: image/gif\r\nContent-ID: <" + p.cid + ">\r\n";
      if (!p.file.empty())
        message += "Content-Disposition: inline; filename=\"" + p.file + "\"\r\n";
      message += "Content-Transfer-Encoding: base64\r\n\r\n" + (i == 0 ? gif : gif2) + "\r\n";
    }
    message += "--b1--\r\n";
    const std::string root = data_.File("case-" + std::to_string(n++));
    fs::create_directories(root);
    const std::string eml = root + "/m.eml";
    WriteFile(eml, message);
    const std::map<std::string, std::string> ids = Import({eml});
    ASSERT_EQ(ids.size(), 1u);
    const std::string folder = root + "/out";
    NOTEHANDLE note = Open(ids.begin()->second);
    const std::map<std::string, std::string> before = Attachments(note);
    {
      VexilRTItem item(session_.get());
      item.ConnectMimeBackend(note, "Body", 0, 0);
      int done = -1;
      EXPECT_EQ(item.ConvertCIDToDisk(folder.c_str(), &done), NOERROR);
      EXPECT_EQ(done, 1);
    }
    EXPECT_EQ(Attachments(note), before);
    char* text = nullptr;
    DWORD length = 0;
    ASSERT_EQ(ImportMimeText(note, "Body", "text/html", 0, &text, &length, nullptr, 0), NOERROR);
    const std::string page(text, length);
    delete[] text;
    NoteClose(note);
    // Only the message and the folder in the case's directory; only
    // regular files in the folder; each reference names a file of the folder
    // holding its own picture (a picture part with a file name is also
    // written as the message's inline file, under a name of its own).
    std::vector<std::string> outside;
    for (const auto& e : fs::directory_iterator(root))
      if (e.path().filename() != "m.eml" && e.path().filename() != "out") outside.push_back(e.path());
    EXPECT_TRUE(outside.empty()) << outside.front();
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_TRUE(e.is_regular_file() && !e.is_symlink()) << e.path();
    std::set<std::string> contents;
    size_t refs = 0;
    for (size_t at = page.find("src=\""); at != std::string::npos; at = page.find("src=\"", at + 1)) {
      const size_t end = page.find('"', at + 5);
      std::string name;
      const std::string url = page.substr(at + 5, end - at - 5);
      for (size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '%' && i + 2 < url.size()) {
          name += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          name += url[i];
        }
      }
      ++refs;
      EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << name << "\n" << page;
      EXPECT_TRUE(fs::is_regular_file(folder + "/" + name)) << name;
      contents.insert(ReadFile(folder + "/" + name));
    }
    EXPECT_EQ(refs, c.pictures.size()) << page;
    EXPECT_EQ(contents.size(), c.pictures.size()) << "each picture in a file of its own";
    EXPECT_EQ(page.find("cid:"), std::string::npos) << page;
  }
}

// No folder, or an item that is not a MIME body: a clear status, nothing done.
TEST_F(MimeConvertTest, CidToDiskNeedsAFolderAndAMimeBody) {
  VexilRTItem item(session_.get());
  int done = -1;
  EXPECT_EQ(item.ConvertCIDToDisk(nullptr, &done), 1028);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(item.ConvertCIDToDisk(data_.File("x").c_str(), &done), 1028);
  EXPECT_FALSE(fs::exists(data_.File("x")));
}

}  // namespace
}  // namespace qv::testing
