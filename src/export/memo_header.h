// The memo header of an HTML page: the banner and detail tables a mail memo
// shows above its body (VexilRTItem::WrapMailFields), the two images it
// names, saved beside the page, and the folder rule the HTML writer shares
// with it.
#pragma once
#include <cstddef>
#include <string>

#include "platform/types.h"
#include "render/frame.h"

namespace qv {

class VexilRTItem;

// The folder files written beside a page go to: base_path up to its last
// "/" or "\" (the separator left out), or the whole path when it has
// neither. Empty for an empty path and for a path whose folder would be the
// file system's root: nothing is written there.
std::string PageFolder(const char* base_path);

// The file name the Logo text names: its part after the last "/" or "\",
// letters, digits, ".", "-" and "_" kept and every other byte "_", a
// leading "." made "_", at most 63 characters, ".gif" appended when it has
// no "."; "StdNotesLtr25.gif" for an empty text or an empty part.
std::string LogoFileName(const char* logo_text);

// Creates the file name in folder holding what write puts into a path, only
// when neither a file nor a link of that name is there: write fills a new
// private file of the folder, which is then linked to the name (an existing
// name is never written through) and removed. true when the name now holds
// the new file.
bool CreateFileExclusively(const std::string& folder, const std::string& name,
                           bool (*write)(const char* path, void* context), void* context);
// Writes the bytes into the private file write is given (truncated, never
// opened through a link, should one have taken its name): true when whole.
bool WriteWorkFile(const char* path, const void* bytes, std::size_t size);

// Writes the block in the page's markup (head non-zero: the head with the
// title and "<body>" first) at output (capacity bytes, NUL included) and returns its length;
// 0 and nothing but an empty text when the fixed markup alone does not
// fit. Saves the two images into PageFolder(base_path).
DWORD WriteMemoHeader(VexilRTItem* item, const char* base_path, char* output, DWORD capacity,
                      int head, const MemoHeaderMarkup& markup);

// "<head><title>subject</title>" (the head left open for the renderer's
// style block and links) at output; its length, 0 when it does not fit.
DWORD WriteMemoHeadStart(VexilRTItem* item, char* output, DWORD capacity,
                         const MemoHeaderMarkup& markup);

}  // namespace qv
