// The background image of a table cell: an image resource named by the
// first resource reference among the cell's records, written as the URL
// the output's kind asks for and, under DISK, saved beside the page.
#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/fitted_text.h"
#include "core/status_codes.h"
#include "media/attachment_records.h"
#include "media/image_names.h"
#include "platform/task.h"
#include "records/layouts.h"
#include "records/signatures.h"
#include "render/graphics/graphic_source.h"
#include "render/render_output.h"
#include "render/stream.h"
#include "render/tables/tables_internal.h"

namespace qv {
namespace {

constexpr size_t kNameSize = 260;
constexpr size_t kPathSize = 512;

enum Repeat : BYTE { kDown = 2, kAcross = 3, kTile = 4, kStretch = 5, kCentre = 6 };

// A URL path made safe for CSS url() and for a double-quoted attribute:
// every byte outside letters, digits and "-._~/" as %XX.
void UrlText(const char* in, char* out, size_t size) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t n = 0;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(in); *c != '\0' && n + 4 < size; ++c) {
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                       std::strchr("-._~/", *c) != nullptr;
    if (plain) {
      out[n++] = static_cast<char>(*c);
    } else {
      out[n++] = '%';
      out[n++] = kHex[*c >> 4];
      out[n++] = kHex[*c & 0xF];
    }
  }
  out[n] = '\0';
}

// Saves the resource into the image folder as file (the cleaned name):
// from the rendered item's database, then from ResourcePath= on its server.
STATUS SaveCellImage(XMLProperties* p, const char* name, const char* file) {
  char folder[kPathSize];
  if (!ImageResourceFolder(p, folder, sizeof folder)) return kStatusBadArgument;
  char path[kPathSize + kNameSize];
  std::snprintf(path, sizeof path, "%s/%s", folder, file);
  if (DebugLevel() > 0) TaskLogMessage("DBG: Saving image resource '%s' to '%s'", 0, name, path);
  const char* server = p->item != nullptr ? p->item->server : nullptr;
  const char* database = p->item != nullptr ? p->item->databasePath : nullptr;
  STATUS st = kStatusBadArgument;
  if (database != nullptr && database[0] != '\0') {
    st = SaveImageResourceToFile(p->session, server, database, name, path);
  }
  if (st != 0 && p->resource_path != nullptr && p->resource_path[0] != '\0') {
    st = SaveImageResourceToFile(p->session, server, p->resource_path, name, path);
  }
  return st;
}

void LogNoImage(const RTRecordNode* cell, const char* name, const char* why) {
  TaskLogMessage("PrXMLTbl: cell at record %lu: background image '%s' left out: %s", 0,
                 static_cast<unsigned long>(cell->recordNumber), name, why);
}

// A URL longer than the cell's texts: the picture left out, never cut.
void LeaveOutLongUrl(const RTRecordNode* cell, const char* name, CellImage* image) {
  image->css[0] = '\0';
  image->attribute[0] = '\0';
  LogNoImage(cell, name, "its URL does not fit in the cell's style");
}

}  // namespace

bool IsCellImageReference(const RTRecordNode* n) {
  if (n->signature != SIG_CD_TABLECELL_HREF && n->signature != SIG_CD_BACKGROUND_RESOURCE) return false;
  ImageResourceRef r;
  return ReadImageResourceRef(n, &r) && r.name_length != 0;
}

