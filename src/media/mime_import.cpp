// MIME parts read into what rich text needs: attachments and files, image
// nodes, and HTML-ready text.
#include "media/mime_import.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "LSXLsiSession.h"
#include "core/errhook.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "item/chunk_context.h"
#include "media/attachment_write.h"
#include "media/attachments.h"
#include "media/mime_parts.h"
#include "options/dbhelpers.h"
#include "options/mailnames.h"
#include "options/mime_charset_hint.h"
#include "options/text.h"
#include "platform/base64.h"
#include "platform/cset.h"
#include "platform/mime_message.h"
#include "platform/nsf.h"
#include "platform/os.h"
#include "platform/status.h"
#include "platform/task.h"

namespace qv {
namespace {

// Also compared with results of std::string::find further down, so it has to equal
// std::string::npos.
constexpr size_t kNpos = kNotInHeaders;
constexpr size_t kFileNameLimit = 255;
// Characters taken from a charset value before reading stops; the rest of a longer value is cut
// off.
constexpr size_t kCharsetLimit = 20;
constexpr size_t kTranslatedNameSize = 512;
constexpr char kEncodedWordPrefix[] = "=?UTF-8?B?";
constexpr char kEncodingField[] = "Content-Transfer-Encoding";
// Begins the temporary name in WriteFileInFolder; the process id and the attempt number follow it.
constexpr char kWrittenPrefix[] = ".qvpart";
// The name of a part whose name from mail leaves nothing.
constexpr char kEmptyNameStandIn[] = "file001";

// Touches the letters A to Z and nothing else, whatever the locale: 65 becomes 97, while bytes
// above 0x7F of a UTF-8 text pass unchanged.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string LowerText(std::string text) {
  for (char& c : text) c = LowerAscii(c);
  return text;
}

// The transfer encoding of a header text, lower case ("" when none).
std::string TransferEncoding(const MimePartView& part) {
  std::string encoding;
  // The result is not needed: without the field the text stays empty, and an empty encoding
  // matches none of the names the callers compare it with.
  MimeHeaderValue(part.headers, part.headersLength, kEncodingField, &encoding);
  return LowerText(encoding);
}

// The copy belongs to the caller and is released with delete[], as FreeMimeImageNodes does. Null
// when memory is short.
char* NewText(const std::string& text) {
  char* copy = new (std::nothrow) char[text.size() + 1];
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// UTF-8 text into LMBCS (the text as it is when that gives nothing).
std::string ToLmbcs(const std::string& utf8) {
  // Leaves room for three bytes per input byte and four more, so 10 bytes get a buffer of 34. The
  // string is then cut to the length the translation returns.
  std::string out(utf8.size() * 3 + 4, '\0');
  out.resize(CsetTranslateMode(CSET_MODE_NATIVE_TO_LMBCS, utf8.data(),
                               static_cast<DWORD>(utf8.size()), out.data(),
                               static_cast<DWORD>(out.size())));
  return out.empty() ? utf8 : out;
}

// The safe form of a name from mail, in UTF-8: its base name, "file001"
// when that is empty.
std::string SafeName(const std::string& name) {
  char safe[kMailNameLimit + 1];
  const size_t n = MailFileBaseName(name.data(), name.size(), safe, sizeof safe);
  return n > 0 ? std::string(safe, n) : std::string(kEmptyNameStandIn);
}

// The "filename=" value of a header text: an RFC 2047 UTF-8 B word decoded,
// else the value up to its closing quote, a line end or the end (at most
// 255 characters). "" when there is none.
std::string FileNameOf(const char* headers, size_t length) {
  size_t at = FindNoCase(headers, length, "filename=");
  if (at == kNpos) return "";
  // Steps over the 9 characters of "filename=" to the value itself.
  at += 9;
  char quote = '\0';
  if (at < length && (headers[at] == '"' || headers[at] == '\'')) quote = headers[at++];
  const size_t prefix = sizeof kEncodedWordPrefix - 1;
  // The search is confined to the 10 bytes of the prefix, so a result of 0 means that the value
  // begins with it, in upper or lower case.
  if (at + prefix <= length && FindNoCase(headers + at, prefix, kEncodedWordPrefix) == 0) {
    const size_t begin = at + prefix;
    size_t end = begin;
    while (end + 1 < length && !(headers[end] == '?' && headers[end + 1] == '=')) ++end;
    // An encoded word without its closing "?=" gives no name at all rather than a partly decoded
    // one.
    if (end + 1 >= length) return "";
    return Base64DecodeLenient(std::string_view(headers + begin, end - begin));
  }
  std::string name;
  while (at < length && name.size() < kFileNameLimit) {
    const char c = headers[at++];
    if ((quote != '\0' && c == quote) || c == '\r' || c == '\n' || c == '\0') break;
    // A semicolon ends an unquoted value but belongs to a quoted one: filename=a.txt; size=3 gives
    // a.txt, while a quoted "a;b.txt" is kept whole.
    if (quote == '\0' && c == ';') break;
    name.push_back(c);
  }
  return name;
}

// The text between "<" and ">" after the Content-ID field name ("" when
// none).
std::string ContentIdOf(const char* headers, size_t length) {
  // Both searches below stop at a line feed, so the brackets must stand on the same line as the
  // field name. A field holding <pic1> gives pic1.
  const size_t at = FindNoCase(headers, length, "Content-ID");
  if (at == kNpos) return "";
  size_t open = at;
  while (open < length && headers[open] != '<' && headers[open] != '\n') ++open;
  if (open >= length || headers[open] != '<') return "";
  size_t close = open + 1;
  while (close < length && headers[close] != '>' && headers[close] != '\n') ++close;
  if (close >= length || headers[close] != '>') return "";
  return std::string(headers + open + 1, close - open - 1);
}

// Writes the bytes into a new file of the folder under the first free
// candidate of name: a private temporary file created exclusively in the
// folder, written whole, then linked into place (a name that exists, file
// or link, is never written through or replaced). *created is false when
// the file could not even be created (the caller then keeps the bytes as an
// attachment); *chosen gets the name written. 0, or ERR_QV_IO (nothing is
// left behind).
STATUS WriteFileInFolder(const std::string& folder, const std::string& name, const char* bytes,
                         size_t length, bool* created, std::string* chosen) {
  *created = false;
  // The temporary file, the link and the removal all work relative to this descriptor, so they
  // reach the same folder even if its path is renamed meanwhile.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return ERR_QV_IO;
  std::string temp;
  int fd = -1;
  // Tries up to 100 names, for process 4711 first .qvpart4711_0, then .qvpart4711_1. Only a name
  // already taken leads to another try; a different error ends the loop.
  for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%s%ld_%u", kWrittenPrefix, static_cast<long>(::getpid()),
                  attempt);
    temp = suffix;
    // With O_CREAT and O_EXCL the call fails on an existing name, a symbolic link included, so no
    // file of someone else is opened for writing.
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, OSNewFileMode());
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    ::close(dir);
    return ERR_QV_IO;
  }
  *created = true;
  bool ok = true;
  // One write may take fewer bytes than asked, so the loop continues from what is done. An
  // interrupted call is repeated; a result of 0 counts as failure, which keeps the loop from
  // spinning.
  for (size_t done = 0; ok && done < length;) {
    const ssize_t n = ::write(fd, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // The close stands first in the condition so that it also runs after a failed write. An error it
  // reports counts as a failed write, since delayed errors can show up there.
  ok = ::close(fd) == 0 && ok;
  // For a file written whole, the status starts as the one for running out of candidate names; a
  // successful link or another error in the loop replaces it.
  STATUS status = ok ? ERR_QV_TOO_LARGE : ERR_QV_IO;
  for (int j = 1; ok && j <= kLastNameCandidate; ++j) {
    char candidate[kTranslatedNameSize];
    AttachmentNameCandidate(name.c_str(), j, candidate);
    // Linking fails with EEXIST when the candidate exists, which makes the test and the claim of
    // the name one step. A check followed by a rename could replace a file created in between.
    if (::linkat(dir, temp.c_str(), dir, candidate, 0) == 0) {
      status = NOERROR;
      *chosen = candidate;
      break;
    }
    if (errno != EEXIST) {
      status = ERR_QV_IO;
      break;
    }
  }
  ::unlinkat(dir, temp.c_str(), 0);
  ::close(dir);
  // By now the temporary name is gone on both outcomes. After success the content lives on under
  // the linked name; after failure it went with the temporary one.
  return status;
}

}  // namespace

