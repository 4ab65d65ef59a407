// HTML brought into a chunk: AppendHTML's package kept in the session
// between calls, and the per-target work of action 2448.
#pragma once
#include "platform/types.h"

namespace qv {

class LSXLsiSession;
struct RTActionContext;
class zipstorage;

// The kinds of source AppendHTML takes (the action's first number).
constexpr DWORD kHtmlSourceNone = 0;
constexpr DWORD kHtmlSourceFile = 1;      // a file, or an entry of the open package
constexpr DWORD kHtmlSourceUrl = 2;       // nothing is fetched
constexpr DWORD kHtmlSourceText = 3;      // the HTML text itself
constexpr DWORD kHtmlSourceRichText = 4;  // the item conversion's HTML record lists

// The name of the session's cached-stuff node whose data holds the address
// of an import context a conversion prepared (cleaned, not converted): a
// text import then converts that context's document.
constexpr char kImportContextCacheName[] = "CONTEXT8";

// The package the session holds open for HTML imports, or null.
zipstorage* CurrentHtmlPackage(LSXLsiSession* session);

// The import at one target by the kind in the context's first number (the
// option text the source, the second text the import's options). An import
// that would pass over elements it cannot convert yet fails with 14409 and
// its log line, nothing inserted; a missing package entry, or a rich-text
// source with no record lists, fails with 1028. Failures leave the chunk's
// own code (14409 for a text import's 14409, else 20014 unless the import
// set one); the item counts as modified after a success, and after a
// failure that set the own code. The caller has checked the placement.
STATUS HtmlImportAtTarget(RTActionContext* ctx);

}  // namespace qv
