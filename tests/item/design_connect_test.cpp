// Items connected to the bodies of design elements found by name: each
// connector over a database that qvdb imports (forms, subforms, pages, a
// shared field, an image resource, a frameset, a file resource, an XPage
// and a custom control), copies under a new name, blank bodies, the
// failures, and the forms, subforms and pages of the DXL corpus.
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/errhook.h"
#include "core/status_codes.h"
#include "item/rtitem_internal.h"
#include "item_test_support.h"
#include "options/dbhelpers.h"
#include "platform/design.h"
#include "platform/status.h"
#include "records/rtitemstate.h"
#include "support/python.h"

namespace qv::item_test {
namespace {

using testing::HostRoutineCapture;

using Connector = WORD (VexilRTItem::*)(const char*, const char*, const char*, const char*);

// Connects items to design elements by name and checks which note they land on and what body they
// hold. SetUp builds design.nsf, NewItem makes the items, and StoredValue reads the database
// through handles of its own for comparison with an item's open note. For the corpus,
// ExpectSamePageAsMemo writes pairs of pages and notes their numbers in pages_; DifferingPages has
// to come after it, as it reads all the pairs in one run. ExpectRecordsAsInDxl compares records
// with files that the corpus test has extracted beforehand.
class DesignConnect : public ItemTest {
 protected:
  void SetUp() override {
    ItemTest::SetUp();
    BuildDatabase("design.nsf", "design/design.json");
  }
  // A new item that reports its failures to the error hook.
  VexilRTItem* NewItem() {
    auto* item = new VexilRTItem(session_.get());
    item->SetPropertyNumber("SuppressMessages", 0);
    SuppressMessagesFlag = 0;
    return item;
  }
  // The stored value of an item of the element's note, read afresh.
  std::string StoredValue(NOTEID id, const char* item_name) {
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(DbOpen("design.nsf", &db), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NoteOpen(db, id, 0, &note), NOERROR);
    std::string v = ItemValue(note, item_name);
    NoteClose(note);
    DbClose(db);
    return v;
  }
  // The page of the connected design body equals the page of a memo whose
  // Body (and $Fonts) are the element's.
  void ExpectSamePageAsMemo(DBHANDLE db, VexilRTItem* item, NOTEID element) {
    NOTEHANDLE source = NULLHANDLE, memo = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db, element, 0, &source), NOERROR);
    ASSERT_EQ(NoteCreate(db, &memo), NOERROR);
    for (const char* name : {"$Body", "$Fonts"}) {
      WORD type = 0;
      const std::string v = ItemValue(source, name, &type);
      // The value starts with a two-byte type word, so anything shorter means the element has no
      // such item, and the memo goes without it too.
      if (v.size() < 2) continue;
      // The letter after the dollar sign tells $Body from $Fonts; only the body is renamed. The
      // type goes in as an argument, so the type word in front of the value is left out.
      ASSERT_EQ(ItemAppend(memo, 0, name[1] == 'B' ? "Body" : name, 0, type, v.data() + 2,
                           static_cast<DWORD>(v.size() - 2)),
                NOERROR);
    }
    NoteClose(source);
    auto* as_memo = NewItem();
    ASSERT_EQ(as_memo->ConnectBackend(memo, "Body", 0), 0);
    // An item on a design body has no default chunk, so one over the whole body is defined here.
    // The memo's item brings its own.
    VexilRTChunk* chunk = item->DefineChunk("Everything");
    ASSERT_NE(chunk, nullptr);
    char* design_page = chunk->GenerateHTML(nullptr, "HTML", "", 0);
    char* memo_page = as_memo->defaultChunk->GenerateHTML(nullptr, "HTML", "", 0);
    // Either both sides give a page or neither does.
    EXPECT_EQ(design_page == nullptr, memo_page == nullptr);
    if (design_page != nullptr && memo_page != nullptr) {
      // The pages name their own note and item in picture addresses; with
      // those made alike, the trees html5lib reads must be the same.
      std::string design = design_page, as_memo_page = memo_page;
      // Only the design page is rewritten, towards the memo's id and item name. What still differs
      // afterwards is a difference in rendering.
      Replace(&design, UnidText(item->noteHandle), UnidText(as_memo->noteHandle));
      Replace(&design, "$Body", "Body");
      // The number of pairs so far names the next one: design0.html and memo0.html, then
      // design1.html and memo1.html.
      const std::string n = std::to_string(pages_.size());
      testing::WriteFile(data_.File("design" + n + ".html"), design);
      testing::WriteFile(data_.File("memo" + n + ".html"), as_memo_page);
      pages_.push_back(n);
    }
    if (design_page != nullptr) QV_FREE(session_.get(), design_page);
    if (memo_page != nullptr) QV_FREE(session_.get(), memo_page);
    // The item is connected to the memo, so it goes before the note is closed. The memo is never
    // saved and leaves nothing in the database.
    delete chunk;
    delete as_memo;
    NoteClose(memo);
  }
  // The connected body's records, read as qvdb cd decode reads them, are
  // those of the $Body of the DXL file of the element's title.
  void ExpectRecordsAsInDxl(VexilRTItem* item, const std::string& dxl_bodies,
                            const std::string& title, int* decoded) {
    // The title's bytes in hexadecimal, the same key the extracting script gives its files: "A|b"
    // becomes 417c62. The unsigned type matters for bytes above 0x7F, which as signed values would
    // print as more than two digits.
    std::string key;
    for (unsigned char c : title) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", c);
      key += hex;
    }
    const std::string dxl = dxl_bodies + "/" + key + ".cd";
    // Titles shared by two files and elements without a body have no file here. They are passed
    // over without being counted in decoded, which is why the corpus test asks for a minimum of
    // that count.
    if (!std::filesystem::exists(dxl)) return;
    std::string records;
    BLOCKID i, v;
    WORD t = 0;
    DWORD l = 0;
    STATUS s = NSFItemInfo(item->noteHandle, "$Body", 0, &i, &t, &v, &l);
    // A long body may be spread over several items of one name. Their values are joined in order,
    // each without its type word.
    while (s == NOERROR) {
      const char* p = static_cast<const char*>(MemLock(v));
      records.append(p + 2, l - 2);
      MemUnlock(v);
      // Copied first, because the call below writes the next item into i while it still needs the
      // previous one.
      const BLOCKID previous = i;
      s = NSFItemInfoNext(item->noteHandle, previous, "$Body", 0, &i, &t, &v, &l);
    }
    const std::string mine = data_.File("item.cd");
    testing::WriteFile(mine, records);
    const testing::ProgramRun a = Qvdb({"cd", "decode", dxl});
    const testing::ProgramRun b = Qvdb({"cd", "decode", mine});
    ASSERT_EQ(a.code, 0) << a.err;
    ASSERT_EQ(b.code, 0) << b.err;
    EXPECT_EQ(b.out, a.out);
    EXPECT_FALSE(a.out.empty());
    ++*decoded;
  }
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // cannot loop. The searched text must not be empty.
  static void Replace(std::string* text, const std::string& from, const std::string& to) {
    for (size_t at = text->find(from); at != std::string::npos;
         at = text->find(from, at + to.size()))
      text->replace(at, from.size(), to);
  }
  static std::string UnidText(NOTEHANDLE note) {
    ORIGINATORID oid;
    NoteGetInfo(note, _NOTE_OID, &oid);
    char text[33];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                  oid.Note.Innards[1], oid.Note.Innards[0]);
    return text;
  }
  // Every pair of pages written by ExpectSamePageAsMemo, read by html5lib:
  // the names of the pairs whose trees differ.
  std::string DifferingPages() {
    // After "-c" the script sees the data directory as argument 1 and the pair numbers from 2 on.
    // It prints the numbers that differ, so with none the output is a bare line end.
    std::vector<std::string> args = {
        "-c",
        "import html5lib, sys\n"
        "from html5lib import serializer\n"
        "def tree(p):\n"
        "    return serializer.serialize(html5lib.parse(open(p,'rb').read()), "
        "tree='etree', strip_whitespace=True)\n"
        "bad = [n for n in sys.argv[2:] if tree(sys.argv[1] + '/design' + n + "
        "'.html') != tree(sys.argv[1] + '/memo' + n + '.html')]\n"
        "print(' '.join(bad))\n",
        data_.path()};
    for (const std::string& n : pages_) args.push_back(n);
    const testing::ProgramRun r = testing::RunProgram(testing::Python(), args);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }
  std::vector<std::string> pages_;

  // Counts occurrences, not lines; the two agree when the piece stands once in each line. The
  // search moves on by one character, so overlapping ones count too: "aa" is in "aaa" twice.
  static int Lines(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
  }
  static std::string Messages(const HostRoutineCapture& host) {
    std::string all;
    for (const auto& m : host.Messages()) all += m.text + "\n";
    return all;
  }
};

