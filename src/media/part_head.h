// The head of a MIME part as a value, and the one function that writes it.
//
// A part's head is what is known of the part (its type and parameters, its
// disposition, its transfer encoding, its Content-ID, the boundary of the
// level it stands in); how it is written differs by output and by kind of
// part (which field comes first, "Content-type" or "Content-Type", a
// parameter on the line of its type or on a line of its own, the line end,
// the delimiter line before it). Those forms are one list,
// media/part_kinds.def, a row per kind of head and a column per output; the
// writers (the MIME writer's stages, the server task's part heads) fill a
// PartHead and write it through WritePartHead.
#pragma once
#include <string>
#include <string_view>

#include "platform/types.h"

namespace qv {

// The outputs whose forms differ: a file or stream, the caller's buffer,
// the note's own MIME part items.
enum class HeadOutput : BYTE { kFile, kMemory, kInPlace };

// What a head opens or closes: one kind per row of media/part_kinds.def.
enum class HeadKind : BYTE {
#define QV_PART_KIND(name, role, file, memory, in_place) name,
#include "media/part_kinds.def"
#undef QV_PART_KIND
  kCount
};

// What a kind of head does in a message: opens a multipart level, closes
// one (or ends a page), or begins a part of its own.
enum class HeadRole : BYTE { kLevel, kEnd, kPart };

// The role of a kind, from its row.
HeadRole RoleOf(HeadKind kind);

// A part's head. Every text is written as it stands (the caller has made
// it fit a header: no line ends, no control characters); an empty text is
// absent, and the forms leave out what is absent.
struct PartHead {
  std::string_view type;         // "image/gif", "multipart/related"
  std::string_view boundary;     // the boundary parameter of a multipart level
  std::string_view root;         // the type parameter of a multipart level
  std::string_view charset;
  std::string_view method;       // of a calendar part
  std::string_view name;         // the name and filename parameters (RFC 2231
  std::string_view filename;     // for text outside ASCII)
  std::string_view disposition;  // "attachment", "inline"
  std::string_view size;         // the disposition's size and dates
  std::string_view created;
  std::string_view modified;
  std::string_view encoding;     // the transfer encoding
  std::string_view encodingFirst;  // one written before the type
  std::string_view id;           // the Content-ID, with its angle brackets
  std::string_view within;       // the boundary of the level the part stands in
  std::string_view given;        // a head text given whole (lines ending in the line end)
  std::string_view version;      // MIME-Version of a note's own top level
  std::string_view preamble;     // the text before the first part of a level
};

// A head as an output writes it: the delimiter line before the part, the
// head's lines with the empty line that ends them, and what follows the
// head before the part's body (a level's preamble).
struct PartHeadText {
  std::string delimiter;
  std::string head;
  std::string after;
};

// The head in the output's form of the kind, lines ended by newline.
PartHeadText WritePartHead(HeadKind kind, HeadOutput output, const PartHead& head,
                           const char* newline);

// The line end of an output's heads: LF in a file, CR LF elsewhere.
inline const char* HeadNewline(HeadOutput output) { return output == HeadOutput::kFile ? "\n" : "\r\n"; }

// The head lines of the kind alone (the delimiter and what follows left
// out), as the server task hands a head text to the writer.
std::string PartHeadLines(HeadKind kind, HeadOutput output, const PartHead& head,
                          const char* newline);

// A parameter of a header line: key="value" for ASCII ("\" and "\""
// escaped), else key*=UTF-8''value in percent escapes (RFC 2231), cut into
// key*0*=, key*1*=, ... on lines of their own (after newline and a blank)
// when long, never inside an escape or a character.
std::string HeadParameter(const char* key, std::string_view value, const char* newline);

}  // namespace qv
