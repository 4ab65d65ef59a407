// The web alternate editor of a form: the "$HTMLCode" events that load and
// submit it, and the "$HTMLHeadTag" formula that brings the editor's script
// into the page's head for the field.
#include <cstdio>
#include <cstring>
#include <string>

#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/status_codes.h"
#include "platform/canon.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {

namespace {

constexpr const char* kHtmlCodeItem = "$HTMLCode";
constexpr const char* kHtmlHeadTagItem = "$HTMLHeadTag";
constexpr const char* kDefaultToolbarSet = "TormelquisteDefault";

// The two events: the form's load calls the editor's loader, its submit
// the editor's submit.
constexpr WORD kEventOnLoad = 13;
constexpr WORD kEventOnSubmit = 16;
constexpr WORD kJavaScriptEvent = 4;  // the event record's action type
constexpr WORD kJavaScriptEntry = 7;  // the event entry's action type
constexpr WORD kPlatformWeb = 2;
constexpr WORD kBlobMax = 16000;
constexpr const char* kLoadCode = "doLoadAlternateEditor() ; \n";
constexpr const char* kSubmitCode = "doSubmit() ; \n";

// The head of the page: meta lines, then, while the document is edited,
// the editor's script on the field (%.*s) with its toolbar set (%s); else
// functions that do nothing.
constexpr const char* kHeadTagFormula =
    "br := @NewLine;\n"
    "\"<META HTTP-EQUIV=\\\"Cache-Control\\\" CONTENT=\\\"NO-CACHE\\\">\" + br +\n"
    "\"<META HTTP-EQUIV=\\\"Content-Type\\\" CONTENT=\\\"text/html; charset=utf-8\\\">\" + br +\n"
    "\"<META NAME=\\\"robots\\\" CONTENT=\\\"noindex, nofollow\\\">\" + br +\n"
    "@If(@IsDocBeingEdited;\n"
    "\"<script type=\\\"text/javascript\\\" "
    "src=\\\"/Tormelquiste/TQIntegration.nsf/ckeditor/ckeditor.js\\\"></script>\" + br +\n"
    "\"<script type=\\\"text/javascript\\\">\" + br +\n"
    "\"function doLoadAlternateEditor() { \" + br +\n"
    "\"var oCKeditor = new CKeditor( '%.*s' ) ; \" + br +\n"
    "\"oCKeditor.BasePath = '/Tormelquiste/TQIntegration.nsf/ckeditor/' ; \" + br +\n"
    "\"oCKeditor.ToolbarSet = '%s' ; \" + br +\n"
    "\"oCKeditor.Height = '500' ; \" + br +\n"
    "\"oCKeditor.Width = '100%%' ; \" + br +\n"
    "\"oCKeditor.ReplaceTextarea() ; \" + br +\n"
    "\"} \" + br +\n"
    "\"function doSubmit () { return true } \" + br +\n"
    "\"function CKeditor_OnComplete( editorInstance ) { \" + br +\n"
    "\"window.status = editorInstance.Description ; \" + br +\n"
    "\"} \" + br +\n"
    "\"var editmode = 'true' ; \" + br +\n"
    "\"</script>\";\n"
    "\"<script type=\\\"text/javascript\\\">\" + br +\n"
    "\"function doLoadAlternateEditor () { return true } \" + br +\n"
    "\"function doSubmit () { return true } \" + br +\n"
    "\"</script>\")";

bool IsLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A field name goes into the formula's text and the page's script as it
// stands: only a field name's own characters are taken.
bool FieldNameTaken(const char* name, WORD length) {
  if (name == nullptr || length == 0) return false;
  for (WORD i = 0; i < length; ++i)
    if (!IsLetterOrDigit(name[i]) && name[i] != '_' && name[i] != '$') return false;
  return true;
}

bool ToolbarSetTaken(const char* set) {
  for (const char* p = set; *p != '\0'; ++p)
    if (!IsLetterOrDigit(*p) && *p != '_' && *p != '-') return false;
  return true;
}

// The code text as the blob part stores it: an odd length loses its last
// character, every line end becomes a zero byte.
std::string StoredCode(const char* code) {
  std::string text(code);
  if (text.size() & 1u) text.pop_back();
  for (char& c : text)
    if (c == '\r' || c == '\n') c = '\0';
  return text;
}

// One event with its code: the event record, then the blob part holding
// the code.
void WriteEvent(char** at, WORD event, const std::string& code) {
  layout_host::CDEVENT record{};
  record.Header.Signature = SIG_CD_EVENT;
  record.Header.Length = static_cast<WORD>(layout::CDEVENT::kStoredSize);
  record.EventType = event;
  record.ActionType = kJavaScriptEvent;
  record.ActionLength = static_cast<DWORD>(code.size());
  CanonWrite(at, layout::CDEVENT::kStructure, &record, 1);

  layout_host::CDBLOBPART blob{};
  blob.Header.Signature = SIG_CD_BLOBPART;
  blob.Header.Length = static_cast<WORD>(layout::CDBLOBPART::kStoredSize + code.size());
  blob.OwnerSig = SIG_CD_EVENT;
  blob.Length = static_cast<WORD>(code.size());
  blob.BlobMax = kBlobMax;
  CanonWrite(at, layout::CDBLOBPART::kStructure, &blob, 1);
  std::memcpy(*at, code.data(), code.size());
  *at += code.size();
}

void WriteEventEntry(char** at, WORD event) {
  layout_host::CDEVENTENTRY entry{};
  entry.Header.Signature = SIG_CD_EVENT_LANGUAGE_ENTRY;
  entry.Header.Length = static_cast<WORD>(layout::CDEVENTENTRY::kStoredSize);
  entry.wPlatform = kPlatformWeb;
  entry.wEventId = event;
  entry.wActionType = kJavaScriptEntry;
  CanonWrite(at, layout::CDEVENTENTRY::kStructure, &entry, 1);
}

// Writes the "$HTMLCode" value in place of the note's: 0, the allocation's
// status, 263 for a block that cannot be locked, or the append's status
// (the old value then put back).
STATUS WriteHtmlCode(NOTEHANDLE note) {
  const std::string load = StoredCode(kLoadCode);
  const std::string submit = StoredCode(kSubmitCode);
  const DWORD event_length = layout::CDEVENT::kStoredSize;
  const DWORD blob_length = layout::CDBLOBPART::kStoredSize;
  const DWORD total =
      static_cast<DWORD>(sizeof(WORD) + 2 * (event_length + blob_length) + load.size() +
                         submit.size() + 2 * layout::CDEVENTENTRY::kStoredSize);
  DHANDLE block = NULLHANDLE;
  STATUS status = OSMemAlloc(0, total, &block);
  if (status != NOERROR) return status;
  char* value = static_cast<char*>(MemLock(block));
  if (value == nullptr) {
    MemFree(block);
    return kStatusOutOfMemory;
  }
  char* at = value;
  const WORD type = TYPE_COMPOSITE;
  CanonWrite(&at, CANON_WORD, &type, 1);
  WriteEvent(&at, kEventOnLoad, load);
  WriteEvent(&at, kEventOnSubmit, submit);
  WriteEventEntry(&at, kEventOnLoad);
  WriteEventEntry(&at, kEventOnSubmit);
  MemUnlock(block);

  // The old value stays until the new one is in.
  std::string old;
  WORD old_flags = 0;
  WORD old_type = 0;
  BLOCKID item, old_value;
  DWORD old_length = 0;
  const bool had =
      NSFItemInfo(note, kHtmlCodeItem, 0, &item, &old_type, &old_value, &old_length) == NOERROR;
  if (had) {
    ItemDescribe(note, item, &old_flags);
    const char* bytes = static_cast<const char*>(MemLock(old_value));
    if (bytes != nullptr && old_length >= sizeof(WORD))
      old.assign(bytes + sizeof(WORD), old_length - sizeof(WORD));
    MemUnlock(old_value);
    ItemDelete(note, kHtmlCodeItem, 0);
  }
  BLOCKID whole;
  whole.pool = block;
  status = ItemAppendBlock(note, 0, kHtmlCodeItem, 0, whole, total, nullptr);
  if (status != NOERROR) {
    MemFree(block);
    if (had)
      ItemAppend(note, old_flags, kHtmlCodeItem, 0, old_type, old.data(),
                 static_cast<DWORD>(old.size()));
  }
  return status;
}

}  // namespace

