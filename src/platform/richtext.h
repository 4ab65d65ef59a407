// Rich-text compositions (building a rich-text item from text and from a note
// rendered through its form) and the reading of CD files.
#pragma once
#include "platform/cset.h"
#include "platform/types.h"

namespace qv {

// Style and font words meaning "the default".
constexpr DWORD RICHTEXT_DEFAULT_STYLE = 0xFFFFFFFF;
constexpr DWORD RICHTEXT_DEFAULT_FONT = 0;

// Opens a composition that, once closed, becomes the item item_name of note.
STATUS RichTextOpen(NOTEHANDLE note, const char* item_name, DHANDLE* composition);
// Renders note through form (NULLHANDLE: the note's own form, stored or named
// by its Form item) into the composition; flags 0.
STATUS RichTextRenderNote(DHANDLE composition, NOTEHANDLE note,
                          NOTEHANDLE form, DWORD flags);
// Adds text to the current paragraph; line_delimiter (e.g. "\r\n") starts a new
// paragraph inside the text. cset is the text's character set (null: LMBCS).
STATUS RichTextAddText(DHANDLE composition, DWORD style, DWORD font,
                       const char* text, DWORD length, const char* line_delimiter,
                       const CSETINFO* cset);
// Adds text as a paragraph of its own.
STATUS RichTextAddParagraph(DHANDLE composition, DWORD style, DWORD font,
                            const char* text, DWORD length, const CSETINFO* cset);
// Writes the composition into its note as the item and releases it. On failure
// the composition is still open: release it with RichTextDiscard.
STATUS RichTextClose(DHANDLE composition);
// Releases a composition without writing anything.
void RichTextDiscard(DHANDLE composition);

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
