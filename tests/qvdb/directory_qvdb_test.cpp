// Directory lookups over names.nsf built by qvdb from tests/fixtures/names:
// people by every form of their names and by Internet address, groups with
// their members and revision dates, servers in both name spaces, and the
// statuses of a missing directory, a remote server and no match.
#include "platform/nnotes.h"
#include "support/testing.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qv {
namespace {

std::string Translated(const std::string& text, WORD mode) {
  std::string out(text.size() * 4 + 4, '\0');
  out.resize(CsetTranslateMode(mode, text.data(), static_cast<DWORD>(text.size()), out.data(),
                               static_cast<DWORD>(out.size())));
  return out;
}

class Directory : public testing::PlatformTest {
 protected:
  void SetUp() override {
    data_.WriteIni({"ServerName=CN=Mail1/O=Acme"});
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"create", "names.nsf"},
          std::vector<std::string>{"import", "names.nsf", std::string(QV_FIXTURES) + "/names/names.nsf.json"}}) {
      testing::ProgramRun r = testing::RunProgram(QVDB_BIN, args);
      ASSERT_EQ(r.code, 0) << r.err;
    }
  }
  void TearDown() override {
    if (result_ != NULLHANDLE) {
      MemUnlock(result_);
      MemFree(result_);
    }
  }
  // Looks the names up; the locked result.
  const void* Lookup(const std::vector<const char*>& spaces, const std::vector<const char*>& names,
                     const std::vector<const char*>& items, STATUS expect = NOERROR) {
    EXPECT_EQ(DirLookup(nullptr, 0, static_cast<WORD>(spaces.size()), spaces.data(),
                        static_cast<WORD>(names.size()), names.data(), static_cast<WORD>(items.size()),
                        items.data(), &result_),
              expect);
    return result_ == NULLHANDLE ? nullptr : MemLock(result_);
  }
  std::string Text(const void* r, const void* match, WORD item, STATUS expect = NOERROR) {
    char buf[64];
    WORD length = 99;
    EXPECT_EQ(DirGetItemText(r, match, item, buf, sizeof buf, &length), expect);
    EXPECT_EQ(length, std::strlen(buf));
    return Translated(buf, CSET_MODE_LMBCS_TO_NATIVE);
  }

  DHANDLE result_ = NULLHANDLE;
};

TEST_F(Directory, PersonFoundByEveryFormOfItsNamesInAnyCase) {
  struct Case {
    const char* name;  // UTF-8
    WORD matches;
    const char* first_address;
  };
  const Case cases[] = {
      {"CN=Anna Berg/O=Acme", 1, "anna@example.com"},
      {"cn=anna berg/o=acme", 1, "anna@example.com"},  // canonical, lower case
      {"Anna Berg/Acme", 1, "anna@example.com"},       // abbreviated
      {"ANNA BERG/ACME", 1, "anna@example.com"},
      {"anna berg", 2, "anna@example.com"},            // common name: both, by note id
      {"Anna@Example.com", 1, "anna@example.com"},     // Internet address
      {"aberg", 1, "anna@example.com"},                // short name
      {"Carla Diaz/Sales/Acme", 1, "carla@example.com"},
      {"carla díaz", 1, "carla@example.com"},          // a name of FullName, accented
      {"sales team", 1, "sales@example.com"},          // a group
      {"nobody@example.com", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = Translated(c.name, CSET_MODE_NATIVE_TO_LMBCS);
    const void* r = Lookup({"$Users"}, {name.c_str()}, {"InternetAddress"});
    ASSERT_NE(r, nullptr);
    WORD matches = 99;
    const void* entry = DirNextName(r, nullptr, &matches);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(matches, c.matches);
    const void* match = DirNextMatch(r, entry, nullptr);
    if (c.matches == 0) {
      EXPECT_EQ(match, nullptr);
      // No match is a successful lookup; reading from no match is refused.
      char buf[8];
      EXPECT_EQ(DirGetItemText(r, match, 0, buf, sizeof buf, nullptr), ERR_QV_BAD_ARGUMENT);
    } else {
      EXPECT_EQ(Text(r, match, 0), c.first_address);
      WORD seen = 1;
      while ((match = DirNextMatch(r, entry, match)) != nullptr) ++seen;
      EXPECT_EQ(seen, c.matches);
    }
    EXPECT_EQ(DirNextName(r, entry, &matches), nullptr);
    MemUnlock(result_);
    MemFree(result_);
    result_ = NULLHANDLE;
  }
}

TEST_F(Directory, ItemsComeInTheOrderAsked) {
  const void* r = Lookup({"$Users"}, {"anna@example.com"}, {"ShortName", "Form", "Missing", "FullName", "InternetAddress"});
  const void* match = DirNextMatch(r, DirNextName(r, nullptr, nullptr), nullptr);
  ASSERT_NE(match, nullptr);
  EXPECT_EQ(Text(r, match, 0), "aberg");
  EXPECT_EQ(Text(r, match, 1), "Person");
  EXPECT_EQ(Text(r, match, 2, ERR_ITEM_NOT_FOUND), "");
  EXPECT_EQ(Text(r, match, 3), "CN=Anna Berg/O=Acme");  // a list gives its first entry
  EXPECT_EQ(Text(r, match, 4), "anna@example.com");
  EXPECT_EQ(Text(r, match, 5, ERR_QV_BAD_ARGUMENT), "");  // not asked
  // A buffer too small keeps what fits.
  char small[6];
  WORD length = 0;
  EXPECT_EQ(DirGetItemText(r, match, 4, small, sizeof small, &length), NOERROR);
  EXPECT_STREQ(small, "anna@");
  EXPECT_EQ(length, 5);
}

TEST_F(Directory, GroupGivesItsMembersAndRevisionDates) {
  const void* r = Lookup({"$Users"}, {"sales team"}, {"Form", "Members", "$Revisions", "InternetAddress"});
  const void* match = DirNextMatch(r, DirNextName(r, nullptr, nullptr), nullptr);
  ASSERT_NE(match, nullptr);
  EXPECT_EQ(Text(r, match, 0), "Group");
  std::vector<std::string> members;
  char buf[80];
  WORD length = 0;
  for (WORD i = 0; DirGetItemTextEntry(r, match, 1, i, buf, sizeof buf, &length) == NOERROR; ++i)
    members.emplace_back(buf, length);
  EXPECT_EQ(members, (std::vector<std::string>{"CN=Anna Berg/O=Acme", "CN=Carla Diaz/OU=Sales/O=Acme",
                                               "dana@partner.example"}));
  EXPECT_EQ(DirGetItemTextEntry(r, match, 1, 3, buf, sizeof buf, &length), ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(DirGetItemTextEntry(r, match, 3, 0, buf, sizeof buf, &length), NOERROR);  // a text: one entry
  EXPECT_STREQ(buf, "sales@example.com");
  EXPECT_EQ(DirGetItemTextEntry(r, match, 3, 1, buf, sizeof buf, &length), ERR_ITEM_NOT_FOUND);

  // $Revisions: a date list; its last date is the group's last change.
  WORD type = 0;
  const void* value = nullptr;
  DWORD size = 0;
  ASSERT_EQ(DirGetItemValue(r, match, 2, &type, &value, &size), NOERROR);
  ASSERT_EQ(type, TYPE_TIME_RANGE);
  ASSERT_EQ(size, 4u + 2 * sizeof(TIMEDATE));
  const auto* p = static_cast<const BYTE*>(value);
  EXPECT_EQ(p[0] | (p[1] << 8), 2);  // two dates
  EXPECT_EQ(p[2] | (p[3] << 8), 0);  // no ranges
  TIMEDATE last;
  std::memcpy(&last, p + 4 + sizeof(TIMEDATE), sizeof last);
  TIME t;
  ASSERT_EQ(TimeSplitInZone(&last, 0, 0, &t), NOERROR);
  EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.hour, t.minute}), std::vector<int>({2024, 2, 20, 16, 30}));
  EXPECT_EQ(DirGetItemValue(r, match, 9, &type, &value, &size), ERR_QV_BAD_ARGUMENT);
  EXPECT_EQ(value, nullptr);
}

