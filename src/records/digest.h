// Digests of rich text: MD5 (RFC 1321, from nettle) written as 32
// lower-case hexadecimal digits, and the check string of an item's stored
// values.
#pragma once
#include <nettle/md5.h>

#include "platform/types.h"
#include "records/recordstream.h"

namespace qv {

struct RTRecordNode;

constexpr DWORD kDigestTextSize = 33;  // 32 digits and the NUL

// An MD5 under way; when it digests a value read from an attachment stream
// it also carries the stream's place.
struct RTDigestContext {
  md5_ctx md5;
  RTRecordStream stream;
};

// Starts a digest (the stream's place too): 0, or 257 for a null context.
STATUS MD5Init(RTDigestContext* context);
// Adds count bytes to the digest.
void MD5Update(RTDigestContext* context, const void* bytes, DWORD count);
// The same as an attachment-extract callback: always 0.
STATUS MD5UpdateCallback(const BYTE* bytes, DWORD count, void* context);
// Ends the digest and writes its text (kDigestTextSize bytes); gives back
// the stream's gathered bytes. 0, or 257 for a null context or text.
STATUS MD5FinalHex(RTDigestContext* context, char* text);

// The MD5 text of count bytes: 0; 257 for null bytes or text or count 0.
STATUS DataMD5Hex(const void* bytes, DWORD count, char* text);

// The MD5 text of the image behind an image-header node (0x007D, host
// form): the data bytes of the image segments (0x007C) that follow it,
// directly or after one second image header (0x0052), in order, cut at the
// declared image size (the header's, or the second header's when there is
// one) and made up with zeros when the segments hold fewer bytes (the walk
// of records/image_data.h). 0; 257 when node is not an image header, it or
// its second header is too short, or no segment follows.
STATUS RecordsMD5Hex(const RTRecordNode* node, char* text);

// The check string of the stored values of every item named item_name:
// total_width digits of their total length (type words included), then
// sum_width digits of the sum of all their bytes, then sum_width digits of
// the sum over the first value of byte x (position modulo 128). Each number
// keeps its last digits when it needs more; the fields start as '0'. text
// holds total_width + 2 x sum_width + 1 bytes. 0, or the status of finding
// the first value (the zeros then stay). With total_width 0 no number is
// written.
STATUS RichTextCRC(NOTEHANDLE note, const char* item_name, char* text, WORD total_width,
                   WORD sum_width);

}  // namespace qv
