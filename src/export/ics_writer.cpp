// The iCalendar writer's entries: the call record (IcsCall) run through
// the writer record and its stages (ics_internal.h), the calendar text of
// a MIME part, and the public methods of VexilRTItem.
#include "export/ics_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tempfiles.h"
#include "export/ics_internal.h"
#include "export/mime_constants.h"
#include "export/mime_internal.h"
#include "export/mime_writer.h"
#include "item/rtitem_internal.h"
#include "options/text.h"
#include "platform/base64.h"
#include "platform/nsf.h"
#include "platform/quoted_printable.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "session/default_form.h"

namespace qv {

WORD IcsKindOfForm(const char* form) {
  if (form == nullptr) return kIcsNoComponent;
  if (EqualsNoCase(form, "Appointment") || EqualsNoCase(form, "Notice")) return kIcsEvent;
  if (EqualsNoCase(form, "Task") || EqualsNoCase(form, "TaskNotice")) return kIcsTodo;
  if (EqualsNoCase(form, "JournalEntry")) return kIcsJournal;
  return kIcsNoComponent;
}

WORD IcsKindOfNote(NOTEHANDLE note, DBHANDLE database) {
  char form[kFormNameSize] = {};
  if (note != NULLHANDLE) ItemGetText(note, "Form", form, sizeof form);
  if (form[0] == '\0') {
    DBHANDLE db = database;
    if (db == 0 && note != NULLHANDLE) NoteGetInfo(note, _NOTE_DB, &db);
    if (db != 0) GetDefaultFormName(db, form);
  }
  return IcsKindOfForm(form);
}

STATUS GenerateICS(const IcsCall& call) {
  VexilRTItem* item = call.item;
  if (call.length != nullptr) *call.length = 0;
  if (item == nullptr || (call.stream == nullptr && call.buffer == nullptr)) return NOERROR;
  const WORD kind = call.kind;
  const bool component = kind != kIcsNoComponent && kind <= kIcsJournal;
  // The descriptions render the body: one that does not load whole fails
  // the text before its first line, rather than describe part of the note.
  if (component && item->noteHandle != NULLHANDLE && IcsChunkBound(item)) {
    const STATUS load = LoadWholeItemRecords(item);
    if (load != NOERROR) {
      if (call.stream == nullptr && call.size > 0) call.buffer[0] = '\0';
      return load;
    }
  }
  IcsWriter w;
  w.call = &call;
  w.item = item;
  w.session = item->session;
  w.note = item->noteHandle;
  w.out = MakeIcsOutput(&w);
  if (!w.out->Begin()) return w.status;
  if (call.first != nullptr && *call.first != 0) {
    IcsHeaderStage(&w, kind);
    *call.first = 0;
  }
  if (!component) {
    TaskLogMessage("iCalendar: the note's form names no calendar component; none written", 0);
  } else if (w.note == NULLHANDLE) {
    IcsFail(&w, kStatusNoInput);
  } else {
    IcsComponentStage(&w, kind);
  }
  if (call.end) IcsLine(&w, "END:VCALENDAR");
  w.out->End();
  return w.status;
}

namespace {

// The room a part's calendar text is first generated in (a part block's).
constexpr DWORD kCalendarFirstRoom = 65536;
// A calendar text too large for its part: the temporary file's name, and
// the attachment flags of a spilled part body.
constexpr char kCalendarFilePrefix[] = "$ICS_PART_";
constexpr WORD kCalendarFileFlags = 0x900;

// A work file of the engine's temporary directory, open for writing and
// reading and already unlinked (it goes when it is closed); null when it
// cannot be made.
FILE* OpenWorkFile() {
  std::string path;
  const int fd = MakeTempFile(kCalendarFilePrefix, &path);
  if (fd < 0) return nullptr;
  unlink(path.c_str());
  FILE* f = fdopen(fd, "w+b");
  if (f == nullptr) close(fd);
  return f;
}

bool ReadWorkFile(FILE* f, std::string* text) {
  if (std::fflush(f) != 0 || std::fseek(f, 0, SEEK_SET) != 0) return false;
  char piece[16384];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) text->append(piece, n);
  return !std::ferror(f);
}

}  // namespace

STATUS CalendarPartText(VexilRTItem* item, WORD kind, const char* options, const char* encoding,
                        const char* newline, std::string* text) {
  text->clear();
  std::string raw(kCalendarFirstRoom, '\0');
  DWORD length = 0;
  int first = 1;
  IcsCall call;
  call.item = item;
  call.buffer = raw.data();
  call.size = kCalendarFirstRoom;
  call.kind = kind;
  call.options = options;
  call.first = &first;
  call.length = &length;
  STATUS status = GenerateICS(call);
  raw.resize(length);
  const char* made_with = "\r\n";
  if (status == ERR_QV_BUFFER_TOO_SMALL) {
    // Larger than a part block: written to a stream, which takes any
    // length, and read back. Its only line feeds are its line ends (a line
    // end inside a value is escaped).
    FILE* f = OpenWorkFile();
    if (f == nullptr) return ERR_QV_IO;
    first = 1;
    call.buffer = nullptr;
    call.size = 0;
    call.stream = f;
    call.length = nullptr;
    status = GenerateICS(call);
    raw.clear();
    if (status == NOERROR && !ReadWorkFile(f, &raw)) status = ERR_QV_IO;
    std::fclose(f);
    made_with = "\n";
  }
  if (status != NOERROR) return status;
  if (std::strcmp(newline, made_with) != 0) {
    std::string lines;
    lines.reserve(raw.size() + raw.size() / 32);
    const size_t step = std::strlen(made_with);
    for (size_t at = 0; at < raw.size();) {
      const size_t end = raw.find(made_with, at);
      lines.append(raw, at, end == std::string::npos ? std::string::npos : end - at);
      if (end == std::string::npos) break;
      lines += newline;
      at = end + step;
    }
    raw.swap(lines);
  }
  if (encoding != nullptr && EqualsNoCase(encoding, "base64"))
    Base64AppendLines(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), kBase64LineWidth,
                      newline, text);
  else if (encoding != nullptr && EqualsNoCase(encoding, "quoted-printable"))
    AppendQuotedPrintable(raw, newline, text);
  else
    text->swap(raw);
  return NOERROR;
}

