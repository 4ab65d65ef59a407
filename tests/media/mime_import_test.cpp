// MIME parts read into what rich text needs: inline application parts as
// files or attachments, image nodes and HTML-ready text. Edge cases, real
// mail against Python's email package, hostile names and damaged text.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "media/mime_import.h"
#include "media/mime_parts.h"
#include "media_fixture.h"
#include "support/mail_corpus.h"
#include "options/mime_charset_hint.h"
#include "platform/mime_message.h"

namespace qv::media_testing {
namespace {

namespace fs = std::filesystem;

class MimeImport : public MediaTest {
 public:
  void Store(const std::string& message) {
    NewNote();
    ASSERT_EQ(StoreMimeMessage(note_, "Body", message.data(), message.size()), NOERROR);
  }
  std::vector<std::string> FolderFiles(const std::string& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The text ImportMimeText gives for the wanted type; status in *status.
  std::string Text(const char* wanted, STATUS* status, int* utf8 = nullptr) {
    char* text = nullptr;
    DWORD length = 0;
    *status = ImportMimeText(note_, "Body", wanted, 0, &text, &length, utf8);
    std::string out = text != nullptr ? std::string(text, length) : "";
    delete[] text;
    return out;
  }
};

std::string Mixed(const std::string& part) {
  return "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n" + part + "\r\n--b--\r\n";
}

// ---- Attachments ------------------------------------------------------------

TEST_F(MimeImport, InlineApplicationPartsBecomeAttachmentsUnderSafeNames) {
  struct Case {
    const char* what;
    std::string message;
    std::vector<std::string> names;  // the note's attachments afterwards
  };
  const Case cases[] = {
      {"the only part of a message",
       "Content-Type: application/pdf\r\nContent-Disposition: inline; filename=\"a.pdf\"\r\n\r\nPDF",
       {"a.pdf"}},
      {"no filename", Mixed("Content-Type: application/x-y\r\nContent-Disposition: inline\r\n\r\nxy"),
       {"file001"}},
      {"an encoded word", Mixed("Content-Type: application/x-y\r\nContent-Disposition: inline; "
                                "filename=\"=?UTF-8?B?w6l0w6kudHh0?=\"\r\n\r\nxy"),
       {Lmbcs("\xc3\xa9t\xc3\xa9.txt")}},
      {"an encoded word for ../x",
       Mixed("Content-Type: application/x-y\r\nContent-Disposition: inline; "
             "filename=\"=?UTF-8?B?Li4veA==?=\"\r\n\r\nxy"),
       {"x"}},
      {"a path", Mixed("Content-Type: application/x-y\r\nContent-Disposition: inline; "
                       "filename=\"../../etc/passwd\"\r\n\r\nxy"),
       {"passwd"}},
      {"an attachment part is not inline",
       Mixed("Content-Type: application/x-y\r\nContent-Disposition: attachment; "
             "filename=\"a.bin\"\r\n\r\nxy"),
       {}},
      {"base64 from the transfer encoding",
       Mixed("Content-Type: application/x-y\r\nContent-Transfer-Encoding: base64\r\n"
             "Content-Disposition: inline; filename=q.bin\r\n\r\nYWJj"),
       {"q.bin"}},
  };
  for (const Case& c : cases) {
    Store(c.message);
    EXPECT_EQ(ImportMimeAttachments(note_, "Body", nullptr, &session_), NOERROR) << c.what;
    EXPECT_EQ(Names(), c.names) << c.what;
  }
  // Two parts of one name: the second takes the next free name.
  Store("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: application/x\r\nContent-Disposition: inline; filename=p.jpg\r\n\r\n1\r\n--b\r\n"
        "Content-Type: application/x\r\nContent-Disposition: inline; filename=p.jpg\r\n\r\n2\r\n--b--\r\n");
  EXPECT_EQ(ImportMimeAttachments(note_, "Body", nullptr, &session_), NOERROR);
  EXPECT_EQ(Names(), (std::vector<std::string>{"p.jpg", "p_2.jpg"}));
}

TEST_F(MimeImport, FilesGoIntoTheFolderOnlyAndNeverThroughALink) {
  const std::string folder = data_.File("out");
  const std::string outside = data_.File("outside.txt");
  testing::WriteFile(outside, "keep");
  fs::create_directories(folder);
  ASSERT_EQ(::symlink(outside.c_str(), (folder + "/link.txt").c_str()), 0);
  testing::WriteFile(folder + "/taken.txt", "old");
  std::string parts;
  const char* names[] = {"../../x", "/etc/passwd", "a\\b", "C:x", "link.txt", "taken.txt"};
  for (const char* name : names)
    parts += std::string("--b\r\nContent-Type: application/x\r\nContent-Disposition: inline; "
                         "filename=\"") + name + "\"\r\n\r\ndata\r\n";
  parts += "--b\r\nContent-Type: application/x\r\nContent-Disposition: inline; filename=\"" +
           std::string(300, 'n') + "\"\r\n\r\nlong\r\n";
  Store("Content-Type: multipart/mixed; boundary=b\r\n\r\n" + parts + "--b--\r\n");
  EXPECT_EQ(ImportMimeAttachments(note_, "Body", folder.c_str(), &session_), NOERROR);
  EXPECT_EQ(FolderFiles(folder),
            (std::vector<std::string>{"Cx", "b", "link.txt", "link_2.txt", std::string(255, 'n'),
                                      "passwd", "taken.txt", "taken_2.txt", "x"}));
  EXPECT_EQ(Read(outside), "keep");
  EXPECT_EQ(Read(folder + "/taken.txt"), "old");
  EXPECT_EQ(Read(folder + "/taken_2.txt"), "data");
  EXPECT_TRUE(Names().empty());  // nothing went into the note
  EXPECT_FALSE(fs::exists(data_.File("x")));
}

TEST_F(MimeImport, CorpusAttachmentPartsMatchPythonsPayloads) {
  const std::vector<std::string> files = testing::CorpusMailMessages();
  if (files.empty()) GTEST_SKIP() << "mail corpus absent";
  // Python's inline application parts (a nested message is one part: its
  // own parts are not the reader's): a
  // part whose raw headers name "application/" or "name=" and whose
  // Content-Disposition is inline; each payload's digest.
  const char* kScript = R"PY(
import hashlib, sys
from email import policy
from email.parser import BytesParser
def leaves(part):
    if part.is_multipart() and part.get_content_maintype() == 'multipart':
        for child in part.get_payload():
            yield from leaves(child)
    else:
        yield part
for path in sys.argv[1:]:
    m = BytesParser(policy=policy.default).parse(open(path, 'rb'))
    digests = []
    for p in leaves(m):
        raw = ''.join('%s: %s\n' % (k, v) for k, v in p.raw_items()).lower()
        at = raw.find('content-disposition')
        if ('application/' in raw or 'name=' in raw) and at >= 0 and 'inline' in raw[at:]:
            data = p.get_payload(decode=True) or b''
            if data:
                digests.append(hashlib.md5(data).hexdigest())
    print(' '.join(sorted(digests)))
)PY";
  const std::string expected = Python(kScript, files);
  std::vector<std::string> folders;
  for (size_t i = 0; i < files.size(); ++i) {
    Store(testing::ReadFile(files[i]));
    folders.push_back(data_.File("c" + std::to_string(i)));
    EXPECT_EQ(ImportMimeAttachments(note_, "Body", folders.back().c_str(), &session_), NOERROR)
        << files[i];
  }
  const std::string got = Python(
      "import hashlib, os, sys\n"
      "for d in sys.argv[1:]:\n"
      "    names = sorted(os.listdir(d)) if os.path.isdir(d) else []\n"
      "    print(' '.join(sorted(hashlib.md5(open(os.path.join(d, n), 'rb').read()).hexdigest()"
      " for n in names)))\n",
      folders);
  EXPECT_EQ(got, expected);
}

// ---- Images -----------------------------------------------------------------

TEST_F(MimeImport, ImageNodesCarryTheirBytesTypesAndContentIds) {
  Store("Content-Type: multipart/related; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: image/gif\r\nContent-ID: <one@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "R0lGODlh\r\n"
        "--b\r\nContent-Type: image/jpeg; name=p.jpg\r\nContent-ID: <two/../x>\r\n\r\nJPEG\r\n"
        "--b\r\nContent-Type: image/webp\r\n\r\nWEBP\r\n"
        "--b\r\nContent-Type: image/png\r\n\r\nPNG\r\n--b--\r\n");
  STATUS status = 0;
  testing::LogCapture log;
  MimeImageNode* nodes = ImportMimeImages(note_, "Body", nullptr, &status, &session_);
  EXPECT_EQ(status, kStatusUnsupportedImage);
  EXPECT_TRUE(log.Contains("Rendering skipped due to unsupported image type 'image/webp'"))
      << log.Text();
  ASSERT_NE(nodes, nullptr);
  EXPECT_EQ(std::string(nodes->data, nodes->length), "GIF89a");
  EXPECT_EQ(nodes->imageType, kMimeImageGif);
  EXPECT_STREQ(nodes->contentId, "one@x");
  ASSERT_NE(nodes->next, nullptr);
  EXPECT_EQ(std::string(nodes->next->data, nodes->next->length), "JPEG");
  EXPECT_EQ(nodes->next->imageType, kMimeImageJpeg);
  EXPECT_STREQ(nodes->next->contentId, "two/../x");
  EXPECT_STREQ(nodes->next->secondName, "x");  // as a name, a base name
  EXPECT_EQ(nodes->next->next, nullptr);       // the walk stopped at webp
  FreeMimeImageNodes(nodes);
}

TEST_F(MimeImport, AnInlineImageKeepsItsBytesUnlessTheNamedAttachmentReadsWhole) {
  Store("Content-Type: multipart/related; boundary=b\r\n\r\n--b\r\nContent-Type: image/gif\r\n"
        "Content-Disposition: inline; filename=\"pic.gif\"\r\n\r\nINLINE\r\n--b--\r\n");
  auto bytes = [&](int delete_attachments) {
    STATUS status = 1;
    MimeImageNode* nodes =
        ImportMimeImages(note_, "Body", nullptr, &status, &session_, delete_attachments);
    EXPECT_EQ(status, NOERROR);
    const std::string out = nodes != nullptr ? std::string(nodes->data, nodes->length) : "";
    FreeMimeImageNodes(nodes);
    return out;
  };
  EXPECT_EQ(bytes(1), "INLINE");  // no attachment of the name: the bytes stay
  Attach("pic.gif", "ATTACHED");
  EXPECT_EQ(bytes(0), "ATTACHED");  // a caller that keeps the note's attachments
  EXPECT_EQ(Names(), std::vector<std::string>{"pic.gif"});
  EXPECT_EQ(bytes(1), "ATTACHED");  // read whole, then removed
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(bytes(1), "INLINE");
}

// ---- Text -------------------------------------------------------------------

TEST_F(MimeImport, TextPartsDecodedIntoHtmlReadyText) {
  struct Case {
    const char* what;
    std::string message;
    const char* wanted;
    std::string want;
    int utf8;
  };
  const std::string nul(1, '\0');
  const Case cases[] = {
      {"two plain lines", "Content-Type: text/plain\r\n\r\nline one\r\nline two", "text/plain",
       "line one <br />line two", 1},
      {"plain text when there is no HTML", "Content-Type: text/plain\r\n\r\nonly", "text/html",
       "only", 1},
      {"markup characters of plain text stay text",
       "Content-Type: text/plain\r\n\r\nif a<b && c>d <script>", "text/html",
       "if a&lt;b &amp;&amp; c&gt;d &lt;script&gt;", 1},
      {"plain quoted-printable escapes decoded markup",
       "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n=3Cb=3E=26",
       "text/plain", "&lt;b&gt;&amp;", 1},
      {"plain base64 escapes too",
       "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\nPGI+aGk8L2I+",
       "text/plain", "&lt;b&gt;hi&lt;/b&gt;", 1},
      {"quoted-printable ISO-8859-1 is translated",
       "Content-Type: text/html; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\ncaf=E9",
       "text/html", Lmbcs("caf\xc3\xa9"), 0},
      {"quoted-printable UTF-8 keeps its two bytes",
       "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\ncaf=C3=A9",
       "text/html", "caf\xc3\xa9", 1},
      {"a final = stays", "Content-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nab=",
       "text/html", "ab=", 1},
      {"a lone lead byte at the end", "Content-Type: text/html; charset=utf-8\r\n\r\nab\xc3", "text/html",
       "ab&Atilde;", 1},
      {"a lead byte without its continuation", "Content-Type: text/html; charset=us-ascii\r\n\r\n\xe2\x82x",
       "text/html", "&acirc;&#130;x", 1},
      {"binary line ends are a blank and a NUL",
       "Content-Type: text/html\r\nContent-Transfer-Encoding: binary\r\n\r\nab\r\ncd", "text/html",
       "ab " + nul + "cd", 1},
      {"base64 HTML", "Content-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\nPGI+aGk8L2I+",
       "text/html", "<b>hi</b>", 1},
  };
  for (const Case& c : cases) {
    Store(c.message);
    STATUS status = 1;
    int utf8 = -1;
    EXPECT_EQ(Text(c.wanted, &status, &utf8), c.want) << c.what;
    EXPECT_EQ(status, NOERROR) << c.what;
    EXPECT_EQ(utf8, c.utf8) << c.what;
  }
  Store("Content-Type: text/html; charset=\"us-ascii\"\r\n\r\nx");
  STATUS read = 1;
  Text("text/html", &read);
  EXPECT_STREQ(MimeCharsetHint, "Charset='us-ascii'");
  Store("Content-Type: image/gif\r\n\r\nGIF");
  STATUS status = 0;
  EXPECT_EQ(Text("text/html", &status), "");
  EXPECT_EQ(status, kStatusBadArgument);
}

TEST_F(MimeImport, SixtyThousandHighBytesInAnAsciiPartStayBounded) {
  Store("Content-Type: text/html; charset=us-ascii\r\n\r\n" + std::string(60000, '\xb7'));
  STATUS status = 0;
  const std::string text = Text("text/html", &status);
  EXPECT_EQ(status, NOERROR);
  std::string want;
  for (int i = 0; i < 60000; ++i) want += "&middot;";
  EXPECT_TRUE(text == want) << text.size();
}

TEST_F(MimeImport, DamagedPartsAreRefusedByEveryReader) {
  NewNote();
  ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_MIME_PART, "\x02\x00\x02\x00", 4), NOERROR);
  testing::LogCapture log;
  EXPECT_EQ(ImportMimeAttachments(note_, "Body", data_.File("d").c_str(), &session_), ERR_QV_CORRUPT);
  STATUS status = 0;
  EXPECT_EQ(ImportMimeImages(note_, "Body", nullptr, &status, &session_), nullptr);
  EXPECT_EQ(status, ERR_QV_CORRUPT);
  EXPECT_EQ(Text("text/html", &status), "");
  EXPECT_EQ(status, ERR_QV_CORRUPT);
  EXPECT_TRUE(log.Contains("Damaged MIME part 1 of note")) << log.Text();
  EXPECT_FALSE(fs::exists(data_.File("d")) && !FolderFiles(data_.File("d")).empty());
}

}  // namespace
}  // namespace qv::media_testing
