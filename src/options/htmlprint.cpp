// The cleaner's printer and its output sink: the document tree written back
// as HTML or XHTML, character by character through WriteHTMLChar, into a
// memory buffer that spills to a temporary file when it fills.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include "core/tempdir.h"
#include "options/htmlclean.h"
#include "platform/task.h"
#include "records/mimehtml.h"

namespace qv {

namespace {

// Turns a parsed document tree into escaped markup and delivers it one byte at a time. Printer
// walks the nodes, Open and Close write the tags around them, and each byte ends in
// PutHTMLOutputByte, which stores it in the caller's buffer or, after Spill, in a file.
// HTMLOutputBuffer carries the shared state: once its status is nonzero, later bytes are dropped
// and the error shows when the buffer is closed. The order is InitHTMLOutputBuffer, then the
// encoding, then printing, then CloseHTMLOutputBuffer, which may still add bytes; used and the
// spill names are final only after it.
constexpr int kSpillNames = 2000;  // "$MIME_PART" and "$MIME_PART_1" ... "_1999"

// Moves the output from memory to a new file: the bytes collected so far are written first, then
// out->file is set, so PutHTMLOutputByte sends the rest there. The caller's buffer is reused to
// hold the file's name. With the directory "/tmp" the first try is "/tmp/$MIME_PART", the second
// "/tmp/$MIME_PART_1".
void Spill(HTMLOutputBuffer* out) {
  const char* dir = out->tempDirectory != nullptr && out->tempDirectory[0] != '\0'
                        ? out->tempDirectory
                        : EngineTempDirectory();
  const size_t dl = std::strlen(dir);
  const char* sep = dl > 0 && (dir[dl - 1] == '/' || dir[dl - 1] == '\\') ? "" : "/";
  for (long k = 0; k < kSpillNames; ++k) {
    char name[64];
    if (k == 0) {
      std::snprintf(name, sizeof name, "$MIME_PART");
    } else {
      std::snprintf(name, sizeof name, "$MIME_PART_%ld", k);
    }
    char path[sizeof out->spillPath];
    const int n = std::snprintf(path, sizeof path, "%s%s%s", dir, sep, name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) break;
    // A new file only, never one that exists (nor a link), readable by its
    // owner alone.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      // Only a taken name is worth another try; a different error, such as a missing directory,
      // would meet the next names too.
      if (errno == EEXIST) continue;
      break;
    }
    // From here the stream owns the descriptor, so the later failure path closes only the stream,
    // while a failed fdopen leaves the descriptor to be closed by hand.
    FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
      ::close(fd);
      ::unlink(path);
      break;
    }
    if (out->used > 0 && std::fwrite(out->buffer, 1, out->used, f) != out->used) {
      std::fclose(f);
      ::unlink(path);
      break;
    }
    out->file = f;
    std::snprintf(out->spillName, sizeof out->spillName, "%s", name);
    std::snprintf(out->spillPath, sizeof out->spillPath, "%s", path);
    // The buffer now names the file.
    const size_t nl = std::strlen(name);
    // The strict comparison leaves room for the terminating zero, which is copied but not counted
    // in used.
    if (nl < out->capacity) {
      std::memcpy(out->buffer, name, nl + 1);
      out->used = static_cast<DWORD>(nl);
    } else {
      out->used = 0;
    }
    return;
  }
  TaskLogMessage("HTML output: no spill file could be created in %s", 257, dir);
  // A nonzero status makes PutHTMLOutputByte ignore what follows, so the printer can run on
  // without checking for errors itself.
  out->status = 257;
}

void PutAscii(HTMLOutputBuffer* out, const char* text) {
  for (; *text != '\0'; ++text) PutHTMLOutputByte(static_cast<BYTE>(*text), out);
}

void PutReference(HTMLOutputBuffer* out, unsigned int c) {
  char text[16];
  std::snprintf(text, sizeof text, "&#%u;", c);
  PutAscii(out, text);
}

