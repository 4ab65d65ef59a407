// The doclink replacer's walk, filter and driver on bodies of each link
// form: the record sequences a rewrite writes (tables of bodies and their
// rewrites), the settings that steer it, the notes it passes over, and bad
// input that must leave a body as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/errhook.h"
#include "core/status_codes.h"
#include "platform/canon.h"
#include "platform/cdrecord.h"
#include "platform/env.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "server/doclink_ndl.h"
#include "server/doclink_output.h"
#include "server/doclink_replace.h"
#include "server/doclink_walk.h"
#include "server/jobcontext.h"
#include "server/mailhook.h"
#include "server/settings.h"
#include "server/taskpool.h"
#include "doclink_records.h"
#include "support/qvdb/run_here.h"
#include "support/testing.h"

namespace qv {
namespace {

using namespace doclink_test;
using Lines_t = std::vector<std::string>;

// A document link, a view link and a database link of one database, and
// their ids as the URLs write them.
const Target kDoc{{0x004F8E1C, 0x85257A2B}, {1, 2, 3, 4}, {5, 6, 7, 8}};
const Target kView{{0x004F8E1C, 0x85257A2B}, {1, 2, 3, 4}, {}};
const Target kDb{{0x004F8E1C, 0x85257A2B}, {}, {}};
constexpr char kReplica[] = "85257A2B004F8E1C";
constexpr char kViewId[] = "00000002000000010000000400000003";
constexpr char kNoteId[] = "00000006000000050000000800000007";
const std::string kDocUrl = std::string("notes://Srv/") + kReplica + "/" + kViewId + "/" + kNoteId;
const std::string kLocalDocUrl = std::string("notes:///") + kReplica + "/" + kViewId + "/" + kNoteId;
// A link's texts naming the server "CN=Srv/O=Org".
const std::string kOnSrv = LinkTexts("Report", "CN=Srv/O=Org", "");

// A URL hotspot as the replacer writes it, with its link text (the icon
// records of a link without text are IconLines).
Lines_t UrlHotspot(const std::string& url, const std::string& text) {
  return {"T''", "HS11/1008'" + url + "'", "T'" + text + "'/L", "HSEND", "T''"};
}
Lines_t UrlIcon(const std::string& url, const std::string& alt) {
  return {"T''", "HS11/1008'" + url + "'", "T''/L", "GRAPHIC", "IMAGE", "SEGMENT", "ALT'" + alt + "'", "HSEND", "T''"};
}
Lines_t Cat(std::vector<Lines_t> parts) {
  Lines_t out;
  for (const Lines_t& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class DocLinkReplaceTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(testing::RunQvdb({"create", data_.File("links.nsf")}).code, 0);
    ASSERT_EQ(DbOpen(data_.File("links.nsf").c_str(), &db_), NOERROR);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
    ItemSetText(note_, "Form", "Memo", MAXWORD_LEN);
    ItemSetText(note_, "Subject", "Links", MAXWORD_LEN);
    Settings({});
  }
  void TearDown() override {
    FreeNdlTexts(&ctx_);
    testing::LogCapture log;
    VexilQVDeallocate(&ctx_);
    EXPECT_EQ(log.Text().find("Freeing item"), std::string::npos) << log.Text();
    if (note_ != NULLHANDLE) NoteClose(note_);
    if (db_ != NULLHANDLE) DbClose(db_);
    SetDebugLevel(0);
  }
  // NOTES.INI with these lines, and the configuration read from it.
  void Settings(const std::vector<std::string>& lines) {
    data_.WriteIni(lines);
    ReadServerSettings(&config_);
    ctx_.config = &config_;
  }
  // The Body as items holding these runs of records (type word 1 each).
  void SetBody(const std::vector<std::string>& items) {
    ItemDelete(note_, "Body", 0);
    for (const std::string& records : items)
      ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_COMPOSITE, records.data(), static_cast<DWORD>(records.size())),
                NOERROR);
  }
  void SetLinks(const std::string& value) {
    ItemDelete(note_, "$Links", 0);
    ASSERT_EQ(ItemAppend(note_, 0, "$Links", 0, 7, value.data(), static_cast<DWORD>(value.size())), NOERROR);
  }
  // The Body's items' values, type words included.
  std::vector<std::string> BodyValues() const { return ItemValues(note_, "Body"); }
  // The Body's records, every item's after its type word.
  std::string BodyRecords() const {
    std::string out;
    for (const std::string& v : BodyValues()) out += v.substr(2);
    return out;
  }
  Lines_t BodyLines() const { return Lines(BodyRecords()); }

  STATUS Replace() { return ReplaceDocLinksInNote(&ctx_, note_); }

  QVServerConfig config_{};
  QVJobContext ctx_{};
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
};

