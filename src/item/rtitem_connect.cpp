// Binding an item to one item of one note: connecting to a note the caller
// holds or that the item opens itself, writing a blank rich-text item,
// defining the default chunk, writing loaded records back and saving.
#include <cstring>
#include <new>
#include <strings.h>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/chunkdef.h"
#include "core/errhook.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "item/chunk_context.h"
#include "item/mime_convert_hook.h"
#include "item/note_key.h"
#include "item/rtitem_internal.h"
#include "item/text_append.h"
#include "options/dbhelpers.h"
#include "options/view_lookup.h"
#include "options/design.h"
#include "platform/canon.h"
#include "platform/design.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/view.h"
#include "records/emitter.h"
#include "records/pabdef.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace qv {

namespace {

constexpr const char* kEverything = "Everything";
constexpr WORD kStatusTextLimit = 1024;  // bytes of a status text handed to the error hook

// The blank rich-text item: one paragraph definition (with its six margin
// words), a reference to it and an empty text record in the default font.
constexpr WORD kBlankParagraphId = 1;
constexpr WORD kBlankLeftMargin = 1440;     // twips
constexpr WORD kBlankFirstTab = 720;        // twips
constexpr WORD kBlankPabFlags = 0x0100;
constexpr WORD kPabLeftMarginIsOffset = 0x0004;       // LM_OFFSET
constexpr WORD kPabFirstLineIsOffset = 0x0010;        // LMF_OFFSET
constexpr WORD kPabRightMarginIsPercent = 0x0080;     // RM_PERCENT
constexpr WORD kBlankPabFlags2 =
    kPabLeftMarginIsOffset | kPabFirstLineIsOffset | kPabRightMarginIsPercent | 0x0400;
constexpr WORD kPabMarginWords = 6;
constexpr WORD kBlankRightMarginPercent = 100;

bool TextFits(const char* text) {
  if (text == nullptr) return false;
  const size_t n = strnlen(text, kItemNameLimit + 1);
  return n >= 1 && n <= kItemNameLimit;
}

// Replaces one of the item's owned texts by a copy of text (null: none).
// The copy is made first, so text may be the old value itself.
void ReplaceText(VexilRTItem* item, char*& field, const char* text) {
  char* copy = text != nullptr ? QV_STRDUP(item->session, text, 0) : nullptr;
  FreeItemText(item, field);
  field = copy;
}

// The start of a connect or create: no status, no own code.
void BeginOperation(VexilRTItem* item) {
  item->status = 0;
  item->ownErrorCode = 0;
}

// Before the item takes another note: records loaded from the held one are
// dropped, and handles the item opened itself are closed.
void LetGoOfHeldNote(VexilRTItem* item, DWORD new_note) {
  if (item->noteHandle == 0 || item->noteHandle == new_note) return;
  ReleaseItemRecords(item);
  CloseOwnHandles(item);
}

// The common prologue of the operations on a note someone else holds: the
// note, its database and note id, an empty server, the database's path, the
// item name; the handles are the caller's (unless they are the very note
// the item opened itself, which it keeps closing). False with own code
// 20012, and no item name, for a name that is empty or longer than 256
// characters.
bool TakeHeldNote(VexilRTItem* item, DWORD note, const char* item_name) {
  const bool still_own = item->noteHandle == note && item->state->callerOwnsHandles == 0;
  LetGoOfHeldNote(item, note);
  item->state->callerOwnsHandles = still_own ? 0 : 1;
  item->noteHandle = note;
  DBHANDLE db = NULLHANDLE;
  NOTEID id = 0;
  NoteGetInfo(note, _NOTE_DB, &db);
  NoteGetInfo(note, _NOTE_ID, &id);
  item->databaseHandle = db;
  item->noteId = id;
  FreeItemText(item, item->server);
  char path[MAXPATH] = {};
  if (db != NULLHANDLE && DbGetPath(db, path, nullptr) == NOERROR && path[0] != '\0')
    ReplaceText(item, item->databasePath, path);
  if (!TextFits(item_name)) {
    item->ownErrorCode = static_cast<short>(kCodeItemNameInvalid);
    FreeItemText(item, item->itemName);
    return false;
  }
  ReplaceText(item, item->itemName, item_name);
  return true;
}

// The start of the operations on a note someone else holds: 0 to go on;
// 257 without the item's state; 259 (the status, the item not connected)
// without a note.
WORD BeginHeldNote(VexilRTItem* item, DWORD note_handle) {
  BeginOperation(item);
  if (item->state == nullptr) return kStatusGenericFailure;
  if (note_handle == 0) {
    item->isConnected = 0;
    item->status = kStatusNoInput;
    return item->status;
  }
  return NOERROR;
}

// The end of the operations on a held note: the status, 257 for an own
// error code, else 0.
WORD Outcome(VexilRTItem* item) {
  if (item->status != NOERROR) return item->status;
  if (item->ownErrorCode != 0) return kStatusGenericFailure;
  return NOERROR;
}

// "Cannot connect to item of type %ld.  Not rich text" to the error hook and
// the log.
void ReportNotRichText(VexilRTItem* item, WORD type) {
  LSXLsiSession* s = item->session;
  if (s == nullptr) return;
  FormatSessionMessage(s->messageBuffer, "Cannot connect to item of type %ld.  Not rich text",
                       static_cast<long>(type));
  RaiseErrorText(s->messageBuffer);
  TaskLogMessage("%s", 0, s->messageBuffer);
}

// The text of a failed status to the error hook.
void RaiseStatusText(LSXLsiSession* s, STATUS status) {
  if (s == nullptr) return;
  StatusGetText(0, ERR(status), s->messageBuffer, kStatusTextLimit);
  RaiseErrorText(s->messageBuffer);
}

// Writes one host record in stored form at *at and moves *at past it.
bool PutStored(char** at, const char* end, const void* host, DWORD host_length) {
  DWORD stored = 0;
  if (CanonRecordToStored(host, host_length, *at, static_cast<DWORD>(end - *at), &stored) !=
      NOERROR)
    return false;
  *at += stored;
  return true;
}

// How the note is named to an item that opens it itself.
struct NoteKey {
  bool given = false;          // false: a pointer overload got no universal id
  const UNID* unid = nullptr;  // by universal id when set, else by note id
  NOTEID noteId = 0;
};

// Opens the item's database (server and path as the item holds them) and
// the note of the key in it, as handles the item owns from then on.
STATUS OpenKeyedNote(VexilRTItem* item, const NoteKey& key) {
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  STATUS status;
  if (key.unid != nullptr) {
    status = OpenNoteByUNID(item->session, item->server, item->databasePath, key.unid, &db, &note,
                            0, item->autoDecrypt, item->decryptionKey);
  } else {
    status = FindDesignElement(item->session, item->server, item->databasePath, key.noteId,
                               nullptr, nullptr, nullptr, &db, &note, 0, item->autoDecrypt,
                               item->decryptionKey);
  }
  item->status = status;
  if (status != NOERROR) return status;
  item->databaseHandle = db;
  item->noteHandle = note;
  item->state->callerOwnsHandles = 0;  // the item opened them: it closes them
  NOTEID id = 0;
  NoteGetInfo(note, _NOTE_ID, &id);
  item->noteId = id;
  return NOERROR;
}

NoteKey ByUnid(const UNID* unid) {
  NoteKey k;
  k.given = unid != nullptr;
  k.unid = unid;
  return k;
}

NoteKey ByNoteId(NOTEID id) {
  NoteKey k;
  k.given = true;
  k.noteId = id;
  return k;
}

bool ReadNoteIdDigits(const char* text, NOTEID* id);

}  // namespace

