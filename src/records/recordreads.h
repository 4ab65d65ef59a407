// Other roads by which CD records are read besides the record list: an
// item's whole text (or embedded file) in one buffer, the records of a CD
// file appended to an action's output, and the image bytes behind an image
// header.
#pragma once
#include "platform/types.h"

namespace qv {

class LSXLsiSession;
struct RTActionContext;
struct RTRecordNode;

// Reads every item named item_name of the note as one: in text mode the
// text of its text records (a blank for each paragraph with
// paragraph_blanks), in file mode the data bytes of its file segments, as
// many as its file header declares. *buffer may hold a tracked buffer of
// the session with *capacity bytes; it is used when it holds the length
// and a NUL, else freed and replaced by a new tracked buffer (the caller
// frees the result). On return *buffer holds the bytes, NUL-terminated,
// and *capacity their length. strip_comments removes every "/*" ... "*/"
// run; whitespace_to_blanks makes NUL, tab, line feed and carriage return
// blanks; each then cuts trailing blanks (never below one character).
// 0, also when no item has the name (buffer and capacity then untouched);
// 257 when an item of the name is not rich text; 263 when buffer or
// capacity is null or memory runs out.
STATUS ReadWholeItem(LSXLsiSession* session, NOTEHANDLE note, const char* item_name,
                     char** buffer, DWORD* capacity, int paragraph_blanks, int file_mode,
                     int whitespace_to_blanks, int strip_comments);

// What the steps of ReadWholeItem keep between records.
struct RTWholeItemRead {
  int fileMode = 0;
  int paragraphBlanks = 0;
  int measuring = 1;       // first pass: measure; second: fill
  DWORD length = 0;        // measured, or written so far
  DWORD limit = 0;         // the measured length (filling pass)
  char* output = nullptr;  // filling pass
};
// One stored record of ReadWholeItem: 0, or 546 to stop (a file header in
// the measuring pass).
STATUS ReadWholeItemStep(const BYTE* record, WORD signature, DWORD length, void* read_state);

// Appends the records of the CD file at path to the action's output: the
// action's default paragraph definition becomes the plain default (id 1),
// the paragraph-id shift the session's import offset + 125; a font table
// is merged into the item's (not emitted), face ids of text records are
// remapped through the merge, paragraph ids shifted, and every other
// record converted to host form and emitted. A status other than 0 (the
// file cannot be read, a record runs past its end or cannot be converted,
// the emitter refused one) sets the chunk's own error code 20029.
STATUS ImportCDFile(const char* path, RTActionContext* ctx);
STATUS ImportCDFileStep(const BYTE* record, WORD signature, DWORD length, void* action_context);

// The paragraph-id shift of a CD file over the session's import offset.
constexpr WORD kCDFileParagraphIdShift = 125;

// Copies the image bytes behind node into buffer (size + 1 bytes): from
// node on, an image header (0x7D), optionally one second header (0x52),
// then the data bytes of its image segments. Returns size with a NUL
// after the bytes when they come to exactly size; 0 with the buffer's
// size bytes zeroed when they come to more or fewer; 0 when a bitmap
// header, a paragraph, a paragraph reference or a text record comes
// before an image header.
DWORD ReadImageSegments(const RTRecordNode* node, char* buffer, DWORD size);

}  // namespace qv
