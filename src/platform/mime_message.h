// A note that holds MIME part items, exported as one RFC 822 message: the
// platform's own reading of its native MIME form.
#pragma once
#include <string>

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
//   by that attachment's bytes.
// Lines the export writes itself end in CR LF; stored texts are copied as
// they are. ERR_QV_NOT_FOUND when the note has no MIME part item of the
// name; ERR_QV_CORRUPT for a part item shorter than its record says; the
// status of an attachment that cannot be read.
STATUS NoteMimeMessage(NOTEHANDLE note, const char* item_name, const char* internet_domain,
                       std::string* out);

}  // namespace qv
