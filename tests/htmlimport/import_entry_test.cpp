// The HTML import's entry points: the options each source reads, the modes
// of the text import, the file import through the chunk, the title and
// meta items of the head, the declared character set, and the failures
// (clear status, the note as it was).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/errhook.h"
#include "html_import_support.h"
#include "import_test_support.h"
#include "platform/env.h"

namespace qv::testing {
namespace {

// The fixture adds no members, so the state the tests share, such as data_, note_ and db_, is
// inherited along with FreshItem, ImportText and the other helpers.
class ImportEntryTest : public HtmlImportTest {};

// Body and head go in unescaped, so a caller can pass markup or raw bytes such as \xe9. Without a
// head argument the page still has an empty head element.
std::string Page(const std::string& body, const std::string& head = "") {
  return "<html><head>" + head + "</head><body>" + body + "</body></html>";
}

TEST_F(ImportEntryTest, OptionsOfEachSource) {
  // This database has to exist before the DBResource= case opens it. That case's check holds res
  // by reference, which works because both live until the test ends.
  const std::string res = data_.File("res.nsf");
  ASSERT_EQ(DbCreate(res.c_str(), "resources", nullptr), NOERROR);
  struct Case {
    const char* what;
    HtmlSource source;
    std::string options;
    // Called between the parse and the release, so it may read strings that the context points to.
    std::function<void(const HTMLImport*)> check;
  };
  const Case cases[] = {
      {"defaults of a text import", HtmlSource::kText, "",
       [](const HTMLImport* i) {
         EXPECT_EQ(i->basePtSize, 10);
         EXPECT_STREQ(i->localResourcePrefix, "/images/");
         EXPECT_STREQ(i->imageView, "$TQIV");
         EXPECT_STREQ(i->blankAltString, "*");
         EXPECT_EQ(i->autoAttachFiles, 1u);
         EXPECT_EQ(i->editorMode, 0u);
         EXPECT_EQ(i->headingFonts[0].pointSize, 20);
         EXPECT_EQ(i->headingFonts[5].pointSize, 7);
         EXPECT_EQ(i->headingFonts[2].attributes, 1);
       }},
      {"BasePtSize=0", HtmlSource::kText, "BasePtSize=0",
       [](const HTMLImport* i) { EXPECT_EQ(i->basePtSize, 10); }},
      {"BasePtSize=7", HtmlSource::kText, "BasePtSize=7",
       [](const HTMLImport* i) { EXPECT_EQ(i->basePtSize, 8); }},
      {"BasePtSize=40", HtmlSource::kFile, "BasePtSize=40",
       [](const HTMLImport* i) { EXPECT_EQ(i->basePtSize, 16); }},
      {"Size3= and H2Fmt=", HtmlSource::kRichText, "Size3=13 H2Fmt=\"Italic 11pt\"",
       [](const HTMLImport* i) {
         // Both tables count from zero: Size3= lands in htmlSizes[2] and H2Fmt= in
         // headingFonts[1].
         EXPECT_EQ(i->htmlSizes[2], 13);
         EXPECT_EQ(i->headingFonts[1].pointSize, 11);
         // Only the bit with value 2 is compared, so the check holds whatever other attribute bits
         // the format sets.
         EXPECT_EQ(i->headingFonts[1].attributes & 2, 2);
       }},
      {"IconPtSize=0 in editor mode", HtmlSource::kFile, "Tormelquiste=Yes IconPtSize=0",
       [](const HTMLImport* i) { EXPECT_EQ(i->iconPtSize, 12u); }},
      {"IconPtSize=5", HtmlSource::kFile, "Marvolt=Yes IconPtSize=5",
       [](const HTMLImport* i) { EXPECT_EQ(i->iconPtSize, 8u); }},
      {"IconPtSize=100", HtmlSource::kFile, "Tormelquiste=Yes IconPtSize=100 IconFont=Tahoma",
       [](const HTMLImport* i) {
         // The icon size is held between 8 and 72: 100 comes back as 72 here and 5 as 8 in the
         // case before. Zero is not raised to 8 but gives the default 12, as the IconPtSize=0 case
         // expects.
         EXPECT_EQ(i->iconPtSize, 72u);
         EXPECT_STREQ(i->iconFont, "Tahoma");
         EXPECT_EQ(i->editorMode, 1u);
         EXPECT_EQ(i->roundtripFlags & 1, 1u);
         EXPECT_STREQ(i->localResourcePrefix, "/CKEditor/");
       }},
      {"IconPtSize= outside editor mode", HtmlSource::kFile, "IconPtSize=100",
       [](const HTMLImport* i) {
         // The same IconPtSize=100 that gave 72 in editor mode leaves 0 here, because no option
         // turns the editor mode on.
         EXPECT_EQ(i->iconPtSize, 0u);
         EXPECT_EQ(i->editorMode, 0u);
       }},
      {"TormelquisteEditor=yes", HtmlSource::kText, "TormelquisteEditor=yes",
       [](const HTMLImport* i) {
         EXPECT_EQ(i->editorMode, 1u);
         EXPECT_STREQ(i->localResourcePrefix, "/CKEditor/");
       }},
      {"TormelquisteEditor=Yes", HtmlSource::kRichText, "TormelquisteEditor=Yes",
       [](const HTMLImport* i) {
         // Editor mode is on as in the case before, but the prefix stays /images/ and local
         // resources are resolved. Both the source and the spelling of the value differ from that
         // case.
         EXPECT_EQ(i->editorMode, 1u);
         EXPECT_EQ(i->resolveLocalResources, 1u);
         EXPECT_STREQ(i->localResourcePrefix, "/images/");
       }},
      {"TormelquisteEditor=CKeditor", HtmlSource::kText, "TormelquisteEditor=CKeditor",
       [](const HTMLImport* i) { EXPECT_STREQ(i->localResourcePrefix, "/CKeditor/"); }},
      {"empty LocalResourcePrefix=", HtmlSource::kText, "LocalResourcePrefix= BasePtSize=12",
       [](const HTMLImport* i) {
         // An empty value counts as not given, so the default stays. The option after it is still
         // read on its own, as the 12 shows, and not swallowed as the prefix.
         EXPECT_STREQ(i->localResourcePrefix, "/images/");
         EXPECT_EQ(i->basePtSize, 12);
       }},
      {"BasePathname= with backslashes", HtmlSource::kText, "BasePathname=c:\\a\\b\\",
       [](const HTMLImport* i) { EXPECT_STREQ(i->basePathname, "c:/a/b/"); }},
      {"switches", HtmlSource::kText,
       "ResolveDoclinks=NO AutoAttachFiles=yes AllowZeroSize=Yes SupportRoundtrip=Yes "
       "PreserveImageNotes=Yes BlankAltString=",
       [](const HTMLImport* i) {
         EXPECT_EQ(i->resolveDoclinks, 0u);
         EXPECT_EQ(i->autoAttachFiles, 1u);
         EXPECT_EQ(i->allowZeroSize, 1u);
         // The two round-trip switches together give 6, which leaves the lowest bit clear; that is
         // the bit the editor-mode case finds set.
         EXPECT_EQ(i->roundtripFlags, 6u);
         // BlankAltString= ends the option text with no value, and the default "*" stands.
         EXPECT_STREQ(i->blankAltString, "*");
       }},
      {"AutoAttachFiles= other than Yes", HtmlSource::kFile, "AutoAttachFiles=1",
       [](const HTMLImport* i) { EXPECT_EQ(i->autoAttachFiles, 0u); }},
      {"DBResource= opened without its first character", HtmlSource::kText, "DBResource=!" + res,
       [&res](const HTMLImport* i) {
         // The stored path keeps the leading character that opening the database leaves out.
         EXPECT_STREQ(i->resourceDbPath, ("!" + res).c_str());
         EXPECT_NE(i->resourceDb, 0u);
         EXPECT_EQ(std::string(i->resourceReplicaText).substr(0, 10), "ReplicaID=");
         // "ReplicaID=" takes 10 of the 26 characters, which leaves 16 for the value.
         EXPECT_EQ(std::string(i->resourceReplicaText).size(), 26u);
         // The view name is put behind the database path and cut at 135 characters. The
         // expectation is cut the same way, so the test holds when the temporary path is long.
         EXPECT_EQ(std::string(i->imageView), std::string("!" + res + "/$TQIV").substr(0, 135));
       }},
      {"DBResource= that does not open", HtmlSource::kText, "DBResource=!nothing.nsf",
       [](const HTMLImport* i) {
         // A database that cannot be opened does not fail the parse, which still returns NOERROR.
         // The path is dropped, yet the view name keeps the database in front.
         EXPECT_EQ(i->resourceDbPath, nullptr);
         EXPECT_STREQ(i->imageView, "!nothing.nsf/$TQIV");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new context for each case, so that no option carries over from the one before.
    ImportRun run;
    ASSERT_EQ(ReadHTMLImportOptions(nullptr, run.get(), c.options.c_str(), c.source), NOERROR);
    c.check(run.get());
    // The check has to come first: the release clears the strings it reads, as the null prefix on
    // the next line shows.
    ReleaseHTMLImport(nullptr, run.get(), false);
    EXPECT_EQ(run->localResourcePrefix, nullptr);
  }
}

TEST_F(ImportEntryTest, BasePathOfAFile) {
  // The base keeps its last separator and the separators of the path, unlike BasePathname=, which
  // turns backslashes into slashes. A bare file name gives an empty string, not a null pointer.
  const std::pair<const char*, const char*> cases[] = {
      {"c:\\mail\\in\\page.htm", "c:\\mail\\in\\"},
      {"/tmp/a/page.htm", "/tmp/a/"},
      {"page.htm", ""},
  };
  for (const auto& [path, base] : cases) {
    ImportRun run;
    SetBasePathnameFromFile(run.get(), path);
    EXPECT_STREQ(run->basePathname, base) << path;
  }
}

TEST_F(ImportEntryTest, FileAndTextImportsGiveTheSameRecords) {
  const std::string html = Page("<b>bold</b> and <i>italic</i> <code>x</code>");
  ASSERT_EQ(ImportFile(html), NOERROR);
  // The records of the file import are kept as the yardstick for the text import and for the
  // import in two steps.
  const std::vector<std::string> from_file = Added();
  EXPECT_EQ(StoredText(StoredBody()), "bold and italic x");
  ASSERT_EQ(ImportText(html), NOERROR);
  EXPECT_EQ(Added(), from_file);
  // Mode 1 cleans into the caller's context, mode 2 converts it.
  ImportRun context;
  VexilRTItem* item = FreshItem();
  // Cleaning alone must leave the parsed document in the context, since the second step has no
  // other input.
  ASSERT_EQ(ImportTextInto(item, html, "", context.get(), kImportCleanOnly), NOERROR);
  ASSERT_NE(context->document, nullptr);
  // The text is empty because the input is the document already held in the context. In the
  // default mode an empty text is refused with 259.
  ASSERT_EQ(ImportTextInto(item, "", "", context.get(), kImportConverted), NOERROR);
  EXPECT_EQ(Added(), from_file);
  // Converting uses the document up, so another kImportConverted call on this context would first
  // need a new kImportCleanOnly call.
  EXPECT_EQ(context->document, nullptr);
}

TEST_F(ImportEntryTest, HtmlHeldInTextRecords) {
  // The HTML source as the text of two text records, read one after the
  // other.
  const std::string parts[] = {"<p><b>rich</b>", "text <i>here</i></p>"};
  std::vector<std::string> data;
  // Eight zero bytes stand where the header of a text record would be, so the HTML begins at byte
  // 8. The nodes point into these strings, which must not change afterwards.
  for (const std::string& p : parts) data.push_back(std::string(8, '\0') + p);
  // Sized once, because prev and next hold the addresses of elements and a growing vector would
  // move them.
  std::vector<RTRecordNode> nodes(data.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].signature = SIG_CD_TEXT;
    nodes[i].data = data[i].data();
    // The length counts the header too: the first part has 14 characters, so its record is 22
    // bytes long.
    nodes[i].length = static_cast<DWORD>(data[i].size());
    nodes[i].recordNumber = static_cast<DWORD>(i + 1);
    if (i > 0) {
      nodes[i].prev = &nodes[i - 1];
      nodes[i - 1].next = &nodes[i];
    }
  }
  RTRecordList source;
  source.head = &nodes[0];
  VexilRTItem* item = FreshItem();
  ASSERT_EQ(ImportInto(item,
                       [&](RTActionContext* action) {
                         return ImportHTMLFromRichText(&source, nullptr, "BasePtSize=12", action);
                       }),
            NOERROR);
  // The p element opens in the first record and closes in the second, so the two texts have to be
  // parsed as one document. The 12 that ends each run's prefix comes from BasePtSize=12.
  EXPECT_EQ(Added(),
            (std::vector<std::string>{"T1.1.0.12:rich", "T1.0.0.12:text ", "T1.2.0.12:here"}));
  // No source: no input.
  item = FreshItem();
  EXPECT_EQ(ImportInto(item,
                       [](RTActionContext* action) {
                         return ImportHTMLFromRichText(nullptr, nullptr, "", action);
                       }),
            259);
}

TEST_F(ImportEntryTest, OptionTextsOfAnyLength) {
  // 801 and 5,000 characters: the cleaner's words and a character-set
  // retry go behind them in the room the copy keeps.
  for (size_t length : {801u, 5000u}) {
    // The words that matter come first and take 33 characters. The filler then brings the text to
    // the exact length, 768 times x for 801. The subtraction is unsigned, so no length in the list
    // may be below 33.
    std::string options = "BasePtSize=12 charset=iso-8859-1 ";
    options += std::string(length - options.size(), 'x');
    ASSERT_EQ(options.size(), length);
    // The page holds the single Latin-1 byte \xe9. The two UTF-8 bytes expected below appear only
    // if charset= was read from the long option text and acted on.
    ASSERT_EQ(ImportText(Page("caf\xe9"), options), NOERROR) << length;
    EXPECT_EQ(Added(), std::vector<std::string>{"T1.0.0.12:caf\xc3\xa9"}) << length;
  }
}

TEST_F(ImportEntryTest, DeclaredCharacterSet) {
  struct Case {
    const char* what;
    std::string html;
    std::string options;
    std::string text;
  };
  // The bytes of each page fit the character set that is meant to win: \xe9 is the Latin-1 form of
  // the letter and \xc3\xa9 the UTF-8 form. If the wrong declaration won, \xc3\xa9 read as Latin-1
  // would come out as two characters instead of one.
  const Case cases[] = {
      {"UTF-8 without a declaration", Page("caf\xc3\xa9"), "", "caf\xc3\xa9"},
      {"a Latin-1 meta element",
       Page("caf\xe9",
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">"),
       "", "caf\xc3\xa9"},
      {"charset= over the meta element",
       Page("caf\xe9", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"),
       "charset=iso-8859-1", "caf\xc3\xa9"},
      {"charset= UTF-8 over a Latin-1 meta",
       Page("caf\xc3\xa9",
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">"),
       "charset=utf-8", "caf\xc3\xa9"},
      {"an explicit CharEncoding= wins",
       Page("caf\xc3\xa9",
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">"),
       "CharEncoding=utf8", "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ImportText(c.html, c.options), NOERROR);
    EXPECT_EQ(StoredText(StoredBody()), c.text);
    // The same page and options go through the file import too, so the order of precedence is
    // checked for both entry points.
    ASSERT_EQ(ImportFile(c.html, c.options), NOERROR);
    EXPECT_EQ(StoredText(StoredBody()), c.text);
  }
}

TEST_F(ImportEntryTest, TitleAndMetaItems) {
  // A title of 1,100 bytes whose 1,024th byte is inside a character.
  std::string title = std::string(1023, 't') + "\xc3\xa9" + std::string(75, 'u');
  // Two names differ only in case and must share one item. The others test names that the import
  // must not write, items that exist already, and an element without content.
  const std::string head = "<title>" + title +
                           "</title><meta name=\"Keywords\" content=\"one\">"
                           "<meta name=\"keywords\" content=\"two\">"
                           "<meta name=\"$Readers\" content=\"[x]\">"
                           "<meta name=\"Form\" content=\"Evil\">"
                           "<meta name=\"sendto\" content=\"a@b\">"
                           "<meta name=\"Authors\" content=\"CN=x\">"
                           "<meta name=\"NoContent\">";
  VexilRTItem* item = FreshItem();
  // Form and Authors are in the note before the import, so the checks below can tell a kept value
  // from one that the page replaced.
  ASSERT_EQ(ItemSetText(note_, "Form", "Memo", 4), NOERROR);
  ASSERT_EQ(ItemSetTextWithFlag(note_, "Authors", "CN=Owner", 8, ITEM_READWRITERS | ITEM_NAMES),
            NOERROR);
  ASSERT_EQ(ImportTextInto(item, Page("body", head), "TitleField=Subject StoreMetaData=Yes",
                           nullptr, kImportFull),
            NOERROR);
  // Larger than the whole title of 1,100 bytes, so a shorter result comes from the import and not
  // from this buffer.
  char text[2048];
  const WORD n = ItemGetText(note_, "Subject", text, sizeof text);
  // Byte 1,024 is the first half of the two-byte character, so a cut there would split it. The
  // title ends one byte earlier, after the last t.
  EXPECT_EQ(std::string(text, n), std::string(1023, 't'));
  // Keywords and keywords count as one name. Their contents become entries of one text list in the
  // order of the page.
  EXPECT_EQ(ItemTextListCount(note_, "Keywords"), 2);
  ItemTextListGet(note_, "Keywords", 0, text, sizeof text);
  EXPECT_STREQ(text, "one");
  ItemTextListGet(note_, "Keywords", 1, text, sizeof text);
  EXPECT_STREQ(text, "two");
  // A status other than NOERROR means that the note has no such item, so the meta element was
  // passed over.
  EXPECT_FALSE(NSFItemInfo(note_, "$Readers", 0, nullptr, nullptr, nullptr, nullptr) == NOERROR);
  EXPECT_FALSE(NSFItemInfo(note_, "SendTo", 0, nullptr, nullptr, nullptr, nullptr) == NOERROR);
  ItemGetText(note_, "Form", text, sizeof text);
  EXPECT_STREQ(text, "Memo");
  // CN=Owner was there before, so a second entry would mean that CN=x from the page had been added
  // to it.
  EXPECT_EQ(ItemTextListCount(note_, "Authors"), 1);
  EXPECT_FALSE(NSFItemInfo(note_, "NoContent", 0, nullptr, nullptr, nullptr, nullptr) == NOERROR);

  // Without StoreMetaData=Yes no meta element becomes an item.
  item = FreshItem();
  ASSERT_EQ(ImportTextInto(item, Page("body", head), "StoreMetaData=No", nullptr, kImportFull),
            NOERROR);
  EXPECT_FALSE(NSFItemInfo(note_, "Keywords", 0, nullptr, nullptr, nullptr, nullptr) == NOERROR);
}

TEST_F(ImportEntryTest, LongTextIsQueuedWhole) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "abcdefgh\xc3\xa9";  // 200,000 bytes
  ASSERT_EQ(ImportText(Page(text)), NOERROR);
  const std::string stored = StoredText(StoredBody());
  // The size is compared on its own first, so lost or doubled bytes show as a number.
  EXPECT_EQ(stored.size(), text.size());
  // Comparing inside EXPECT_TRUE keeps two texts of 200,000 bytes out of the failure output; the
  // offset of the first difference is printed instead.
  EXPECT_TRUE(stored == text)
      << "first difference at "
      << std::mismatch(stored.begin(), stored.end(), text.begin(), text.end()).first -
             stored.begin();
  // The length field of a text record is two bytes wide, so one record holds at most 65,535 bytes
  // and 200,000 bytes need at least four.
  EXPECT_GT(Added().size(), 3u);
}

TEST_F(ImportEntryTest, ElementsNotConvertedYetAreCounted) {
  // The test passes its own context so that it can read the element count after the import.
  ImportRun context;
  VexilRTItem* item = FreshItem();
  ASSERT_EQ(ImportTextInto(item, Page("<p>a</p><a href=\"u\">b</a><img src=\"i.gif\"><i>c</i>"),
                           "", context.get(), kImportFull),
            NOERROR);
  EXPECT_EQ(StoredText(StoredBody()), "abc");
  // None: p is a block paragraph, a a link, img a picture.
  EXPECT_EQ(context->pendingElements, 0u);
}

// UseStyleSheet=: the rules of the style-sheet resource of that name in the
// item's database apply ahead of the page's own; a name the database does
// not hold is logged and the import goes on without it.
TEST_F(ImportEntryTest, StyleSheetResourceOfTheDatabase) {
  FreshItem();  // opens the database the sheet goes into
  NOTEHANDLE sheet = NULLHANDLE;
  // The sheet is a note of its own in the database, apart from the note that the import writes to.
  ASSERT_EQ(NoteCreate(db_, &sheet), NOERROR);
  WORD form = NOTE_CLASS_FORM;
  NoteSetInfo(sheet, _NOTE_CLASS, &form);
  // This title is the name that UseStyleSheet= looks for.
  ItemSetText(sheet, "$TITLE", "house.css", MAXWORD_LEN);
  ItemSetText(sheet, "$Flags", "=", MAXWORD_LEN);
  // The rule is 20 characters long, and FileDataSize, DataSize and SegSize all repeat that number.
  // A change to the rule has to change all three.
  const std::string data = chunk_test::Encode(
      "FILEHEADER FileExtLen=3 FileDataSize=20 SegCount=1 \"css\\x00\"\n"
      "FILESEGMENT DataSize=20 SegSize=20 \".k{font-weight:bold}\"\n");
  ASSERT_EQ(ItemAppend(sheet, 0, "$FileData", 0, TYPE_COMPOSITE, data.data(),
                       static_cast<DWORD>(data.size())),
            NOERROR);
  // The sheet has to be saved before the imports below can find it in the database.
  ASSERT_EQ(NSFNoteUpdate(sheet, 0), NOERROR);
  NoteClose(sheet);
  struct Case {
    const char* options;
    std::vector<std::string> runs;
    const char* line;  // in the log, or ""
  } cases[] = {
      {"UseStyleSheet=house.css", {"T1.1.0.10:a"}, ""},
      {"UseStyleSheet=gone.css", {"T1.0.0.10:a"}, "style sheet 'gone.css' not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    testing::LogCapture log;
    // The status is NOERROR in both cases: a missing sheet costs the bold attribute of the run,
    // not the import.
    ASSERT_EQ(ImportText(Page("<span class=\"k\">a</span>"), c.options), NOERROR);
    EXPECT_EQ(Added(), c.runs);
    if (c.line[0] != '\0') EXPECT_TRUE(log.Contains(c.line)) << log.Text();
  }
}

TEST_F(ImportEntryTest, TraceLinesByDebugLevel) {
  struct Case {
    const char* level;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Each level adds to the one below: POSTPROCESS entry lines start at 4 and the matching done
  // lines at 5. "StartTag in with p" is also part of the POSTPROCESS line, so its absence at level
  // 0 rules out both.
  const Case cases[] = {
      {"0", {}, {"StartTag in with p", "TextNode in"}},
      {"3",
       {"StartTag in with p", "TextNode in", "TextNode out"},
       {"POSTPROCESS StartTag in with p"}},
      {"4", {"POSTPROCESS StartTag in with p"}, {"POSTPROCESS StartTag done with p"}},
      {"5", {"POSTPROCESS StartTag in with p", "POSTPROCESS StartTag done with p"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    data_.WriteIni({std::string("QRVADebug=") + c.level});
    // The log grows from case to case. Only what comes after this offset was written at the level
    // under test.
    const size_t at = ReadFile(data_.File("qv.log")).size();
    ASSERT_EQ(ImportText(Page("<p><a name=\"n\"></a>a</p>")), NOERROR);
    const std::string lines = ReadFile(data_.File("qv.log")).substr(at);
    for (const std::string& line : c.present)
      EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
    for (const std::string& line : c.absent)
      EXPECT_EQ(lines.find(line), std::string::npos) << line << "\n" << lines;
    // A named anchor is converted: no element is passed over.
    EXPECT_EQ(lines.find("elements not converted yet"), std::string::npos) << lines;
  }
  data_.WriteIni({});
  // Puts the level back in step with the emptied settings, so that the 5 of the last case does not
  // outlast this test.
  RefreshDebugLevel();
}

TEST_F(ImportEntryTest, FailuresLeaveTheNoteAsItWas) {
  // An unreadable file: 259 and the chunk's own code 20029.
  VexilRTItem* item = FreshItem();
  // Taken before the first failing call, so both later comparisons refer to the untouched body.
  const std::string before = StoredBody();
  VexilRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(chunk->AppendImportFile(data_.File("absent.htm").c_str(), "Vexil.htm"), 259);
  // The caller gets the general status 259, while the chunk keeps the more exact code in
  // errorCode.
  EXPECT_EQ(chunk->errorCode, 20029);
  EXPECT_EQ(StoredBody(), before);
  // An empty text.
  EXPECT_EQ(ImportText(""), 259);
  // Mode 2 on a context that holds no cleaned document.
  ImportRun empty;
  // The text is empty here too, but the status is 1028 and not 259: in this mode it is the missing
  // document that counts.
  EXPECT_EQ(ImportText("", "", empty.get(), kImportConverted), 1028);
  EXPECT_EQ(StoredBody(), before);
}

}  // namespace
}  // namespace qv::testing
