// The part heads the task hands the MIME writer, as PartHead values
// written in the output's forms (media/part_head.h): the task says what a
// part is, the forms say how its head reads in a file or in the note.
#include <string>

#include "media/part_head.h"
#include "server/note_work.h"

namespace qv {
namespace {

constexpr char kQuotedPrintable[] = "quoted-printable";
constexpr char kInline[] = "inline";
constexpr char kMessage[] = "message/rfc822";

std::string Lines(HeadKind kind, HeadOutput output, const PartHead& head) {
  return PartHeadLines(kind, output, head, HeadNewline(output));
}

}  // namespace

std::string HtmlPartHead(HeadOutput output, const char* charset, bool quoted_printable) {
  // Asked for every note with one of a few character sets: the last head
  // made is kept and handed out again while its arguments stay the same.
  struct Made {
    bool made = false;
    HeadOutput output = HeadOutput::kFile;
    std::string charset;
    bool quoted_printable = false;
    std::string text;
  };
  thread_local Made last;
  if (last.made && last.output == output && last.quoted_printable == quoted_printable &&
      last.charset == charset)
    return last.text;
  PartHead head;
  head.type = "text/html";
  head.charset = charset;
  if (quoted_printable)
    head.encoding = kQuotedPrintable;
  else
    head.disposition = kInline;
  last.text = Lines(HeadKind::kBodyHead, output, head);
  last.output = output;
  last.charset = charset;
  last.quoted_printable = quoted_printable;
  last.made = true;
  return last.text;
}

std::string PlainPartHead(HeadOutput output, const char* charset, bool quoted_printable) {
  PartHead head;
  head.type = "text/plain";
  head.charset = charset;
  if (!quoted_printable) {
    head.disposition = kInline;
    return Lines(HeadKind::kBodyHead, output, head);
  }
  head.encoding = kQuotedPrintable;
  return Lines(HeadKind::kQuotedBodyHead, output, head);
}

std::string PlainBodyHead(HeadOutput output, const char* charset, bool quoted_printable) {
  PartHead head;
  head.type = "text/plain";
  head.charset = charset;
  if (quoted_printable) head.encodingFirst = kQuotedPrintable;
  return Lines(HeadKind::kBodyHead, output, head);
}

std::string JournalReportHead(HeadOutput output, const char* charset) {
  PartHead head;
  head.type = "text/plain";
  head.charset = charset;
  head.encoding = "7bit";
  return Lines(HeadKind::kQuotedBodyHead, output, head);
}

std::string JournaledMessageHead(HeadOutput output, const char* charset, bool mime_note,
                                 bool quoted_charset, const char* name) {
  PartHead head;
  head.type = kMessage;
  head.charset = charset;
  if (name != nullptr) {
    head.name = name;
    head.filename = name;
    head.disposition = "attachment";
  }
  // A note already in MIME names its transfer encoding only when it is an
  // attachment; rich text always does.
  if (!mime_note || name != nullptr) head.encoding = "8bit";
  const HeadKind kind = mime_note         ? HeadKind::kMimeMessageHead
                        : quoted_charset ? HeadKind::kQuotedRichMessageHead
                                         : HeadKind::kRichMessageHead;
  return Lines(kind, output, head);
}

}  // namespace qv
