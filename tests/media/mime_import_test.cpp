// MIME parts read into what rich text needs: inline application parts as
// files or attachments, image nodes and HTML-ready text. Edge cases, real
// mail against Python's email package, hostile names and damaged text.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "media/mime_import.h"
#include "media/mime_parts.h"
#include "media_fixture.h"
#include "support/mail_corpus.h"
#include "options/mime_charset_hint.h"
#include "options/text.h"
#include "platform/mime_message.h"

namespace qv::media_testing {
namespace {

namespace fs = std::filesystem;

// Each check first stores a raw message as the note's "Body" item and then runs one of the
// importers over it. The helpers turn what an importer leaves behind, whether files in a folder or
// a returned buffer, into plain values to compare.
class MimeImport : public MediaTest {
 public:
  // Starting from a new note keeps attachments of the previous message out of Names(), but it also
  // drops whatever a test attached before the call. The ASSERT leaves only this helper when it
  // fails; the calling test carries on.
  void Store(const std::string& message) {
    NewNote();
    ASSERT_EQ(StoreMimeMessage(note_, "Body", message.data(), message.size()), NOERROR);
  }
  std::vector<std::string> FolderFiles(const std::string& folder) {
    std::vector<std::string> names;
    // An importer that had nothing to write may not have made the folder, and directory_iterator
    // throws on a missing one.
    if (!fs::exists(folder)) return names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted to be compared with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The text ImportMimeText gives for the wanted type; status in *status.
  std::string Text(const char* wanted, STATUS* status, int* utf8 = nullptr) {
    // Starting from null makes a refused import come back as "" here, so callers need the status
    // to tell it from an empty text.
    char* text = nullptr;
    DWORD length = 0;
    *status = ImportMimeText(note_, "Body", wanted, 0, &text, &length, utf8);
    // Built from pointer and length because the text can hold NUL bytes as line-end marks; a plain
    // C string would stop at the first one.
    std::string out = text != nullptr ? std::string(text, length) : "";
    // The buffer belongs to the caller and is released with delete[], which accepts null.
    delete[] text;
    return out;
  }
};

std::string Mixed(const std::string& part) {
  // The line end before the closing boundary belongs to the boundary, not to the part, so a part
  // ending in "xy" has exactly these two bytes as its body.
  return "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n" + part + "\r\n--b--\r\n";
}

// The start of the Python scripts over mail: the email parser and the leaf
// parts of a message as the part readers see them (a nested message is
// one part: its own parts are not the readers').
constexpr const char* kMailLeaves = R"PY(
import hashlib, sys
from email import policy
from email.parser import BytesParser
def leaves(part):
    if part.get_content_maintype() == 'multipart' and part.is_multipart():
        for child in part.get_payload():
            yield from leaves(child)
    else:
        yield part
)PY";

// ---- Attachments ------------------------------------------------------------

TEST_F(MimeImport, InlineApplicationPartsBecomeAttachmentsUnderSafeNames) {
  struct Case {
    const char* what;
    std::string message;
    std::vector<std::string> names;  // the note's attachments afterwards
  };
  // The expected names show the rules: a directory path is cut down to its last component, and
  // this also holds for a path that appears only after an encoded word is decoded. A part without
  // a filename gets file001. A part marked as an attachment is left alone, so its list is empty.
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
    // Compares the whole list, so an extra attachment fails the case just as a wrong name does.
    EXPECT_EQ(Names(), c.names) << c.what;
  }
  // Two parts of one name: the second takes the next free name.
  Store("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: application/x\r\nContent-Disposition: inline; filename=p.jpg\r\n\r\n1\r\n--b\r\n"
        "Content-Type: application/x\r\nContent-Disposition: inline; filename=p.jpg\r\n\r\n2\r\n--b--\r\n");
  EXPECT_EQ(ImportMimeAttachments(note_, "Body", nullptr, &session_), NOERROR);
  // The number goes before the extension, p_2.jpg, so the file type stays readable from the name.
  EXPECT_EQ(Names(), (std::vector<std::string>{"p.jpg", "p_2.jpg"}));
}

// Plants a symbolic link and an existing file in the target folder, then imports parts whose names
// try to leave the folder, hit the link or hit the file. Afterwards both the folder listing and
// the contents of the planted files are checked.
TEST_F(MimeImport, FilesGoIntoTheFolderOnlyAndNeverThroughALink) {
  const std::string folder = data_.File("out");
  const std::string outside = data_.File("outside.txt");
  testing::WriteFile(outside, "keep");
  fs::create_directories(folder);
  // Opening link.txt for writing would follow the link and overwrite outside.txt, which lies next
  // to the folder and not in it.
  ASSERT_EQ(::symlink(outside.c_str(), (folder + "/link.txt").c_str()), 0);
  testing::WriteFile(folder + "/taken.txt", "old");
  std::string parts;
  // In order these end up as x, passwd, b, Cx, link_2.txt and taken_2.txt: slashes and backslashes
  // separate directories, the colon is dropped, and a name already present gets a number.
  const char* names[] = {"../../x", "/etc/passwd", "a\\b", "C:x", "link.txt", "taken.txt"};
  for (const char* name : names)
    parts += std::string("--b\r\nContent-Type: application/x\r\nContent-Disposition: inline; "
                         "filename=\"") + name + "\"\r\n\r\ndata\r\n";
  // 300 characters is more than the 255 bytes that common Linux file systems allow for one name,
  // so the importer has to shorten it before it can create the file.
  parts += "--b\r\nContent-Type: application/x\r\nContent-Disposition: inline; filename=\"" +
           std::string(300, 'n') + "\"\r\n\r\nlong\r\n";
  Store("Content-Type: multipart/mixed; boundary=b\r\n\r\n" + parts + "--b--\r\n");
  EXPECT_EQ(ImportMimeAttachments(note_, "Body", folder.c_str(), &session_), NOERROR);
  // Nine entries: the two planted ones and one for each of the seven parts. The uppercase Cx comes
  // first because the sort compares bytes.
  EXPECT_EQ(FolderFiles(folder),
            (std::vector<std::string>{"Cx", "b", "link.txt", "link_2.txt", std::string(255, 'n'),
                                      "passwd", "taken.txt", "taken_2.txt", "x"}));
  // The listing alone cannot show a write through the link or over the old file, since the names
  // would look the same; the contents do.
  EXPECT_EQ(Read(outside), "keep");
  EXPECT_EQ(Read(folder + "/taken.txt"), "old");
  EXPECT_EQ(Read(folder + "/taken_2.txt"), "data");
  EXPECT_TRUE(Names().empty());  // nothing went into the note
  EXPECT_FALSE(fs::exists(data_.File("x")));
}

// Compares the importer with Python's email package by the digests of the payloads, not by file
// names, since the importer may rename what it writes. Both sides print one line per message with
// sorted digests, so neither the order of the parts nor that of the files matters.
TEST_F(MimeImport, CorpusAttachmentPartsMatchPythonsPayloads) {
  const std::vector<std::string> files = testing::CorpusMailMessages();
  if (files.empty()) GTEST_SKIP() << "mail corpus absent";
  // Python's inline application parts (a nested message is one part: its
  // own parts are not the reader's): a
  // part whose raw headers name "application/" or "name=" and whose
  // Content-Disposition is inline; each payload's digest.
  const std::string kScript = std::string(kMailLeaves) + R"PY(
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
  // A message without matching parts still gives an empty line, which keeps line n tied to file n.
  // Empty payloads are left out, so an importer that wrote an empty file would add a digest and
  // fail the comparison.
  const std::string expected = Python(kScript, files);
  std::vector<std::string> folders;
  for (size_t i = 0; i < files.size(); ++i) {
    Store(testing::ReadFile(files[i]));
    // One folder per message, c0, c1 and so on, stops equal names in different messages from
    // meeting and keeps the results in the order of the corpus.
    folders.push_back(data_.File("c" + std::to_string(i)));
    EXPECT_EQ(ImportMimeAttachments(note_, "Body", folders.back().c_str(), &session_), NOERROR)
        << files[i];
  }
  // A folder that was never made counts as empty and prints an empty line, matching the line of a
  // message without inline application parts.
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
  // The four parts are placed so that two good images come before the unsupported webp and one
  // after it. The first two must come back and the png must not.
  Store("Content-Type: multipart/related; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: image/gif\r\nContent-ID: <one@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "R0lGODlh\r\n"
        "--b\r\nContent-Type: image/jpeg; name=p.jpg\r\nContent-ID: <two/../x>\r\n\r\nJPEG\r\n"
        "--b\r\nContent-Type: image/webp\r\n\r\nWEBP\r\n"
        "--b\r\nContent-Type: image/png\r\n\r\nPNG\r\n--b--\r\n");
  STATUS status = 0;
  // The capture has to exist before the import for the message about the skipped type to land in
  // it.
  testing::LogCapture log;
  MimeImageNode* nodes = ImportMimeImages(note_, "Body", nullptr, &status, &session_);
  // A failing status does not mean an empty result: the nodes built before the unsupported part
  // are still returned, and the caller still has to free them.
  EXPECT_EQ(status, kStatusUnsupportedImage);
  EXPECT_TRUE(log.Contains("Rendering skipped due to unsupported image type 'image/webp'"))
      << log.Text();
  ASSERT_NE(nodes, nullptr);
  EXPECT_EQ(std::string(nodes->data, nodes->length), "GIF89a");
  EXPECT_EQ(nodes->imageType, kMimeImageGif);
  // The angle brackets around the Content-ID are gone in the node.
  EXPECT_STREQ(nodes->contentId, "one@x");
  ASSERT_NE(nodes->next, nullptr);
  EXPECT_EQ(std::string(nodes->next->data, nodes->next->length), "JPEG");
  EXPECT_EQ(nodes->next->imageType, kMimeImageJpeg);
  // The id keeps its slashes and dots unchanged; only the form used as a name, checked next, is
  // cut down.
  EXPECT_STREQ(nodes->next->contentId, "two/../x");
  EXPECT_STREQ(nodes->next->secondName, "x");  // as a name, a base name
  EXPECT_EQ(nodes->next->next, nullptr);       // the walk stopped at webp
  FreeMimeImageNodes(nodes);
}

// Follows one inline image through four imports of the same note, with an attachment of the same
// name absent, present, and removed again. The order matters, since the third import changes what
// the fourth one finds.
TEST_F(MimeImport, AnInlineImageKeepsItsBytesUnlessTheNamedAttachmentReadsWhole) {
  Store("Content-Type: multipart/related; boundary=b\r\n\r\n--b\r\nContent-Type: image/gif\r\n"
        "Content-Disposition: inline; filename=\"pic.gif\"\r\n\r\nINLINE\r\n--b--\r\n");
  // Runs one import and returns the first node's bytes, or "" if there is no node. The bytes are
  // copied into a string before the nodes are freed.
  auto bytes = [&](int delete_attachments) {
    // Starts at a value other than NOERROR, so the check below fails if the import never sets it.
    STATUS status = 1;
    MimeImageNode* nodes =
        ImportMimeImages(note_, "Body", nullptr, &status, &session_, delete_attachments);
    EXPECT_EQ(status, NOERROR);
    const std::string out = nodes != nullptr ? std::string(nodes->data, nodes->length) : "";
    FreeMimeImageNodes(nodes);
    return out;
  };
  EXPECT_EQ(bytes(1), "INLINE");  // no attachment of the name: the bytes stay
  // Attached only after Store, which would have replaced the note and lost it.
  Attach("pic.gif", "ATTACHED");
  EXPECT_EQ(bytes(0), "ATTACHED");  // a caller that keeps the note's attachments
  EXPECT_EQ(Names(), std::vector<std::string>{"pic.gif"});
  EXPECT_EQ(bytes(1), "ATTACHED");  // read whole, then removed
  EXPECT_TRUE(Names().empty());
  // With the attachment gone the part's own bytes are used again, so the earlier imports did not
  // alter the stored message.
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
  // Built by count because a string made from the literal "\0" would be empty.
  const std::string nul(1, '\0');
  // Plain text is escaped after its transfer encoding is undone, while HTML passes as markup: the
  // same base64 body gives &lt;b&gt; as text/plain and <b> as text/html. A high byte that forms no
  // UTF-8 sequence becomes an entity for its Latin-1 value: 0xC3 gives &Atilde;, and 0x82, which
  // has no name, gives &#130;. The last column is 0 only where the text was translated into LMBCS.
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
    // Both 0 and 1 are valid answers, so -1 shows up an import that leaves the flag unset.
    int utf8 = -1;
    EXPECT_EQ(Text(c.wanted, &status, &utf8), c.want) << c.what;
    EXPECT_EQ(status, NOERROR) << c.what;
    EXPECT_EQ(utf8, c.utf8) << c.what;
  }
  // The quotes around the charset value are not part of it: the hint holds the bare name between
  // its own single quotes. The hint is a global that the import sets, so it is read straight after
  // the call.
  Store("Content-Type: text/html; charset=\"us-ascii\"\r\n\r\nx");
  STATUS read = 1;
  Text("text/html", &read);
  EXPECT_STREQ(MimeCharsetHint, "Charset='us-ascii'");
  // A message without any text part gives a status of its own and not an empty success; the
  // html5lib test below relies on this to pass over such messages.
  Store("Content-Type: image/gif\r\n\r\nGIF");
  STATUS status = 0;
  EXPECT_EQ(Text("text/html", &status), "");
  EXPECT_EQ(status, kStatusBadArgument);
}

