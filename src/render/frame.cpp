// The document frame: default font, global style, links and scripts, the
// script header of the interactive constructs, the end of the head and the
// body start tag.
#include "render/frame.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "VexilRTItem.h"
#include "core/optstring.h"
#include "platform/cset.h"
#include "records/rtitemstate.h"
#include "core/status_codes.h"
#include "render/render_output.h"
#include "render/sink/sink.h"
#include "render/start_tag.h"

namespace qv {
namespace {

// The header clears the buffer behind the cursor up to this many bytes
// before the buffer's end.
constexpr DWORD kHeaderKeptTail = 212;

// Default colours of the tab and caption scripts, in the order of
// XMLProperties::css_colours (caption not selected, caption selected, tab
// not selected background and text, tab selected background and text).
constexpr const char* kDefaultCssColours[6] = {"#c0c0c0", "#f0f0f0", "#e0e0e0",
                                               "#0e0e0e", "#f7f7f7", "#000000"};
constexpr int kCaptionNoSel = 0;
constexpr int kCaptionSel = 1;
constexpr int kTabNoSelBackground = 2;
constexpr int kTabNoSelText = 3;
constexpr int kTabSelBackground = 4;
constexpr int kTabSelText = 5;

// The value of a key among the render's option tokens: true when the key is
// given (its value, possibly empty, in out).
bool TokenValue(const XMLProperties* p, const char* key, char* out) {
  out[0] = '\0';
  return GetTokenOptionValue(p->option_tokens, p->option_token_lengths, p->option_token_count,
                             key, out) != 0;
}

// Appends text unless an earlier write of the frame did not fit (the render
// then ends with that failure).
void Put(XMLProperties* p, const char* text) {
  if (p->output_status == 0) OutText(p, text);
}

bool Given(const char* text) { return text != nullptr && text[0] != '\0'; }

const char* CssColour(const XMLProperties* p, int which) {
  return Given(p->css_colours[which]) ? p->css_colours[which] : kDefaultCssColours[which];
}

// Writes each line with a line feed in front of it.
void Lines(XMLProperties* p, const char* const* lines, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    Put(p, "\n");
    Put(p, lines[i]);
  }
}
template <size_t N>
void Lines(XMLProperties* p, const char* const (&lines)[N]) {
  Lines(p, lines, N);
}

// A line feed, then head + value + tail.
void LineWith(XMLProperties* p, const char* head, const char* value, const char* tail) {
  Put(p, "\n");
  Put(p, head);
  Put(p, value);
  Put(p, tail);
}

constexpr const char* kTabStyle[] = {
    "<style type=\"text/css\">",
    "ul#tabnav {",
    "font: bold 11px verdana, arial, sans-serif;",
    "list-style-type: none;",
    "padding-bottom: 24px;",
    "padding-left: 10px;",
    "border-bottom:none;",
    "margin: 0;",
    "}",
    "ul#tabnav li {",
    "float: left;",
    "height: 21px;",
    "background-color: #cfc;",
    "margin: 2px 2px 0 2px;",
    "border: 1px solid #6c6;",
    "border-bottom:none;",
    "}",
    "body#tab1 li.tab1, body#tab2 li.tab2,",
    "body#tab3 li.tab3, body#tab4 li.tab4 {",
    "border-bottom: 1px solid #fff;",
    "background-color: #fff;",
    "}",
    "body#tab1 li.tab1 a, body#tab2 li.tab2 a,",
    "body#tab3 li.tab3 a, body#tab4 li.tab4 a {",
    "color: #000;",
    "}",
    "",
    "#tabnav a {",
    "float: left;",
    "display: block;",
    "color: #666;",
    "text-decoration: none;",
    "padding: 4px;",
    "}",
    "#tabnav a:hover {",
    "background: #fff;",
    "}",
    "</style>",
};

constexpr const char* kScriptOpen[] = {"<script type=\"text/javascript\">", "<!--"};

// The content block always exists; the marker and the hidden-while-expanded
// title exist only in some forms, so the script looks each one up first.
constexpr const char* kSectionScript[] = {
    "function expandCollapseSection(i){",
    " if (document.getElementById){",
    "  var c=document.getElementById('sctn'+i+'c');",
    "  var m=document.getElementById('sctnc'+i+'c');",
    "  var t=document.getElementById('sctnt'+i+'c');",
    "  if (!c) return;",
    "  if (c.style.display == 'none'){",
    "   c.style.display='block';",
    "   if (m) m.innerHTML='&#x25BC;';",
    "   if (t) t.style.display='none';",
    "  } else {",
    "   c.style.display='none';",
    "   if (m) m.innerHTML='&#x25B6;';",
    "   if (t) t.style.display='inline';",
    " }}",
    "}",
};

constexpr const char* kClickScript[] = {
    "function clickTblForward(numberOfRows, tbl, i){",
    " if (document.getElementById){",
    "  for (f=1;f<numberOfRows+1;f++){",
    "    if ((i==numberOfRows && f==1)||(f == i+1)){",
    "      document.getElementById('ktbl'+tbl+'row'+f).style.display='block';",
    "    } else {",
    "      document.getElementById('ktbl'+tbl+'row'+f).style.display='none';",
    "    }",
    "  }",
    " }",
    "}",
};

constexpr const char* kFormScript[] = {
    "function toEditMode(){",
    "  var disableds = document.querySelectorAll('.domino-field[disabled]');",
    "  for (var i = 0; i < disableds.length; i++) {",
    "    disableds[i].removeAttribute('disabled');",
    "  }",
    "  var readonlys = document.querySelectorAll('.domino-field[readonly]');",
    "  for (var r = 0; r < readonlys.length; r++) {",
    "    readonlys[r].removeAttribute('readonly');",
    "  }",
    "}",
    "function toReadMode(){",
    ("  var enableds = document.querySelectorAll("
     "'input.domino-field,option.domino-field,select.domino-field,fieldset.domino-field');"),
    "  for (var i = 0; i < enableds.length; i++) {",
    "    enableds[i].setAttribute('disabled','disabled');",
    "  }",
    "  var readwrites = document.querySelectorAll('textarea.domino-field');",
    "  for (var r = 0; r < readwrites.length; r++) {",
    "    readwrites[r].setAttribute('readonly','readonly');",
    "  }",
    "}",
    "function loadTormelquisteDesign(){",
    "  if(document.forms[0]){",
    "    if(document.forms[0].getAttribute('method')=='post'){",
    "      toEditMode();",
    "    }",
    "    else{",
    "      toReadMode();",
    "    }",
    "  }",
    "}",
};

constexpr const char* kFormOnload[] = {"window.onload = function(){", "loadTormelquisteDesign();",
                                       "}"};

constexpr const char* kScriptClose[] = {"//-->", "</script>"};

void WriteTabScript(XMLProperties* p) {
  Lines(p, {"function switchTab(numberOfTabs, tbl, i){", " if (document.getElementById){",
            "  for (f=1;f<numberOfTabs+1;f++){",
            "   document.getElementById('ttbl'+tbl+'row'+f).style.display='none';"});
  LineWith(p, "   document.getElementById('t'+tbl+'link'+f).style.background='",
           CssColour(p, kTabNoSelBackground), "';");
  LineWith(p, "   document.getElementById('t'+tbl+'link'+f).style.color='",
           CssColour(p, kTabNoSelText), "';");
  Lines(p, {"  }", "  document.getElementById('ttbl'+tbl+'row'+i).style.display='block';"});
  LineWith(p, "  document.getElementById('t'+tbl+'link'+i).style.background='",
           CssColour(p, kTabSelBackground), "';");
  LineWith(p, "  document.getElementById('t'+tbl+'link'+i).style.color='",
           CssColour(p, kTabSelText), "';");
  Lines(p, {" }", "}"});
}

void WriteCaptionScript(XMLProperties* p) {
  Lines(p, {"function switchCaption(numberOfCaptions, tbl, i){", " if (document.getElementById){",
            "  for (f=1;f<numberOfCaptions+1;f++){",
            "   document.getElementById('ctbl'+tbl+'row'+f).style.display='none';"});
  LineWith(p, "   document.getElementById('ctbl'+tbl+'row'+f).style.background='",
           CssColour(p, kCaptionNoSel), "';");
  Lines(p, {"  }", "  document.getElementById('ctbl'+tbl+'row'+i).style.display='block';"});
  LineWith(p, "  document.getElementById('ctbl'+tbl+'row'+i).style.background='",
           CssColour(p, kCaptionSel), "';");
  Lines(p, {" }", "}"});
}

// One script construct: its replacement header when given, else (unless
// scripts are pseudo) its built-in script inside the one script element.
template <class Write>
void ScriptConstruct(XMLProperties* p, const char* header_key, bool* script_open, Write write) {
  char value[kOptionValueBufferSize];
  if (TokenValue(p, header_key, value)) {
    Put(p, value);
    return;
  }
  if (RenderOptionOn(p, ropt::PseudoJavaScript)) return;
  if (!*script_open) {
    Lines(p, kScriptOpen);
    *script_open = true;
  }
  write(p);
}

// The note a render draws its page from: the note being rendered (a
// collection export may have switched it), else the item's own.
NOTEHANDLE RenderedNote(const XMLProperties* p) {
  if (p->item == nullptr) return NULLHANDLE;
  return p->item->evaluationNoteHandle != 0 ? p->item->evaluationNoteHandle : p->item->noteHandle;
}
NOTEHANDLE ItemNote(const XMLProperties* p) {
  return p->item != nullptr ? p->item->noteHandle : NULLHANDLE;
}

// A bgcolor= value is taken into the single-quoted style attribute only when
// it can neither end the attribute nor start markup.
bool SafeColourValue(const char* value) {
  return value[0] != '\0' && std::strpbrk(value, "<>&'\"") == nullptr;
}

// An AjaxID= value names the division only when it is one plain word that
// cannot end its attribute.
bool SafeAjaxId(const char* value) {
  return value[0] != '\0' && std::strpbrk(value, " \"&'<") == nullptr;
}

NOTEID NoteIdValue(const char* text) {
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return static_cast<NOTEID>(std::strtoul(text + 2, nullptr, 16));
  }
  return static_cast<NOTEID>(std::strtoul(text, nullptr, 10));
}

