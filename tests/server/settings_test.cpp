// The configuration record read from a test NOTES.INI: defaults, the read
// forms, the quote rule, the lists and the test-opened databases.
#include "platform/cset.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "server/settings.h"
#include "support/testing.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace {

// Takes the wording from the platform, so the expected log lines follow its status texts instead
// of repeating them here.
std::string StatusText(STATUS status) {
  char text[256];
  StatusGetText(0, status, text, sizeof text);
  return text;
}

// Measures the input with strlen, so it takes only zero-terminated fields of the record.
std::string Utf8(const char* lmbcs) {
  char out[512];
  DWORD n = CsetTranslateMode(CSET_MODE_LMBCS_TO_NATIVE, lmbcs, static_cast<DWORD>(std::strlen(lmbcs)), out,
                              sizeof out);
  return std::string(out, n);
}

// One row of the table: the settings and databases to set up, then what the record and the log
// must hold after a single read.
struct Case {
  const char* what;
  std::vector<std::string> ini;
  std::vector<std::string> databases;  // created in the data directory first
  std::function<void(const QVServerConfig&)> check;
  // Compared as a whole, so an empty text means that nothing at all may be logged.
  std::string log;  // every line logged while reading
};

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class ServerSettingsTest : public testing::PlatformTest {};

