// The source step of the graphic renderer: what a rendered graphic's src
// attribute holds and whatever it names: the image inline as a data: URI, a
// MIME part (cid:), a file written beside the page with a URL that points
// at it, a server URL that serves the image from the note, an image
// resource made for the image, or, for a reference to a shared image
// resource, that resource's URL, part name or file.
#pragma once
#include <cstddef>

#include "core/tracked.h"
#include "platform/types.h"
#include "render/start_tag.h"
#include "session/xmlprops.h"

namespace qv {

// What the graphic renderer found in the graphic's run.
struct GraphicRun {
  RTRecordNode* graphic = nullptr;
  RTRecordNode* image_header = nullptr;   // the last image header
  WORD image_type = 0;                    // its type (1 GIF, 3 PNG, else JPEG)
  RTRecordNode* bitmap_header = nullptr;  // the last bitmap header
  RTRecordNode* caption_marker = nullptr; // 0xFF76
  RTRecordNode* alt_text = nullptr;
  RTRecordNode* storage_link = nullptr;
  RTRecordNode* id_name = nullptr;        // the last element-attributes record
  RTRecordNode* end = nullptr;            // the first record behind the run (or null)
  // The element's own name (ImageUseName=), as stored, and its length.
  const char* element_name = nullptr;
  DWORD element_name_length = 0;
  int annotated = 0;  // the source is the annotated attachment icon (sizes count as written)
  int border_written = 0;  // the source wrote the element's border attribute
};

// A reference to a shared image resource (a resource record of kind 3,
// named element, and class 19, shared image): its flags (bit 0: the name is
// a formula), the replica id of its database (0 and 0: the page's own) and
// its stored name, bounded by the record (cut at "|" by its users).
struct ImageResourceRef {
  DWORD flags = 0;
  DWORD replica[2] = {};
  const char* name = nullptr;
  DWORD name_length = 0;
  const char* file_hint = nullptr;  // the database's path as the page knew it
  DWORD file_hint_length = 0;
};
constexpr DWORD kImageResourceFormula = 0x0001;

// Reads the reference at n; false when n is no such record or too short.
bool ReadImageResourceRef(const RTRecordNode* n, ImageResourceRef* r);
// The resource's name into out (size bytes): its stored text up to "|",
// or with a formula the text of its result on the note. False (out empty)
// when there is no name: an empty one, or a formula without note or that
// fails (the renderer's note is its item's evaluation note). The renderer
// writes "cid:" and this name made a file name (CleanImageFileName) for a
// resource of a MIME part.
bool ImageResourceName(LSXLsiSession* session, NOTEHANDLE note, const ImageResourceRef& r,
                       char* out, std::size_t size);

// The folder image files are saved in (ImageDirectory=, else the engine's
// temporary directory), made at its first use in the render; false when
// it cannot be made.
bool ImageResourceFolder(XMLProperties* props, char* out, std::size_t size);

// A picture inline as a data: URI: its base64 text, made by the source
// step and held until the img tag is written, which streams it into the
// output in pieces (StartTag::ValueStreamed); released with the holder.
class InlinePicture {
 public:
  InlinePicture() = default;
  ~InlinePicture();
  InlinePicture(const InlinePicture&) = delete;
  InlinePicture& operator=(const InlinePicture&) = delete;

  // The graphic's own picture: the text in a tracked block of the
  // session, written after the prefix ("data:image/gif;base64,"); pieces:
  // in pieces of 1,024 bytes (else whole), the output flushed after each.
  void HoldBlock(LSXLsiSession* session, trackedblock_info* block, DWORD length, const char* prefix,
                 bool pieces);
  // An image resource's picture: the text (its prefix included) from the
  // resource encoder, plain (new[]) or the session's; written in pieces of
  // 1,024 bytes, the output flushed before each.
  void HoldResource(LSXLsiSession* session, char* text, DWORD length, bool plain);
  // The writer StartTag::ValueStreamed calls, with the holder as context.
  static bool Write(void* context, StartTag::ValueStream& out);
  // Whether a text is held.
  bool Held() const { return text_ != nullptr; }

 private:
  LSXLsiSession* session_ = nullptr;
  trackedblock_info* block_ = nullptr;
  char* resource_ = nullptr;
  bool plain_ = false;
  char prefix_[32] = {};
  const char* text_ = nullptr;
  DWORD length_ = 0;
  bool pieces_ = false;
  bool flush_first_ = false;
};

// The image-resource references of the run (0xFFF6 of kind 3, class 19):
// adds src="..." to the img tag for the first one that gives a source (an
// inline picture's text held in picture). true when the source was added
// (the graphic record then adds no second src).
bool AddResourceSource(XMLProperties* props, GraphicRun* run, StartTag* tag, InlinePicture* picture,
                       STATUS* status);

// Adds the graphic's own source value to the src attribute the tag has
// open: the value (an inline picture's text held in picture), the
// attribute's end and, where the options say so, an alt text. Returns 0 or
// the status of a file or resource that could not be saved (the value is
// added all the same), 263 when no memory for an inline picture is had.
STATUS AddGraphicSource(XMLProperties* props, GraphicRun* run, StartTag* tag, InlinePicture* picture);

// Whether the graphic's own source needs image data the run lacks (no
// image header, bitmap header or storage link): such a graphic cannot be
// completed.
bool GraphicSourceMissing(const XMLProperties* props, const GraphicRun* run);

// The folder pictures of the render are written into (ImageDirectory=, else
// the engine's temporary folder), without a trailing separator, made once a
// render. False, with a log line, when its name does not fit or it cannot
// be made.
bool RenderImageFolder(XMLProperties* props, char* out, std::size_t size);

}  // namespace qv
