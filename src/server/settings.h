// The server task's configuration record: its NOTES.INI settings, read once
// per process by ReadServerSettings, and the four ways the task reads a
// setting.
#pragma once
#include "platform/types.h"

#include <cstddef>
#include <type_traits>

namespace qv {

// List sizes and slot sizes in bytes (a slot holds its texts' characters and
// a zero; the mapping sources and replica ids keep two spare bytes).
constexpr int kQVCustomFormDbs = 6;
constexpr int kQVDbPathSize = 128;
constexpr int kQVLinkTextSize = 128;
constexpr int kQVAttachmentTextSize = 32;
constexpr int kQVHighPriorityTagSize = 32;
constexpr int kQVHighPriorityTagChars = 20;  // read of the setting, before the brackets
constexpr int kQVListEntries = 51;           // position 0 (plain name) and 1-50
constexpr int kQVNumberedLast = kQVListEntries - 1;
constexpr int kQVHintServerSize = 80;
constexpr int kQVForcedViewSize = 40;
constexpr int kQVMapSourceChars = 16;
constexpr int kQVMapSourceSize = kQVMapSourceChars + 2;
constexpr int kQVMapTargetSize = 256;
constexpr int kQVExcludedHintServers = 30;
constexpr int kQVIncludedHintServers = 10;
constexpr int kQVIncludedReplicaIds = 30;
constexpr int kQVReplicaIdChars = 16;
constexpr int kQVReplicaIdSize = kQVReplicaIdChars + 2;
constexpr int kQVExcludedForms = 9;
constexpr int kQVExcludedFormSize = 64;
constexpr int kQVIniTextChars = 256;  // longest text setting read

struct QVServerConfig {
  WORD custom_form_db_count;                            // QRVACustomFormDB, those that opened
  char custom_form_dbs[kQVCustomFormDbs][kQVDbPathSize];
  char journaling_db[kQVDbPathSize];                    // QRVAJournalingDB, when it opened
  char resource_db[kQVDbPathSize];                      // QRVAResourceDB, when it opened
  char doclink_text[kQVLinkTextSize];                   // QRVADocLinkText, "Link"
  char attachment_text[kQVAttachmentTextSize];          // QRVAAttachmentText, the doclink text
  char excluded_link_text[kQVLinkTextSize];             // QRVAExcludedLinkText (LMBCS)
  WORD doclink_type;                                    // QRVADocLinkType, 0 gives 8
  WORD use_dead_msgs;                                   // QRVAUseDeadMsgs
  WORD render_stored_form;                              // QRVARenderStoredForm, 1
  WORD send_to_bit_bucket;                              // QRVASendToBitBucket
  WORD skip_html_form;                                  // QRVASkipHTMLForm, 1
  WORD skip_notes_bitmaps;                              // QRVASkipNotesBitmaps
  WORD multi_process;                                   // QRVAMultiProcess
  WORD detect_plain_text;                               // QRVADetectPlainText
  WORD include_plain_text;                              // QRVAIncludePlainText
  WORD quoted_printable;                                // QRVAQuotedPrintable
  WORD journal_header_handling;                         // QRVADelvaneJrn, or -jrn:
  WORD invite_handling;                                 // QRVADelvaneInviteHandling
  WORD cache_context;                                   // QRVADelvaneCacheContext
  WORD mark_journal_complete;                           // QRVAMarkJournalComplete
  WORD conflict_method;                                 // QRVAConflictMethod
  WORD journaling_mode;                                 // QRVAJournalingMode
  WORD restrict_to_mail;                                // QRVARestrictToMail
  WORD extended_css;                                    // QRVASupportExtendedCSS
  WORD skip_existing_files;                             // -skip:existing
  WORD override_priority;                               // QRVAOverridePriority
  char high_priority_tag[kQVHighPriorityTagSize];       // QRVAHighPriorityTag, in brackets
  WORD high_priority_tag_length;
  char hint_servers[kQVListEntries][kQVHintServerSize];  // QRVAHintServer, QRVAHintServer<n>
  char forced_views[kQVListEntries][kQVForcedViewSize];  // QRVAForceView, QRVAForceView<n>
  WORD db_mapping_count;                                // complete mappings, at 1 to count
  char mapping_sources[kQVListEntries][kQVMapSourceSize];  // QRVAMapDBFrom<n>
  char mapping_targets[kQVListEntries][kQVMapTargetSize];  // QRVAMapDBTo, QRVAMapDBTo<n>
  char excluded_hint_servers[kQVExcludedHintServers][kQVHintServerSize];  // QRVAExcludeHintServer<n>
  WORD excluded_hint_server_count;
  char included_hint_servers[kQVIncludedHintServers][kQVHintServerSize];  // QRVAIncludeHintServer<n>
  WORD included_hint_server_count;
  char included_replica_ids[kQVIncludedReplicaIds][kQVReplicaIdSize];  // QRVAIncludeReplicaID<n>
  WORD excluded_form_count;
  char excluded_forms[kQVExcludedForms][kQVExcludedFormSize];  // QRVAExcludeForm<n>
  WORD included_replica_id_count;
  WORD any_mail_file;                                   // QRVAAnyMailFile
  WORD include_draft_msgs;                              // QRVAIncludeDraftMsgs
  WORD include_calendar_msgs;                           // QRVAIncludeCalendarMsgs
  WORD include_sametime_msgs;                           // QRVAIncludeSametimeMsgs
  WORD journaling_override;                             // QRVAJournalingOverride; the mail hook may change it
  WORD sametime_override;                               // QRVASametimeOverride
  WORD logging_level;                                   // QRVALoggingLevel, 1
  WORD box_check_hours;                                 // QRVABoxCheckHours, 0 gives 24: hours between
                                                        // checks of every page of a mail box
  // The doclink replacer's own switches (server/doclink_replace.h), which
  // ReadServerSettings only zeroes: the replacer reads the first four from
  // NOTES.INI at every note, ReadConfigurationDatabase may set them and the
  // notice mode, and a host program may give the limit-usage formula.
  DWORD doclink_limit;                                  // QRVADocLinkLimit; 0 no limit
  WORD doclink_preserve;                                // QRVADocLinkPreserve
  WORD excluded_doclink_preserve;                       // QRVAExcludedDocLinkPreserve
  WORD skip_no_links_item;                              // QRVASkipNoLinksItem
  WORD doclink_notice_mode;                             // QRVAPrependDocLink: 0, 1-4
  DHANDLE limit_usage_formula;                          // compiled formula (the host's); none: every note
};
static_assert(std::is_trivially_copyable_v<QVServerConfig> && std::is_standard_layout_v<QVServerConfig>,
              "the configuration record is zero-filled as a whole");

// Zero-fills the record and reads every setting of the task into it, with
// the defaults of absent settings. Databases named by QRVACustomFormDB,
// QRVAJournalingDB and QRVAResourceDB are opened once to test them and
// closed again; one that does not open is logged with its status and left
// out. Never fails.
void ReadServerSettings(QVServerConfig* config);

// The four ways the task reads a setting.
//
// A Notes number: the setting's leading integer, modulo 65536; 0 when absent.
WORD IniReadNumber(const char* name);
// A short text number: at most two characters of the setting taken as a
// decimal number ("123" gives 12; leading blanks skipped; a text that is not
// a number gives 0); default_value when the setting is absent or empty.
WORD IniReadShortNumber(const char* name, WORD default_value);
// Plain text of at most max_chars characters into output (max_chars + 1
// bytes, always zero-terminated). Returns the length; 0 when absent or empty.
WORD IniReadText(const char* name, char* output, WORD max_chars);
// Translated text (ReadIniString): at most max_bytes bytes of LMBCS into a
// slot of slot_size bytes (max_bytes <= slot_size), whose last byte is then
// zeroed. Returns the bytes read; 0 when absent or empty.
WORD IniReadTranslated(const char* name, char* slot, std::size_t slot_size, WORD max_bytes);

}  // namespace qv
