// PXMLH: the entry, the record loop and its dispatch, nested content with
// link re-opening, the hotspot end, the link look-ahead, both hotspot-begin
// forms, web links, links inside the document and the action records; and
// IsAllowedTargetFrame.
#include "render/hotspots/hotspot.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "platform/task.h"
#include "records/layouts.h"
#include "records/resource_layout.h"
#include "records/signatures.h"
#include "render/hotspots/attachment_hotspot.h"
#include "render/hotspots/doclink.h"
#include "render/element.h"
#include "render/element_attributes.h"
#include "render/fields/embedded.h"
#include "render/hotspots/link_event.h"
#include "render/open_elements.h"
#include "render/render_output.h"
#include "render/sections/sections.h"
#include "render/sink/sink.h"
#include "render/start_tag.h"
#include "render/stream.h"
#include "render/text_runs.h"
#include "render/text_writers.h"

namespace qv {
namespace {

namespace rl = resource_layout;

// Hotspot begin records (0xFF7E, 0xFFA9, 0xFFAD), host form: the type, the
// flags, the data length and the data.
// Target frame records (0xFFF2): the name length and the name.
// A text record no longer than its header holds no characters.
constexpr DWORD kEmptyTextLength = 8;

// Hotspot types.
constexpr WORD kTypePopup = 1;
constexpr WORD kTypeScript = 2;
constexpr WORD kTypeButton = 3;
constexpr WORD kTypeFile = 4;
constexpr WORD kTypeOldFile = 10;
constexpr WORD kTypeLink = 11;
constexpr WORD kTypeSection = 12;
constexpr WORD kTypeSectionToo = 13;
constexpr WORD kTypeEmbeddedView = 19;
constexpr WORD kTypePopupToo = 22;
constexpr WORD kTypeControl = 28;
constexpr WORD kTypeControlToo = 35;
// Hotspot flags.
constexpr DWORD kFlagInDocumentLink = 0x1;
constexpr DWORD kFlagNoBorder = 0x8;
constexpr DWORD kFlagFormula = 0x10;
constexpr DWORD kFlagScript = 0x100;
constexpr DWORD kFlagWebLink = 0x1000;
constexpr DWORD kFlagComputed = 0x40000;
constexpr DWORD kFlagHighlighted = 0x100000;
constexpr DWORD kFlagEvents = 0x200000;
// Event records (0xFFF9): the language of the action at 10.
constexpr WORD kLanguageLotusScript = 3;
constexpr WORD kLanguageJavaScript = 4;

// A stored URL longer than this is not a link the renderer writes.
constexpr DWORD kUrlLimit = 4095;
// The copy of a link's opening tag kept to open it again after nested
// markup closed it; a longer tag is not re-opened.
constexpr DWORD kLinkTagCopySize = 1024;

constexpr int kDebugSteps = 2;
bool DebugAbove(int level) { return DebugLevel() > level; }

bool IsCellOrTableEnd(WORD sig) { return IsTableCell(sig) || IsTableEnd(sig); }
// Where the scans of a hotspot's link records stop.
bool EndsLinkScan(WORD sig) { return IsHotspotEnd(sig) || IsCellOrTableEnd(sig); }

}  // namespace

// The state of one PXMLH call (the record loop's ElementCall points to it).
struct HotspotCall {
  XMLProperties* p;
  WORD dt;
  WORD level;
  STATUS status = 0;
  bool wrapped = false;         // the call started on a BEGIN record
  bool link_open = false;       // this hotspot opened a link
  bool popup_open = false;      // the open element is a popup
  bool target_written = false;  // a target attribute was written for the link
  bool anchor_link = false;     // the link leads to an anchor of this document
  bool held = false;            // this call holds the output back
  bool done = false;            // the hotspot ended inside a begin record's handling
  // The link's opening tag: where it starts in the output while it is being
  // written, and its copy once written (tag_length 0: none kept), with the
  // output length behind its last writing.
  DWORD tag_start = 0;
  DWORD tag_length = 0;
  char tag[kLinkTagCopySize] = {};
  // The enclosing hotspot's link tag, given back when this call ends.
  const char* outer_tag = nullptr;
  DWORD outer_tag_length = 0;
  DWORD outer_tag_end = 0;

  HotspotCall(XMLProperties* props, WORD datatype, WORD nesting)
      : p(props), dt(datatype), level(nesting) {
    outer_tag = p->hotspot.link_tag;
    outer_tag_length = p->hotspot.link_tag_length;
    outer_tag_end = p->hotspot.link_tag_end;
  }
  ~HotspotCall() {
    if (held) ReleaseOutput(p);
    p->hotspot.link_tag = outer_tag;
    p->hotspot.link_tag_length = outer_tag_length;
    p->hotspot.link_tag_end = outer_tag_end;
  }
  HotspotCall(const HotspotCall&) = delete;
  HotspotCall& operator=(const HotspotCall&) = delete;

