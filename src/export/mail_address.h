// Mail addresses and item headers: the address items of a Notes mail
// (SendTo, CopyTo, From ...; Notes names, groups and Internet addresses)
// made into the address texts of MIME headers and of the HTML memo header,
// and the note's other items written as extra header lines.
//
// Names are LMBCS inside; every entry written into an output is translated
// to UTF-8 where it is written, its control characters other than TAB made
// blanks, and cut only at whole characters, so that no entry can add header
// lines of its own. A header line ends in CR LF, or in a bare line feed
// when the caller gives an output stream.
//
// The name cache and the collected-address list are the caller's name
// space attached to the session (LSXLsiSession::SetQVNameSpace): 25 pairs
// of a Notes name and its Internet address, and the list of resolved
// addresses the MIME writer writes as its Bcc header.
#pragma once
#include <cstdio>

#include "LSXLsiSession.h"
#include "platform/types.h"

namespace qv {

// Results of ExpandAddressList besides 0 and the directory's own statuses.
constexpr STATUS kAddressGroupExpanded = 725;   // a group was written as its members
constexpr STATUS kAddressNoRoom = 257;          // fewer than 15 bytes to spare
constexpr STATUS kAddressNotResolved = 1028;    // lookup failed, no match, group too new

// The name cache: 25 names of 64 bytes, then their 25 addresses of 64
// bytes, inside the name area of the name space; names and addresses of
// more than 63 bytes are never cached (a cut address is a wrong recipient).
constexpr int kNameCacheSlots = 25;
constexpr DWORD kNameCacheSlotSize = 64;
// Groups nested deeper than this are not opened (a log line says so).
constexpr int kGroupNestingLimit = 32;
// Groups one expansion opens at most (each once); more are not opened.
constexpr int kGroupsPerExpansion = 256;

// Resolves one address and writes its entry, or a group's members, at the
// start of output (capacity bytes), or through it to stream when one is
// given (the output is then left empty). Group mode looks names up in the
// local directory's "$Users" (with the members of groups, expanded when
// they are older than sent_date by at least a second); otherwise the
// directory of server (null: local) in name_space. label (may be null) is a
// header name such as "To"; expansion_name is null for callers (a group
// passes its own address to its members). first_done (may be null) is set
// once anything was written and chooses the separator of later entries.
// A group met again inside its own expansion writes nothing more; nesting
// deeper than kGroupNestingLimit stops with a log line.
// Returns 0, kAddressGroupExpanded, kAddressNoRoom, kAddressNotResolved (the
// entry of the address as given stays in the output) or the status of the
// last directory item read.
STATUS ExpandAddressList(LSXLsiSession* session, const char* server, const char* name_space,
                         const char* address, char* output, WORD capacity, int group_mode,
                         int no_separator, int display_mode, int header_mode, const char* label,
                         const char* expansion_name, const TIMEDATE* sent_date, int* first_done,
                         FILE* stream);

// Writes every entry of the text-list item of note into output (capacity
// bytes), resolving them as expansion_level asks: 0 writes Notes names
// abbreviated, 1 resolves names holding "=", 2 also dotted Internet
// addresses; group mode resolves every name and expands groups. An entry
// that does not resolve is written as the item holds it; a group's members
// stay in the output. With a stream every finished entry goes to it, then
// one closing line end when anything was written. Returns the length of the
// text in output (0 with a stream, or when the note or item is missing).
WORD WrapMailField(LSXLsiSession* session, const char* server, const char* name_space,
                   NOTEHANDLE note, const char* item_name, char* output, WORD capacity,
                   int expansion_level, int group_mode, int no_separator, int display_mode,
                   int header_mode, const char* label, int* first_done, FILE* stream);

// Reshapes one address in place (texts of 256 bytes or more are left
// alone). Address mode: a text holding an angle address outside quotes
// becomes the address between the brackets. Display mode: the display name
// before "<" (quotes and outer blanks removed), or for a bare address the
// part before its "@". Commas and semicolons of display names are kept.
// Returns 1 when the text changed, else 0.
int FormatAddress(char* text, int display_mode);

// The common name of a Notes name ("CN=Anna Berg/O=Acme" -> "Anna Berg"),
// into result (size bytes) or in place when result is null; returns the
// length, 0 when size is 0, text is null or the name cannot be read.
WORD CanonicalizeName(char* text, char* result, WORD size);
// The abbreviated form ("CN=Anna Berg/O=Acme" -> "Anna Berg/Acme"), the
// same way.
WORD AbbreviateName(char* text, char* result, WORD size);

// Rewrites a name in place into an ASCII local part: letters and digits
// stay, a blank becomes "_", "-" and "_" stay, everything else is dropped
// (the first 256 bytes are read); an empty result is "unknown". The text
// holds at least 8 bytes.
void MakeLocalPart(char* text);

// The SMTP host domain of the mail server (KitType 1: MailServer, else
// ServerName) from its Server document in the local directory, into result
// (at most size - 1 bytes and a NUL). 1 when found; 0 when no server is
// named, the directory cannot be read or the value is empty;
// kAddressNotResolved when the server is not in the directory. result is
// untouched unless 1 is returned.
STATUS FindMailServerDomain(char* result, WORD size);

// Escapes '"', '<' and '>' as "&quot;", "&lt;" and "&gt;" in place within
// capacity bytes (NUL included); ampersands stay. Never writes past
// capacity and never cuts an entity or a UTF-8 character: when the whole
// escaped text does not fit, the text ends before the first piece that does
// not, and false is returned. A null or empty text gives true.
bool EscapeQuotesLtGt(char* text, DWORD capacity);

// Every item of the name as header text in UTF-8 (control characters other
// than TAB made blanks, cut at whole characters) into output (capacity
// bytes): each value after prefix, items separated by item_separator, the
// values of a list by list_separator; numbers "%g" (a range its first),
// date-times as text, RFC 822 texts their text part, other types
// fallback. The output is untouched when the note has no such item.
// Returns 0 or the platform's status.
STATUS ItemValuesAsText(NOTEHANDLE note, const char* item_name,
                        const char* prefix, const char* list_separator,
                        const char* item_separator, const char* fallback, char* output,
                        DWORD capacity);

// Writes a header line for each number, date, text and RFC 822 text item of
// the note to stream, each line ending in a line feed: "X_" items as their
// own header (X_Spam_Score as "X-Spam-Score: ..."), the address, subject
// and received items skipped, the others as "X-Notes-Item: value;\n
// name=NAME". A flags parameter is added when flags other than summary
// remain. Values are UTF-8, non-ASCII ones as encoded words; only names of
// ASCII letters, digits, "_" and "-" become header names. Every line is
// ASCII. Returns 0.
STATUS WriteNotesItemHeaders(NOTEHANDLE note, FILE* stream);

}  // namespace qv
