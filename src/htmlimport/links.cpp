// Links and anchors of the body walk: an a element becomes a named anchor,
// a link to an anchor of the same document, or a URL link.
//
// Contract: a non-empty name queues an anchor record (0xFFCB, the name as
// it stands) and an empty run; without an href the children are not
// walked. An href (after a leading "~clipbrd.ncf"; in editor mode "../../"
// and "../" shortened so that it begins with '/') beginning '#' becomes a
// Notes link of kind 3 to this database, its default view and the note
// being written, anchored at the name after '#'; the text of the element
// is the link's text, written by the link builder (an element without
// text gives a link with an empty text), and the element's own text runs
// are suppressed. Any other href opens a URL link hotspot: an href with
// ':' as it stands, a "/x" path or one beginning with a letter or digit
// behind the import's base path (unless it begins with it), else as it
// stands. The children become the link's text and the element's end
// closes the hotspot. The link font (colour, decoration, size, style,
// weight from the element's CSS) is composed whole into linkFontText; its
// colour goes into fontColorText for the children's runs. A target
// queues a target-frame record (0xFFF2). A name, target or URL too long
// for its record gives no record (logged) and the rest converts.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "VexilRTItem.h"
#include "builders/links.h"
#include "core/status_codes.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/css_declarations.h"
#include "htmlimport/css_values.h"
#include "htmlimport/html_import.h"
#include "htmlimport/import_queue.h"
#include "htmlimport/inline_elements.h"
#include "htmlimport/tree_lookups.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"

