// The records of one picture of the HTML import: the pixels of a length
// text, the graphic group of a picture held in memory and the graphic that
// only names a URL.
//
// Contract: every record goes into the import's queue through the emitter
// (the builders) or AddImportRecord, at the queue's cursor. A picture the
// builder refuses leaves nothing queued, not even an empty group.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LSXLsiSession.h"
#include "core/optstring.h"
#include "htmlimport/border_css.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/css_declarations.h"
#include "htmlimport/images.h"
#include "htmlimport/import_queue.h"
#include "htmlimport/option_words.h"
#include "htmlimport/tree_lookups.h"
#include "builders/images.h"
#include "media/graphic_records.h"
#include "options/lengths.h"
#include "platform/assist.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/signatures.h"

namespace qv {
namespace {


constexpr WORD kGroupVersion = 1;
constexpr double kTwipsPerInch = 1440.0;
constexpr double kMaxPixels = 65535.0;
constexpr size_t kUrlOptionSize = 1024;
constexpr WORD kUrlGraphicSource = 2;  // BuildGraphic: the source is a URL

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The leading decimal number of text: blanks, an optional sign, digits, a
// fraction and an exponent; 0 when there is none. *integer gets the
// number's integer part as written (before the fraction or exponent).
double LeadingNumber(const char* text, double* integer) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  double sign = 1;
  if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
  double value = 0;
  bool digits = false;
  for (; IsDigit(*p); ++p, digits = true) value = value * 10 + (*p - '0');
  *integer = digits ? sign * value : 0;
  if (*p == '.') {
    double scale = 0.1;
    for (++p; IsDigit(*p); ++p, digits = true, scale /= 10) value += (*p - '0') * scale;
  }
  if (!digits) return 0;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    int exponent_sign = 1;
    if (*q == '+' || *q == '-') exponent_sign = *q++ == '-' ? -1 : 1;
    if (IsDigit(*q)) {
      int exponent = 0;
      for (; IsDigit(*q); ++q)
        if (exponent < 1000) exponent = exponent * 10 + (*q - '0');
      value *= std::pow(10.0, exponent_sign * exponent);
    }
  }
  return sign * value;
}

// A pixel count cut toward zero and held to 0 .. 65,535.
WORD ClampPixels(double pixels) {
  if (!(pixels > 0)) return 0;  // also NaN
  if (pixels >= kMaxPixels) return 0xFFFF;
  return static_cast<WORD>(pixels);
}

double Factor(float value, double fallback) { return value > 0 ? value : fallback; }

// The cell an image in a table takes its width from: the first td or th
// above the element, unless a tr or table (or the root) comes first.
HtmlNode* ImageCell(HtmlNode* element) {
  for (HtmlNode* n = element->parent; n != nullptr; n = n->parent) {
    if (n->kind != HtmlNodeKind::kElement || n->name == nullptr) return nullptr;
    if (strcasecmp(n->name, "td") == 0 || strcasecmp(n->name, "th") == 0) return n;
    if (strcasecmp(n->name, "tr") == 0 || strcasecmp(n->name, "table") == 0) return nullptr;
  }
  return nullptr;
}

// The width of the cell in pixels: its width attribute without '%', else
// its own CSS width without '%'; 0 when it has none.
WORD CellWidth(HTMLImport* import, HtmlNode* cell) {
  const char* attribute = GetHTMLAttributeValue(cell, "width");
  if (attribute != nullptr && std::strchr(attribute, '%') == nullptr) {
    const long n = std::strtol(attribute, nullptr, 10);
    return n <= 0 ? 0 : n > 0xFFFF ? 0xFFFF : static_cast<WORD>(n);
  }
  DWORD is_copy = 0;
  char* css = GetCSSProperty(import->document, cell, "width", &is_copy, nullptr);
  WORD width = 0;
  if (css != nullptr && std::strchr(css, '%') == nullptr) width = HTMLLengthToPixels(import, css, 0);
  FreeCSSValue(css, is_copy);
  return width;
}

}  // namespace

WORD HTMLLengthToPixels(const HTMLImport* import, const char* text, WORD default_pixels) {
  if (text == nullptr) return default_pixels;
  double integer = 0;
  const double v = LeadingNumber(text, &integer);
  const double pixel = Factor(import != nullptr ? import->pixelMultiplier : 0, 15);
  const double per_inch = kTwipsPerInch / pixel;
  const double cm = Factor(import != nullptr ? import->inchesPerCentimetre : 0, 0.3937008);
  const double mm = Factor(import != nullptr ? import->inchesPerMillimetre : 0, 0.03937008);
  const double pt = Factor(import != nullptr ? import->inchesPerPoint : 0, 0.0138889);
  const double em = Factor(import != nullptr ? import->emMultiplier : 0, 0.15);
  if (std::strstr(text, "in") != nullptr) return ClampPixels(v * per_inch);
  if (std::strstr(text, "cm") != nullptr) return ClampPixels(v * cm * per_inch);
  if (std::strstr(text, "mm") != nullptr) return ClampPixels(v * mm * per_inch);
  if (std::strstr(text, "pt") != nullptr) return ClampPixels(v * pt * per_inch);
  if (std::strstr(text, "pc") != nullptr) return ClampPixels(v * pt * 12 * per_inch);
  if (std::strstr(text, "px") != nullptr) return ClampPixels(integer);
  if (std::strstr(text, "em") != nullptr || std::strstr(text, "ex") != nullptr)
    return ClampPixels(v * em * per_inch);
  const size_t length = std::strlen(text);
  if (length > 0 && IsDigit(text[0]) && IsDigit(text[length - 1]) &&
      ((import != nullptr && import->allowZeroSize != 0) || integer > 0))
    return ClampPixels(integer);
  return default_pixels;
}

