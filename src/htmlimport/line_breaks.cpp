// Line breaks, definition-list breaks, horizontal rules and link ends of the
// body walk, and the small queue helpers the inline element actions share.
//
// Contract: a line break inside a paragraph is a one-character text run
// holding NUL; past kLineBreakParagraphBytes queued bytes a br ends the
// paragraph instead (paragraph record, reference to the current
// definition, empty run). A rule is the 16-byte rule record between two
// empty runs. Each status goes into stepStatus; nothing stops the walk.
#include <strings.h>

#include <cstring>

#include "VexilRTItem.h"
#include "htmlimport/element_records.h"
#include "htmlimport/import_queue.h"
#include "htmlimport/inline_elements.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "records/signatures.h"

namespace qv {

namespace {

// The rule record the import writes: full width, a 25-twip bar, colours
// left to the reader.
constexpr DWORD kRuleFlags = 13;
constexpr WORD kRuleWidth = 100;
constexpr WORD kRuleHeight = 25;
constexpr WORD kRuleNoColor = 0xFFFF;

bool Named(const HtmlNode* n, const char* name) {
  return n != nullptr && n->kind == HtmlNodeKind::kElement && n->name != nullptr &&
         strcasecmp(n->name, name) == 0;
}
bool BreaksParagraph(const HtmlNode* n) {
  return n != nullptr && n->kind == HtmlNodeKind::kElement && n->tag != nullptr &&
         (n->tag->model & html_model::kParagraphBlock) != 0;
}

void Put16(BYTE* r, DWORD at, WORD v) { std::memcpy(r + at, &v, sizeof v); }
void Put32(BYTE* r, DWORD at, DWORD v) { std::memcpy(r + at, &v, sizeof v); }

void QueueRun(RTActionContext* action, HTMLImport* import, const char* text, DWORD length) {
  NoteImportStep(import, AppendTextRun(text, length, ImportTextHeader(action, import), import));
}

// A br where the paragraph ends anyway: the last child of a div, of a span
// that is the last child of a div, or before a paragraph-breaking block.
bool SoftEnd(const HtmlNode* node) {
  const HtmlNode* parent = node->parent;
  const bool last = node->next == nullptr;
  if (last && Named(parent, "span") && parent->next == nullptr && Named(parent->parent, "div"))
    return true;
  if (last && Named(parent, "div")) return true;
  return BreaksParagraph(node->next);
}

}  // namespace

BYTE* ImportTextHeader(RTActionContext* action, HTMLImport* import) {
  return element_records::TextHeader(action, import);
}

void NoteImportStep(HTMLImport* import, STATUS status) { element_records::Note(import, status); }

STATUS QueueImportRecord(RTActionContext* action, HTMLImport* import, const void* record,
                         WORD signature, DWORD length) {
  return element_records::Queue(action, import, record, signature, length);
}

void ConvertLineBreak(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  import->stepStatus = 0;
  if (import->queuedTextBytes > kLineBreakParagraphBytes) {
    const BYTE paragraph[2] = {static_cast<BYTE>(SIG_CD_PARAGRAPH), 2};
    NoteImportStep(import,
                   QueueImportRecord(action, import, paragraph, SIG_CD_PARAGRAPH, sizeof paragraph));
    BYTE reference[layout::CDPABREFERENCE::kSize] = {
        static_cast<BYTE>(SIG_CD_PABREFERENCE), static_cast<BYTE>(layout::CDPABREFERENCE::kSize)};
    const WORD id =
        import->currentParagraphId != 0 ? import->currentParagraphId : import->baseParagraphId;
    Put16(reference, layout::CDPABREFERENCE::kPABIDAt, id);
    NoteImportStep(import, QueueImportRecord(action, import, reference, SIG_CD_PABREFERENCE,
                                             sizeof reference));
    QueueRun(action, import, "", 0);
    import->queuedTextBytes = 0;
    return;
  }
  if (SoftEnd(node)) {
    const ImportRecord* at = import->queueCursor;
    if (at != nullptr && !IsText(at->signature)) QueueRun(action, import, "", 0);
    return;
  }
  QueueRun(action, import, "", 1);
}

void ConvertDefinitionListBreak(RTActionContext* action, HTMLImport* import, HtmlNode* /*node*/) {
  import->stepStatus = 0;
  QueueRun(action, import, "", 1);
}

void ConvertHorizontalRule(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  import->stepStatus = 0;
  const HtmlAttr* cls = FindHtmlAttr(node, "class");
  if (cls != nullptr && cls->value != nullptr && std::strncmp(cls->value, "RTSection", 9) == 0)
    return;
  QueueRun(action, import, "", 0);
  namespace R = layout::CDHRULE;
  BYTE rule[R::kSize] = {};
  Put16(rule, layout::WSIG::kSignatureAt, SIG_CD_HRULE);
  Put16(rule, layout::WSIG::kLengthAt, static_cast<WORD>(R::kSize));
  Put32(rule, R::kFlagsAt, kRuleFlags);
  Put16(rule, R::kWidthAt, kRuleWidth);
  Put16(rule, R::kHeightAt, kRuleHeight);
  Put16(rule, R::kColorAt, kRuleNoColor);
  Put16(rule, R::kGradientColorAt, kRuleNoColor);
  NoteImportStep(import, QueueImportRecord(action, import, rule, SIG_CD_HRULE, sizeof rule));
  QueueRun(action, import, "", 0);
}

void ConvertLinkEnd(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  // A named anchor inside an open link leaves the link open.
  if (import->linkElement != nullptr && import->linkElement != node) return;
  import->linkElement = nullptr;
  if (import->linkOpen != 0) {
    // A file hotspot ends with the end record of its own hotspot form (the
    // one renderers look for to step over an attachment); links end with
    // the V4 hotspot end.
    if (action != nullptr && import->fileHotspotOpen != 0) {
      const BYTE end[2] = {static_cast<BYTE>(SIG_CD_HOTSPOTEND), 2};
      STATUS status = EmitRecord(end, SIG_CD_HOTSPOTEND, sizeof end, &action->emit);
      if (status == NOERROR) status = EmitEndRecord(SIG_CD_V4HOTSPOTEND, 0, &action->emit);
      NoteImportStep(import, status);
    } else if (action != nullptr) {
      NoteImportStep(import, EmitHotspotEnd(&action->emit, SIG_CD_V4HOTSPOTEND));
    }
    QueueRun(action, import, "", 0);
    import->linkOpen = 0;
  }
  import->fileHotspotOpen = 0;
  // A file link's own drawn icon stands for the file icons inside that
  // link only; a later link's icon pictures convert again.
  import->attachmentIconWanted = 0;
  import->fontColorText[0] = '\0';
  import->suppressText = 0;
}

}  // namespace qv
