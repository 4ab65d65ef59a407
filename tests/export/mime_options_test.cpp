// Entry points and options of the MIME writer as one table of cases: the
// default file name, standard output, calls that do nothing, character
// sets and transfer encodings, calendar notes, inline image limits, an
// unopenable file, the plain-text alternative from another item, SkipHTML=.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "export/mime_internal.h"
#include "mime_test_support.h"
#include "options/dbhelpers.h"
#include "session/default_form.h"
#include "platform/status.h"
#include "session/cachedstuff.h"

namespace qv::mime_test {
namespace {

using MimeOptions = MimeTest;

bool Has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

TEST_F(MimeOptions, AnEmptyFileNameWritesExportMhtInTheCurrentDirectory) {
  FakeGenerator fake;
  SetBody({Paragraph(), Text("Hello")});
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(data_.path().c_str()), 0);
  item_->ExportToMIME("", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
  const std::string message = testing::ReadFile(data_.File("export.mht"));
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(item_->status, 0);
  // A web archive: the page is the first part of the related root.
  EXPECT_TRUE(Has(message, "Content-type: multipart/related;"));
  EXPECT_TRUE(Has(message, "--=_rel0 0011223344556677_\nContent-type: text/html"));
  EXPECT_TRUE(Has(message, "--=_rel0 0011223344556677_--"));
  EXPECT_FALSE(Has(message, "multipart/alternative"));
}

TEST_F(MimeOptions, AStdoutNameWritesToStandardOutputAndLeavesItOpen) {
  FakeGenerator fake;
  SetBody({Paragraph(), Text("Hello")});
  ::testing::internal::CaptureStdout();
  item_->ExportToMIME("<stdout>.x.eml", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
  std::fflush(stdout);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(item_->status, 0);
  EXPECT_TRUE(Has(out, "MIME-Version: 1.0\n"));
  EXPECT_TRUE(Has(out, "--=_alt1 0011223344556677_--"));
  EXPECT_FALSE(std::filesystem::exists(data_.File("<stdout>.x.eml")));
  EXPECT_GE(std::fprintf(stdout, "%s", ""), 0);  // still open
}

TEST_F(MimeOptions, NoBufferAndNoStreamDoNothing) {
  FakeGenerator fake;
  SetBody({Paragraph(), Text("Hello")});
  item_->status = 77;
  item_->ownErrorCode = 78;
  FakeBody::Calls() = 0;
  DWORD length = 100;
  char buffer[100];
  item_->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, nullptr, &length,
                               nullptr, nullptr, nullptr, nullptr, nullptr);
  item_->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, buffer, nullptr,
                               nullptr, nullptr, nullptr, nullptr);
  item_->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(item_->status, 77);
  EXPECT_EQ(item_->ownErrorCode, 78);
  EXPECT_EQ(FakeBody::Calls(), 0);
  EXPECT_NE(item_->defaultChunk, nullptr);  // untouched
}

TEST_F(MimeOptions, CharacterSetsAndTransferEncodingsOfTheMainPart) {
  FakeGenerator fake;
  SetBody({Paragraph(), Text("Hello")});
  struct Case {
    const char* options;
    const char* header;
  };
  const std::vector<Case> cases = {
      {"", "Content-type: text/html; charset=\"us-ascii\"\n\n"},
      {"charset=us-ascii", "Content-type: text/html; charset=\"us-ascii\"\n\n"},
      {"charset=utf-8",
       "Content-type: text/html; charset=\"utf-8\"\nContent-Transfer-Encoding: quoted-printable"},
      {"QuotedPrintable=Yes",
       "Content-type: text/html; charset=\"us-ascii\"\nContent-Transfer-Encoding: "
       "quoted-printable"},
      {"ContentTransferEncoding=Yes",
       "Content-type: text/html; charset=\"us-ascii\"\nContent-Transfer-Encoding: "
       "quoted-printable"},
      {"ContentTransferEncoding=base64 charset=utf-8",
       "Content-type: text/html; charset=\"utf-8\"\nContent-Transfer-Encoding: base64"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // The caller's option text in a buffer of exactly its size: nothing may
    // be appended to it.
    std::unique_ptr<char[]> options(new char[std::strlen(c.options) + 1]);
    std::strcpy(options.get(), c.options);
    const std::string message = Export("c" + std::to_string(index++) + ".eml", options.get());
    EXPECT_STREQ(options.get(), c.options);
    EXPECT_TRUE(Has(message, c.header)) << message;
  }
}

// The writer reads each key of an option text once and keeps the answers
// with the text in the session: messages written one after another with a
// few texts in turn (more texts than the session keeps) are byte for byte
// the messages each text gives in a session that read nothing before, each
// text is read once per key however many messages use it, and a text
// changed in the caller's buffer between messages (settings changed between
// passes) is read afresh.
TEST_F(MimeOptions, OptionTextsAreReadOnceAndGiveTheMessagesAFreshSessionGives) {
  FakeGenerator fake;
  SetBody({Paragraph(), Text("Hello")});
  const std::vector<std::string> texts = {
      "charset=utf-8 ExpSubject='Kept answers'",
      "QuotedPrintable=Yes PrependSubject='[A]'",
      "ContentTransferEncoding=base64 charset=utf-8",
  };
  MimeOptionTexts& kept = session_->globals->mimeWork.options;
  // The message without the lines that carry the time of writing.
  const auto written = [this](const char* text) {
    const std::string message = Export("m.eml", text);
    std::string out;
    for (size_t at = 0, end = 0; at < message.size(); at = end + 1) {
      end = message.find('\n', at);
      if (end == std::string::npos) end = message.size();
      const std::string line = message.substr(at, end - at);
      if (line.rfind("Date: ", 0) != 0 && line.rfind("From ", 0) != 0) out += line + "\n";
    }
    return out;
  };
  std::vector<std::string> alone;
  for (const std::string& text : texts) {
    kept = MimeOptionTexts{};
    alone.push_back(written(text.c_str()));
  }
  ASSERT_NE(alone[0], alone[1]);
  ASSERT_NE(alone[1], alone[2]);

  kept = MimeOptionTexts{};
  // Twice the first text, then the texts in turn: the slot of the first
  // text is taken again, never read again.
  std::vector<size_t> order = {0, 0};
  for (size_t n = 0; n < 30; ++n) order.push_back(n % 2);
  for (size_t n = 0; n < 9; ++n) order.push_back(n % texts.size());
  size_t first_answers = 0;
  for (size_t n = 0; n < order.size(); ++n) {
    SCOPED_TRACE("message " + std::to_string(n) + ", text " + texts[order[n]]);
    EXPECT_EQ(written(texts[order[n]].c_str()), alone[order[n]]);
    for (const KeptOptionText& slot : kept.slots) {
      std::vector<std::string> keys;
      for (const MimeOptionAnswer& a : slot.answers) keys.push_back(a.key + std::to_string(a.limit));
      std::sort(keys.begin(), keys.end());
      EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end()) << "a key read twice";
    }
    if (n == 0) first_answers = kept.slots[0].answers.size();
    if (n == 31) EXPECT_EQ(kept.slots[0].answers.size(), first_answers);
  }
  EXPECT_GT(first_answers, 5u);

  // One buffer of the caller's, its text changed between messages.
  std::string buffer = texts[0];
  buffer.reserve(200);
  EXPECT_EQ(written(buffer.c_str()), alone[0]);
  buffer = texts[1];
  EXPECT_EQ(written(buffer.c_str()), alone[1]);
  buffer = "charset=utf-8 ExpSubject='Changed answers'";
  const std::string changed = written(buffer.c_str());
  EXPECT_TRUE(Has(changed, "Subject: Changed answers")) << changed;
  kept = MimeOptionTexts{};
  EXPECT_EQ(written(buffer.c_str()), changed);
}

// The main part is written as its header labels it, whatever the render
// options ask: a text with "=", non-ASCII characters and a line feed in its
// record, under every MIME option and with the translation on and off (the
// render options asking for UTF-8 throughout), gives a 7-bit message
// without a bare CR or LF whose HTML part Python's email decodes, in its
// declared charset and transfer encoding, to the text.
TEST_F(MimeOptions, TheMainPartIsEncodedAsItsHeaderSaysWhateverTheRenderOptions) {
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xC2\xAB" "a=b\xC2\xBB";
  SetBody({Paragraph(), Text(testing::Lmbcs(text)), Paragraph(), Text("one\ntwo")});
  const char* const mime_options[] = {
      "",
      "QuotedPrintable=Yes",
      "ContentTransferEncoding='base64'",
      "charset='UTF-8' ContentTransferEncoding='quoted-printable'",
      "charset='iso-8859-1'",
      "charset='UTF-8'",
  };
  const char* const render_options[] = {"Translation=Yes CharsetNum=171",
                                        "Translation=No CharsetNum=171"};
  std::vector<std::string> paths;
  for (const char* mime : mime_options) {
    for (const char* render : render_options) {
      SCOPED_TRACE(std::string(mime) + " / " + render);
      std::vector<char> buffer(1 << 18);
      DWORD length = static_cast<DWORD>(buffer.size());
      WORD attachments = 0, result = 0;
      item_->status = 0;
      item_->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", mime,
                                   static_cast<WORD>(std::strlen(mime)), render,
                                   static_cast<WORD>(std::strlen(render)), buffer.data(), &length,
                                   static_cast<ActOnTextCallback>(nullptr), nullptr, nullptr,
                                   &attachments, &result);
      ASSERT_EQ(item_->status, 0);
      const std::string message(buffer.data(), length);
      for (size_t i = 0; i < message.size(); ++i) {
        ASSERT_LT(static_cast<unsigned char>(message[i]), 0x80) << "8-bit byte at " << i;
        if (message[i] == '\r') ASSERT_EQ(message[i + 1], '\n') << "bare CR at " << i;
        if (message[i] == '\n') ASSERT_EQ(message[i - 1], '\r') << "bare LF at " << i;
      }
      paths.push_back(data_.File("labelled" + std::to_string(paths.size()) + ".eml"));
      testing::WriteFile(paths.back(), message);
    }
  }
  const std::vector<Parsed> parsed = ParseMessages(paths);
  for (size_t i = 0; i < parsed.size(); ++i) {
    SCOPED_TRACE(std::string(mime_options[i / 2]) + " / " + render_options[i % 2]);
    ASSERT_EQ(parsed[i].code, 0) << parsed[i].error;
    EXPECT_TRUE(parsed[i].Defects().empty());
    bool found = false;
    for (const auto& part : parsed[i].json["parts"]) {
      if (part["type"] != "text/html") continue;
      found = true;
      const std::string visible = part["visible"].get<std::string>();
      EXPECT_NE(visible.find(text), std::string::npos) << visible;
    }
    EXPECT_TRUE(found);
  }
}

