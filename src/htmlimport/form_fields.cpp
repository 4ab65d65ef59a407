// Form fields: input and textarea as embedded edit controls.
//
// Contract: for an input or textarea element, queues through the emitter
// (into the import's queue) in this order: BEGIN of the hotspot, the
// hotspot begin (type 28, an embedded control), the field's value as text
// runs in the item's default font, the field extension (size, flags,
// colours), the control record (style 0, 1 for a textarea, 4 for a
// password) and the hotspot end with its END. The value is kept whole
// whatever its length: it is translated from UTF-8 piece by piece and
// queued in as many runs as it needs. Nothing is queued for another
// element.
#include "htmlimport/form_fields.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "VexilRTItem.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/css_declarations.h"
#include "htmlimport/css_values.h"
#include "htmlimport/html_import.h"
#include "htmlimport/import_queue.h"
#include "htmlimport/tree_lookups.h"
#include "options/colors.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "records/signatures.h"

namespace qv {

namespace {

constexpr WORD kHotspotLength = 16;
constexpr WORD kHotspotEmbeddedControl = 28;
constexpr DWORD kHotspotFlags = 8;
constexpr WORD kPlaceholderLength = 64;
constexpr WORD kControlLength = 36;
constexpr WORD kControlTypeEdit = 0;
constexpr WORD kControlPercentage = 100;
constexpr WORD kTwipsPerInch = 1440;

// Default colours: a white background (the system's colour flags) and
// black text.
constexpr WORD kDefaultBackgroundFlags = 9;
constexpr WORD kDefaultTextFlags = 1;

// UTF-8 is translated in pieces of at most this many bytes; each piece's
// LMBCS fits the scratch with room to spare.
constexpr DWORD kValuePiece = 16000;

void Put16(BYTE* r, size_t at, WORD v) { std::memcpy(r + at, &v, sizeof v); }
void Put32(BYTE* r, size_t at, DWORD v) { std::memcpy(r + at, &v, sizeof v); }

bool Named(const HtmlNode* n, const char* name) {
  return n != nullptr && n->kind == HtmlNodeKind::kElement && n->name != nullptr &&
         strcasecmp(n->name, name) == 0;
}

// The records of one field: the first failure is kept, later ones do not
// replace it.
struct FieldOut {
  RTActionContext* action;
  HTMLImport* import;
  STATUS status = 0;

  void Keep(STATUS s) {
    if (s != NOERROR && status == NOERROR) status = s;
  }
  bool Emitting() const { return action != nullptr && action->emit.importSink != nullptr; }
  void Record(const void* record, WORD signature, DWORD length) {
    Keep(Emitting() ? EmitRecord(record, signature, length, &action->emit)
                    : AddImportRecord(static_cast<const char*>(record), signature, length,
                                      import));
  }
  void Begin(WORD signature) {
    Keep(Emitting() ? EmitBeginRecord(signature, 0, &action->emit)
                    : AddImportBeginRecord(signature, 0, import));
  }
  STATUS HotspotEnd() {
    if (Emitting()) return EmitHotspotEnd(&action->emit, SIG_CD_V4HOTSPOTEND);
    const BYTE end[2] = {static_cast<BYTE>(SIG_CD_V4HOTSPOTEND), 2};
    Keep(AddImportRecord(reinterpret_cast<const char*>(end), SIG_CD_V4HOTSPOTEND, sizeof end,
                         import));
    return AddImportEndRecord(SIG_CD_V4HOTSPOTEND, 0, import);
  }
};

BYTE* TextHeader(RTActionContext* action, HTMLImport* import) {
  VexilRTItem* item = action != nullptr ? action->emit.item : nullptr;
  if (item != nullptr && item->state != nullptr) return item->state->defaultTextHeader;
  return import->ownTextHeader;
}

// The value's characters as text runs. Line ends become NUL bytes (a line
// break inside a run): in a textarea's text each CR and each LF, in a value
// attribute a CR LF pair once. Translated piece by piece through the
// import's text scratch; a full scratch is queued as a run and the next
// piece starts a new one.
class ValueRuns {
 public:
  ValueRuns(FieldOut* out, const BYTE* header) : out_(out), header_(header) {}

  void Add(const char* text, DWORD length, bool pair_once) {
    scratch_ = ImportTextScratch(out_->import);
    if (scratch_ == nullptr) {
      out_->Keep(263);
      return;
    }
    DWORD at = 0;
    while (at < length) {
      DWORD end = at;
      while (end < length && text[end] != '\r' && text[end] != '\n') ++end;
      AddLine(text + at, end - at);
      if (end >= length) break;
      Break();
      at = end + 1;
      if (pair_once && text[end] == '\r' && at < length && text[at] == '\n') ++at;
    }
  }

