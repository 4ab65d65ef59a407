// The dependency scan of an XPage source: every kind of reference reported
// against a database holding some of them, copy mode into a second database
// with and without "Overwrite=Yes" (what is there afterwards, the log
// lines), sources that do not parse, and sources too large or too deep.
#include "options/xpage_deps.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "core/errhook.h"
#include "core/status_codes.h"
#include "options/design.h"
#include "platform/design.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "support/testing.h"

namespace qv {
namespace {

using qv::testing::HostRoutineCapture;
using qv::testing::LogCapture;
using qv::testing::TempDataDir;

// An XPage source that names one element of each kind, a custom control
// that leads to a page, and references the database lacks.
constexpr const char* kSource = R"(<?xml version="1.0" encoding="UTF-8"?>
<xp:view xmlns:xp="http://www.ibm.com/xsp/core" xmlns:xc="http://www.ibm.com/xsp/custom">
  <xp:this.resources>
    <xp:script src="/util.jss" clientSide="true"></xp:script>
    <xp:script src="/serverlib.jss" clientSide="false"></xp:script>
    <xp:bundle src="/strings.properties" var="strings"></xp:bundle>
  </xp:this.resources>
  <xc:menu gotoPage="/home.xsp"></xc:menu>
  <xc:footer gotoPage="/nowhere.xsp"></xc:footer>
  <xp:panel>
    <xp:image url="/logo.gif" id="logo"></xp:image>
    <xp:image url="http://example.com/a.png" id="remote"></xp:image>
    <xp:dominoView viewName="All" var="view1"></xp:dominoView>
    <xp:dominoDocument formName="Memo" var="doc1"></xp:dominoDocument>
    <xp:dominoDocument formName="Reply" var="doc2"></xp:dominoDocument>
  </xp:panel>
</xp:view>
)";

// Describes a design note to be made and also serves as the key to find it again; a lookup uses
// the title and class and ignores the flags.
struct Element {
  const char* title;
  WORD noteClass;
  const char* flags;
};

// What the source database holds: one of each kind, and an XPage.
const Element kSourceElements[] = {
    {"menu.xsp", NOTE_CLASS_FORM, "g;"},      {"home.xsp", NOTE_CLASS_FORM, "gK"},
    {"util", NOTE_CLASS_FILTER, "h"},         {"serverlib", NOTE_CLASS_FILTER, "."},
    {"strings.properties", NOTE_CLASS_FORM, "g"}, {"logo.gif", NOTE_CLASS_FORM, "i"},
    {"All", NOTE_CLASS_VIEW, ""},             {"Memo", NOTE_CLASS_FORM, ""},
};

// Every test gets a fresh source database filled from kSourceElements. The target exists only in
// tests that call MakeTarget, and Copy depends on the ids gathered there.
class XPageDepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made ahead of the first ASSERT: TearDown runs even when SetUp fails, and it closes just the
    // handles that were opened.
    session_ = new LSXLsiSession;
    ASSERT_EQ(DbCreate("source.nsf", "Source", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("source.nsf", &source_), NOERROR);
    for (const Element& e : kSourceElements) Add(source_, e, "source");
  }
  void TearDown() override {
    if (target_ != NULLHANDLE) DbClose(target_);
    if (source_ != NULLHANDLE) DbClose(source_);
    delete session_;
  }
  // The "Origin" item records which database a note was made in, so that a copied note can later
  // be told from one the target had before. A failing ASSERT returns from this helper only; the
  // calling test goes on.
  static void Add(DBHANDLE db, const Element& e, const char* origin) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteCreate(db, &note), NOERROR);
    NoteSetInfo(note, _NOTE_CLASS, &e.noteClass);
    ASSERT_EQ(ItemSetText(note, "$TITLE", e.title, static_cast<WORD>(std::strlen(e.title))), NOERROR);
    ASSERT_EQ(ItemSetText(note, "$Flags", e.flags, static_cast<WORD>(std::strlen(e.flags))), NOERROR);
    ASSERT_EQ(ItemSetText(note, "Origin", origin, static_cast<WORD>(std::strlen(origin))), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NoteClose(note);
  }
  void MakeTarget() {
    ASSERT_EQ(DbCreate("target.nsf", "Target", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("target.nsf", &target_), NOERROR);
    // Copy mode needs the database id and replica id of both sides, and Copy passes these members
    // as they stand. Calling it before this point would hand over zeros.
    ASSERT_EQ(DbGetReplicaInfo(source_, &sourceInfo_), NOERROR);
    ASSERT_EQ(DbGetReplicaInfo(target_, &targetInfo_), NOERROR);
    ASSERT_EQ(DbGetId(source_, &sourceId_), NOERROR);
    ASSERT_EQ(DbGetId(target_, &targetId_), NOERROR);
  }
  // A null target handle selects report mode, where the findings come out as host routine
  // messages. Callers that leave length at 0 pass NUL-terminated text; the deep and the large
  // sources pass their size.
  STATUS Report(const char* xml, DWORD length = 0) {
    return FindXPageDependencies(session_, source_, NULLHANDLE, nullptr, nullptr, nullptr, nullptr,
                                 xml, length, "");
  }
  // Works on kSource in every call, so two copies in one test differ only by the option text and
  // by what the target already holds.
  STATUS Copy(const char* options) {
    return FindXPageDependencies(session_, source_, target_, &sourceId_, &sourceInfo_.ID, &targetId_,
                                 &targetInfo_.ID, kSource, 0, options);
  }
  // The "Origin" item of the design note of that class and title in db, or
  // "" when there is none.
  static std::string OriginOf(DBHANDLE db, const Element& e) {
    // A note that cannot be opened, or that has no "Origin" item, gives "" as well; the buffer is
    // zeroed for that last case.
    NOTEID id = 0;
    if (DesignFindNote(db, e.title, e.noteClass, "*", &id) != NOERROR) return "";
    NOTEHANDLE note = NULLHANDLE;
    if (NoteOpen(db, id, 0, &note) != NOERROR) return "";
    char text[64] = {};
    ItemGetText(note, "Origin", text, sizeof text);
    NoteClose(note);
    return text;
  }
  // Keeps the messages in the order they were raised, so comparing the vectors also checks the
  // order of the scan.
  static std::vector<std::string> Texts(const HostRoutineCapture& host) {
    std::vector<std::string> texts;
    for (const auto& m : host.Messages()) texts.push_back(m.text);
    return texts;
  }

  // Declared first and so destroyed last: the directory outlives the other members, and TearDown
  // has closed the databases in it by then.
  TempDataDir data_;
  LSXLsiSession* session_ = nullptr;
  DBHANDLE source_ = NULLHANDLE;
  DBHANDLE target_ = NULLHANDLE;
  DBREPLICAINFO sourceInfo_{};
  DBREPLICAINFO targetInfo_{};
  DBID sourceId_{};
  DBID targetId_{};
};

