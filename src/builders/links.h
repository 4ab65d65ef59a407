// Links: the records of a URL link and of a Notes link (database, view or
// document link), with or without their own text.
//
// Each builder appends its records in order to the output list of the
// action context's item through the record emitter. Link lengths of 0 mean
// "to the terminator"; a longer length than the text is cut at its
// terminator, so no builder reads past a caller's text. Every size bound is
// checked before the first record is emitted: a refused link writes nothing.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// The text every Notes link shows as its comment when the chunk gives none.
inline constexpr char kDefaultLinkComment[] = "Click here to view...";
// Where the link record is composed (the context's composing area), and the
// fixed part of the record: header, the 40-byte link and the two
// terminators of comment and server hint.
constexpr DWORD kLinkRecordArea = 4096;
constexpr DWORD kLinkRecordFixed = 4 + 40 + 2;
// The longest link text: it is copied with a terminator into a 4,096-byte
// scratch text.
constexpr DWORD kLinkTextLimit = 4095;

// The opening of a URL link: BEGIN, the empty hotspot, the URL resource and
// the URL hotspot, then (unless no_text) the link text in the item's
// URLFont. No hotspot end. 0, the status of a failing hotspot or text
// emission, or 1028 without item or URL or when a text or URL record would
// not fit its area (nothing emitted).
STATUS BeginURLLink(const char* text, DWORD text_length, const char* url, DWORD url_length,
                    RTActionContext* ctx, int no_text);
// A complete URL link: BeginURLLink with its text, then the hotspot end.
STATUS BuildURLLink(const char* text, DWORD text_length, const char* url, DWORD url_length,
                    RTActionContext* ctx);

// Opens a link from the context's link settings before text that already
// stands in the item (the caller closes the hotspot after it). A target
// with ':', '/' or '.' and a given text makes a URL link (the kind becomes
// 4); otherwise the target is a 16-digit replica id with optional 32-digit
// view and note UNIDs. 1028 for a missing target or settings, 257 for a
// replica id not of 16 characters, 1028 for a link record over 4,096 bytes
// or a text over 4,095 (nothing emitted), else 0 or a failing emission's.
STATUS BeginLink(const char* text, DWORD text_length, RTActionContext* ctx, int no_text);
// A complete link from the link settings with its text; a kind-1 link is
// the bare link record (a link icon). Statuses as BeginLink.
STATUS BuildLink(const char* text, DWORD text_length, RTActionContext* ctx);

// Popup text on a word: BEGIN, the popup hotspot (type 22 for
// "Hotspot=Mouseover", else 1; flags 0x4, with "Style=Highlight" 0x100008
// more, with "Style=None" 0x8 more) carrying the popup text, the target text
// in the item's PopUpFont ("+Highlight" without one), the hotspot end and
// its END. "Adding popup text to ..." goes to the host first. 1028 without
// item or when the target text passes 4,095 bytes or the hotspot record
// 4,096 (nothing emitted); else 0 or a failing hotspot or text emission's.
STATUS BuildPopup(const char* target_text, const char* popup_text, const char* options,
                  RTActionContext* ctx);

// A link to the note note_id of the session's link-matching database (its
// replica id and view from the session): with options, BEGIN, the empty
// hotspot and the note-link resource (file hint: the second text, else the
// display text; "Anchor=" its name); then the link hotspot carrying the
// display text, the link record (comment as the file hint, "Anchor=" as
// anchor), the display text in the action's font, with options an
// HTML-attribute record from "ID=", "Class=", "Style=", "Title=", "Other=",
// "Name=" ("WikiLink$3" as class: "WikiLink" and the second text; "$1" and
// "$2" as title: the display and the second text), the hotspot end and,
// with options, its END. 1028 when the link record, the resource or the
// attributes would pass their 4,096-byte area or the display text 4,095
// bytes (nothing emitted); the status of a note that cannot be read; else 0
// or a failing hotspot, link or text emission's.
STATUS BuildHypertextLink(const char* display_text, const char* second_text, NOTEID note_id,
                          const char* options, RTActionContext* ctx);

// Composes a resource record (signature 0xFFF6, or 0xFF5A for a
// background) into out (capacity bytes): flags, type, class, the server
// and file hints, the type's data (type_data_length bytes, may be 0) and
// the length-1 bytes (name). Returns its length, or 0 when it does not fit.
DWORD ComposeResourceRecord(BYTE* out, DWORD capacity, WORD signature, DWORD flags, WORD type,
                            WORD resource_class, const char* server, DWORD server_length,
                            const char* file, DWORD file_length, const BYTE* type_data,
                            DWORD type_data_length, const char* name, DWORD name_length);

// Reads 16 hexadecimal digits (the first eight the high word) into an
// 8-byte replica id, low word first; each 8-digit group ends at its first
// character that is not a digit.
void ParseReplicaIdText(const char* text, BYTE out[8]);
// Reads 32 hexadecimal digits into a 16-byte UNID (file part, then note
// part, each low word first).
void ParseUnidText(const char* text, BYTE out[16]);

}  // namespace qv
