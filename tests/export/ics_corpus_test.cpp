// Every rich-text body of the notes-cd corpus as the Body of a calendar
// note (appointments, notices, tasks, task notices and journal entries in
// turn, in several zones), with attendees the test directory resolves
// (names outside ASCII) and, on every tenth, the files of the mail corpus,
// written to an .ics stream by GenerateICSForRTItem and as a message by
// ExportToMIME: python3-icalendar loads every calendar with its texts whole,
// every text record's text in its description, each attachment decoding to
// its bytes and every line within 75 octets; Python's email reads every
// message without a defect and finds the calendar part of the note's
// method. A body that meets an element the
// renderer does not write yet gives its status, and is named.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ics_test_support.h"
#include "mail_corpus_files.h"
#include "platform/base64.h"

namespace qv::ics_test {
namespace {

class IcsCorpus : public IcsTest {};

TEST_F(IcsCorpus, EveryBodyAsACalendarNoteReadsBack) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus not present";
  struct Form {
    const char* form;
    const char* component;
    const char* method;
    const char* zone;
  };
  const Form forms[] = {
      {"Appointment", "VEVENT", "REQUEST", kEastern},
      {"Notice", "VEVENT", "REQUEST", kEurope},
      {"Task", "VTODO", "PUBLISH", "Z=-3005$DO=0$ZN=India"},
      {"TaskNotice", "VTODO", "PUBLISH", "Z=-10$DO=1$DL=10 1 1 4 1 1$ZN=AUS Eastern"},
      {"JournalEntry", "VJOURNAL", "PUBLISH", nullptr},
  };
  struct Written {
    size_t body;
    const Form* form;
    STATUS status;
    STATUS mimeStatus;
    std::string ics, eml;
    std::vector<std::string> expected;  // the texts of its text records
    bool with_files;
  };
  ImportCalendarDirectory();
  if (HasFatalFailure()) return;
  const std::vector<std::string> files = mime_test::MailCorpusFiles(data_.File("files"));
  std::vector<Written> written;
  for (size_t i = 0; i < corpus.size(); ++i) {
    SCOPED_TRACE(corpus[i].origin);
    const Form& f = forms[i % (sizeof forms / sizeof *forms)];
    NewNote();
    Appointment(f.zone);
    SetText("Form", f.form);
    SetText("Chair", Lmbcs("CN=Zoë Ångström/O=Acme"));
    const bool with_files = i % 10 == 0;
    if (with_files)
      for (const std::string& name : files)
        ASSERT_EQ(AttachFile(note_, "$FILE", 0, data_.File("files/" + name).c_str(),
                             Lmbcs(name).c_str(), 0),
                  NOERROR);
    ItemDelete(note_, "Body", 0);
    for (const std::string& value : mime_test::StoredItemValues(corpus[i].bytes))
      ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_COMPOSITE, value.data(),
                           static_cast<DWORD>(value.size())),
                NOERROR);
    Connect();
    Written out{i, &f, 0, 0, data_.File("c" + std::to_string(i) + ".ics"),
                data_.File("c" + std::to_string(i) + ".eml"),
                mime_test::ExpectedTexts(session_.get(), item_.get()), with_files};
    FILE* stream = std::fopen(out.ics.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    int first = 1;
    item_->GenerateICSForRTItem("", "", 0, nullptr, nullptr, nullptr, nullptr, stream, &first,
                                nullptr, 1);
    std::fclose(stream);
    out.status = item_->status;
    EXPECT_TRUE(out.status == NOERROR || out.status == ERR_QV_NOT_IMPLEMENTED) << out.status;
    item_->status = 0;
    item_->ownErrorCode = 0;
    item_->ExportToMIME(out.eml.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    // The message may meet a stage of its own not built yet (its pictures).
    out.mimeStatus = item_->status;
    EXPECT_TRUE(out.mimeStatus == NOERROR || out.mimeStatus == ERR_QV_NOT_IMPLEMENTED);
    written.push_back(out);
  }

  std::vector<std::string> texts, emls;
  for (const Written& w : written) {
    if (w.status != NOERROR) continue;
    texts.push_back(testing::ReadFile(w.ics));
    if (w.mimeStatus == NOERROR) emls.push_back(w.eml);
  }
  const auto calendars = ReadCalendars(data_, texts);
  const auto messages = mime_test::ParseMessages(emls);
  size_t k = 0, e = 0, left_out = 0;
  std::vector<std::string> message_calendars;
  std::vector<const Form*> message_forms;
  for (const Written& w : written) {
    SCOPED_TRACE(corpus[w.body].origin);
    if (w.status != NOERROR) {
      ++left_out;
      std::printf("left out (an element not rendered yet): %s\n", corpus[w.body].origin.c_str());
      continue;
    }
    const nlohmann::json& r = calendars[k];
    ++k;
    ASSERT_FALSE(r.contains("error")) << r["error"];
    ExpectLines(r, false, corpus[w.body].origin);
    ASSERT_EQ(r["calendars"].size(), 1u);
    const auto& cal = r["calendars"][0];
    EXPECT_EQ(Prop(cal, "VERSION"), "2.0");
    EXPECT_EQ(Prop(cal, "METHOD"), w.form->method);
    int components = 0;
    for (const auto& sub : cal["subcomponents"]) {
      if (sub["name"] != w.form->component) continue;
      ++components;
      EXPECT_EQ(Prop(sub, "SUMMARY"), "Réunion: budget, plan; Q3 \\ review");
      EXPECT_EQ(Prop(sub, "LOCATION"), "Room 4; Building B, Zürich");
      EXPECT_EQ(Prop(sub, "UID"), kLongUid);
      EXPECT_EQ(sub["utc"]["DTSTART"], "20240314T143000Z");
      EXPECT_EQ(mime_test::MissingInOrder(mime_test::Squeezed(Prop(sub, "DESCRIPTION")),
                                          w.expected),
                std::vector<std::string>{});
      std::map<std::string, std::string> attendees;
      for (size_t a = 0; a < sub["props"]["ATTENDEE"].size(); ++a)
        attendees[sub["params"]["ATTENDEE"][a]["CN"].get<std::string>()] =
            sub["props"]["ATTENDEE"][a].get<std::string>();
      EXPECT_EQ(attendees["Zoë Ångström/Acme"], "mailto:zoe@acme.example");
      EXPECT_EQ(attendees["Jürgen Öhlschläger/Einkauf/Acme"], "mailto:juergen@acme.example");
      std::map<std::string, std::string> attached;
      if (sub["props"].contains("ATTACH"))
        for (size_t a = 0; a < sub["props"]["ATTACH"].size(); ++a) {
          std::string bytes;
          EXPECT_TRUE(Base64Decode(sub["props"]["ATTACH"][a].get<std::string>(), &bytes));
          const std::string name = sub["params"]["ATTACH"][a]["X-FILENAME"];
          if (attached.count(name) == 0) attached[name] = bytes;
        }
      for (const std::string& name : files) {
        if (!w.with_files) break;
        EXPECT_EQ(attached[name], testing::ReadFile(data_.File("files/" + name))) << name;
      }
    }
    EXPECT_EQ(components, 1);
    EXPECT_EQ(r["categories"], nlohmann::json::array({nlohmann::json::array(
                                   {"Budget, 2024", "Planning"})}));
    EXPECT_EQ(Count(texts[k - 1], "BYDAY=0"), 0u);

    if (w.mimeStatus != NOERROR) continue;
    const mime_test::Parsed& m = messages[e++];
    ASSERT_EQ(m.code, 0) << m.error;
    EXPECT_TRUE(m.Defects().empty()) << m.json["defects"].dump();
    bool found = false;
    for (const auto& p : m.json["parts"])
      if (!p["multipart"].get<bool>() && p["type"] == "text/calendar") {
        found = true;
        EXPECT_EQ(p["method"], w.form->method);
        EXPECT_EQ(p["charset"], "utf-8");
        if (p["text"].is_string()) {
          message_calendars.push_back(p["text"].get<std::string>());
          message_forms.push_back(w.form);
        }
      }
    EXPECT_TRUE(found);
  }
  // The messages' calendar parts, as decoded by their charset and transfer
  // encoding, read by python3-icalendar too.
  const auto from_messages = ReadCalendars(data_, message_calendars);
  for (size_t i = 0; i < from_messages.size(); ++i) {
    const nlohmann::json& r = from_messages[i];
    ASSERT_FALSE(r.contains("error")) << r["error"] << "\n" << message_calendars[i].substr(0, 2000);
    EXPECT_LE(r["lines"]["longest"].get<int>(), 75);
    ASSERT_EQ(r["calendars"].size(), 1u);
    const auto& cal = r["calendars"][0];
    EXPECT_EQ(Prop(cal, "VERSION"), "2.0");
    EXPECT_EQ(Prop(cal, "METHOD"), message_forms[i]->method);
    int components = 0;
    for (const auto& sub : cal["subcomponents"]) {
      if (sub["name"] != message_forms[i]->component) continue;
      ++components;
      EXPECT_EQ(Prop(sub, "SUMMARY"), "Réunion: budget, plan; Q3 \\ review");
      EXPECT_EQ(Prop(sub, "LOCATION"), "Room 4; Building B, Zürich");
      EXPECT_EQ(sub["utc"]["DTSTART"], "20240314T143000Z");
    }
    EXPECT_EQ(components, 1);
    EXPECT_EQ(Count(message_calendars[i], "BYDAY=0"), 0u);
  }
  EXPECT_EQ(message_calendars.size(), emls.size());
  std::printf("%zu bodies, %zu left out\n", written.size(), left_out);
  EXPECT_LT(left_out, written.size());
}

}  // namespace
}  // namespace qv::ics_test
