// The command line, run in-process over argument vectors after the task's
// real start-up: every switch with its messages, the order rules, the
// database argument that only initiates when it is last, the label, the
// universal id, -months, -start, -max, -skip and the output format.
#include "server/cmdline.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/task.h"
#include "platform/timedate.h"
#include "server/jobcontext.h"
#include "server/settings.h"
#include "server/task.h"
#include "support/testing.h"

namespace qv {
namespace {

// One run of the start-up and the parser over "nQVDelvane64 <args>", with
// the log lines they wrote; the cleanup follows when it goes away.
struct ParsedRun {
  // The parser takes writable char pointers, so the arguments are copied into strings and argv
  // points into those copies. Nothing may be added to strings once argv is filled, because a
  // reallocation would leave the pointers dangling. For the same reason a run is used in place and
  // handed on by reference.
  explicit ParsedRun(const std::vector<std::string>& args) : strings(args) {
    strings.insert(strings.begin(), "nQVDelvane64");
    for (std::string& s : strings) argv.push_back(s.data());
    // The closing null follows the convention of main: it is present in argv but not counted in
    // the argument count, which comes from strings.size().
    argv.push_back(nullptr);
    // The cutoff pointer is a global, not part of ctx or run, so a value left by an earlier run
    // would otherwise show up in this one.
    QVMonthsCutoffPtr = nullptr;
    testing::LogCapture capture;
    started = QVStartTask(&ctx, &run);
    // The parser runs only on a context that has started. If start-up fails, parsed stays false
    // and log still holds what start-up wrote.
    parsed =
        started && QVParseCommandLine(&ctx, &run, static_cast<int>(strings.size()), argv.data());
    // The capture ends with the constructor, so the text is copied out here. It covers start-up
    // and parse, but not what the destructor's clean-up writes.
    log = capture.Text();
  }
  // Cleanup comes before shutdown, the same order the export test below uses. Checks that read
  // ctx, ctx.config or the global cutoff must therefore run while the ParsedRun is still alive.
  ~ParsedRun() {
    QVCleanup(&ctx);
    QVShutdown(&ctx, &run);
    QVMonthsCutoffPtr = nullptr;
  }
  std::vector<std::string> strings;
  std::vector<char*> argv;
  QVJobContext ctx{};
  QVRunState run{};
  bool started = false;
  bool parsed = false;
  std::string log;
};

struct Case {
  std::vector<std::string> args;
  bool parsed;       // false: the parse ended with a message
  // Holds the text after the "QVDelvane" prefix up to the end of the line, without the newline.
  // The leading ": " belongs to it, since one message has no colon.
  std::string line;  // a line the parse logs ("" for none in particular)
  // May be null when the result and the logged line say enough; RunCases tests for that before
  // calling it.
  std::function<void(const ParsedRun&)> check;
};

// Gives each case its own data directory, start-up and parse, so no case depends on the one before
// it. The ini lines apply to the whole list.
void RunCases(const std::vector<Case>& cases, const std::vector<std::string>& ini = {}) {
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    // Declared before the run so that it is destroyed after it: start-up finds the ini lines in
    // place, and clean-up still has its directory.
    testing::TempDataDir data(ini);
    ParsedRun r(c.args);
    // A failed ASSERT returns from RunCases, which drops the remaining cases of the list but not
    // the statements that follow in the calling test.
    ASSERT_TRUE(r.started) << r.log;
    EXPECT_EQ(r.parsed, c.parsed) << r.log;
    if (!c.line.empty()) {
      // Prefix and newline are part of the search, so a message that goes on after the expected
      // text does not match.
      EXPECT_NE(r.log.find("QVDelvane" + c.line + "\n"), std::string::npos) << r.log;
    }
    if (c.check) c.check(r);
  }
}

// This one starts with a space instead of ": ". It is expected for an empty or unknown scope even
// when the arguments contain no -convert at all, as with "-scope:" alone.
const std::string kScopeMissing = " -scope parameter required and must appear before -convert";

// Switches take effect from left to right, so the same set can pass or fail depending on its
// order: -scope must precede an action, -targetdb must precede -archive and -sendto must precede
// -forward.
TEST(QVCommandLine, ScopeAndActionSwitchesInTheirOrder) {
  const std::vector<Case> cases = {
      {{"-export", "-scope:all", "db.nsf"},
       false,
       ": -scope parameter required and must appear before -export",
       [](const ParsedRun& r) { EXPECT_FALSE(r.run.initiated); }},
      {{"-scope:all", "-export", "-convert", "db.nsf"},
       false,
       ": -convert cannot be combined with other action mode parameters such as -export",
       [](const ParsedRun& r) {
         // The refused -convert does not replace the mode: the kind set by the earlier -export is
         // still there after the parse has failed.
         EXPECT_EQ(r.ctx.process_kind, kQVKindExport);
         EXPECT_FALSE(r.run.initiated);
       }},
      {{"-scope:all", "-convert", "x", "-export", "db.nsf"}, true, "", nullptr},  // checked below
      {{"-convert", "db.nsf"},
       false,
       ": -scope parameter required and must appear before -convert",
       nullptr},
      {{"-archive", "db.nsf"},
       false,
       ": -scope parameter required and must appear before -archive",
       nullptr},
      {{"-scope:all", "-archive", "db.nsf"},
       false,
       ": -targetdb parameter required and must appear before -archive",
       nullptr},
      {{"-scope:all", "-targetdb:nowhere.nsf", "-archive", "db.nsf"},
       false,
       "",
       [](const ParsedRun& r) {
         // The message goes on after "in ", so it cannot be given as the case's line, which is
         // matched through to its newline. Only the part up to there is searched for.
         EXPECT_NE(r.log.find("QVDelvane: invalid -targetdb specified for -archive: 'nowhere.nsf' does "
                              "not exist in "),
                   std::string::npos)
             << r.log;
       }},
      {{"-scope:all", "-forward", "db.nsf"},
       false,
       ": -sendto parameter required and must appear before -forward",
       nullptr},
      {{"-scope:all", "-convert", "a.nsf", "-forward", "db.nsf"},
       false,
       ": -forward cannot be combined with other action mode parameters such as -convert",
       nullptr},
      {{"-scope:all", "-sendto:x@example.com", "-forward", "db.nsf"},
       true,
       ": -forward limited to 10 emails unless -max parameter is added",
       [](const ParsedRun& r) {
         EXPECT_EQ(r.ctx.process_kind, kQVKindForward);
         // Without -max, -forward sets a limit of 10 itself and logs it. The next case shows that
         // a -max read earlier keeps its own value, 3, and that the notice about 10 emails is then
         // absent.
         EXPECT_EQ(r.ctx.document_limit, 10u);
         EXPECT_STREQ(r.ctx.forward_address, "x@example.com");
         EXPECT_TRUE(r.run.initiated);
       }},
      {{"-max:3", "-scope:all", "-sendto:x@example.com", "-forward", "db.nsf"},
       true,
       ": Pipeline output limited to 3 documents",
       [](const ParsedRun& r) {
         EXPECT_EQ(r.ctx.document_limit, 3u);
         EXPECT_EQ(r.log.find("limited to 10 emails"), std::string::npos);
       }},
      {{"-scope:"}, false, kScopeMissing, nullptr},
      {{"-scope:everything", "x"}, false, kScopeMissing, nullptr},
      {{"-scope:all", "-convert", "a.nsf", "-scope:all"},
       false,
       ": -convert cannot be combined with other action mode parameters such as -export",
       nullptr},
      {{"-d", "-scope:ALL", "-CONVERT", "db.nsf"},
       true,
       ": Pipeline set to output to current directory",
       [](const ParsedRun& r) {
         // Switch names and scope values are matched without regard to case: -scope:ALL and
         // -CONVERT act like their lower-case forms.
         EXPECT_EQ(r.ctx.scope, kQVScopeAll);
         EXPECT_EQ(r.ctx.process_kind, kQVKindConvert);
         EXPECT_TRUE(r.run.initiated);
         EXPECT_STREQ(r.run.database_name, "db.nsf");
         EXPECT_STREQ(r.ctx.process_label, "db.nsf");
       }},
      // The database argument initiates only when it is the last argument.
      {{"-scope:all", "-convert", "db.nsf", "=notes.ini"},
       true,
       "",
       [](const ParsedRun& r) {
         EXPECT_EQ(r.ctx.process_kind, kQVKindConvert);
         EXPECT_FALSE(r.run.initiated);
         // The argument is remembered even though it does not initiate, while database_name stays
         // empty. A test for a usable database has to look at initiated or the name, not at the
         // pointer.
         EXPECT_STREQ(r.run.database_argument, "db.nsf");
         EXPECT_STREQ(r.run.database_name, "");
       }},
      {{"=notes.ini", "-scope:all", "-convert", "db.nsf"},
       true,
       "",
       [](const ParsedRun& r) { EXPECT_TRUE(r.run.initiated); }},
      {{"-scope:all", "-convert"},
       true,
       "",
       [](const ParsedRun& r) {
         EXPECT_FALSE(r.run.initiated);
         // An action without a database is no parse error; the run is merely not initiated and the
         // pointer stays null.
         EXPECT_EQ(r.run.database_argument, nullptr);
       }},
      {{"-scope:view"},
       true,
       "",
       [](const ParsedRun& r) {
         EXPECT_EQ(r.ctx.scope, kQVScopeView);
         // With no name after -scope:view the view falls back to "($All)", and both fields receive
         // it.
         EXPECT_STREQ(r.ctx.view_name, "($All)");
         EXPECT_STREQ(r.ctx.rule_or_view, "($All)");
       }},
      {{"-scope:folder", "Inbox", "-load", "a.nsf", "b.nsf"},
       true,
       "",
       [](const ParsedRun& r) {
         // The argument after -scope:folder is taken as the folder name, so "a.nsf" becomes the
         // database argument. Because "b.nsf" follows it, "a.nsf" is not last and nothing is
         // initiated.
         EXPECT_STREQ(r.ctx.view_name, "Inbox");
         EXPECT_EQ(r.ctx.process_kind, kQVKindLoad);
         EXPECT_FALSE(r.run.initiated);
         EXPECT_STREQ(r.run.database_argument, "a.nsf");
       }},
      {{"-scope:rule", "Recent", "-convert", "db.nsf"},
       true,
       "",
       [](const ParsedRun& r) {
         EXPECT_EQ(r.ctx.scope, kQVScopeRule);
         // A rule name goes into rule_or_view alone; view_name stays empty, unlike the view scope,
         // which fills both.
         EXPECT_STREQ(r.ctx.rule_or_view, "Recent");
         EXPECT_STREQ(r.ctx.view_name, "");
       }},
      {{"-load", "a.nsf"},
       true,
       "",
       [](const ParsedRun& r) {
         // -load is accepted without a -scope before it, which -convert, -export and -archive are
         // not.
         EXPECT_EQ(r.ctx.process_kind, kQVKindLoad);
         EXPECT_TRUE(r.run.initiated);
         EXPECT_STREQ(r.ctx.process_label, "a.nsf");
       }},
  };
  RunCases(cases);

  // The initiated export of the third case, its outputs on standard output.
  testing::TempDataDir data;
  // -export after -convert is accepted and replaces the kind, whereas -convert after -export is
  // refused. "x" is not the last argument, so only "db.nsf" initiates.
  ParsedRun r({"-scope:all", "-convert", "x", "-export", "db.nsf"});
  EXPECT_TRUE(r.parsed);
  EXPECT_EQ(r.ctx.process_kind, kQVKindExport);
  EXPECT_TRUE(r.run.initiated);
  EXPECT_STREQ(r.run.database_name, "db.nsf");
  EXPECT_STREQ(r.ctx.process_label, "db.nsf");
  // The export's outputs wait for its first document.
  EXPECT_EQ(r.ctx.output_stream, nullptr);
  // The argument is kept so that the output names can be built later, when the outputs are opened.
  EXPECT_STREQ(r.ctx.export_argument, "db.nsf");
  EXPECT_EQ(TaskStatusText(r.run.status_line), "QVDelvane: Export Mode initiated.");
}

// The id must have exactly 32 characters: 31, 33 or a missing argument end the parse with the same
// message. Only the length is checked, not whether the characters are hexadecimal digits.
TEST(QVCommandLine, ScopeUnidTakesThirtyTwoCharacters) {
  const std::string unid = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
  const std::vector<Case> cases = {
      {{"-scope:unid", unid.substr(0, 31)},
       false,
       ": -scope:unid requires a valid unique id as next parameter",
       nullptr},
      {{"-scope:universalid", unid + "0"},
       false,
       ": -scope:unid requires a valid unique id as next parameter",
       nullptr},
      {{"-scope:unid"},
       false,
       ": -scope:unid requires a valid unique id as next parameter",
       nullptr},
      {{"-scope:UNID", unid, "-convert", "db.nsf"},
       true,
       "",
       [](const ParsedRun& r) {
         EXPECT_EQ(r.ctx.scope, kQVScopeUnid);
         // The text is read as four groups of eight digits, high half first: 0F1E2D3C goes to
         // File.Innards[1], 4B5A6978 to File.Innards[0], and the last two groups fill Note in the
         // same order.
         EXPECT_EQ(r.ctx.current_unid.File.Innards[1], 0x0F1E2D3Cu);
         EXPECT_EQ(r.ctx.current_unid.File.Innards[0], 0x4B5A6978u);
         EXPECT_EQ(r.ctx.current_unid.Note.Innards[1], 0x8796A5B4u);
         EXPECT_EQ(r.ctx.current_unid.Note.Innards[0], 0xC3D2E1F0u);
         EXPECT_TRUE(r.run.initiated);
       }},
      // Characters that are not hexadecimal digits end their group only.
      {{"-scope:unid", "12G45678abcdefgh0000000Z-x-y-z-0", "-convert", "db.nsf"},
       true,
       "",
       [](const ParsedRun& r) {
         // "12G45678" stops at G and gives 0x12, "abcdefgh" stops at g and gives 0xABCDEF. The
         // groups still start at fixed positions, so a bad character does not shift the ones after
         // it.
         EXPECT_EQ(r.ctx.current_unid.File.Innards[1], 0x12u);
         EXPECT_EQ(r.ctx.current_unid.File.Innards[0], 0xABCDEFu);
         EXPECT_EQ(r.ctx.current_unid.Note.Innards[1], 0x0u);
         EXPECT_EQ(r.ctx.current_unid.Note.Innards[0], 0x0u);
       }},
  };
  RunCases(cases);
}

// The cutoff n months and one day before now, as the task computes it.
TIMEDATE MonthsBack(int months) {
  TIMEDATE t;
  TimeGetCurrent(&t);
  // Months go first and the day second, because the order changes the result: from 1 May, three
  // months back is 1 February and a day less is 31 January, while the day first would lead to 30
  // January.
  TimeAdjust(&t, 0, 0, 0, 0, 0, -months, 0);
  TimeAdjust(&t, 0, 0, 0, 0, -1, 0, 0);
  return t;
}

// An empty or far too large value ends the parse. Zero and text without a number are accepted and
// set no cutoff, and the sign is dropped, so -3 means the same as 3.
TEST(QVCommandLine, MonthsSetsTheSearchCutoff) {
  auto no_cutoff = [](const ParsedRun&) { EXPECT_EQ(QVMonthsCutoffPtr, nullptr); };
  auto three_months_and_a_day = [](const ParsedRun&) {
    ASSERT_EQ(QVMonthsCutoffPtr, &QVMonthsCutoff);
    TIMEDATE expected = MonthsBack(3);
    // The expected time is computed from a later "now" than the parser's, so a few seconds of
    // difference are allowed.
    EXPECT_LE(std::labs(TimeDiffSeconds(&QVMonthsCutoff, &expected)), 5);
    TIMEDATE two = MonthsBack(2);
    // Guards against a cutoff one month off. Neighbouring months lie at least 28 days apart, so
    // more than 27 days must separate the cutoff from the two-month value.
    EXPECT_GT(std::labs(TimeDiffSeconds(&QVMonthsCutoff, &two)), 27L * 86400);
  };
  const std::string invalid = ": invalid months specified, must use -months:nn format";
  const std::vector<Case> cases = {
      {{"-months:"}, false, invalid, no_cutoff},
      {{"-months:0"}, true, "", no_cutoff},
      {{"-months:abc"}, true, "", no_cutoff},
      {{"-months:-3"}, true, "", three_months_and_a_day},
      {{"-months:3"}, true, "", three_months_and_a_day},
      {{"-months:99999999"}, false, invalid, nullptr},
  };
  RunCases(cases);
}

// -start names the first document to handle, so the number passed over is one less: 5 gives 4.
// Values of 1 and below give 0 and must not wrap round in the unsigned counter. An empty -max
// means 100.
TEST(QVCommandLine, StartMaxSkipAndReportInterval) {
  const std::vector<Case> cases = {
      {{"-start:0"},
       true,
       ": Pipeline output will start after 0 documents",
       [](const ParsedRun& r) { EXPECT_EQ(r.ctx.documents_to_pass_over, 0u); }},
      {{"-start:1"},
       true,
       ": Pipeline output will start after 0 documents",
       [](const ParsedRun& r) { EXPECT_EQ(r.ctx.documents_to_pass_over, 0u); }},
      {{"-start:5"},
       true,
       ": Pipeline output will start after 4 documents",
       [](const ParsedRun& r) { EXPECT_EQ(r.ctx.documents_to_pass_over, 4u); }},
      {{"-start:-7"},
       true,
       ": Pipeline output will start after 0 documents",
       [](const ParsedRun& r) { EXPECT_EQ(r.ctx.documents_to_pass_over, 0u); }},
      {{"-max:"},
       true,
       ": Pipeline output limited to 100 documents",
       [](const ParsedRun& r) { EXPECT_EQ(r.ctx.document_limit, 100u); }},
      {{"-max:250"},
       true,
       ": Pipeline output limited to 250 documents",
       [](const ParsedRun& r) { EXPECT_EQ(r.ctx.document_limit, 250u); }},
      {{"-skip:EXISTING"},
       true,
       ": Existing files will be skipped",
       [](const ParsedRun& r) { EXPECT_EQ(r.ctx.config->skip_existing_files, 1); }},
      {{"-skip:all"},
       true,
       "",
       [](const ParsedRun& r) {
         // An unknown -skip value is passed over silently: the setting stays 0, no message appears
         // and the parse still succeeds.
         EXPECT_EQ(r.ctx.config->skip_existing_files, 0);
         EXPECT_EQ(r.log.find("skipped"), std::string::npos) << r.log;
       }},
      {{"-r101", "-rest"},  // "-r" catches every argument that begins with it
       true,
       "",
       [](const ParsedRun& r) { EXPECT_EQ(r.ctx.report_interval, 0u); }},
      {{"-r25"}, true, "", [](const ParsedRun& r) { EXPECT_EQ(r.ctx.report_interval, 25u); }},
      {{"-vInbox", "-jrn:2", "-bcc:audit@example.com"},
       true,
       "",
       [](const ParsedRun& r) {
         EXPECT_STREQ(r.ctx.view_name, "Inbox");
         EXPECT_EQ(r.ctx.config->journal_header_handling, 2);
         EXPECT_STREQ(r.ctx.bcc_address, "audit@example.com");
       }},
      {{"-dNAS1"}, true, ": Pipeline set to output to NAS1", nullptr},
      {{"-dNAS"}, true, ": Pipeline set to output to current directory", nullptr},
  };
  RunCases(cases);
}

// A long path loses leading directories until the rest fits in 31 characters. In the D: case
// "Server\Data\archive\2020\mail.nsf" has 33, so the label starts at "Data" with 26. The
// 40-character name has no separator to cut at; its label is the 31 characters after the first.
TEST(QVCommandLine, LabelFromTheDatabaseArgument) {
  const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  ASSERT_EQ(forty.size(), 40u);
  struct LabelCase {
    std::string argument;
    std::string label;
  };
  const std::vector<LabelCase> cases = {
      {forty, forty.substr(1, 31)},
      {"D:\\Server\\Data\\archive\\2020\\mail.nsf", "Data\\archive\\2020\\mail.nsf"},
      {"C:\\Notes\\Domino\\Data\\archive\\2020\\mail.nsf", "Data\\archive\\2020\\mail.nsf"},
      {"/srv/notes/data/archive/2020/a-long-name-of-mail.nsf", "2020/a-long-name-of-mail.nsf"},
      {"archive\\2020\\mail.nsf", "archive\\2020\\mail.nsf"},
      {"x.nsf", "x.nsf"},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.argument);
    testing::TempDataDir data;
    ParsedRun r({"-scope:all", "-convert", c.argument});
    ASSERT_TRUE(r.parsed) << r.log;
    EXPECT_TRUE(r.run.label_set);
    EXPECT_EQ(r.ctx.process_label, c.label);
  }
  // A rest that ends empty leaves the label as it was.
  char label[kQVLabelSize] = "unset";
  EXPECT_FALSE(QVLabelFromArgument("", label));
  // These 41 characters are too long, and nothing remains after the only separator. The function
  // then returns false and must leave the caller's buffer alone.
  EXPECT_FALSE(QVLabelFromArgument("0123456789012345678901234567890123456789/", label));
  EXPECT_STREQ(label, "unset");
}

