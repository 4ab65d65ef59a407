// RenderFieldControl: a form field group as a read-only HTML control, or
// copied as records in pass-through output.
#include "render/element.h"
#include "render/fields/field_control.h"

#include <cctype>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "builders/fieldvalue.h"
#include "core/status_codes.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "render/fields/controls_as_text.h"
#include "render/render_output.h"
#include "render/sink/sink.h"
#include "render/start_tag.h"
#include "render/stream.h"
#include "render/text_writers.h"

namespace qv {
namespace {

// The field record (host form): flags, data type, the lengths of its
// variable parts, and where they begin.
constexpr WORD kKeywordField = 0x0200;
constexpr WORD kCheckBoxes = 0x4000;
constexpr WORD kRadioButtons = 0x8000;

// The extended field record: its first flag word.
constexpr int kColumnsShift = 25;
constexpr DWORD kColumnsMask = 0x7;
constexpr DWORD kSeveralValues = 0x80000000u;

// A hotspot begin of this type before the field makes it an embedded control.
constexpr WORD kEmbeddedControlHotspot = 28;

// An entry of the values note's item is compared up to this length.
constexpr WORD kValueEntrySize = 257;

bool IsMember(WORD sig) {
  switch (sig) {
    case SIG_CD_FIELD:
    case SIG_CD_EXT_FIELD:
    case SIG_CD_FIELDHINT:
    case SIG_CD_EMBEDDEDCTL:
    case SIG_CD_EXT2_FIELD:
    case SIG_CD_IDNAME:
    case SIG_CD_COLOR:
      return true;
    default:
      return false;
  }
}

// The records of one group.
struct Group {
  const RTRecordNode* field = nullptr;
  const RTRecordNode* ext_field = nullptr;
  const RTRecordNode* hint = nullptr;
  const RTRecordNode* control = nullptr;
  const RTRecordNode* ext2 = nullptr;
  RTRecordNode* first = nullptr;  // first record to copy in pass-through output
  RTRecordNode* last = nullptr;   // last record of the group (null: none)
  RTRecordNode* after = nullptr;  // where rendering resumes
};

void Pick(Group* g, const RTRecordNode* n) {
  switch (n->signature) {
    case SIG_CD_FIELD:
      if (g->field == nullptr) g->field = n;
      break;
    case SIG_CD_EXT_FIELD:
      if (g->ext_field == nullptr) g->ext_field = n;
      break;
    case SIG_CD_FIELDHINT:
      if (g->hint == nullptr) g->hint = n;
      break;
    case SIG_CD_EMBEDDEDCTL:
      if (g->control == nullptr) g->control = n;
      break;
    case SIG_CD_EXT2_FIELD:
      if (g->ext2 == nullptr) g->ext2 = n;
      break;
    default:
      break;
  }
}

// The members from `from` on: one field record at most.
void CollectBare(const XMLProperties* p, Group* g, RTRecordNode* from) {
  g->first = from;
  RTRecordNode* n = from;
  for (; InRun(p, n) && IsMember(n->signature); n = n->next) {
    if (n->signature == SIG_CD_FIELD && g->field != nullptr) break;
    Pick(g, n);
    g->last = n;
  }
  g->after = n;
}

// The group of the BEGIN at `begin`: its END found by counting nested
// groups. False when the run ends first.
bool CollectEnclosed(const XMLProperties* p, Group* g, RTRecordNode* begin) {
  int depth = 0;
  for (RTRecordNode* n = begin->next; InRun(p, n); n = n->next) {
    if (n->signature == SIG_CD_BEGIN) {
      ++depth;
    } else if (n->signature == SIG_CD_END) {
      if (depth == 0) {
        g->first = begin;
        g->last = n;
        g->after = n->next;
        return true;
      }
      --depth;
    } else if (depth == 0 || g->field == nullptr) {
      Pick(g, n);
    }
  }
  return false;
}

// The texts of a field record, each bounded by the record.
struct FieldTexts {
  const char* name = nullptr;
  DWORD name_length = 0;
  const BYTE* choices = nullptr;  // the choice list, to the record's end
  DWORD choices_length = 0;
};

bool ReadFieldTexts(const RTRecordNode* field, FieldTexts* t) {
  if (field->data == nullptr || field->length < layout::CDFIELD::kSize) {
    TaskLogMessage("RenderFieldControl: the field record at record %lu is too short (%lu bytes)",
                   0, static_cast<unsigned long>(field->recordNumber),
                   static_cast<unsigned long>(field->length));
    return false;
  }
  const DWORD name_at = layout::CDFIELD::kSize + FieldView(field).dv_length() +
                        FieldView(field).it_length() + FieldView(field).iv_length();
  const DWORD name_length = FieldView(field).name_length();
  const DWORD choices_at = name_at + name_length + FieldView(field).desc_length();
  if (choices_at > field->length) {
    TaskLogMessage("RenderFieldControl: the field record at record %lu claims %lu bytes of "
                   "formulas, name and description in %lu",
                   0, static_cast<unsigned long>(field->recordNumber),
                   static_cast<unsigned long>(choices_at),
                   static_cast<unsigned long>(field->length));
    return false;
  }
  t->name = field->data + name_at;
  t->name_length = name_length;
  t->choices = reinterpret_cast<const BYTE*>(field->data) + choices_at;
  t->choices_length = field->length - choices_at;
  return true;
}

// The choices of a field's text list, one at a time; a count or a length
// past the list ends it with one log line.
class Choices {
 public:
  Choices(const RTRecordNode* field, const FieldTexts& t) : field_(field), list_(t.choices) {
    if (t.choices_length < 2) return;
    const DWORD count = Word(0);
    if (2 + 2 * count > t.choices_length) {
      Log("claims %lu choices in %lu bytes", count, t.choices_length);
      return;
    }
    count_ = count;
    end_ = t.choices_length;
    at_ = 2 + 2 * count;
  }
  DWORD count() const { return count_; }
  // Walks the list again without logging what it logged already.
  void Quiet() { quiet_ = true; }
  // The next choice's text; false after the last or at one past the list.
  bool Next(const char** text, DWORD* length) {
    if (index_ >= count_) return false;
    const DWORD n = Word(2 + 2 * index_);
    if (n > end_ - at_) {
      Log("has choice %lu of %lu bytes past its end", index_ + 1, n);
      count_ = index_;
      return false;
    }
    *text = reinterpret_cast<const char*>(list_ + at_);
    *length = n;
    at_ += n;
    ++index_;
    return true;
  }

