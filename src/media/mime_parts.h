// MIME part items: a note's body kept as MIME, one item per part (boundary
// text, header text and body behind the part record). Their values read
// and checked, the walk over the items of one name, and the parts written
// out into a file or the session's "ActOnText" stream.
#pragma once
#include <cstddef>
#include <cstdio>

#include "platform/types.h"
#include "session/cachedstuff.h"

namespace qv {

class LSXLsiSession;

// A body kept in an attachment names it in at most this many bytes.
constexpr DWORD kPartAttachmentNameLimit = 511;

// One part item's value read (pointers into the locked value).
struct MimePartView {
  DWORD flags = 0;    // MIME_PART_HAS_BOUNDARY, _HAS_HEADERS, _BODY_IN_DBOBJECT
  BYTE type = 0;      // MIME_PART_PROLOG, _BODY, _EPILOG ...
  const char* boundary = nullptr;
  DWORD boundaryLength = 0;
  const char* headers = nullptr;
  DWORD headersLength = 0;
  const char* body = nullptr;
  DWORD bodyLength = 0;  // the rest of the value after the boundary and headers
};

// Reads a part item value (value_length bytes, its type word first):
// boundary text, header text and body follow the record in that order.
// ERR_QV_CORRUPT when the value is shorter than the type word and record,
// is not of type MIME part, or its boundary and header lengths (or its
// byte count) run past its end; 0 otherwise. Nothing is read past the value.
STATUS ReadMimePart(const void* value, DWORD value_length, MimePartView* part);

// The first place at or after from where word occurs in the length bytes
// of text (ASCII letters compared without case), or kNotInHeaders. Header
// texts and bodies are not NUL-terminated: no search passes their end.
constexpr size_t kNotInHeaders = static_cast<size_t>(-1);
size_t FindNoCase(const char* text, size_t length, const char* word, size_t from = 0);

// Logs "<product>: Damaged MIME part <n> of note <universal id>: <what>"
// (or "Cannot write" for a failure) with the status.
void LogMimePartFailure(NOTEHANDLE note, unsigned part_number, const char* what, STATUS status);

// Steps through the MIME part items of one name in item order, the current
// value locked until the walk moves on or ends. Items of the name that are
// of another type are stepped over.
class MimePartWalk {
 public:
  MimePartWalk(NOTEHANDLE note, const char* name) : note_(note), name_(name) {}
  ~MimePartWalk() { Unlock(); }
  MimePartWalk(const MimePartWalk&) = delete;
  MimePartWalk& operator=(const MimePartWalk&) = delete;
  // The next part item; false at the end (status(): 0 when the note has
  // no item of the name, 546 after the last, else the step's failure).
  bool Next();
  void Unlock();
  STATUS status() const { return status_; }
  BLOCKID item() const { return item_; }
  const void* value() const { return data_; }
  DWORD valueLength() const { return value_length_; }
  unsigned number() const { return number_; }  // 1 for the first part
  WORD firstType() const { return first_type_; }

 private:
  NOTEHANDLE note_;
  const char* name_;
  bool started_ = false;
  bool locked_ = false;
  STATUS status_ = 0;
  BLOCKID item_{};
  BLOCKID value_{};
  DWORD value_length_ = 0;
  const void* data_ = nullptr;
  unsigned number_ = 0;
  WORD first_type_ = 0;
};

// Writes one part: its boundary and header texts (NUL bytes as blanks, CR LF
// as LF in a file) and its body. A body declared
// "Content-Transfer-Encoding: binary" is written as base64 (lines of 76
// characters) under a header that says "base64" (changed in a copy; the
// value is never written to). A body kept in an attachment (record flag 4)
// is the attachment: in a file its base64 text (lines of 76 characters,
// LF) when the part says base64, else its bytes; in the stream a reference
// node (kind 2 base64, kind 1 as it is). With a counter at 0, a body part
// without boundary text (the whole message) is wrapped into a
// multipart/alternative entity of the boundary "_alt1 <note part of the
// originator id>_", its closing delimiter on a line of its own. In
// HTML-body-only mode only the bodies of body parts whose headers hold
// "/html" (or that have none) are written, attachments as their bytes.
// file null: the session's "ActOnText" stream. Returns 0; ERR_QV_CORRUPT
// for a damaged value; 1028 for a body attachment that is absent; the
// extraction's status; ERR_QV_IO when a file write fails; 263 when the
// stream does not take the text.
STATUS WriteMimePart(LSXLsiSession* session, NOTEHANDLE note, const void* value,
                     DWORD value_length, WORD* counter, FILE* file, int html_only);

// Every MIME part item of the name, in item order, through WriteMimePart
// with one counter, into the file (then flushed) or the "ActOnText"
// stream; the first part without its MIME-Version field (the caller's
// header block, written before the parts, has the message's one). 0 (also when the note has no item of the name); else the first
// failure, logged with the note and the part's number: the parts after it
// are not written.
STATUS WriteMimePartsToFile(LSXLsiSession* session, NOTEHANDLE note, const char* item_name,
                            FILE* file, int html_only);
STATUS CopyMimePartsToCache(LSXLsiSession* session, NOTEHANDLE note, const char* item_name,
                            int html_only);

// The MIME part items of the name laid out as a web archive into the file:
// a browser shows the first document part of the root, so a multipart
// message holding a text/html body part becomes one multipart/related
// entity (its own Content-Type field, a boundary of the writer's) whose
// first part is that HTML part and whose other parts are every other body
// part of the message in order (the plain-text alternative, pictures,
// attached files), each with its headers and body as WriteMimePart writes
// them; the preambles, epilogues and inner multipart levels are left out.
// A plain-text message of one level (a lone text/plain part, or one
// multipart level of leaves, not a digest) becomes a multipart/related
// entity whose first part is a UTF-8 HTML page of its first plain-text
// part (ImportMimeTextPart: escaped, each line end a line break), followed
// by every body part as stored. Any other message (nested levels without an
// HTML part) is written as WriteMimePartsToFile writes it. Same statuses as
// WriteMimePartsToFile, and the text import's for the page.
STATUS WriteMimePartsAsWebArchive(LSXLsiSession* session, NOTEHANDLE note, const char* item_name,
                                  FILE* file);

}  // namespace qv