bool ReadNoteIdText(const char* text, NOTEID* id) {
  const size_t n = std::strlen(text);
  if (n > 16 && !(n == 18 && text[0] == 'N')) return false;
  const char* digits = text[0] == 'N' ? text + (n >= 2 ? 2 : n) : text;
  return ReadNoteIdDigits(digits, id);
}

static void AttachDefaultChunk(VexilRTItem* item);  // below, beside EnsureDefaultChunk

namespace {

enum class KeyForm { kUniversalId, kNoteId, kRefused };

// Up to 16 hexadecimal digits; false for another character, no digit, or a
// value beyond 32 bits.
bool ReadNoteIdDigits(const char* text, NOTEID* id) {
  unsigned long long value = 0;
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    const char c = *text;
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    value = value << 4 | digit;
  }
  if (value > 0xFFFFFFFFull) return false;
  *id = static_cast<NOTEID>(value);
  return true;
}

// A key text: 32 characters a universal id; at most 16 a note id (a first
// "N" and the character after it skipped); 18 beginning with "N" a prefix
// and a 16-digit note id.
KeyForm ReadKey(const char* key, UNID* unid, NOTEID* id) {
  if (std::strlen(key) == 32)
    return ParseUNIDText(unid, key, 0, 0) ? KeyForm::kUniversalId : KeyForm::kRefused;
  return ReadNoteIdText(key, id) ? KeyForm::kNoteId : KeyForm::kRefused;
}