// The texts follow the order of the elements in kSource. A script's name loses its leading slash
// and ".jss" ("/util.jss" gives "util"), a bundle keeps its extension, and a custom control is
// looked up by its element name plus ".xsp", followed by the page its gotoPage names.
TEST_F(XPageDepsTest, ReportModeRaisesOneTextPerReference) {
  HostRoutineCapture host;
  ASSERT_EQ(Report(kSource), NOERROR);
  const std::vector<std::string> expected = {
      "util exists",
      "serverlib exists",
      "strings.properties exists",
      "menu.xsp exists",
      "home.xsp exists (xpage via gotoPage)",
      "footer.xsp does not exist in this database",
      "nowhere.xsp does not exist in this database  (via gotoPage)",
      "logo.gif image resource exists",
      // An absolute web address names no image resource.
      " image resource does not exist in this database",
      "All view exists",
      "Memo form exists",
      "Reply form does not exist in this database",
  };
  EXPECT_EQ(Texts(host), expected);
}

TEST_F(XPageDepsTest, EachKindLookedUpAsItsOwnKind) {
  struct Case {
    const char* xml;
    const char* text;
  };
  // Leaving out clientSide means a server-side library, so util is not found that way. The
  // extension is cut whatever its case, but "/.jss" keeps it, since nothing would remain. A path
  // without the leading slash yields an empty name.
  const Case cases[] = {
      // A client-side library is not a server-side one, and the other way.
      {"<xp:view><xp:script src='/util.jss' clientSide='true'/></xp:view>", "util exists"},
      {"<xp:view><xp:script src='/util.jss'/></xp:view>", "util does not exist in this database"},
      {"<xp:view><xp:script src='/serverlib.JSS'/></xp:view>", "serverlib exists"},
      {"<xp:view><xp:script src='/.jss'/></xp:view>", ".jss does not exist in this database"},
      {"<xp:view><xp:script src='util.jss' clientSide='true'/></xp:view>",
       " does not exist in this database"},
      // A form is not a view, an image resource not a file resource.
      {"<xp:view><xp:dominoView viewName='Memo'/></xp:view>",
       "Memo view does not exist in this database"},
      {"<xp:view><xp:bundle src='/logo.gif'/></xp:view>", "logo.gif does not exist in this database"},
      // Element names compare with case.
      {"<xp:view><xp:DominoView viewName='All'/><xp:dominoview viewName='All'/></xp:view>", ""},
      // Names holding quotes and slashes are only looked up.
      {"<xp:view><xp:dominoDocument formName=\"it's/../../etc/passwd\"/></xp:view>",
       "it's/../../etc/passwd form does not exist in this database"},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps the messages of one source out of the next one's count.
    HostRoutineCapture host;
    EXPECT_EQ(Report(c.xml), NOERROR) << c.xml;
    const std::vector<std::string> texts = Texts(host);
    if (c.text[0] == '\0') {
      EXPECT_TRUE(texts.empty()) << c.xml;
    } else {
      // Fatal, because the next line reads texts[0] and would run past an empty vector.
      ASSERT_EQ(texts.size(), 1u) << c.xml;
      EXPECT_EQ(texts[0], c.text) << c.xml;
    }
  }
}

