// The HTML page writer's targets: memory (the "ActOnText" stream), the
// item forms (rich text, the direct records, TEXT items), the attachment,
// standard output and the default file name, with their options and counts.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/globals.h"
#include "export/html_export.h"
#include "html_export_support.h"
#include "media/extract.h"
#include "platform/base64.h"
#include "platform/mime_message.h"
#include "session/cachedstuff.h"
#include "support/host_records.h"

namespace qv::html_test {
namespace {

namespace fs = std::filesystem;

// The records of a stored value: signature and the length its header gives.
struct Stored {
  WORD signature;
  WORD length;
  bool operator==(const Stored&) const = default;
};
std::vector<Stored> Records(const std::string& value) {
  std::vector<Stored> out;
  for (size_t at = 0; at + 4 <= value.size();) {
    const auto byte = [&](size_t i) { return static_cast<WORD>(static_cast<BYTE>(value[at + i])); };
    const Stored r{static_cast<WORD>(byte(0) | (byte(1) << 8)),
                   static_cast<WORD>(byte(2) | (byte(3) << 8))};
    out.push_back(r);
    if (r.length < 4) break;
    at += r.length + (r.length & 1);
  }
  return out;
}

// The values of every item of the name, in order, and their types.
std::vector<std::string> Values(NOTEHANDLE note, const char* name, std::vector<WORD>* types) {
  std::vector<std::string> out;
  BLOCKID item{};
  BLOCKID value{};
  WORD type = 0;
  DWORD length = 0;
  for (STATUS s = NSFItemInfo(note, name, 0, &item, &type, &value, &length); s == NOERROR;
       s = NSFItemInfoNext(note, item, name, 0, &item, &type, &value, &length)) {
    const char* bytes = static_cast<const char*>(MemLock(value));
    out.emplace_back(bytes + 2, length - 2);
    if (types != nullptr) types->push_back(type);
  }
  return out;
}

// The text of the direct form's text records, in order.
std::string DirectText(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& v : values) {
    for (size_t at = 0; at + 4 <= v.size();) {
      const WORD sig = static_cast<WORD>(static_cast<BYTE>(v[at]) | (static_cast<BYTE>(v[at + 1]) << 8));
      const WORD len = static_cast<WORD>(static_cast<BYTE>(v[at + 2]) | (static_cast<BYTE>(v[at + 3]) << 8));
      if (sig == 0xFF85) {
        std::string t = v.substr(at + 8, len - 8);
        while (!t.empty() && t.back() == '\0') t.pop_back();
        text += t;
      }
      at += len + (len & 1);
    }
  }
  return text;
}

// Text built in memory ends its lines in CR LF, a file in LF.
std::string Lf(std::string text) {
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
    text.erase(at, 1);
  return text;
}

class HtmlTargetsTest : public MemoTest {
 public:
  using MimeTest::note_;
  using MimeTest::session_;
  using MimeTest::Connect;
  using MimeTest::SetBody;
  using MimeTest::SetBodyValues;
  using MimeTest::SetText;

