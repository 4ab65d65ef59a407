// The note-open tests of the mail hook: whether an opened note is mail to
// convert in this process, and whether a note is being edited.
#include <cstring>
#include <strings.h>

#include "core/errhook.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "server/mailhook.h"
#include "server/qvtexts.h"

namespace qv {

namespace {

// Decides whether an opened note qualifies for conversion, and separately asks the formula engine
// whether a note is being edited. The first decision is a chain of tests, each able to end it with
// 0: handles, note class, override item, database path, then form or sender. The second compiles a
// formula, evaluates it against the note and reduces the result to 0 or 1. The two share no state,
// and neither calls the other.
constexpr WORD kFormChars = 255;
constexpr WORD kTypeNumber = 0x300;
constexpr WORD kTypeNumberList = 0x301;
// Skipped together with the type word, so a list's first number starts at byte 2 + 4 = 6 of the
// result.
constexpr std::size_t kListHeader = 4;  // a number list's header before its first number
constexpr char kDocBeingModified[] = "@IsDocBeingModified";

bool IsOpenMailForm(const char* form) {
  return strcasecmp(form, "Memo") == 0 || strcasecmp(form, "Reply") == 0 ||
         strcasecmp(form, "SimplifiedReply") == 0;
}

// A path of 4 characters or more that ends with ".box", without regard to
// case.
bool EndsWithBox(const char* path) {
  const std::size_t n = std::strlen(path);
  // The length test comes first because path + n - 4 would point before the string for a shorter
  // path. For "mail.box" n is 8 and the comparison starts at offset 4.
  return n >= 4 && strcasecmp(path + n - 4, ".box") == 0;
}

}  // namespace

// Returns 1 only when no test objects. With client and server both nonzero, or both zero, neither
// the client-only nor the server-only mail box rule applies.
int ShouldProcessOpenedNote(DBHANDLE db, NOTEHANDLE note, const char* label, int client, int server,
                            int exclude_mail_box) {
  const WORD debug = DebugLevel();
  // The label is later compared with strncmp and printed with %s, so it must not stay null.
  if (label == nullptr) label = "";
  if (db == NULLHANDLE || note == NULLHANDLE) {
    if (debug > 3) {
      if (db != NULLHANDLE)
        TaskLogMessage("Quorvanta (%s) hNote is null", 0, label);
      else
        TaskLogMessage("Quorvanta (%s) hDB is null", 0, label);
    }
    return 0;
  }
  WORD note_class = 0;
  NoteGetInfo(note, _NOTE_CLASS, &note_class);
  if ((note_class & NOTE_CLASS_DOCUMENT) == 0) {
    if (debug > 3) TaskLogMessage("Quorvanta (%s) wClass=%ld", 0, label, static_cast<long>(note_class));
    return 0;
  }
  // Only the item's presence counts; its value is not asked for.
  if (NSFItemInfo(note, "$QRVAOverride", 0, nullptr, nullptr, nullptr, nullptr) == NOERROR) {
    if (debug > 1) TaskLogMessage("%s: Skipped due to presence of %s item", 0, kQVDisplayName, "$QRVAOverride");
    return 0;
  }
  char path[MAXPATH] = {};
  const STATUS s = DbGetPath(db, path, nullptr);
  if (s != NOERROR) {
    if (debug > 1) TaskLogMessage("(%s) Unable to get path", s, label);
    return 0;
  }
  if (path[0] == '~') {
    if (debug > 1) TaskLogMessage("(%s) path starts with ~ '%s'", 0, label, path);
    return 0;
  }
  // A path under 4 characters is excluded here as well, although EndsWithBox returns false for it.
  if (exclude_mail_box != 0 && (std::strlen(path) < 4 || EndsWithBox(path))) {
    if (debug > 1) TaskLogMessage("Quorvanta Pellucor exclusion from '%s'", 0, path);
    return 0;
  }
  char form[kFormChars + 1] = {};
  const bool has_form = ItemGetText(note, "Form", form, sizeof form) > 0 && form[0] != '\0';
  if (client != 0 && server == 0) {
    if (!has_form || !IsOpenMailForm(form)) return 0;
    // Mail opened by a client is converted only inside a mail box, whatever
    // the debug level.
    if (!EndsWithBox(path)) {
      if (debug > 0) TaskLogMessage("(Client) Quorvanta not allowed inside '%s'", 0, path);
      return 0;
    }
  }
  // The label matches by its first six characters, case included, so "Server open" matches and
  // "server" does not.
  if (client == 0 && server != 0 && std::strncmp(label, "Server", 6) == 0 && EndsWithBox(path)) {
    if (debug > 0) TaskLogMessage("Skipping open from '%s'", 0, path);
    return 0;
  }
  if (has_form && !IsOpenMailForm(form)) {
    if (debug > 3) TaskLogMessage("(%s) Quorvanta not needed for form '%s'", 0, label, form);
    return 0;
  }
  char from[kFormChars + 1] = {};
  // From is read only when the note has no form name; a non-empty sender then lets the note
  // through.
  if (!has_form && (ItemGetText(note, "From", from, sizeof from) == 0 || from[0] == '\0')) {
    if (debug > 3) TaskLogMessage("(%s) Quorvanta not needed for document with no form or From item", 0, label);
    return 0;
  }
  if (debug > 3) {
    TaskLogMessage("(%s) Quorvanta made it with From='%s' and wClass=%ld", 0, label, has_form ? form : from,
                   static_cast<long>(note_class));
    TaskLogMessage("Quorvanta needed. Ready to process for %s", 0, label);
  }
  return 1;
}

// Returns 0 when compiling or evaluating fails, so an error reads as not being edited.
int EvaluateDocBeingEdited(NOTEHANDLE note) {
  DHANDLE formula = NULLHANDLE;
  WORD formula_length = 0;
  // The size less 1 leaves out the terminating null: 19 characters are passed, not 20.
  STATUS s = FormulaCompile(nullptr, 0, kDocBeingModified, static_cast<WORD>(sizeof kDocBeingModified - 1),
                            &formula, &formula_length, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (s != NOERROR) {
    TaskLogMessage("%s: Unable to compile @IsDocBeingModified formula", s, kQVDisplayName);
    return 0;
  }
  // The compiled bytes are used in place, whatever their length.
  const auto* compiled = static_cast<const BYTE*>(MemLock(formula));
  if (formula_length == 0 || compiled[0] == 0) {
    MemUnlock(formula);
    MemFree(formula);
    return 1;
  }
  DHANDLE compute = NULLHANDLE;
  s = ComputeStart(0, compiled, &compute);
  int value = 0;
  DHANDLE result = NULLHANDLE;
  WORD result_length = 0;
  // Runs only if the start succeeded, so one error branch below serves both calls.
  if (s == NOERROR) s = ComputeEvaluate(compute, note, &result, &result_length, nullptr, nullptr, nullptr);
  if (s == NOERROR) {
    const auto* bytes = static_cast<const BYTE*>(MemLock(result));
    WORD type = 0;
    std::memcpy(&type, bytes, sizeof type);
    double number = 0.0;
    // A single number needs 2 + 8 = 10 bytes; the length is checked before the copy so it cannot
    // read past the result.
    if (type == kTypeNumber && result_length >= sizeof type + sizeof number) {
      std::memcpy(&number, bytes + sizeof type, sizeof number);
      value = number != 0.0 ? 1 : 0;
    } else if (type == kTypeNumberList && result_length >= sizeof type + kListHeader + sizeof number) {
      // Only the list's first number decides; later ones are ignored.
      std::memcpy(&number, bytes + sizeof type + kListHeader, sizeof number);
      value = number != 0.0 ? 1 : 0;
    } else {
      // Another result type, or a number too short to read, counts as being edited.
      value = 1;
    }
    MemUnlock(result);
    MemFree(result);
  } else {
    TaskLogMessage("%s: Unable to evaluate @IsDocBeingModified formula", s, kQVDisplayName);
  }
  // The computation was started on the locked formula bytes, so it is stopped before they are
  // unlocked and freed.
  if (compute != NULLHANDLE) ComputeStop(compute);
  MemUnlock(formula);
  MemFree(formula);
  return value;
}

}  // namespace qv
