// A form field's value as text: items of every value form, separators,
// number and time formats, the custom date format of the field's
// extended-format record, default-value formulas and their storing.
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "builders/fieldvalue.h"
#include "core/status_codes.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "platform/number.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/rtnotes.h"
#include "options/options_test_support.h"
#include "support/formula.h"
#include "support/testing.h"

namespace qv {
namespace {

using Bytes = std::vector<char>;

void PutWord(Bytes& b, size_t at, unsigned v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void PutDword(Bytes& b, size_t at, std::uint32_t v) {
  PutWord(b, at, v & 0xFFFF);
  PutWord(b, at + 2, v >> 16);
}

// A field record in host form and its node.
struct Field {
  Bytes bytes;
  RTRecordNode node;
  Field(const std::string& name, WORD type, WORD delimiters = 0, const std::string& formula = "",
        WORD flags = 0, NUMBERFORMAT number = {}, TFMT time = {}) {
    bytes.assign(40 + formula.size() + name.size(), 0);
    PutWord(bytes, 0, SIG_CD_FIELD);
    PutWord(bytes, 2, static_cast<unsigned>(bytes.size()));
    PutWord(bytes, 4, flags);
    PutWord(bytes, 6, type);
    PutWord(bytes, 8, delimiters);
    std::memcpy(&bytes[10], &number, 4);
    std::memcpy(&bytes[14], &time, 4);
    PutWord(bytes, 24, static_cast<unsigned>(formula.size()));
    PutWord(bytes, 32, static_cast<unsigned>(name.size()));
    std::memcpy(&bytes[40], formula.data(), formula.size());
    std::memcpy(&bytes[40 + formula.size()], name.data(), name.size());
    Link();
  }
  void Link() {
    node.signature = SIG_CD_FIELD;
    node.length = static_cast<DWORD>(bytes.size());
    node.data = bytes.data();
  }
};

// An extended-format record (host form) with a custom date format.
struct Ext2 {
  Bytes bytes;
  RTRecordNode node;
  Ext2(DWORD date_flags, BYTE year_format, BYTE time_show, const std::string& separators,
       const BYTE lengths[4], DWORD date_flags2 = 0, const std::string& currency = "") {
    bytes.assign(88, 0);
    PutWord(bytes, 0, SIG_CD_EXT2_FIELD);
    PutDword(bytes, 36, static_cast<std::uint32_t>(currency.size()));
    PutDword(bytes, 56, date_flags);
    PutDword(bytes, 60, date_flags2);
    bytes[65] = static_cast<char>(year_format);
    for (int i = 0; i < 4; ++i) bytes[68 + i] = static_cast<char>(lengths[i]);
    bytes[74] = static_cast<char>(time_show);
    bytes.insert(bytes.end(), currency.begin(), currency.end());
    bytes.insert(bytes.end(), separators.begin(), separators.end());
    PutWord(bytes, 2, static_cast<unsigned>(bytes.size()));
    node.signature = SIG_CD_EXT2_FIELD;
    node.length = static_cast<DWORD>(bytes.size());
    node.data = bytes.data();
  }
};

// A stored text list.
std::string TextList(const std::vector<std::string>& entries) {
  std::string v;
  auto word = [&](unsigned w) {
    v.push_back(static_cast<char>(w & 0xFF));
    v.push_back(static_cast<char>(w >> 8));
  };
  word(static_cast<unsigned>(entries.size()));
  for (const std::string& e : entries) word(static_cast<unsigned>(e.size()));
  for (const std::string& e : entries) v += e;
  return v;
}
// A stored number or time list: entries, then ranges (pairs).
template <typename T>
std::string Range(const std::vector<T>& entries, const std::vector<T>& pairs) {
  std::string v(4, '\0');
  v[0] = static_cast<char>(entries.size());
  v[2] = static_cast<char>(pairs.size() / 2);
  for (const T& e : entries) v.append(reinterpret_cast<const char*>(&e), sizeof e);
  for (const T& e : pairs) v.append(reinterpret_cast<const char*>(&e), sizeof e);
  return v;
}

// A date (hour -1: without a time of day) in universal time.
TIMEDATE Date(int year, int month, int day, int hour = -1, int minute = 0) {
  return testing::MakeTime(year, month, day, hour, minute, 0, 0, 0);
}

class FieldValueTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    old_tz_ = std::getenv("TZ") ? std::getenv("TZ") : "";
    setenv("TZ", "UTC", 1);
    tzset();
    ASSERT_EQ(DbCreate("fields.nsf", "Fields", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("fields.nsf", &db_), NOERROR);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
    session_ = new LSXLsiSession();
  }
  void TearDown() override {
    delete session_;
    NoteClose(note_);
    DbClose(db_);
    if (old_tz_.empty()) unsetenv("TZ");
    else setenv("TZ", old_tz_.c_str(), 1);
    tzset();
  }
  void Set(const char* name, WORD type, const std::string& value) {
    ItemDelete(note_, name, 0);
    ASSERT_EQ(ItemAppend(note_, ITEM_SUMMARY, name, 0, type, value.data(),
                         static_cast<DWORD>(value.size())),
              NOERROR);
  }
  std::string Value(const Field& f, const Ext2* ext2 = nullptr, int store = 0,
                    RTActionContext* ctx = nullptr) {
    EXPECT_EQ(GetFieldValueText(session_, ctx, note_, &f.node, nullptr,
                                ext2 ? &ext2->node : nullptr, nullptr, store),
              NOERROR);
    EXPECT_EQ(session_->messageBuffer[session_->messageWord], '\0');
    return std::string(session_->messageBuffer, session_->messageWord);
  }
  int ItemsNamed(const char* name) {
    int n = 0;
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    STATUS s = NSFItemInfo(note_, name, 0, &item, &type, &value, &length);
    while (s == NOERROR) {
      ++n;
      s = NSFItemInfoNext(note_, item, name, 0, &item, &type, &value, &length);
    }
    return n;
  }

  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
  LSXLsiSession* session_ = nullptr;
  std::string old_tz_;
};

TEST_F(FieldValueTest, ItemsOfEveryForm) {
  const double one = 1, two = 2, three = 3, half = 0.5;
  const TIMEDATE d1 = Date(2021, 1, 28), d2 = Date(2022, 12, 3);
  struct Case {
    const char* what;
    WORD field_type;
    WORD delimiters;
    WORD value_type;
    std::string value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"text as stored", TYPE_TEXT, 0, TYPE_TEXT, "Hello, world", "Hello, world"},
      {"text list, comma", TYPE_TEXT_LIST, 0x2002, TYPE_TEXT_LIST, TextList({"a", "bc", "d"}),
       "a,bc,d"},
      {"text list, semicolon", TYPE_TEXT_LIST, 0x3004, TYPE_TEXT_LIST, TextList({"a", "b"}), "a;b"},
      {"text list, space", TYPE_TEXT_LIST, 0x1001, TYPE_TEXT_LIST, TextList({"a", "b"}), "a b"},
      {"text list, new line: a zero byte", TYPE_TEXT_LIST, 0x4008, TYPE_TEXT_LIST,
       TextList({"a", "b"}), std::string("a\0b", 3)},
      {"text list, blank line: a zero byte", TYPE_TEXT_LIST, 0x5010, TYPE_TEXT_LIST,
       TextList({"a", "b"}), std::string("a\0b", 3)},
      {"text list, no display code", TYPE_TEXT_LIST, 0x0006, TYPE_TEXT_LIST, TextList({"a", "b"}),
       "a;b"},
      {"empty text list", TYPE_TEXT_LIST, 0x2002, TYPE_TEXT_LIST, TextList({}), ""},
      {"number list, comma", TYPE_NUMBER_RANGE, 0x2002, TYPE_NUMBER_RANGE,
       Range<double>({one, two, three}, {}), "1,2,3"},
      {"number list with a range", TYPE_NUMBER_RANGE, 0x3004, TYPE_NUMBER_RANGE,
       Range<double>({one}, {two, three}), "1;2-3"},
      {"number", TYPE_NUMBER, 0, TYPE_NUMBER, std::string(reinterpret_cast<const char*>(&half), 8),
       "0.5"},
      {"time list, space", TYPE_TIME_RANGE, 0x1001, TYPE_TIME_RANGE, Range<TIMEDATE>({d1, d2}, {}),
       "01/28/2021 12/03/2022"},
      {"time", TYPE_TIME, 0, TYPE_TIME, std::string(reinterpret_cast<const char*>(&d1), 8),
       "01/28/2021"},
      {"rich text has no text here", TYPE_COMPOSITE, 0, TYPE_COMPOSITE, std::string("\x85\xFF\x08\x00\x00\x00\x00\x00", 8), ""},
      // Counts larger than the value holds are bounded by it.
      {"a list count of 65,535 in 20 bytes", TYPE_TEXT_LIST, 0x2002, TYPE_TEXT_LIST,
       std::string("\xFF\xFF") + std::string(18, 'x'), ""},
      {"number entries of 65,535 in 20 bytes", TYPE_NUMBER_RANGE, 0x2002, TYPE_NUMBER_RANGE,
       std::string("\xFF\xFF\xFF\xFF") + Range<double>({one, two}, {}).substr(4), "1,2"},
      {"a short number", TYPE_NUMBER, 0, TYPE_NUMBER, "1234", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Set("F", c.value_type, c.value);
    EXPECT_EQ(Value(Field("F", c.field_type, c.delimiters)), c.text);
  }
}

TEST_F(FieldValueTest, NumberAndTimeFormatsOfTheField) {
  const double value = 1234.5;
  Set("N", TYPE_NUMBER, std::string(reinterpret_cast<const char*>(&value), 8));
  NUMBERFORMAT fixed{2, NUMBER_FORMAT_FIXED, 0x01, 0};
  char expected[64];
  WORD n = 0;
  ASSERT_EQ(NumberToText(&fixed, value, expected, sizeof expected, &n), NOERROR);
  EXPECT_EQ(Value(Field("N", TYPE_NUMBER, 0, "", 0, fixed)), std::string(expected, n));

  const TIMEDATE moment = Date(2021, 1, 28, 14, 3);
  Set("T", TYPE_TIME, std::string(reinterpret_cast<const char*>(&moment), 8));
  TFMT time_only{0, 1, 0, 1};
  EXPECT_EQ(Value(Field("T", TYPE_TIME, 0, "", 0, {}, time_only)), "02:03 PM");

  // The extended-format record's custom format: month first with its own
  // separators (weekday, date, date, time), date and time, hours and minutes.
  const BYTE lengths[4] = {1, 1, 1, 1};
  Ext2 mdy(0x0002800C, 2, 2, " -.h", lengths);
  EXPECT_EQ(Value(Field("T", TYPE_TIME), &mdy), "01-28.2021 02h03 PM");
  // Day first, two-digit year, the date alone; the separators after a
  // currency text.
  Ext2 dmy(0x00038008, 1, 0, "|//:", lengths, 0, "EUR");
  EXPECT_EQ(Value(Field("T", TYPE_TIME), &dmy), "28/01/21");
  // Flag 0x01 of the second date flags: the field's own time format.
  Ext2 own(0x00038008, 1, 0, "|//:", lengths, 0x01);
  EXPECT_EQ(Value(Field("T", TYPE_TIME, 0, "", 0, {}, time_only), &own), "02:03 PM");
  // Separators whose lengths run past the record are left out.
  const BYTE long_lengths[4] = {1, 200, 1, 1};
  Ext2 past(0x00018008, 2, 0, " -", long_lengths);
  EXPECT_EQ(Value(Field("T", TYPE_TIME), &past), "2021/01/28");
  // A time list in the custom format, joined by the field's separator.
  const TIMEDATE other = Date(2022, 12, 3, 9, 30);
  Set("T", TYPE_TIME_RANGE, Range<TIMEDATE>({moment, other}, {}));
  EXPECT_EQ(Value(Field("T", TYPE_TIME_RANGE, 0x3004), &mdy),
            "01-28.2021 02h03 PM;12-03.2022 09h30 AM");
}

TEST_F(FieldValueTest, DefaultFormulas) {
  testing::LogCapture log;
  // Without the item the default formula gives the value; with store it is
  // appended as the field's item with the flags the field asks for.
  const std::string formula = testing::CompiledFormula("\"Draft\" : \"Sent\"");
  Field names("Status", TYPE_TEXT_LIST, 0x2002, formula, 0x0004);
  EXPECT_EQ(Value(names), "Draft,Sent");
  EXPECT_EQ(ItemsNamed("Status"), 0);  // a render changes no note
  EXPECT_EQ(Value(names, nullptr, 1), "Draft,Sent");
  ASSERT_EQ(ItemsNamed("Status"), 1);
  BLOCKID item, value;
  WORD type = 0, flags = 0;
  DWORD length = 0;
  ASSERT_EQ(NSFItemInfo(note_, "Status", 0, &item, &type, &value, &length), NOERROR);
  ASSERT_EQ(ItemDescribe(note_, item, &flags), NOERROR);
  EXPECT_EQ(type, TYPE_TEXT_LIST);
  EXPECT_EQ(flags, ITEM_SUMMARY | ITEM_NAMES);
  // Now the item is the value, and store writes no second one.
  ItemDelete(note_, "Status", 0);
  Set("Status", TYPE_TEXT, "Filed");
  EXPECT_EQ(Value(names, nullptr, 1), "Filed");
  EXPECT_EQ(ItemsNamed("Status"), 1);

  // An item of 65,343 bytes or more is not the value: the formula is, and
  // store still writes no second item of the name.
  Set("Big", TYPE_TEXT, std::string(65341, 'b'));
  Field big("Big", TYPE_TEXT, 0, testing::CompiledFormula("\"small\""));
  EXPECT_EQ(Value(big, nullptr, 1), "small");
  EXPECT_EQ(ItemsNamed("Big"), 1);
  // An empty result takes the item instead.
  Field empty("Big", TYPE_TEXT, 0, testing::CompiledFormula("\"\""));
  EXPECT_EQ(Value(empty).size(), 65341u);

  // A formula compiled by another system gives the empty text and a line.
  Field foreign("Other", TYPE_TEXT, 0, std::string("\x01\x02\x03\x04\x05\x06", 6));
  EXPECT_EQ(Value(foreign, nullptr, 1), "");
  EXPECT_EQ(ItemsNamed("Other"), 0);
  EXPECT_TRUE(log.Contains("the default value of the field Other cannot be computed")) << log.Text();
  // Neither item nor formula: the empty text.
  EXPECT_EQ(Value(Field("Nothing", TYPE_TEXT)), "");

  // The action's document state rewrites the formula first.
  Field state("State", TYPE_TEXT, 0, testing::CompiledFormula("@If(@IsNewDoc; \"new\"; \"old\")"));
  auto ctx = std::make_unique<RTActionContext>();
  ctx->numbers[1] = 0x01 | 0x02;
  EXPECT_EQ(Value(state, nullptr, 0, ctx.get()), "new");
  ctx->numbers[1] = 0x01;
  EXPECT_EQ(Value(state, nullptr, 0, ctx.get()), "old");
}

TEST_F(FieldValueTest, BadFieldRecords) {
  testing::LogCapture log;
  Set("F", TYPE_TEXT, "value");
  // Name length past the record.
  Field past("F", TYPE_TEXT);
  PutWord(past.bytes, 32, 500);
  EXPECT_EQ(Value(past), "");
  // Formula lengths that push the name past the record.
  Field pushed("F", TYPE_TEXT);
  PutWord(pushed.bytes, 26, 0xFFFF);
  EXPECT_EQ(Value(pushed), "");
  EXPECT_TRUE(log.Contains("a field record's name lies outside the record")) << log.Text();
  // A record shorter than its fixed part.
  Field tiny("F", TYPE_TEXT);
  tiny.node.length = 20;
  EXPECT_EQ(Value(tiny), "");
  // Null field or session.
  EXPECT_EQ(GetFieldValueText(session_, nullptr, note_, nullptr, nullptr, nullptr, nullptr, 0), 257);
  Field ok("F", TYPE_TEXT);
  EXPECT_EQ(GetFieldValueText(nullptr, nullptr, note_, &ok.node, nullptr, nullptr, nullptr, 0), 257);
  // A value longer than the buffer is cut, with a line.
  const TIMEDATE moment = Date(2021, 1, 28, 14, 3);
  std::string times(4, '\0');
  times[0] = static_cast<char>(4000 & 0xFF);
  times[1] = static_cast<char>(4000 >> 8);
  for (int i = 0; i < 4000; ++i) times.append(reinterpret_cast<const char*>(&moment), 8);
  Set("Long", TYPE_TIME_RANGE, times);  // 32,004 bytes that print as 92,000
  EXPECT_EQ(Value(Field("Long", TYPE_TIME_RANGE, 0x2002)).size(), kFieldValueLimit);
  EXPECT_TRUE(log.Contains("the value of the field Long is cut")) << log.Text();
}

}  // namespace
}  // namespace qv
