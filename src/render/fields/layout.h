// Fixed-layout areas of a form design: layout regions (a region record,
// elements placed at absolute positions, a layout end record), the choices
// of keyword records, and layers (a BEGIN/END group enclosing 0x006C whose
// header records give a positioned box of rich text).
//
// Everything written is read-only markup: nothing of it can be edited or
// submitted. Every record is read within its length; a record too short
// for a value leaves that value out (and a region element too short for
// its fixed part is no element), with a log line.
#pragma once
#include "platform/types.h"
#include "session/xmlprops.h"

namespace qv {

// Renders the layout region at current_node (a region record 0x00B7) as a
// relatively positioned div of class "RTLayout" holding one absolutely
// positioned div per element ("RTLayoutTxt", "RTLayoutFld" for field
// elements and layout buttons, "RTLayoutImg"), twips converted to pixels.
// Elements whose paragraph is in the hidden list write nothing. Every div
// goes on the open-element stack, and what an element's content leaves
// open is closed before the element's "</div>"; a region without its end
// record is closed at the end of the run. A content renderer that fails is
// logged and its element counted as left out; the region goes on.
// level: the caller's nesting level + 1.
// Returns 0 without writing anything when current_node is not a region
// record; otherwise 0, or the output's failure (output_status). On return
// current_node is the record after the layout end record (null when the run
// ended first) and break_suppressed is clear.
STATUS RenderLayoutRegion(XMLProperties* props, WORD level);

// Writes the choices of a keyword record (0xFF8F) as disabled radio
// buttons, check boxes, text inputs or options. keyword: the record, or
// null for current_node. mode 0 writes the choices alone, modes 1 and 2
// wrap them in a select list or fieldset; style chooses which choices are
// written and how:
//   stream renderer        keyword null, mode 0, style 0
//   layout field element   the record,   mode 0, style 2
//   list control           the record,   mode 1, style 0
//   combo control          the record,   mode 2, style 2 (control style
//                                         bit 0x1) or 1
// Choice labels and values are escaped; a choice list running past the
// record is cut at the record's end (a log line). Does not move
// current_node; clears break_suppressed. Returns 257 when no record is
// given and current_node is null, else 0.
STATUS RenderLayoutField(XMLProperties* props, const RTRecordNode* keyword, int mode, int style);

// Renders the layer whose BEGIN (enclosing 0x006C) or layer record is at
// current_node: one div whose attributes are those of the layer's
// HTML-properties record and whose one style attribute holds that record's
// style followed by the position, z-index, size and background colour of
// the header records, then the layer's content through a nested stream
// render that ends at the layer's END. The div goes on the open-element
// stack; whatever the content leaves open is closed before "</div>".
// nested_datatype is not used; level: the caller's nesting level + 1.
// Returns 0 without writing anything when current_node is not a layer's
// BEGIN or layer record; otherwise 0 or the output's failure. current_node
// is left on the first record after the layer.
STATUS PXMLL(XMLProperties* props, WORD nested_datatype, WORD level);

}  // namespace qv
