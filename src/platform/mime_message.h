// A note that holds MIME part items, exported as one RFC 822 message: the
// platform's own reading of its native MIME form.
#pragma once
#include <string>
#include <string_view>

#include "platform/types.h"

namespace qv {

// The message of the note whose MIME part items are named item_name
// ("Body"), appended to out:
// - the note's RFC 822 text items (type 0x0502) in item order, each as its
//   stored header (name, delimiter and body as they are);
// - for From, SendTo (To), CopyTo (Cc), Subject, PostedDate (Date) and
//   $MessageID (Message-ID) without such an item, a header built from the
//   note's plain item: control characters removed, non-ASCII text as UTF-8
//   encoded words on lines of at most 76 characters, a list entry without
//   "@" as its quoted abbreviated name and <local@domain> (the common name
//   with every character but ASCII letters, digits, "." and "-" as "_", at
//   internet_domain, or under ".invalid" when that is empty); a date in UTC;
// - then the part items in item order: boundary, headers and body of each;
//   a body that names an attachment of the note (record flag 4) is replaced
//   by that attachment's bytes, in base64 lines of 76 characters when the
//   part's Content-Transfer-Encoding is base64 (the attachment then holds
//   the decoded bytes).
// Lines the export writes itself end in CR LF; stored texts are copied as
// they are. ERR_QV_NOT_FOUND when the note has no MIME part item of the
// name; ERR_QV_CORRUPT for a part item shorter than its record says; the
// status of an attachment that cannot be read.
STATUS NoteMimeMessage(NOTEHANDLE note, const char* item_name, const char* internet_domain,
                       std::string* out);

// The value of the first field of the name (compared without case) in a
// header text (length bytes; unfolded, blanks trimmed, cut at its first
// ";"): false when no field has the name. value may be null.
bool MimeHeaderValue(const char* headers, size_t length, const char* name, std::string* value);

// UTF-8 text without its control characters (C0, DEL and the C1 range),
// as a message's names and texts are written.
std::string WithoutControlCharacters(std::string_view utf8);

// MIME part item record flags and part types (the stored MIME_PART record).
constexpr DWORD MIME_PART_HAS_BOUNDARY = 0x01;
constexpr DWORD MIME_PART_HAS_HEADERS = 0x02;
constexpr DWORD MIME_PART_BODY_IN_DBOBJECT = 0x04;
constexpr BYTE MIME_PART_PROLOG = 1;
constexpr BYTE MIME_PART_BODY = 2;
constexpr BYTE MIME_PART_EPILOG = 3;
constexpr WORD MIME_PART_VERSION = 2;
// The largest part item value (type word, record, boundary, headers and
// body): what one platform memory block holds less its own bookkeeping.
constexpr DWORD kMimePartValueLimit = 65394;

// The inverse of NoteMimeMessage: the RFC 822 message (length bytes, line
// ends as they are, CR LF or LF) stored into the note the way inbound mail
// is stored:
// - every header field of the message's own header block except its
//   Content-* fields becomes a type-0x0502 item (descriptor, native value,
//   name, delimiter and the field's body as it stands); the item is named
//   after the field (To SendTo, Cc CopyTo, Bcc BlindCopyTo, Date
//   PostedDate, Message-ID $MessageID, any other with "-" as "_"), a Date
//   that reads as a date carries it as its native value;
// - the MIME structure becomes part items named item_name in message
//   order: a multipart entity gives a prolog part (its Content-* headers
//   with the blank line, its preamble as body), its children, and an
//   epilog part (the closing delimiter as boundary text, the epilogue as
//   body); every other entity gives one body part; a delimiter line (with
//   the line end before it) is the boundary text of the part that follows.
//   A multipart entity whose boundary never occurs is one body part.
// - a body that would make a part item larger than kMimePartValueLimit goes
//   into a new $FILE attachment "ATT00001" (the first free number) and the
//   part names it (record flag 4); a base64 body is stored decoded.
// The concatenation of what NoteMimeMessage writes back is the message
// itself, the message's own Content-* fields following its other fields.
// ERR_QV_BAD_ARGUMENT for a null note, name or message; ERR_QV_TOO_LARGE
// for a header field longer than an item descriptor counts or a part's
// boundary and headers that fill an item by themselves; ERR_QV_CORRUPT for
// a base64 body kept in an attachment that does not decode; else the
// status of an item append or an object write. On failure the note may
// hold what was appended so far: the caller discards it (it is not saved).
STATUS StoreMimeMessage(NOTEHANDLE note, const char* item_name, const char* message,
                        size_t length);

}  // namespace qv
