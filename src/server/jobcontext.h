// The job context of one run of the server task and the task's process-wide
// values.
//
// The job context is a local of the task's entry, zero-filled before anything
// is stored in it (QVJobContext ctx{}), and handed by pointer to every part of
// the task: the main pass, the job runner, the search callbacks, the note
// classifier and the per-note converter. Texts are zero-terminated 8-bit
// texts in fixed slots; handles are the platform's 32-bit handles.
#pragma once
#include "export/timezone_ics.h"
#include "platform/types.h"
#include "server/doclink_types.h"

#include <cstdint>
#include <cstdio>
#include <type_traits>

namespace qv {

class LSXLsiSession;
struct QVServerConfig;
struct QVMemBlock;

// Process kinds (codes 1 and 4 are not used).
constexpr WORD kQVKindMailMonitor = 0;  // the Message Processor
constexpr WORD kQVKindLoad = 2;
constexpr WORD kQVKindConvert = 3;
constexpr WORD kQVKindExport = 5;
constexpr WORD kQVKindArchive = 6;
constexpr WORD kQVKindForward = 7;

// Scopes of a database job.
constexpr WORD kQVScopeNone = 0;
constexpr WORD kQVScopeAll = 1;
constexpr WORD kQVScopeRule = 2;
constexpr WORD kQVScopeView = 3;  // a view or a folder
constexpr WORD kQVScopeUnid = 4;  // one document by its universal id

// Output formats of an export.
constexpr WORD kQVFormatMbox = 0;
constexpr WORD kQVFormatEml = 1;
constexpr WORD kQVFormatIcs = 2;
constexpr WORD kQVFormatHtm = 3;
constexpr WORD kQVFormatMht = 4;

// Lines a run logs once (QVJobContext::notices_given).
constexpr WORD kQVNoticeStartIgnored = 0x0001;  // -start: with a scope other than a view
constexpr WORD kQVNoticeSkipIgnored = 0x0002;   // -skip:existing where no file per note is written
constexpr WORD kQVNoticeForwardSender = 0x0004; // -forward: where the sender of forwarded mail comes from

// Numbered mail boxes the mail-box walk visits at start ("mail1.box" ...).
constexpr WORD kQVMailBoxCount = 10;
// The mail box of a server that has no numbered ones.
inline constexpr char kQVSingleMailBox[] = "mail.box";

// Slot sizes in bytes (each holds one character less and a zero).
constexpr int kQVLabelSize = 32;
constexpr int kQVPathSize = 132;
constexpr int kQVNoteTimeSize = 34;
constexpr int kQVCallerNameSize = 256;
// The "Holding ... for processing" line of a hold.
constexpr int kQVHoldLineSize = 768;
// A file an export writes: the longest path it opens, with the room of its
// temporary's name (".<file>.<pid>.part").
constexpr int kQVExportPathSize = 320;

// What the Message Processor did over the whole run, for its summary line.
struct QVMailPassCounts {
  DWORD mail_boxes;   // mail boxes opened and walked
  DWORD memos;        // documents looked at
  DWORD held;         // mail this task held, released by the pass
  DWORD converted;    // held rich-text mail converted to MIME and saved
  DWORD unconverted;  // held mail saved released and unconverted: its conversion failed,
                      // or it was in MIME already
  DWORD failed;       // documents that could not be opened, or held mail not saved
  DWORD stay_held;    // held memos left in the boxes a stop request ended the pass over
  WORD stopped;       // 1 when a stop request ended the pass
};

// The progress of the work in hand (the pass over one mail box, or one
// database job): server/progress.h.
struct QVProgress {
  const char* where;          // the mail box or database
  DWORD total;                // items of the box or scope known so far
  DWORD converted_before;     // the converted count when the work began
  std::int64_t started_ms;    // monotonic milliseconds when the work began
  std::int64_t last_line_ms;  // when the last progress line was written
};

struct QVJobContext {
  LSXLsiSession* session;         // the engine session of the process
  char process_label[kQVLabelSize];  // database or mail box of this run, else the process kind
  WORD mailbox_count;             // numbered mail boxes the walk visits; lowered by the walk
  DBHANDLE custom_form_db;        // database of a stored form being rendered
  NOTEHANDLE stored_form_note;    // the note of that form
  std::FILE* output_stream;       // ".mbox"/".ics" file, stdout, or one note's file
  DWORD stream_documents;         // documents appended whole to the job's stream
  char view_name[kQVPathSize];    // view or folder of a view job; empty means "($All)"
  DWORD document_limit;           // -max: documents handed to the converter, any scope; 0 no limit
  DWORD documents_to_pass_over;   // -start: documents a view job passes over first
  std::FILE* error_log;           // the ".log" file of an export, or null
  WORD error_log_lines;           // lines of single documents written into the error log
  QVServerConfig* config;         // the configuration record of the process
  DWORD converted_from_rich_text; // documents converted whose Body was not MIME (not the failed)
  DWORD skipped;                  // documents not converted, for any reason
  DWORD drafts;                   // skipped as drafts
  DWORD calendar_items;           // skipped as calendar items
  DWORD not_calendar_items;       // skipped by an iCalendar export: not calendar notes
  DWORD existing_files;           // skipped by -skip:existing: their export file exists
  DWORD sametime_items;           // skipped as Sametime items
  DWORD not_rich_text;            // skipped as "already in MIME"
  DWORD errors;                   // documents that could not be opened
  DWORD marked_for_deletion;      // deletion notices met by a search
  DWORD left_to_others;           // notes another process saved meanwhile (skipped)
  DWORD passed_over;              // documents passed over so far because of -start
  DWORD conversions;              // notes converted to MIME
  DWORD report_interval;          // -r: a progress line every this many documents
  DWORD processed;                // documents counted by the current job
  DWORD note_start_ticks;         // timing of the last converted note
  DWORD note_ticks;
  char note_time_text[kQVNoteTimeSize];
  WORD scope;                     // kQVScope*
  DBHANDLE job_db;                // the database the job runner has open
  DBHANDLE archive_target;        // -targetdb:
  NOTEHANDLE current_note;        // the note being classified and converted
  void* gate_pointer;             // gate arguments: the job runner sets null, 1, 0
  DWORD message_processor_mark;   //   1 for notes the task hands over itself
  DWORD gate_value;
  WORD process_kind;              // kQVKind*
  char caller_name[kQVCallerNameSize];    // "AddIn", or "AddIn [%0x]" with the note id
  char output_dir[kQVPathSize];           // -dir: or QRVADelvaneDir, ending in a backslash
  char note_output_path[kQVPathSize];     // file of one exported note
  char picture_dir[kQVPathSize];          // htm to standard output: the folder of the pages' files, ending in "/"
  char rule_or_view[kQVPathSize];         // the word after -scope:rule/view/folder
  char forward_address[kQVPathSize];      // -sendto:
  char bcc_address[kQVPathSize];          // -bcc:
  WORD output_format;             // kQVFormat*
  UNID current_unid;              // of the current note (file part, then note part)
  void* note_properties;          // 2,048-byte pool block lent to the converter
  const char* extra_engine_options;  // option text the main pass adds, or null
  WORD draft_mark;                // 1 when the classifier let a draft through
  QVMemBlock* pool_head;          // the task memory pool, ascending by size
  timezone_ics_info* timezones;   // time zones collected by an iCalendar export
  DWORD first_item_mark;          // 1 until the stream's first calendar item is written
  // The database argument of an initiated export whose files are not made
  // yet: the export job opens them (QVOpenExportOutputs) when it has its
  // first document to write, so a job that writes nothing leaves no files.
  const char* export_argument;
  // The export's own files, made at its first document to write: the
  // stream file (".mbox" or ".ics") is written as its temporary and renamed
  // to its name when the job ends; each document is staged whole before it
  // goes into the stream (or to standard output).
  WORD export_outputs_made;       // 1 once QVOpenExportOutputs ran for the job
  WORD collecting_timezones;      // 1 during an iCalendar export's first pass
  char export_path[kQVExportPathSize];       // the stream file's name; empty for stdout
  char export_part_path[kQVExportPathSize];  // its temporary while it is written
  std::FILE* note_stage;          // one document's output before it is handed on
  QVMailPassCounts mail_pass;     // the Message Processor's counts of the run
  QVProgress progress;            // of the mail box or job in hand
  // Bitmap-conversion marks: set by the mail hook's doclink replacer, cleared
  // by the processing gate whenever it lets a note pass.
  DWORD bitmap_marks[3];
  // A database job's own counts and marks (every scope):
  DWORD failed;                   // documents the converter failed on (not 0, not 673)
  DWORD handed_over;              // documents handed to the converter; -max: counts these
  WORD job_failed;                // 1 when a job of this run failed or was stopped
  WORD export_disk_full;          // 1 once an export met a full disk: no more documents are tried
  WORD notices_given;             // kQVNotice* lines already logged in this run
  // The mail hook's and the journal's fields. The journaling recipient is
  // kept in forward_address (a journal run forwards nothing).
  std::uint64_t send_argument;    // the send event's fourth argument; 0 for a deposit
  DWORD mailbox_event;            // 1 for a mail-box deposit, 0 for a send
  NOTEHANDLE journal_note;        // the note the journal writer fills (kind 11)
  char journaling_item[kQVPathSize];     // QRVAJournalingItem, read once per context
  char sametime_recipient[kQVPathSize];  // QRVASametimeRecipient
  char server_user_name[kQVCallerNameSize];  // the identity the process runs under
  // The doclink replacer's fields of the current note (its three
  // observations are bitmap_marks).
  char link_text[kDocLinkTextSize];  // visible text of the link being replaced
  WORD link_excluded;             // 1 when the link filter excluded that link
  NdlTextSlot ndl_texts[kNdlTextSlots];  // NDL texts to attach, in link order
  WORD ndl_count;                 // slots in use
  WORD highest_ndl_number;        // highest number of the note's NDL attachments before the rewrite
  DWORD link_count;               // links the pre-scan counted
  // When set (kQVHoldLineSize bytes), HoldMailForProcessing writes its
  // "Holding" line here instead of logging it: the mail hook logs it once
  // the host has stored the mail.
  char* hold_line;
  // What the last ReplaceDocLinksInNote did to its note, for the host that
  // saves it: the links replaced (the excluded among them), and 1 in
  // body_changed when the body it wrote differs from the one it read (a
  // link replaced or a notice written); all 0 when the body was left as it
  // was.
  DWORD links_replaced;
  DWORD links_excluded;
  WORD body_changed;
};
static_assert(std::is_trivially_copyable_v<QVJobContext> && std::is_standard_layout_v<QVJobContext>,
              "the job context is zero-filled as a whole");

// Process-wide values of the task, one each per process.
//
// The task's debug level is the engine's (DebugLevel(), core/errhook.h):
// read at start-up and again for each note the gate sees.
//
// The engine session and the configuration record: null until created, and
// forgotten again at cleanup.
extern LSXLsiSession* QVSession;
extern QVServerConfig* QVConfig;
// The search cutoff of -months: QVMonthsCutoffPtr points at QVMonthsCutoff
// while there is a cutoff and is null otherwise.
extern TIMEDATE QVMonthsCutoff;
extern TIMEDATE* QVMonthsCutoffPtr;
// The processing level of QRVAEnabled; 1 at start.
extern WORD QVProcessingLevel;
// The job runner's memory roundup interval in documents (0: none).
extern WORD QVMemoryRoundup;

}  // namespace qv