TEST_F(ServerSettingsTest, ReadFromNotesIni) {
  // Longer than some of the fields it is put into, so the rows below can show where each one cuts.
  const std::string k100(100, 'k');
  // The status text that ends the log line of each database below that does not open.
  const std::string missing_status = StatusText(259);
  const std::vector<Case> cases = {
      {"nothing set: the defaults",
       {},
       {},
       [](const QVServerConfig& c) {
         // Most numbers default to 0; this one and the three after it do not, so a zeroed record
         // alone would fail here.
         EXPECT_EQ(c.doclink_type, 8);
         EXPECT_EQ(c.render_stored_form, 1);
         EXPECT_EQ(c.skip_html_form, 1);
         EXPECT_EQ(c.logging_level, 1);
         EXPECT_STREQ(c.doclink_text, "Link");
         EXPECT_STREQ(c.attachment_text, "Link");
         EXPECT_EQ(c.multi_process, 0);
         EXPECT_EQ(c.custom_form_db_count, 0);
         EXPECT_STREQ(c.high_priority_tag, "");
         EXPECT_EQ(c.high_priority_tag_length, 0);
         EXPECT_STREQ(c.hint_servers[0], "");
         EXPECT_STREQ(c.mapping_targets[0], "");
         EXPECT_EQ(c.db_mapping_count, 0);
         EXPECT_EQ(c.excluded_form_count, 0);
         EXPECT_STREQ(c.journaling_db, "");
         EXPECT_STREQ(c.resource_db, "");
       },
       ""},
      {"numbers and short text numbers",
       {"QRVADocLinkType=0", "QRVARenderStoredForm=0", "QRVALoggingLevel=123", "QRVASkipHTMLForm= 7",
        "QRVAMultiProcess=65537", "QRVAUseDeadMsgs=1", "QRVAJournalingOverride=3", "QRVAIncludeDraftMsgs=1",
        "QRVAConflictMethod=abc"},
       {},
       [](const QVServerConfig& c) {
         // A 0 in the file gives the default 8 here, while the 0 of QRVARenderStoredForm on the
         // next line is kept as a real value.
         EXPECT_EQ(c.doclink_type, 8);
         EXPECT_EQ(c.render_stored_form, 0);
         EXPECT_EQ(c.logging_level, 12);  // two characters only
         // The blank before the 7 is passed over.
         EXPECT_EQ(c.skip_html_form, 7);
         // 65537 - 65536 = 1.
         EXPECT_EQ(c.multi_process, 1);   // modulo 65536
         EXPECT_EQ(c.use_dead_msgs, 1);
         EXPECT_EQ(c.journaling_override, 3);
         EXPECT_EQ(c.include_draft_msgs, 1);
         // A text without digits reads as 0.
         EXPECT_EQ(c.conflict_method, 0);
       },
       ""},
      {"quoted doclink text; the attachment text follows it",
       {"QRVADocLinkType=2", "QRVADocLinkText=\"Open\""},
       {},
       [](const QVServerConfig& c) {
         EXPECT_EQ(c.doclink_type, 2);
         EXPECT_STREQ(c.doclink_text, "Open");
         // No attachment text is set, so it takes the doclink text, after the quotes have been
         // removed.
         EXPECT_STREQ(c.attachment_text, "Open");
       },
       ""},
      {"two quotes only: empty doclink text, attachment text Link",
       {"QRVADocLinkText=\"\"", "QRVALoggingLevel=0"},
       {},
       [](const QVServerConfig& c) {
         EXPECT_STREQ(c.doclink_text, "");
         // An empty doclink text is not handed on: the attachment text falls back to its own
         // default. The doclink text itself stays empty, unlike when the setting is absent and it
         // becomes "Link".
         EXPECT_STREQ(c.attachment_text, "Link");
         EXPECT_EQ(c.logging_level, 0);
       },
       ""},
      {"own attachment text; a lone quote stays; long texts are cut",
       {"QRVADocLinkText=\"", "QRVAAttachmentText=\"File\"", "QRVAHintServer=" + k100},
       {},
       [&k100](const QVServerConfig& c) {
         // A single character cannot be both the opening and the closing quote, so nothing is
         // removed.
         EXPECT_STREQ(c.doclink_text, "\"");
         EXPECT_STREQ(c.attachment_text, "File");
         // 79 characters and the terminating zero.
         EXPECT_EQ(std::string(c.hint_servers[0]), k100.substr(0, 79));
       },
       ""},
      {"attachment text from a long doclink text",
       {"QRVADocLinkText=\"" + k100 + "\""},
       {},
       [&k100](const QVServerConfig& c) {
         // All 100 characters survive, so the read has to take in at least 102 with the two
         // quotes.
         EXPECT_EQ(std::string(c.doclink_text), k100);
         // The attachment field is shorter than the doclink field it is filled from, so the copy
         // is cut at 31 characters.
         EXPECT_EQ(std::string(c.attachment_text), k100.substr(0, 31));
       },
       ""},
      {"plain and numbered lists end at the first gap",
       {"QRVAHintServer=Hub/Acme", "QRVAHintServer1=One/Acme", "QRVAHintServer3=Three/Acme",
        "QRVAForceView1=($Inbox)", "QRVAForceView2=($Sent)"},
       {},
       [](const QVServerConfig& c) {
         // The setting without a number goes to slot 0 and number n to slot n.
         EXPECT_STREQ(c.hint_servers[0], "Hub/Acme");
         EXPECT_STREQ(c.hint_servers[1], "One/Acme");
         EXPECT_STREQ(c.hint_servers[2], "");
         // QRVAHintServer2 is absent, so the walk stops there and QRVAHintServer3 is not reached.
         EXPECT_STREQ(c.hint_servers[3], "");
         EXPECT_STREQ(c.forced_views[0], "");
         // The empty slot 0 does not stop the numbered walk, which starts at 1 in any case.
         EXPECT_STREQ(c.forced_views[1], "($Inbox)");
         EXPECT_STREQ(c.forced_views[2], "($Sent)");
       },
       ""},
      {"database mapping: a forced view in place of a target",
       {"QRVAMapDBTo=default.nsf", "QRVAMapDBFrom1=85257C0E00551F1B", "QRVAForceView1=($Inbox)",
        "QRVAMapDBFrom2=0123456789ABCDEFXX", "QRVAMapDBTo2=mail\\target.nsf", "QRVAMapDBFrom3=FFFF",
        "QRVAMapDBFrom4=EEEE", "QRVAMapDBTo4=never.nsf"},
       {},
       [](const QVServerConfig& c) {
         // The target without a number has no source beside it and is not part of the count below.
         EXPECT_STREQ(c.mapping_targets[0], "default.nsf");
         EXPECT_STREQ(c.mapping_sources[0], "");
         // Sources 1 and 2 count. Source 3 has neither a target nor a forced view, which ends the
         // walk, so the complete pair 4 is not read.
         EXPECT_EQ(c.db_mapping_count, 2);
         EXPECT_STREQ(c.mapping_sources[1], "85257C0E00551F1B");
         // Source 1 is accepted without a target because QRVAForceView1 is set.
         EXPECT_STREQ(c.mapping_targets[1], "");
         EXPECT_STREQ(c.forced_views[1], "($Inbox)");
         EXPECT_STREQ(c.mapping_sources[2], "0123456789ABCDEF");  // 16 characters
         EXPECT_STREQ(c.mapping_targets[2], "mail\\target.nsf");
         EXPECT_STREQ(c.mapping_targets[4], "");  // the walk ended at 3
       },
       ""},
      {"excluded hint servers: included ones are not read, replica ids are",
       {"QRVAExcludeHintServer1=Ex1", "QRVAExcludeHintServer2=Ex2", "QRVAIncludeHintServer1=In1",
        "QRVAIncludeReplicaID1=85257C0E00551F1B", "QRVAIncludeReplicaID3=never"},
       {},
       [](const QVServerConfig& c) {
         EXPECT_EQ(c.excluded_hint_server_count, 2);
         EXPECT_STREQ(c.excluded_hint_servers[0], "Ex1");
         EXPECT_STREQ(c.excluded_hint_servers[1], "Ex2");
         // One excluded server is enough to leave the included list unread, though
         // QRVAIncludeHintServer1 is set.
         EXPECT_EQ(c.included_hint_server_count, 0);
         EXPECT_STREQ(c.included_hint_servers[0], "");
         // QRVAIncludeReplicaID2 is absent, so the third is not reached.
         EXPECT_EQ(c.included_replica_id_count, 1);
         EXPECT_STREQ(c.included_replica_ids[0], "85257C0E00551F1B");
       },
       ""},
      {"included hint servers without excluded ones",
       {"QRVAIncludeHintServer1=In1", "QRVAIncludeReplicaID1=R1", "QRVAIncludeReplicaID2=R2"},
       {},
       [](const QVServerConfig& c) {
         EXPECT_EQ(c.included_hint_server_count, 1);
         EXPECT_STREQ(c.included_hint_servers[0], "In1");
         // An included server opens the way to the replica ids just as an excluded one does in the
         // case before.
         EXPECT_EQ(c.included_replica_id_count, 2);
       },
       ""},
      {"no hint server lists: replica ids are not read",
       {"QRVAIncludeReplicaID1=R1"},
       {},
       [](const QVServerConfig& c) {
         // With neither server list filled, the replica id is ignored although it is set.
         EXPECT_EQ(c.included_replica_id_count, 0);
         EXPECT_STREQ(c.included_replica_ids[0], "");
       },
       ""},
      {"excluded forms 1 to 9",
       {"QRVAExcludeForm1=F1", "QRVAExcludeForm2=F2", "QRVAExcludeForm3=F3", "QRVAExcludeForm4=F4",
        "QRVAExcludeForm5=F5", "QRVAExcludeForm6=F6", "QRVAExcludeForm7=F7", "QRVAExcludeForm8=F8",
        "QRVAExcludeForm9=F9", "QRVAExcludeForm10=F10"},
       {},
       [](const QVServerConfig& c) {
         // The list stops at nine, so F10 is dropped. Unlike the hint servers, form n goes to slot
         // n - 1.
         EXPECT_EQ(c.excluded_form_count, 9);
         EXPECT_STREQ(c.excluded_forms[0], "F1");
         EXPECT_STREQ(c.excluded_forms[8], "F9");
       },
       ""},
      {"excluded forms with the second missing",
       {"QRVAExcludeForm1=F1", "QRVAExcludeForm3=F3"},
       {},
       [](const QVServerConfig& c) {
         EXPECT_EQ(c.excluded_form_count, 1);
         // F3 is not moved up into the free slot.
         EXPECT_STREQ(c.excluded_forms[1], "");
       },
       ""},
      {"high-priority tag in brackets",
       {"QRVAHighPriorityTag=Urgent", "QRVAExcludedLinkText=Grüße"},
       {},
       [](const QVServerConfig& c) {
         EXPECT_STREQ(c.high_priority_tag, "[Urgent]");
         // Six letters and the two added brackets, without the terminating zero.
         EXPECT_EQ(c.high_priority_tag_length, 8);
         // Stored as LMBCS, so it is translated back before the comparison; the raw bytes of ü and
         // ß would differ from the UTF-8 text.
         EXPECT_EQ(Utf8(c.excluded_link_text), "Grüße");
       },
       ""},
      {"high-priority tag already bracketed, read to 20 characters",
       {"QRVAHighPriorityTag=[Hi]", "QRVAOverridePriority=1"},
       {},
       [](const QVServerConfig& c) {
         // A tag that already has its brackets gets no second pair.
         EXPECT_STREQ(c.high_priority_tag, "[Hi]");
         EXPECT_EQ(c.high_priority_tag_length, 4);
         EXPECT_EQ(c.override_priority, 1);
       },
       ""},
      {"long high-priority tag",
       {"QRVAHighPriorityTag=abcdefghijklmnopqrstuvwxyz"},
       {},
       [](const QVServerConfig& c) {
         // The tag is cut to 20 characters, a to t, before the brackets are added, so the closing
         // one is not lost: 20 + 2 = 22.
         EXPECT_STREQ(c.high_priority_tag, "[abcdefghijklmnopqrst]");
         EXPECT_EQ(c.high_priority_tag_length, 22);
       },
       ""},
      {"custom form databases: an empty element ends the walk",
       {"QRVACustomFormDB=a.nsf, ,b.nsf"},
       {"a.nsf", "b.nsf"},
       [](const QVServerConfig& c) {
         // The blank element trims to nothing and ends the walk, so b.nsf is not taken although it
         // exists and would open.
         EXPECT_EQ(c.custom_form_db_count, 1);
         EXPECT_STREQ(c.custom_form_dbs[0], "a.nsf");
         EXPECT_STREQ(c.custom_form_dbs[1], "");
       },
       ""},
      {"custom form databases: six kept, one that does not open is logged",
       {"QRVACustomFormDB=  c1.nsf  ,c2.nsf,missing.nsf,c3.nsf,forms\\c4.nsf,c5.nsf,c6.nsf,c7.nsf"},
       {"c1.nsf", "c2.nsf", "c3.nsf", "forms/c4.nsf", "c5.nsf", "c6.nsf", "c7.nsf"},
       [](const QVServerConfig& c) {
         // Eight names are given and seven would open, but there are six slots. c7.nsf is left out
         // without a log line.
         EXPECT_EQ(c.custom_form_db_count, 6);
         EXPECT_STREQ(c.custom_form_dbs[0], "c1.nsf");  // blanks trimmed
         EXPECT_STREQ(c.custom_form_dbs[1], "c2.nsf");
         // missing.nsf takes no slot: the next database that opens moves into its place.
         EXPECT_STREQ(c.custom_form_dbs[2], "c3.nsf");
         // Kept as written, with the backslash, although the database was created under
         // forms/c4.nsf.
         EXPECT_STREQ(c.custom_form_dbs[3], "forms\\c4.nsf");
         EXPECT_STREQ(c.custom_form_dbs[5], "c6.nsf");
       },
       "Quorvanta Delvane: Custom Form 'missing.nsf' failed to open: " + missing_status + "\n"},
      {"journaling database kept when it opens; no resource database",
       {"QRVAJournalingDB=journal.nsf"},
       {"journal.nsf"},
       [](const QVServerConfig& c) {
         EXPECT_STREQ(c.journaling_db, "journal.nsf");
         // A resource database that is not set logs nothing, unlike one that is set and does not
         // open.
         EXPECT_STREQ(c.resource_db, "");
       },
       ""},
      {"databases that do not open are logged and left empty",
       {"QRVAJournalingDB=nojournal.nsf", "QRVAResourceDB=noresource.nsf"},
       {},
       [](const QVServerConfig& c) {
         // The name is cleared after the failed open, so a name left in the record is one that
         // opened. The expected log also fixes the order: journaling first, then resource.
         EXPECT_STREQ(c.journaling_db, "");
         EXPECT_STREQ(c.resource_db, "");
       },
       "Quorvanta Delvane: Journaling db 'nojournal.nsf' failed to open: " + missing_status +
           "\nQuorvanta Delvane: Resource db 'noresource.nsf' failed to open: " + missing_status + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case and before the databases, which are created inside it, so no setting
    // or file carries over to the next row.
    testing::TempDataDir dir(c.ini);
    for (const std::string& db : c.databases) ASSERT_EQ(DbCreate(db.c_str(), "", nullptr), NOERROR) << db;
    auto config = std::make_unique<QVServerConfig>();
    // make_unique has already zeroed the record, which would hide a field the reader forgets. The
    // fill is valid only while the record is plain data; a member such as std::string would be
    // destroyed by it.
    std::memset(config.get(), 0x5A, sizeof *config);  // everything not read must be zeroed
    // Starts after the databases are created, so the text holds only what the read itself logs.
    testing::LogCapture log;
    ReadServerSettings(config.get());
    c.check(*config);
    EXPECT_EQ(log.Text(), c.log);
    // No row sets this field or the next, so every case checks that the fill was replaced by 0.
    EXPECT_EQ(config->skip_existing_files, 0);
    EXPECT_EQ(config->sametime_override, 0);
  }
}

}  // namespace
}  // namespace qv
