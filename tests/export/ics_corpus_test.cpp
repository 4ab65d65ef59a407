// Every rich-text body of the notes-cd corpus as the Body of a calendar
// note (appointments, notices, tasks, task notices and journal entries in
// turn, in several zones), written to an .ics stream by
// GenerateICSForRTItem and as a message by ExportToMIME: python3-icalendar
// loads every calendar with its texts whole and every line within 75
// octets, Python's email reads every message without a defect and finds
// the calendar part of the note's method. A body that meets an element the
// renderer does not write yet gives its status, and is named.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "ics_test_support.h"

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
  };
  std::vector<Written> written;
  for (size_t i = 0; i < corpus.size(); ++i) {
    SCOPED_TRACE(corpus[i].origin);
    const Form& f = forms[i % (sizeof forms / sizeof *forms)];
    NewNote();
    Appointment(f.zone);
    SetText("Form", f.form);
    ItemDelete(note_, "Body", 0);
    for (const std::string& value : mime_test::StoredItemValues(corpus[i].bytes))
      ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_COMPOSITE, value.data(),
                           static_cast<DWORD>(value.size())),
                NOERROR);
    Connect();
    Written out{i, &f, 0, 0, data_.File("c" + std::to_string(i) + ".ics"),
                data_.File("c" + std::to_string(i) + ".eml")};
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
      }
    EXPECT_TRUE(found);
  }
  std::printf("%zu bodies, %zu left out\n", written.size(), left_out);
  EXPECT_LT(left_out, written.size());
}

}  // namespace
}  // namespace qv::ics_test
