// The record tests of the scope test: paragraph kinds, page breaks,
// rich-text fields, qualifiers and end markers.
#include "chunk/scope_tests.h"

#include <cstring>
#include <new>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "builders/chunkdef.h"
#include "builders/fontmask.h"
#include "chunk/target_table.h"
#include "core/tracked.h"
#include "options/fontspec.h"
#include "platform/cset.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/layouts.h"
#include "records/pabdef.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

// Paragraph definition flags the list and page-break tests read.
constexpr WORD kPabPageBreakBefore = 0x0001;
constexpr WORD kPabBulleted = 0x0400;
constexpr WORD kPabNumbered = 0x1000;
// Field data types of a rich-text field.
constexpr WORD kFieldTypeText = 1;
constexpr WORD kFieldTypeRichText = 25;
// Hotspot types of a section.
constexpr WORD kSectionTypes[] = {7, 12, 13};
// How far a qualifier looks for the text an element shows.
constexpr int kQualifierLookahead = 4096;

WORD Bracketed(const RTRecordNode* n) { return BeginRecordView(n).signature(); }

bool IsParagraphBreak(WORD s) {
  return s == SIG_CD_PARAGRAPH || IsTableBegin(s) || IsTableCell(s) || IsTableEnd(s) ||
         s == SIG_CD_PRETABLEBEGIN;
}

// The text of a text record (after its header); null when it holds none.
const char* TextOf(const RTRecordNode* n, DWORD* length) {
  *length = 0;
  if (n == nullptr || !IsText(n->signature)) return nullptr;
  return BoundedView(n).Bytes(layout::CDTEXT::kSize, n->length, length);
}

// The text record an element of a text kind shows: the record itself, the
// first text record after a BEGIN bracketing text or after a text effect.
// A bracketed run may hold colour, language or effect records ahead of its
// text: they are passed over up to the run's END.
const RTRecordNode* OwnText(const RTRecordNode* n) {
  if (n == nullptr) return nullptr;
  if (IsText(n->signature)) return n;
  if (n->signature == SIG_CD_BEGIN && IsText(Bracketed(n))) {
    int steps = 0;
    for (const RTRecordNode* m = n->next; m != nullptr && steps < kQualifierLookahead;
         m = m->next, ++steps) {
      if (IsText(m->signature)) return m;
      if (m->signature == SIG_CD_END) return nullptr;
    }
    return nullptr;
  }
  if (n->signature == SIG_CD_TEXTEFFECT || n->signature == SIG_CD_BIDI_TEXTEFFECT) {
    for (const RTRecordNode* m = n->next; m != nullptr; m = m->next) {
      if (IsText(m->signature)) return m;
      if (m->signature == SIG_CD_END) return nullptr;
      if (m->signature != SIG_CD_BEGIN && m->signature != SIG_CD_TEXTEFFECT &&
          m->signature != SIG_CD_BIDI_TEXTEFFECT)
        return nullptr;
    }
  }
  return nullptr;
}

// The first text record with text after n, before a paragraph record.
const RTRecordNode* ShownText(const RTRecordNode* n) {
  int steps = 0;
  for (const RTRecordNode* m = n != nullptr ? n->next : nullptr;
       m != nullptr && steps < kQualifierLookahead; m = m->next, ++steps) {
    if (m->signature == SIG_CD_PARAGRAPH) return nullptr;
    DWORD length = 0;
    if (TextOf(m, &length) != nullptr && length > 0) return m;
  }
  return nullptr;
}

bool IsTextKind(WORD type) {
  return type == kTargetText || type == kTargetStylizedText || type == kTargetXml ||
         type == kTargetHtml || type == kTargetXhtml || type == kTargetNonBlankText ||
         type == kTargetDelimitedHtml;
}

// The paragraph definitions of the walked item by id: the first definition
// of each id, gathered from the whole list once per call.
void GatherDefinitions(const RTRecordNode* any, RTActionContext* ctx) {
  if (ctx->paragraphDefinitionsGathered) return;
  ctx->paragraphDefinitionsGathered = 1;
  const RTRecordNode* head = any;
  while (head != nullptr && head->prev != nullptr) head = head->prev;
  DWORD highest = 0;
  bool any_definition = false;
  for (const RTRecordNode* n = head; n != nullptr; n = n->next) {
    if (n->signature != SIG_CD_PABDEFINITION) continue;
    const ParagraphDefinitionView def(n);
    if (!def.Holds(kPabFlagsAt, sizeof(WORD))) continue;
    any_definition = true;
    if (def.pabid() > highest) highest = def.pabid();
  }
  if (!any_definition || ctx->session == nullptr) return;
  const DWORD slots = highest + 1;
  auto** table = static_cast<const RTRecordNode**>(
      QV_ALLOC(ctx->session, slots * sizeof(RTRecordNode*), 1));
  if (table == nullptr) return;
  for (const RTRecordNode* n = head; n != nullptr; n = n->next) {
    if (n->signature != SIG_CD_PABDEFINITION) continue;
    const ParagraphDefinitionView def(n);
    if (!def.Holds(kPabFlagsAt, sizeof(WORD))) continue;
    if (table[def.pabid()] == nullptr) table[def.pabid()] = n;
  }
  ctx->paragraphDefinitions = table;
  ctx->paragraphDefinitionSlots = slots;
}

