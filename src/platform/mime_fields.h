// The header fields that inbound mail stores under an item name of its own,
// shared by the message store (header to item) and the message export
// (item to header).
#pragma once
#include "platform/types.h"

namespace qv {

// Descriptor flags of a stored header item, as inbound mail carries them:
// addresses, a date (a TIMEDATE as native value) and other text.
constexpr DWORD kMimeHeaderFlagsAddress = 0x08;
constexpr DWORD kMimeHeaderFlagsDate = 0x09;
constexpr DWORD kMimeHeaderFlagsText = 0x0A;

// One field: its header name, the item that holds it, the descriptor flags
// of that item, and whether the export builds the header from a plain item
// of that name when the note holds no stored header item for it.
struct MimeHeaderField {
  const char* header;
  const char* item;
  DWORD flags;
  bool built;
};

// Any other field is stored under its own name with "-" as "_", as text.
inline constexpr MimeHeaderField kMimeHeaderFields[] = {
    {"From", "From", kMimeHeaderFlagsAddress, true},
    {"To", "SendTo", kMimeHeaderFlagsAddress, true},
    {"Cc", "CopyTo", kMimeHeaderFlagsAddress, true},
    {"Bcc", "BlindCopyTo", kMimeHeaderFlagsAddress, false},
    {"Sender", "Sender", kMimeHeaderFlagsAddress, false},
    {"Reply-To", "ReplyTo", kMimeHeaderFlagsAddress, false},
    {"Subject", "Subject", kMimeHeaderFlagsText, true},
    {"Date", "PostedDate", kMimeHeaderFlagsDate, true},
    {"Message-ID", "$MessageID", kMimeHeaderFlagsText, true},
    {"MIME-Version", "MIME_Version", kMimeHeaderFlagsText, false},
};

}  // namespace qv
