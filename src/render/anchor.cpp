// The anchor renderer: an anchor record (0xFFCB, a named place in the
// text) becomes an empty div whose id is the anchor's name, so that links
// inside the document can lead to it. The name is read within its record.
#include "records/signatures.h"
#include "render/element.h"
#include "render/render_output.h"
#include "render/text_writers.h"

namespace qv {
namespace {

constexpr DWORD kAnchorNameOffset = 12;  // anchor: u16 name length at 4, name at 12

}  // namespace

Next AnchorArm(ElementCall& c) {
  XMLProperties* p = c.p;
  RTRecordNode* node = p->current_node;
  DWORD length = RecordWord(node, 4);
  const DWORD avail = node->length > kAnchorNameOffset ? node->length - kAnchorNameOffset : 0;
  if (length > avail) length = avail;
  OutText(p, "<div id=\"");
  if (length > 0) {
    WriteTextAsHtml(p, node->data + kAnchorNameOffset, length, 0, 0, 0, 0, 0);
  }
  OutText(p, "\"></div>");
  p->current_node = node->next;
  return Next::kGoOn;
}

}  // namespace qv