WORD VexilRTItem::SetupAlternateEditor(const char*, const char* field_name, WORD length,
                                       const char* toolbar_set) {
  ownErrorCode = 0;
  const WORD name_length = field_name != nullptr && length == 0
                               ? static_cast<WORD>(strnlen(field_name, 0xFFFF))
                               : length;
  const char* toolbar =
      toolbar_set != nullptr && toolbar_set[0] != '\0' ? toolbar_set : kDefaultToolbarSet;
  if (!FieldNameTaken(field_name, name_length) || !ToolbarSetTaken(toolbar)) {
    ownErrorCode = static_cast<short>(kCodeInvalidArgument);
    const char* message =
        "ORSAN: SetupAlternateEditor takes a field name of letters, digits, '_' and '$' and a "
        "toolbar set of letters, digits, '_' and '-'.";
    RaiseErrorText(message);
    TaskLogMessage("%s", 0, message);
    return kCodeInvalidArgument;
  }
  if (noteHandle == NULLHANDLE) return kStatusBadArgument;

  const STATUS written = WriteHtmlCode(noteHandle);
  if (written != NOERROR) return written;

  char* formula = session != nullptr ? session->messageBuffer : nullptr;
  if (formula == nullptr) return kStatusGenericFailure;
  const int n = std::snprintf(formula, kMessageBufferSize, kHeadTagFormula,
                              static_cast<int>(name_length), field_name, toolbar);
  if (n <= 0) {
    ItemDelete(noteHandle, kHtmlHeadTagItem, 0);
    return NOERROR;
  }
  if (static_cast<DWORD>(n) >= kMessageBufferSize) return kStatusBadArgument;
  const WORD stored = SetFormulaItem(kHtmlHeadTagItem, formula, static_cast<WORD>(n));
  // A formula that does not compile is reported, with own code 20017.
  if (ownErrorCode == static_cast<short>(kCodeInvalidArgument)) return NOERROR;
  return stored;
}

}  // namespace qv
