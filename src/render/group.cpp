// The arms of BEGIN and END records: the renderer's recursion. A BEGIN/END
// group renders its contents through a nested stream-renderer call with the
// enclosed signature as its datatype; layers, hotspots and field groups go
// to their own renderers' group arms. Groups nested deeper than
// kRenderNestingLimit calls are rendered flat in the caller's loop.
#include "LSXLsiSession.h"
#include "platform/task.h"
#include "records/signatures.h"
#include "render/element.h"
#include "render/open_elements.h"
#include "render/render_output.h"
#include "render/stream.h"
#include "render/text_runs.h"

namespace qv {
namespace {

// The groups whose call also ends behind the END of an enclosed text run.
bool EndsAtTextEnd(WORD dt) {
  return dt == SIG_CD_TABLEBEGIN || dt == SIG_CD_PRETABLEBEGIN || dt == SIG_CD_V4HOTSPOTBEGIN;
}

}  // namespace

Next BeginArm(ElementCall& c) {
  XMLProperties* p = c.p;
  RTRecordNode* node = p->current_node;
  RTRecordNode* next = node->next;
  const WORD e = EnclosedSignature(node);
  if (next == nullptr) {
    p->current_node = nullptr;
    return Next::kGoOn;
  }
  // An empty group: in a nested call it ends the call.
  if (next->signature == SIG_CD_END) {
    p->current_node = next->next;
    return c.level == 0 ? Next::kGoOn : Next::kReturn;
  }
  // The groups of a text run, a rule or a pre-table record are rendered in
  // this loop.
  if (e == SIG_CD_PRETABLEBEGIN || e == SIG_CD_HRULE || IsText(e)) {
    p->current_node = next;
    return Next::kGoOn;
  }
  // Hostile nesting: the group is rendered flat in this loop.
  if (c.level + 1 > kRenderNestingLimit) return RenderFlat(c, "groups");
  if (e == SIG_CD_LAYER && !RenderOptionOn(p, ropt::StandardFontTags)) return LayerArm(c);
  if (e == SIG_CD_LAYER) {
    ++p->stream.layer_depth;
  } else if (IsHotspotBegin(e)) {
    return WrappedHotspotArm(c);
  } else if (e == SIG_CD_FIELD || e == SIG_CD_EMBEDDEDCTL) {
    return FieldGroupArm(c);
  }
  p->current_node = next;
  const STATUS st = PrXMLStr(p, e, static_cast<WORD>(c.level + 1), kRenderFull);
  if (st != 0) {
    c.status = st;
    return Next::kGoOn;
  }
  const RTRecordNode* cur = p->current_node;
  if (cur == nullptr) return Next::kGoOn;
  if (EndsCallersConstruct(c, cur)) return Next::kReturn;
  if (c.dt != 0 && c.level > 0 && EndsAtTextEnd(c.dt) && cur->prev != nullptr &&
      cur->prev->signature == SIG_CD_END && EnclosedSignature(cur->prev) == SIG_CD_TEXT) {
    return Next::kReturn;
  }
  return Next::kGoOn;
}

Next EndArm(ElementCall& c) {
  XMLProperties* p = c.p;
  RTRecordNode* node = p->current_node;
  const WORD e = EnclosedSignature(node);
  if (e == SIG_CD_HRULE || IsText(e) || e == SIG_CD_PRETABLEBEGIN) {
    p->current_node = node->next;
    if (c.level >= 2 && (EndsAtTextEnd(c.dt) || IsHotspotBegin(c.dt))) return Next::kReturn;
    return Next::kGoOn;
  }
  if (e == SIG_CD_LAYER) {
    // The layer renderer closes its div and what its content left open.
    if (p->stream.layer_depth > 0) --p->stream.layer_depth;
    if (!RenderOptionOn(p, ropt::StandardFontTags) && c.level > 0) {
      p->current_node = node->next;
      return Next::kReturn;
    }
  }
  p->current_node = node->next;
  RTRecordNode* next = p->current_node;
  if (c.level > 0 && c.dt != 0 && next != nullptr) {
    // A section's END takes the empty text run behind it along.
    if (e == SIG_CD_BAR && next->signature == SIG_CD_TEXT && next->length == kTextHeaderSize) {
      p->current_node = next->next;
    }
    if (EndMatches(node, c.dt)) return Next::kReturn;
  }
  return Next::kGoOn;
}

Next RenderFlat(ElementCall& c, const char* what) {
  XMLProperties* p = c.p;
  RTRecordNode* node = p->current_node;
  if (!p->stream.nesting_flattened) {
    TaskLogMessage("PrXMLStr: %s nested deeper than %d at record %lu rendered flat", 0, what,
                   static_cast<int>(kRenderNestingLimit),
                   static_cast<unsigned long>(node->recordNumber));
    p->stream.nesting_flattened = 1;
  }
  p->current_node = node->next;
  return Next::kGoOn;
}

bool EndMatches(const RTRecordNode* n, WORD dt) {
  return n != nullptr && n->signature == SIG_CD_END && IsMatchingSignature(dt, EnclosedSignature(n));
}

bool EndsCallersConstruct(const ElementCall& c, const RTRecordNode* node) {
  return c.level > 0 && c.dt != 0 && node != nullptr && EndMatches(node->prev, c.dt);
}

}  // namespace qv