// Which of the opening methods runs.
enum class OpenMode { kCreate, kConnect, kCopy };

// Create and Connect: check the texts, open the note the item then owns,
// write the blank item where asked, connect.
WORD OpenOwnNote(VexilRTItem* item, OpenMode mode, const char* server, const char* path,
                 const NoteKey& key, const char* item_name, int write_blank) {
  BeginOperation(item);
  ReplaceText(item, item->server, TextFits(server) ? server : nullptr);
  if (TextFits(path)) {
    ReplaceText(item, item->databasePath, path);
  } else {
    FreeItemText(item, item->databasePath);
    item->ownErrorCode = static_cast<short>(kCodeItemNameInvalid);
  }
  if (!key.given) {
    FreeItemText(item, item->server);
    FreeItemText(item, item->databasePath);
    FreeItemText(item, item->itemName);
    return kStatusBadArgument;
  }
  if (TextFits(item_name))
    ReplaceText(item, item->itemName, item_name);
  else
    item->ownErrorCode = static_cast<short>(kCodeItemNameInvalid);
  if (item->ownErrorCode != 0 || item->state == nullptr) return kStatusGenericFailure;

  item->state->containerType = 0;
  LetGoOfHeldNote(item, 0);
  if (key.unid == nullptr) item->noteId = key.noteId;
  const STATUS status = OpenKeyedNote(item, key);
  item->isConnected = 0;
  if (status != NOERROR) return status;
  const NOTEHANDLE note = item->noteHandle;

  // Create writes the blank item with replace or when the item is absent;
  // Connect only when it is absent and create is set.
  const bool present = GetItemDataType(note, item->itemName) != 0;
  const bool write = mode == OpenMode::kCreate ? (write_blank || !present)
                                               : (write_blank && !present);
  if (write) {
    const WORD blank = item->CreateBlankRichTextItem();
    if (blank != NOERROR) item->status = blank;
  }
  if (GetItemDataType(note, item->itemName) != 0) {
    item->isConnected = 1;
    const STATUS fonts = item->InitialFontTable();
    if (mode == OpenMode::kConnect && fonts == kStatusGenericFailure && item->status == NOERROR)
      item->status = fonts;
  }
  return item->status;
}

// CopyItem: the checks of Create, then the note opened from the server and
// path the item already holds; nothing is copied.
WORD OpenForCopy(VexilRTItem* item, const char* path, const NoteKey& key,
                 const char* item_name) {
  BeginOperation(item);
  if (!TextFits(path) || !TextFits(item_name))
    item->ownErrorCode = static_cast<short>(kCodeItemNameInvalid);
  if (!key.given) return kStatusBadArgument;
  if (item->state != nullptr) item->state->containerType = 0;
  if (item->ownErrorCode != 0 || item->state == nullptr) return kStatusGenericFailure;
  LetGoOfHeldNote(item, 0);
  OpenKeyedNote(item, key);
  return NOERROR;
}

// The key read from a key text: a universal id or a note id; refused keys
// give 546 (set as the item's status), no key 1028.
STATUS KeyOfText(VexilRTItem* item, const char* key, UNID* unid, NoteKey* out) {
  if (key == nullptr) return NOERROR;  // not given: the opener answers 1028
  NOTEID id = 0;
  switch (ReadKey(key, unid, &id)) {
    case KeyForm::kUniversalId:
      *out = ByUnid(unid);
      return NOERROR;
    case KeyForm::kNoteId:
      *out = ByNoteId(id);
      return NOERROR;
    case KeyForm::kRefused:
      break;
  }
  item->status = kStatusNoRecord;
  return kStatusNoRecord;
}

// What Create, Connect or CopyItem asks: the texts it was given and its
// flag (Create's replace, Connect's create; a copy has none).
struct OpenRequest {
  OpenMode mode;
  const char* server;
  const char* path;
  const char* itemName;
  int flag;
};

