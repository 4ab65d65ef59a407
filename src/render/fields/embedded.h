// Elements of a hotspot that are not text: a button record (0xFFAB) of a
// button hotspot, an embedded control (hotspot types 28 and 35) and an
// embedded view (type 19). Each writes read-only markup at the end of the
// output: the button its caption in a disabled button element (in brackets
// with TextButtons=), the control a disabled field, the view a box with a
// header row of its column titles. None moves the current record: the
// hotspot renderer steps over the hotspot's records.
#pragma once
#include "core/status_codes.h"
#include "platform/types.h"
#include "records/layouts.h"
#include "session/xmlprops.h"

namespace qv {

// Status of a control whose records are incomplete or whose type is not
// handled: the control is not in the output.
constexpr STATUS kControlNotRendered = kStatusGenericFailure;
// The control type word of an embedded-control record (0xFFF7).
// Status of an embedded view whose design the database lacks.
constexpr STATUS kViewNotFound = kStatusBadArgument;

// Writes the button record at current_node (any other record: nothing):
// the font markup of the button's font, colour record (0x00D2) and face
// colour (0x0072) among the two records after it, which opens the button
// element, then the caption (the record's bytes from 16 to its end) and
// its italic note, " (disabled)", or "(disabled button)" without caption;
// with TextButtons= in "[" and "]". Closes exactly the tags it pushed.
// Returns 0.
STATUS ProcessXMLButton(XMLProperties* props, WORD datatype);

// Writes the embedded control whose hotspot begin (type 28 or 35) is at
// current_node: a disabled edit field, password field, text area, date and
// time field, colour field or time-zone field. Returns 0, or
// kControlNotRendered (nothing written) for incomplete records, a choice
// list or another type.
STATUS ProcessXMLEmbeddedCtl(XMLProperties* props, WORD datatype);

// Writes the embedded view whose hotspot begin (type 19) is at
// current_node: "<div" with the placeholder's box style, a table of one
// row with the titles of the view's shown columns (after a margin cell
// with the view's selection margin; from the second column on for a view
// of a single category), "</div>". Returns 0 (nothing written for a
// hotspot without its embedded-view record), or kViewNotFound (nothing
// written) when the database of the rendered item lacks the view, after
// ReadViewDesign's line.
STATUS ProcessXMLEmbeddedView(XMLProperties* props, WORD datatype);

}  // namespace qv
