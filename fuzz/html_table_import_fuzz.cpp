// libFuzzer: table markup made from the input imported as HTML text into a
// fresh item, which the record loader must then read back whole. Each
// input byte picks one piece of markup (a table, row group, row, cell,
// header cell, column group, column, pre, text, a tab strip row, a caption
// row, a titled tab row, or the end of the element open last) and the byte
// after it its attributes: spans (zero, negative, huge, not numbers),
// widths (percent, absolute, negative, huge, empty), borders and
// alignment; the first byte's high part adds cell markup: border and
// colour CSS, gradients, background pictures, valign, bgcolor, header
// scopes, the click-through class. Whatever is still open is closed at the
// end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "fuzz_support.h"
#include "htmlimport/html_import.h"
#include "platform/nsf.h"
#include "records/actioncontext.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("htmltables.nsf");
  return db;
}

void FreeList(qv::LSXLsiSession* session, qv::RTRecordList*& list) {
  if (list == nullptr) return;
  qv::FreeItemRecords(session, list);
  QV_FREE(session, list);
  list = nullptr;
}

const char* const kSpans[] = {"0", "-1", "1", "2", "3", "255", "1000", "x", "", "65"};
// The last two are past long's range as whole twips.
const char* const kWidths[] = {"100%", "50%", "600", "99999in", "-5", "%", "", "2in", "0", "30px",
                               "99999999999999999999", "99999999999999999999%"};
constexpr std::size_t kWidthCount = sizeof kWidths / sizeof kWidths[0];

std::string Attributes(std::uint8_t a) {
  std::string s;
  if (a & 0x01) s += " colspan=\"" + std::string(kSpans[(a >> 1) % 10]) + "\"";
  if (a & 0x02) s += " rowspan=\"" + std::string(kSpans[(a >> 2) % 10]) + "\"";
  if (a & 0x04) s += " width=\"" + std::string(kWidths[(a >> 3) % kWidthCount]) + "\"";
  if (a & 0x08) s += " span=\"" + std::string(kSpans[(a >> 4) % 10]) + "\"";
  if (a & 0x10) s += " border=\"" + std::string(a & 0x20 ? "2" : "") + "\"";
  if (a & 0x40) s += " align=\"center\" style=\"text-align:right;width:" +
                     std::string(kWidths[(a >> 5) % kWidthCount]) + "\"";
  return s;
}

// Markup of cells and tables beyond the attribute byte's.
const char* const kExtras[] = {
    "",
    " style=\"border-top: thin solid; border-bottom: thick solid\"",
    " style=\"border-bottom-width: none\"",
    " style=\"border-top-width: medium; border-width: none\"",
    " style=\"border-width: 999px -1px\" border=\"-1\"",
    " style=\"border-left: none; border-right: none none\"",
    " style=\"background: linear-gradient(to bottom, #ff0000, rgb(0,0,255))\"",
    " style=\"background: linear-gradient(to right, rgb(1,2\"",
    " style=\"background: linear-gradient(\"",
    " style=\"background: url('cid:part@x') #00ff00\"",
    " style=\"background-image: url(http://x.invalid/a.png); background-repeat: no-repeat\"",
    " style=\"background: url(\"",
    " bgcolor=\"windowtext\" valign=\"middle\"",
    " bgcolor=\"transparent\" valign=\"bottom\"",
    " style=\"background-color: #000000; vertical-align: middle\" scope=\"row col\"",
    " class=\"RTClkTbl\" scope=\"row\"",
    " id=\"TTBL1ROW2\" title=\"\xc3\x28 label\"",
};
constexpr std::size_t kExtraCount = sizeof kExtras / sizeof kExtras[0];

std::string Markup(const std::uint8_t* data, std::size_t size) {
  static const char* const kElements[] = {"table", "tbody", "tr",  "td",  "th",  "colgroup",
                                          "col",   "pre",   "thead", "tfoot"};
  std::string html = "<html><body>";
  std::vector<const char*> open;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const std::uint8_t op = data[i] % 15;
    const std::uint8_t a = data[i + 1];
    const char* extra = kExtras[(data[i] / 15) % kExtraCount];
    if (op == 12) {
      // A tab strip row: a cell beginning with a small table holding the
      // size-4 font and the label.
      html += "<tr class=\"RTTabTR\"><td><div><table><tr><td><span><font size=\"4\">x</font>L" +
              std::to_string(i) + std::string(a & 1 ? 300 : 0, 'l') +
              "</span></td></tr></table></div></td></tr>";
    } else if (op == 13) {
      html += "<tr class=\"RTCapTblH\"><td><table><tr><td>C" + std::to_string(i) +
              "</td></tr></table></td></tr>";
    } else if (op == 14) {
      html += "<tr id=\"ttbl1row" + std::to_string(i) + "\" title=\"" +
              std::string(a & 1 ? 200 : 3, 'T') + "\"" + Attributes(a) + ">";
      open.push_back("tr");
    } else if (op == 10) {
      html += "t" + std::to_string(i) + (a & 1 ? "\n" : " ");
    } else if (op == 11) {
      if (!open.empty()) {
        html += "</" + std::string(open.back()) + ">";
        open.pop_back();
      }
    } else {
      html += "<" + std::string(kElements[op]) + Attributes(a) + extra + ">";
      if (op == 7) html += "a\n  b";
      if (op != 6) open.push_back(kElements[op]);
    }
  }
  while (!open.empty()) {
    html += "</" + std::string(open.back()) + ">";
    open.pop_back();
  }
  return html + "</body></html>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size > 8192) return 0;
  const std::string html = Markup(data, size);
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(DB(), &note) != NOERROR) std::abort();
  static const char kEmptyRun[] = {'\x85', '\xFF', '\x08', '\x00', '\x01', '\x00', '\x00', '\x0A'};
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, kEmptyRun, sizeof kEmptyRun);
  {
    LSXLsiSession session;
    VexilRTItem item(&session);
    if (item.ConnectBackend(note, "Body", 0) != NOERROR || !item.isConnected) std::abort();
    auto* action = new RTActionContext();
    InitActionContext(action, &session, &item);
    RTItemState* state = item.state;
    STATUS status = InitRecordBuffer(&action->emit);
    if (status == NOERROR)
      status = ImportHTMLFromText(html.data(), static_cast<DWORD>(html.size()), "", action,
                                  nullptr, kImportFull);
    if (status == NOERROR) {
      if (!action->emit.textEmitted)
        EmitTextRecord(nullptr, 0, state->defaultTextHeader, &action->emit);
      CloseRecordBuffer(&action->emit);
      FreeList(&session, state->loadedRecords);
      state->loadedRecords = state->outputRecords;
      state->outputRecords = nullptr;
      item.Commit();
    } else {
      FreeRecordBufferHandles(&action->emit, 0);
      FreeList(&session, state->outputRecords);
    }
    delete action;
    if (status == NOERROR) {
      // The record loader reads the committed item back.
      VexilRTItem again(&session);
      if (again.ConnectBackend(note, "Body", 0) != NOERROR || !again.isConnected) std::abort();
    }
  }
  NoteClose(note);
  return 0;
}
