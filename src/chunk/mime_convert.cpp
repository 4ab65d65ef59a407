// A MIME body made into rich text in place (ConvertFromMIMEBackend), and the
// converter that connecting an item calls when it meets a MIME body.
//
// The body goes over whole or not at all: every part of it must end up
// somewhere the rich-text note keeps it (the HTML part, else the plain-text
// part, imported as the body; a plain-text alternative beside the HTML;
// inline application parts as attachments; parts already held in
// attachments stay so; a picture without a file name as a graphic of the
// rich text, checked byte for byte once the HTML is imported, the
// attachment that held its body then removed by its exact name). A part
// nothing would keep, an image type the engine cannot show, a picture that
// is not shown, or HTML the import cannot convert whole leaves the body MIME
// exactly as it was (the note's items put back from a copy taken before the
// first change), with 14409 and a log line naming what.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "chunk/append_html.h"
#include "chunk/mime_convert.h"
#include "chunk/mime_pictures.h"
#include "chunk/note_snapshot.h"
#include "htmlimport/html_import.h"
#include "item/chunk_context.h"
#include "item/rtitem_internal.h"
#include "media/mime_import.h"
#include "media/mime_parts.h"
#include "options/htmlclean.h"
#include "options/text.h"
#include "platform/cset.h"
#include "platform/mime_message.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace qv {
namespace {

constexpr STATUS kBodyStaysMime = kStatusTablesTooDeep;  // 14409
// The cached-stuff node holding the address of the check pass's action
// context (the caller's context of the clean-only import).
constexpr char kCheckContextCacheName[] = "CONTEXT3";
// The HTML copy of a body that Notes leaves as an attachment; the converted
// rich text replaces it.
constexpr char kMimeHtmlAttachment[] = "mime.htm";

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The media type of a part ("type/subtype", lower case, no parameters);
// "text/plain" when the part names none.
std::string MediaType(const MimePartView& part) {
  std::string value;
  if (part.headersLength == 0 ||
      !MimeHeaderValue(part.headers, part.headersLength, "Content-Type", &value))
    return "text/plain";
  std::string type;
  for (const char c : value) {
    if (c == ';') break;
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') type.push_back(Lower(c));
  }
  return type.empty() ? "text/plain" : type;
}

// True when ImportMimeAttachments makes the part an attachment of the note:
// an application part, or one that names a file, shown inline and held in
// the value itself.
bool KeptAsAttachment(const MimePartView& part) {
  if ((part.flags & MIME_PART_HAS_HEADERS) == 0 || part.headersLength == 0 ||
      (part.flags & MIME_PART_BODY_IN_DBOBJECT) != 0 || part.bodyLength >= kInlineBodyLimit)
    return false;
  const char* h = part.headers;
  const size_t n = part.headersLength;
  if (FindNoCase(h, n, "application/") == kNotInHeaders && FindNoCase(h, n, "name=") == kNotInHeaders)
    return false;
  const size_t disposition = FindNoCase(h, n, "Content-Disposition");
  return disposition != kNotInHeaders && FindNoCase(h, n, "inline", disposition) != kNotInHeaders;
}

// True when the part's body holds nothing but white space.
bool BlankBody(const MimePartView& part) {
  for (DWORD i = 0; i < part.bodyLength; ++i)
    if (part.body[i] != ' ' && part.body[i] != '\t' && part.body[i] != '\r' &&
        part.body[i] != '\n')
      return false;
  return true;
}

// The name of the attachment that holds a part's body.
std::string BodyAttachmentName(const MimePartView& part) {
  const DWORD limit =
      part.bodyLength < kPartAttachmentNameLimit ? part.bodyLength : kPartAttachmentNameLimit;
  return std::string(part.body, strnlen(part.body, limit));
}

// Looks for a part of the body that the rich-text note would not keep.
// True, with what names it, when there is one (or a part cannot be read).
// Pictures without a file name are kept only as graphics of the rich text:
// they go into pictures, to be checked once the body is imported.
bool PartLeftBehind(NOTEHANDLE note, const char* item_name, std::string* what,
                    std::vector<MimePicturePart>* pictures) {
  bool html_taken = false;
  bool plain_taken = false;
  MimePartWalk walk(note, item_name);
  while (walk.Next()) {
    MimePartView part;
    if (ReadMimePart(walk.value(), walk.valueLength(), &part) != NOERROR) {
      *what = "part " + std::to_string(walk.number()) + " (damaged)";
      return true;
    }
    if (part.type != MIME_PART_BODY) continue;  // preamble and epilogue texts
    const std::string type = MediaType(part);
    if (type.compare(0, 10, "multipart/") == 0) continue;
    if (type.compare(0, 6, "image/") == 0 &&
        FindNoCase(part.headers, part.headersLength, "name=") == kNotInHeaders) {
      if ((part.flags & MIME_PART_BODY_IN_DBOBJECT) != 0)
        pictures->push_back({walk.number(), BodyAttachmentName(part)});
      else if (!BlankBody(part))
        pictures->push_back({walk.number(), std::string()});
      continue;
    }
    // A body held in an attachment stays in the note as that attachment.
    if ((part.flags & MIME_PART_BODY_IN_DBOBJECT) != 0) continue;
    if (KeptAsAttachment(part) || BlankBody(part)) continue;
    if (type == "text/html" && !html_taken) {
      html_taken = true;
      continue;
    }
    // The plain-text part is the body when there is no HTML, else the
    // HTML's alternative; only the first one is either.
    if (type == "text/plain" && !plain_taken) {
      plain_taken = true;
      continue;
    }
    *what = "part " + std::to_string(walk.number()) + " (" + type + ")";
    return true;
  }
  return false;
}

// What one conversion holds: the body text, the image parts, the import
// context of the cleaned HTML ("CONTEXT8") and the check pass's action
// context ("CONTEXT3"), each given back when the conversion ends.
struct Conversion {
  LSXLsiSession* session = nullptr;
  char* text = nullptr;
  DWORD length = 0;
  MimeImageNode* images = nullptr;
  HTMLImport* import = nullptr;
  RTActionContext* check = nullptr;
  bool cached = false;

