// Mail addresses against a directory built by qvdb: the entry rule, the
// name cache, people and groups (nested, too new, containing themselves),
// the walk over an address item with its capacity and stream, the single-
// name helpers, the mail server's domain, and the item headers read back by
// Python's email package. Real input: the address items of the corpus's
// spam mail and the addresses of the stalwart reference parses.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "core/globals.h"
#include "export/mail_address.h"
#include "platform/cset.h"
#include "platform/env.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "mail_reference.h"
#include "support/qvdb/run_here.h"
#include "support/testing.h"

namespace qv {
namespace {

// Converts UTF-8 test text to the LMBCS form that item functions store. The buffer starts at three
// bytes per input byte plus four, so "abc" gets 13, and the translator's return value then cuts
// the string to the bytes really written. Names with accents must pass through here before they
// are stored or compared as items.
std::string Lmbcs(const std::string& utf8) {
  std::string out(utf8.size() * 3 + 4, '\0');
  out.resize(CsetTranslateMode(CSET_MODE_NATIVE_TO_LMBCS, utf8.data(),
                               static_cast<DWORD>(utf8.size()), out.data(),
                               static_cast<DWORD>(out.size())));
  return out;
}

// Noon with zone 0 and no daylight saving makes the result independent of the machine's time zone.
// TimeJoin combines the separate fields into t.GM, which is the value the tests store as note
// times and pass as sending times.
TIMEDATE Utc(int year, int month, int day) {
  TIME t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = 12;
  t.zone = 0;
  t.dst = 0;
  TimeJoin(&t);
  return t.GM;
}

// The directory of tests/fixtures/addresses (or a generated one) in a fresh
// data directory, a session with a name space attached, and one note.
class MailAddress : public ::testing::Test {
 protected:
  // The directory has to exist before the session is used for look-ups, so it is imported first.
  // The session then gets space_ as its name area, and ClearQVNameSpace empties that area so that
  // the first look-up starts with no cached names and no collected text.
  void SetUp() override {
    Import(std::string(QV_FIXTURES) + "/addresses/names.nsf.json");
    session_ = std::make_unique<LSXLsiSession>();
    session_->InitializeGlobalVariables();
    session_->SetQVNameSpace(space_);
    session_->ClearQVNameSpace();
    ASSERT_EQ(DbCreate(data_.File("mail.nsf").c_str(), "Mail", nullptr), NOERROR);
    ASSERT_EQ(DbOpen(data_.File("mail.nsf").c_str(), &db_), NOERROR);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
    // WrapMailField judges whether a group is too new by the modified time of the note. June 2025
    // is late enough for the fixture's groups to be expanded; WrapMailFieldTable later sets an
    // older time to get the opposite outcome.
    const TIMEDATE sent = Utc(2025, 6, 1);
    NoteSetInfo(note_, _NOTE_MODIFIED, &sent);
  }
  // Handles are released in reverse order of opening, the note before its database. The guards
  // matter because a failed assertion in SetUp leaves later handles at their null values. The
  // session is detached from space_ before it is destroyed, as the buffer belongs to the fixture.
  void TearDown() override {
    if (note_ != NULLHANDLE) NoteClose(note_);
    if (db_ != 0) DbClose(db_);
    session_->UnsetQVNameSpace();
    session_.reset();
  }
  // Replaces the directory, so a test can call this again with a generated file and none of the
  // earlier entries remain. Create must precede import, since the import fills an existing
  // database. A failed assertion here returns from this helper alone: the calling test goes on,
  // with the failure recorded.
  void Import(const std::string& json_file) {
    std::filesystem::remove(data_.File("names.nsf"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"create", "names.nsf"},
          std::vector<std::string>{"import", "names.nsf", json_file}}) {
      const testing::ProgramRun r = testing::RunQvdb(args);
      ASSERT_EQ(r.code, 0) << r.err;
    }
  }
  // Deleting the item first makes the call a replacement; without it, entries of an earlier call
  // would stay in front of the new ones. An empty vector therefore leaves the note without the
  // item.
  void SetList(const char* item, const std::vector<std::string>& entries) {
    ItemDelete(note_, item, 0);
    for (const std::string& e : entries) {
      const std::string l = Lmbcs(e);
      ASSERT_EQ(ItemTextListAppend(note_, item, l.data(), static_cast<WORD>(l.size()), 1), NOERROR);
    }
  }
  // Puts a pair straight into the session's cache, bypassing any look-up. Names fill the first
  // kNameCacheSlots slots and addresses the next kNameCacheSlots, so pair 1 has its name in slot 1
  // and its address in slot kNameCacheSlots + 1. The caller must keep the count below
  // kNameCacheSlots and each string, with its NUL, within one slot, because nothing here checks.
  void CachePair(const char* name, const char* address) {
    SessionGlobals* g = session_->globals;
    const int i = g->nameCount++;
    std::strcpy(g->nameArea + i * kNameCacheSlotSize, name);
    std::strcpy(g->nameArea + (kNameCacheSlots + i) * kNameCacheSlotSize, address);
  }
  // The collected addresses form one NUL-terminated text with a comma before each appended
  // address, not an array of slots like the cache.
  const char* Collected() const { return session_->globals->nameTextArea; }

