// The attachment parts of the MIME writer in the file, memory and in-place
// targets, read back by Python's email package (policy.default): names from
// mail (hostile ones too) as the reader shows them, the bytes of every part
// equal to the stored file, and the rules that leave parts out.
#include <string>
#include <vector>

#include "export/mime_internal.h"
#include "export/python_checks.h"
#include "mime_test_support.h"
#include "options/text.h"
#include "platform/mime_message.h"
#include "platform/task.h"
#include "support/python.h"

namespace qv::mime_test {
namespace {

struct Found {
  int code = -1;
  std::string error;
  nlohmann::json json;
};

std::vector<Found> ReadAttachments(const std::vector<std::string>& paths) {
  std::vector<std::string> args = {QV_ATTACHMENT_CHECKER};
  args.insert(args.end(), paths.begin(), paths.end());
  const testing::ProgramRun run = testing::RunPythonCheck(args);
  std::vector<Found> out(paths.size());
  size_t at = 0;
  for (Found& f : out) {
    f.code = run.code;
    f.error = run.err;
    if (run.code != 0) continue;
    const size_t end = run.out.find('\n', at);
    f.json = nlohmann::json::parse(run.out.substr(at, end == std::string::npos ? end : end - at),
                                   nullptr, false);
    at = end == std::string::npos ? run.out.size() : end + 1;
  }
  return out;
}

class MimeAttachments : public MimeTest {
 protected:
  // The file attached under name (UTF-8, stored in the platform's text).
  void Attach(const std::string& utf8_name, const std::string& bytes) {
    static int serial = 0;
    const std::string path = data_.File("f" + std::to_string(serial++));
    testing::WriteFile(path, bytes);
    char lmbcs[1024] = {};
    TranslateToLmbcs(session_.get(), utf8_name.c_str(), static_cast<DWORD>(utf8_name.size()),
                     lmbcs, sizeof lmbcs, CSET_UTF8);
    ASSERT_EQ(AttachFile(note_, "$FILE", path.c_str(), lmbcs, 0), NOERROR) << utf8_name;
  }
  // The message written to a file through the worker; attachment_count
  // into *count.
  std::string ToFile(const std::string& name, const char* mime_options, const char* render_options,
                     WORD* count, WORD link_parts = 0) {
    const std::string path = data_.File(name);
    FILE* file = std::fopen(path.c_str(), "w");
    EXPECT_NE(file, nullptr);
    item_->status = 0;
    item_->SaveAsMimeInternal(path.c_str(), nullptr, nullptr, "HTML", mime_options, 0,
                              render_options, 0, nullptr, nullptr, 1, 1, nullptr, nullptr, nullptr,
                              nullptr, 0, link_parts, file, count, nullptr);
    std::fclose(file);
    return path;
  }
  // The note converted in place and its message as qvdb eml writes it.
  std::string InPlace(const std::string& name, const char* mime_options = "") {
    item_->status = 0;
    item_->ConvertToMIME("Body", nullptr, nullptr, "HTML", mime_options, 0, "", 0, nullptr);
    std::string message;
    EXPECT_EQ(NoteMimeMessage(note_, "Body", "acme.example", &message), NOERROR);
    const std::string path = data_.File(name);
    testing::WriteFile(path, message);
    return path;
  }
};

struct Named {
  const char* stored;   // UTF-8
  const char* shown;    // get_filename()
  const char* type;
};

const std::vector<Named> kNames = {
    {"report.pdf", "report.pdf", "application/pdf"},
    {"a\r\nBcc: x.pdf", "aBcc: x.pdf", "application/pdf"},
    {"../../etc/passwd", "passwd", "application/octet-stream"},
    {"dir\\sub\\q\"uote.pdf", "q\"uote.pdf", "application/pdf"},
    {"back\\\\slash.txt", "slash.txt", "text/plain"},
    {"Café crème für Müller.pdf", "Café crème für Müller.pdf", "application/pdf"},
    {"Καλημέρα από την Αθήνα, ένα πολύ μακρύ όνομα αρχείου για τη συνέχεια.doc",
     "Καλημέρα από την Αθήνα, ένα πολύ μακρύ όνομα αρχείου για τη συνέχεια.doc",
     "application/msword"},
    {"readme.txt", "readme.txt", "text/plain"},
    {"a.TXT", "a.TXT", "text/plain"},
    {".txt", ".txt", "text/plain"},
    {"empty.bin", "empty.bin", "application/octet-stream"},
};

std::string Content(size_t i) {
  if (std::string(kNames[i].stored) == "empty.bin") return "";
  std::string bytes;
  for (size_t k = 0; k < 200 + i * 37; ++k) bytes += static_cast<char>((k * 7 + i) & 0xFF);
  return bytes;
}

// Every name of the table in each target: the reader shows the cleaned
// name, the type follows the extension, and the bytes are the stored file.
TEST_F(MimeAttachments, NamesAndBytesInEveryTarget) {
  FakeGenerator fake;
  for (size_t i = 0; i < kNames.size(); ++i) Attach(kNames[i].stored, Content(i));
  SetBody({Paragraph(), Text("Hello")});
  WORD count = 0;
  const std::string file = ToFile("file.eml", "", "", &count);
  EXPECT_EQ(item_->status, 0);
  EXPECT_EQ(count, kNames.size());
  const std::string memory = data_.File("memory.eml");
  testing::WriteFile(memory, Buffer());
  EXPECT_EQ(item_->status, 0);
  const std::string in_place = InPlace("inplace.eml");
  EXPECT_EQ(item_->status, 0);
  const std::vector<Found> found = ReadAttachments({file, memory, in_place});
  const char* targets[] = {"file", "memory", "in place"};
  for (size_t t = 0; t < found.size(); ++t) {
    SCOPED_TRACE(targets[t]);
    if (found[t].code == 77) GTEST_SKIP() << "python3 email not available";
    ASSERT_EQ(found[t].code, 0) << found[t].error;
    EXPECT_TRUE(found[t].json["defects"].empty()) << found[t].json["defects"].dump();
    const nlohmann::json& parts = found[t].json["attachments"];
    ASSERT_EQ(parts.size(), kNames.size());
    for (size_t i = 0; i < kNames.size(); ++i) {
      SCOPED_TRACE(kNames[i].stored);
      EXPECT_EQ(parts[i]["filename"], kNames[i].shown);
      EXPECT_EQ(parts[i]["name"], kNames[i].shown);
      EXPECT_EQ(parts[i]["type"], kNames[i].type);
      const std::string cid = parts[i]["cid"].get<std::string>();
      EXPECT_EQ(cid.find_first_of(" \r\n", 0), std::string::npos) << cid;
      EXPECT_EQ(Base64DecodeLenient(parts[i]["data"].get<std::string>()), Content(i));
    }
  }
}

// A name too long for a header parameter in one piece is continued (RFC
// 2231) and read back whole; a Content-ID keeps no angle brackets.
TEST_F(MimeAttachments, NameRulesAsText) {
  const struct {
    const char* utf8;
    const char* name;
    const char* id;
  } cases[] = {
      {"a\r\nBcc: x.pdf", "aBcc: x.pdf", "aBcc:x.pdf"},
      {"<evil>.pdf", "<evil>.pdf", "evil.pdf"},
      {"C:\\Users\\x/y.doc", "y.doc", "y.doc"},
      {"é.pdf", "é.pdf", "%C3%A9.pdf"},
      {"tab\there.txt", "tabhere.txt", "tabhere.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(MimeAttachmentName(c.utf8), c.name);
    EXPECT_EQ(MimeAttachmentContentId(c.utf8), c.id);
  }
}

// The rules of the two passes in the file target (and the in-place
// icon rule): which parts are written, in what order, and what
// attachment_count says.
TEST_F(MimeAttachments, PassesFiltersAndCounts) {
  FakeGenerator fake;
  struct Case {
    const char* name;
    std::vector<const char*> files;     // attached, in this order
    std::vector<const char*> hotspots;  // file hotspots of the body, in order
    const char* target;
    const char* mime_options;
    const char* render_options;
    std::vector<const char*> parts;     // file names of the parts, in order
    WORD count;
  };
  const std::vector<Case> cases = {
      {"two hotspots to one file, one file without", {"x.pdf", "y.pdf"}, {"x.pdf", "x.pdf"},
       "m.eml", "", "", {"x.pdf", "x.pdf", "y.pdf"}, 3},
      {"a hotspot to a file the note lacks", {"y.pdf"}, {"gone.pdf"}, "m.eml", "", "",
       {"y.pdf"}, 2},
      {"export.htm, DISK: the hotspot's part", {"x.pdf"}, {"x.pdf"}, "export.htm", "", "DISK",
       {"x.pdf"}, 1},
      {"export.htm, PLACE: the list pass writes it", {"x.pdf"}, {"x.pdf"}, "export.htm", "",
       "AttachmentHandling=PLACE", {"x.pdf"}, 2},
      {"export.htm, another value: none", {"x.pdf", "y.pdf"}, {"x.pdf"}, "export.htm", "",
       "AttachmentHandling=Other", {}, 3},
      {"msg.eml, PLACE", {"x.pdf"}, {"x.pdf"}, "msg.eml", "", "AttachmentHandling=PLACE",
       {"x.pdf"}, 1},
      {"msg.eml, DISK: the list pass writes it", {"x.pdf"}, {"x.pdf"}, "msg.eml", "",
       "AttachmentHandling=DISK", {"x.pdf"}, 2},
      {".mht: hotspot files only in the list pass", {"x.pdf", "y.pdf"}, {"y.pdf"}, "page.mht",
       "", "", {"x.pdf", "y.pdf"}, 3},
      {"UseAttachedImages: exact extensions", {"photo.jpg", "photo.JPG", "README", "a.png"}, {},
       "m.eml", "UseAttachedImages=Yes", "", {"photo.JPG", "README"}, 4},
      {"doc.icon.gif has a part in a file", {"doc.icon.gif"}, {}, "m.eml", "", "",
       {"doc.icon.gif"}, 1},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    NewNote();
    for (const char* f : c.files) Attach(f, std::string("data of ") + f);
    std::vector<HostRecord> body = {Paragraph(), Text("Body")};
    for (const char* h : c.hotspots)
      for (const HostRecord& r : FileHotspot(h, h)) body.push_back(r);
    SetBody(body);
    // "DISK" alone is given as the option's value.
    std::string render = c.render_options;
    if (render == "DISK") render = "AttachmentHandling=DISK";
    WORD count = 99;
    testing::LogCapture log;
    const std::string path =
        ToFile(std::to_string(k) + "_" + c.target, c.mime_options, render.c_str(), &count);
    EXPECT_EQ(item_->status, 0);
    EXPECT_EQ(count, c.count);
    if (std::string(c.name).find("lacks") != std::string::npos)
      EXPECT_TRUE(log.Contains("names an attachment the note does not hold")) << log.Text();
    const Found found = ReadAttachments({path}).front();
    if (found.code == 77) GTEST_SKIP() << "python3 email not available";
    ASSERT_EQ(found.code, 0) << found.error;
    EXPECT_TRUE(found.json["defects"].empty()) << found.json["defects"].dump();
    std::vector<std::string> names;
    for (const auto& p : found.json["attachments"]) names.push_back(p["filename"]);
    EXPECT_EQ(names, std::vector<std::string>(c.parts.begin(), c.parts.end()));
  }
}

// A name of 300 characters: the platform lists attachment names cut to 255
// characters, so the file cannot be found by its listed name; the call
// fails with a clear status and a log line (the mail goes on whole and
// unconverted) rather than writing a part without its bytes, or, in place,
// a part that sends the file under the cut name.
TEST_F(MimeAttachments, AVeryLongNameFailsClearly) {
  FakeGenerator fake;
  const std::string name = std::string(296, 'n') + ".pdf";
  Attach(name, "long name bytes");
  SetBody({Paragraph(), Text("Hello")});
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "file");
    WORD count = 0;
    testing::LogCapture log;
    item_->ownErrorCode = 0;
    if (in_place) {
      item_->status = 0;
      item_->ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
      EXPECT_NE(item_->status, 0);
      EXPECT_FALSE(MimeItemExists(note_, "$NoteHasNativeMIME"));
    } else {
      ToFile("long.eml", "", "", &count);
      EXPECT_EQ(item_->status, 1028);
      EXPECT_EQ(item_->ownErrorCode, 20014);
      EXPECT_EQ(count, 1);
    }
    EXPECT_TRUE(log.Contains("cannot be read")) << log.Text();
  }
}

// In place an icon file of the platform gets no part; the other file does,
// and the part names the note's own attachment.
TEST_F(MimeAttachments, InPlaceLeavesIconFilesOut) {
  FakeGenerator fake;
  Attach("doc.icon.gif", "GIF89a");
  Attach("doc.pdf", "%PDF-1.4");
  SetBody({Paragraph(), Text("Hello")});
  const Found found = ReadAttachments({InPlace("icon.eml")}).front();
  EXPECT_EQ(item_->status, 0);
  if (found.code == 77) GTEST_SKIP() << "python3 email not available";
  ASSERT_EQ(found.code, 0) << found.error;
  ASSERT_EQ(found.json["attachments"].size(), 1u);
  EXPECT_EQ(found.json["attachments"][0]["filename"], "doc.pdf");
  EXPECT_EQ(Base64DecodeLenient(found.json["attachments"][0]["data"].get<std::string>()),
            "%PDF-1.4");
}

// A file whose stored object is damaged fails the call with its status and
// a log line (the mail then goes on whole and unconverted).
TEST_F(MimeAttachments, AnUnreadableFileFailsTheCall) {
  FakeGenerator fake;
  Attach("short.bin", "abc");
  // A file header that says 5,000 bytes over an object of three.
  AppendCutFileObject(note_, "report.pdf", 5000);
  SetBody({Paragraph(), Text("Hello")});
  for (const char* target : {"file", "in place"}) {
    SCOPED_TRACE(target);
    testing::LogCapture log;
    WORD count = 0;
    if (std::string(target) == "file") {
      ToFile("cut.eml", "", "", &count);
    } else {
      item_->status = 0;
      item_->ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    }
    if (std::string(target) == "in place") {
      // In place the part names the note's attachment: nothing is read.
      EXPECT_EQ(item_->status, 0);
      continue;
    }
    EXPECT_NE(item_->status, 0);
    EXPECT_EQ(item_->ownErrorCode, 20014);
    EXPECT_TRUE(log.Contains("attachment 'report.pdf' of note")) << log.Text();
  }
}

// Doclink parts of a file: each "Link%d.ndl" of the note as a base64 part;
// none in memory output; a missing file fails the call with 1028.
TEST_F(MimeAttachments, DoclinkPartsOfAFile) {
  FakeGenerator fake;
  for (int i = 1; i <= 3; ++i) Attach("Link" + std::to_string(i) + ".ndl", "<link " + std::to_string(i) + ">");
  SetBody({Paragraph(), Text("Hello")});
  WORD count = 0;
  const std::string path = ToFile("links.eml", "", "", &count, 3);
  EXPECT_EQ(item_->status, 0);
  const Found found = ReadAttachments({path}).front();
  if (found.code == 77) GTEST_SKIP() << "python3 email not available";
  ASSERT_EQ(found.code, 0) << found.error;
  EXPECT_TRUE(found.json["defects"].empty()) << found.json["defects"].dump();
  ASSERT_EQ(found.json["attachments"].size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const auto& p = found.json["attachments"][i];
    EXPECT_EQ(p["filename"], "Link" + std::to_string(i + 1) + ".ndl");
    EXPECT_EQ(p["type"], "application/vnd.lotus-notes");
    EXPECT_EQ(Base64DecodeLenient(p["data"].get<std::string>()),
              "<link " + std::to_string(i + 1) + ">");
  }
  // No item of the note changed.
  EXPECT_FALSE(MimeItemExists(note_, "$NoteHasNativeMIME"));
  // In memory the same count writes no doclink part (and, the doclink
  // parts standing in for the attachment stage, no attachment part).
  {
    std::vector<char> buffer(1 << 20);
    DWORD length = static_cast<DWORD>(buffer.size());
    item_->status = 0;
    item_->SaveAsMimeInternal("0", nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &length,
                              1, 0, nullptr, nullptr, nullptr, nullptr, 0, 3, nullptr, &count,
                              nullptr);
    EXPECT_EQ(item_->status, 0);
    const std::string memory = data_.File("links-memory.eml");
    testing::WriteFile(memory, std::string(buffer.data(), length));
    const Found in_memory = ReadAttachments({memory}).front();
    ASSERT_EQ(in_memory.code, 0) << in_memory.error;
    std::vector<std::string> names;
    for (const auto& p : in_memory.json["attachments"]) names.push_back(p["filename"]);
    EXPECT_EQ(names, std::vector<std::string>{});
  }
  // Link2.ndl missing.
  NewNote();
  Attach("Link1.ndl", "<link 1>");
  SetBody({Paragraph(), Text("Hello")});
  testing::LogCapture log;
  ToFile("missing.eml", "", "", &count, 2);
  EXPECT_EQ(item_->status, 1028);
  EXPECT_TRUE(log.Contains("doclink file 'Link2.ndl'")) << log.Text();
}

}  // namespace
}  // namespace qv::mime_test
