// The anchor renderer: an anchor record (0xFFCB, a named place in the
// text) becomes an empty div whose id is the anchor's name, so that links
// inside the document can lead to it. The name is read within its record.
#include "records/layouts.h"
#include "records/signatures.h"
#include "render/element.h"
#include "render/render_output.h"
#include "render/start_tag.h"
#include "render/text_writers.h"

namespace qv {
Next AnchorArm(ElementCall& c) {
  XMLProperties* p = c.p;
  RTRecordNode* node = p->current_node;
  DWORD length = AnchorView(node).datalength();
  const DWORD avail =
      node->length > layout::CDANCHOR::kSize ? node->length - layout::CDANCHOR::kSize : 0;
  if (length > avail) length = avail;
  StartTag tag(p, "div", node);
  tag.OpenAttribute("id", '"');
  if (length > 0) tag.ValueText(node->data + layout::CDANCHOR::kSize, length, 0, 0);
  tag.CloseAttribute();
  if (tag.Write()) OutText(p, "</div>");
  p->current_node = node->next;
  return Next::kGoOn;
}

}  // namespace qv