  void Finish() {
    if (scratch_ == nullptr) scratch_ = ImportTextScratch(out_->import);
    if (scratch_ == nullptr) return;
    if (used_ > 0 || !queued_) Flush();
  }

 private:
  void Flush() {
    out_->Keep(AppendTextRun(scratch_, used_, header_, out_->import));
    used_ = 0;
    queued_ = true;
  }
  void Room(DWORD needed) {
    if (used_ + needed > kImportTextScratchSize) Flush();
  }
  void Break() {
    Room(1);
    scratch_[used_++] = '\0';
  }
  void AddLine(const char* text, DWORD length) {
    DWORD done = 0;
    while (done < length) {
      DWORD n = length - done;
      if (n > kValuePiece) {
        n = kValuePiece;
        while (n > 0 && (static_cast<unsigned char>(text[done + n]) & 0xC0) == 0x80) --n;
        if (n == 0) n = kValuePiece;
      }
      // A piece's LMBCS takes at most three bytes a UTF-8 byte.
      Room(n * 3);
      DWORD written =
          Utf8ToLmbcs(text + done, n, scratch_ + used_, kImportTextScratchSize - used_);
      if (written == 0) {
        // Not translated: the characters as they stand.
        std::memcpy(scratch_ + used_, text + done, n);
        written = n;
      }
      used_ += written;
      done += n;
    }
  }