// The one core of the opening methods, whichever form their key took.
WORD OpenNote(VexilRTItem* item, const OpenRequest& r, const NoteKey& key) {
  if (r.mode == OpenMode::kCopy) return OpenForCopy(item, r.path, key, r.itemName);
  return OpenOwnNote(item, r.mode, r.server, r.path, key, r.itemName, r.flag);
}

WORD OpenNote(VexilRTItem* item, const OpenRequest& r, const UNID* unid) {
  return OpenNote(item, r, ByUnid(unid));
}

WORD OpenNote(VexilRTItem* item, const OpenRequest& r, NOTEID note_id) {
  return OpenNote(item, r, ByNoteId(note_id));
}

// A key text: 546 for a refused key; no key at all is passed on as no key
// (the opener answers 1028).
WORD OpenNote(VexilRTItem* item, const OpenRequest& r, const char* text) {
  UNID unid;
  NoteKey key;
  const STATUS refused = KeyOfText(item, text, &unid, &key);
  return refused != NOERROR ? refused : OpenNote(item, r, key);
}


// ---- A value item that becomes rich text -------------------------------------

// The one item of the name, when it holds a text, a text list, numbers or
// times (a value whose text a rich-text item can hold); false for any other
// type and when the note holds more than one item of the name.
struct ValueItem {
  WORD type = 0;
  WORD flags = 0;
  BLOCKID value;
  DWORD length = 0;  // with the type word
};
bool FindValueItem(NOTEHANDLE note, const char* name, ValueItem* out) {
  BLOCKID item;
  if (NSFItemInfo(note, name, 0, &item, &out->type, &out->value, &out->length) != NOERROR)
    return false;
  if (out->type != TYPE_TEXT && out->type != TYPE_TEXT_LIST && out->type != TYPE_NUMBER &&
      out->type != TYPE_NUMBER_RANGE && out->type != TYPE_TIME && out->type != TYPE_TIME_RANGE)
    return false;
  BLOCKID next, next_value;
  WORD next_type = 0;
  DWORD next_length = 0;
  if (NSFItemInfoNext(note, item, name, 0, &next, &next_type, &next_value, &next_length) ==
      NOERROR)
    return false;
  ItemDescribe(note, item, &out->flags);
  return true;
}

// The whole value as text (list entries joined by ","), in a tracked block
// of *length + 1 bytes; null without memory. Texts are read whole, whatever
// their length.
char* ValueText(LSXLsiSession* session, const ValueItem& v, const BYTE* bytes, DWORD* length) {
  constexpr char kSeparator = ',';
  const BYTE* p = bytes + sizeof(WORD);
  const DWORD n = v.length > sizeof(WORD) ? v.length - sizeof(WORD) : 0;
  DWORD size = 0;
  if (v.type == TYPE_TEXT) {
    size = n;
  } else if (v.type == TYPE_TEXT_LIST) {
    size = n;  // the entries and at most as many separators as length words
  } else {
    size = kMaxMemSize;
  }
  char* text = static_cast<char*>(QV_ALLOC(session, size + 1, 0));
  if (text == nullptr) return nullptr;
  DWORD used = 0;
  if (v.type == TYPE_TEXT) {
    std::memcpy(text, p, n);
    used = n;
  } else if (v.type == TYPE_TEXT_LIST) {
    const DWORD count = n >= sizeof(WORD) ? LoadWord(p) : 0;
    DWORD at = sizeof(WORD) + count * sizeof(WORD);
    for (DWORD i = 0; i < count && at <= n; ++i) {
      const DWORD entry = LoadWord(p + sizeof(WORD) + i * sizeof(WORD));
      if (entry > n - at) break;
      if (i > 0) text[used++] = kSeparator;
      std::memcpy(text + used, p + at, entry);
      used += entry;
      at += entry;
    }
  } else {
    used = ItemValueToText(v.type, v.value, v.length, text, static_cast<WORD>(size), kSeparator);
  }
  // A line end of the text (CR LF, CR or LF) is the line separator of rich
  // text (NUL): its lines stay lines of their own when it is rendered.
  DWORD kept = 0;
  for (DWORD i = 0; i < used; ++i) {
    if (text[i] == '\r' && i + 1 < used && text[i + 1] == '\n') ++i;
    text[kept++] = text[i] == '\r' || text[i] == '\n' ? '\0' : text[i];
  }
  used = kept;
  text[used] = '\0';
  *length = used;
  return text;
}