struct ConnectCase {
  const char* what;
  Connector connector;
  const char* name;
  // The item that the connector is expected to choose for this kind of element.
  const char* item;
  bool imageData;
};

// Every row of the connector table, by name and by alias.
TEST_F(DesignConnect, EachConnectorFindsItsElementByNameAndAlias) {
  // The XPage rows reach one element with the extension, without it and in capitals: a missing
  // ".xsp" is added and case does not matter. The custom control is also given without its
  // extension.
  const ConnectCase cases[] = {
      {"form", &VexilRTItem::ConnectForm, "Contact", "$Body", false},
      {"form by alias", &VexilRTItem::ConnectForm, "contact", "$Body", false},
      {"form body", &VexilRTItem::ConnectFormBody, "Contact", "$Body", false},
      {"subform", &VexilRTItem::ConnectSubform, "Header", "$Body", false},
      {"subform body by alias", &VexilRTItem::ConnectSubformBody, "hdr", "$Body", false},
      {"page", &VexilRTItem::ConnectPage, "Welcome", "$Body", false},
      {"page body by alias", &VexilRTItem::ConnectPageBody, "welcome", "$Body", false},
      {"shared field", &VexilRTItem::ConnectSharedField, "Signature", "$Body", false},
      {"image resource", &VexilRTItem::ConnectImageResource, "logo.gif", "$ImageData", true},
      {"image resource by alias", &VexilRTItem::ConnectImageResource, "Logo", "$ImageData", true},
      {"frameset", &VexilRTItem::ConnectFrameSet, "Main Frames", "$FrameSet", false},
      {"frameset by alias", &VexilRTItem::ConnectFrameSet, "frames", "$FrameSet", false},
      {"file resource", &VexilRTItem::ConnectFileResource, "notes.txt", "$FileData", false},
      {"XPage", &VexilRTItem::ConnectXPage, "home.xsp", "$FileData", false},
      {"XPage without .xsp", &VexilRTItem::ConnectXPage, "home", "$FileData", false},
      {"XPage as .XSP", &VexilRTItem::ConnectXPage, "HOME.XSP", "$FileData", false},
      {"custom control", &VexilRTItem::ConnectCustomControl, "banner", "$FileData", false},
  };
  for (const ConnectCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto* item = NewItem();
    const std::string before_value_name = c.item;
    EXPECT_EQ((item->*c.connector)("", "design.nsf", c.name, nullptr), 0);
    EXPECT_EQ(item->isConnected, 1);
    EXPECT_STREQ(item->itemName, c.item);
    EXPECT_EQ(item->state->designBody, 1);
    EXPECT_EQ(item->state->imageData, c.imageData ? 1 : 0);
    // A design body comes without a default chunk, unlike the Body of a memo.
    EXPECT_EQ(item->defaultChunk, nullptr);
    ASSERT_NE(item->noteId, 0u);
    // The body is the element's, as stored, and its records load whole.
    const std::string stored = StoredValue(item->noteId, c.item);
    // Checked first, since two missing values would also compare equal in the next line.
    EXPECT_FALSE(stored.empty());
    EXPECT_EQ(ItemValue(item->noteHandle, c.item), stored);
    EXPECT_EQ(LoadWholeItemRecords(item), NOERROR);
    ASSERT_NE(item->state->loadedRecords, nullptr);
    delete item;
  }
}