// The link is read before its node is deleted. Text fields a node lacks may be null, which
// delete[] accepts, and a null head is an empty list.
void FreeMimeImageNodes(MimeImageNode* head) {
  while (head != nullptr) {
    MimeImageNode* next = head->next;
    delete[] head->data;
    delete[] head->contentId;
    delete[] head->attachmentName;
    delete[] head->secondName;
    delete head;
    head = next;
  }
}

namespace {
// A chunk whose context still holds a list of MIME pictures when it is
// freed gives the list back through this releaser (installed before main
// runs in every program that links the list's builder).
const bool kMimePartsReleaserInstalled = [] {
  // The context keeps the list as an untyped pointer, so what is stored there must be the head of
  // a MimeImageNode list; the cast relies on it.
  ItemListHooks().mimeParts = [](LSXLsiSession*, void* parts) {
    FreeMimeImageNodes(static_cast<MimeImageNode*>(parts));
  };
  return true;
}();
}  // namespace

// ---- Attachments ------------------------------------------------------------

STATUS ImportMimeAttachmentPart(NOTEHANDLE note, const void* value, DWORD value_length,
                                MimeImportContext* ctx) {
  // Takes one part through four steps: check that it qualifies, decode the body, try the folder,
  // else attach to the note. A part that does not qualify returns kStatusPartNotTaken, which
  // ImportMimeAttachments passes over.
  MimePartView part;
  STATUS s = ReadMimePart(value, value_length, &part);
  if (s != NOERROR) return s;
  // A body already held in an attachment needs no second copy, and bodies from the inline limit
  // upward are left out as well.
  if (part.type != MIME_PART_BODY || (part.flags & MIME_PART_HAS_HEADERS) == 0 ||
      part.headersLength == 0 || (part.flags & MIME_PART_BODY_IN_DBOBJECT) != 0 ||
      part.bodyLength >= kInlineBodyLimit)
    return kStatusPartNotTaken;
  const char* h = part.headers;
  const size_t hl = part.headersLength;
  // Either sign is enough: an application type, or a name. The search for "name=" also finds
  // "filename=".
  if (FindNoCase(h, hl, "application/") == kNpos && FindNoCase(h, hl, "name=") == kNpos)
    return kStatusPartNotTaken;
  const size_t disposition = FindNoCase(h, hl, "Content-Disposition");
  // The word is looked for from the disposition field to the end of the headers, so an "inline"
  // standing before that field does not count.
  if (disposition == kNpos || FindNoCase(h, hl, "inline", disposition) == kNpos)
    return kStatusPartNotTaken;

  std::string bytes;
  if (TransferEncoding(part) == "base64")
    bytes = Base64DecodeLenient(std::string_view(part.body, part.bodyLength));
  else
    bytes.assign(part.body, part.bodyLength);
  // An empty body is a success that leaves neither a file nor an attachment.
  if (bytes.empty()) return NOERROR;
  const std::string name = SafeName(FileNameOf(h, hl));

  if (ctx->directory != nullptr && ctx->directory[0] != '\0' &&
      CreateDirectoryPath(ctx->directory) != 0) {
    bool created = false;
    std::string chosen;
    s = WriteFileInFolder(ctx->directory, name, bytes.data(), bytes.size(), &created, &chosen);
    // The part number is recorded with the name really written, which may differ from the one
    // asked for. InlineImagesOf uses the number to find an image's file again.
    if (s == NOERROR && ctx->files != nullptr) ctx->files->push_back({ctx->partNumber, chosen});
    // Once the file could be created its outcome is final, even a failure. The attachment below is
    // for a folder that cannot be made or written in.
    if (created) return s;
  }
  DBHANDLE db = NULLHANDLE;
  NoteGetInfo(note, _NOTE_DB, &db);
  char chosen[kTranslatedNameSize];
  // The cleaned name is cleaned again after the translation, because the conversion can change the
  // bytes the first pass looked at.
  const std::string stored = SafeName(ToLmbcs(name));
  s = FreeAttachmentName(note, stored.c_str(), nullptr, 0, chosen);
  if (s != NOERROR) return s;
  return WriteAttachmentObject(db, note, chosen, bytes.data(), static_cast<DWORD>(bytes.size()));
}