// url("...") of a URL inside the body's single-quoted style attribute: a
// resource name may hold blanks, quotes or backslashes (escaped for CSS),
// control characters (CSS hex escapes) and the attribute's own specials
// (entities). A long data: URL goes out in pieces with flush checks; it is
// streamed into the body's start tag where the tag is written.
bool StreamCssUrl(void* context, StartTag::ValueStream& out) {
  constexpr std::ptrdiff_t kPiece = 1024;
  const char* url = static_cast<const char*>(context);
  const char* run = url;
  for (const char* c = url;; ++c) {
    const auto ch = static_cast<unsigned char>(*c);
    char hex[8] = {};
    const char* escaped = nullptr;
    switch (ch) {
      case '"': escaped = "\\\""; break;
      case '\\': escaped = "\\\\"; break;
      case '\'': escaped = "&#39;"; break;
      case '&': escaped = "&amp;"; break;
      case '<': escaped = "&lt;"; break;
      case '>': escaped = "&gt;"; break;
      default:
        if ((ch > 0 && ch < 0x20) || ch == 0x7F) {
          std::snprintf(hex, sizeof hex, "\\%x ", ch);
          escaped = hex;
        }
        break;
    }
    if (escaped == nullptr && ch != 0 && c - run < kPiece) continue;
    if (c > run && !out.Put(run, static_cast<size_t>(c - run))) return false;
    if (!out.FlushWhenDue()) return false;
    if (ch == 0) break;
    if (escaped != nullptr) {
      if (!out.Put(escaped, std::strlen(escaped))) return false;
      run = c + 1;
    } else {
      run = c--;  // a full piece: this character starts the next one
    }
  }
  return true;
}