namespace qv {

namespace {

constexpr char kClipboardPrefix[] = "~clipbrd.ncf";
constexpr DWORD kClipboardPrefixLength = sizeof kClipboardPrefix - 1;
constexpr char kZeroUnid[] = "00000000000000000000000000000000";
constexpr NOTEID kDefaultViewNoteId = 0x8008;
// The fixed part of an anchor or target-frame record: header, text length,
// a flags word and four reserved bytes.
constexpr DWORD kNamedRecordFixed = 12;

void Put16(BYTE* r, DWORD at, WORD v) { std::memcpy(r + at, &v, sizeof v); }

const char* AttrValue(const HtmlNode* node, const char* name) {
  const HtmlAttr* a = FindHtmlAttr(node, name);
  return a != nullptr ? a->value : nullptr;
}

bool ContainsNoCase(const char* text, const char* part) {
  return text != nullptr && strcasestr(text, part) != nullptr;
}

// An anchor (0xFFCB) or target-frame (0xFFF2) record holding text, composed
// in the import's text scratch. A text its 16-bit length or the emitter
// cannot hold gives no record (logged).
void QueueNamedRecord(RTActionContext* action, HTMLImport* import, WORD signature,
                      const char* what, const char* text) {
  const size_t n = std::strlen(text);
  const size_t length = (kNamedRecordFixed + n + 1) & ~size_t{1};
  if (length > 0xFFFF || length > kMaxConvertLength || length > kImportTextScratchSize) {
    TaskLogMessage("HTML import: a link %s of %lu bytes is too long for its record; left out", 0,
                   what, static_cast<unsigned long>(n));
    return;
  }
  char* record = ImportTextScratch(import);
  if (record == nullptr) {
    NoteImportStep(import, kStatusOutOfMemory);
    return;
  }
  std::memset(record, 0, length);
  BYTE* r = reinterpret_cast<BYTE*>(record);
  Put16(r, 0, signature);
  Put16(r, 2, static_cast<WORD>(length));
  Put16(r, 4, static_cast<WORD>(n));
  std::memcpy(record + kNamedRecordFixed, text, n);
  NoteImportStep(import, QueueImportRecord(action, import, record, signature,
                                           static_cast<DWORD>(length)));
}

void QueueEmptyLinkRun(RTActionContext* action, HTMLImport* import) {
  NoteImportStep(import, AppendTextRun("", 0, ImportTextHeader(action, import), import));
}

// The universal id of the note being written, 32 upper-case digits (zeros
// without a note).
void CurrentNoteUnid(RTActionContext* action, char out[33]) {
  std::memcpy(out, kZeroUnid, 33);
  VexilRTItem* item = action != nullptr ? action->emit.item : nullptr;
  if (item == nullptr || item->noteHandle == 0) return;
  ORIGINATORID oid;
  NoteGetInfo(item->noteHandle, _NOTE_OID, &oid);
  std::snprintf(out, 33, "%08lX%08lX%08lX%08lX", static_cast<unsigned long>(oid.File.Innards[1]),
                static_cast<unsigned long>(oid.File.Innards[0]),
                static_cast<unsigned long>(oid.Note.Innards[1]),
                static_cast<unsigned long>(oid.Note.Innards[0]));
}

// The replica id of the item's database, 16 upper-case digits (zeros when
// it cannot be read).
void DatabaseReplica(RTActionContext* action, char out[17]) {
  std::memcpy(out, kZeroUnid, 16);
  out[16] = '\0';
  VexilRTItem* item = action != nullptr ? action->emit.item : nullptr;
  if (item == nullptr || item->databaseHandle == 0) return;
  DBREPLICAINFO info;
  if (DbGetReplicaInfo(item->databaseHandle, &info) != NOERROR) return;
  std::snprintf(out, 17, "%08lX%08lX", static_cast<unsigned long>(info.ID.Innards[1]),
                static_cast<unsigned long>(info.ID.Innards[0]));
}

// defaultViewUnid, filled once per import from the database's default view
// (zeros when it cannot be opened).
const char* DefaultViewUnid(RTActionContext* action, HTMLImport* import) {
  if (import->defaultViewUnid[0] != '\0') return import->defaultViewUnid;
  std::memcpy(import->defaultViewUnid, kZeroUnid, 33);
  VexilRTItem* item = action != nullptr ? action->emit.item : nullptr;
  if (item == nullptr || item->databaseHandle == 0) return import->defaultViewUnid;
  NOTEHANDLE view = NULLHANDLE;
  if (NoteOpen(item->databaseHandle, kDefaultViewNoteId, 0, &view) != NOERROR) {
    return import->defaultViewUnid;
  }
  ORIGINATORID oid;
  NoteGetInfo(view, _NOTE_OID, &oid);
  std::snprintf(import->defaultViewUnid, 33, "%08lX%08lX%08lX%08lX",
                static_cast<unsigned long>(oid.File.Innards[1]),
                static_cast<unsigned long>(oid.File.Innards[0]),
                static_cast<unsigned long>(oid.Note.Innards[1]),
                static_cast<unsigned long>(oid.Note.Innards[0]));
  NoteClose(view);
  return import->defaultViewUnid;
}

// The element's text: the text nodes below it one after another, in LMBCS,
// in the import's text scratch (cut to fit it on a character boundary).
// Returns the length; 0 for an element without text.
DWORD LinkText(HTMLImport* import, HtmlNode* node, char** text) {
  *text = nullptr;
  HtmlNode* t = FindTextNode(node, nullptr, 0);
  if (t == nullptr) return 0;
  char* scratch = ImportTextScratch(import);
  if (scratch == nullptr) return 0;
  *text = scratch;
  // Room for the link builder's text; the rest of the scratch is spare.
  const DWORD room = kLinkTextLimit + 1;
  DWORD used = 0;
  scratch[0] = '\0';
  while (t != nullptr && used + 1 < room) {
    used += GetTextNodeText(import, t, scratch + used, room - used, nullptr, 0, 0);
    HtmlNode* next = FindTextNode(node, t, t->spanEnd);
    if (next == t) break;
    t = next;
  }
  // Within a character of the limit: text past it may be cut.
  if (used + 4 >= room) {
    TaskLogMessage("HTML import: the text of a link in this document reaches %lu bytes; any "
                   "more is cut", 0, static_cast<unsigned long>(used));
  }
  return used;
}

struct CssText {
  char* text = nullptr;
  DWORD isCopy = 0;
  CssText() = default;
  CssText(const CssText&) = delete;
  CssText& operator=(const CssText&) = delete;
  ~CssText() { FreeCSSValue(text, isCopy); }
};

long RoundHalfUp(double value) { return static_cast<long>(std::floor(value + 0.5)); }

// The point size a link's font-size value gives.
long LinkPointSize(RTActionContext* action, HTMLImport* import, const char* value) {
  const double number = std::strtod(value, nullptr);
  const auto bounded = [](double v) { return v > 10000 ? 10000.0 : v < -10000 ? -10000.0 : v; };
  if (ContainsNoCase(value, "px")) return RoundHalfUp(bounded(number) * 0.77);
  if (ContainsNoCase(value, "em")) {
    const long size = RoundHalfUp(bounded(number) * import->basePtSize);
    return size < 2 ? 2 : size;
  }
  if (ContainsNoCase(value, "pt")) return static_cast<long>(bounded(number));
  if (ContainsNoCase(value, "pc")) {
    const long size = RoundHalfUp(bounded(number) * 12);
    return size < 2 ? 2 : size;
  }
  if ((value[0] >= 'a' && value[0] <= 'z') || (value[0] >= 'A' && value[0] <= 'Z')) {
    BYTE current = import->basePtSize;
    VexilRTItem* item = action != nullptr ? action->emit.item : nullptr;
    if (item != nullptr && item->state != nullptr) {
      current = item->state->defaultTextHeader[layout::CDTEXT::kFontIDAt + 3];
    }
    return CSSFontSizeKeyword(import, value, current);
  }
  return static_cast<long>(bounded(number));
}

}  // namespace

DWORD ComposeLinkFont(RTActionContext* action, HTMLImport* import, HtmlNode* node, char* out,
                      DWORD size) {
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  if (import == nullptr || node == nullptr) return 0;
  DWORD used = 0;
  const auto add = [&](const char* text) {
    const int n = std::snprintf(out + used, size - used, "%s", text);
    if (n > 0) used = used + static_cast<DWORD>(n) < size ? used + static_cast<DWORD>(n) : size - 1;
  };
  const auto property = [&](const char* name, CssText* v) {
    v->text = GetCSSProperty(import->document, node, name, &v->isCopy, import->styleRules);
  };
  CssText color;
  property("color", &color);
  if (color.text != nullptr) {
    char colour[kLinkColorLength + 1];
    std::snprintf(colour, sizeof colour, "%s", color.text);
    add(colour);
  } else {
    add("Blue");
  }
  CssText decoration;
  property("text-decoration", &decoration);
  if (decoration.text == nullptr) {
    add(" +Underline");
  } else if (strcasecmp(decoration.text, "none") == 0) {
    add(" -Underline -Strikethrough");
  } else {
    const bool underline = ContainsNoCase(decoration.text, "underline");
    if (underline) add(" +Underline");
    if (ContainsNoCase(decoration.text, "line-through")) add(" +Strikethrough");
    if (import->linkOpen != 0 && !underline) add(" -Underline");
  }
  CssText font_size;
  property("font-size", &font_size);
  if (font_size.text != nullptr) {
    char points[24];
    std::snprintf(points, sizeof points, " %ldpt", LinkPointSize(action, import, font_size.text));
    add(points);
  }
  CssText style;
  property("font-style", &style);
  if (style.text != nullptr && strcasecmp(style.text, "normal") == 0) add(" -italic");
  if (style.text != nullptr && strcasecmp(style.text, "italic") == 0) add(" +italic");
  CssText weight;
  property("font-weight", &weight);
  if (weight.text != nullptr &&
      (strcasecmp(weight.text, "normal") == 0 || strcasecmp(weight.text, "lighter") == 0))
    add(" -bold");
  if (weight.text != nullptr && strcasecmp(weight.text, "bold") == 0) add(" +bold");
  // The colour alone is what the children's runs read.
  const size_t colour_length = strcspn(out, " ");
  const size_t kept = colour_length < sizeof import->fontColorText - 1
                          ? colour_length
                          : sizeof import->fontColorText - 1;
  std::memcpy(import->fontColorText, out, kept);
  import->fontColorText[kept] = '\0';
  return used;
}

STATUS ConvertHTMLLink(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  if (import == nullptr || node == nullptr) return 0;
  const char* href = AttrValue(node, "href");
  const char* name = AttrValue(node, "name");
  const char* target = AttrValue(node, "target");
  if (href != nullptr && strncasecmp(href, kClipboardPrefix, kClipboardPrefixLength) == 0) {
    href += kClipboardPrefixLength;
  }

  // The builder's cached text lengths start over for this link.
  RTLinkSettings settings;
  RTLinkSettings* held = nullptr;
  if (action != nullptr) {
    for (DWORD& n : action->numbers) n = 0;
    held = action->link;
  }

  if (name != nullptr && name[0] != '\0') {
    QueueNamedRecord(action, import, SIG_CD_ANCHOR, "name", name);
    QueueEmptyLinkRun(action, import);
    if (href == nullptr) import->skipChildren = 1;
  }
  if (href == nullptr || (href[0] == '\0' && !ContainsNoCase(href, "$FILE"))) return 0;
  if (import->editorMode != 0) {
    if (std::strncmp(href, "../../", 6) == 0) href += 5;
    else if (std::strncmp(href, "../", 3) == 0) href += 2;
  }
  if (action == nullptr || action->emit.item == nullptr) return 0;

  if (href[0] == '#') {
    // A place in this document: a Notes link to the note being written.
    char replica[17];
    char note[33];
    DatabaseReplica(action, replica);
    CurrentNoteUnid(action, note);
    char* text = nullptr;
    const DWORD text_length = LinkText(import, node, &text);
    settings.kind = 3;
    settings.target = replica;
    settings.view = DefaultViewUnid(action, import);
    settings.note = note;
    settings.comment = text != nullptr ? text : "";
    settings.anchor = href + 1;
    action->link = &settings;
    const STATUS status = BuildLink(text != nullptr ? text : "", text_length, action);
    action->link = held;
    import->linkOpen = 0;
    if (status != NOERROR) {
      // The children's text stays, as plain text, rather than being lost
      // with the link.
      TaskLogMessage("HTML import: the link to %.200s could not be built (%u); its text stays "
                     "plain", 0, href, static_cast<unsigned>(status));
      return status;
    }
    import->suppressText = 1;
    return status;
  }

  // A URL link.
  const size_t href_length = std::strlen(href);
  const size_t base_length = strnlen(import->basePathname, sizeof import->basePathname - 1);
  const bool base_path = std::strchr(href, ':') == nullptr &&
                         ((href[0] == '/' && href[1] != '/' &&
                           strncasecmp(href + 1, import->basePathname, base_length) != 0) ||
                          (href[0] >= 'a' && href[0] <= 'z') || (href[0] >= 'A' && href[0] <= 'Z') ||
                          (href[0] >= '0' && href[0] <= '9'));
  const size_t url_length = href_length + (base_path ? base_length : 0);
  if (url_length + 1 > kImportTextScratchSize) {
    TaskLogMessage("HTML import: a link address of %lu bytes is too long; its text stays plain", 0,
                   static_cast<unsigned long>(href_length));
    return 0;
  }
  char font[kLinkFontRoom];
  ComposeLinkFont(action, import, node, font, sizeof font);
  std::snprintf(import->linkFontText, sizeof import->linkFontText, "%s", font);
  char* url = ImportTextScratch(import);
  if (url == nullptr) return kStatusOutOfMemory;
  std::snprintf(url, url_length + 1, "%s%s", base_path ? import->basePathname : "", href);
  action->link = &settings;
  const STATUS status =
      BeginURLLink(nullptr, 0, url, static_cast<DWORD>(url_length), action, 1);
  action->link = held;
  if (status != NOERROR) {
    TaskLogMessage("HTML import: the link to %.200s could not be built (%u); its text stays plain",
                   0, url, static_cast<unsigned>(status));
    import->fontColorText[0] = '\0';
    return status;
  }
  import->linkOpen = 1;
  import->linkElement = node;
  if (target != nullptr && target[0] != '\0') {
    QueueNamedRecord(action, import, SIG_CD_TARGET, "target", target);
  }
  if (FindTextNode(node, nullptr, 0) == nullptr) QueueEmptyLinkRun(action, import);
  return 0;
}

}  // namespace qv
