// The attachment step of PXMLH (hotspots of types 4 and 10): its gates, the
// names, the forms REF, NAME, server link and DISK, and the "Attached
// images" appendix of ImageAttachmentsAtBottom=.
#include "render/hotspots/attachment_hotspot.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/status_codes.h"
#include "core/tempdir.h"
#include "core/tempfiles.h"
#include "core/tracked.h"
#include "media/attachment_icons.h"
#include "media/attachment_records.h"
#include "media/base64.h"
#include "media/extract.h"
#include "media/file_walk.h"
#include "options/dbhelpers.h"
#include "options/mailnames.h"
#include "platform/env.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "records/layouts.h"
#include "records/signatures.h"
#include "render/hotspots/link_event.h"
#include "render/open_elements.h"
#include "render/render_output.h"
#include "render/sink/sink.h"
#include "render/start_tag.h"
#include "render/text_runs.h"
#include "render/text_writers.h"

namespace qv {
namespace {

// The hotspot begin (0xFFA9): the data length and the data.
// A stored or file name is at most this long.
constexpr DWORD kNameLimit = 255;
// A name in an appendix place holder is at most this long.
constexpr DWORD kPlaceHolderNameLimit = 254;
// Paths and URLs of the disk form; a longer one writes no file.
constexpr DWORD kPathSize = 1024;
// Escaped names: every byte may become a six-byte reference.
constexpr DWORD kHtmlNameSize = kNameLimit * 6 + 1;
constexpr DWORD kAppendixStart = 1024;

constexpr const char* kAppendixHeader = "<br /><br /><br /><hr><h2>Attached images</h2>\n";
constexpr const char* kCaptionTable =
    "<table class=\"RTAttach\" cellspacing=\"0\" style=\"font-family:Arial;font-size:9pt;\"><tr>"
    "<td style=\"padding:0px;text-align:center;\">";
constexpr const char* kCaptionFigure =
    "<figure class=\"RTAttach\" style=\"float:left;text-align:center;font-family:Arial;"
    "font-size:9pt;border:none:0px;margin:0px;\">";
// The style of the caption's link (its declarations).
constexpr const char* kTableLinkStyle = "display:block;color:black;text-decoration:none;";
constexpr const char* kFigureLinkStyle = "color:black;text-decoration:none;";

// The names of one attachment hotspot.
struct Names {
  char stored[kNameLimit + 1] = {};  // as stored (LMBCS)
  DWORD stored_length = 0;
  char file[kNameLimit + 1] = {};    // shown to the user; the stored name when empty
  DWORD file_length = 0;
  char stored_html[kHtmlNameSize] = {};
  // The wrappers of UseAttachCaption=.
  const char* prefix = "";
  const char* link_style = "";
  DWORD record = 0;  // the hotspot's first record
};

void Log(const RTRecordNode* node, const char* what) {
  TaskLogMessage("PXMLH: the attachment at record %lu: %s", 0,
                 static_cast<unsigned long>(node->recordNumber), what);
}

// The text at *at of the data (length bytes): up to its NUL or the data's
// end, at most kNameLimit bytes kept.
DWORD ReadName(const char* data, DWORD length, DWORD* at, char* out) {
  out[0] = '\0';
  if (*at >= length) return 0;
  const char* s = data + *at;
  const DWORD avail = length - *at;
  const void* nul = std::memchr(s, '\0', avail);
  const DWORD n = nul != nullptr ? static_cast<DWORD>(static_cast<const char*>(nul) - s) : avail;
  *at += n + 1;
  const DWORD kept = n < kNameLimit ? n : kNameLimit;
  std::memcpy(out, s, kept);
  out[kept] = '\0';
  return kept;
}

void Escape(XMLProperties* p, const char* text, DWORD length, char* out, std::size_t size) {
  const short symbols = p->stream.symbol_table;
  p->stream.symbol_table = 0;
  FormatTextAsHtml(p, text, length, out, size, 1, 0, 0, 0, 0, 0, 0);
  p->stream.symbol_table = symbols;
}

// Fills the names from the hotspot's data and the graphic renderer's
// fields (the caption as HTML, the file name as stored).
void FillNames(XMLProperties* p, const char* data, DWORD length, Names* n) {
  DWORD at = 0;
  n->stored_length = ReadName(data, length, &at, n->stored);
  n->file_length = ReadName(data, length, &at, n->file);
  if (n->file_length == 0) {
    std::memcpy(n->file, n->stored, n->stored_length + 1);
    n->file_length = n->stored_length;
  }
  Escape(p, n->stored, n->stored_length, n->stored_html, sizeof n->stored_html);
  Escape(p, n->file, n->file_length, p->graphic.attachment_caption_name,
         sizeof p->graphic.attachment_caption_name);
  std::memcpy(p->graphic.attachment_file_name, n->file, n->file_length + 1);
  if (RenderOptionOn(p, ropt::UseAttachCaption)) {
    const bool figure = RenderOptionOn(p, ropt::FigureCaptions);
    n->prefix = figure ? kCaptionFigure : kCaptionTable;
    n->link_style = figure ? kFigureLinkStyle : kTableLinkStyle;
  }
}

// The italic note, unless HideAttachments= hides it.
void WriteNote(XMLProperties* p, const char* text, const char* name_html) {
  if (RenderOptionOn(p, ropt::HideAttachments)) return;
  OutFormat(p, "<i>(%s'%s')</i>", p->see_attached_msg != nullptr ? p->see_attached_msg : text,
            name_html);
}

// A relative href of a stored name: "./" goes before a name that a browser
// would read as a scheme ("javascript:x"), so that it stays a file name.
void WriteNameHref(StartTag* tag, const Names& n) {
  const char* colon = std::strchr(n.stored_html, ':');
  const char* slash = std::strchr(n.stored_html, '/');
  if (colon != nullptr && (slash == nullptr || colon < slash)) tag->ValueMarkup("./");
  tag->ValueMarkup(n.stored_html);
}

// The attachment's link: the caption's opening (n.prefix) before it, its
// style, when it has one, in double quotes behind its attributes.
void OpenLinkStyle(XMLProperties* p, StartTag* tag, const Names& n) {
  OutText(p, n.prefix);
  tag->StyleForm('"');
  tag->Style(n.link_style);
}

// The rest of a link to a picture listed at the page's bottom, its href
// attribute opened: "#anchor", the icon's own id "anchor-icon", the tag written.
void WriteIconAnchorLink(StartTag* link, const char* anchor) {
  link->ValueMarkup("#");
  link->ValueMarkup(anchor);
  link->CloseAttribute();
  link->OpenAttribute("id", '"');
  link->ValueMarkup(anchor);
  link->ValueMarkup("-icon");
  link->CloseAttribute();
  link->Write();
}

// An attribute whose value is HTML text already (escaped names, URLs, the
// caption), in double quotes.
void MarkupAttribute(StartTag* tag, const char* name, const char* html) {
  tag->OpenAttribute(name, '"');
  tag->ValueMarkup(html);
  tag->CloseAttribute();
}

// The content id of the next attachment icon of the generation; returns its
// number.
WORD NextIconId(XMLProperties* p, char* id) {
  const WORD number = NextAttachmentIconNumber(&p->graphic.attachment_count);
  AttachmentIconContentId(number, id, kAttachmentIconIdSize);
  return number;
}

// The link of REF with AttachmentLinks=: "<a href=name title=caption>" and
// the icon part (file_icon: "ATTIMG_%d.gif" rather than "cid:ATTIMG_%d").
void RefLink(XMLProperties* p, const Names& n, bool file_icon, bool with_icon) {
  char id[kAttachmentIconIdSize];
  const WORD number = NextIconId(p, id);
  StartTag link(p, "a", nullptr);
  OpenLinkStyle(p, &link, n);
  link.OpenAttribute("href", '"');
  WriteNameHref(&link, n);
  link.CloseAttribute();
  MarkupAttribute(&link, "title", p->graphic.attachment_caption_name);
  link.Write();
  if (!with_icon) return;
  // A message's writer gives a part to each icon the page names by cid:.
  if (!file_icon && p->rendered_pictures != nullptr)
    p->rendered_pictures->attachmentIcons.push_back({n.record, number});
  StartTag icon(p, "img", nullptr);
  icon.Attribute("border", "0", '"');
  MarkupAttribute(&icon, "alt", p->graphic.attachment_caption_name);
  icon.AttributeFormat("src", '"', "%s%s%s", file_icon ? "" : "cid:", id, file_icon ? ".gif" : "");
  icon.Write(true);
  OutText(p, "</a>");
}

void RefForm(XMLProperties* p, const Names& n) {
  p->graphic.attachment_icon_open = 1;
  const bool mime = p->mime_part_mode != 0;
  const bool links = RenderOptionOn(p, ropt::AttachmentLinks);
  if (mime && !links) {
    // The file travels as a part of the message; its icon part is counted.
    char id[kAttachmentIconIdSize];
    NextIconId(p, id);
    WriteNote(p, "Attached file: ", p->graphic.attachment_caption_name);
  } else if (mime && RenderOptionOn(p, ropt::XPage)) {
    RefLink(p, n, (p->output_format & kOutputIcs) != 0, !RenderOptionOn(p, ropt::UseAttachCaption));
  } else if (!mime && links) {
    RefLink(p, n, (p->output_format & kOutputIcsNoImages) == 0, true);
  } else {
    WriteNote(p, "Attached file: ", p->graphic.attachment_caption_name);
  }
}

// The document's universal id as 32 hexadecimal digits.
void UnidText(const XMLProperties* p, char* out, std::size_t size) {
  UNID unid{};
  if (p->originator_given) {
    unid.File = p->originator.File;
    unid.Note = p->originator.Note;
  } else {
    const NOTEHANDLE note = p->item != nullptr ? p->item->noteHandle : NULLHANDLE;
    if (note != NULLHANDLE) {
      ORIGINATORID oid{};
      NoteGetInfo(note, _NOTE_OID, &oid);
      unid.File = oid.File;
      unid.Note = oid.Note;
    }
  }
  std::snprintf(out, size, "%08lX%08lX%08lX%08lX",
                static_cast<unsigned long>(unid.File.Innards[1]),
                static_cast<unsigned long>(unid.File.Innards[0]),
                static_cast<unsigned long>(unid.Note.Innards[1]),
                static_cast<unsigned long>(unid.Note.Innards[0]));
}

bool IsImageName(const char* name) {
  for (const char* ext : {".gif", ".jpg", ".jpeg", ".png"}) {
    if (strcasestr(name, ext) != nullptr) return true;
  }
  return false;
}

// The anchor name of an image at the bottom: the name with "/" and "."
// turned into "-", escaped for the attribute.
void AnchorName(XMLProperties* p, const char* name, char* out, std::size_t size) {
  char plain[kNameLimit + 1];
  std::snprintf(plain, sizeof plain, "%s", name);
  for (char* c = plain; *c != '\0'; ++c) {
    if (*c == '/' || *c == '.') *c = '-';
  }
  Escape(p, plain, static_cast<DWORD>(std::strlen(plain)), out, size);
}

// Appends to the appendix (a tracked text that grows). False when memory
// runs out.
bool Append(XMLProperties* p, const char* text) {
  GraphicState& g = p->graphic;
  const DWORD n = static_cast<DWORD>(std::strlen(text));
  if (g.attachment_appendix_length + n + 1 > g.attachment_appendix_capacity) {
    DWORD capacity = g.attachment_appendix_capacity > 0 ? g.attachment_appendix_capacity
                                                        : kAppendixStart;
    while (capacity < g.attachment_appendix_length + n + 1) capacity *= 2;
    char* grown = static_cast<char*>(QV_ALLOC(p->session, capacity, 0));
    if (grown == nullptr) return false;
    if (g.attachment_appendix != nullptr) {
      std::memcpy(grown, g.attachment_appendix, g.attachment_appendix_length);
      QV_FREE(p->session, g.attachment_appendix);
    }
    g.attachment_appendix = grown;
    g.attachment_appendix_capacity = capacity;
  }
  std::memcpy(g.attachment_appendix + g.attachment_appendix_length, text, n + 1);
  g.attachment_appendix_length += n;
  return true;
}

// The appendix entry of an image at the bottom: the header once, the click
// text, and the image (source: its URL, or a place holder the appendix's
// writer fills). False when memory runs out.
bool AppendImageEntry(XMLProperties* p, const char* anchor, const Names& n, const char* source) {
  char file_html[kHtmlNameSize];
  Escape(p, n.file, n.file_length, file_html, sizeof file_html);
  char text[kHtmlNameSize * 2 + 256];
  // XHTML repeats the id as the anchor's name; an EPUB page has no name
  // attribute (the id alone is the link's target).
  const bool xhtml = p->markup_kind == kMarkupXhtml && !RenderOptionOn(p, ropt::EPubPage);
  std::snprintf(text, sizeof text,
                "<a id=\"%s\"%s%s%s></a><i>Click on attached image '%s' below to return to where "
                "it is attached.</i><br /><br /><a href=\"#%s-icon\"><img src=\"",
                anchor, xhtml ? " name=\"" : "", xhtml ? anchor : "", xhtml ? "\"" : "",
                file_html, anchor);
  return (p->graphic.attachment_appendix_length > 0 || Append(p, kAppendixHeader)) &&
         Append(p, text) && Append(p, source) &&
         Append(p, "\" border='0'></a><br /><br /><br />");
}

// The server link: "<a href=base/0/UNID/$FILE/name>", or in an EPUB page
// the icon file beside it. Returns whether a link was opened.
bool ServerForm(XMLProperties* p, const RTRecordNode* node, const Names& n, STATUS* status) {
  p->graphic.attachment_icon_open = 1;
  char unid[40];
  UnidText(p, unid, sizeof unid);
  char base[kPathSize] = {};
  if (p->inplace_attachment_url_directory != nullptr) {
    std::snprintf(base, sizeof base, "%s", p->inplace_attachment_url_directory);
  } else if (RenderOptionOn(p, ropt::EPubPage)) {
    // The icon file: the stored name with the file name's extension, its
    // last extension then replaced by ".gif".
    char icon[2 * kNameLimit + 8];
    std::snprintf(icon, sizeof icon, "%s", n.stored);
    const char* file_ext = std::strrchr(n.file, '.');
    const char* stored_ext = std::strrchr(icon, '.');
    if (file_ext != nullptr && (stored_ext == nullptr || strcasecmp(stored_ext, file_ext) != 0)) {
      std::strncat(icon, file_ext, sizeof icon - std::strlen(icon) - 1);
    }
    char* dot = std::strrchr(icon, '.');
    if (dot != nullptr && strcasecmp(dot, ".gif") != 0) *dot = '\0';
    std::strncat(icon, ".gif", sizeof icon - std::strlen(icon) - 1);
    char icon_html[kHtmlNameSize * 2];
    Escape(p, icon, static_cast<DWORD>(std::strlen(icon)), icon_html, sizeof icon_html);
    StartTag img(p, "img", node);
    img.OpenAttribute("src", '"');
    img.ValueMarkup(unid);
    img.ValueMarkup("/");
    img.ValueMarkup(icon_html);
    img.CloseAttribute();
    MarkupAttribute(&img, "alt", p->graphic.attachment_caption_name);
    img.StyleForm('"');
    img.Style("border:none;");
    img.Write(true);
    p->stream.link_open = 0;
    return false;
  } else {
    // "/" and the database's path below the data directory, with slashes.
    char path[MAXPATH + 1] = {};
    const DBHANDLE db = p->item != nullptr ? p->item->databaseHandle : NULLHANDLE;
    if (db != NULLHANDLE) *status = DbGetPath(db, path, nullptr);
    char data_dir[MAXPATH + 1] = {};
    PathGetDataDir(data_dir, sizeof data_dir);
    const char* rest = path;
    std::size_t d = std::strlen(data_dir);
    while (d > 0 && (data_dir[d - 1] == '/' || data_dir[d - 1] == '\\')) data_dir[--d] = '\0';
    if (d > 0 && strncasecmp(rest, data_dir, d) == 0) rest += d;
    while (*rest == '/' || *rest == '\\') ++rest;
    std::snprintf(base, sizeof base, "/%s", rest);
    for (char* c = base; *c != '\0'; ++c) {
      if (*c == '\\') *c = '/';
    }
  }
  // The base ends without "/": "/0/..." follows ("//0/..." would name a host).
  std::size_t b = std::strlen(base);
  while (b > 0 && base[b - 1] == '/') base[--b] = '\0';
  if (p->file_names_field != nullptr && p->item != nullptr && p->item->noteHandle != NULLHANDLE) {
    const STATUS st = ItemTextListAppend(p->item->noteHandle, p->file_names_field, n.stored,
                                         static_cast<WORD>(n.stored_length), 0);
    if (st != NOERROR) Log(node, "its name could not be added to the file names field");
  }
  char base_html[kPathSize * 6];
  Escape(p, base, static_cast<DWORD>(std::strlen(base)), base_html, sizeof base_html);
  if (RenderOptionOn(p, ropt::ImageAttachmentsAtBottom) && IsImageName(n.file)) {
    char anchor[kHtmlNameSize];
    AnchorName(p, n.file, anchor, sizeof anchor);
    StartTag link(p, "a", node);
    OpenLinkStyle(p, &link, n);
    link.OpenAttribute("href", '"');
    WriteIconAnchorLink(&link, anchor);
    char source[sizeof base_html + kHtmlNameSize + 64];
    std::snprintf(source, sizeof source, "%s/0/%s/$FILE/%s", base_html, unid, n.stored_html);
    if (!AppendImageEntry(p, anchor, n, source)) *status = kStatusOutOfMemory;
  } else {
    StartTag link(p, "a", node);
    OpenLinkStyle(p, &link, n);
    link.OpenAttribute("href", '"');
    link.ValueMarkup(base_html);
    link.ValueMarkup("/0/");
    link.ValueMarkup(unid);
    link.ValueMarkup("/$FILE/");
    link.ValueMarkup(n.stored_html);
    link.CloseAttribute();
    link.Write();
  }
  return true;
}

// A stored name as a file name of the attachment directory: separators
// become "_" and "|" ends it. False for a name that would name the
// directory itself or its parent, or nothing.
bool CleanFileName(const char* stored, char* out, std::size_t size) {
  std::size_t n = 0;
  for (const char* c = stored; *c != '\0' && *c != '|' && n + 1 < size; ++c) {
    out[n++] = (*c == '/' || *c == '\\' || static_cast<BYTE>(*c) < 0x20) ? '_' : *c;
  }
  out[n] = '\0';
  return !NamesNoFile(out);
}

// Whether an snprintf of written bytes fitted into size.
bool Fits(int written, std::size_t size) { return written >= 0 && static_cast<std::size_t>(written) < size; }

struct FileWriter {
  int fd = -1;
};
STATUS WriteToFile(const BYTE* bytes, DWORD length, void* context) {
  const int fd = static_cast<FileWriter*>(context)->fd;
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n <= 0) return kStatusGenericFailure;
    bytes += n;
    length -= static_cast<DWORD>(n);
  }
  return 0;
}

