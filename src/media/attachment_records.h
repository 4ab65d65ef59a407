// Attachments read as digests, the attachments and embedded objects that
// the records of a chunk's target name removed from the note, and the
// picture of an image resource handed to a caller or written to a file.
#pragma once
#include <functional>

#include "platform/types.h"

namespace qv {

class LSXLsiSession;
class VexilRTChunk;
struct ImageData;
struct RTActionContext;

// The MD5 text (33 bytes) of the bytes of the note's first attachment whose
// stored name matches name (same length, ASCII case ignored), extracted
// with the decryption key (null: none). 0; 1028 when no attachment has the
// name or an argument is null; else the extraction's status.
STATUS AttachmentMD5(NOTEHANDLE note, char* text, const char* name, const void* key);
// The same with the attachment read as a rich-text stream: only the image
// bytes of its image segments are digested. 257 when the stream is
// refused or ends before its last value.
STATUS AttachmentRecordsMD5(NOTEHANDLE note, char* text, const char* name);

// Removes from the note of the chunk's item the embedded objects (0xFFA7
// records) and the file attachments (file hotspots 0xFFA9 and 0xFFAD of
// types 4 and 10: the name after their fixed part) named by the item's
// records, only inside the context's record range when it has one (first
// record not 0). The chunk's status is cleared first; the context's record
// counter counts the records walked. 0; 257 with the context's own error
// code 20026 when a value of the item is not rich text; 1028 without a
// connected item; else the status of a walk that failed.
STATUS RemoveTargetAttachments(VexilRTChunk* chunk, RTActionContext* ctx);
// One stored record of that walk (the context's source note is the note
// the removals go to): always 0.
STATUS RemoveAttachmentStep(const BYTE* record, WORD signature, DWORD length, void* action_context);

// Finds the image resource name of the database (server and path), loads
// its "$ImageData" records and hands use the picture behind their first
// image header (records/image_data.h), which must be followed by a segment
// (or a second image header and one); the records are released afterwards.
// use's result; 1028 when the database, the resource or its note cannot be
// opened or it holds no such picture; 263 when memory runs out.
STATUS UseImageResource(LSXLsiSession* session, const char* server, const char* database_path,
                        const char* name, const std::function<STATUS(const ImageData&)>& use);

// Writes the image bytes of the image resource name of the database
// (server and path) to the file at path: the image's data behind its first
// image header (records/image_data.h: the segments after the header or
// after its second header, as many bytes as the headers state and the
// segments hold). 0; 1028 when the database, the resource or its note
// cannot be opened, the resource holds no image header followed by a
// segment, or the file cannot be written (a file written in part is
// removed); 263 when memory runs out.
STATUS SaveImageResourceToFile(LSXLsiSession* session, const char* server,
                               const char* database_path, const char* name, const char* path);

}  // namespace qv
