// ProcessXMLButton: a button record as a disabled button element holding
// its caption and note.
#include <cstring>

#include "core/errhook.h"
#include "options/colors.h"
#include "records/layouts.h"
#include "records/signatures.h"
#include "render/fields/embedded.h"
#include "render/open_elements.h"
#include "render/render_output.h"
#include "render/text_runs.h"
#include "render/text_writers.h"

namespace qv {
namespace {

// Button records (0xFFAB): flags at 4, the font at 12, the caption from 16
// to the record's end.
constexpr WORD kButtonEdgeRounded = 0x1000;
// A colour record (0x00D2, 0x0072): flags and red, green, blue from 2.
constexpr DWORD kColourRecordLength = 8;

// The record's bytes when it is a colour record of the signature.
const BYTE* ColourRecordOf(const RTRecordNode* n, WORD sig) {
  if (n == nullptr || n->signature != sig || n->data == nullptr ||
      n->length < kColourRecordLength) {
    return nullptr;
  }
  return reinterpret_cast<const BYTE*>(n->data);
}

// Writes the note in italics ("<i>" only when no italic element is open).
void WriteNote(XMLProperties* p, const char* note) {
  if (IsElementOpen(p, "</i>", 0)) {
    OutText(p, note);
    return;
  }
  OutText(p, "<i>");
  OutText(p, note);
  OutText(p, "</i>");
}

}  // namespace

STATUS ProcessXMLButton(XMLProperties* p, WORD datatype) {
  (void)datatype;
  if (p == nullptr) return 0;
  if (TraceEnabled(kTraceSteps)) EngineTrace(kTraceSteps, "ProcessXMLButton - IN");
  p->side_cursor1 = p->side_buffer1;
  p->side_buffer1[0] = '\0';
  p->side_cursor2 = p->side_buffer2;
  p->side_buffer2[0] = '\0';
  MoveCursorToEnd(p);
  const RTRecordNode* node = p->current_node;
  if (node == nullptr || node->signature != SIG_CD_BUTTON) return 0;

  // The colour and face colour records among the two records after it.
  const BYTE* colour = nullptr;
  const BYTE* face = nullptr;
  const RTRecordNode* n = node->next;
  for (int k = 0; k < 2 && InRun(p, n); ++k, n = n->next) {
    if (colour == nullptr) colour = ColourRecordOf(n, SIG_CD_COLOR);
    if (face == nullptr) face = ColourRecordOf(n, SIG_CD_BACKGROUNDCOLOR);
  }
  if (TraceEnabled(kTraceSteps)) {
    EngineTrace(kTraceSteps, "ProcessXMLButton - About to check color value");
  }
  // Everything the button opens lies above this node of the stack.
  const OpenElementNode* saved = p->stream.open_elements;
  const DWORD at = OutputTextLength(p);
  FontRun run;
  run.font = ButtonView(node).font_id();
  run.colour = colour;
  run.button_colour = face;
  run.button_rounded = (ButtonView(node).flags() & kButtonEdgeRounded) != 0;
  // A record too short to hold its font gets no font markup.
  if (node->length >= layout::CDBUTTON::kSize) WriteFontTags(p, run);
  short symbols = 0;
  FontFaceName(p, FontFace(run.font), &symbols);
  p->stream.symbol_table = symbols;
  // Markup that repeats the markup right before it is taken back.
  const DWORD written = OutputTextLength(p) - at;
  if (face == nullptr && written > 0 && at >= written &&
      std::memcmp(p->output_buffer + at - written, p->output_buffer + at, written) == 0) {
    CutOutput(p, at);
    while (p->stream.open_elements != nullptr && p->stream.open_elements != saved) {
      WriteClosingTags(p, nullptr, 0, 0, 0, 0, 0);
    }
  }

  // The caption, bounded by the record; padding NULs at its end are not
  // line breaks of the caption.
  DWORD length = node->data != nullptr && node->length > layout::CDBUTTON::kSize
                     ? node->length - layout::CDBUTTON::kSize
                     : 0;
  const char* caption = length > 0 ? node->data + layout::CDBUTTON::kSize : "";
  while (length > 0 && caption[length - 1] == '\0') --length;
  const bool text_buttons = RenderOptionOn(p, ropt::TextButtons);
  if (text_buttons) OutText(p, "[");
  if (length > 0) WriteTextAsHtml(p, caption, length, 0, 0, 0, 1, 0);
  WriteNote(p, length > 0 ? " (disabled)" : "(disabled button)");
  p->stream.pending_note_text[0] = '\0';
  if (text_buttons) OutText(p, "]");
  p->stream.symbol_table = 0;

  // Only what the button's markup pushed is closed: an element opened
  // before it (a cell, a list item, a link) stays open.
  while (p->stream.open_elements != nullptr && p->stream.open_elements != saved) {
    if (!WriteClosingTags(p, nullptr, 1, 0, 0, 0, 0)) break;
  }
  MoveCursorToEnd(p);
  if (TraceEnabled(kTraceSteps)) EngineTrace(kTraceSteps, "ProcessXMLButton - OUT");
  return 0;
}

}  // namespace qv
