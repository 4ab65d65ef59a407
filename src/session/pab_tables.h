// The paragraph tables of a render: what the style-sheet scan of the
// outermost render call learns of the paragraph definitions before the first
// record is rendered (hidden paragraphs, list definitions, one CSS rule per
// definition, cell border texts, which interactive constructs the document
// holds), kept in the working part of the render context.
//
// Every paragraph id stored here has been passed through the render's
// consolidation map (RemapPabId in render/stylesheet.h). The texts are
// tracked copies owned by style_names and border_classes; ReleasePabTexts
// gives them back (at the end of every render, on a reset and on the
// clean-up of the context). The hidden and flagged ids are kept until the
// context is reset, so a continued render and the render that finishes it
// add to the same lists.
#pragma once
#include "platform/types.h"

namespace qv {

class LSXLsiSession;
struct RTRecordNode;
struct XMLProperties;

constexpr int kPabIdSlots = 511;             // hidden and flagged ids
constexpr int kListDefinitionSlots = 512;    // list definitions remembered
constexpr int kPabRuleSlots = 2048;          // rules of one render
constexpr int kStyleNameSlots = 1023;        // interned declaration texts
constexpr int kBorderClassSlots = 64;        // cell border texts
constexpr int kBorderClassesPerRender = 20;  // border texts one render makes
constexpr int kBorderKeySize = 4;            // characters of a border key that count
constexpr int kScanTableLevels = 9;          // deepest table level the scan counts
constexpr DWORD kDeclarationSize = 2048;     // one declaration text and its terminator

// Limits of the tables that were reached in this render (each logged once).
constexpr DWORD kPabLimitHiddenIds = 0x01;
constexpr DWORD kPabLimitFlaggedIds = 0x02;
constexpr DWORD kPabLimitFormulaIds = 0x04;
constexpr DWORD kPabLimitRules = 0x08;
constexpr DWORD kPabLimitTexts = 0x10;
constexpr DWORD kPabLimitListDefinitions = 0x20;
constexpr DWORD kPabLimitBorders = 0x40;

struct PabTables {
  // Ids of definitions that carry the hide-by-formula flag.
  WORD hide_flag_ids[kPabIdSlots] = {};
  WORD hide_flag_count = 0;
  // Ids whose paragraphs are not rendered.
  WORD hidden_pab_ids[kPabIdSlots] = {};
  WORD hidden_pab_count = 0;
  // Definition records of bulleted and numbered lists (nodes of the run).
  const RTRecordNode* list_definitions[kListDefinitionSlots] = {};
  // One rule per kept definition: its id and its interned declaration text.
  WORD pab_rule_ids[kPabRuleSlots] = {};
  const char* pab_rule_texts[kPabRuleSlots] = {};
  WORD pab_rule_count = 0;
  // Interned texts (tracked copies), each distinct text once.
  char* style_names[kStyleNameSlots] = {};
  WORD style_name_count = 0;
  // Cell border declarations (tracked copies) under their 4-character keys.
  char* border_classes[kBorderClassSlots] = {};
  char border_keys[kBorderClassSlots][kBorderKeySize + 1] = {};
  WORD border_class_count = 0;
  WORD borders_this_render = 0;
  // What the document holds (read by the document frame's CSS and script
  // header).
  int has_tabbed_tables = 0;
  int has_click_tables = 0;
  int has_caption_tables = 0;
  int has_sections = 0;
  // Per table level (1 to 9) during the scan: the words at offsets 8 and 10
  // of the table's begin record and the cell being scanned.
  WORD level_table_words[kScanTableLevels + 1][2] = {};
  const RTRecordNode* level_cell_record[kScanTableLevels + 1] = {};
  // Left and right margins of the last cell met while CSSBorders= is on.
  WORD last_cell_left = 0;
  WORD last_cell_right = 0;
  // The first node the scan walked (cells before it are found backwards).
  const RTRecordNode* scan_first_node = nullptr;
  // Direction: set by the first right-to-left definition (ForceDirection=
  // at the start of each scan); later definitions then say ltr.
  int force_direction = 0;
  // A list image has been written in this render's scan.
  int list_image_written = 0;
  DWORD limits_logged = 0;  // kPabLimit* bits of this render
  // The declaration text of the definition being scanned.
  char declaration[kDeclarationSize] = {};
};

// Gives back the interned texts and the border texts and empties the rule,
// text and border tables (ids and list definitions stay). Null does nothing.
void ReleasePabTexts(LSXLsiSession* session, PabTables* tables);

}  // namespace qv
