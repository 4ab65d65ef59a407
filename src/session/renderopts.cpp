// Render-options record: reset, clean-up, style-rule release, the setting
// names and the engine's temporary directory.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "LSXLsiSession.h"
#include "platform/cset.h"
#include "platform/env.h"
#include "platform/os.h"
#include "core/globals.h"
#include "core/tracked.h"
#include "session/xmlprops.h"

namespace qv {
namespace {

const char* const kRenderOptionNames[] = {
#define QV_RENDER_OPTION_NAME(name) #name,
    QV_RENDER_OPTIONS(QV_RENDER_OPTION_NAME)
#undef QV_RENDER_OPTION_NAME
};

char gStyleEmptyName[1] = {'\0'};

void FreeConditions(StyleCondition* c) {
  while (c != nullptr) {
    StyleCondition* next = c->next;
    delete[] c->name;
    delete[] c->value;
    delete c;
    c = next;
  }
}

void FreeRuleList(StyleRule** head) {
  StyleRule* r = *head;
  while (r != nullptr) {
    StyleRule* next = r->next;
    FreeStyleRule(r, 1);
    r = next;
  }
  *head = nullptr;
}

template <typename T>
void GiveBack(LSXLsiSession* s, T*& p) {
  if (p != nullptr) VexilDeallocate(s, __LINE__, __FILE__, const_cast<void*>(static_cast<const void*>(p)));
  p = nullptr;
}

void DeleteElementNodes(OpenElementNode*& head) {
  while (head != nullptr) {
    OpenElementNode* next = head->next;
    delete head;
    head = next;
  }
}

// The tracked buffers of the working part and what the renderer left in
// it: open-element nodes, its UTF-8 set and a spill stream no generator took.
void ReleaseWorkingBuffers(LSXLsiSession* s, XMLProperties* p) {
  GiveBack(s, p->pab_table);
  GiveBack(s, p->pab_id_keys);
  GiveBack(s, p->pab_id_values);
  GiveBack(s, p->work_buffer2);
  ReleasePabTexts(s, &p->pab);
  GiveBack(s, p->item_definitions);
  GiveBack(s, p->pass_options);
  DeleteElementNodes(p->stream.open_elements);
  DeleteElementNodes(p->stream.spare_elements);
  CsetUnload(p->stream.utf8_charset);
  p->stream.utf8_charset = nullptr;
  DiscardSpill(p->sink);
}

// How much of each large counted table of the working part a generation
// used, taken before its tracked texts are given back (which resets some
// of the counts). Readers look only below a table's count (the list
// definitions: up to the first empty slot), so a table needs clearing only
// that far for the next generation to find it as a new record's.
struct UsedTables {
  size_t hide_formula = 0;
  size_t hide_flag = 0;
  size_t hidden_pab = 0;
  size_t list_definitions = 0;
  size_t pab_rule = 0;
};

UsedTables UsedTablesOf(const XMLProperties* p) {
  UsedTables used;
  used.hide_formula = std::min<size_t>(p->hide_formula_count, kHideFormulaSlots);
  used.hide_flag = std::min<size_t>(p->pab.hide_flag_count, kPabIdSlots);
  used.hidden_pab = std::min<size_t>(p->pab.hidden_pab_count, kPabIdSlots);
  while (used.list_definitions < kListDefinitionSlots &&
         p->pab.list_definitions[used.list_definitions] != nullptr)
    ++used.list_definitions;
  used.pab_rule = std::min<size_t>(p->pab.pab_rule_count, kPabRuleSlots);
  return used;
}

// A table of the working part: where it starts, its size and how many of
// its bytes are to be cleared.
struct TableSpan {
  size_t at;
  size_t size;
  size_t used;
};

template <typename Entry>
constexpr size_t Bytes(size_t entries) {
  return entries * sizeof(Entry);
}

// Zero-fills the working part except the unused tails of its large counted
// tables: what lies between the tables, and each table's used prefix. The
// interned-text tables (style names, rule texts) hold nothing past their
// counts once their texts are given back, as they only ever grow at the
// end and are emptied entry by entry, so they are not cleared at all.
void ClearWorkingPart(XMLProperties* p, const UsedTables& used) {
  const TableSpan tables[] = {
      {offsetof(XMLProperties, hide_formula_ids), sizeof p->hide_formula_ids,
       Bytes<WORD>(used.hide_formula)},
      {offsetof(XMLProperties, hide_formula_hidden), sizeof p->hide_formula_hidden,
       Bytes<DWORD>(used.hide_formula)},
      {offsetof(XMLProperties, pab.hide_flag_ids), sizeof p->pab.hide_flag_ids,
       Bytes<WORD>(used.hide_flag)},
      {offsetof(XMLProperties, pab.hidden_pab_ids), sizeof p->pab.hidden_pab_ids,
       Bytes<WORD>(used.hidden_pab)},
      {offsetof(XMLProperties, pab.list_definitions), sizeof p->pab.list_definitions,
       Bytes<const RTRecordNode*>(used.list_definitions)},
      {offsetof(XMLProperties, pab.pab_rule_ids), sizeof p->pab.pab_rule_ids,
       Bytes<WORD>(used.pab_rule)},
      {offsetof(XMLProperties, pab.pab_rule_texts), sizeof p->pab.pab_rule_texts, 0},
      {offsetof(XMLProperties, pab.style_names), sizeof p->pab.style_names, 0},
  };
  static_assert(offsetof(XMLProperties, hide_formula_ids) < offsetof(XMLProperties, hide_formula_hidden) &&
                    offsetof(XMLProperties, hide_formula_hidden) < offsetof(XMLProperties, pab.hide_flag_ids) &&
                    offsetof(PabTables, hide_flag_ids) < offsetof(PabTables, hidden_pab_ids) &&
                    offsetof(PabTables, hidden_pab_ids) < offsetof(PabTables, list_definitions) &&
                    offsetof(PabTables, list_definitions) < offsetof(PabTables, pab_rule_ids) &&
                    offsetof(PabTables, pab_rule_ids) < offsetof(PabTables, pab_rule_texts) &&
                    offsetof(PabTables, pab_rule_texts) < offsetof(PabTables, style_names) &&
                    offsetof(XMLProperties, pab) + sizeof(PabTables) < kXmlWorkingPartEnd,
                "the tables lie in the working part in this order");
  auto* bytes = reinterpret_cast<char*>(p);
  size_t cleared_to = 0;
  for (const TableSpan& t : tables) {
    std::memset(bytes + cleared_to, 0, t.at - cleared_to + t.used);
    cleared_to = t.at + t.size;
  }
  std::memset(bytes + cleared_to, 0, kXmlWorkingPartEnd - cleared_to);
}

// The option part: the bytes behind the working part.
constexpr size_t kXmlOptionPartSize = sizeof(XMLProperties) - kXmlWorkingPartEnd;
static_assert(std::is_trivially_destructible_v<XMLProperties>,
              "records are reused and freed without a destructor");

char* OptionPart(XMLProperties* p) { return reinterpret_cast<char*>(p) + kXmlWorkingPartEnd; }
const char* OptionPart(const XMLProperties* p) {
  return reinterpret_cast<const char*>(p) + kXmlWorkingPartEnd;
}

// The option part of a new record, over one whose owned texts were given
// back (its working part is zero already).
void MakeOptionPartNew(XMLProperties* p) {
  static const XMLProperties kNewRecord{};
  std::memcpy(OptionPart(p), OptionPart(&kNewRecord), kXmlOptionPartSize);
}

// The slot that keeps p, or null for a record the session does not keep.
KeptRenderOptions* SlotOf(SessionGlobals* g, const XMLProperties* p) {
  if (p == nullptr) return nullptr;
  for (KeptRenderOptions& k : g->keptRenderOptions)
    if (k.record == p) return &k;
  return nullptr;
}

void ForgetPreparation(KeptRenderOptions& k) {
  k.prepared = false;
  k.key.clear();
}

// A free slot for a key none holds: the first whose record holds no
// preparation (or that has no record yet), else the one taken longest ago;
// null when every slot is lent.
KeptRenderOptions* FreeSlot(SessionGlobals* g) {
  KeptRenderOptions* oldest = nullptr;
  for (KeptRenderOptions& k : g->keptRenderOptions) {
    if (k.lent) continue;
    if (!k.prepared) return &k;
    if (oldest == nullptr || k.lastTaken < oldest->lastTaken) oldest = &k;
  }
  return oldest;
}

// Everything the option part owns, given back (its other fields stay).
void ReleaseOptionPart(LSXLsiSession* s, XMLProperties* props) {
  CsetUnload(props->output_charset);
  props->output_charset = nullptr;
  GiveBack(s, props->xml_buffer);
  GiveBack(s, props->kept_options);
  GiveBack(s, props->indent_buffer);
  GiveBack(s, props->image_directory);
  GiveBack(s, props->default_subdirectory);
  GiveBack(s, props->work_buffer4);
  GiveBack(s, props->work_buffer5);
  GiveBack(s, props->attachment_directory);
  GiveBack(s, props->attachment_url_directory);
  GiveBack(s, props->image_url_directory);
  GiveBack(s, props->resource_path);
  GiveBack(s, props->db_resource_path);
  GiveBack(s, props->inplace_image_url_directory);
  GiveBack(s, props->inplace_attachment_url_directory);
  GiveBack(s, props->link_url_directory);
  GiveBack(s, props->attachment_graphic);
  for (char*& t : props->bullet_graphics) GiveBack(s, t);
  for (char*& t : props->open_strings) GiveBack(s, t);
  GiveBack(s, props->blank_alt_text);
  GiveBack(s, props->file_names_field);
  GiveBack(s, props->passthru_start);
  GiveBack(s, props->passthru_end);
  GiveBack(s, props->work_buffer3);
  GiveBack(s, props->collection_prefix);
  GiveBack(s, props->export_stylesheet);
  for (char*& t : props->css_links) GiveBack(s, t);
  for (char*& t : props->script_links) GiveBack(s, t);
  GiveBack(s, props->onload_text);
  // The colours and the notice are given back whatever switch is on now: a
  // record prepared twice may hold texts read under an earlier setting.
  for (char*& t : props->css_colours) GiveBack(s, t);
  GiveBack(s, props->see_attached_msg);
  FreeStyleSheet(props);
}

// A tracked buffer a pass made where the preparation had none, given back.
template <typename T>
void GiveBackAdded(LSXLsiSession* s, T*& field, const T* prepared) {
  if (prepared == nullptr) GiveBack(s, field);
}

// Whether the pass left the option part of a prepared record as its
// preparation made it. The values each pass sets afresh (the option
// tokens into the pass's own text, the extension, the table-of-contents
// and capsule switches, the MIME switch, the pending quote, the count of
// preparations) are put back first, and what a pass hangs on the record
// where the preparation had none (named-style rules, the XML buffer, the
// work buffers, the collection prefix) is given back.
bool LeftAsPrepared(LSXLsiSession* s, XMLProperties* p, const XMLProperties& prepared) {
  std::memcpy(p->option_tokens, prepared.option_tokens, sizeof p->option_tokens);
  std::memcpy(p->option_token_lengths, prepared.option_token_lengths,
              sizeof p->option_token_lengths);
  p->option_token_count = prepared.option_token_count;
  std::memcpy(p->extension, prepared.extension, sizeof p->extension);
  p->include_toc = prepared.include_toc;
  p->capsule = prepared.capsule;
  p->mime_output = prepared.mime_output;
  p->quote_pending = prepared.quote_pending;
  p->prepare_count = prepared.prepare_count;
  if (prepared.style_sheet == nullptr) FreeStyleSheet(p);
  GiveBackAdded(s, p->xml_buffer, prepared.xml_buffer);
  GiveBackAdded(s, p->work_buffer3, prepared.work_buffer3);
  GiveBackAdded(s, p->work_buffer4, prepared.work_buffer4);
  GiveBackAdded(s, p->work_buffer5, prepared.work_buffer5);
  GiveBackAdded(s, p->collection_prefix, prepared.collection_prefix);
  return std::memcmp(OptionPart(p), OptionPart(&prepared), kXmlOptionPartSize) == 0;
}

}  // namespace

char* StyleEmptyName() { return gStyleEmptyName; }

void FreeStyleSelector(StyleSelector* selector, int flags) {
  if (selector == nullptr) return;
  if (selector->elementName != nullptr && selector->elementName != gStyleEmptyName) {
    delete[] selector->elementName;
  }
  selector->elementName = nullptr;
  FreeConditions(selector->conditions);
  FreeConditions(selector->pseudoConditions);
  selector->conditions = selector->pseudoConditions = nullptr;
  if (flags & 1) delete selector;
}

void FreeStyleRule(StyleRule* rule, int flags) {
  if (rule == nullptr) return;
  StyleSelector* step = rule->selector;
  while (step != nullptr) {
    StyleSelector* next = step->next;
    FreeStyleSelector(step, 1);
    step = next;
  }
  rule->selector = nullptr;
  delete[] rule->declarationText;
  rule->declarationText = nullptr;
  FreeStyleDeclarations(rule->declarations);
  rule->declarations = nullptr;
  if (flags & 1) delete rule;
}

void FreeStyleDeclarations(StyleDeclaration* list) {
  while (list != nullptr) {
    StyleDeclaration* next = list->next;
    delete[] list->name;
    delete[] list->value;
    delete list;
    list = next;
  }
}

void ReleaseStyleSheetIndex(StyleSheet* sheet) {
  if (sheet == nullptr || sheet->lookupIndex == nullptr) return;
  if (sheet->releaseLookupIndex != nullptr) sheet->releaseLookupIndex(sheet->lookupIndex);
  sheet->lookupIndex = nullptr;
  sheet->releaseLookupIndex = nullptr;
}

void FreeStyleSheetRules(StyleSheet* sheet) {
  if (sheet == nullptr) return;
  ReleaseStyleSheetIndex(sheet);
  FreeRuleList(&sheet->idRules);
  FreeRuleList(&sheet->classRules);
  FreeRuleList(&sheet->elementRules);
}

void FreeStyleSheet(XMLProperties* props) {
  if (StyleSheet* sheet = props->style_sheet) {
    FreeStyleSheetRules(sheet);
    delete sheet;
    props->style_sheet = nullptr;
  }
}

const char* RenderOptionName(WORD index) {
  return index < kRenderOptionCount ? kRenderOptionNames[index] : nullptr;
}

void LSXLsiSession::ResetXMLProperties(XMLProperties* props) {
  if (props == nullptr) return;
  const UsedTables used = UsedTablesOf(props);
  ReleaseWorkingBuffers(this, props);
  ClearWorkingPart(props, used);
}

void LSXLsiSession::CleanupXMLProperties(XMLProperties* props) {
  XMLProperties* shared = globals != nullptr ? globals->sessionRenderOptions : nullptr;
  if (props == nullptr) props = shared;
  if (props == nullptr) return;
  const UsedTables used = UsedTablesOf(props);
  ReleaseWorkingBuffers(this, props);
  ClearWorkingPart(props, used);
  ReleaseOptionPart(this, props);
  if (props == shared) {
    VexilDeallocate(this, __LINE__, __FILE__, props);
    globals->sessionRenderOptions = nullptr;
  }
}

XMLProperties* TakeRenderOptions(LSXLsiSession* s, const std::string& key) {
  if (s == nullptr || s->globals == nullptr) return nullptr;
  SessionGlobals* g = s->globals;
  KeptRenderOptions* slot = nullptr;
  for (KeptRenderOptions& k : g->keptRenderOptions) {
    if (!k.lent && k.prepared && k.key == key) {
      slot = &k;
      break;
    }
  }
  if (slot == nullptr) {
    slot = FreeSlot(g);
    if (slot != nullptr && slot->prepared) {
      // Prepared for another key: a new record's option part (the working
      // part is zero since the record came back).
      ForgetPreparation(*slot);
      ReleaseOptionPart(s, slot->record);
      MakeOptionPartNew(slot->record);
    }
  }
  XMLProperties* p = slot != nullptr ? slot->record : nullptr;
  if (p == nullptr) {
    p = static_cast<XMLProperties*>(QV_ALLOC(s, sizeof(XMLProperties), 0));
    if (p == nullptr) return nullptr;
    new (p) XMLProperties();
    if (slot != nullptr) slot->record = p;
  }
  if (slot != nullptr) {
    slot->lent = true;
    slot->lastTaken = ++g->renderOptionsTaken;
  }
  g->wantedRenderOptions = p;
  if (&key != &g->wantedRenderKey) g->wantedRenderKey = key;
  return p;
}

bool RenderOptionsPrepared(const LSXLsiSession* s, const XMLProperties* p) {
  if (p == nullptr || s == nullptr || s->globals == nullptr) return false;
  const KeptRenderOptions* k = SlotOf(s->globals, p);
  return k != nullptr && k->prepared;
}

void KeepRenderPreparation(LSXLsiSession* s, XMLProperties* p) {
  if (s == nullptr || s->globals == nullptr || p == nullptr) return;
  SessionGlobals* g = s->globals;
  if (g->wantedRenderOptions != p) return;
  KeptRenderOptions* k = SlotOf(g, p);
  if (k == nullptr) return;
  if (k->image == nullptr) {
    k->image = new (std::nothrow) XMLProperties();
    if (k->image == nullptr) return;
  }
  std::memcpy(OptionPart(k->image), OptionPart(p), kXmlOptionPartSize);
  k->prepared = true;
  k->key = g->wantedRenderKey;
}

void GiveBackRenderOptions(LSXLsiSession* s, XMLProperties* p) {
  if (s == nullptr || s->globals == nullptr || p == nullptr) return;
  SessionGlobals* g = s->globals;
  if (g->wantedRenderOptions == p) g->wantedRenderOptions = nullptr;
  s->ResetXMLProperties(p);
  KeptRenderOptions* k = SlotOf(g, p);
  if (k == nullptr) {
    // Taken while every slot was lent: not kept.
    ReleaseOptionPart(s, p);
    VexilDeallocate(s, __LINE__, __FILE__, p);
    return;
  }
  k->lent = false;
  if (k->prepared && !LeftAsPrepared(s, p, *k->image)) ForgetPreparation(*k);
  if (!k->prepared) {
    ReleaseOptionPart(s, p);
    MakeOptionPartNew(p);
  }
}

void FreeKeptRenderOptions(LSXLsiSession* s) {
  if (s == nullptr || s->globals == nullptr) return;
  SessionGlobals* g = s->globals;
  for (KeptRenderOptions& k : g->keptRenderOptions) {
    // A record still lent is given back by its generation, which finds it
    // no longer kept and frees it.
    if (k.record != nullptr && !k.lent) {
      s->CleanupXMLProperties(k.record);
      VexilDeallocate(s, __LINE__, __FILE__, k.record);
    }
    delete k.image;
    k = KeptRenderOptions();
  }
  g->wantedRenderOptions = nullptr;
}

}  // namespace qv
