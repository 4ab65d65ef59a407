// Every field record of the notes-cd corpus, each against a note holding an
// item of its name: texts as stored, lists joined by the field's separator,
// times in the field's format (read back by Python's datetime to the
// stored instant), rich text as no text.
#include <time.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "builders/fieldvalue.h"
#include "platform/canon.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/rtnotes.h"
#include "support/python.h"
#include "support/testing.h"

namespace qv {
namespace {

// A field record of the corpus in host form, with the extended-format
// record that came before it in its group (or none).
struct CorpusField {
  // Left empty by Collect, which does not know the item, and filled in by the test afterwards.
  std::string origin;
  std::string field;
  std::string ext2;
};

// Called for each record of a rich text item. It returns NOERROR even for records it skips or
// cannot convert, so that the enumeration goes on to the end.
STATUS Collect(const BYTE* record, WORD sig, DWORD length, void* context) {
  // The cast must name exactly the pair type that the test builds, since a void pointer gives the
  // compiler nothing to check.
  auto* out = static_cast<std::pair<std::vector<CorpusField>*, std::string*>*>(context);
  if (sig != SIG_CD_FIELD && sig != SIG_CD_EXT2_FIELD && sig != SIG_CD_BEGIN) return NOERROR;
  // The host form may be longer than the stored one, so the buffer gets 256 spare bytes and is cut
  // to the real length after the conversion.
  std::string host(length + 256, '\0');
  DWORD host_length = 0;
  if (CanonRecordToHost(record, length, host.data(), static_cast<DWORD>(host.size()),
                        &host_length) != NOERROR)
    return NOERROR;
  host.resize(host_length);
  // Clearing at each begin record keeps an extended format from reaching a field of a later group.
  // It is not cleared after a field, so further fields of the same group share it.
  if (sig == SIG_CD_BEGIN) out->second->clear();  // a new group
  else if (sig == SIG_CD_EXT2_FIELD) *out->second = host;
  else out->first->push_back({"", host, *out->second});
  return NOERROR;
}

// The name follows the 40-byte fixed part and the variable parts whose lengths stand at 24, 26 and
// 30. With lengths 10, 0 and 0 it starts at byte 50. The record must be in host form.
std::string NameOf(const std::string& f) {
  const DWORD at = 40 + LoadWord(&f[24]) + LoadWord(&f[26]) + LoadWord(&f[30]);
  return f.substr(at, LoadWord(&f[32]));
}

class FieldValueCorpus : public testing::PlatformTest {
 protected:
  void SetUp() override {
    // The value is copied before setenv, which may invalidate the pointer getenv returned. An
    // unset and an empty TZ look alike here, and both are restored as unset.
    old_tz_ = std::getenv("TZ") ? std::getenv("TZ") : "";
    setenv("TZ", "UTC", 1);
    // Makes the C library read the changed TZ. In UTC the printed times can be compared with the
    // stored instant without a shift.
    tzset();
  }
  void TearDown() override {
    if (old_tz_.empty()) unsetenv("TZ");
    else setenv("TZ", old_tz_.c_str(), 1);
    tzset();
  }
  std::string old_tz_;
};

TEST_F(FieldValueCorpus, EveryFieldPrintsItsItem) {
  const std::vector<testing::CorpusRichTextItem> items = testing::CorpusRichText();
  if (items.empty()) GTEST_SKIP() << "corpus not present";
  std::vector<CorpusField> fields;
  for (const testing::CorpusRichTextItem& item : items) {
    std::vector<CorpusField> found;
    // A new string for each item, so that an extended format cannot carry over from one item to
    // the next.
    std::string ext2;
    auto context = std::make_pair(&found, &ext2);
    RichTextEnumBuffer(reinterpret_cast<const BYTE*>(item.bytes.data()),
                       static_cast<DWORD>(item.bytes.size()), Collect, &context);
    for (CorpusField& f : found) {
      f.origin = item.origin;
      fields.push_back(f);
    }
  }
  std::map<WORD, int> types;
  int keywords = 0;
  for (const CorpusField& f : fields) {
    ++types[LoadWord(&f.field[6])];
    // Adds 1 for each field whose flags word has bit 0x0200 set.
    keywords += (LoadWord(&f.field[4]) & 0x0200) != 0;
  }
  // The five type counts below add up to 121 (77 + 15 + 11 + 17 + 1), so no field has a type
  // outside them. A change to the corpus means changing these numbers too.
  EXPECT_EQ(fields.size(), 121u);
  EXPECT_EQ(types[TYPE_TEXT], 77);
  EXPECT_EQ(types[TYPE_TEXT_LIST], 15);
  EXPECT_EQ(types[TYPE_TIME], 11);
  EXPECT_EQ(types[TYPE_COMPOSITE], 17);
  EXPECT_EQ(types[0x0700], 1);
  EXPECT_EQ(keywords, 6);

  ASSERT_EQ(DbCreate("values.nsf", "Values", nullptr), NOERROR);
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen("values.nsf", &db), NOERROR);
  LSXLsiSession session;
  TIME moment;
  moment.year = 2021;
  moment.month = 1;
  moment.day = 28;
  moment.hour = 14;
  moment.minute = 3;
  moment.second = 7;
  // Fills moment.GM from the parts set above; the time items below store that member.
  ASSERT_EQ(TimeJoin(&moment), NOERROR);
  const std::vector<std::string> entries = {"one", "two", "three"};
  std::map<std::string, std::string> lists;  // origin and field name -> value
  std::string times;                         // one time text a line, for Python
  int time_fields = 0;
  for (const CorpusField& f : fields) {
    const std::string name = NameOf(f.field);
    const WORD type = LoadWord(&f.field[6]);
    SCOPED_TRACE(f.origin + " " + name);
    // Each field gets its own note, so its value cannot come from an item made for another field.
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteCreate(db, &note), NOERROR);
    // Stays empty for rich text, which must print as nothing. The one field of type 0x0700 gets no
    // item and is checked only for the returned status.
    std::string expected;
    if (type == TYPE_TEXT) {
      ItemSetText(note, name.c_str(), ("Value of " + name).c_str(), MAXWORD_LEN);
      expected = "Value of " + name;
    } else if (type == TYPE_TEXT_LIST) {
      for (const std::string& e : entries) ItemTextListAppend(note, name.c_str(), e.c_str(), static_cast<WORD>(e.size()), 1);
    } else if (type == TYPE_TIME) {
      ItemSetTime(note, name.c_str(), &moment.GM);
    } else if (type == TYPE_COMPOSITE) {
      const char text_record[] = "\x85\xFF\x0A\x00\x01\x00\x00\x0A" "ab";
      // The length is given by number because the bytes contain zeros, where strlen would stop,
      // and sizeof would count the terminator.
      ItemAppend(note, 0, name.c_str(), 0, TYPE_COMPOSITE, text_record, 10);
    }
    RTRecordNode field;
    field.signature = SIG_CD_FIELD;
    field.length = static_cast<DWORD>(f.field.size());
    // The node only points at the bytes of the string, which must therefore outlive the call.
    field.data = const_cast<char*>(f.field.data());
    RTRecordNode ext2;
    ext2.signature = SIG_CD_EXT2_FIELD;
    ext2.length = static_cast<DWORD>(f.ext2.size());
    ext2.data = const_cast<char*>(f.ext2.data());
    // A field without an extended format passes null, not a node of length 0. The final 0 asks for
    // the value without storing anything in the note.
    ASSERT_EQ(GetFieldValueText(&session, nullptr, note, &field, nullptr,
                                f.ext2.empty() ? nullptr : &ext2, nullptr, 0),
              NOERROR);
    // Built from the stored length because a list value may contain zero bytes.
    const std::string value(session.messageBuffer, session.messageWord);
    if (type == TYPE_TEXT || type == TYPE_COMPOSITE) EXPECT_EQ(value, expected);
    if (type == TYPE_TEXT_LIST) {
      // The top four bits choose the separator: 0x2002 shifted right by 12 is 2, a comma. Codes 4
      // and 5 give a zero byte, and codes not named here fall back to the semicolon.
      const WORD delimiters = LoadWord(&f.field[8]);
      const char sep = (delimiters >> 12) == 1   ? ' '
                       : (delimiters >> 12) == 2 ? ','
                       : (delimiters >> 12) == 4 || (delimiters >> 12) == 5 ? '\0'
                                                                            : ';';
      EXPECT_EQ(value, "one" + std::string(1, sep) + "two" + std::string(1, sep) + "three");
      // Only the file name of the origin goes into the key. Without a slash, find_last_of gives
      // npos, and adding 1 wraps to 0, which keeps the whole origin.
      lists[f.origin.substr(f.origin.find_last_of('/') + 1) + " " + name] = value;
    }
    if (type == TYPE_TIME) {
      EXPECT_FALSE(value.empty());
      times += value + "\n";
      ++time_fields;
    }
    NoteClose(note);
  }
  DbClose(db);
  // The separators of the named fields, the zero byte inside the length.
  EXPECT_EQ(lists["form-activityreport.xml:$Body Type"], "one,two,three");
  EXPECT_EQ(lists["form-activityreport.xml:$Body Participants"], "one;two;three");
  // The length 13 (3 + 1 + 3 + 1 + 5) must be given, or the string would end at the first zero
  // byte.
  EXPECT_EQ(lists["_2a Formula Console.form:$Body Output"], std::string("one\0two\0three", 13));

