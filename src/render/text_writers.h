// Text that comes from the document (a field value, a caption, an anchor
// name, a popup text, a link title, a computed text) written as HTML-safe
// text: WriteTextAsHtml appends at the output cursor and takes part in the
// flush protocol; FormatTextAsHtml writes into a caller buffer (attribute
// values, URLs). Both can first evaluate the text as a compiled formula and
// write its result instead.
//
// Character rules, for each LMBCS character in turn:
//   - in a symbol-font run (symbol_table), a byte the symbol table knows
//     becomes its entity;
//   - a character outside ASCII becomes its entity name (its numeric form
//     with UseXMLEntities=; with UseXMLEntities= and UTF-8 output no names
//     are looked up), else its UTF-8 bytes for UTF-8 output (its LMBCS bytes
//     when Translation= will translate the output), else a numeric
//     reference "&#N;";
//   - a tab becomes tab_spaces times nbsp_text (one blank for 0); CR, LF
//     and the NUL line separator are dropped, written as "<br />" or
//     "&#13;&#10;" (a directly following CR or LF goes with it), or copied;
//     blanks become nbsp_text with preserve-all-blanks, and with
//     PreserveSpaces= when they are two or more or end the text; the
//     markup characters become &quot; &amp; &lt; &gt;.
#pragma once
#include <cstddef>

#include "platform/types.h"
#include "session/xmlprops.h"

namespace qv {

// Appends the HTML form of length bytes of text at the end of the text at
// the output cursor and returns the new cursor (behind what was written).
// The flush protocol runs before every hundredth character. A piece that
// does not fit the buffer ends the writing (output_status 263).
// formula: the text is a compiled formula; its result is written.
char* WriteTextAsHtml(XMLProperties* props, const char* text, DWORD length, int drop_line_breaks,
                      int preserve_all_blanks, int formula, int breaks_as_markup,
                      int crlf_as_references);

// Writes the HTML form into output (output_size bytes with its NUL; a
// piece that does not fit ends the text there). raw_ampersand keeps "&"
// and single blanks; flush_check runs the flush protocol of the main output
// every hundredth character. Nothing happens for a null output.
void FormatTextAsHtml(XMLProperties* props, const char* text, DWORD length, char* output,
                      size_t output_size, int drop_line_breaks, int preserve_all_blanks,
                      int formula, int raw_ampersand, int flush_check, int breaks_as_markup,
                      int crlf_as_references);

// Evaluates length bytes of compiled formula on the rendered note (the
// FormulaTrue= document state applied first) and points *text and *length
// at the result's text, kept in the session's message buffer until its next
// use. A formula that cannot be evaluated gives its own source text, or,
// when even that cannot be had, the formula bytes as they came.
void ResolveFormulaText(XMLProperties* props, const char** text, DWORD* length);

// Logs that damaged characters of the text of record (null: unknown) were
// replaced; once a record, however many pieces its text is written in.
void LogDamagedText(XMLProperties* props, const RTRecordNode* record);

// The LMBCS character at c (len bytes) in a form without NUL bytes, for
// text that stays LMBCS in the NUL-terminated output buffer: a stored
// character may carry a NUL byte (the Unicode group's code units), which
// would end the buffer's text there. Writes the bytes the platform's LMBCS
// encoder gives the same character into out (at least 8 bytes) and returns
// their count; 0 when the character cannot be had that way.
DWORD LmbcsWithoutNul(const BYTE* c, DWORD len, char* out);

// Writes "&#N;" for the UTF-8 sequence at utf8 (available bytes readable),
// or "?" for a sequence cut short, a code point below 32 or a lead byte of
// 0xF8 or above; NUL-terminated (output holds at least 12 bytes). Returns
// the end of what was written (the NUL).
char* Utf8ToNumericEntity(const BYTE* utf8, DWORD available, char* output);

// Evaluates compiled formula bytes (length of them) on the rendered item's
// note (its borrowed note handle, else its own): the bytes are copied into
// the session's message buffer, simplified for the FormulaTrue= document
// state when one is set, started and evaluated. True with *result a memory
// handle holding the result's type word and value (the caller frees it)
// and *result_length its length; false when the formula cannot be started
// or evaluated (nothing to free).
bool EvaluateCompiledFormula(XMLProperties* props, const char* formula, DWORD length,
                             DHANDLE* result, WORD* result_length);

// Evaluates length bytes of compiled formula as EvaluateCompiledFormula
// does and points *text and *text_length at its result as text (a number
// by "%g", times and time lists by the platform's time texts, text lists
// joined by ";"), kept in the session's message buffer until its next use.
// False, with nothing set, when the formula cannot be evaluated.
bool EvaluateFormulaResult(XMLProperties* props, const char* formula, DWORD length,
                           const char** text, DWORD* text_length);

}  // namespace qv
