// What the writers of a message's pictures read from an item's records, as
// the renderer reads them: the names of a file hotspot, the records of one
// graphic, and whether a graphic's caption makes it a link icon; and the
// icon of a file hotspot, drawn as the renderer shows it.
#pragma once
#include <string>

#include "platform/types.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {

// The names of a file hotspot (signature 0xFFA9, type 4 or 10, data): the
// stored name and the name to show (the stored one when it is missing),
// each cut to 255 bytes and to the record. False for any other record.
bool FileHotspotNames(const RTRecordNode* node, std::string* stored, std::string* shown);

// The records of one graphic: from its graphic record to the first END or
// text record, or the next graphic (whose records are its own). The last of
// each kind counts.
struct GraphicGroup {
  const RTRecordNode* imageHeader = nullptr;   // the image header
  const RTRecordNode* bitmapHeader = nullptr;  // the old-bitmap header
  const RTRecordNode* storageLink = nullptr;   // the picture kept in an attachment
  const RTRecordNode* caption = nullptr;       // the alternate-text record
};

// The group of the graphic record; every record of the group is handed to
// each(node) besides, for the kinds a caller looks at itself.
template <typename Each>
GraphicGroup ScanGraphicGroup(const RTRecordNode* graphic, Each each) {
  GraphicGroup g;
  for (const RTRecordNode* n = graphic->next; n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    if (sig == SIG_CD_END || IsText(sig) || sig == SIG_CD_GRAPHIC) break;
    if (sig == SIG_CD_IMAGEHEADER) g.imageHeader = n;
    if (sig == SIG_CD_BITMAPHEADER) g.bitmapHeader = n;
    if (sig == SIG_CD_STORAGELINK) g.storageLink = n;
    if (sig == SIG_CD_ALTTEXT) g.caption = n;
    each(n);
  }
  return g;
}

inline GraphicGroup ScanGraphicGroup(const RTRecordNode* graphic) {
  return ScanGraphicGroup(graphic, [](const RTRecordNode*) {});
}

// Whether the alternate-text record names a link icon placed in the text by
// another tool ("Notes doclink", "Notes viewlink", "Notes dblink"): the
// HTML shows it as a link icon, not as the graphic.
bool LinkIconCaption(const RTRecordNode* caption);

class LSXLsiSession;

// Draws the icon of an attachment with caption (UTF-8) under it, extension
// (its last "." and what follows, or "") choosing the picture, in the icon
// font that options give for file (the stored name); its GIF as base64 text
// into *base64. The drawing's status; ERR_QV_CORRUPT for a drawing that
// gives nothing (both logged as "<who>: icon of attachment '<caption>' not
// drawn"); ERR_QV_NO_MEMORY without memory for it.
STATUS DrawAttachmentIconBase64(LSXLsiSession* session, const char* file, const char* caption,
                                const char* extension, const char* options, const char* who,
                                std::string* base64);

}  // namespace qv
