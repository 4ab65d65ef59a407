// Links and anchors of the body walk: an a element becomes a named anchor,
// a link to an anchor of the same document, a Notes document link, a file
// hotspot, or a URL link.
//
// Contract: a non-empty name queues an anchor record (0xFFCB, the name as
// it stands) and an empty run; without an href the children are not
// walked. An href (after a leading "~clipbrd.ncf"; in editor mode "../../"
// and "../" shortened so that it begins with '/') beginning '#' becomes a
// Notes link of kind 3 to this database, its default view and the note
// being written, anchored at the name after '#'; the element's content
// becomes the link's text in the element's own link font (as a URL
// link's; an element without text gives a link with an empty text run),
// and the element's end closes the hotspot. With document links resolved (ResolveDoclinks=), an
// href naming a Notes database by address becomes a Notes link: "/" and
// the import's base path (this database) or "/__<replica>.nsf", then view
// and note ids; "notes://<server>/<replica>", "notes:/<replica>" (a render
// without a base), "notes://" and the base path (this database) or
// "/__<replica>.nsf" anywhere in the href, then view and note ids. Such an href whose rest names
// neither the database itself nor a view (a page, a picture) stays a URL.
// Content that is a picture, or only the text a rendered link icon writes
// (DoclinkText=, "Link"), gives the link icon (the picture is passed
// over); other text becomes the link's hotspot text. An href naming a file
// attached to the note becomes its file hotspot (attachment_links.cpp).
// Any other href opens a URL link hotspot: an href with
// ':' as it stands, a "/x" path or one beginning with a letter or digit
// behind the import's base path (unless it begins with it), else as it
// stands. The children become the link's text and the element's end
// closes the hotspot. The link font (colour, decoration, size, style,
// weight from the element's CSS) is composed whole into linkFontText; its
// colour goes into fontColorText for the children's runs. A target
// queues a target-frame record (0xFFF2). A name, target or URL too long
// for its record gives no record (logged) and the rest converts.
#include <strings.h>

#include <cctype>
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
// A document link's anchor and title are bounded so that both fit the
// link record beside its fixed part.
constexpr DWORD kLinkAnchorRoom = 1024;
constexpr DWORD kLinkCommentLimit = 2048;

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

bool HexDigits(const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (std::isxdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  }
  return true;
}

// n hexadecimal digits of text into out (n + 1 bytes), upper-cased when
// asked; false (out untouched) when they are not all digits.
bool TakeId(const char* text, size_t n, bool upper, char* out) {
  if (!HexDigits(text, n)) return false;
  for (size_t i = 0; i < n; ++i) {
    out[i] = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])))
                   : text[i];
  }
  out[n] = '\0';
  return true;
}

