// The dispatch tables of the stream and hotspot renderers, built at compile
// time from the one list of elements (render/elements.def): one arm per
// signature slot, SkipArm where the list has no row.
#include "render/element.h"

namespace qv {
namespace {

struct ArmTable {
  ElementArm arms[kElementSlots];
};

enum class Column { kStream, kHotspot };

// A second row for one signature stops the compilation here.
constexpr ArmTable BuildArms(Column column) {
  ArmTable t{};
  for (ElementArm& arm : t.arms) arm = nullptr;
#define QV_ELEMENT(signature, stream_arm, hotspot_arm)                              \
  if (t.arms[ElementSlot(signature)] != nullptr) throw "two rows of one signature"; \
  t.arms[ElementSlot(signature)] = column == Column::kStream ? stream_arm : hotspot_arm;
#include "render/elements.def"
#undef QV_ELEMENT
  for (ElementArm& arm : t.arms) {
    if (arm == nullptr) arm = SkipArm;
  }
  return t;
}

constexpr ArmTable kStreamArms = BuildArms(Column::kStream);
constexpr ArmTable kHotspotArms = BuildArms(Column::kHotspot);

}  // namespace

ElementArm StreamArmOf(WORD signature) { return kStreamArms.arms[ElementSlot(signature)]; }
ElementArm HotspotArmOf(WORD signature) { return kHotspotArms.arms[ElementSlot(signature)]; }

}  // namespace qv