// Puts the original value back in place of what the failed conversion left.
void RestoreValueItem(VexilRTItem* item, const ValueItem& v, const BYTE* original) {
  ItemDelete(item->noteHandle, item->itemName, 0);
  ItemAppend(item->noteHandle, v.flags, item->itemName, 0, v.type, original + sizeof(WORD),
             v.length - sizeof(WORD));
}

void ConvertValueItem(VexilRTItem* item, const ValueItem& value) {
  LSXLsiSession* session = item->session;
  // The value becomes a rich-text item holding its whole text. The original
  // is kept until the text is in: when anything fails it goes back in place,
  // the item unconnected, and the status is the failure's.
  const DWORD original_length = value.length;
  BYTE* original = static_cast<BYTE*>(QV_ALLOC(session, original_length, 0));
  const BYTE* bytes = static_cast<const BYTE*>(MemLock(value.value));
  if (original == nullptr || bytes == nullptr) {
    if (bytes != nullptr) MemUnlock(value.value);
    if (original != nullptr) QV_FREE(session, original);
    item->status = kStatusOutOfMemory;
    return;
  }
  std::memcpy(original, bytes, original_length);
  MemUnlock(value.value);
  DWORD text_length = 0;
  char* text = ValueText(session, value, original, &text_length);
  STATUS result = text != nullptr ? item->CreateBlankRichTextItem() : kStatusOutOfMemory;
  if (result == NOERROR) {
    item->isConnected = 1;
    item->InitialFontTable();
    AttachDefaultChunk(item);
    if (text_length != 0)
      result = item->defaultChunk != nullptr && item->defaultChunk->item == item
                   ? ItemTextAppendHook()(item, text, text_length)
                   : kStatusGenericFailure;
  }
  if (result != NOERROR) {
    ReleaseItemRecords(item);
    RestoreValueItem(item, value, original);
    item->isConnected = 0;
    item->status = result;
  }
  if (text != nullptr) QV_FREE(session, text);
  QV_FREE(session, original);
}

}  // namespace

// The default chunk on "Everything", linked to the item: made when missing,
// parsed again when it has no chain or its chain does not begin with the
// Everything scope (a failed parse leaves it unlinked).
static void AttachDefaultChunk(VexilRTItem* item) {
  if (item->defaultChunk == nullptr) {
    item->defaultChunk = new (std::nothrow) VexilRTChunk(item->session, item);
    if (item->defaultChunk == nullptr) return;
  }
  VexilRTChunk* chunk = item->defaultChunk;
  ChunkContext* context = chunk->context;
  if (context == nullptr) return;
  chunk->item = item;
  chunkdef_info* chain = context->definitionChain;
  if (chain == nullptr || chain->scope != kScopeEverything) {
    FreeChunkDefinitions(chain);
    int single = 0;
    context->definitionChain = ParseChunkDefinition(item->session, nullptr, kEverything, &single);
    context->singleTarget = single;
    if (context->definitionChain == nullptr) chunk->item = nullptr;
  }
  if (chunk->item == nullptr) return;
  char* text = QV_STRDUP(item->session, kEverything, 0);
  if (text != nullptr) {
    if (chunk->definitionText != nullptr) QV_FREE(item->session, chunk->definitionText);
    chunk->definitionText = text;
  }
  chunk->targetType = kTargetEverything;
}

// The default chunk of a connected item: "Everything" when there is none; a
// default chunk that lost its item is linked again.
void EnsureDefaultChunk(VexilRTItem* item) {
  if (!item->isConnected) return;
  if (item->defaultChunk == nullptr)
    item->defaultChunk = item->DefineChunk(kEverything);
  else if (item->defaultChunk->item != item)
    AttachDefaultChunk(item);
}

// ---- Held notes ---------------------------------------------------------------

