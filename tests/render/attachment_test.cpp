// Attachment hotspots: the note, the reference forms with their icon parts
// and numbers, the server link, the EPUB icon names, the gates, the images
// at the bottom; damaged hotspot data; and run09's attachment hotspot.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VexilCollection.h"
#include "VexilRTChunk.h"
#include "core/tracked.h"
#include "item/chunk_context.h"
#include "platform/nsf.h"
#include "platform/status.h"

#include "render/hotspots/attachment_hotspot.h"
#include "render/link_records.h"
#include "render/stream_test_support.h"
#include "support/python.h"

namespace qv {
namespace {

using testing::Then;
using testing::kPlainOptions;
using testing::HostRecord;
using testing::HotspotBegin;
using testing::HotspotEnd;
using testing::ReadAnchors;
using testing::StreamRender;
using testing::TextRun;

// An attachment hotspot (0xFFA9 of type 4) naming stored and file name,
// its content a text that stands for the icon, and its 0xAA end.
std::vector<HostRecord> Attachment(const std::string& stored, const std::string& file = "",
                                   WORD type = 4) {
  const std::string data = stored + std::string(1, '\0') + file + std::string(1, '\0');
  return {HotspotBegin(0xFFA9, type, 0x10008, data), TextRun("[icon]"), HotspotEnd(0xAA)};
}
struct Case {
  const char* name;
  std::string options;
  int mime;  // a MIME-part generation
  std::vector<HostRecord> records;
  std::string expected;
  WORD count;  // attachment icons numbered
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    StreamRender r(kPlainOptions + c.options);
    r.p()->mime_part_mode = c.mime;
    ASSERT_EQ(r.Render(c.records), 0);
    EXPECT_EQ(r.Out(), c.expected);
    EXPECT_EQ(r.p()->graphic.attachment_count, c.count);
  }
}

const std::string kNote = "<i>(Attached file: 'report.pdf')</i>[icon]";

TEST(Attachments, Notes) {
  RunCases({
      {"the default note", "", 0, Attachment("report.pdf"), kNote, 0},
      {"the file name shown", "", 0, Attachment("ATT1234", "report.pdf"), kNote, 0},
      {"HideAttachments= hides the note", "HideAttachments=Yes", 0, Attachment("report.pdf"),
       "[icon]", 0},
      {"IGNORE writes nothing for the file", "AttachmentHandling=IGNORE", 0,
       Attachment("report.pdf"), "[icon]", 0},
      {"NAME names the file", "AttachmentHandling=NAME", 0, Attachment("report.pdf"),
       "<i>(See attached file: 'report.pdf')</i>[icon]", 0},
      {"NAME hidden", "AttachmentHandling=NAME HideAttachments=Yes", 0,
       Attachment("report.pdf"), "[icon]", 0},
      {"a name's markup is escaped", "", 0, Attachment("a<b>&\"c'.txt"),
       "<i>(Attached file: 'a&lt;b&gt;&amp;&quot;c'.txt')</i>[icon]", 0},
      {"no data: the icon alone", "", 0,
       {HotspotBegin(0xFFA9, 4, 0x10008, ""), TextRun("[icon]"), HotspotEnd(0xAA)}, "[icon]", 0},
      {"the old type 10", "", 0, Attachment("report.pdf", "", 10), kNote, 0},
  });
}

// The four reference rows: in a MIME generation the file travels as a part
// (its icon numbered) unless links are asked for without XPage=; outside
// one a link to the file with its icon, or the note.
TEST(Attachments, ReferenceForms) {
  const std::string icon_link =
      "<a href=\"report.pdf\" title=\"report.pdf\"><img border=\"0\" alt=\"report.pdf\" ";
  RunCases({
      {"MIME without AttachmentLinks=", "", 1, Attachment("report.pdf"), kNote, 1},
      {"MIME with AttachmentLinks= and XPage=", "AttachmentLinks=Yes XPage=Yes", 1,
       Attachment("report.pdf"), icon_link + "src=\"cid:ATTIMG_1\"></a>[icon]", 1},
      {"MIME with AttachmentLinks= but no XPage=", "AttachmentLinks=Yes", 1,
       Attachment("report.pdf"), kNote, 0},
      {"outside MIME with AttachmentLinks=", "AttachmentLinks=Yes", 0, Attachment("report.pdf"),
       icon_link + "src=\"ATTIMG_1.gif\"></a>[icon]", 1},
      {"outside MIME without", "", 0, Attachment("report.pdf"), kNote, 0},
      {"icons numbered in the order rendered", "AttachmentLinks=Yes XPage=Yes", 1,
       Then(Attachment("a.txt"), Attachment("b.txt")),
       "<a href=\"a.txt\" title=\"a.txt\"><img border=\"0\" alt=\"a.txt\" src=\"cid:ATTIMG_1\">"
       "</a>[icon]<a href=\"b.txt\" title=\"b.txt\"><img border=\"0\" alt=\"b.txt\" "
       "src=\"cid:ATTIMG_2\"></a>[icon]",
       2},
      {"a stored name a browser would take for a scheme stays a file name",
       "AttachmentLinks=Yes XPage=Yes", 1, Attachment("javascript:alert(1)"),
       "<a href=\"./javascript:alert(1)\" title=\"javascript:alert(1)\"><img border=\"0\" "
       "alt=\"javascript:alert(1)\" src=\"cid:ATTIMG_1\"></a>[icon]",
       1},
  });
}

// The server link: the database's path below the data directory, the
// document's universal id, "$FILE" and the stored name.
TEST(Attachments, ServerLinks) {
  const std::string unid = "00000000000000000000000000000000";
  RunCases({
      {"a link on the server", "AttachmentHandling=SERVER", 0, Attachment("report.pdf"),
       "<a href=\"/0/" + unid + "/$FILE/report.pdf\">[icon]</a>", 0},
      {"the in-place URL directory", "AttachmentHandling=SERVER InPlaceAttachmentURLDirectory=/db",
       0, Attachment("a b&c.pdf"), "<a href=\"/db/0/" + unid + "/$FILE/a b&amp;c.pdf\">[icon]</a>",
       0},
      {"SuppressAttachments= inside an open link closes it", "SuppressAttachments=Yes", 0,
       Then({testing::WebLinkBegin("http://example.com/"), TextRun("see ")},
            Attachment("report.pdf")),
       "<a href=\"http://example.com/\" target=\"_self\">see&nbsp;</a>", 0},
  });
}

// In an EPUB page the server form draws the icon file written beside the
// page, named after the stored name with ".gif".
TEST(Attachments, EpubIconNames) {
  struct IconCase {
    const char* stored;
    const char* icon;
  };
  for (const IconCase& c : std::vector<IconCase>{
           {"photo.gif", "photo.gif.gif"}, {"doc.pdf", "doc.gif"}, {"readme", "readme.gif"}}) {
    SCOPED_TRACE(c.stored);
    StreamRender r(kPlainOptions + "AttachmentHandling=SERVER");
    SetRenderOption(r.p(), ropt::EPubPage, true);
    ASSERT_EQ(r.Render(Attachment(c.stored)), 0);
    EXPECT_NE(r.Out().find(std::string("<img src=\"00000000000000000000000000000000/") + c.icon +
                           "\" alt=\"" + c.stored + "\" style=\"border:none;\""),
              std::string::npos)
        << r.Out();
    EXPECT_EQ(r.Out().find("<a href"), std::string::npos);
  }
}

// Images at the bottom: each image's link leads to its entry in one
// "Attached images" appendix at the render's end, and back.
TEST(Attachments, ImagesAtTheBottom) {
  testing::LogCapture log;
  StreamRender r(kPlainOptions + "AttachmentHandling=SERVER ImageAttachmentsAtBottom=Yes");
  ASSERT_EQ(r.Render(Then(Attachment("a.gif"), Attachment("b.png"))), 0);
  const std::string out = r.Out();
  EXPECT_NE(out.find("<a href=\"#a-gif\" id=\"a-gif-icon\">[icon]</a>"), std::string::npos) << out;
  EXPECT_NE(out.find("<a href=\"#b-png\" id=\"b-png-icon\">[icon]</a>"), std::string::npos) << out;
  std::size_t headers = 0;
  for (std::size_t at = out.find("Attached images"); at != std::string::npos;
       at = out.find("Attached images", at + 1)) {
    ++headers;
  }
  EXPECT_EQ(headers, 1u);
  const testing::AnchorRead read = testing::ReadAnchors(out);
  if (!read.read) GTEST_SKIP() << "html5lib is not installed";
  EXPECT_EQ(read.errors, std::vector<std::string>{});
  for (const char* id : {"a-gif", "a-gif-icon", "b-png", "b-png-icon"}) {
    EXPECT_NE(std::find(read.ids.begin(), read.ids.end(), id), read.ids.end()) << id;
  }
  EXPECT_EQ(r.p()->graphic.attachment_appendix, nullptr);
}

TEST(Attachments, DamagedData) {
  struct Bad {
    const char* name;
    HostRecord record;
  };
  const std::vector<Bad> cases = {
      {"a data length past the record", HotspotBegin(0xFFA9, 4, 8, "a.txt", 60000)},
      {"names without NUL", HotspotBegin(0xFFA9, 4, 8, "abc")},
      {"a stored name of 300 bytes", HotspotBegin(0xFFA9, 4, 8, std::string(300, 'a'))},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* options : {"", "AttachmentHandling=SERVER", "AttachmentLinks=Yes"}) {
      StreamRender r(kPlainOptions + options);
      ASSERT_EQ(r.Render({c.record, TextRun("[icon]"), HotspotEnd(0xAA), TextRun("!")}), 0);
      EXPECT_NE(r.Out().find("[icon]"), std::string::npos);
      EXPECT_NE(r.Out().find("!"), std::string::npos);
    }
  }
}

