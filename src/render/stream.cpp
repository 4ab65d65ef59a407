// PrXMLStr: the entry contract, the set-up of the outermost call, the
// plain-text path, the record loop (each record to its arm, looked up in the
// table of render/elements.def), the closing pass and the exit; the arms of
// left-out and skipped records.
#include "render/stream.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "media/context_markers.h"
#include "options/formula_text.h"
#include "options/lengths.h"
#include "platform/cset.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/fonttable.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "render/collection_markers.h"
#include "render/hotspots/attachment_hotspot.h"
#include "render/hotspots/doclink.h"
#include "render/element.h"
#include "render/fields/field_control.h"
#include "render/frame.h"
#include "render/graphics/graphic.h"
#include "render/graphics/horizontal_rule.h"
#include "render/hotspots/hotspot.h"
#include "render/fields/layout.h"
#include "render/open_elements.h"
#include "render/paragraph_blocks.h"
#include "render/paragraphs.h"
#include "render/render_output.h"
#include "render/sections/sections.h"
#include "render/sink/sink.h"
#include "render/stylesheet.h"
#include "render/tables/tables.h"
#include "render/text_runs.h"
#include "render/text_writers.h"

namespace qv {
namespace {

constexpr DWORD kDataTableCloseLength = 8;  // "</table>"
constexpr DWORD kFormulaResultSize = 257;
constexpr int kDebugCalls = 1;   // levels above: one line per call
constexpr int kDebugSteps = 2;   // levels above: step traces
constexpr WORD kNestingDeep = 9;

int DebugAbove(int level) { return DebugLevel() > level; }

// One log line for an element whose renderer is not built yet, named by its
// readable kind (records/signatures.def). A construct whose text is
// rendered loses nothing but its frame (a table, a layer).
void LogInterim(const char* kind, const RTRecordNode* node, bool as_text) {
  TaskLogMessage("PrXMLStr: %s at record %lu %s", 0, kind,
                 static_cast<unsigned long>(node->recordNumber),
                 as_text ? "rendered as text" : "skipped");
}

// The same for an element the output lacks: the element itself (skipped),
// or what the text rendered in its place cannot carry (a hotspot's link or
// popup, a section's title); the render counts it.
void LeaveOut(XMLProperties* p, const char* kind, const RTRecordNode* node, bool as_text) {
  LogInterim(kind, node, as_text);
  CountLeftOut(p, kind, node);
}

// The flush check of the record loop: 0, the flush's status, or 263 when a
// render without flushes has filled its buffer.
STATUS FlushCheck(XMLProperties* p) {
  if (p->output_status != 0) return p->output_status;
  // The text's length is the cursor's place when the cursor stands on the
  // text's closing NUL, as the writers leave it (asked after every record).
  const char* const buf = p->output_buffer;
  const char* const cursor = p->output_cursor;
  const DWORD used = buf != nullptr && cursor != nullptr && cursor >= buf && cursor < buf + p->output_capacity &&
                             *cursor == '\0'
                         ? static_cast<DWORD>(cursor - buf)
                         : OutputTextLength(p);
  if (p->flush_threshold != 0) return FlushDue(p, used) ? FlushOutputNow(p, 0) : 0;
  if (p->output_capacity > kOutputReserve && used > p->output_capacity - kOutputReserve) {
    return kStatusOutOfMemory;
  }
  return 0;
}

void DiscardOpenElements(XMLProperties* p) {
  while (p->stream.open_elements != nullptr) WriteClosingTags(p, nullptr, 0, 0, 0, 0, 0);
}

void CloseOpenElements(XMLProperties* p) {
  while (p->stream.open_elements != nullptr && p->output_status == 0) {
    WriteClosingTags(p, nullptr, 1, 0, 0, 0, 0);
  }
  DiscardOpenElements(p);
}

// ---------------------------------------------------------------------------
// Set-up of the outermost call.

// The last path component of text (after its last backslash, else its last
// slash) when a character follows the separator; "." and ".." name no
// document folder and give the empty text.
void LastComponent(const char* text, char* out) {
  const char* sep = std::strrchr(text, '\\');
  if (sep == nullptr) sep = std::strrchr(text, '/');
  const char* name = text;
  if (sep != nullptr && sep[1] != '\0') name = sep + 1;
  std::snprintf(out, kUniqueIdSize, "%s", name);
  if (std::strcmp(out, ".") == 0 || std::strcmp(out, "..") == 0) out[0] = '\0';
}

void SetUniqueId(XMLProperties* p, NOTEHANDLE note) {
  std::memset(p->stream.unique_id, 0, sizeof p->stream.unique_id);
  if (p->attachment_handling == kHandlingDisk && p->session != nullptr &&
      p->session->globals != nullptr && p->session->globals->currentOperationOptions != nullptr) {
    const char* options = p->session->globals->currentOperationOptions;
    char value[kOptionValueLimit + 1] = {};
    if (GetOptionValue(options, "UniqueIDCalculated=", value) && value[0] != '\0') {
      LastComponent(value, p->stream.unique_id);
    } else if (GetOptionValue(options, "UniqueIDFormula=", value) && value[0] != '\0' &&
               note != NULLHANDLE) {
      char result[kFormulaResultSize] = {};
      WORD type = 0;
      if (EvaluateFormulaText(p->session, note, value, static_cast<WORD>(std::strlen(value)),
                              NULLHANDLE, &type, result, sizeof result, 0, 0, 0) == 0 &&
          result[0] != '\0') {
        LastComponent(result, p->stream.unique_id);
      }
    }
  }
  if (p->stream.unique_id[0] == '\0' && note != NULLHANDLE) {
    ORIGINATORID oid{};
    NoteGetInfo(note, _NOTE_OID, &oid);
    std::snprintf(p->stream.unique_id, sizeof p->stream.unique_id, "%08lX%08lX%08lX%08lX",
                  static_cast<unsigned long>(oid.File.Innards[1]),
                  static_cast<unsigned long>(oid.File.Innards[0]),
                  static_cast<unsigned long>(oid.Note.Innards[1]),
                  static_cast<unsigned long>(oid.Note.Innards[0]));
  }
}

void SetUpOutermost(XMLProperties* p, bool* borrowed) {
  *borrowed = false;
  if (p->item != nullptr && p->item->evaluationNoteHandle == 0 && p->item->noteHandle != 0) {
    p->item->evaluationNoteHandle = p->item->noteHandle;
    *borrowed = true;
  }
  SetUniqueId(p, p->item != nullptr ? p->item->evaluationNoteHandle : NULLHANDLE);
  if (RenderOptionOn(p, ropt::RestoreCSSRefs)) CollectNamedStyleRules(p);
  p->stream.break_suppressed = 1;
  if (p->stream.data_table_open && p->output_buffer != nullptr) {
    const DWORD n = OutputTextLength(p);
    if (n > kDataTableCloseLength &&
        std::memcmp(p->output_buffer + n - kDataTableCloseLength, "</table>",
                    kDataTableCloseLength) == 0) {
      CutOutput(p, n - kDataTableCloseLength);
    }
  }
}

// The end of a call: the outermost one closes the note a context marker
// opened and gives back the evaluation note it borrowed.
void GiveBackNote(XMLProperties* p, bool borrowed, WORD nesting_level) {
  if (nesting_level == 0) EndContextMarkers(p);
  if (borrowed && p->item != nullptr && p->item->evaluationNoteHandle == p->item->noteHandle) {
    p->item->evaluationNoteHandle = 0;
  }
}

// The first steps of the style-sheet scan: the highest paragraph id of the
// run and a fresh kept definition for pass-through output.
void ScanParagraphIds(XMLProperties* p) {
  p->stream.max_pab_id = 0;
  if (p->sink.passthru_target != nullptr) {
    std::memset(p->sink.passthru_definition, 0, sizeof p->sink.passthru_definition);
  }
  const RunEnd run(p);
  for (const RTRecordNode* n = p->current_node; run.Holds(n); n = n->next) {
    if (n->signature != SIG_CD_PABDEFINITION) continue;
    const WORD id = ParagraphDefinitionView(n).pabid();
    if (id > p->stream.max_pab_id) p->stream.max_pab_id = id;
  }
}

// Each font of the run gets an internal style mapping of the item once: the
// opening markup the text-run writer builds for it and the closing tags
// that markup owes.
void MapFontStyles(XMLProperties* p) {
  VexilRTItem* item = p->item;
  if (item == nullptr || item->state == nullptr) return;
  DWORD remembered = 0;
  bool have_remembered = false;
  DWORD last_checked = 0;
  bool checked_any = false;
  const RunEnd run(p);  // (the font markup written here does not move the run's end)
  for (const RTRecordNode* n = p->current_node; run.Holds(n); n = n->next) {
    if (n->signature == SIG_CD_TEXTEFFECT) {
      remembered = RecordFont(n);
      have_remembered = true;
      continue;
    }
    if (!IsText(n->signature)) continue;
    if (n->length > kTextHeaderSize) {
      const DWORD font = have_remembered ? remembered : RecordFont(n);
      if (!(checked_any && font == last_checked) && item->GetStyleMappingByFontID(font, 1) == nullptr) {
        const OpenElementNode* saved = p->stream.open_elements;
        const RTRecordNode* next = n->next;
        const BYTE* colour = next != nullptr && next->signature == SIG_CD_COLOR &&
                                     next->length >= 8
                                 ? reinterpret_cast<const BYTE*>(next->data)
                                 : nullptr;
        char markup[kFontMarkupSize];
        WriteFontTags(p, {.font = font, .colour = colour, .rtl = n->signature == SIG_CD_BIDI_TEXT},
                      markup, sizeof markup);
        char closing[kFaceNameSize] = {};
        PopOpenElementsInto(p, saved, closing, sizeof closing);
        while (p->stream.open_elements != saved && p->stream.open_elements != nullptr) {
          WriteClosingTags(p, nullptr, 0, 0, 0, 0, 0);
        }
        item->CreateInternalStyleMapping(markup, closing, font);
        p->stream.previous_font = p->stream.base_font;
        p->stream.previous_rgb = 0;
        p->stream.previous_colour_flags = 0;
        p->stream.direction_written = 0;
      }
      last_checked = font;
      checked_any = true;
    }
    have_remembered = false;
  }
  // A mapping that could not be pushed leaves its failure behind: the
  // mapping pass writes nothing, so it does not fail the render.
  if (p->output_status == kStatusOutOfMemory && p->stream.open_elements == nullptr)
    p->output_status = 0;
}

// ---------------------------------------------------------------------------
// Plain text.

// Writes into the plain-text output, flushing first when the bytes would
// not fit: false when they cannot be written (the render ends with 263 or
// the flush's status).
struct PlainOut {
  XMLProperties* p;
  STATUS status = 0;
  bool written = false;