WORD VexilRTItem::ConnectBackend(DWORD note_handle, const char* item_name, int create) {
  if (const WORD refused = BeginHeldNote(this, note_handle)) return refused;
  const bool named = TakeHeldNote(this, note_handle, item_name);
  state->containerType = 0;
  isConnected = 0;
  if (named) {
    const WORD type = GetItemDataType(noteHandle, itemName);
    if (type == 0) {
      if (create && CreateBlankRichTextItem() == NOERROR) {
        isConnected = 1;
        InitialFontTable();
      }
    } else if (type == TYPE_COMPOSITE) {
      isConnected = 1;
      InitialFontTable();
    } else if (type == TYPE_MIME_PART) {
      // A MIME body becomes rich text when the converter is installed and
      // converts it whole; otherwise it stays MIME and unconnected.
      if (ItemMimeConvertHook() == nullptr) return NOERROR;
      const WORD converted = ItemMimeConvertHook()(this);
      if (converted == kStatusTablesTooDeep) {
        status = converted;
        return converted;
      }
      if (GetItemDataType(noteHandle, itemName) != TYPE_COMPOSITE) {
        isConnected = 0;
        return NOERROR;
      }
      isConnected = 1;
      InitialFontTable();
    } else {
      ConnectBackendInternal(this, item_name);
      return status;
    }
  }
  const WORD result = Outcome(this);
  if (result == NOERROR) EnsureDefaultChunk(this);
  return result;
}

void VexilRTItem::ConnectBackendInternal(VexilRTItem* other, const char* item_name) {
  ConnectBackendInternalExt(other, item_name, 0);
}

void VexilRTItem::ConnectBackendInternalExt(VexilRTItem* other, const char* item_name,
                                            WORD container_type) {
  if (state == nullptr) return;
  if (other == nullptr || other->noteHandle == 0) {
    isConnected = 0;
    status = kStatusNoInput;
    return;
  }
  if (!TakeHeldNote(this, other->noteHandle, item_name)) {
    isConnected = 0;
    return;
  }
  state->designBody =
      (strncasecmp(itemName, "$Body", 5) == 0 || strcasecmp(itemName, "$ImageData") == 0) ? 1 : 0;
  state->imageData = strcasecmp(itemName, "$ImageData") == 0 ? 1 : 0;
  isConnected = 0;
  if (container_type != 0 && container_type != kContainerMime) status = kStatusGenericFailure;
  state->containerType = container_type;
  const WORD type = GetItemDataType(noteHandle, itemName);
  if (type == 0) return;
  if (container_type == kContainerMime) {
    // A MIME item is taken as it is; anything else is left alone.
    if (type == TYPE_MIME_PART)
      isConnected = 1;
    else if (type != TYPE_COMPOSITE)
      ReportNotRichText(this, type);
    return;
  }
  if (type == TYPE_MIME_PART && ItemMimeConvertHook() != nullptr) {
    // Converted as ConnectBackend converts it; a body left MIME is not
    // rich text.
    const WORD converted = ItemMimeConvertHook()(this);
    if (converted == kStatusTablesTooDeep) status = converted;
    const WORD now = GetItemDataType(noteHandle, itemName);
    if (now != TYPE_COMPOSITE) {
      isConnected = 0;
      ReportNotRichText(this, now);
      return;
    }
    isConnected = 1;
    InitialFontTable();
    AttachDefaultChunk(this);
    return;
  }
  ValueItem value;
  if (type != TYPE_COMPOSITE &&
      (ItemTextAppendHook() == nullptr || !FindValueItem(noteHandle, itemName, &value))) {
    // A MIME body waits for its conversion; any other value that is not a
    // text, numbers or times is left as it is: not connected, nothing
    // deleted.
    ReportNotRichText(this, type);
    return;
  }
  if (type == TYPE_COMPOSITE) {
    isConnected = 1;
    if (container_type != 0) return;
    InitialFontTable();
    AttachDefaultChunk(this);
    return;
  }
  ConvertValueItem(this, value);
}


WORD VexilRTItem::ConnectMimeBackend(DWORD note_handle, const char* item_name, int, int) {
  if (const WORD refused = BeginHeldNote(this, note_handle)) return refused;
  const bool named = TakeHeldNote(this, note_handle, item_name);
  state->containerType = kContainerMime;
  isConnected = named && GetItemDataType(noteHandle, itemName) == TYPE_MIME_PART ? 1 : 0;
  if (isConnected) InitialFontTable();
  const WORD result = Outcome(this);
  if (result != NOERROR) return result;
  // A new default chunk when connected, none otherwise.
  DestroyChunk(defaultChunk);
  defaultChunk = nullptr;
  if (isConnected) defaultChunk = DefineChunk(kEverything);
  return NOERROR;
}