// Each name exists in the database, but as another kind of element. The lookup has to go by kind
// as well as by name, and the status it returns is also kept in the item.
TEST_F(DesignConnect, KindsAreKeptApart) {
  HostRoutineCapture host;
  struct Case {
    const char* what;
    Connector connector;
    const char* name;
  } cases[] = {
      {"a page asked for as a form", &VexilRTItem::ConnectForm, "Welcome"},
      {"a subform asked for as a form", &VexilRTItem::ConnectForm, "Header"},
      {"a form asked for as a page", &VexilRTItem::ConnectPage, "Contact"},
      {"a form asked for as a shared field", &VexilRTItem::ConnectSharedField, "Contact"},
      {"a file resource asked for as an XPage", &VexilRTItem::ConnectXPage, "notes.txt"},
      {"an XPage asked for as a custom control", &VexilRTItem::ConnectCustomControl, "home"},
      {"an image asked for as a file resource", &VexilRTItem::ConnectFileResource, "logo.gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* item = NewItem();
    const WORD status = (item->*c.connector)("", "design.nsf", c.name, nullptr);
    EXPECT_EQ(status, ERR(ERR_QV_NOT_FOUND));
    EXPECT_EQ(item->status, status);
    EXPECT_EQ(item->isConnected, 0);
    delete item;
  }
  EXPECT_NE(Messages(host).find("ORSAN: Unable to find design element 'Welcome'."),
            std::string::npos);
}

// The blank body is there as soon as the item is connected, in the open note only; it reaches the
// database with Save. The 96 bytes include the type word.
TEST_F(DesignConnect, AFormWithoutBodyGetsABlankOne) {
  auto* item = NewItem();
  EXPECT_EQ(item->ConnectForm("", "design.nsf", "Bare Form", ""), 0);
  EXPECT_EQ(item->isConnected, 1);
  WORD type = 0;
  EXPECT_EQ(ItemValue(item->noteHandle, "$Body", &type).size(), 96u);
  EXPECT_EQ(type, TYPE_COMPOSITE);
  EXPECT_EQ(item->Save(), NOERROR);
  // Taken before the item is deleted, for the reading that follows.
  const NOTEID id = item->noteId;
  delete item;
  EXPECT_EQ(StoredValue(id, "$Body").size(), 96u);
}

TEST_F(DesignConnect, ACopyNameMakesANewElementAndLeavesTheOriginal) {
  // The body is read through an item that is gone again before the copy is made, so it serves as
  // an independent measure for both the copy and the source.
  const std::string original = [&] {
    auto* probe = NewItem();
    EXPECT_EQ(probe->ConnectForm("", "design.nsf", "Contact", nullptr), 0);
    std::string v = ItemValue(probe->noteHandle, "$Body");
    delete probe;
    return v;
  }();
  // Counts the rows whose class column shows a form, to be compared with the list after the save.
  const int forms = Lines(Qvdb({"list", "design.nsf"}).out, " 0x0004 ");
  auto* item = NewItem();
  // Found by its alias. The last argument is the name of the new element, and the original is left
  // open to be found again.
  EXPECT_EQ(item->ConnectForm("", "design.nsf", "contact", "Contact Copy"), 0);
  EXPECT_EQ(item->isConnected, 1);
  EXPECT_EQ(item->noteId, 0u);  // not stored yet
  EXPECT_EQ(ItemValue(item->noteHandle, "$Body"), original);
  EXPECT_EQ(item->Save(), NOERROR);
  EXPECT_NE(item->noteId, 0u);
  delete item;

  // One more form in qvdb list.
  const testing::ProgramRun list = Qvdb({"list", "design.nsf"});
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(Lines(list.out, " 0x0004 "), forms + 1) << list.out;
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen("design.nsf", &db), NOERROR);
  NOTEID copy = 0, source = 0;
  // The pattern asks for notes with neither the U nor the W flag, which mark subforms and pages.
  EXPECT_EQ(DesignFindNote(db, "Contact Copy", NOTE_CLASS_FORM, "-U-W", &copy), NOERROR);
  EXPECT_EQ(DesignFindNote(db, "Contact", NOTE_CLASS_FORM, "-U-W", &source), NOERROR);
  EXPECT_NE(copy, source);
  DbClose(db);
  EXPECT_EQ(StoredValue(source, "$Body"), original);
  EXPECT_EQ(StoredValue(copy, "$Body"), original);
}