void FindCellImage(XMLProperties* p, const RTRecordNode* cell, const RTRecordNode* reference, CellImage* image) {
  image->css[0] = '\0';
  image->attribute[0] = '\0';
  if (RenderOptionOn(p, ropt::StandardFontTags)) return;
  if (reference == nullptr) return;
  // (The reading the reference was found by: every field of it is the
  // record's once the reading succeeds.)
  ImageResourceRef r;
  ReadImageResourceRef(reference, &r);
  char name[kNameSize];
  const NOTEHANDLE note = p->item != nullptr ? p->item->evaluationNoteHandle : NULLHANDLE;
  if (!ImageResourceName(p->session, note, r, name, sizeof name)) {
    LogNoImage(cell, (r.flags & kImageResourceFormula) ? "(formula)" : "", "its name gives none");
    return;
  }
  // The file name: separators as "_", cut at "|"; the saved file gets
  // ".gif" when it has no extension.
  char file[kNameSize];
  if (!CleanImageFileName(name, std::strlen(name), file, sizeof file - 4)) {
    LogNoImage(cell, name, "it gives no file name");
    return;
  }
  const bool epub = RenderOptionOn(p, ropt::EPubPage);
  const bool mime = p->mime_output != 0;
  // The name the URL gives: the saved file's; in mail the Content-ID the
  // writer gives the resource's part (ImageResourceContentId).
  char saved[kNameSize];
  std::snprintf(saved, sizeof saved, "%s", file);
  if (p->image_handling == kHandlingDisk && RenderOptionOn(p, ropt::ImageResourceToDisk) && !epub) {
    if (std::strchr(saved, '.') == nullptr) std::strcat(saved, ".gif");  // file left room for it
    const STATUS st = SaveCellImage(p, name, saved);
    if (st != 0) {
      TaskLogMessage("PrXMLTbl: cell at record %lu: background image '%s' not found in the database: left out", st,
                     static_cast<unsigned long>(cell->recordNumber), name);
      return;
    }
  }
  char url[kImageResourceIdSize];
  // In mail the part name of the resource (7-bit, nothing a URL escapes).
  if (!mime || !ImageResourceContentId(name, std::strlen(name), url, sizeof url))
    UrlText(mime ? file : saved, url, sizeof url);
  char* css = image->css;
  char* attribute = image->attribute;
  const size_t size = kCellImageTextSize;
  bool fits = true;
  if (epub) {
    if (p->database_number != 0) {
      fits = FormatFitted(css, size, "background-image: url(imageres/db%d/%s);", p->database_number, url);
    } else {
      fits = FormatFitted(css, size, "background-image: url(imageres/%s);", url);
    }
  } else if (RenderOptionOn(p, ropt::WebTask)) {
    char database[kPathSize * 3] = {};
    if (p->item != nullptr && p->item->databasePath != nullptr) {
      char slashed[kPathSize];
      std::snprintf(slashed, sizeof slashed, "%s", p->item->databasePath);
      for (char* c = slashed; *c != '\0'; ++c) {
        if (*c == '\\') *c = '/';
      }
      UrlText(slashed, database, sizeof database);
    }
    fits = FormatFitted(css, size, "background-image: url(/%s/%s);", database, url) &&
           FormatFitted(attribute, size, " background=\"/%s/%s\"", database, url);
  } else if (mime && p->mime_part_mode != 0 && p->rendered_pictures == nullptr) {
    // No writer takes the list of pictures it must carry: a cid: naming no
    // part would leave the mail without the picture, so the conversion
    // fails whole, naming it.
    LogNoImage(cell, name, "no writer carries its part of the mail");
    CountLeftOut(p, "cell background picture", cell);
  } else if (mime && p->mime_part_mode != 0 && p->rendered_pictures->resourceMissing != nullptr &&
             p->rendered_pictures->resourceMissing(p->rendered_pictures->resourceContext, reference)) {
    // Nothing to carry: the cell goes without its background.
    LogNoImage(cell, name, "it is in no database");
    return;
  } else if (mime) {
    // The writer gives the reference its part (Content-ID ImageResourceContentId).
    if (p->mime_part_mode != 0) p->rendered_pictures->resourceRecords.push_back(reference->recordNumber);
    fits = FormatFitted(css, size, "background-image: url(cid:%s);", url) &&
           FormatFitted(attribute, size, " background=\"cid:%s\"", url);
  } else if (p->image_url_directory != nullptr && p->image_url_directory[0] != '\0') {
    char directory[kPathSize * 3];
    UrlText(p->image_url_directory, directory, sizeof directory);
    fits = FormatFitted(css, size, "background-image: url(%s/%s);", directory, url) &&
           FormatFitted(attribute, size, " background=\"%s/%s\"", directory, url);
  } else {
    fits = FormatFitted(css, size, "background-image: url(%s);", url) &&
           FormatFitted(attribute, size, " background=\"%s\"", url);
  }
  // The repeat record right after the reference.
  const RTRecordNode* repeat = reference->next;
  const size_t used = std::strlen(css);
  char* rest = css + used;
  const size_t room = size - used;
  if (repeat == nullptr || repeat->signature != SIG_CD_CELLBACKGROUNDDATA) {
    if (!fits || !FormatFitted(rest, room, "background-repeat:repeat;")) LeaveOutLongUrl(cell, name, image);
    return;
  }
  const BYTE mode = CellBackgroundDataView(repeat).repeat();
  const char* how = mode == kDown                       ? "repeat-y"
                    : mode == kAcross                   ? "repeat-x"
                    : mode == kTile || mode == kStretch ? "repeat"
                                                        : "no-repeat";
  if (!fits || !FormatFitted(rest, room, "background-repeat:%s;background-position:%s;%s", how,
                             mode == kCentre ? "center" : "left top",
                             mode == kStretch ? "background-size:100% 100%;" : "")) {
    LeaveOutLongUrl(cell, name, image);
  }
}

}  // namespace qv