// Each link form, replaced by a URL hotspot (QRVADocLinkType 8): the whole
// group goes, its visible text carried over, and records around it stay.
TEST_F(DocLinkReplaceTest, EachLinkFormIsReplacedAsOneGroup) {
  SetLinks(LinksValue({kView, kDoc}));
  struct Case {
    const char* name;
    std::string body;
    Lines_t rewrite;
  };
  const Case cases[] = {
      {"bare link export: replaced at once, an icon for want of text",
       Text("a") + LinkExport(kDoc, kOnSrv) + Text("b"),
       Cat({{"T'a'"}, UrlIcon(kDocUrl, "Notes doclink"), {"T'b'"}})},
      {"link export in BEGIN and END naming 0xFF92: replaced at the END",
       Begin(0xFF92) + LinkExport(kDoc, kOnSrv) + Text("Quarterly") + End(0xFF92) + Text("after"),
       Cat({UrlHotspot(kDocUrl, "Quarterly"), {"T'after'"}})},
      {"bare link record: its $Links entry 1",
       Text("see ") + Link(1, kOnSrv),
       Cat({{"T'see '"}, UrlIcon(kDocUrl, "Notes doclink")})},
      {"V4 hotspot of type 11 without URL flags around a link: replaced at its end",
       Hotspot(11, 0x8) + Text("Doc") + Link(1, LinkTexts("c", "", "")) + HotspotEnd() + Text("x"),
       Cat({UrlHotspot(kLocalDocUrl, "Doc"), {"T'x'"}})},
      {"V4 hotspot of type 32 around a resource with its target inline",
       Hotspot(32, 0) + Resource(2, 0x2, "CN=Srv/O=Org", "Report", NoteLinkBytes(kView), "") + Text("View") +
           HotspotEnd(),
       UrlHotspot(std::string("notes://Srv/") + kReplica + "/" + kViewId, "View")},
      {"resource naming $Links entry 0 in a bracketed V4 hotspot",
       Begin(0xFFAD) + Hotspot(32, 8, "", 0xFF7E) + Resource(2, 0, "Srv", "f", Index(0), "") +
           Hotspot(11, 8) + Text("Profile") + HotspotEnd() + End(0xAE) + Text("z"),
       Cat({UrlHotspot(std::string("notes://Srv/") + kReplica + "/" + kViewId, "Profile"), {"T'z'"}})},
      {"a database link without text gets the database icon",
       LinkExport(kDb, kOnSrv), UrlIcon(std::string("notes://Srv/") + kReplica, "Notes dblink")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetBody({c.body});
    ASSERT_EQ(Replace(), NOERROR);
    EXPECT_EQ(BodyLines(), c.rewrite);
    EXPECT_EQ(ctx_.links_replaced, 1u);
    EXPECT_EQ(ctx_.body_changed, 1);
  }
}

// Records that are no link leave the body as it was, record for record,
// and the replacer's own output is no link to it.
TEST_F(DocLinkReplaceTest, GroupsWithoutALinkComeBackUnchanged) {
  const std::string image = Resource(1, 0, "", "logo.gif", "", "");
  const std::string cases[] = {
      // A hotspot link without any link record inside.
      Hotspot(11, 0x8) + Text("no link") + HotspotEnd() + Text("after"),
      // A URL hotspot such as the replacer writes (flag 0x1000).
      Hotspot(11, 0x1008, std::string("http://x/\0\0\0", 12)) + Text("web") + HotspotEnd(),
      // An image resource inside a link hotspot: no link record.
      Hotspot(32, 0) + image + Text("picture") + HotspotEnd(),
      Begin(0xFFAD) + Hotspot(11, 0) + image + HotspotEnd() + End(0xFFAD),
      // A BEGIN that is never closed: its records go out after the last item.
      Text("open") + Begin(0xFF92) + Text("never closed"),
  };
  for (const std::string& body : cases) {
    SCOPED_TRACE(::testing::PrintToString(Lines(body)));
    SetBody({body});
    ASSERT_EQ(Replace(), NOERROR);
    EXPECT_EQ(BodyRecords(), body);
    EXPECT_EQ(ctx_.links_replaced, 0u);
    EXPECT_EQ(ctx_.body_changed, 0);
  }
  // The replacer's own output, run through it again, stays as it is.
  SetLinks(LinksValue({kDoc}));
  SetBody({Text("a") + Link(0, kOnSrv) + Text("b")});
  ASSERT_EQ(Replace(), NOERROR);
  const std::string once = BodyRecords();
  ASSERT_EQ(Replace(), NOERROR);
  EXPECT_EQ(BodyRecords(), once);
  EXPECT_EQ(ctx_.body_changed, 0);
}

// An image resource inside a link's hotspot stays in its place among the
// held records: with QRVADocLinkPreserve the link comes back whole and in
// order, then a blank and the replacement.
TEST_F(DocLinkReplaceTest, PreservedLinksKeepTheirRecordsInOrderThenABlankAndTheReplacement) {
  Settings({"QRVADocLinkPreserve=1"});
  SetLinks(LinksValue({kDoc}));
  const std::string image = Resource(1, 0, "", "logo.gif", "", "");
  const std::string group = Hotspot(11, 0) + image + Text("Doc") + Link(0, kOnSrv) + HotspotEnd();
  SetBody({Text("a") + group + Text("b")});
  ASSERT_EQ(Replace(), NOERROR);
  EXPECT_EQ(BodyLines(),
            Cat({{"T'a'", "HS11/0", "RES1", "T'Doc'", "LINK0", "HSEND", "T' '"}, UrlHotspot(kDocUrl, "Doc"), {"T'b'"}}));
}


// The output type bits, each on a document link with text, a link without
// text and an anchored document link (QRVADocLinkType; NDL references name
// the files as they are attached).
TEST_F(DocLinkReplaceTest, OutputTypesWriteTheirForms) {
  const std::string anchored = LinkTexts("Minutes", "CN=Srv/O=Org", "sec2");
  const std::string body = Hotspot(11, 0) + Text("Doc") + LinkExport(kDoc, kOnSrv) + HotspotEnd() + Text("|") +
                           LinkExport(kView, kOnSrv) + Text("|") + LinkExport(kDoc, anchored);
  const std::string view_url = std::string("notes://Srv/") + kReplica + "/" + kViewId;
  const std::string notes_text = std::string("Doc-Link (Report) notes:///") + kReplica + "/" + kViewId + "/" + kNoteId + " ";
  const std::string view_text = std::string("View-Link (Report) notes:///") + kReplica + "/" + kViewId + " ";
  const std::string web = std::string("http://Srv/__") + kReplica + ".nsf/" + kViewId;
  struct Case {
    std::vector<std::string> ini;
    Lines_t rewrite;
    WORD attached;  // NDL files attached
  };
  const Case cases[] = {
      {{"QRVADocLinkType=1"},
       {"T'" + notes_text + "'/L", "T'|'", "T'" + view_text + "'/L", "T'|'"}, 0},
      {{"QRVADocLinkType=2"},
       {"T'Doc'/L", "T' [Link1]'", "T'|'", "T'[Link2]'", "T'|'", "T'[Link3]'"}, 3},
      {{"QRVADocLinkType=2", "QRVAMakeLinkToNDL=1", "QRVADocLinkText=Ref", "QRVAAttachmentText=NDL"},
       Cat({{"T'Doc'/L"}, UrlHotspot("file:NDL1.ndl", "Ref1"), {"T'|'"}, UrlHotspot("file:NDL2.ndl", "Ref2"),
            {"T'|'"}, UrlHotspot("file:NDL3.ndl", "Ref3")}), 3},
      {{"QRVADocLinkType=4"}, {"T'" + kDocUrl + "'", "T'|'", "T'" + view_url + "'", "T'|'", "T'" + kDocUrl + "'"}, 0},
      {{"QRVADocLinkType=8"},
       Cat({UrlHotspot(kDocUrl, "Doc"), {"T'|'"}, UrlIcon(view_url, "Notes viewlink"), {"T'|'"},
            UrlIcon(kDocUrl, "Notes doclink")}), 0},
      {{"QRVADocLinkType=18"}, {"T'|'", "T'|'"}, 3},
      {{"QRVADocLinkType=32"},
       Cat({UrlHotspot(web + "/" + kNoteId + "?OpenDocument", "Doc"), {"T'|'"},
            UrlIcon(web + "?OpenView", "Notes viewlink"), {"T'|'"},
            UrlIcon(web + "/" + kNoteId + "?OpenDocument", "Notes doclink")}), 0},
      {{"QRVADocLinkType=9"},
       Cat({UrlHotspot(kDocUrl, "Doc"), {"T'" + notes_text + "'/L", "T'|'"}, UrlIcon(view_url, "Notes viewlink"),
            {"T'" + view_text + "'/L", "T'|'"}, UrlIcon(kDocUrl, "Notes doclink")}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini[0] + (c.ini.size() > 1 ? " " + c.ini[1] : ""));
    Settings(c.ini);
    NoteClose(note_);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
    SetBody({body});
    ASSERT_EQ(Replace(), NOERROR);
    EXPECT_EQ(BodyLines(), c.rewrite);
    EXPECT_EQ(ctx_.links_replaced, 3u);
    std::vector<std::string> names;
    for (const testing::FileItem& f : testing::FileItems(note_)) names.push_back(f.name);
    EXPECT_EQ(names.size(), c.attached);
    if (c.attached == 3) {
      const std::string prefix = c.ini.size() > 1 ? "NDL" : "Link";
      EXPECT_EQ(names, (std::vector<std::string>{prefix + "1.ndl", prefix + "2.ndl", prefix + "3.ndl"}));
    }
  }
}

// NDL files continue the numbers of those the note holds, and the body's
// reference names the file attached.
TEST_F(DocLinkReplaceTest, NdlReferencesNameTheAttachedFiles) {
  Settings({"QRVADocLinkType=2"});
  const std::string old = data_.File("Link4.ndl");
  testing::WriteFile(old, "old");
  ASSERT_EQ(AttachFile(note_, "$FILE", old.c_str(), "Link4.ndl", 0), NOERROR);
  SetBody({LinkExport(kDoc, kOnSrv) + Text("x") + LinkExport(kDb, kOnSrv)});
  ASSERT_EQ(Replace(), NOERROR);
  EXPECT_EQ(BodyLines(), (Lines_t{"T'[Link5]'", "T'x'", "T'[Link6]'"}));
  std::vector<std::string> names;
  for (const testing::FileItem& f : testing::FileItems(note_)) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Link4.ndl", "Link5.ndl", "Link6.ndl"}));
  // With QRVAPreventMultipleProcessing the note is passed over now.
  Settings({"QRVADocLinkType=2", "QRVAPreventMultipleProcessing=1"});
  const std::string before = BodyRecords();
  SetBody({before + LinkExport(kDoc, kOnSrv)});
  ASSERT_EQ(Replace(), NOERROR);
  EXPECT_EQ(BodyRecords(), before + LinkExport(kDoc, kOnSrv));
  EXPECT_EQ(ctx_.body_changed, 0);
}

// The exclude, include and replica lists: which links are converted, and
// what stands for an excluded one.
TEST_F(DocLinkReplaceTest, ServerAndReplicaListsChooseTheLinksConverted) {
  const Target other{{0x11111111, 0x22222222}, {1, 2, 3, 4}, {5, 6, 7, 8}};
  const std::string other_url = std::string("notes://Srv/2222222211111111/") + kViewId + "/" + kNoteId;
  auto group = [](const Target& t, const std::string& server, const std::string& text) {
    return Hotspot(11, 0) + Text(text) + LinkExport(t, LinkTexts("c", server, "")) + HotspotEnd();
  };
  const std::string body = group(kDoc, "CN=Srv/O=Org", "on Srv") + group(other, "CN=Srv/O=Org", "other") +
                           group(kDoc, "", "local") + group(kDoc, "B/Org", "on B");
  const std::string local_url = kLocalDocUrl;
  const std::string b_url = std::string("notes://B/") + kReplica + "/" + kViewId + "/" + kNoteId;
  struct Case {
    const char* name;
    std::vector<std::string> ini;
    Lines_t rewrite;
    DWORD excluded;
  };
  const Case cases[] = {
      {"exclude Srv: its links become their text in link style",
       {"QRVAExcludeHintServer1=srv"},
       Cat({{"T'on Srv'/L", "T'other'/L"}, UrlHotspot(local_url, "local"), UrlHotspot(b_url, "on B")}), 2},
      {"exclude Srv but its replica is listed",
       {"QRVAExcludeHintServer1=Srv", "QRVAIncludeReplicaID1=85257a2b004f8e1c"},
       Cat({UrlHotspot(kDocUrl, "on Srv"), {"T'other'/L"}, UrlHotspot(local_url, "local"), UrlHotspot(b_url, "on B")}),
       1},
      {"exclude Local: the link without server",
       {"QRVAExcludeHintServer1=Local"},
       Cat({UrlHotspot(kDocUrl, "on Srv"), UrlHotspot(other_url, "other"), {"T'local'/L"}, UrlHotspot(b_url, "on B")}),
       1},
      {"include A and B, two replica overrides matching nothing: only B's link",
       {"QRVAIncludeHintServer1=A", "QRVAIncludeHintServer2=B", "QRVAIncludeReplicaID1=0000000000000001",
        "QRVAIncludeReplicaID2=0000000000000002"},
       {"T'on Srv'/L", "T'other'/L", "T'local'/L", "T''", "HS11/1008'" + b_url + "'", "T'on B'/L", "HSEND", "T''"}, 3},
      {"include B with the replica of kDoc listed",
       {"QRVAIncludeHintServer1=B", "QRVAIncludeReplicaID1=85257A2B004F8E1C"},
       Cat({UrlHotspot(kDocUrl, "on Srv"), {"T'other'/L"}, UrlHotspot(local_url, "local"), UrlHotspot(b_url, "on B")}),
       1},
      {"excluded links kept with QRVAExcludedDocLinkPreserve: the link, then a blank",
       {"QRVAExcludeHintServer1=Srv", "QRVAExcludedDocLinkPreserve=1"},
       Cat({{"HS11/0", "T'on Srv'", "EXPORT", "HSEND", "T' '", "HS11/0", "T'other'", "EXPORT", "HSEND", "T' '"},
            UrlHotspot(local_url, "local"), UrlHotspot(b_url, "on B")}),
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings(c.ini);
    SetBody({body});
    ASSERT_EQ(Replace(), NOERROR);
    EXPECT_EQ(BodyLines(), c.rewrite);
    EXPECT_EQ(ctx_.links_replaced, 4u);
    EXPECT_EQ(ctx_.links_excluded, c.excluded);
  }
  // An excluded link without text: the placeholder, plain.
  Settings({"QRVAExcludeHintServer1=Srv", "QRVAExcludedLinkText=[link removed]"});
  SetBody({Text("a") + LinkExport(kDoc, kOnSrv) + Text("b")});
  ASSERT_EQ(Replace(), NOERROR);
  EXPECT_EQ(BodyLines(), (Lines_t{"T'a'", "T'[link removed]'", "T'b'"}));
}

// Template expansion, placeholder by placeholder.
TEST(DocLinkTemplate, EveryPlaceholderExpands) {
  struct Case {
    const char* url_template;
    const char* server;
    Target target;
    const char* text;
    std::string url;
  };
  const std::string r = kReplica, v = kViewId, n = kNoteId;
  const Target doc_no_view{{0x004F8E1C, 0x85257A2B}, {}, {5, 6, 7, 8}};
  const Case cases[] = {
      {"http://%server%/%db%/%view%/%note%%ext%", "srv.example.com", kDoc, "",
       "http://srv.example.com/__" + r + ".nsf/" + v + "/" + n + "?OpenDocument"},
      {"http://%server%/%db%/%view%/%note%%ext%", "srv.example.com", kView, "",
       "http://srv.example.com/__" + r + ".nsf/" + v + "?OpenView"},
      {"http://%server%/%db%/%view%/%note%%ext%", "srv.example.com", kDb, "",
       "http://srv.example.com/__" + r + ".nsf?OpenDatabase"},
      // A zero view after a slash writes 0 when the link names a note.
      {"http://%server%/%db%/%view%/%note%%ext%", "h", doc_no_view, "", "http://h/__" + r + ".nsf/0/" + n + "?OpenDocument"},
      // No server: the two slashes go.
      {"http://%server%/%db%/%view%/%note%%ext%", "", kDoc, "", "http:/__" + r + ".nsf/" + v + "/" + n + "?OpenDocument"},
      {"notes://%server%/%dbid%?%text%", "Srv", kDb, "a\\b c&d\"e<f>g=h",
       "notes://Srv/" + r + "?a/b%20c&amp;d&quot;e&lt;f&gt;g&eq;h"},
      // A '%' that opens no placeholder, and a placeholder cut short.
      {"x%y%%dbid%%ser", "S", kDb, "", "x%y%" + r + "%ser"},
      {"%ext%%view%%ext%%note%%ext%", "", kDoc, "", "?OpenDatabase" + v + "?OpenView" + n + "?OpenDocument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url_template);
    NOTELINK link{};
    const std::string bytes = NoteLinkBytes(c.target);
    std::memcpy(&link, bytes.data(), sizeof link);
    std::string url;
    ExpandLinkTemplate(c.url_template, c.server, link, c.text, &url);
    EXPECT_EQ(url, c.url);
  }
  // 256 characters of placeholders expand whole.
  std::string many;
  while (many.size() + 6 <= 256) many += "%text%";
  std::string url;
  NOTELINK link{};
  ExpandLinkTemplate(many.c_str(), "", link, std::string(127, '&').c_str(), &url);
  EXPECT_EQ(url.size(), (many.size() / 6) * 127 * 5);
}

// Mapping entries pick a template (and its server) by replica id; the
// server of a template without a hint server comes from the directory.
TEST_F(DocLinkReplaceTest, MappingEntriesAndTheDirectoryMakeTheWebUrl) {
  {
    DBHANDLE names = NULLHANDLE;
    ASSERT_EQ(DbCreate(data_.File("names.nsf").c_str(), "Directory", nullptr), NOERROR);
    ASSERT_EQ(DbOpen(data_.File("names.nsf").c_str(), &names), NOERROR);
    NOTEHANDLE server = NULLHANDLE;
    ASSERT_EQ(NoteCreate(names, &server), NOERROR);
    ItemSetText(server, "Form", "Server", MAXWORD_LEN);
    ItemSetText(server, "ServerName", "CN=Srv/O=Org", MAXWORD_LEN);
    ItemSetText(server, "SMTPFullHostDomain", "srv.example.com", MAXWORD_LEN);
    ASSERT_EQ(NSFNoteUpdate(server, 0), NOERROR);
    NoteClose(server);
    DbClose(names);
  }
  const Target other{{0x11111111, 0x22222222}, {}, {5, 6, 7, 8}};
  const std::string body = Hotspot(11, 0) + Text("Doc") + LinkExport(kDoc, kOnSrv) + HotspotEnd() +
                           LinkExport(other, kOnSrv) + LinkExport(kDb, LinkTexts("", "CN=Elsewhere/O=Org", ""));
  struct Case {
    const char* name;
    std::vector<std::string> ini;
    Lines_t rewrite;
  };
  const std::string r = kReplica;
  const Case cases[] = {
      {"0x20 without templates: the directory's host, or the server",
       {"QRVADocLinkType=32"},
       Cat({UrlHotspot("http://srv.example.com/__" + r + ".nsf/" + kViewId + "/" + kNoteId + "?OpenDocument", "Doc"),
            UrlIcon("http://srv.example.com/__2222222211111111.nsf/0/" + std::string(kNoteId) + "?OpenDocument",
                    "Notes doclink"),
            UrlIcon("http://Elsewhere/__" + r + ".nsf?OpenDatabase", "Notes dblink")})},
      {"entry 1 by replica id with its own server; the rest the default template",
       {"QRVADocLinkType=8", "QRVAMapDBFrom1=2222222211111111", "QRVAMapDBTo1=https://%server%/%dbid%/%note%",
        "QRVAHintServer1=mail.example.com", "QRVAMapDBTo=notes://%server%/%db%"},
       Cat({UrlHotspot("notes://Srv/__" + r + ".nsf", "Doc"),
            UrlIcon("https://mail.example.com/2222222211111111/" + std::string(kNoteId), "Notes doclink"),
            UrlIcon("notes://Elsewhere/__" + r + ".nsf", "Notes dblink")})},
      {"an entry with a forced view and no template: an NDL file with that view",
       {"QRVADocLinkType=10", "QRVAMapDBFrom1=2222222211111111", "QRVAForceView1=($All)"},
       Cat({UrlHotspot(kDocUrl, "Doc"), {"T'Doc'/L", "T' [Link1]'", "T'[Link2]'"},
            UrlIcon(std::string("notes://Elsewhere/") + kReplica, "Notes dblink"), {"T'[Link3]'"}})},
      {"QRVAHintServer stands for every link's server",
       {"QRVADocLinkType=32", "QRVAHintServer=web.example.com"},
       Cat({UrlHotspot("http://web.example.com/__" + r + ".nsf/" + kViewId + "/" + kNoteId + "?OpenDocument", "Doc"),
            UrlIcon("http://web.example.com/__2222222211111111.nsf/0/" + std::string(kNoteId) + "?OpenDocument",
                    "Notes doclink"),
            UrlIcon("http://web.example.com/__" + r + ".nsf?OpenDatabase", "Notes dblink")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings(c.ini);
    SetBody({body});
    ASSERT_EQ(Replace(), NOERROR);
    EXPECT_EQ(BodyLines(), c.rewrite);
  }
  // The NDL file of the forced-view entry names that view.
  Settings({"QRVADocLinkType=2", "QRVAMapDBFrom1=2222222211111111", "QRVAForceView1=($All)"});
  SetBody({LinkExport(other, kOnSrv)});
  ASSERT_EQ(ProcessNoteDocLinks(&ctx_, note_, "Body"), NOERROR);
  ASSERT_EQ(ctx_.ndl_count, 1);
  EXPECT_NE(std::string(ctx_.ndl_texts[0].text).find("<VIEW ($All)>\n"), std::string::npos) << ctx_.ndl_texts[0].text;
  // Without an entry no view override: the link's own view id.
  SetBody({LinkExport(kDoc, kOnSrv)});
  FreeNdlTexts(&ctx_);
  ASSERT_EQ(ProcessNoteDocLinks(&ctx_, note_, "Body"), NOERROR);
  ASSERT_EQ(ctx_.ndl_count, 1);
  EXPECT_NE(std::string(ctx_.ndl_texts[0].text).find("<VIEW OF00000002:00000001-ON00000004:00000003>\n"),
            std::string::npos)
      << ctx_.ndl_texts[0].text;
}


// The notes the driver passes over, and those it rewrites.
TEST_F(DocLinkReplaceTest, TheDriverPassesOverNotesAsItsRulesSay) {
  const std::string body = Text("a") + LinkExport(kDoc, kOnSrv);
  auto stamp = [this](long seconds_ago) {
    TIMEDATE earlier{};
    TimeGetCurrent(&earlier);
    TimeAdjust(&earlier, 0, static_cast<int>(-seconds_ago), 0, 0, 0, 0, 0);
    ItemSetTime(note_, "QuorvantaStamp", &earlier);
  };
  const int outbound = EMHook.outbound_rendering;
  struct Case {
    const char* name;
    std::vector<std::string> ini;
    std::function<void()> prepare;
    bool rewritten;
  };
  const std::vector<Case> cases = {
      {"a stamp of 120 seconds while outbound rendering is off", {},
       [&] { EMHook.outbound_rendering = 0; stamp(120); }, false},
      {"a stamp of 10 minutes goes and the note is rewritten", {},
       [&] { EMHook.outbound_rendering = 0; stamp(600); }, true},
      {"a recent stamp with outbound rendering on", {}, [&] { stamp(120); }, true},
      {"QRVASkipNoLinksItem without $Links", {"QRVASkipNoLinksItem=1"}, [] {}, false},
      {"QRVASkipNoLinksItem with $Links", {"QRVASkipNoLinksItem=1"}, [&] { SetLinks(LinksValue({kDoc})); }, true},
      {"a body stored as MIME", {}, [&] {
         ItemDelete(note_, "Body", 0);
         ItemAppend(note_, 0, "Body", 0, TYPE_MIME_PART, "MIME", 4);
       }, false},
      {"four links over QRVADocLinkLimit=3", {"QRVADocLinkLimit=3"},
       [&] { SetBody({body + LinkExport(kDoc, kOnSrv) + LinkExport(kDoc, kOnSrv) + LinkExport(kDoc, kOnSrv)}); }, false},
      {"three links at QRVADocLinkLimit=3", {"QRVADocLinkLimit=3"},
       [&] { SetBody({body + LinkExport(kDoc, kOnSrv) + LinkExport(kDoc, kOnSrv)}); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoteClose(note_);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
    Settings(c.ini);
    SetBody({body});
    c.prepare();
    const std::vector<std::string> before = BodyValues();
    EXPECT_EQ(Replace(), NOERROR);
    EXPECT_EQ(ctx_.body_changed, c.rewritten ? 1 : 0);
    EXPECT_EQ(BodyValues() != before, c.rewritten);
    EMHook.outbound_rendering = outbound;
  }
  // The old stamp was deleted, a recent one stays.
  NoteClose(note_);
  ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
  SetBody({body});
  EMHook.outbound_rendering = 0;
  stamp(600);
  ASSERT_EQ(Replace(), NOERROR);
  EXPECT_NE(NSFItemInfo(note_, "QuorvantaStamp", 0, nullptr, nullptr, nullptr, nullptr), NOERROR);
  EMHook.outbound_rendering = outbound;
}

// The limit-usage formula a host gives: a note qualifies unless the result
// is the number 0; a formula that cannot be evaluated qualifies none.
TEST_F(DocLinkReplaceTest, TheLimitUsageFormulaQualifiesNotes) {
  SetBody({LinkExport(kDoc, kOnSrv)});
  struct Case {
    const char* formula;
    int qualifies;
    bool logged;
  };
  const Case cases[] = {
      {"Subject = \"Links\"", 1, false}, {"Subject = \"Other\"", 0, false}, {"0", 0, false},
      {"1:2", 1, false}, {"0:1", 0, false}, {"\"text\"", 1, false},
      {"@DbLookup(\"\"; \"\":\"x.nsf\"; \"v\"; \"k\"; 1)", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    DHANDLE formula = NULLHANDLE;
    WORD length = 0;
    ASSERT_EQ(FormulaCompile(nullptr, 0, c.formula, static_cast<WORD>(std::strlen(c.formula)), &formula, &length,
                             nullptr, nullptr, nullptr, nullptr, nullptr),
              NOERROR);
    testing::LogCapture log;
    EXPECT_EQ(EvaluateLimitUsage(&ctx_, note_, formula), c.qualifies);
    EXPECT_EQ(log.Contains("limit-usage formula could not be"), c.logged) << log.Text();
    config_.limit_usage_formula = formula;
    ASSERT_EQ(Replace(), NOERROR);
    EXPECT_EQ(ctx_.body_changed, c.qualifies);
    SetBody({LinkExport(kDoc, kOnSrv)});
    config_.limit_usage_formula = NULLHANDLE;
    MemFree(formula);
  }
  EXPECT_EQ(EvaluateLimitUsage(&ctx_, note_, NULLHANDLE), 1);
}

// The notice: where each mode puts it, its lines, and its fixed line by
// the output type.
TEST_F(DocLinkReplaceTest, TheNoticeComesWhereItsModeSays) {
  const Lines_t head = {"PARA", "STYLE1", "T'|'"};
  auto notice = [&](const Lines_t& lines) { return Cat({head, lines, {"T'|'"}}); };
  const Lines_t link = UrlIcon(kDocUrl, "Notes doclink");
  struct Case {
    const char* name;
    WORD mode;
    std::vector<std::string> ini;
    std::string body;
    Lines_t rewrite;
  };
  const Case cases[] = {
      {"mode 1: before the first text", 1, {}, Paragraph() + Text("first") + LinkExport(kDoc, kOnSrv),
       Cat({{"PARA"}, notice({"T'[doclinks converted to URL hotspots]|'/M"}), {"T'first'"}, link})},
      {"mode 3: before a BEGIN around text", 3, {}, Begin(0xFF85) + Text("t") + End(0xFF85) + LinkExport(kDoc, kOnSrv),
       Cat({notice({"T'[doclinks converted to URL hotspots]|'/M"}), {"BEGIN ff85", "T't'", "END ff85"}, link})},
      {"mode 2: at the end, with the two lines set", 2,
       {"QRVAPrependDocLinkText1=Links in this mail", "QRVAPrependDocLinkText2=were converted"},
       Text("x") + LinkExport(kDoc, kOnSrv),
       Cat({{"T'x'"}, link, notice({"T'Links in this mail|'/M", "T'were converted|'/M"})})},
      {"mode 4: the lines stop at the first one absent", 4,
       {"QRVAPrependDocLinkText1=one", "QRVAPrependDocLinkText3=three"}, LinkExport(kDoc, kOnSrv),
       Cat({link, notice({"T'one|'/M"})})},
      {"mode 2 with NDL files", 2, {"QRVADocLinkType=2"}, LinkExport(kDoc, kOnSrv),
       Cat({{"T'[Link1]'"}, notice({"T'[NDL links attached at bottom]|'/M"})})},
      {"mode 2 with URL text", 2, {"QRVADocLinkType=4"}, LinkExport(kDoc, kOnSrv),
       Cat({{"T'" + kDocUrl + "'"}, notice({"T'[doclinks converted to URL text]|'/M"})})},
      {"mode 2 with Notes link texts", 2, {"QRVADocLinkType=1"}, LinkExport(kDb, kOnSrv),
       Cat({{"T'DB-Link (Report) notes:///" + std::string(kReplica) + " '/L"}, notice({"T'[doclinks converted]|'/M"})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings(c.ini);
    config_.doclink_notice_mode = c.mode;
    SetBody({c.body});
    ASSERT_EQ(Replace(), NOERROR);
    EXPECT_EQ(BodyLines(), c.rewrite);
  }
  // No link: no notice and no rewrite, in every mode.
  for (WORD mode : {1, 2, 3, 4}) {
    config_.doclink_notice_mode = mode;
    SetBody({Text("plain")});
    ASSERT_EQ(Replace(), NOERROR);
    EXPECT_EQ(BodyLines(), (Lines_t{"T'plain'"}));
    EXPECT_EQ(ctx_.body_changed, 0);
  }
}

// The pre-scan's rule per record, and the rewrite's finer points.
TEST_F(DocLinkReplaceTest, TheScanAndTheRewriteReadEachRecordAsTheirRulesSay) {
  struct ScanCase {
    const char* name;
    std::string record;
    bool found, stop;
    DWORD marks[3];
  };
  // A bitmap header (long header) of one segment.
  std::string bitmap(CanonSize(CANON_CDBITMAPHEADER), '\0');
  bitmap[0] = static_cast<char>(0x95);
  bitmap[2] = static_cast<char>(bitmap.size());
  bitmap[cdrec::FindField(CANON_CDBITMAPHEADER, "SegmentCount").canon_offset] = 1;
  const ScanCase scans[] = {
      {"link", Link(0, ""), true, false, {0, 0, 0}},
      {"link export", LinkExport(kDoc, ""), true, false, {0, 0, 0}},
      {"resource of type 2", Resource(2, 2, "", "", NoteLinkBytes(kDoc), ""), true, false, {0, 0, 0}},
      {"image resource", Resource(1, 0, "", "a.gif", "", ""), false, false, {0, 0, 0}},
      {"field hotspot", Hotspot(19, 0), false, true, {0, 0, 0}},
      {"popup with flag 0x10", Hotspot(2, 0x10, "", 0xFFA9), false, true, {0, 0, 0}},
      {"popup without", Hotspot(3, 0), false, false, {0, 0, 0}},
      {"bitmap", bitmap, false, false, {1, 0, 0}},
      {"file hotspot then bitmap", Hotspot(4, 0) + bitmap, false, false, {0, 0, 0}},
      {"object storage link", WordRecord(0xFFC4, std::string("\x01\x00", 2) + std::string(20, '\0')), false, false,
       {0, 1, 0}},
  };
  for (const ScanCase& c : scans) {
    SCOPED_TRACE(c.name);
    SetBody({c.record});
    DocLinkReplaceState state{};
    state.ctx = &ctx_;
    state.note = note_;
    std::memset(ctx_.bitmap_marks, 0, sizeof ctx_.bitmap_marks);
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(note_, "Body", 0, &item, &type, &value, &length), NOERROR);
    ASSERT_EQ(ScanItemForDocLinks(note_, item, value, length, &state), NOERROR);
    EXPECT_EQ(state.link_found != 0, c.found);
    EXPECT_EQ(state.stop_scan != 0, c.stop);
    EXPECT_EQ(std::vector<DWORD>(ctx_.bitmap_marks, ctx_.bitmap_marks + 3), std::vector<DWORD>(c.marks, c.marks + 3));
  }
  // QRVASkipNotesBitmaps: the bitmap is to be skipped, and ends the scan.
  Settings({"QRVASkipNotesBitmaps=1"});
  SetBody({bitmap + LinkExport(kDoc, "")});
  {
    DocLinkReplaceState state{};
    state.ctx = &ctx_;
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(note_, "Body", 0, &item, &type, &value, &length), NOERROR);
    ASSERT_EQ(ScanItemForDocLinks(note_, item, value, length, &state), NOERROR);
    EXPECT_TRUE(state.stop_scan);
    EXPECT_FALSE(state.link_found);
    EXPECT_EQ(ctx_.bitmap_marks[2], 1u);
  }

  // A text record of 128 bytes or more gives the link no text: the icon.
  Settings({});
  SetBody({Hotspot(11, 0) + Text(std::string(120, 'w')) + LinkExport(kDoc, kOnSrv) + HotspotEnd()});
  ASSERT_EQ(Replace(), NOERROR);
  EXPECT_EQ(BodyLines(), UrlIcon(kDocUrl, "Notes doclink"));
  SetBody({Hotspot(11, 0) + Text(std::string(119, 'w')) + LinkExport(kDoc, kOnSrv) + HotspotEnd()});
  ASSERT_EQ(Replace(), NOERROR);
  EXPECT_EQ(BodyLines(), UrlHotspot(kDocUrl, std::string(119, 'w')));

  // A $Links index equal to the entry count: 970, the link as it was.
  SetLinks(LinksValue({kDoc}));
  {
    DocLinkReplaceState state{};
    state.ctx = &ctx_;
    state.note = note_;
    state.output_type = 8;
    ASSERT_EQ(CreateBodyItemQV(&state), NOERROR);
    const std::string link = Link(1, kOnSrv);
    EXPECT_EQ(ReplaceDocLinkRecord(reinterpret_cast<const BYTE*>(link.data()), 0xFF91, 4 + 2 + 20, &state), 970);
    EXPECT_EQ(state.output_status, NOERROR);
    EXPECT_EQ(state.link_record_seen, 0);
    FreeBodySegments(&state);
  }
  const std::string past = Hotspot(11, 0) + Text("kept") + Link(1, kOnSrv) + HotspotEnd() + Link(7, kOnSrv);
  SetBody({past});
  ASSERT_EQ(Replace(), NOERROR);
  EXPECT_EQ(BodyRecords(), past);
  // A $Links item cut short: the entries it does not hold are not there.
  SetLinks(LinksValue({kView, kDoc}).substr(0, 2 + 40 + 39));
  SetBody({Link(1, kOnSrv) + Link(0, kOnSrv)});
  ASSERT_EQ(Replace(), NOERROR);
  EXPECT_EQ(BodyLines(), Cat({{"LINK1"}, UrlIcon(std::string("notes://Srv/") + kReplica + "/" + kViewId, "Notes viewlink")}));
}

// Bad input and failing steps: a body that cannot be rewritten whole stays
// as it was, with its status and no NDL file; texts are read within their
// record.
TEST_F(DocLinkReplaceTest, BadInputAndFailuresLeaveTheBodyAsItWas) {
  std::string past = Text("cut");
  past[2] = static_cast<char>(200);  // the record's length runs past the value
  const std::string link = LinkExport(kDoc, kOnSrv);
  // Records filling a value of `value` bytes (type word included): the link
  // and one text record.
  auto filled = [&](size_t value) { return link + Text(std::string(value - 2 - link.size() - 8, 'f')); };
  struct Case {
    const char* name;
    std::vector<std::string> ini;
    std::vector<std::string> items;
    int appends_passing;  // item appends that pass before one fails; -1 none fails
    STATUS status;
    bool body_kept;
  };
  const Case cases[] = {
      {"a record running past its value", {}, {Text("a") + link + past}, -1, kStatusGenericFailure, true},
      {"a value of 65,406 bytes", {}, {filled(65406)}, -1, kStatusGenericFailure, true},
      {"the second item not valid after a link in the first", {"QRVADocLinkType=2"}, {link, Text("b") + past}, -1,
       kStatusGenericFailure, true},
      {"the new body cannot be written", {"QRVADocLinkType=2"}, {link, Text("b")}, 0, ERR_QV_NO_MEMORY, true},
      {"the NDL file cannot be attached: returned, the body rewritten", {"QRVADocLinkType=2"}, {link}, 1,
       ERR_QV_NO_MEMORY, false},
      {"a value of 65,404 bytes is rewritten", {}, {filled(65404)}, -1, NOERROR, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoteClose(note_);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
    Settings(c.ini);
    SetBody(c.items);
    const std::vector<std::string> before = BodyValues();
    testing::LogCapture log;
    PlatformFailItemAppendAfter(c.appends_passing);
    EXPECT_EQ(Replace(), c.status);
    PlatformFailItemAppendAfter(-1);
    EXPECT_EQ(BodyValues() == before, c.body_kept);
    EXPECT_TRUE(testing::FileItems(note_).empty());
    EXPECT_EQ(ctx_.ndl_count, 0);
    EXPECT_EQ(ctx_.body_changed, c.body_kept ? 0 : 1);
    // Only a failed step is logged; a body that is no valid rich text is not.
    EXPECT_EQ(log.Contains("Error replacing links") || log.Contains("could not be attached"),
              c.status != NOERROR && c.status != kStatusGenericFailure)
        << log.Text();
  }

  // Texts without their zeros end at the record's end; a server hint is
  // read into 79 characters before its common name is taken.
  const std::string r = kReplica, v = kViewId, n = kNoteId;
  const std::string x70(70, 'x'), y76(76, 'y');
  std::string long_hint = Resource(2, 0x2, "Srv", "", NoteLinkBytes(kDoc), "");
  long_hint[cdrec::FindField(CANON_CDRESOURCE, "ServerHintLength").canon_offset] = static_cast<char>(0xF4);
  long_hint[cdrec::FindField(CANON_CDRESOURCE, "ServerHintLength").canon_offset + 1] = 1;  // 500
  struct TextCase {
    const char* name;
    std::string record;
    Lines_t rewrite;
  };
  const TextCase texts[] = {
      {"comment without its zero", LinkExport(kDoc, "Report"), UrlIcon(kLocalDocUrl, "Notes doclink")},
      {"server without its zero", LinkExport(kDoc, std::string("c\0CN=Srv/O=Org", 14)),
       UrlIcon(kDocUrl, "Notes doclink")},
      {"a server of 79 characters", LinkExport(kDoc, LinkTexts("c", "CN=" + x70 + "/O=Org", "")),
       UrlIcon("notes://" + x70 + "/" + r + "/" + v + "/" + n, "Notes doclink")},
      {"a server of 85 characters", LinkExport(kDoc, LinkTexts("c", "CN=" + y76 + "/O=Org", "")),
       UrlIcon("notes://" + y76 + "/" + r + "/" + v + "/" + n, "Notes doclink")},
      {"a resource whose server hint runs past it", Hotspot(32, 0) + long_hint + HotspotEnd(), {}},
  };
  Settings({});
  for (const TextCase& c : texts) {
    SCOPED_TRACE(c.name);
    SetBody({c.record});
    const STATUS s = Replace();
    if (c.rewrite.empty()) {
      EXPECT_EQ(BodyRecords(), c.record) << s;
    } else {
      ASSERT_EQ(s, NOERROR);
      EXPECT_EQ(BodyLines(), c.rewrite);
    }
  }
}

}  // namespace
}  // namespace qv
