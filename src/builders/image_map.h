// Image maps: areas of a graphic that are hotspots of their own.
//
// BuildImageMap adds one area (rectangle, circle, polygon or the default
// area) to the map of the graphic the action stands on, opening the map
// when the graphic has none, with the area's HTML attributes, its URL and
// its target frame. BuildMapArea turns the coordinate text or the
// coordinate options of one area into the area's coordinate block.
//
// Coordinates are checked before anything is emitted: a polygon of no point
// or of more than 100 points, or a coordinate number that is not a whole
// number from 0 to 65,535, refuses the area with 1028 and a log line; so do
// records that would not fit their 4,096-byte areas. A refused area leaves
// the output as it was.
#pragma once
#include "platform/types.h"

namespace qv {

class LSXLsiSession;
struct RTActionContext;
struct RTRecordNode;

// Shapes of an area element.
constexpr WORD kAreaRectangle = 1;
constexpr WORD kAreaCircle = 2;
constexpr WORD kAreaPolygon = 3;
constexpr WORD kAreaDefault = 4;

// The session's hotspot code type while an area with a formula is built:
// the compiled formula stands in the session's message buffer.
constexpr DWORD kAreaCodeFormula = 1;

constexpr DWORD kMapPolygonPointLimit = 100;
// The largest coordinate block: a point count and 100 points of two
// 32-bit values.
constexpr DWORD kMapAreaBlockSize = 2 + 8 * kMapPolygonPointLimit;

// The coordinate block of one area into out (kMapAreaBlockSize bytes): for
// a shape text holding "poly" (any case) a point count and the points, from
// the comma-separated coordinate text or, without one, from "NumPoints=" and
// "x1=", "y1=" ... of options; else the left, top, right and bottom of the
// area (a circle's box from "x,y,r" when the shape holds "circ"), from the
// coordinate text or from "left=", "top=", "width=", "right=", "height=",
// "bottom=" (defaults 0, 0, 20, 20). Returns the block's length; 0 with
// *status 1028 when the coordinates are refused (status may be null).
DWORD BuildMapArea(LSXLsiSession* session, const char* shape, const char* coordinates,
                   const char* options, BYTE* out, STATUS* status = nullptr);

// Adds an area of shape (found in the text as "default", "rect", "circle",
// "poly", else a rectangle) to the map of the graphic at the action's
// current record: behind the map's END when the anchor is that END, into
// the map that follows the anchor (its records up to its END emitted again,
// the map's last id of the shape raised; the walk resumes at that END so
// that nothing is emitted twice), else into a new map opened here. The
// area: BEGIN, the area element ("TabIndex=", the coordinate block), the
// HTML attributes (html_id alone when given, else the "HotspotHTML..."
// options when any is given), a URL resource when url is given, else an
// event record carrying the formula prepared for the area when the
// session's hotspot code type is kAreaCodeFormula (again as a client event
// with "CommonJavaScript=Yes"; a formula too long for its record refuses
// the area), a target
// record for a non-empty target, END; with end_flag a map opened here (or
// the import's map) is closed. Inside the HTML import (the emit state's
// import queue) no anchor is read: start_flag opens a new map. Returns the
// status of the last END; 1028 without an anchor or for refused
// coordinates or records (nothing emitted, a log line).
STATUS BuildImageMap(const char* shape, const char* coordinates, const char* url,
                     const char* html_id, const char* target, int start_flag, int end_flag,
                     const char* options, RTActionContext* ctx);

// The map element record at node, of a map that is to take one more area
// of shape (the shape text as BuildImageMap reads it), emitted with that
// shape's last id raised; a record too short to hold the id goes out as it
// is. False (nothing emitted) when node is no map element or is longer
// than the one-segment buffer: the caller lets the record go out itself.
bool EmitMapElementCountingArea(const RTRecordNode* node, const char* shape,
                                RTActionContext* ctx);

}  // namespace qv