// ISO-2022 and Mac output through ICU: a character the set lacks is written
// as a numeric reference.
void PutConverted(HTMLOutputBuffer* out, unsigned int c) {
  UErrorCode err = U_ZERO_ERROR;
  // The converter is opened at the first character that needs it and kept in the buffer, because
  // ISO-2022 output depends on the character set selected by earlier characters.
  // CloseHTMLOutputBuffer releases it.
  if (out->converter == nullptr) {
    out->converter =
        ucnv_open(out->encoding == kHtmlEncMac ? "macintosh" : "ISO-2022-JP-2", &err);
    if (U_FAILURE(err)) {
      out->converter = nullptr;
      if (c < 128) {
        PutHTMLOutputByte(static_cast<BYTE>(c), out);
      } else {
        PutReference(out, c);
      }
      return;
    }
    // ICU would otherwise put a substitute character in place of one the set lacks; stopping with
    // an error is what lets the code below write a reference instead.
    ucnv_setFromUCallBack(static_cast<UConverter*>(out->converter), UCNV_FROM_U_CALLBACK_STOP,
                          nullptr, nullptr, nullptr, &err);
  }
  UChar units[2];
  int32_t count = 0;
  // ICU takes UTF-16, so a code point above 0xFFFF becomes a surrogate pair: 0x1F600 less 0x10000
  // is 0xF600, which gives 0xD83D and 0xDE00.
  if (c >= 0x10000) {
    units[0] = static_cast<UChar>(0xD800 + ((c - 0x10000) >> 10));
    units[1] = static_cast<UChar>(0xDC00 + ((c - 0x10000) & 0x3FF));
    count = 2;
  } else {
    units[0] = static_cast<UChar>(c);
    count = 1;
  }
  char bytes[32];
  char* target = bytes;
  const UChar* source = units;
  err = U_ZERO_ERROR;
  ucnv_fromUnicode(static_cast<UConverter*>(out->converter), &target, bytes + sizeof bytes,
                   &source, units + count, nullptr, 0, &err);
  if (U_FAILURE(err)) {
    ucnv_resetFromUnicode(static_cast<UConverter*>(out->converter));
    PutReference(out, c);
    return;
  }
  for (char* p = bytes; p < target; ++p) PutHTMLOutputByte(static_cast<BYTE>(*p), out);
}

}  // namespace

// Returns null, with the struct untouched, when there is no usable buffer. The memory stays the
// caller's, and the encoding is not set here.
HTMLOutputBuffer* InitHTMLOutputBuffer(HTMLOutputBuffer* out, char* buffer, DWORD capacity) {
  if (out == nullptr || buffer == nullptr || capacity == 0) return nullptr;
  out->file = nullptr;
  out->buffer = buffer;
  out->capacity = capacity;
  out->used = 0;
  out->status = 0;
  out->spillName[0] = '\0';
  out->spillPath[0] = '\0';
  out->converter = nullptr;
  return out;
}

// The sink for every byte of output. No terminating zero is added to text that stays in memory, so
// used is its length.
void PutHTMLOutputByte(BYTE b, HTMLOutputBuffer* out) {
  if (out->status != 0) return;
  if (out->file != nullptr) {
    if (std::fputc(b, out->file) == EOF) out->status = 257;
    return;
  }
  if (out->buffer == nullptr || out->capacity == 0) return;
  out->buffer[out->used++] = static_cast<char>(b);
  // The spill comes while one byte is still free, so the store above cannot run past the end: with
  // a capacity of 4096 it happens right after byte 4095 is stored.
  if (out->used + 1 >= out->capacity) Spill(out);
}