  ~Conversion() {
    delete[] text;
    FreeMimeImageNodes(images);
    if (cached && session != nullptr) {
      session->CleanUpCachedStuff(kImportContextCacheName);
      session->CleanUpCachedStuff(kCheckContextCacheName);
    }
    if (import != nullptr) FreeHtmlImport(import);
    delete check;
  }

  // Drops the zero bytes of the text (the line-end marks of the MIME
  // reader; a blank stands before each).
  void DropZeroBytes() {
    DWORD kept = 0;
    for (DWORD i = 0; i < length; ++i)
      if (text[i] != '\0') text[kept++] = text[i];
    length = kept;
    text[length] = '\0';
  }

  // The LMBCS text made UTF-8; false when memory runs out.
  bool ToUtf8() {
    const DWORD room = length * 3 + 1;
    char* converted = new (std::nothrow) char[room];
    if (converted == nullptr) return false;
    const DWORD n = TranslateFromLmbcsBytes(session, text, length, converted, room - 1, CSET_UTF8);
    converted[n] = '\0';
    delete[] text;
    text = converted;
    length = n;
    return true;
  }

  // Makes the two contexts and the session's nodes that name them.
  bool MakeContexts(VexilRTItem* item) {
    import = NewHtmlImport(session);
    check = new (std::nothrow) RTActionContext();
    if (import == nullptr || check == nullptr || session == nullptr) return false;
    InitActionContext(check, session, item);
    session->CleanUpCachedStuff(kImportContextCacheName);
    session->CleanUpCachedStuff(kCheckContextCacheName);
    cached = true;
    return Keep(kImportContextCacheName, import) && Keep(kCheckContextCacheName, check);
  }

  template <typename T>
  bool Keep(const char* name, T* address) {
    cachedstuff_info* node = session->CreateCachedStuff(sizeof address, name);
    if (node == nullptr || node->data == nullptr) return false;
    std::memcpy(node->data, &address, sizeof address);
    node->used = sizeof address;
    return true;
  }
};

// Names the note in log lines.
unsigned long NoteIdOf(const VexilRTItem* item) { return static_cast<unsigned long>(item->noteId); }

WORD Refuse(VexilRTItem* item, const char* what) {
  TaskLogMessage("ConvertFromMIMEBackend: the body %s of note 0x%lX stays MIME: %s",
                 kBodyStaysMime, item->itemName, NoteIdOf(item), what);
  item->isConnected = 0;
  return static_cast<WORD>(kBodyStaysMime);
}

// Removes the attachment of exactly that name (letter case ignored), if any.
void RemoveExactAttachment(NOTEHANDLE note, const char* name) {
  BLOCKID item{};
  BLOCKID value{};
  WORD type = 0;
  DWORD length = 0;
  if (NSFItemInfoFile(note, name, 0, &item, &type, &value, &length) == NOERROR)
    AttachRemove(note, item);
}

}  // namespace

WORD ConvertMimeBodyOfItem(VexilRTItem* item) {
  return item->ConvertFromMIMEBackend(item->noteHandle, item->itemName, "", 0, "", 0);
}

