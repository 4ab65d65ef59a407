// A MIME body made into rich text in place (ConvertFromMIMEBackend, reached
// through ConnectBackend), and an item rebuilt from HTML held in another
// item (ConvertFromHTMLBackend). Messages go in as inbound mail is stored
// (qvdb import-eml); a converted body is walked by qvdb dump and its page
// read by html5lib against the text Python's email package reads from the
// message; a body that cannot be converted whole keeps every item as it was.
#include <gd.h>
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
#include "platform/base64.h"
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

// A picture of noise drawn by libgd ("png" or "jpeg"); noise keeps a JPEG
// large.
std::string Drawn(const std::string& kind, int w, int h) {
  gdImagePtr im = gdImageCreateTrueColor(w, h);
  unsigned seed = 7;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      gdImageSetPixel(im, x, y, gdTrueColor(seed >> 24, (seed >> 16) & 255, (seed >> 8) & 255));
    }
  int size = 0;
  void* data = kind == "png" ? gdImagePngPtr(im, &size) : gdImageJpegPtr(im, &size, 95);
  std::string bytes(static_cast<char*>(data), static_cast<size_t>(size));
  gdFree(data);
  gdImageDestroy(im);
  return bytes;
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
  // the message's, and each picture its HTML shows must be on the page with
  // its bytes.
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
      // Each picture the message's HTML shows is on the page with its bytes.
      EXPECT_TRUE(line["pictures"].empty()) << pairs[i] << line["pictures"].dump();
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
  std::vector<std::string> converted;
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
        converted.push_back(fs::path(file).parent_path().filename().string() + "/" +
                            fs::path(file).filename().string());
      } else {
        EXPECT_EQ(result, NOERROR);
        EXPECT_EQ(AllItems(note), before) << "a body without text stays as it was";
      }
    }
    NoteClose(note);
  }
  std::string names;
  for (const std::string& r : refused) names += " " + r;
  std::string made;
  for (const std::string& r : converted) made += " " + r;
  std::printf("converted %zu:%s\nleft MIME (14409) %zu:%s\n", converted.size(), made.c_str(),
              refused.size(), names.c_str());
  EXPECT_FALSE(converted_ids.empty());
  // Messages whose one picture has no file name and is shown by their HTML:
  // the picture is a graphic of the rich text, so they convert.
  for (const char* shown : {"malformed/020.eml", "malformed/021.eml"})
    EXPECT_NE(std::find(converted.begin(), converted.end(), shown), converted.end()) << shown;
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
       kConverted, "site"},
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
       kConverted, "logo"},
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

