// Design elements copied into another database with the style sheets of
// their database's theme, the dependencies reported, and the web alternate
// editor set up on a form.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/errhook.h"
#include "core/status_codes.h"
#include "item_test_support.h"
#include "platform/design.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "records/rtitemstate.h"

namespace qv::item_test {
namespace {

using testing::HostRoutineCapture;
using testing::LogCapture;

// Copies design elements between small databases and checks what arrives. SetUp builds the source
// with its theme, an empty target and a target that already holds elements of the same names. A
// test connects an item to an element of design.nsf, calls the copy, and then reads the target
// through the static helpers. These open the database by path for each call, so they see what was
// stored and not what the item holds in memory.
class CopyWithDependencies : public ItemTest {
 protected:
  void SetUp() override {
    ItemTest::SetUp();
    BuildDatabase("design.nsf", "design/design.json");
    ASSERT_EQ(Qvdb({"create", "empty.nsf"}).code, 0);
    BuildDatabase("same.nsf", "design/target.json");
  }
  // The caller owns the item and deletes it. Messages are switched on because the tests read them
  // back through the error hook.
  VexilRTItem* NewItem() {
    auto* item = new VexilRTItem(session_.get());
    item->SetPropertyNumber("SuppressMessages", 0);
    return item;
  }
  // The live notes of a database: id and title.
  static std::vector<std::pair<NOTEID, std::string>> Notes(const char* path) {
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(DbOpen(path, &db), NOERROR);
    std::vector<NOTEID> ids;
    // The ids are gathered first and the notes opened after the enumeration has ended. The lambda
    // captures nothing, so that it can be passed as a plain function pointer, and reaches the list
    // through the context argument.
    DbEnumNotes(
        db,
        [](NOTEID id, WORD, BOOL deleted, void* c) -> STATUS {
          if (!deleted) static_cast<std::vector<NOTEID>*>(c)->push_back(id);
          return NOERROR;
        },
        &ids);
    std::vector<std::pair<NOTEID, std::string>> notes;
    for (NOTEID id : ids) {
      NOTEHANDLE note = NULLHANDLE;
      EXPECT_EQ(NoteOpen(db, id, 0, &note), NOERROR);
      // Cleared for each note, so that a note without a title does not show the one before it.
      // Several values are joined with '|', which is why a form named Contact with the alias
      // contact reads "Contact|contact".
      char title[256] = {};
      ItemToText(note, "$TITLE", title, sizeof title, '|');
      notes.push_back({id, title});
      NoteClose(note);
    }
    DbClose(db);
    return notes;
  }
  // Compares the whole joined title: "Contact" alone does not count "Contact|contact".
  static int Count(const std::vector<std::pair<NOTEID, std::string>>& notes,
                   const std::string& title) {
    int n = 0;
    for (const auto& [id, t] : notes) n += t == title;
    return n;
  }
  // Looks the element up by name and returns one of its items, or an empty string when the element
  // is not found. Style sheets are found through the form class as well, as the site.css
  // comparison relies on.
  static std::string Value(const char* path, const char* name, const char* item_name) {
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(DbOpen(path, &db), NOERROR);
    NOTEID id = 0;
    std::string v;
    if (DesignFindNote(db, name, NOTE_CLASS_FORM, nullptr, &id) == NOERROR) {
      NOTEHANDLE note = NULLHANDLE;
      EXPECT_EQ(NoteOpen(db, id, 0, &note), NOERROR);
      v = ItemValue(note, item_name);
      NoteClose(note);
    }
    DbClose(db);
    return v;
  }
  // The universal id text of the design element, as qvdb list writes it.
  static std::string UnidOf(const char* path, const char* name) {
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(DbOpen(path, &db), NOERROR);
    NOTEID id = 0;
    ORIGINATORID oid;
    EXPECT_EQ(DesignFindNote(db, name, NOTE_CLASS_FORM, nullptr, &id), NOERROR);
    EXPECT_EQ(NoteGetInfoById(db, id, &oid, nullptr, nullptr), NOERROR);
    DbClose(db);
    // Four groups of eight hexadecimal digits and the closing NUL. Within each pair the word at
    // index 1 is written first.
    char text[33];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                  oid.Note.Innards[1], oid.Note.Innards[0]);
    return text;
  }
  static std::string Messages(const HostRoutineCapture& host) {
    std::string all;
    for (const auto& m : host.Messages()) all += m.text + "\n";
    return all;
  }
};

// The theme names three style sheets, of which gone.css does not exist. The copy still succeeds
// and reports the missing one, so the target ends with the form and two sheets.
TEST_F(CopyWithDependencies, AFormWithItsThemeIntoAnEmptyDatabase) {
  // Both captures stand before the copy, as they have to be in place when its messages are sent.
  HostRoutineCapture host;
  LogCapture log;
  auto* item = NewItem();
  ASSERT_EQ(item->ConnectForm("", "design.nsf", "Contact", nullptr), 0);
  EXPECT_EQ(item->CopyWithDependencies("", "empty.nsf", "Contact", "Overwrite=Yes"), 0);
  delete item;
  const auto notes = Notes("empty.nsf");
  EXPECT_EQ(Count(notes, "Contact|contact"), 1);
  EXPECT_EQ(Count(notes, "site.css"), 1);
  EXPECT_EQ(Count(notes, "print.css"), 1);
  // The exact total shows that nothing was stored for gone.css and that no other note came along.
  EXPECT_EQ(notes.size(), 3u);
  EXPECT_EQ(Value("empty.nsf", "Contact", "$Body"), Value("design.nsf", "Contact", "$Body"));
  // qvdb list of the target: the three notes, under their universal ids.
  const testing::ProgramRun list = Qvdb({"list", "empty.nsf"});
  ASSERT_EQ(list.code, 0) << list.err;
  // The ids are taken from the source and looked for in the target's list, so this holds only if
  // the copy keeps the universal ids.
  for (const char* name : {"Contact", "site.css", "print.css"})
    EXPECT_NE(list.out.find(UnidOf("design.nsf", name)), std::string::npos) << name << list.out;

  // The steps of the copy go to the error hook and to the log, and the checks are divided between
  // the two.
  const std::string texts = Messages(host);
  EXPECT_NE(texts.find("CwD: Entering with 'Contact'"), std::string::npos) << texts;
  EXPECT_NE(texts.find("CwD: Step 4 - properties=Overwrite=Yes"), std::string::npos);
  EXPECT_NE(texts.find("CwD: Step 10 - found=False"), std::string::npos);
  EXPECT_NE(texts.find("Theme(2) for database ='Corporate.theme' exists"), std::string::npos);
  EXPECT_NE(texts.find("Successfully copied style sheet 'site.css'."), std::string::npos);
  EXPECT_NE(texts.find("gone.css stylesheet does not exist"), std::string::npos);
  EXPECT_TRUE(log.Contains("CwD: Step 14 - Ready to copy main design element"));
  EXPECT_TRUE(log.Contains("Successfully copied style sheet 'print.css'."));
}

TEST_F(CopyWithDependencies, EachKindIntoAnEmptyDatabase) {
  struct Case {
    const char* what;
    // The connectors share one signature, so a table row can pick one through a member pointer.
    WORD (VexilRTItem::*connector)(const char*, const char*, const char*, const char*);
    const char* name;
    const char* title;
  } cases[] = {
      {"a form", &VexilRTItem::ConnectForm, "Contact", "Contact|contact"},
      {"a page", &VexilRTItem::ConnectPage, "Welcome", "Welcome|welcome"},
      {"an image resource", &VexilRTItem::ConnectImageResource, "logo.gif", "logo.gif|Logo"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a target of its own, kind0.nsf to kind2.nsf. In a shared one the style sheets
    // of an earlier row would already be there and the total of three would not hold.
    const std::string target = "kind" + std::to_string(n++) + ".nsf";
    ASSERT_EQ(Qvdb({"create", target}).code, 0);
    auto* item = NewItem();
    ASSERT_EQ((item->*c.connector)("", "design.nsf", c.name, nullptr), 0);
    EXPECT_EQ(item->CopyWithDependencies("", target.c_str(), c.name, nullptr), 0);
    delete item;
    const auto notes = Notes(target.c_str());
    EXPECT_EQ(Count(notes, c.title), 1);
    EXPECT_EQ(Count(notes, "site.css"), 1);
    EXPECT_EQ(Count(notes, "print.css"), 1);
    EXPECT_EQ(notes.size(), 3u);
  }
}

// What happens to an element of the same name depends on its kind: a form is added beside the old
// one, while a style sheet or an image resource takes its place.
TEST_F(CopyWithDependencies, IntoADatabaseHoldingTheSameNames) {
  HostRoutineCapture host;
  // A form is copied beside the target's form of its name.
  auto* form = NewItem();
  ASSERT_EQ(form->ConnectForm("", "design.nsf", "Contact", nullptr), 0);
  // No name and no properties are given; the copy goes by the element the item is connected to.
  EXPECT_EQ(form->CopyWithDependencies("", "same.nsf", nullptr, nullptr), 0);
  delete form;
  auto notes = Notes("same.nsf");
  EXPECT_EQ(Count(notes, "Contact|contact"), 2);
  // Its style sheet of the same name is overwritten, the missing one copied.
  EXPECT_EQ(Count(notes, "site.css"), 1);
  EXPECT_EQ(Count(notes, "print.css"), 1);
  // One sheet of that name could still be the target's old one, so its data is compared with the
  // source's.
  EXPECT_EQ(Value("same.nsf", "site.css", "$FileData"),
            Value("design.nsf", "site.css", "$FileData"));
  EXPECT_NE(Messages(host).find("Successfully overwrote style sheet 'site.css'."),
            std::string::npos);

  // An image resource replaces the target's of its name.
  auto* image = NewItem();
  // Connected by its alias and copied under its file name; both lead to the one image.
  ASSERT_EQ(image->ConnectImageResource("", "design.nsf", "Logo", nullptr), 0);
  EXPECT_EQ(image->CopyWithDependencies("", "same.nsf", "logo.gif", nullptr), 0);
  delete image;
  notes = Notes("same.nsf");
  EXPECT_EQ(Count(notes, "logo.gif|Logo"), 1);
  EXPECT_NE(Messages(host).find("CwD: Step 12 - Deleted existing design element"),
            std::string::npos);

  // A page, named by its title.
  auto* page = NewItem();
  ASSERT_EQ(page->ConnectPage("", "design.nsf", "welcome", nullptr), 0);
  // An empty name is filled from the title of the connected element, as the message of step 9
  // shows.
  EXPECT_EQ(page->CopyWithDependencies("", "same.nsf", "", nullptr), 0);
  delete page;
  EXPECT_EQ(Count(Notes("same.nsf"), "Welcome|welcome"), 1);
  EXPECT_NE(Messages(host).find("CwD: Step 9 formname='Welcome|welcome'"), std::string::npos);
}

TEST_F(CopyWithDependencies, Refusals) {
  // A replica of the source.
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen("design.nsf", &db), NOERROR);
  DBREPLICAINFO info;
  ASSERT_EQ(DbGetReplicaInfo(db, &info), NOERROR);
  DbClose(db);
  // Passing on the source's replica id is what makes the new database a replica of it.
  ASSERT_EQ(DbCreate("replica.nsf", "Replica", &info.ID), NOERROR);

  LogCapture log;
  struct Case {
    const char* what;
    // A callable for each row, so that the rows can differ in the target path, a null one
    // included.
    std::function<WORD(VexilRTItem*)> call;
    WORD status;
    const char* line;
  } cases[] = {
      {"into a replica",
       [](VexilRTItem* i) { return i->CopyWithDependencies("", "replica.nsf", "Contact", ""); },
       1283, "source and target databases must not be same or replicas"},
      {"into itself",
       [](VexilRTItem* i) { return i->CopyWithDependencies("", "design.nsf", "Contact", ""); },
       1283, "source and target databases must not be same or replicas"},
      {"no target path",
       [](VexilRTItem* i) { return i->CopyWithDependencies("", "", "Contact", ""); },
       kStatusGenericFailure, "CwD: Step 2"},
      {"null target path",
       [](VexilRTItem* i) { return i->CopyWithDependencies("", nullptr, "Contact", ""); },
       kStatusGenericFailure, "CwD: Step 2"},
      {"a missing target",
       [](VexilRTItem* i) { return i->CopyWithDependencies("", "absent.nsf", "Contact", ""); },
       kStatusNoInput, "ORSAN: CopyWithDependencies unable to open destination database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* item = NewItem();
    // The source is connected afresh for each row and is the same throughout, so a refusal comes
    // from the target alone.
    ASSERT_EQ(item->ConnectForm("", "design.nsf", "Contact", nullptr), 0);
    EXPECT_EQ(c.call(item), c.status);
    delete item;
    EXPECT_TRUE(log.Contains(c.line)) << log.Text();
  }
  // The refusal comes before anything is written to the replica.
  EXPECT_TRUE(Notes("replica.nsf").empty());

  // An XPage is copied after its XSP is scanned (this one names nothing).
  auto* xpage = NewItem();
  ASSERT_EQ(xpage->ConnectXPage("", "design.nsf", "home", nullptr), 0);
  // The rows above leave empty.nsf untouched, so the titles listed below all come from this one
  // copy.
  EXPECT_EQ(xpage->CopyWithDependencies("", "empty.nsf", "home.xsp", ""), 0);
  EXPECT_EQ(xpage->FindDependencies(""), 0);
  delete xpage;
  // The XPage and its database theme's style sheets.
  std::vector<std::string> titles;
  for (const auto& n : Notes("empty.nsf")) titles.push_back(n.second);
  // Sorted because the order in which the notes are enumerated is not part of what is tested.
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"home.xsp", "print.css", "site.css"}));
  EXPECT_TRUE(log.Contains("CwD: Step 16 - Retrieved XSP with total length of 33")) << log.Text();
  EXPECT_FALSE(log.Contains("not implemented"));

  // A document's body is no design element.
  BuildDatabase("mail.box", "mailbox/mail.box.json");
  auto* memo = NewItem();
  // Connecting to the memo's body succeeds; it is the copy that turns it down.
  ASSERT_EQ(memo->Connect("", "mail.box", kMemoUnid, "Body", 0, nullptr), 0);
  EXPECT_EQ(memo->CopyWithDependencies("", "empty.nsf", "Memo", ""), kStatusGenericFailure);
  delete memo;
}

