// Where the writers' text goes. TextOutput is what every writer's output
// has (a call opens it, puts text into it, has a chunk's rendering written
// into it and ends it); MimeOutput is the MIME writer's, with three
// outputs: a file or stream, the caller's buffer (handed to the host
// whenever it must be emptied) and the note itself (the message stored
// back as the note's native MIME part items).
//
// The MIME writer's stages write each part once through this interface: a
// part begins with its head (written in the output's forms, part_head.h),
// its body is bytes, a chunk's rendering, base64 text, an image's data or
// an attachment of the note, and the part ends. What differs by output
// lives in its implementation: line ends and line widths, when a buffer is
// handed over, a body too large for a part item going into an attachment
// of the note, an attachment copied into a file or named by the part that
// carries it.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "export/mime_body.h"
#include "media/part_head.h"
#include "platform/types.h"

namespace qv {

struct MimeWriter;
struct RTRecordNode;

// What an output did with a body prepared before the call.
enum class PreparedBody : BYTE {
  kWritten,      // the part holds it
  kNone,         // the part has no body
  kRenderPlain,  // nothing prepared: the part takes the item as plain text
};

// The attachments an output writes: a file of the note (hotspot or list
// attachment), or a doclink file the caller attached ("Link1.ndl").
enum class AttachmentUse : BYTE { kFile, kDoclink };

// Where a writer's text goes, the part every writer's outputs share (the
// MIME writer's below, the iCalendar and HTML page writers'): a call opens
// it, puts text, has a chunk's rendering written into it and ends it; what
// differs by target (a stream, a caller's buffer, the note) lives in the
// implementation, and a failure is kept by the writer whose output it is.
class TextOutput {
 public:
  explicit TextOutput(const char* newline) : newline_(newline) {}
  virtual ~TextOutput() = default;
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;

  // The line end of the target.
  const char* newline() const { return newline_; }

  // Opens what the text goes into; false when the call ends here (its
  // failure kept by the writer).
  virtual bool Begin() = 0;
  // Ends the call's use of the output: what it holds written out, a
  // stream flushed (and closed when the output opened it), a buffer's
  // length reported.
  virtual void End() = 0;
  // Bytes as they stand.
  virtual void Put(const char* text, DWORD length) = 0;
  // What the output holds handed on (to the host, to the stream).
  virtual void HandOver() = 0;
  // The underlying stream a writer may write to directly (after
  // HandOver), null when none.
  virtual FILE* Stream() const { return nullptr; }
  // A chunk's rendering (request: what to render; the output gives where
  // it goes). False when it failed (the writer keeps why).
  virtual bool Rendered(MimeBodyRequest& request) = 0;

 private:
  const char* newline_;
};

class MimeOutput : public TextOutput {
 public:
  MimeOutput(MimeWriter* w, HeadOutput forms, const char* newline)
      : TextOutput(newline), w_(w), forms_(forms) {}

  HeadOutput forms() const { return forms_; }

  // ---- The call ----------------------------------------------------------
  // A message in a file or buffer has a header block (written by the
  // header stage) before its content; the note's message has header items
  // instead, stored by Begin.
  virtual bool WritesHeaderBlock() const = 0;
  // What the caller prepared may stand in the message: false when the
  // output does not take the host's body sources (a buffer).
  virtual bool TakesPreparedBodies() const = 0;
  // The item is no rich text: its text is the message (a file only).
  virtual bool WritesItemText(WORD item_type) const = 0;
  // The note's MIME body as it stands (its parts written out after the
  // header block): 0 or the status of the copy.
  virtual STATUS CopyMimeItem() = 0;
  // The whole message written: the note's marks and its save (in place).
  virtual void Finish() = 0;
  // (End also frees the note's part block.)

  // ---- Text outside a part's head ----------------------------------------
  // Put: a header line, a part's body. HandOver: a buffer to the host.
  // From the next line on, the lines of an .mbox file are escaped (a file).
  virtual void StartMboxEscaping() {}