// The disk form: a note with attached files, rendered into a fresh
// attachment directory inside a work folder.
class DiskAttachments : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DbCreate("files.nsf", "Files", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("files.nsf", &db_), NOERROR);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
    work_ = data_.File("work");
    dir_ = work_ + "/att";
    ASSERT_EQ(::mkdir(work_.c_str(), 0755), 0);
  }
  void TearDown() override {
    if (note_ != NULLHANDLE) NoteClose(note_);
    if (db_ != NULLHANDLE) DbClose(db_);
  }
  // Attaches bytes under the stored name.
  void Attach(const std::string& stored, const std::string& bytes) {
    const std::string source = data_.File("source.bin");
    std::FILE* f = std::fopen(source.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    ASSERT_EQ(AttachFile(note_, "$FILE", source.c_str(), stored.c_str(), 0), NOERROR);
    std::remove(source.c_str());
  }
  std::string Render(const std::string& options, const std::vector<HostRecord>& records,
                     bool stream = false) {
    StreamRender r(kPlainOptions + "AttachmentHandling=DISK AttachmentDirectory=" + dir_ + " " +
                   options);
    if (stream) {
      r.rc().OpenStream();
      r.p()->flush_threshold = 2000;
    }
    r.item().noteHandle = note_;
    EXPECT_EQ(r.Render(records), 0);
    r.item().noteHandle = NULLHANDLE;
    return r.All();
  }
  // The document's universal id as its 32 hexadecimal digits.
  std::string UnidText() {
    ORIGINATORID oid{};
    NoteGetInfo(note_, _NOTE_OID, &oid);
    char u[40];
    std::snprintf(u, sizeof u, "%08lX%08lX%08lX%08lX",
                  static_cast<unsigned long>(oid.File.Innards[1]),
                  static_cast<unsigned long>(oid.File.Innards[0]),
                  static_cast<unsigned long>(oid.Note.Innards[1]),
                  static_cast<unsigned long>(oid.Note.Innards[0]));
    return u;
  }
  // Every entry below the work folder, as paths relative to it.
  std::vector<std::string> Entries() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(work_, ec)) {
      out.push_back(e.path().string().substr(work_.size() + 1));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  testing::TempDataDir data_;
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
  std::string work_;
  std::string dir_;
};