// Runs the parts of the item in walk order and stops at the first real failure. Files and
// attachments made for earlier parts remain, and files lists what was written up to then.
STATUS ImportMimeAttachments(NOTEHANDLE note, const char* item_name, const char* directory,
                             LSXLsiSession* session, std::vector<MimeFileWritten>* files) {
  if (note == NULLHANDLE || item_name == nullptr) return kStatusBadArgument;
  MimeImportContext ctx;
  ctx.session = session;
  ctx.directory = directory;
  ctx.files = files;
  MimePartWalk walk(note, item_name);
  while (walk.Next()) {
    ctx.partNumber = walk.number();
    const STATUS s = ImportMimeAttachmentPart(note, walk.value(), walk.valueLength(), &ctx);
    if (s != NOERROR && s != kStatusPartNotTaken) {
      LogMimePartFailure(note, walk.number(), s == ERR_QV_CORRUPT ? "Damaged" : "Cannot import",
                         s);
      return s;
    }
  }
  const STATUS s = walk.status();
  // An item that is not there, or has no further part, is the normal end of the walk and not an
  // error.
  return s == ERR_ITEM_NOT_FOUND ? NOERROR : ERR(s);
}

// ---- Images -----------------------------------------------------------------

namespace {

// The image type of a Content-Type value; 0 for a type that is not an
// image, -1 for an image type the engine does not render.
short ImageTypeOf(const std::string& type) {
  // Media types ignore case, so the comparison is made in lower case. The two prefix tests accept
  // longer forms as well, such as image/svg+xml and image/tiff.
  const std::string t = LowerText(type);
  if (t.compare(0, 6, "image/") != 0) return 0;
  if (t == "image/gif") return kMimeImageGif;
  if (t == "image/jpg" || t == "image/jpeg" || t == "image/pjpeg") return kMimeImageJpeg;
  if (t == "image/png" || t == "image/x-png" || t == "image/bmp") return kMimeImagePng;
  if (t.compare(0, 9, "image/svg") == 0) return kMimeImageSvg;
  if (t.compare(0, 9, "image/tif") == 0) return kMimeImageTiff;
  if (t == "image/pdf") return kMimeImagePdf;
  return -1;
}

// The pointer to the link is moved along rather than the node, so an empty list needs no case of
// its own. Appending keeps the images in part order.
void AppendNode(MimeImportContext* ctx, MimeImageNode* node) {
  MimeImageNode** tail = &ctx->images;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
}

}  // namespace

