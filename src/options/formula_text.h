// Formula results as text, and hide-when / computed-text formulas rewritten
// for a known document state.
#pragma once
#include "platform/types.h"

namespace qv {

class LSXLsiSession;

// Evaluates a formula against the note and writes the result as text into
// output (capacity bytes, NUL-terminated), at its start or, with append, at
// the end of its current text (the output position). The computation is the
// running compute handle when one is given (used, never stopped); else the
// formula is compiled bytes (compiled set) or formula text of formula_length
// bytes, compiled here; a computation or compiled formula made here is
// released on every way out.
//
// The result by type (its type word goes to *result_type when given):
//   number "%g"; number list "%g" joined by "," (a list that runs out of room
//   stops after the last number that fits, ending with its comma);
//   date-time FormatDateTime with date_code, else the platform's default
//   form; date-time list every date-time, then every date-time pair, joined
//   by ";"; text translated into the session's output character set when it
//   has one; text list joined by ";" (translated likewise, entries that do
//   not fit are left out); other types an empty text.
//
// Returns 0; kStatusBadArgument (1028) for a zero note handle, a null output
// or zero capacity, or neither compute handle nor formula; the compile
// status of a formula that does not compile; kStatusFormulaTooLong (1033)
// when the value or its text does not fit the room left. Whatever the
// outcome, nothing is written at or beyond output + capacity, and after the
// arguments are accepted the text at the output position is emptied first,
// so a failed evaluation (which still returns 0) leaves an empty text there.
STATUS EvaluateFormulaText(LSXLsiSession* session, NOTEHANDLE note, const void* formula,
                           WORD formula_length, DHANDLE compute, WORD* result_type, char* output,
                           DWORD capacity, int append, int date_code, int compiled);

// The same, and: nul_mode is the NUL mode of the text translations (how the
// NUL line separators of Notes text are written, kNulMode*); with
// bracket_lists, text lists and the date-time pairs of a date-time list are
// joined by "];[" instead of ";"; with a non-empty item_name the result is
// also stored in the note: a number with ItemSetNumber, a number list as the
// numbers written (the item deleted, then each appended with duplicates),
// a text as written with ItemSetText. A failed store returns its status.
STATUS EvaluateFormulaTextEx(LSXLsiSession* session, NOTEHANDLE note, const void* formula,
                             WORD formula_length, DHANDLE compute, WORD* result_type,
                             char* output, DWORD capacity, int append, int date_code,
                             int compiled, int nul_mode, int bracket_lists,
                             const char* item_name);

// Document states of SimplifyContextFormula and the functions they decide.
constexpr DWORD kContextNewDoc = 0x02;            // @IsNewDoc
constexpr DWORD kContextLoaded = 0x04;            // @IsDocBeingLoaded
constexpr DWORD kContextRecalculated = 0x08;      // @IsDocBeingRecalculated
constexpr DWORD kContextMailed = 0x10;            // @IsDocBeingMailed
constexpr DWORD kContextSaved = 0x20;             // @IsDocBeingSaved; either bit: @IsDocBeingEdited
constexpr DWORD kContextThisName = 0x80;          // @ThisName and @ThisValue name the field
constexpr DWORD kContextRewriteMask = 0xBF;       // the bits that ask for a rewrite

// Rewrites a compiled formula (length bytes in a buffer of capacity bytes)
// for a fixed document state: each of the six document-state functions
// becomes "@Yes" when the state has one of its bits, else "@No"; with
// kContextThisName and a non-empty name, "@ThisName" becomes the name in
// double quotes and "@ThisValue" the bare name (all matched without regard
// to case). The rewritten text is compiled again and copied over the buffer;
// returns its length. Returns length with the buffer untouched when the
// state has none of kContextRewriteMask (the formula is not even turned into
// text), nothing was replaced, anything fails, or the new formula would not
// fit capacity. reserved is 0.
WORD SimplifyContextFormula(const char* name, DWORD state, int reserved, void* formula,
                            WORD length, DWORD capacity);

}  // namespace qv
