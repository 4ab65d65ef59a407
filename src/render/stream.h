// The stream renderer: PrXMLStr walks a run of record nodes, from the render
// context's current_node to its last_node, and writes them as HTML, XHTML or
// plain text into the context's output buffer, flushing it through the
// output sink as it fills.
//
// It is also the renderer's recursion point: a BEGIN/END group renders its
// contents by calling PrXMLStr again one nesting level deeper, with the
// enclosed signature as its datatype (render/group.cpp). The loop gives each
// record to the arm its signature has in render/elements.def, under the
// element contract of render/element.h: an arm leaves current_node on the
// next record to render, and a nested call returns when the record it
// reached ends the construct its caller renders. Groups nested deeper than
// kRenderNestingLimit calls are rendered flat in the same loop. Hotspots go
// to the hotspot renderer (render/hotspots/hotspot.h), which renders their content
// through nested calls.
//
// Tables go to the table renderer (render/tables/tables.h), section bars to the
// section renderer (render/sections/sections.h), which a hotspot end closes; layout
// regions, keyword records and layers to their renderers (render/fields/layout.h).
// Element kinds whose renderers are not built yet render their contents as
// text (field groups and pass-through HTML) or are skipped (fields,
// buttons, embedded elements); each such element is named
// once in the log with its record number. Links to documents, views and
// databases go to the doclink renderer (render/hotspots/doclink.h). Those the output
// lacks (a skipped element, a section bar too short to read) are counted as
// left out (CountLeftOut), so that mail is never sent without them.
#pragma once
#include "platform/types.h"
#include "session/xmlprops.h"

namespace qv {

// Nested calls beyond this depth render their groups flat.
constexpr WORD kRenderNestingLimit = 64;

// Modes of PrXMLStr.
constexpr int kRenderFull = 0;      // render, then finish the document
constexpr int kRenderContinued = 1;  // render; a later call finishes the same output
constexpr int kRenderClosing = 2;   // close what earlier calls left open and flush

// The render's unique id (the folder of its pictures and attachments) from
// note: UniqueIDCalculated= or UniqueIDFormula= when they give one, else
// the note's universal id.
void SetRenderUniqueId(XMLProperties* props, NOTEHANDLE note);

// Renders the run. nested_datatype: 0 for the outermost call, else the
// signature of the construct whose contents this call renders;
// nesting_level: 0 outermost, the caller's + 1 for nested calls.
// Returns 0, or the status of a failed write or flush of the output (263
// when the buffer is exhausted): such a failure ends the render, without
// closing the document. A failure of one element is logged and the render
// goes on behind it.
STATUS PrXMLStr(XMLProperties* props, WORD nested_datatype, WORD nesting_level, int mode);

// Counts an element the output lacks (the element itself, or what the text
// rendered in its place cannot carry) in the render's left-out count, and
// keeps kind (a static text, "doclink") and the record number of the first
// one, so that a mail writer can refuse to send the mail incomplete. The
// caller writes the element's log line.
void CountLeftOut(XMLProperties* props, const char* kind, const RTRecordNode* node);

// The kind a picture whose stored data holds nothing to draw (a bitmap
// header outside its limits) is left out as: what the writers' log line
// says of such an element is that its data is damaged, not that its
// renderer is missing.
inline constexpr char kDamagedPictureKind[] = "a damaged picture";

// Why an element of kind was left out, for a writer's log line.
inline const char* LeftOutReason(const char* kind) {
  return kind == kDamagedPictureKind ? "its stored data is damaged" : "not implemented";
}

}  // namespace qv
