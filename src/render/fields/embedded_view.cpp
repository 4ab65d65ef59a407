// ProcessXMLEmbeddedView: an embedded view as a box with a header row of
// its shown columns' titles.
#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "options/view_design.h"
#include "platform/nsf.h"
#include "records/layouts.h"
#include "records/signatures.h"
#include "render/fields/embedded.h"
#include "render/fields/embedded_box.h"
#include "render/render_output.h"
#include "render/start_tag.h"
#include "render/text_writers.h"

namespace qv {
namespace {

// Hotspot begin records: the type at 4, the data length at 12, the data
// (the view's name) at 16.
constexpr WORD kTypeEmbeddedView = 19;
// Embedded-view records (0xFFED): flags at 4, a single category at 12.
constexpr DWORD kFlagMargin = 0x100;

bool EndsView(WORD sig) {
  return IsHotspotEnd(sig) || IsTableCell(sig) || IsTableEnd(sig);
}

// Writes an LMBCS text of the note as element or attribute text.
void WriteEscaped(XMLProperties* p, const char* text, DWORD length) {
  if (length > 0) WriteTextAsHtml(p, text, length, 1, 0, 0, 0, 0);
}

}  // namespace

STATUS ProcessXMLEmbeddedView(XMLProperties* p, WORD datatype) {
  (void)datatype;
  if (p == nullptr || p->current_node == nullptr) return 0;
  const RTRecordNode* begin = p->current_node;
  if ((begin->signature != SIG_CD_HOTSPOTBEGIN && begin->signature != SIG_CD_V4HOTSPOTBEGIN) ||
      HotspotBeginView(begin).type() != kTypeEmbeddedView) {
    return 0;
  }
  // The name: the hotspot's data, bounded by the record and the name limit.
  DWORD length = HotspotBeginView(begin).data_length();
  if (begin->data == nullptr || begin->length <= layout::CDHOTSPOTBEGIN::kSize) return 0;
  if (length > begin->length - layout::CDHOTSPOTBEGIN::kSize)
    length = begin->length - layout::CDHOTSPOTBEGIN::kSize;
  if (length > kViewNameLimit) length = kViewNameLimit;
  if (length == 0) return 0;
  if (TraceEnabled(kTraceSteps)) EngineTrace(kTraceSteps, "ProcessXMLEmbeddedView - IN");
  char name[kViewNameLimit + 1];
  std::memcpy(name, begin->data + layout::CDHOTSPOTBEGIN::kSize, length);
  name[length] = '\0';
  DBHANDLE db = NULLHANDLE;
  if (p->item != nullptr && p->item->noteHandle != NULLHANDLE) {
    NoteGetInfo(p->item->noteHandle, _NOTE_DB, &db);
  }
  ViewColumnInfo* columns = ReadViewDesign(p->session, db, name, nullptr, 0);
  if (columns == nullptr) return kViewNotFound;

  const RTRecordNode* view = nullptr;
  const RTRecordNode* placeholder = nullptr;
  const RTRecordNode* border = nullptr;
  for (const RTRecordNode* n = begin->next; InRun(p, n) && !EndsView(n->signature); n = n->next) {
    if (n->signature == SIG_CD_EMBEDDEDVIEW && view == nullptr) view = n;
    if (n->signature == SIG_CD_PLACEHOLDER) placeholder = n;
    if (n->signature == SIG_CD_BORDERINFO) border = n;
  }
  if (view == nullptr) {
    FreeViewColumnList(p->session, columns);
    return 0;
  }
  MoveCursorToEnd(p);
  StartTag tag(p, "div", begin);
  // One value attribute of the hotspot's texts, one style attribute.
  bool value = false;
  for (const RTRecordNode* n = begin->next; InRun(p, n) && !EndsView(n->signature); n = n->next) {
    if (!IsText(n->signature) || n->data == nullptr || n->length <= layout::CDTEXT::kSize) continue;
    if (!value) tag.OpenAttribute("value", '"');
    value = true;
    tag.ValueText(n->data + layout::CDTEXT::kSize, n->length - layout::CDTEXT::kSize, 1, 0);
  }
  if (value) tag.CloseAttribute();
  if (placeholder != nullptr) WritePlaceholderStyle(p, tag, placeholder, border);
  tag.Write();
  OutText(p,
          "<table style='border:none;padding:0;border-spacing:0;width:100%;"
          "border-collapse:collapse;'><tr>");
  if (EmbeddedViewView(view).flags() & kFlagMargin) {
    // An EPUB page carries the shade in the style (XHTML 1.1 has no bgcolor).
    const char* space = p->nbsp_text != nullptr ? p->nbsp_text : "&nbsp;";
    if (RenderOptionOn(p, ropt::EPubPage)) {
      OutFormat(p,
                "<td width='10' style='border-right:1px solid grey;border-bottom:2px solid grey;"
                "background-color:#e0ffbf;'>%s</td>",
                space);
    } else {
      OutFormat(p,
                "<td width='10' style='border-right:1px solid grey;border-bottom:2px solid grey;' "
                "bgcolor='#e0ffbf'>%s</td>",
                space);
    }
  }
  const ViewColumnInfo* c = columns;
  if (c != nullptr && EmbeddedViewView(view).restrict_formula_length() != 0) c = c->next;
  for (; c != nullptr; c = c->next) {
    // The header keeps its width and shade in every markup, as the margin
    // cell above does: both are formed here, not subject to the builder's
    // EPUB rule; an EPUB page carries the shade in the style.
    StartTag cell(p, "td", begin);
    char width[32];
    std::snprintf(width, sizeof width, " width='%u'", static_cast<unsigned>(c->width));
    cell.Formed(width);
    cell.StyleHere();
    cell.Style("border-right:1px solid grey;border-bottom:2px solid grey;");
    if (RenderOptionOn(p, ropt::EPubPage)) {
      cell.Style("background-color:#e0ffbf;");
    } else {
      cell.Formed(" bgcolor='#e0ffbf'");
    }
    cell.Write();
    WriteEscaped(p, c->title, static_cast<DWORD>(std::strlen(c->title)));
    OutText(p, "</td>");
  }
  OutText(p, "</tr></table>");
  FreeViewColumnList(p->session, columns);
  OutText(p, "</div>");
  p->stream.break_suppressed = 0;
  if (TraceEnabled(kTraceSteps)) EngineTrace(kTraceSteps, "ProcessXMLEmbeddedView - OUT");
  return 0;
}

}  // namespace qv