TEST_F(MimeOptions, CalendarNotesGetTheirMethodAndTheirCalendarTextInUtf8) {
  FakeGenerator fake;
  struct Case {
    const char* form;
    const char* options;
    const char* header;
  };
  const std::vector<Case> cases = {
      {"TaskNotice", "", "Content-Type: text/calendar; method=\"PUBLISH\"; charset=\"utf-8\""},
      {"Task", "", "Content-Type: text/calendar; method=\"PUBLISH\"; charset=\"utf-8\""},
      {"Notice", "", "Content-Type: text/calendar; method=\"REQUEST\"; charset=\"utf-8\""},
      {"Notice", "charset=iso-8859-1",
       "Content-Type: text/calendar; method=\"REQUEST\"; charset=\"utf-8\""},
      {"appointment", "", "Content-Type: text/calendar; method=\"REQUEST\""},
      {"JournalEntry", "", "Content-Type: text/calendar; method=\"PUBLISH\""},
      {"Task", "ContentTransferEncoding=Yes",
       "Content-Transfer-Encoding: quoted-printable\nContent-Type: text/calendar; "
       "method=\"PUBLISH\""},
      {"Task", "ContentTransferEncoding=base64",
       "Content-Transfer-Encoding: base64\nContent-Type: text/calendar; method=\"PUBLISH\""},
      {"Memo", "", nullptr},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.form) + " " + c.options);
    SetText("Form", c.form);
    SetBody({Paragraph(), Text("Hello")});
    item_->status = 0;
    const std::string message = Export("k" + std::to_string(index++) + ".eml", c.options);
    if (c.header == nullptr) {
      EXPECT_FALSE(Has(message, "text/calendar"));
      EXPECT_EQ(item_->status, 0);
    } else {
      EXPECT_TRUE(Has(message, c.header)) << message;
      if (c.options[0] == '\0') EXPECT_TRUE(Has(message, "END:VCALENDAR")) << message;
      EXPECT_EQ(item_->status, 0);
    }
  }
}