WORD CloseImageGroup(RTActionContext* /*action*/, HTMLImport* import, const char* box_text) {
  CDBorderInfo border;
  ParseBorderOptions(import->session, SIG_CD_BORDERINFO, &border, box_text != nullptr ? box_text : "",
                     1);
  AddImportRecord(reinterpret_cast<const char*>(&border), SIG_CD_BORDERINFO, sizeof border, import);
  return AddImportEndRecord(SIG_CD_GRAPHIC, kGroupVersion, import);
}

WORD EmitBufferImage(RTActionContext* action, HTMLImport* import, HtmlNode* element,
                     HTMLImageAttributes* attributes, const BYTE* bytes, DWORD length,
                     WORD type) {
  CalcBorderSetFromHTML(import, element, attributes->boxText, sizeof attributes->boxText, 1);
  const bool grouped = attributes->boxText[0] != '\0' || attributes->altText != nullptr ||
                       attributes->align != nullptr || attributes->hspace != nullptr ||
                       attributes->vspace != nullptr;
  ImportRecord* begin = nullptr;
  if (grouped) {
    const STATUS opened = AddImportBeginRecord(SIG_CD_GRAPHIC, kGroupVersion, import);
    if (opened != NOERROR) return static_cast<WORD>(opened);
    begin = import->lastQueued;
  }
  GraphicRecordArgs args;
  args.width = attributes->width;
  args.height = attributes->height;
  args.altText = attributes->altText;
  args.alignment = attributes->align;
  args.hspace = attributes->hspace;
  args.vspace = attributes->vspace;
  const STATUS built =
      GenerateCDRecordsFromGraphicBuffer(bytes, length, type, &action->emit, args, grouped ? 1 : 0);
  if (built != NOERROR) {
    // The builder queued nothing: the group's BEGIN goes again, so that no
    // empty graphic group is left in the item.
    if (begin != nullptr) RemoveImportRecord(import, begin);
    TaskLogMessage("HTML import: the picture of %.200s is not an image of type %d that can be read",
                   built, attributes->src != nullptr ? attributes->src : "", type);
    return static_cast<WORD>(built);
  }
  if (!grouped) return static_cast<WORD>(built);
  return CloseImageGroup(action, import, attributes->boxText);
}

WORD EmitURLGraphic(RTActionContext* action, HTMLImport* import, HtmlNode* element,
                    HTMLImageAttributes* attributes) {
  const char* src = attributes->src != nullptr ? attributes->src : "";
  char options[kUrlOptionSize];
  OptionWords words = StartOptionWords(options, sizeof options);
  {
    char load[kOptionValueBufferSize];
    if (import->optionText != nullptr && GetOptionValue(import->optionText, "LoadType=", load) != 0)
      AddOptionWord(&words, "LoadType", load);
    else
      AddOptionFixed(&words, " LoadType='Deferred'");
  }
  WORD width = attributes->width;
  WORD height = attributes->height;
  if (import->traceLevel > 0)
    TaskLogMessage("DBG: About to call GetImageSizeFromURL: url=%s width=%ld  height=%ld", 0, src,
                   static_cast<long>(width), static_cast<long>(height));
  WORD remote_width = 0;
  WORD remote_height = 0;
  // Only web addresses are asked: a src of imported HTML never makes the
  // engine read a local file or a locally mapped address.
  if ((width == 0 || height == 0) && import->retrieveURLImages != 0 &&
      (strncasecmp(src, "http:", 5) == 0 || strncasecmp(src, "https:", 6) == 0))
    GetImageSizeFromURL(src, &remote_width, &remote_height);
  if (import->traceLevel > 0)
    TaskLogMessage("DBG: CCalled GetImageSizeFromURL: url=%s width=%ld  height=%ld", 0, src,
                   static_cast<long>(width), static_cast<long>(height));
  if (width == 0 && height == 0) {
    width = remote_width;
    height = remote_height;
  } else if (width == 0 && remote_height != 0) {
    width = ClampPixels(remote_width * (static_cast<double>(height) / remote_height));
  } else if (height == 0 && remote_width != 0) {
    height = ClampPixels(remote_height * (static_cast<double>(width) / remote_width));
  }
  if (import->tableDepth > 0 && width == 0) {
    HtmlNode* cell = ImageCell(element);
    const WORD n = cell != nullptr ? CellWidth(import, cell) : 0;
    if (n > 0 && (n < 100 || (cell->first == element && cell->last == element))) {
      width = n;
      if (height == 0) {
        height = n;
        AddOptionFixed(&words, " ImageHTMLClass='NBase;'");
      }
    }
  }
  char size_class[48];
  if (width == 0 && height == 0) {
    AddOptionFixed(&words, " ImageHTMLClass='NBase;'");
  } else if (height == 0) {
    std::snprintf(size_class, sizeof size_class, " ImageHTMLClass='WBase%u;'", width);
    AddOptionFixed(&words, size_class);
  } else if (width == 0) {
    std::snprintf(size_class, sizeof size_class, " ImageHTMLClass='HBase%u;'", height);
    AddOptionFixed(&words, size_class);
  }
  if (width > 0 || attributes->widthGiven != 0) AddOptionNumber(&words, "ImageWidth", width);
  if (height > 0 || attributes->heightGiven != 0) AddOptionNumber(&words, "ImageHeight", height);
  CalcBorderSetFromHTML(import, element, attributes->boxText, sizeof attributes->boxText, 0);
  if (attributes->boxText[0] != '\0') AddOptionFixed(&words, attributes->boxText);
  return static_cast<WORD>(BuildGraphic(kUrlGraphicSource, src, options, action));
}

}  // namespace qv
