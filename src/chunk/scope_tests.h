// The record tests the scope test of the walk asks of a record beyond its
// signature: whether a paragraph is of a paragraph kind (it holds text, it
// comes before a section, a table or a rich-text field, its definition
// makes it a list or starts a new page), whether a field is a rich-text
// field, whether the text or name an element shows satisfies a level's
// qualifier, and whether a text ends in an end marker. Every read goes
// through the bounded record views: a record too short for a field does
// not match.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;
struct RTRecordNode;
struct chunkdef_info;

// 1 when the paragraph that starts at node (a paragraph record, a
// paragraph reference, or the item's first record) is of the paragraph
// kind type: TextParagraph holds a text record with text, the Pre...
// kinds are followed by a section, a table or a rich-text field before the
// next paragraph, ParagraphList, BulletList and NumberList have a list
// definition (bullet for BulletList, numbered for NumberList). Paragraph
// itself and every other type: 1.
int ParagraphKindMatches(WORD type, const RTRecordNode* node, RTActionContext* ctx);

// 1 when node is a paragraph record whose definition starts a new page.
int StartsNewPage(const RTRecordNode* node, RTActionContext* ctx);

// 1 when node is a rich-text field: a field record (or a BEGIN bracketing
// one: its first field record before the END) of data type 1 or 25 that
// is not nested in another field.
int IsRichTextField(const RTRecordNode* node, const RTActionContext* ctx);

// 1 when the element that starts at node (its first record, or tested, the
// record a BEGIN at node brackets) satisfies the level's qualifier, or,
// without one, starts with the type's default qualifier text; 1 when
// neither applies.
int QualifierMatches(chunkdef_info* level, const RTRecordNode* node, const RTRecordNode* tested,
                     RTActionContext* ctx);

// 1 when the text of a text record (node, or the text record right after a
// BEGIN bracketing text or after a text effect record) ends with one of the
// end markers of the type (XML, HTML, XHTML, DelimitedHTML), compared
// without regard to case.
int TextEndsWithMarker(WORD type, const RTRecordNode* node);

// The item's first paragraph definition of the id (from the definitions
// gathered once per walk; any is any node of the item), or null.
const RTRecordNode* ParagraphDefinitionById(WORD id, const RTRecordNode* any,
                                            RTActionContext* ctx);

// The paragraph definitions by id, gathered once per walk for the list
// and page-break tests; released at the end of the call.
void ReleaseParagraphDefinitions(RTActionContext* ctx);

}  // namespace qv
