// The formula language: compiling formula text into our compiled form and
// evaluating it against a note.
//
// Compiled form (the bytes behind a formula handle, self-contained and free
// to be copied into records): a 14-byte header, then the source text.
//   0  4 bytes  magic "QvFm"
//   4  u16      version (1)
//   6  u16      flags (FORMULA_FLAG_*)
//   8  u16      source length in bytes
//  10  u32      FNV-1a checksum of the source
//  14  ...      the source text exactly as compiled
// A computation (ComputeStart) parses the source again; FormulaToText gives
// the source back unchanged. Bytes without the magic (formulas compiled by
// another system and found in stored data) give ERR_QV_FORMULA_NOT_OURS.
//
// Formulas are outside input: compiling and evaluating are bounded in nesting
// depth, steps, time and memory, and the language reaches no file, no shell
// and no other database. Functions outside the supported set compile and
// fail when they are evaluated (ERR_QV_FORMULA_UNSUPPORTED).
#pragma once
#include "platform/types.h"

#include <string>
#include <string_view>

namespace qv {

// Values are typed by the item data type words: 768 number, 769 number list,
// 1024 time, 1025 time list, 1280 text, 1281 text list.

constexpr std::size_t kFormulaHeaderSize = 14;
constexpr WORD kFormulaVersion = 1;
constexpr WORD FORMULA_FLAG_SELECT = 0x0001;       // has a SELECT statement
constexpr WORD FORMULA_FLAG_UNSUPPORTED = 0x0002;  // calls a function we do not evaluate

// Bounds of compiling and evaluating one formula.
constexpr int kFormulaMaxDepth = 256;                  // nesting of parentheses, calls, operators
constexpr std::uint64_t kFormulaMaxSteps = 20000000;   // element operations per evaluation
constexpr std::uint32_t kFormulaMaxSeconds = 10;       // wall-clock time per evaluation
constexpr std::size_t kFormulaMaxListEntries = 1000000;
constexpr std::size_t kFormulaMaxTextBytes = 8u << 20;     // one text
constexpr std::size_t kFormulaMaxTotalBytes = 128u << 20;  // all values made by one evaluation

// Compiles formula text. name/name_length are accepted and unused. On success
// *formula is a formula handle (MemLock gives the compiled bytes, MemFree
// releases it) and *formula_length the compiled length. On failure the
// status is returned and also written to *compile_error; *error_offset is
// the byte offset of the fault in the text, *error_line and *error_column
// (1-based) its place, *error_length the length of the faulty token. Every
// output pointer may be null.
STATUS FormulaCompile(const char* name, WORD name_length, const char* text, WORD text_length,
                      DHANDLE* formula, WORD* formula_length, STATUS* compile_error,
                      WORD* error_line, WORD* error_column, WORD* error_offset,
                      WORD* error_length);

// Length of compiled bytes from their header (ERR_QV_FORMULA_NOT_OURS when
// the magic is missing).
STATUS FormulaGetSize(const void* formula, WORD* size);

// The source text of compiled bytes: *text is a memory handle holding the
// text (NUL-terminated, the terminator not counted in *text_length).
// formula_length is the number of bytes available at formula.
STATUS FormulaToText(const void* formula, WORD formula_length, DHANDLE* text, WORD* text_length);

// Starts a computation on compiled bytes (flags are 0). The bytes are read
// through the length in their header and may be released afterwards.
STATUS ComputeStart(WORD flags, const void* formula, DHANDLE* compute);
STATUS ComputeStop(DHANDLE compute);

// What the evaluator reads of a note. Item values are the stored value
// without the leading type word, in the stored layouts of the item types.
class FormulaNoteSource {
 public:
  virtual ~FormulaNoteSource() = default;
  // The item of that name (without regard to case); false when absent.
  virtual bool GetItem(std::string_view name, WORD* type, std::string* value) const = 0;
  virtual NOTEID NoteId() const { return 0; }
  virtual UNID UniversalId() const { return {}; }
  virtual TIMEDATE Created() const { return {}; }
  virtual TIMEDATE Modified() const { return {}; }
  virtual bool IsResponse() const { return false; }
  // Server ("" for local) and file path of the note's database.
  virtual std::string DatabaseServer() const { return {}; }
  virtual std::string DatabasePath() const { return {}; }
  // The name the formula runs under (@UserName): the server's name.
  virtual std::string UserName() const { return {}; }
};

// Evaluates a computation against a note (NULLHANDLE: no note, every item is
// absent). *result is a memory handle holding the type word and the stored
// value, *result_length its length. *matches is the value of the last SELECT
// run, else whether the last value is true (a number other than 0). The note
// is never changed: *should_delete and *modified are always FALSE. Every
// output pointer but result may be null.
STATUS ComputeEvaluate(DHANDLE compute, NOTEHANDLE note, DHANDLE* result, WORD* result_length,
                       BOOL* matches, BOOL* should_delete, BOOL* modified);

// The same against any note source (null: no note).
STATUS ComputeEvaluateSource(DHANDLE compute, const FormulaNoteSource* source, DHANDLE* result,
                             WORD* result_length, BOOL* matches);

}  // namespace qv