TEST_F(DiskAttachments, FilesStayInTheirDirectory) {
  struct DiskCase {
    const char* name;
    std::string stored;
    std::string expected;            // the markup
    std::vector<std::string> files;  // below the work folder afterwards
  };
  const std::string note = "<i>(Attached file: '";
  const std::vector<DiskCase> cases = {
      {"a plain name", "report.pdf", "<a href=\"./report.pdf\">[icon]</a>", {"att", "att/report.pdf"}},
      // ".._.._x" once the separators are gone: a dot file, no file of ours.
      {"backslashes up", "..\\..\\x", note + "..\\..\\x')</i>[icon]", {"att"}},
      {"a dot file", ".htaccess", note + ".htaccess')</i>[icon]", {"att"}},
      {"backslashes inside", "a\\..\\x", "<a href=\"./a_.._x\">[icon]</a>", {"att", "att/a_.._x"}},
      {"an absolute path", "/etc/passwd", "<a href=\"./_etc_passwd\">[icon]</a>",
       {"att", "att/_etc_passwd"}},
      {"a bar ends the name", "a|b", "<a href=\"./a\">[icon]</a>", {"att", "att/a"}},
      {"the parent", "..", note + "..')</i>[icon]", {"att"}},
      {"a name of 300 bytes is not the stored one", std::string(300, 'a'),
       note + std::string(255, 'a') + "')</i>[icon]", {"att"}},
  };
  for (const DiskCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    NoteClose(note_);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
    const std::string bytes = std::string("bytes of ") + c.name + std::string(1, '\0') + "\r\n";
    Attach(c.stored, bytes);
    testing::LogCapture log;
    EXPECT_EQ(Render("", Attachment(c.stored)), c.expected);
    EXPECT_EQ(Entries(), c.files);
    if (c.files.size() > 1) {
      EXPECT_EQ(testing::ReadFile(work_ + "/" + c.files[1]), bytes);
    } else {
      EXPECT_TRUE(log.Contains("PXMLH: the attachment at record")) << log.Text();
    }
  }
}

