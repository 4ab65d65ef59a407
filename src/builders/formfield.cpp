// The field inserter.
#include "builders/formfield.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/fontmask.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "options/fontspec.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace qv {

namespace {

// Inserts a form field into a rich text item from records prepared in five work buffers. The
// field's name is settled first, then the chunk's event texts are read and the LotusScript module
// is built, so that a failure in these steps leaves nothing emitted. The records follow in a fixed
// order, optionally between a begin and an end record. Last the note itself is changed: the module
// is stored and the name is registered. The buffers are working memory: the field record may be
// renamed, given a font and padded in place.
constexpr int kBufferField = 0;
constexpr int kBufferExtField = 1;
constexpr int kBufferExtFormat = 2;
constexpr int kBufferControl = 3;
constexpr int kBufferHtml = 4;

// Field record (host form): font id, the lengths of its variable parts and
// where they begin.
constexpr DWORD kFieldFormulaLengthsAt[] = {24, 26, 30};  // default, translation, validation
// The variable parts follow the fixed 40 bytes in this order: the three formulas, the name, the
// description, the choices. These two lengths are kept apart because what they measure lies behind
// the name and moves when it changes size.
constexpr DWORD kFieldTailLengthsAt[] = {34, 36};          // description, choices
constexpr DWORD kFieldFixed = 40;
constexpr WORD kPlaceholderFlags = 0x0100;
constexpr WORD kModuleFlags = 0x0001;
constexpr char kFieldsItem[] = "$Fields";

// Writes the low byte first, one byte at a time, so the offset need not be aligned.
void Put16(BYTE* r, DWORD at, WORD v) {
  r[at] = static_cast<BYTE>(v & 0xFF);
  r[at + 1] = static_cast<BYTE>(v >> 8);
}

WORD RecordLength(const void* buffer) { return LoadWord(static_cast<const BYTE*>(buffer) + 2); }
// A buffer whose signature word is 0 counts as unused, just like a null one.
bool Holds(const void* buffer) { return buffer != nullptr && LoadWord(buffer) != 0; }

// Emits the record of a buffer padded to an even length.
STATUS EmitBuffered(void* buffer, RTEmitState* emit) {
  auto* r = static_cast<BYTE*>(buffer);
  DWORD length = RecordLength(r);
  // The pad byte lands just behind the record, so the padded length is what must stay within
  // kMaxMemSize. A record of 57 bytes gets a zero at offset 57 and goes out as 58.
  if (length + (length & 1) > kMaxMemSize) return kStatusBadArgument;
  if (length & 1) r[length++] = 0;
  return EmitRecord(r, LoadWord(r), length, emit);
}

// With formulas of 10, 0 and 6 bytes the name begins at 40 + 16 = 56. The result does not depend
// on the name, so it holds before and after a rename.
DWORD NameAt(const BYTE* field) {
  DWORD at = kFieldFixed;
  for (DWORD l : kFieldFormulaLengthsAt) at += LoadWord(field + l);
  return at;
}

bool ItemPresent(NOTEHANDLE note, const char* name) {
  // With every output null this is a pure test for existence; any error status counts as "not
  // there".
  return NSFItemInfo(note, name, 0, nullptr, nullptr, nullptr, nullptr) == NOERROR;
}

// The first of the note's free names: name with 1, 2 ... 9999 (after an
// underscore when the name ends in a digit). False when all are taken.
bool FreeFieldName(NOTEHANDLE note, const char* name, char* out, size_t size) {
  const size_t n = std::strlen(name);
  // The underscore keeps the number apart from a digit of the name: Line1 becomes Line1_1, not
  // Line11, while Total becomes Total1.
  const bool digit = n > 0 && std::isdigit(static_cast<unsigned char>(name[n - 1]));
  for (int i = 1; i <= kFieldNameTries; ++i) {
    std::snprintf(out, size, digit ? "%.*s_%d" : "%.*s%d", static_cast<int>(kFieldNameLimit), name,
                  i);
    if (!ItemPresent(note, out)) return true;
  }
  return false;
}

DWORD TailLength(const BYTE* field) {
  DWORD tail = 0;
  for (DWORD l : kFieldTailLengthsAt) tail += LoadWord(field + l);
  return tail;
}

// Rewrites the field record's name part; description and choices move.
// False (nothing changed) when the record would outgrow its buffer.
bool RenameField(BYTE* field, const char* name) {
  const DWORD at = NameAt(field);
  const WORD old_length = LoadWord(field + layout::CDFIELD::kNameLengthAt);
  const DWORD tail = TailLength(field);
  const auto new_length = static_cast<WORD>(std::strlen(name));
  const DWORD length = at + new_length + tail;
  // Both sizes are checked: the new one because it is written, the old one because the move below
  // reads up to its end.
  if (length + (length & 1) > kMaxMemSize || at + old_length + tail > kMaxMemSize) return false;
  // The tail must move before the name is copied, since a longer name would overwrite its start.
  // With the name at 56, lengths 4 to 6 and a tail of 10, the tail goes from 60 to 62 and the
  // record becomes 72 bytes long. Source and target overlap, hence memmove.
  std::memmove(field + at + new_length, field + at + old_length, tail);
  std::memcpy(field + at, name, new_length);
  Put16(field, layout::CDFIELD::kNameLengthAt, new_length);
  Put16(field, 2, static_cast<WORD>(length));
  return true;
}

// The field's events from the chunk's event texts.
constexpr char kEntering[] = "LotusScript:Entering:";
constexpr char kExiting[] = "LotusScript:Exiting:";
constexpr char kJavascript[] = "Javascript:";
constexpr WORD kScriptAction = 4;
constexpr WORD kScriptPartMax = 16000;
constexpr int kEventNames = 21;
// The position in this list plus one is the event type written to the record, so entries must not
// be reordered. No name is the beginning of another; a new one that was would let the earlier
// entry win in ReadEvents.
constexpr const char* kEventNameList[kEventNames] = {
    "OnClick",   "OnDblClick", "OnMouseDown", "OnMouseUp", "OnMouseOver", "OnMouseMove",
    "OnMouseOut", "OnKeyPress", "OnKeyDown",  "OnKeyUp",   "OnFocus",     "OnBlur",
    "OnLoad",    "OnUnload",   "Header",      "OnSubmit",  "OnReset",     "OnChange",
    "OnError",   "OnHelp",     "OnSelect"};

struct JavaScriptEvent {
  WORD type = 0;
  const char* script = nullptr;
  DWORD length = 0;
};

// Holds pointers into the chunk's own texts and owns nothing, so the chunk must outlive it.
struct FieldEvents {
  const char* entering = nullptr;  // the scripts after their prefixes
  const char* exiting = nullptr;
  JavaScriptEvent scripts[kEventRetStringSlots];
  int count = 0;
};

// Reads the chunk's event texts. 257 for a JavaScript event of no known
// name, 1028 for a script too long for one script part record.
STATUS ReadEvents(const RTActionContext* ctx, FieldEvents* events) {
  const VexilRTChunk* chunk = ctx->chunk;
  if (chunk == nullptr) return NOERROR;
  for (const char* text : chunk->eventRetStrings) {
    if (text == nullptr) continue;
    if (StartsNoCase(text, kEntering)) {
      // A later text with the same prefix replaces an earlier one; JavaScript events, in contrast,
      // are collected.
      events->entering = text + std::strlen(kEntering);
    } else if (StartsNoCase(text, kExiting)) {
      events->exiting = text + std::strlen(kExiting);
    } else if (StartsNoCase(text, kJavascript)) {
      const char* rest = text + std::strlen(kJavascript);
      WORD type = 0;
      // Stops at the first name that fits. "Javascript:OnBlur:check()" matches index 11, giving
      // type 12; the colon is skipped below and the script is "check()", length 7.
      for (int i = 0; i < kEventNames && type == 0; ++i) {
        if (StartsNoCase(rest, kEventNameList[i])) {
          type = static_cast<WORD>(i + 1);
          rest += std::strlen(kEventNameList[i]);
        }
      }
      if (type == 0) return kStatusGenericFailure;
      if (*rest == ':') ++rest;
      const DWORD length = static_cast<DWORD>(std::strlen(rest));
      // Must agree with the size EmitJavaScript works out: the script, its NUL and a pad byte if
      // that sum is odd. Checking it here rejects a long script before the first record is out.
      const DWORD part = layout::CDBLOBPART::kSize + length + 1 + ((length + 1) & 1);
      if (part > kMaxConvertLength) return kStatusBadArgument;
      events->scripts[events->count++] = {type, rest, length};
    }
  }
  return NOERROR;
}

// Appends a line (and its line feed) to the module; false when it would
// not fit.
bool AddLine(char* module, DWORD size, DWORD* used, const char* line) {
  const DWORD n = static_cast<DWORD>(std::strlen(line));
  // Leaves room for the line feed and the NUL. With size 10 and an empty module a line of 8
  // characters just fits; one of 9 is refused and the module stays as it was.
  if (*used + n + 1 >= size) return false;
  std::memcpy(module + *used, line, n);
  module[*used + n] = '\n';
  *used += n + 1;
  module[*used] = '\0';
  return true;
}

// The LotusScript module of the field's entering and exiting scripts.
// False when it does not fit size bytes.
bool BuildModule(const FieldEvents& e, char* module, DWORD size, DWORD* used) {
  *used = 0;
  module[0] = '\0';
  bool ok = AddLine(module, size, used, "'++LotusScript Development Environment:2:5:(Options):0:66") &&
            AddLine(module, size, used, "") &&
            AddLine(module, size, used, "'++LotusScript Development Environment:2:5:(Forward):0:1");
  // Only a sub the module defines is declared.
  if (ok && e.entering != nullptr)
    ok = AddLine(module, size, used, "Declare Sub Entering(Source As Field)");
  // Starting from ok carries an earlier failure through: once one line does not fit, none of the
  // later ones is tried.
  ok = ok && AddLine(module, size, used, "") &&
       AddLine(module, size, used,
               "'++LotusScript Development Environment:2:5:(Declarations):0:2") &&
       AddLine(module, size, used, "") &&
       AddLine(module, size, used, "'++LotusScript Development Environment:2:2:BindEvents:1:129") &&
       AddLine(module, size, used, "Private Sub BindEvents(Byval Objectname_ As String)") &&
       AddLine(module, size, used, "  Static Source As FIELD") &&
       AddLine(module, size, used, "  Set Source = Bind(Objectname_)");
  // The handlers are hooked up inside BindEvents, so these lines have to come before its End Sub,
  // and only for scripts that exist.
  if (ok && e.entering != nullptr)
    ok = AddLine(module, size, used, "  On Event Entering From Source Call Entering");
  if (ok && e.exiting != nullptr)
    ok = AddLine(module, size, used, "  On Event Exiting From Source Call Exiting");
  ok = ok && AddLine(module, size, used, "End Sub");
  const struct {
    const char* script;
    const char* marker;
    const char* sub;
    const char* opening;
  } kSubs[2] = {{e.entering, "'++LotusScript Development Environment:2:2:Entering:1:12",
                 "Sub Entering", "Sub Entering(Source As Field)"},
                {e.exiting, "'++LotusScript Development Environment:2:2:Exiting:1:12",
                 "Sub Exiting", "Sub Exiting(Source As Field)"}};
  for (const auto& s : kSubs) {
    if (!ok || s.script == nullptr) continue;
    ok = AddLine(module, size, used, "") && AddLine(module, size, used, s.marker);
    if (!ok) break;
    // A script that already contains its own Sub goes in as written; a bare body is wrapped in the
    // opening line and End Sub.
    if (std::strstr(s.script, s.sub) != nullptr)
      ok = AddLine(module, size, used, s.script);
    else
      ok = AddLine(module, size, used, s.opening) && AddLine(module, size, used, s.script) &&
           AddLine(module, size, used, "End Sub");
  }
  // The lines are joined by line feeds: none after the last.
  if (ok && *used > 0) module[--*used] = '\0';
  return ok;
}

// One JavaScript event: its event record and script part record.
STATUS EmitJavaScript(const JavaScriptEvent& e, RTActionContext* ctx) {
  namespace V = layout::CDEVENT;
  namespace B = layout::CDBLOBPART;
  // Zeroed at the start, so the fields not set below go out as 0.
  BYTE event[V::kSize] = {};
  Put16(event, 0, SIG_CD_EVENT);
  Put16(event, 2, static_cast<WORD>(sizeof event));
  Put16(event, V::kEventTypeAt, e.type);
  Put16(event, V::kActionTypeAt, kScriptAction);
  const DWORD with_zero = e.length + 1;
  std::memcpy(event + V::kActionLengthAt, &with_zero, sizeof with_zero);
  STATUS status = EmitRecord(event, SIG_CD_EVENT, sizeof event, &ctx->emit);
  if (status != NOERROR) return status;
  // The event record counts the script with its NUL, the part record also the pad byte. A script
  // of 8 characters gives 9 there and 10 here.
  const DWORD data = with_zero + (with_zero & 1);
  const DWORD length = B::kSize + data;
  auto* part = static_cast<BYTE*>(QV_ALLOC(ctx->session, length, 1));
  if (part == nullptr) return kStatusOutOfMemory;
  Put16(part, 0, SIG_CD_BLOBPART);
  Put16(part, 2, static_cast<WORD>(length));
  // Names the event record as the owner of this part, which is emitted directly after it.
  Put16(part, B::kOwnerSigAt, SIG_CD_EVENT);
  Put16(part, B::kLengthAt, static_cast<WORD>(data));
  Put16(part, B::kBlobMaxAt, kScriptPartMax);
  std::memcpy(part + B::kSize, e.script, e.length);
  status = EmitRecord(part, SIG_CD_BLOBPART, length, &ctx->emit);
  // Reached whether or not the record could be emitted, so the buffer is released either way.
  QV_FREE(ctx->session, part);
  return status;
}

}  // namespace