// Connects a second time within the database the item already has open, where no server or path is
// given.
TEST_F(DesignConnect, InTheHeldDatabase) {
  auto* item = NewItem();
  ASSERT_EQ(item->ConnectForm("", "design.nsf", "Contact", nullptr), 0);
  // Only the value is kept, to show below that the item now has another handle.
  const DBHANDLE held = item->databaseHandle;
  // "+U" asks for a note that carries the subform flag, and Header is a subform.
  EXPECT_EQ(item->ConnectFormBodyInDB(0, "Header", nullptr, "+U", "$Body"), 0);
  EXPECT_EQ(item->isConnected, 1);
  EXPECT_NE(item->databaseHandle, held);  // a handle of its own
  EXPECT_EQ(ItemValue(item->noteHandle, "$Body"), StoredValue(item->noteId, "$Body"));
  // Not found: the lookup's status.
  EXPECT_EQ(item->ConnectFormBodyInDB(0, "Nothing", nullptr, "+U", "$Body"), ERR(ERR_QV_NOT_FOUND));
  delete item;

  // An item that was never connected has no database to look in, so the call fails and leaves it
  // unconnected.
  auto* loose = NewItem();
  EXPECT_NE(loose->ConnectFormBodyInDB(0, "Header", nullptr, "+U", "$Body"), 0);
  EXPECT_EQ(loose->isConnected, 0);
  delete loose;
}

