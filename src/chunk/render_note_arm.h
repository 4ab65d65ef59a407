// The render-note pass (88, sub-action 2829): the fields of a form body
// replaced by their values for a document.
//
// Contract of RenderNoteRecord:
// - A group starts at a field record (0xFF8A), an extended field record
//   (0xFFB0), a field extension record (0xFFFE) or a BEGIN naming a field
//   size record (0xFFF7) or a field record. Any other record, and a group
//   without a field record, goes out unchanged.
// - The group is read forward from the walked record up to a paragraph, a
//   text record or the END naming the group's kind; a rich-text field (data
//   type 1 or 25) goes out unchanged.
// - The field's value for the document (number 2 of the call, a note
//   handle; number 3 the render flags GetFieldValueText reads) is fetched as
//   text; the document is never changed. Keyword fields become a keyword
//   record whose choices are marked where their alias equals an element of
//   the value (case-sensitive); colour, time-zone and sized text fields
//   become embedded controls. Every rendered field then gets BEGIN (text),
//   a text record with its value in the field's font, an id-name record of
//   class "domino-field" naming the field, and END (text).
// - The group's records are passed over and get node flag 0x0001.
// - Bounds: names and lengths are read within their record; a field whose
//   name runs past its record, a choice list or value that one record
//   cannot hold fails the call with 1028 and one log line, never a cut
//   record. Records are built in the chunk's work buffers (taken once per
//   call), never allocated per record.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// The arm for a walked record. *drop: the walked record is not emitted
// (its group went out rendered).
STATUS RenderNoteRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                        bool* drop);

}  // namespace qv
