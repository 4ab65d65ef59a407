// The undo of earlier wiki links in one pass: see wiki_undo_arm.h.
#include "chunk/wiki_undo_arm.h"

#include <strings.h>

#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "builders/button_control.h"
#include "chunk/property_arms.h"
#include "chunk/removal_arms.h"
#include "platform/status.h"
#include "options/bounded_text.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/resource_layout.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

constexpr DWORD kTextAt = layout::CDTEXT::kSize;
// The texts the undo reads and writes back stop at this many bytes.
constexpr DWORD kTextRead = 1024;
// Shown texts from this many bytes on are undone one at a time (the
// method's text read stops short of the texts read).
constexpr DWORD kLongestText = 1000;
// The attribute record: six value lengths, then the values in that order.
constexpr DWORD kAttrLengthsAt = layout::CDIDNAME::kLengthAt;
constexpr DWORD kAttrValuesAt = layout::CDIDNAME::kSize;
constexpr int kAttrCount = 6;
constexpr int kClassIndex = 1;
constexpr int kTitleIndex = 3;
// The hotspot flags an action hotspot target has one of.
constexpr DWORD kRunsActionFlags = 0x10 | 0x100;
constexpr char kWikiClass[] = "WikiLink";
// The kinds of link an untagged run may have marked after "WikiLink".
constexpr const char* kLinkKinds[] = {"google", "http", "https", "orsan", "file", "attach"};

bool undo_one_at_a_time = false;

// One value of an attribute record; false when the lengths run past it.
bool AttributeValue(const RTRecordNode* n, int index, const char** value, DWORD* value_length) {
  if (n->length < kAttrValuesAt) return false;
  const auto* r = reinterpret_cast<const BYTE*>(n->data);
  DWORD at = kAttrValuesAt;
  DWORD lengths[kAttrCount];
  for (int i = 0; i < kAttrCount; ++i) {
    lengths[i] = LoadWord(r + kAttrLengthsAt + 2 * i);
    at += lengths[i];
  }
  if (at > n->length) return false;
  at = kAttrValuesAt;
  for (int i = 0; i < index; ++i) at += lengths[i];
  *value = reinterpret_cast<const char*>(r + at);
  *value_length = lengths[index];
  return true;
}

bool HoldsNul(const char* text, DWORD n) { return std::memchr(text, '\0', n) != nullptr; }

bool HasWikiPrefix(const char* klass, DWORD n) {
  const DWORD base = sizeof kWikiClass - 1;
  return n >= base && strncasecmp(klass, kWikiClass, base) == 0;
}

// The class is the wiki method's: "WikiLink" and the tag; without a tag
// "WikiLink" alone, or for a link one of the link kinds after it.
bool ClassMatches(const char* klass, DWORD n, const char* tag, bool link) {
  if (!HasWikiPrefix(klass, n)) return false;
  const DWORD base = sizeof kWikiClass - 1;
  const char* rest = klass + base;
  const DWORD rest_length = n - base;
  if (tag[0] != '\0')
    return std::strlen(tag) == rest_length && strncasecmp(rest, tag, rest_length) == 0;
  if (rest_length == 0) return true;
  if (!link) return false;
  for (const char* kind : kLinkKinds)
    if (std::strlen(kind) == rest_length && strncasecmp(rest, kind, rest_length) == 0) return true;
  return false;
}

bool Same(const char* a, DWORD a_length, const char* b, DWORD b_length) {
  return a_length == b_length && std::memcmp(a, b, a_length) == 0;
}

// The reference written back: the opening pair, the tag and ':' (with a
// tag), then the title when it is not empty and differs from the text,
// followed by '|' and the text when the title's part before '#' is not
// empty and differs from it; otherwise the text alone; the closing pair.
void WrittenReference(const RTActionContext* ctx, const char* tag, const char* text,
                      DWORD text_length, const char* title, DWORD title_length, BoundedText* out) {
  out->Put(ctx->wikiOpen, static_cast<DWORD>(std::strlen(ctx->wikiOpen)));
  const DWORD tag_length = static_cast<DWORD>(std::strlen(tag));
  if (tag_length != 0) {
    out->Put(tag, tag_length);
    out->Put(':');
  }
  if (title_length != 0 && !Same(title, title_length, text, text_length)) {
    out->Put(title, title_length);
    const char* hash = static_cast<const char*>(std::memchr(title, '#', title_length));
    const DWORD key_length = hash != nullptr ? static_cast<DWORD>(hash - title) : title_length;
    if (key_length != 0 && !Same(title, key_length, text, text_length)) {
      out->Put('|');
      out->Put(text, text_length);
    }
  } else {
    out->Put(text, text_length);
  }
  out->Put(ctx->wikiClose, static_cast<DWORD>(std::strlen(ctx->wikiClose)));
}

// A bracket as the wiki method makes it: an action hotspot (its hotspot
// begin, its attributes, its text, its hotspot end) or a link to a
// document (an empty link-like hotspot, the note-link resource, the link
// hotspot, the link record, its text, its attributes, its hotspot end).
struct Bracket {
  const RTRecordNode* end = nullptr;
  const RTRecordNode* text = nullptr;
  const RTRecordNode* attributes = nullptr;
  bool link = false;
};