// Encodes one code point for the output's encoding. In UTF-8, 0x20AC takes the three-byte branch
// and gives E2 82 AC; a value above 0x10FFFF writes nothing there. The single-byte encodings fall
// back to a numeric reference, so 0x20AC becomes "&#8364;" in them.
void WriteHTMLChar(unsigned int c, HTMLOutputBuffer* out) {
  switch (out->encoding) {
    case kHtmlEncUtf8:
      if (c < 0x80) {
        PutHTMLOutputByte(static_cast<BYTE>(c), out);
      } else if (c < 0x800) {
        PutHTMLOutputByte(static_cast<BYTE>(0xC0 | (c >> 6)), out);
        PutHTMLOutputByte(static_cast<BYTE>(0x80 | (c & 0x3F)), out);
      } else if (c < 0x10000) {
        PutHTMLOutputByte(static_cast<BYTE>(0xE0 | (c >> 12)), out);
        PutHTMLOutputByte(static_cast<BYTE>(0x80 | ((c >> 6) & 0x3F)), out);
        PutHTMLOutputByte(static_cast<BYTE>(0x80 | (c & 0x3F)), out);
      } else if (c <= 0x10FFFF) {
        PutHTMLOutputByte(static_cast<BYTE>(0xF0 | (c >> 18)), out);
        PutHTMLOutputByte(static_cast<BYTE>(0x80 | ((c >> 12) & 0x3F)), out);
        PutHTMLOutputByte(static_cast<BYTE>(0x80 | ((c >> 6) & 0x3F)), out);
        PutHTMLOutputByte(static_cast<BYTE>(0x80 | (c & 0x3F)), out);
      }
      return;
    case kHtmlEncRaw:
    case kHtmlEncLatin1:
      if (c < 0x100) {
        PutHTMLOutputByte(static_cast<BYTE>(c), out);
      } else {
        PutReference(out, c);
      }
      return;
    case kHtmlEncAscii:
      if (c < 0x80) {
        PutHTMLOutputByte(static_cast<BYTE>(c), out);
      } else {
        PutReference(out, c);
      }
      return;
    default:
      // Mac Roman shares its lower half with ASCII, so those characters need no converter; in the
      // other encodings that arrive here even ASCII goes through it.
      if (c < 0x80 && out->encoding == kHtmlEncMac) {
        PutHTMLOutputByte(static_cast<BYTE>(c), out);
      } else {
        PutConverted(out, c);
      }
      return;
  }
}

// Ends the output and returns its status. The converter is finished before the file is closed,
// since its last bytes go through PutHTMLOutputByte and may land in the file or even cause the
// spill. A second call finds both pointers null and just returns the status again.
STATUS CloseHTMLOutputBuffer(HTMLOutputBuffer* out) {
  if (out == nullptr) return 0;
  if (out->converter != nullptr) {
    // The ISO-2022 shift back to ASCII at the end.
    auto* cv = static_cast<UConverter*>(out->converter);
    char bytes[32];
    char* target = bytes;
    const UChar* source = nullptr;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_fromUnicode(cv, &target, bytes + sizeof bytes, &source, nullptr, nullptr, 1, &err);
    out->converter = nullptr;
    for (char* p = bytes; U_SUCCESS(err) && p < target; ++p) PutHTMLOutputByte(static_cast<BYTE>(*p), out);
    ucnv_close(cv);
  }
  if (out->file != nullptr) {
    // Buffered bytes may fail to reach the disk only now, so flushing and closing are both checked
    // as well as the earlier writes.
    if (std::fflush(out->file) != 0 || std::ferror(out->file)) out->status = 257;
    if (std::fclose(out->file) != 0) out->status = 257;
    out->file = nullptr;
  }
  return out->status;
}

// ---------------------------------------------------------------------------
// The printer.