  testing::TempDataDir data_;
  std::unique_ptr<LSXLsiSession> session_;
  // One block has room for both the name cache and the collected-address text. The session works
  // in this memory while attached, so it has to live until TearDown has detached it.
  char space_[kNameAreaSize + kNameTextAreaSize] = {};
  DBHANDLE db_ = 0;
  NOTEHANDLE note_ = NULLHANDLE;
};

// ExpandAddressList against the directory, one case per line: the output,
// the result, what the name cache and the collected list hold afterwards.
TEST_F(MailAddress, ExpandAddressListTable) {
  // The same group is expanded with the first date and refused with the second, so the revision
  // time of the fixture's Sales Team has to lie between the two. Changing the fixture's dates can
  // break the "group too new" row.
  const TIMEDATE sent = Utc(2025, 6, 1);
  const TIMEDATE early = Utc(2024, 1, 1);
  struct Case {
    const char* what;
    std::string address;
    int group, display, header;
    const char* label;
    const TIMEDATE* sent;
    WORD capacity;
    STATUS result;
    std::string output;
    int cached;  // name cache count afterwards
  };
  // At 71 bytes this address cannot fit a cache entry of at most 63 bytes plus NUL. Its row shows
  // that the limit applies to caching and not to the output: the whole address is returned, yet
  // the count stays at 0.
  const std::string long_address =
      "a.very.long.local.part.that.goes.on.and.on@a-long-subdomain.example.com";
  // An unlabelled result starts with a blank, a labelled one with "To: " and ends with CR LF. For
  // the 15-byte rule, the name has 19 bytes and the capacity is 33, one short of 19 + 15, so
  // nothing is written. The self-containing groups must end: Ping expands Pong, whose reference
  // back to Ping is not followed again, and each group's own address appears once.
  const Case cases[] = {
      {"person by canonical name", "CN=Anna Berg/O=Acme", 0, 0, 0, nullptr, nullptr, 200, 0,
       " anna@example.com", 1},
      {"person by abbreviated name, display mode", "Anna Berg/Acme", 0, 1, 0, nullptr, nullptr,
       200, 0, " anna", 1},
      {"labelled in header mode", "CN=Carla Diaz/OU=Sales/O=Acme", 0, 0, 1, "To", nullptr, 200,
       0, "To: carla@example.com\r\n", 1},
      {"angle address in address mode", "Anna <anna@example.com>", 0, 0, 1, nullptr, nullptr,
       200, 0, " anna@example.com", 1},
      {"angle address in display mode: a name the directory does not know",
       "Anna <anna@example.com>", 0, 1, 0, nullptr, nullptr, 200, kAddressNotResolved, " Anna", 0},
      {"'<' inside quotes", "\"Berg <A>\" <anna@example.com>", 0, 0, 1, nullptr, nullptr, 200, 0,
       " anna@example.com", 1},
      {"unknown name stays as given", "Nobody Here", 0, 0, 0, nullptr, nullptr, 200,
       kAddressNotResolved, " Nobody Here", 0},
      {"person without an address", "CN=No Address/O=Acme", 0, 0, 0, nullptr, nullptr, 200,
       ERR_ITEM_NOT_FOUND, "", 0},
      {"address with CR LF made blanks", "CN=Crlf Person/O=Acme", 0, 0, 0, nullptr, nullptr,
       200, 0, " crlf@example.com  Bcc: evil@example.com", 1},
      {"address over 63 bytes comes back whole, uncached", "CN=Long Address/O=Acme", 0, 0, 0,
       nullptr, nullptr, 200, 0, " " + long_address, 0},
      {"15-byte rule", "CN=Anna Berg/O=Acme", 0, 0, 0, nullptr, nullptr,
       static_cast<WORD>(std::strlen("CN=Anna Berg/O=Acme") + 14), kAddressNoRoom, "", 0},
      {"group expanded", "Sales Team", 1, 0, 0, nullptr, &sent, 400, kAddressGroupExpanded,
       " anna@example.com,carla@example.com,dana@partner.example", 2},
      {"group in header mode names its expansion", "Sales Team", 1, 0, 1, "To", &sent, 400,
       kAddressGroupExpanded,
       "To: anna@example.com, Expanded: sales@example.com\r\n"
       "To: carla@example.com, Expanded: sales@example.com\r\n"
       "To: dana@partner.example, Expanded: sales@example.com\r\n",
       2},
      {"nested group", "Outer Team", 1, 0, 0, nullptr, &sent, 400, kAddressGroupExpanded,
       " anna@example.com,carla@example.com,dana@partner.example,erin@example.com", 2},
      {"group too new", "Sales Team", 1, 0, 0, nullptr, &early, 400, kAddressNotResolved,
       " Sales Team", 0},
      {"capacity below 64: no member", "Sales Team", 1, 0, 0, nullptr, &sent, 63, 0,
       " Sales Team", 0},
      {"group containing itself", "Loop", 1, 0, 0, nullptr, &sent, 400, kAddressGroupExpanded,
       " anna@example.com", 1},
      {"two groups containing each other", "Ping", 1, 0, 0, nullptr, &sent, 400,
       kAddressGroupExpanded, " pong@example.com,ping@example.com", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Names cached by one row would raise the count of the next, and could answer it without the
    // directory, so each row starts from an empty name area.
    session_->ClearQVNameSpace();
    // The buffer is one byte longer than the capacity passed in. That last byte keeps its 'z'
    // unless the function writes beyond what it was given.
    std::vector<char> out(c.capacity + 1, 'z');
    // A flag at 0 marks the first address as still to come. It lets later group members be joined
    // with a comma; a call with a null flag joins them with blanks, as the Everyone group shows
    // further down.
    int first_done = 0;
    const std::string address = Lmbcs(c.address);
    // The integers after the capacity are group mode, a constant 0, display mode and header mode,
    // in that order. They share one type, so a swapped pair would still compile and show up just
    // as a wrong output.
    const STATUS s = ExpandAddressList(session_.get(), nullptr, "$Users", address.c_str(),
                                       out.data(), c.capacity, c.group, 0, c.display, c.header,
                                       c.label, nullptr, c.sent, &first_done, nullptr);
    EXPECT_EQ(s, c.result);
    EXPECT_EQ(std::string(out.data()), c.output);
    EXPECT_EQ(out[c.capacity], 'z');  // nothing past the capacity
    EXPECT_EQ(session_->globals->nameCount, c.cached);
  }
}

// With the directory file deleted after the cache is filled, a correct address can come from the
// cache alone. The lower-case row shows that names match without regard to case, and the final
// look-up of an uncached name shows that the directory really is out of reach.
TEST_F(MailAddress, NameCacheAnswersWithoutTheDirectory) {
  CachePair("Ghost Name", "ghost@example.com");
  CachePair("CN=Anna Berg/O=Acme", "cached-anna@example.com");
  std::filesystem::remove(data_.File("names.nsf"));  // any look-up would fail
  struct Case {
    const char* address;
    std::string output;
  } cases[] = {
      {"Ghost Name", " ghost@example.com"},
      {"ghost name", " ghost@example.com"},
      // Cached by its canonical name, found by it.
      {"CN=Anna Berg/O=Acme", " cached-anna@example.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    char out[128];
    EXPECT_EQ(ExpandAddressList(session_.get(), nullptr, "$Users", c.address, out, sizeof out, 0, 0,
                                0, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              NOERROR);
    EXPECT_EQ(std::string(out), c.output);
  }
  // Anything else would need the directory.
  char out[128];
  EXPECT_EQ(ExpandAddressList(session_.get(), nullptr, "$Users", "Unknown", out, sizeof out, 0, 0, 0,
                              0, nullptr, nullptr, nullptr, nullptr, nullptr),
            kAddressNotResolved);
}

// Covers the two limits of the name area separately. A full cache must not stop names from being
// resolved, and a full collected list must drop an address whole instead of cutting it.
TEST_F(MailAddress, CacheHoldsTwentyFivePairsAndCollectedListHasRoom) {
  // A directory of 30 people, each looked up once.
  nlohmann::json notes = nlohmann::json::array();
  // Each person is stored under a canonical name such as "CN=Person 7/O=Acme", while the look-ups
  // below ask for "Person 7/Acme". The generated entries therefore also depend on the abbreviated
  // form being found.
  for (int i = 0; i < 30; ++i)
    notes.push_back({{"class", "document"},
                     {"items",
                      {{{"name", "Form"}, {"text", "Person"}},
                       {{"name", "FullName"},
                        {"textlist", {"CN=Person " + std::to_string(i) + "/O=Acme"}}},
                       {{"name", "InternetAddress"},
                        {"text", "person" + std::to_string(i) + "@example.com"}}}}});
  const std::string file = data_.File("people.json");
  testing::WriteFile(file, nlohmann::json{{"notes", notes}}.dump());
  Import(file);
  // People 0 to 24 take the 25 cache places. People 25 to 29 find the cache full and still have to
  // give the right address, each from the directory.
  for (int i = 0; i < 30; ++i) {
    const std::string name = "Person " + std::to_string(i) + "/Acme";
    char out[128];
    ASSERT_EQ(ExpandAddressList(session_.get(), nullptr, "$Users", name.c_str(), out, sizeof out, 0,
                                0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              NOERROR);
    EXPECT_EQ(std::string(out), " person" + std::to_string(i) + "@example.com");
  }
  // The count stops at the number of slots. Had it gone on to 30, the names of the last five would
  // have been written into the slots that hold addresses.
  EXPECT_EQ(session_->globals->nameCount, kNameCacheSlots);

  // The collected list: addresses whose entry differs from the name given
  // are appended, each after a comma, while they fit whole.
  std::memset(session_->globals->nameTextArea, 'x', kNameTextAreaSize - 30);
  // Leaves 30 bytes, terminator included, at the end of the list. ",Person 26/Acme" takes 15 of
  // them and leaves 15; the second address needs 15 plus its NUL, 16 in total, and so misses by a
  // single byte.
  session_->globals->nameTextArea[kNameTextAreaSize - 30] = '\0';
  testing::LogCapture log;
  // Header mode takes the part in angle brackets as the name to look up, and that part differs
  // from the full entry, which is the condition for collecting it. Both calls must still succeed
  // although the second address no longer fits the list.
  for (const char* entry : {"Person 26 <Person 26/Acme>", "P27 <Person 27/Acme>"}) {
    char out[128];
    EXPECT_EQ(ExpandAddressList(session_.get(), nullptr, "$Users", entry, out, sizeof out, 0, 0, 0,
                                1, nullptr, nullptr, nullptr, nullptr, nullptr),
              NOERROR);
  }
  const std::string list = Collected();
  // The exact length proves that the second address left no partial text behind, and the log line
  // proves that its loss was reported.
  EXPECT_EQ(list.size(), kNameTextAreaSize - 30 + std::strlen(",Person 26/Acme"));
  EXPECT_EQ(list.substr(list.size() - 15), ",Person 26/Acme");
  EXPECT_TRUE(log.Contains("collected-address list is full")) << log.Text();
}

// Damaged or extreme directories must neither exhaust the stack nor overrun the output. Depth is
// bounded by the nesting limit; width is bounded by the capacity when there is no stream, and is
// unbounded when a stream takes the text.
TEST_F(MailAddress, BadDirectoriesEndWithTheirLimits) {
  // A chain of 5,000 nested groups, each with an address of its own.
  nlohmann::json notes = nlohmann::json::array();
  const int chain = 5000;
  for (int i = 0; i < chain; ++i) {
    nlohmann::json members = {"g" + std::to_string(i) + "@example.com"};
    // The nested group goes in front of the group's own address, so the deepest group that is
    // reached writes first. The expected text below counts downwards for this reason.
    if (i + 1 < chain) members.insert(members.begin(), "Chain " + std::to_string(i + 1));
    notes.push_back({{"class", "document"},
                     {"items",
                      {{{"name", "Form"}, {"text", "Group"}},
                       {{"name", "ListName"}, {"text", "Chain " + std::to_string(i)}},
                       {{"name", "Members"}, {"textlist", members}},
                       {{"name", "$Revisions"}, {"time", "2024-01-01T00:00:00Z"}}}}});
  }
  // A group of 10,000 members: ten groups of 1,000 under one (one item
  // holds at most 64 KB, so no single group holds them all).
  nlohmann::json parts = nlohmann::json::array();
  for (int p = 0; p < 10; ++p) {
    nlohmann::json many = nlohmann::json::array();
    for (int i = p * 1000; i < (p + 1) * 1000; ++i) many.push_back("m" + std::to_string(i) + "@ex.co");
    parts.push_back("Part " + std::to_string(p));
    notes.push_back({{"class", "document"},
                     {"items",
                      {{{"name", "Form"}, {"text", "Group"}},
                       {{"name", "ListName"}, {"text", "Part " + std::to_string(p)}},
                       {{"name", "Members"}, {"textlist", many}, {"flags", 0}},
                       {{"name", "$Revisions"}, {"time", "2024-01-01T00:00:00Z"}}}}});
  }
  notes.push_back({{"class", "document"},
                   {"items",
                    {{{"name", "Form"}, {"text", "Group"}},
                     {{"name", "ListName"}, {"text", "Everyone"}},
                     {{"name", "Members"}, {"textlist", parts}},
                     {{"name", "$Revisions"}, {"time", "2024-01-01T00:00:00Z"}}}}});
  const std::string file = data_.File("bad.json");
  testing::WriteFile(file, nlohmann::json{{"notes", notes}}.dump());
  Import(file);
  // Later than the 2024 revision time given to the generated groups; an earlier date would leave
  // them unexpanded and the limits untested.
  const TIMEDATE sent = Utc(2025, 6, 1);

  {
    testing::LogCapture log;
    // 65535 is the largest capacity a WORD can carry. The 32 short addresses come nowhere near it,
    // so the nesting limit is what ends this expansion.
    std::vector<char> out(65535);
    int first_done = 0;
    EXPECT_EQ(ExpandAddressList(session_.get(), nullptr, "$Users", "Chain 0", out.data(), 65535, 1,
                                0, 0, 0, nullptr, nullptr, &sent, &first_done, nullptr),
              kAddressGroupExpanded);
    // The groups down to the nesting limit wrote their own addresses.
    std::string expected;
    for (int i = kGroupNestingLimit - 1; i >= 0; --i)
      expected += (expected.empty() ? " g" : ",g") + std::to_string(i) + "@example.com";
    EXPECT_EQ(std::string(out.data()), expected);
    EXPECT_TRUE(log.Contains("nested deeper than 32 groups")) << log.Text();
  }
  {
    // Without a stream the members stop where fewer than 64 bytes remain.
    std::vector<char> out(4096);
    EXPECT_EQ(ExpandAddressList(session_.get(), nullptr, "$Users", "Everyone", out.data(), 4096, 1,
                                0, 0, 0, nullptr, nullptr, &sent, nullptr, nullptr),
              kAddressGroupExpanded);
    const std::string text = out.data();
    // Stopping once fewer than 64 bytes remain means the text must reach at least 4032 bytes,
    // while the terminator keeps it below 4096. The lower bound catches an expansion that gives up
    // too early.
    EXPECT_GE(text.size(), 4096u - 64u);
    EXPECT_LT(text.size(), 4096u);
    EXPECT_EQ(text.substr(0, 12), " m0@ex.co m1");  // no first-done flag: blanks
  }
  {
    // With a stream every member goes out.
    char* text = nullptr;
    size_t size = 0;
    // The memory stream sets text and size reliably after a flush or close, so both are read after
    // fclose. The buffer then belongs to the test and is released with free.
    FILE* stream = open_memstream(&text, &size);
    // The members with their separators come to nearly 119,000 characters, far beyond 256 bytes.
    // Complete output is possible just because the text moves on to the stream as the expansion
    // proceeds.
    char out[256];
    int first_done = 0;
    EXPECT_EQ(ExpandAddressList(session_.get(), nullptr, "$Users", "Everyone", out, sizeof out, 1, 0,
                                0, 0, nullptr, nullptr, &sent, &first_done, stream),
              kAddressGroupExpanded);
    std::fclose(stream);
    const std::string all(text, size);
    std::free(text);
    EXPECT_EQ(all.substr(0, 18), " m0@ex.co,m1@ex.co");
    EXPECT_NE(all.find(",m9999@ex.co"), std::string::npos);
    // One '@' per member makes the count a check that no member was lost and none was written
    // twice, including at the borders between the ten parts.
    EXPECT_EQ(std::count(all.begin(), all.end(), '@'), 10000);
  }
}

// WrapMailField over a SendTo item: levels, modes, capacity and stream.
TEST_F(MailAddress, WrapMailFieldTable) {
  const std::vector<std::string> send_to = {"CN=Anna Berg/O=Acme", "Bob Jones <bob@example.com>",
                                            "carla@example.com", "Sales Team"};
  // The four entries cover a canonical name, a name with an angle address, a plain address and a
  // group, so each mode meets every one of these forms in a single row.
  SetList("SendTo", send_to);
  struct Case {
    const char* what;
    int level, group, display, header;
    const char* label;
    bool first_flag;
    WORD capacity;
    std::string output;
  };
  const Case cases[] = {
      {"level 0: names abbreviated", 0, 0, 0, 0, nullptr, true, 400,
       " Anna Berg/Acme,Bob Jones <bob@example.com>,carla@example.com,Sales Team"},
      {"level 1: canonical names resolved", 1, 0, 0, 0, nullptr, true, 400,
       " anna@example.com,Bob Jones <bob@example.com>,carla@example.com,Sales Team"},
      {"address mode in header mode", 0, 0, 0, 1, nullptr, true, 400,
       " Anna Berg/Acme\r\n,bob@example.com\r\n,carla@example.com\r\n,Sales Team\r\n"},
      {"display mode", 0, 0, 1, 0, nullptr, true, 400,
       "Anna Berg/Acme, Bob Jones, carla, Sales Team"},
      {"labelled header lines", 1, 0, 0, 1, "To", true, 400,
       "To: anna@example.com\r\nTo: bob@example.com\r\nTo: carla@example.com\r\nTo: Sales Team\r\n"},
      {"group mode expands the group and keeps its members", 0, 1, 0, 0, nullptr, true, 400,
       " anna@example.com,Bob Jones <bob@example.com>,carla@example.com,anna@example.com,"
       "carla@example.com,dana@partner.example"},
      {"capacity: the last entry that fits with 15 to spare", 0, 0, 0, 0, nullptr, true,
       static_cast<WORD>(std::strlen(" Anna Berg/Acme,Bob Jones <bob@example.com>") + 17 + 14),
       " Anna Berg/Acme,Bob Jones <bob@example.com>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session_->ClearQVNameSpace();
    std::vector<char> out(c.capacity + 1, 'z');
    // A value other than 0 goes in on purpose. The expected texts still begin as a first address
    // does, so the function has to reset the flag itself and may not rely on the caller.
    int first_done = 7;
    const WORD n = WrapMailField(session_.get(), nullptr, "$Users", note_, "SendTo", out.data(),
                                 c.capacity, c.level, c.group, 0, c.display, c.header, c.label,
                                 c.first_flag ? &first_done : nullptr, nullptr);
    EXPECT_EQ(std::string(out.data()), c.output);
    // The return value is the length of the text without its terminator, which lets a caller
    // append at out + n.
    EXPECT_EQ(n, c.output.size());
    EXPECT_EQ(out[c.capacity], 'z');
  }
  // A group too new for the mail is written as the item holds it.
  const TIMEDATE old_mail = Utc(2023, 6, 1);
  // The note's time now lies before the group's revision, so group mode leaves the entry
  // unexpanded. No time is passed to WrapMailField; changing the note is the way to influence it.
  NoteSetInfo(note_, _NOTE_MODIFIED, &old_mail);
  SetList("CopyTo", {"Sales Team"});
  char out[200];
  int first_done = 0;
  EXPECT_EQ(WrapMailField(session_.get(), nullptr, "$Users", note_, "CopyTo", out, sizeof out, 0, 1,
                          0, 0, 0, nullptr, &first_done, nullptr),
            std::strlen(" Sales Team"));
  EXPECT_STREQ(out, " Sales Team");
  // An entry with a NUL inside (a damaged or hostile item) is not cut there.
  ItemDelete(note_, "CopyTo", 0);
  // The length is given explicitly because a string built from the literal alone would end at
  // "Dana". The 28 bytes are 4 for "Dana", the NUL, and 23 for the rest; the output has 29 with
  // its leading blank, the NUL having become a blank as well.
  const std::string nul_entry("Dana\0Ross <dana@example.com>", 28);
  ASSERT_EQ(ItemTextListAppend(note_, "CopyTo", nul_entry.data(), static_cast<WORD>(nul_entry.size()), 1), NOERROR);
  EXPECT_EQ(WrapMailField(session_.get(), nullptr, "$Users", note_, "CopyTo", out, sizeof out, 0, 0, 0, 0, 0,
                          nullptr, nullptr, nullptr),
            std::strlen(" Dana Ross <dana@example.com>"));
  EXPECT_STREQ(out, " Dana Ross <dana@example.com>");
  // A line break inside an entry ends the address there: nothing follows
  // it onto the header, and a line says what was dropped.
  for (const std::string& broken : {std::string("bob@example.com\r\nBcc: evil@example.com"),
                                    std::string("bob@example.com\nBcc: evil@example.com"),
                                    std::string("bob@example.com\rBcc: evil@example.com")}) {
    // Each variant has to be the sole entry, otherwise the address of the previous one would also
    // appear in the Cc line.
    ItemDelete(note_, "CopyTo", 0);
    ASSERT_EQ(ItemTextListAppend(note_, "CopyTo", broken.data(), static_cast<WORD>(broken.size()), 1), NOERROR);
    // A new capture for each variant means that CR LF, LF alone and CR alone each have to produce
    // the message themselves.
    testing::LogCapture capture;
    EXPECT_EQ(WrapMailField(session_.get(), nullptr, "$Users", note_, "CopyTo", out, sizeof out, 0, 0, 0, 0, 1,
                            "Cc", nullptr, nullptr),
              std::strlen("Cc: bob@example.com\r\n"));
    EXPECT_STREQ(out, "Cc: bob@example.com\r\n");
    EXPECT_TRUE(capture.Contains("an address of CopyTo held a line break; what followed it was dropped"))
        << capture.Text();
  }
  // A missing note or item gives 0.
  EXPECT_EQ(WrapMailField(session_.get(), nullptr, "$Users", NULLHANDLE, "SendTo", out, sizeof out,
                          0, 0, 0, 0, 0, nullptr, nullptr, nullptr),
            0);
  // The note exists but has no such item, so this takes a different path from the null note above
  // while giving the same result.
  EXPECT_EQ(WrapMailField(session_.get(), nullptr, "$Users", note_, "BlindCopyTo", out, sizeof out,
                          0, 0, 0, 0, 0, nullptr, nullptr, nullptr),
            0);
}

// With a stream the result lives there and not in the buffer: the function returns 0 and leaves
// out empty. A caller that tested the return value for success would misread this. A list of empty
// entries writes nothing, not even the newline that closes a filled line.
TEST_F(MailAddress, WrapMailFieldWithAStream) {
  struct Case {
    std::vector<std::string> entries;
    int header;
    std::string stream;
  } cases[] = {
      {{"CN=Anna Berg/O=Acme", "bob@example.com"}, 0, " anna@example.com,bob@example.com\n"},
      {{"", ""}, 0, ""},
  };
  for (const Case& c : cases) {
    SetList("SendTo", c.entries);
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    // Starting with text in the buffer shows that the function clears it, rather than the test
    // passing because it was empty before.
    char out[200] = "junk";
    int first_done = 0;
    EXPECT_EQ(WrapMailField(session_.get(), nullptr, "$Users", note_, "SendTo", out, sizeof out, 1,
                            0, 0, 0, c.header, nullptr, &first_done, stream),
              0);
    std::fclose(stream);
    EXPECT_EQ(std::string(text, size), c.stream);
    EXPECT_STREQ(out, "");
    std::free(text);
  }
}

// FormatAddress rewrites the text in place. A result of 1 does not prove that the text changed:
// "@host" in display mode has nothing before the '@' to keep and stays whole, yet gives 1. A '<'
// inside quotes does not open an address, and an angle address with no name before it is left
// alone in display mode.
TEST(MailAddressText, FormatAddressTable) {
  struct Case {
    std::string text;
    int display;
    int result;
    std::string after;
  } cases[] = {
      {"Anna Berg <anna@example.com>", 0, 1, "anna@example.com"},
      {"Anna Berg <anna@example.com>", 1, 1, "Anna Berg"},
      {"anna@example.com", 0, 0, "anna@example.com"},
      {"anna@example.com", 1, 1, "anna"},
      {"\"Berg <A>\" <anna@example.com>", 0, 1, "anna@example.com"},
      {"\"Berg <A>\" x", 0, 0, "\"Berg <A>\" x"},
      {"\"Berg, Anna\" <anna@example.com>", 1, 1, "Berg, Anna"},
      {"  Anna  <anna@example.com>", 1, 1, "Anna"},
      {" <anna@example.com>", 1, 0, " <anna@example.com>"},
      {"<anna@example.com>", 0, 1, "anna@example.com"},
      {"@host", 1, 1, "@host"},
      {"", 0, 0, ""},
      {std::string(256, 'a') + "<b@c>", 0, 0, std::string(256, 'a') + "<b@c>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The copy is writable and exactly as long as the text with its NUL, so the function must
    // shorten or keep the text and has no room to lengthen it.
    std::vector<char> buffer(c.text.begin(), c.text.end());
    buffer.push_back('\0');
    EXPECT_EQ(FormatAddress(buffer.data(), c.display), c.result);
    EXPECT_EQ(std::string(buffer.data()), c.after);
  }
}

// The escaped form of a"b<c>d has 18 characters, so 19 bytes are needed with the NUL. At 18 the
// final d is dropped; at 17 there is room for 16 characters, and "&gt;" would make 17, so the text
// ends after c. Truncation gives false. A plain '&' is not escaped, which means that escaping an
// already escaped text leaves its entities as they are.
TEST(MailAddressText, EscapeQuotesLtGtKeepsWithinItsCapacity) {
  struct Case {
    std::string text;
    DWORD capacity;
    bool all;
    std::string after;
  } cases[] = {
      {"a\"b<c>d", 64, true, "a&quot;b&lt;c&gt;d"},
      {"a\"b<c>d", 19, true, "a&quot;b&lt;c&gt;d"},
      {"a\"b<c>d", 18, false, "a&quot;b&lt;c&gt;"},
      {"a\"b<c>d", 17, false, "a&quot;b&lt;c"},       // "&gt;" would pass the end
      {"a\"b<c>d", 8, false, "a&quot;"},
      {"a\"b<c>d", 7, false, "a"},                    // never half an entity
      {"\xC3\xA9<", 3, false, "\xC3\xA9"},
      {"\xC3\xA9<", 2, false, ""},                    // never half a character
      {"a & b", 6, true, "a & b"},
      {"", 1, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.capacity));
    // Eight spare bytes serve two purposes: they reveal writes beyond the capacity, and they hold
    // the input in rows where the text with its NUL is itself longer than the capacity.
    std::vector<char> buffer(c.capacity + 8, 'z');
    std::memcpy(buffer.data(), c.text.c_str(), std::min<size_t>(c.text.size() + 1, buffer.size()));
    EXPECT_EQ(EscapeQuotesLtGt(buffer.data(), c.capacity), c.all);
    EXPECT_EQ(std::string(buffer.data()), c.after);
    // Bytes from the capacity onwards must still be 'z'. Rows whose input reaches past the
    // capacity are exempt, because the copy above has already replaced some of those bytes.
    for (size_t i = c.capacity; i < buffer.size() && c.text.size() < c.capacity; ++i)
      EXPECT_EQ(buffer[i], c.text.size() + 1 > i ? buffer[i] : 'z');
  }
  // A null text counts as completely escaped, so a caller need not test for it first.
  EXPECT_TRUE(EscapeQuotesLtGt(nullptr, 10));
}

// CanonicalizeName yields the common name, not the canonical one: "CN=Anna Berg/O=Acme" becomes
// "Anna Berg". AbbreviateName drops the component labels and keeps the hierarchy. Names without
// any hierarchy pass through both unchanged.
TEST(MailAddressText, NameHelpers) {
  struct Case {
    const char* name;
    const char* common;
    const char* abbreviated;
  } cases[] = {
      {"CN=Anna Berg/O=Acme", "Anna Berg", "Anna Berg/Acme"},
      {"CN=Carla Diaz/OU=Sales/O=Acme", "Carla Diaz", "Carla Diaz/Sales/Acme"},
      {"Flat Name", "Flat Name", "Flat Name"},
  };
  for (const Case& c : cases) {
    char a[256], b[256];
    std::strcpy(a, c.name);
    EXPECT_EQ(CanonicalizeName(a, b, sizeof b), std::strlen(c.common));
    EXPECT_STREQ(b, c.common);
    // A null output pointer makes the function write over its input, with the capacity then
    // describing that buffer. This has to follow the CanonicalizeName call, which needs the labels
    // still in place.
    EXPECT_EQ(AbbreviateName(a, nullptr, sizeof a), std::strlen(c.abbreviated));
    EXPECT_STREQ(a, c.abbreviated);
  }
  char small[256] = "CN=Anna Berg/O=Acme";
  // Five bytes hold four characters and the NUL, so "Anna Berg/Acme" is cut to "Anna" and the
  // return value is the cut length, not the length that would have been needed.
  EXPECT_EQ(AbbreviateName(small, nullptr, 5), 4);
  EXPECT_STREQ(small, "Anna");
  EXPECT_EQ(CanonicalizeName(small, nullptr, 0), 0);

  // Blanks become underscores, while '&', '!' and accented characters disappear: "Équipe été"
  // loses three letters and gives "quipe_t". If nothing remains the text becomes "unknown", so the
  // local part of an address is not left empty.
  struct Local {
    std::string name;
    const char* local;
  } locals[] = {
      {"Sales Team", "Sales_Team"},
      {"R&D-Group_1", "RD-Group_1"},
      {Lmbcs("Équipe été"), "quipe_t"},
      {"!!!", "unknown"},
      {"", "unknown"},
  };
  for (const Local& l : locals) {
    // The zeroed array supplies the terminator that memcpy does not copy. It also gives room to
    // grow, since "unknown" is longer than the "!!!" or the empty text it replaces.
    char text[300] = {};
    std::memcpy(text, l.name.data(), l.name.size());
    MakeLocalPart(text);
    EXPECT_STREQ(text, l.local) << l.name;
  }
}

// KitType=1 selects MailServer, otherwise ServerName is used. In the first two rows the other
// setting names Mail2, whose domain is empty, so choosing wrongly would give 0. With KitType=1
// there is no fall-back to ServerName. The output is written just when the result is 1, which
// "untouched" makes visible.
TEST_F(MailAddress, FindMailServerDomainTable) {
  struct Case {
    std::vector<std::string> ini;
    STATUS result;
    const char* domain;
  } cases[] = {
      {{"KitType=1", "MailServer=CN=Mail1/O=Acme", "ServerName=CN=Mail2/O=Acme"}, 1,
       "mail1.example.com"},
      {{"KitType=0", "MailServer=CN=Mail2/O=Acme", "ServerName=CN=Mail1/O=Acme"}, 1,
       "mail1.example.com"},
      {{"ServerName=Mail1/Acme"}, 1, "mail1.example.com"},
      {{"KitType=1", "ServerName=CN=Mail1/O=Acme"}, 0, "untouched"},   // no mail server
      {{}, 0, "untouched"},                                            // no server at all
      {{"ServerName=CN=Elsewhere/O=Acme"}, kAddressNotResolved, "untouched"},
      {{"ServerName=CN=Mail2/O=Acme"}, 0, "untouched"},                // empty SMTP domain
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini.empty() ? "none" : c.ini.back());
    // The settings are written anew for each row, so that a server name from the row before cannot
    // answer for one that is left out.
    data_.WriteIni(c.ini);
    char domain[64] = "untouched";
    EXPECT_EQ(FindMailServerDomain(domain, sizeof domain), c.result);
    EXPECT_STREQ(domain, c.domain);
  }
  data_.WriteIni({"ServerName=CN=Mail1/O=Acme"});
  // Six bytes take "mail1" and the NUL. A domain that is cut still gives 1, so a caller cannot
  // learn from the result that its buffer was too small.
  char cut[6] = "";
  EXPECT_EQ(FindMailServerDomain(cut, sizeof cut), 1);
  EXPECT_STREQ(cut, "mail1");
}

// Items starting with X_ become headers of their own with '_' turned into '-'; the others become
// X-Notes-Item lines that carry the item name as a parameter. The checks first look at the raw
// text and then let an independent parser read it, since a line can look right and still be
// malformed.
TEST_F(MailAddress, ItemHeadersReadBackWithoutDefects) {
  ItemSetText(note_, "Subject", "skipped", MAXWORD_LEN);
  ItemSetText(note_, "Received", "skipped", MAXWORD_LEN);
  // Non-text values need a text form before they can be a header; 5.5 is expected back without
  // trailing zeros.
  ItemSetNumber(note_, "X_Spam_Score", 5.5);
  const std::string odd = Lmbcs("Café");
  ItemSetText(note_, "X_Odd_Value", odd.c_str(), static_cast<WORD>(odd.size()));
  // The break must not start a second header. CR and LF each become a blank, so "Bcc:" stays
  // inside the value after two blanks.
  ItemSetText(note_, "X_Injected", "one\r\nBcc: evil@example.com", MAXWORD_LEN);
  const std::string odd_name = Lmbcs("Näme");
  ItemSetText(note_, odd_name.c_str(), "value", MAXWORD_LEN);
  SetList("Categories", {"a", "b"});
  // The names flag shows up in the header as flags=64, while the summary flag set beside it is not
  // mentioned. Categories, in contrast, is expected without a flags parameter.
  ItemSetTextWithFlag(note_, "Plain", "kept", MAXWORD_LEN, ITEM_SUMMARY | ITEM_NAMES);
  // Long values: folded at their blanks within 78 characters, a word
  // without blanks cut within 998.
  std::string words;
  while (words.size() < 3000) words += "word" + std::to_string(words.size()) + " ";
  ItemSetText(note_, "Wordy", words.c_str(), static_cast<WORD>(words.size()));
  const std::string solid(3000, 'x');
  ItemSetText(note_, "Solid", solid.c_str(), static_cast<WORD>(solid.size()));
  // A NUL inside a value does not end it; a damaged list is left out.
  ItemAppend(note_, 0, "X_Lines", 0, TYPE_TEXT, "first\0second", 12);
  const std::string plain = "CN=Ada Lovelace/O=Analytical";
  // The bytes are plain text under a list type, so the letters where the entry count belongs give
  // a count the value cannot hold. The item is dropped with a log line, and the remaining items
  // are still written.
  ItemAppend(note_, 0, "X_Damaged", 0, TYPE_TEXT_LIST, plain.data(), static_cast<DWORD>(plain.size()));
  const std::string path = data_.File("headers.txt");
  FILE* stream = std::fopen(path.c_str(), "wb");
  ASSERT_NE(stream, nullptr);
  testing::LogCapture capture;
  EXPECT_EQ(WriteNotesItemHeaders(note_, stream), 0);
  std::fclose(stream);
  const std::string text = testing::ReadFile(path);
  // Headers must be pure ASCII, so accented text in values and in item names has to leave as
  // encoded words. The unsigned type keeps bytes from 0x80 upwards from comparing as negative
  // numbers.
  for (unsigned char c : text) EXPECT_LT(c, 0x80) << text;
  EXPECT_NE(text.find("X-Lines: first second\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("X-Damaged"), std::string::npos) << text;
  EXPECT_NE(capture.Text().find("the text list of item X_Damaged is damaged and left out"), std::string::npos)
      << capture.Text();
  EXPECT_NE(text.find("X-Spam-Score: 5.5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("X-Odd-Value: =?UTF-8?B?Q2Fmw6k=?=\n"), std::string::npos) << text;
  EXPECT_NE(text.find("X-Injected: one  Bcc: evil@example.com\n"), std::string::npos) << text;
  EXPECT_NE(text.find("X-Notes-Item: a,b;\n name=Categories\n"), std::string::npos) << text;
  EXPECT_NE(text.find("X-Notes-Item: kept;\n flags=64; name=Plain\n"), std::string::npos) << text;
  EXPECT_NE(text.find("name==?UTF-8?B?TsOkbWU=?="), std::string::npos) << text;
  EXPECT_EQ(text.find("skipped"), std::string::npos) << text;
  // Checks each physical line rather than each header, because folding splits one header over
  // several. The tighter limit applies to lines of the Wordy item, which has blanks to fold at;
  // Solid has none and may use the full 998.
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    EXPECT_LE(line.size(), 998u);
    if (line.find("word") != std::string::npos) EXPECT_LE(line.size(), 78u) << line;
    EXPECT_TRUE(line.empty() || line.back() != ' ') << line;
    at = end + 1;
  }
  // The name parameter comes after the value, so finding it on a line of its own shows that a
  // long, folded value did not push it out or cut it.
  EXPECT_NE(text.find(" name=Wordy\n"), std::string::npos);
  EXPECT_NE(text.find(" name=Solid\n"), std::string::npos);
  // Python's parser decodes the encoded word and unfolds the lines. No defects and the original
  // "Café" mean that the encoding can be reversed and is not merely ASCII.
  const nlohmann::json read = testing::MailReference({"headers", path});
  EXPECT_EQ(read["defects"].size(), 0u) << read.dump();
  EXPECT_EQ(read["values"]["X-Odd-Value"], "Café");
}

// Separators work on two levels: "; " joins the entries of one list, "|" joins items of the same
// name. The prefix is repeated for each item and not for each entry, which is why Twice gives
// "<one|<two" and List gives "<a; b; c".
TEST_F(MailAddress, ItemValuesAsTextTable) {
  ItemSetNumber(note_, "Number", 2.5);
  SetList("List", {"a", "b", "c"});
  ItemSetText(note_, "Text", "line\r\nbreak", MAXWORD_LEN);
  ItemAppend(note_, 0, "Twice", 0, TYPE_TEXT, "one", 3);
  ItemAppend(note_, 0, "Twice", 0, TYPE_TEXT, "two", 3);
  // A type without a text form is not an error; the caller's substitute, "(other)" in the table
  // below, stands in its place.
  ItemAppend(note_, 0, "Object", 0, 0x0700, "xx", 2);
  // A NUL inside a stored text or list entry (a line separator, or
  // damage): the text goes on behind it.
  ItemAppend(note_, 0, "Lines", 0, TYPE_TEXT, "one\0two", 7);
  const std::string nul_entry("a\0b", 3);
  ItemTextListAppend(note_, "NulEntry", nul_entry.data(), 3, 1);
  ItemTextListAppend(note_, "NulEntry", "c", 1, 1);
  // A plain text stored with the list type: "CN" would be read as a count
  // of 20,035 entries, far past the value.
  const std::string plain = "CN=Ada Lovelace/O=Analytical";
  ItemAppend(note_, 0, "Damaged", 0, TYPE_TEXT_LIST, plain.data(), static_cast<DWORD>(plain.size()));
  // A time list: each time as the single time item gives it, the list's
  // separator between them.
  const TIMEDATE times[2] = {Utc(2024, 3, 1),
                             Utc(2024, 3, 2)};
  // A time list begins with two 16-bit counts, first of single times and then of time pairs.
  // Setting the lowest byte to 2 gives two single times and no pairs, and the two TIMEDATE values
  // follow directly.
  std::string range(4, '\0');
  range[0] = 2;
  range.append(reinterpret_cast<const char*>(times), sizeof times);
  ItemAppend(note_, 0, "Times", 0, TYPE_TIME_RANGE, range.data(), static_cast<DWORD>(range.size()));
  // The expected text is taken from single time items rather than spelled out, so the test does
  // not depend on how times are formatted. The prefix is empty here, as the table adds its own.
  std::string single[2];
  for (int i = 0; i < 2; ++i) {
    const std::string name = "Time" + std::to_string(i);
    ItemAppend(note_, 0, name.c_str(), 0, TYPE_TIME, &times[i], sizeof times[i]);
    char text[64] = {};
    ASSERT_EQ(ItemValuesAsText(note_, name.c_str(), "", "; ", "|", "", text, sizeof text), NOERROR);
    single[i] = text;
    // Without this check two empty texts could make the Times row agree with an equally empty
    // list.
    ASSERT_FALSE(single[i].empty());
  }
  struct Case {
    const char* item;
    std::string output;
    const char* line;  // in the log, when set
  } cases[] = {
      {"Times", "<" + single[0] + "; " + single[1], nullptr},
      {"Number", "<2.5", nullptr},
      {"List", "<a; b; c", nullptr},
      {"Text", "<line  break", nullptr},
      {"Twice", "<one|<two", nullptr},
      {"Object", "<(other)", nullptr},
      {"Lines", "<one two", nullptr},
      {"NulEntry", "<a b; c", nullptr},
      {"Damaged", "<", "the text list of item Damaged is damaged and left out"},
  };
  for (const Case& c : cases) {
    char out[64] = "untouched";
    // Opened separately for each row, so the message about the damaged list has to come from that
    // row's own call. Its output is the bare prefix, and the call still returns NOERROR.
    testing::LogCapture capture;
    EXPECT_EQ(ItemValuesAsText(note_, c.item, "<", "; ", "|", "(other)", out, sizeof out), NOERROR);
    EXPECT_EQ(std::string(out), c.output) << c.item;
    if (c.line != nullptr) EXPECT_NE(capture.Text().find(c.line), std::string::npos) << capture.Text();
  }
  char out[64] = "untouched";
  // A missing item is not an error and does not touch the buffer. A caller has to initialise its
  // buffer, or it will read whatever was there before.
  EXPECT_EQ(ItemValuesAsText(note_, "Missing", "<", ";", "|", "", out, sizeof out), NOERROR);
  EXPECT_STREQ(out, "untouched");
  // Six bytes hold "<a; b" and the NUL. The rest is dropped and the call still returns NOERROR, so
  // truncation is not reported.
  char small[6];
  EXPECT_EQ(ItemValuesAsText(note_, "List", "<", "; ", "|", "", small, sizeof small), NOERROR);
  EXPECT_STREQ(small, "<a; b");
}

// The address items of the corpus's spam mail: the addr-specs Python finds
// in the stored header texts, and its other items as header lines.
TEST_F(MailAddress, CorpusSpamMailAddressesAndItemHeaders) {
  const std::string dir = testing::CorpusDir("notes-cd");
  if (dir.empty()) GTEST_SKIP() << "no corpus";
  const std::string dxl = dir + "/dxl/domino-jnx/testJsonSerialization/spam.xml";
  ASSERT_EQ(testing::RunQvdb({"create", "spam.nsf"}).code, 0);
  const testing::ProgramRun imported = testing::RunQvdb({"import-dxl", "spam.nsf", dxl});
  ASSERT_EQ(imported.code, 0) << imported.err;
  DBHANDLE db = 0;
  ASSERT_EQ(DbOpen(data_.File("spam.nsf").c_str(), &db), NOERROR);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteOpen(db, 0x104, 0, &note), NOERROR);  // the one document

  const nlohmann::json expected = testing::MailReference({"spam", dxl});
  // Both items are compared with what Python extracts from the same document, so the expected
  // addresses are not copied into the test by hand.
  for (const char* item : {"SendTo", "From"}) {
    SCOPED_TRACE(item);
    ASSERT_TRUE(expected.contains(item));
    char out[512];
    WrapMailField(session_.get(), nullptr, "$Users", note, item, out, sizeof out, 0, 0, 1, 0, 1,
                  nullptr, nullptr, nullptr);
    std::vector<std::string> found;
    // With no first-done flag the addresses are parted by blanks and each ends in CR LF; splitting
    // at these characters and commas leaves bare addresses. strtok writes NULs into out, which is
    // therefore not used as a whole afterwards.
    for (char* p = std::strtok(out, " ,\r\n"); p != nullptr; p = std::strtok(nullptr, " ,\r\n"))
      found.push_back(p);
    EXPECT_EQ(nlohmann::json(found), expected[item]);
  }

  const std::string path = data_.File("spam-headers.txt");
  FILE* stream = std::fopen(path.c_str(), "wb");
  WriteNotesItemHeaders(note, stream);
  std::fclose(stream);
  const std::string text = testing::ReadFile(path);
  // The value starts with '<' and must arrive unchanged: angle brackets are reduced to an address
  // in address items, not in ordinary headers.
  EXPECT_NE(text.find("X-Track-ID: <1407518313_SectionID"), std::string::npos) << text;
  // The newline in front of the name ties the match to the start of a line, so the same text
  // inside another value would not satisfy it.
  for (const char* name : {"X-MXTHUNDER-Identifier", "X-MXTHUNDER-IP-Rating",
                           "X-MXTHUNDER-Scan-Result", "X-MXTHUNDER-Rules", "X-MXTHUNDER-Group"})
    EXPECT_NE(text.find(std::string("\n") + name + ": "), std::string::npos) << name;
  EXPECT_EQ(text.find("Extra 60% 0ff"), std::string::npos);  // Subject skipped
  EXPECT_EQ(text.find("Postfix"), std::string::npos);        // Received skipped
  for (unsigned char c : text) EXPECT_LT(c, 0x80);
  const nlohmann::json read = testing::MailReference({"headers", path});
  EXPECT_EQ(read["defects"].size(), 0u) << read.dump();
  EXPECT_EQ(read["values"]["X-MXTHUNDER-Group"], "Bulk Mail");
  // These handles are local to the test and not known to TearDown, which closes just the fixture's
  // own note and database.
  NoteClose(note);
  DbClose(db);
}

// The From, To and Cc addresses of the stalwart reference parses stored as
// SendTo entries: address mode gives each addr-spec, display mode each name.
TEST_F(MailAddress, StalwartAddressesInBothModes) {
  // The corpus is optional, so its absence skips the test instead of failing it. Once the
  // directory is there, an empty result from the reader is a failure, since the loop below would
  // otherwise pass without checking anything.
  const std::string dir = testing::CorpusDir("mail");
  if (dir.empty() || !std::filesystem::exists(dir + "/stalwart")) GTEST_SKIP() << "no corpus";
  const nlohmann::json entries = testing::MailReference({"stalwart", dir + "/stalwart"});
  ASSERT_FALSE(entries.empty());
  for (const nlohmann::json& e : entries) {
    SCOPED_TRACE(e["origin"].get<std::string>() + ": " + e["entry"].get<std::string>());
    // Each entry replaces the one before, so both calls see a single address and the expected text
    // needs no separators.
    SetList("SendTo", {e["entry"].get<std::string>()});
    char out[512];
    WrapMailField(session_.get(), nullptr, "$Users", note_, "SendTo", out, sizeof out, 0, 0, 0, 0, 1,
                  nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(out), " " + e["address"].get<std::string>() + "\r\n");
    // Display mode with a first-done flag writes the name with no leading blank and no line end,
    // unlike the header-mode call above, so the output is compared with the bare name.
    int first_done = 0;
    WrapMailField(session_.get(), nullptr, "$Users", note_, "SendTo", out, sizeof out, 0, 0, 0, 1, 0,
                  nullptr, &first_done, nullptr);
    EXPECT_EQ(std::string(out), e["display"].get<std::string>());
  }
}

}  // namespace
}  // namespace qv
