// The field inserter: a form field's records emitted at the chunk engine's
// insertion point, its name made its own in the note.
#pragma once
#include "platform/types.h"
#include "records/signatures.h"

namespace qv {

struct RTActionContext;

// The five work buffers of a field, in order: the field record, the
// extended field record, the extended-format record, the native control
// record and the HTML attributes record. A buffer whose record signature is
// 0 holds none; the field record's buffer must hold one.
constexpr int kFieldWorkBuffers = 5;
constexpr WORD kFieldNameLimit = 63;   // characters of a field name
constexpr int kFieldNameTries = 9999;  // suffixes tried for a free name

// Emits the field of the work buffers (each kMaxMemSize bytes) through the
// context's emitter: with bracket a BEGIN (for the native control when there
// is one, else the field), then the native control, extended-format and
// extended field records, the field record, the field's JavaScript event
// records, the HTML attributes record and, with bracket, the END and an
// empty text in the item's default text header; each record padded to an
// even length. The name is field_name (null: the field record's own), at
// most 63 characters. Unless mode is "Modify" the name is registered in the
// note: a name the note uses already gets the first free suffix 1 to 9999
// ("Name_N" for a name ending in a digit, else "NameN"; "Raw" keeps it as
// it is), the field record is rewritten to carry it, it is appended to the
// note's "$Fields" and a placeholder item of that name is added. With
// font_spec the field's font starts as the item's default text font and
// takes the font text.
//
// With bracket (a field built whole, not copied) the chunk's event texts
// give the field's events: "LotusScript:Entering:" and
// "LotusScript:Exiting:" texts (the last of each) become the field's
// LotusScript module, written as the item "$$name"; each "Javascript:"
// text names an event (OnClick, OnBlur ...) followed by its script and
// becomes an event record and a script part record.
//
// The note is changed only once every record is emitted: 0, or the first
// failing status with the note as it was: 20017 when no free name is left,
// 257 for a JavaScript event of no known name, 1028 for a module or script
// too long for its buffer or record, the emitter's or the note's status.
STATUS InsertFormField(const char* field_name, const char* font_spec, int bracket,
                       const char* mode, RTActionContext* ctx,
                       void* const buffers[kFieldWorkBuffers]);

}  // namespace qv