// The note's page background picture as the body's background image, when
// it has one the page can show: added to the body's style attribute being
// written in pieces. The URL (the session's message text) is read when the
// tag is written, right after.
void AddBodyBackground(XMLProperties* p, StartTag& body, NOTEID other) {
  if (RenderBodyBackground(p->session, ItemNote(p), other, p) != 0 && p->session != nullptr) {
    body.ValueMarkup("background-image:url(\"");
    body.ValueStreamed(StreamCssUrl, p->session->messageBuffer);
    body.ValueMarkup("\");background-repeat:no-repeat;background-size:100% 100%;");
  }
}

// The body's start tag with its background colour and, when wanted, its
// background picture. The style is written as an attribute in pieces (not
// as the builder's style): the picture can be a data: URL of megabytes,
// streamed into the output where the tag is written.
void WriteBody(XMLProperties* p, const char* property, const char* colour, bool picture,
               NOTEID other) {
  StartTag body(p, "body", nullptr);
  body.OpenAttribute("style", '\'');
  body.ValueMarkup(property);
  body.ValueMarkup(colour);
  body.ValueMarkup(";");
  if (picture) AddBodyBackground(p, body, other);
  body.CloseAttribute();
  if (p->output_status == 0) body.Write();
}

void WritePaperBody(XMLProperties* p) {
  char colour[kPageBackgroundSize];
  GetPaperColorHex(ItemNote(p), colour);
  // The body of a MIME message is a fragment too, yet its page background
  // belongs to the mail: the picture becomes a part of the message that the
  // body names, so a memo never goes out without it.
  WriteBody(p, "background: ", colour, p->mime_part_mode != 0, 0);
}