  FieldOut* out_;
  const BYTE* header_;
  char* scratch_ = nullptr;
  DWORD used_ = 0;
  bool queued_ = false;
};

// The text of a textarea: its first text child with characters, or the
// first text below a child element.
const HtmlNode* TextareaText(HtmlNode* element) {
  for (HtmlNode* c = element->first; c != nullptr; c = c->next) {
    if (c->kind == HtmlNodeKind::kText && c->textLength > 0) return c;
    if (c->first != nullptr) {
      const HtmlNode* t = FindTextNode(c, nullptr, 0);
      if (t != nullptr) return t;
    }
  }
  return nullptr;
}

char* FieldCSS(HTMLImport* import, HtmlNode* element, const char* name, DWORD* copy) {
  return GetCSSProperty(import->document, element, name, copy, import->styleRules);
}

WORD Twips(HTMLImport* import, const char* value, float default_inches) {
  const double twips = static_cast<double>(ParseCSSLength(import, value, default_inches)) *
                       kTwipsPerInch;
  if (!(twips > 0)) return 0;
  return twips >= 65535 ? 65535 : static_cast<WORD>(twips);
}

// A colour of the field: the flags word and red, green, blue at offset
// `at` of the extension record, replaced when the CSS value parses.
void FieldColor(HTMLImport* import, HtmlNode* element, const char* name, BYTE* record,
                size_t at) {
  DWORD copy = 0;
  char* value = FieldCSS(import, element, name, &copy);
  if (value == nullptr) return;
  WORD index = 0;
  DWORD rgb = 0;
  WORD flags = 0;
  if (value[0] != '\0' && ParseColorValue(value, &index, &rgb, &flags) == NOERROR) {
    if (rgb == 0 && index != 0) rgb = PaletteRgb(index);
    NotesColorValue color;
    color.flags = flags != 0 ? flags : kColorRgb;
    color.red = RgbRed(rgb);
    color.green = RgbGreen(rgb);
    color.blue = RgbBlue(rgb);
    std::memcpy(record + at, &color, sizeof color);
  }
  FreeCSSValue(value, copy);
}

void DefaultColor(BYTE* record, size_t at, WORD flags, BYTE level) {
  NotesColorValue color;
  color.flags = flags;
  color.red = color.green = color.blue = level;
  std::memcpy(record + at, &color, sizeof color);
}

}  // namespace

FieldSize ReadFieldSize(HTMLImport* import, HtmlNode* element) {
  FieldSize size;
  DWORD copy = 0;
  char* width = FieldCSS(import, element, "width", &copy);
  if (width != nullptr && std::strchr(width, '%') != nullptr) {
    size.flags |= kFieldWidthPercent;
    const long n = std::strtol(width, nullptr, 10);
    size.width = n >= 1 && n <= 100 ? static_cast<WORD>(n) : 100;
  } else {
    size.flags &= ~kFieldWidthPercent;
    size.width = Twips(import, width, 1.0f);
  }
  FreeCSSValue(width, copy);

  copy = 0;
  char* height = FieldCSS(import, element, "height", &copy);
  const long h = height != nullptr ? std::strtol(height, nullptr, 10) : 0;
  if (height != nullptr && std::strchr(height, '%') != nullptr && h < 100) {
    size.flags &= ~kFieldHeightLength;
    size.height = h > 0 ? static_cast<WORD>(h) : 100;
  } else {
    size.flags |= kFieldHeightLength;
    size.height = Twips(import, height, 0.25f);
  }
  FreeCSSValue(height, copy);
  return size;
}

STATUS ConvertHTMLFormField(RTActionContext* action, HTMLImport* import, HtmlNode* element) {
  if (import == nullptr || element == nullptr) return NOERROR;
  const bool textarea = Named(element, "textarea");
  if (!textarea && !Named(element, "input")) return NOERROR;
  FieldOut out{action, import};

  // 1. The hotspot that holds the control.
  out.Begin(SIG_CD_V4HOTSPOTBEGIN);
  BYTE hotspot[kHotspotLength] = {};
  Put16(hotspot, 0, SIG_CD_V4HOTSPOTBEGIN);
  Put16(hotspot, 2, kHotspotLength);
  Put16(hotspot, layout::CDHOTSPOTBEGIN::kTypeAt, kHotspotEmbeddedControl);
  Put32(hotspot, layout::CDHOTSPOTBEGIN::kFlagsAt, kHotspotFlags);
  out.Record(hotspot, SIG_CD_V4HOTSPOTBEGIN, kHotspotLength);
  import->linkOpen = 1;

  // 2. The value.
  ValueRuns runs(&out, TextHeader(action, import));
  // A textarea's text is the field's value, not text of its own.
  const HtmlNode* text = textarea ? TextareaText(element) : nullptr;
  if (textarea) import->skipChildren = 1;
  if (text != nullptr) {
    runs.Add(text->text, text->textLength, false);
  } else if (!textarea || element->first == nullptr) {
    const HtmlAttr* value = FindHtmlAttr(element, "value");
    if (value != nullptr && value->value != nullptr)
      runs.Add(value->value, static_cast<DWORD>(std::strlen(value->value)), true);
  }
  runs.Finish();

  // 3. Size and colours.
  const FieldSize size = ReadFieldSize(import, element);
  BYTE extension[kPlaceholderLength] = {};
  Put16(extension, 0, SIG_CD_PLACEHOLDER);
  Put16(extension, 2, kPlaceholderLength);
  Put16(extension, layout::CDPLACEHOLDER::kTypeAt, kHotspotEmbeddedControl);
  Put32(extension, layout::CDPLACEHOLDER::kFlagsAt, size.flags);
  Put16(extension, layout::CDPLACEHOLDER::kWidthAt, size.width);
  Put16(extension, layout::CDPLACEHOLDER::kHeightAt, size.height);
  DefaultColor(extension, layout::CDPLACEHOLDER::kBackgroundColorAt, kDefaultBackgroundFlags, 255);
  DefaultColor(extension, layout::CDPLACEHOLDER::kColorRGBAt, kDefaultTextFlags, 0);
  FieldColor(import, element, "color", extension, layout::CDPLACEHOLDER::kColorRGBAt);
  FieldColor(import, element, "background-color", extension,
             layout::CDPLACEHOLDER::kBackgroundColorAt);
  out.Record(extension, SIG_CD_PLACEHOLDER, kPlaceholderLength);

  // 4. The control.
  DWORD style = kFieldStylePlain;
  if (textarea) {
    style = kFieldStyleMultiLine;
  } else {
    const HtmlAttr* type = FindHtmlAttr(element, "type");
    if (type != nullptr && type->value != nullptr && strcasecmp(type->value, "password") == 0)
      style = kFieldStylePassword;
  }
  BYTE control[kControlLength] = {};
  Put16(control, 0, SIG_CD_EMBEDDEDCTL);
  Put16(control, 2, kControlLength);
  Put32(control, layout::CDEMBEDDEDCTL::kCtlStyleAt, style);
  Put16(control, layout::CDEMBEDDEDCTL::kCtlTypeAt, kControlTypeEdit);
  Put16(control, layout::CDEMBEDDEDCTL::kPercentageAt, kControlPercentage);
  out.Record(control, SIG_CD_EMBEDDEDCTL, kControlLength);

  // 5. The hotspot is closed: the a elements after the field are links of
  // their own again.
  const STATUS closed = out.HotspotEnd();
  import->linkOpen = 0;
  return out.status != NOERROR ? out.status : closed;
}

}  // namespace qv