// Two of the referenced elements are put into the target beforehand with another origin. The first
// copy must leave them alone and bring in the rest; the second, with overwriting on, must replace
// them.
TEST_F(XPageDepsTest, CopyModeCopiesWhatTheTargetLacksAndKeepsWhatItHas) {
  MakeTarget();
  Add(target_, {"Memo", NOTE_CLASS_FORM, ""}, "target");
  Add(target_, {"All", NOTE_CLASS_VIEW, ""}, "target");
  {
    // The block ends this capture before the second copy, so each set of log lines belongs to one
    // run.
    LogCapture log;
    ASSERT_EQ(Copy(""), NOERROR);
    EXPECT_TRUE(log.Contains("Form 'Memo' exists - not overwritten.")) << log.Text();
    EXPECT_TRUE(log.Contains("View 'All' exists - not overwritten.")) << log.Text();
    EXPECT_TRUE(log.Contains("Successfully copied Custom Control 'menu.xsp'.")) << log.Text();
    EXPECT_TRUE(log.Contains("Successfully copied JS Script Library 'util'.")) << log.Text();
    EXPECT_TRUE(log.Contains("Successfully copied file resource 'strings.properties'.")) << log.Text();
    EXPECT_TRUE(log.Contains("Successfully copied image resource 'logo.gif'.")) << log.Text();
    EXPECT_TRUE(log.Contains("Dependency form 'Reply' not found in source db")) << log.Text();
    // The empty name comes from the image with a web address, which is looked up in the source
    // like any other.
    EXPECT_TRUE(log.Contains("Dependency image resource '' not found in source db")) << log.Text();
    // Custom controls and libraries the source lacks are not logged.
    EXPECT_FALSE(log.Contains("footer.xsp")) << log.Text();
  }
  // home.xsp is expected to be absent although the source holds it: a page reached through
  // gotoPage is reported but not copied.
  for (const Element& e : kSourceElements) {
    const std::string expected = std::string(e.title) == "Memo" || std::string(e.title) == "All"
                                     ? "target"
                                 : std::string(e.title) == "home.xsp" ? ""
                                                                      : "source";
    EXPECT_EQ(OriginOf(target_, e), expected) << e.title;
  }
  // Overwrite=Yes replaces the target's copies with the source's.
  {
    LogCapture log;
    // The value is given in lower case here and still turns overwriting on.
    ASSERT_EQ(Copy("Overwrite=yes"), NOERROR);
    EXPECT_TRUE(log.Contains("Successfully overwrote form 'Memo'.")) << log.Text();
    EXPECT_TRUE(log.Contains("Successfully overwrote view 'All'.")) << log.Text();
    // The target has menu.xsp only because the first copy put it there, so this line depends on
    // the block above.
    EXPECT_TRUE(log.Contains("Successfully overwrote Custom Control 'menu.xsp'.")) << log.Text();
  }
  // The log alone would not prove a replacement; the changed origin shows that the note's content
  // came from the source.
  EXPECT_EQ(OriginOf(target_, {"Memo", NOTE_CLASS_FORM, ""}), "source");
  EXPECT_EQ(OriginOf(target_, {"All", NOTE_CLASS_VIEW, ""}), "source");
}

