// Wiki action hotspots and wiki links turned back into delimited text.
#include "chunk/wiki_undo.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "core/status_codes.h"
#include "item/rtitem_internal.h"
#include "platform/status.h"

namespace qv {
namespace {

constexpr WORD kTextRead = 1024;
constexpr char kWikiClass[] = "WikiLink";
// The kinds of link an untagged run may have marked after "WikiLink".
constexpr const char* kLinkKinds[] = {"google", "http", "https", "orsan", "file", "attach"};

// The two kinds of element undone: the sub-chunk that walks them, the
// element kind their HTML attributes are read under, and whether they are
// links (removed as links, URL links spared) or action hotspots.
struct UndoKind {
  const char* target;
  const char* element;
  bool link;
};
constexpr UndoKind kUndoActionHotspots = {"ActionHotspot", "ActionFormula", false};
constexpr UndoKind kUndoLinks = {"HyperLink", "Hyperlink", true};

bool ClassMatches(const std::string& klass, const char* tag, bool link) {
  const size_t base = sizeof kWikiClass - 1;
  if (klass.size() < base || strncasecmp(klass.c_str(), kWikiClass, base) != 0) return false;
  const char* rest = klass.c_str() + base;
  if (tag[0] != '\0') return strcasecmp(rest, tag) == 0;
  if (rest[0] == '\0') return true;
  if (!link) return false;
  for (const char* kind : kLinkKinds)
    if (strcasecmp(rest, kind) == 0) return true;
  return false;
}

// An HTML attribute of the sub-chunk's target; false when it is longer
// than the texts read.
bool ReadAttribute(VexilRTChunk* sub, const char* name, const char* element, std::string* out) {
  const char* value = sub->GetHTMLValue(name, element);
  const WORD n = sub->session->messageWord;
  if (value == nullptr || n > kTextRead) return false;
  out->assign(value, n);
  return true;
}

// The delimited text of a hotspot showing text with the HTML title.
std::string WrittenReference(const char* open, const char* close, const char* tag,
                             const std::string& text, const std::string& title) {
  std::string out = open;
  if (tag[0] != '\0') {
    out += tag;
    out += ':';
  }
  if (!title.empty() && title != text) {
    out += title;
    const std::string key = title.substr(0, title.find('#'));
    if (!key.empty() && key != text) {
      out += '|';
      out += text;
    }
  } else {
    out += text;
  }
  out += close;
  return out;
}

// One element at the sub-chunk's target undone: true when its wrapper
// went (the target left the set). *failure takes the first failure.
bool UndoOne(VexilRTChunk* chunk, VexilRTChunk* sub, const UndoKind& kind, const char* open,
             const char* close, const char* tag, STATUS* failure) {
  std::string klass;
  if (!ReadAttribute(sub, "Class", kind.element, &klass) || !ClassMatches(klass, tag, kind.link))
    return false;
  char shown[kTextRead + 2];
  const WORD n = sub->GetPropertyText("Text", shown, kTextRead + 1);
  if (n > kTextRead) return false;
  std::string title;
  if (!ReadAttribute(sub, "Title", kind.element, &title)) return false;
  if (kind.link) {
    // The link removal keeps URL links: their text stays as it is.
    char url[2];
    if (sub->GetPropertyText("LinkURL", url, 1) != 0) return false;
  }
  const std::string text(shown, n);
  const std::string written = WrittenReference(open, close, tag, text, title);
  if (written.size() > kTextRead) return false;

  const long before = chunk->GetCount(kind.target);
  auto fail = [&](STATUS s) {
    if (*failure == NOERROR) *failure = s != NOERROR ? s : kStatusGenericFailure;
  };
  if (sub->SetPropertyText("Text", written.c_str(), static_cast<WORD>(written.size())) == 0) {
    fail(sub->status);
    return false;
  }
  const WORD removed = kind.link ? sub->RemoveLinks(1) : sub->RemoveHotspots();
  if (removed == NOERROR && chunk->GetCount(kind.target) == before - 1) return true;
  // The wrapper stayed: the text it showed goes back.
  fail(removed);
  if (sub->SetPropertyText("Text", text.c_str(), static_cast<WORD>(text.size())) == 0)
    fail(sub->status);
  return false;
}

void UndoAll(VexilRTChunk* chunk, const UndoKind& kind, const char* open, const char* close,
             const char* tag, STATUS* failure) {
  const long count = chunk->GetCount(kind.target);
  if (count <= 0) return;
  const std::string first = std::string(kind.target) + " 1";
  VexilRTChunk* sub = chunk->DefineSubChunk(first.c_str());
  if (sub == nullptr) {
    if (*failure == NOERROR) *failure = kStatusOutOfMemory;
    return;
  }
  // Each element is looked at once: an undone one leaves the targets, the
  // others are stepped over.
  for (long seen = 0; seen < count && sub->Exists(); ++seen) {
    if (!UndoOne(chunk, sub, kind, open, close, tag, failure) && !sub->GetNextTarget()) break;
  }
  DestroyChunk(sub);
}

}  // namespace

STATUS UndoWikiLinks(VexilRTChunk* chunk, const char* open, const char* close, const char* tag) {
  STATUS failure = NOERROR;
  UndoAll(chunk, kUndoActionHotspots, open, close, tag, &failure);
  UndoAll(chunk, kUndoLinks, open, close, tag, &failure);
  return failure;
}

}  // namespace qv
