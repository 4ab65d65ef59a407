// The MIME writer's output into the note: the message stored back into the
// note as the platform's native MIME form, one MIME part item per part
// under the target item's name, with the header items, the marking items
// and the tracking item, and the note saved when the call asks for it.
#pragma once
#include <memory>
#include <string>

#include "export/mime_internal.h"
#include "platform/types.h"

namespace qv {

// The part block: one platform memory block reused for every part.
constexpr DWORD kPartBlockSize = 65406;
constexpr WORD kPartBlockFlags = 0x8000;
// What a part may take of the block: the record, the boundary, the header
// and the body together (a generated body adds its line ends behind).
constexpr DWORD kPartRoom = kPartBlockSize - 12;  // 65,394
// The usable capacity the writer counts for one in-place part (the room a
// calendar generator is given).
constexpr DWORD kPartBlockUsable = 64382;

// Item flags and types of what the writer stores.
constexpr WORD kPartItemFlags = 3;
constexpr WORD kHeaderItemFlags = 4;
constexpr WORD kTypeRfc822Text = 0x0502;
constexpr WORD kContainerTypeMime = 3;

// MIME part record flags.
constexpr DWORD kPartHasBoundary = 0x01;
constexpr DWORD kPartHasHeaders = 0x02;
constexpr DWORD kPartBodyInAttachment = 0x04;
constexpr DWORD kPartSharedAttachment = 0x08;
constexpr WORD kMimePartVersion = 2;

// MIME part types.
constexpr BYTE kPartProlog = 1;
constexpr BYTE kPartBody = 2;
constexpr BYTE kPartEpilog = 3;

// The output into the note: the header items and the target item replaced
// by the parts in message order when it begins, then one part item per
// part, and the marks and tracking item (and the save, when the call asks
// for it) when the message is whole. Every failure is left as the
// writer's pending status; after a call that ends with status 0 every part
// is in the note.
//
// The target item is deleted before the first part is appended, so a call
// that fails part-way may leave the note in memory without its body: it
// then always ends with a non-zero status and neither marks nor saves the
// note.
class MimeOutput;
std::unique_ptr<MimeOutput> MakeInPlaceOutput(MimeWriter* w);

// The tracking text of a converted note into out (capacity bytes, at most
// capacity - 1 characters, cut at a whole character): the MimeTrack= value
// when the options have the key, else "Itemized by" the version title,
// the process name of ProcName=, the abbreviated identity of the process
// and the time of day.
void BuildMimeTrackText(const char* mime_options, char* out, DWORD capacity);

// The part of that tracking text that stays the same from message to
// message: the MimeTrack= value (whole set: the text is that value alone),
// else "Itemized by" the version title, the process name and the identity.
// It reads the settings (the identity), so a pass makes it once per option
// text and settings version.
struct MimeTrackLead {
  std::string text;
  bool whole = false;
};
MimeTrackLead MakeMimeTrackLead(const char* mime_options);
// The tracking text of a lead (its text and whole flag) into out as
// BuildMimeTrackText writes it: the lead followed, unless whole, by " at "
// and the time of day.
void MimeTrackTextFromLead(const std::string& lead, bool whole, char* out, DWORD capacity);

}  // namespace qv