// The same theme as in the copy, but only reported on. Unlike the copy, whose style sheet messages
// also reach the log, this call writes none of them there.
TEST_F(CopyWithDependencies, FindDependenciesReportsTheStyleSheets) {
  HostRoutineCapture host;
  LogCapture log;
  auto* item = NewItem();
  ASSERT_EQ(item->ConnectForm("", "design.nsf", "Contact", nullptr), 0);
  EXPECT_EQ(item->FindDependencies(""), 0);
  delete item;
  const std::string texts = Messages(host);
  EXPECT_NE(texts.find("site.css stylesheet exists"), std::string::npos) << texts;
  EXPECT_NE(texts.find("print.css stylesheet exists"), std::string::npos);
  EXPECT_NE(texts.find("gone.css stylesheet does not exist"), std::string::npos);
  EXPECT_FALSE(log.Contains("stylesheet"));  // the error hook only

  // A database without an icon note has no theme to report.
  auto* other = NewItem();
  ASSERT_EQ(other->ConnectForm("", "same.nsf", "Contact", nullptr), 0);
  EXPECT_EQ(other->FindDependencies(""), ERR(ERR_QV_NOT_FOUND));
  delete other;
}

// ---- The alternate editor -------------------------------------------------------

class AlternateEditor : public CopyWithDependencies {};

