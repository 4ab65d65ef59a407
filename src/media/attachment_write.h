// Attachments written: bytes and cached streams stored as new $FILE
// attachments, an attachment copied into another note under a free name,
// and the names that come from mail made safe as file and attachment names.
#pragma once
#include <cstddef>

#include "platform/types.h"

namespace qv {

class LSXLsiSession;

// The bytes one platform memory handle takes: objects are written and
// copied in pieces of at most this many bytes.
constexpr DWORD kObjectPieceSize = 65406;
// Attachment copies go in pieces of this many bytes.
constexpr DWORD kCopyPieceSize = 16384;
// Candidate names tried after a taken one: "_2" ... "_999".
constexpr int kLastNameCandidate = 999;
// Names shorter than this keep their stem in a candidate ("photo_2.jpg");
// longer ones become "att2.pdf".
constexpr size_t kCandidateStemLimit = 24;
// Stores size bytes as a new attachment of the note under name (LMBCS): a
// database object of that size (class 1), the $FILE item (file-object
// header: object type 0, the new object, the name's length, file size,
// created and modified the current time, all else 0), then the bytes
// written into the object in pieces of kObjectPieceSize. A failed write
// removes the $FILE item it added and frees the object. Returns 0, 1028
// for a null database, note, name or (with size) data, else the platform
// status masked with 0x3FFF.
STATUS WriteAttachmentObject(DBHANDLE db, NOTEHANDLE note, const char* name, const void* data,
                             DWORD size);

// Stores the named cached stream of the session as a new attachment of the
// target note: text nodes as their bytes, kind-1 nodes as the file bytes of
// the source note's attachment they name, kind-2 nodes as that
// attachment's base64 text (lines of 76 characters with CR LF), all taken
// through the platform's extraction and written in stream order (nothing
// is filled in). A reference names its attachment with or without a
// trailing NUL, compared without case. Returns 546 when the stream is
// empty (nothing is made); 1028 for a missing argument or a reference whose
// attachment the source note lacks; the extraction's or a write's status
// (the read failure logged "Error reading attached file"). On every
// failure the $FILE item and the object it made are removed again. The
// target note is changed in memory only.
STATUS CreateAttachmentBackendFromCache(LSXLsiSession* session, DBHANDLE target_db,
                                        NOTEHANDLE target, NOTEHANDLE source, const char* name,
                                        const char* stream_name);

// Candidate j of a name (out holds 512 bytes): j = 1 the name itself; for
// j = 2 ... 999, for names of 24 characters or more "att<j><extension>",
// else "<stem>_<j><extension>" (the extension from the last ".").
void AttachmentNameCandidate(const char* name, int j, char* out);

// The first name free in the note (no attachment has it, compared without
// case) and not in taken (count names, may be null) among the candidates
// of the name (AttachmentNameCandidate). out holds 512 bytes. 0; ERR_QV_TOO_LARGE when every
// candidate is taken; 1028 for a null argument.
STATUS FreeAttachmentName(NOTEHANDLE note, const char* name, const char* const* taken,
                          size_t count, char* out);

// Copies the source note's attachment name into the target note (both of
// the database) under the first free name there (FreeAttachmentName),
// given back in name_out (512 bytes): the object's stored bytes are
// copied in pieces of kCopyPieceSize into a new object, then the $FILE
// item (the source's header with the new object and name, dates 0) is
// appended and the target saved. A failure leaves the target as it was
// (the new object freed). 0; 1028 when the source has no attachment of the
// name or an argument is null; ERR_QV_TOO_LARGE (logged) when every
// candidate name is taken; else the failing step's status (a read failure
// logged "Error reading attached file").
STATUS CopyAttachmentToNote(DBHANDLE db, NOTEHANDLE source, NOTEHANDLE target, const char* name,
                            char* name_out);

}  // namespace qv
