// A document rendered through its form into an item (RenderNoteBackend):
// the form's $Body with its subforms inlined, the document's rich-text
// fields put where the form shows them, and the render-note pass (88,
// sub-action 2829) turning every other field into its value for the
// document. The form's paper colour, background and link items follow.
//
// The form note is changed in memory only (its flattened $Body is never
// saved). What would leave the rendering short fails it instead, so the
// caller converts the document from its own Body: a computed subform or a
// field default whose formula was compiled by another system, a rich-text
// field whose content cannot be appended, a link item that cannot be
// copied, a field the form lists in $FIELDS but holds no field record of
// while the document holds a value for it. A subform that inserts itself
// again, directly or through others, is left out at its second appearance
// in its own chain (with a log line). Fields stored as an old release's
// field record are read as the current ones, rich-text fields included.
#include <cstring>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/actions.h"
#include "chunk/keyword_choices.h"
#include "chunk/loaded_record.h"
#include "chunk/subform_name.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "options/design.h"
#include "options/lengths.h"
#include "platform/canon.h"
#include "platform/design.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/richtext.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/fontparts.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "session/default_form.h"

namespace qv {
namespace {

constexpr WORD kNoResult = 20014;         // own code: no note, form missing
constexpr WORD kNoComposition = 20033;    // own code: the platform's context not made
constexpr DWORD kFormOpenFlags = 0x100;   // a design note opened whole
constexpr WORD kFixupDoclinks = 10;
constexpr WORD kFormItemSize = 64;        // the Form item read: 63 characters
constexpr WORD kFormNameSize = 132;       // a form name given or looked up
constexpr WORD kPaperColorFlags = 4;      // item flags of $PaperColor
constexpr WORD kDefaultPaperColor = 1;    // the paper colour index of white
constexpr WORD kColorValueFlag = 0x0001;  // the colour value's RGB flag
constexpr BYTE kColorSignature = 210;
// The hotspot flag marking its data as a compiled formula.
constexpr DWORD kHotspotFormulaFlag = 0x10;
// FormulaTrue= words and the document states they switch on.
struct StateWord {
  const char* word;
  DWORD bits;
};
constexpr StateWord kStateWords[] = {
    {"new", 2}, {"load", 4}, {"calc", 8}, {"comput", 8}, {"mail", 16},
    {"save", 32}, {"edit", 48}, {"this", 128},
};
constexpr DWORD kAllStates = 191;
constexpr DWORD kRewriteFormulas = 1;

constexpr char kEverything[] = "Everything";
constexpr char kBodyItem[] = "$Body";

// The render flags of a FormulaTrue= value.
DWORD RenderFlags(const char* options) {
  char value[kOptionValueBufferSize] = {};
  if (options == nullptr || GetOptionText(options, "FormulaTrue=", value, kOptionValueLimit) == 0)
    return 0;
  if (EqualsNoCase(value, "all")) return kAllStates;
  DWORD flags = kRewriteFormulas;
  if (EqualsNoCase(value, "none")) return flags;
  std::string lower(value);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const StateWord& w : kStateWords)
    if (lower.find(w.word) != std::string::npos) flags |= w.bits;
  return flags;
}

bool HasItem(NOTEHANDLE note, const char* name) {
  return NSFItemInfo(note, name, 0, nullptr, nullptr, nullptr, nullptr) == NOERROR;
}

DBHANDLE DatabaseOf(NOTEHANDLE note) {
  DBHANDLE db = NULLHANDLE;
  NoteGetInfo(note, _NOTE_DB, &db);
  return db;
}

DWORD LoadedCount(const VexilRTItem* item) {
  if (item->state == nullptr || item->state->loadedRecords == nullptr) return 0;
  DWORD n = 0;
  for (const RTRecordNode* node = item->state->loadedRecords->head; node != nullptr;
       node = node->next)
    ++n;
  return n;
}

// True when the subform reference computes its name with a formula this
// platform cannot evaluate (compiled by another system).
bool FormulaNotOurs(const RTRecordNode* node) {
  const HotspotBeginView hotspot(reinterpret_cast<const BYTE*>(node->data), node->length);
  if (!hotspot.Whole() || (hotspot.flags() & kHotspotFormulaFlag) == 0) return false;
  DWORD held = 0;
  const char* data =
      hotspot.Bytes(layout::CDHOTSPOTBEGIN::kSize, hotspot.data_length(), &held);
  if (data == nullptr) return true;
  return CheckFormulaBytes(data, held) == ERR_QV_FORMULA_NOT_OURS;
}

bool UsableSubformName(const char* name) {
  return name[0] != '\0' && std::strncmp(name, "Formula:", 8) != 0 &&
         std::strcmp(name, "[Formula]") != 0;
}

// A subform body inserted while flattening: records first .. first+count-1
// of the item, and the subform's name.
struct Inserted {
  DWORD first;
  DWORD count;
  std::string name;
};

// Inlines the subform references of the form body item (evaluated on its
// evaluation note) and removes them. A reference whose name is already
// one of the subforms whose inserted body holds it is removed without
// insertion. ERR_QV_FORMULA_NOT_OURS for a computed subform the platform
// cannot evaluate; the status of a removal that fails.
STATUS FlattenSubforms(VexilRTItem* flat, const char* form_name) {
  VexilRTChunk* chunk = flat->DefineChunk("Subform 1");
  if (chunk == nullptr) return NOERROR;
  std::vector<Inserted> chain;
  // The insertion of the previous round, settled once the records are
  // counted again: where it went, the reference's records, the count before.
  bool pending = false;
  Inserted last{0, 0, {}};
  DWORD reference_records = 0;
  DWORD count_before = 0;
  STATUS result = NOERROR;
  for (;;) {
    const auto last_record = static_cast<DWORD>(chunk->GetPropertyNumber("LastRecord"));
    const auto first = static_cast<DWORD>(chunk->GetPropertyNumber("FirstRecord"));
    const RTRecordNode* node = LoadedRecord(flat, first);
    if (node == nullptr) break;
    const DWORD count_now = LoadedCount(flat);
    if (pending) {
      const long delta = static_cast<long>(count_now) - static_cast<long>(count_before);
      for (Inserted& s : chain) {
        if (s.first <= last.first && last.first < s.first + s.count)
          s.count = static_cast<DWORD>(static_cast<long>(s.count) + delta);
        else if (s.first > last.first)
          s.first = static_cast<DWORD>(static_cast<long>(s.first) + delta);
      }
      last.count = static_cast<DWORD>(delta + static_cast<long>(reference_records));
      if (last.count > 0) chain.push_back(last);
      pending = false;
    }
    // The reference's hotspot begin: its first record, or the first inside
    // the BEGIN that brackets it.
    for (DWORD at = first; node != nullptr && node->signature != SIG_CD_V4HOTSPOTBEGIN &&
                           at < last_record;
         ++at)
      node = node->next;
    if (node == nullptr) break;
    if (FormulaNotOurs(node)) {
      TaskLogMessage("Rendering through the form %s: the computed subform at record %lu has a "
                     "formula compiled by another system, which cannot be evaluated here; the "
                     "document is not rendered",
                     ERR_QV_FORMULA_NOT_OURS, form_name, static_cast<unsigned long>(first));
      result = ERR_QV_FORMULA_NOT_OURS;
      break;
    }
    char name[kSubformNameLimit + 1] = {};
    SubformNameOf(flat->session, flat->evaluationNoteHandle,
                  reinterpret_cast<const BYTE*>(node->data), node->length, true, name,
                  sizeof name);
    bool insert = UsableSubformName(name);
    if (insert) {
      for (const Inserted& s : chain) {
        if (s.first <= first && first < s.first + s.count && EqualsNoCase(s.name.c_str(), name)) {
          TaskLogMessage("Rendering through the form %s: the subform %s inserts itself again "
                         "(record %lu); the repeated reference is left out",
                         0, form_name, name, static_cast<unsigned long>(first));
          insert = false;
          break;
        }
      }
    }
    if (insert) {
      const WORD appended = chunk->AppendSubformBody(name, 1, 1);
      if (appended != NOERROR)
        TaskLogMessage("Rendering through the form %s: the subform %s could not be inserted", 
                       appended, form_name, name);
      pending = true;
      last = Inserted{first, 0, name};
      reference_records = last_record >= first ? last_record - first + 1 : 1;
      count_before = count_now;
    }
    const WORD removed = chunk->Remove();
    if (removed != NOERROR) {
      TaskLogMessage("Rendering through the form %s: a subform reference could not be removed",
                     removed, form_name);
      result = removed;
      break;
    }
  }
  delete chunk;
  return result;
}

// The document's rich-text items put in place of the form's rich-text
// fields that name them; a field whose item the document lacks stays.
STATUS PlaceRichTextFields(VexilRTItem* item, NOTEHANDLE note) {
  VexilRTChunk* chunk = item->DefineChunk("PreRTFieldParagraph 1");
  VexilRTChunk* everything = item->DefineChunk(kEverything);
  STATUS result = NOERROR;
  while (chunk != nullptr && everything != nullptr && chunk->Exists()) {
    const char* got = chunk->GetTargetProperties("FIELD", "FieldName");
    std::string name = got != nullptr ? got : "";
    VexilRTChunk* sub = chunk->DefineSubChunk("RTField 1");
    if (name.empty() && sub != nullptr) {
      got = sub->GetTargetProperties("FIELD", "FieldName");
      name = got != nullptr ? got : "";
    }
    VexilRTItem source(item->session);
    if (!name.empty() && sub != nullptr) source.ConnectBackend(note, name.c_str(), 0);
    if (!name.empty() && sub != nullptr && !source.isConnected && HasItem(note, name.c_str())) {
      // The document holds the field's content in another form (MIME, say):
      // a rendering without it would lose it.
      delete sub;
      TaskLogMessage("Rendering a document: its item %s is not rich text and cannot be put in "
                     "its field; the document is not rendered",
                     kStatusGenericFailure, name.c_str());
      result = kStatusGenericFailure;
      break;
    }
    if (name.empty() || sub == nullptr || !source.isConnected) {
      delete sub;
      if (chunk->GetNextTarget() == 0) break;
      continue;
    }
    const long fields_before = everything->GetCount("RTField");
    sub->status = 0;
    const WORD appended = sub->AppendRTItemInternal(&source, 1, 0);
    delete sub;
    if (appended != NOERROR) {
      TaskLogMessage("Rendering a document: its rich-text item %s could not be put in its "
                     "field; the document is not rendered",
                     appended, name.c_str());
      result = appended;
      break;
    }
    // The field itself goes, not the paragraph's content before it (a
    // label such as "Memo:" in front of the field stays).
    VexilRTChunk* placeholder = chunk->DefineSubChunk("RTField 1");
    WORD removed = placeholder != nullptr ? placeholder->Remove() : kStatusGenericFailure;
    delete placeholder;
    // Each round takes one field away; one that stays would come round
    // again for ever.
    if (removed == NOERROR && everything->GetCount("RTField") >= fields_before)
      removed = kStatusGenericFailure;
    if (removed != NOERROR) {
      TaskLogMessage("Rendering a document: the field %s could not be removed after its "
                     "content; the document is not rendered",
                     removed, name.c_str());
      result = removed;
      break;
    }
  }
  delete everything;
  delete chunk;
  return result;
}

// Whether the flattened form holds a field record of the name (names
// compare without regard to ASCII case): a current field record, or an old
// release's one.
bool FormShowsField(const VexilRTItem* flat, const char* name) {
  namespace F = layout::CDFIELD;
  const size_t want = std::strlen(name);
  if (flat->state == nullptr || flat->state->loadedRecords == nullptr) return false;
  for (const RTRecordNode* n = flat->state->loadedRecords->head; n != nullptr; n = n->next) {
    const bool old = n->signature == SIG_CD_FIELD_PRE_36;
    if (n->signature != SIG_CD_FIELD && !old) continue;
    const BoundedView view(n);
    const DWORD fixed = old ? DWORD{layout::CDFIELD_PRE_36::kSize} : DWORD{F::kSize};
    if (!view.Holds(0, fixed)) continue;
    const DWORD at = fixed + DWORD{view.Word(F::kDVLengthAt)} + view.Word(F::kITLengthAt) +
                     view.Word(F::kIVLengthAt);
    const WORD length = view.Word(F::kNameLengthAt);
    DWORD got = 0;
    const char* bytes = view.Bytes(at, length, &got);
    if (bytes == nullptr || got != length || length != want) continue;
    bool same = true;
    for (size_t k = 0; k < want && same; ++k) {
      char a = bytes[k];
      char b = name[k];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      same = a == b;
    }
    if (same) return true;
  }
  return false;
}

// Every field the form lists in $FIELDS whose item the document holds with
// a value must be a field record of the flattened form, the only fields the
// rendering places; a field without one would leave the document's value
// out of the page, so the rendering fails with a log line naming the item.
STATUS EveryListedFieldShown(const VexilRTItem* flat, NOTEHANDLE form, NOTEHANDLE note,
                             const char* form_name) {
  const WORD listed = ItemTextListCount(form, "$FIELDS");
  char name[kFormNameSize];
  for (WORD i = 0; i < listed; ++i) {
    if (ItemTextListGet(form, "$FIELDS", i, name, sizeof name) == 0) continue;
    DWORD value_length = 0;
    if (NSFItemInfo(note, name, 0, nullptr, nullptr, nullptr, &value_length) != NOERROR ||
        value_length <= sizeof(WORD))
      continue;
    if (FormShowsField(flat, name)) continue;
    TaskLogMessage(
        "Rendering through the form %s: the form has no field record the rendering reads for "
        "the document's item %s; its value would be left out",
        kStatusGenericFailure, form_name, name);
    return kStatusGenericFailure;
  }
  return NOERROR;
}

// The form's paper colour and background items carried to the note when
// it has none of its own.
void CarryBackground(NOTEHANDLE form, NOTEHANDLE note) {
  WORD index = kDefaultPaperColor;
  NotesColorValue color;
  if (GetFormBackgroundInfo(form, &index, &color) == NOERROR) {
    if (index != kDefaultPaperColor && !HasItem(note, "$PaperColor")) {
      const double number = index;
      ItemAppend(note, kPaperColorFlags, "$PaperColor", 0, TYPE_NUMBER, &number, sizeof number);
    }
    if ((color.flags & kColorValueFlag) != 0 && !HasItem(note, "$PaperColorEx")) {
      // One colour record in stored form: signature byte, length byte,
      // the colour value.
      const WORD size = CanonSize(CANON_CDCOLOR);
      std::vector<char> stored(size, 0);
      if (size >= 2 + sizeof(NotesColorValue)) {
        stored[0] = static_cast<char>(kColorSignature);
        stored[1] = static_cast<char>(size);
        char* cursor = stored.data() + 2;
        WORD flags = color.flags;
        std::memcpy(cursor, &flags, sizeof flags);
        cursor[2] = static_cast<char>(color.red);
        cursor[3] = static_cast<char>(color.green);
        cursor[4] = static_cast<char>(color.blue);
        cursor[5] = static_cast<char>(color.unused);
        ItemAppend(note, 0, "$PaperColorEx", 0, TYPE_COMPOSITE, stored.data(), size);
      }
    }
  }
  for (const char* name : {"$BackgroundR5", "$Background"}) {
    BLOCKID found;
    if (HasItem(note, name)) continue;
    if (NSFItemInfo(form, name, 0, &found, nullptr, nullptr, nullptr) == NOERROR)
      ItemCopyInto(note, found);
  }
}

// Appends every item name_from of the source to the note as name_to, each
// with its type word and value. The status of the first append that fails.
STATUS AppendItems(NOTEHANDLE source, const char* name_from, NOTEHANDLE note,
                   const char* name_to) {
  BLOCKID item;
  BLOCKID value;
  WORD type = 0;
  DWORD length = 0;
  for (STATUS s = NSFItemInfo(source, name_from, 0, &item, &type, &value, &length); s == NOERROR;
       s = NSFItemInfoNext(source, item, name_from, 0, &item, &type, &value, &length)) {
    if (length < sizeof(WORD)) continue;
    const auto* bytes = static_cast<const char*>(MemLock(value));
    const STATUS appended =
        bytes != nullptr
            ? ItemAppend(note, 0, name_to, 0, type, bytes + sizeof(WORD), length - sizeof(WORD))
            : kStatusGenericFailure;
    MemUnlock(value);
    if (appended != NOERROR) return appended;
  }
  return NOERROR;
}

// The link items: the form's $FormLinks, and the document's $Links when it
// has them. A failing append removes what was appended and is the result.
STATUS CarryLinks(NOTEHANDLE form, NOTEHANDLE document, NOTEHANDLE note) {
  STATUS s = NOERROR;
  const bool own_links = HasItem(document, "$Links");
  if (own_links) s = AppendItems(document, "$Links", note, "$Links");
  if (s == NOERROR) s = AppendItems(form, "$FormLinks", note, "$FormLinks");
  if (s != NOERROR) {
    TaskLogMessage("Rendering a document: its link items could not be copied; none is kept", s);
    if (own_links) ItemDelete(note, "$Links", 0);
    ItemDelete(note, "$FormLinks", 0);
  }
  return s;
}

}  // namespace