TEST_F(MimeOptions, WithoutAFormTheDatabasesDefaultFormGivesTheCalendarKind) {
  FakeGenerator fake;
  char name[64] = "x";
  EXPECT_NE(GetDefaultFormName(db_, name), 0);  // no default form yet
  EXPECT_STREQ(name, "");
  NOTEHANDLE form = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db_, &form), NOERROR);
  WORD note_class = NOTE_CLASS_FORM;
  NoteSetInfo(form, _NOTE_CLASS, &note_class);
  ASSERT_EQ(ItemSetText(form, "$TITLE", "Appointment,Appt", MAXWORD_LEN), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(form, 0), NOERROR);
  NOTEID id = 0;
  NoteGetInfo(form, _NOTE_ID, &id);
  NoteClose(form);
  ASSERT_EQ(DbSetSpecialNoteId(db_, SPECIAL_ID_NOTE | NOTE_CLASS_FORM, id), NOERROR);
  EXPECT_EQ(GetDefaultFormName(db_, name), 0);
  EXPECT_STREQ(name, "Appointment");
  EXPECT_EQ(GetDefaultFormName(0, name), 257);

  SetBody({Paragraph(), Text("Hello")});
  const std::string message = Export("d.eml");
  EXPECT_TRUE(Has(message, "Content-Type: text/calendar; method=\"REQUEST\"")) << message;
  SetText("Form", "Memo");  // the note's own form wins
  EXPECT_FALSE(Has(Export("e.eml"), "text/calendar"));
}