void WriteBodyTag(XMLProperties* p) {
  char value[kOptionValueBufferSize];
  const bool fragment = RenderOptionOn(p, ropt::Fragment);
  const bool opening_body = TokenValue(p, "OpeningBody=", value);
  if (!fragment && !opening_body) {
    char colour[kOptionValueBufferSize];
    if (!TokenValue(p, "bgcolor=", colour) || !SafeColourValue(colour)) {
      GetPaperColorHex(RenderedNote(p), colour);
    }
    WriteBody(p, "background-color: ", colour, true,
              TokenValue(p, "BackgroundImgNoteID=", value) ? NoteIdValue(value) : 0);
    std::memcpy(p->stream.page_background, "#ffffff", sizeof p->stream.page_background);
    return;
  }
  if (opening_body) Put(p, value);
  if (fragment && TokenValue(p, "AjaxID=", value) && SafeAjaxId(value)) {
    StartTag division(p, "div", nullptr);
    division.Attribute("id", value);
    if (p->output_status == 0) division.Write();
    p->stream.ajax_division_open = 1;
    return;
  }
  WritePaperBody(p);
}

// A link or script of the page head naming a file of the options: its
// type, then the name as given (a URL: its "&" stay as they are; only the
// attribute's quote becomes a reference). A link ends "/>" in every markup,
// as the head's links always have.
void WriteHeadLink(XMLProperties* p, const char* element, const char* rel, const char* name,
                   const char* url) {
  const bool link = std::strcmp(element, "link") == 0;
  StartTag tag(p, element, nullptr);
  if (rel != nullptr) tag.Attribute("rel", rel, '"');
  tag.Attribute("type", link ? "text/css" : "text/javascript", '"');
  tag.OpenAttribute(name, '"');
  tag.ValueMarkup(url);
  tag.CloseAttribute();
  if (link) tag.SetEmptyEnd(StartTag::EmptyEnd::kTightXml);
  if (p->output_status == 0) tag.Write(link);
}

bool HeadTagHoldsHead(const XMLProperties* p) {
  char value[kOptionValueBufferSize];
  return TokenValue(p, "HeadTag=", value) && FindKeyword(value, "<head>") != nullptr &&
         FindKeyword(value, "</head>") != nullptr;
}

bool AddNewlinesOn(const XMLProperties* p) {
  return RenderOptionOn(p, ropt::AddNewlinesNL) || RenderOptionOn(p, ropt::AddNewlinesCRLF);
}

}  // namespace

DocumentConstructs ConstructsOf(const XMLProperties* props) {
  DocumentConstructs c;
  c.tabbed_tables = props->pab.has_tabbed_tables;
  c.click_tables = props->pab.has_click_tables;
  c.caption_tables = props->pab.has_caption_tables;
  c.sections = props->pab.has_sections;
  return c;
}

void WriteCssJsHeader(XMLProperties* p, const DocumentConstructs& c) {
  if (p == nullptr) return;
  MoveCursorToEnd(p);
  if (p->output_buffer != nullptr && p->output_capacity > kHeaderKeptTail) {
    const DWORD at = OutputTextLength(p) + 1;
    const DWORD end = p->output_capacity - kHeaderKeptTail;
    if (at < end) std::memset(p->output_buffer + at, 0, end - at);
  }
  bool script_open = false;
  char value[kOptionValueBufferSize];
  if (c.tabbed_tables && RenderOptionOn(p, ropt::TabbedTablesInCSS)) {
    if (TokenValue(p, "TabbedCSSHeader=", value)) {
      Put(p, value);
    } else {
      Lines(p, kTabStyle);
      if (!RenderOptionOn(p, ropt::PseudoJavaScript)) {
        Lines(p, kScriptOpen);
        script_open = true;
        WriteTabScript(p);
      }
    }
  }
  if (c.sections && RenderOptionOn(p, ropt::SectionsInCSS)) {
    ScriptConstruct(p, "SectionCSSHeader=", &script_open,
                    [](XMLProperties* q) { Lines(q, kSectionScript); });
  }
  if (c.click_tables && RenderOptionOn(p, ropt::OnClickTablesInCSS)) {
    ScriptConstruct(p, "ClickCSSHeader=", &script_open,
                    [](XMLProperties* q) { Lines(q, kClickScript); });
  }
  if (c.caption_tables && RenderOptionOn(p, ropt::CaptionTablesInCSS)) {
    ScriptConstruct(p, "CaptionCSSHeader=", &script_open, WriteCaptionScript);
  }
  if (RenderOptionOn(p, ropt::OpenFormElement)) {
    if (!script_open) {
      Lines(p, kScriptOpen);
      script_open = true;
    }
    Lines(p, kFormScript);
  }
  if (!script_open) return;
  if (!Given(p->onload_text) && RenderOptionOn(p, ropt::OpenFormElement)) Lines(p, kFormOnload);
  Lines(p, kScriptClose);
  Put(p, "\n");
}

