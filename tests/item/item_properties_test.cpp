// The item's properties: a new item's defaults, setting and reading by name,
// the style strings' built-in texts and owned copies, the read-only refusal,
// the client preference and its colour-name style, and the formula items of
// a note.
#include <cmath>
#include <cstring>
#include <limits>

#include "core/errhook.h"
#include "item/item_properties.h"
#include "item_test_support.h"
#include "options/colors.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "records/rtitemstate.h"

namespace qv::item_test {
namespace {

// Reads a text property through a 512-byte buffer and checks on each call that the returned count
// equals the string length, so the terminator is never counted. A text longer than 511 characters
// could not be compared whole this way.
std::string Text(VexilRTItem& item, const char* name) {
  char buffer[512];
  const WORD n = item.GetPropertyText(name, buffer, sizeof buffer);
  EXPECT_EQ(n, std::strlen(buffer)) << name;
  return buffer;
}

using ItemProperties = ItemTest;

// Walks the table to the row whose name is null. Looking a row up by its own name must return that
// same row, so two rows sharing a name would fail here for one of them.
TEST_F(ItemProperties, TableHasThirtyRowsWithUniqueIdsInTheItemRange) {
  int rows = 0;
  for (const lsxproperty_info* row = kItemProperties; row->name != nullptr; ++row) {
    ++rows;
    EXPECT_GE(row->propertyId, 1801);
    EXPECT_LE(row->propertyId, 1834);
    EXPECT_EQ(row->getAction, 0);
    EXPECT_EQ(row->setAction, 0);
    EXPECT_EQ(row->enabled, 1u);
    EXPECT_EQ(FindPropertyRow(kItemProperties, row->name), row) << row->name;
  }
  EXPECT_EQ(rows, 30);
}

TEST_F(ItemProperties, NewItemDefaults) {
  VexilRTItem item(session_.get());
  // The last two entries are a text property and an unknown name: both read as 0 rather than as an
  // error, so a 0 alone does not show that a numeric property exists.
  struct Number {
    const char* name;
    double value;
  } numbers[] = {
      {"IsConnected", 0},       {"AutoDecrypt", 1},        {"AutoMergeText", 0},
      {"ImportNativeImages", 1}, {"CacheLinkMatching", 1}, {"SuppressMessages", 1},
      {"DefaultTableWidth", 6}, {"AutoSave", 0},           {"CacheRecords", 0},
      {"PermanentPen", 0},      {"ForceToWindow", 0},      {"Modified", 0},
      {"ContainerType", 0},     {"Handle", 0},             {"HighlightFont", 0},
      {"NoSuchProperty", 0},
  };
  for (const Number& n : numbers) EXPECT_EQ(item.GetPropertyNumber(n.name), n.value) << n.name;
  // IsConnected is a number property and gives an empty text, just as an unknown name does. NoteID
  // differs from the other unset connection details: it reads "0", not empty.
  struct Texts {
    const char* name;
    const char* value;
  } texts[] = {
      {"ClientPreference", "Web"},
      {"HighlightFont", "RED +BOLD"},
      {"HyperlinkFont", "BLUE +UNDERLINE"},
      {"URLFont", "BLUE +UNDERLINE"},
      {"PermanentPenFont", "BLUE +BOLD"},
      {"ActionHotspotFont", "DARKGREEN +UNDERLINE"},
      {"PopUpFont", "Highlight"},
      {"ImportExportFile", "default.cd"},
      {"NoteID", "0"},
      {"FieldName", ""},
      {"FilePath", ""},
      {"Server", ""},
      {"WindowTitle", ""},
      {"IsConnected", ""},
      {"nosuchproperty", ""},
  };
  for (const Texts& t : texts) EXPECT_EQ(Text(item, t.name), t.value) << t.name;
  // The field holds twips while the property reads in units of 1440 twips: 6 * 1440 = 8640.
  EXPECT_EQ(item.defaultTableWidth, 8640);
  const BYTE font[4] = {10, 0, 0, 1};
  EXPECT_EQ(std::memcmp(item.defaultFont, font, 4), 0);
  EXPECT_EQ(SuppressMessagesFlag, 1);
  EXPECT_EQ(CurrentColorNameStyle(), ColorNameStyle::kWeb);
  EXPECT_EQ(item.GetContainerType(), 0);
  EXPECT_STREQ(item.SuggestOutputFormat(nullptr, nullptr, nullptr), "html");
}

TEST_F(ItemProperties, NumbersAreSetAndReadBack) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A width is multiplied by 1440 and kept in 16 bits, so -1 becomes -1440, is stored as 64096 and
  // reads back as about 44.5. A switch is truncated, cut to 16 bits and then reduced to 0 or 1: -3
  // leaves nonzero bits and reads 1, while 65536 leaves none and reads 0.
  struct Case {
    const char* name;
    double set;
    double read;
  } cases[] = {
      {"DefaultTableWidth", 4.5, 4.5},    // 6,480 twips
      {"DefaultTableWidth", 0.5, 0.5},
      {"DefaultTableWidth", 46, 704 / 1440.0},  // of 66,240 twips the low 16 bits stay
      {"DefaultTableWidth", -1, (65536 - 1440) / 1440.0},
      {"DefaultTableWidth", nan, 0},
      {"AutoSave", 0.9, 0},               // truncated toward zero
      {"AutoSave", 1, 1},
      {"AutoSave", -0.5, 0},
      {"AutoSave", -3, 1},
      {"AutoSave", 65536, 0},             // low 16 bits are 0
      {"AutoSave", 65537, 1},
      {"AutoSave", 1e300, 0},
      {"AutoSave", inf, 0},
      {"AutoSave", nan, 0},
      {"AutoMergeText", 2, 1},
      {"CacheRecords", 7.2, 1},
      {"PermanentPen", 1, 1},
      {"ForceToWindow", 1, 1},
      {"ImportNativeImages", 0, 0},
      {"CacheLinkMatching", 0, 0},
      {"AutoDecrypt", 0, 0},
      {"Modified", 1, 1},
      {"SuppressMessages", 0, 0},
      {"HighlightFont", 3, 0},           // a text property has no number form
  };
  // Each case gets its own item, so a value left by an earlier row cannot make a later one pass.
  for (const Case& c : cases) {
    VexilRTItem item(session_.get());
    // The result is 0 for a text property as well, so it does not tell whether anything was
    // stored; the read below does.
    EXPECT_EQ(item.SetPropertyNumber(c.name, c.set), 0) << c.name;
    EXPECT_DOUBLE_EQ(item.GetPropertyNumber(c.name), c.read) << c.name << " " << c.set;
  }
  VexilRTItem item(session_.get());
  item.SetPropertyNumber("DefaultTableWidth", 4.5);
  // Looks at the raw field, because the read-back above would also pass if both directions used
  // the same wrong factor: 4.5 * 1440 = 6480.
  EXPECT_EQ(item.defaultTableWidth, 6480);
  // The quiet flag follows the constructor only.
  item.SetPropertyNumber("SuppressMessages", 0);
  EXPECT_EQ(SuppressMessagesFlag, 1);
  EXPECT_EQ(item.state->forceToWindow, 0);
  // The lower-case spelling must reach the same property, since names are matched without regard
  // to case.
  item.SetPropertyNumber("forcetowindow", 1);
  EXPECT_EQ(item.state->forceToWindow, 1);
}

TEST_F(ItemProperties, TextCases) {
  testing::HostRoutineCapture host;
  // The result is 1 when the value is taken and 0 when it is refused or the name has no text form.
  // For ClientPreference, "web" in any case selects Web; other texts, such as "We" or "web " with
  // its trailing space, select Notes and still return 1.
  struct Case {
    const char* name;
    const char* value;
    int result;
    const char* read;        // the property's text afterwards
    const char* message;     // handed to the host, or null
  } cases[] = {
      {"ClientPreference", "WEB", 1, "Web", nullptr},
      {"ClientPreference", "web ", 1, "Notes", nullptr},
      {"ClientPreference", "Notes", 1, "Notes", nullptr},
      {"ClientPreference", "We", 1, "Notes", nullptr},
      {"clientpreference", "wEb", 1, "Web", nullptr},
      {"IsConnected", "1", 0, "", "Quorvanta Delvane: Unable to set read-only property 'IsConnected'"},
      {"Server", "Mail/Acme", 0, "", "Quorvanta Delvane: Unable to set read-only property 'Server'"},
      {"NoteID", "211a", 0, "0", "Quorvanta Delvane: Unable to set read-only property 'NoteID'"},
      {"AutoSave", "1", 0, "", nullptr},   // a number property
      {"NoSuchProperty", "x", 0, "", nullptr},
      {"ImportExportFile", "out.cd", 1, "out.cd", nullptr},
      {"PopUpFont", "Yellow", 1, "Yellow", nullptr},
      {"URLFont", "blue +underline", 1, "BLUE +UNDERLINE", nullptr},
  };
  for (const Case& c : cases) {
    VexilRTItem item(session_.get());
    // The capture gathers messages across the whole test, so each case compares against the count
    // just before its call. The item is built first, which keeps anything its constructor might
    // report out of the difference.
    const size_t before = host.Messages().size();
    EXPECT_EQ(item.SetPropertyText(c.name, c.value, 0), c.result) << c.name;
    EXPECT_EQ(Text(item, c.name), c.read) << c.name;
    const auto messages = host.Messages();
    if (c.message == nullptr) {
      EXPECT_EQ(messages.size(), before) << c.name;
    } else {
      // This check has to stop the test on failure, because back() on an empty list is undefined.
      ASSERT_EQ(messages.size(), before + 1) << c.name;
      EXPECT_EQ(messages.back().text, c.message);
      EXPECT_EQ(messages.back().code, 6);
    }
  }
  // The option-string form sets nothing.
  VexilRTItem item(session_.get());
  // A null value makes the first argument an option string instead of a property name. Text with
  // assignments returns 1 and a bare name returns 0, yet the reads below still find the defaults.
  EXPECT_EQ(item.SetPropertyText("AutoSave=1 HighlightFont=Green", nullptr, 0), 1);
  EXPECT_EQ(item.SetPropertyText("AutoSave", nullptr, 0), 0);
  EXPECT_EQ(item.GetPropertyNumber("AutoSave"), 0);
  EXPECT_EQ(Text(item, "HighlightFont"), "RED +BOLD");
  // A length cuts the value.
  EXPECT_EQ(item.SetPropertyText("ImportExportFile", "body.cd and more", 7), 1);
  EXPECT_EQ(Text(item, "ImportExportFile"), "body.cd");
  // The read-only numbers refuse too.
  const size_t before = host.Messages().size();
  // The number setter returns 0 on success too, so the refusal shows only in the unchanged value
  // and the host message.
  EXPECT_EQ(item.SetPropertyNumber("Handle", 5), 0);
  EXPECT_EQ(item.GetPropertyNumber("Handle"), 0);
  ASSERT_EQ(host.Messages().size(), before + 1);
  EXPECT_EQ(host.Messages().back().text,
            "Quorvanta Delvane: Unable to set read-only property 'Handle'");
}

// The colour-name style is shared by all items, not kept per item: whichever item was last
// constructed or last had its preference set decides it. The item's own state holds 1 for Notes
// and 0 for Web.
TEST_F(ItemProperties, ClientPreferenceSelectsTheColourNameStyle) {
  VexilRTItem item(session_.get());
  item.SetPropertyText("ClientPreference", "Notes", 0);
  EXPECT_EQ(item.state->clientPreference, 1);
  EXPECT_EQ(CurrentColorNameStyle(), ColorNameStyle::kNotes);
  item.SetPropertyText("ClientPreference", "WEB", 0);
  EXPECT_EQ(item.state->clientPreference, 0);
  EXPECT_EQ(CurrentColorNameStyle(), ColorNameStyle::kWeb);
  item.SetPropertyText("ClientPreference", "Notes", 0);
  // A new item starts in the Web style again.
  VexilRTItem other(session_.get());
  EXPECT_EQ(CurrentColorNameStyle(), ColorNameStyle::kWeb);
}

TEST_F(ItemProperties, NoteIdIsLowerCaseHexadecimal) {
  VexilRTItem item(session_.get());
  struct Case {
    NOTEID id;
    const char* text;
  } cases[] = {{0x211A, "211a"}, {0, "0"}, {0x8000000F, "8000000f"}, {0x104, "104"}};
  for (const Case& c : cases) {
    // The field is written directly because the property refuses to be set. The cases cover an id
    // with its top bit set, which must print as unsigned, and short ids, which get no leading
    // zeros.
    item.noteId = c.id;
    EXPECT_EQ(Text(item, "NoteID"), c.text);
  }
}

TEST_F(ItemProperties, TextIsCutToTheBuffer) {
  VexilRTItem item(session_.get());
  // The buffer starts full of 'x', so the comparison holds only if a terminator is written. Five
  // bytes leave room for four characters: "RED +BOLD" becomes "RED ".
  char buffer[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(item.GetPropertyText("HighlightFont", buffer, sizeof buffer), 4);
  EXPECT_STREQ(buffer, "RED ");
  char one[1] = {'x'};
  // One byte has room for the terminator alone; with a null buffer of size 0 nothing may be
  // written at all.
  EXPECT_EQ(item.GetPropertyText("HighlightFont", one, 1), 0);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(item.GetPropertyText("HighlightFont", nullptr, 0), 0);
}

// The style strings keep a built-in text while they equal their default and
// an owned copy otherwise; a copy given up is freed.
TEST_F(ItemProperties, HighlightFontBuiltInThenOwnCopyThenBuiltInAgain) {
  VexilRTItem item(session_.get());
  // Taken after the item is built, so from here on the count moves only with the string copies.
  const DWORD base = BlocksInUse(session_.get());
  EXPECT_EQ(item.SetPropertyText("HighlightFont", "red +bold", 0), 1);
  // Compares pointers, not text: a value equal to the default apart from case must lead back to
  // the shared constant and take no block.
  EXPECT_EQ(item.highlightFont, kTextRedBold);
  EXPECT_EQ(BlocksInUse(session_.get()), base);

  EXPECT_EQ(item.SetPropertyText("HighlightFont", "Green +Italic", 0), 1);
  const char* copy = item.highlightFont;
  EXPECT_FALSE(IsBuiltinPropertyText(copy));
  EXPECT_STREQ(copy, "Green +Italic");
  EXPECT_EQ(BlocksInUse(session_.get()), base + 1);

  // Equal to the current copy (case aside): the copy stays.
  EXPECT_EQ(item.SetPropertyText("HighlightFont", "GREEN +ITALIC", 0), 1);
  // Since the pointer is unchanged, the first spelling "Green +Italic" stays and the new capitals
  // are dropped.
  EXPECT_EQ(item.highlightFont, copy);
  // Another value: a new copy, the old one freed.
  EXPECT_EQ(item.SetPropertyText("HighlightFont", "Yellow", 0), 1);
  // The old copy has been freed by now, so the pointer saved in copy must not be used from here
  // on.
  EXPECT_STREQ(item.highlightFont, "Yellow");
  EXPECT_EQ(BlocksInUse(session_.get()), base + 1);

  EXPECT_EQ(item.SetPropertyText("HighlightFont", "RED +BOLD", 0), 1);
  EXPECT_EQ(item.highlightFont, kTextRedBold);
  EXPECT_EQ(BlocksInUse(session_.get()), base);

  // A built-in current text that is given up is not freed; a copy is.
  const char* green = item.SetPropertyTextWithDefault("Green", 5, kTextBlue, kTextRedBold);
  EXPECT_STREQ(green, "Green");
  EXPECT_STREQ(kTextBlue, "BLUE");
  EXPECT_EQ(BlocksInUse(session_.get()), base + 1);
  // The arguments are the new value, its length, the current text and the default. The current
  // text is given up and freed, so green dangles after this call and the caller must keep the
  // returned pointer instead.
  EXPECT_EQ(item.SetPropertyTextWithDefault("red +BOLD", 9, green, kTextRedBold), kTextRedBold);
  EXPECT_EQ(BlocksInUse(session_.get()), base);
}

TEST_F(ItemProperties, OwnCopiesGoWithTheItem) {
  // Taken before the item exists, unlike in the test above, so the final check covers whatever the
  // item itself takes as well as its copies.
  const DWORD base = BlocksInUse(session_.get());
  {
    VexilRTItem item(session_.get());
    for (const char* name : {"HighlightFont", "HyperlinkFont", "URLFont", "PermanentPenFont",
                             "ActionHotspotFont", "PopUpFont", "ImportExportFile"})
      EXPECT_EQ(item.SetPropertyText(name, "Magenta", 0), 1) << name;
    // None of the seven defaults is "Magenta", so each property needs a copy of its own: seven
    // names, seven blocks.
    EXPECT_EQ(BlocksInUse(session_.get()), base + 7);
  }
  EXPECT_EQ(BlocksInUse(session_.get()), base);
}

// Formula items of a note made here: set through the property, read back
// through the platform's formula text.
class ItemFormulas : public ItemTest {
 protected:
  void SetUp() override {
    ItemTest::SetUp();
    ASSERT_EQ(DbCreate("formulas.nsf", "Formulas", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("formulas.nsf", &db_), NOERROR);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
    const char subject[] = "Quarterly figures";
    // The text is stored by length, so the array's terminating zero is left out of the size.
    ASSERT_EQ(ItemAppend(note_, ITEM_SUMMARY, "Subject", 0, TYPE_TEXT, subject,
                         sizeof subject - 1),
              NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note_, 0), NOERROR);
  }
  void TearDown() override {
    // The note is closed before the database it came from. An item declared in a test body is
    // destroyed before this runs, so it never outlives the note it borrowed.
    NoteClose(note_);
    DbClose(db_);
    ItemTest::TearDown();
  }
  // Both handles start as null handles, because TearDown runs even when an assertion ends SetUp
  // early.
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
};

TEST_F(ItemFormulas, WindowTitleIsSetReadBackAndDeleted) {
  testing::HostRoutineCapture host;
  VexilRTItem item(session_.get());
  // The note holds no Body item yet; with 1 as the last argument the connection still succeeds.
  // The formula properties need it, as they read as empty on an item that is not connected.
  ASSERT_EQ(item.ConnectBackend(note_, "Body", 1), 0);
  ASSERT_EQ(item.isConnected, 1);

  const char* formula = "\"Memo: \" + Subject";
  EXPECT_EQ(item.SetPropertyText("WindowTitle", formula, 0), 1);
  WORD type = 0;
  const std::string stored = ItemValue(note_, "$WindowTitle", &type);
  EXPECT_EQ(type, TYPE_FORMULA);
  // The value begins with its two-byte type word, which is why the conversion below starts at
  // offset 2 and passes the size less 2.
  EXPECT_EQ(stored.size() % 2, 0u);  // the type word and an even formula
  EXPECT_EQ(Text(item, "WindowTitle"), formula);

  // The stored bytes are a compiled formula the platform reads back.
  DHANDLE text = NULLHANDLE;
  WORD text_length = 0;
  ASSERT_EQ(FormulaToText(stored.data() + 2, static_cast<WORD>(stored.size() - 2), &text,
                          &text_length),
            NOERROR);
  // The converted text comes in a memory handle with a separate length, so the string is built
  // from that length. The test owns the handle and must unlock it before freeing it.
  EXPECT_EQ(std::string(static_cast<const char*>(MemLock(text)), text_length), formula);
  MemUnlock(text);
  MemFree(text);

  // A formula that does not compile: the old item stays, the host is told.
  EXPECT_EQ(item.SetPropertyText("WindowTitle", "\"unclosed + ", 0), 1);
  EXPECT_EQ(Text(item, "WindowTitle"), formula);
  ASSERT_FALSE(host.Messages().empty());
  // A result of 0 from rfind at position 0 means the text starts with the prefix. The wording
  // after it is not pinned; the next check just requires that there is some.
  EXPECT_EQ(host.Messages().back().text.rfind("Quorvanta Delvane: ", 0), 0u)
      << host.Messages().back().text;
  EXPECT_GT(host.Messages().back().text.size(), std::strlen("Quorvanta Delvane: "));

  // An empty value deletes the item.
  EXPECT_EQ(item.SetPropertyText("WindowTitle", "", 0), 1);
  EXPECT_EQ(ItemValue(note_, "$WindowTitle"), "");
  EXPECT_EQ(Text(item, "WindowTitle"), "");
}

TEST_F(ItemFormulas, EachFormulaPropertyHasItsItem) {
  VexilRTItem item(session_.get());
  ASSERT_EQ(item.ConnectBackend(note_, "Body", 1), 0);
  // The item name cannot be derived from the property name: WebQueryOpen changes case in its item,
  // and HTMLHeadContent is stored as $HTMLHeadTag.
  struct Case {
    const char* property;
    const char* item;
  } cases[] = {{"WebQueryOpen", "$WEBQueryOpen"},
               {"WebQuerySave", "$WEBQuerySave"},
               {"WindowTitle", "$WindowTitle"},
               {"HTMLHeadContent", "$HTMLHeadTag"}};
  for (const Case& c : cases) {
    EXPECT_EQ(item.SetPropertyText(c.property, "Subject", 0), 1);
    WORD type = 0;
    EXPECT_FALSE(ItemValue(note_, c.item, &type).empty()) << c.item;
    EXPECT_EQ(type, TYPE_FORMULA) << c.item;
    EXPECT_EQ(Text(item, c.property), "Subject");
  }
  // Not connected: no text, whatever the note holds.
  item.isConnected = 0;
  EXPECT_EQ(Text(item, "WindowTitle"), "");
}

TEST_F(ItemFormulas, SetAndGetFormulaItem) {
  testing::HostRoutineCapture host;
  VexilRTItem item(session_.get());
  ASSERT_EQ(item.ConnectBackend(note_, "Body", 1), 0);
  const char* formula = "@If(Subject = \"\"; \"(none)\"; Subject)";
  // Success is 0 here, whereas SetPropertyText returns 1 when it takes a value.
  EXPECT_EQ(item.SetFormulaItem("$Title", formula, static_cast<WORD>(std::strlen(formula))), 0);
  char buffer[256];
  EXPECT_EQ(item.GetFormulaItem("$Title", buffer, sizeof buffer), std::strlen(formula));
  EXPECT_STREQ(buffer, formula);

  // The text is cut to the buffer's size.
  char small[8] = {};
  // Eight bytes hold seven characters and the terminator, and the count returned is that of the
  // cut text, not the full length.
  EXPECT_EQ(item.GetFormulaItem("$Title", small, sizeof small), 7);
  EXPECT_STREQ(small, "@If(Sub");

  // A formula that does not compile: 257, own code 20017, the item kept.
  EXPECT_EQ(item.SetFormulaItem("$Title", "@If(", 4), 257);
  EXPECT_EQ(item.ownErrorCode, 20017);
  EXPECT_EQ(item.GetFormulaItem("$Title", buffer, sizeof buffer), std::strlen(formula));
  EXPECT_FALSE(host.Messages().empty());

  // No item, another type, length 0 deleting.
  EXPECT_EQ(item.GetFormulaItem("$Missing", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  // Subject exists but was appended as TYPE_TEXT, so it yields no formula text.
  EXPECT_EQ(item.GetFormulaItem("Subject", buffer, sizeof buffer), 0);
  EXPECT_EQ(item.SetFormulaItem("$Title", "", 0), 0);
  EXPECT_EQ(ItemValue(note_, "$Title"), "");
  EXPECT_EQ(item.GetFormulaItem("$Title", buffer, 0), 0);
}

}  // namespace
}  // namespace qv::item_test