bool OneOf(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

// The ids of a Notes link read from an href: a replica, and the view and
// note (zeros when the href names none).
struct DoclinkIds {
  char replica[17] = {};
  char view[33] = {};
  char note[33] = {};
  DoclinkIds() {
    std::memcpy(view, kZeroUnid, sizeof view);
    std::memcpy(note, kZeroUnid, sizeof note);
  }
};

// The note of s (the text after the view): its first 32 characters when
// they are there and the character after them ends the text (when
// at_end) or is one of ends.
void NoteAfterView(const char* s, const char* ends, bool at_end, bool upper, DoclinkIds* ids) {
  if (strnlen(s, 32) < 32) return;
  if (!(s[32] == '\0' ? at_end : OneOf(s[32], ends))) return;
  TakeId(s, 32, upper, ids->note);
}

// View and note of a database-relative href's rest (after the database);
// true when a view was read.
bool RelativeViewAndNote(const char* r, const char* default_view, DoclinkIds* ids) {
  const size_t n = std::strlen(r);
  const bool document = std::strstr(r, "OpenDocument") != nullptr;
  const bool view_form =
      n > 32 && ((document && r[32] == '/') ||
                 (std::strstr(r, "OpenView") != nullptr && OneOf(r[32], "?!")) ||
                 (n >= 65 && r[32] == '/' && (r[65] == '\0' || r[65] == '#')));
  if (view_form) {
    if (!TakeId(r, 32, true, ids->view)) return false;
    NoteAfterView(r + 33, document ? "#?!" : "#", true, true, ids);
    return true;
  }
  // "0/": the database's default view, then the note.
  if (n > 32 && r[0] == '0' && r[1] == '/') {
    NoteAfterView(r + 2, document ? "#?!" : "#", true, true, ids);
    if (ids->note[0] == '0' && std::strcmp(ids->note, kZeroUnid) == 0) return false;
    std::memcpy(ids->view, default_view, sizeof ids->view);
    return true;
  }
  return false;
}

// View and note of a notes: or "/__" href's rest (after the replica); true
// when a view (or, for a document without a view, a note) was read.
bool NotesViewAndNote(const char* href, const char* p, DoclinkIds* ids) {
  const size_t n = std::strlen(p);
  if (strncasecmp(href, "notes:", 6) == 0) {
    if (n >= 32 && (p[32] == '\0' || OneOf(p[32], "/?"))) {
      if (!TakeId(p, 32, false, ids->view)) return false;
      if (p[32] == '/') NoteAfterView(p + 33, "!#?", true, false, ids);
      return true;
    }
    if (p[0] == '0' && p[1] == '/') {
      // A document link without a view.
      NoteAfterView(p + 2, "!#?", true, false, ids);
      return std::strcmp(ids->note, kZeroUnid) != 0;
    }
    return false;
  }
  const bool document = std::strstr(p, "OpenDocument") != nullptr;
  if (n > 32 && ((document && p[32] == '/') ||
                 (std::strstr(p, "OpenView") != nullptr && OneOf(p[32], "?!")))) {
    if (!TakeId(p, 32, true, ids->view)) return false;
    if (document) NoteAfterView(p + 33, "?!#", false, true, ids);
    return true;
  }
  return false;
}

// The rest of an href after its database names the database itself (an
// open command or an anchor at most), or a view was read from it.
bool NamesLinkTarget(const char* rest, bool read) {
  return read || rest[0] == '\0' || OneOf(rest[0], "?!#");
}

// The link's anchor: the name after the href's first '#', every "%20" a
// blank. A name longer than the link record can hold is left out (out
// empty, false).
bool DoclinkAnchor(const char* href, char* out, size_t size) {
  out[0] = '\0';
  const char* hash = std::strchr(href, '#');
  if (hash == nullptr) return true;
  size_t used = 0;
  for (const char* p = hash + 1; *p != '\0'; ++p) {
    if (used + 1 >= size) {
      out[0] = '\0';
      return false;
    }
    if (std::strncmp(p, "%20", 3) == 0) {
      out[used++] = ' ';
      p += 2;
    } else {
      out[used++] = *p;
    }
  }
  out[used] = '\0';
  return true;
}

bool IsElement(const HtmlNode* node, const char* name) {
  return node != nullptr && node->kind == HtmlNodeKind::kElement && node->name != nullptr &&
         strcasecmp(node->name, name) == 0;
}

// A title short enough for the link record beside an anchor, else none
// (logged).
const char* LinkComment(const char* title) {
  if (title == nullptr || title[0] == '\0') return nullptr;
  if (std::strlen(title) > kLinkCommentLimit) {
    TaskLogMessage("HTML import: the title of a document link is too long for its record; the "
                   "link gets the default text", 0);
    return nullptr;
  }
  return title;
}

// Builds a Notes link from the ids: kind 3 around text, kind 1 the link
// icon alone; with open set a kind-3 link is only opened, its text to
// follow. A null anchor was too long for the record: the link goes without
// (logged). The link settings are the call's and put back after it.
STATUS WriteDoclink(RTActionContext* action, const DoclinkIds& ids, WORD kind, const char* text,
                    DWORD text_length, const char* title, const char* anchor, bool open) {
  RTLinkSettings settings;
  settings.kind = kind;
  settings.target = ids.replica;
  settings.view = ids.view;
  settings.note = ids.note;
  settings.comment = LinkComment(title);
  settings.anchor = anchor != nullptr && anchor[0] != '\0' ? anchor : nullptr;
  if (anchor == nullptr) {
    TaskLogMessage("HTML import: the anchor of a document link is too long for its record; "
                   "left out", 0);
    settings.anchor = nullptr;
  }
  RTLinkSettings* held = action->link;
  action->link = &settings;
  const STATUS status = open ? BeginLink(nullptr, 0, action, 1) : BuildLink(text, text_length, action);
  action->link = held;
  return status;
}

void DoclinkFailed(const char* href, STATUS status) {
  TaskLogMessage("HTML import: the document link %.200s could not be built (%u); its content "
                 "stays as it is", 0, href, static_cast<unsigned>(status));
}

// A database-relative document link: "/" and the import's base path, or
// "/__" with a replica and ".nsf", then view and note. False when the href
// has neither form.
bool RelativeDoclink(RTActionContext* action, HTMLImport* import, HtmlNode* node,
                     const char* href, const char* title, const char* anchor, STATUS* status) {
  if (href[0] != '/' || href[1] == '/' || href[1] == '\0' || ContainsNoCase(href, "$FILE"))
    return false;
  const char* x = href + 1;
  const size_t base_length = strnlen(import->basePathname, sizeof import->basePathname - 1);
  DoclinkIds ids;
  const char* rest = nullptr;
  if (base_length > 0 && strncasecmp(x, import->basePathname, base_length) == 0 &&
      (x[base_length] == '\0' || OneOf(x[base_length], "/?#!"))) {
    DatabaseReplica(action, ids.replica);
    rest = x + base_length;
  } else if (x[0] == '_' && x[1] == '_' && strnlen(href, 23) == 23 &&
             strncasecmp(href + 19, ".nsf", 4) == 0 && TakeId(href + 3, 16, true, ids.replica)) {
    rest = href + 23;
  } else {
    return false;
  }
  if (*rest == '/') ++rest;
  // Anything else under the database (a page, a file, a picture) is no
  // document link.
  if (!NamesLinkTarget(rest, RelativeViewAndNote(rest, DefaultViewUnid(action, import), &ids)))
    return false;
  // Text content: a link around the text; a picture or nothing: the icon.
  const bool around_text = node->first != nullptr && !IsElement(node->first, "img");
  char* text = nullptr;
  const DWORD text_length = around_text ? LinkText(import, node, &text) : 0;
  *status = WriteDoclink(action, ids, around_text ? 3 : 1, text != nullptr ? text : "",
                         text_length, title, anchor, false);
  import->linkOpen = 0;
  if (*status != NOERROR) {
    DoclinkFailed(href, *status);
    return true;
  }
  if (around_text) import->suppressText = 1;
  // The picture the link stands for is not converted again.
  if (FindHTMLElement(node->first, "img", nullptr, nullptr, nullptr) != nullptr)
    import->skipNextImage = 1;
  return true;
}

// A document link by its Notes address: "/__" with a replica and ".nsf",
// or "notes://" with a replica after the server, then view and note. False
// when the href has neither form.
bool NotesDoclink(RTActionContext* action, HTMLImport* import, HtmlNode* node, const char* href,
                  const char* title, const char* anchor, STATUS* status) {
  DoclinkIds ids;
  const char* p = nullptr;
  const char* under = std::strstr(href, "/__");
  if (under != nullptr && strnlen(under, 23) == 23 && strncasecmp(under + 19, ".nsf", 4) == 0 &&
      TakeId(under + 3, 16, false, ids.replica)) {
    p = under + 23;
  } else if (strncasecmp(href, "notes://", 8) == 0) {
    const char* slash = std::strchr(href + 8, '/');
    if (slash != nullptr && strnlen(slash, 17) == 17 && TakeId(slash + 1, 16, false, ids.replica))
      p = slash + 17;
    // "notes://" and the import's base path: this database, as a render
    // with that base path names it.
    const size_t base_length = strnlen(import->basePathname, sizeof import->basePathname - 1);
    const char* x = href + 8;
    if (p == nullptr && base_length > 0 && strncasecmp(x, import->basePathname, base_length) == 0 &&
        (x[base_length] == '\0' || OneOf(x[base_length], "/?#!"))) {
      DatabaseReplica(action, ids.replica);
      p = x + base_length;
    }
  } else if (strncasecmp(href, "notes:/", 7) == 0 && strnlen(href, 23) == 23 &&
             TakeId(href + 7, 16, false, ids.replica)) {
    // A render without a base (LinkURLDirectory= empty): "notes:/" and the
    // replica.
    p = href + 23;
  }
  if (p == nullptr) return false;
  if (*p == '/') ++p;
  if (!NamesLinkTarget(p, NotesViewAndNote(href, p, &ids))) return false;
  WORD kind = 1;
  if (node->first != nullptr) {
    if (FindHTMLElement(node->first, "img", nullptr, nullptr, nullptr) != nullptr) {
      // The link's icon stands for the picture, which is passed over.
      import->skipNextImage = 1;
    } else {
      HtmlNode* t = FindTextNode(node, nullptr, 0);
      if (t == nullptr) {
        // Content without text or picture: nothing to show the link by.
        *status = NOERROR;
        return true;
      }
      const char* own = import->doclinkText != nullptr ? import->doclinkText : "Link";
      const size_t own_length = std::strlen(own);
      if (own_length != 0 && t->textLength == own_length &&
          strncasecmp(t->text, own, own_length) == 0) {
        // The text a rendered link icon wrote: the icon stands for it.
        HtmlNode* parent = t->parent;
        const bool lone_span = parent != node && IsElement(parent, "span") &&
                               parent == node->first && parent->first == t && parent->last == t;
        UnlinkHtmlNode(lone_span ? parent : t);
      } else {
        kind = 3;
      }
    }
  }
  // A link around text is opened here; the element's content becomes its
  // text and the element's end closes it.
  *status = WriteDoclink(action, ids, kind, "", 0, title, anchor, kind == 3);
  if (*status != NOERROR) {
    import->skipNextImage = 0;
    DoclinkFailed(href, *status);
    return true;
  }
  if (kind == 3) {
    import->linkOpen = 1;
    import->linkElement = node;
  }
  import->linkTextNode = nullptr;
  return true;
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

void QueueNamedAnchor(RTActionContext* action, HTMLImport* import, const char* name) {
  if (import == nullptr || name == nullptr || name[0] == '\0') return;
  QueueNamedRecord(action, import, SIG_CD_ANCHOR, "name", name);
  QueueEmptyLinkRun(action, import);
}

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

  // A named place: its anchor record, then an empty run. The element's own
  // content goes on as text after the anchor, so that the words a named
  // place holds ("<a name='sec'>Section</a>") are kept.
  QueueNamedAnchor(action, import, name);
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
    LinkText(import, node, &text);
    settings.kind = 3;
    settings.target = replica;
    settings.view = DefaultViewUnid(action, import);
    settings.note = note;
    settings.comment = text != nullptr ? text : "";
    settings.anchor = href + 1;
    // The link is opened here; the element's content becomes its text with
    // the element's own font (colour and lines from its CSS, as a URL
    // link's), and the element's end closes it.
    action->link = &settings;
    const STATUS status = BeginLink(nullptr, 0, action, 1);
    action->link = held;
    if (status != NOERROR) {
      // The children's text stays, as plain text, rather than being lost
      // with the link.
      TaskLogMessage("HTML import: the link to %.200s could not be built (%u); its text stays "
                     "plain", 0, href, static_cast<unsigned>(status));
      return status;
    }
    char font[kLinkFontRoom];
    ComposeLinkFont(action, import, node, font, sizeof font);
    std::snprintf(import->linkFontText, sizeof import->linkFontText, "%s", font);
    import->linkOpen = 1;
    import->linkElement = node;
    // A link without text still gets its (empty) text run.
    if (FindTextNode(node, nullptr, 0) == nullptr) QueueEmptyLinkRun(action, import);
    return status;
  }

  if (import->resolveDoclinks != 0) {
    // The anchor (null: too long for the link record, left out).
    char anchor_text[kLinkAnchorRoom];
    const char* anchor =
        DoclinkAnchor(href, anchor_text, sizeof anchor_text) ? anchor_text : nullptr;
    const char* title = AttrValue(node, "title");
    STATUS status = NOERROR;
    if (RelativeDoclink(action, import, node, href, title, anchor, &status)) return status;
    if (NotesDoclink(action, import, node, href, title, anchor, &status)) return status;
  }
  {
    // A file attached to this note.
    char note[33];
    CurrentNoteUnid(action, note);
    STATUS status = NOERROR;
    if (ConvertAttachmentLink(action, import, node, href, AttrValue(node, "title"), note, &status))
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