WORD VexilRTItem::CreateBackend(DWORD note_handle, const char* item_name, int replace) {
  if (const WORD refused = BeginHeldNote(this, note_handle)) return refused;
  const bool named = TakeHeldNote(this, note_handle, item_name);
  state->containerType = 0;
  isConnected = 0;
  if (named) {
    if (replace || GetItemDataType(noteHandle, itemName) == 0) {
      const WORD blank = CreateBlankRichTextItem();
      if (blank != NOERROR) status = blank;
    }
    if (GetItemDataType(noteHandle, itemName) != 0) {
      isConnected = 1;
      InitialFontTable();
    }
  }
  const WORD result = Outcome(this);
  if (result == NOERROR) EnsureDefaultChunk(this);
  return result;
}

WORD VexilRTItem::CreateBlankRichTextItem() {
  if (itemName == nullptr) return kStatusBadArgument;
  const WORD pab_length = CanonSize(CANON_CDPABDEFINITION) + kPabMarginWords * sizeof(WORD);
  const WORD reference_length = CanonSize(CANON_CDPABREFERENCE);
  const WORD text_length = CanonSize(CANON_CDTEXT);
  const DWORD size = sizeof(WORD) + pab_length + reference_length + text_length;
  DHANDLE block = NULLHANDLE;
  STATUS result = OSMemAlloc(0, size, &block);
  if (result != NOERROR) return result;
  char* value = static_cast<char*>(MemLock(block));
  if (value == nullptr) {
    MemFree(block);
    return kStatusOutOfMemory;
  }
  char* at = value;
  const char* end = value + size;
  const WORD type = TYPE_COMPOSITE;
  CanonWrite(&at, CANON_WORD, &type, 1);

  // The paragraph definition in host form: the fixed part and the margin
  // words that follow it.
  CDPABDEFEXT pab;
  const DWORD pab_host_length =
      CanonHostSize(CANON_CDPABDEFINITION) + kPabMarginWords * sizeof(WORD);
  pab.signature = SIG_CD_PABDEFINITION;
  pab.length = static_cast<WORD>(pab_host_length);
  pab.id = kBlankParagraphId;
  pab.leftMargin = kBlankLeftMargin;
  pab.firstLineLeftMargin = kBlankLeftMargin;
  pab.tabs[0] = kBlankFirstTab;
  pab.flags = kBlankPabFlags;
  pab.flags2 = kBlankPabFlags2;
  pab.leftMarginOffset = kBlankLeftMargin;
  pab.firstLineOffset = kBlankLeftMargin;
  pab.rightMarginPercent = kBlankRightMarginPercent;
  BYTE reference[4] = {static_cast<BYTE>(SIG_CD_PABREFERENCE),
                       static_cast<BYTE>(CanonHostSize(CANON_CDPABREFERENCE)),
                       static_cast<BYTE>(kBlankParagraphId), 0};
  BYTE text[8] = {};
  if (state != nullptr) std::memcpy(text, state->defaultTextHeader, sizeof text);
  const bool written = PutStored(&at, end, &pab, pab_host_length) &&
                       PutStored(&at, end, reference, sizeof reference) &&
                       PutStored(&at, end, text, sizeof text) && at == end;
  MemUnlock(block);
  if (!written) {
    MemFree(block);
    return kStatusGenericFailure;
  }
  if (GetItemDataType(noteHandle, itemName) != 0) ItemDelete(noteHandle, itemName, 0);
  BLOCKID whole;
  whole.pool = block;
  result = ItemAppendBlock(noteHandle, 0, itemName, 0, whole, size, nullptr);
  if (result != NOERROR) MemFree(block);
  return result;
}

void VexilRTItem::ReconnectBackendInternal() {
  DestroyChunk(defaultChunk);
  defaultChunk = nullptr;
  isConnected = 0;
  if (noteHandle == 0 || itemName == nullptr) return;
  if (GetItemDataType(noteHandle, itemName) == 0 && CreateBlankRichTextItem() != NOERROR) return;
  isConnected = 1;
  InitialFontTable();
  AttachDefaultChunk(this);
}

// ---- Notes the item opens --------------------------------------------------

WORD VexilRTItem::Create(const char* server_name, const char* path, const UNID* unid,
                         const char* item_name, int replace, const char*) {
  return OpenNote(this, {OpenMode::kCreate, server_name, path, item_name, replace}, unid);
}

WORD VexilRTItem::Create(const char* server_name, const char* path, NOTEID note_id,
                         const char* item_name, int replace, const char*) {
  return OpenNote(this, {OpenMode::kCreate, server_name, path, item_name, replace}, note_id);
}