// html5lib over ImportMimeText's text against Python's own decoding of the
// part the reader takes (the first text/html part, else the first
// text/plain one; a nested message is one part, its own parts are not the
// reader's): argv holds "message:text" pairs, the text in UTF-8 with its
// line-end marks as line ends. An HTML part's text is html5lib's of the
// decoded part, a plain part's the decoded text; white space runs and
// no-break spaces count as one blank. Only parts whose bytes are text in
// the set they name are compared (bytes outside it are read differently
// by every reader), and a digest's entry without headers is left out (a
// message to Python, plain text to the reader). Prints one line per
// difference, then how many parts of each character set were compared.
constexpr const char* kTextAsPython = R"PY(
import collections, re
try:
    import html5lib
except ImportError:
    sys.exit(77)
def text_of(markup):
    doc = html5lib.parse(markup, namespaceHTMLElements=False)
    out = []
    def walk(el):
        if el.tag in ('script', 'style', 'head', 'title'):
            return
        if isinstance(el.tag, str) and el.text:
            out.append(el.text)
        for child in el:
            if isinstance(child.tag, str):
                walk(child)
            if child.tail:
                out.append(child.tail)
    walk(doc)
    return squeeze(''.join(out))
def squeeze(text):
    return re.sub(r'[\s\u00a0]+', ' ', text).strip()