WORD VexilRTItem::RenderNoteBackend(DWORD note_handle, const char* form_name,
                                    const char* options) {
  if (note_handle == 0) {
    status = kStatusBadArgument;
    return kStatusBadArgument;
  }
  if (form_name == nullptr || form_name[0] == '\0')
    return RenderNoteBackend(note_handle, static_cast<DWORD>(0), options);
  const auto note = static_cast<NOTEHANDLE>(note_handle);
  DBHANDLE db = DatabaseOf(note);
  NOTEID id = 0;
  STATUS found = DesignFindNote(db, form_name, NOTE_CLASS_FORM, "-U-W", &id);
  if (found != NOERROR && databaseHandle != db && databaseHandle != NULLHANDLE) {
    db = databaseHandle;
    found = DesignFindNote(db, form_name, NOTE_CLASS_FORM, "-U-W", &id);
  }
  NOTEHANDLE form = NULLHANDLE;
  if (found == NOERROR) found = NoteOpenEx(db, id, kFormOpenFlags, &form);
  if (found != NOERROR) {
    status = found;
    ownErrorCode = static_cast<short>(kNoResult);
    TaskLogMessage("Rendering a document: the form %s is not found", found, form_name);
    return static_cast<WORD>(found);
  }
  RenderNoteBackend(note_handle, static_cast<DWORD>(form), options);
  NoteClose(form);
  return static_cast<WORD>(status);
}

