// Text substitution of the data exports: item references ("$$Name") and
// chunk property calls (@ChunkStr(name), @ChunkNum(name)) filled in place
// from the current document and chunk, the chunk-selection test, and the
// marking of listed items that are rich text.
//
// Every text is caller-owned: `capacity` is the size of its buffer, NUL
// included, so a text never grows past capacity - 1 characters. A value
// that does not fit is cut at a whole escape unit. Nothing fails the
// export: a value that cannot be had is left out.
#pragma once
#include "collection/item_list.h"
#include "platform/types.h"

namespace qv {

class LSXLsiSession;
class VexilRTChunk;

constexpr WORD kTemplateCapacity = 65341;   // a page template
constexpr WORD kChunkFormulaCapacity = 65242;  // an entry's @Chunk formula
constexpr WORD kSelectionCapacity = 511;    // the chunk-selection work text
constexpr WORD kSelectionCopy = 255;        // of the selection formula copied there

// The one escape of substituted values. With `escape` (kind bits without
// plain text and HTML): NUL and newline become "\\n" (plain) or "<br>",
// tab "\\t", bytes 1-8, 12 and 13 are dropped, '"', '/' and '\' get a
// backslash. Without it the value is kept, NUL bytes becoming newlines;
// `literal` still puts a backslash before '"' and '\', so that the value
// stays one formula string literal. Writes whole units only, at most `room`
// bytes, into out (may be null: the length is counted); returns the length.
// *used is the number of value bytes taken. With `prepared` (a text made
// for the output) only '"' and '\' get a backslash and the other bytes
// stay, but control bytes, which are taken as the escape takes them.
DWORD EscapeSubstitutedValue(const char* value, DWORD length, bool escape, bool plain, bool literal, char* out,
                             DWORD room, DWORD* used = nullptr, bool prepared = false);

// The escape condition of the kind bits.
bool SubstitutionEscapes(WORD kind);

// "$$Name" references replaced by the text item "$$Name" (a prepared text:
// as it stands, but where the kind escapes, its quotes, backslashes and
// control bytes escaped as above) or else by the item Name as text (list
// entries joined by ";", escaped). Values are translated from the stored
// character set into `charset` (UTF-8 characters, else as the exporter
// writes HTML text; 0 keeps the stored bytes) and never cut inside a UTF-8
// character.
WORD ResolveItemReferences(LSXLsiSession* session, NOTEHANDLE note, char* text, WORD capacity, WORD kind,
                           bool plain, WORD charset);

// @ChunkStr(name) replaced by the chunk's text property in double quotes,
// @ChunkNum(name) by its number property ("%g").
WORD ResolveChunkFunctions(LSXLsiSession* session, VexilRTChunk* chunk, NOTEHANDLE note, char* text,
                           WORD capacity, WORD kind, bool plain);

// The chunk-selection test: the formula's calls filled in, then evaluated
// against the note. 1 when its result is a number other than 0 (or the
// formula is empty), else 0.
int ResolveChunkFunctionsInFormula(LSXLsiSession* session, VexilRTChunk* chunk, NOTEHANDLE note,
                                   const char* formula, WORD kind, bool plain);

// Main entries whose item the note holds get kEntryLookedUp, and
// kEntryRichText too when it is rich text or MIME. Returns 0.
int MarkRichTextListItems(NOTEHANDLE note, ItemListTables* tables);

}  // namespace qv