// Turns one part into a node at the end of ctx->images. The bytes come from the body or from an
// attachment of the note; the node gets its own copies, so nothing in it points into the part.
STATUS ImportMimeImagePart(NOTEHANDLE note, const void* value, DWORD value_length,
                           MimeImportContext* ctx) {
  MimePartView part;
  STATUS s = ReadMimePart(value, value_length, &part);
  if (s != NOERROR) return s;
  if (part.type != MIME_PART_BODY || (part.flags & MIME_PART_HAS_HEADERS) == 0 ||
      part.headersLength == 0 || part.bodyLength >= kInlineBodyLimit ||
      FindNoCase(part.headers, part.headersLength, "image/") == kNpos)
    return kStatusPartNotTaken;
  std::string content_type;
  MimeHeaderValue(part.headers, part.headersLength, "Content-Type", &content_type);
  // The check above finds "image/" anywhere in the headers, perhaps in another field. The
  // Content-Type value decides, and a part of another type is passed over as a success.
  const short type = ImageTypeOf(content_type);
  if (type == 0) return NOERROR;
  // An image type outside the list, image/webp for instance, is logged and raised here. The status
  // returned also ends the loop in ImportMimeImages, which then does not log it a second time.
  if (type < 0) {
    char message[512];
    std::snprintf(message, sizeof message,
                  "%s: Rendering skipped due to unsupported image type '%.200s'",
                  ctx->session != nullptr ? ctx->session->displayName : kProductDisplayName,
                  content_type.c_str());
    TaskLogMessage("%s", 0, message);
    RaiseErrorText(message);
    return kStatusUnsupportedImage;
  }
  const bool base64 = TransferEncoding(part) == "base64";
  std::string bytes;
  bool from_attachment = false;
  std::string attachment_name;
  std::string stored_name;
  const DWORD name_length =
      part.bodyLength < kPartAttachmentNameLimit ? part.bodyLength : kPartAttachmentNameLimit;
  // A flagged body normally holds the name of an attachment. A "<" within the name's length shows
  // that it is markup instead, and the body is then used as it stands.
  const bool in_attachment = (part.flags & MIME_PART_BODY_IN_DBOBJECT) != 0 &&
                             std::memchr(part.body, '<', name_length) == nullptr;
  if (in_attachment) {
    // The attachment holds the body decoded.
    stored_name.assign(part.body, strnlen(part.body, name_length));
    char* data = nullptr;
    DWORD size = 0;
    s = ReadAttachedFile(note, stored_name.c_str(), &data, &size, 0);
    if (s != NOERROR) return s;
    // The buffer from ReadAttachedFile belongs to the caller and is an array, so it is copied and
    // then released with delete[].
    bytes.assign(data, size);
    delete[] data;
    from_attachment = true;
    attachment_name = SafeName(stored_name);
  } else if (base64) {
    bytes = Base64DecodeLenient(std::string_view(part.body, part.bodyLength));
  } else {
    bytes.assign(part.body, part.bodyLength);
  }
  const std::string content_id = ContentIdOf(part.headers, part.headersLength);
  std::string second_name;
  if (from_attachment) {
    // When cleaning changed the name, the stored form is kept as the second one, so the image can
    // be found under either.
    if (attachment_name != stored_name) second_name = stored_name;
  } else {
    if (!content_id.empty()) second_name = SafeName(content_id);
    // An inline image that names a file: the note's attachment of that name
    // holds it when one exists and reads whole; else the bytes stay.
    const size_t disposition = FindNoCase(part.headers, part.headersLength, "Content-Disposition");
    if (disposition != kNpos) {
      // The search starts at the disposition field, so a "filename=" in an earlier field is not
      // picked up.
      const std::string file = FileNameOf(part.headers + disposition,
                                          part.headersLength - disposition);
      if (!file.empty()) {
        // These are the same steps ImportMimeAttachmentPart applies before it stores an
        // attachment, so both arrive at the same base name.
        const std::string stored = SafeName(ToLmbcs(SafeName(file)));
        char* data = nullptr;
        DWORD size = 0;
        // The lookup comes first, so no read is tried for a name the note does not hold. If either
        // call fails, the bytes of the body stay in use and no error is returned.
        if (FindAttachmentItem(note, stored.c_str(), 0, nullptr) == NOERROR &&
            ReadAttachedFile(note, stored.c_str(), &data, &size, ctx->deleteAttachments) ==
                NOERROR) {
          bytes.assign(data, size);
          delete[] data;
          from_attachment = true;
          attachment_name = stored;
        }
      }
    }
  }
  if (bytes.empty()) return NOERROR;
  // The folder is merely prepared here. The image's bytes go into the node and are not written to
  // a file by this method.
  if (ctx->directory != nullptr && ctx->directory[0] != '\0') CreateDirectoryPath(ctx->directory);
  MimeImageNode* node = new (std::nothrow) MimeImageNode;
  char* data = new (std::nothrow) char[bytes.size()];
  // Both allocations are checked together; deleting the one that is null does nothing, so the
  // other is not lost.
  if (node == nullptr || data == nullptr) {
    delete node;
    delete[] data;
    TaskLogMessage("Out of memory at %d in %s", kStatusOutOfMemory, __LINE__, __FILE__);
    return kStatusOutOfMemory;
  }
  std::memcpy(data, bytes.data(), bytes.size());
  node->data = data;
  node->length = static_cast<DWORD>(bytes.size());
  node->imageType = type;
  node->fromAttachment = from_attachment ? 1 : 0;
  // A text that cannot be copied leaves a null field, just like a text that was not there.
  // InlineImagesOf leaves out nodes without a content id.
  if (!content_id.empty()) node->contentId = NewText(content_id);
  if (!attachment_name.empty()) node->attachmentName = NewText(attachment_name);
  if (!second_name.empty()) node->secondName = NewText(second_name);
  // Ties the image to a file written for the same part, whose name may not resemble the image's.
  node->partNumber = ctx->partNumber;
  AppendNode(ctx, node);
  return NOERROR;
}