  // ---- Parts -------------------------------------------------------------
  // A part begins: its delimiter line and head, in this output's form of
  // the kind, and what follows the head (a level's preamble).
  virtual void BeginPart(HeadKind kind, const PartHead& head) = 0;
  // The part ends; with keep false the note's part item is not stored.
  // False when the part did not go out whole (a part item that could not
  // be stored).
  virtual bool EndPart(bool keep = true) = 0;
  // The part cannot be written whole: the call fails with status, and the
  // part item is not stored.
  virtual void FailPart(STATUS status) = 0;

  // Bodies (and Rendered: a chunk's rendering).
  // A whole text written as the part's body (the calendar text).
  virtual void TextBody(const std::string& text) = 0;
  // Text with LF line ends, each written as this output's line end.
  virtual void Lines(std::string_view text) = 0;
  // A body prepared before the call: the text of a journaled message
  // (has_text: the caller named a source for it), the session's cached
  // stream of that name, or the note's attachment of that name; each output
  // takes the source it can carry. message: a journaled message, which the
  // part cannot go without (the call fails when no source is there).
  // renderOtherwise: without a source the part takes the item as plain
  // text (where the output renders a body the caller did not prepare).
  struct Prepared {
    bool hasText = false;
    std::string_view text;
    const char* cachedStream = nullptr;
    const char* attachment = nullptr;
    bool message = false;
    bool renderOtherwise = false;
  };
  virtual PreparedBody PreparedText(const Prepared& prepared) = 0;
  // Base64 text (lines of its own ending in LF, or none) in this output's
  // lines; with extra_line one more line end after it. In a part item a
  // text from kSpillLength characters on goes into an attachment of the
  // note named spill_name (decoded), which the part names.
  virtual void Base64Text(std::string_view text, bool extra_line, const char* spill_name) = 0;
  // The data of the image whose image header is header, as base64; in a
  // part item too large for the block it goes into an attachment named
  // spill_name.
  virtual void ImageData(const RTRecordNode* header, const char* spill_name) = 0;
  // The note's attachment stored under stored (the item's decryption key,
  // or null), copied into the part as base64 or named by it. disk: the
  // host asked for the text at once (AttachmentHandling= DISK). 0, or the
  // status of what could not be read.
  virtual STATUS AttachmentBody(const char* stored, const void* key, AttachmentUse use,
                                bool disk) = 0;
  // Whether a file attachment gets its part here: false leaves it out
  // (to the list pass), and silently passes over an attachment whose part
  // the output never carries (its icon file in the note's own parts). The
  // rules of AttachmentHandling= (handling: its value, mht/eml: what the
  // target names) decide for a file.
  enum class Take : BYTE { kWrite, kLeaveOut, kPassOver };
  virtual Take TakesAttachment(const char* stored, const std::string& shown_utf8, bool hotspot,
                               const char* handling, bool mht, bool eml_name) const = 0;
  // The disposition's size and dates of an attachment part (a buffer
  // writes them), into the texts the head names.
  virtual void AttachmentFacts(const char* stored, std::string* size, std::string* created,
                               std::string* modified) const {}
  // Doclink files get parts here (not in a buffer).
  virtual bool CarriesDoclinks() const = 0;

 protected:
  MimeWriter* w_;

 private:
  HeadOutput forms_;
};

// The output of a call: a buffer when the call gives one, a file or stream
// when it asks for a file or gives a stream, else the note.
std::unique_ptr<MimeOutput> MakeMimeOutput(MimeWriter* w);

// The JSON rendition of the message (JSON=) through a file or buffer
// output: one JSON object whose "content" array holds an element for each
// multipart level and part (part_output_json.cpp).
std::unique_ptr<MimeOutput> MakeJsonOutput(MimeWriter* w, std::unique_ptr<MimeOutput> inner);

// A body prepared before the call, as a file or buffer carries it: the
// text of a journaled message or of the cached stream, with a line end,
// written through out.
PreparedBody PutPreparedText(MimeOutput* out, MimeWriter* w, const MimeOutput::Prepared& p);

}  // namespace qv
