// ProcessXMLDoclink: a link to a document, view, database or anchor read
// from its record and written as an anchor with its icon.
#include "render/hotspots/doclink.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilCollection.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/optstring.h"
#include "core/tempdir.h"
#include "media/base64.h"
#include "media/graphic_files.h"
#include "options/dbhelpers.h"
#include "platform/nsf.h"
#include "platform/os.h"
#include "platform/task.h"
#include "records/layouts.h"
#include "records/resource_layout.h"
#include "records/signatures.h"
#include "render/element.h"
#include "render/hotspots/link_event.h"
#include "render/render_output.h"
#include "render/start_tag.h"
#include "render/sink/sink.h"
#include "render/text_runs.h"
#include "render/text_writers.h"

namespace qv {
namespace {

namespace rl = resource_layout;

// Link records, host form. 0xFF91: the $Links index, then the texts.
// 0xFF92: the link itself, then the texts.
constexpr DWORD kExportTextsAt = layout::CDLINKEXPORT2::kNoteLinkAt + sizeof(doclink_info);
// Link resources (0xFFF6 ...): the server hint, the file hint (the display
// comment), the link (inline, or a $Links index) and the anchor follow the
// fixed part; the resource's own text length is the anchor's.

constexpr DWORD kHrefSize = 1024;
constexpr DWORD kPathSize = 1024;
constexpr int kDebugSteps = 2;

// A text of the record: its bytes, bounded by the record.
struct Piece {
  const char* text = nullptr;
  DWORD length = 0;
};

struct Link {
  bool resolved = false;
  doclink_info target{};
  Piece comment;
  Piece server;
  Piece anchor;
};

bool IsZero(const TIMEDATE& t) { return t.Innards[0] == 0 && t.Innards[1] == 0; }
bool IsZero(const UNID& u) { return IsZero(u.File) && IsZero(u.Note); }
bool Same(const UNID& a, const UNID& b) {
  return std::memcmp(&a, &b, sizeof(UNID)) == 0;
}

// The NUL-terminated text at *at within the record's end; *at moves past
// its NUL. A text without NUL runs to the record's end.
Piece NextText(const RTRecordNode* node, DWORD* at) {
  Piece p;
  if (node->data == nullptr || *at >= node->length) return p;
  p.text = node->data + *at;
  const DWORD avail = node->length - *at;
  const void* nul = std::memchr(p.text, '\0', avail);
  p.length = nul != nullptr ? static_cast<DWORD>(static_cast<const char*>(nul) - p.text) : avail;
  *at += p.length + 1;
  return p;
}

// length bytes at offset *at of the record, cut at its end; *at moves on.
Piece BoundedText(const RTRecordNode* node, DWORD* at, DWORD length) {
  Piece p;
  if (node->data == nullptr || *at >= node->length) {
    *at += length;
    return p;
  }
  const DWORD avail = node->length - *at;
  p.text = node->data + *at;
  p.length = length < avail ? length : avail;
  // A stored text may end in NULs.
  while (p.length > 0 && p.text[p.length - 1] == '\0') --p.length;
  *at += length;
  return p;
}

// Resolves an index into the note's link table: the rendered note first,
// then the item's own note.
bool ResolveIndex(const XMLProperties* p, WORD index, doclink_info* out) {
  const VexilRTItem* item = p->item;
  if (item == nullptr) return false;
  const NOTEHANDLE notes[2] = {item->evaluationNoteHandle, item->noteHandle};
  for (int k = 0; k < 2; ++k) {
    if (notes[k] == NULLHANDLE || (k == 1 && notes[1] == notes[0])) continue;
    if (ResolveLinksReference(notes[k], out, index, 1, 0) == NOERROR) return true;
  }
  return false;
}

Link ReadLink(const XMLProperties* p, const RTRecordNode* node) {
  Link link;
  const WORD sig = node->signature;
  if (sig == SIG_CD_LINK2) {
    if (node->length >= layout::CDLINK2::kSize) {
      link.resolved = ResolveIndex(p, Link2View(node).link_id(), &link.target);
    }
    DWORD at = layout::CDLINK2::kSize;
    link.comment = NextText(node, &at);
    link.server = NextText(node, &at);
    link.anchor = NextText(node, &at);
  } else if (sig == SIG_CD_LINKEXPORT2) {
    if (node->length >= kExportTextsAt) {
      std::memcpy(&link.target, node->data + layout::CDLINKEXPORT2::kNoteLinkAt,
                  sizeof link.target);
      link.resolved = true;
    }
    DWORD at = kExportTextsAt;
    link.comment = NextText(node, &at);
    link.server = NextText(node, &at);
    link.anchor = NextText(node, &at);
  } else if (IsNoteLinkResource(node)) {
    DWORD at = rl::kVariableAt;
    link.server = BoundedText(node, &at, BoundedView(node).Word(rl::kServerHintAt));
    link.comment = BoundedText(node, &at, BoundedView(node).Word(rl::kFileHintAt));
    if ((BoundedView(node).Dword(rl::kFlagsAt) & rl::kFlagInlineLink) != 0) {
      if (node->length >= at + sizeof link.target) {
        std::memcpy(&link.target, node->data + at, sizeof link.target);
        link.resolved = true;
      }
      at += sizeof link.target;
    } else {
      if (node->length >= at + 2)
        link.resolved = ResolveIndex(p, BoundedView(node).Word(at), &link.target);
      at += 2;
    }
    link.anchor = BoundedText(node, &at, BoundedView(node).Word(rl::kLengthAt));
  }
  return link;
}

LinkKind KindOf(const Link& link) {
  if (!link.resolved) return LinkKind::kBroken;
  if (link.anchor.length > 0) return LinkKind::kAnchor;
  if (!IsZero(link.target.noteUnid)) return LinkKind::kDocument;
  if (!IsZero(link.target.viewUnid)) return LinkKind::kView;
  return LinkKind::kDatabase;
}

// Whether the link's document is the rendered note.
bool IsRenderedNote(const XMLProperties* p, const UNID& unid) {
  const NOTEHANDLE note = p->item != nullptr ? (p->item->evaluationNoteHandle != NULLHANDLE
                                                    ? p->item->evaluationNoteHandle
                                                    : p->item->noteHandle)
                                             : NULLHANDLE;
  if (note == NULLHANDLE || IsZero(unid)) return false;
  ORIGINATORID oid{};
  NoteGetInfo(note, _NOTE_OID, &oid);
  UNID own{oid.File, oid.Note};
  if (Same(own, unid)) return true;
  // A sent copy records the universal id of the document it was sent from;
  // links written in that document still lead to its anchors. A missing or
  // unreadable entry leads elsewhere.
  char kept[64];
  const WORD n = ItemGetText(note, "$KeepSent", kept, sizeof kept);
  if (n == 0 || n >= sizeof kept) return false;
  kept[n] = '\0';
  UNID sent{};
  return ParseUNIDText(&sent, kept, 0, 0) != 0 && Same(sent, unid);
}

// A bounded text builder for the href.
struct Href {
  char text[kHrefSize] = {};
  DWORD n = 0;
  bool full = false;
  void Add(const char* s, DWORD len) {
    if (n + len >= sizeof text) {
      full = true;
      return;
    }
    std::memcpy(text + n, s, len);
    n += len;
    text[n] = '\0';
  }
  void Add(const char* s) { Add(s, static_cast<DWORD>(std::strlen(s))); }
  void Format(const char* format, DWORD a, DWORD b) {
    char t[32];
    std::snprintf(t, sizeof t, format, static_cast<unsigned long>(a), static_cast<unsigned long>(b));
    Add(t);
  }
  void Unid(const UNID& u) {
    Format("%08lX%08lX", u.File.Innards[1], u.File.Innards[0]);
    Format("%08lX%08lX", u.Note.Innards[1], u.Note.Innards[0]);
  }
};

// The server name of a server hint: "CN=" dropped, cut at its first "/".
// False when the hint names no server that can stand in a URL (it holds a
// control character, a byte outside ASCII or a character that would end
// the URL's host part): the link then goes without one.
bool ServerName(const Piece& hint, Href* out) {
  const char* s = hint.text;
  DWORD n = hint.length;
  if (s == nullptr || n == 0) return false;
  if (n > 3 && strncasecmp(s, "CN=", 3) == 0) {
    s += 3;
    n -= 3;
  }
  const void* slash = std::memchr(s, '/', n);
  if (slash != nullptr) n = static_cast<DWORD>(static_cast<const char*>(slash) - s);
  if (n == 0) return false;
  for (DWORD i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c >= 0x7F || std::strchr("\\?#@%\"<>`{}|^[]", c) != nullptr) return false;
  }
  out->Add("/");
  for (DWORD i = 0; i < n; ++i) {
    if (s[i] == ' ') {
      out->Add("%20");
    } else {
      out->Add(s + i, 1);
    }
  }
  out->Add("/");
  return true;
}

// Writes an anchor name escaped for the attribute, blanks as "%20".
void WriteAnchorName(XMLProperties* p, StartTag& tag, const Piece& anchor) {
  const short symbols = p->stream.symbol_table;
  p->stream.symbol_table = 0;
  DWORD run = 0;
  for (DWORD i = 0; i <= anchor.length; ++i) {
    if (i < anchor.length && anchor.text[i] != ' ') continue;
    if (i > run) tag.ValueText(anchor.text + run, i - run, 1, 0);
    if (i < anchor.length) tag.ValueMarkup("%20");
    run = i + 1;
  }
  p->stream.symbol_table = symbols;
}

// Writes a link's display comment as attribute text: line breaks dropped,
// CR LF as references, and the delete character (which no page may hold)
// left out.
void WriteTitle(XMLProperties* p, StartTag& tag, const Piece& comment) {
  const short symbols = p->stream.symbol_table;
  p->stream.symbol_table = 0;
  DWORD run = 0;
  for (DWORD i = 0; i <= comment.length; ++i) {
    if (i < comment.length && comment.text[i] != '\x7F') continue;
    if (i > run) tag.ValueText(comment.text + run, i - run, 1, 0, 1);
    run = i + 1;
  }
  p->stream.symbol_table = symbols;
}

// The target of a link that leaves the rendered document, behind "notes:/";
// false when the link gets no href (an EPUB page and a document outside the
// exported collection).
bool NotesPath(XMLProperties* p, const Link& link, LinkKind kind, Href* h) {
  const bool epub = RenderOptionOn(p, ropt::EPubPage);
  const bool collection = p->collection != nullptr;
  // The collection's documents are not looked up: a collection holds no
  // exported documents of its own yet, so every link leads outside it.
  if (epub) return false;
  if (RenderOptionOn(p, ropt::DoclinksRelative) || collection) {
    if (collection && p->capsule == 0 && p->collection_prefix != nullptr) {
      h->Add(p->collection_prefix);
    }
  } else if (!ServerName(link.server, h)) {
    h->Add("//");
  }
  char base_path[kOptionValueLimit + 1];
  const bool has_base_path =
      GetTokenOptionValue(p->option_tokens, p->option_token_lengths, p->option_token_count,
                          "BasePathname=", base_path) != 0 &&
      base_path[0] != '\0';
  if (has_base_path && !collection && !RenderOptionOn(p, ropt::RaiseDoclinkEvent) &&
      std::memcmp(&link.target.replicaId, &p->replica_info.ID, sizeof(TIMEDATE)) == 0) {
    h->Add("/");
    h->Add(base_path);
  } else if (!collection) {
    h->Format("%08lX%08lX", link.target.replicaId.Innards[1], link.target.replicaId.Innards[0]);
  }
  if (kind == LinkKind::kDocument || kind == LinkKind::kView || kind == LinkKind::kAnchor) {
    const bool has_view = !IsZero(link.target.viewUnid);
    const bool has_note = !IsZero(link.target.noteUnid);
    if (has_view || has_note) {
      if (!collection) {
        h->Add("/");
        if (has_view) {
          h->Unid(link.target.viewUnid);
        } else {
          h->Add("0");
        }
      }
      if (has_note) {
        if (!collection) h->Add("/");
        h->Unid(link.target.noteUnid);
        // Within a collection a document is a file of the export.
        if (collection && strcasecmp(p->extension, "none") != 0) {
          h->Add(p->extension[0] != '\0' ? p->extension : ".html");
        }
      }
    }
  }
  return !h->full;
}

// The href a host's link event answer gives (behind no "notes:/"): kind 0
// the link URL directory, the host's database text and the view and
// document texts with their open commands; kinds 2 and 4 the host's href.
// False for any other kind, or an answer that does not fit.
bool AnsweredHref(const XMLProperties* p, const LinkAnswer& a, bool has_view, bool has_note,
                  Href* h) {
  if (a.kind == kLinkAnswerHref || a.kind == kLinkAnswerHrefToo) {
    if (a.href == nullptr || a.href[0] == '\0') return false;
    h->Add(a.href);
    return !h->full;
  }
  if (a.kind != kLinkAnswerServerPath) return false;
  const char* dir = p->link_url_directory != nullptr ? p->link_url_directory : "";
  h->Add(dir);
  const std::size_t n = std::strlen(dir);
  if (n == 0 || dir[n - 1] != '/') h->Add("/");
  h->Add(a.database != nullptr ? a.database : "");
  auto Or = [](const char* s, const char* d) { return s != nullptr ? s : d; };
  if (has_note) {
    h->Add("/");
    h->Add(Or(a.view, ""));
    h->Add("/");
    h->Add(Or(a.document, ""));
    h->Add(Or(p->open_strings[2], "?OpenDocument"));
  } else if (has_view) {
    h->Add("/");
    h->Add(Or(a.view, ""));
    h->Add(Or(p->open_strings[1], "?OpenView"));
  } else {
    h->Add(Or(p->open_strings[0], "?OpenDatabase"));
  }
  return !h->full;
}

// Raises the link event for a link leaving the rendered document and
// builds the href of the host's answer. False when the host gave none.
bool EventHref(XMLProperties* p, const Link& link, Href* h) {
  const bool has_view = !IsZero(link.target.viewUnid);
  const bool has_note = !IsZero(link.target.noteUnid);
  Href database;
  database.Format("%08lX%08lX", link.target.replicaId.Innards[1],
                  link.target.replicaId.Innards[0]);
  Href view;
  if (has_view) {
    view.Unid(link.target.viewUnid);
  } else if (has_note) {
    view.Add("0");
  }
  Href document;
  if (has_note) document.Unid(link.target.noteUnid);
  // The event's texts end at their NUL: the record's texts are copied.
  char server[kHrefSize];
  char comment[kHrefSize];
  char anchor[kHrefSize];
  auto Copy = [](const Piece& piece, char* out) {
    const DWORD n = piece.length < kHrefSize - 1 ? piece.length : kHrefSize - 1;
    if (n > 0) std::memcpy(out, piece.text, n);
    out[n] = '\0';
    return out;
  };
  LinkAnswer answer;
  if (!RaiseLinkEvent(p, kLinkEventDoclink, database.text, view.text, document.text,
                      Copy(link.server, server), Copy(link.comment, comment),
                      Copy(link.anchor, anchor), &answer)) {
    return false;
  }
  return AnsweredHref(p, answer, has_view, has_note, h);
}

// The icon's source: the MIME part, a data: URI, a file in the "icons"
// folder of the image directory, the "icons" folder beside an EPUB page,
// or the server's icon path. cid is set for a MIME part.
void IconSource(XMLProperties* p, LinkKind kind, char* out, std::size_t size, bool* cid,
                bool* data) {
  const LinkIcon& icon = LinkIconOf(kind);
  *cid = false;
  *data = false;
  const bool mime = p->mime_part_mode != 0 || p->mime_output != 0;
  if (RenderOptionOn(p, ropt::EPubPage) && !mime) {
    // A page of a package: the icon in the icons folder beside the page,
    // which the package carries.
    std::snprintf(out, size, "icons/%s", icon.file_name);
    if (kind != LinkKind::kBroken) p->link_icons[static_cast<int>(kind)] = 1;
    return;
  }
  if (mime && icon.content_id != nullptr) {
    std::snprintf(out, size, "cid:%s", icon.content_id);
    p->link_icons[static_cast<int>(kind)] = 1;
    *cid = true;
    return;
  }
  if (mime || (p->data_image_limit > icon.base64_length)) {
    *data = true;
    return;
  }
  if (p->image_handling == kHandlingDisk) {
    char folder[kPathSize];
    std::snprintf(folder, sizeof folder, "%s", p->image_directory != nullptr
                                                   ? p->image_directory
                                                   : EngineTempDirectory());
    std::size_t n = std::strlen(folder);
    while (n > 1 && (folder[n - 1] == '/' || folder[n - 1] == '\\')) folder[--n] = '\0';
    std::snprintf(folder + n, sizeof folder - n, "/icons");
    char path[kPathSize + 32];
    std::snprintf(path, sizeof path, "%s/%s", folder, icon.file_name);
    if (!OSFileExists(path) && CreateDirectoryPath(folder)) {
      char gif[1024];
      const DWORD length = Base64Decode(icon.base64, gif, icon.base64_length);
      if (DebugLevel() > kDebugSteps) TaskLogMessage("DBG: Saving image to '%s'", 0, path);
      // A failed save leaves the reference in place.
      WriteFileData(path, reinterpret_cast<const BYTE*>(gif), static_cast<WORD>(length));
    }
    const char* dir = p->image_url_directory != nullptr ? p->image_url_directory : "";
    std::snprintf(out, size, "%s%sicons/%s", dir, dir[0] != '\0' ? "/" : "", icon.file_name);
    return;
  }
  std::snprintf(out, size, "%s", icon.server_path);
}

void WriteIcon(XMLProperties* p, LinkKind kind, bool close_link) {
  const LinkIcon& icon = LinkIconOf(kind);
  char source[kPathSize + 64];
  bool cid = false;
  bool data = false;
  IconSource(p, kind, source, sizeof source, &cid, &data);
  const bool epub = RenderOptionOn(p, ropt::EPubPage);
  const char* alt = cid ? icon.alt_text : data ? "link" : icon.file_name;
  StartTag tag(p, "img", p->current_node);
  if (!cid) {
    tag.OpenAttribute("src", '"');
    if (data) {
      tag.ValueMarkup("data:image/gif;base64,");
      tag.ValueMarkup(icon.base64);
    } else {
      tag.ValueText(source, static_cast<DWORD>(std::strlen(source)), 1, 0);
    }
    tag.CloseAttribute();
  }
  tag.AttributeFormat("alt", '"', "%s icon", alt);
  // The icon's border declaration stands where its attribute would (before
  // a cid: source).
  if (epub) {
    tag.Formed(" style=\"border:none;\"");
  } else {
    tag.Attribute("border", "0", '"');
  }
  if (cid) tag.Attribute("src", source, '"');
  tag.SetEmptyEnd(StartTag::EmptyEnd::kMarkupOrEpub);
  if (tag.Write(true) && close_link) OutText(p, "</a>");
}

}  // namespace

