// Attachment links of the HTML import: addresses naming a file attached to
// the note being written become file hotspots again, with the file's icon
// drawn (Pillow opens it at the size its image header gives); other
// addresses stay URL links; an exported icon attachment is removed only on
// an editor's page and only by its exact name. The page rendered again
// names the file under its caption; URL links come back as they went in
// (html5lib).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "attachment_names.h"
#include "html_import_support.h"
#include "htmlimport/html_import.h"
#include "item/chunk_context.h"
#include "media/mime_import.h"
#include "picture_records.h"
#include "platform/nsf.h"
#include "records/layouts.h"
#include "support/host_records.h"
#include "support/python.h"
#include "support/qvdb/run_here.h"

namespace qv {
// The attachment lookup of the media layer (its header's name sizes clash
// with the renderer's, which this test's support includes).
int FindAttachmentByName(NOTEHANDLE note, char* name, int take_first, int translate);
STATUS ReadAttachedFile(NOTEHANDLE note, const char* name, char** data, DWORD* size,
                        int delete_item);
}  // namespace qv

namespace qv::testing {
namespace {

using json = nlohmann::json;

struct FileHotspot {
  WORD type = 0;
  std::string name;
  std::string caption;
};

std::vector<FileHotspot> FileHotspots(const std::string& body) {
  std::vector<FileHotspot> out;
  namespace H = layout::CDHOTSPOTBEGIN;
  for (const HostRecord& r : StoredRecords(body)) {
    if (r.signature != SIG_CD_HOTSPOTBEGIN || r.bytes.size() < H::kStoredSize) continue;
    FileHotspot h;
    WORD data_length = 0;
    std::memcpy(&h.type, r.bytes.data() + H::kStoredTypeAt, 2);
    std::memcpy(&data_length, r.bytes.data() + H::kStoredDataLengthAt, 2);
    EXPECT_LE(H::kStoredSize + data_length, r.bytes.size());
    const std::string data(r.bytes.begin() + H::kStoredSize,
                           r.bytes.begin() + H::kStoredSize + data_length);
    h.name = data.substr(0, data.find('\0'));
    const size_t second = data.find('\0') + 1;
    h.caption = second < data.size() ? data.substr(second, data.find('\0', second) - second) : "";
    out.push_back(h);
  }
  return out;
}

class AttachmentLinkTest : public HtmlImportTest {
 protected:
  void SetUp() override {
    HtmlImportTest::SetUp();
    const std::string path = data_.File("chunk.nsf");
    ASSERT_EQ(DbCreate(path.c_str(), "chunk", nullptr), NOERROR);
    ASSERT_EQ(DbOpen(path.c_str(), &db_), NOERROR);
  }
  // A fresh item whose note holds the files (name, bytes).
  VexilRTItem* ItemWith(const std::vector<std::pair<std::string, std::string>>& files) {
    VexilRTItem* item = FreshItem();
    for (const auto& [name, bytes] : files) {
      const std::string file = data_.File("attach-" + name);
      WriteFile(file, bytes);
      EXPECT_EQ(AttachFile(note_, "$FILE", file.c_str(), name.c_str(), 0), NOERROR);
    }
    return item;
  }
  std::string NoteUnid() {
    ORIGINATORID oid{};
    NoteGetInfo(note_, _NOTE_OID, &oid);
    char text[33];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", static_cast<unsigned>(oid.File.Innards[1]),
                  static_cast<unsigned>(oid.File.Innards[0]),
                  static_cast<unsigned>(oid.Note.Innards[1]),
                  static_cast<unsigned>(oid.Note.Innards[0]));
    return text;
  }
  int Count(WORD signature) {
    int n = 0;
    for (const HostRecord& r : StoredRecords(StoredBody())) n += r.signature == signature ? 1 : 0;
    return n;
  }
  bool HasAttachment(const char* name) {
    char lookup[256];
    std::snprintf(lookup, sizeof lookup, "%s", name);
    return FindAttachmentByName(note_, lookup, 0, 0) != 0;
  }
  // The page rendered into the note's TEXT items "HTMLPage" (a generation
  // that writes attachment links), joined into attachments.html; the
  // items are removed again.
  json RenderedIntoText(VexilRTItem* item, const std::string& options) {
    item->ConvertToHTMLText("HTMLPage", "HTML", options.c_str(), 0, nullptr);
    EXPECT_EQ(item->status, NOERROR);
    std::string page;
    BLOCKID found{};
    BLOCKID value{};
    WORD type = 0;
    DWORD length = 0;
    for (STATUS s = NSFItemInfo(note_, "HTMLPage", 0, &found, &type, &value, &length);
         s == NOERROR; s = NSFItemInfoNext(note_, found, "HTMLPage", 0, &found, &type, &value,
                                           &length)) {
      const char* bytes = static_cast<const char*>(MemLock(value));
      if (length >= 2) page.append(bytes + 2, length - 2);
      MemUnlock(value);
    }
    while (ItemDelete(note_, "HTMLPage", 8) == NOERROR) {
    }
    const std::string out = data_.File("attachments.html");
    WriteFile(out, page);
    const ProgramRun run = RunProgram(
        Python(), {std::string(QV_SOURCE_DIR) + "/tests/htmlimport/link_check.py", "page", out});
    if (run.code == 77) return json();
    EXPECT_EQ(run.code, 0) << run.err;
    return json::parse(run.out);
  }
  json Rendered(VexilRTItem* item, const std::string& options = "") {
    const std::string out = data_.File("attachments.html");
    item->ExportToHTML(out.c_str(), "HTML", options.c_str(), 0, nullptr);
    EXPECT_EQ(item->status, NOERROR);
    const ProgramRun run = RunProgram(
        Python(), {std::string(QV_SOURCE_DIR) + "/tests/htmlimport/link_check.py", "page", out});
    if (run.code == 77) return json();
    EXPECT_EQ(run.code, 0) << run.err;
    return json::parse(run.out);
  }
};

std::string Page(const std::string& body) { return "<html><body><p>" + body + "</p></body></html>"; }

std::string Replaced(std::string text, const std::string& unid) {
  for (size_t at = text.find("{U}"); at != std::string::npos; at = text.find("{U}"))
    text.replace(at, 3, unid);
  return text;
}

TEST_F(AttachmentLinkTest, AddressesOfTheNotesFiles) {
  const std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
  const std::string txt = "plain words\n";
  const std::string server = "/mail/db.nsf/0/{U}/$FILE/";
  const std::string xsp = "xsp/.ibmmodres/domino/OpenAttachment/mail/db.nsf/{U}/Body/";
  const std::string icon = "<img src='/icons/fileatt.gif' alt='report.pdf' border='0'>";
  struct Case {
    const char* what;
    std::string href;
    std::string rest;     // attributes after the href and the content
    std::string options;
    std::string name;     // the file hotspot's file ("": none, a URL link)
    std::string caption;
    bool icon;            // the drawn icon follows
    std::string text;     // the item's text
  };
  const Case cases[] = {
      {"a server path with the exported icon", server + "report.pdf", ">" + icon,
       "AutoAttachFiles=Yes", "report.pdf", "report.pdf", true, ""},
      {"the path's text is the caption, whole", server + "notes.txt", "> notes.txt ",
       "AutoAttachFiles=Yes", "notes.txt", "notes.txt", true, ""},
      {"the picture's alt text replaces the name", "/mail/db.nsf/0/{U}/$File/report.pdf",
       "><img src='x.gif' alt='Q3 report.pdf'>", "AutoAttachFiles=Yes", "report.pdf",
       "Q3 report.pdf", true, ""},
      {"a server attachment address with a title", xsp + "report.pdf",
       " title='Report.PDF'>" + icon, "", "report.pdf", "Report.PDF", true, ""},
      {"a server attachment address around text", xsp + "notes.txt", ">the notes", "",
       "notes.txt", "notes.txt", false, "the notes"},
      {"another note's file", "/mail/db.nsf/0/0123456789ABCDEF0123456789ABCDEF/$FILE/report.pdf",
       ">r", "AutoAttachFiles=Yes", "", "", false, "r"},
      {"a file the note lacks", server + "gone.pdf", ">g", "AutoAttachFiles=Yes", "", "", false,
       "g"},
      {"a path without AutoAttachFiles", server + "report.pdf", ">r", "AutoAttachFiles=No", "",
       "", false, "r"},
      {"an address with a query", server + "report.pdf?OpenElement", ">r", "AutoAttachFiles=Yes",
       "", "", false, "r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VexilRTItem* item = ItemWith({{"report.pdf", pdf}, {"notes.txt", txt}});
    const std::string unid = NoteUnid();
    const std::string href = Replaced(c.href, unid);
    // Under the base path a URL link keeps its address as it stands.
    ASSERT_EQ(ImportTextInto(item, Page("<a href='" + href + "'" + c.rest + "</a>"),
                             "BasePathname=mail/db.nsf " + c.options, nullptr, kImportFull),
              NOERROR);
    const std::string body = StoredBody();
    const std::vector<FileHotspot> files = FileHotspots(body);
    if (c.name.empty()) {
      EXPECT_TRUE(files.empty());
      EXPECT_EQ(Count(SIG_CD_RESOURCE), 1);  // the URL link's
    } else {
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(files[0].type, 4);
      EXPECT_EQ(files[0].name, c.name);
      EXPECT_EQ(files[0].caption, c.caption);
      EXPECT_EQ(Count(SIG_CD_RESOURCE), 0);
    }
    // A file hotspot ends with its own form's end, a URL link with the V4 one.
    EXPECT_EQ(Count(SIG_CD_HOTSPOTEND), c.name.empty() ? 0 : 1);
    EXPECT_EQ(Count(SIG_CD_V4HOTSPOTEND), c.name.empty() ? 1 : 0);
    EXPECT_EQ(StoredText(body), c.text);
    // The files stay attached.
    EXPECT_TRUE(HasAttachment("report.pdf"));
    EXPECT_TRUE(HasAttachment("notes.txt"));
    const std::vector<Picture> pictures = Pictures(body);
    ASSERT_EQ(pictures.size(), c.icon ? 1u : 0u);
    if (c.icon) {
      // The drawn icon is a GIF Pillow opens at its image header's size.
      const std::string gif = data_.File("icon.gif");
      WriteFile(gif, pictures[0].bytes);
      EXPECT_EQ(pictures[0].bytes.substr(0, 3), "GIF");
      const ProgramRun opened = RunProgram(
          Python(), {std::string(QV_SOURCE_DIR) + "/tests/htmlimport/image_check.py", "pictures",
                     gif});
      if (opened.code != 77) {
        ASSERT_EQ(opened.code, 0) << opened.err;
        const json size = json::parse(opened.out)[0];
        ASSERT_FALSE(size.is_null());
        EXPECT_EQ(size[0].get<int>(), pictures[0].headerWidth);
        EXPECT_EQ(size[1].get<int>(), pictures[0].headerHeight);
      }
    }
    // Rendered again, the renderer reads the hotspot as the note's file
    // under its caption; a URL link comes back as it went in.
    const json page = Rendered(item);
    if (page.is_null()) GTEST_SKIP() << "html5lib absent";
    if (!c.name.empty()) {
      // The page's text, its line breaks as blanks.
      std::string html = ReadFile(data_.File("attachments.html"));
      for (char& ch : html) ch = ch == '\n' ? ' ' : ch;
      for (size_t at = html.find("  "); at != std::string::npos; at = html.find("  "))
        html.erase(at, 1);
      EXPECT_NE(html.find("Attached file: '" + c.caption + "'"), std::string::npos) << html;
    } else {
      ASSERT_EQ(page["links"].size(), 1u) << page.dump();
      EXPECT_EQ(page["links"][0]["href"], href);
    }
  }
}

// An exported icon attachment ("<file>.icon.gif") named by the link's
// picture: kept outside an editor's page and under PreserveImageNotes=;
// on an editor's page removed, but only an attachment of exactly that name.
TEST_F(AttachmentLinkTest, ExportedIconAttachments) {
  const std::string gif("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13);
  struct Case {
    const char* what;
    const char* options;
    const char* held;  // the icon attachment the note holds
    bool removed;
  };
  const Case cases[] = {
      {"outside an editor's page", "AutoAttachFiles=Yes", "report.pdf.icon.gif", false},
      {"on an editor's page", "AutoAttachFiles=Yes TormelquisteEditor=yes", "report.pdf.icon.gif",
       true},
      {"on an editor's page keeping picture notes",
       "AutoAttachFiles=Yes TormelquisteEditor=yes PreserveImageNotes=Yes", "report.pdf.icon.gif",
       false},
      {"another name on an editor's page", "AutoAttachFiles=Yes TormelquisteEditor=yes",
       "report_2.pdf.icon.gif", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VexilRTItem* item = ItemWith({{"report.pdf", "%PDF-1.4\n"}, {c.held, gif}});
    const std::string unid = NoteUnid();
    LogCapture log;
    ASSERT_EQ(ImportTextInto(item,
                             Page("<a href='/db.nsf/0/" + unid + "/$FILE/report.pdf'><img src='/db.nsf/0/" +
                                  unid + "/$FILE/report.pdf.icon.gif'></a>"),
                             c.options, nullptr, kImportFull),
              NOERROR);
    const std::vector<FileHotspot> files = FileHotspots(StoredBody());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "report.pdf");
    EXPECT_EQ(HasAttachment(c.held), !c.removed) << log.Text();
    EXPECT_TRUE(HasAttachment("report.pdf"));
  }
}

// The attached files of the mail corpus (text and pictures, read out of
// the messages by Python's email package) on a memo whose body names them
// as file hotspots: rendered with server links, the page imported back into
// the same note gives each file its hotspot and a drawn GIF icon (Pillow
// opens it at its image header's size), the files stay attached with their
// bytes, and rendered again the page links the same files (html5lib). The
// server attachment addresses of the same files come back the same way.
TEST_F(AttachmentLinkTest, MailCorpusFilesComeBackAsTheirHotspots) {
  const std::string mail = CorpusDir("mail");
  if (mail.empty()) GTEST_SKIP() << "no mail corpus";
  const std::string dir = data_.File("mail-files");
  std::filesystem::create_directory(dir);
  const ProgramRun listed = RunProgram(
      Python(),
      {std::string(QV_SOURCE_DIR) + "/tests/htmlimport/mail_attachments.py", "files", mail, dir});
  ASSERT_EQ(listed.code, 0) << listed.err;
  std::vector<std::pair<std::string, std::string>> files;
  for (const json& f : json::parse(listed.out))
    files.emplace_back(f["name"].get<std::string>(), ReadFile(f["file"].get<std::string>()));
  ASSERT_FALSE(files.empty()) << "the mail corpus holds attached files";
  VexilRTItem* item = ItemWith(files);
  const std::string unid = NoteUnid();
  std::string paths;
  std::string addresses;
  for (const auto& [name, bytes] : files) {
    paths += "<a href='/mail/db.nsf/0/" + unid + "/$File/" + name + "'>" + name + "</a> next ";
    addresses += "<a href='xsp/.ibmmodres/domino/OpenAttachment/mail/db.nsf/" + unid + "/Body/" +
                 name + "'><img src='/icons/fileatt.gif' alt='" + name + "'></a> ";
  }
  ASSERT_EQ(ImportTextInto(item, Page(paths), "BasePathname=mail/db.nsf AutoAttachFiles=Yes",
                           nullptr, kImportFull),
            NOERROR);
  ASSERT_EQ(FileHotspots(StoredBody()).size(), files.size());
  const std::string server = "AttachmentHandling=Server";
  // A page file (a generation that leaves attachment links out) steps over
  // each hotspot to its end and keeps the text after it.
  if (Rendered(item, server).is_null()) GTEST_SKIP() << "html5lib absent";
  const std::string file_page = ReadFile(data_.File("attachments.html"));
  size_t nexts = 0;
  for (size_t at = file_page.find("next"); at != std::string::npos;
       at = file_page.find("next", at + 1))
    ++nexts;
  EXPECT_EQ(nexts, files.size()) << file_page;
  const json first = RenderedIntoText(item, server);
  if (first.is_null()) GTEST_SKIP() << "html5lib absent";
  std::vector<std::string> hrefs;
  for (const json& a : first["links"]) hrefs.push_back(a["href"].get<std::string>());
  ASSERT_EQ(hrefs.size(), files.size()) << first.dump();
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string tail = "/0/" + unid + "/$FILE/" + files[i].first;
    ASSERT_GE(hrefs[i].size(), tail.size());
    EXPECT_EQ(hrefs[i].substr(hrefs[i].size() - tail.size()), tail);
  }
  const std::string server_page = ReadFile(data_.File("attachments.html"));

  struct Case {
    const char* what;
    std::string page;
    const char* options;
  };
  const Case cases[] = {
      {"the server page imported back", server_page, "AutoAttachFiles=Yes"},
      {"server attachment addresses", Page(addresses), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ImportTextInto(item, c.page, c.options, nullptr, kImportFull), NOERROR);
    const std::string body = StoredBody();
    const std::vector<FileHotspot> hotspots = FileHotspots(body);
    const std::vector<Picture> pictures = Pictures(body);
    ASSERT_EQ(hotspots.size(), files.size());
    ASSERT_EQ(pictures.size(), files.size()) << "one drawn icon per file, nothing else";
    std::vector<std::string> icons = {
        std::string(QV_SOURCE_DIR) + "/tests/htmlimport/image_check.py", "pictures"};
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(hotspots[i].name, files[i].first);
      EXPECT_EQ(hotspots[i].caption, files[i].first);
      char* data = nullptr;
      DWORD size = 0;
      ASSERT_EQ(ReadAttachedFile(note_, files[i].first.c_str(), &data, &size, 0), NOERROR);
      EXPECT_TRUE(std::string(data, size) == files[i].second) << files[i].first;
      delete[] data;
      EXPECT_EQ(pictures[i].bytes.substr(0, 3), "GIF");
      icons.push_back(data_.File("icon-" + std::to_string(i) + ".gif"));
      WriteFile(icons.back(), pictures[i].bytes);
    }
    const ProgramRun opened = RunProgram(Python(), icons);
    if (opened.code != 77) {
      ASSERT_EQ(opened.code, 0) << opened.err;
      const json sizes = json::parse(opened.out);
      for (size_t i = 0; i < files.size(); ++i) {
        ASSERT_FALSE(sizes[i].is_null());
        EXPECT_EQ(sizes[i][0].get<int>(), pictures[i].headerWidth);
        EXPECT_EQ(sizes[i][1].get<int>(), pictures[i].headerHeight);
      }
    }
    const json again = RenderedIntoText(item, server);
    ASSERT_EQ(again["links"].size(), hrefs.size()) << again.dump();
    for (size_t i = 0; i < hrefs.size(); ++i) EXPECT_EQ(again["links"][i]["href"], hrefs[i]);
  }
}

// The attachments a MIME conversion of the same call listed on the item:
// a link naming a listed file (its stored name, any case) is named as
// listed and marks it used when the list's shown name agrees with the
// caption. A server address gives an unnamed entry the caption and names
// the stored name twice; an attachment path takes an unnamed entry as it
// is, shown by its stored name. A caption the list does not show leaves
// the entry unused and the link as the address names it.
TEST_F(AttachmentLinkTest, FilesListedByTheMimeConversion) {
  const std::string xsp = "xsp/.ibmmodres/domino/OpenAttachment/mail/db.nsf/{U}/Body/";
  const std::string path = "/mail/db.nsf/0/{U}/$File/";
  struct Case {
    const char* what;
    std::string href;
    std::string rest;    // attributes after the href and the content
    const char* listed;  // the entry's shown name ("": unnamed)
    bool used;
    std::string name;    // the hotspot's file and caption
    std::string caption;
    std::string shown;   // the entry's shown name afterwards
  };
  const Case cases[] = {
      {"a server address whose picture shows the listed name", xsp + "report.pdf",
       "><img src='i.gif' alt='report.pdf'>", "report.pdf", true, "report.pdf", "report.pdf",
       "report.pdf"},
      {"a server address titled otherwise", xsp + "report.pdf", " title='Q3.pdf'>r",
       "report.pdf", false, "report.pdf", "Q3.pdf", "report.pdf"},
      {"a server address gives an unnamed entry its caption", xsp + "report.pdf",
       " title='Q3.pdf'>r", "", true, "report.pdf", "report.pdf", "Q3.pdf"},
      {"a path whose text is the listed name", path + "notes.txt", "> notes.txt ", "notes.txt",
       true, "notes.txt", "notes.txt", "notes.txt"},
      {"a path of another case names the stored name", path + "NOTES.TXT", ">notes.txt",
       "notes.txt", true, "notes.txt", "notes.txt", "notes.txt"},
      {"a path to an unnamed entry", path + "notes.txt", ">the notes", "", true, "notes.txt",
       "notes.txt", ""},
      {"a path whose text the list does not show", path + "notes.txt", ">the notes",
       "notes.txt", false, "notes.txt", "the notes", "notes.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VexilRTItem* item = ItemWith({{"report.pdf", "%PDF-1.4\n"}, {"notes.txt", "words\n"}});
    const std::string stored = c.name;
    ASSERT_TRUE(ListItemAttachments(item, note_));
    NameListedAttachment(item, stored.c_str(), c.listed);
    ASSERT_EQ(ImportTextInto(item, Page("<a href='" + Replaced(c.href, NoteUnid()) + "'" + c.rest +
                                        "</a>"),
                             "BasePathname=mail/db.nsf AutoAttachFiles=Yes", nullptr, kImportFull),
              NOERROR);
    EXPECT_EQ(ListedAttachmentUsed(item, stored.c_str()), c.used ? 1 : 0);
    EXPECT_STREQ(ListedAttachmentShown(item, stored.c_str()), c.shown.c_str());
    EXPECT_EQ(ListedAttachmentUsed(item, stored == "notes.txt" ? "report.pdf" : "notes.txt"), 0);
    DropItemAttachments(item);
    const std::vector<FileHotspot> files = FileHotspots(StoredBody());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, c.name);
    EXPECT_EQ(files[0].caption, c.caption);
  }
}

// A server attachment address naming a file that the MIME conversion
// running the import read from a part of the mail (the parts list it hands
// the import through the chunk): found by either name the list keeps for
// it, exactly, when its entry is marked as an attachment; the hotspot names
// the file as the note holds it, the caption the name the address shows. A
// name of another case, an entry without the mark, a file the note holds
// under neither name, or no list leave a URL link.
TEST_F(AttachmentLinkTest, FilesTheMailConversionReadFromItsParts) {
  const std::string xsp = "xsp/.ibmmodres/domino/OpenAttachment/mail/db.nsf/{U}/Body/";
  struct Case {
    const char* what;
    std::string file;    // the address's file name
    bool listed;         // the parts list is handed to the import
    DWORD mark;          // the entry's attachment mark
    std::string first;   // the entry's names
    std::string second;
    std::string name;    // the hotspot's file ("": a URL link)
    std::string caption;
  };
  const Case cases[] = {
      {"the part's name; the note holds the file under the stored one", "photo.gif", true, 1,
       "photo.gif", "photo (2).gif", "photo (2).gif", "photo.gif"},
      {"the part's stored name", "ATT00001.gif", true, 1, "photo.gif", "ATT00001.gif",
       "ATT00001.gif", "ATT00001.gif"},
      {"a name of another case", "Photo.gif", true, 1, "photo.gif", "photo (2).gif", "", ""},
      {"an entry without the attachment mark", "photo.gif", true, 0, "photo.gif",
       "photo (2).gif", "", ""},
      {"the note holds neither name", "gone.gif", true, 1, "gone.gif", "gone (2).gif", "", ""},
      {"no parts list", "photo.gif", false, 1, "photo.gif", "photo (2).gif", "", ""},
  };
  const std::string gif("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VexilRTItem* item = ItemWith({{"photo (2).gif", gif}, {"ATT00001.gif", gif}});
    VexilRTChunk* chunk = Chunk(item, "Everything");
    ASSERT_NE(chunk, nullptr);
    ASSERT_NE(chunk->context, nullptr);
    std::string first = c.first;
    std::string second = c.second;
    MimeImageNode part;
    part.fromAttachment = c.mark;
    part.imageType = 1;
    part.attachmentName = first.data();
    part.secondName = second.data();
    const std::string html = Page("<a href='" + Replaced(xsp, NoteUnid()) + c.file + "'>the photo</a>");
    LogCapture log;
    ASSERT_EQ(ImportInto(item,
                         [&](RTActionContext* action) {
                           action->chunk = chunk;
                           chunk->context->mimeParts = c.listed ? &part : nullptr;
                           const STATUS s = ImportHTMLFromText(
                               html.data(), static_cast<DWORD>(html.size()),
                               "BasePathname=mail/db.nsf", action, nullptr, kImportFull);
                           chunk->context->mimeParts = nullptr;
                           return s;
                         }),
              NOERROR);
    part.attachmentName = nullptr;
    part.secondName = nullptr;
    const std::string body = StoredBody();
    const std::vector<FileHotspot> files = FileHotspots(body);
    EXPECT_EQ(StoredText(body), "the photo");
    if (c.name.empty()) {
      EXPECT_TRUE(files.empty());
      EXPECT_EQ(Count(SIG_CD_RESOURCE), 1);  // the URL link's
      continue;
    }
    ASSERT_EQ(files.size(), 1u) << log.Text();
    EXPECT_EQ(files[0].type, 4);
    EXPECT_EQ(files[0].name, c.name);
    EXPECT_EQ(files[0].caption, c.caption);
    EXPECT_EQ(Count(SIG_CD_HOTSPOTEND), 1);
    EXPECT_TRUE(HasAttachment(c.name.c_str()));
  }
}

// Keyed files: a note listed by key in the database's "$TQIV" view lends
// its first attachment, copied into the note being written under a name
// free there, bytes equal; the hotspot names the copy. Without a picture
// the built-in 13 x 11 icon follows; the view icon gets a drawn icon;
// another picture shows the keyed note's "icon.gif", and only an editor's
// page without PreserveImageNotes= deletes the keyed note. An address
// that forms no key, a key no note has, or no AutoAttachFiles= leave a URL
// link and attach nothing.
class KeyedFileLinkTest : public AttachmentLinkTest {
 protected:
  void SetUp() override {
    HtmlImportTest::SetUp();
    const std::string path = data_.File("chunk.nsf");
    const std::string views = data_.File("views.json");
    WriteFile(views, R"({"database": {"title": "files"}, "notes": [
      {"class": "view", "title": "$TQIV",
       "view": {"selection": "SELECT Form = \"File\"",
                "columns": [{"item": "FileKey", "title": "Key", "sorted": true}]}}]})");
    ASSERT_EQ(RunQvdb({"create", path}).code, 0);
    const ProgramRun made = RunQvdb({"import", path, views});
    ASSERT_EQ(made.code, 0) << made.err;
    ASSERT_EQ(DbOpen(path.c_str(), &db_), NOERROR);
  }
  // A note of the view under the key holding the files (name, bytes).
  NOTEID KeyedNote(const std::string& key,
                   const std::vector<std::pair<std::string, std::string>>& files) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NoteCreate(db_, &note), NOERROR);
    EXPECT_EQ(ItemSetText(note, "Form", "File", MAXWORD_LEN), NOERROR);
    EXPECT_EQ(ItemSetText(note, "FileKey", key.c_str(), MAXWORD_LEN), NOERROR);
    for (const auto& [name, bytes] : files) {
      const std::string file = data_.File(key + "-" + name);
      WriteFile(file, bytes);
      EXPECT_EQ(AttachFile(note, "$FILE", file.c_str(), name.c_str(), 0), NOERROR);
    }
    EXPECT_EQ(NSFNoteUpdate(note, UPDATE_FORCE), NOERROR);
    NOTEID id = 0;
    NoteGetInfo(note, _NOTE_ID, &id);
    NoteClose(note);
    return id;
  }
  bool NoteThere(NOTEID id) {
    NOTEHANDLE note = NULLHANDLE;
    if (NoteOpen(db_, id, 0, &note) != NOERROR) return false;
    NoteClose(note);
    return true;
  }
  std::string AttachedBytes(const std::string& name) {
    char* data = nullptr;
    DWORD size = 0;
    if (ReadAttachedFile(note_, name.c_str(), &data, &size, 0) != NOERROR) return "";
    std::string bytes(data, size);
    delete[] data;
    return bytes;
  }
};

