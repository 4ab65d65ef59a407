// Lists of the HTML import: ul and ol start a list level whose paragraph
// definition carries the list's style (bullets, numbers, check boxes) and
// indentation; each li starts a paragraph of its level's style; the end of
// a list gives the text after it the paragraph of the enclosing level, or
// the paragraph in force before the outermost list.
#pragma once
#include "htmlimport/import_context.h"

namespace qv {

struct RTActionContext;

// The pre-children action of ul and ol.
void ConvertListStart(RTActionContext* action, HTMLImport* import, HtmlNode* node);
// The pre-children action of li.
void ConvertListItem(RTActionContext* action, HTMLImport* import, HtmlNode* node);
// The post-children action of ul and ol.
void ConvertListEnd(RTActionContext* action, HTMLImport* import, HtmlNode* node);

// The paragraph-style text of a list's style ("+BULLET", "+NUMBERED_LIST"
// ...) for a ul or ol at list depth depth (1 for the outermost list).
const char* ListStyleText(HTMLImport* import, HtmlNode* list, int depth);

// A queued record leaves the queue: list levels that recorded it forget it.
void ForgetListRecord(HTMLImport* import, const ImportRecord* record);

}  // namespace qv
