// Image resources: design elements that hold one image in their
// "$ImageData" rich-text item, looked up by name in a database and, when it
// lacks them, in the mail template database that NOTES.INI names
// ("QRVAMailTemplate"). Their image as base64 text, the length of that text
// in advance, and a digest that names the image.
//
// Every operation finds the resource, loads its records, reads the first
// image header and lets go of everything it opened (the template database
// too) on every way out. Failures are silent but for a template database
// that does not open: "ORSAN: Unable to open database." goes to the host,
// the platform's text of the status to the session's error text.
#pragma once
#include <cstdio>

#include "platform/types.h"

namespace qv {

class LSXLsiSession;
struct XMLProperties;

// Texts above this size are taken from the general heap when the caller
// allows it.
constexpr DWORD kImageTextHeapThreshold = 64893;
// Room the text of EncodeImageResourceBase64 has beyond its prefix and its
// base64 text.
constexpr DWORD kImageTextSlack = 512;

// The MD5 digest of the resource's image: the data length the second image
// header states (or the header, without one), read from the image segments
// with zeros for bytes they lack, as 32 lowercase hexadecimal digits into
// digest (33 bytes). 0; 257 for a missing name or an image header without
// image segments; 546 when the resource holds no image header; 263 without
// memory; the platform's status of a failed lookup or open.
STATUS ImageResourceMD5(LSXLsiSession* session, DBHANDLE db, const char* name, char* digest);

// The length of the base64 text of the resource's image (lf and breaks as
// Base64SizeOfLength); 0 on any failure.
DWORD ImageResourceBase64Size(LSXLsiSession* session, DBHANDLE db, const char* name, WORD lf,
                              int breaks);

// The resource's image as base64 text in the line style.
// With a file: the prefix (when not empty) and then the text are written to
// it; the result is null.
// Without: a new text holding the prefix and then the base64 text, sized
// for the style (Base64TextCapacity) with the prefix and kImageTextSlack
// bytes. A text above kImageTextHeapThreshold bytes comes from the general
// heap when plain_allocation is given (*plain_allocation is then set to 1),
// else from the session's tracked pool; a smaller one from the general heap
// when *plain_allocation is already set, else from the pool. The caller
// frees it with delete[] when *plain_allocation is set, else with QV_FREE.
// The sink is passed on to EncodeImageBase64 (whatever it took over is not
// in the text). Null when nothing is found, the image is empty or memory
// fails. *length (when given) receives the base64 length (0 on failure).
char* EncodeImageResourceBase64(LSXLsiSession* session, DBHANDLE db, const char* name,
                                std::FILE* file, DWORD* length, int* plain_allocation,
                                const char* prefix, WORD style, int breaks, XMLProperties* sink);

}  // namespace qv
