// Images: a graphic that shows a shared image resource of a database, and
// the background image of a table, cell or section. The records only name
// the image; its bytes are not touched.
#pragma once
#include "platform/types.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {

struct RTActionContext;

constexpr WORD kGraphicVersion = 1;   // of the BEGIN and END around a graphic
constexpr WORD kSharedImageClass = 19;
constexpr WORD kNamedElementType = 3;

// The image arguments beside the option text: width and height in pixels
// (0: none) and five texts (null: none).
struct ImageArguments {
  DWORD width = 0;
  DWORD height = 0;
  const char* altText = nullptr;
  const char* wrap = nullptr;
  const char* horizontalSpace = nullptr;
  const char* verticalSpace = nullptr;
  const char* borderWidth = nullptr;
};

// Copies the records of the image resource name (name_length bytes) in
// place of a reference to it, the width and height handed over, options as
// the source options. Installed by the layer that copies rich text; while
// none is installed a MakeInLine=Yes image is written as a reference.
using InlineImageFunction = STATUS (*)(RTActionContext* ctx, const char* name,
                                       DWORD name_length, DWORD width, DWORD height,
                                       const char* options);
InlineImageFunction& InlineImageHook();

// Writes an image that shows the resource name (cut at its last '?', else
// at its last '!'; the caller's texts are only read). Foreground: BEGIN,
// graphic and image header (or the inline copy), alternate text, border,
// caption, float or vertical alignment, the resource, HTML attributes, END.
// Background: the background resource and the cell-background record. A
// class other than 19 writes nothing. Returns the status of END (of the
// cell-background record for a background), 0 for another class, or 1028
// without context, session, item or name, or when a text would not fit its
// record (nothing emitted).
STATUS BuildImage(WORD type, WORD resource_class, const char* name, const char* options,
                  int background, RTActionContext* ctx, const ImageArguments& args);

// A graphic that names its image: source kind 2, a URL; any other, an
// attachment of the note. An empty text record, BEGIN, the graphic record
// (text flows around it when "WrapText=" begins "WRAP"), the storage link
// naming the source ("LoadType=": "Deferred" 1, another value 2), a bitmap
// header of "ImageWidth=" by "ImageHeight=" (100 for an absent value or one
// whose low 16 bits are 0), the "AltText=" and "Caption=" records, the float
// or vertical alignment of "WrapText=", the HTML attributes of the
// delimited "ImageHTML..." options (read by length; the caller's text is
// only read), a border when the options hold "Border" (this case), END.
// Returns the status of END; 1028 without context or item, and 1028 with a
// log line for an empty source or a source or attributes too long for
// their records (nothing emitted).
STATUS BuildGraphic(WORD source_kind, const char* source, const char* options,
                    RTActionContext* ctx);

}  // namespace qv