TEST_F(DesignConnect, Failures) {
  HostRoutineCapture host;
  struct Case {
    const char* what;
    // A callable, because the rows go through different connectors with different numbers of
    // arguments.
    std::function<WORD(VexilRTItem*)> call;
    WORD status;
  } cases[] = {
      {"empty item name",
       [](VexilRTItem* i) {
         return i->ConnectFormBody("", "design.nsf", "Contact", "", "-U-W", "");
       },
       kCodeItemNameInvalid},
      {"null item name",
       [](VexilRTItem* i) {
         return i->ConnectFormBody("", "design.nsf", "Contact", "", "-U-W", nullptr);
       },
       kCodeItemNameInvalid},
      {"missing database",
       [](VexilRTItem* i) { return i->ConnectForm("", "absent.nsf", "Contact", nullptr); },
       ERR(kStatusNoInput)},
      {"no element name",
       [](VexilRTItem* i) { return i->ConnectForm("", "design.nsf", nullptr, nullptr); },
       ERR(ERR_QV_NOT_FOUND)},
      {"300-character element name",
       [](VexilRTItem* i) {
         // The temporary string lives until the call has returned, which is long enough for its
         // pointer.
         return i->ConnectForm("", "design.nsf", std::string(300, 'n').c_str(), nullptr);
       },
       ERR(ERR_QV_NOT_FOUND)},
      {"300-character XPage name",
       [](VexilRTItem* i) {
         return i->ConnectXPage("", "design.nsf", std::string(300, 'x').c_str(), nullptr);
       },
       ERR(ERR_QV_NOT_FOUND)},
      {"XPage name that \".xsp\" takes past the scratch text",
       [](VexilRTItem* i) {
         // With ".xsp" 4092 characters become 4096, which leaves no room for the closing NUL, and
         // the name is refused. 4091 become 4095 and fit with the NUL, so the call at the end gets
         // as far as the lookup and reports not found.
         return i->ConnectXPage("", "design.nsf", std::string(4092, 'x').c_str(), nullptr);
       },
       kStatusBadArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* item = NewItem();
    EXPECT_EQ(c.call(item), c.status);
    EXPECT_EQ(item->isConnected, 0);
    delete item;
  }
  // The longest name that fits is looked up.
  auto* item = NewItem();
  EXPECT_EQ(item->ConnectXPage("", "design.nsf", std::string(4091, 'x').c_str(), nullptr),
            ERR(ERR_QV_NOT_FOUND));
  delete item;
}

// The odd font table makes the call return a failure, yet the item stays connected. Its font count
// is 8, the same as for an element that has no font table.
TEST_F(DesignConnect, AFontTableThatIsNotRichText) {
  auto* item = NewItem();
  EXPECT_EQ(item->ConnectForm("", "design.nsf", "Odd Fonts", nullptr), kStatusGenericFailure);
  EXPECT_EQ(item->isConnected, 1);
  EXPECT_EQ(item->state->fontCount, 8);
  delete item;
}

// Bare Form has no body, so connecting has to append one, and that append is made to fail.
TEST_F(DesignConnect, ABlankBodyThatCannotBeWrittenIsReported) {
  auto* item = NewItem();
  PlatformFailNextItemAppends(1);
  const WORD status = item->ConnectForm("", "design.nsf", "Bare Form", nullptr);
  // Reset before anything else happens, as the setting lies outside the item and would otherwise
  // reach later appends.
  PlatformFailNextItemAppends(0);
  EXPECT_EQ(status, ERR(ERR_QV_NO_MEMORY));
  EXPECT_EQ(item->isConnected, 0);
  delete item;
}

// The forms, subforms and pages of the DXL corpus and its shared field,
// imported into one database, each connected by its name and its aliases.
TEST_F(DesignConnect, CorpusDesignElements) {
  const std::string dir = testing::CorpusDir("notes-cd");
  if (dir.empty()) GTEST_SKIP() << "corpus not present";
  std::vector<std::string> args = {"import-dxl", "corpus.nsf"};
  // Picks the files by extension, or by a part of the path for those whose extension does not
  // tell.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir + "/dxl")) {
    const std::string p = e.path().string();
    const std::string ext = e.path().extension().string();
    if (ext == ".form" || ext == ".subform" || ext == ".page" ||
        p.find("testDbDesignForms/") != std::string::npos ||
        p.find("page-importnav.xml") != std::string::npos ||
        p.find("field-testfield2.xml") != std::string::npos)
      args.push_back(p);
  }
  ASSERT_EQ(Qvdb({"create", "corpus.nsf"}).code, 0);
  const testing::ProgramRun r = Qvdb(args);
  ASSERT_EQ(r.code, 0) << r.err;

  // Each DXL file's $Body (its items' records in order), by the element's
  // title (hexadecimal; a title two files share is left out).
  const std::string dxl_bodies = data_.File("dxl-bodies");
  // Joins the decoded body parts of each file and names the result after the title in hexadecimal.
  // A title seen twice could belong to either element, so its file is removed at the end.
  std::vector<std::string> extract = {
      "-c",
      "import base64, html, re, sys, os\n"
      "out = sys.argv[1]\n"
      "os.makedirs(out, exist_ok=True)\n"
      "seen = {}\n"
      "for path in sys.argv[2:]:\n"
      "    text = open(path, 'rb').read()\n"
      "    title = re.search(rb\"<item name='\\$TITLE'[^>]*>(.*?)</item>\", text, re.S)\n"
      "    parts = re.findall(rb\"<item name='\\$Body'[^>]*>\\s*<rawitemdata type='1'>([^<]*)<\", "
      "text)\n"
      "    if not title or not parts:\n"
      "        continue\n"
      "    names = re.findall(rb'<text>([^<]*)</text>', title.group(1))\n"
      "    key = html.unescape(b'|'.join(names).decode()).encode().hex()\n"
      "    seen[key] = seen.get(key, 0) + 1\n"
      "    open(out + '/' + key + '.cd', 'wb').write(b''.join(base64.b64decode(p) for p in "
      "parts))\n"
      "for key, n in seen.items():\n"
      "    if n > 1:\n"
      "        os.remove(out + '/' + key + '.cd')\n",
      dxl_bodies};
  // Starts at 2 to step over the import command and the database name; the rest are the files.
  for (size_t i = 2; i < args.size(); ++i) extract.push_back(args[i]);
  const testing::ProgramRun bodies = testing::RunProgram(testing::Python(), extract);
  ASSERT_EQ(bodies.code, 0) << bodies.err;

  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen("corpus.nsf", &db), NOERROR);
  struct Element {
    NOTEID id;
    WORD noteClass;
    std::string title, flags;
  };
  std::vector<Element> elements;
  DbEnumNotes(
      db,
      [](NOTEID id, WORD note_class, BOOL deleted, void* context) -> STATUS {
        // Forms, subforms and pages share the form class and are told apart by their flags further
        // down. Shared fields have a class of their own.
        if (!deleted && (note_class == NOTE_CLASS_FORM || note_class == NOTE_CLASS_FIELD))
          static_cast<std::vector<Element>*>(context)->push_back({id, note_class, "", ""});
        return NOERROR;
      },
      &elements);
  int connected = 0, blank = 0, fields = 0, fields_connected = 0, decoded = 0;
  // An element is reached once by its title and again by each alias. These sets see to it that its
  // records and its page are compared only once.
  std::set<NOTEID> rendered, compared;
  for (Element& e : elements) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db, e.id, 0, &note), NOERROR);
    char text[512] = {};
    ItemToText(note, "$TITLE", text, sizeof text, '|');
    e.title = text;
    ItemGetText(note, "$Flags", text, sizeof text);
    e.flags = text;
    // Read before any connector runs, as the measure for what the item holds afterwards.
    const std::string body = ItemValue(note, "$Body");
    NoteClose(note);
    if (e.title.empty()) continue;
    Connector connector = &VexilRTItem::ConnectForm;
    if (e.noteClass == NOTE_CLASS_FIELD) {
      connector = &VexilRTItem::ConnectSharedField;
      ++fields;
    } else if (e.flags.find('U') != std::string::npos) {
      connector = &VexilRTItem::ConnectSubform;
    } else if (e.flags.find('W') != std::string::npos) {
      connector = &VexilRTItem::ConnectPage;
    } else if (e.flags.find_first_of("#i=gK;~") != std::string::npos) {
      continue;  // not a form, subform or page
    }
    // The title and each alias.
    size_t at = 0;
    // "Contact|contact" gives "Contact" up to the bar at 7, then "contact" from 8 to the end. When
    // no further bar is found the substring takes the rest and the loop ends.
    for (;;) {
      const size_t bar = e.title.find('|', at);
      const std::string name = e.title.substr(at, bar == std::string::npos ? bar : bar - at);
      at = bar + 1;
      SCOPED_TRACE(e.title + " as '" + name + "'");
      if (!name.empty()) {
        auto* item = NewItem();
        ASSERT_EQ((item->*connector)("", "corpus.nsf", name.c_str(), nullptr), 0);
        EXPECT_EQ(item->isConnected, 1);
        // Another element may answer to the same name first: it is then
        // the one the item holds.
        if (item->noteId == e.id) {
          if (body.empty()) {
            ++blank;
            EXPECT_EQ(ItemValue(item->noteHandle, "$Body").size(), 96u);
          } else {
            EXPECT_EQ(ItemValue(item->noteHandle, "$Body"), body);
          }
          EXPECT_EQ(LoadWholeItemRecords(item), NOERROR);
          // The set is asked last, so an element without a body is never entered in it.
          if (!body.empty() && compared.insert(e.id).second)
            ExpectRecordsAsInDxl(item, dxl_bodies, e.title, &decoded);
          BLOCKID i, v;
          WORD t = 0;
          DWORD l = 0;
          if (NSFItemInfo(item->noteHandle, "$Fonts", 0, &i, &t, &v, &l) == NOERROR) {
            const auto* p = static_cast<const BYTE*>(MemLock(v));
            // Bytes 6 and 7 hold the number of faces, low byte first; a value shorter than 8 bytes
            // has none.
            const int faces = l >= 8 ? (p[6] | p[7] << 8) : 0;
            MemUnlock(v);
            // Eight fonts are there without a table and each face adds one, up to 246: three faces
            // give 11, and 300 give 254.
            EXPECT_EQ(item->state->fontCount, 8 + (faces > 246 ? 246 : faces));
          } else {
            EXPECT_EQ(item->state->fontCount, 8);
          }
          ++connected;
          fields_connected += e.noteClass == NOTE_CLASS_FIELD;
          // The database handle is still open here, as the memo for the comparison is created in
          // it.
          if (!body.empty() && rendered.insert(e.id).second) ExpectSamePageAsMemo(db, item, e.id);
        }
        delete item;
      }
      if (bar == std::string::npos) break;
    }
  }
  DbClose(db);
  // The minimum counts guard against a run that passes because hardly anything was imported or
  // matched.
  EXPECT_GT(pages_.size(), 10u);
  // A bare line end is what the script prints when no pair differs.
  EXPECT_EQ(DifferingPages(), "\n");
  EXPECT_GT(connected, 20);
  EXPECT_GE(fields, 1);
  EXPECT_EQ(fields_connected, fields);
  EXPECT_GT(decoded, 20);
  (void)blank;
}

}  // namespace
}  // namespace qv::item_test