// -mbox needs neither a scope nor a database: alone it monitors MAIL.BOX, and a following argument
// replaces that name. A name of 300 characters is refused as a whole, not shortened to the 259
// allowed.
TEST(QVCommandLine, MboxMonitorsItsMailBox) {
  const std::vector<Case> cases = {
      {{"-mbox"},
       true,
       ": Process monitoring MAIL.BOX",
       [](const ParsedRun& r) {
         EXPECT_EQ(r.ctx.process_kind, kQVKindMailMonitor);
         EXPECT_TRUE(r.run.initiated);
         EXPECT_STREQ(r.ctx.process_label, "MAIL.BOX");
         EXPECT_STREQ(r.run.database_name, "MAIL.BOX");
       }},
      {{"-mbox", "mail2.box"},
       true,
       ": Process monitoring mail2.box",
       [](const ParsedRun& r) { EXPECT_STREQ(r.ctx.process_label, "mail2.box"); }},
      {{"-mbox", std::string(300, 'm')},
       false,
       ": Database name longer than 259 characters refused: '" + std::string(300, 'm') + "'",
       nullptr},
  };
  RunCases(cases);
}

TEST(QVCommandLine, OutputFormatFromTheSettingAndTheSwitch) {
  // An unknown QRVADelvaneFmt is ignored without a message; the same value
  // given with -fmt: ends the parse.
  {
    testing::TempDataDir data({"QRVADelvaneFmt=pdf"});
    ParsedRun r({"-scope:all"});
    EXPECT_TRUE(r.parsed);
    // The refused setting leaves the format at mbox, which is what the run then uses.
    EXPECT_EQ(r.ctx.output_format, kQVFormatMbox);
    EXPECT_EQ(r.log.find("-fmt"), std::string::npos) << r.log;
  }
  {
    testing::TempDataDir data;
    ParsedRun r({"-fmt:pdf", "-scope:all"});
    EXPECT_FALSE(r.parsed);
    EXPECT_NE(r.log.find("QVDelvane: -fmt: takes mbox, eml, htm, mht or ics, not 'pdf'\n"),
              std::string::npos)
        << r.log;
  }
  // -fmt: takes exactly the five names; the setting is read more loosely.
  for (const char* text : {"mbox", "EML", "htm", "mht", "ics", "html", "ical", ".eml", ""}) {
    SCOPED_TRACE(text);
    // 77 is a filler that differs from the result a recognised text is expected to give, so an
    // untouched output can be told from a written one.
    WORD format = 77;
    const bool exact = std::string(text) == "mbox" || std::string(text) == "EML" ||
                       std::string(text) == "htm" || std::string(text) == "mht" ||
                       std::string(text) == "ics";
    EXPECT_EQ(QVSwitchFormatFromText(text, &format), exact);
    WORD loose = 77;
    // The leading-dot test is a shortcut that holds for ".eml", the only dotted text in this list.
    // It is no general rule: the table below expects ".html" to be refused.
    EXPECT_EQ(QVOutputFormatFromText(text, &loose), exact || *text == '.' || std::string(text) == "html" ||
                                                        std::string(text) == "ical");
    if (exact) {
      EXPECT_EQ(format, loose);
    }
  }
  struct FormatCase {
    const char* text;
    bool known;
    WORD format;
  };
  const FormatCase formats[] = {
      {"mbox", true, kQVFormatMbox},
      {".MBOX", true, kQVFormatMbox},
      {"eml", true, kQVFormatEml},
      {".eml", true, kQVFormatEml},
      {"html", true, kQVFormatHtm},
      {"HTM", true, kQVFormatHtm},
      {".htm", true, kQVFormatHtm},
      {".html", false, 0},
      {"mht", true, kQVFormatMht},
      {".mht", true, kQVFormatMht},
      {"ICS", true, kQVFormatIcs},
      {".ics", true, kQVFormatIcs},
      {"ical", true, kQVFormatIcs},
      {"pdf", false, 0},
      {"", false, 0},
  };
  for (const FormatCase& f : formats) {
    SCOPED_TRACE(f.text);
    WORD format = 77;
    EXPECT_EQ(QVOutputFormatFromText(f.text, &format), f.known);
    // On an unknown text the output must keep its old value, so a caller can preset a default and
    // ignore the failure.
    EXPECT_EQ(format, f.known ? f.format : 77);
  }
  // The setting is read with five characters: "html5" is an HTML export.
  testing::TempDataDir data({"QRVADelvaneFmt=html5x"});
  // The run has no arguments beyond the program name, so the format can only come from the
  // setting.
  ParsedRun r(std::vector<std::string>{});
  EXPECT_EQ(r.ctx.output_format, kQVFormatHtm);
}