namespace {

using namespace html_model;

const char kXhtmlDoctype[] =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">";

// The next code point of UTF-8 text (the copy holds valid UTF-8: libtidy
// decoded the input itself).
unsigned int NextCode(const char* s, size_t n, size_t* at) {
  const auto b = static_cast<unsigned char>(s[(*at)++]);
  if (b < 0x80) return b;
  const int need = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  if (need == 0) return 0xFFFD;
  // The shift trims the mask to the lead byte's payload: 0x1F for one following byte, 0x0F for
  // two, 0x07 for three.
  unsigned int v = b & (0x3F >> need);
  for (int k = 0; k < need; ++k) {
    if (*at >= n || (static_cast<unsigned char>(s[*at]) & 0xC0) != 0x80) return 0xFFFD;
    v = (v << 6) | (static_cast<unsigned char>(s[(*at)++]) & 0x3F);
  }
  return v;
}

// Characters no HTML reader takes: control characters other than white
// space are dropped, non-characters become U+FFFD.
bool Printable(unsigned int* c) {
  if (*c == '\t' || *c == '\n') return true;
  if (*c == '\r') return false;
  if (*c < 0x20 || (*c >= 0x7F && *c < 0xA0)) return false;
  // The mask test catches the last two code points of each plane, such as 0xFFFE and 0x1FFFF.
  if ((*c >= 0xFDD0 && *c <= 0xFDEF) || (*c & 0xFFFE) == 0xFFFE || (*c >= 0xD800 && *c <= 0xDFFF) ||
      *c > 0x10FFFF)
    *c = 0xFFFD;
  return true;
}

// Names are written without escaping, so a name holding a blank, quote, bracket, slash or equals
// sign would change how the tag is read. Attributes leaves such an attribute out altogether.
bool ValidAttrName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c <= ' ' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '/' || c == '=' ||
        c == 0x7F)
      return false;
  }
  return true;
}

class Printer {
 public:
  Printer(const HtmlDocument* doc, HTMLOutputBuffer* out)
      : doc_(doc), out_(out), xhtml_(CleanerOptions.outputXhtml != 0 || doc->xml != 0) {}

  // Walks the subtree in document order by its links, without recursion, so deep nesting does not
  // use up the stack. Each node gets one Open and one Close, even when Open refused its children;
  // the two must therefore agree on which counters they change. Climbing stops at top, whose
  // siblings are not printed.
  void Print(const HtmlNode* top) {
    const HtmlNode* n = top;
    bool into = Open(n);
    for (;;) {
      if (into && n->first != nullptr) {
        n = n->first;
        into = Open(n);
        continue;
      }
      for (;;) {
        Close(n);
        if (n == top) return;
        if (n->next != nullptr) {
          n = n->next;
          into = Open(n);
          break;
        }
        n = n->parent;
      }
    }
  }

  // Text written as it stands after the body's start tag.
  void SetAfterBodyStart(const char* text) { after_body_ = text; }

  void Doctype() {
    // An XML document keeps its own doctype, which Open writes from the tree's node.
    if (doc_->xml) return;
    Ascii(xhtml_ ? kXhtmlDoctype : "<!DOCTYPE html>");
    Newline();
  }

 private:
  // Keeps column_ in step with the output; Newline and the wrapping in Text rely on it.
  void Byte(char c) {
    PutHTMLOutputByte(static_cast<BYTE>(c), out_);
    column_ = c == '\n' ? 0 : column_ + 1;
  }
  void Ascii(const char* s) {
    for (; *s != '\0'; ++s) Byte(*s);
  }
  void Char(unsigned int c) {
    if (c < 0x80) {
      Byte(static_cast<char>(c));
      return;
    }
    WriteHTMLChar(c, out_);
    ++column_;
  }
  void Newline() {
    // Does nothing at the start of a line, so blocks that open or close next to each other produce
    // no blank lines.
    if (column_ > 0) Byte('\n');
  }
  void Indent() {
    if (CleanerOptions.indent == 0) return;
    const int spaces = depth_ * (CleanerOptions.indentSpaces > 0 ? CleanerOptions.indentSpaces : 2);
    for (int i = 0; i < spaces && i < 200; ++i) Byte(' ');
  }
  void Name(const char* name) {
    // XHTML names are case-sensitive and lower case, so the upper-case option applies to HTML
    // alone.
    const bool upper = CleanerOptions.upperTags != 0 && !xhtml_;
    for (const char* p = name; *p != '\0'; ++p) {
      char c = *p;
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      Byte(c);
    }
  }

