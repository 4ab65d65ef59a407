// Title popups of the body walk: an abbr or acronym with a title becomes a
// popup hotspot that shows the title, around the element's own text.
//
// Contract: the title (UTF-8 of the tree, "&nbsp;" a blank, "&#13;" and
// "&#10;" carriage return and line feed) is translated into LMBCS and
// handed to the hotspot builder in the session's message buffer; a title
// longer than the popup text a hotspot record holds is cut on a character
// boundary (logged). The builder leaves the hotspot open; the children
// become its visible text and the element's end closes it. A border of 1
// or more (CSS border-left-width, or the border attribute) asks for a
// border around the hotspot. Popups nest up to 64 deep; a deeper titled
// element keeps only its children (logged). Without a title, or without a
// target item, only the children are walked.
#include <cstdlib>
#include <cstring>

#include "LSXLsiSession.h"
#include "builders/button_control.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/css_declarations.h"
#include "htmlimport/html_import.h"
#include "htmlimport/inline_elements.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {

namespace {

constexpr int kPopupLevels = 64;
constexpr DWORD kPopupFlags = 12;
constexpr DWORD kPopupBorderFlags = 4;
constexpr char kPopupOptions[] = "LeaveHotspotUnfinished='Yes'";
constexpr char kPopupBorderOptions[] = "LeaveHotspotUnfinished='Yes' AddBorder='yes'";
// The popup text a hotspot begin record holds: the longest record less its
// fixed part, a terminator and the room the builder keeps for a signature.
constexpr DWORD kPopupTextRoom = kMaxConvertLength - layout::CDHOTSPOTBEGIN::kSize - 1 - 66;
// UTF-8 of the title taken at most: its LMBCS takes at most twice the bytes.
constexpr DWORD kTitleUtf8Room = kPopupTextRoom / 2;
static_assert(kTitleUtf8Room < kImportTextScratchSize, "the title is staged in the text scratch");

struct Entity {
  const char* text;
  DWORD length;
  char replacement;
};
constexpr Entity kEntities[] = {{"&nbsp;", 6, ' '}, {"&#13;", 5, '\r'}, {"&#10;", 5, '\n'}};

// The title with the three entities replaced, in out (room bytes at most,
// cut before a UTF-8 continuation byte). Returns its length; *cut is set
// when the title did not fit.
DWORD StageTitle(const char* title, char* out, DWORD room, bool* cut) {
  DWORD n = 0;
  *cut = false;
  for (const char* at = title; *at != '\0';) {
    char c = *at;
    DWORD step = 1;
    if (c == '&') {
      for (const Entity& e : kEntities) {
        if (std::strncmp(at, e.text, e.length) == 0) {
          c = e.replacement;
          step = e.length;
          break;
        }
      }
    }
    if (n == room) {
      *cut = true;
      break;
    }
    out[n++] = c;
    at += step;
  }
  if (*cut) {
    // A character whose bytes were not all kept is dropped.
    DWORD start = n;
    while (start > 0 && (static_cast<unsigned char>(out[start - 1]) & 0xC0) == 0x80) --start;
    if (start > 0) {
      const unsigned char lead = static_cast<unsigned char>(out[start - 1]);
      const DWORD want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (n - (start - 1) < want) n = start - 1;
    }
  }
  return n;
}

bool WantsBorder(HTMLImport* import, HtmlNode* node) {
  WORD source = 0;
  DWORD copy = 0;
  char* width = StyleAttrElem(import->document, node, "border-left-width", "border", nullptr,
                              nullptr, nullptr, nullptr, &source, 0, &copy, import->styleRules);
  if (width == nullptr) return false;
  const bool border = source != 0 && std::strtod(width, nullptr) >= 1;
  FreeCSSValue(width, copy);
  return border;
}

}  // namespace

int ConvertTitlePopup(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  import->stepStatus = 0;
  const WORD depth = import->popupDepth;
  if (import->popupDepth < kPopupLevels + 1) ++import->popupDepth;
  const HtmlAttr* title = FindHtmlAttr(node, "title");
  if (title == nullptr || title->value == nullptr || action == nullptr ||
      action->emit.item == nullptr || import->session == nullptr)
    return 0;
  if (depth >= kPopupLevels) {
    TaskLogMessage("HTML import: a title popup nested more than %d deep keeps only its text", 0,
                   kPopupLevels);
    return 0;
  }
  char* scratch = ImportTextScratch(import);
  if (scratch == nullptr) {
    NoteImportStep(import, 263);
    return 0;
  }
  bool cut = false;
  const DWORD staged = StageTitle(title->value, scratch, kTitleUtf8Room, &cut);
  if (cut)
    TaskLogMessage("HTML import: a title of more than %lu bytes is cut to %lu bytes for its popup",
                   0, static_cast<unsigned long>(kTitleUtf8Room),
                   static_cast<unsigned long>(staged));
  LSXLsiSession* session = import->session;
  DWORD length = staged > 0 ? Utf8ToLmbcs(scratch, staged, session->messageBuffer,
                                          kPopupTextRoom)
                            : 0;
  if (length == 0 && staged > 0) {
    // Text that does not translate goes as it stands.
    length = staged;
    std::memcpy(session->messageBuffer, scratch, staged);
  }
  session->messageWord = static_cast<WORD>(length);
  const bool border = WantsBorder(import, node);
  const STATUS status =
      BuildButtonOrControl(kHotspotTypePopup, border ? kPopupBorderFlags : kPopupFlags, nullptr, 0,
                           border ? kPopupBorderOptions : kPopupOptions, 0, action);
  session->messageWord = 0;
  session->messageBuffer[0] = '\0';
  NoteImportStep(import, status);
  if (status != NOERROR) return 0;
  import->popupOpenBits |= 1ULL << depth;
  return 1;
}

void ConvertTitlePopupEnd(RTActionContext* action, HTMLImport* import, HtmlNode* /*node*/) {
  if (import->popupDepth == 0) return;
  --import->popupDepth;
  const WORD depth = import->popupDepth;
  if (depth >= kPopupLevels) return;
  const unsigned long long bit = 1ULL << depth;
  if ((import->popupOpenBits & bit) == 0) return;
  import->popupOpenBits &= ~bit;
  if (action != nullptr) NoteImportStep(import, EmitHotspotEnd(&action->emit, SIG_CD_V4HOTSPOTEND));
}

}  // namespace qv