const char* MimeImageExtension(short type) {
  switch (type) {
    case kMimeImageJpeg: return ".jpg";
    case kMimeImagePng: return ".png";
    case kMimeImageSvg: return ".svg";
    case kMimeImageTiff: return ".tif";
    case kMimeImagePdf: return ".pdf";
    default: return ".gif";
  }
}

// The entries borrow the nodes' data and texts and the names in files, so both must outlive the
// result. They also point at each other inside the vector: adding to it or copying it would leave
// those links wrong.
std::vector<InlineImage> InlineImagesOf(const MimeImageNode* images,
                                        const std::vector<MimeFileWritten>* files) {
  std::vector<InlineImage> pictures;
  for (const MimeImageNode* n = images; n != nullptr; n = n->next) {
    // A picture is referred to by its content id, so a node without one cannot be placed and is
    // left out, as is one without data.
    if (n->contentId == nullptr || n->contentId[0] == '\0' || n->data == nullptr || n->length == 0)
      continue;
    InlineImage p;
    p.data = reinterpret_cast<const BYTE*>(n->data);
    p.size = n->length;
    // The type numbers here differ from those of the node: 2 for JPEG, 4 for PNG and 1 for the
    // rest.
    p.type = n->imageType == kMimeImageJpeg ? 2 : n->imageType == kMimeImagePng ? 4 : 1;
    p.contentId = n->contentId;
    p.fileName = n->attachmentName;
    p.secondName = n->secondName;
    p.extension = MimeImageExtension(n->imageType);
    // Applies to images whose bytes came from the part itself. If several entries carry the same
    // part number, the last one wins.
    if (files != nullptr && n->fromAttachment == 0)
      for (const MimeFileWritten& file : *files)
        if (file.partNumber == n->partNumber) p.writtenFile = file.name.c_str();
    pictures.push_back(p);
  }
  // Linked after the last push_back, since growing the vector moves its elements. Writing i + 1 <
  // size() avoids size() - 1, which would wrap around for an empty vector.
  for (size_t i = 0; i + 1 < pictures.size(); ++i) pictures[i].next = &pictures[i + 1];
  return pictures;
}

// The list returned belongs to the caller, who frees it with FreeMimeImageNodes. After a failure
// it still holds the images read before the failing part, so a non-null result is no sign of
// success; *status tells.
MimeImageNode* ImportMimeImages(NOTEHANDLE note, const char* item_name, const char* directory,
                                STATUS* status, LSXLsiSession* session, int delete_attachments) {
  MimeImportContext ctx;
  ctx.session = session;
  ctx.directory = directory;
  ctx.deleteAttachments = delete_attachments;
  STATUS result = NOERROR;
  if (note == NULLHANDLE || item_name == nullptr) {
    result = kStatusBadArgument;
  } else {
    MimePartWalk walk(note, item_name);
    while (walk.Next()) {
      ctx.partNumber = walk.number();
      const STATUS s = ImportMimeImagePart(note, walk.value(), walk.valueLength(), &ctx);
      if (s == NOERROR || s == kStatusPartNotTaken) continue;
      // An unsupported type has already been logged with its name, so the general message is left
      // out for it.
      if (s != kStatusUnsupportedImage)
        LogMimePartFailure(note, walk.number(), s == ERR_QV_CORRUPT ? "Damaged" : "Cannot import",
                           s);
      result = s;
      break;
    }
    // Reached with no part failure, so what counts is how the walk ended; a missing item gives an
    // empty list and success.
    if (result == NOERROR && walk.status() != ERR_ITEM_NOT_FOUND) result = ERR(walk.status());
  }
  if (status != nullptr) *status = result;
  return ctx.images;
}

// ---- Text -------------------------------------------------------------------

namespace {

enum class Encoding { kPlain, kQuotedPrintable, kBase64, kBinary };

// Decoded bytes and the line ends between them.
struct Decoded {
  // Both strings have the same length at all times, because each method adds one character to
  // both; HtmlReady reads them with one index.
  std::string bytes;
  std::string kinds;  // per byte: 'd' data, 'l' a line end, 'e' an encoded CR LF
  void Data(char c) {
    bytes.push_back(c);
    kinds.push_back('d');
  }
  void Mark(char kind) {
    // The zero byte is a placeholder. The kind tells it apart from a real zero byte in the data,
    // which is marked 'd'.
    bytes.push_back('\0');
    kinds.push_back(kind);
  }
};

// Returns -1 for a character that is no hex digit; lower-case digits are accepted too.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = LowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Line ends of raw bytes (CR LF, CR or LF) marked; the rest as data.
void MarkLines(const char* text, size_t length, Decoded* out) {
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\r') {
      // Skips the LF of a pair so that it gives one mark. The text a, CR LF, b becomes three
      // entries with the kinds d, l, d.
      if (i + 1 < length && text[i + 1] == '\n') ++i;
      out->Mark('l');
    } else if (text[i] == '\n') {
      out->Mark('l');
    } else {
      out->Data(text[i]);
    }
  }
}

