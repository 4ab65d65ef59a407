// The hide-when test of a paragraph definition's flags, shared by the
// renderer (which leaves such a paragraph out, pictures included) and the
// writers that must agree with it on what the rendered text shows.
#pragma once
#include "platform/types.h"
#include "records/paragraphs.h"

namespace qv {

// Whether the flags words of a definition hide its paragraph: when read
// (when printed in preview mode) and in Notes (on the web in web mode).
inline bool PabHiddenByFlags(WORD flags, WORD flags2, bool preview, bool web) {
  return (preview && (flags & kPabHidePrint) != 0) || (!preview && (flags & kPabHideRead) != 0) ||
         (web && (flags2 & kPab2HideWeb) != 0) || (!web && (flags & kPabHideNotes) != 0);
}

}  // namespace qv