TEST_F(DiskAttachments, AFileMissingOrNotWritableLeavesTheNote) {
  Attach("report.pdf", "abc");
  const std::vector<HostRecord> records = Then(Attachment("other.pdf"), {TextRun("after")});
  testing::LogCapture log;
  EXPECT_EQ(Render("", records), "<i>(Attached file: 'other.pdf')</i>[icon]after");
  EXPECT_TRUE(log.Contains("it is not attached to the document")) << log.Text();
  // A directory of 4,000 bytes: no path fits.
  const std::string long_dir = dir_ + "/" + std::string(4000 - dir_.size() - 1, 'd');
  StreamRender r(kPlainOptions + "AttachmentHandling=DISK AttachmentDirectory=" + long_dir);
  r.item().noteHandle = note_;
  testing::LogCapture long_log;
  ASSERT_EQ(r.Render(Attachment("report.pdf")), 0);
  r.item().noteHandle = NULLHANDLE;
  EXPECT_EQ(r.Out().find("<a "), std::string::npos) << r.Out();
  EXPECT_NE(r.Out().find("<i>(Attached file: 'report.pdf')</i>"), std::string::npos) << r.Out();
  EXPECT_TRUE(long_log.Contains("PXMLH: the attachment at record")) << long_log.Text();
  EXPECT_EQ(Entries(), std::vector<std::string>{"att"});
}

// Damaged hotspot data in the disk form, with files of the names the data
// may be read as attached: nothing is written outside the attachment
// directory, and the rest of the body follows.
TEST_F(DiskAttachments, DamagedDataWritesNothingOutsideTheDirectory) {
  for (const char* name : {"a.txt", "abc", "..", "a"}) Attach(name, "bytes");
  struct Bad {
    const char* name;
    HostRecord record;
  };
  const std::vector<Bad> cases = {
      {"a data length past the record", HotspotBegin(0xFFA9, 4, 8, "a.txt", 60000)},
      {"names without NUL", HotspotBegin(0xFFA9, 4, 8, "abc")},
      {"a name of 300 bytes", HotspotBegin(0xFFA9, 4, 8, std::string(300, 'a'))},
      {"the parent without NUL", HotspotBegin(0xFFA9, 4, 8, "..")},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    testing::LogCapture log;
    const std::string out = Render("", {c.record, TextRun("[icon]"), HotspotEnd(0xAA), TextRun("!")});
    EXPECT_NE(out.find("[icon]"), std::string::npos) << out;
    EXPECT_NE(out.find("!"), std::string::npos) << out;
    for (const std::string& entry : Entries())
      EXPECT_TRUE(entry == "att" || entry.rfind("att/", 0) == 0) << entry;
  }
}

