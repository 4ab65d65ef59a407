// The table and cell methods of a chunk: HTML attributes, cell colours and
// borders, and the property texts of a table or another target. Each is
// one run of the editing frame with its action code; the getters answer
// in the session's message buffer.
#include <cctype>
#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "chunk/edit_frame.h"
#include "chunk/lookup_tables.h"
#include "chunk/table_op_arms.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "item/target_types.h"
#include "options/colors.h"
#include "platform/status.h"
#include "records/action_codes.h"

namespace qv {
namespace {

// Clears the error code, length word and text together, so a getter that returns early or whose
// run writes nothing answers with an empty string. The pointer is the session's own buffer: the
// caller does not free it, and the next call that uses the buffer replaces the text.
char* EmptyMessage(VexilRTChunk* chunk) {
  chunk->errorCode = 0;
  chunk->session->messageWord = 0;
  chunk->session->messageBuffer[0] = '\0';
  return chunk->session->messageBuffer;
}

// The first character of a border text, 'N' for none.
char BorderCode(const char* text) { return text != nullptr && text[0] != '\0' ? text[0] : 'N'; }

}  // namespace

char* VexilRTChunk::GetHTMLValue(const char* attribute, const char* element_kind) {
  char* out = EmptyMessage(this);
  const int kind = HtmlAttributeKind(attribute);
  // A negative kind means an unknown attribute: the empty text is the answer and no run is made.
  if (kind < 0) return out;
  RunEditFrame(this, kActionGetHTMLValue, static_cast<DWORD>(kind),
               static_cast<DWORD>(HtmlElementKind(element_kind)), 0, 0, attribute, nullptr);
  return out;
}

WORD VexilRTChunk::SetHTMLValue(const char* attribute, const char* value,
                                const char* element_kind) {
  const int kind = HtmlAttributeKind(attribute);
  // An unknown attribute is skipped as success, with no run and the chunk's status left as it was.
  if (kind < 0) return NOERROR;
  return RunEditFrame(this, kActionSetHTMLValue, static_cast<DWORD>(kind),
                      static_cast<DWORD>(HtmlElementKind(element_kind)), 0, 0, attribute,
                      value != nullptr ? value : "");
}

// A palette index other than 0 wins: the RGB value is then sent as 0. A text that does not parse
// is refused before the run.
WORD VexilRTChunk::SetCellColor(const char* colour) {
  WORD index = 0;
  DWORD rgb = 0;
  WORD flags = 0;
  if (ParseColorValue(colour, &index, &rgb, &flags) != NOERROR) return kStatusBadArgument;
  // The colour travels as numbers 2 (palette index) and 3 (RGB value).
  return RunEditFrame(this, kActionSetCellColor, flags, index, index == 0 ? rgb : 0, 0, colour,
                      nullptr);
}

WORD VexilRTChunk::SetCellBorders(const char* top, const char* bottom, const char* left,
                                  const char* right) {
  // The order is top, bottom, left, right and the letter case is kept: "Single", null, "Double"
  // and "" give "SNDN".
  const char code[5] = {BorderCode(top), BorderCode(bottom), BorderCode(left), BorderCode(right),
                        '\0'};
  return RunEditFrame(this, kActionSetCellBorders, 0, 0, 0, 0, code, nullptr);
}

char* VexilRTChunk::GetCellBorder(const char* side) {
  char* out = EmptyMessage(this);
  DWORD number = 0;
  // The first letter decides, in either case, so "left" and "L" both give 1. A null or other text
  // still runs, with number 0. The cast is needed because toupper is undefined for negative char
  // values.
  switch (side != nullptr ? std::toupper(static_cast<unsigned char>(side[0])) : 0) {
    case 'L': number = 1; break;
    case 'R': number = 2; break;
    case 'T': number = 3; break;
    case 'B': number = 4; break;
    default: break;
  }
  RunEditFrame(this, kActionGetCellBorder, number, 0, 0, 0, nullptr, nullptr);
  return out;
}

char* VexilRTChunk::GetTableProperties(const char* property) {
  return GetTableProperties(EnumValueIndex(kPropertyRowTable, property), 0, nullptr);
}

char* VexilRTChunk::GetTableProperties(WORD code, int flag, const char* sub_definition) {
  char* out = EmptyMessage(this);
  session->scratch1[0] = session->scratch2[0] = session->scratch3[0] = '\0';
  AlterRichText(kActionGetTableProperties, code, static_cast<DWORD>(flag), 0, 0, nullptr, nullptr,
                sub_definition, nullptr);
  // Having no target is not a failure for this getter; the caller gets the empty text. Other
  // failures stay in the status word.
  if (status == kStatusNoTarget) status = NOERROR;
  return out;
}

char* VexilRTChunk::GetTargetProperties(const char* target_type, const char* property) {
  char* out = EmptyMessage(this);
  const WORD type = target_type != nullptr ? TargetTypeFromPrefix(target_type) : 0;
  const bool named = property != nullptr && property[0] != '\0';
  const WORD index = EnumValueIndex(type, named ? property : nullptr);
  RunEditFrame(this, kActionGetTargetProperties, index, type, 0, 0, nullptr, nullptr);
  if (!named) return out;
  // Only the named property's value, read from the keyed text.
  std::string key(property);
  key += '=';
  // Copied out first, because the value found in it is written back over the same buffer.
  const std::string text(out, session->messageWord);
  char value[kOptionValueBufferSize] = {};
  if (GetOptionValue(text.c_str(), key.c_str(), value) == 0) value[0] = '\0';
  const size_t n = std::strlen(value);
  // n + 1 takes the terminator along; the length word is then set to match the shorter text.
  std::memcpy(out, value, n + 1);
  session->messageWord = static_cast<WORD>(n);
  return out;
}

}  // namespace qv