  bool Put(const char* bytes, DWORD n) {
    if (status != 0) return false;
    DWORD used = OutputTextLength(p);
    if (used + n + 1 >= p->output_capacity && p->flush_threshold != 0 && used > 0) {
      status = FlushOutputNow(p, 0);
      if (status != 0) return false;
    }
    if (!OutBytes(p, bytes, n)) {
      status = p->output_status != 0 ? p->output_status : kStatusOutOfMemory;
      return false;
    }
    written = true;
    return true;
  }
  bool Text(const char* text) { return Put(text, static_cast<DWORD>(std::strlen(text))); }
  void Check() {
    if (status != 0) return;
    if (FlushDue(p, OutputTextLength(p))) status = FlushOutputNow(p, 0);
  }
};

void PlainTextRecord(XMLProperties* p, PlainOut& out, const RTRecordNode* n) {
  if (n->data == nullptr || n->length <= kTextHeaderSize) return;
  const BYTE* t = reinterpret_cast<const BYTE*>(n->data) + kTextHeaderSize;
  const DWORD len = n->length - kTextHeaderSize;
  const CSETINFO* native = CsetGetNative();
  const bool kbd = RenderOptionOn(p, ropt::SupportRoundtrip);
  DWORD run = 0;  // start of plain bytes not written yet
  DWORD i = 0;
  bool damaged = false;
  auto flush_run = [&](DWORD end) {
    if (end > run) out.Put(reinterpret_cast<const char*>(t + run), end - run);
    run = end;
  };
  while (i < len && out.status == 0) {
    const BYTE b = t[i];
    DWORD clen = 1;
    if (b >= 0x80 || (b < 0x20 && b != 0 && b != '\t')) {
      DWORD measured = 0;
      if (CsetBytesForChars(native, t + i, 1, &measured, len - i) == NOERROR && measured > 1 &&
          measured <= len - i) {
        clen = measured;
      }
    }
    // A CR without its LF, or an LF without its CR, would stand in the
    // message as a bare line end: it is a line break like the NUL.
    const bool lone_cr = b == '\r' && (i + 1 >= len || t[i + 1] != '\n');
    const bool lone_lf = b == '\n' && (i == 0 || t[i - 1] != '\r');
    if (clen == 1 && (b == '\0' || b == 0xFF || b == '\t' || lone_cr || lone_lf)) {
      flush_run(i);
      if (b == '\0' || lone_cr || lone_lf) {
        out.Text("\r\n");
      } else if (b == 0xFF) {
        out.Text(" ");
      } else if (p->tab_spaces == 0) {
        out.Text(" ");
      } else {
        if (kbd) out.Text("<kbd class='NotesTab'>");
        for (WORD k = 0; k < p->tab_spaces; ++k) out.Text(" ");
        if (kbd) out.Text("</kbd>");
      }
      run = i + 1;
    }
    // A character with a NUL byte would end the buffer's text: it goes in a
    // form without one, or as "?" counted damaged.
    if (clen > 1 && std::memchr(t + i, 0, clen) != nullptr) {
      flush_run(i);
      char l[8];
      const DWORD k = LmbcsWithoutNul(t + i, clen, l);
      if (k > 0) {
        out.Put(l, k);
      } else {
        out.Text("?");
        damaged = true;
      }
      run = i + clen;
    }
    i += clen;
    // Long records go out in pieces so that the buffer never overflows.
    if (i - run >= 4096) flush_run(i);
  }
  flush_run(len);
  if (damaged) LogDamagedText(p, n);
}

void PlainCaption(PlainOut& out, const RTRecordNode* graphic) {
  for (const RTRecordNode* n = graphic->next; n != nullptr; n = n->next) {
    if (IsText(n->signature) || n->signature == SIG_CD_PARAGRAPH ||
        n->signature == SIG_CD_PABREFERENCE) {
      return;
    }
    if (n->signature != SIG_CD_ALTTEXT) continue;
    const WORD length = AltTextView(n).length();
    if (length == 0) continue;
    // The caption text is bounded by its record.
    DWORD avail = n->length > layout::CDALTTEXT::kSize ? n->length - layout::CDALTTEXT::kSize : 0;
    if (length < avail) avail = length;
    char text[512];
    DWORD k = 0;
    text[k++] = '[';
    const BYTE* c = reinterpret_cast<const BYTE*>(n->data) + layout::CDALTTEXT::kSize;
    for (DWORD i = 0; i < avail && k + 2 < sizeof text; ++i) {
      if (std::isalnum(c[i]) || c[i] == ' ') {
        text[k++] = static_cast<char>(c[i]);
      } else if (c[i] == 0xFF) {
        text[k++] = ' ';
      }
    }
    text[k++] = ']';
    out.Put(text, k);
  }
}

STATUS RenderPlainText(XMLProperties* p) {
  PlainOut out{p};
  const bool had_text = OutputTextLength(p) > 0;
  for (RTRecordNode* n = p->current_node; InRun(p, n) && out.status == 0; n = n->next) {
    p->current_node = n;
    switch (n->signature) {
      case SIG_CD_TEXT:
      case SIG_CD_BIDI_TEXT:
        PlainTextRecord(p, out, n);
        out.Check();
        break;
      case SIG_CD_PARAGRAPH:
        out.Text("\r\n");
        out.Check();
        break;
      case SIG_CD_GRAPHIC:
        PlainCaption(out, n);
        break;
      default:
        break;
    }
  }
  p->current_node = nullptr;
  if (out.status == 0 && !out.written && !had_text) p->stream.break_pending = 0;
  return out.status;
}

// ---------------------------------------------------------------------------
// The end of the render.

// Closing pass: the data table left open and the closing text, then the
// final flush.
STATUS ClosingPass(XMLProperties* p) {
  if (DebugAbove(kDebugSteps)) TaskLogMessage("PrXMLStr - Step 2", 0);
  MoveCursorToEnd(p);
  if (p->stream.data_table_open) {
    if (p->stream.data_row_open) OutText(p, "</tr>");
    OutText(p, "</table>");
  }
  if (p->stream.closing_text != nullptr) OutText(p, p->stream.closing_text);
  if (p->output_status != 0) return p->output_status;
  return FlushOutputNow(p, 1);
}

// The end of a successful outermost call: open elements closed, and in
// mode 0 the document finished and the final flush.
STATUS FinishDocument(XMLProperties* p, int mode, bool wrote_plain) {
  // The images of attachments at the bottom go last into the body.
  if (p->graphic.attachment_appendix != nullptr && IsElementOpen(p, "</body>", 0)) {
    WriteClosingTags(p, "</body>", 1, 1, 1, 0, 0);
    WriteAttachmentAppendix(p);
  }
  // The division the frame opened around an EPUB page's content ends
  // before the body does.
  if (p->markup_kind != kMarkupPlain && RenderOptionOn(p, ropt::EPubPage)) {
    if (IsElementOpen(p, "</body>", 0)) {
      WriteClosingTags(p, "</body>", 1, 1, 1, 0, 0);
    } else {
      CloseOpenElements(p);
    }
    OutText(p, "</div>");
  }
  CloseOpenElements(p);
  if (p->stream.ajax_division_open) {
    OutText(p, kAjaxDivisionClose);
    p->stream.ajax_division_open = 0;
  }
  if (mode != kRenderFull) return p->output_status;
  if (p->stream.data_table_open) {
    if (p->stream.data_row_open) OutText(p, "</tr>");
    OutText(p, "</table>");
  }
  if (p->stream.closing_text != nullptr) OutText(p, p->stream.closing_text);
  WriteAttachmentAppendix(p);
  const bool markup = p->markup_kind != kMarkupPlain;
  // A collection's JSON or CSV closes the page its rows stand in. Plain
  // text (an iCalendar DESCRIPTION too) opened no page and gets no tags.
  if (markup && p->collection != nullptr && (p->output_format & (kOutputJson | kOutputCsv)))
    OutText(p, "</body></html>");
  if (p->output_status != 0) return p->output_status;
  if (!markup && !wrote_plain) return 0;
  return FlushOutputNow(p, 1);
}

}  // namespace

Next SkipArm(ElementCall& c) {
  c.p->current_node = c.p->current_node->next;
  return Next::kGoOn;
}

// A button, embedded view or embedded control outside its hotspot or field
// group: the element is left out, named in the log.
Next LeftOutArm(ElementCall& c) {
  RTRecordNode* node = c.p->current_node;
  LeaveOut(c.p, SignatureKind(node->signature), node, false);
  c.p->current_node = node->next;
  return Next::kGoOn;
}

void CountLeftOut(XMLProperties* p, const char* kind, const RTRecordNode* node) {
  if (p->stream.left_out_count++ == 0) {
    p->stream.left_out_kind = kind;
    p->stream.left_out_record = node->recordNumber;
  }
}

void SetRenderUniqueId(XMLProperties* p, NOTEHANDLE note) { SetUniqueId(p, note); }

STATUS PrXMLStr(XMLProperties* p, WORD nested_datatype, WORD nesting_level, int mode) {
  if (p == nullptr) return kStatusBadArgument;
  if (nesting_level == 0) RefreshDebugLevel();
  if (DebugAbove(kDebugCalls)) {
    char line[128];
    std::snprintf(line, sizeof line, "ProcessXMLStream - Nesting %d - Ctx_->record#=%ld",
                  static_cast<int>(nesting_level),
                  p->current_node != nullptr ? static_cast<long>(p->current_node->recordNumber)
                                             : 0L);
    RaiseErrorText(line);
    TaskLogMessage("%s", 0, line);
  }
  if (DebugAbove(kDebugSteps)) {
    TaskLogMessage("PrXMLStr - IN with nested_datatype=%ld and nesting_level=%ld", 0,
                   static_cast<long>(nested_datatype), static_cast<long>(nesting_level));
    if (p->current_node != nullptr && p->current_node->signature == SIG_CD_BEGIN) {
      TaskLogMessage("PrXMLStr - IN with BEGIN record_type=%ld length=%ld Signature=%ld", 0,
                     static_cast<long>(p->current_node->signature),
                     static_cast<long>(p->current_node->length),
                     static_cast<long>(EnclosedSignature(p->current_node)));
    }
    if (nesting_level >= kNestingDeep) {
      TaskLogMessage("PrXMLStr - Nesting deep at %d", 0, static_cast<int>(nesting_level));
    }
  }
  MoveCursorToEnd(p);

  bool borrowed = false;
  STATUS status = 0;
  if (nesting_level == 0) {
    // A failure the generator met before the render ends it at once.
    if (p->output_status != 0) return p->output_status;
    SetUpOutermost(p, &borrowed);
  }
  bool wrote_plain = false;
  // The cell indexes the style-sheet scan builds, for the tables of this
  // render (an outermost call's).
  KeptCellIndexes kept_indexes;
  std::optional<KeepCellIndexes> keep_indexes;
  if (mode == kRenderClosing) {
    status = ClosingPass(p);
    GiveBackNote(p, borrowed, nesting_level);
    return status;
  }
  if (p->markup_kind == kMarkupPlain) {
    wrote_plain = OutputTextLength(p) > 0 || (p->current_node != nullptr && InRun(p, p->current_node));
    status = RenderPlainText(p);
  } else {
    if (nesting_level == 0) {
      p->stream.table_level = 0;
      p->table.depth = 0;
      p->stream.layer_depth = 0;
      p->stream.base_font = DefaultBaseFont(p);
      p->stream.previous_font = p->stream.base_font;
      p->stream.previous_rgb = 0;
      p->stream.previous_colour_flags = 0;
      p->stream.face_cache_id = 0;
      keep_indexes.emplace(p, &kept_indexes);
      const STATUS sheet = WriteParagraphStyleSheet(p);
      if (sheet != 0) {
        ReleaseParagraphStyleSheet(p);
        GiveBackNote(p, borrowed, nesting_level);
        return sheet;
      }
      ScanParagraphIds(p);
      WriteDocumentFrame(p);
      MapFontStyles(p);
      DiscardOpenElements(p);
      if (p->output_buffer != nullptr) {
        if (strcasestr(p->output_buffer, "<html") != nullptr) PushOpenElement(p, "</html>");
        if (strcasestr(p->output_buffer, "<body") != nullptr) PushOpenElement(p, "</body>");
      }
    }
    ElementCall c{p, nested_datatype, nesting_level};
    c.status = FlushCheck(p);
    while (c.status == 0 && p->current_node != nullptr && InRun(p, p->current_node)) {
      if (StreamArmOf(p->current_node->signature)(c) == Next::kReturn) {
        if (c.status == 0) c.status = p->output_status;
        return c.status;
      }
      if (c.status == 0) c.status = FlushCheck(p);
    }
    status = c.status;
  }
  if (status == 0) status = p->output_status;
  if (status != 0) {
    if (nesting_level == 0) {
      ReleaseParagraphStyleSheet(p);
      FreeAttachmentAppendix(p);
    }
    GiveBackNote(p, borrowed, nesting_level);
    return status;
  }
  if (nesting_level > 0) return 0;
  status = FinishDocument(p, mode, wrote_plain);
  ReleaseParagraphStyleSheet(p);
  GiveBackNote(p, borrowed, nesting_level);
  return status;
}

}  // namespace qv
