// The forms the exports render documents with, per database slot: found
// by name (with a suffix per output kind, or as RenderWithForm= names it),
// opened once and kept in the slot's form cache with the form's background
// colour until the collection closes its databases.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "VexilCollection.h"
#include "options/dbhelpers.h"
#include "options/design.h"
#include "options/lengths.h"
#include "platform/nsf.h"
#include "platform/status.h"

namespace qv {
namespace {

constexpr char kWhite[] = "#ffffff";

bool HasItem(NOTEHANDLE note, const char* name) {
  BLOCKID item{};
  return NSFItemInfo(note, name, static_cast<WORD>(std::strlen(name)), &item, nullptr, nullptr,
                     nullptr) == NOERROR;
}

// The entry's colour from its open form.
void TakeBackground(FormCacheEntry* entry) {
  std::snprintf(entry->background, sizeof entry->background, "%s", kWhite);
  if (entry->note != 0) GetFormBackgroundColor(entry->note, entry->background);
}

// The form's note id as text, when the form has a background picture.
void WriteNoteIdText(const FormCacheEntry* entry, char* note_id_text) {
  if (note_id_text == nullptr || entry->note == 0) return;
  if (HasItem(entry->note, "$BackgroundR5") || HasItem(entry->note, "$Background"))
    std::snprintf(note_id_text, 16, "%ld", static_cast<long>(entry->noteId));
}

void OpenEntry(DBHANDLE db, FormCacheEntry* entry) {
  if (entry->noteId == 0 || entry->note != 0) return;
  NOTEHANDLE note = 0;
  if (NoteOpen(db, entry->noteId, 0, &note) != NOERROR) {
    entry->noteId = 0;
    return;
  }
  entry->note = note;
  TakeBackground(entry);
}

}  // namespace

DWORD VexilCollection::RenderFormHandle(const char* form_name, const char* suffix,
                                        char* background, char* note_id_text) {
  if (background != nullptr) std::snprintf(background, 8, "%s", kWhite);
  if (currentSlot >= kCollectionSlotArray || databaseHandle[currentSlot] == NULLHANDLE) return 0;
  const DBHANDLE db = databaseHandle[currentSlot];
  if (form_name == nullptr) form_name = "";
  if (suffix == nullptr) suffix = "";
  if (form_name[0] == '\0' && renderFormName == nullptr) return 0;

  FormCacheEntry** tail = &formCache[currentSlot];
  for (FormCacheEntry* entry = formCache[currentSlot]; entry != nullptr; entry = entry->next) {
    tail = &entry->next;
    if (strcasecmp(entry->formName, form_name) != 0) continue;
    OpenEntry(db, entry);
    // Every document rendered with the form learns of its picture, not
    // only the first one that opened it.
    WriteNoteIdText(entry, note_id_text);
    if (background != nullptr) std::snprintf(background, 8, "%s", entry->background);
    return entry->note;
  }

  FormCacheEntry* entry = new FormCacheEntry;
  const std::size_t length = std::strlen(form_name);
  entry->formName = new char[length + 1];
  std::memcpy(entry->formName, form_name, length + 1);
  std::snprintf(entry->background, sizeof entry->background, "%s", kWhite);
  *tail = entry;

  // The name to look for, in the session's second scratch text.
  char* lookup = session->scratch2;
  if (renderFormName == nullptr) {
    std::snprintf(lookup, kScratchTextSize, "%s%s", form_name, suffix);
  } else if (std::strchr(renderFormName, '*') != nullptr) {
    std::string built;
    for (const char* p = renderFormName; *p != '\0'; ++p) {
      if (*p == '*')
        built += form_name;
      else
        built += *p;
    }
    std::snprintf(lookup, kScratchTextSize, "%s", built.c_str());
  } else {
    std::snprintf(lookup, kScratchTextSize, "%s", renderFormName);
    UNID unid{};
    if (std::strlen(renderFormName) == 32 && ParseUNIDText(&unid, renderFormName, 0, 0) != 0) {
      NOTEHANDLE note = 0;
      if (NoteOpenByUnid(db, &unid, 0, &note) != NOERROR) return 0;
      NoteGetInfo(note, _NOTE_ID, &entry->noteId);
      entry->note = note;
      TakeBackground(entry);
      WriteNoteIdText(entry, note_id_text);
      if (background != nullptr) std::snprintf(background, 8, "%s", entry->background);
      return entry->note;
    }
  }
  NOTEID id = 0;
  if (FindFormNote(session, db, lookup, &id) == 0 &&
      FindFormNote(session, db, form_name, &id) == 0)
    id = 0;
  entry->noteId = id;
  OpenEntry(db, entry);
  WriteNoteIdText(entry, note_id_text);
  if (background != nullptr) std::snprintf(background, 8, "%s", entry->background);
  return entry->note;
}

}  // namespace qv