TEST(QVCommandLine, ExportSwitchClearsJournalAndQuotedPrintableForOtherFormats) {
  // Both settings start at 1, so the zeros expected for htm show that they were cleared, and the
  // ones for eml that they were kept.
  const std::vector<std::string> ini = {"QRVADelvaneJrn=1", "QRVAQuotedPrintable=1"};
  const std::vector<Case> cases = {
      {{"-fmt:eml", "-scope:all", "-export", "a", "b"},
       true,
       "",
       [](const ParsedRun& r) {
         EXPECT_EQ(r.ctx.config->journal_header_handling, 1);
         EXPECT_EQ(r.ctx.config->quoted_printable, 1);
       }},
      {{"-fmt:htm", "-scope:all", "-export", "a", "b"},
       true,
       "",
       [](const ParsedRun& r) {
         EXPECT_EQ(r.ctx.config->journal_header_handling, 0);
         EXPECT_EQ(r.ctx.config->quoted_printable, 0);
       }},
  };
  RunCases(cases, ini);
}

// The export's outputs, as the export job opens them when it has its first
// document to write.
TEST(QVCommandLine, ExportOutputsNamedFromTheDatabase) {
  // These cases skip the command line and call the start-up, the directory setting and the opening
  // of outputs directly. "<data>" in an expected line stands for the temporary directory, whose
  // path is known only at run time.
  struct ExportCase {
    const char* what;
    std::vector<std::string> ini;
    std::string dir;  // relative to the data directory ("" none)
    std::string database;
    std::vector<std::string> files;    // made in the data directory
    std::vector<std::string> missing;  // not made
    bool to_stdout;
    std::vector<std::string> lines;
  };
  // "/out/" plus 245 characters plus ".mbox" makes 255, so a data directory path of five
  // characters already exceeds 259. The file name itself has only 250 characters, so it is the
  // whole path that is too long.
  const std::string long_name(245, 'n');
  const std::vector<ExportCase> cases = {
      {"mbox and error log", {"QRVADelvaneFmt=mbox", "QRVALoggingLevel=2"}, "out", "mail\\x.nsf",
       {"out/x.mbox", "out/x.log"}, {}, false,
       {"QVDelvane: Pipeline opened output to <data>/out/x.mbox\n",
        "QVDelvane: Logging errors to <data>/out/x.log\n"}},
      {"no error log at logging level 0", {"QRVALoggingLevel=0"}, "out", "x.nsf", {"out/x.mbox"},
       {"out/x.log"}, false, {}},
      {"the directory given with backslashes", {"QRVALoggingLevel=1"}, "deep\\er", "x.nsf",
       {"deep/er/x.mbox", "deep/er/x.log"}, {}, false, {}},
      {"the extension comes from the file name alone", {"QRVALoggingLevel=1"}, "out.v2", "mailarchive",
       {"out.v2/mailarchive.mbox", "out.v2/mailarchive.log"}, {"out.mbox", "out.log"}, false, {}},
      {"eml writes no stream but an error log", {"QRVADelvaneFmt=eml", "QRVALoggingLevel=1"}, "out",
       "x.nsf", {"out/x.log"}, {"out/x.mbox"}, false, {}},
      {"iCalendar: a stream and no error log", {"QRVADelvaneFmt=ics", "QRVALoggingLevel=1"}, "out",
       "x.nsf", {"out/x.ics"}, {"out/x.log"}, false, {}},
      {"no directory: standard output, no error log", {"QRVADebug=1", "QRVALoggingLevel=1"}, "", "x.nsf",
       {}, {"x.log", "x.mbox"}, true, {"QVDelvane: Pipeline opened output to stdout\n"}},
      {"a path over 259 characters is refused, never cut", {"QRVALoggingLevel=1"}, "out", long_name, {},
       {}, false,
       {"QVDelvane: Pipeline output failed with <data>/out/" + long_name + ".mbox\n",
        "QVDelvane: Failed to open <data>/out/" + long_name + ".log for logging errors\n"}},
  };
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDataDir data(c.ini);
    QVJobContext ctx{};
    QVRunState run{};
    ASSERT_TRUE(QVStartTask(&ctx, &run));
    // Capturing begins after start-up, so the log holds only what setting the directory and
    // opening the outputs write.
    testing::LogCapture capture;
    if (!c.dir.empty()) ASSERT_TRUE(QVSetOutputDirectory(&ctx, data.File(c.dir).c_str()));
    QVOpenExportOutputs(&ctx, c.database.c_str());
    EXPECT_EQ(ctx.output_stream == stdout, c.to_stdout);
    const std::string log = capture.Text();
    // Path and log are copied before clean-up, while the context still describes its open outputs.
    // The files are looked at afterwards, once the run has finished with them.
    const std::string stream = ctx.export_path;
    QVCleanup(&ctx);
    QVShutdown(&ctx, &run);
    for (std::string line : c.lines) {
      // Each pass replaces one six-character "<data>" and searches again from the start. The line
      // is a copy, so the table keeps its placeholder.
      for (size_t at = line.find("<data>"); at != std::string::npos; at = line.find("<data>"))
        line.replace(at, 6, data.path());
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    for (const std::string& f : c.files) {
      // The extension selects the check: stream files are compared by name, while the error log
      // must really exist on disk. It is taken from the last path component, so
      // "out.v2/mailarchive.log" gives ".log".
      const std::string extension = std::filesystem::path(f).extension().string();
      if (extension == ".mbox" || extension == ".ics") {
        // The stream is named so; no document went into it, so it leaves
        // no file.
        EXPECT_EQ(stream, data.File(f));
        EXPECT_FALSE(std::filesystem::exists(data.File(f))) << f;
      } else {
        EXPECT_TRUE(std::filesystem::exists(data.File(f))) << f;
      }
    }
    for (const std::string& f : c.missing) EXPECT_FALSE(std::filesystem::exists(data.File(f))) << f;
  }
}

}  // namespace
}  // namespace qv