def taken(msg):
    for kind in ('html', 'plain'):
        for part in leaves(msg):
            if part.get_content_type() == 'text/' + kind:
                return kind, part
    return None, None
seen = collections.Counter()
for pair in sys.argv[1:]:
    message, text = pair.split(':', 1)
    msg = BytesParser(policy=policy.default).parse(open(message, 'rb'))
    kind, part = taken(msg)
    if part is None and msg.get_content_type() == 'multipart/digest':
        # A digest's entry without headers is a message to Python; the
        # reader, which sees one part item at a time, takes it as text.
        seen['digest entries'] += 1
        continue
    if part is None:
        print('%s: Python finds no text part' % message)
        continue
    charset = (part.get_content_charset() or 'us-ascii').lower()
    try:
        decoded = part.get_payload(decode=True).decode(charset)
    except (UnicodeDecodeError, LookupError):
        seen['not text in its set'] += 1
        continue
    if '\x00' in decoded:
        seen['not text in its set'] += 1
        continue
    want = text_of(decoded) if kind == 'html' else squeeze(decoded)
    got = text_of(open(text, 'rb').read().decode('utf-8'))
    if got != want:
        at = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]),
                  min(len(got), len(want)))
        print('%s: differs at %d: %r, Python %r' % (message, at, got[max(at - 20, 0):at + 40],
                                                     want[max(at - 20, 0):at + 40]))
    seen[charset] += 1