// Pictures without a file name have no home in the rich-text note but the
// graphics: a body converts only when each is a graphic of the rich text
// with all its bytes (the page rendered back holds them); an attachment
// that held such a picture's body goes by its exact name, every other one
// stays. A picture the HTML does not show, or one that cannot be read,
// keeps the body MIME with every item as it was and a log line naming it.
TEST_F(MimeConvertTest, PicturesWithoutAFileNameBecomeGraphicsOrTheBodyStaysMime) {
  const std::string small = Drawn("png", 16, 12);
  const std::string named = Drawn("png", 10, 10);
  const std::string large = Drawn("jpeg", 300, 300);  // stored in an attachment
  ASSERT_GT(large.size(), 70000u);
  struct Picture {
    std::string type;
    std::string cid;
    std::string bytes;
    std::string headers;  // more header lines
  };
  struct Case {
    const char* name;
    std::string html;
    std::vector<Picture> pictures;
    bool converts;
    std::vector<std::string> attachments;  // the note's attachments afterwards
    const char* log;                       // a piece of a refusal's log line
  };
  const Case cases[] = {
      {"shown", "<p>logo <img src=\"cid:p1\"></p>", {{"image/png", "p1", small, ""}}, true, {}, ""},
      {"shown, held in an attachment", "<p>photo <img src=\"cid:p1\"></p>",
       {{"image/jpeg", "p1", large, ""}}, true, {}, ""},
      {"both shown", "<p><img src=\"cid:p1\"> and <img src=\"cid:p2\"></p>",
       {{"image/png", "p1", small, ""}, {"image/jpeg", "p2", large, ""}}, true, {}, ""},
      {"shown beside a named one", "<p><img src=\"cid:p1\"> and <img src=\"cid:p2\"></p>",
       {{"image/png", "p1", small, ""},
        {"image/png", "p2", named, "Content-Disposition: inline; filename=\"n.png\"\r\n"}},
       true, {"n.png"}, ""},
      {"not shown", "<p>no picture</p>", {{"image/png", "p1", small, ""}}, false, {},
       "picture part 3 is not shown"},
      {"not shown, held in an attachment", "<p>no picture</p>", {{"image/jpeg", "p1", large, ""}},
       false, {"ATT00001"}, "picture part 3 is not shown"},
      {"one of two shown", "<p><img src=\"cid:p2\"></p>",
       {{"image/png", "p1", small, ""}, {"image/jpeg", "p2", large, ""}}, false, {"ATT00001"},
       "picture part 3 is not shown"},
      {"not a picture", "<p><img src=\"cid:p1\"></p>",
       {{"image/png", "p1", "these are words, not a picture", ""}}, false, {},
       "picture part 3 is not shown"},
  };
  std::vector<std::string> files;
  int n = 0;
  for (const Case& c : cases) {
    std::string message =
        "From: a@example.com\r\nTo: b@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=\"b1\"\r\n\r\n--b1\r\n"
        "Content-Type: text/html\r\n\r\n" + c.html + "\r\n";
    for (const Picture& p : c.pictures) {
      message += "--b1\r\nContent-Type: " + p.type + "\r\nContent-ID: <" + p.cid + ">\r\n" +
                 p.headers + "Content-Transfer-Encoding: base64\r\n\r\n";
      const std::string text =
          Base64Encode(reinterpret_cast<const unsigned char*>(p.bytes.data()), p.bytes.size());
      for (size_t at = 0; at < text.size(); at += 76) message += text.substr(at, 76) + "\r\n";
    }
    message += "--b1--\r\n";
    files.push_back(data_.File("pictures-" + std::to_string(n++) + ".eml"));
    WriteFile(files.back(), message);
  }
  const std::map<std::string, std::string> ids = Import(files);
  ASSERT_EQ(ids.size(), files.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    NOTEHANDLE note = Open(ids.at(files[i]));
    const std::vector<std::string> before = AllItems(note);
    {
      VexilRTItem item(session_.get());
      LogCapture log;
      const WORD result = item.ConnectBackend(note, "Body", 0);
      std::vector<std::string> names;
      for (const auto& [name, bytes] : Attachments(note)) names.push_back(name);
      EXPECT_EQ(names, c.attachments);
      if (c.converts) {
        EXPECT_EQ(result, NOERROR) << log.Text();
        ASSERT_EQ(item.isConnected, 1);
        EXPECT_FALSE(HasMimeParts(note));
        const std::string page = Page(&item, "pictures-" + std::to_string(i));
        const ProgramRun run = RunProgram(Python(), {PageChecker(), files[i], page});
        if (run.code == 77) GTEST_SKIP() << "html5lib is not installed";
        ASSERT_EQ(run.code, 0) << run.err;
        const json line = json::parse(run.out);
        EXPECT_EQ(line["page"], line["expected"]);
        EXPECT_TRUE(line["pictures"].empty()) << line["pictures"].dump();
      } else {
        EXPECT_EQ(result, kStaysMime);
        EXPECT_EQ(item.isConnected, 0);
        EXPECT_EQ(AllItems(note), before);
        EXPECT_TRUE(log.Contains(c.log)) << log.Text();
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
// share: every picture lands in the folder once, under a name of its own,
// each reference names its own picture's file, and no attachment is lost.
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
    // regular files in the folder, one per picture (a picture part with a
    // file name, written as the message's inline file, is not written again
    // as the picture); each reference names a file of the folder holding its
    // own picture, and every file is named by one.
    std::vector<std::string> outside;
    for (const auto& e : fs::directory_iterator(root))
      if (e.path().filename() != "m.eml" && e.path().filename() != "out") outside.push_back(e.path());
    EXPECT_TRUE(outside.empty()) << outside.front();
    std::set<std::string> in_folder;
    for (const auto& e : fs::directory_iterator(folder)) {
      EXPECT_TRUE(e.is_regular_file() && !e.is_symlink()) << e.path();
      in_folder.insert(e.path().filename().string());
    }
    EXPECT_EQ(in_folder.size(), c.pictures.size());
    std::set<std::string> named;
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
      named.insert(name);
      EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << name << "\n" << page;
      EXPECT_TRUE(fs::is_regular_file(folder + "/" + name)) << name;
      contents.insert(ReadFile(folder + "/" + name));
    }
    EXPECT_EQ(refs, c.pictures.size()) << page;
    EXPECT_EQ(contents.size(), c.pictures.size()) << "each picture in a file of its own";
    EXPECT_EQ(named, in_folder) << page;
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