TEST_F(Directory, ServerFoundInUsersAndServersNameSpacesByNameSpaceThenName) {
  const void* r = Lookup({"$Users", "$Servers", "($ServersLookup)"}, {"Mail1", "Anna Berg/Acme"},
                         {"SMTPFullHostDomain"});
  struct Expect {
    WORD matches;
    const char* domain;
  };
  const Expect expected[] = {{1, "mail1.example.com"}, {1, ""},  // $Users: the server, the person
                             {1, "mail1.example.com"}, {0, ""},  // $Servers: no person there
                             {1, "mail1.example.com"}, {0, ""}};
  const void* entry = nullptr;
  for (const Expect& e : expected) {
    WORD matches = 99;
    entry = DirNextName(r, entry, &matches);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(matches, e.matches);
    if (e.matches > 0 && e.domain[0] != '\0') {
      EXPECT_EQ(Text(r, DirNextMatch(r, entry, nullptr), 0), e.domain);
    }
  }
  EXPECT_EQ(DirNextName(r, entry, nullptr), nullptr);
  EXPECT_EQ(DirNextName(r, "not an entry", nullptr), nullptr);
  EXPECT_EQ(DirNextName("not a result", nullptr, nullptr), nullptr);
}

TEST_F(Directory, MissingDirectoryRemoteServerAndBadArgumentsGiveTheirStatus) {
  const char* spaces[] = {"$Users"};
  const char* unknown[] = {"$Groups"};
  const char* names[] = {"anna berg"};
  const char* items[] = {"InternetAddress"};
  struct Case {
    const char* what;
    const char* server;
    const char* const* spaces;
    STATUS status;
  };
  const Case cases[] = {
      {"this server by name", "CN=Mail1/O=Acme", spaces, NOERROR},
      {"this server by common name", "Mail1", spaces, NOERROR},
      {"another server", "CN=Other/O=Acme", spaces, ERR_QV_SERVER_NOT_REACHABLE},
      {"an unknown name space", nullptr, unknown, ERR_QV_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DHANDLE h = 77;
    EXPECT_EQ(DirLookup(c.server, 0, 1, c.spaces, 1, names, 1, items, &h), c.status);
    if (c.status == NOERROR) {
      ASSERT_NE(h, NULLHANDLE);
      MemFree(h);
    } else {
      EXPECT_EQ(h, NULLHANDLE);
    }
  }
  std::remove(data_.File("names.nsf").c_str());
  DHANDLE h = 77;
  EXPECT_EQ(DirLookup(nullptr, 0, 1, spaces, 1, names, 1, items, &h), ERR_NOEXIST);
  EXPECT_EQ(h, NULLHANDLE);
}

}  // namespace
}  // namespace qv
