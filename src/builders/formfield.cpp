// The field inserter.
#include "builders/formfield.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "VexilRTItem.h"
#include "builders/fontmask.h"
#include "core/optstring.h"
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

constexpr int kBufferField = 0;
constexpr int kBufferExtField = 1;
constexpr int kBufferExtFormat = 2;
constexpr int kBufferControl = 3;
constexpr int kBufferHtml = 4;

// Field record (host form): font id, the lengths of its variable parts and
// where they begin.
constexpr DWORD kFieldFormulaLengthsAt[] = {24, 26, 30};  // default, translation, validation
constexpr DWORD kFieldTailLengthsAt[] = {34, 36};          // description, choices
constexpr DWORD kFieldFixed = 40;
constexpr WORD kPlaceholderFlags = 0x0100;
constexpr char kFieldsItem[] = "$Fields";

void Put16(BYTE* r, DWORD at, WORD v) {
  r[at] = static_cast<BYTE>(v & 0xFF);
  r[at + 1] = static_cast<BYTE>(v >> 8);
}

WORD RecordLength(const void* buffer) { return LoadWord(static_cast<const BYTE*>(buffer) + 2); }
bool Holds(const void* buffer) { return buffer != nullptr && LoadWord(buffer) != 0; }

// Emits the record of a buffer padded to an even length.
STATUS EmitBuffered(void* buffer, RTEmitState* emit) {
  auto* r = static_cast<BYTE*>(buffer);
  DWORD length = RecordLength(r);
  if (length & 1) r[length++] = 0;
  return EmitRecord(r, LoadWord(r), length, emit);
}

DWORD NameAt(const BYTE* field) {
  DWORD at = kFieldFixed;
  for (DWORD l : kFieldFormulaLengthsAt) at += LoadWord(field + l);
  return at;
}

bool ItemPresent(NOTEHANDLE note, const char* name) {
  return NSFItemInfo(note, name, 0, nullptr, nullptr, nullptr, nullptr) == NOERROR;
}

// The first name of the note's free ones: name with 1, 2 ... 9999 (after an
// underscore when the name ends in a digit); the last one tried when none is.
void FreeFieldName(NOTEHANDLE note, const char* name, char* out, size_t size) {
  const size_t n = std::strlen(name);
  const bool digit = n > 0 && std::isdigit(static_cast<unsigned char>(name[n - 1]));
  for (int i = 1; i <= kFieldNameTries; ++i) {
    std::snprintf(out, size, digit ? "%.*s_%d" : "%.*s%d", static_cast<int>(kFieldNameLimit), name,
                  i);
    if (!ItemPresent(note, out)) return;
  }
}

// Rewrites the field record's name part; description and choices move.
void RenameField(BYTE* field, const char* name) {
  const DWORD at = NameAt(field);
  const WORD old_length = LoadWord(field + layout::CDFIELD::kNameLengthAt);
  DWORD tail = 0;
  for (DWORD l : kFieldTailLengthsAt) tail += LoadWord(field + l);
  const auto new_length = static_cast<WORD>(std::strlen(name));
  std::memmove(field + at + new_length, field + at + old_length, tail);
  std::memcpy(field + at, name, new_length);
  Put16(field, layout::CDFIELD::kNameLengthAt, new_length);
  Put16(field, 2, static_cast<WORD>(at + new_length + tail));
}

}  // namespace

STATUS InsertFormField(const char* field_name, const char* font_spec, int bracket,
                       const char* mode, RTActionContext* ctx,
                       void* const buffers[kFieldWorkBuffers]) {
  if (ctx == nullptr || buffers == nullptr || !Holds(buffers[kBufferField])) return NOERROR;
  RTEmitState* emit = &ctx->emit;
  VexilRTItem* item = emit->item;
  const NOTEHANDLE note = item != nullptr ? item->noteHandle : NULLHANDLE;
  auto* field = static_cast<BYTE*>(buffers[kBufferField]);
  const WORD bracketed = Holds(buffers[kBufferControl]) ? SIG_CD_EMBEDDEDCTL : SIG_CD_FIELD;

  if (bracket) EmitBeginRecord(bracketed, 0, emit);
  for (int which : {kBufferControl, kBufferExtFormat, kBufferExtField})
    if (Holds(buffers[which])) EmitBuffered(buffers[which], emit);

  // The name, made the note's own.
  char name[kFieldNameLimit + 8] = {};
  if (field_name != nullptr) {
    std::snprintf(name, sizeof name, "%.*s", static_cast<int>(kFieldNameLimit), field_name);
  } else {
    const WORD n = LoadWord(field + layout::CDFIELD::kNameLengthAt);
    std::snprintf(name, sizeof name, "%.*s", static_cast<int>(n < kFieldNameLimit ? n : kFieldNameLimit),
                  reinterpret_cast<const char*>(field + NameAt(field)));
  }
  const bool modify = mode != nullptr && EqualsNoCase(mode, "Modify");
  const bool raw = mode != nullptr && EqualsNoCase(mode, "Raw");
  if (!modify && note != NULLHANDLE) {
    if (ItemPresent(note, name) && !raw) {
      char free_name[sizeof name];
      FreeFieldName(note, name, free_name, sizeof free_name);
      std::memcpy(name, free_name, sizeof name);
    }
    const WORD stored = LoadWord(field + layout::CDFIELD::kNameLengthAt);
    if (stored != std::strlen(name) ||
        std::memcmp(field + NameAt(field), name, stored) != 0)
      RenameField(field, name);
    const auto n = static_cast<WORD>(std::strlen(name));
    ItemTextListAppend(note, kFieldsItem, name, n, 0);
    ItemAppend(note, kPlaceholderFlags, name, n, 0, nullptr, 0);
  }

  if (font_spec != nullptr && item != nullptr && item->state != nullptr) {
    BYTE font[4];
    std::memcpy(font, item->state->defaultTextHeader + 4, sizeof font);
    if (font_spec[0] != '\0') {
      RTFontSpec spec;
      if (ParseFontSpec(font_spec, nullptr, item, &spec) == NOERROR)
        CopyFontAttributes(font, nullptr, nullptr, &spec.font[0], &spec.given[0]);
    }
    std::memcpy(field + layout::CDFIELD::kFontIDAt, font, sizeof font);
  }

  const STATUS last = EmitBuffered(field, emit);
  if (last == NOERROR && Holds(buffers[kBufferHtml])) EmitBuffered(buffers[kBufferHtml], emit);
  if (bracket) {
    EmitEndRecord(bracketed, 0, emit);
    if (item != nullptr && item->state != nullptr)
      EmitTextRecord("", 0, item->state->defaultTextHeader, emit);
  }
  return NOERROR;
}

}  // namespace qv
