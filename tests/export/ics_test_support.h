// Helpers of the iCalendar writer tests: calendar notes with every item
// the writer reads, the writer run into a buffer or onto a stream, and
// python3-icalendar as the reader (tests/export/check_ics.py).
#pragma once
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "export/ics_writer.h"
#include "export/python_checks.h"
#include "export/timezone_ics.h"
#include "html_export_support.h"
#include "mime_test_support.h"
#include "platform/status.h"

namespace qv::ics_test {

using mime_test::HostRecord;
using mime_test::Paragraph;
using mime_test::Text;
using testing::Lmbcs;


using mime_test::HostRecord;
using mime_test::Paragraph;
using mime_test::Text;
using testing::Lmbcs;

constexpr char kEastern[] = "Z=5$DO=1$DL=3 2 1 11 1 1$ZX=25$ZN=Eastern";
constexpr char kEurope[] = "Z=-1$DO=1$DL=3 -1 1 10 -1 1$ZX=3$ZN=W. Europe";
// 71 characters: longer than a line leaves after "UID:".
inline const std::string kLongUid =
    "040000008200E00074C5B7101A82E00800000000A0B1C2D3E4F5061728394A5B6C7D8E9";

// The test directory of the calendar fixtures (attendees with non-ASCII
// names and their Internet addresses) as names.nsf of the current data
// directory, made by qvdb.
inline void ImportCalendarDirectory() {
  const std::string json = std::string(QV_SOURCE_DIR) + "/tests/fixtures/calendar/names.nsf.json";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"create", "names.nsf"},
                                               std::vector<std::string>{"import", "names.nsf", json}}) {
    const testing::ProgramRun run = testing::RunQvdb(args);
    ASSERT_EQ(run.code, 0) << run.err;
  }
}

// What python3-icalendar found in each text.
inline std::vector<nlohmann::json> ReadCalendars(testing::TempDataDir& dir,
                                          const std::vector<std::string>& texts) {
  std::vector<std::string> args = {QV_ICS_CHECKER};
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string path = dir.File("cal" + std::to_string(i) + ".ics");
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(texts[i].data(), 1, texts[i].size(), f);
    std::fclose(f);
    args.push_back(path);
  }
  const testing::ProgramRun run = testing::RunPythonCheck(args);
  EXPECT_EQ(run.code, 0) << run.err;
  std::vector<nlohmann::json> out;
  size_t at = 0;
  while (at < run.out.size()) {
    const size_t end = run.out.find('\n', at);
    out.push_back(nlohmann::json::parse(run.out.substr(at, end - at), nullptr, false));
    at = end == std::string::npos ? run.out.size() : end + 1;
  }
  EXPECT_EQ(out.size(), texts.size());
  out.resize(texts.size());
  return out;
}

inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The one value of a property of a parsed component.
inline std::string Prop(const nlohmann::json& c, const char* name) {
  if (!c["props"].contains(name)) return "<none>";
  const auto& v = c["props"][name][0];
  return v.is_string() ? v.get<std::string>() : v.dump();
}

class IcsTest : public mime_test::MimeTest {
 protected:
  // An appointment with every property the writer reads.
  void Appointment(const char* zone = kEastern) {
    SetText("Form", "Appointment");
    SetText("Topic", Lmbcs("Réunion: budget, plan; Q3 \\ review"));
    SetText("Location", Lmbcs("Room 4; Building B, Zürich"));
    ItemDelete(note_, "Categories", 0);
    for (const char* c : {"Budget, 2024", "Planning"})
      ItemTextListAppend(note_, "Categories", c, static_cast<WORD>(std::strlen(c)), 1);
    const TIMEDATE start = testing::MakeTime(2024, 3, 14, 9, 30, 0, 0, 5);
    const TIMEDATE end = testing::MakeTime(2024, 3, 14, 10, 45, 0, 0, 5);
    ItemSetTime(note_, "StartDateTime", &start);
    ItemSetTime(note_, "EndDateTime", &end);
    if (zone != nullptr) SetText("StartTimeZone", zone);
    SetText("Chair", "CN=Anna Berg/O=Acme");
    ItemDelete(note_, "RequiredAttendees", 0);
    for (const std::string& n : {Lmbcs("CN=Jürgen Öhlschläger/OU=Einkauf/O=Acme"),
                                 std::string("CN=Bob Stone/O=Acme")})
      ItemTextListAppend(note_, "RequiredAttendees", n.data(), static_cast<WORD>(n.size()), 1);
    SetText("$ICAL_UID", kLongUid);
    FixDates();
    SetBody({Paragraph(), Text("Agenda: one, two; three"), Paragraph(), Text("Second line")});
  }

  // The calendar text in a buffer of size bytes (a header and an end).
  std::string InBuffer(STATUS* status, DWORD size = 1 << 16, WORD kind = kIcsEvent,
                       const char* options = "") {
    std::vector<char> buffer(size);
    DWORD length = 0;
    int first = 1;
    IcsCall call;
    call.item = item_.get();
    call.buffer = buffer.data();
    call.size = size;
    call.kind = kind;
    call.options = options;
    call.first = &first;
    call.length = &length;
    *status = GenerateICS(call);
    EXPECT_LT(length, size);
    return std::string(buffer.data(), length);
  }
  // The calendar text on a stream.
  std::string OnStream(STATUS* status, WORD kind = kIcsEvent, int* first = nullptr,
                       timezone_ics_info* chain = nullptr, int end = 1, FILE* stream = nullptr) {
    int own_first = 1;
    FILE* f = stream != nullptr ? stream : std::tmpfile();
    IcsCall call;
    call.item = item_.get();
    call.stream = f;
    call.kind = kind;
    call.options = "";
    call.first = first != nullptr ? first : &own_first;
    call.chain = chain;
    call.end = end != 0;
    *status = GenerateICS(call);
    if (stream != nullptr) return "";
    return ReadBack(f);
  }
  static std::string ReadBack(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
    return text;
  }
};

// Every physical line at most 75 octets, ended by the one line end of the
// output, in UTF-8.
inline void ExpectLines(const nlohmann::json& r, bool crlf, const std::string& what) {
  const auto& l = r["lines"];
  EXPECT_LE(l["longest"].get<int>(), 75) << what;
  EXPECT_EQ(l["bare_cr"].get<int>(), 0) << what;
  EXPECT_EQ(l[crlf ? "lf" : "crlf"].get<int>(), 0) << what;
  EXPECT_TRUE(l["ends_with_line_end"].get<bool>()) << what;
  EXPECT_TRUE(l["utf8"].get<bool>()) << what;
}

}  // namespace qv::ics_test