// Keeps line ends that stand in the text apart from encoded ones, because HtmlReady puts a blank
// before the former. Malformed escapes are kept as text instead of failing the part.
void DecodeQuotedPrintable(const char* text, size_t length, Decoded* out) {
  size_t i = 0;
  // A UTF-8 byte order mark at the start, 9 characters in encoded form, is dropped so that it does
  // not show up as text.
  if (length >= 9 && FindNoCase(text, 9, "=EF=BB=BF") == 0) i = 9;
  for (; i < length; ++i) {
    const char c = text[i];
    if (c == '=') {
      if (i + 1 < length && (text[i + 1] == '\r' || text[i + 1] == '\n')) {  // soft break
        // An "=" at the end of a line joins it with the next one: the sign and the line end, one
        // or two characters, both vanish.
        ++i;
        if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
        continue;
      }
      // Both digits must lie inside the text. A body ending in "=4" therefore fails the test and
      // keeps its "=" and "4" as they are.
      const int hi = i + 2 < length ? HexValue(text[i + 1]) : -1;
      const int lo = i + 2 < length ? HexValue(text[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        // For "=3D" this is 3 * 16 + 13 = 61, the equals sign itself. The index then moves by two,
        // and the loop's own step passes the last digit.
        const char byte = static_cast<char>(hi * 16 + lo);
        i += 2;
        // An encoded CR directly followed by an encoded LF is one line end.
        if (byte == '\r' && i + 3 < length && text[i + 1] == '=' && text[i + 2] == '0' &&
            LowerAscii(text[i + 3]) == 'a') {
          // Steps over the three characters "=0A". An encoded CR or LF standing alone is not a
          // line end here and goes on as data.
          i += 3;
          out->Mark('e');
        } else {
          out->Data(byte);
        }
        continue;
      }
      out->Data('=');  // a lone or final "=" stays as it is
      continue;
    }
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
      out->Mark('l');
      continue;
    }
    out->Data(c);
  }
}

// The entity of a byte above 0x7F by its Latin-1 value.
std::string ByteEntity(unsigned char byte) {
  // Given before the table is searched. A byte without a named row gets its number: 233 becomes
  // &#233; when the table has no name for it.
  if (byte == 160) return "&nbsp;";
  for (const HtmlEntityRow& row : gHtmlEntityTable)
    if (row.code == byte && row.name != nullptr) return std::string("&") + row.name + ";";
  return "&#" + std::to_string(byte) + ";";
}

// The bytes a UTF-8 lead byte needs after it (0: not a lead byte).
size_t ContinuationCount(unsigned char byte) {
  // C0 and C1 could only begin overlong forms, and F5 upward lies beyond the Unicode range, so
  // they count as no lead byte, just like the continuation bytes 80 to BF.
  if (byte >= 0xC2 && byte <= 0xDF) return 1;
  if (byte >= 0xE0 && byte <= 0xEF) return 2;
  if (byte >= 0xF0 && byte <= 0xF4) return 3;
  return 0;
}

