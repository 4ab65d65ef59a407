/*
 * Fills the task's configuration record from NOTES.INI. ReadServerSettings zeroes the record,
 * reads the plain numbers through a table of names and members, then hands texts, lists and
 * databases to helpers that write into fixed slots. The zeroing has to come first, because some
 * helpers count upward from the record's own counters and leave the slots of absent settings
 * alone. Some reads depend on earlier ones: the attachment text falls back to the doclink text,
 * and the replica ids are read only when a hint server list has entries.
 */
#include "server/settings.h"

#include "platform/env.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "server/qvtext.h"
#include "server/qvtexts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qv {

namespace {

// The settings read as numbers, in their reading order. A short text number
// has its default; doclink type turns 0 into its default.
enum class NumberForm { kNumber, kShortText, kNonZero };
struct NumberSetting {
  const char* name;
  // A pointer to a WORD member, so that one loop can fill every row; a setting of another type
  // needs its own read in ReadServerSettings.
  WORD QVServerConfig::*field;
  NumberForm form;
  // Taken by kShortText when the setting is absent or empty, and by kNonZero when it reads as 0;
  // kNumber ignores it.
  WORD default_value;
};
constexpr NumberSetting kNumberSettings[] = {
    {"QRVARenderStoredForm", &QVServerConfig::render_stored_form, NumberForm::kShortText, 1},
    {"QRVASkipHTMLForm", &QVServerConfig::skip_html_form, NumberForm::kShortText, 1},
    {"QRVASkipNotesBitmaps", &QVServerConfig::skip_notes_bitmaps, NumberForm::kNumber, 0},
    {"QRVASendToBitBucket", &QVServerConfig::send_to_bit_bucket, NumberForm::kNumber, 0},
    {"QRVAMultiProcess", &QVServerConfig::multi_process, NumberForm::kNumber, 0},
    {"QRVADetectPlainText", &QVServerConfig::detect_plain_text, NumberForm::kNumber, 0},
    {"QRVAIncludePlainText", &QVServerConfig::include_plain_text, NumberForm::kNumber, 0},
    {"QRVAQuotedPrintable", &QVServerConfig::quoted_printable, NumberForm::kNumber, 0},
    {"QRVARestrictToMail", &QVServerConfig::restrict_to_mail, NumberForm::kNumber, 0},
    {"QRVADelvaneJrn", &QVServerConfig::journal_header_handling, NumberForm::kNumber, 0},
    {"QRVADelvaneInviteHandling", &QVServerConfig::invite_handling, NumberForm::kNumber, 0},
    {"QRVADelvaneCacheContext", &QVServerConfig::cache_context, NumberForm::kNumber, 0},
    {"QRVAMarkJournalComplete", &QVServerConfig::mark_journal_complete, NumberForm::kNumber, 0},
    {"QRVAConflictMethod", &QVServerConfig::conflict_method, NumberForm::kNumber, 0},
    {"QRVAJournalingMode", &QVServerConfig::journaling_mode, NumberForm::kNumber, 0},
    {"QRVASupportExtendedCSS", &QVServerConfig::extended_css, NumberForm::kNumber, 0},
    {"QRVAUseDeadMsgs", &QVServerConfig::use_dead_msgs, NumberForm::kNumber, 0},
    {"QRVAIncludeDraftMsgs", &QVServerConfig::include_draft_msgs, NumberForm::kNumber, 0},
    {"QRVAIncludeCalendarMsgs", &QVServerConfig::include_calendar_msgs, NumberForm::kNumber, 0},
    {"QRVAIncludeSametimeMsgs", &QVServerConfig::include_sametime_msgs, NumberForm::kNumber, 0},
    {"QRVAJournalingOverride", &QVServerConfig::journaling_override, NumberForm::kNumber, 0},
    {"QRVASametimeOverride", &QVServerConfig::sametime_override, NumberForm::kNumber, 0},
    {"QRVALoggingLevel", &QVServerConfig::logging_level, NumberForm::kShortText, 1},
    {"QRVADocLinkType", &QVServerConfig::doclink_type, NumberForm::kNonZero, 8},
    {"QRVABoxCheckHours", &QVServerConfig::box_check_hours, NumberForm::kNonZero, 24},
};

constexpr char kDefaultLinkText[] = "Link";

// "%s%d": the numbered form of a list setting.
struct NumberedName {
  // The longest numbered name used here, "QRVAExcludeHintServer30", has 23 characters; one that
  // outgrew the array would be cut and looked up under the wrong name.
  char text[64];
  NumberedName(const char* name, int n) { std::snprintf(text, sizeof text, "%s%d", name, n); }
};

// Removes one pair of enclosing double quotes from a text longer than one
// character.
void StripEnclosingQuotes(char* text) {
  size_t length = std::strlen(text);
  // The length test keeps a lone quote from counting as both ends. A text of just two quotes
  // becomes empty.
  if (length > 1 && text[0] == '"' && text[length - 1] == '"') {
    std::memmove(text, text + 1, length - 2);
    text[length - 2] = '\0';
  }
}

// Copies text into slot, cut to the slot's characters.
template <size_t N>
void CopyCut(char (&slot)[N], const char* text) {
  // Stopping at N - 1 leaves room for the zero: a 40-character text in a 32-byte slot keeps 31
  // characters.
  size_t length = strnlen(text, N - 1);
  std::memcpy(slot, text, length);
  slot[length] = '\0';
}

// A plain list: position 0 from the plain name, then positions 1 to 50 from
// the numbered names up to the first one missing.
template <size_t N>
void ReadPlainList(const char* name, char (*slots)[N]) {
  // The result is ignored, so the numbered entries are read even when the plain name is absent.
  IniReadTranslated(name, slots[0], N, N - 1);
  for (int n = 1; n <= kQVNumberedLast; ++n) {
    if (IniReadTranslated(NumberedName(name, n).text, slots[n], N, N - 1) == 0) break;
  }
}

// A counted list: numbers 1 to the limit at positions 0 to limit - 1, up to
// the first one missing. Returns the count.
template <size_t N>
WORD ReadCountedList(const char* name, char (*slots)[N], int limit, WORD max_bytes) {
  WORD count = 0;
  for (int n = 1; n <= limit; ++n) {
    // Numbering must have no gaps: with 1, 2 and 4 set, positions 0 and 1 are filled, the count is
    // 2 and number 4 is not read.
    if (IniReadTranslated(NumberedName(name, n).text, slots[n - 1], N, max_bytes) == 0) break;
    ++count;
  }
  return count;
}

void ReadDoclinkTexts(QVServerConfig* c) {
  if (IniReadText("QRVADocLinkText", c->doclink_text, sizeof c->doclink_text - 1) == 0) {
    CopyCut(c->doclink_text, kDefaultLinkText);
  }
  // Done before the attachment text is read, so that its fallback copies the doclink text without
  // the quotes.
  StripEnclosingQuotes(c->doclink_text);
  if (IniReadText("QRVAAttachmentText", c->attachment_text, sizeof c->attachment_text - 1) == 0) {
    // The doclink text can be empty here if it was set to two quotes, hence the second fallback.
    // The attachment slot is the smaller one, so a long doclink text is cut to 31 characters.
    CopyCut(c->attachment_text, c->doclink_text[0] != '\0' ? c->doclink_text : kDefaultLinkText);
  }
  StripEnclosingQuotes(c->attachment_text);
}

void ReadDatabaseMapping(QVServerConfig* c) {
  IniReadTranslated("QRVAMapDBTo", c->mapping_targets[0], kQVMapTargetSize, kQVMapTargetSize);
  for (int n = 1; n <= kQVNumberedLast; ++n) {
    // The source is stored before its target is known. If neither a target nor a view follows, it
    // stays in the slot, but db_mapping_count does not cover it; readers must go by the count.
    if (IniReadTranslated(NumberedName("QRVAMapDBFrom", n).text, c->mapping_sources[n], kQVMapSourceSize,
                          kQVMapSourceChars) == 0) {
      break;
    }
    if (IniReadTranslated(NumberedName("QRVAMapDBTo", n).text, c->mapping_targets[n], kQVMapTargetSize,
                          kQVMapTargetSize) == 0) {
      // A mapping may name a forced view instead of a target database.
      c->mapping_targets[n][0] = '\0';
      // Read here although ReadPlainList has already filled this list, since that walk stops at
      // its first gap: with QRVAForceView1 missing and QRVAForceView2 set, only this read finds
      // the view for mapping 2.
      if (IniReadTranslated(NumberedName("QRVAForceView", n).text, c->forced_views[n], kQVForcedViewSize,
                            kQVForcedViewSize - 1) == 0) {
        break;
      }
    }
    ++c->db_mapping_count;
  }
}

void ReadHighPriorityTag(QVServerConfig* c) {
  char tag[kQVHighPriorityTagChars + 1];
  // Without the setting the tag stays empty and its length 0, as zeroed.
  if (IniReadTranslated("QRVAHighPriorityTag", tag, sizeof tag, kQVHighPriorityTagChars) == 0) return;
  // "Urgent" is stored as "[Urgent]" with length 8, while a text that already starts with a
  // bracket is kept unchanged. Twenty characters and two brackets fit the 32-byte slot.
  if (tag[0] == '[')
    CopyCut(c->high_priority_tag, tag);
  else
    std::snprintf(c->high_priority_tag, sizeof c->high_priority_tag, "[%s]", tag);
  c->high_priority_tag_length = static_cast<WORD>(std::strlen(c->high_priority_tag));
}

// Opens the database at path once to see that it is there; logs the failure
// with its status.
bool TestOpen(const char* path, const char* failure_format) {
  DBHANDLE db = NULLHANDLE;
  STATUS status = DbOpen(path, &db);
  if (status != NOERROR) {
    TaskLogMessage(failure_format, status, kQVDisplayName, path);
    return false;
  }
  DbClose(db);
  return true;
}

// QRVACustomFormDB: a comma-separated list of at most six databases that
// open. The walk ends at the first empty element.
void ReadCustomFormDatabases(QVServerConfig* c) {
  char list[kQVIniTextChars + 1];
  if (IniReadText("QRVACustomFormDB", list, kQVIniTextChars) == 0) return;
  const char* at = list;
  // The count covers only databases that opened, so a seventh name is still tried when one of the
  // first six fails.
  while (c->custom_form_db_count < kQVCustomFormDbs) {
    const char* comma = std::strchr(at, ',');
    size_t length = comma != nullptr ? static_cast<size_t>(comma - at) : std::strlen(at);
    char path[kQVDbPathSize];
    // An overlong element is cut to 127 characters before the test, so the path tested is also the
    // one stored.
    if (length > sizeof path - 1) length = sizeof path - 1;
    std::memcpy(path, at, length);
    path[length] = '\0';
    while (length > 0 && path[length - 1] == ' ') path[--length] = '\0';
    const char* start = path;
    while (*start == ' ') ++start;
    // A blank element ends the walk like an empty one: "a.nsf, ,b.nsf" never reaches b.nsf.
    if (*start == '\0') break;
    if (TestOpen(start, "%s: Custom Form '%s' failed to open")) {
      CopyCut(c->custom_form_dbs[c->custom_form_db_count], start);
      ++c->custom_form_db_count;
    }
    if (comma == nullptr) break;
    at = comma + 1;
  }
}

// A database setting kept only when the database opens.
template <size_t N>
void ReadTestedDatabase(const char* name, char (&field)[N], const char* failure_format) {
  char text[kQVIniTextChars + 1];
  if (IniReadText(name, text, kQVIniTextChars) == 0) return;
  // Cut to the field's size before the test; otherwise a long path could open in full and then be
  // stored shortened.
  text[N - 1] = '\0';
  if (TestOpen(text, failure_format)) CopyCut(field, text);
}

}  // namespace

