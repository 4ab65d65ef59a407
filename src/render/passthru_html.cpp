// Pass-through HTML: the text of a run between an HTML-begin record (0xFFCC)
// and its HTML-end record (0xFFCD) is markup already and is copied into the
// output without escaping.
#include <cstring>
#include <string>

#include "platform/cset.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "render/element.h"
#include "render/frame.h"
#include "render/render_output.h"
#include "render/sink/sink.h"
#include "render/text_runs.h"
#include "render/text_writers.h"

namespace qv {
namespace {

// Computed-text hotspot: a hotspot begin of one of these types whose flags
// carry both bits holds a formula whose value is the text.
constexpr WORD kHotspotTypePopup = 1;
constexpr WORD kHotspotTypeComputedText = 22;
constexpr DWORD kHotspotFlagFormula = 0x10;
constexpr DWORD kHotspotFlagComputed = 0x40000;

// Bytes copied between two flush checks.
constexpr DWORD kCopyPiece = 50;

bool AsciiLetterOrDigit(BYTE b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

// Where the run's text goes: straight into the output, or (a page that
// must be XML) gathered for the cleaner.
struct RunOutput {
  XMLProperties* p;
  std::string* gathered;  // null: the output
  void Put(const char* bytes, DWORD n) {
    if (gathered != nullptr) gathered->append(bytes, n);
    else OutBytes(p, bytes, n);
  }
  void Flush() {
    if (gathered == nullptr) FlushOutputWhenDue(p);
  }
};

// Copies text bytes as they stand: whole characters, in pieces with a flush
// check between them; a NUL (Notes' line separator) between two letters or
// digits becomes a blank, any other one a line end with AddNewlines=.
void CopyText(RunOutput& o, const BYTE* t, DWORD n) {
  XMLProperties* p = o.p;
  const CSETINFO* native = CsetGetNative();
  const char* line_end = RenderOptionOn(p, ropt::AddNewlinesCRLF) ? "\r\n"
                         : RenderOptionOn(p, ropt::AddNewlinesNL) ? "\n"
                                                                   : "";
  DWORD run = 0;
  DWORD i = 0;
  auto put_run = [&](DWORD end) {
    if (end > run) o.Put(reinterpret_cast<const char*>(t + run), end - run);
    run = end;
  };
  while (i < n && p->output_status == 0) {
    const BYTE b = t[i];
    if (b == '\0') {
      put_run(i);
      const bool inside_word =
          i > 0 && i + 1 < n && AsciiLetterOrDigit(t[i - 1]) && AsciiLetterOrDigit(t[i + 1]);
      const char* blank = inside_word ? " " : line_end;
      o.Put(blank, static_cast<DWORD>(std::strlen(blank)));
      run = ++i;
      continue;
    }
    DWORD length = 1;
    if (b < 0x20 || b > 0x7D) {
      DWORD measured = 0;
      if (CsetBytesForChars(native, t + i, 1, &measured, n - i) == NOERROR && measured > 1) {
        length = measured < n - i ? measured : n - i;
      }
    }
    i += length;
    if (i - run >= kCopyPiece) {
      put_run(i);
      o.Flush();
    }
  }
  put_run(i < n ? i : n);
  o.Flush();
}

bool IsComputedTextHotspot(const RTRecordNode* n) {
  if (n->signature != SIG_CD_HOTSPOTBEGIN) return false;
  const WORD type = HotspotBeginView(n).type();
  const DWORD flags = HotspotBeginView(n).flags();
  return (type == kHotspotTypeComputedText || type == kHotspotTypePopup) &&
         (flags & kHotspotFlagFormula) != 0 && (flags & kHotspotFlagComputed) != 0;
}

// The value of a computed-text hotspot's formula, copied like text.
void CopyComputedText(RunOutput& o, const RTRecordNode* n) {
  XMLProperties* p = o.p;
  if (n->length <= layout::CDHOTSPOTBEGIN::kSize) return;
  DWORD length = HotspotBeginView(n).data_length();
  const DWORD available = n->length - layout::CDHOTSPOTBEGIN::kSize;
  if (length > available) length = available;
  const char* text = n->data + layout::CDHOTSPOTBEGIN::kSize;
  ResolveFormulaText(p, &text, &length);
  CopyText(o, reinterpret_cast<const BYTE*>(text), length);
}

}  // namespace

STATUS CopyPassthruHtml(XMLProperties* p, WORD nested_datatype) {
  (void)nested_datatype;
  if (p == nullptr) return 0;
  MoveCursorToEnd(p);
  // An EPUB page is XML: the run is gathered and written as the cleaner
  // prints it as XHTML.
  const bool xhtml = RenderOptionOn(p, ropt::EPubPage);
  std::string gathered;
  RunOutput o{p, xhtml ? &gathered : nullptr};
  RTRecordNode* n = p->current_node;
  while (InRun(p, n)) {
    if (n->signature == SIG_CD_PARAGRAPH) {
      if (p->newline_on_paragraph) o.Put("\r\n", 2);
    } else if (IsText(n->signature) &&
               n->length > kTextHeaderSize && n->data != nullptr) {
      CopyText(o, reinterpret_cast<const BYTE*>(n->data) + kTextHeaderSize,
               n->length - kTextHeaderSize);
    } else if (IsComputedTextHotspot(n)) {
      CopyComputedText(o, n);
    }
    RTRecordNode* next = n->next;
    // The run ends before its end record; the loop skips that record.
    if (next == nullptr || next->signature == SIG_CD_HTMLEND || p->output_status != 0) {
      n = next;
      break;
    }
    n = next;
  }
  p->current_node = n;
  if (xhtml) WritePassthruXhtml(p, gathered);
  p->stream.break_suppressed = 0;
  return 0;
}

Next PassthruHtmlArm(ElementCall& c) {
  CopyPassthruHtml(c.p, c.dt);
  return Next::kGoOn;
}

}  // namespace qv