  // The link's opening tag starts here. From now until the call ends the
  // output is held back, so that the tag can be copied and a closing tag
  // taken back whatever the flush threshold.
  void BeginTag() {
    if (!held) {
      HoldOutput(p);
      held = true;
    }
    tag_start = OutputTextLength(p);
    tag_length = 0;
  }
  // The opening tag is complete: keep its copy.
  void EndTag(const RTRecordNode* node) {
    const DWORD end = OutputTextLength(p);
    tag_length = 0;
    if (end <= tag_start || p->output_buffer == nullptr) return;
    const DWORD n = end - tag_start;
    if (n >= sizeof tag) {
      TaskLogMessage("PXMLH: the link at record %lu (an opening tag of %lu bytes) is not "
                     "opened again after nested markup",
                     0, static_cast<unsigned long>(node->recordNumber),
                     static_cast<unsigned long>(n));
      return;
    }
    std::memcpy(tag, p->output_buffer + tag_start, n);
    tag_length = n;
    p->hotspot.link_tag = tag;
    p->hotspot.link_tag_length = n;
    p->hotspot.link_tag_end = end;
  }
  // The link is closed for good: nothing opens it again.
  void DropTag() {
    if (tag_length == 0) return;
    tag_length = 0;
    p->hotspot.link_tag = outer_tag;
    p->hotspot.link_tag_length = outer_tag_length;
    p->hotspot.link_tag_end = outer_tag_end;
  }
};

namespace {

// Writes length bytes of LMBCS text from the note into an attribute of the
// start tag being built: the markup characters as references, line breaks
// dropped, never a symbol font's entities.
void AttributeText(XMLProperties* p, StartTag* tag, const char* text, DWORD length) {
  if (length == 0) return;
  const short symbols = p->stream.symbol_table;
  p->stream.symbol_table = 0;
  tag->ValueText(text, length, 1, 0);
  p->stream.symbol_table = symbols;
}

// Whether a URL starts with a scheme that runs script, as a browser reads
// it: leading blanks and control characters skipped, tabs and line breaks
// inside the scheme ignored, letters compared without regard to case.
bool IsScriptUrl(const char* url, DWORD length) {
  static const char* const kScriptSchemes[] = {"javascript", "vbscript", "livescript", "data"};
  DWORD i = 0;
  while (i < length && static_cast<BYTE>(url[i]) <= 0x20) ++i;
  char scheme[16];
  DWORD n = 0;
  for (; i < length; ++i) {
    const char c = url[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') break;
    if (n + 1 >= sizeof scheme) return false;
    scheme[n++] = c;
  }
  if (i >= length) return false;
  scheme[n] = '\0';
  for (const char* s : kScriptSchemes) {
    if (strcasecmp(scheme, s) == 0) return true;
  }
  return false;
}

// The link's href: the URL escaped for the attribute; with
// URLEncodeFilenames= a backslash is written as a slash and a blank as
// "%20".
void AddUrlHref(XMLProperties* p, StartTag* tag, const char* url, DWORD length) {
  tag->OpenAttribute("href", '"');
  if (!RenderOptionOn(p, ropt::URLEncodeFilenames)) {
    AttributeText(p, tag, url, length);
  } else {
    DWORD run = 0;
    for (DWORD i = 0; i < length; ++i) {
      if (url[i] != '\\' && url[i] != ' ') continue;
      AttributeText(p, tag, url + run, i - run);
      tag->ValueMarkup(url[i] == '\\' ? "/" : "%20");
      run = i + 1;
    }
    AttributeText(p, tag, url + run, length - run);
  }
  tag->CloseAttribute();
}

// The URL of a link: its stored text, or the result of its formula. False,
// with a log line, when the link gets no anchor: its formula cannot be
// evaluated, or the URL is empty, too long or runs script.
bool LinkUrl(HotspotCall& h, const RTRecordNode* node, const char* data, DWORD length, bool formula,
             const char** url, DWORD* url_length) {
  XMLProperties* p = h.p;
  const char* why = nullptr;
  if (formula) {
    DWORD n = 0;
    const char* text = nullptr;
    if (!EvaluateFormulaResult(p, data, length, &text, &n)) {
      why = "its formula cannot be evaluated";
    } else {
      data = text;
      length = n;
    }
  }
  if (why == nullptr) {
    // A stored text ends at its first NUL.
    const void* nul = std::memchr(data, '\0', length);
    if (nul != nullptr) length = static_cast<DWORD>(static_cast<const char*>(nul) - data);
    if (length == 0) {
      why = "its URL is empty";
    } else if (length > kUrlLimit) {
      why = "its URL is longer than 4,095 bytes";
    } else if (IsScriptUrl(data, length)) {
      why = "its URL runs script";
    }
  }
  if (why != nullptr) {
    TaskLogMessage("PXMLH: the link at record %lu gets no anchor: %s", 0,
                   static_cast<unsigned long>(node->recordNumber), why);
    return false;
  }
  *url = data;
  *url_length = length;
  return true;
}

// Adds the attributes (0xFF7A) and allowed target frames (0xFFF2) of the
// records after node, up to the hotspot end or a table cell or end, to the
// start tag being built. Returns whether a target frame was added.
bool WriteLinkAttributes(HotspotCall& h, const RTRecordNode* node, StartTag* tag) {
  XMLProperties* p = h.p;
  bool target = false;
  for (const RTRecordNode* n = node->next; InRun(p, n) && !EndsLinkScan(n->signature);
       n = n->next) {
    if (n->signature == SIG_CD_IDNAME) {
      AddElementAttributes(n, p, nullptr, tag, nullptr, 0);
    } else if (n->signature == SIG_CD_TARGET) {
      DWORD length = 0;
      const char* name =
          BoundedView(n).Bytes(layout::CDTARGET::kSize, TargetView(n).target_length(), &length);
      if (IsAllowedTargetFrame(p, name, length)) {
        tag->OpenAttribute("target", '"');
        AttributeText(p, tag, name, length);
        tag->CloseAttribute();
        target = true;
      }
    }
  }
  return target;
}

void StepOver(XMLProperties* p) {
  if (p->current_node != nullptr) p->current_node = p->current_node->next;
}

void RaiseLevel(XMLProperties* p) {
  if (p->hotspot.level < kHotspotLevelLimit) ++p->hotspot.level;
}
void LowerLevel(XMLProperties* p) {
  if (p->hotspot.level > 0) --p->hotspot.level;
}

// The href of a URL link whose host decides it (RaiseLinkEvent=): the
// host's answer, escaped for the attribute. False, with a log line, when
// the host gave none: the link gets no anchor and its text renders.
bool AddAnsweredHref(HotspotCall& h, StartTag* tag, const RTRecordNode* node, const char* url,
                     DWORD length) {
  XMLProperties* p = h.p;
  // The event takes the URL as a text of its own (length is at most
  // kUrlLimit, checked by LinkUrl).
  char text[kUrlLimit + 1];
  std::memcpy(text, url, length);
  text[length] = '\0';
  LinkAnswer answer;
  if (!RaiseLinkEvent(p, kLinkEventUrl, text, nullptr, nullptr, nullptr, nullptr, nullptr,
                      &answer) ||
      answer.href == nullptr || answer.href[0] == '\0') {
    TaskLogMessage("PXMLH: the link at record %lu gets no anchor: the link event gave no href",
                   0, static_cast<unsigned long>(node->recordNumber));
    return false;
  }
  tag->OpenAttribute("href", '"');
  AttributeText(p, tag, answer.href, static_cast<DWORD>(std::strlen(answer.href)));
  tag->CloseAttribute();
  return true;
}

// Opens the link of a web link or URL action record: "<a href=...", its
// attributes and target frames, ">". default_target: " target=\"_self\""
// when no frame was written.
void OpenWebLink(HotspotCall& h, const RTRecordNode* node, const char* url, DWORD length,
                 bool default_target) {
  XMLProperties* p = h.p;
  StartTag tag(p, "a", node);
  if (LinkEventOn(p, kLinkEventUrl)) {
    if (!AddAnsweredHref(h, &tag, node, url, length)) return;
  } else {
    AddUrlHref(p, &tag, url, length);
  }
  // The link's opening tag starts here.
  h.BeginTag();
  p->stream.link_open = 1;
  const bool target = WriteLinkAttributes(h, node, &tag);
  if (!target && default_target) tag.Attribute("target", "_self", '"');
  tag.Write();
  h.EndTag(node);
  PushOpenElement(p, "</a>");
  h.link_open = true;
}

// A web link (0xFFAD of type 11 with flag 0x1000): the URL is the record's
// data, or the result of its formula.
void WebLink(HotspotCall& h, const RTRecordNode* node) {
  XMLProperties* p = h.p;
  const DWORD flags = HotspotBeginView(node).flags();
  DWORD length = 0;
  const char* data = BoundedView(node).Bytes(layout::CDHOTSPOTBEGIN::kSize,
                                             HotspotBeginView(node).data_length(), &length);
  const char* url = nullptr;
  DWORD url_length = 0;
  if (LinkUrl(h, node, data != nullptr ? data : "", length, (flags & kFlagFormula) != 0, &url,
              &url_length)) {
    OpenWebLink(h, node, url, url_length, true);
  }
  StepOver(p);
}

// Opens the hotspot's link from the link record at node (a note-link
// resource, 0xFF91 or 0xFF92): the doclink renderer builds the opening tag,
// and the attributes and target frames of the records after attributes_from
// (none when null) go into it; a link to an anchor of this document without
// a frame gets target="_self". False when no tag was written
// (DisableDoclinks= takes the anchor back).
bool OpenDoclink(HotspotCall& h, RTRecordNode* node, const RTRecordNode* attributes_from) {
  XMLProperties* p = h.p;
  struct LinkAttributes final : DoclinkTagAttributes {
    HotspotCall& h;
    const RTRecordNode* from;
    LinkAttributes(HotspotCall& call, const RTRecordNode* records) : h(call), from(records) {}
    void Add(StartTag& tag, bool to_anchor) override {
      const bool target = from != nullptr && WriteLinkAttributes(h, from, &tag);
      if (to_anchor && !target) tag.Attribute("target", "_self", '"');
    }
  } more(h, attributes_from);
  RTRecordNode* saved = p->current_node;
  p->current_node = node;
  h.BeginTag();
  int written = 0;
  ProcessXMLDoclink(p, h.dt, h.level, 0, nullptr, &written, &more);
  p->current_node = saved;
  if (!written) return false;
  h.EndTag(node);
  PushOpenElement(p, "</a>");
  h.link_open = true;
  p->stream.link_open = 1;
  return true;
}

// A link resource record (0xFFF6) inside a hotspot: a URL (kind 1) opens a
// web link; a note link (kind 2) a link to a document, view or database.
void ActionRecord(HotspotCall& h) {
  XMLProperties* p = h.p;
  RTRecordNode* node = p->current_node;
  const WORD kind = BoundedView(node).Word(rl::kKindAt);
  if (kind == rl::kKindUrl) {
    if (RenderOptionOn(p, ropt::SuppressLinks) || h.link_open) {
      StepOver(p);
      return;
    }
    const DWORD hints =
        DWORD{BoundedView(node).Word(rl::kServerHintAt)} + BoundedView(node).Word(rl::kFileHintAt);
    DWORD length = 0;
    const char* data = BoundedView(node).Bytes(rl::kVariableAt + hints,
                                               BoundedView(node).Word(rl::kLengthAt), &length);
    const bool formula = (BoundedView(node).Dword(rl::kFlagsAt) & rl::kFlagFormula) != 0;
    const char* url = nullptr;
    DWORD url_length = 0;
    if (LinkUrl(h, node, data != nullptr ? data : "", length, formula, &url, &url_length)) {
      OpenWebLink(h, node, url, url_length, false);
    }
    StepOver(p);
    return;
  }
  if (kind == rl::kKindNoteLink) {
    if (DebugAbove(kDebugSteps)) TaskLogMessage("PXMLH - About to ProcessXMLDoclink #2", 0);
    p->stream.link_open = 1;
    if (!h.link_open && !RenderOptionOn(p, ropt::SuppressLinks)) OpenDoclink(h, node, node);
  }
  StepOver(p);
}

// The link look-ahead of a 0xFF7E begin: a hotspot with no visible content
// up to its 0x00AE end is dropped whole. True when it was dropped.
bool DropEmptyHotspot(HotspotCall& h) {
  XMLProperties* p = h.p;
  const RTRecordNode* n = p->current_node->next;
  for (; InRun(p, n) && n->signature != SIG_CD_V4HOTSPOTEND; n = n->next) {
    const WORD sig = n->signature;
    if (IsText(sig) && n->length <= kEmptyTextLength) continue;
    if ((sig == SIG_CD_BEGIN || sig == SIG_CD_END) && IsText(EnclosedSignature(n))) continue;
    if (sig == SIG_CD_RESOURCE || sig == SIG_CD_COLOR || sig == SIG_CD_V5HOTSPOTBEGIN ||
        sig == SIG_CD_TARGET) {
      continue;
    }
    if (sig == SIG_CD_V4HOTSPOTBEGIN) {
      const WORD type = HotspotBeginView(n).type();
      if (type != kTypeButton && type != kTypeSection && type != kTypeSectionToo) continue;
    }
    return false;  // visible content
  }
  if (!InRun(p, n)) return false;  // no end: the content renders
  RTRecordNode* after = n->next;
  if (h.wrapped && after != nullptr && after->signature == SIG_CD_END &&
      EnclosedSignature(after) == SIG_CD_V4HOTSPOTEND) {
    after = after->next;
  }
  p->current_node = after;
  return true;
}

// Writes length bytes of LMBCS text from the note as the value of the title
// attribute the tag has open: the markup characters as references, line
// ends as "&#13;&#10;", never a symbol font's entities.
void WriteTitleText(XMLProperties* p, StartTag& tag, const char* text, DWORD length) {
  if (length == 0) return;
  const short symbols = p->stream.symbol_table;
  p->stream.symbol_table = 0;
  tag.ValueText(text, length, 0, 0, 1, 1);
  p->stream.symbol_table = symbols;
}

// The length of a stored text: up to its first NUL.
DWORD StoredTextLength(const char* text, DWORD length) {
  const void* nul = std::memchr(text, '\0', length);
  return nul != nullptr ? static_cast<DWORD>(static_cast<const char*>(nul) - text) : length;
}

// A popup (first form, type 1 or 22, not computed): the hotspot's content
// renders inside an abbr element whose title is the popup text (the
// record's data, or its formula's result), closed by the hotspot end.
void Popup(HotspotCall& h, const RTRecordNode* node) {
  XMLProperties* p = h.p;
  const DWORD flags = HotspotBeginView(node).flags();
  DWORD length = 0;
  const char* text = BoundedView(node).Bytes(layout::CDHOTSPOTBEGIN::kSize,
                                             HotspotBeginView(node).data_length(), &length);
  if (text != nullptr && (flags & kFlagFormula) != 0 &&
      !EvaluateFormulaResult(p, text, length, &text, &length)) {
    TaskLogMessage("PXMLH: the popup at record %lu gets no title: its formula cannot be "
                   "evaluated",
                   0, static_cast<unsigned long>(node->recordNumber));
    StepOver(p);
    return;
  }
  // The stored text ends at its NUL (and never goes past the record).
  if (text != nullptr) length = StoredTextLength(text, length);
  if (text == nullptr || length == 0) {
    StepOver(p);
    return;
  }
  const bool highlighted = (flags & kFlagHighlighted) != 0;
  const bool border = (flags & kFlagNoBorder) == 0;
  StartTag tag(p, "abbr", node);
  tag.StyleForm('"');
  // The colour attribute stands in every form but an EPUB page's, which
  // leaves it out (the builder's rule; the style below shades it).
  if (highlighted) {
    tag.Attribute("bgcolor", "#ffff00", '"');
  } else if (border) {
    tag.Attribute("bgcolor", "#c0c0c0", '"');
  }
  tag.OpenAttribute("title", '"');
  WriteTitleText(p, tag, text, length);
  tag.CloseAttribute();
  if (!RenderOptionOn(p, ropt::StandardFontTags)) {
    tag.Style("text-decoration: none;");
    if (highlighted && !tag.StyleHas("background-color")) {
      tag.Style("background-color:#ffff00;");
    } else if (border) {
      tag.Style("border:1px solid black;");
    }
  }
  tag.Write();
  PushOpenElement(p, "</abbr>");
  h.link_open = true;
  h.popup_open = true;
  StepOver(p);
}

// After a hotspot whose records were walked: the end record, a second
// 0x00AA end, and the ENDs of the hotspot's own groups (of a button record
// or a hotspot record) are stepped over; an END of an enclosing group is
// left for its owner.
RTRecordNode* AfterHotspotEnd(RTRecordNode* n) {
  while (n != nullptr) {
    if (IsHotspotEnd(n->signature)) {
      n = n->next;
      continue;
    }
    if (n->signature == SIG_CD_END) {
      const WORD e = EnclosedSignature(n);
      if (IsHotspotEnd(e) || IsHotspotBegin(e) || e == SIG_CD_BUTTON) {
        n = n->next;
        continue;
      }
    }
    break;
  }
  return n;
}

// A computed text (first form, type 1 or 22, computed with a formula): the
// first text record of the hotspot renders with its font and the formula's
// result as its characters, and the hotspot ends there. A formula that
// cannot be evaluated leaves the hotspot's own text, with a log line.
// Returns true when the hotspot ended here.
bool ComputedText(HotspotCall& h, RTRecordNode* node) {
  XMLProperties* p = h.p;
  DWORD length = 0;
  const char* formula = BoundedView(node).Bytes(layout::CDHOTSPOTBEGIN::kSize,
                                                HotspotBeginView(node).data_length(), &length);
  const char* text = nullptr;
  DWORD n = 0;
  if (formula == nullptr || !EvaluateFormulaResult(p, formula, length, &text, &n)) {
    TaskLogMessage("PXMLH: the computed text at record %lu shows its stored text: its formula "
                   "cannot be evaluated",
                   0, static_cast<unsigned long>(node->recordNumber));
    StepOver(p);
    return false;
  }
  if (n == 0) {
    StepOver(p);
    return false;
  }
  RTRecordNode* run = nullptr;
  RTRecordNode* r = node->next;
  for (; InRun(p, r) && !EndsLinkScan(r->signature); r = r->next) {
    if (IsText(r->signature)) {
      run = r;
      break;
    }
    if (r->signature == SIG_CD_BEGIN && IsText(EnclosedSignature(r)) && r->next != nullptr &&
        IsText(r->next->signature)) {
      run = r->next;
      break;
    }
  }
  if (run == nullptr || run->data == nullptr || run->length < kEmptyTextLength) {
    WriteTextAsHtml(p, text, n, 1, 0, 0, 0, 0);
    StepOver(p);
    return false;
  }
  // The text record as it would hold the result: its header (the run's
  // font) and the result's characters, made in the message buffer that
  // holds the result.
  LSXLsiSession* session = p->session;
  char* area = session->messageBuffer;
  if (n > kMessageBufferSize - kEmptyTextLength) n = kMessageBufferSize - kEmptyTextLength;
  std::memmove(area + kEmptyTextLength, text, n);
  std::memcpy(area, run->data, kEmptyTextLength);
  RTRecordNode computed = *run;
  computed.data = area;
  computed.length = kEmptyTextLength + n;
  // The records of the same font after it are not part of the result.
  if (computed.next != nullptr && IsText(computed.next->signature)) computed.next = nullptr;
  p->current_node = &computed;
  ProcessXMLText(p, node->signature, 0);
  // What stands between the text and the hotspot end is the stored text
  // the result replaces.
  r = run->next;
  while (InRun(p, r) && !EndsLinkScan(r->signature)) r = r->next;
  if (!InRun(p, r) || !IsHotspotEnd(r->signature)) {
    p->current_node = InRun(p, r) ? r : nullptr;
    return false;
  }
  LowerLevel(p);
  p->current_node = AfterHotspotEnd(r);
  h.done = true;
  return true;
}

// The note of a scripted area (second form, type 2), written in italics
// after the next text run: " (disabled ", the script's language, "script)".
void ScriptNote(XMLProperties* p, const RTRecordNode* node) {
  const DWORD flags = HotspotBeginView(node).flags();
  const char* language = "";
  if (flags & kFlagEvents) {
    for (const RTRecordNode* n = node->next; InRun(p, n) && !EndsLinkScan(n->signature);
         n = n->next) {
      if (n->signature != SIG_CD_EVENT) continue;
      const WORD kind = EventView(n).action_type();
      if (kind == kLanguageJavaScript) language = "JavaScript ";
      if (kind == kLanguageLotusScript) language = "LotusScript ";
      break;
    }
  } else if (flags & kFlagScript) {
    language = "LotusScript ";
  }
  std::snprintf(p->stream.pending_note_text, sizeof p->stream.pending_note_text,
                " (disabled %sscript)", language);
}

// A button hotspot (type 3): each button record of the hotspot is written
// by ProcessXMLButton (its result is the running status in the second
// form); other records are the button's own. At a table cell or end the
// loop goes on there; at the hotspot end the hotspot ends.
bool ButtonWalk(HotspotCall& h, bool second_form) {
  XMLProperties* p = h.p;
  RTRecordNode* n = p->current_node->next;
  for (; InRun(p, n); n = n->next) {
    const WORD sig = n->signature;
    if (sig == SIG_CD_BUTTON) {
      if (RenderOptionOn(p, ropt::LogImprovements)) ++p->stream.improvement_count;
      p->current_node = n;
      MoveCursorToEnd(p);
      const STATUS status = ProcessXMLButton(p, SIG_CD_BUTTON);
      if (second_form) h.status = status;
      continue;
    }
    if (IsCellOrTableEnd(sig)) {
      p->current_node = n;
      return false;
    }
    if (IsHotspotEnd(sig)) {
      LowerLevel(p);
      p->current_node = AfterHotspotEnd(n);
      h.done = true;
      return true;
    }
  }
  p->current_node = InRun(p, n) ? n : nullptr;
  return false;
}

// An embedded view (type 19) or control (type 28, or 35 in the second
// form): written by ProcessXMLEmbeddedView or ProcessXMLEmbeddedCtl, its
// records stepped over up to the hotspot end, where the hotspot ends. A
// control that is not written (incomplete records, a choice list, another
// type) is counted as left out; a view whose design the database lacks
// shows another database's documents, nothing of this one: it is not.
bool Embedded(HotspotCall& h, bool view) {
  XMLProperties* p = h.p;
  RTRecordNode* begin = p->current_node;
  if (RenderOptionOn(p, ropt::LogImprovements)) ++p->stream.improvement_count;
  MoveCursorToEnd(p);
  if (view) {
    ProcessXMLEmbeddedView(p, begin->signature);
  } else if (ProcessXMLEmbeddedCtl(p, begin->signature) == kControlNotRendered) {
    const RTRecordNode* control = begin->next;
    while (InRun(p, control) && !EndsLinkScan(control->signature) &&
           control->signature != SIG_CD_EMBEDDEDCTL) {
      control = control->next;
    }
    const bool found = InRun(p, control) && control->signature == SIG_CD_EMBEDDEDCTL &&
                       control->length >= layout::CDEMBEDDEDCTL::kCtlTypeAt + sizeof(WORD);
    TaskLogMessage(
        "PXMLH: the embedded control at record %lu (type %u) is not in the output: "
        "%s",
        0, static_cast<unsigned long>(begin->recordNumber),
        found ? static_cast<unsigned>(EmbeddedCtlView(control).ctl_type()) : 0u,
        found ? "its type is not rendered" : "its records are incomplete");
    CountLeftOut(p, "embedded control", begin);
  }
  RTRecordNode* n = begin->next;
  while (InRun(p, n) && !EndsLinkScan(n->signature)) n = n->next;
  if (!InRun(p, n) || !IsHotspotEnd(n->signature)) {
    p->current_node = InRun(p, n) ? n : nullptr;
    return false;
  }
  LowerLevel(p);
  p->current_node = AfterHotspotEnd(n);
  h.done = true;
  return true;
}

// The first form of the hotspot begin (0xFFA9).
void FirstFormBegin(HotspotCall& h) {
  XMLProperties* p = h.p;
  RTRecordNode* node = p->current_node;
  if (node->prev != nullptr && node->prev->signature != SIG_CD_V4HOTSPOTBEGIN) RaiseLevel(p);
  const WORD type = HotspotBeginView(node).type();
  const DWORD flags = HotspotBeginView(node).flags();
  const bool computed = (flags & kFlagComputed) != 0;
  const bool formula = (flags & kFlagFormula) != 0;
  if ((type == kTypePopup || type == kTypePopupToo) && !computed) {
    Popup(h, node);
    return;
  } else if ((type == kTypePopup || type == kTypePopupToo) && formula) {
    ComputedText(h, node);
    return;
  } else if (type == kTypePopup) {
    // Computed without a formula: nothing of it is shown; the hotspot end
    // closes it.
    RTRecordNode* n = node->next;
    while (InRun(p, n) && n->signature != SIG_CD_HOTSPOTEND) n = n->next;
    p->current_node = InRun(p, n) ? n : nullptr;
    return;
  } else if (type == kTypeButton) {
    ButtonWalk(h, false);
    return;
  } else if (type == kTypeFile || type == kTypeOldFile) {
    // The attachment step moves the current node itself.
    AttachmentStep step = AttachmentStep::kStepped;
    h.status = RenderAttachmentHotspot(p, &step);
    if (step == AttachmentStep::kLinkOpened) h.link_open = true;
    return;
  } else if (type == kTypeEmbeddedView || type == kTypeControl) {
    Embedded(h, type == kTypeEmbeddedView);
    return;
  }
  StepOver(p);
}

// A link inside the document (0xFFAD of type 11 with flag 0x1): the first
// link record up to the hotspot end opens the link with the attributes and
// target frames of the records between; the texts of the hotspot follow,
// and the hotspot ends here. Without a link record the texts render alone.
void InDocumentLink(HotspotCall& h) {
  XMLProperties* p = h.p;
  RTRecordNode* begin = p->current_node;
  RTRecordNode* link = nullptr;
  RTRecordNode* n = begin->next;
  for (; InRun(p, n) && !EndsLinkScan(n->signature); n = n->next) {
    const WORD sig = n->signature;
    if (sig == SIG_CD_LINK2 || sig == SIG_CD_LINKEXPORT2 || IsNoteLinkResource(n)) {
      link = n;
      break;
    }
  }
  if (link == nullptr) {
    TaskLogMessage("PXMLH: the link inside the document at record %lu names no target: its "
                   "text renders without a link",
                   0, static_cast<unsigned long>(begin->recordNumber));
  } else {
    OpenDoclink(h, link, begin);
  }
  const WORD begin_sig = begin->signature;
  n = begin->next;
  while (InRun(p, n) && !EndsLinkScan(n->signature)) {
    if (IsText(n->signature)) {
      p->current_node = n;
      ProcessXMLText(p, begin_sig, 0);
      n = p->current_node != nullptr ? p->current_node->next : nullptr;
    } else {
      n = n->next;
    }
  }
  if (h.link_open && IsElementOpen(p, "</a>", 0)) WriteClosingTags(p, "</a>", 1, 1, 0, 0, 0);
  h.link_open = false;
  h.DropTag();
  p->stream.link_open = 0;
  if (!InRun(p, n)) {
    p->current_node = n;
    return;
  }
  if (IsHotspotEnd(n->signature)) {
    LowerLevel(p);
    n = n->next;
  } else if (p->hotspot.section_bars[p->hotspot.level] == nullptr) {
    LowerLevel(p);
  }
  if (h.wrapped && n != nullptr && n->signature == SIG_CD_END &&
      EnclosedSignature(n) == SIG_CD_V4HOTSPOTEND) {
    n = n->next;
  }
  p->current_node = n;
  h.done = true;
}

// The second form of the hotspot begin (0xFFAD).
void SecondFormBegin(HotspotCall& h) {
  XMLProperties* p = h.p;
  RTRecordNode* node = p->current_node;
  RaiseLevel(p);
  p->hotspot.section_bars[p->hotspot.level] = nullptr;
  const WORD type = HotspotBeginView(node).type();
  const DWORD flags = HotspotBeginView(node).flags();
  switch (type) {
    case kTypeButton:
      ButtonWalk(h, true);
      return;
    case kTypeEmbeddedView:
    case kTypeControl:
    case kTypeControlToo:
      Embedded(h, type == kTypeEmbeddedView);
      return;
    case kTypeSection:
    case kTypeSectionToo:
      MarkSectionHotspot(p, node);
      StepOver(p);
      return;
    default:
      break;
  }
  if (h.link_open || RenderOptionOn(p, ropt::SuppressLinks)) {
    StepOver(p);
    return;
  }
  if (type == kTypeLink && (flags & kFlagWebLink) != 0) {
    WebLink(h, node);
  } else if (type == kTypeLink && (flags & kFlagInDocumentLink) != 0) {
    InDocumentLink(h);
  } else if (type == kTypeScript) {
    ScriptNote(p, node);
    StepOver(p);
  } else {
    StepOver(p);
  }
}

// Renders the content at the current node through a nested stream-renderer
// call. When the content closed the hotspot's link and wrote nothing else,
// the closing tag is taken back; otherwise the stream renderer opens the
// link again before the next text (ReopenHotspotLink). Returns true when
// the call must return (the caller's group ended inside).
bool NestedContent(HotspotCall& h, const ElementCall& c) {
  XMLProperties* p = h.p;
  const RTRecordNode* before = p->current_node;
  const bool link_was_open = IsElementOpen(p, "</a>", 0) != 0;
  h.status = PrXMLStr(p, h.dt, static_cast<WORD>(h.level + 1), kRenderFull);
  const RTRecordNode* cur = p->current_node;
  // A nested call that consumed nothing must not be repeated.
  if (cur == before && cur != nullptr) p->current_node = cur->next;
  cur = p->current_node;
  if (EndsCallersConstruct(c, cur)) return true;
  if (!link_was_open || IsElementOpen(p, "</a>", 0) || !h.link_open || h.tag_length == 0 ||
      p->hotspot.link_tag != h.tag) {
    return false;
  }
  const DWORD end = OutputTextLength(p);
  const DWORD tag_end = p->hotspot.link_tag_end;
  if (end == tag_end + 4 && tag_end >= h.tag_length &&
      std::memcmp(p->output_buffer + tag_end, "</a>", 4) == 0 &&
      std::memcmp(p->output_buffer + tag_end - h.tag_length, h.tag, h.tag_length) == 0) {
    CutOutput(p, tag_end);
    PushOpenElement(p, "</a>");
  }
  return false;
}

// The hotspot end: the level lowered, the link closed, the end record (and
// a second 0x00AA end, and an END of the hotspot's group) stepped over.
void HotspotEnd(HotspotCall& h) {
  XMLProperties* p = h.p;
  if (DebugAbove(kDebugSteps)) TaskLogMessage("PXMLH - #5", 0);
  CloseStyledSection(p);
  LowerLevel(p);
  if (h.link_open) {
    if (h.popup_open && IsElementOpen(p, "</abbr>", 0)) {
      WriteClosingTags(p, "</abbr>", 1, 1, 0, 0, 0);
    } else if (IsElementOpen(p, "</a>", 0)) {
      WriteClosingTags(p, "</a>", 1, 1, 0, 0, 0);
    }
  }
  while (p->hotspot.level > 0 && RenderOptionOn(p, ropt::SectionsInCSS) &&
         !p->graphic.attachment_icon_open &&
         OpenElementValue(p, "</div>", 0) == p->hotspot.level) {
    if (!WriteClosingTags(p, "</div>", 1, 1, 0, 0, 0)) break;
  }
  h.DropTag();
  p->graphic.attachment_icon_open = 0;
  p->stream.link_open = 0;
  RTRecordNode* node = p->current_node;
  RTRecordNode* next = node->next;
  if (node->signature == SIG_CD_HOTSPOTEND && next != nullptr &&
      next->signature == SIG_CD_HOTSPOTEND) {
    next = next->next;
  }
  if (next != nullptr && next->signature == SIG_CD_END) {
    const WORD e = EnclosedSignature(next);
    if (IsHotspotEnd(e) || IsHotspotBegin(e)) next = next->next;
  }
  p->current_node = next;
}

}  // namespace

// ---------------------------------------------------------------------------
// The hotspot's arms in the stream renderer's loop.

// A hotspot whose BEGIN record is the current node: PXMLH from its begin
// record on, then the END of its group.
Next WrappedHotspotArm(ElementCall& c) {
  XMLProperties* p = c.p;
  const WORD e = EnclosedSignature(p->current_node);
  p->current_node = p->current_node->next;
  const STATUS st = PXMLH(p, e, static_cast<WORD>(c.level + 1));
  if (st != 0) {
    c.status = st;
    return Next::kGoOn;
  }
  RTRecordNode* cur = p->current_node;
  if (cur != nullptr && cur->signature == SIG_CD_END &&
      EnclosedSignature(cur) == SIG_CD_V4HOTSPOTEND) {
    p->current_node = cur->next;
  }
  return Next::kGoOn;
}

// A hotspot begin outside a BEGIN group. Hotspots nested deeper than the
// nesting limit render their content flat in the caller's loop.
Next HotspotArm(ElementCall& c) {
  XMLProperties* p = c.p;
  if (c.level + 1 > kRenderNestingLimit) return RenderFlat(c, "hotspots");
  const STATUS st = PXMLH(p, c.dt, static_cast<WORD>(c.level + 1));
  if (st != 0) c.status = st;
  RTRecordNode* cur = p->current_node;
  if (c.dt != 0 && c.level > 0 && cur != nullptr) {
    // The END that follows the hotspot in a group's content is the group's.
    if (cur->signature == SIG_CD_END) p->current_node = cur = cur->next;
    if (EndsCallersConstruct(c, cur)) return Next::kReturn;
  }
  return Next::kGoOn;
}

// A hotspot end PXMLH did not consume: inside a nested call it is left for
// the renderer that owns it; at the outermost level the end (and a second
// 0x00AA end that follows at once) is consumed and closes one hotspot
// level.
Next HotspotEndArm(ElementCall& c) {
  XMLProperties* p = c.p;
  CloseSectionsAtHotspotEnd(p);
  if (c.level > 0) return Next::kReturn;
  if (p->hotspot.level > 0) --p->hotspot.level;
  RTRecordNode* node = p->current_node;
  p->current_node = node->next;
  if (p->current_node != nullptr && p->current_node->signature == SIG_CD_HOTSPOTEND) {
    p->current_node = p->current_node->next;
  }
  return Next::kGoOn;
}

// ---------------------------------------------------------------------------
// The arms of PXMLH's own loop (the hotspot column of render/elements.def).
// Each returns Next::kReturn when the hotspot ended: PXMLH returns at once.

// A 0xFF7E begin: dropped whole when it has no visible content.
Next HotspotLookAheadArm(ElementCall& c) {
  if (DropEmptyHotspot(*c.hotspot)) return Next::kReturn;
  StepOver(c.p);
  return Next::kGoOn;
}

Next HotspotFirstFormArm(ElementCall& c) {
  FirstFormBegin(*c.hotspot);
  return c.hotspot->done ? Next::kReturn : Next::kGoOn;
}

Next HotspotSecondFormArm(ElementCall& c) {
  SecondFormBegin(*c.hotspot);
  return c.hotspot->done ? Next::kReturn : Next::kGoOn;
}

Next HotspotActionArm(ElementCall& c) {
  ActionRecord(*c.hotspot);
  return Next::kGoOn;
}

// A link record: it opens the hotspot's link unless one is open.
Next HotspotDoclinkArm(ElementCall& c) {
  HotspotCall& h = *c.hotspot;
  if (!h.link_open) {
    if (DebugAbove(kDebugSteps)) TaskLogMessage("PXMLH - About to ProcessXMLDoclink #3", 0);
    OpenDoclink(h, c.p->current_node, nullptr);
  }
  StepOver(c.p);
  return Next::kGoOn;
}

Next HotspotCloseArm(ElementCall& c) {
  HotspotEnd(*c.hotspot);
  return Next::kReturn;
}

// A BEGIN: the groups of link and section records are stepped into; any
// other group is content.
Next HotspotGroupBeginArm(ElementCall& c) {
  const WORD e = EnclosedSignature(c.p->current_node);
  if (e == SIG_CD_LINK2 || e == SIG_CD_LINKEXPORT2 || e == SIG_CD_BAR) {
    StepOver(c.p);
    return Next::kGoOn;
  }
  return NestedContent(*c.hotspot, c) ? Next::kReturn : Next::kGoOn;
}

// An END: those of text, link and section records are stepped over; any
// other ends the group the hotspot stands in, and the hotspot with it.
Next HotspotGroupEndArm(ElementCall& c) {
  const WORD e = EnclosedSignature(c.p->current_node);
  if (e == SIG_CD_TEXT || e == SIG_CD_LINK2 || e == SIG_CD_LINKEXPORT2 || e == SIG_CD_BAR ||
      e == SIG_CD_BIDI_TEXT) {
    StepOver(c.p);
    return Next::kGoOn;
  }
  return Next::kReturn;
}

// A table end in a hotspot ends it in a nested call (the table renderer
// takes the end).
Next HotspotTableEndArm(ElementCall& c) {
  if (c.level > 0) return Next::kReturn;
  StepOver(c.p);
  return Next::kGoOn;
}

// A cell in a hotspot: no line break before what follows it.
Next HotspotCellArm(ElementCall& c) {
  c.p->stream.break_suppressed = 1;
  StepOver(c.p);
  return Next::kGoOn;
}

// The hotspot's visible content: rendered by the stream renderer.
Next HotspotContentArm(ElementCall& c) {
  return NestedContent(*c.hotspot, c) ? Next::kReturn : Next::kGoOn;
}

void ReopenHotspotLink(XMLProperties* p) {
  const HotspotState& hs = p->hotspot;
  if (hs.link_tag == nullptr || hs.link_tag_length == 0 || IsElementOpen(p, "</a>", 0)) return;
  if (!OutBytes(p, hs.link_tag, hs.link_tag_length)) return;
  p->hotspot.link_tag_end = OutputTextLength(p);
  PushOpenElement(p, "</a>");
}

int IsAllowedTargetFrame(const XMLProperties* p, const char* name, DWORD length) {
  if (p == nullptr || name == nullptr || length == 0) return 0;
  if (name[0] == '_') {
    static const char* const kFrames[] = {"_blank", "_top", "_self", "_parent"};
    for (const char* f : kFrames) {
      if (std::strlen(f) == length && strncasecmp(name, f, length) == 0) return 1;
    }
    return 0;
  }
  return RenderOptionOn(p, ropt::EPubPage) ? 0 : 1;
}

STATUS PXMLH(XMLProperties* p, WORD datatype, WORD level) {
  if (p == nullptr || p->current_node == nullptr) return 0;
  if (DebugAbove(kDebugSteps)) TaskLogMessage("PXMLH - IN", 0);
  p->graphic.attachment_icon_open = 0;
  HotspotCall h{p, datatype, level};
  ElementCall c{p, datatype, level};
  c.hotspot = &h;
  if (p->current_node->signature == SIG_CD_BEGIN) {
    p->current_node = p->current_node->next;
    h.wrapped = true;
  }
  while (h.status == 0 && p->current_node != nullptr && InRun(p, p->current_node)) {
    if (HotspotArmOf(p->current_node->signature)(c) == Next::kReturn) return 0;
  }
  if (DebugAbove(kDebugSteps)) TaskLogMessage("PXMLH - OUT", h.status);
  RTRecordNode* cur = p->current_node;
  if (h.wrapped && cur != nullptr && cur->signature == SIG_CD_END &&
      EnclosedSignature(cur) == SIG_CD_V4HOTSPOTEND) {
    p->current_node = cur->next;
  }
  p->stream.break_suppressed = 0;
  return h.status;
}

}  // namespace qv