 private:
  DWORD Word(DWORD at) const { return static_cast<DWORD>(list_[at] | (list_[at + 1] << 8)); }
  void Log(const char* what, DWORD a, DWORD b) const {
    if (quiet_) return;
    char line[160];
    std::snprintf(line, sizeof line, what, static_cast<unsigned long>(a),
                  static_cast<unsigned long>(b));
    TaskLogMessage("RenderFieldControl: the choice list of the field at record %lu %s", 0,
                   static_cast<unsigned long>(field_->recordNumber), line);
  }
  const RTRecordNode* field_;
  const BYTE* list_;
  DWORD count_ = 0;
  DWORD end_ = 0;
  DWORD at_ = 0;
  DWORD index_ = 0;
  bool quiet_ = false;
};

// Attribute-safe text of the document (names, hints, values, labels).
void Escaped(XMLProperties* p, const char* text, DWORD length) {
  if (length > 0) WriteTextAsHtml(p, text, length, 1, 0, 0, 0, 0);
}

// An attribute of the tag whose value is length bytes of the note's text
// (line breaks dropped; with crlf_as_references kept as references, as a
// value of several lines), in double quotes; prefix, when given, is HTML
// text written before it.
void TextAttribute(StartTag* tag, const char* name, const char* text, DWORD length,
                   const char* prefix = nullptr, bool crlf_as_references = false) {
  tag->OpenAttribute(name, '"');
  if (prefix != nullptr) tag->ValueMarkup(prefix);
  if (length > 0) {
    tag->ValueText(text, length, crlf_as_references ? 0 : 1, 0, crlf_as_references ? 1 : 0);
  }
  tag->CloseAttribute();
}

// The class of a field's control under OpenFormElement=: a control of an
// embedded control is styled as a field, a field of the form also as the
// form's own.
void FieldClass(XMLProperties* p, StartTag* tag, bool embedded) {
  if (!RenderOptionOn(p, ropt::OpenFormElement)) return;
  tag->Attribute("class", embedded ? "domino-field" : "domino-field notes-style", '"');
}

// Whether the values note's item of the field's name holds the value (an
// entry of the same length, equal ignoring case).
bool Chosen(NOTEHANDLE note, const char* item, WORD entries, const char* value, DWORD length) {
  if (note == NULLHANDLE || length == 0 || entries == 0 || length >= kValueEntrySize) return false;
  char entry[kValueEntrySize];
  for (WORD j = 0; j < entries; ++j) {
    const WORD n = ItemTextListGet(note, item, j, entry, kValueEntrySize);
    if (n != length) continue;
    bool same = true;
    for (DWORD k = 0; k < length && same; ++k) {
      same = std::tolower(static_cast<unsigned char>(entry[k])) ==
             std::tolower(static_cast<unsigned char>(value[k]));
    }
    if (same) return true;
  }
  return false;
}

void KeywordField(XMLProperties* p, const Group& g, const FieldTexts& t, WORD flags) {
  const bool form = RenderOptionOn(p, ropt::OpenFormElement);
  const DWORD ext = ExtFieldView(g.ext_field).flags1();
  const DWORD columns = g.ext_field != nullptr ? 1 + ((ext >> kColumnsShift) & kColumnsMask) : 1;
  // As text (an EPUB page): a framed span of the choices, each behind its
  // mark; the hidden surrogate input, which shows nothing, is left out.
  const bool as_text = ControlsAsText(p);
  if (form && !as_text) {
    StartTag surrogate(p, "input", g.field);
    TextAttribute(&surrogate, "name", t.name, t.name_length, "%Surrogate_");
    surrogate.Attribute("type", "hidden", '"');
    surrogate.Attribute("value", "1", '"');
    surrogate.Write(true);
  }
  Choices choices(g.field, t);
  if (choices.count() == 0) return;
  const bool boxes = (flags & (kCheckBoxes | kRadioButtons)) != 0;
  const bool several = (ext & kSeveralValues) != 0;
  const char* tag = as_text ? "span" : boxes ? "fieldset" : "select";
  {
    StartTag wrapper(p, tag, g.field);
    if (!as_text) TextAttribute(&wrapper, "name", t.name, t.name_length);
    wrapper.StyleHere();
    wrapper.StyleForm('"');
    wrapper.Style("display:inline-block;");
    if (as_text) {
      wrapper.Style(kControlFrameStyle);
    } else {
      wrapper.Attribute("disabled", "disabled", '"');
    }
    if (form) wrapper.Attribute("class", "domino-field", '"');
    if (!boxes && several && !as_text) wrapper.Attribute("multiple", "multiple", '"');
    wrapper.Write();
  }

  // The values note's item of the field's name (a name the platform cannot
  // take matches nothing).
  char item[kItemNameLimit + 1] = {};
  WORD entries = 0;
  if (p->values_note != NULLHANDLE && t.name_length > 0 && t.name_length <= kItemNameLimit) {
    std::memcpy(item, t.name, t.name_length);
    entries = ItemTextListCount(p->values_note, item);
  }
  const char* text = nullptr;
  DWORD length = 0;
  // A drop-down list shows its first option when none is selected, as if
  // it were the value: without a stored value that matches a choice it
  // starts with an empty option, selected (as text an empty choice shows
  // nothing and is not written).
  if (!boxes && !several && !as_text) {
    Choices scan = choices;
    scan.Quiet();
    bool any = false;
    while (!any && scan.Next(&text, &length)) {
      const char* bar = static_cast<const char*>(std::memchr(text, '|', length));
      const char* value = bar != nullptr ? bar + 1 : text;
      const DWORD value_length = bar != nullptr ? length - static_cast<DWORD>(bar + 1 - text) : length;
      any = Chosen(p->values_note, item, entries, value, value_length);
    }
    if (!any) {
      StartTag option(p, "option", g.field);
      option.Attribute("value", "", '"');
      option.Attribute("selected", "selected", '"');
      option.Write();
      OutText(p, "</option>");
    }
  }
  for (DWORD i = 0; choices.Next(&text, &length); ++i) {
    const char* bar = static_cast<const char*>(std::memchr(text, '|', length));
    const DWORD label_length = bar != nullptr ? static_cast<DWORD>(bar - text) : length;
    const char* value = bar != nullptr ? bar + 1 : text;
    const DWORD value_length = bar != nullptr ? length - label_length - 1 : length;
    const bool chosen = Chosen(p->values_note, item, entries, value, value_length);
    if (as_text) {
      // Each choice on a line of its own in a list, as the boxes break.
      if (!boxes && i > 0) StartTag(p, "br", g.field).Write(true);
      WriteChoiceMark(p, boxes ? (flags & kRadioButtons) != 0 : !several, chosen);
      Escaped(p, text, label_length);
      if (boxes && (columns == 1 || (i + 1) % columns == 0)) StartTag(p, "br", g.field).Write(true);
    } else if (boxes) {
      OutText(p, "<label>");
      StartTag box(p, "input", g.field);
      box.Attribute("disabled", "disabled", '"');
      if (chosen) box.Attribute("checked", "checked", '"');
      if (form) box.Attribute("class", "domino-field", '"');
      box.Attribute("type", (flags & kCheckBoxes) != 0 ? "checkbox" : "radio", '"');
      TextAttribute(&box, "name", t.name, t.name_length);
      TextAttribute(&box, "value", value, value_length);
      box.Write(true);
      Escaped(p, text, label_length);
      OutText(p, "</label>");
      // Line breaks go between the boxes only: a select holds options alone.
      if (columns == 1 || (i + 1) % columns == 0) StartTag(p, "br", g.field).Write(true);
    } else {
      StartTag option(p, "option", g.field);
      if (bar != nullptr) TextAttribute(&option, "value", value, value_length);
      if (chosen) option.Attribute("selected", "selected", '"');
      option.Write();
      Escaped(p, text, label_length);
      OutText(p, "</option>");
    }
  }
  OutFormat(p, "</%s>", tag);
}

// The field's hint text (none for a hint of length 0 or one past its record).
bool HintOf(const RTRecordNode* hint, const char** text, DWORD* length) {
  if (hint == nullptr) return false;
  const DWORD n = FieldHintView(hint).hint_text_length();
  if (n == 0) return false;
  if (hint->length < layout::CDFIELDHINT::kSize || n > hint->length - layout::CDFIELDHINT::kSize) {
    TaskLogMessage("RenderFieldControl: the hint at record %lu claims %lu bytes past its end", 0,
                   static_cast<unsigned long>(hint->recordNumber), static_cast<unsigned long>(n));
    return false;
  }
  *text = hint->data + layout::CDFIELDHINT::kSize;
  *length = n;
  return true;
}

// The box of an embedded control in pixels, or nothing without a width:
// the tag's style, in double quotes, behind its attributes.
void ControlStyle(StartTag* tag, const RTRecordNode* control) {
  const WORD width = EmbeddedCtlView(control).width();
  if (width != 0) {
    const auto px = [](WORD twips) {
      return static_cast<unsigned>(static_cast<WORD>(static_cast<unsigned>(twips / 1440.0 * 96)));
    };
    tag->StyleForm('"');
    tag->StyleFormat("width:%upx;height:%upx;", px(width), px(EmbeddedCtlView(control).height()));
  }
}

void TextField(XMLProperties* p, const Group& g, const FieldTexts& t, bool embedded) {
  const bool form = RenderOptionOn(p, ropt::OpenFormElement);
  const char* text = nullptr;
  DWORD length = 0;
  if (p->values_note != NULLHANDLE && p->session != nullptr) {
    GetFieldValueText(p->session, nullptr, p->values_note, g.field, g.ext_field, g.ext2,
                      g.control, 0);
    text = p->session->messageBuffer;
    length = p->session->messageWord;
  }
  if (!form && !embedded) {
    if (length > 0) WriteTextAsHtml(p, text, length, 0, 0, 0, 0, 1);
    return;
  }
  if (ControlsAsText(p)) {
    // As text (an EPUB page): the value in a framed span of the control's
    // size.
    StartTag box(p, "span", g.field);
    box.StyleForm('"');
    box.Style("display:inline-block;");
    box.Style(kControlFrameStyle);
    FieldClass(p, &box, embedded);
    ControlStyle(&box, g.control);
    box.Write();
    if (length > 0) WriteTextAsHtml(p, text, length, 0, 0, 0, 0, 1);
    OutText(p, "</span>");
    return;
  }
  StartTag input(p, "input", g.field);
  TextAttribute(&input, "name", t.name, t.name_length);
  const char* hint = nullptr;
  DWORD hint_length = 0;
  if (HintOf(g.hint, &hint, &hint_length)) TextAttribute(&input, "placeholder", hint, hint_length);
  TextAttribute(&input, "value", text, length, nullptr, true);
  input.Attribute("disabled", "disabled", '"');
  FieldClass(p, &input, embedded);
  ControlStyle(&input, g.control);
  input.Write(true);
}

// A rich-text field has no value a read-only page could show: under
// OpenFormElement= or as an embedded control it is an empty text area
// that keeps its place in the form, else nothing.
void RichTextField(XMLProperties* p, const Group& g, const FieldTexts& t, bool embedded) {
  const bool form = RenderOptionOn(p, ropt::OpenFormElement);
  if (!form && !embedded) return;
  if (ControlsAsText(p)) {
    // As text (an EPUB page): the empty frame of the text area.
    StartTag box(p, "span", g.field);
    box.StyleForm('"');
    box.Style("display:inline-block;min-height:1em;");
    box.Style(kControlFrameStyle);
    FieldClass(p, &box, embedded);
    ControlStyle(&box, g.control);
    box.Write();
    OutText(p, "</span>");
    return;
  }
  StartTag area(p, "textarea", g.field);
  TextAttribute(&area, "name", t.name, t.name_length);
  area.Attribute("rows", "7", '"');
  area.Attribute("cols", "50", '"');
  area.Attribute("readonly", "readonly", '"');
  FieldClass(p, &area, embedded);
  ControlStyle(&area, g.control);
  area.Write();
  OutText(p, "</textarea>");
}

// Whether the values note gives the field a non-empty value text.
bool HasValue(XMLProperties* p, const Group& g) {
  if (p->values_note == NULLHANDLE || p->session == nullptr) return false;
  GetFieldValueText(p->session, nullptr, p->values_note, g.field, g.ext_field, g.ext2, g.control,
                    0);
  return p->session->messageWord > 0;
}

STATUS CopyRecords(XMLProperties* p, const Group& g) {
  if (g.last == nullptr) return 0;
  RTEmitState* state = &p->sink.passthru_target->emit;
  for (const RTRecordNode* n = g.first; n != nullptr; n = n->next) {
    if (n->data != nullptr) {
      const STATUS s = EmitRecord(n->data, n->signature, n->length, state);
      if (s != 0) {
        TaskLogMessage("RenderFieldControl: the field group at record %lu could not be copied",
                       s, static_cast<unsigned long>(g.first->recordNumber));
        return s;
      }
    }
    if (n == g.last) break;
  }
  return 0;
}

}  // namespace

STATUS RenderFieldControl(XMLProperties* p, WORD /*datatype*/) {
  if (p == nullptr || p->current_node == nullptr) return kStatusGenericFailure;
  RTRecordNode* start = p->current_node;
  const RTRecordNode* before = start->prev;
  bool embedded = before != nullptr && before->signature == SIG_CD_V4HOTSPOTBEGIN &&
                  HotspotBeginView(before).type() == kEmbeddedControlHotspot;

  Group g;
  if (start->signature == SIG_CD_BEGIN) {
    if (EnclosedSignature(start) == SIG_CD_V4HOTSPOTBEGIN) embedded = true;
    if (!CollectEnclosed(p, &g, start)) {
      TaskLogMessage("RenderFieldControl: the field group at record %lu has no end; the "
                     "records after it are rendered",
                     0, static_cast<unsigned long>(start->recordNumber));
      g = Group{};
      CollectBare(p, &g, start->next);
    }
  } else if (IsMember(start->signature)) {
    CollectBare(p, &g, start);
  } else {
    p->current_node = start->next;
    return 0;
  }
  p->current_node = g.after;
  if (g.control != nullptr) embedded = true;

  const bool passthru = p->sink.passthru_mode != 0 && p->sink.passthru_target != nullptr;
  if (passthru && OutputTextLength(p) > 0) {
    const STATUS s = FlushOutputNow(p, 0);
    if (s != 0) return s;
  }
  if (passthru && p->sink.passthru_mode == 2) return CopyRecords(p, g);

  p->side_cursor1 = p->side_buffer1;
  p->side_buffer1[0] = '\0';
  p->side_cursor2 = p->side_buffer2;
  p->side_buffer2[0] = '\0';
  MoveCursorToEnd(p);
  if (g.field == nullptr) return 0;
  FieldTexts t;
  if (!ReadFieldTexts(g.field, &t)) return 0;

  const WORD flags = FieldView(g.field).flags();
  const WORD type = FieldView(g.field).data_type();
  if (type == TYPE_TEXT || type == TYPE_TEXT_LIST) {
    if (flags & kKeywordField) {
      KeywordField(p, g, t, flags);
    } else {
      TextField(p, g, t, embedded);
    }
  } else if (type == TYPE_COMPOSITE) {
    RichTextField(p, g, t, embedded);
  } else if (type == TYPE_NUMBER || type == TYPE_NUMBER_RANGE || type == TYPE_TIME ||
             type == TYPE_TIME_RANGE) {
    // A number or date field shows its value as the field's formats print
    // it, as a text field does; without it the note's value would be
    // missing from the page with nothing said. A keyword field of these
    // types shows its value the same way, its choices being texts of the
    // stored numbers or dates.
    TextField(p, g, t, embedded);
  } else if (HasValue(p, g)) {
    // A field of any other type draws nothing: when the note holds a value
    // for it, the page would go out without it, so it counts as left out.
    TaskLogMessage("RenderFieldControl: the field at record %lu (type 0x%04X) is not drawn", 0,
                   static_cast<unsigned long>(g.field->recordNumber), type);
    CountLeftOut(p, "field", g.field);
  }
  p->stream.break_suppressed = 0;
  return p->output_status;
}

// A bare field record: rendering resumes at the record after it. The
// renderer's status is not kept (a full buffer stays in output_status).
Next FieldArm(ElementCall& c) {
  XMLProperties* p = c.p;
  RTRecordNode* node = p->current_node;
  RenderFieldControl(p, c.dt);
  if (p->current_node == node) p->current_node = node->next;
  return Next::kGoOn;
}

// A field group enclosed in BEGIN/END, the BEGIN the current node: the
// field renderer consumes the group through its END.
Next FieldGroupArm(ElementCall& c) {
  const STATUS st = RenderFieldControl(c.p, c.dt);
  if (st != 0) c.status = st;
  return Next::kGoOn;
}

}  // namespace qv
