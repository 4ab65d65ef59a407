// Element maintenance on a chunk's targets: attachment hotspots renamed or
// their icons drawn again, pictures given their own size again, rich-text
// fields switched, text replaced in the kinds of content a scope names, and
// the MIME no-change. Each runs the editing frame once (chunk/edit_frame.h).
#include <strings.h>

#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/edit_frame.h"
#include "chunk/maintenance.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/action_codes.h"

namespace qv {
namespace {

bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// The method's options, copied into a tracked block and published as the
// session's insertion options for the run; withdrawn (and the copy freed)
// when the scope ends, on every return. Empty options publish nothing.
class PublishedOptions {
 public:
  PublishedOptions(VexilRTChunk* chunk, const char* options) {
    session_ = chunk != nullptr ? chunk->session : nullptr;
    if (Empty(options) || session_ == nullptr || session_->globals == nullptr) return;
    const size_t length = std::strlen(options);
    copy_ = static_cast<char*>(QV_ALLOC(session_, static_cast<DWORD>(length + 1), 0));
    if (copy_ == nullptr) {
      failed_ = true;
      return;
    }
    std::memcpy(copy_, options, length + 1);
    slot_ = &session_->globals->insertionOptions;
    saved_ = *slot_;
    *slot_ = copy_;
  }
  ~PublishedOptions() {
    if (slot_ != nullptr) *slot_ = saved_;
    if (copy_ != nullptr) QV_FREE(session_, copy_);
  }
  PublishedOptions(const PublishedOptions&) = delete;
  PublishedOptions& operator=(const PublishedOptions&) = delete;
  bool failed() const { return failed_; }

 private:
  LSXLsiSession* session_ = nullptr;
  char* copy_ = nullptr;
  const char** slot_ = nullptr;
  const char* saved_ = nullptr;
  bool failed_ = false;
};

// One frame run with the options published; 263 when they cannot be copied.
WORD RunWithOptions(VexilRTChunk* chunk, WORD code, DWORD number1, const char* options,
                    const char* second_text) {
  PublishedOptions published(chunk, options);
  if (published.failed()) return static_cast<WORD>(kStatusOutOfMemory);
  return static_cast<WORD>(RunEditFrame(chunk, code, number1, 0, 0, 0, nullptr, second_text));
}

// The icon layout the drawing knows: 1 caption under the icon, 0 beside it.
DWORD IconLayout(int vertical) { return vertical != 0 ? 1 : 0; }

// 0 when the options hold "HorizIcon=yes" (case ignored), else 1.
int VerticalIconOf(const char* options) {
  char value[kOptionValueBufferSize];
  return !Empty(options) && GetOptionValue(options, "HorizIcon=", value) &&
                 strcasecmp(value, "yes") == 0
             ? 0
             : 1;
}

// Whether any "TEXT" of the scope is a word of its own rather than the end
// of "NONTEXT": at the start, or after a character other than 'N'.
bool NamesTextRuns(const char* scope) {
  for (const char* at = std::strstr(scope, "TEXT"); at != nullptr; at = std::strstr(at + 1, "TEXT"))
    if (at == scope || at[-1] != 'N') return true;
  return false;
}

}  // namespace

DWORD ReplaceScopeBits(const char* scope) {
  if (Empty(scope)) return kReplaceScopeText;
  if (std::strstr(scope, "EVERYTHING") != nullptr) return kReplaceScopeEverything;
  DWORD bits = 0;
  if (std::strstr(scope, "NONTEXT") != nullptr) bits |= kReplaceScopeNonText;
  if (std::strstr(scope, "FORMULA") != nullptr) bits |= kReplaceScopeFormula;
  if (std::strstr(scope, "HIDEWHEN") != nullptr) bits |= kReplaceScopeHideWhen;
  if (std::strstr(scope, "URL") != nullptr) bits |= kReplaceScopeUrl;
  if (NamesTextRuns(scope)) bits |= kReplaceScopeText;
  return bits;
}

WORD VexilRTChunk::RenameAttachment(const char* new_name, int vertical, const char* options) {
  if (Empty(new_name)) return static_cast<WORD>(kStatusBadArgument);
  return RunWithOptions(this, kActionRenameAttachment, IconLayout(vertical), options, new_name);
}

WORD VexilRTChunk::RenameAttachment(const char* new_name, const char* options) {
  return RenameAttachment(new_name, VerticalIconOf(options), options);
}

WORD VexilRTChunk::RefreshAttachmentIcon(int vertical, const char* options) {
  return RunWithOptions(this, kActionRefreshAttachmentIcon, IconLayout(vertical), options, nullptr);
}

// The switch goes to the engine as its first number; the size reset reads
// none, so any value gives the same result.
WORD VexilRTChunk::ResetGraphicDimensions(int reset, const char* options) {
  return RunWithOptions(this, kActionResetDimensions, static_cast<DWORD>(reset), options, nullptr);
}

// The caller's result holds 4,096 bytes: the session's first scratch text
// (the name of the last field the run handled) goes there whole, at most
// 4,095 bytes and its NUL. The scratch text is emptied before the run so
// that a run handling no field gives an empty name, not an older text.
WORD VexilRTChunk::SwitchRTFieldsToHTMLEditor(int mode, const char* options, char* result) {
  if (session != nullptr) session->scratch1[0] = '\0';
  const WORD status = RunWithOptions(this, kActionFieldsToHtmlEditor, static_cast<DWORD>(mode),
                                     options, nullptr);
  if (result != nullptr) {
    const char* name = session != nullptr ? session->scratch1 : "";
    const size_t n = strnlen(name, kScratchTextSize - 1);
    std::memcpy(result, name, n);
    result[n] = '\0';
  }
  return status;
}

WORD VexilRTChunk::SwitchRTFieldToNotSaveAsMIME(const char* name) {
  if (Empty(name)) return static_cast<WORD>(kStatusBadArgument);
  return static_cast<WORD>(RunEditFrame(this, kActionFieldNotMime,
                                        static_cast<DWORD>(std::strlen(name)), 0, 0, 0, name,
                                        nullptr));
}

WORD VexilRTChunk::ReplaceTextA(const char* find, WORD find_length, const char* replacement,
                                WORD replacement_length, const char* scope) {
  if (find == nullptr || replacement == nullptr) return kCodeInvalidArgument;
  // A length never reaches past its text's end. An empty find would match
  // between every two characters.
  const auto search = static_cast<DWORD>(strnlen(find, find_length));
  if (search == 0) return kCodeInvalidArgument;
  const DWORD bits = ReplaceScopeBits(scope);
  if (bits == 0) return kCodeInvalidArgument;  // a scope that names nothing searches nothing
  // The engine reads a replacement length of 0 as the whole text: an empty
  // replacement text makes it delete the found text instead.
  const auto with = static_cast<DWORD>(strnlen(replacement, replacement_length));
  return static_cast<WORD>(RunEditFrame(this, kActionReplaceText, with, search, bits, 0,
                                        with != 0 ? replacement : "", find));
}

void VexilRTChunk::AlterMIME(WORD, WORD, WORD, WORD, WORD, const char*, const char*, const char*,
                             VexilRTChunk*) {
  status = NOERROR;
  if (item == nullptr || !item->autoSave) return;
  const STATUS saved = NSFNoteUpdate(item->noteHandle, UPDATE_FORCE);
  if (saved != NOERROR) status = saved;
}

}  // namespace qv
