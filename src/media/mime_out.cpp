// A note's MIME part items written out as they are into a file or the
// session's "ActOnText" stream, with binary bodies as base64 and a lone
// body part wrapped into a multipart/alternative entity.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "core/status_codes.h"
#include "media/base64.h"
#include "media/extract.h"
#include "media/mime_import.h"
#include "media/mime_parts.h"
#include "media/mime_safe_page.h"
#include "media/part_head.h"
#include "platform/cset.h"
#include "platform/mime_message.h"
#include "platform/nsf.h"
#include "platform/status.h"

namespace qv {
namespace {

constexpr DWORD kPortion = 4096;
constexpr char kEncodingField[] = "Content-Transfer-Encoding";

// Where a part goes: the file (line ends as LF) or the stream.
class PartSink {
 public:
  PartSink(LSXLsiSession* session, FILE* file) : session_(session), file_(file) {}

  // Text as the parts hold it: NUL bytes as blanks, CR LF as LF in a file.
  void Text(const char* text, size_t length) {
    char portion[kPortion];
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
      char c = text[i];
      if (c == '\r' && file_ != nullptr && i + 1 < length && text[i + 1] == '\n') continue;
      if (c == '\0') c = ' ';
      portion[n++] = c;
      if (n == kPortion) {
        Raw(portion, n);
        n = 0;
      }
    }
    Raw(portion, n);
  }
  void Raw(const char* bytes, size_t length) {
    if (status_ != NOERROR || length == 0) return;
    if (file_ != nullptr) {
      if (std::fwrite(bytes, 1, length, file_) != length) status_ = ERR_QV_IO;
    } else if (session_->CopyToCachedStuff(static_cast<DWORD>(length), kActOnTextStream, bytes,
                                           0) < length) {
      status_ = kStatusOutOfMemory;
    }
    last_ = bytes[length - 1];
  }
  // A reference node of the stream naming an attachment.
  void Reference(const std::string& name, WORD kind) {
    if (status_ != NOERROR) return;
    if (session_->CopyToCachedStuff(static_cast<DWORD>(name.size()), kActOnTextStream,
                                    name.data(), kind) < name.size())
      status_ = kStatusOutOfMemory;
    last_ = '\n';  // a reference ends in a line end (kind 2) or is left as it stands
  }
  void Fail(STATUS status) {
    if (status_ == NOERROR) status_ = status;
  }
  // What the file's extraction wrote: its last byte is not known here, the
  // base64 lines end with a line end.
  void Wrote(char last) { last_ = last; }
  bool EndsLine() const { return last_ == '\n'; }
  FILE* file() const { return file_; }
  const char* newline() const { return file_ != nullptr ? "\n" : "\r\n"; }
  STATUS status() const { return status_; }