TEST_F(MimeOptions, DataImagesLimits) {
  struct Case {
    const char* options;
    DWORD limit;
  };
  const std::vector<Case> cases = {
      {"", 0},           {"DataImages=Yes", 8192},      {"DataImages=no", 0},
      {"DataImages=100", 256}, {"DataImages=9000", 9000}, {"DataImages=Maximum", 0xFFFFFFFFu},
  };
  for (const Case& c : cases) EXPECT_EQ(DataImagesLimit(c.options), c.limit) << c.options;
}

TEST_F(MimeOptions, AnUnopenableFileLeavesTheStatusAndSetsOwnCode546) {
  FakeGenerator fake;
  SetBody({Paragraph(), Text("Hello")});
  testing::HostRoutineCapture host;
  item_->status = 0;
  const std::string path = data_.File("missing/dir/x.eml");
  item_->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
  EXPECT_EQ(item_->status, 0);
  EXPECT_EQ(item_->ownErrorCode, 546);
  bool raised = false;
  for (const auto& m : host.Messages())
    raised = raised || m.text == "ORSAN: Export to MIME filename '" + path + "' invalid";
  EXPECT_TRUE(raised);
}

TEST_F(MimeOptions, AltMimeFieldGivesThePlainTextPartUnlessItNamesTheItemItself) {
  FakeGenerator fake;
  // A second rich-text item for the plain text.
  const std::string other = StoredRecords({Paragraph(), Text("Plain")});
  ASSERT_EQ(ItemAppend(note_, 0, "PlainBody", 0, TYPE_COMPOSITE, other.data(),
                       static_cast<DWORD>(other.size())),
            NOERROR);
  SetBody({Paragraph(), Text("Hello")});
  std::string message = Buffer("AltMimeField=PlainBody");
  EXPECT_EQ(item_->status, 0);
  EXPECT_TRUE(Has(message, "Content-type: text/plain; charset=\"us-ascii\"\r\n\r\n"
                           "Stand-in plain text\r\n\r\n"));
  message = Buffer("AltMimeField=body");
  EXPECT_FALSE(Has(message, "text/plain"));
  message = Buffer("AltMimeField=PlainBody AltMimeHeader='Content-type: text/plain; x=1'");
  EXPECT_TRUE(Has(message, "Content-type: text/plain; x=1\r\n\r\n"));
  message = Buffer("AltMimeField=PlainBody charset=utf-8");
  EXPECT_TRUE(Has(message, "Content-type: text/plain; charset=\"utf-8\"\r\n\r\n"));
}

