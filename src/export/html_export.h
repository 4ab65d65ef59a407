// The HTML page writer: one item of a note rendered as one page into a
// file or stream, a caller's buffer, an item of the output note or an
// attachment (the public methods of VexilRTItem in html_export.cpp), and the
// text handlers its targets install on the rendering chunk.
#pragma once
#include "VexilRTChunk.h"
#include "platform/types.h"

namespace qv {

// Status of an item target that exists when Overwrite=Yes is not given.
constexpr STATUS kStatusTargetItemExists = 260;
// Room the generator is told of in the file and memory targets.
constexpr DWORD kHtmlPageRoom = 65394;
// The item target's block: 16 bytes kept for the records before the text,
// and room for the text that leaves its pad byte, the 8-byte end record and
// a NUL inside the block.
constexpr DWORD kHtmlItemBlockSize = 65406;
constexpr DWORD kHtmlItemHead = 16;
constexpr DWORD kHtmlItemRoom = kHtmlItemBlockSize - kHtmlItemHead - 1 - 8 - 1;
// The direct item form: each value of the target item holds at most this
// many bytes; a longer page goes on in further values of the same name.
constexpr DWORD kHtmlDirectValueLimit = 49022;

// The memory target's default handler: appends the piece to the session's
// "ActOnText" cached stream; nothing without a chunk or session. 0.
WORD CopyChunkTextToCache(VexilRTChunk* chunk, const char* text, WORD length);

// The item target's handler: a non-empty piece appended to the session's
// HTMLTargetChunk as text and a new paragraph; else, with HTMLTextItemName
// set, appended to the note of the chunk's item as a summary TEXT item of
// that name. Nothing without a chunk, a session or either field. 0.
WORD AppendHTMLToTarget(VexilRTChunk* chunk, const char* text, WORD length);

}  // namespace qv
