// The section renderer's state in the render context
// (XMLProperties::section), owned by render/sections/sections.cpp; the paragraph
// writer (render/paragraph_blocks.cpp) marks the block a section bar will
// turn into its container. It lies in the working part: every field is zero
// at the start of a generation. The bars of the open styled sections are the
// hotspot state's section_bars (session/xmlprops_hotspot.h).
#pragma once
#include "platform/types.h"

namespace qv {

// Bytes of a section title as HTML; a longer title is cut at a whole
// character reference.
constexpr DWORD kSectionTitleSize = 4096;

struct SectionState {
  // Sections written so far in this document: the next section is number
  // count + 1 in every id.
  WORD count = 0;
  // A post-reply section's title had a part after its first separator.
  int postreply_has_third_part = 0;
  // The paragraph block opened for the line of a section bar that follows:
  // the output is held from its start tag (at block_start) until the bar
  // has looked for it, so that the search sees the same text whatever the
  // flush threshold.
  int block_held = 0;
  DWORD block_start = 0;
  // The title of the section being written, as HTML.
  char title[kSectionTitleSize] = {};
};

}  // namespace qv