WORD VexilRTItem::Create(const char* server_name, const char* path, const char* key,
                         const char* item_name, int replace) {
  return OpenNote(this, {OpenMode::kCreate, server_name, path, item_name, replace}, key);
}

WORD VexilRTItem::Connect(const char* server_name, const char* path, const UNID* unid,
                          const char* item_name, int create, const char*) {
  return OpenNote(this, {OpenMode::kConnect, server_name, path, item_name, create}, unid);
}

WORD VexilRTItem::Connect(const char* server_name, const char* path, NOTEID note_id,
                          const char* item_name, int create, const char*) {
  return OpenNote(this, {OpenMode::kConnect, server_name, path, item_name, create}, note_id);
}

WORD VexilRTItem::Connect(const char* server_name, const char* path, const char* key,
                          const char* item_name, int create, const char*) {
  return OpenNote(this, {OpenMode::kConnect, server_name, path, item_name, create}, key);
}

WORD VexilRTItem::CopyItem(const char* server_name, const char* path, const UNID* unid,
                           const char* item_name, int) {
  return OpenNote(this, {OpenMode::kCopy, server_name, path, item_name, 0}, unid);
}

WORD VexilRTItem::CopyItem(const char* server_name, const char* path, NOTEID note_id,
                           const char* item_name, int) {
  return OpenNote(this, {OpenMode::kCopy, server_name, path, item_name, 0}, note_id);
}

WORD VexilRTItem::CopyItem(const char* server_name, const char* path, const char* key,
                           const char* item_name, int) {
  return OpenNote(this, {OpenMode::kCopy, server_name, path, item_name, 0}, key);
}

VexilRTChunk* VexilRTItem::DefineChunk(const char* definition) {
  if (!isConnected || session == nullptr) return nullptr;
  auto* chunk = new (std::nothrow) VexilRTChunk(session, this);
  if (chunk == nullptr) return nullptr;
  if (chunk->DefineChunk(nullptr, definition) == nullptr) {
    DestroyChunk(chunk);
    return nullptr;
  }
  return chunk;
}

// ---- Writing back ------------------------------------------------------------

void VexilRTItem::Commit() {
  if (state == nullptr || state->loadedRecords == nullptr) return;
  STATUS result = itemName != nullptr ? ItemDelete(noteHandle, itemName, 0) : kStatusBadArgument;
  if (result == NOERROR || result == ERR_ITEM_NOT_FOUND)
    result = StoreItemRecords(state->loadedRecords, this);
  if (result != NOERROR) {
    // The body may be gone from the note: the records wait for the next
    // Commit or Save.
    status = result;
    state->storeWaiting = 1;
    return;
  }
  state->storeWaiting = 0;
  FreeItemRecords(session, state->loadedRecords);
  QV_FREE(session, state->loadedRecords);
  state->loadedRecords = nullptr;
}

WORD VexilRTItem::Save() {
  if (state != nullptr && state->loadedRecords != nullptr &&
      (cacheRecords || state->storeWaiting)) {
    Commit();
    if (state->storeWaiting) return status;
  }
  const bool design_body = state != nullptr && state->designBody != 0;
  if (design_body) {
    DesignNoteBeforeSave(noteHandle, 0);
    const STATUS design = DesignNoteUpdate(noteHandle, 0);
    if (design != NOERROR) RaiseStatusText(session, design);
  }
  const STATUS result = NSFNoteUpdate(noteHandle, UPDATE_FORCE);
  if (result != NOERROR) {
    RaiseStatusText(session, result);
  } else {
    NOTEID id = 0;
    NoteGetInfo(noteHandle, _NOTE_ID, &id);
    noteId = id;
    if (design_body) UpdateDesignCollection(databaseHandle);
  }
  status = result;
  return result;
}

WORD VexilRTItem::Save(int relax_structure_checks) {
  RelaxStructureChecks = relax_structure_checks;
  return Save();
}

WORD VexilRTItem::UnstoreForm(const char* options) {
  return UnstoreFormItems(session, noteHandle, options, 1);
}

const char* VexilRTItem::SuggestOutputFormat(const char*, const char*, const char*) {
  return "html";
}

WORD VexilRTItem::GetContainerType() { return state != nullptr ? state->containerType : 0; }

}  // namespace qv
