// Attachment extraction: one $FILE attachment of a note as base64 text (into
// a file, a buffer or a cached stream of the session) or as its bytes into a
// file, and a cached stream with the attachments it references written to a
// file.
#pragma once
#include <cstdio>

#include "platform/types.h"

namespace qv {

class LSXLsiSession;

// Lines of a repair's work buffer: the temporary file is read in blocks of
// this many lines' worth of bytes.
constexpr DWORD kRepairBlockLines = 512;
// Portions in which ExtractLinesCallback writes runs without line ends.
constexpr DWORD kLinesPortion = 4096;

// The base64 text of the attachment named name, in the lines of the style
// (line styles: media/base64.h), written to file when one is given, else
// into buffer (capacity bytes, NUL-terminated). Style 3 is for file output.
// An attachment stored as it is is read in one piece and encoded line by
// line (the style's extract width); a compressed one is streamed through
// the platform's extraction. A compressed one whose stored object is not
// smaller than its file is repaired: logged ("Defect detected! ..."), its
// bytes extracted to a private temporary file in the engine's temporary
// directory and encoded from there ("Defect corrected! ..." when bytes
// remained after the whole blocks); the file is deleted on every way out,
// and when the repair cannot be made the attachment is streamed as usual.
// *count (may be null) gets the characters produced (0 for an empty
// attachment). Returns 0; 1028 when session or name is null or no
// attachment has the name; the walk's status when it fails otherwise; the
// read status when the stored object cannot be read (logged with the note's
// universal id; ERR_QV_CORRUPT when it is shorter than the file); the
// extraction's status when streaming fails; ERR_QV_BUFFER_TOO_SMALL when
// the text does not fit the buffer (it keeps the lines that fit).
STATUS ExtractAttachment(LSXLsiSession* session, NOTEHANDLE note, char* buffer, DWORD capacity,
                         const char* name, const void* key, FILE* file, WORD style,
                         DWORD* count);

// The base64 text of the attachment appended to the named cached stream of
// the session (cut to 15 characters; "n/a" when null), streamed through the
// platform's extraction, finished with the style's emit width. *count (may
// be null) gets the characters appended. Returns 0; 1028 when session or
// name is null or no attachment has the name; the walk's or the
// extraction's status when it fails; 263 when the stream does not take the
// text.
STATUS EmitAttachment(LSXLsiSession* session, NOTEHANDLE note, const char* stream_name,
                      const char* name, const void* key, WORD style, DWORD* count);

// The attachment's bytes written to file as they are, CR LF written as LF
// (ExtractLinesCallback). 0 on success or when file is null; 1028 when no
// attachment has the name; else the walk's or the extraction's status.
STATUS WriteAttachmentToFile(NOTEHANDLE note, const char* name, const void* key, FILE* file);

// Extraction callback: writes the piece to the file (the context) in order,
// a CR directly followed by LF within the piece as one LF, runs without line
// ends in portions of at most 4,096 bytes. A CR that ends a piece is
// written as it is. Returns 0.
STATUS ExtractLinesCallback(const BYTE* bytes, DWORD length, void* file);

// Writes the named cached stream to file in node order: text nodes without
// their CR bytes; kind-1 nodes as the bytes of the attachment they name
// (ExtractLinesCallback); kind-2 nodes as its base64 text (style 1). The
// result (masked with 0x3FFF) is the first failure: 1028 for an attachment
// that is absent, an extraction's status, 257 when a text is not written
// whole; 0 when all went well or file is null.
STATUS WriteCachedStuffToFile(LSXLsiSession* session, NOTEHANDLE note, FILE* file,
                              const char* stream_name);

}  // namespace qv
