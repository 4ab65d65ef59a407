// ConvertImageMap: the areas of an HTML map as the hotspots of the graphic
// the import queued last.
//
// Contract: only the map's own area children count (nothing below them,
// nothing below other children). The areas with an href form one image
// map, opened by the first one the builder takes and closed by the last one
// (a map whose last area was refused is closed here), queued right behind
// the picture at the queue's cursor, so that a mapped picture in a table
// cell keeps its hotspots, and the text after it, in that cell. Areas with
// only a click script add nothing: no script hook of the host takes them
// over.
#include <strings.h>

#include <cstring>

#include "htmlimport/images.h"
#include "htmlimport/tree_lookups.h"
#include "builders/image_map.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/signatures.h"

namespace qv {
namespace {

constexpr WORD kNoRecordYet = 1028;
constexpr WORD kMapVersion = 1;

bool IsArea(const HtmlNode* node) {
  return node->kind == HtmlNodeKind::kElement && node->name != nullptr &&
         strcasecmp(node->name, "area") == 0;
}

bool IsLinkArea(const HtmlNode* node) {
  return IsArea(node) && FindHTMLAttribute(node, "href") != nullptr;
}

}  // namespace

WORD ConvertImageMap(RTActionContext* action, HTMLImport* import, const char* map_name,
                     int* built) {
  if (built != nullptr) *built = 0;
  if (action == nullptr || import == nullptr || map_name == nullptr || import->document == nullptr ||
      import->document->root == nullptr)
    return 0;
  HtmlNode* map =
      FindElementWithAttribute(import->document->root->first, "map", "name", map_name, 0);
  if (map == nullptr) return 0;
  // The last area with an href closes the map.
  const HtmlNode* last = nullptr;
  for (const HtmlNode* c = map->first; c != nullptr; c = c->next)
    if (IsLinkArea(c)) last = c;
  if (last == nullptr) return 0;

  const char* options = import->optionText != nullptr ? import->optionText : "";
  WORD status = 0;
  bool open = false;
  for (const HtmlNode* c = map->first; c != nullptr; c = c->next) {
    if (!IsLinkArea(c)) continue;
    if (built != nullptr) *built = 1;
    if (import->queueHead == nullptr) {
      // Nothing queued yet that the area could belong to.
      status = kNoRecordYet;
      continue;
    }
    const bool is_last = c == last;
    status = static_cast<WORD>(BuildImageMap(
        GetHTMLAttributeValue(c, "shape"), GetHTMLAttributeValue(c, "coords"),
        GetHTMLAttributeValue(c, "href"), GetHTMLAttributeValue(c, "id"),
        GetHTMLAttributeValue(c, "target"), open ? 0 : 1, is_last ? 1 : 0, options, action));
    if (status != 0) continue;  // refused: nothing was queued
    open = !is_last;
  }
  // The last area was refused while the map stands open.
  if (open) status = static_cast<WORD>(EmitEndRecord(SIG_CD_MAPELEMENT, kMapVersion, &action->emit));
  return status;
}

}  // namespace qv