// Each call leaves out one replica id, first the source's and then the target's, with everything
// else valid. Memo would have been copied by an accepted call, so its absence shows that the
// refusal came before any copying.
TEST_F(XPageDepsTest, CopyModeWithoutReplicaInformationIsRefused) {
  MakeTarget();
  LogCapture log;
  EXPECT_EQ(FindXPageDependencies(session_, source_, target_, &sourceId_, nullptr, &targetId_,
                                  &targetInfo_.ID, kSource, 0, ""),
            kStatusGenericFailure);
  EXPECT_EQ(FindXPageDependencies(session_, source_, target_, &sourceId_, &sourceInfo_.ID,
                                  &targetId_, nullptr, kSource, 0, ""),
            kStatusGenericFailure);
  EXPECT_EQ(OriginOf(target_, {"Memo", NOTE_CLASS_FORM, ""}), "");
}

TEST_F(XPageDepsTest, SourcesThatDoNotParseScanNothing) {
  // Every panel is closed, so depth is what gets this source refused. Size is not: it is about 210
  // KB, far below the 10 MB source that another test expects to be scanned.
  const std::string deep = [] {
    std::string s;
    for (int i = 0; i < 10000; ++i) s += "<xp:panel>";
    s += "<xp:dominoView viewName='All'/>";
    for (int i = 0; i < 10000; ++i) s += "</xp:panel>";
    return s;
  }();
  struct Case {
    std::string xml;
    STATUS status;
  };
  const std::vector<Case> cases = {
      {"<xp:view><xp:dominoView viewName='All'></xp:view>", kStatusGenericFailure},
      {deep, kStatusGenericFailure},
  };
  for (const Case& c : cases) {
    HostRoutineCapture host;
    // Both sources refer to the view "All", which exists. Silence therefore means that no
    // reference is reported from a source whose parse fails, even one that stands before the
    // error.
    EXPECT_EQ(Report(c.xml.c_str(), static_cast<DWORD>(c.xml.size())), c.status)
        << c.xml.substr(0, 60);
    EXPECT_TRUE(Texts(host).empty()) << c.xml.substr(0, 60);
  }
  // A null source has a status of its own, distinct from that of a source that cannot be parsed.
  EXPECT_EQ(Report(nullptr), kStatusNoInput);

  // An end tag left out is only a warning: the source is scanned.
  HostRoutineCapture host;
  // The end of the text closes the view here, whereas in the first case above an end tag meets the
  // wrong open element.
  EXPECT_EQ(Report("<xp:view><xp:dominoView viewName='All'/>"), NOERROR);
  EXPECT_EQ(Texts(host), std::vector<std::string>{"All view exists"});
}

TEST_F(XPageDepsTest, LargeSourcesAndValuesAreScannedWhole) {
  // 10 MB of panels around one reference, and a name of 100 KB.
  std::string xml = "<xp:view>";
  // 32 bytes each, so reaching 10 MB takes 327,680 of them. They are siblings, which keeps the
  // nesting shallow and tests size apart from depth.
  const std::string panel = "<xp:panel id='p'>text</xp:panel>";
  while (xml.size() < 10u * 1024 * 1024) xml += panel;
  // Placed after the filler, so it is reported only if the scan reaches the end of the source.
  xml += "<xp:dominoView viewName='All'/>";
  xml += "<xp:dominoDocument formName='" + std::string(100 * 1024, 'n') + "'/></xp:view>";
  HostRoutineCapture host;
  ASSERT_EQ(Report(xml.c_str(), static_cast<DWORD>(xml.size())), NOERROR);
  const std::vector<std::string> texts = Texts(host);
  // Exactly two: the panels, with their id and text, raise no message.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "All view exists");
  // Compares the full 102,400 characters, so a name cut anywhere on its way to the message would
  // fail.
  EXPECT_EQ(texts[1], std::string(100 * 1024, 'n') + " form does not exist in this database");
}

// Checks the test data itself with an outside parser, so that the other tests do not rest on
// leniency towards a faulty kSource.
TEST_F(XPageDepsTest, TheSourceIsWellFormedXml) {
  const std::string path = data_.File("page.xsp");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs(kSource, f);
  std::fclose(f);
  // The errors are sent to standard output because the pipe reads nothing else; they become the
  // failure text below.
  const std::string command = "xmllint --noout '" + path + "' 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char out[512] = {};
  const std::size_t n = std::fread(out, 1, sizeof out - 1, p);
  const int rc = pclose(p);
  // popen runs the command through the shell, which exits with 127 when it cannot find the
  // program. The test is then skipped, as a missing tool says nothing about the source.
  if (WEXITSTATUS(rc) == 127) GTEST_SKIP() << "xmllint absent";
  EXPECT_EQ(rc, 0) << std::string(out, n);
}

}  // namespace
}  // namespace qv