WORD IniReadNumber(const char* name) { return static_cast<WORD>(EnvGetNumber(name)); }

WORD IniReadShortNumber(const char* name, WORD default_value) {
  char text[4];
  // Only an absent or empty setting takes the default; an explicit "0" gives 0, which is how a
  // setting with default 1 is switched off.
  if (EnvGetText(name, text, sizeof text) == 0) return default_value;
  text[2] = '\0';
  return static_cast<WORD>(std::strtol(text, nullptr, 10));
}

WORD IniReadText(const char* name, char* output, WORD max_chars) {
  // EnvGetText is given the buffer size including the zero, so output must have room for max_chars
  // + 1 bytes.
  return EnvGetText(name, output, static_cast<WORD>(max_chars + 1));
}

WORD IniReadTranslated(const char* name, char* slot, std::size_t slot_size, WORD max_bytes) {
  WORD length = ReadIniString(name, slot, max_bytes);
  // Needed where max_bytes equals slot_size, as for the mapping targets: a text filling all 256
  // bytes keeps 255. The returned length is not adjusted for this.
  slot[slot_size - 1] = '\0';
  return length;
}

void ReadServerSettings(QVServerConfig* config) {
  if (config == nullptr) return;
  // Also resets the counters that ReadCustomFormDatabases and ReadDatabaseMapping increment, so a
  // repeated call does not append to old entries.
  std::memset(config, 0, sizeof *config);
  for (const NumberSetting& s : kNumberSettings) {
    WORD value = 0;
    switch (s.form) {
      case NumberForm::kNumber: value = IniReadNumber(s.name); break;
      case NumberForm::kShortText: value = IniReadShortNumber(s.name, s.default_value); break;
      case NumberForm::kNonZero:
        value = IniReadNumber(s.name);
        // A value that wraps to 0 in the WORD, such as 65536, takes the default as well.
        if (value == 0) value = s.default_value;
        break;
    }
    config->*s.field = value;
  }

  ReadDoclinkTexts(config);
  ReadPlainList("QRVAHintServer", config->hint_servers);
  ReadPlainList("QRVAForceView", config->forced_views);
  ReadDatabaseMapping(config);
  config->excluded_hint_server_count = ReadCountedList("QRVAExcludeHintServer", config->excluded_hint_servers,
                                                       kQVExcludedHintServers, kQVHintServerSize - 1);
  // Exclusion wins: a single excluded server means the include list is not read and its count
  // stays 0.
  if (config->excluded_hint_server_count == 0) {
    config->included_hint_server_count = ReadCountedList(
        "QRVAIncludeHintServer", config->included_hint_servers, kQVIncludedHintServers, kQVHintServerSize - 1);
  }
  // Replica ids are read only alongside a hint server list; without one the setting has no effect
  // and the count is 0.
  if (config->excluded_hint_server_count > 0 || config->included_hint_server_count > 0) {
    config->included_replica_id_count = ReadCountedList("QRVAIncludeReplicaID", config->included_replica_ids,
                                                        kQVIncludedReplicaIds, kQVReplicaIdChars);
  }
  IniReadTranslated("QRVAExcludedLinkText", config->excluded_link_text, kQVLinkTextSize, kQVLinkTextSize - 1);
  config->any_mail_file = IniReadNumber("QRVAAnyMailFile");

  config->excluded_form_count =
      ReadCountedList("QRVAExcludeForm", config->excluded_forms, kQVExcludedForms, kQVExcludedFormSize - 1);
  config->override_priority = IniReadNumber("QRVAOverridePriority");
  ReadHighPriorityTag(config);
  ReadCustomFormDatabases(config);
  ReadTestedDatabase("QRVAJournalingDB", config->journaling_db, "%s: Journaling db '%s' failed to open");
  ReadTestedDatabase("QRVAResourceDB", config->resource_db, "%s: Resource db '%s' failed to open");
}

}  // namespace qv
