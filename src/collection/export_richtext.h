// The rich-text fields of a data export: an entry whose value is a
// rich-text or MIME item of the note, or that asks a chunk of such an item
// for a count or a property.
#pragma once
#include <string>

#include "collection/export_run.h"
#include "collection/item_list.h"

namespace qv {

// Whether the field writer hands the entry to WriteRichTextField for this
// note: an entry with a chunk definition, a chunk query or the H or M flag,
// or one whose item in the note is rich text (COMPOSITE) or MIME.
bool IsRichTextField(const ExportRun* run, const ItemListEntry& entry, NOTEHANDLE note);

// Writes the entry as one JSON member, XML element or CSV cell of the
// current record: the item rendered (HTML, plain text or MIME), written to
// a file of its own whose path is the value, or a count or property of one
// of its chunks. Store-only entries write nothing and keep their text or
// number in "$$" items of the note; their renderings are handed to the
// host's ActOnText handler too, unless the output goes to that event.
void WriteRichTextField(ExportRun* run, ItemListEntry* entry, NOTEHANDLE note);

// The Boolean reading of a rich-text value: empty is false; one character
// "1", "t" or "y" is true, "0", "f" or "n" false; a text holding "yes" or
// "true" is true, one holding "no" or "false" false; otherwise the first
// "f" (else "n", else "0") against the first "t" (else "y", else "pos").
bool RichTextBoolean(const std::string& text);

// The extraction of a query's value: with the start text only what follows
// its first occurrence (nothing when it does not occur), with the end text
// what stands before its first occurrence with leading blanks and
// unprintable bytes skipped; with the start text trailing ones removed.
void ExtractRichText(const char* start_text, const char* end_text, std::string* text);

}  // namespace qv
