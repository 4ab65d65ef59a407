// Calendar notes through the MIME writer: the text/calendar part in file,
// memory and in-place output (in place read back by qvdb eml), with its
// method, UTF-8 character set and transfer encodings, decoded by Python's
// email and loaded by python3-icalendar; a calendar text larger than the
// part block goes into an attachment that qvdb eml puts back whole.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "export/mime_constants.h"
#include "export/mime_inplace.h"
#include "ics_test_support.h"
#include "platform/env.h"

namespace qv::ics_test {
namespace {

using mime_test::Parsed;

// Builds calendar notes, sends them through one of the outputs and reads the result back with
// parsers that are independent of the writer. Message() brings each target to a message file at
// one path, so the checks after it do not depend on the target; CalendarPart() picks the part, and
// its decoded text goes to ReadCalendars(). The JSON test writes its own file, because its output
// is not a message. The tests share note_, item_ and data_ of the fixture: NewNote() and
// Appointment() come first, then the changes of the case, then the output.
enum class Target { kFile, kMemory, kInPlace };

class IcsMime : public IcsTest {
 protected:
  // The last row of CalendarPartInEveryTarget leaves the setting at -1, so it is overwritten here,
  // while the base fixture still stands, to keep that value from a later test.
  void TearDown() override {
    EnvSetText("QRVADelvaneInviteHandling", "");
    IcsTest::TearDown();
  }
  // The message of the note in the target, read by Python's email.
  Parsed Message(Target target, const char* mime_options, const std::string& name) {
    const std::string path = data_.File(name);
    if (target == Target::kFile) {
      item_->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", mime_options, 0, "", 0, nullptr);
    } else if (target == Target::kMemory) {
      // 1 << 20 is 1,048,576 bytes, the room of the memory target. The length goes in as the
      // capacity and comes back as the number of bytes to write to the file.
      std::vector<char> buffer(1 << 20);
      DWORD length = static_cast<DWORD>(buffer.size());
      // A failure shows only in item_->status, which is not looked at here: the caller checks it
      // after the message has been parsed.
      item_->SaveAsMimeInternal("0", nullptr, nullptr, "HTML", mime_options, 0, "", 0,
                                buffer.data(), &length, 1, 0, nullptr, nullptr, nullptr, nullptr,
                                0);
      // Binary mode keeps the line ends of the buffer exactly as the writer put them.
      FILE* f = std::fopen(path.c_str(), "wb");
      std::fwrite(buffer.data(), 1, length, f);
      std::fclose(f);
    } else {
      // This target writes into the note itself, so there is no file yet; qvdb makes one from the
      // saved note further down.
      item_->ConvertToMIME("Body", nullptr, nullptr, "HTML", mime_options, 0, "", 0, nullptr);
      // Every note of the fixture has the same universal id: this one
      // replaces the one saved by an earlier case.
      NSFNoteUpdate(note_, UPDATE_FORCE);
      // The id is asked for after the update, because a new note gets its note id only when it is
      // first saved. As text for qvdb, id 2294 becomes 0x8F6.
      NOTEID id = 0;
      NoteGetInfo(note_, _NOTE_ID, &id);
      char ref[16];
      std::snprintf(ref, sizeof ref, "0x%X", static_cast<unsigned>(id));
      const testing::ProgramRun run =
          testing::RunQvdb({"eml", data_.File("mail.nsf"), ref, "--out", path});
      // An expectation and not an assertion, since the method returns a value; the parse below
      // then reports its own error in m.code.
      EXPECT_EQ(run.code, 0) << run.err;
    }
    return mime_test::ParseMessage(path);
  }
  // The leaf text/calendar part, or null.
  static const nlohmann::json* CalendarPart(const Parsed& m) {
    // Takes the first match in the order of the parts. The pointer aims into m.json, so it is
    // valid only as long as the Parsed object lives and is not changed.
    for (const auto& p : m.json["parts"])
      if (!p["multipart"].get<bool>() && p["type"] == "text/calendar") return &p;
    return nullptr;
  }
};

TEST_F(IcsMime, CalendarPartInEveryTarget) {
  struct Case {
    const char* what;
    const char* form;
    Target target;
    const char* options;
    // Written to the setting for every row, 0 included, so that no row depends on what the row
    // before it or the environment left there.
    long invite_handling;
    const char* method;     // null: no calendar part
    const char* component;
    const char* encoding;   // the part's declared transfer encoding, null for none
  } cases[] = {
      {"appointment to a file", "Appointment", Target::kFile, "", 0, "REQUEST", "VEVENT", nullptr},
      {"appointment in memory", "Appointment", Target::kMemory, "", 0, "REQUEST", "VEVENT",
       nullptr},
      {"appointment in place", "Appointment", Target::kInPlace, "", 0, "REQUEST", "VEVENT",
       nullptr},
      {"a Notice in place", "Notice", Target::kInPlace, "", 0, "REQUEST", "VEVENT", nullptr},
      {"a Task gives a PUBLISH part", "Task", Target::kFile, "", 0, "PUBLISH", "VTODO", nullptr},
      {"a TaskNotice in memory", "TaskNotice", Target::kMemory, "", 0, "PUBLISH", "VTODO",
       nullptr},
      {"a JournalEntry in place", "JournalEntry", Target::kInPlace, "", 0, "PUBLISH", "VJOURNAL",
       nullptr},
      {"QuotedPrintable=Yes to a file", "Appointment", Target::kFile, "QuotedPrintable=Yes", 0,
       "REQUEST", "VEVENT", "quoted-printable"},
      {"QuotedPrintable=Yes in place", "Appointment", Target::kInPlace, "QuotedPrintable=Yes", 0,
       "REQUEST", "VEVENT", "quoted-printable"},
      {"ContentTransferEncoding=base64 in memory", "Appointment", Target::kMemory,
       "ContentTransferEncoding=base64", 0, "REQUEST", "VEVENT", "base64"},
      {"ContentTransferEncoding=base64 in place", "Appointment", Target::kInPlace,
       "ContentTransferEncoding=base64", 0, "REQUEST", "VEVENT", "base64"},
      {"charset= does not reach the calendar", "Appointment", Target::kFile,
       "charset=iso-8859-1", 0, "REQUEST", "VEVENT", "quoted-printable"},
      {"QRVADelvaneInviteHandling -1: no alternative level, no calendar part", "Appointment",
       Target::kInPlace, "", -1, nullptr, nullptr, nullptr},
      {"QRVADelvaneInviteHandling -1 to a file, which has its alternative level anyway",
       "Appointment", Target::kFile, "", -1, "REQUEST", "VEVENT", nullptr},
  };
  // Numbers the message files, cal0.eml, cal1.eml and so on, so that a row cannot read the output
  // of an earlier one.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewNote();
    Appointment();
    // Must follow Appointment(), which sets Form to "Appointment" itself and would undo the form
    // of the row.
    SetText("Form", c.form);
    EnvSetNumber("QRVADelvaneInviteHandling", c.invite_handling);
    const Parsed m = Message(c.target, c.options, "cal" + std::to_string(n++) + ".eml");
    ASSERT_EQ(m.code, 0) << m.error;
    EXPECT_EQ(item_->status, NOERROR);
    EXPECT_TRUE(m.Defects().empty()) << m.json["defects"].dump();
    const nlohmann::json* part = CalendarPart(m);
    // In place with -1 there is neither a calendar part nor a multipart/alternative at the top.
    // The loop goes on from here, because the checks below dereference the part.
    if (c.method == nullptr) {
      EXPECT_EQ(part, nullptr);
      EXPECT_NE(m.json["top"], "multipart/alternative");
      continue;
    }
    ASSERT_NE(part, nullptr) << m.json.dump();
    EXPECT_EQ((*part)["method"], c.method);
    EXPECT_EQ((*part)["charset"], "utf-8");
    // A row with a null encoding leaves the declared encoding unchecked. The iso-8859-1 row
    // expects quoted-printable here, while the character set above must still be utf-8.
    if (c.encoding != nullptr) EXPECT_EQ((*part)["cte"], c.encoding);
    // Asserted first because get<std::string>() throws on a value that is not a string.
    ASSERT_TRUE((*part)["text"].is_string());
    const std::string text = (*part)["text"].get<std::string>();
    const auto read = ReadCalendars(data_, {text});
    ASSERT_FALSE(read[0].contains("error")) << read[0]["error"] << "\n" << text;
    // iCalendar limits a content line to 75 octets without its line break; longer ones are folded.
    EXPECT_LE(read[0]["lines"]["longest"].get<int>(), 75);
    ASSERT_EQ(read[0]["calendars"].size(), 1u);
    const auto& cal = read[0]["calendars"][0];
    EXPECT_EQ(Prop(cal, "METHOD"), c.method);
    EXPECT_EQ(Prop(cal, "VERSION"), "2.0");
    // The list also holds the time zone entries, so the component is searched by name; without the
    // flag a missing component would pass unnoticed.
    bool found = false;
    for (const auto& sub : cal["subcomponents"]) {
      if (sub["name"] != c.component) continue;
      found = true;
      // The parser has already undone the escapes: the comma, the semicolon and the single
      // backslash must return as they were stored, and the é shows that LMBCS became UTF-8.
      EXPECT_EQ(Prop(sub, "SUMMARY"), "Réunion: budget, plan; Q3 \\ review");
      EXPECT_EQ(Prop(sub, "LOCATION"), "Room 4; Building B, Zürich");
      EXPECT_NE(Prop(sub, "DESCRIPTION").find("Second line"), std::string::npos);
    }
    EXPECT_TRUE(found) << text;
  }
}

// With JSON= the calendar part is an element of its own beside the HTML
// part: its text in UTF-8 as it stands (no transfer encoding, whatever the
// options ask), which python3-icalendar reads.
TEST_F(IcsMime, CalendarPartAsAJsonElement) {
  struct Case {
    const char* form;
    Target target;
    const char* options;
    const char* method;
    const char* component;
  } cases[] = {
      {"Appointment", Target::kFile, "JSON=Yes", "REQUEST", "VEVENT"},
      {"Appointment", Target::kMemory, "JSON=Yes QuotedPrintable=Yes", "REQUEST", "VEVENT"},
      {"Task", Target::kFile, "JSON=Yes ContentTransferEncoding=base64", "PUBLISH", "VTODO"},
      {"TaskNotice", Target::kMemory, "JSON=Yes", "PUBLISH", "VTODO"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.form) + " " + c.options);
    NewNote();
    Appointment();
    SetText("Form", c.form);
    const std::string path = data_.File("cal" + std::to_string(n++) + ".json");
    if (c.target == Target::kFile) {
      item_->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", c.options, 0, "", 0, nullptr);
    } else {
      // Same room as the memory target of Message(); only the first length bytes of the buffer go
      // into the file.
      std::vector<char> buffer(1 << 20);
      DWORD length = static_cast<DWORD>(buffer.size());
      item_->SaveAsMimeInternal("0", nullptr, nullptr, "HTML", c.options, 0, "", 0, buffer.data(),
                                &length, 1, 0, nullptr, nullptr, nullptr, nullptr, 0);
      testing::WriteFile(path, std::string(buffer.data(), length));
    }
    ASSERT_EQ(item_->status, NOERROR);
    // The false turns exceptions off: text that is not JSON gives a discarded value, which the
    // next line reports together with the text.
    const nlohmann::json j = nlohmann::json::parse(testing::ReadFile(path), nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << testing::ReadFile(path);
    const nlohmann::json* calendar = nullptr;
    // A prefix test, because the content type also carries the method and charset parameters
    // checked below. An element without a contentType counts as an empty string.
    for (const auto& e : j["content"])
      if (e.value("contentType", "").rfind("text/calendar", 0) == 0) calendar = &e;
    ASSERT_NE(calendar, nullptr) << j.dump();
    const std::string type = (*calendar)["contentType"].get<std::string>();
    EXPECT_NE(type.find("method=\"" + std::string(c.method) + "\""), std::string::npos) << type;
    EXPECT_NE(type.find("charset=\"utf-8\""), std::string::npos) << type;
    // Two of the rows ask for quoted-printable or base64 and must still come out without an
    // encoding.
    EXPECT_FALSE(calendar->contains("contentTransferEncoding"));
    const std::string text = (*calendar)["data"].get<std::string>();
    const auto read = ReadCalendars(data_, {text});
    ASSERT_FALSE(read[0].contains("error")) << read[0]["error"] << "\n" << text;
    ASSERT_EQ(read[0]["calendars"].size(), 1u);
    const auto& cal = read[0]["calendars"][0];
    EXPECT_EQ(Prop(cal, "METHOD"), c.method);
    bool found = false;
    for (const auto& sub : cal["subcomponents"]) {
      if (sub["name"] != c.component) continue;
      found = true;
      EXPECT_EQ(Prop(sub, "SUMMARY"), "Réunion: budget, plan; Q3 \\ review");
    }
    EXPECT_TRUE(found) << text;
  }
}

// A calendar text larger than the part block: in place its part names an
// attachment that qvdb eml puts back whole (in memory output a text larger
// than the caller's buffer ends the call with the buffer status).
TEST_F(IcsMime, CalendarTextLargerThanThePartBlock) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::function<void(const nlohmann::json& event)> check;
    bool fits_memory;  // in the 1 MB buffer of the memory target
  } cases[] = {
      {"a long description",
       [this] {
         std::vector<HostRecord> body;
         // The 120 texts have 613 to 615 bytes each, 73,690 together: far below the 1,048,576
         // bytes of the memory target.
         for (int i = 0; i < 120; ++i) {
           body.push_back(Paragraph());
           body.push_back(Text("Paragraph " + std::to_string(i) + ": " + std::string(600, 'x')));
         }
         SetBody(body);
       },
       [](const nlohmann::json& event) {
         const std::string description = Prop(event, "DESCRIPTION");
         EXPECT_NE(description.find("Paragraph 0: xxx"), std::string::npos);
         // The first and the last paragraph are both looked for, the last one at its full length,
         // so a text cut at the end fails.
         EXPECT_NE(description.find("Paragraph 119: " + std::string(600, 'x')), std::string::npos);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewNote();
    Appointment();
    c.prepare();
    item_->status = 0;
    // Only the status of this run counts, so the parsed message is dropped. It runs before the
    // in-place output, which changes the note that both export.
    Message(Target::kMemory, "", "memory.eml");
    EXPECT_EQ(item_->status, c.fits_memory ? NOERROR : ERR_QV_BUFFER_TOO_SMALL);
    item_->status = 0;
    const Parsed m = Message(Target::kInPlace, "", "large.eml");
    ASSERT_EQ(m.code, 0) << m.error;
    EXPECT_EQ(item_->status, NOERROR);
    EXPECT_TRUE(m.Defects().empty()) << m.json["defects"].dump();
    const nlohmann::json* part = CalendarPart(m);
    ASSERT_NE(part, nullptr);
    const std::string text = (*part)["text"].get<std::string>();
    // Makes sure the case really exceeds the part block; with a smaller text the test would pass
    // without the attachment being used.
    ASSERT_GT(text.size(), kPartRoom);
    const auto read = ReadCalendars(data_, {text});
    ASSERT_FALSE(read[0].contains("error")) << read[0]["error"];
    const auto& cal = read[0]["calendars"][0];
    // The event is the last entry, after the time zone and its rules.
    c.check(cal["subcomponents"][cal["subcomponents"].size() - 1]);
  }
}

}  // namespace
}  // namespace qv::ics_test
