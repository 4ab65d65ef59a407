// The paragraph style sheet of a render and the lookups on its paragraph
// tables (session/pab_tables.h).
//
// Before the first record is rendered, the outermost call of the stream
// renderer scans the whole run once (WriteParagraphStyleSheet): it evaluates
// the paragraph hide formulas on the note, decides which paragraphs are
// hidden, notes which interactive constructs the document holds, builds one
// CSS declaration text per kept paragraph definition and, unless styles are
// moved inline, writes them as a style block ("ol.pabid%d {%s}",
// "ul.pabid%d {%s}", "p.pabid%d {%s}", "div.pabid%d {%s}"). The paragraph,
// list, table and section renderers then ask the lookups below.
//
// Every paragraph id compared or stored is first mapped through the
// render's consolidation map (RemapPabId); the CSS class of a paragraph
// definition is "pabid%d" of its mapped id.
#pragma once
#include "platform/types.h"
#include "session/xmlprops.h"

namespace qv {

struct RTRecordNode;

// Whether the render has a remapping table: without one every id stands
// for itself (RemapPabId returns it), so a search can compare ids as they are.
inline bool RemapsPabIds(const XMLProperties* props) {
  return props != nullptr && props->pab_id_keys != nullptr && props->pab_id_values != nullptr;
}
// RemapPabId's search of the remapping table (there is one).
WORD RemapPabIdInTable(const XMLProperties* props, WORD id);
// The id that stands for id in the consolidation map (the value of the
// first key equal to id); id itself when it is not mapped. (Asked for
// every paragraph: the answer without a table is given inline.)
inline WORD RemapPabId(const XMLProperties* props, WORD id) {
  return RemapsPabIds(props) ? RemapPabIdInTable(props, id) : id;
}

// The alignment attribute of the paragraph definition in force for id at
// the current node: the last definition of the render's definition list
// (pab_table) at or before the current node whose id is the mapped id;
// " align='right'" (justification 1), " align='center'" (3); otherwise
// " align='left'" when want_left is non-zero, else "". Also when nothing is
// found or there is no current node or definition list.
const char* PabAlignAttribute(const XMLProperties* props, WORD id, int want_left);

// The remembered list definition with the mapped id, or null.
const RTRecordNode* FindPabDefinition(const XMLProperties* props, WORD id);
// The same, only when it is a numbered (flag 0x1000) / bulleted (0x0400)
// list; else null.
const RTRecordNode* FindNumberedListPab(const XMLProperties* props, WORD id);
const RTRecordNode* FindBulletListPab(const XMLProperties* props, WORD id);
// The same when it is either list (one search for both questions).
const RTRecordNode* FindListPab(const XMLProperties* props, WORD id);

// Remembers a list definition in the first free slot unless it is there
// already; all 512 slots used: nothing (logged once per render).
void RememberPabDefinition(XMLProperties* props, const RTRecordNode* definition);

// 1 and the position of the first hide-formula entry equal to id (not
// mapped), else 0.
int FindPabIndex(const XMLProperties* props, WORD id, WORD* index);

// 1 when id is among the ids flagged hidden-by-formula / among the hidden
// ids; else 0.
int IsFlaggedPabId(const XMLProperties* props, WORD id);
int IsHiddenPabId(const XMLProperties* props, WORD id);

// The stored copy of a text equal to text (exact comparison); else a new
// tracked copy, stored and returned. "" when 1,023 texts are stored already
// or the copy cannot be made (nothing is stored; logged once per render).
const char* InternStyleName(XMLProperties* props, const char* text);

// For a table cell record (0x00A4, 0x00D0; other nodes give 0): whether the
// cell's first paragraph is a plain one. Its definition is the first
// definition after the cell or, when a paragraph reference comes first, the
// nearest earlier definition of the reference's mapped id. 1 when there is
// none; 0 when it is not left-aligned; else 1 for a definition that is no
// list, has the default right margin (flags2 0x0400) and either a left
// offset (0x0004) of at most 20 twips or a left percentage (0x0008) of 0 or
// the default left margin (0x0100) with either; else 0.
int IsPlainCellParagraph(const XMLProperties* props, const RTRecordNode* cell);

// Turns the named-style records (0x00A6) from the current node to the end
// of the list into rules of the third list of the context's style sheet
// (created on first use), ordered by element name without regard to case:
// "p.quote" gives element p with class quote, ".note" the class alone, "p"
// or "p." the element alone; "." and names beginning "[" give none. Always
// 0.
STATUS CollectNamedStyleRules(XMLProperties* props);

// Stores the declarations of a cell border under its key (its first four
// characters count) unless the key is stored already, 20 border texts were
// made in this render or all slots are used. The stored text is a tracked
// copy; 0, or 263 when the copy cannot be made.
STATUS StoreBorderClass(XMLProperties* props, const char* key, const char* declarations);
// The declarations stored under the key, or null.
const char* FindBorderClass(const XMLProperties* props, const char* key);

// The style-sheet scan of the outermost call in the markup kinds: writes
// "<style type=\"text/css\">" unless styles are moved inline, scans the run
// from the current node to the last node, and writes the rules and
// "</style>" (an empty style start tag is removed again). Leaves
// table_level, layer_depth and current_node as it found them. Returns 0 or
// the status of a flush of the style block.
STATUS WriteParagraphStyleSheet(XMLProperties* props);

// Empties the rule, text and border tables at the end of a render.
void ReleaseParagraphStyleSheet(XMLProperties* props);

}  // namespace qv
