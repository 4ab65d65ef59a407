// Rich-text compositions (building a rich-text item from text and from a note
// rendered through its form) and the reading of CD files.
#pragma once
#include "platform/cset.h"
#include "platform/types.h"

namespace qv {

// Style and font words meaning "the default". The default font is face 1
// (sans serif), no attributes, colour 0, 10 points; the default style is the
// composition's one paragraph definition (id 1, left and first-line margins
// 1,440 twips, one tab stop at 720).
constexpr DWORD RICHTEXT_DEFAULT_STYLE = 0xFFFFFFFF;
constexpr DWORD RICHTEXT_DEFAULT_FONT = 0;
// A closed composition is written as items of at most this many bytes of
// records each (cut between records), as rich text is stored.
constexpr DWORD RICHTEXT_ITEM_LIMIT = 40000;

// Opens a composition that, once closed, becomes the item item_name of note.
// It starts with one paragraph definition; every paragraph it makes gets a
// paragraph record and a reference to that definition.
STATUS RichTextOpen(NOTEHANDLE note, const char* item_name, DHANDLE* composition);
// Appends note as seen through a form: form when given; else the note's own
// stored form (its "$Body"); else the form its "Form" item names; else the
// database's default form. The form's "$Body" records are copied as stored
// (computed text and hide formulas included), except that each field group
// (the field record with the BEGIN and END around it) gives way to the
// note's item of the field's name: its records when it is rich text, else
// one text record in the field's font with the item's text (values joined
// by ", "). Without any form the note's "Body" is copied. Paragraph
// definitions are renumbered so that each copied body keeps its own; faces
// from the copied notes' font tables are added to the composition note's
// "$Fonts" when it is closed. flags is 0 or RICHTEXT_RENDER_OWN_BODY: the
// note's "Body" copied without any form (the caller found no form for it,
// and the database's default form would show none of its content).
constexpr DWORD RICHTEXT_RENDER_OWN_BODY = 1;
STATUS RichTextRenderNote(DHANDLE composition, NOTEHANDLE note,
                          NOTEHANDLE form, DWORD flags);
// Adds text to the current paragraph (a paragraph is started when none is
// open); line_delimiter (e.g. "\r\n"; null or empty: none) starts a new
// paragraph inside the text. style is RICHTEXT_DEFAULT_STYLE or 1 (the
// composition's definition), font a font id (RICHTEXT_DEFAULT_FONT: the
// default). cset is the text's character set (null: LMBCS).
STATUS RichTextAddText(DHANDLE composition, DWORD style, DWORD font,
                       const char* text, DWORD length, const char* line_delimiter,
                       const CSETINFO* cset);
// Starts a new paragraph holding the text; later text continues it.
STATUS RichTextAddParagraph(DHANDLE composition, DWORD style, DWORD font,
                            const char* text, DWORD length, const CSETINFO* cset);
// Writes the composition into its note as the item (and the note's "$Fonts"
// when faces were added) and releases it. The note is not saved. The new
// items are written before the old ones of the name are removed, so a
// failed close leaves the note as it was and the composition still open:
// release it with RichTextDiscard.
STATUS RichTextClose(DHANDLE composition);
// Releases a composition without writing anything.
void RichTextDiscard(DHANDLE composition);
// Test hook: the next closes fail with ERR_QV_IO after writing this many
// items (negative: never; the default).
void RichTextFailCloseAfter(int items);

// Called for every record: the record in stored (canonical) form, header
// included, its signature (a full word for word and long headers, the low
// byte for byte headers) and its length. A non-zero status ends the walk.
using RichTextRecordStep = STATUS (*)(const BYTE* record, WORD signature,
                                      DWORD length, void* context);
// Reads the CD file at path (a data-type word, then records in stored form,
// each padded to an even length) and hands every record to step. reserved is
// the caller's layout width (1440) and is not used. Returns the step's status,
// 0 at the end, ERR_NOEXIST when the file cannot be opened, ERR_QV_CORRUPT for
// a record that runs past the end of the file.
STATUS RichTextFromText(const char* path, RichTextRecordStep step, void* context,
                        DWORD reserved);

}  // namespace qv