  // Each time text read back by Python's datetime: the stored instant, in
  // as much of it as the text shows.
  testing::TempDataDir dir;
  testing::WriteFile(dir.File("times.txt"), times);
  // The first form that fits a line decides, and only the parts it shows are compared. Month-first
  // is tried before day-first without confusion, because 28 cannot be a month. A line that fits no
  // form prints "unread", which fails the check below.
  const std::string script =
      "import datetime, sys\n"
      "want = datetime.datetime(2021, 1, 28, 14, 3, 7)\n"
      "forms = ['%m/%d/%Y %I:%M:%S %p', '%m/%d/%Y %I:%M %p', '%m/%d/%Y', '%I:%M:%S %p',"
      " '%I:%M %p', '%d/%m/%Y', '%Y/%m/%d']\n"
      "for line in open(sys.argv[1]):\n"
      "    text = line.rstrip('\\n')\n"
      "    for f in forms:\n"
      "        try:\n"
      "            got = datetime.datetime.strptime(text, f)\n"
      "        except ValueError:\n"
      "            continue\n"
      "        date = '%Y' in f or '%d' in f\n"
      "        hms = '%S' in f\n"
      "        ok = (not date or got.date() == want.date()) and \\\n"
      "             ('%I' not in f or (got.hour, got.minute) == (want.hour, want.minute)) and \\\n"
      "             (not hms or got.second == want.second)\n"
      "        print('ok' if ok else 'wrong ' + text)\n"
      "        break\n"
      "    else:\n"
      "        print('unread ' + text)\n";
  testing::WriteFile(dir.File("read.py"), script);
  const testing::ProgramRun python =
      testing::RunProgram(testing::Python(), {dir.File("read.py"), dir.File("times.txt")});
  ASSERT_EQ(python.code, 0) << python.err;
  std::istringstream lines(python.out);
  std::string line;
  int read = 0;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line, "ok");
    ++read;
  }
  // Comparing the counts catches lines that were lost or split on the way, which the check of each
  // line alone would not notice.
  EXPECT_EQ(read, time_fields);
  EXPECT_EQ(time_fields, 11);
}

}  // namespace
}  // namespace qv