  // Text with the escapes of its place: in_attr also escapes the quote.
  void Text(const char* s, size_t n, bool in_attr, bool wrap) {
    size_t at = 0;
    const int margin = CleanerOptions.wrap;
    while (at < n) {
      unsigned int c = NextCode(s, n, &at);
      if (!Printable(&c)) continue;
      switch (c) {
        case '&': Ascii("&amp;"); break;
        case '<': Ascii("&lt;"); break;
        case '>': Ascii("&gt;"); break;
        case '"':
          if (in_attr) {
            Ascii("&quot;");
          } else {
            Byte('"');
          }
          break;
        case 0xA0: Ascii(CleanerOptions.numericEntities ? "&#160;" : "&nbsp;"); break;
        case ' ':
          // A line breaks only at a blank, which the line feed replaces, so words stay whole and a
          // line may pass the margin. With a margin of 68 and a word ending at column 75, the next
          // blank becomes the break.
          if (wrap && margin > 0 && column_ >= margin) {
            Byte('\n');
          } else {
            Byte(' ');
          }
          break;
        default: Char(c); break;
      }
    }
  }

  // Content of script, style and the other raw-text elements: as it is,
  // except that nothing in it may end or reopen the element early.
  void RawText(const HtmlNode* element) {
    const size_t nl = std::strlen(element->name);
    for (const HtmlNode* c = element->first; c != nullptr; c = c->next) {
      if (c->kind != HtmlNodeKind::kText && c->kind != HtmlNodeKind::kCData &&
          c->kind != HtmlNodeKind::kComment)
        continue;
      // An XML reader resolves references inside script and style too, so the ordinary escapes are
      // correct there, whereas an HTML reader would take them literally.
      if (xhtml_) {
        Text(c->text, c->textLength, false, false);
        continue;
      }
      const char* s = c->text;
      const size_t n = c->textLength;
      if (c->kind == HtmlNodeKind::kComment) Ascii("<!--");
      size_t at = 0;
      while (at < n) {
        // A backslash goes in after the "<" of the element's own end tag or of "<script":
        // "</script>" becomes "<\/script>", which a script string still reads as the same text.
        // Only the "<" is consumed, and the length checks keep the comparisons inside the text.
        if (s[at] == '<' && at + 1 < n &&
            ((s[at + 1] == '/' && at + 2 + nl <= n && strncasecmp(s + at + 2, element->name, nl) == 0) ||
             (at + 7 <= n && strncasecmp(s + at + 1, "script", 6) == 0))) {
          Ascii("<\\");
          ++at;
          continue;
        }
        unsigned int ch = NextCode(s, n, &at);
        if (!Printable(&ch)) continue;
        Char(ch);
      }
      if (c->kind == HtmlNodeKind::kComment) Ascii("-->");
    }
  }

  // A comment's text, made so that it cannot end early or break the markup.
  void CommentText(const char* s, size_t n) {
    size_t at = 0;
    char last = 0;
    // HTML ends a comment at once when its text starts with ">" or "->", so a blank goes in front.
    if (n > 0 && (s[0] == '>' || (s[0] == '-' && (n == 1 || s[1] == '>')))) Byte(' ');
    while (at < n) {
      unsigned int c = NextCode(s, n, &at);
      if (!Printable(&c)) continue;
      // Splits double hyphens: "a--b-" comes out as "a- -b- ". A dropped control character leaves
      // last alone, so hyphens on both sides of it are split as well.
      if (c == '-' && last == '-') Byte(' ');
      Char(c);
      last = static_cast<char>(c < 0x80 ? c : 0);
    }
    if (last == '-') Byte(' ');
  }

  void Attributes(const HtmlNode* n) {
    for (const HtmlAttr* a = n->attrs; a != nullptr; a = a->next) {
      if (!ValidAttrName(a->name)) continue;
      Byte(' ');
      Ascii(a->name);
      // HTML allows a bare name such as checked; XHTML needs a value, so the name is repeated as
      // checked="checked".
      if (a->value == nullptr && !xhtml_) continue;
      Ascii("=\"");
      const char* v = a->value != nullptr ? a->value : a->name;
      Text(v, std::strlen(v), true, false);
      Byte('"');
    }
    // Adds the namespace that XHTML requires on the html element, unless the document already
    // carries one.
    if (xhtml_ && !doc_->xml && HtmlNodeIs(n, "html") && FindHtmlAttr(n, "xmlns") == nullptr) {
      Ascii(" xmlns=\"http://www.w3.org/1999/xhtml\"");
    }
  }