WORD VexilRTItem::ConvertFromMIMEBackend(DWORD, const char*, const char* options, int,
                                         const char*, int) {
  if (state == nullptr || noteHandle == 0 || itemName == nullptr) return NOERROR;
  RefreshDebugLevel();
  DestroyChunk(defaultChunk);
  defaultChunk = nullptr;
  state->containerType = 0;
  // The text the MIME reader gives is UTF-8 (a part in another character
  // set is made UTF-8 below): the import is told so, unless the caller
  // names an encoding, so that a meta element naming another one does not
  // turn its letters into others.
  std::string options_text = options != nullptr ? options : "";
  char given[kOptionValueBufferSize] = {};
  if (GetOptionValue(options_text.c_str(), "CharEncoding=", given) == 0)
    options_text += options_text.empty() ? "CharEncoding=utf8" : " CharEncoding=utf8";
  const char* opts = options_text.c_str();

  Conversion c;
  c.session = session;
  // The HTML part, else the plain-text part made HTML text; none, or a part
  // that cannot be read, leaves the note as it is.
  int utf8 = 1;
  STATUS s = ImportMimeText(noteHandle, itemName, "text/html", 0, &c.text, &c.length, &utf8, 0);
  if (c.length == 0) {
    delete[] c.text;
    c.text = nullptr;
    utf8 = 1;
    s = ImportMimeText(noteHandle, itemName, "text/plain", 0, &c.text, &c.length, &utf8, 0);
  }
  if (s != NOERROR || c.text == nullptr) return NOERROR;
  // A part in another character set was translated into LMBCS: the import
  // reads UTF-8, so it is made UTF-8 again (else its accented letters would
  // be read as other ones).
  if (utf8 == 0 && !c.ToUtf8()) return NOERROR;

  std::string what;
  std::vector<MimePicturePart> pictures;
  if (PartLeftBehind(noteHandle, itemName, &what, &pictures)) {
    what += " would not be kept in rich text";
    return Refuse(this, what.c_str());
  }
  if (!c.MakeContexts(this)) return NOERROR;
  c.DropZeroBytes();

  STATUS images = NOERROR;
  c.images = ImportMimeImages(noteHandle, itemName, nullptr, &images, session, 0);
  if (images == kStatusUnsupportedImage) return Refuse(this, "an image part of a type not shown");

  if (c.length != 0) {
    // The check pass: the HTML parsed and cleaned, nothing imported yet.
    const STATUS checked =
        ImportHTMLFromText(c.text, c.length, opts, c.check, c.import, kImportCleanOnly);
    if (checked == kBodyStaysMime) return Refuse(this, "its HTML nests tables too deeply");
    if (checked != NOERROR) {
      TaskLogMessage("ConvertFromMIMEBackend: the HTML of body %s of note 0x%lX cannot be read; "
                     "it stays MIME",
                     checked, itemName, NoteIdOf(this));
      return NOERROR;
    }
  }

  // From here on the note changes: what it held is kept to be put back.
  NoteSnapshot before(noteHandle);
  if (!before.taken()) return NOERROR;
  auto undo = [&](STATUS why, const char* what_failed) -> WORD {
    DestroyChunk(defaultChunk);
    defaultChunk = nullptr;
    ReleaseItemRecords(this);
    const STATUS restored = before.Restore();
    isConnected = 0;
    if (restored != NOERROR)
      TaskLogMessage("ConvertFromMIMEBackend: the body %s of note 0x%lX could not be put back",
                     restored, itemName, NoteIdOf(this));
    if (why == kBodyStaysMime) return Refuse(this, what_failed);
    TaskLogMessage("ConvertFromMIMEBackend: the body %s of note 0x%lX stays MIME: %s", why,
                   itemName, NoteIdOf(this), what_failed);
    return static_cast<WORD>(why);
  };

  s = ImportMimeAttachments(noteHandle, itemName, nullptr, session);
  if (s != NOERROR) return undo(s, "its inline attachments could not be kept");
  s = CreateBlankRichTextItem();
  if (s != NOERROR) return undo(s, "the rich-text item could not be written");
  isConnected = 1;
  InitialFontTable();
  EnsureDefaultChunk(this);
  if (defaultChunk == nullptr || defaultChunk->context == nullptr)
    return undo(kStatusOutOfMemory, "no default chunk");
  if (c.length != 0) {
    defaultChunk->context->mimeParts = c.images;
    const WORD appended = defaultChunk->AppendHTML("IN", c.text, opts);
    const WORD own = defaultChunk->errorCode;
    defaultChunk->context->mimeParts = nullptr;
    if (appended == kBodyStaysMime || own == kBodyStaysMime)
      return undo(kBodyStaysMime, "its HTML holds elements the import cannot convert");
    if (appended != NOERROR || own != 0)
      return undo(appended != NOERROR ? appended : kStatusGenericFailure,
                  "its HTML could not be imported");
  }
  if (!MimePicturesLanded(this, c.images, pictures, &what)) return undo(kBodyStaysMime, what.c_str());
  // A picture's body held in an attachment is now the graphic's.
  for (const MimePicturePart& picture : pictures)
    if (!picture.storedName.empty()) RemoveExactAttachment(noteHandle, picture.storedName.c_str());
  RemoveExactAttachment(noteHandle, kMimeHtmlAttachment);
  return NOERROR;
}