void WriteDocumentFrame(XMLProperties* p) {
  if (p == nullptr) return;
  MoveCursorToEnd(p);
  if (p->item != nullptr) {
    p->item->defaultFont[0] = kDefaultFontPointSize;
    p->item->defaultFont[1] = 0;
    p->item->defaultFont[3] = kDefaultFontFace;
  }
  if (!RenderOptionOn(p, ropt::Fragment)) {
    char value[kOptionValueBufferSize];
    if (TokenValue(p, "OpeningGlobalStyle=", value)) Put(p, value);
    if (Given(p->export_stylesheet)) {
      WriteHeadLink(p, "link", "stylesheet", "href", p->export_stylesheet);
      Put(p, "\n");
    }
    // Each further link or script is used only while the one before it is
    // given.
    for (const char* link : p->css_links) {
      if (!Given(link)) break;
      WriteHeadLink(p, "link", nullptr, "href", link);
      Put(p, "\n");
    }
    for (const char* script : p->script_links) {
      if (!Given(script)) break;
      WriteHeadLink(p, "script", nullptr, "src", script);
      Put(p, "</script>\n");
    }
    if (Given(p->onload_text)) {
      Put(p, "<script type=\"text/javascript\">\n<!--\nwindow.onload = function() {");
      Put(p, p->onload_text);
      Put(p, "}\n//-->\n</script>\n");
    }
    if (!HeadTagHoldsHead(p)) {
      WriteCssJsHeader(p, ConstructsOf(p));
      Put(p, "</head>");
    }
    if (AddNewlinesOn(p) && !(p->output_format & kOutputQuotedPrintable)) Put(p, "\n");
  }
  if (!RenderOptionOn(p, ropt::WrapMailFields)) {
    WriteBodyTag(p);
  } else if (MemoHeaderWanted(p)) {
    WriteBodyTag(p);
    if (p->output_status == 0) WriteMemoHeaderPart(p, MemoHeaderPart::kBlock);
  }
  // An EPUB page's body holds blocks alone: its content stands in one
  // division (FinishDocument closes it), so that a picture, a link or text
  // that comes before any paragraph's block is valid there too.
  if (RenderOptionOn(p, ropt::EPubPage)) Put(p, "<p><a id=\"_TOP_\"></a></p><div>");
}

MemoHeaderWriter& MemoHeaderHook() {
  static MemoHeaderWriter writer = nullptr;
  return writer;
}

bool MemoHeaderWanted(const XMLProperties* p) {
  if (p == nullptr || !RenderOptionOn(p, ropt::WrapMailFields) || MemoHeaderHook() == nullptr)
    return false;
  if (p->markup_kind == kMarkupPlain || p->item == nullptr) return false;
  return p->item->evaluationNoteHandle != 0 || p->item->noteHandle != 0;
}

bool WriteMemoHeaderPart(XMLProperties* p, MemoHeaderPart part) {
  if (!MemoHeaderWanted(p) || p->output_buffer == nullptr) return false;
  // The head start goes where the frame closes the head.
  if (part == MemoHeaderPart::kHeadStart &&
      (RenderOptionOn(p, ropt::Fragment) || HeadTagHoldsHead(p)))
    return true;
  MoveCursorToEnd(p);
  const DWORD at = static_cast<DWORD>(p->output_cursor - p->output_buffer);
  if (at + 1 >= p->output_capacity) {
    sink::KeepFailure(p, kStatusOutOfMemory);
    return false;
  }
  MemoHeaderMarkup markup;
  markup.empty_tail = p->empty_tail != nullptr ? p->empty_tail : "";
  markup.nbsp = p->nbsp_text != nullptr ? p->nbsp_text : "&nbsp;";
  markup.ascii = p->output_charset_id != CSET_UTF8 || RenderOptionOn(p, ropt::Translation);
  const DWORD n = MemoHeaderHook()(p->item, p->base_path, p->output_cursor,
                                   p->output_capacity - at, part, markup);
  if (n == 0) {
    sink::KeepFailure(p, kStatusOutOfMemory);
    return false;
  }
  p->output_cursor += n;
  return true;
}

}  // namespace qv
