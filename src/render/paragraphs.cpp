// Line breaks, empty paragraphs and the paragraph-break arm.
#include "render/element.h"
#include "render/paragraphs.h"

#include <cstring>

#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "render/render_output.h"
#include "render/sink/sink.h"
#include "render/start_tag.h"
#include "render/text_runs.h"

namespace qv {

namespace {
// The plain line break ("<br>" in HTML, "<br />" in the other markups, as
// its start tag writes it) put at the end of the text when it fits there;
// false (nothing written) when it does not, for the start tag to write it
// or fail as every write past the buffer does.
bool PutPlainBreak(XMLProperties* props) {
  if (props->output_buffer == nullptr || props->output_capacity < 2) return false;
  const bool html = props->markup_kind == kMarkupHtml;
  const DWORD n = html ? 4 : 6;
  const DWORD at = static_cast<DWORD>(props->output_cursor - props->output_buffer);
  if (n >= props->output_capacity - at) return false;
  return OutBytes(props, html ? "<br>" : "<br />", n);
}
}  // namespace

char* WriteLineBreak(XMLProperties* props, int clear_float, int tight) {
  if (props == nullptr) return nullptr;
  MoveCursorToEnd(props);
  if (props->stream.float_written && clear_float) {
    if (RenderOptionOn(props, ropt::LogImprovements)) ++props->stream.improvement_count;
    StartTag br(props, "br", props->current_node);
    br.SetEmptyEnd(StartTag::EmptyEnd::kTightUnlessHtml);
    if (RenderOptionOn(props, ropt::StandardFontTags)) {
      br.Attribute("clear", "all", '"');
    } else {
      br.StyleForm('"');
      br.Style("clear:both;");
      if (tight) br.Style("line-height:1px;");
    }
    br.Write(true);
    props->stream.float_written = 0;
  } else if (!tight && PutPlainBreak(props)) {
    // Written whole.
  } else {
    StartTag br(props, "br", props->current_node);
    br.SetEmptyEnd(StartTag::EmptyEnd::kUnlessHtml);
    if (tight) {
      br.StyleForm('"');
      br.Style("line-height:1px;");
    }
    br.Write(true);
  }
  return props->output_cursor;
}

int IsEmptyParagraph(const RTRecordNode* node) {
  if (node == nullptr) return 1;
  if (node->signature == SIG_CD_PABREFERENCE) node = node->next;
  for (; node != nullptr; node = node->next) {
    switch (node->signature) {
      case SIG_CD_PABDEFINITION:
      case SIG_CD_PABREFERENCE:
      case SIG_CD_PARAGRAPH:
      case SIG_CD_PABHIDE:
      case SIG_CD_PABFORMREF:
        return 1;
      case SIG_CD_TEXT:
      case SIG_CD_BIDI_TEXT: {
        if (node->length <= kTextHeaderSize || node->data == nullptr) break;
        if (!IsBlankText(node->data + kTextHeaderSize, node->length - kTextHeaderSize)) return 0;
        break;
      }
      case SIG_CD_BEGIN:
      case SIG_CD_END: {
        const WORD enclosed = EnclosedSignature(node);
        if (!IsText(enclosed)) return 0;
        break;
      }
      case SIG_CD_TEXTEFFECT:
      case SIG_CD_SPANBEGIN:
      case SIG_CD_SPANEND:
      case SIG_CD_BIDI_TEXTEFFECT:
      case SIG_CD_COLOR:
        break;
      default:
        return 0;
    }
  }
  return 1;
}

void RenderParagraphBreak(XMLProperties* props) {
  if (props->stream.break_pending) {
    props->stream.break_pending = 0;
    if (!props->stream.break_suppressed) WriteLineBreak(props, 0, 0);
    MarkCellLine(props);
    MoveCursorToEnd(props);
  }
  if (!props->stream.ignore_run) props->stream.break_pending = 1;
  if (props->current_node != nullptr) props->current_node = props->current_node->next;
}

bool OutputEndsWithLineBreak(const XMLProperties* props) {
  static const char* const kBreaks[] = {"<br>", "<br />", "<br clear=\"all\">",
                                        "<br clear=\"all\"/>", "<br style=\"clear:both;\">",
                                        "<br style=\"clear:both;\"/>"};
  for (const char* b : kBreaks) {
    if (OutputEndsWith(props, b)) return true;
  }
  return false;
}

Next ParagraphArm(ElementCall& c) {
  RenderParagraphBreak(c.p);
  return Next::kGoOn;
}

// A large paragraph's record: whether the text runs of the paragraph that
// follows are ignored.
Next LargeParagraphArm(ElementCall& c) {
  XMLProperties* p = c.p;
  RTRecordNode* node = p->current_node;
  p->stream.ignore_run = (LargeParagraphView(node).flags() & 1) ? 1 : 0;
  p->current_node = node->next;
  return Next::kGoOn;
}

}  // namespace qv