// The MIME body stays MIME: its inline files and pictures go into the
// folder, and the HTML part is printed again from a tree whose cid:
// references name the picture files written. Every $FILE attachment stays
// (a part may still name it); a store that fails puts the MIME items back
// as they were.
WORD VexilRTItem::ConvertCIDToDisk(const char* folder, int* done) {
  if (done != nullptr) *done = 0;
  if (folder == nullptr || folder[0] == '\0' || state == nullptr ||
      state->containerType != kContainerMime) {
    TaskLogMessage("ConvertCIDToDisk: the item %s is no MIME body or no folder was given",
                   kStatusBadArgument, itemName != nullptr ? itemName : "");
    return static_cast<WORD>(kStatusBadArgument);
  }
  RefreshDebugLevel();
  // A picture written as an inline file of the message is named there, not
  // written a second time.
  std::vector<MimeFileWritten> files;
  STATUS s = ImportMimeAttachments(noteHandle, itemName, folder, session, &files);
  if (s != NOERROR) return static_cast<WORD>(s);
  STATUS image_status = NOERROR;
  MimeImageNode* images = ImportMimeImages(noteHandle, itemName, folder, &image_status, session, 0);
  std::vector<InlineImage> pictures = InlineImagesOf(images, &files);
  char* text = nullptr;
  DWORD length = 0;
  s = ImportMimeText(noteHandle, itemName, "text/html", 0, &text, &length, nullptr, 0);
  if (s != NOERROR || text == nullptr || length == 0) {
    delete[] text;
    FreeMimeImageNodes(images);
    return static_cast<WORD>(s == kStatusBadArgument ? NOERROR : s);
  }
  std::unique_ptr<HTMLImportContext> import_ctx(new (std::nothrow) HTMLImportContext());
  std::unique_ptr<RTActionContext> action_ctx(new (std::nothrow) RTActionContext());
  if (import_ctx == nullptr || action_ctx == nullptr) {
    delete[] text;
    FreeMimeImageNodes(images);
    return static_cast<WORD>(kStatusOutOfMemory);
  }
  HTMLImportContext& ctx = *import_ctx;
  RTActionContext& action = *action_ctx;
  ctx.session = session;
  InitActionContext(&action, session, this);
  s = CleanHTMLText(text, length, "raw CharEncoding='UTF-8'", nullptr, &ctx, nullptr);
  if (s == NOERROR) {
    action.actionCode = 6;
    action.data = const_cast<char*>(folder);
    action.optionSlot = pictures.empty() ? nullptr : pictures.data();
    PostProcessHTML(nullptr, &action, &ctx);
    STATUS load = NOERROR;
    RTRecordList* list = LoadItemRecords(this, nullptr, 0, 0, nullptr, &load);
    if (list == nullptr || load != NOERROR) {
      s = load != NOERROR ? load : kStatusOutOfMemory;
    } else {
      list->htmlDocument = ctx.document;
      s = ItemDelete(noteHandle, itemName, static_cast<WORD>(std::strlen(itemName)));
      // StoreItemRecords puts the original values back when it fails.
      if (s == NOERROR) s = StoreItemRecords(list, this);
      list->htmlDocument = nullptr;
      if (s == NOERROR && done != nullptr) *done = 1;
    }
    if (list != nullptr) {
      FreeItemRecords(session, list);
      QV_FREE(session, list);
    }
  }
  if (s != NOERROR)
    TaskLogMessage("ConvertCIDToDisk: the HTML part of %s in note 0x%lX was not rewritten", s,
                   itemName, NoteIdOf(this));
  ReleaseHtmlImportContext(&ctx);
  delete[] text;
  FreeMimeImageNodes(images);
  return static_cast<WORD>(s);
}

}  // namespace qv
