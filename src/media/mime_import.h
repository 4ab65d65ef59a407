// MIME parts read for the conversions of MIME into rich text: inline
// application parts as attachments or files, image parts as a list of
// nodes, and the text of the HTML (else plain) part as HTML-ready text.
#pragma once
#include <string>
#include <vector>

#include "options/htmlclean.h"
#include "platform/types.h"

namespace qv {

class LSXLsiSession;

// Status of a part of a kind the reader does not take (the walk goes on).
constexpr STATUS kStatusPartNotTaken = 546;
// Status of an image part whose type the engine cannot render.
constexpr STATUS kStatusUnsupportedImage = 14409;
// Bodies of this many bytes or more are not taken from a part's value.
constexpr DWORD kInlineBodyLimit = 65342;

// Image types of MimeImageNode.
constexpr short kMimeImageGif = 1;
constexpr short kMimeImageJpeg = 2;
constexpr short kMimeImagePng = 3;  // also image/x-png and image/bmp
constexpr short kMimeImageSvg = 5;
constexpr short kMimeImageTiff = 6;
constexpr short kMimeImagePdf = 7;

// One image part (plain new, zero-filled). The caller owns the list and
// frees it with FreeMimeImageNodes.
struct MimeImageNode {
  char* data = nullptr;            // the image bytes (new[])
  DWORD length = 0;
  short imageType = 0;
  DWORD fromAttachment = 0;        // 1 when the bytes came from a $FILE attachment
  char* contentId = nullptr;       // the text between "<" and ">" of Content-ID, or null
  char* attachmentName = nullptr;  // the attachment's name (safe, LMBCS), or null
  char* secondName = nullptr;      // the stored name when it differs, else for an inline
                                   // image its Content-ID made a safe name; or null
  unsigned partNumber = 0;         // its part's number in the body (1 for the first part)
  MimeImageNode* next = nullptr;
};
void FreeMimeImageNodes(MimeImageNode* head);

// The file extension of an image type (".jpg", ".svg" ...; ".gif" for
// one not named).
const char* MimeImageExtension(short type);
// A file ImportMimeAttachments wrote into its folder: the number of the
// part it holds and the file's name there.
struct MimeFileWritten {
  unsigned partNumber = 0;
  std::string name;
};

// The pictures that have a Content-ID, as the picture rewrite takes them,
// linked in order; they point into the nodes, which must outlive them. A
// picture whose own part (its bytes from the part itself, not from an
// attachment) is among files is named as that file, so that it is not
// written a second time; files must outlive the pictures too.
std::vector<InlineImage> InlineImagesOf(const MimeImageNode* images,
                                        const std::vector<MimeFileWritten>* files = nullptr);

// What one walk over the part items carries.
struct MimeImportContext {
  LSXLsiSession* session = nullptr;
  MimeImageNode* images = nullptr;
  const char* directory = nullptr;  // output folder, or null / empty
  // Attachments the parts name are removed from the note once read whole;
  // a caller that keeps the note's attachments turns this off.
  int deleteAttachments = 1;
  std::vector<std::string> written;  // file names written in this call
  unsigned partNumber = 0;           // the number of the part being read
  std::vector<MimeFileWritten>* files = nullptr;  // when given: each file written into the folder
};

// Every inline application part (a body part with headers naming
// "application/" or "name=", and Content-Disposition ... inline; its body
// in the value, below kInlineBodyLimit) decoded (base64 when its
// Content-Transfer-Encoding says so) and, when it has bytes, written under
// the safe form of its "filename=" value (an RFC 2047 UTF-8 B word
// decoded; "file001" when empty): into a new file of the folder when one
// is given (created exclusively under a temporary name in the folder and
// linked into place under the first free name, never over an existing
// file or link; a folder that cannot be made or a file that cannot be
// created there gives the attachment instead), else as a new attachment
// of the note under the first free name (FreeAttachmentName). Returns 0;
// the first failure (ERR_QV_CORRUPT for a damaged part, ERR_QV_IO for a
// failed file write, which leaves no file, an attachment's status), logged
// with the note and part. files (may be null) gets each file written into
// the folder: its part's number and its name there.
STATUS ImportMimeAttachments(NOTEHANDLE note, const char* item_name, const char* directory,
                             LSXLsiSession* session, std::vector<MimeFileWritten>* files = nullptr);
// One part of that walk: kStatusPartNotTaken, 0 when handled, or a failure.
STATUS ImportMimeAttachmentPart(NOTEHANDLE note, const void* value, DWORD value_length,
                                MimeImportContext* ctx);

// A node per image part (a body part whose Content-Type is an image/
// type: gif, jpeg, png and bmp as PNG, svg, tiff, pdf) with its bytes,
// type and Content-ID. A body kept in an attachment (its name in the body)
// is that attachment's bytes (stored decoded). An inline image whose
// Content-Disposition names a "filename=" of an attachment of the note
// takes that attachment's bytes (removed from the note when read whole and
// ctx deletes) and keeps its own when there is none. Another image type
// logs "<name>: Rendering skipped due to unsupported image type '...'",
// raises it to the host and ends the walk with kStatusUnsupportedImage.
// *status gets 0 or what ended the walk; the nodes made so far are
// returned either way.
MimeImageNode* ImportMimeImages(NOTEHANDLE note, const char* item_name, const char* directory,
                                STATUS* status, LSXLsiSession* session,
                                int delete_attachments = 1);
STATUS ImportMimeImagePart(NOTEHANDLE note, const void* value, DWORD value_length,
                           MimeImportContext* ctx);

// The text of the first part of the wanted type ("text/html"; an empty
// type takes any body part as HTML), else for "text/html" the first
// "text/plain" part, decoded into HTML-ready text (ImportMimeTextPart).
// *text is new[] (NUL-terminated, the caller deletes it), *length its
// bytes, *utf8 (may be null) 1 when the text is UTF-8 (or US-ASCII), 0
// when it was translated into LMBCS. MimeCharsetHint is set from the
// part. Returns 0; 1028 when no part of the type exists; ERR_QV_CORRUPT
// for a damaged part; 257 for a character set that cannot be loaded; 263.
// remote_images has no effect here.
STATUS ImportMimeText(NOTEHANDLE note, const char* item_name, const char* wanted,
                      int remote_images, char** text, DWORD* length, int* utf8 = nullptr,
                      int delete_attachments = 1);

// One part: kStatusBadArgument (1028) when not of the wanted type. The
// decoding: quoted-printable ("=" CR LF a soft break, "=XX" a byte, a
// lone or final "=" as it stands, a leading encoded byte-order mark
// skipped), base64, binary or 7/8-bit; in UTF-8 and US-ASCII parts a UTF-8
// character is copied whole when the body holds it whole, any other byte
// above 0x7F becomes its HTML entity (by its Latin-1 value) or "&#N;";
// byte 160 "&nbsp;"; a line end becomes a blank and "<br />" in plain text,
// a blank and a NUL in HTML text (the NUL marks the line end); a TAB three
// blanks; in plain text "<", ">" and "&" become "&lt;", "&gt;" and
// "&amp;", so that it reads as text. Parts in another character set are
// translated into LMBCS (NUL bytes removed).
STATUS ImportMimeTextPart(NOTEHANDLE note, const void* value, DWORD value_length,
                          const char* wanted, char** text, DWORD* length, int* utf8,
                          int delete_attachments);

}  // namespace qv
