// The hotspot renderer's state in the render context
// (XMLProperties::hotspot), owned by render/hotspots/hotspot.cpp and shared with the
// section renderer that closes the sections opened inside hotspots. It lies
// in the working part: every field is zero at the start of a generation.
// Whether a hotspot's link element is still open is the stream's
// link_open (session/xmlprops_stream.h), which the text runs read too.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTRecordNode;

// Hotspots nest at most this deep: deeper begins share the last level.
constexpr WORD kHotspotLevelLimit = 49;

struct HotspotState {
  // Nesting depth of hotspots, 0 to kHotspotLevelLimit: raised at each
  // hotspot begin that opens a level, lowered at each hotspot end.
  WORD level = 0;
  // Per level, the section bar whose section is open at that level.
  const RTRecordNode* section_bars[kHotspotLevelLimit + 1] = {};
  // The opening tag of the innermost hotspot link that is open (null:
  // none), kept to open the link again where nested markup (a paragraph
  // block, a list item) closed it, and the output length behind its last
  // writing. The tag belongs to the hotspot renderer's call.
  const char* link_tag = nullptr;
  DWORD link_tag_length = 0;
  DWORD link_tag_end = 0;
};

}  // namespace qv