print(' '.join('%s=%d' % (c, n) for c, n in sorted(seen.items())))
)PY";

// The text ImportMimeText gives, read by html5lib, is that of the part as
// Python's email decodes it: written messages in UTF-8, US-ASCII and
// ISO-8859-1 in each transfer encoding, and every message of the mail
// corpus whose taken part is in one of these sets.
TEST_F(MimeImport, TextReadByHtml5libIsThatOfPythonsDecodedPart) {
  struct Case {
    const char* what;
    std::string message;
  };
  // The literals are split before "e" because a hex escape takes in every hex digit that follows:
  // \x9f joined to e would be read as one escape too large for a char.
  const std::string html_utf8 = "<p>Gr\xc3\xbc\xc3\x9f" "e aus \xe6\x9d\xb1\xe4\xba\xac</p>\r\n"
                                "<div>\xe2\x82\xac 5 &amp; <b>fett</b></div>\r\n";
  // Single Latin-1 bytes, not valid UTF-8, so reading them in the wrong set shows. The byte 0xa0
  // is a no-break space, which the comparison counts as a blank, as it does the tab.
  const std::string html_latin1 = "<p>Caf\xe9 na\xefve \xa9 2024</p>\r\n<p>a\xa0" "b\tc</p>\r\n";
  // Python does the encoding, so the test input does not depend on the code under test. The bytes
  // travel as hex digits because a program argument cannot hold a NUL and Python would decode high
  // bytes on the way in.
  auto base64 = [](const std::string& bytes) {
    return Python("import base64, sys\nsys.stdout.write(base64.encodebytes("
                  "bytes.fromhex(sys.argv[1])).decode())\n",
                  {[&] {
                    std::string hex;
                    char b[3];
                    // Read as unsigned, since a negative char would be widened and printed as
                    // ffffffe9 and not e9. Two digits and the NUL fill the three bytes of b.
                    for (unsigned char c : bytes) {
                      std::snprintf(b, sizeof b, "%02x", c);
                      hex += b;
                    }
                    return hex;
                  }()});
  };
  // Each of the three character sets appears in HTML and in plain text and under several transfer
  // encodings, so the final check on the sets can pass even without the mail corpus.
  const Case cases[] = {
      {"UTF-8 HTML, quoted-printable",
       "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
       "<p>Caf=C3=A9 &amp; cr=C3=A8me br=C3=BBl=C3=A9e, a long line that is broken =\r\n"
       "softly</p>\r\n<p>na=C3=AFve &lt;tag&gt;</p>\r\n"},
      {"UTF-8 HTML, base64",
       "Content-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           base64(html_utf8)},
      {"UTF-8 HTML, 8bit", "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
                              html_utf8},
      {"UTF-8 plain, 8bit, markup stays text",
       "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
       "Z\xc3\xbcrich <b>not bold</b> & more\r\nline two\ttabbed\r\n"},
      {"UTF-8 alternative: the HTML part",
       "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\nplain \xc3\xa9\r\n--b\r\n"
       "Content-Type: text/html; charset=utf-8\r\n\r\n<p>html \xc3\xa9</p>\r\n--b--\r\n"},
      {"US-ASCII HTML, 7bit",
       "Content-Type: text/html; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
       "<p>plain &lt;ascii&gt; text</p>\r\n<p>a&nbsp;b &eacute; &#8364;</p>\r\n"},
      {"US-ASCII plain, quoted-printable",
       "Content-Type: text/plain; charset=\"us-ascii\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
       "a=3Db and a soft=\r\nbreak\r\nif a<b\r\n"},
      {"US-ASCII plain, base64",
       "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           base64("first line\r\nsecond <line> & more\r\n")},
      {"ISO-8859-1 HTML, quoted-printable",
       "Content-Type: text/html; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
       "<p>Caf=E9 na=EFve =A9 2024</p>\r\n<p>=C0 bient=F4t</p>\r\n"},
      {"ISO-8859-1 HTML, base64",
       "Content-Type: text/html; charset=ISO-8859-1\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           base64(html_latin1)},
      {"ISO-8859-1 plain, 8bit",
       "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
       "Gr\xfc\xdf" "e <aus> K\xf6ln\r\n\xa0zweite Zeile\r\n"},
  };
  // Arguments for the script, each "message:text". The script splits at the first colon, so the
  // message path must not contain one.
  std::vector<std::string> pairs;
  // Imports the text of the note as it stands, so the message has to be stored first, and writes
  // it out as UTF-8 for Python. The path only tells Python where to find the same message.
  auto take = [&](const std::string& message_path, const std::string& what) {
    STATUS status = 1;
    int utf8 = -1;
    std::string text = Text("text/html", &status, &utf8);
    // Leaves without adding a pair, so the script never sees this message.
    if (status == kStatusBadArgument) return;  // no text part
    ASSERT_EQ(status, NOERROR) << what;
    if (utf8 == 0) {  // translated into LMBCS: back into UTF-8 for the reader
      // Allows three UTF-8 bytes for each LMBCS byte and 16 more, so 100 bytes get a buffer of
      // 316. The outer resize then cuts it to the length the translation returns.
      std::string back(text.size() * 3 + 16, '\0');
      back.resize(TranslateFromLmbcs(nullptr, text.data(), static_cast<DWORD>(text.size()),
                                     back.data(), static_cast<DWORD>(back.size()), CSET_UTF8));
      text = back;
    }
    // Python's \s does not match a NUL, so without this step the marks would stay in the text and
    // count as differences.
    std::replace(text.begin(), text.end(), '\0', '\n');  // the line ends the reader marks
    // The number of pairs so far is a free index, because each text written here is followed by
    // one new pair.
    const std::string out = data_.File("text" + std::to_string(pairs.size()) + ".html");
    testing::WriteFile(out, text);
    pairs.push_back(message_path + ":" + out);
  };
  for (const Case& c : cases) {
    Store(c.message);
    const std::string path = data_.File("case" + std::to_string(pairs.size()) + ".eml");
    // Python parses the raw message by itself, so it is written to disk as well as stored in the
    // note.
    testing::WriteFile(path, c.message);
    take(path, c.what);
  }
  // Prints one line per message: the charset of its first HTML part, else of its first plain one,
  // or an empty line without either. This only selects messages; the comparing script chooses the
  // part again by its own rule.
  const std::string charsets = R"PY(
import sys
from email import policy
from email.parser import BytesParser
for path in sys.argv[1:]:
    msg = BytesParser(policy=policy.default).parse(open(path, 'rb'))
    sets = [p.get_content_charset() or 'us-ascii' for kind in ('html', 'plain') for p in msg.walk()
            if p.get_content_type() == 'text/' + kind][:1]
    print(sets[0].lower() if sets else '')
)PY";
  const std::vector<std::string> files = testing::CorpusMailMessages();
  if (!files.empty()) {
    std::istringstream sets(Python(charsets, files));
    std::string charset;
    for (const std::string& file : files) {
      // Read before the test that may skip the file, because every file has a line and skipping
      // one would shift the sets of all later files.
      std::getline(sets, charset);
      if (charset != "utf-8" && charset != "us-ascii" && charset != "iso-8859-1") continue;
      Store(testing::ReadFile(file));
      take(file, file);
    }
  }
  // The mail helpers come first, since the second script uses their imports and leaves(). Python()
  // is not used here because it would report exit code 77 as a failure, while the script uses that
  // code to say html5lib is missing.
  std::vector<std::string> args = {"-c", std::string(kMailLeaves) + kTextAsPython};
  args.insert(args.end(), pairs.begin(), pairs.end());
  const testing::ProgramRun run = testing::RunProgram(PythonProgram(), args);
  if (run.code == 77) GTEST_SKIP() << "html5lib is not installed";
  ASSERT_EQ(run.code, 0) << run.err;
  // The search starts before the final line end, so it finds the end of the line above: "a\nb\n"
  // gives "b\n". With a single line nothing is found, npos + 1 wraps to 0, and the whole output is
  // taken.
  const std::string last = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
  // Differences are printed before the line of counts, so the output is as long as its last line
  // only if there were none.
  EXPECT_EQ(run.out.size(), last.size()) << run.out;  // no line of difference
  // Without this, a run in which every part was left out of the comparison would pass as well.
  for (const char* charset : {"iso-8859-1=", "us-ascii=", "utf-8="})
    EXPECT_NE(last.find(charset), std::string::npos) << last;
  std::printf("parts compared: %s", last.c_str());
}

// Each byte 0xb7 grows into the eight characters of &middot;, so 60,000 bytes must come out as
// exactly 480,000 characters, with none lost or cut off.
TEST_F(MimeImport, SixtyThousandHighBytesInAnAsciiPartStayBounded) {
  Store("Content-Type: text/html; charset=us-ascii\r\n\r\n" + std::string(60000, '\xb7'));
  STATUS status = 0;
  const std::string text = Text("text/html", &status);
  EXPECT_EQ(status, NOERROR);
  std::string want;
  for (int i = 0; i < 60000; ++i) want += "&middot;";
  // Compared inside EXPECT_TRUE so that a failure prints the length and not two strings of nearly
  // half a megabyte.
  EXPECT_TRUE(text == want) << text.size();
}

// Runs the attachment, image and text importers over one broken part. Each must report the
// corruption in its status and hand back nothing.
TEST_F(MimeImport, DamagedPartsAreRefusedByEveryReader) {
  NewNote();
  // Appended directly as an item, since StoreMimeMessage would build its parts from a message. The
  // length is given because the value contains NUL bytes.
  ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_MIME_PART, "\x02\x00\x02\x00", 4), NOERROR);
  testing::LogCapture log;
  EXPECT_EQ(ImportMimeAttachments(note_, "Body", data_.File("d").c_str(), &session_), ERR_QV_CORRUPT);
  // Starts at success, so the check fails if the importer returns null without reporting why.
  STATUS status = 0;
  EXPECT_EQ(ImportMimeImages(note_, "Body", nullptr, &status, &session_), nullptr);
  EXPECT_EQ(status, ERR_QV_CORRUPT);
  EXPECT_EQ(Text("text/html", &status), "");
  EXPECT_EQ(status, ERR_QV_CORRUPT);
  EXPECT_TRUE(log.Contains("Damaged MIME part 1 of note")) << log.Text();
  // The importer may or may not have made the folder before it met the damage; what counts is that
  // no file is in it.
  EXPECT_FALSE(fs::exists(data_.File("d")) && !FolderFiles(data_.File("d")).empty());
}

}  // namespace
}  // namespace qv::media_testing
