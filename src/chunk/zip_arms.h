// The per-record arms of the two actions that put a chunk's pictures into a
// zip storage for an EPUB package: the first picture's image bytes as one
// entry (73, AddImageToZip) and an icon for every attached file with its
// line in the package's manifest (76, AddAttachmentsToZip). Neither changes
// the item. The storage is the session's zipTarget and the manifest its
// epubManifest for the call (core/globals.h).
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// 1 for the codes whose per-record work is here.
int IsZipArmAction(WORD code);

// The arm of the code for the record at the context's current node. A
// refused zip write, an image whose segments hold less than its header
// states and an icon that cannot be drawn are the call's failure (a log
// line each): a package never lacks a picture silently.
STATUS ZipRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx);

}  // namespace qv
