// Making and freeing an import context, its table levels, the cleaner's
// state between runs, and the design-note lookup the import offers.
#include "htmlimport/import_context.h"

#include <new>

#include "core/status_codes.h"
#include "core/tracked.h"
#include "htmlimport/import_queue.h"
#include "htmlimport/tables.h"
#include "platform/cset.h"
#include "platform/status.h"
#include "platform/design.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "session/xmlprops.h"

namespace qv {

namespace {

void FreeImportTables(HTMLImport* import) {
  for (ImportTableState*& level : import->tableStack) {
    if (level != nullptr) QV_FREE(import->session, level);
    level = nullptr;
  }
  FreeImportTableLayouts(import);
}

}  // namespace

HTMLImport* NewHtmlImport(LSXLsiSession* session) {
  void* block = QV_ALLOC(session, sizeof(HTMLImport), 1);
  if (block == nullptr) {
    TaskLogMessage("Out of memory at %d in %s", kStatusOutOfMemory, __LINE__, __FILE__);
    return nullptr;
  }
  auto* import = new (block) HTMLImport;
  import->session = session;
  SetImportDefaults(import);
  return import;
}

void SetImportDefaults(HTMLImport* import) {
  import->documentCharset = CSET_UTF8;
  // The unit factors until the cleaner's rewrite pass sets those of the
  // options: 15 twips a pixel, 0.15 inch an em.
  import->pixelMultiplier = 15.0f;
  import->emMultiplier = 0.15f;
  import->inchesPerPoint = 1.0f / 72;
  import->inchesPerCentimetre = 1.0f / 2.54f;
  import->inchesPerMillimetre = 1.0f / 25.4f;
}

namespace {

// Gives back everything the import holds, leaving the block itself.
void ReleaseHtmlImportContents(HTMLImport* import) {
  LSXLsiSession* session = import->session;
  FreeImportQueue(import);
  FreeImportTables(import);
  if (import->styleRules != nullptr) {
    FreeStyleSheetRules(import->styleRules);
    delete import->styleRules;
    import->styleRules = nullptr;
  }
  for (char** text : {&import->blankAltString, &import->localResourcePrefix,
                      &import->resourceDbPath, &import->paperColorRecord}) {
    if (*text != nullptr) QV_FREE(session, *text);
    *text = nullptr;
  }
  if (import->optionTextOwned != nullptr) QV_FREE(session, import->optionTextOwned);
  import->optionTextOwned = nullptr;
  if (import->tableOptionText != nullptr) {
    if (import->optionText == import->tableOptionText) import->optionText = nullptr;
    QV_FREE(session, import->tableOptionText);
  }
  import->tableOptionText = nullptr;
  import->tableOptionRoom = 0;
  if (import->textScratch != nullptr) QV_FREE(session, import->textScratch);
  import->textScratch = nullptr;
  // The cleaner's part: the document (with the nodes' slots) and its texts.
  ReleaseHtmlImportContext(import);
}

}  // namespace

void ResetHtmlImport(HTMLImport* import) {
  if (import == nullptr) return;
  LSXLsiSession* session = import->session;
  ReleaseHtmlImportContents(import);
  import->~HTMLImport();
  auto* fresh = new (import) HTMLImport;
  fresh->session = session;
  SetImportDefaults(fresh);
}

void FreeHtmlImport(HTMLImport* import) {
  if (import == nullptr) return;
  LSXLsiSession* session = import->session;
  ReleaseHtmlImportContents(import);
  import->~HTMLImport();
  QV_FREE(session, import);
}

char* ImportTextScratch(HTMLImport* import) {
  if (import == nullptr) return nullptr;
  if (import->textScratch == nullptr) {
    import->textScratch = static_cast<char*>(QV_ALLOC(import->session, kImportTextScratchSize, 0));
    if (import->textScratch == nullptr)
      TaskLogMessage("Out of memory at %d in %s", kStatusOutOfMemory, __LINE__, __FILE__);
  }
  return import->textScratch;
}

ImportTableState* ImportTableLevel(HTMLImport* import, int level) {
  if (import == nullptr || level < 1 || level > kImportTableLevels) return nullptr;
  ImportTableState*& state = import->tableStack[level];
  if (state == nullptr) {
    state = static_cast<ImportTableState*>(QV_ALLOC(import->session, sizeof(ImportTableState), 1));
    if (state == nullptr)
      TaskLogMessage("Out of memory at %d in %s", kStatusOutOfMemory, __LINE__, __FILE__);
  }
  return state;
}

void ReleaseCleanerTables() {
  // libtidy's tag, attribute, entity and configuration tables belong to
  // each run's document and go with it; what stays between runs is the
  // option words the drivers read.
  CleanerOptions = HtmlCleanerOptions();
}

int FindDesignNoteByName(LSXLsiSession* /*session*/, DBHANDLE db, const char* name,
                         NOTEID* note_id) {
  if (name == nullptr) return 0;
  NOTEID id = 0;
  if (DesignFindNote(db, name, NOTE_CLASS_FORM, "*gK", &id) != NOERROR) return 0;
  if (note_id != nullptr) *note_id = id;
  return 1;
}

}  // namespace qv