// The definition of the paragraph at node: the first definition or
// reference from it before the next paragraph; a reference names its
// definition by id. Null when there is none.
const RTRecordNode* DefinitionOf(const RTRecordNode* node, RTActionContext* ctx) {
  for (const RTRecordNode* n = node; n != nullptr; n = n->next) {
    if (n != node && IsParagraphBreak(n->signature)) return nullptr;
    if (n->signature == SIG_CD_PABDEFINITION) return n;
    if (n->signature != SIG_CD_PABREFERENCE) continue;
    const ParagraphReferenceView reference(n);
    if (!reference.Whole()) return nullptr;
    const WORD id = reference.pabid();
    // A definition between the paragraph and its reference comes first.
    for (const RTRecordNode* m = n->prev; m != nullptr && m != node->prev; m = m->prev)
      if (m->signature == SIG_CD_PABDEFINITION && ParagraphDefinitionView(m).pabid() == id)
        return m;
    GatherDefinitions(node, ctx);
    if (ctx->paragraphDefinitions == nullptr || id >= ctx->paragraphDefinitionSlots) return nullptr;
    return ctx->paragraphDefinitions[id];
  }
  return nullptr;
}

// The definition flags of the paragraph at node, or 0.
WORD DefinitionFlags(const RTRecordNode* node, RTActionContext* ctx) {
  const RTRecordNode* def = DefinitionOf(node, ctx);
  if (def == nullptr) return 0;
  return BoundedView(def).Word(kPabFlagsAt);
}

bool IsSectionBegin(const RTRecordNode* n) {
  const RTRecordNode* begin = n;
  if (n->signature == SIG_CD_BEGIN) {
    if (Bracketed(n) != SIG_CD_V4HOTSPOTBEGIN) return false;
    begin = n->next;
    if (begin == nullptr) return false;
  }
  if (begin->signature != SIG_CD_V4HOTSPOTBEGIN && begin->signature != SIG_CD_HOTSPOTBEGIN)
    return false;
  const HotspotBeginView hotspot(begin);
  if (!hotspot.Holds(layout::CDHOTSPOTBEGIN::kTypeAt, sizeof(WORD))) return false;
  for (WORD t : kSectionTypes)
    if (hotspot.type() == t) return true;
  return false;
}

bool IsTableAnnouncement(const RTRecordNode* n) {
  return n->signature == SIG_CD_TABLEBEGIN || n->signature == SIG_CD_PRETABLEBEGIN ||
         (n->signature == SIG_CD_BEGIN && Bracketed(n) == SIG_CD_PRETABLEBEGIN);
}

// A rich-text field's record: the current field record, or an old
// release's one (forms made before the current record kept theirs).
bool IsTextField(const RTRecordNode* n) {
  WORD type = 0;
  if (n->signature == SIG_CD_FIELD) {
    const FieldView field(n);
    if (!field.Holds(layout::CDFIELD::kDataTypeAt, sizeof(WORD))) return false;
    type = field.data_type();
  } else if (n->signature == SIG_CD_FIELD_PRE_36) {
    const FieldPre36View field(n);
    if (!field.Holds(layout::CDFIELD_PRE_36::kDataTypeAt, sizeof(WORD))) return false;
    type = field.data_type();
  } else {
    return false;
  }
  return type == kFieldTypeText || type == kFieldTypeRichText;
}

// Whether something the test asks for comes in the paragraph at node
// before the next paragraph reference after it.
template <typename Test>
bool BeforeNextParagraph(const RTRecordNode* node, Test test) {
  bool reference_seen = node->signature == SIG_CD_PABREFERENCE;
  for (const RTRecordNode* n = node->next; n != nullptr; n = n->next) {
    const WORD s = n->signature;
    if (s == SIG_CD_PARAGRAPH) return false;
    if (s == SIG_CD_PABREFERENCE) {
      if (reference_seen) return false;
      reference_seen = true;
      continue;
    }
    if (test(n)) return true;
    if (IsTableCell(s) || IsTableEnd(s)) return false;
  }
  return false;
}

