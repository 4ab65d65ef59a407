// The paragraph blocks' state in the render context (XMLProperties::blocks).
// Owned by render/paragraph_blocks.cpp: which definition is in force for
// the paragraph being written and for the one before it. It lies in the
// working part: every field is zero at the start of a generation.
#pragma once
#include "platform/types.h"

namespace qv {

struct StyleRule;
struct RTRecordNode;

constexpr WORD kListStackSize = 50;  // lists deeper than 49 share the last entry

struct BlockState {
  WORD last_pab_id = 0;                // remapped id of the last rendered reference
  WORD definition_index = 0;           // slot of pab_table in force for the paragraph
  WORD previous_definition_index = 0;  // the same for the paragraph before
  int definition_found = 0;            // definition_index names a definition of the id
  int rtl_paragraph = 0;               // the definition in force is right-to-left
  int small_line_height = 0;           // the last block got a pixel line height
  const StyleRule* open_style_rule = nullptr;  // named style of the current paragraph
  // Lists (render/lists.cpp): how many are open, and the list definition
  // each was opened for (the top at list_depth - 1).
  WORD list_depth = 0;
  const RTRecordNode* list_stack[kListStackSize] = {};
  WORD symbol_font_kind = 0;  // symbol face of the last list marker (1-5), 0 none
};

}  // namespace qv