// Extracts the attachment into a file created new in the folder of path
// and renames it to path: whatever path names (a file, a symbolic link) is
// replaced, never written through or followed. False, with the file
// removed, when it cannot be written.
bool ExtractInPlace(NOTEHANDLE note, BLOCKID item, const char* path) {
  const char* slash = std::strrchr(path, '/');
  std::string temp;
  FileWriter writer;
  writer.fd = MakeTempFileIn(std::string(path, slash != nullptr ? slash + 1 - path : 0), "att-", &temp);
  if (writer.fd < 0) return false;
  STATUS st = AttachExtractWithCallback(note, item, nullptr, 0, WriteToFile, &writer);
  if (::close(writer.fd) != 0 && st == 0) st = kStatusGenericFailure;
  if (st == 0) ::fchmodat(AT_FDCWD, temp.c_str(), 0644, 0);
  if (st != 0 || ::rename(temp.c_str(), path) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Writes the URL escaped for the attribute; with URLEncodeFilenames= a
// backslash as "/" and a blank as "%20".
void WriteUrl(XMLProperties* p, StartTag* tag, const char* url) {
  char html[kPathSize * 6];
  if (!RenderOptionOn(p, ropt::URLEncodeFilenames)) {
    Escape(p, url, static_cast<DWORD>(std::strlen(url)), html, sizeof html);
    tag->ValueMarkup(html);
    return;
  }
  const char* run = url;
  for (const char* c = url;; ++c) {
    if (*c != '\0' && *c != '\\' && *c != ' ') continue;
    Escape(p, run, static_cast<DWORD>(c - run), html, sizeof html);
    tag->ValueMarkup(html);
    if (*c == '\0') break;
    tag->ValueMarkup(*c == '\\' ? "/" : "%20");
    run = c + 1;
  }
}

// The disk form: the attachment written into AttachmentDirectory= (with
// the naming options) and a link to it. Where no file can be written the
// note stands instead, with a log line. Returns whether a link was opened.
bool DiskForm(XMLProperties* p, const RTRecordNode* node, const Names& n, STATUS* status) {
  p->graphic.attachment_icon_open = 1;
  const NOTEHANDLE note = p->item != nullptr ? p->item->noteHandle : NULLHANDLE;
  auto Fallback = [&](const char* why) {
    Log(node, why);
    WriteNote(p, "Attached file: ", p->graphic.attachment_caption_name);
    return false;
  };
  char dir[kPathSize];
  if (!Fits(std::snprintf(dir, sizeof dir, "%s",
                          p->attachment_directory != nullptr ? p->attachment_directory
                                                             : EngineTempDirectory()),
            sizeof dir)) {
    return Fallback("the attachment directory's name is too long: no file is written");
  }
  std::size_t d = std::strlen(dir);
  while (d > 1 && (dir[d - 1] == '/' || dir[d - 1] == '\\')) dir[--d] = '\0';
  if (!p->graphic.attachment_dir_created) {
    if (!CreateDirectoryPath(dir)) return Fallback("the attachment directory cannot be made");
    p->graphic.attachment_dir_created = 1;
  }
  char name[kNameLimit + 1];
  if (!CleanFileName(n.stored, name, sizeof name)) {
    return Fallback("its stored name names no file: no file is written");
  }
  const char* url_dir = p->attachment_url_directory != nullptr ? p->attachment_url_directory : ".";
  const char* scheme = url_dir[0] != '\0' && url_dir[1] == ':' ? "file://" : "";
  const char* sep = url_dir[0] != '\0' ? "/" : "";
  // The file's name below the directory: the MD5 of its bytes, or the
  // document's unique id as folder or prefix, or its own name.
  char relative[kPathSize];
  int written = 0;
  char md5[40] = {};
  const char* uid = p->stream.unique_id;
  const bool folder = RenderOptionOn(p, ropt::AttachmentUNIDAsFolder) && uid[0] != '\0';
  if (RenderOptionOn(p, ropt::AttachmentMD5AsName) && note != NULLHANDLE &&
      AttachmentMD5(note, md5, n.stored, nullptr) == NOERROR) {
    const char* ext = std::strrchr(name, '.');
    written = ext != nullptr ? std::snprintf(relative, sizeof relative, "%s%s", md5, ext)
                             : std::snprintf(relative, sizeof relative, "%s_%s", md5, name);
  } else if (folder && RenderOptionOn(p, ropt::AttachmentUNIDFldAsFolder)) {
    // A folder of the item's name inside the document's folder.
    const char* raw = p->item != nullptr && p->item->itemName != nullptr ? p->item->itemName : "";
    char item[kNameLimit + 1];
    if (!CleanFileName(raw, item, sizeof item)) std::snprintf(item, sizeof item, "item");
    written = std::snprintf(relative, sizeof relative, "%s/%s/%s", uid, item, name);
  } else if (folder) {
    written = std::snprintf(relative, sizeof relative, "%s/%s", uid, name);
  } else if (RenderOptionOn(p, ropt::AttachmentUNIDAsPrefix) && uid[0] != '\0') {
    written = std::snprintf(relative, sizeof relative, "%s_%s", uid, name);
  } else {
    written = std::snprintf(relative, sizeof relative, "%s", name);
  }
  char path[kPathSize];
  char url[kPathSize];
  if (!Fits(written, sizeof relative) ||
      !Fits(std::snprintf(path, sizeof path, "%s/%s", dir, relative), sizeof path) ||
      !Fits(std::snprintf(url, sizeof url, "%s%s%s%s", scheme, url_dir, sep, relative),
            sizeof url)) {
    return Fallback("its path or URL is too long: no file is written");
  }
  AttachmentWalk walk(note);
  if (note == NULLHANDLE || !walk.Find(n.stored, n.stored_length)) {
    return Fallback("it is not attached to the document: no file is written");
  }
  walk.Unlock();
  if (RenderOptionOn(p, ropt::RaiseAttachmentNamesEvent)) {
    // The host may name the file and its URL itself.
    char names[kNameLimit * 2 + 16] = "File";
    const char* ext = std::strrchr(path, '.');
    if (ext != nullptr && std::strchr(ext, '/') == nullptr) {
      std::strncat(names, ",", sizeof names - std::strlen(names) - 1);
      std::strncat(names, ext + 1, sizeof names - std::strlen(names) - 1);
    }
    if (n.file_length != n.stored_length || std::memcmp(n.file, n.stored, n.file_length) != 0) {
      std::strncat(names, ",", sizeof names - std::strlen(names) - 1);
      std::strncat(names, n.file, sizeof names - std::strlen(names) - 1);
    }
    if (RaiseNamesEvent(p, names, path, sizeof path, url, sizeof url) == NamesAnswer::kTooLong) {
      return Fallback("the names the host gave are too long: no file is written");
    }
  }
  char folder_path[kPathSize];
  std::snprintf(folder_path, sizeof folder_path, "%s", path);
  char* last = std::strrchr(folder_path, '/');
  if (last != nullptr && last != folder_path) {
    *last = '\0';
    if (!CreateDirectoryPath(folder_path)) return Fallback("its folder cannot be made");
  }
  if (DebugLevel() > 0) TaskLogMessage("DBG: Saving attachment to '%s'", 0, path);
  if (!ExtractInPlace(note, walk.item(), path)) {
    return Fallback("it cannot be written to its file");
  }
  if (RenderOptionOn(p, ropt::UseFileReference)) {
    WriteNote(p, "Attached file: ", p->graphic.attachment_caption_name);
    return false;
  }
  StartTag link(p, "a", node);
  OpenLinkStyle(p, &link, n);
  link.OpenAttribute("href", '"');
  if (RenderOptionOn(p, ropt::ImageAttachmentsAtBottom) && IsImageName(n.file)) {
    char anchor[kHtmlNameSize];
    AnchorName(p, n.stored, anchor, sizeof anchor);
    WriteIconAnchorLink(&link, anchor);
    char source[kPathSize * 6 + 64];
    const bool placeholder = p->data_image_limit != 0 && std::strstr(n.stored, "]>") == nullptr &&
                             n.stored_length <= kPlaceHolderNameLimit;
    if (placeholder) {
      const char* dot = std::strrchr(n.file, '.');
      const char* type = dot == nullptr                                              ? "gif"
                         : strcasecmp(dot, ".jpg") == 0 || strcasecmp(dot, ".jpeg") == 0 ? "jpeg"
                         : strcasecmp(dot, ".png") == 0                              ? "png"
                                                                                     : "gif";
      std::snprintf(source, sizeof source, "data:image/%s;base64,<[%s]>", type, n.stored);
    } else {
      if (p->data_image_limit != 0) {
        Log(node, "its stored name cannot stand in a place holder: the image is referred to by URL");
      }
      Escape(p, url, static_cast<DWORD>(std::strlen(url)), source, sizeof source);
    }
    if (!AppendImageEntry(p, anchor, n, source)) *status = kStatusOutOfMemory;
  } else {
    WriteUrl(p, &link, url);
    link.CloseAttribute();
    link.Write();
  }
  if (p->attachment_graphic != nullptr) {
    StartTag img(p, "img", node);
    MarkupAttribute(&img, "src", p->attachment_graphic);
    img.OpenAttribute("alt", '"');
    img.ValueMarkup(" ");
    img.ValueMarkup(p->graphic.attachment_caption_name);
    img.ValueMarkup(" ");
    img.CloseAttribute();
    img.Attribute("border", "0", '"');
    img.Write(true);
  }
  if (p->attachment_text_in_link) OutText(p, p->graphic.attachment_caption_name);
  return true;
}

// A stream whose writes are appended to the render's output in pieces, with
// the writers' flush check between them, as one run without line ends (the
// base64 text stands in a URL, like every data: image of the render, and
// the sink cuts the lines of its encoding itself). A write fails once the
// output failed (the text did not fit the buffer, or the destination
// refused it).
ssize_t WriteToSink(void* cookie, const char* bytes, size_t size) {
  auto* p = static_cast<XMLProperties*>(cookie);
  constexpr size_t kPiece = 1024;
  size_t at = 0;
  while (at < size) {
    while (at < size && (bytes[at] == '\r' || bytes[at] == '\n')) ++at;
    size_t end = at;
    while (end < size && end - at < kPiece && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    if (end == at) break;
    FlushOutputWhenDue(p);
    if (p->output_status != 0 || !OutBytes(p, bytes + at, static_cast<DWORD>(end - at))) return -1;
    at = end;
  }
  return static_cast<ssize_t>(size);
}
FILE* OpenSinkStream(XMLProperties* p) {
  cookie_io_functions_t io{};
  io.write = WriteToSink;
  return fopencookie(p, "w", io);
}

// The records up to the hotspot's 0x00AA end: the current node goes there
// (null past the run).
void SkipToEnd(XMLProperties* p) {
  RTRecordNode* n = p->current_node;
  while (InRun(p, n) && n->signature != SIG_CD_HOTSPOTEND) n = n->next;
  p->current_node = InRun(p, n) ? n : nullptr;
}

}  // namespace

STATUS RenderAttachmentHotspot(XMLProperties* p, AttachmentStep* step) {
  *step = AttachmentStep::kStepped;
  RTRecordNode* node = p->current_node;
  if (RenderOptionOn(p, ropt::SuppressAttachments)) {
    if (DebugLevel() > 0) TaskLogMessage("Attachment suppressed due to SuppressAttachments setting", 0);
    SkipToEnd(p);
    *step = AttachmentStep::kToEnd;
    return 0;
  }
  const WORD handling = p->attachment_handling;
  if (p->mime_part_mode && p->output_file != nullptr && handling != kHandlingDisk &&
      handling != kHandlingByName && handling != kHandlingByReference) {
    SkipToEnd(p);
    *step = AttachmentStep::kToEnd;
    return 0;
  }
  const DWORD claimed = HotspotBeginView(node).data_length();
  const DWORD avail = node->length > layout::CDHOTSPOTBEGIN::kSize
                          ? node->length - layout::CDHOTSPOTBEGIN::kSize
                          : 0;
  const DWORD length = claimed < avail ? claimed : avail;
  p->current_node = node->next;
  if (length == 0) return 0;
  Names n;
  FillNames(p, node->data + layout::CDHOTSPOTBEGIN::kSize, length, &n);
  n.record = node->recordNumber;
  STATUS status = 0;
  switch (handling) {
    case kHandlingByReference:
      RefForm(p, n);
      return 0;
    case kHandlingByName: {
      p->graphic.attachment_icon_open = 1;
      char file_html[kHtmlNameSize];
      Escape(p, n.file, n.file_length, file_html, sizeof file_html);
      WriteNote(p, "See attached file: ", file_html);
      return 0;
    }
    case kHandlingDisk:
      if (DiskForm(p, node, n, &status)) {
        PushOpenElement(p, "</a>");
        p->stream.link_open = 1;
        *step = AttachmentStep::kLinkOpened;
      }
      return status;
    case kHandlingDefault:
      if (ServerForm(p, node, n, &status)) {
        PushOpenElement(p, "</a>");
        p->stream.link_open = 1;
        *step = AttachmentStep::kLinkOpened;
      }
      return status;
    default:
      return 0;
  }
}

STATUS WriteAttachmentAppendix(XMLProperties* p) {
  GraphicState& g = p->graphic;
  if (g.attachment_appendix == nullptr) return 0;
  char* text = g.attachment_appendix;
  const DWORD length = g.attachment_appendix_length;
  g.attachment_appendix = nullptr;
  g.attachment_appendix_length = 0;
  g.attachment_appendix_capacity = 0;
  const NOTEHANDLE note = p->item != nullptr ? p->item->noteHandle : NULLHANDLE;
  // The base64 text goes through the sink like every other text of the
  // render, so it is encoded, translated and delivered wherever the render's
  // output goes (or stays in the buffer, failing when it does not fit).
  FILE* sink = nullptr;
  DWORD run = 0;
  for (DWORD i = 0; i + 1 < length; ++i) {
    if (p->data_image_limit == 0 || text[i] != '<' || text[i + 1] != '[') continue;
    const char* close = static_cast<const char*>(
        memmem(text + i + 2, length - i - 2, "]>", 2));
    if (close == nullptr) break;
    const DWORD name_length = static_cast<DWORD>(close - (text + i + 2));
    if (name_length == 0 || name_length > kPlaceHolderNameLimit) continue;
    OutBytes(p, text + run, i - run);
    char name[kPlaceHolderNameLimit + 1];
    std::memcpy(name, text + i + 2, name_length);
    name[name_length] = '\0';
    if (sink == nullptr) sink = OpenSinkStream(p);
    STATUS st = kStatusOutOfMemory;
    if (sink != nullptr) {
      st = ExtractAttachment(p->session, note, nullptr, 0, name, nullptr, sink, kBase64StyleCrLf,
                             nullptr);
      std::fflush(sink);
      if (st == NOERROR) st = p->output_status;
    }
    if (st != NOERROR) {
      TaskLogMessage("PXMLH: the attached image '%s' could not be written at the bottom", st,
                     name);
    }
    i = static_cast<DWORD>(close - text) + 1;
    run = i + 1;
  }
  if (sink != nullptr) std::fclose(sink);
  OutBytes(p, text + run, length - run);
  QV_FREE(p->session, text);
  return p->output_status;
}

void FreeAttachmentAppendix(XMLProperties* p) {
  GraphicState& g = p->graphic;
  if (g.attachment_appendix != nullptr) QV_FREE(p->session, g.attachment_appendix);
  g.attachment_appendix = nullptr;
  g.attachment_appendix_length = 0;
  g.attachment_appendix_capacity = 0;
}

}  // namespace qv
