// The body element of the body walk: the page colour.
//
// Contract: the body leaves the head. A bgcolor with a value other than
// "transparent" that the colour parser understands becomes the note's page
// colour: the 8-byte colour record (flags, red, green, blue) in its stored
// form as item "$PaperColorEx", and the palette index as the number item
// "$PaperColor". A value the parser refuses changes nothing; a failing item
// write goes into stepStatus. The children are walked in every case.
#include <strings.h>

#include <cstring>

#include "VexilRTItem.h"
#include "htmlimport/inline_elements.h"
#include "options/colors.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/layouts.h"
#include "records/signatures.h"

namespace qv {

namespace {

constexpr char kPaperColorExItem[] = "$PaperColorEx";
constexpr char kPaperColorItem[] = "$PaperColor";
constexpr WORD kPaperColorItemFlags = 4;
constexpr WORD kPaperColorItemType = 1;

}  // namespace

void ConvertBodyElement(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  import->inHead = 0;
  const HtmlAttr* bg = FindHtmlAttr(node, "bgcolor");
  if (bg == nullptr || bg->value == nullptr || bg->value[0] == '\0' ||
      strcasecmp(bg->value, "transparent") == 0)
    return;
  WORD index = 0;
  DWORD rgb = 0;
  WORD flags = 0;
  if (ParseColorValue(bg->value, &index, &rgb, &flags) != NOERROR) return;
  VexilRTItem* item = action != nullptr ? action->emit.item : nullptr;
  if (item == nullptr || item->noteHandle == 0) return;

  BYTE record[layout::CDCOLOR::kSize] = {};
  record[layout::BSIG::kSignatureAt] = static_cast<BYTE>(SIG_CD_COLOR);
  record[layout::BSIG::kLengthAt] = static_cast<BYTE>(layout::CDCOLOR::kSize);
  NotesColorValue color{};
  color.flags = flags;
  color.red = RgbRed(rgb);
  color.green = RgbGreen(rgb);
  color.blue = RgbBlue(rgb);
  std::memcpy(record + layout::CDCOLOR::kColorAt, &color, sizeof color);
  unsigned long length = sizeof record;
  const char* stored =
      item->ConvertToCanonicalData(reinterpret_cast<char*>(record), SIG_CD_COLOR, &length);
  if (stored == nullptr) {
    NoteImportStep(import, 257);
    return;
  }
  NoteImportStep(import, ItemAppend(static_cast<NOTEHANDLE>(item->noteHandle),
                                    kPaperColorItemFlags, kPaperColorExItem,
                                    sizeof kPaperColorExItem - 1, kPaperColorItemType, stored,
                                    static_cast<DWORD>(length)));
  import->paperColorValue = index;
  NoteImportStep(import, ItemSetNumber(static_cast<NOTEHANDLE>(item->noteHandle), kPaperColorItem,
                                       import->paperColorValue));
}

}  // namespace qv
