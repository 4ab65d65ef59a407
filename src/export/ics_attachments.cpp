// The pictures of a calendar note as ATTACH properties of its component:
// the item's graphics, the icons of its file hotspots and the link icons
// its HTML description shows, each as folded base64 lines on the stream.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "media/embedded_pictures.h"
#include "export/graphic_records.h"
#include "export/ics_writer.h"
#include "media/attachment_icons.h"
#include "media/attachments.h"
#include "media/base64.h"
#include "media/icon_font.h"
#include "media/image_names.h"
#include "media/images.h"
#include "options/text.h"
#include "platform/assist.h"
#include "platform/base64.h"
#include "platform/cset.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/image_data.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

// Base64 characters of a folded line (a blank before them).
constexpr size_t kFoldedWidth = 72;

// A parameter value: quoted, without DQUOTE and control characters.
std::string Parameter(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c != '"' && c >= 0x20 && c != 0x7F) out += ch;
  }
  return out + "\"";
}

// The name line of an ATTACH property (folded at 75 octets), LF-ended.
void AttachLine(FILE* stream, const std::string& file_name) {
  const std::string line =
      "ATTACH;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=" + Parameter(file_name) + ":";
  std::string folded;
  size_t column = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    const bool lead = c < 0x80 || c >= 0xC0;
    if (lead && column >= kIcsLineOctets - 3) {  // room for a whole character
      folded += "\n ";
      column = 1;
    }
    folded += line[i];
    ++column;
  }
  folded += '\n';
  std::fwrite(folded.data(), 1, folded.size(), stream);
}

// Base64 text as folded lines: a blank, 72 characters, LF (the platform's
// line writer cuts the lines; each line end is followed by the next line's
// blank).
void FoldedLines(FILE* stream, const char* text, size_t length) {
  if (length == 0) return;
  std::string lines = " ";
  Base64AppendTextLines(std::string_view(text, length), kFoldedWidth, "\n ", &lines);
  lines.pop_back();  // no line follows the last one
  std::fwrite(lines.data(), 1, lines.size(), stream);
}

const char* Extension(WORD image_type) {
  return image_type == 1 ? "gif" : image_type == 3 ? "png" : "jpg";
}

struct Walk {
  VexilRTItem* item;
  FILE* stream;
  int links;
  UNID unid;
  bool inFile = false;
  bool inLink = false;
  char file[kAttachmentNameSize] = {};
  char caption[kAttachmentNameSize * 3] = {};
  WORD icons = 0;
  STATUS status = NOERROR;
};

// A hotspot begins: a file hotspot's names are kept for its icon; inside
// any other (a link) the graphic is the link's.
void EnterHotspot(Walk& w, const RTRecordNode* node) {
  std::string stored, shown;
  if (!FileHotspotNames(node, &stored, &shown)) {
    w.inLink = true;
    return;
  }
  w.inFile = true;
  std::snprintf(w.file, sizeof w.file, "%s", shown.c_str());
  TranslateFromLmbcs(w.item->session, w.file, static_cast<DWORD>(std::strlen(w.file)), w.caption,
                     sizeof w.caption, CSET_UTF8);
}

// The icon of a file hotspot, drawn with its file name under it.
void FileIcon(Walk& w) {
  const WORD number = NextAttachmentIconNumber(&w.icons);
  if (w.links == 0) return;
  const char* dot = std::strrchr(w.caption, '.');
  if (dot == nullptr) return;  // the icon is drawn for a name with an extension
  std::string text;
  w.status =
      DrawAttachmentIconBase64(w.item->session, w.file, w.caption, dot, nullptr, "iCalendar", &text);
  if (w.status != NOERROR) return;
  char name[kAttachmentIconIdSize + 8];
  AttachmentIconContentId(number, name, kAttachmentIconIdSize);
  std::strcat(name, ".gif");
  AttachLine(w.stream, name);
  FoldedLines(w.stream, text.data(), text.size());
}

// A graphic of the item outside links and file hotspots, named by its
// part name and image type.
void Graphic(Walk& w, const RTRecordNode* graphic) {
  const GraphicGroup g = ScanGraphicGroup(graphic);
  if (g.imageHeader == nullptr || LinkIconCaption(g.caption)) return;
  ImageHeaderFields fields;
  ReadImageHeader(g.imageHeader, &fields);
  char id[kImageContentIdSize];
  if (!ImageContentId(graphic, w.unid, id, sizeof id)) return;
  const std::string name = std::string(id) + "." + Extension(fields.type);
  AttachLine(w.stream, name);
  EncodeImageBase64(w.item->session, nullptr, 0, g.imageHeader, w.stream, kBase64StyleFolded, 1,
                    nullptr);
}

}  // namespace

STATUS WriteICSAttachments(VexilRTItem* item, FILE* stream, int links, const int link_icons[4]) {
  if (item == nullptr || stream == nullptr) return NOERROR;
  Walk w{item, stream, links, {}};
  ORIGINATORID oid;
  NoteGetInfo(item->noteHandle, _NOTE_OID, &oid);
  w.unid.File = oid.File;
  w.unid.Note = oid.Note;
  RTRecordList* list = item->state != nullptr ? item->state->loadedRecords : nullptr;
  for (RTRecordNode* node = NextRecord(list, nullptr); node != nullptr && w.status == NOERROR;
       node = NextRecord(list, node)) {
    switch (node->signature) {
      case SIG_CD_HOTSPOTBEGIN:
        EnterHotspot(w, node);
        break;
      case SIG_CD_HOTSPOTEND:
        w.inFile = false;
        w.inLink = false;
        break;
      case SIG_CD_GRAPHIC:
        if (w.inFile)
          FileIcon(w);
        else if (!w.inLink)
          Graphic(w, node);
        break;
      default:
        break;
    }
  }
  if (link_icons != nullptr && w.status == NOERROR) {
    // In the order of the renderer's flags: document, view, database and
    // anchor links.
    static const struct {
      EmbeddedPictureKind kind;
      const char* file;
    } kIcons[4] = {{EmbeddedPictureKind::kDoclink, "doclink.gif"},
                   {EmbeddedPictureKind::kViewlink, "viewlink.gif"},
                   {EmbeddedPictureKind::kDblink, "dblink.gif"},
                   {EmbeddedPictureKind::kAnchorlink, "textlink.gif"}};
    for (int k = 0; k < 4; ++k) {
      if (link_icons[k] == 0) continue;
      const EmbeddedPicture& picture = EmbeddedPictureOf(kIcons[k].kind);
      AttachLine(stream, kIcons[k].file);
      FoldedLines(stream, picture.base64, picture.base64Length);
    }
  }
  if (w.status == NOERROR && std::ferror(stream)) w.status = ERR_QV_IO;
  return w.status;
}

}  // namespace qv
