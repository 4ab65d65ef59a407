// Pass-through HTML in an EPUB page: the page is XML, so the run's markup,
// which the document holds as any author or mail wrote it, is parsed and
// printed by the cleaner as XHTML (numeric character references, every
// element closed) and made safe (nothing that runs script); markup the
// cleaner refuses is written as escaped text, with a log line, so that
// nothing of it is lost and the page stays XML.
#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "options/htmlclean.h"
#include "options/htmlsafe.h"
#include "options/text.h"
#include "platform/cset.h"
#include "platform/status.h"
#include "platform/task.h"
#include "render/frame.h"
#include "render/render_output.h"
#include "render/sink/sink.h"
#include "session/xmlprops.h"

namespace qv {
namespace {

// Bytes written between two flush checks.
constexpr DWORD kWritePiece = 256;
// The cleaner's options: XHTML out, numeric references, the text as UTF-8.
constexpr char kCleanerOptions[] = "asxhtml numeric Charset=utf-8";
// The printer's first buffer; a larger page spills and is read back.
constexpr DWORD kPrintBuffer = 1u << 20;

void WritePieces(XMLProperties* p, const char* text, size_t n) {
  for (size_t at = 0; at < n && p->output_status == 0; at += kWritePiece) {
    const size_t piece = n - at < kWritePiece ? n - at : kWritePiece;
    if (!OutBytes(p, text + at, static_cast<DWORD>(piece))) return;
    FlushOutputWhenDue(p);
  }
}

// The run's LMBCS text as escaped text: markup characters and bytes XML
// cannot hold written as references or "?", characters of two or more
// bytes copied.
void WriteEscaped(XMLProperties* p, const std::string& lmbcs) {
  const CSETINFO* native = CsetGetNative();
  const auto* t = reinterpret_cast<const BYTE*>(lmbcs.data());
  const DWORD n = static_cast<DWORD>(lmbcs.size());
  std::string out;
  for (DWORD i = 0; i < n;) {
    DWORD length = 1;
    if (CsetBytesForChars(native, t + i, 1, &length, n - i) != NOERROR || length == 0) length = 1;
    if (length > n - i) length = n - i;
    if (length > 1) {
      out.append(lmbcs, i, length);
    } else {
      const char c = lmbcs[i];
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
          out += static_cast<BYTE>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n' ? '?' : c;
          break;
      }
    }
    i += length;
  }
  WritePieces(p, out.data(), out.size());
}

bool Printed(const HtmlDocument* doc, const HtmlNode* node, std::string* text) {
  std::string buffer(kPrintBuffer, '\0');
  HTMLOutputBuffer out;
  InitHTMLOutputBuffer(&out, buffer.data(), kPrintBuffer);
  // Every character beyond ASCII as a numeric reference: the text is the
  // same in the page whatever its character set.
  out.encoding = kHtmlEncAscii;
  for (const HtmlNode* c = node->first; c != nullptr; c = c->next) {
    if (HtmlNodeIs(c, "title") || HtmlNodeIs(c, "meta")) continue;
    PrintHtmlNode(doc, c, &out);
  }
  return CloseHTMLOutputInto(&out, buffer.data(), text) == 0;
}

}  // namespace

void WritePassthruXhtml(XMLProperties* p, const std::string& lmbcs) {
  if (lmbcs.empty() || p->output_status != 0) return;
  std::string utf8(lmbcs.size() * 3 + 1, '\0');
  const DWORD n = TranslateFromLmbcsBytes(p->session, lmbcs.data(),
                                          static_cast<DWORD>(lmbcs.size()), utf8.data(),
                                          static_cast<DWORD>(utf8.size()), CSET_UTF8);
  utf8.resize(n);
  HTMLImportContext ctx;
  ctx.session = p->session;
  STATUS status = n == 0 ? 259 : CleanHTMLText(utf8.data(), n, kCleanerOptions, nullptr, &ctx,
                                               nullptr);
  std::string xhtml;
  if (status == 0 && ctx.document != nullptr) {
    MakeHtmlTreeSafe(ctx.document);
    HtmlNode* head = FindHtmlElement(ctx.document->root, "head");
    HtmlNode* body = FindHtmlElement(ctx.document->root, "body");
    if ((head != nullptr && !Printed(ctx.document, head, &xhtml)) ||
        (body != nullptr && !Printed(ctx.document, body, &xhtml)))
      status = 257;
  } else if (status == 0) {
    status = 257;
  }
  ReleaseHtmlImportContext(&ctx);
  if (status != 0) {
    TaskLogMessage("EPUB page: pass-through HTML the cleaner refuses (status %d) is written as "
                   "text",
                   0, static_cast<int>(status));
    WriteEscaped(p, lmbcs);
    return;
  }
  WritePieces(p, xhtml.data(), xhtml.size());
}

}  // namespace qv
