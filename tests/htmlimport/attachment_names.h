// The list of a note's attachments that a MIME conversion leaves on its
// item while it runs (names in UTF-8), made, named and read for tests of
// the HTML import, which marks the attachments it links as used.
#pragma once
#include "VexilRTItem.h"
#include "platform/types.h"

namespace qv::testing {

// Lists the note's attachments on the item (replacing no list); false when
// the list cannot be made.
bool ListItemAttachments(VexilRTItem* item, NOTEHANDLE note);

// Gives the listed attachment of the stored name the shown name ("": none).
void NameListedAttachment(VexilRTItem* item, const char* stored, const char* shown);

// 1 when the listed attachment of the stored name is marked used, 0 when
// it is not, -1 when it is not listed.
int ListedAttachmentUsed(const VexilRTItem* item, const char* stored);

// The shown name (UTF-8) of the listed attachment of the stored name.
const char* ListedAttachmentShown(const VexilRTItem* item, const char* stored);

// Takes the list off the item and frees it.
void DropItemAttachments(VexilRTItem* item);

}  // namespace qv::testing
