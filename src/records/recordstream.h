// Rich-text values kept as a byte stream (a graphic stored as a $FILE
// attachment) read back record by record, from buffers of any size.
//
// The stream: a WORD count n (1 to 1,000), n WORD value sizes (each counting
// the value's type word), then per value its type word and its records in
// stored form, each padded to an even length. Every WORD is stored
// little-endian. The reader keeps its place between buffers: the count, the
// sizes or a record cut by the end of one buffer are gathered from as many
// following buffers as they need, and each whole record is handed to a step
// of the caller's.
#pragma once
#include "platform/types.h"

namespace qv {

class LSXLsiSession;
class VexilRTItem;
struct RTRecordList;
struct RTRecordNode;
struct RTEmitState;

constexpr WORD kStreamMaxValues = 1000;

// Called for every whole record of the stream: the record in stored form
// (header included), its signature and length. A status other than 0 ends
// the stream and is returned by FeedRecordStream.
using RTStreamStep = STATUS (*)(const BYTE* record, WORD signature, DWORD length, void* context);

// The reader's place in a stream (zero-filled: at the start).
struct RTRecordStream {
  int phase = 0;             // what the next bytes are: count, sizes, type word or a record
  WORD valueCount = 0;
  WORD valueSizes[kStreamMaxValues] = {};
  WORD valueIndex = 0;       // the value being read
  DWORD recordsLeft = 0;     // bytes of the current value's records still to come
  DWORD skip = 0;            // a pad byte still to pass over
  STATUS ended = 0;          // the status the stream ended with (phase done)
  DHANDLE carryHandle = 0;   // memory of the bytes gathered across buffers
  BYTE* carry = nullptr;
  DWORD carryCount = 0;      // bytes of the unit under way gathered so far
};

// Reads the next count bytes of the stream, handing each completed record
// to step. 0 while the stream is sound (bytes after its last value are
// passed over); 257 for a count outside 1 to 1,000, a value size below 2 or
// a record that is shorter than its header or runs past its value's size;
// 546 for a record of length 0; 265 (after the truncation line) for one of
// 65,406 bytes or more; 263 ("Out of memory at %d in %s") when the bytes to
// gather cannot be held; else the step's status. Once ended, the stream
// answers every further call with the status it ended with.
STATUS FeedRecordStream(RTRecordStream* stream, const BYTE* bytes, DWORD count, RTStreamStep step,
                        void* context);
// True when every value of the stream has been read.
bool RecordStreamComplete(const RTRecordStream* stream);
// Gives back the memory of gathered bytes (the place is kept).
void ReleaseRecordStream(RTRecordStream* stream);

struct RTDigestContext;

// The digest reader: an attachment-extract callback that adds the image
// bytes of every image segment (0x007C) of the stream to the digest, and
// its step for one record (257 when the record is shorter than a segment's
// fixed part).
STATUS StreamRecordCallback(const BYTE* bytes, DWORD count, void* digest_context);
STATUS StreamRecordStep(const BYTE* record, WORD signature, DWORD length, void* digest_context);

// The restore context: the stream, the item whose state converts the
// records to host form, and either a current node of list (each record
// becomes a new node linked after it, which then becomes current) or, with
// no current node, the emit state the records go to.
struct RTStreamRestoreContext {
  RTRecordStream stream;
  LSXLsiSession* session = nullptr;
  VexilRTItem* item = nullptr;
  RTRecordList* list = nullptr;
  RTRecordNode* currentNode = nullptr;
  RTEmitState* emit = nullptr;
};

// The restore reader: an attachment-extract callback that turns the
// stream's records into host records (converted as every record read from
// a note is), and its step for one record: 257 when the record cannot be
// converted or no item, list or emit state is given; 263 when a node cannot
// be had; else the emitter's status.
STATUS StreamEmitRecordCallback(const BYTE* bytes, DWORD count, void* restore_context);
STATUS StreamEmitRecordStep(const BYTE* record, WORD signature, DWORD length,
                            void* restore_context);

}  // namespace qv