bool IsNoteLinkResource(const RTRecordNode* node) {
  return node != nullptr && IsResource(node->signature) &&
         BoundedView(node).Word(rl::kKindAt) == rl::kKindNoteLink;
}

STATUS ProcessXMLDoclink(XMLProperties* p, WORD datatype, WORD level, int with_icon,
                         int* anchor_link, int* written, DoclinkTagAttributes* more) {
  (void)datatype;
  (void)level;
  if (written != nullptr) *written = 0;
  if (p == nullptr || p->current_node == nullptr) return 0;
  const RTRecordNode* node = p->current_node;
  CloseAutoLink(p);
  HoldOutput(p);
  const Link link = ReadLink(p, node);
  const LinkKind kind = KindOf(link);
  bool has_href = true;
  bool to_anchor = false;
  bool answered = false;
  Href path;
  if (kind == LinkKind::kBroken && RenderOptionOn(p, ropt::EPubPage)) {
    has_href = false;  // a page of a package names no file the package lacks
  } else if (kind == LinkKind::kBroken) {
    path.Add("/");
  } else if (link.anchor.length > 0 && !(p->output_format & kOutputIcs) &&
             IsRenderedNote(p, link.target.noteUnid)) {
    to_anchor = true;
  } else if (!RenderOptionOn(p, ropt::EPubPage) && LinkEventOn(p, kLinkEventDoclink)) {
    // The host decides the href; without an answer the link has none.
    has_href = answered = EventHref(p, link, &path);
  } else {
    has_href = NotesPath(p, link, kind, &path);
  }
  StartTag tag(p, "a", node);
  if (has_href) {
    tag.OpenAttribute("href", '"');
    if (to_anchor) {
      tag.ValueMarkup("#");
      WriteAnchorName(p, tag, link.anchor);
      if (anchor_link != nullptr) *anchor_link = 1;
    } else if (kind == LinkKind::kBroken) {
      tag.ValueMarkup(path.text);
    } else if (answered) {
      tag.ValueText(path.text, path.n, 1, 0);
      // The chunk's host answers for the document; the collection's host
      // answers with the whole href.
      if (link.anchor.length > 0 && p->collection == nullptr) {
        tag.ValueMarkup("#");
        WriteAnchorName(p, tag, link.anchor);
      }
    } else {
      tag.ValueMarkup("notes:/");
      tag.ValueText(path.text, path.n, 1, 0);
      if (link.anchor.length > 0 && p->capsule == 0) {
        tag.ValueMarkup("#");
        WriteAnchorName(p, tag, link.anchor);
      }
    }
    tag.CloseAttribute();
  }
  // A broken link keeps its record's comment: it is the only text that
  // says where the link led.
  if (link.comment.length > 0) {
    tag.OpenAttribute("title", '"');
    WriteTitle(p, tag, link.comment);
    tag.CloseAttribute();
  }
  // With DisableDoclinks= the anchor is left out: only its icon is written.
  const bool disabled = RenderOptionOn(p, ropt::DisableDoclinks);
  if (!disabled) {
    tag.StyleForm('"');
    tag.Style("text-decoration:none;");
    if (more != nullptr) {
      // The caller's attributes stand behind the style.
      tag.StyleHere();
      more->Add(tag, has_href && to_anchor);
    }
    if (tag.Write() && written != nullptr) *written = 1;
  }
  if (with_icon) WriteIcon(p, kind, !disabled);
  ReleaseOutput(p);
  return 0;
}

// A link record in running text: the link with its icon.
Next DoclinkArm(ElementCall& c) {
  XMLProperties* p = c.p;
  RTRecordNode* node = p->current_node;
  if (DebugLevel() > kDebugSteps) TaskLogMessage("PrXMLStr - About to ProcessXMLDoclink", 0);
  ProcessXMLDoclink(p, c.dt, c.level, 1, nullptr);
  if (DebugLevel() > kDebugSteps) TaskLogMessage("PrXMLStr - Done with ProcessXMLDoclink", 0);
  p->current_node = node->next;
  return Next::kGoOn;
}

}  // namespace qv