// The file's name below the attachment directory: its own, or the
// document's unique id as folder or prefix, with AttachmentUNIDFldAsFolder=
// a folder of the item's name inside the document's folder.
TEST_F(DiskAttachments, FileNamingOptions) {
  const std::string U = UnidText();
  Attach("report.pdf", "abc");
  struct NamingCase {
    const char* name;
    const char* options;
    const char* item;       // the rendered item's name
    std::string relative;   // the file below the attachment directory
  };
  const std::vector<NamingCase> cases = {
      {"its own name", "", "Body", "report.pdf"},
      {"the document's folder", "AttachmentUNIDAsFolder=Yes", "Body", U + "/report.pdf"},
      {"the document's prefix", "AttachmentUNIDAsPrefix=Yes", "Body", U + "_report.pdf"},
      {"a folder per item", "AttachmentUNIDFldAsFolder=Yes", "Body", U + "/Body/report.pdf"},
      {"an item name with separators", "AttachmentUNIDFldAsFolder=Yes", "x/../y", U + "/x_.._y/report.pdf"},
      {"an item name that would be a dot folder", "AttachmentUNIDFldAsFolder=Yes", "../x/y", U + "/item/report.pdf"},
      {"an item name that names no folder", "AttachmentUNIDFldAsFolder=Yes", "..", U + "/item/report.pdf"},
  };
  for (const NamingCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    StreamRender r(kPlainOptions + "AttachmentHandling=DISK AttachmentDirectory=" + dir_ + " " +
                   c.options);
    r.item().noteHandle = note_;
    std::string item_name = c.item;
    r.item().itemName = item_name.data();
    ASSERT_EQ(r.Render(Attachment("report.pdf")), 0);
    r.item().noteHandle = NULLHANDLE;
    r.item().itemName = nullptr;
    EXPECT_EQ(r.Out(), "<a href=\"./" + c.relative + "\">[icon]</a>");
    EXPECT_EQ(testing::ReadFile(dir_ + "/" + c.relative), "abc");
  }
}

// The names event of an attached file goes to the bound collection's host,
// else the chunk's: "File", its extension and its file name where that
// differs from the stored one; the path and URL the host returns are the
// ones used, and a returned name of 512 bytes or more writes no file.
std::string g_file_names;
std::string g_file_path_answer;
void CollectionFileNames(VexilCollection* collection, const char* names, const char*, const char*) {
  g_file_names = names;
  collection->answerText1 = g_file_path_answer.data();
  collection->answerText2 = nullptr;
}
void ChunkFileNames(VexilRTChunk* chunk, const char* names, const char*, const char*) {
  g_file_names = names;
  chunk->SetEventRetString(1, g_file_path_answer.data(),
                           static_cast<WORD>(g_file_path_answer.size()));
}

TEST_F(DiskAttachments, NamesEventOfTheCollectionElseTheChunk) {
  Attach("report.pdf", "abc");
  struct NamesCase {
    const char* name;
    bool collection;
    std::string answer;  // the host's path
    std::string file;    // the hotspot's file name
    const char* names;   // what the host heard
    bool written;
  };
  const std::string own = dir_ + "/mine/r.pdf";
  const std::vector<NamesCase> cases = {
      {"collection", true, own, "", "File,pdf", true},
      {"chunk", false, own, "", "File,pdf", true},
      {"a file name of its own", true, own, "Report 2.pdf", "File,pdf,Report 2.pdf", true},
      {"a path of 600 bytes", true, dir_ + "/" + std::string(600, 'p'), "", "File,pdf", false},
  };
  for (const NamesCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    StreamRender r(kPlainOptions + "AttachmentHandling=DISK RaiseNamesEvent=File "
                   "AttachmentDirectory=" + dir_);
    VexilCollection collection(&r.rc().session());
    VexilRTChunk chunk(&r.rc().session(), &r.item());
    collection.QueryExportNames = CollectionFileNames;
    chunk.context->queryExportNames = ChunkFileNames;
    if (c.collection) r.p()->collection = &collection;
    else r.p()->chunk = &chunk;
    g_file_names.clear();
    g_file_path_answer = c.answer;
    r.item().noteHandle = note_;
    testing::LogCapture log;
    ASSERT_EQ(r.Render(Attachment("report.pdf", c.file)), 0);
    r.item().noteHandle = NULLHANDLE;
    r.p()->collection = nullptr;
    r.p()->chunk = nullptr;
    collection.answerText1 = nullptr;
    EXPECT_EQ(g_file_names, c.names);
    if (c.written) {
      EXPECT_EQ(testing::ReadFile(own), "abc");
    } else {
      EXPECT_TRUE(log.Contains("too long")) << log.Text();
      EXPECT_FALSE(std::filesystem::exists(own));
    }
    for (WORD slot = 1; slot <= kEventRetStringSlots; ++slot) chunk.CleanupEventRetString(slot);
  }
}

