// What the two copiers share: the notes a copy goes between, the record
// steps every foreign record takes (faces remapped, $Links references made
// inline links, attachments and embedded objects copied into the target
// note), and the field buffers of a field group being rebuilt.
#pragma once
#include "platform/types.h"

namespace qv {

class LSXLsiSession;
class VexilRTItem;
struct RTEmitState;

// The notes of one copy and its work buffer (a tracked block of
// kWorkBlockSize bytes: a record, and room for a link made inline).
struct CopyNotes {
  LSXLsiSession* session = nullptr;
  VexilRTItem* targetItem = nullptr;  // converts records and names the embedded objects' item
  NOTEHANDLE source = NULLHANDLE;     // attachments, objects and (by default) links come from it
  NOTEHANDLE target = NULLHANDLE;     // and go to it
  NOTEHANDLE linksNote = NULLHANDLE;  // whose $Links or $FormLinks resolve link indexes
  BOOL useLinks = 1;
  BOOL useFormLinks = 0;
  bool sameNote = false;              // source and target are one note: nothing is copied into it
  char* work = nullptr;
};
// Fills notes for a copy from source_note into target's note and takes the
// work buffer: 0, or 263 when it cannot be had.
STATUS BeginCopyNotes(LSXLsiSession* session, CopyNotes* notes, VexilRTItem* target,
                      NOTEHANDLE source_note, BOOL use_links, BOOL use_form_links);
// Gives the work buffer back.
void ReleaseCopyNotes(CopyNotes* notes);

// Rewrites the face of the record's font id (in place) by the session's
// face-id remap; faces 0 to 4 and faces without a translation below 200
// stay.
void RemapRecordFace(LSXLsiSession* session, char* record, WORD signature, DWORD length);

// The last steps of a foreign record in notes->work (length bytes, host
// form): its face remapped, a $Links reference made an inline link (the
// record grows by the link), emitted, then the attachment of a file
// hotspot or the embedded object of an object record copied into the target
// note unless both are one note. 257 for a record too short for a length,
// offset or name it carries; else the status of the link look-up, the
// emitter or the copy.
STATUS EmitCopiedRecord(CopyNotes* notes, char* record, WORD signature, DWORD length,
                        RTEmitState* emit);

// The field buffers: the five records of a field group (field, extended
// field, extended format, native control, HTML attributes), each in a
// zero-filled buffer of kMaxMemSize bytes; a buffer whose signature is 0
// holds none.
constexpr int kFieldBufferField = 0;
constexpr int kFieldBufferExtField = 1;
constexpr int kFieldBufferExtFormat = 2;
constexpr int kFieldBufferControl = 3;
constexpr int kFieldBufferHtml = 4;
constexpr int kFieldBufferCount = 5;
struct FieldBuffers {
  LSXLsiSession* session = nullptr;
  void* buffers[kFieldBufferCount] = {};
  // Copies a record into buffer which (taken when missing): 0 or 263.
  STATUS Keep(int which, const char* record, DWORD length);
  // Takes every missing buffer: 0 or 263.
  STATUS Ensure();
  // Empties every buffer.
  void Clear();
  // Gives the buffers back.
  void Release();
};

// True when the field record (host form) holds its fixed part and every
// variable part its lengths name.
bool FieldRecordIsWhole(const char* record, DWORD length);

}  // namespace qv