STATUS AttachCalendarText(NOTEHANDLE note, const std::string& text, char* name, DWORD size) {
  std::string path;
  const int fd = MakeTempFile(kCalendarFilePrefix, &path);
  if (fd < 0) return ERR_QV_IO;
  FILE* f = fdopen(fd, "wb");
  if (f == nullptr) {
    close(fd);
    unlink(path.c_str());
    return ERR_QV_IO;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const bool closed = std::fclose(f) == 0;
  STATUS status = written && closed ? NOERROR : ERR_QV_IO;
  // The attachment is named by the file's own name, without the process id.
  const char* base = TempFileOwnName(path.c_str());
  if (std::strlen(base) + 1 > size) status = ERR_QV_BUFFER_TOO_SMALL;
  if (status == NOERROR) status = AttachFile(note, "$FILE", 0, path.c_str(), base, kCalendarFileFlags);
  if (status == NOERROR) std::snprintf(name, size, "%s", base);
  unlink(path.c_str());
  return status;
}

namespace {

// The item's note as one component on stream: the name test done by the
// caller, the records loaded when they are not.
void WriteItemICS(VexilRTItem* item, const char* options, WORD options_length, FILE* stream,
                  int* first, timezone_ics_info* timezones, int end_flag) {
  RTItemState* state = item->state;
  if (state == nullptr) {
    item->status = kStatusOutOfMemory;
    item->ownErrorCode = static_cast<short>(kCodeWriterFailed);
    return;
  }
  // A body that does not load whole fails the call before anything is
  // written: its description would leave the rest out.
  const STATUS load = item->isConnected ? LoadWholeItemRecords(item) : NOERROR;
  if (load != NOERROR) {
    item->status = load;
    item->ownErrorCode = static_cast<short>(kCodeWriterFailed);
    return;
  }
  if (item->isConnected) EnsureDefaultChunk(item);
  // The caller's option text, cut at its length (0: all of it).
  std::string text;
  if (options != nullptr)
    text.assign(options, options_length != 0 ? strnlen(options, options_length) : std::strlen(options));
  IcsCall call;
  call.item = item;
  call.stream = stream;
  call.kind = IcsKindOfNote(item->noteHandle, item->databaseHandle);
  call.options = text.c_str();
  call.first = first;
  call.attachments = true;
  call.chain = timezones;
  call.end = end_flag != 0;
  const STATUS s = GenerateICS(call);
  if (s != NOERROR) {
    item->status = s;
    item->ownErrorCode = static_cast<short>(kCodeWriterFailed);
  }
}

void FailNoName(VexilRTItem* item) {
  item->status = kCodeExportFileInvalid;
  item->ownErrorCode = static_cast<short>(kCodeWriterFailed);
}

}  // namespace

void VexilRTItem::GenerateICSForRTItem(const char* /*generation*/, const char* options,
                                       WORD options_length, char* /*text*/, DWORD* /*length*/,
                                       ActOnTextCallback /*act_on_text*/,
                                       QueryLinkDataCallback /*query_link_data*/, FILE* stream,
                                       int* first, timezone_ics_info* timezones, int end_flag) {
  if (itemName == nullptr || itemName[0] == '\0') {
    FailNoName(this);
    return;
  }
  WriteItemICS(this, options, options_length, stream, first, timezones, end_flag);
}

void VexilRTItem::SaveAsICSInternal(const char* target_name, const char* /*generation*/,
                                    const char* options, WORD options_length, char* /*text*/,
                                    DWORD* /*length*/, int /*reserved*/, int to_file,
                                    VexilCollection* /*collection*/,
                                    ActOnTextCallback /*act_on_text*/,
                                    QueryLinkDataCallback /*query_link_data*/,
                                    const ORIGINATORID* /*originator_id*/,
                                    WORD /*document_index*/, FILE* stream, int* first,
                                    timezone_ics_info* timezones, int end_flag) {
  const bool named = (target_name != nullptr && target_name[0] != '\0') || to_file != 0 ||
                     (itemName != nullptr && itemName[0] != '\0');
  if (!named) {
    FailNoName(this);
    return;
  }
  WriteItemICS(this, options, options_length, stream, first, timezones, end_flag);
}

}  // namespace qv