// The records from begin's next up to its END read into *b; false when the
// bracket holds anything else, or more of it, than the two forms above.
bool ReadBracket(const RTRecordNode* begin, Bracket* b) {
  const RTRecordNode* hotspot = nullptr;  // the V4 hotspot begin the targets test
  int empty_hotspots = 0;
  int resources = 0;
  int link_records = 0;
  int hotspot_ends = 0;
  for (const RTRecordNode* n = begin->next; n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    switch (sig) {
      case SIG_CD_END:
        // The bracket's END names the hotspot's end.
        if (BeginRecordView(n).signature() != SIG_CD_V4HOTSPOTEND) return false;
        b->end = n;
        break;
      case SIG_CD_V4HOTSPOTBEGIN:
        if (hotspot != nullptr) return false;
        hotspot = n;
        break;
      case SIG_CD_V5HOTSPOTBEGIN:
        if (hotspot != nullptr || HotspotBeginView(n).type() != kHotspotTypeLinkLike) return false;
        ++empty_hotspots;
        break;
      case SIG_CD_RESOURCE:
        if (hotspot != nullptr || ResourceView(n).type() != resource_layout::kKindNoteLink)
          return false;
        ++resources;
        break;
      case SIG_CD_LINKEXPORT2:
        ++link_records;
        break;
      case SIG_CD_TEXT:
        if (b->text != nullptr) return false;
        b->text = n;
        break;
      case SIG_CD_IDNAME:
        if (b->attributes != nullptr) return false;
        b->attributes = n;
        break;
      case SIG_CD_V4HOTSPOTEND:
        ++hotspot_ends;
        break;
      default:
        return false;
    }
    if (b->end != nullptr) break;
  }
  if (b->end == nullptr || hotspot == nullptr || b->text == nullptr || b->attributes == nullptr ||
      hotspot_ends != 1 || b->end->prev == nullptr ||
      b->end->prev->signature != SIG_CD_V4HOTSPOTEND)
    return false;
  const HotspotBeginView view(hotspot);
  const WORD type = view.type();
  if (type == kHotspotTypeAction) {
    // An action hotspot: the hotspot begin first, nothing of a link.
    if (hotspot != begin->next || empty_hotspots + resources + link_records != 0) return false;
    return (view.flags() & kRunsActionFlags) != 0;
  }
  if (type != kHotspotTypeLink || (view.flags() & kHotspotFlagKeptLink) != 0) return false;
  // A link to a document: the empty hotspot, the resource, then the link.
  b->link = true;
  return empty_hotspots == 1 && resources == 1 && link_records == 1 &&
         begin->next->signature == SIG_CD_V5HOTSPOTBEGIN;
}

// A reference left for the one-at-a-time undo.
STATUS Defer(RTActionContext* ctx) {
  PropertyCounter(ctx->session) += 1;
  return NOERROR;
}

// An attribute record met outside the brackets the pass undid: one that
// carries a wiki class (or cannot be read) belongs to an element the pass
// did not settle.
STATUS LookAtAttributes(const RTRecordNode* node, RTActionContext* ctx) {
  const char* klass = nullptr;
  DWORD n = 0;
  if (!AttributeValue(node, kClassIndex, &klass, &n) || HasWikiPrefix(klass, n)) return Defer(ctx);
  return NOERROR;
}

}  // namespace

void SetWikiUndoOneAtATime(bool on) { undo_one_at_a_time = on; }
bool WikiUndoOneAtATime() { return undo_one_at_a_time; }

STATUS WikiUndoRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                      bool* drop) {
  const RTRecordNode* node = ctx->currentNode;
  if (node == nullptr || reinterpret_cast<const BYTE*>(node->data) != record) return NOERROR;
  if (signature == SIG_CD_IDNAME || signature == SIG_CD_CELLIDNAME)
    return LookAtAttributes(node, ctx);
  if (signature != SIG_CD_BEGIN ||
      BeginRecordView(record, length).signature() != SIG_CD_V4HOTSPOTBEGIN)
    return NOERROR;
  // Inside another hotspot the attribute record decides (its visit).
  if (ctx->hotspotDepth != 1) return NOERROR;
  Bracket b;
  if (!ReadBracket(node, &b)) return NOERROR;
  const char* klass = nullptr;
  DWORD klass_length = 0;
  const char* title = nullptr;
  DWORD title_length = 0;
  if (!AttributeValue(b.attributes, kClassIndex, &klass, &klass_length) ||
      !AttributeValue(b.attributes, kTitleIndex, &title, &title_length))
    return Defer(ctx);
  const char* tag = ctx->secondText != nullptr ? ctx->secondText : "";
  if (klass_length > kTextRead || HoldsNul(klass, klass_length) ||
      !ClassMatches(klass, klass_length, tag, b.link)) {
    // Not the method's: the attribute record's visit decides.
    return NOERROR;
  }
  const auto* text = reinterpret_cast<const char*>(b.text->data) + kTextAt;
  const DWORD text_length = b.text->length > kTextAt ? b.text->length - kTextAt : 0;
  VexilRTItem* item = ctx->emit.item;
  if (text_length == 0 || text_length >= kLongestText || HoldsNul(text, text_length) ||
      HoldsNul(title, title_length) || item == nullptr || item->permanentPen)
    return Defer(ctx);
  // A title longer than the texts read leaves the element as it stands.
  if (title_length > kTextRead) return NOERROR;
  char written_data[kTextRead + 1];  // and its ending NUL
  BoundedText written{written_data, sizeof written_data};
  WrittenReference(ctx, tag, text, text_length, title, title_length, &written);
  if (!written.fits) return NOERROR;  // longer than the texts read: left as it stands

  BYTE header[kTextAt];
  std::memcpy(header, b.text->data, kTextAt);
  const STATUS status = EmitTextRecord(written.out, written.length, header, &ctx->emit);
  if (status != NOERROR) return status;
  ctx->skipThrough = ctx->recordCounter + (b.end->recordNumber - node->recordNumber);
  *drop = true;
  item->modified = 1;
  return NOERROR;
}

}  // namespace qv
