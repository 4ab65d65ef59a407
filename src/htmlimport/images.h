// Pictures of the HTML import: an img or v:imagedata element becomes the
// graphic records of the picture it names, and the map its usemap names
// becomes the hotspots of that graphic.
//
// Where the picture comes from is decided in a fixed order: an entry of the
// session's zip package, inline data (a data: URL), a MIME part of the same
// mail by Content-ID (or by a persistence URL holding it), nothing for a
// picture inside a link part, and for every other src a graphic that names
// the URL and is loaded from it when shown. Pictures held in memory are
// written whole (graphic record, image header and image segments); a URL
// graphic holds only the URL and the size.
//
// Attribute values reach records only in a safe form: hspace, vspace and
// border are kept as whole numbers or not at all, since they end up in the
// HTML-attributes record of the graphic, which is written back into img
// elements when the rich text is shown as HTML again.
#pragma once
#include "htmlimport/import_context.h"

namespace qv {

struct RTActionContext;

// Room of the texts of one image element.
constexpr size_t kImageAltTextSize = 1024;
constexpr size_t kImageAlignSize = 32;
constexpr size_t kImageNumberSize = 8;
constexpr size_t kImageBoxTextSize = 1024;

// The values of one image element before its picture is found. Texts are
// null when the element does not give them.
struct HTMLImageAttributes {
  WORD width = 0;  // pixels; 0 unknown
  WORD height = 0;
  int widthGiven = 0;  // the element gave a width (non-zero, or a digit with AllowZeroSize=)
  int heightGiven = 0;
  const char* altText = nullptr;  // LMBCS, in altBuffer (or the import's blank-alt text)
  const char* align = nullptr;    // in alignBuffer
  const char* hspace = nullptr;   // whole numbers only, in hspaceBuffer
  const char* vspace = nullptr;
  const char* borderText = nullptr;  // the border's leading integer, in borderBuffer
  long borderValue = 0;
  int borderGiven = 0;
  const char* useMap = nullptr;  // the usemap attribute as written (tree text)
  const char* src = nullptr;     // the src attribute as written (tree text)
  char boxText[kImageBoxTextSize] = {};
  char altBuffer[kImageAltTextSize] = {};
  char alignBuffer[kImageAlignSize] = {};
  char hspaceBuffer[kImageNumberSize] = {};
  char vspaceBuffer[kImageNumberSize] = {};
  char borderBuffer[kImageNumberSize] = {};
};

// Image types as the graphic builders number them.
constexpr WORD kImportImageUnknown = 0;
constexpr WORD kImportImageGif = 1;
constexpr WORD kImportImageJpeg = 2;
constexpr WORD kImportImagePng = 3;

// The pixels of an HTML or CSS length: in, cm, mm, pt, pc, px, em and ex
// (the first unit found anywhere in the text, letter case kept), else a
// plain number whose first and last characters are digits (0 only with
// AllowZeroSize=), else default_pixels. Fractions are cut toward zero;
// results outside 0 to 65,535 are clamped to it.
WORD HTMLLengthToPixels(const HTMLImport* import, const char* text, WORD default_pixels);

// Reads the element's sizes, attributes and alignment into attributes.
void ReadHTMLImageAttributes(HTMLImport* import, HtmlNode* element,
                             HTMLImageAttributes* attributes);

// One img or v:imagedata element as graphic records in the import's queue,
// then the hotspots of its image map. 0 when nothing was built, else the
// status of the last builder or lookup; 263 when memory runs out.
WORD ConvertHTMLImage(RTActionContext* action, HTMLImport* import, HtmlNode* element, int depth);

// The records of a picture held in memory (type as above): grouped by BEGIN
// and END with a border record when the element has box options, an alt
// text, an alignment, an hspace or a vspace. The builder's status (a
// picture it refuses queues nothing, logged).
WORD EmitBufferImage(RTActionContext* action, HTMLImport* import, HtmlNode* element,
                     HTMLImageAttributes* attributes, const BYTE* bytes, DWORD length, WORD type);

// The border record of box_text and the END that close a graphic group.
WORD CloseImageGroup(RTActionContext* action, HTMLImport* import, const char* box_text);

// A graphic that names the element's src as its URL (LoadType= of the
// options, else deferred), sized by the element, by the remote picture
// (RetrieveURLImages=, http and https only) or by its table cell, with a
// size class for sides still unknown.
WORD EmitURLGraphic(RTActionContext* action, HTMLImport* import, HtmlNode* element,
                    HTMLImageAttributes* attributes);

// The resolution steps of pictures kept as stored objects; each returns
// true when its step claims the src, *status then holding its result.
// Icons of links, image resources (by the resource database's path, the
// local prefix, a database-relative or replica URL, the editor's alt text)
// and a picture file of the folder a file import reads.
bool ResolveResourcePicture(RTActionContext* action, HTMLImport* import, HtmlNode* element,
                            HTMLImageAttributes* attributes, const char* src, WORD* status);
// An attachment named by an element URL ("$File/name/...?OpenElement"): a
// graphic that refers to the attachment of the note being written.
bool ResolveAttachmentElement(RTActionContext* action, HTMLImport* import,
                              HTMLImageAttributes* attributes, const char* src, WORD* status);
// Picture notes by universal id or by key in a view, and attachments of
// the note being written, copied as graphics.
bool ResolveNotePicture(RTActionContext* action, HTMLImport* import,
                        HTMLImageAttributes* attributes, const char* src, WORD* status);

// A graphic embedded in a rich-text field, named by its URL, copied from
// that field with the element's size, alt text, border, alignment and
// spaces. *found is 0 when no list holds it (the caller goes on).
WORD CopyFieldImage(RTActionContext* action, HTMLImport* import, HtmlNode* element,
                    HTMLImageAttributes* attributes, const char* src, int* found);
// Lets go of the other note's item CopyFieldImage kept for the import.
void ReleaseFieldImageSource(HTMLImport* import);

// The areas of the map named map_name (letter case ignored) as hotspots of
// the graphic queued last: areas with an href as one image map. *built is
// set when a builder was asked. The status of the last builder call.
WORD ConvertImageMap(RTActionContext* action, HTMLImport* import, const char* map_name,
                     int* built);

}  // namespace qv
