// The HTML page of a message from outside, made safe for a web archive.
#include "media/mime_safe_page.h"

#include <strings.h>

#include "core/status_codes.h"
#include "media/mime_import.h"
#include "options/htmlclean.h"
#include "options/htmlsafe.h"
#include "options/text.h"
#include "platform/cset.h"
#include "platform/status.h"

namespace qv {

namespace {

// Every meta element that names a character set names UTF-8, the one the
// page is printed in.
void DeclareUtf8(HtmlDocument* doc) {
  for (HtmlNode* n = doc->root->first; n != nullptr; n = NextHtmlNode(n, doc->root)) {
    if (!HtmlNodeIs(n, "meta")) continue;
    const HtmlAttr* equiv = FindHtmlAttr(n, "http-equiv");
    // Only an existing charset attribute is rewritten; none is added to other meta elements.
    if (FindHtmlAttr(n, "charset") != nullptr) SetHtmlAttr(doc, n, "charset", "utf-8");
    if (equiv != nullptr && equiv->value != nullptr && strcasecmp(equiv->value, "content-type") == 0)
      SetHtmlAttr(doc, n, "content", "text/html; charset=utf-8");
  }
}

}  // namespace

STATUS SafeMimePage(LSXLsiSession* session, NOTEHANDLE note, const char* item_name, std::string* page) {
  page->clear();
  char* text = nullptr;
  DWORD length = 0;
  int utf8 = 1;
  STATUS status = ImportMimeText(note, item_name, "text/html", 1, &text, &length, &utf8, 0);
  if (status == kStatusBadArgument) return NOERROR;  // no text part
  if (status != NOERROR) return status;
  // Copied with its length, so the imported buffer can be freed at once and NUL bytes survive.
  std::string html = text != nullptr ? std::string(text, length) : std::string();
  delete[] text;
  if (!utf8) {
    // Room for three UTF-8 bytes per LMBCS byte and one more: 100 bytes get 301. The resize below
    // cuts it to the count returned.
    std::string converted(html.size() * 3 + 1, '\0');
    const DWORD n = TranslateFromLmbcsBytes(session, html.data(), static_cast<DWORD>(html.size()),
                                            converted.data(), static_cast<DWORD>(converted.size()),
                                            CSET_UTF8);
    converted.resize(n);
    html.swap(converted);
  }
  if (html.empty()) return NOERROR;
  HTMLImportContext ctx;
  ctx.session = session;
  // The text is UTF-8 on either path by now, which is what the option tells the cleaner.
  status = CleanHTMLText(html.data(), static_cast<DWORD>(html.size()), "raw CharEncoding='UTF-8'", nullptr,
                         &ctx, nullptr);
  // A zero result means nothing was removed, so page stays empty and the caller can use the stored
  // part.
  if (status == NOERROR && ctx.document != nullptr && MakeHtmlTreeSafe(ctx.document) != 0) {
    DeclareUtf8(ctx.document);
    status = PrintHtmlDocumentToString(ctx.document, page);
    // A failed print may leave part of a page, and a non-empty page would read as a finished one.
    if (status != NOERROR) page->clear();
  }
  // Reached on success and failure alike, after the printing that still needs the context's
  // document.
  ReleaseHtmlImportContext(&ctx);
  return status;
}

}  // namespace qv