WORD VexilRTItem::RenderNoteBackend(DWORD note_handle, DWORD form_note_handle,
                                    const char* options) {
  if (note_handle == 0) {
    status = kStatusNoRecord;
    ownErrorCode = static_cast<short>(kNoResult);
    return kStatusNoRecord;
  }
  status = NOERROR;
  const auto note = static_cast<NOTEHANDLE>(note_handle);
  auto form = static_cast<NOTEHANDLE>(form_note_handle);
  bool opened = false;
  char form_name[kFormNameSize] = {};
  if (form == NULLHANDLE) {
    const DBHANDLE db = DatabaseOf(note);
    ItemGetText(note, "Form", form_name, kFormItemSize);
    if (form_name[0] == '\0') {
      const STATUS s = GetDefaultFormName(db, form_name);
      if (s != NOERROR) {
        status = s;
        ownErrorCode = static_cast<short>(kNoResult);
        return static_cast<WORD>(s);
      }
    }
    NOTEID id = 0;
    if (!FindFormNote(session, db, form_name, &id)) {
      status = kStatusNoRecord;
      ownErrorCode = static_cast<short>(kNoResult);
      TaskLogMessage("Rendering a document: its form %s is not found", kStatusNoRecord,
                     form_name);
      return kStatusNoRecord;
    }
    const STATUS s = NoteOpenEx(db, id, kFormOpenFlags, &form);
    if (s != NOERROR) {
      status = s;
      ownErrorCode = static_cast<short>(kNoResult);
      return static_cast<WORD>(s);
    }
    opened = true;
  } else {
    ItemGetText(form, "$TITLE", form_name, kFormItemSize);
  }

  char native[kOptionValueBufferSize] = {};
  const bool native_render = options != nullptr && GetOptionYesNo(options, "NativeRender=", native, 0) != 0;
  // The form's body flattened: subform references replaced by their bodies.
  auto* flat = new VexilRTItem(session);
  flat->ConnectBackend(form, kBodyItem, 1);
  STATUS result = flat->isConnected ? NOERROR : kStatusGenericFailure;
  if (result != NOERROR)
    TaskLogMessage("Rendering through the form %s: its $Body cannot be loaded", result, form_name);
  if (result == NOERROR) {
    flat->evaluationNoteHandle = note;
    if (flat->defaultChunk != nullptr) flat->defaultChunk->Fixup(kFixupDoclinks, nullptr);
    result = FlattenSubforms(flat, form_name);
    if (result == NOERROR && !native_render)
      result = EveryListedFieldShown(flat, form, note, form_name);
    flat->evaluationNoteHandle = flat->noteHandle;
    if (result == NOERROR) {
      flat->Commit();
      result = flat->status;
    }
  }

  if (result == NOERROR && native_render) {
    delete flat;
    flat = nullptr;
    DHANDLE composition = NULLHANDLE;
    STATUS s = RichTextOpen(noteHandle, itemName, &composition);
    if (s != NOERROR) {
      TaskLogMessage("%s: Failed to create context to render note.", s, session->displayName);
      ownErrorCode = static_cast<short>(kNoComposition);
    } else {
      s = RichTextRenderNote(composition, note, form, 0);
      if (s != NOERROR) TaskLogMessage("%s: Failed to render note.", s, session->displayName);
      const STATUS closed = s == NOERROR ? RichTextClose(composition) : ERR_QV_IO;
      if (closed != NOERROR) RichTextDiscard(composition);
      if (s == NOERROR) s = closed;
    }
    result = s;
    if (result != NOERROR) CreateBlankRichTextItem();
    ReconnectBackendInternal();
  } else if (result == NOERROR) {
    result = CopyFromBackend(form, kBodyItem, 0);
    ReconnectBackendInternal();
    delete flat;
    flat = nullptr;
    if (result == NOERROR && !isConnected) result = kStatusGenericFailure;
    if (result == NOERROR) result = PlaceRichTextFields(this, note);
    if (result == NOERROR) {
      if (defaultChunk == nullptr) defaultChunk = DefineChunk(kEverything);
      Commit();
      result = status;
    }
    if (result == NOERROR && defaultChunk != nullptr) {
      defaultChunk->status = 0;
      evaluationNoteHandle = note;
      defaultChunk->AlterRichText(kActionRenderNote, kSubActionRenderNote, note_handle,
                                  RenderFlags(options), 0, nullptr, nullptr, nullptr, nullptr);
      result = defaultChunk->status;
      if (result == NOERROR) {
        Commit();
        result = status;
      }
    }
  }
  delete flat;

  if (result == NOERROR) {
    CarryBackground(form, noteHandle);
    if (isConnected && !HasItem(noteHandle, "$Links")) result = CarryLinks(form, note, noteHandle);
  }
  status = result;
  if (opened) NoteClose(form);
  return static_cast<WORD>(status);
}

}  // namespace qv