// Goes through the decoded bytes once; the order of the tests matters, as the first that applies
// decides. Line ends come first because their zero byte must not be read as data, and markup comes
// before the binary case so that plain text is escaped there too.
std::string HtmlReady(const Decoded& in, Encoding encoding, bool multibyte, bool plain) {
  std::string out;
  out.reserve(in.bytes.size() + in.bytes.size() / 4 + 16);
  const std::string& b = in.bytes;
  for (size_t i = 0; i < b.size(); ++i) {
    // A line end of plain text is a line of its own on the page, in every
    // transfer encoding (an encoded CR LF of quoted-printable too).
    if (in.kinds[i] == 'e') {
      if (plain)
        out += "<br />";
      else
        out.push_back('\0');
      continue;
    }
    // Differs from the encoded pair by the blank in front, which keeps the words on both sides
    // apart. Without plain the line end goes on as a zero byte, so the result can hold zeros and
    // its length must be carried along.
    if (in.kinds[i] == 'l') {
      out.push_back(' ');
      if (plain)
        out += "<br />";
      else
        out.push_back('\0');
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(b[i]);
    // Plain text goes on as HTML: its markup characters must stay text.
    if (plain && (c == '<' || c == '>' || c == '&')) {
      out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : "&amp;";
      continue;
    }
    if (encoding == Encoding::kBinary) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // Page rendering folds a tab into one blank, so three are written. Text from base64 keeps its
    // tabs.
    if (c == '\t' && encoding != Encoding::kBase64) {
      out += "   ";
      continue;
    }
    // With multibyte set, an A0 inside a whole UTF-8 character does not arrive here, because the
    // copy below steps over it together with its lead byte.
    if (c == 160 && encoding != Encoding::kPlain) {
      out += "&nbsp;";
      continue;
    }
    // Without multibyte the high bytes stay raw, so that ImportMimeTextPart can still translate
    // them from the part's charset. Entities made here would hide them from that step.
    if (c < 0x80 || !multibyte) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // A UTF-8 character the body holds whole is copied; any other byte
    // becomes an entity.
    const size_t need = ContinuationCount(c);
    // Checks that the last byte needed lies inside the text, then that each one is data of the
    // form 10xxxxxx. C3 A9 needs one, A9 passes, and both are copied; an E9 before a plain letter
    // fails and becomes an entity.
    bool whole = need > 0 && i + need < b.size();
    for (size_t k = 1; whole && k <= need; ++k)
      whole = in.kinds[i + k] == 'd' && (static_cast<unsigned char>(b[i + k]) & 0xC0) == 0x80;
    if (whole) {
      out.append(b, i, need + 1);
      i += need;
    } else {
      out += ByteEntity(c);
    }
  }
  return out;
}

// The charset value of a header text ("" when none): after the first
// "charset=", an opening quote skipped, up to a quote, line end, "<", ">",
// an unquoted blank or ";", at most 20 characters.
std::string CharsetOf(const char* headers, size_t length) {
  // The value is taken from anywhere in the headers, whichever field holds it. From
  // charset="utf-8"; the quote is skipped and utf-8 remains.
  size_t at = FindNoCase(headers, length, "charset=");
  if (at == kNpos) return "";
  at += 8;
  bool quoted = false;
  if (at < length && (headers[at] == '"' || headers[at] == '\'')) {
    quoted = true;
    ++at;
  }
  std::string value;
  while (at < length && value.size() < kCharsetLimit) {
    const char c = headers[at++];
    if (c == '"' || c == '\'' || c == '\r' || c == '\n' || c == '<' || c == '>' || c == ';' ||
        (!quoted && (c == ' ' || c == '\t')))
      break;
    value.push_back(c);
  }
  return value;
}

}  // namespace