  // Writes what comes before a node's children and returns true if Print should go down into them.
  // Nodes other than the root and elements are written completely here.
  bool Open(const HtmlNode* n) {
    switch (n->kind) {
      case HtmlNodeKind::kRoot:
        return true;
      case HtmlNodeKind::kText:
        Text(n->text, n->textLength, false, pre_ == 0);
        return false;
      case HtmlNodeKind::kComment:
        Ascii("<!--");
        CommentText(n->text, n->textLength);
        Ascii("-->");
        return false;
      case HtmlNodeKind::kCData:
        if (xhtml_) {
          Ascii("<![CDATA[");
          // "]]>" inside splits into two sections.
          for (size_t i = 0; i < n->textLength; ++i) {
            if (i + 2 < n->textLength && std::strncmp(n->text + i, "]]>", 3) == 0) {
              // Puts "]]" at the end of one section and ">" at the start of the next, so neither
              // holds the closing mark. The step of two plus the loop's own skips the three
              // characters.
              Ascii("]]]]><![CDATA[>");
              i += 2;
              continue;
            }
            Byte(n->text[i]);
          }
          Ascii("]]>");
        } else {
          Text(n->text, n->textLength, false, false);
        }
        return false;
      case HtmlNodeKind::kDocType:
        if (doc_->xml) {
          Ascii("<!DOCTYPE ");
          CommentText(n->text, n->textLength);
          Byte('>');
          Newline();
        }
        return false;  // documents get the doctype of their output
      case HtmlNodeKind::kXmlDecl:
        if (doc_->xml) {
          Ascii("<?xml");
          Attributes(n);
          Ascii("?>");
          Newline();
        }
        return false;
      case HtmlNodeKind::kProcIns:
      case HtmlNodeKind::kAsp:
      case HtmlNodeKind::kJste:
      case HtmlNodeKind::kPhp:
      case HtmlNodeKind::kSection:
        if (xhtml_ && n->kind == HtmlNodeKind::kProcIns) {
          Ascii("<?");
          CommentText(n->text, n->textLength);
          Ascii("?>");
        } else {
          // What an HTML reader makes of them anyway: a comment.
          Ascii("<!--");
          CommentText(n->text, n->textLength);
          Ascii("-->");
        }
        return false;
      case HtmlNodeKind::kElement:
        break;
    }
    const DWORD model = n->model;
    // Inside preformatted text added line breaks and blanks would be visible, so layout is
    // suspended while pre_ is above zero.
    if ((model & kBlock) != 0 && pre_ == 0) {
      Newline();
      Indent();
    }
    Byte('<');
    Name(n->name);
    Attributes(n);
    // In an XML document an element without children is written in the short form, whatever its
    // model says. Close repeats this test and must stay the same.
    const bool empty = (model & kEmpty) != 0 || (doc_->xml && n->first == nullptr);
    if (empty && xhtml_) {
      Ascii(" />");
      return false;
    }
    Byte('>');
    if (after_body_ != nullptr && HtmlNodeIs(n, "body")) {
      Ascii(after_body_);
      // Cleared after use, so a second body element does not get the text again.
      after_body_ = nullptr;
    }
    // Counted before the early returns below, because Close lowers pre_ by the same flag even for
    // elements whose children were not walked.
    if ((model & kPre) != 0) ++pre_;
    if ((model & kRawText) != 0) {
      RawText(n);
      return false;
    }
    if ((model & kEscapable) != 0) {
      for (const HtmlNode* c = n->first; c != nullptr; c = c->next) {
        if (c->kind == HtmlNodeKind::kText) Text(c->text, c->textLength, false, false);
      }
      return false;
    }
    if (empty) return false;
    // Only reached when the children are to be walked; had_children in Close mirrors these
    // conditions to undo it.
    ++depth_;
    return true;
  }