// A symbolic link where the file goes is replaced; what it points at stays.
TEST_F(DiskAttachments, ASymbolicLinkAtThePathIsReplaced) {
  Attach("report.pdf", "new bytes");
  ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
  const std::string victim = work_ + "/victim";
  {
    std::FILE* f = std::fopen(victim.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("keep me", f);
    std::fclose(f);
  }
  ASSERT_EQ(::symlink(victim.c_str(), (dir_ + "/report.pdf").c_str()), 0);
  EXPECT_EQ(Render("", Attachment("report.pdf")), "<a href=\"./report.pdf\">[icon]</a>");
  EXPECT_EQ(testing::ReadFile(victim), "keep me");
  struct stat st{};
  ASSERT_EQ(::lstat((dir_ + "/report.pdf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(testing::ReadFile(dir_ + "/report.pdf"), "new bytes");
}

// Images at the bottom with DataImages=: the appendix's place holders are
// filled with each image's base64 text, which decodes to its bytes, in the
// order of the page and whatever the render's destination: the buffer
// alone, the caller's stream, or a quoted-printable part (where a base64
// "=" written as it stands would be read as an escape).
TEST_F(DiskAttachments, ImagesAtTheBottomCarryTheirBytes) {
  const std::string gif = std::string("GIF89a\x01\x00\x01\x00", 10) + std::string(40, '\x7f');
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x01');
  Attach("one.gif", gif);
  Attach("two.png", png);
  struct Destination {
    const char* name;
    const char* options;
    bool stream;
    bool quoted_printable;
  };
  const Destination destinations[] = {
      {"the buffer alone", "", false, false},
      {"the caller's stream", "", true, false},
      {"a quoted-printable part", "ContentTransferEncoding=quoted-printable", true, true},
  };
  for (const Destination& d : destinations) {
    SCOPED_TRACE(d.name);
    std::string out =
        Render(std::string("ImageAttachmentsAtBottom=Yes DataImages=Yes ") + d.options,
               Then(Attachment("one.gif"), Attachment("two.png")), d.stream);
    if (d.quoted_printable) {
      const testing::ReaderResult plain = testing::RunReader("qp", out);
      if (plain.code == 77) GTEST_SKIP() << "python is not installed";
      ASSERT_EQ(plain.code, 0);
      out = plain.out;
    }
    EXPECT_EQ(out.find("<["), std::string::npos) << out;
    std::size_t headers = 0;
    for (std::size_t at = out.find("Attached images"); at != std::string::npos;
         at = out.find("Attached images", at + 1)) {
      ++headers;
    }
    EXPECT_EQ(headers, 1u);
    const std::vector<std::pair<std::string, std::string>> images = {{"image/gif", gif},
                                                                     {"image/png", png}};
    for (const auto& [type, bytes] : images) {
      SCOPED_TRACE(type);
      const std::string lead = "data:" + type + ";base64,";
      const std::size_t at = out.find(lead);
      ASSERT_NE(at, std::string::npos) << out;
      const std::size_t end = out.find('"', at);
      const testing::ReaderResult decoded =
          testing::RunReader("b64", out.substr(at + lead.size(), end - at - lead.size()));
      if (decoded.code == 77) GTEST_SKIP() << "python is not installed";
      EXPECT_EQ(decoded.out, bytes) << out;
    }
    const testing::AnchorRead read = testing::ReadAnchors(out);
    if (!read.read) GTEST_SKIP() << "html5lib is not installed";
    EXPECT_EQ(read.errors, std::vector<std::string>{});
    for (const char* id : {"one-gif", "one-gif-icon", "two-png", "two-png-icon"}) {
      EXPECT_NE(std::find(read.ids.begin(), read.ids.end(), id), read.ids.end()) << id;
    }
  }
}

// An image that does not fit a render without a destination fails the
// render: the text is never given back with its place holder empty.
TEST_F(DiskAttachments, ImagesAtTheBottomThatDoNotFitFailTheRender) {
  Attach("big.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(60000, '\x02'));
  StreamRender r(kPlainOptions + "AttachmentHandling=DISK AttachmentDirectory=" + dir_ +
                     " ImageAttachmentsAtBottom=Yes DataImages=Yes",
                 "HTML", 16384);
  r.item().noteHandle = note_;
  testing::LogCapture log;
  EXPECT_NE(r.Render(Attachment("big.png")), 0);
  r.item().noteHandle = NULLHANDLE;
  EXPECT_TRUE(log.Contains("could not be written at the bottom")) << log.Text();
}

// Without DataImages= the appendix's place holders are copied as they are.
TEST(Attachments, PlaceHoldersStayWithoutDataImages) {
  StreamRender r(kPlainOptions);
  ASSERT_EQ(r.Render({TextRun("x")}), 0);
  GraphicState& g = r.p()->graphic;
  const std::string text = "<p><[a.gif]></p>";
  g.attachment_appendix = static_cast<char*>(QV_ALLOC(&r.rc().session(), 64, 1));
  std::memcpy(g.attachment_appendix, text.c_str(), text.size() + 1);
  g.attachment_appendix_length = static_cast<DWORD>(text.size());
  g.attachment_appendix_capacity = 64;
  ASSERT_EQ(WriteAttachmentAppendix(r.p()), 0);
  EXPECT_EQ(r.Out(), "x" + text);
  EXPECT_EQ(g.attachment_appendix, nullptr);
}

// run09's attachment hotspot (type 4, "outline_template.c", its icon an
// old bitmap) in a note holding that file, in each form: the note in MIME
// output without an icon; the server link, whose href urllib splits into
// the database path, "0", the document's universal id, "$FILE" and the
// stored name; DISK, whose file holds the attachment's bytes and whose
// href, resolved against the page, names that file (the default URL
// directory "." with the page in the attachment directory, a relative one
// with the page beside it); the caption table and figure. Where a form
// draws the icon its old bitmap is shown (as the GIF it converts to) and
// nothing is left out. html5lib reads every page without error, xmllint
// the XHTML, and headless Chromium loads every page.
TEST_F(DiskAttachments, CorpusAttachmentHotspot) {
  const std::string run09 = testing::CorpusRun("run09-");
  if (run09.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  const std::string bytes = "/* outline template */\r\nint main(void) { return 0; }\r\n";
  Attach("outline_template.c", bytes);
  const std::string disk = "AttachmentHandling=DISK AttachmentDirectory=" + dir_;
  struct Form {
    const char* name;
    std::string options;
    int mime;
    std::string expected;     // a piece of the output
    bool icon;                // the form draws the icon
    std::string page;         // the page a DISK href is resolved against
    const char* generation = "HTML";
  };
  const std::vector<Form> forms = {
      {"the note in MIME output", "", 1, "<i>(Attached file: 'outline_template.c')</i>", false, ""},
      {"NAME", "AttachmentHandling=NAME", 1, "<i>(See attached file: 'outline_template.c')</i>",
       false, ""},
      {"the server link", "AttachmentHandling=SERVER", 0, "/$FILE/outline_template.c\"", true, ""},
      {"DISK", disk, 0, "<a href=\"./outline_template.c\">", true, dir_ + "/page.html"},
      {"DISK with a URL directory", disk + " AttachmentURLDirectory=att", 0,
       "<a href=\"att/outline_template.c\">", true, work_ + "/page.html"},
      {"DISK in XHTML", disk + " UseXMLEntities=Yes", 0, "<a href=\"./outline_template.c\">", true,
       dir_ + "/page.html", "XHTML"},
      {"a caption table", "AttachmentHandling=SERVER UseAttachCaption=Yes", 0,
       "<table class=\"RTAttach\"", true, ""},
      {"a caption figure", "AttachmentHandling=SERVER UseAttachCaption=Fig", 0,
       "<figure class=\"RTAttach\"", true, ""},
  };
  const std::string pages = data_.File("pages");
  std::filesystem::create_directories(pages);
  std::vector<std::string> xhtml;
  for (size_t f = 0; f < forms.size(); ++f) {
    const Form& form = forms[f];
    SCOPED_TRACE(form.name);
    testing::LogCapture log;
    StreamRender r(kPlainOptions + form.options, form.generation);
    r.rc().OpenStream();
    r.p()->flush_threshold = kFlushMimeOutput;
    r.p()->mime_part_mode = form.mime;
    r.item().noteHandle = note_;
    const std::vector<HostRecord> records = testing::HostRecords(&r.item(), run09);
    ASSERT_EQ(r.RenderWithDefinitions(records), 0);
    r.item().noteHandle = NULLHANDLE;
    EXPECT_EQ(r.p()->stream.left_out_count, 0u) << log.Text();
    const std::string out = r.All();
    EXPECT_NE(out.find(form.expected), std::string::npos) << out.substr(0, 2000);
    // The icon's picture stands in the link (or caption) the form opens.
    const size_t opened = out.find(form.expected);
    const size_t img = opened == std::string::npos ? opened : out.find("<img", opened);
    EXPECT_EQ(img != std::string::npos && img < out.find("</a>", opened), form.icon)
        << out.substr(opened == std::string::npos ? 0 : opened, 1000);
    const testing::AnchorRead read = ReadAnchors(out);
    if (read.read) EXPECT_EQ(read.errors, std::vector<std::string>{});
    std::string href;
    for (const testing::Anchor& a : read.anchors)
      if (a.Attr("href").find("outline_template.c") != std::string::npos) href = a.Attr("href");
    if (form.options == "AttachmentHandling=SERVER") {
      // The path's last segments as urllib splits them.
      const testing::ProgramRun split = testing::RunProgram(
          testing::Python(), {"-c",
                              "import sys, urllib.parse\n"
                              "print('\\n'.join(urllib.parse.urlsplit(sys.argv[1]).path.split('/')[-4:]))",
                              href});
      ASSERT_EQ(split.code, 0) << split.err;
      EXPECT_EQ(split.out, "0\n" + UnidText() + "\n$FILE\noutline_template.c\n") << href;
    }
    if (!form.page.empty()) {
      // The file the href names, resolved against the page as a browser
      // does, holds the attachment's bytes.
      const testing::ProgramRun resolved = testing::RunProgram(
          testing::Python(),
          {"-c",
           "import sys, urllib.parse, urllib.request\n"
           "u = urllib.parse.urljoin('file://' + urllib.request.pathname2url(sys.argv[1]), sys.argv[2])\n"
           "sys.stdout.write(urllib.request.url2pathname(urllib.parse.urlsplit(u).path))",
           form.page, href});
      ASSERT_EQ(resolved.code, 0) << resolved.err;
      EXPECT_EQ(testing::ReadFile(resolved.out), bytes) << href << " -> " << resolved.out;
    }
    const std::string page = pages + "/" + std::to_string(f) + ".html";
    if (std::string(form.generation) == "XHTML") {
      testing::WriteFile(page, "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><div>" + out +
                                   "</div></body></html>");
      xhtml.push_back(page);
    } else {
      testing::WriteFile(page, "<!DOCTYPE html><html><body>" + out + "</body></html>");
    }
  }
  EXPECT_EQ(testing::ReadFile(dir_ + "/outline_template.c"), bytes);
  if (std::filesystem::exists("/usr/bin/xmllint")) {
    std::vector<std::string> args = {"--noout"};
    args.insert(args.end(), xhtml.begin(), xhtml.end());
    const testing::ProgramRun lint = testing::RunProgram("/usr/bin/xmllint", args);
    EXPECT_EQ(lint.code, 0) << lint.err.substr(0, 2000);
  }
  const testing::ReaderResult chromium = testing::RunChecker({"chromium-many", pages});
  if (chromium.code == 77) GTEST_SKIP() << "chromium is absent";
  ASSERT_EQ(chromium.code, 0) << chromium.out << chromium.err;
  const nlohmann::json shown = nlohmann::json::parse(chromium.out);
  ASSERT_EQ(shown.size(), forms.size()) << chromium.out;
  for (const auto& [name, text] : shown.items()) {
    EXPECT_EQ(text.get<std::string>().rfind("ERR", 0), std::string::npos) << name << ": " << text;
    EXPECT_NE(text.get<std::string>().find("KnownLimitationsandUsageRestrictions"), std::string::npos)
        << name;
  }
}

}  // namespace
}  // namespace qv
