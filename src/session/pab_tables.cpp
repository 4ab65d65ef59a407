// Release of the paragraph tables' tracked texts.
#include "session/pab_tables.h"

#include "core/tracked.h"

namespace qv {

// Frees the interned and border texts and clears each slot as well as the counts, so a second call
// finds nothing to free.
void ReleasePabTexts(LSXLsiSession* session, PabTables* tables) {
  if (tables == nullptr) return;
  for (WORD i = 0; i < tables->style_name_count; ++i) {
    if (tables->style_names[i] != nullptr) QV_FREE(session, tables->style_names[i]);
    tables->style_names[i] = nullptr;
  }
  tables->style_name_count = 0;
  for (WORD i = 0; i < tables->border_class_count; ++i) {
    if (tables->border_classes[i] != nullptr) QV_FREE(session, tables->border_classes[i]);
    tables->border_classes[i] = nullptr;
    tables->border_keys[i][0] = '\0';
  }
  tables->border_class_count = 0;
  tables->borders_this_render = 0;
  // Rule texts only point at strings owned by style_names, which were freed above; they are
  // cleared, since freeing them here would release the same memory twice.
  for (WORD i = 0; i < tables->pab_rule_count; ++i) tables->pab_rule_texts[i] = nullptr;
  tables->pab_rule_count = 0;
}

}  // namespace qv