 protected:
  void SetUp() override {
    MemoTest::SetUp();
    SetText("Subject", "Targets");
  }
  // The page the file target writes, for comparison.
  std::string FilePage(const char* options = "") {
    const std::string path = data_.File("reference.htm");
    item_->ExportToHTML(path.c_str(), "HTML", options, 0, nullptr);
    return testing::ReadFile(path);
  }
  std::string Cached() {
    std::string text(session_->LengthOfCachedStuff(kActOnTextStream), '\0');
    session_->CopyFromCachedStuff(static_cast<DWORD>(text.size()), kActOnTextStream, text.data());
    return text;
  }
};

// A body of many paragraphs: its page reaches every handler in pieces.
std::vector<HostRecord> LongBody() {
  std::vector<HostRecord> records;
  for (int i = 0; i < 400; ++i) {
    records.push_back(mime_test::Paragraph());
    records.push_back(mime_test::Text("Paragraph " + std::to_string(i) +
                                      " of a long body, written to fill several pieces."));
  }
  return records;
}

TEST_F(HtmlTargetsTest, TheMemoryTargetAndTheActOnTextStream) {
  SetBody(LongBody());
  const std::string page = FilePage();
  ASSERT_GT(page.size(), 20000u);
  std::vector<char> buffer(kHtmlCallerBufferSize, 'x');
  DWORD result = 9;
  // Part 0 empties the stream first; part 1 appends to it. What the
  // buffer keeps at the end follows the streamed pieces.
  session_->CopyToCachedStuff(5, kActOnTextStream, "stale", 0);
  item_->GenerateHTMLForRTItem(0, "HTML", "", 0, buffer.data(), &result, nullptr, nullptr, nullptr,
                               nullptr);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(std::string(buffer.data(), 8), std::string(8, 'x'));
  const std::string cached_first = Cached();
  EXPECT_TRUE(Lf(cached_first + std::string(buffer.data() + 8)) == page);
  EXPECT_FALSE(cached_first.empty());
  item_->GenerateHTMLForRTItem(1, "HTML", "", 0, buffer.data(), &result, nullptr, nullptr, nullptr,
                               nullptr);
  EXPECT_TRUE(Lf(Cached() + std::string(buffer.data() + 8)) == Lf(cached_first) + page);
  // Nothing happens without buffer and result word, and nothing reached
  // the note.
  item_->GenerateHTMLForRTItem(0, "HTML", "", 0, nullptr, &result, nullptr, nullptr, nullptr,
                               nullptr);
  EXPECT_FALSE(session_->CachedStuffExists(kActOnTextStream) == 0);
  EXPECT_NE(NSFItemInfo(note_, "$FILE", 0, nullptr, nullptr, nullptr, nullptr), NOERROR);
}

TEST_F(HtmlTargetsTest, ItemForms) {
  struct Case {
    const char* name;
    bool long_body;
    std::string options;
    bool text_items;
    std::vector<WORD> types;          // of the target's values
    std::vector<WORD> first_records;  // signatures of the first value (direct form)
  };
  const std::vector<Case> cases = {
      {"a new rich-text item", false, "", false, {TYPE_COMPOSITE}, {}},
      {"the direct form: one text record", false, "CreateRTItem=No", false, {TYPE_COMPOSITE},
       {0xFF85}},
      {"the direct form with PassthruHTML=No", false, "CreateRTItem=No PassthruHTML=No", false,
       {TYPE_COMPOSITE}, {0xFF85}},
      {"the direct form wrapped as pass-through HTML", false, "CreateRTItem=No PassthruHTML=Yes",
       false, {TYPE_COMPOSITE}, {0xFFCC, 0xFF85, 0xFFCD}},
      {"a long page in the direct form is stored whole", true, "CreateRTItem=No PassthruHTML=Yes",
       false, {TYPE_COMPOSITE, TYPE_COMPOSITE}, {0xFFCC, 0xFF85}},
      {"TEXT items, one per piece", true, "", true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewNote();
    SetText("Subject", "Targets");
    if (c.long_body)
      SetBody(LongBody());
    else
      SetBody({mime_test::Paragraph(), mime_test::Text("Body text")});
    const std::string page = FilePage(c.options.c_str());
    if (c.text_items)
      item_->ConvertToHTMLText("HTMLPage", "HTML", c.options.c_str(), 0, nullptr);
    else
      item_->ConvertToHTML("HTMLPage", "HTML", c.options.c_str(), 0, nullptr);
    EXPECT_EQ(item_->status, NOERROR);
    EXPECT_EQ(session_->globals->HTMLTargetChunk, nullptr);
    EXPECT_EQ(session_->globals->HTMLTextItemName, nullptr);
    std::vector<WORD> types;
    const std::vector<std::string> values = Values(note_, "HTMLPage", &types);
    if (c.text_items) {
      EXPECT_GT(values.size(), 1u);
      std::string joined;
      for (const std::string& v : values) joined += v;
      for (WORD t : types) EXPECT_EQ(t, TYPE_TEXT);
      EXPECT_TRUE(Lf(joined) == page);
      WORD flags = 0;
      BLOCKID item{};
      ASSERT_EQ(NSFItemInfo(note_, "HTMLPage", 0, &item, nullptr, nullptr, nullptr), NOERROR);
      ItemDescribe(note_, item, &flags);
      EXPECT_EQ(flags & (ITEM_SUMMARY | ITEM_SIGN), ITEM_SUMMARY);
      continue;
    }
    EXPECT_EQ(types, c.types);
    if (c.first_records.empty()) {
      // The rich-text item holds the page's text.
      char text[1 << 16] = {};
      ItemToText(note_, "HTMLPage", text, sizeof text, ',');
      EXPECT_NE(mime_test::Squeezed(text).find("Bodytext"), std::string::npos) << text;
      EXPECT_NE(std::string(text).find("<html>"), std::string::npos);
      continue;
    }
    std::vector<WORD> signatures;
    for (const Stored& r : Records(values.front())) signatures.push_back(r.signature);
    EXPECT_EQ(signatures, c.first_records);
    for (const std::string& v : values) {
      EXPECT_LE(v.size(), kHtmlDirectValueLimit);
      for (const Stored& r : Records(v)) {
        EXPECT_EQ(r.length % 2, 0) << "odd record length";
        if (r.signature != 0xFF85) EXPECT_EQ(r.length, 8);
      }
    }
    EXPECT_TRUE(Lf(DirectText(values)) == page);
  }
}

// A memo whose body is stored as MIME (an HTML part in UTF-8 long enough
// to reach a handler in many pieces and the direct form in two values,
// and its plain alternative): the memory target and every item form take
// the page the file target writes (the cleaned HTML part with the memo
// header), never the message's raw parts, and the MIME body stays as it
// was.
TEST_F(HtmlTargetsTest, AMimeBodyGivesEveryTargetThePageOfTheFile) {
  std::string html = "<html><body><p>Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln</p>";
  for (int i = 0; i < 1200; ++i)
    html += "<p>Absatz " + std::to_string(i) + " einer langen Nachricht: \xC3\xA4\xC3\xB6\xC3\xBC.</p>\n";
  html += "<p>Das Ende.</p></body></html>\n";
  const std::string message =
      "From: Anna <anna@example.com>\r\nTo: bob@example.com\r\nSubject: MIME targets\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
      "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain alternative\r\n"
      "--b1\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
      html + "\r\n--b1--\r\n";
  const std::string folder = data_.File("mimepages");
  fs::create_directories(folder);
  const std::string options = "BasePathname='" + folder + "/page.htm'";
  struct Case {
    const char* name;
    std::function<void(VexilRTItem*)> target;
    // The page the target holds afterwards.
    std::function<std::string()> page;
  };
  std::vector<char> buffer(kHtmlCallerBufferSize, 'x');
  DWORD result = 9;
  const std::vector<Case> cases = {
      {"memory, the ActOnText stream",
       [&](VexilRTItem* item) {
         item->GenerateHTMLForRTItem(0, "HTML", options.c_str(), 0, buffer.data(), &result,
                                     nullptr, nullptr, nullptr, nullptr);
       },
       [&] { return Cached() + std::string(buffer.data() + 8); }},
      {"a new rich-text item",
       [&](VexilRTItem* item) { item->ConvertToHTML("HTMLPage", "HTML", options.c_str(), 0, nullptr); },
       [this] {
         std::vector<WORD> types;
         Values(note_, "HTMLPage", &types);
         EXPECT_FALSE(types.empty());
         for (WORD type : types) EXPECT_EQ(type, TYPE_COMPOSITE);
         std::string text(1 << 20, '\0');
         text.resize(ItemToText(note_, "HTMLPage", text.data(), 0xFFFF, ','));
         return text;
       }},
      {"the direct form in two values",
       [&](VexilRTItem* item) {
         item->ConvertToHTML("HTMLPage", "HTML", ("CreateRTItem=No " + options).c_str(), 0, nullptr);
       },
       [this] {
         const std::vector<std::string> values = Values(note_, "HTMLPage", nullptr);
         EXPECT_EQ(values.size(), 2u);
         return DirectText(values);
       }},
      {"TEXT items",
       [&](VexilRTItem* item) {
         item->ConvertToHTMLText("HTMLPage", "HTML", options.c_str(), 0, nullptr);
       },
       [this] {
         std::vector<WORD> types;
         std::string joined;
         for (const std::string& v : Values(note_, "HTMLPage", &types)) joined += v;
         EXPECT_GT(types.size(), 2u);
         for (WORD type : types) EXPECT_EQ(type, TYPE_TEXT);
         return joined;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewNote();
    ItemDelete(note_, "Body", 0);
    ASSERT_EQ(StoreMimeMessage(note_, "Body", message.data(), message.size()), NOERROR);
    const std::vector<std::string> body = Values(note_, "Body", nullptr);
    VexilRTItem item(session_.get());
    item.ConnectMimeBackend(note_, "Body", 0, 0);
    const std::string path = folder + "/page.htm";
    item.ExportToHTML(path.c_str(), "HTML", options.c_str(), 0, nullptr);
    ASSERT_EQ(item.status, NOERROR);
    const std::string file = testing::ReadFile(path);
    ASSERT_NE(file.find("From:"), std::string::npos);
    ASSERT_NE(file.find("Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln"), std::string::npos);
    ASSERT_NE(file.find("Das Ende."), std::string::npos);
    c.target(&item);
    EXPECT_EQ(item.status, NOERROR);
    EXPECT_EQ(session_->globals->HTMLTargetChunk, nullptr);
    EXPECT_EQ(session_->globals->HTMLTextItemName, nullptr);
    const std::string page = c.page();
    if (std::string(c.name) == "a new rich-text item") {
      // The rich-text item holds the page's text (its first 64 KB read).
      EXPECT_NE(page.find("<html>"), std::string::npos);
      EXPECT_NE(page.find("From:"), std::string::npos);
      EXPECT_NE(page.find("Absatz 10 "), std::string::npos);
    } else {
      EXPECT_TRUE(Lf(page) == Lf(file)) << page.substr(0, 400);
    }
    EXPECT_EQ(page.find("Content-Type"), std::string::npos);
    EXPECT_EQ(page.find("plain alternative"), std::string::npos);
    EXPECT_TRUE(Values(note_, "Body", nullptr) == body);
  }
}

// A MIME memo whose HTML part (declaring no character set) names its
// pictures by cid: (two parts whose Content-IDs give one file name, one
// whose Content-ID climbs out of the folder, one whose Content-ID ends in a
// domain, a cell background, a style url() and a reference to no part),
// exported into a folder already holding a file of that name: each picture
// is a new file of the folder under a free name holding the part's bytes,
// and the page names it; the file that was there is left alone, nothing is written
// outside the folder, the reference to no part stays as it is; a name made
// of a Content-ID takes the extension of the picture's type, not the
// domain's last label; the page declares the UTF-8 it is printed in. Without a
// folder (a memory target without BasePathname=) the page fails whole.
TEST_F(HtmlTargetsTest, TheCidPicturesOfAMimeBodyAreFilesOfThePagesFolder) {
  const auto part = [](const std::string& id, const std::string& type, const std::string& name,
                       const std::string& bytes) {
    return "--r1\r\nContent-Type: " + type + (name.empty() ? "" : "; name=\"" + name + "\"") +
           "\r\nContent-ID: <" + id + ">\r\nContent-Transfer-Encoding: base64\r\n" +
           (name.empty() ? "" : "Content-Disposition: inline; filename=\"" + name + "\"\r\n") +
           "\r\n" + Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) + "\r\n";
  };
  const std::string message =
      "From: anna@example.com\r\nTo: bob@example.com\r\nSubject: Pictures\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/related; boundary=\"r1\"\r\n\r\n"
      "--r1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<html><body><p>Pictures</p><img src=\"cid:one@x\"><img src=\"cid:dir%2Fone@x\">"
      "<img src=\"cid:..%2F..%2Fx\"><img src=\"cid:shot.1@example.com\"><table><tr><td background=\"cid:bg@x\">cell</td></tr></table>"
      "<div style=\"background-image: url(cid:one@x)\">styled</div><img src=\"cid:missing@x\">"
      "</body></html>\r\n" +
      part("one@x", "image/gif", "", "GIF-ONE") + part("dir/one@x", "image/gif", "", "GIF-TWO") +
      part("../../x", "image/png", "", "PNG-OUT") + part("shot.1@example.com", "image/png", "", "PNG-DOT") +
      part("bg@x", "image/jpeg", "", "JPEG-BG") + "--r1--\r\n";
  ItemDelete(note_, "Body", 0);
  ASSERT_EQ(StoreMimeMessage(note_, "Body", message.data(), message.size()), NOERROR);
  const std::vector<std::string> body = Values(note_, "Body", nullptr);
  const std::string folder = data_.File("deep/er/pages");
  fs::create_directories(folder);
  testing::WriteFile(folder + "/one@x.gif", "OLD");
  VexilRTItem item(session_.get());
  item.ConnectMimeBackend(note_, "Body", 0, 0);
  const std::string path = folder + "/page.htm";
  item.ExportToHTML(path.c_str(), "HTML", ("WrapMailFields=yes BasePathname='" + path + "'").c_str(), 0,
                    nullptr);
  ASSERT_EQ(item.status, NOERROR);
  const std::string page = testing::ReadFile(path);
  struct Reference {
    const char* markup;  // as the page holds it
    const char* file;
    const char* bytes;   // of the file
  };
  const Reference references[] = {
      {"src=\"one%40x-1.gif\"", "one@x-1.gif", "GIF-ONE"},
      {"src=\"one%40x-2.gif\"", "one@x-2.gif", "GIF-TWO"},
      {"background=\"bg%40x.jpg\"", "bg@x.jpg", "JPEG-BG"},
      {"url(one%40x-1.gif)", "one@x-1.gif", "GIF-ONE"},
      {"src=\"shot.1%40example.com.png\"", "shot.1@example.com.png", "PNG-DOT"},
  };
  for (const Reference& r : references) {
    SCOPED_TRACE(r.markup);
    EXPECT_NE(page.find(r.markup), std::string::npos) << page;
    EXPECT_EQ(testing::ReadFile(folder + "/" + r.file), r.bytes);
  }
  EXPECT_EQ(testing::ReadFile(folder + "/one@x.gif"), "OLD");
  EXPECT_FALSE(fs::exists(folder + "/shot.1@example.com"));
  EXPECT_LT(page.find("charset=utf-8"), page.find("</head>")) << page.substr(0, 400);
  EXPECT_NE(page.find("src=\"cid:missing@x\""), std::string::npos);
  // The part whose Content-ID climbs out: a file of the folder.
  std::vector<std::string> held;
  for (const auto& entry : fs::directory_iterator(folder))
    if (testing::ReadFile(entry.path().string()) == "PNG-OUT") held.push_back(entry.path().filename());
  ASSERT_EQ(held.size(), 1u);
  EXPECT_NE(page.find("src=\"" + held[0] + "\""), std::string::npos) << page;
  for (const std::string& outside : {data_.File("x"), data_.File("deep/x"), data_.File("deep/er/x")})
    EXPECT_FALSE(fs::exists(outside)) << outside;
  EXPECT_TRUE(Values(note_, "Body", nullptr) == body);

  std::vector<char> buffer(kHtmlCallerBufferSize, 'x');
  DWORD result = 9;
  item.GenerateHTMLForRTItem(0, "HTML", "", 0, buffer.data(), &result, nullptr, nullptr, nullptr,
                             nullptr);
  EXPECT_EQ(item.status, ERR_QV_NOT_IMPLEMENTED);
  EXPECT_EQ(Cached(), "");
}

// MIME memos whose HTML part is nested 200,000 elements deep (balanced
// divs, unclosed inline elements, tables in cells), each with a picture
// part, exported as a page with its memo header to a file and to a stream
// (as the server task's page export writes): the page fails whole with the
// cleaner's line naming the depth, nothing is written to the stream and no
// file is left in the page's folder; the note is unchanged. No stack is
// used per level (the sanitized run would crash). Paragraphs and cells
// whose end tags the mail leaves out, as HTML allows, are not nested: their
// page is written whole.
TEST_F(HtmlTargetsTest, AMimeBodyNestedTooDeepFailsWholeWithItsLine) {
  constexpr int kDeep = 200000;
  const auto repeat = [](const std::string& piece, int n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* what;
    std::string html;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"balanced divs", repeat("<div>", kDeep) + "deep text" + repeat("</div>", kDeep), true},
      {"unclosed bold", repeat("<b>", kDeep) + "deep text", true},
      {"tables in cells", repeat("<table><tr><td>", kDeep) + "deep text", true},
      {"spans with attributes", repeat("<span style=\"color:red\" class=\"c\">", kDeep) + "deep", true},
      {"paragraphs and cells without end tags",
       repeat("<p>para", 1500) + "<table><tr>" + repeat("<td>cell", 1500) + "</table>deep text", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message =
        "From: anna@example.com\r\nTo: bob@example.com\r\nSubject: Deep\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=\"r1\"\r\n\r\n"
        "--r1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><img src=\"cid:one@x\">" +
        c.html + "</body></html>\r\n--r1\r\nContent-Type: image/gif\r\nContent-ID: <one@x>\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nR0lGLU9ORQ==\r\n--r1--\r\n";
    NewNote();
    ItemDelete(note_, "Body", 0);
    ASSERT_EQ(StoreMimeMessage(note_, "Body", message.data(), message.size()), NOERROR);
    const std::vector<std::string> body = Values(note_, "Body", nullptr);
    const std::string folder = data_.File("deep");
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string path = folder + "/page.htm";
    const std::string options = "WrapMailFields=yes BasePathname='" + path + "'";
    VexilRTItem item(session_.get());
    item.ConnectMimeBackend(note_, "Body", 0, 0);
    if (!c.refused) {
      item.ExportToHTML(path.c_str(), "HTML", options.c_str(), 0, nullptr);
      EXPECT_EQ(item.status, NOERROR);
      const std::string page = testing::ReadFile(path);
      EXPECT_NE(page.find("From:"), std::string::npos);
      EXPECT_NE(page.find("deep text"), std::string::npos);
      continue;
    }
    {
      testing::LogCapture log;
      item.ExportToHTML(path.c_str(), "HTML", options.c_str(), 0, nullptr);
      EXPECT_NE(item.status, NOERROR);
      EXPECT_TRUE(log.Contains("levels deep refused")) << log.Text();
    }
    EXPECT_TRUE(fs::is_empty(folder)) << fs::directory_iterator(folder)->path();
    item.status = NOERROR;
    {
      testing::LogCapture log;
      FILE* stream = std::tmpfile();
      ASSERT_NE(stream, nullptr);
      DWORD result = 7;
      item.GenerateHTMLForRTItem(static_cast<WORD>(-1), "HTML", options.c_str(), 0, nullptr, &result,
                                 nullptr, nullptr, stream, nullptr, nullptr);
      EXPECT_NE(item.status, NOERROR);
      EXPECT_TRUE(log.Contains("levels deep refused")) << log.Text();
      EXPECT_EQ(std::ftell(stream), 0);
      std::fclose(stream);
    }
    EXPECT_TRUE(fs::is_empty(folder)) << fs::directory_iterator(folder)->path();
    EXPECT_TRUE(Values(note_, "Body", nullptr) == body);
  }
}

TEST_F(HtmlTargetsTest, TheOddLengthPageGetsOnePadByte) {
  for (const std::string& text : {std::string("odd"), std::string("even")}) {
    NewNote();
    SetBody({mime_test::Paragraph(), mime_test::Text(text)});
    item_->ConvertToHTML("Direct", "HTML", "CreateRTItem=No", 0, nullptr);
    const std::vector<std::string> values = Values(note_, "Direct", nullptr);
    ASSERT_EQ(values.size(), 1u);
    const std::vector<Stored> records = Records(values[0]);
    ASSERT_EQ(records.size(), 1u);
    const size_t n = DirectText(values).size();
    EXPECT_EQ(records[0].length, 8 + n + n % 2) << text;
    EXPECT_EQ(values[0].size(), records[0].length);
  }
}

TEST_F(HtmlTargetsTest, AnExistingTargetNeedsOverwrite) {
  ASSERT_EQ(ItemSetText(note_, "Page", "keep", 4), NOERROR);
  item_->ConvertToHTML("Page", "HTML", "", 0, nullptr);
  EXPECT_EQ(item_->status, kStatusTargetItemExists);
  EXPECT_EQ(item_->ownErrorCode, 20014);
  char text[16] = {};
  ItemGetText(note_, "Page", text, sizeof text);
  EXPECT_STREQ(text, "keep");
  item_->status = 0;
  item_->ownErrorCode = 0;
  item_->ConvertToHTML("Page", "HTML", "Overwrite=Yes", 0, nullptr);
  EXPECT_EQ(item_->status, NOERROR);
  std::vector<WORD> types;
  Values(note_, "Page", &types);
  EXPECT_EQ(types, std::vector<WORD>{TYPE_COMPOSITE});
  // A later item target on the same session makes rich text again.
  item_->ConvertToHTMLText("Texts", "HTML", "", 0, nullptr);
  item_->ConvertToHTML("Rich", "HTML", "", 0, nullptr);
  types.clear();
  Values(note_, "Rich", &types);
  EXPECT_EQ(types, std::vector<WORD>{TYPE_COMPOSITE});
}

TEST_F(HtmlTargetsTest, TheAttachmentInBothForms) {
  const std::string page = FilePage();
  item_->ExportToHTMLAttachment("page.htm", "HTML", "IncludeAsField=Yes", 0, nullptr);
  std::vector<WORD> types;
  const std::vector<std::string> field = Values(note_, "HTML", &types);
  ASSERT_EQ(field.size(), 1u);
  EXPECT_TRUE(Lf(field[0]) == page);
  EXPECT_NE(NSFItemInfo(note_, "$FILE", 0, nullptr, nullptr, nullptr, nullptr), NOERROR);
  item_->ExportToHTMLAttachment("page.htm", "HTML", "", 0, nullptr);
  const std::string out = data_.File("attached.htm");
  FILE* file = std::fopen(out.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(WriteAttachmentToFile(note_, "page.htm", nullptr, file), NOERROR);
  std::fclose(file);
  EXPECT_TRUE(Lf(testing::ReadFile(out)) == page);
}

TEST_F(HtmlTargetsTest, FileNamesStandardOutputAndTheUnopenableFile) {
  const std::string page = FilePage();
  // An empty name writes export.htm in the current folder.
  const fs::path before = fs::current_path();
  fs::current_path(data_.File(""));
  item_->ExportToHTML("", "HTML", "", 0, nullptr);
  fs::current_path(before);
  EXPECT_EQ(testing::ReadFile(data_.File("export.htm")), page);
  // "<StdOut>." in any case: standard output, flushed and left open.
  const std::string captured = data_.File("stdout.txt");
  std::fflush(stdout);
  const int saved = dup(1);
  const int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(dup2(fd, 1), 0);
  close(fd);
  item_->ExportToHTML("<StdOut>.htm", "HTML", "", 0, nullptr);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(testing::ReadFile(captured), page);
  // A file that cannot be opened: the error text, own code 546, the status
  // as it was.
  item_->status = 0;
  item_->ownErrorCode = 0;
  const std::string bad = data_.File("no/such/folder/x.htm");
  item_->ExportToHTML(bad.c_str(), "HTML", "", 0, nullptr);
  EXPECT_EQ(item_->ownErrorCode, 546);
  EXPECT_EQ(item_->status, NOERROR);
  EXPECT_EQ(std::string(session_->messageBuffer),
            "ORSAN: Export to HTML filename '" + bad + "' invalid");
}

TEST_F(HtmlTargetsTest, CountsOfGraphicsAndFileHotspots) {
  // A hotspot run (begin with its type and first data byte, then end) in
  // stored form.
  const auto hotspot = [](WORD type, char first) {
    std::string r;
    testing::Put16(r, 0xFFA9);
    testing::Put16(r, 14);
    testing::Put16(r, type);
    testing::Put32(r, 0);
    testing::Put16(r, 2);
    r += first;
    r += '\0';
    return r + std::string("\xAA\x02", 2);
  };
  // Two graphics (long headers) among text and three hotspots.
  std::string graphic;
  testing::Put16(graphic, 1);
  testing::Put16(graphic, 1);
  graphic += std::string(18, '\0');
  const std::string stored =
      mime_test::StoredRecords({mime_test::Paragraph(), mime_test::Text("a")}) +
      testing::LongRecord(SIG_CD_GRAPHIC, graphic) + testing::LongRecord(SIG_CD_GRAPHIC, graphic) +
      hotspot(4, 'x') + hotspot(4, '\0') + hotspot(1, 'u');
  ItemDelete(note_, "Body", 0);
  ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_COMPOSITE, stored.data(),
                       static_cast<DWORD>(stored.size())),
            NOERROR);
  Connect();
  WORD attachments = 9;
  WORD graphics = 9;
  const std::string path = data_.File("counts.htm");
  FILE* stream = std::fopen(path.c_str(), "w");
  item_->SaveAsHTMLInternal("", "HTML", "", 0, nullptr, nullptr, 1, nullptr, nullptr, nullptr,
                            nullptr, 0, stream, &attachments, &graphics);
  EXPECT_EQ(graphics, 2);
  EXPECT_EQ(attachments, 1);
  // Only when both are given.
  graphics = 9;
  item_->SaveAsHTMLInternal("", "HTML", "", 0, nullptr, nullptr, 1, nullptr, nullptr, nullptr,
                            nullptr, 0, stream, nullptr, &graphics);
  EXPECT_EQ(graphics, 0);
  std::fclose(stream);
}

// A body that does not load whole writes no page to any target: the call
// fails with the load's status and own code 20014, no file or item is
// made, a stream and the "ActOnText" stream get nothing. A body without a
// record gives a page.
TEST_F(HtmlTargetsTest, ABodyThatDoesNotLoadWholeWritesNoPage) {
  int index = 0;
  for (const mime_test::BodyLoad& c : mime_test::BodyLoads()) {
    SCOPED_TRACE(c.what);
    NewNote();
    SetText("Subject", "Targets");
    const bool whole = c.status == NOERROR;
    const auto expect_outcome = [&] {
      EXPECT_EQ(item_->status, c.status);
      EXPECT_EQ(item_->ownErrorCode, whole ? 0 : 20014);
      if (!whole) EXPECT_EQ(item_->state->loadedRecords, nullptr);
    };

    // A file.
    SetBodyValues(c.values);
    const std::string path = data_.File("damaged" + std::to_string(index++) + ".htm");
    item_->ExportToHTML(path.c_str(), "HTML", "", 0, nullptr);
    expect_outcome();
    EXPECT_EQ(testing::ReadFile(path).find("<html") != std::string::npos, whole);

    // A stream.
    SetBodyValues(c.values);
    FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    DWORD result = 7;
    item_->GenerateHTMLForRTItem(static_cast<WORD>(-1), "HTML", "", 0, nullptr, &result, nullptr,
                                 nullptr, stream, nullptr, nullptr);
    expect_outcome();
    EXPECT_EQ(std::ftell(stream) > 0, whole);
    std::fclose(stream);

    // Memory, through the "ActOnText" stream.
    SetBodyValues(c.values);
    session_->CleanUpCachedStuff(kActOnTextStream);
    std::vector<char> buffer(kHtmlCallerBufferSize, 'x');
    item_->GenerateHTMLForRTItem(0, "HTML", "", 0, buffer.data(), &result, nullptr, nullptr,
                                 nullptr, nullptr);
    expect_outcome();
    const std::string kept(buffer.data() + 8, strnlen(buffer.data() + 8, buffer.size() - 8));
    EXPECT_EQ((Cached() + kept).find("<html") != std::string::npos, whole);

    // An item of the note.
    SetBodyValues(c.values);
    item_->ConvertToHTML("HTMLPage", "HTML", "", 0, nullptr);
    expect_outcome();
    EXPECT_EQ(NSFItemInfo(note_, "HTMLPage", 0, nullptr, nullptr, nullptr, nullptr) == NOERROR,
              whole);
  }
}


// PassthruHTML= on the new rich-text item: "ALL" wraps the whole item in one
// pass-through span, "Text" each run of text that is not blank; either way
// every text with something in it lies inside a span, and no log line
// says the option was passed over.
TEST_F(HtmlTargetsTest, PassthruHtmlOnTheNewItem) {
  for (const std::string form : {"ALL", "Text", "text"}) {
    SCOPED_TRACE(form);
    NewNote();
    SetText("Subject", "Targets");
    SetBody({mime_test::Paragraph(), mime_test::Text("Body text")});
    testing::LogCapture log;
    const std::string options = "PassthruHTML=" + form;
    item_->ConvertToHTML("HTMLPage", "HTML", options.c_str(), 0, nullptr);
    EXPECT_EQ(item_->status, NOERROR);
    EXPECT_FALSE(log.Contains("PassthruHTML")) << log.Text();
    std::string stored;
    for (const std::string& v : Values(note_, "HTMLPage", nullptr)) stored += v;
    bool open = false;
    int spans = 0, texts = 0;
    for (const testing::HostRecord& r : testing::StoredRecords(stored)) {
      if (r.signature == 0xFFCC) {
        EXPECT_FALSE(open);
        open = true;
        ++spans;
      } else if (r.signature == 0xFFCD) {
        EXPECT_TRUE(open);
        open = false;
      } else if (r.signature == 0xFF85 && r.bytes.size() > 8) {
        const std::string text(r.bytes.begin() + 8, r.bytes.end());
        if (text.find_first_not_of(std::string(" \t\0", 3)) == std::string::npos) continue;
        EXPECT_TRUE(open) << text;
        ++texts;
      }
    }
    EXPECT_FALSE(open);
    EXPECT_GT(texts, 0);
    if (form == "ALL") EXPECT_EQ(spans, 1);
    else EXPECT_GE(spans, 1);
  }
}

}  // namespace
}  // namespace qv::html_test