// The two bytes of a word, low byte first, as the records store it: 0xFFF9 becomes F9 FF. The
// braces make a string of exactly two characters, so a zero byte is kept: 4 becomes 04 00.
std::string U16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// Sets the editor up on a form and checks the two items it writes: $HTMLCode byte by byte, and
// $HTMLHeadTag as formula text and as the text it evaluates to.
TEST_F(AlternateEditor, HtmlCodeAndHeadTag) {
  auto* item = NewItem();
  ASSERT_EQ(item->ConnectForm("", "design.nsf", "Contact", nullptr), 0);
  // The length 4 cuts "BodyField" down to "Body", the name that the head tag is later expected to
  // carry.
  EXPECT_EQ(item->SetupAlternateEditor(nullptr, "BodyField", 4, "Basic-2"), 0);
  EXPECT_EQ(item->ownErrorCode, 0);

  WORD type = 0;
  const std::string code = ItemValue(item->noteHandle, "$HTMLCode", &type);
  EXPECT_EQ(type, TYPE_COMPOSITE);
  // 174 bytes: the type word, two event records of 32, each followed by a blob header of 18 and
  // its code (26 and 14), and two entries of 16. The first event thus starts at 2, its blob at 34,
  // its code at 52, the second event at 78 and the entries at 142.
  ASSERT_EQ(code.size(), 2u + 2 * (32 + 18) + 26 + 14 + 2 * 16);
  // The load event, its code as a blob part, the submit event and its code.
  EXPECT_EQ(code.substr(2, 4), U16(0xFFF9) + U16(32));
  // Offset 10 is byte 8 of the first event record, the event number. The second event has its
  // number at 78 + 8.
  EXPECT_EQ(code.substr(10, 2), U16(13));
  EXPECT_EQ(code.substr(12, 2), U16(4));
  EXPECT_EQ(code.substr(14, 2), U16(26));
  // The blob header gives its signature, its length with the code (18 + 26 = 44), the signature of
  // the event it belongs to and the length of the code.
  EXPECT_EQ(code.substr(34, 8), U16(0xFFDC) + U16(18 + 26) + U16(0xFFF9) + U16(26));
  EXPECT_EQ(code.substr(42, 2), U16(16000));
  EXPECT_EQ(code.substr(52, 26), "doLoadAlternateEditor() ; ");
  EXPECT_EQ(code.substr(78 + 8, 2), U16(16));
  // The code has 13 characters and a NUL brings it to an even 14. The explicit length keeps that
  // NUL in the expected string, which would otherwise end before it.
  EXPECT_EQ(code.substr(78 + 32 + 18, 14), std::string("doSubmit() ; \0", 14));
  // The two event entries: platform 2, events 13 and 16, action type 7.
  const size_t entries = code.size() - 32;
  EXPECT_EQ(code.substr(entries, 10), U16(0xFF5F) + U16(16) + U16(2) + U16(13) + U16(7));
  EXPECT_EQ(code.substr(entries + 16, 10), U16(0xFF5F) + U16(16) + U16(2) + U16(16) + U16(7));

  // The note gets its id and its place in the database here. The dump below is another program and
  // sees only what has been saved.
  ASSERT_EQ(item->Save(), NOERROR);
  char id[16];
  std::snprintf(id, sizeof id, "0x%X", item->noteId);
  const testing::ProgramRun dump = Qvdb({"dump", "design.nsf", id});
  ASSERT_EQ(dump.code, 0) << dump.err;
  EXPECT_NE(dump.out.find("doLoadAlternateEditor() ; "), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("BLOBPART"), std::string::npos) << dump.out;

  char formula[4096] = {};
  ASSERT_GT(item->GetFormulaItem("$HTMLHeadTag", formula, sizeof formula), 0);
  const std::string text = formula;
  // A search backwards from position 0 can match only there, so this asks whether the text starts
  // with the assignment.
  EXPECT_EQ(text.rfind("br := @NewLine;", 0), 0u) << text;
  EXPECT_NE(text.find("new CKeditor( 'Body' )"), std::string::npos) << text;
  EXPECT_NE(text.find("ToolbarSet = 'Basic-2'"), std::string::npos);
  EXPECT_NE(text.find("Width = '100%'"), std::string::npos);
  EXPECT_NE(text.find("@IsDocBeingEdited"), std::string::npos);
  BLOCKID i, v;
  DWORD l = 0;
  EXPECT_EQ(NSFItemInfo(item->noteHandle, "$HTMLHeadTag", 0, &i, &type, &v, &l), NOERROR);
  EXPECT_EQ(type, TYPE_FORMULA);
  {
    // Evaluated for a document that is not being edited: the meta lines
    // and the functions that do nothing.
    const std::string compiled = ItemValue(item->noteHandle, "$HTMLHeadTag");
    // Both the compiled formula and its result begin with a two-byte type word, which is stepped
    // over each time.
    DHANDLE compute = NULLHANDLE;
    ASSERT_EQ(ComputeStart(0, compiled.data() + 2, &compute), NOERROR);
    DHANDLE result = NULLHANDLE;
    WORD length = 0;
    ASSERT_EQ(
        ComputeEvaluate(compute, item->noteHandle, &result, &length, nullptr, nullptr, nullptr),
        NOERROR);
    const char* bytes = static_cast<const char*>(MemLock(result));
    ASSERT_GE(length, 2);
    // A copy, so the text outlasts the unlocking and freeing of the result.
    const std::string head(bytes + 2, length - 2);
    MemUnlock(result);
    MemFree(result);
    ComputeStop(compute);
    EXPECT_NE(head.find("<META HTTP-EQUIV=\"Cache-Control\" CONTENT=\"NO-CACHE\">"),
              std::string::npos)
        << head;
    EXPECT_NE(head.find("CONTENT=\"text/html; charset=utf-8\""), std::string::npos);
    EXPECT_NE(head.find("CONTENT=\"noindex, nofollow\""), std::string::npos);
    // The stored load and submit events call these two names whether or not the document is being
    // edited, so a page for reading has to define them too.
    EXPECT_NE(head.find("function doLoadAlternateEditor () { return true } "), std::string::npos);
    EXPECT_NE(head.find("function doSubmit () { return true } "), std::string::npos);
    EXPECT_EQ(head.find("CKeditor"), std::string::npos);
  }

  // Without a toolbar set, the default one; a second set-up replaces the
  // first.
  EXPECT_EQ(item->SetupAlternateEditor(nullptr, "Body", 0, nullptr), 0);
  ASSERT_GT(item->GetFormulaItem("$HTMLHeadTag", formula, sizeof formula), 0);
  EXPECT_NE(std::string(formula).find("ToolbarSet = 'TormelquisteDefault'"), std::string::npos);
  // The event code names neither the field nor the toolbar set, so it comes out byte for byte the
  // same, with nothing added by the second call.
  EXPECT_EQ(ItemValue(item->noteHandle, "$HTMLCode"), code);
  delete item;
}