STATUS InsertFormField(const char* field_name, const char* font_spec, int bracket,
                       const char* mode, RTActionContext* ctx,
                       void* const buffers[kFieldWorkBuffers]) {
  // Only the field record is required; the other four buffers may be null or empty and are then
  // passed over.
  if (ctx == nullptr || buffers == nullptr || !Holds(buffers[kBufferField]))
    return kStatusBadArgument;
  RTEmitState* emit = &ctx->emit;
  VexilRTItem* item = emit->item;
  // Without an item there is no note: the name is neither checked nor registered and no module is
  // stored, but the records are still emitted.
  const NOTEHANDLE note = item != nullptr ? item->noteHandle : NULLHANDLE;
  auto* field = static_cast<BYTE*>(buffers[kBufferField]);
  // Chosen once so that the begin and the end record carry the same signature.
  const WORD bracketed = Holds(buffers[kBufferControl]) ? SIG_CD_EMBEDDEDCTL : SIG_CD_FIELD;

  // The name, made the note's own.
  char name[kFieldNameLimit + 8] = {};
  if (field_name != nullptr) {
    std::snprintf(name, sizeof name, "%.*s", static_cast<int>(kFieldNameLimit), field_name);
  } else {
    // The name in the record has no NUL, so its length word bounds the copy, after a check that it
    // ends within the buffer.
    const WORD n = LoadWord(field + layout::CDFIELD::kNameLengthAt);
    if (NameAt(field) + n > kMaxMemSize) return kStatusBadArgument;
    std::snprintf(name, sizeof name, "%.*s", static_cast<int>(n < kFieldNameLimit ? n : kFieldNameLimit),
                  reinterpret_cast<const char*>(field + NameAt(field)));
  }
  const bool modify = mode != nullptr && EqualsNoCase(mode, "Modify");
  const bool raw = mode != nullptr && EqualsNoCase(mode, "Raw");
  // Modify works on a field the note already knows: the record keeps its stored name, and no
  // registration follows. A null mode is an ordinary insertion.
  const bool registered = !modify && note != NULLHANDLE;
  if (registered) {
    // Raw keeps a name that is already taken; otherwise a numbered one is sought, and the
    // insertion ends here when all are used up.
    if (ItemPresent(note, name) && !raw) {
      char free_name[sizeof name];
      if (!FreeFieldName(note, name, free_name, sizeof free_name)) return kCodeInvalidArgument;
      std::memcpy(name, free_name, sizeof name);
    }
    const WORD stored = LoadWord(field + layout::CDFIELD::kNameLengthAt);
    // Lengths are compared first, so the byte comparison runs only for equal lengths. The record
    // is rewritten only when its name really differs, for instance after a number was added.
    if ((stored != std::strlen(name) || std::memcmp(field + NameAt(field), name, stored) != 0) &&
        !RenameField(field, name))
      return kStatusBadArgument;
  }

  // The events, read and checked before anything is written.
  FieldEvents events;
  char* module = nullptr;
  DWORD module_length = 0;
  if (bracket) {
    // Events belong to the bracketed form only; without bracket the chunk's event texts are not
    // even looked at, and the event loop below has nothing to emit.
    const STATUS read = ReadEvents(ctx, &events);
    if (read != NOERROR) return read;
    if (events.entering != nullptr || events.exiting != nullptr) {
      module = static_cast<char*>(QV_ALLOC(ctx->session, kOneSegBufferSize, 1));
      if (module == nullptr) return kStatusOutOfMemory;
      if (!BuildModule(events, module, kOneSegBufferSize, &module_length)) {
        QV_FREE(ctx->session, module);
        return kStatusBadArgument;
      }
    }
  }

  if (font_spec != nullptr && item != nullptr && item->state != nullptr) {
    BYTE font[4];
    // The item's default font is the base. An empty spec, or one that cannot be parsed, leaves the
    // field with that default; a null spec keeps the font already in the record.
    std::memcpy(font, item->state->defaultTextHeader + 4, sizeof font);
    if (font_spec[0] != '\0') {
      RTFontSpec spec;
      if (ParseFontSpec(font_spec, nullptr, item, &spec) == NOERROR)
        CopyFontAttributes(font, nullptr, nullptr, &spec.font[0], &spec.given[0]);
    }
    std::memcpy(field + layout::CDFIELD::kFontIDAt, font, sizeof font);
  }

  // The records.
  STATUS status = bracket ? EmitBeginRecord(bracketed, 0, emit) : NOERROR;
  // Control, extended format and extended field records go ahead of the field record, in that
  // order. After the first failure the remaining steps are skipped, here and below.
  for (int which : {kBufferControl, kBufferExtFormat, kBufferExtField})
    if (status == NOERROR && Holds(buffers[which])) status = EmitBuffered(buffers[which], emit);
  if (status == NOERROR) status = EmitBuffered(field, emit);
  for (int i = 0; i < events.count && status == NOERROR; ++i)
    status = EmitJavaScript(events.scripts[i], ctx);
  if (status == NOERROR && Holds(buffers[kBufferHtml]))
    status = EmitBuffered(buffers[kBufferHtml], emit);
  if (status == NOERROR && bracket) {
    // After the end record an empty text record in the item's default style closes the insertion.
    status = EmitEndRecord(bracketed, 0, emit);
    if (status == NOERROR && item != nullptr && item->state != nullptr)
      status = EmitTextRecord("", 0, item->state->defaultTextHeader, emit);
  }

  // The note: the LotusScript module, then the name's registration.
  const auto n = static_cast<WORD>(std::strlen(name));
  char module_name[kFieldNameLimit + 16];
  std::snprintf(module_name, sizeof module_name, "$$%s", name);
  if (status == NOERROR && module != nullptr && note != NULLHANDLE) {
    // For a field Total the items are $Total_O and $$Total. Both are deleted first because
    // appending does not replace an item of the same name; the results are ignored, as the items
    // may well not exist.
    char old_name[kFieldNameLimit + 16];
    std::snprintf(old_name, sizeof old_name, "$%s_O", name);
    ItemDelete(note, old_name, static_cast<WORD>(std::strlen(old_name)));
    ItemDelete(note, module_name, static_cast<WORD>(std::strlen(module_name)));
    status = ItemAppend(note, kModuleFlags, module_name, static_cast<WORD>(std::strlen(module_name)),
                        TYPE_TEXT, module, module_length);
  }
  if (module != nullptr) QV_FREE(ctx->session, module);
  // Registration waits until the records and the module are in place, so a failed insertion does
  // not leave its name in the note.
  if (status == NOERROR && registered) {
    status = ItemTextListAppend(note, kFieldsItem, name, n, 0);
    // This item without a value is what ItemPresent finds next time, so a second insertion of the
    // same name gets a number.
    if (status == NOERROR) status = ItemAppend(note, kPlaceholderFlags, name, n, 0, nullptr, 0);
    if (status != NOERROR && module != nullptr)
      ItemDelete(note, module_name, static_cast<WORD>(std::strlen(module_name)));
  }
  return status;
}

}  // namespace qv
