// Element attributes and box CSS: what an element's HTML-properties record
// (id-name record 0xFF7A, or 0xFF7B of a table cell) and its border record
// (0xFFFC) add to the start tag the calling renderer is writing. The caller
// decides where the element starts and writes "<table", "<td", "<img",
// "<div" ... itself; these writers only produce the attribute and style
// text. Used by the paragraph blocks and by the table, cell, graphic,
// hotspot and layer renderers.
//
// Both readers are bounded by the record: nothing is read past its length.
#pragma once
#include <cstddef>

#include "platform/types.h"
#include "records/rtnotes.h"
#include "session/xmlprops.h"

namespace qv {

class StartTag;

// Room a box CSS text needs with its terminator (every declaration at its
// longest, with five-digit widths).
constexpr std::size_t kBoxCssSize = 384;

// The six texts of an HTML-properties record, each bounded by the record: a
// length of 0 means the text is absent; a text running past the record's
// end is cut there and the texts after it are absent. A null record or one
// shorter than its 26-byte header has none.
struct ElementTexts {
  const char* id = nullptr;
  DWORD id_length = 0;
  const char* class_name = nullptr;
  DWORD class_length = 0;
  const char* style = nullptr;
  DWORD style_length = 0;
  const char* title = nullptr;
  DWORD title_length = 0;
  const char* other = nullptr;  // the author's other attributes
  DWORD other_length = 0;
  const char* name = nullptr;
  DWORD name_length = 0;
};
ElementTexts ReadElementTexts(const RTRecordNode* id_name);

// Appends, at the end of the main output, the attributes of the element's
// HTML-properties record `id_name` (may be null: nothing), each with a
// leading blank and in this order: id, name, class, style, title (the
// texts escaped as attribute values, line breaks dropped), then the other
// attributes.
//   style_buffer: when not null (style_size bytes with the terminator), the
//     style text is written there, escaped, instead of as an attribute, so
//     the caller can merge it into the element's own style attribute; it is
//     the empty text when the record has no style.
//   other_attributes: when not null, the caller's own text replaces the
//     record's other attributes.
// Other attributes lose the engine's own option keys ("Caption=",
// "OrsanDataTable=", "OrsanTH=", "OrsanTHEAD=", "OrsanTBODY=",
// "OrsanTFOOT=", "src=") with their values. With AutoQuoteHTMLParams=
// every unquoted value is quoted (width=10 -> width="10"; a quote inside
// such a value becomes &quot;). In every form "<" and ">" are written as
// "&lt;" and "&gt;" and a quote left open at the end is closed, so an
// author's text can never end the start tag or run into the next markup;
// names and values are otherwise written as the author gave them.
// Returns 0, or 263 when the copy of a long other-attributes text cannot
// be had (the attributes written before it stay).
STATUS WriteElementAttributes(const RTRecordNode* id_name, XMLProperties* props,
                              const char* other_attributes, char* style_buffer,
                              std::size_t style_size);

// The same attributes, in the same order and form, added to the start tag
// `tag` the caller builds instead of written into the output; the other
// attributes are the tag's author's attributes (StartTag::AuthorHas finds
// their names).
STATUS AddElementAttributes(const RTRecordNode* id_name, XMLProperties* props,
                            const char* other_attributes, StartTag* tag, char* style_buffer,
                            std::size_t style_size);

// Writes the CSS declarations of the border record `border` (0xFFFC; may be
// null) into out (out_size bytes, kBoxCssSize is always enough): border
// style, drop shadow (box-shadow with the CSS3= box bit, else a grey
// border), colour, widths, margins (the outer widths) and paddings (the
// inner widths), all in pixels. The text always starts with a blank; a
// null record, or one shorter than its 60-byte layout, adds nothing else.
// Counts one improvement (improvement_count) for a box shadow with
// LogImprovements=. Returns out.
const char* WriteBorderBoxCss(const RTRecordNode* border, XMLProperties* props, char* out,
                              std::size_t out_size);

}  // namespace qv