 private:
  LSXLsiSession* session_;
  FILE* file_;
  STATUS status_ = NOERROR;
  char last_ = '\n';
};

// The header text with the word "binary" of its transfer-encoding field
// replaced by "base64".
std::string RewriteBinary(const char* headers, size_t length) {
  std::string copy(headers, length);
  const size_t n = sizeof kEncodingField - 1;
  for (size_t at = 0; at + n <= copy.size(); ++at) {
    if (at > 0 && copy[at - 1] != '\n') continue;
    if (FindNoCase(copy.data() + at, n, kEncodingField) != 0) continue;
    size_t end = at + n;
    while (end < copy.size() && !(copy[end] == '\n' && (end + 1 >= copy.size() ||
                                                        (copy[end + 1] != ' ' && copy[end + 1] != '\t'))))
      ++end;
    for (size_t i = at + n; i + 6 <= end; ++i) {
      if (FindNoCase(copy.data() + i, 6, "binary") == 0) {
        copy.replace(i, 6, "base64");
        return copy;
      }
    }
  }
  return copy;
}

// The header text without the field named (its continuation lines with
// it); the rest, the blank line that ends the fields included, as it is.
std::string WithoutField(const std::string& headers, const char* name) {
  std::string kept;
  const size_t n = std::strlen(name);
  bool skipping = false;
  for (size_t at = 0; at < headers.size();) {
    const size_t end = headers.find('\n', at);
    const size_t next = end != std::string::npos ? end + 1 : headers.size();
    const bool continuation = headers[at] == ' ' || headers[at] == '\t';
    if (!continuation)
      skipping = next - at > n && FindNoCase(headers.data() + at, n, name) == 0 && headers[at + n] == ':';
    if (!skipping) kept.append(headers, at, next - at);
    at = next;
  }
  return kept;
}

// A boundary of the writer's own entity around the parts: the kind's
// prefix and the note part of the originator id.
std::string WrapperBoundary(NOTEHANDLE note, const char* prefix = "_alt1") {
  ORIGINATORID oid{};
  if (note != NULLHANDLE) NoteGetInfo(note, _NOTE_OID, &oid);
  char text[40];
  std::snprintf(text, sizeof text, "%s %08lX%08lX_", prefix, static_cast<unsigned long>(oid.Note.Innards[1]),
                static_cast<unsigned long>(oid.Note.Innards[0]));
  return text;
}

// A body kept in an attachment: the attachment's base64 text or bytes.
void WriteAttachmentBody(LSXLsiSession* session, NOTEHANDLE note, const MimePartView& part,
                         bool base64, PartSink* sink) {
  const DWORD length =
      part.bodyLength < kPartAttachmentNameLimit ? part.bodyLength : kPartAttachmentNameLimit;
  const std::string name(part.body, strnlen(part.body, length));
  if (sink->file() == nullptr) {
    sink->Reference(name, base64 ? 2 : 1);
    return;
  }
  STATUS s = base64 ? ExtractAttachment(session, note, nullptr, 0, name.c_str(), nullptr,
                                        sink->file(), kBase64StyleLf, nullptr)
                    : WriteAttachmentToFile(note, name.c_str(), nullptr, sink->file());
  if (s == NOERROR && std::ferror(sink->file())) s = ERR_QV_IO;
  sink->Fail(ERR(s));
  // The base64 lines end in a line end; the bytes of a file are not looked
  // at again: the closing delimiter of a wrapper then gets a line of its own.
  sink->Wrote(base64 ? '\n' : '\0');
}

// The header fields of the text up to its blank line, but those whose first
// line drop(line, length) names, their continuation lines with them.
template <class Drop>
std::string KeptFields(const char* headers, size_t length, Drop drop) {
  std::string kept;
  bool skipping = false;
  for (size_t at = 0; at < length;) {
    const char* end = static_cast<const char*>(std::memchr(headers + at, '\n', length - at));
    const size_t next = end != nullptr ? static_cast<size_t>(end - headers) + 1 : length;
    size_t line = next - at;
    while (line > 0 && (headers[at + line - 1] == '\n' || headers[at + line - 1] == '\r')) --line;
    if (line == 0) break;  // the blank line ending the fields
    if (headers[at] != ' ' && headers[at] != '\t') skipping = drop(headers + at, line);
    if (!skipping) kept.append(headers + at, next - at);
    at = next;
  }
  return kept;
}

// Whether a field's first line (length bytes) is the field named, or with
// prefix one whose name begins so.
bool FieldNamed(const char* line, size_t length, const char* name, bool prefix = false) {
  const size_t n = std::strlen(name);
  return length > n && FindNoCase(line, n, name) == 0 && (prefix || line[n] == ':');
}

// The header fields of the text (up to its blank line) but the one named,
// its continuation lines included.
std::string OtherFields(const char* headers, size_t length, const char* name) {
  return KeptFields(headers, length, [name](const char* line, size_t n) { return FieldNamed(line, n, name); });
}

// A page part's header fields with the body the safe page gives it: its
// own fields but the type and the transfer encoding, then those of the
// page (UTF-8 HTML in base64).
std::string SafePageHeaders(const std::string& headers) {
  std::string kept = OtherFields(headers.data(), headers.size(), "Content-Type");
  kept = OtherFields(kept.data(), kept.size(), kEncodingField);
  return kept + "Content-Type: text/html; charset=utf-8\r\n" + kEncodingField + ": base64\r\n\r\n";
}

// WriteMimePart's work; a boundary text, when given, is written in place
// of the part's own. A message's first part written behind the writer's
// header block (top) loses its MIME-Version field: the block has one, and a
// message carries it once. A safe page, when given, takes the part's body's
// place.
STATUS WritePart(LSXLsiSession* session, NOTEHANDLE note, const void* value, DWORD value_length,
                 WORD* counter, FILE* file, int html_only, const std::string* boundary, bool top = false,
                 const std::string* safe_page = nullptr) {
  if (session == nullptr) return kStatusBadArgument;
  MimePartView part;
  STATUS s = ReadMimePart(value, value_length, &part);
  if (s != NOERROR) return s;
  const bool body_part = part.type == MIME_PART_BODY;
  const bool has_headers = (part.flags & MIME_PART_HAS_HEADERS) != 0 && part.headersLength > 0;
  if (html_only) {
    if (!body_part) return NOERROR;
    if (has_headers && FindNoCase(part.headers, part.headersLength, "/html") == kNotInHeaders) return NOERROR;
  }
  PartSink sink(session, file);
  const std::string wrapper = WrapperBoundary(note);
  const bool has_boundary = (part.flags & MIME_PART_HAS_BOUNDARY) != 0 && part.boundaryLength > 0;
  const bool wrapped = counter != nullptr && *counter == 0 && body_part && !has_boundary && !html_only;
  const char* nl = sink.newline();
  if (wrapped) {
    PartHead level;
    level.type = "multipart/alternative";
    level.boundary = wrapper;
    const PartHeadText opening =
        WritePartHead(HeadKind::kStoredAlternativeLevel,
                      file != nullptr ? HeadOutput::kFile : HeadOutput::kMemory, level, nl);
    sink.Raw(opening.head.data(), opening.head.size());
    sink.Raw(opening.after.data(), opening.after.size());
    *counter = 1;
  }
  if (counter != nullptr) ++*counter;
  if (boundary != nullptr)
    sink.Text(boundary->data(), boundary->size());
  else if (has_boundary && !html_only)
    sink.Text(part.boundary, part.boundaryLength);

  // The transfer encoding, read from the field's own value.
  std::string headers(has_headers ? part.headers : "", has_headers ? part.headersLength : 0);
  std::string encoding;
  MimeHeaderValue(headers.data(), headers.size(), kEncodingField, &encoding);
  for (char& c : encoding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool declared_base64 = encoding == "base64";
  const bool encode = encoding == "binary" && !html_only;
  if (encode) headers = RewriteBinary(headers.data(), headers.size());
  if (top) headers = WithoutField(headers, "MIME-Version");
  if (safe_page != nullptr) headers = SafePageHeaders(headers);
  if (!html_only) sink.Text(headers.data(), headers.size());

  if (safe_page != nullptr) {
    if (file != nullptr) {
      Base64Encode(session, nullptr, safe_page->data(), static_cast<DWORD>(safe_page->size()), file,
                   kBase64StyleLf, 1);
      if (std::ferror(file)) sink.Fail(ERR_QV_IO);
      sink.Wrote('\n');
    } else if (!safe_page->empty() &&
               AppendBase64ToCachedStuff(session, safe_page->data(), static_cast<int>(safe_page->size()),
                                         kActOnTextStream, 0, 1) == 0) {
      sink.Fail(kStatusOutOfMemory);
    }
  } else if ((part.flags & MIME_PART_BODY_IN_DBOBJECT) != 0) {
    WriteAttachmentBody(session, note, part, (declared_base64 || encode) && !html_only, &sink);
  } else if (encode) {
    if (file != nullptr) {
      Base64Encode(session, nullptr, part.body, part.bodyLength, file, kBase64StyleLf, 1);
      if (std::ferror(file)) sink.Fail(ERR_QV_IO);
      sink.Wrote('\n');
    } else if (part.bodyLength > 0 &&
               AppendBase64ToCachedStuff(session, part.body, static_cast<int>(part.bodyLength),
                                         kActOnTextStream, 0, 1) == 0) {
      sink.Fail(kStatusOutOfMemory);
    }
  } else {
    sink.Text(part.body, part.bodyLength);
  }
  if (wrapped) {
    if (!sink.EndsLine()) sink.Raw(nl, std::strlen(nl));
    const std::string closing = "--" + wrapper + "--";
    sink.Raw(closing.data(), closing.size());
    ++*counter;
  }
  return sink.status();
}

}  // namespace

STATUS WriteMimePart(LSXLsiSession* session, NOTEHANDLE note, const void* value,
                     DWORD value_length, WORD* counter, FILE* file, int html_only) {
  return WritePart(session, note, value, value_length, counter, file, html_only, nullptr);
}

namespace {

// Every part in order; the part numbered safe_part (0: none) gets the
// safe page's body.
STATUS WriteParts(LSXLsiSession* session, NOTEHANDLE note, const char* item_name, FILE* file,
                  int html_only, unsigned safe_part = 0, const std::string* safe_page = nullptr) {
  if (session == nullptr || note == NULLHANDLE || item_name == nullptr) return kStatusBadArgument;
  WORD counter = 0;
  MimePartWalk walk(note, item_name);
  while (walk.Next()) {
    const STATUS s = WritePart(session, note, walk.value(), walk.valueLength(), &counter, file, html_only,
                               nullptr, walk.number() == 1, walk.number() == safe_part ? safe_page : nullptr);
    if (s != NOERROR) {
      LogMimePartFailure(note, walk.number(), s == ERR_QV_CORRUPT ? "Damaged" : "Cannot write", s);
      return s;
    }
  }
  const STATUS s = walk.status();
  if (s != NOERROR && s != ERR_ITEM_NOT_FOUND) {
    LogMimePartFailure(note, walk.number() + 1, "Cannot read", s);
    return ERR(s);
  }
  if (file != nullptr && (std::fflush(file) != 0 || std::ferror(file))) {
    LogMimePartFailure(note, walk.number(), "Cannot write", ERR_QV_IO);
    return ERR_QV_IO;
  }
  return NOERROR;
}

}  // namespace

STATUS WriteMimePartsToFile(LSXLsiSession* session, NOTEHANDLE note, const char* item_name,
                            FILE* file, int html_only) {
  if (file == nullptr) return kStatusBadArgument;
  return WriteParts(session, note, item_name, file, html_only);
}

STATUS CopyMimePartsToCache(LSXLsiSession* session, NOTEHANDLE note, const char* item_name,
                            int html_only) {
  return WriteParts(session, note, item_name, nullptr, html_only);
}

namespace {

// The content type of a part (lower case, no parameters); "" without one.
std::string ContentTypeOf(const MimePartView& part) {
  std::string value;
  if ((part.flags & MIME_PART_HAS_HEADERS) == 0 ||
      !MimeHeaderValue(part.headers, part.headersLength, "Content-Type", &value))
    return "";
  value = value.substr(0, value.find(';'));
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value;
}

// What a web archive of the parts is made of: the body part a browser is to
// show (the first text/html one) and whether the parts can be laid out
// again (a multipart message of prolog, body and epilog parts only); without
// such a part, the first plain-text part, of which a page is made when the
// message has one level.
struct ArchivePlan {
  unsigned page = 0;      // number of the page part; 0: none
  bool reshape = false;   // the root is multipart and the page is a part of it
  unsigned text = 0;      // without a page: number of the first text/plain body part; 0: none
  bool multipartRoot = false;
  bool flat = true;       // one level: a lone body part, or one multipart level of plain leaves
  STATUS status = NOERROR;
  unsigned failedPart = 0;
};

ArchivePlan PlanArchive(NOTEHANDLE note, const char* item_name) {
  ArchivePlan plan;
  bool multipart_root = false;
  bool known_kinds = true;
  unsigned prologs = 0;
  unsigned epilogs = 0;
  unsigned parts = 0;
  MimePartWalk walk(note, item_name);
  while (walk.Next()) {
    MimePartView part;
    plan.status = ReadMimePart(walk.value(), walk.valueLength(), &part);
    if (plan.status != NOERROR) {
      plan.failedPart = walk.number();
      return plan;
    }
    const std::string type = ContentTypeOf(part);
    if (walk.number() == 1) multipart_root = part.type == MIME_PART_PROLOG;
    // A digest's parts are messages even where they name no type.
    if (walk.number() == 1 && type == "multipart/digest") plan.flat = false;
    ++parts;
    prologs += part.type == MIME_PART_PROLOG ? 1 : 0;
    epilogs += part.type == MIME_PART_EPILOG ? 1 : 0;
    if (part.type == MIME_PART_BODY && (type.rfind("multipart/", 0) == 0 || type.rfind("message/", 0) == 0))
      plan.flat = false;
    if (part.type != MIME_PART_PROLOG && part.type != MIME_PART_BODY && part.type != MIME_PART_EPILOG)
      known_kinds = false;
    if (plan.page == 0 && part.type == MIME_PART_BODY && type == "text/html") plan.page = walk.number();
    if (plan.text == 0 && part.type == MIME_PART_BODY && (type == "text/plain" || type.empty()))
      plan.text = walk.number();
  }
  plan.reshape = multipart_root && known_kinds && plan.page != 0;
  plan.multipartRoot = multipart_root;
  plan.flat = plan.flat && known_kinds && (multipart_root ? prologs == 1 && epilogs <= 1 : parts == 1);
  if (plan.page != 0) plan.text = 0;
  return plan;
}

// The header fields of a message's root kept above the related level of its
// web archive: a multipart root's fields but its Content-Type; a root that
// is the message's only body part keeps no Content- field (they go with
// the part). MIME-Version stays with the writer's header block.
std::string RootFields(const MimePartView& root, bool multipart) {
  return KeptFields(root.headers, root.headersLength, [multipart](const char* line, size_t n) {
    return FieldNamed(line, n, "MIME-Version") ||
           (multipart ? FieldNamed(line, n, "Content-Type") : FieldNamed(line, n, "Content-", true));
  });
}

// The HTML page that shows a plain-text part: its text escaped, each line
// end a line break, in UTF-8.
STATUS PlainTextPage(NOTEHANDLE note, const char* item_name, unsigned number, std::string* page) {
  MimePartWalk walk(note, item_name);
  while (walk.Next() && walk.number() != number) {
  }
  if (walk.number() != number) return walk.status() != NOERROR ? ERR(walk.status()) : ERR_QV_CORRUPT;
  char* text = nullptr;
  DWORD length = 0;
  int utf8 = 1;
  const STATUS s = ImportMimeTextPart(note, walk.value(), walk.valueLength(), "text/plain", &text, &length,
                                      &utf8, 0);
  if (s != NOERROR) return s;
  std::string body(text, length);
  delete[] text;
  if (utf8 == 0) {
    std::string translated(body.size() * 3 + 16, '\0');
    const DWORD n = CsetTranslateMode(CSET_MODE_LMBCS_TO_NATIVE, body.data(), static_cast<DWORD>(body.size()),
                                      translated.data(), static_cast<DWORD>(translated.size()));
    translated.resize(n);
    body = translated;
  }
  for (char& c : body)
    if (c == '\0') c = ' ';
  *page = "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
          "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"></head><body>\r\n" +
          body + "\r\n</body></html>";
  return NOERROR;
}

}  // namespace


STATUS WriteMimePartsAsWebArchive(LSXLsiSession* session, NOTEHANDLE note, const char* item_name,
                                  FILE* file) {
  if (session == nullptr || note == NULLHANDLE || item_name == nullptr || file == nullptr)
    return kStatusBadArgument;
  const ArchivePlan plan = PlanArchive(note, item_name);
  if (plan.status != NOERROR) {
    LogMimePartFailure(note, plan.failedPart, "Damaged", plan.status);
    return plan.status;
  }
  // A plain-text message of one level is shown as a page of its text, its
  // parts kept behind the page (a message of nested levels goes as it is:
  // laid out again it would lose them).
  const bool plain_page = plan.page == 0 && plan.text != 0 && plan.flat;
  // A page from outside goes through the cleaner's safe profile: when it
  // loses anything there, the cleaned page takes the stored one's place.
  std::string safe_page;
  if (plan.page != 0) {
    const STATUS safe = SafeMimePage(session, note, item_name, &safe_page);
    if (safe != NOERROR) {
      LogMimePartFailure(note, plan.page, "Cannot make safe", safe);
      return safe;
    }
  }
  const std::string* swap = safe_page.empty() ? nullptr : &safe_page;
  if (!plan.reshape && !plain_page) return WriteParts(session, note, item_name, file, 0, plan.page, swap);
  std::string page;
  if (plain_page) {
    const STATUS s = PlainTextPage(note, item_name, plan.text, &page);
    if (s != NOERROR) {
      LogMimePartFailure(note, plan.text, "Cannot write", s);
      return s;
    }
  }

  PartSink sink(session, file);
  const std::string boundary = WrapperBoundary(note, "_rel1");
  // The root's header fields as stored but its Content-Type, which names
  // the related level instead.
  {
    MimePartWalk walk(note, item_name);
    MimePartView root;
    if (walk.Next() && ReadMimePart(walk.value(), walk.valueLength(), &root) == NOERROR &&
        (root.flags & MIME_PART_HAS_HEADERS) != 0) {
      const std::string fields = RootFields(root, plan.multipartRoot);
      sink.Text(fields.data(), fields.size());
    }
  }
  PartHead level;
  level.type = "multipart/related";
  level.root = "text/html";
  level.boundary = boundary;
  const std::string root =
      WritePartHead(HeadKind::kStoredRelatedLevel, HeadOutput::kFile, level, sink.newline()).head;
  sink.Raw(root.data(), root.size());
  const std::string first = "--" + boundary + "\r\n";
  const std::string next = "\r\n--" + boundary + "\r\n";
  // The page first, then every other body part in message order.
  if (plain_page) {
    sink.Text(first.data(), first.size());
    sink.Text(page.data(), page.size());
  }
  for (int round = plain_page ? 1 : 0; round < 2 && sink.status() == NOERROR; ++round) {
    MimePartWalk walk(note, item_name);
    while (walk.Next()) {
      MimePartView part;
      if (ReadMimePart(walk.value(), walk.valueLength(), &part) != NOERROR || part.type != MIME_PART_BODY)
        continue;
      if ((round == 0) != (walk.number() == plan.page)) continue;
      const STATUS s = WritePart(session, note, walk.value(), walk.valueLength(), nullptr, file, 0,
                                 round == 0 ? &first : &next, walk.number() == 1, round == 0 ? swap : nullptr);
      if (s != NOERROR) {
        LogMimePartFailure(note, walk.number(), s == ERR_QV_CORRUPT ? "Damaged" : "Cannot write", s);
        return s;
      }
    }
    if (walk.status() != NOERROR && walk.status() != ERR_ITEM_NOT_FOUND) {
      LogMimePartFailure(note, walk.number() + 1, "Cannot read", walk.status());
      return ERR(walk.status());
    }
  }
  const std::string closing = "\r\n--" + boundary + "--\r\n";
  sink.Text(closing.data(), closing.size());
  if (sink.status() == NOERROR && (std::fflush(file) != 0 || std::ferror(file))) sink.Fail(ERR_QV_IO);
  if (sink.status() != NOERROR) LogMimePartFailure(note, 0, "Cannot write", sink.status());
  return sink.status();
}

}  // namespace qv