// The case-blind ASCII comparison of the marker tests.
bool EndsWithNoCase(const char* text, DWORD length, const char* marker) {
  if (marker == nullptr) return false;
  const DWORD n = static_cast<DWORD>(std::strlen(marker));
  if (n == 0 || length < n) return false;
  for (DWORD i = 0; i < n; ++i) {
    char a = text[length - n + i], b = marker[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

// The parsed font of a Font or NotFont qualifier, parsed once per call.
const RTFontSpec* QualifierFont(chunkdef_info* level, RTActionContext* ctx) {
  if (level->qualifierFont == nullptr) {
    auto* spec = new (std::nothrow) RTFontSpec();
    if (spec == nullptr) return nullptr;
    if (ParseFontSpec(level->qualifierText, nullptr, ctx->emit.item, spec) != NOERROR) {
      delete spec;
      return nullptr;
    }
    level->qualifierFont = spec;
  }
  return level->qualifierFont;
}

// The id (kind 6) or name (kind 7) of the element at node: its first
// id-name record before a table end or an END, or for a table its
// announcement's own name.
bool ElementName(const RTRecordNode* node, const RTRecordNode* tested, WORD type, WORD kind,
                 const char** text, DWORD* length) {
  *text = nullptr;
  *length = 0;
  if (type == kTargetTable && tested != nullptr && tested->signature == SIG_CD_PRETABLEBEGIN) {
    const PreTableBeginView pre(tested);
    const WORD n = pre.name_length();
    if (n > 0) {
      *text = pre.Bytes(layout::CDPRETABLEBEGIN::kSize, n, length);
      return *length == n;
    }
  }
  int steps = 0;
  for (const RTRecordNode* n = node->next; n != nullptr && steps < kQualifierLookahead;
       n = n->next, ++steps) {
    if (IsTableEnd(n->signature) || n->signature == SIG_CD_END) return false;
    if (n->signature != SIG_CD_IDNAME && n->signature != SIG_CD_CELLIDNAME) continue;
    const IdNameView id(n);
    if (!id.Whole()) return false;
    DWORD at = layout::CDIDNAME::kSize, want = id.length();
    // A name, when the record holds one apart from the id; elements that
    // have only an id (layers, tables) are named by it.
    if (kind == kQualifierName && id.name_len() != 0) {
      at += DWORD{id.length()} + id.class_len() + id.style_len() + id.title_len() + id.extra_len();
      want = id.name_len();
    }
    *text = id.Bytes(at, want, length);
    return *length == want;
  }
  return false;
}

int MatchesMode(const char* text, DWORD length, const char* search, WORD mode) {
  const WORD n = static_cast<WORD>(length > 0xFFFF ? 0xFFFF : length);
  const DWORD search_length = search != nullptr ? std::strlen(search) : 0;
  return TextMatchesMode(text, n, search, static_cast<WORD>(search_length > 0xFFFF ? 0xFFFF : search_length),
                         mode, 0, 0, 1, 0, 0, nullptr, CsetGetNative());
}

}  // namespace

int ParagraphKindMatches(WORD type, const RTRecordNode* node, RTActionContext* ctx) {
  if (node == nullptr) return 0;
  switch (type) {
    case kTargetTextParagraph: {
      const auto holds_text = [](const RTRecordNode* n) {
        DWORD length = 0;
        return TextOf(n, &length) != nullptr && length > 0;
      };
      // The item's first paragraph starts with its content: its first
      // record may be the text itself.
      const bool content = node->signature != SIG_CD_PARAGRAPH &&
                           node->signature != SIG_CD_PABREFERENCE;
      return (content && holds_text(node)) || BeforeNextParagraph(node, holds_text);
    }
    case kTargetPreSectionParagraph:
      return BeforeNextParagraph(node, IsSectionBegin);
    case kTargetPreTableParagraph:
      return BeforeNextParagraph(node, IsTableAnnouncement);
    case kTargetPreRTFieldParagraph:
      return BeforeNextParagraph(node, IsTextField);
    case kTargetParagraphList:
    case kTargetBulletList:
    case kTargetNumberList: {
      const WORD flags = DefinitionFlags(node, ctx);
      if (type == kTargetBulletList) return (flags & kPabBulleted) != 0;
      if (type == kTargetNumberList) return (flags & kPabNumbered) != 0;
      return (flags & (kPabBulleted | kPabNumbered)) != 0;
    }
    default:
      return 1;
  }
}

int StartsNewPage(const RTRecordNode* node, RTActionContext* ctx) {
  if (node == nullptr || node->signature != SIG_CD_PARAGRAPH) return 0;
  return (DefinitionFlags(node, ctx) & kPabPageBreakBefore) != 0;
}

int IsRichTextField(const RTRecordNode* node, const RTActionContext* ctx) {
  if (node == nullptr) return 0;
  const RTRecordNode* field = node;
  if (node->signature == SIG_CD_BEGIN) {
    if (Bracketed(node) != SIG_CD_FIELD) return 0;
    field = nullptr;
    for (const RTRecordNode* n = node->next; n != nullptr && n->signature != SIG_CD_END; n = n->next)
      if (n->signature == SIG_CD_FIELD || n->signature == SIG_CD_FIELD_PRE_36) {
        field = n;
        break;
      }
    if (field == nullptr) return 0;
  } else {
    // Not a field nested in another field.
    const int top = ctx->nestingIndex;
    if (top > 0 && top <= kWalkNestingLimit && ctx->nestingSignatures[top - 1] == SIG_CD_FIELD)
      return 0;
  }
  return IsTextField(field) ? 1 : 0;
}

int QualifierMatches(chunkdef_info* level, const RTRecordNode* node, const RTRecordNode* tested,
                     RTActionContext* ctx) {
  const RTTargetTypeRow* row = TargetTypeRow(level->targetType);
  const char* fallback = row != nullptr ? row->markers[0] : nullptr;
  const bool qualified = level->qualifierKind != kQualifierNone && level->qualifierText != nullptr;
  if (!qualified && fallback == nullptr) return 1;
  if (node == nullptr) return 0;
  const WORD kind = qualified ? level->qualifierKind : kQualifierStarts;
  const char* search = qualified ? level->qualifierText : fallback;

  if (kind == kQualifierId || kind == kQualifierName) {
    const char* name = nullptr;
    DWORD length = 0;
    if (!ElementName(node, tested, level->targetType, kind, &name, &length)) return 0;
    // Exactly, and by length.
    return length == std::strlen(search) && std::memcmp(name, search, length) == 0;
  }
  const RTRecordNode* text = IsTextKind(level->targetType) ? OwnText(node) : ShownText(node);
  DWORD length = 0;
  const char* shown = TextOf(text, &length);
  if (shown == nullptr) return 0;
  if (kind == kQualifierFont || kind == kQualifierNotFont) {
    const RTFontSpec* font = QualifierFont(level, ctx);
    if (font == nullptr) return 0;
    const TextView view(text);
    if (!view.Holds(layout::CDTEXT::kFontIDAt, 4)) return 0;
    const BYTE* id = view.RecordData() + layout::CDTEXT::kFontIDAt;
    const int same = FontMatchesMask(id, &font->font[0], &font->given[0]);
    return kind == kQualifierFont ? same : !same;
  }
  WORD mode = kMatchWhole;
  if (kind == kQualifierStarts) mode = kMatchStarts;
  else if (kind == kQualifierEnds) mode = kMatchEnds;
  else if (kind == kQualifierSubstring) mode = kMatchContains;
  return MatchesMode(shown, length, search, mode);
}

int TextEndsWithMarker(WORD type, const RTRecordNode* node) {
  const RTTargetTypeRow* row = TargetTypeRow(type);
  if (row == nullptr) return 0;
  DWORD length = 0;
  const char* text = TextOf(OwnText(node), &length);
  if (text == nullptr) return 0;
  return EndsWithNoCase(text, length, row->markers[2]) ||
         EndsWithNoCase(text, length, row->markers[3]);
}

const RTRecordNode* ParagraphDefinitionById(WORD id, const RTRecordNode* any,
                                            RTActionContext* ctx) {
  if (any == nullptr) return nullptr;
  GatherDefinitions(any, ctx);
  if (ctx->paragraphDefinitions == nullptr || id >= ctx->paragraphDefinitionSlots) return nullptr;
  return ctx->paragraphDefinitions[id];
}

void ReleaseParagraphDefinitions(RTActionContext* ctx) {
  if (ctx->paragraphDefinitions != nullptr && ctx->session != nullptr)
    QV_FREE(ctx->session, ctx->paragraphDefinitions);
  ctx->paragraphDefinitions = nullptr;
  ctx->paragraphDefinitionSlots = 0;
  ctx->paragraphDefinitionsGathered = 0;
}

}  // namespace qv
