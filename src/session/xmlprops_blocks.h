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
constexpr WORD kDefinitionCursorIds = 64;  // paragraph ids the forward walk keeps

// The paragraph references of a generation come in record order: the walk
// over the definition list moves forward with them and keeps, for each
// small (compared) id, the last definition passed. It answers for the list,
// and the id remapping, it was started on; a reference behind the last one
// starts it again.
struct DefinitionCursor {
  RTRecordNode* const* nodes = nullptr;  // the list walked (null: not started)
  WORD first = 0;
  WORD end = 0;
  const WORD* remap_keys = nullptr;  // the remapping in use when started
  WORD remap_count = 0;
  WORD next = 0;             // the first entry not yet passed
  DWORD record = 0;          // the record number it was last moved to
  DWORD passed_record = 0;   // the record number of the last entry passed
  bool unordered = false;    // the list is out of record order: always searched
  WORD last[kDefinitionCursorIds] = {};  // per id: list position + 1, 0 none
};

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
  DefinitionCursor definition_cursor;
};

}  // namespace qv