// The field name and the toolbar set end up between apostrophes in the script of the head tag. A
// character that could end the quoted text or the line is therefore refused before either item is
// written.
TEST_F(AlternateEditor, NamesThatWouldBreakOutAreRefused) {
  HostRoutineCapture host;
  auto* item = NewItem();
  ASSERT_EQ(item->ConnectForm("", "design.nsf", "Contact", nullptr), 0);
  const std::string before = ItemValue(item->noteHandle, "$HTMLCode");
  struct Case {
    const char* what;
    const char* field;
    // 0 takes the name up to its end. The row with 6 goes beyond the four letters of "Body" and so
    // takes in the NUL.
    WORD length;
    const char* toolbar;
  } cases[] = {
      {"a quote in the field name", "Bo\"dy", 0, nullptr},
      {"an apostrophe in the field name", "Bo'dy", 0, nullptr},
      {"a line end in the field name", "Body\n", 0, nullptr},
      {"a blank in the field name", "My Body", 0, nullptr},
      {"a parenthesis in the field name", "x');alert(1);//", 0, nullptr},
      {"a length that takes the NUL", "Body", 6, nullptr},
      {"an empty field name", "", 0, nullptr},
      {"no field name", nullptr, 0, nullptr},
      {"a quote in the toolbar set", "Body", 0, "Basic'"},
      {"a script in the toolbar set", "Body", 0, "x';alert(1);//"},
      {"a line end in the toolbar set", "Body", 0, "Basic\r\n"},
      {"a dollar in the toolbar set", "Body", 0, "$Basic"},
  };
  // The rows share one item, so anything a refused call left behind would also show in the rows
  // after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(item->SetupAlternateEditor(nullptr, c.field, c.length, c.toolbar),
              kCodeInvalidArgument);
    // ownErrorCode is a short, so the expected code is brought to the same type before the two are
    // compared.
    EXPECT_EQ(item->ownErrorCode, static_cast<short>(kCodeInvalidArgument));
    EXPECT_EQ(ItemValue(item->noteHandle, "$HTMLCode"), before);
    EXPECT_EQ(ItemValue(item->noteHandle, "$HTMLHeadTag"), "");
  }
  EXPECT_NE(Messages(host).find("SetupAlternateEditor"), std::string::npos);
  // A name of a field's own characters is taken.
  EXPECT_EQ(item->SetupAlternateEditor(nullptr, "$Body_2", 0, "My_Set-1"), 0);
  delete item;
}

}  // namespace
}  // namespace qv::item_test
