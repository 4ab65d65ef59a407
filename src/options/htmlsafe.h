// The cleaner's safe profile: a parsed page that came from outside (mail as
// it arrived from the Internet) made fit to be opened in a browser. Nothing
// that runs script or leaves the page on its own is kept; the text, tables,
// pictures (cid: and data:image) and ordinary links stay as they are.
#pragma once
#include <cstddef>
#include <string>

#include "options/htmlclean.h"

namespace qv {

// Removes from the tree: script-capable elements with their content
// (script, iframe, frame, frameset, object, embed, applet, base, svg, math,
// portal, isindex, param), meta elements that act (refresh, cookies, Link
// headers), forms (their content kept), every on*
// attribute and srcdoc, every attribute whose value is a javascript:,
// vbscript: or non-picture data: URL (entity-encoded, mixed case, blanks or
// control characters inside it included), style attributes and style
// elements whose CSS holds expression(), a script URL or a binding,
// conditional comments ("<!--[if IE]>") holding any of these, and processing
// instructions and server code outside raw-text elements. Returns
// how many pieces it removed (0: the page was safe as it stood).
size_t MakeHtmlTreeSafe(HtmlDocument* doc);

// 1 when the value names a URL that runs script or a page of its own when
// followed or loaded (javascript:, vbscript:, livescript:, data: but for a
// raster picture), read as a browser reads it: character references
// decoded, blanks and control characters ignored, case ignored.
bool IsScriptUrl(const char* value);
// 1 when the CSS text can run script or fetch one (expression(),
// javascript:/vbscript: URLs, -moz-binding, behavior), read as a browser
// reads it: comments left out, escapes decoded, case ignored.
bool IsScriptCss(const char* css, size_t length);

struct HTMLOutputBuffer;
// Closes the printer's output and appends what it printed to *text: the
// used part of buffer (the buffer the output was started on), or the spill
// file's content when the output outgrew it (the spill file is removed).
// Returns the printer's status, 257 when the spill file cannot be read.
STATUS CloseHTMLOutputInto(HTMLOutputBuffer* out, const char* buffer, std::string* text);

// The document printed as UTF-8 HTML into *page (a page larger than the
// printer's buffer goes through its spill file). Returns the printer's status.
STATUS PrintHtmlDocumentToString(const HtmlDocument* doc, std::string* page,
                                 const char* after_body_start = nullptr);

}  // namespace qv