STATUS ImportMimeTextPart(NOTEHANDLE note, const void* value, DWORD value_length,
                          const char* wanted, char** text, DWORD* length, int* utf8,
                          int delete_attachments) {
  // Reads one text part: match its type, find its encoding and charset, fetch the body, decode it,
  // make it HTML-ready and translate it if needed. kStatusBadArgument here means "not the part
  // wanted", and ImportMimeText then tries the next one. The outputs are set on success alone.
  MimePartView part;
  STATUS s = ReadMimePart(value, value_length, &part);
  if (s != NOERROR) return s;
  if (part.type != MIME_PART_BODY) return kStatusBadArgument;
  const std::string want = wanted != nullptr ? wanted : "";
  const bool has_headers = (part.flags & MIME_PART_HAS_HEADERS) != 0 && part.headersLength > 3;
  const bool plain = EqualsNoCase(want.c_str(), "text/plain");
  // An empty wanted type accepts the first body part whatever its type. A part without headers can
  // only satisfy a wish for text/plain, the default type in mail.
  if (!want.empty()) {
    if (has_headers) {
      std::string type;
      if (!MimeHeaderValue(part.headers, part.headersLength, "Content-Type", &type))
        type = "text/plain";  // the default of a part that names no type
      if (!EqualsNoCase(type.c_str(), want.c_str())) return kStatusBadArgument;
    } else if (!plain) {
      return kStatusBadArgument;
    }
  }
  const char* headers = has_headers ? part.headers : "";
  const size_t headers_length = has_headers ? part.headersLength : 0;
  Encoding encoding = Encoding::kPlain;
  const std::string transfer = TransferEncoding(part);
  if (transfer == "quoted-printable") encoding = Encoding::kQuotedPrintable;
  else if (transfer == "base64") encoding = Encoding::kBase64;
  else if (transfer == "binary") encoding = Encoding::kBinary;

  const std::string charset = CharsetOf(headers, headers_length);
  // The hint is a global, so it is emptied for each part that matches; otherwise the charset of an
  // earlier part would still stand there when this one names none.
  MimeCharsetHint[0] = '\0';
  if (!charset.empty())
    std::snprintf(MimeCharsetHint, kMimeCharsetHintSize, "Charset='%s'", charset.c_str());
  const std::string lower = LowerText(charset);
  const bool ascii = lower.find("ascii") != kNpos;
  // A part that names no charset is read as UTF-8. A name with "16", such as utf-16, is excluded
  // because its bytes do not follow the UTF-8 pattern that HtmlReady tests.
  const bool is_utf8 =
      charset.empty() || (!ascii && lower.find("utf") != kNpos && lower.find("16") == kNpos);

  std::string body;
  const DWORD name_length =
      part.bodyLength < kPartAttachmentNameLimit ? part.bodyLength : kPartAttachmentNameLimit;
  if ((part.flags & MIME_PART_BODY_IN_DBOBJECT) != 0 &&
      std::memchr(part.body, '<', name_length) == nullptr) {
    const std::string name(part.body, strnlen(part.body, name_length));
    char* data = nullptr;
    DWORD size = 0;
    s = ReadAttachedFile(note, name.c_str(), &data, &size, delete_attachments);
    if (s != NOERROR) return s;
    body.assign(data, size);
    delete[] data;
    // Without this change the decoded text would be decoded a second time. Quoted-printable is
    // left set and is still decoded below.
    if (encoding == Encoding::kBase64) encoding = Encoding::kPlain;  // held decoded
  } else {
    body.assign(part.body, part.bodyLength);
  }

  Decoded decoded;
  if (encoding == Encoding::kQuotedPrintable) {
    DecodeQuotedPrintable(body.data(), body.size(), &decoded);
  } else if (encoding == Encoding::kBase64) {
    const std::string bytes = Base64DecodeLenient(body);
    // Line ends are sought in the decoded bytes; those in the base64 text merely wrap it and mean
    // nothing.
    MarkLines(bytes.data(), bytes.size(), &decoded);
  } else {
    MarkLines(body.data(), body.size(), &decoded);
  }
  // ASCII is handled like UTF-8, so a stray high byte in it becomes an entity instead of passing
  // raw.
  std::string result = HtmlReady(decoded, encoding, ascii || is_utf8, plain);
  int result_utf8 = 1;
  const WORD cset = encoding == Encoding::kBinary ? CSET_UTF8 : CharsetIdFromName(charset.c_str(), CSET_UTF8);
  // ASCII and UTF-8 results stay as they are. For iso-8859-1 the high bytes were left raw above,
  // are translated to LMBCS here, and the caller is told so through *utf8 being 0.
  if (!charset.empty() && cset != 0 && cset != CSET_ASCII && cset != CSET_UTF8) {
    CSETINFO* info = nullptr;
    if (CsetLoad(cset, &info) != NOERROR) return kStatusGenericFailure;
    std::string source;
    // The zero bytes that mark line ends are left out before the translation, so a translated text
    // holds none of them.
    for (char c : result)
      if (c != '\0') source.push_back(c);
    std::string translated(source.size() * 3 + 16, '\0');
    DWORD out_length = 0;
    s = CsetTranslate(source.data(), static_cast<DWORD>(source.size()), translated.data(),
                      static_cast<DWORD>(translated.size()), CSET_TO_LMBCS, info, &out_length);
    // Unloaded before the status is looked at, so the charset is released on failure too.
    CsetUnload(info);
    if (s != NOERROR) return kStatusGenericFailure;
    translated.resize(out_length);
    result = translated;
    result_utf8 = 0;
  }
  // Two zero bytes close the text but are not counted in *length. The caller owns the array and
  // releases it with delete[].
  char* copy = new (std::nothrow) char[result.size() + 2];
  if (copy == nullptr) {
    TaskLogMessage("Out of memory at %d in %s", kStatusOutOfMemory, __LINE__, __FILE__);
    return kStatusOutOfMemory;
  }
  std::memcpy(copy, result.data(), result.size());
  copy[result.size()] = '\0';
  copy[result.size() + 1] = '\0';
  *text = copy;
  *length = static_cast<DWORD>(result.size());
  if (utf8 != nullptr) *utf8 = result_utf8;
  return NOERROR;
}

STATUS ImportMimeText(NOTEHANDLE note, const char* item_name, const char* wanted,
                      int /*remote_images*/, char** text, DWORD* length, int* utf8,
                      int delete_attachments) {
  if (note == NULLHANDLE || item_name == nullptr || text == nullptr || length == nullptr)
    return kStatusBadArgument;
  *text = nullptr;
  *length = 0;
  const std::string want = wanted != nullptr ? wanted : "";
  // The first pass looks for the wanted type. The second looks for text/plain and is reached only
  // when text/html was wanted and no part of that type was found.
  for (int pass = 0; pass < 2; ++pass) {
    const char* type = pass == 0 ? want.c_str() : "text/plain";
    // A new walk for each pass, since the plain part often stands before the place where the first
    // walk ended.
    MimePartWalk walk(note, item_name);
    STATUS failure = NOERROR;
    while (walk.Next()) {
      const STATUS s = ImportMimeTextPart(note, walk.value(), walk.valueLength(), type, text,
                                          length, utf8, delete_attachments);
      if (s == NOERROR) return NOERROR;
      if (s == kStatusBadArgument) continue;
      LogMimePartFailure(note, walk.number(), s == ERR_QV_CORRUPT ? "Damaged" : "Cannot import",
                         s);
      // The first failure is kept while later parts still get their chance; one that reads well
      // makes the whole call succeed.
      if (failure == NOERROR) failure = s;
    }
    if (walk.status() != NOERROR && walk.status() != ERR_ITEM_NOT_FOUND) return ERR(walk.status());
    // A part of the wanted type that could not be read is reported, and the plain text is not
    // offered in its place.
    if (failure != NOERROR) return failure;
    if (!EqualsNoCase(want.c_str(), "text/html")) break;
  }
  return kStatusBadArgument;
}

}  // namespace qv
