// Render-options record: reset, clean-up, style-rule release, the setting
// names and the engine's temporary directory.
#include <cstdio>
#include <cstring>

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
// it: open-element nodes, its UTF-8 set and a spill file no generator took.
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
  if (p->sink.spill_file != nullptr) std::fclose(p->sink.spill_file);
  p->sink.spill_file = nullptr;
}

void ClearWorkingPart(XMLProperties* p) {
  std::memset(static_cast<void*>(p), 0, kXmlWorkingPartEnd);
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
  StyleDeclaration* d = rule->declarations;
  while (d != nullptr) {
    StyleDeclaration* next = d->next;
    delete[] d->name;
    delete[] d->value;
    delete d;
    d = next;
  }
  rule->declarations = nullptr;
  if (flags & 1) delete rule;
}

const char* RenderOptionName(WORD index) {
  return index < kRenderOptionCount ? kRenderOptionNames[index] : nullptr;
}

void LSXLsiSession::ResetXMLProperties(XMLProperties* props) {
  if (props == nullptr) return;
  ReleaseWorkingBuffers(this, props);
  ClearWorkingPart(props);
}

void LSXLsiSession::CleanupXMLProperties(XMLProperties* props) {
  XMLProperties* shared = globals != nullptr ? globals->sessionRenderOptions : nullptr;
  if (props == nullptr) props = shared;
  if (props == nullptr) return;
  ReleaseWorkingBuffers(this, props);
  ClearWorkingPart(props);
  CsetUnload(props->output_charset);
  props->output_charset = nullptr;
  GiveBack(this, props->xml_buffer);
  GiveBack(this, props->kept_options);
  GiveBack(this, props->indent_buffer);
  GiveBack(this, props->image_directory);
  GiveBack(this, props->default_subdirectory);
  GiveBack(this, props->work_buffer4);
  GiveBack(this, props->work_buffer5);
  GiveBack(this, props->attachment_directory);
  GiveBack(this, props->attachment_url_directory);
  GiveBack(this, props->image_url_directory);
  GiveBack(this, props->resource_path);
  GiveBack(this, props->db_resource_path);
  GiveBack(this, props->inplace_image_url_directory);
  GiveBack(this, props->inplace_attachment_url_directory);
  GiveBack(this, props->link_url_directory);
  GiveBack(this, props->attachment_graphic);
  for (char*& t : props->bullet_graphics) GiveBack(this, t);
  for (char*& t : props->open_strings) GiveBack(this, t);
  GiveBack(this, props->blank_alt_text);
  GiveBack(this, props->file_names_field);
  GiveBack(this, props->passthru_start);
  GiveBack(this, props->passthru_end);
  GiveBack(this, props->work_buffer3);
  GiveBack(this, props->collection_prefix);
  GiveBack(this, props->export_stylesheet);
  for (char*& t : props->css_links) GiveBack(this, t);
  for (char*& t : props->script_links) GiveBack(this, t);
  GiveBack(this, props->onload_text);
  // The colours and the notice are given back whatever switch is on now: a
  // record prepared twice may hold texts read under an earlier setting.
  for (char*& t : props->css_colours) GiveBack(this, t);
  GiveBack(this, props->see_attached_msg);
  if (StyleSheet* sheet = props->style_sheet) {
    FreeRuleList(&sheet->idRules);
    FreeRuleList(&sheet->classRules);
    FreeRuleList(&sheet->elementRules);
    delete sheet;
    props->style_sheet = nullptr;
  }
  if (props == shared) {
    VexilDeallocate(this, __LINE__, __FILE__, props);
    globals->sessionRenderOptions = nullptr;
  }
}


}  // namespace qv