TEST_F(KeyedFileLinkTest, FilesOfNotesByKey) {
  const std::string pdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
  const std::string icon("GIF89a\x02\x00\x03\x00\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF,\x00\x00\x00"
                         "\x00\x02\x00\x03\x00\x00\x02\x03\x84\x1F\x05\x00;", 36);
  const std::string keyed = "/chunk.nsf/$TQIV/KEY/$File/plan.pdf";
  const std::string base = "BasePathname=chunk.nsf AutoAttachFiles=Yes";
  enum Icon { kNone, kBuiltIn, kDrawn, kNoteIcon };
  struct Case {
    const char* what;
    std::string href;  // KEY for the case's key
    std::string content;
    std::string options;
    bool note_has_plan;  // the note being written already holds a plan.pdf
    std::string caption;  // "": a URL link, nothing attached
    Icon icon;
    bool keyed_kept;
  };
  const Case cases[] = {
      {"text: the built-in icon", keyed, " the plan ", base, false, "the plan", kBuiltIn, true},
      {"no content: the address names the caption", keyed, "", base, false, "plan.pdf", kBuiltIn,
       true},
      {"the view icon: a drawn icon", keyed, "<img src='/icons/vwicn005.gif'>", base, false,
       "plan.pdf", kDrawn, true},
      {"another picture: the note's icon", keyed, "<img src='x.gif'>", base, false, "plan.pdf",
       kNoteIcon, true},
      {"another picture on an editor's page deletes the keyed note", keyed, "<img src='x.gif'>",
       base + " TormelquisteEditor=yes", false, "plan.pdf", kNoteIcon, false},
      {"PreserveImageNotes= keeps it", keyed, "<img src='x.gif'>",
       base + " TormelquisteEditor=yes PreserveImageNotes=Yes", false, "plan.pdf", kNoteIcon,
       true},
      {"a name the note already has: a free one", keyed, "p", base, true, "p", kBuiltIn, true},
      {"a key no note has", "/chunk.nsf/$TQIV/nokey/$File/plan.pdf", "n", base, false, "", kNone,
       true},
      {"the view after $File forms no key", "/chunk.nsf/$File/KEY/$TQIV/plan.pdf", "v", base,
       false, "", kNone, true},
      {"outside the base path", "/other.nsf/$TQIV/KEY/$File/plan.pdf", "o", base, false, "",
       kNone, true},
      {"without AutoAttachFiles", keyed, "w", "BasePathname=chunk.nsf AutoAttachFiles=No", false,
       "", kNone, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string key = "key" + std::to_string(++n);
    const NOTEID id = KeyedNote(key, {{"plan.pdf", pdf}, {"icon.gif", icon}});
    VexilRTItem* item = c.note_has_plan ? ItemWith({{"plan.pdf", "older"}}) : ItemWith({});
    std::string href = c.href;
    if (href.find("KEY") != std::string::npos) href.replace(href.find("KEY"), 3, key);
    LogCapture log;
    ASSERT_EQ(ImportTextInto(item, Page("<a href='" + href + "'>" + c.content + "</a>"),
                             c.options, nullptr, kImportFull),
              NOERROR);
    const std::string body = StoredBody();
    const std::vector<FileHotspot> files = FileHotspots(body);
    const std::vector<Picture> pictures = Pictures(body);
    EXPECT_EQ(NoteThere(id), c.keyed_kept);
    if (c.caption.empty()) {
      EXPECT_TRUE(files.empty());
      EXPECT_EQ(Count(SIG_CD_RESOURCE), 1);  // the URL link's
      EXPECT_FALSE(HasAttachment("plan.pdf"));
      EXPECT_TRUE(pictures.empty());
      if (href.find("nokey") != std::string::npos)
        EXPECT_NE(log.Text().find("URL link"), std::string::npos) << log.Text();
      continue;
    }
    ASSERT_EQ(files.size(), 1u) << log.Text();
    EXPECT_EQ(files[0].type, 4);
    EXPECT_EQ(files[0].caption, c.caption);
    if (c.note_has_plan) {
      EXPECT_NE(files[0].name, "plan.pdf");
      EXPECT_EQ(AttachedBytes("plan.pdf"), "older");
    } else {
      EXPECT_EQ(files[0].name, "plan.pdf");
    }
    EXPECT_EQ(AttachedBytes(files[0].name), pdf) << "the copy holds the keyed note's file";
    EXPECT_EQ(Count(SIG_CD_HOTSPOTEND), 1);
    EXPECT_EQ(Count(SIG_CD_V4HOTSPOTEND), 0);
    ASSERT_EQ(pictures.size(), 1u) << "the content's picture is not converted again";
    const Picture& p = pictures[0];
    switch (c.icon) {
      case kBuiltIn:
        EXPECT_EQ(p.headerWidth, 13);
        EXPECT_EQ(p.headerHeight, 11);
        EXPECT_EQ(p.bytes.substr(0, 6), "GIF89a");
        break;
      case kNoteIcon:
        EXPECT_TRUE(p.bytes == icon);
        break;
      default:
        EXPECT_EQ(p.bytes.substr(0, 3), "GIF");
        EXPECT_FALSE(p.bytes == icon);
        break;
    }
    // A picture of the content leaves the tree; text stays inside the link.
    std::string text = c.icon == kBuiltIn ? c.content : "";
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::string stored = StoredText(body);
    while (!stored.empty() && stored.front() == ' ') stored.erase(0, 1);
    while (!stored.empty() && stored.back() == ' ') stored.pop_back();
    EXPECT_EQ(stored, text);
    // The picture opens at its image header's size (Pillow).
    const std::string gif = data_.File("keyed-icon.gif");
    WriteFile(gif, p.bytes);
    const ProgramRun opened = RunProgram(
        Python(), {std::string(QV_SOURCE_DIR) + "/tests/htmlimport/image_check.py", "pictures",
                   gif});
    if (opened.code == 77) continue;
    ASSERT_EQ(opened.code, 0) << opened.err;
    const json size = json::parse(opened.out)[0];
    ASSERT_FALSE(size.is_null());
    EXPECT_EQ(size[0].get<int>(), p.headerWidth);
    EXPECT_EQ(size[1].get<int>(), p.headerHeight);
  }
}

}  // namespace
}  // namespace qv::testing