TEST_F(MimeOptions, SkipHtmlLeavesOutTheMainPartOfAFileButNotOfABuffer) {
  FakeGenerator fake;
  SetBody({Paragraph(), Text("Hello")});
  EXPECT_FALSE(Has(Export("s.eml", "SkipHTML=Yes"), "Content-type: text/html"));
  EXPECT_TRUE(Has(Export("t.eml", "SkipHTML=No"), "Content-type: text/html"));
  EXPECT_TRUE(Has(Buffer("SkipHTML=Yes"), "Content-type: text/html"));
}

TEST_F(MimeOptions, AGivenMainPartHeaderIsUsedAsItIs) {
  FakeGenerator fake;
  SetBody({Paragraph(), Text("Hello")});
  const std::string path = data_.File("g.eml");
  item_->ExportToMIME(path.c_str(), "Content-type: text/html; charset=\"iso-8859-1\"", nullptr,
                      "HTML", "charset=utf-8", 0, "", 0, nullptr);
  const std::string message = testing::ReadFile(path);
  EXPECT_TRUE(Has(message, "\nContent-type: text/html; charset=\"iso-8859-1\"\n\n"));
  EXPECT_FALSE(Has(message, "quoted-printable"));
}

TEST_F(MimeOptions, BodySourcesOfAFileMessageThatIsNotRendered) {
  FakeGenerator fake;
  SetBody({Paragraph(), Text("Hello")});
  auto write = [&](const char* name, const char* options) {
    const std::string path = data_.File(name);
    FILE* file = std::fopen(path.c_str(), "w");
    EXPECT_NE(file, nullptr);
    item_->SaveAsMimeInternal("x.eml", nullptr, nullptr, "HTML", options, 0, "", 0, nullptr,
                              nullptr, 0, 1, nullptr, nullptr, nullptr, nullptr, 0, 0, file,
                              nullptr, nullptr);
    std::fclose(file);
    return testing::ReadFile(path);
  };
  // The "ActOnText" stream as the body.
  session_->CopyToCachedStuff(11, kActOnTextStream, "cached body", 0);
  std::string message = write("u.eml", "UseCachedFile=yes");
  EXPECT_TRUE(Has(message, "charset=\"us-ascii\"\n\ncached body\n")) << message;
  session_->CleanUpCachedStuff(kActOnTextStream);
  // Without a source the plain rendering goes into the stream.
  message = write("p.eml", "");
  EXPECT_TRUE(Has(message, "charset=\"us-ascii\"\n\nStand-in plain text")) << message;
  // A file of the host's is attached to the note and gives no body here.
  testing::WriteFile(data_.File("source.htm"), "<p>attached</p>");
  item_->status = 0;
  const std::string options = "AttachedFile='" + data_.File("source.htm") + "'";
  message = write("a.eml", options.c_str());
  EXPECT_EQ(testing::FileItems(note_).size(), 1u);
  EXPECT_EQ(testing::FileItems(note_).front().name, "source.htm");
  EXPECT_FALSE(Has(message, "Stand-in"));
  EXPECT_EQ(item_->status, 0);
  EXPECT_TRUE(Has(message, "filename=\"source.htm\"")) << message;  // its attachment part
}

}  // namespace
}  // namespace qv::mime_test