  void Close(const HtmlNode* n) {
    if (n->kind != HtmlNodeKind::kElement) return;
    const DWORD model = n->model;
    const bool empty = (model & kEmpty) != 0 || (doc_->xml && n->first == nullptr);
    if (empty && xhtml_) return;
    if ((model & kPre) != 0 && pre_ > 0) --pre_;
    const bool had_children = !empty && (model & (kRawText | kEscapable)) == 0;
    // Lowered before the indent below, so the end tag lines up with its start tag.
    if (had_children && depth_ > 0) --depth_;
    // An element that is kEmpty but not kVoid passes this test, so in HTML it can still get an end
    // tag.
    if ((model & kVoid) != 0 && !xhtml_) return;
    if ((model & kOptionalEnd) != 0 && CleanerOptions.hideEndTags != 0 && !xhtml_) return;
    // Raw text is left out because a line break here would become part of the script or style.
    if ((model & kBlock) != 0 && pre_ == 0 && n->first != nullptr && (model & kRawText) == 0 &&
        CleanerOptions.indent != 0) {
      Newline();
      Indent();
    }
    Ascii("</");
    Name(n->name);
    Byte('>');
    if ((model & kBlock) != 0 && pre_ == 0) Newline();
  }

  const HtmlDocument* doc_;
  HTMLOutputBuffer* out_;
  bool xhtml_;
  int depth_ = 0;
  int pre_ = 0;
  int column_ = 0;
  const char* after_body_ = nullptr;
};

}  // namespace

// Prints one subtree with a fresh Printer, so depth and column start at zero, and without a
// doctype. The buffer stays open for more output; closing it is up to the caller.
void PrintHtmlNode(const HtmlDocument* doc, const HtmlNode* node, HTMLOutputBuffer* out) {
  if (doc == nullptr || node == nullptr || out == nullptr) return;
  Printer(doc, out).Print(node);
}

void PrintHtmlDocument(const HtmlDocument* doc, HTMLOutputBuffer* out,
                       const char* after_body_start) {
  if (doc == nullptr || doc->root == nullptr || out == nullptr) return;
  Printer p(doc, out);
  p.SetAfterBodyStart(after_body_start);
  bool content = false;
  // The doctype is written only if the top level holds an element; a document of bare text or
  // comments goes out without one.
  for (const HtmlNode* n = doc->root->first; n != nullptr; n = n->next) {
    if (n->kind == HtmlNodeKind::kElement) content = true;
  }
  if (content) p.Doctype();
  // One Printer serves the top-level nodes, so its column and the pending body text carry over
  // from one to the next.
  for (const HtmlNode* n = doc->root->first; n != nullptr; n = n->next) p.Print(n);
}

namespace {

// The printer of a MIME container's HTML part, in the cleaner's current
// output encoding.
STATUS PrintMimeHtmlPart(const void* document, const char* after_body_start, MimeHtmlOutput* mo) {
  HTMLOutputBuffer out;
  if (InitHTMLOutputBuffer(&out, mo->buffer, mo->capacity) == nullptr) return 257;
  out.encoding = CleanerOptions.encoding;
  PrintHtmlDocument(static_cast<const HtmlDocument*>(document), &out, after_body_start);
  // Closing comes before used is read, as it can add bytes or spill. After a spill, used is the
  // length of the file name now in mo->buffer, not of the HTML.
  const STATUS status = CloseHTMLOutputBuffer(&out);
  mo->used = out.used;
  std::snprintf(mo->spillPath, sizeof mo->spillPath, "%s", out.spillPath);
  std::snprintf(mo->spillName, sizeof mo->spillName, "%s", out.spillName);
  // A failed run leaves no partial file behind; the path is empty if nothing was spilled. The
  // stream is already closed at this point.
  if (status != 0 && mo->spillPath[0] != '\0') std::remove(mo->spillPath);
  return status;
}

// Installed when the cleaner is part of the program: a document can only
// reach a record list through it.
const bool kMimePrinterInstalled = (SetMimeHtmlPrinter(PrintMimeHtmlPart), true);

}  // namespace

}  // namespace qv
