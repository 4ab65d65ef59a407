// Binding an item to the body of a design element found by name (forms,
// subforms, pages, shared fields, framesets, image and file resources,
// XPages and custom controls), and writing a file resource's content as the
// connected item.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "item/rtitem_internal.h"
#include "options/dbhelpers.h"
#include "options/design.h"
#include "platform/canon.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {

namespace {

// One row of the connector table: the body item and the design-flag pattern
// of one kind of design element ("*" searches shared fields, any other
// pattern forms).
struct DesignBody {
  const char* itemName;
  const char* pattern;
};

constexpr DesignBody kForm = {"$Body", "-U-W"};
constexpr DesignBody kSubform = {"$Body", "+U"};
constexpr DesignBody kPage = {"$Body", "(+-*W"};
constexpr DesignBody kSharedField = {"$Body", "*"};
constexpr DesignBody kFrameSet = {"$FrameSet", "(+-*#"};
constexpr DesignBody kImageResource = {"$ImageData", "+i"};
constexpr DesignBody kFileResource = {"$FileData", "(+g=-/*"};
constexpr DesignBody kXPage = {"$FileData", "*gK"};
constexpr DesignBody kCustomControl = {"$FileData", "*g;"};

constexpr const char* kImageDataItem = "$ImageData";
constexpr const char* kXspSuffix = ".xsp";
constexpr std::size_t kXspSuffixLength = 4;

// Where the element is looked up: in a database the connector opens by
// server and path, or in the one the item already holds.
enum class Where { kByPath, kHeldDatabase };

bool NameFits(const char* name) {
  if (name == nullptr) return false;
  const size_t n = strnlen(name, kItemNameLimit + 1);
  return n >= 1 && n <= kItemNameLimit;
}

// Replaces one of the item's owned texts by a copy of text (null: empty).
void TakeText(VexilRTItem* item, char*& field, const char* text) {
  char* copy = QV_STRDUP(item->session, text != nullptr ? text : "", 0);
  FreeItemText(item, field);
  field = copy;
}

// The connector procedure. The item lets go of the note it held, finds and
// opens the element (or its copy) as handles of its own, writes a blank body
// when the element has none and loads the font table of "$Fonts".
WORD ConnectDesignBody(VexilRTItem* item, Where where, const char* server, const char* path,
                       const char* name, const char* copy_name, const char* pattern,
                       const char* item_name) {
  item->status = 0;
  item->ownErrorCode = 0;
  if (item->state == nullptr) return kStatusGenericFailure;
  if (where == Where::kByPath) {
    TakeText(item, item->server, server);
    TakeText(item, item->databasePath, path);
  }
  item->state->designBody = 1;
  if (!NameFits(item_name)) {
    // No item name: whatever the item held is no longer connected.
    ReleaseItemRecords(item);
    item->isConnected = 0;
    FreeItemText(item, item->itemName);
    item->ownErrorCode = static_cast<short>(kCodeItemNameInvalid);
    return kCodeItemNameInvalid;
  }
  TakeText(item, item->itemName, item_name);
  item->state->imageData = strcasecmp(item_name, kImageDataItem) == 0 ? 1 : 0;
  item->state->containerType = 0;
  item->isConnected = 0;

  const char* element = name != nullptr ? name : "";
  const char* copy = copy_name != nullptr && copy_name[0] != '\0' ? copy_name : nullptr;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  STATUS status;
  if (where == Where::kByPath) {
    ReleaseItemRecords(item);
    CloseOwnHandles(item);
    status = FindDesignElement(item->session, item->server, item->databasePath, 0, element, pattern,
                               copy, &db, &note, 0, item->autoDecrypt, item->decryptionKey);
  } else {
    // A handle of its own of the database it holds: the item closes what
    // it opened, never the holder's handle.
    status = item->databaseHandle != NULLHANDLE ? DbReopen(item->databaseHandle, &db)
                                                : kStatusBadArgument;
    if (status == NOERROR) {
      status = FindDesignElementInDb(item->session, db, 0, element, pattern, copy, &note, 0,
                                     item->autoDecrypt, item->decryptionKey);
      if (status != NOERROR) DbClose(db);
    }
    if (status == NOERROR) {
      ReleaseItemRecords(item);
      CloseOwnHandles(item);
    }
  }
  if (status != NOERROR) {
    item->status = status;
    return status;
  }
  item->databaseHandle = db;
  item->noteHandle = note;
  item->state->callerOwnsHandles = 0;
  NOTEID id = 0;
  NoteGetInfo(note, _NOTE_ID, &id);
  item->noteId = id;

  if (GetItemDataType(note, item->itemName) == 0) {
    const WORD blank = item->CreateBlankRichTextItem();
    if (blank != NOERROR) {
      item->status = blank;
      return blank;
    }
  }
  item->isConnected = 1;
  const STATUS fonts = item->InitialFontTable();
  if (fonts != NOERROR) item->status = fonts;
  return fonts;
}

WORD ConnectByRow(VexilRTItem* item, const DesignBody& body, const char* server, const char* path,
                  const char* name, const char* copy_name) {
  return ConnectDesignBody(item, Where::kByPath, server, path, name, copy_name, body.pattern,
                           body.itemName);
}

// XPages and custom controls are named with ".xsp": a name that does not
// end in it (letter case ignored) is looked up with it added, formed in the
// session's first scratch text.
WORD ConnectXsp(VexilRTItem* item, const DesignBody& body, const char* server, const char* path,
                const char* name, const char* copy_name) {
  const char* element = name != nullptr ? name : "";
  const std::size_t n = std::strlen(element);
  if (n > kXspSuffixLength && strcasecmp(element + n - kXspSuffixLength, kXspSuffix) == 0)
    return ConnectByRow(item, body, server, path, element, copy_name);
  if (item->session == nullptr || n + kXspSuffixLength + 1 > kScratchTextSize) {
    item->status = kStatusBadArgument;
    return kStatusBadArgument;
  }
  char* scratch = item->session->scratch1;
  std::memmove(scratch, element, n);
  std::memcpy(scratch + n, kXspSuffix, kXspSuffixLength + 1);
  // The scratch text is the session's: the connector takes its own copy of
  // the name before anything else may write there.
  const std::string formed(scratch);
  return ConnectByRow(item, body, server, path, formed.c_str(), copy_name);
}

// ---- File resources ----------------------------------------------------------

constexpr DWORD kFileResourceLimit = 64382;  // bytes of content one item holds
constexpr DWORD kFileSegmentData = 10240;    // data bytes of one file segment
constexpr const char* kFileSizeItem = "$FileSize";

// Stored sizes of the fixed parts written here.
const DWORD kHeaderFixed = layout::CDFILEHEADER::kStoredSize;
const DWORD kSegmentFixed = layout::CDFILESEGMENT::kStoredSize;

// The stored value's length: type word, file header with the extension
// (made even) and one segment per 10,240 bytes, each made even.
DWORD FileResourceValueLength(DWORD extension_length, DWORD size) {
  DWORD total = sizeof(WORD) + kHeaderFixed + extension_length + (extension_length & 1u);
  for (DWORD at = 0; at < size; at += kFileSegmentData) {
    const DWORD piece = size - at < kFileSegmentData ? size - at : kFileSegmentData;
    total += kSegmentFixed + piece + (piece & 1u);
  }
  return total;
}

// Writes the value at out (FileResourceValueLength bytes): the type word,
// the header and extension, then each segment of the content that read
// hands over piece by piece (false: the content could not be read).
template <typename Reader>
bool WriteFileResourceValue(char* out, const char* extension, WORD extension_length, DWORD size,
                            Reader read) {
  char* at = out;
  const WORD type = TYPE_COMPOSITE;
  CanonWrite(&at, CANON_WORD, &type, 1);

  layout_host::CDFILEHEADER header{};
  header.Header.Signature = SIG_CD_FILEHEADER;
  header.Header.Length = kHeaderFixed + extension_length + (extension_length & 1u);
  header.FileExtLen = extension_length;
  header.FileDataSize = size;
  header.SegCount = (size + kFileSegmentData - 1) / kFileSegmentData;
  CanonWrite(&at, CANON_CDFILEHEADER, &header, 1);
  if (extension_length != 0) std::memcpy(at, extension, extension_length);
  at += extension_length;
  if (extension_length & 1u) *at++ = '\0';

  for (DWORD done = 0; done < size; done += kFileSegmentData) {
    const WORD piece =
        static_cast<WORD>(size - done < kFileSegmentData ? size - done : kFileSegmentData);
    layout_host::CDFILESEGMENT segment{};
    segment.Header.Signature = SIG_CD_FILESEGMENT;
    segment.Header.Length = kSegmentFixed + piece;
    segment.DataSize = piece;
    segment.SegSize = static_cast<WORD>(piece + (piece & 1u));
    CanonWrite(&at, CANON_CDFILESEGMENT, &segment, 1);
    if (!read(at, piece)) return false;
    at += piece;
    if (piece & 1u) *at++ = '\0';
  }
  return true;
}

// The items of one name as they were, to be put back when their
// replacement cannot be stored.
struct SavedItem {
  WORD flags = 0;
  WORD type = 0;
  std::string value;  // without the type word
};

std::vector<SavedItem> SaveItems(NOTEHANDLE note, const char* name) {
  std::vector<SavedItem> saved;
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  STATUS s = NSFItemInfo(note, name, 0, &item, &type, &value, &length);
  while (s == NOERROR) {
    SavedItem one;
    one.type = type;
    ItemDescribe(note, item, &one.flags);
    const char* bytes = static_cast<const char*>(MemLock(value));
    if (bytes != nullptr && length >= sizeof(WORD))
      one.value.assign(bytes + sizeof(WORD), length - sizeof(WORD));
    MemUnlock(value);
    saved.push_back(std::move(one));
    const BLOCKID previous = item;
    s = NSFItemInfoNext(note, previous, name, 0, &item, &type, &value, &length);
  }
  return saved;
}

void RestoreItems(NOTEHANDLE note, const char* name, const std::vector<SavedItem>& saved) {
  ItemDelete(note, name, 0);
  for (const SavedItem& one : saved)
    ItemAppend(note, one.flags, name, 0, one.type, one.value.data(),
               static_cast<DWORD>(one.value.size()));
}

// Builds the value in a platform block and stores it as the item, in place
// of the items of its name; "$FileSize" follows once it is stored.
template <typename Reader>
WORD StoreFileResource(VexilRTItem* item, const char* extension, DWORD size, Reader read) {
  if (item->noteHandle == NULLHANDLE || item->itemName == nullptr) return kStatusBadArgument;
  const char* ext = extension != nullptr ? extension : "";
  const size_t ext_length = std::strlen(ext);
  if (ext_length > kMaxMemSize) return kStatusBadArgument;
  const DWORD total = FileResourceValueLength(static_cast<DWORD>(ext_length), size);
  if (total > kMaxMemSize) return kStatusBadArgument;

  DHANDLE block = NULLHANDLE;
  STATUS status = OSMemAlloc(0, total, &block);
  if (status != NOERROR) return status;
  char* value = static_cast<char*>(MemLock(block));
  if (value == nullptr) {
    MemFree(block);
    return kStatusOutOfMemory;
  }
  const bool whole = WriteFileResourceValue(value, ext, static_cast<WORD>(ext_length), size, read);
  MemUnlock(block);
  if (!whole) {
    MemFree(block);
    return kStatusNoInput;
  }

  const std::vector<SavedItem> saved = SaveItems(item->noteHandle, item->itemName);
  if (!saved.empty()) ItemDelete(item->noteHandle, item->itemName, 0);
  BLOCKID whole_block;
  whole_block.pool = block;
  status = ItemAppendBlock(item->noteHandle, 0, item->itemName, 0, whole_block, total, nullptr);
  if (status != NOERROR) {
    MemFree(block);
    RestoreItems(item->noteHandle, item->itemName, saved);
    return status;
  }
  return ItemSetNumber(item->noteHandle, kFileSizeItem, static_cast<double>(size));
}

}  // namespace

// ---- Connectors ---------------------------------------------------------------

WORD VexilRTItem::ConnectForm(const char* server_name, const char* path, const char* name,
                              const char* copy_name) {
  return ConnectByRow(this, kForm, server_name, path, name, copy_name);
}

WORD VexilRTItem::ConnectFormBody(const char* server_name, const char* path, const char* name,
                                  const char* copy_name) {
  return ConnectByRow(this, kForm, server_name, path, name, copy_name);
}

WORD VexilRTItem::ConnectSubform(const char* server_name, const char* path, const char* name,
                                 const char* copy_name) {
  return ConnectByRow(this, kSubform, server_name, path, name, copy_name);
}

WORD VexilRTItem::ConnectSubformBody(const char* server_name, const char* path, const char* name,
                                     const char* copy_name) {
  return ConnectByRow(this, kSubform, server_name, path, name, copy_name);
}

WORD VexilRTItem::ConnectPage(const char* server_name, const char* path, const char* name,
                              const char* copy_name) {
  return ConnectByRow(this, kPage, server_name, path, name, copy_name);
}

WORD VexilRTItem::ConnectPageBody(const char* server_name, const char* path, const char* name,
                                  const char* copy_name) {
  return ConnectByRow(this, kPage, server_name, path, name, copy_name);
}

WORD VexilRTItem::ConnectSharedField(const char* server_name, const char* path, const char* name,
                                     const char* copy_name) {
  return ConnectByRow(this, kSharedField, server_name, path, name, copy_name);
}

WORD VexilRTItem::ConnectFrameSet(const char* server_name, const char* path, const char* name,
                                  const char* copy_name) {
  return ConnectByRow(this, kFrameSet, server_name, path, name, copy_name);
}

WORD VexilRTItem::ConnectImageResource(const char* server_name, const char* path, const char* name,
                                       const char* copy_name) {
  return ConnectByRow(this, kImageResource, server_name, path, name, copy_name);
}

WORD VexilRTItem::ConnectFileResource(const char* server_name, const char* path, const char* name,
                                      const char* copy_name) {
  return ConnectByRow(this, kFileResource, server_name, path, name, copy_name);
}

WORD VexilRTItem::ConnectXPage(const char* server_name, const char* path, const char* name,
                               const char* copy_name) {
  return ConnectXsp(this, kXPage, server_name, path, name, copy_name);
}

WORD VexilRTItem::ConnectCustomControl(const char* server_name, const char* path, const char* name,
                                       const char* copy_name) {
  return ConnectXsp(this, kCustomControl, server_name, path, name, copy_name);
}

WORD VexilRTItem::ConnectFormBody(const char* server_name, const char* path, const char* name,
                                  const char* copy_name, const char* pattern,
                                  const char* item_name) {
  return ConnectDesignBody(this, Where::kByPath, server_name, path, name, copy_name, pattern,
                           item_name);
}

WORD VexilRTItem::ConnectFormBodyInDB(DWORD, const char* name, const char* copy_name,
                                      const char* pattern, const char* item_name) {
  return ConnectDesignBody(this, Where::kHeldDatabase, nullptr, nullptr, name, copy_name, pattern,
                           item_name);
}

// ---- File resources -------------------------------------------------------------

WORD VexilRTItem::CreateFileResourceRichTextItem(const char* extension, const char* file_path) {
  if (file_path == nullptr) return kStatusNoInput;
  std::FILE* file = std::fopen(file_path, "rb");
  if (file == nullptr) return kStatusNoInput;
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return kStatusNoInput;
  }
  if (static_cast<unsigned long>(size) > kFileResourceLimit) {
    std::fclose(file);
    return kStatusOutOfMemory;
  }
  const WORD result =
      StoreFileResource(this, extension, static_cast<DWORD>(size),
                        [file](char* out, WORD n) { return std::fread(out, 1, n, file) == n; });
  std::fclose(file);
  return result;
}

WORD VexilRTItem::CreateFileResourceRichTextItemFromBuffer(const char* extension, const char* data,
                                                           DWORD length) {
  if (length > kFileResourceLimit) return kStatusOutOfMemory;
  if (data == nullptr && length != 0) return kStatusBadArgument;
  DWORD taken = 0;
  return StoreFileResource(this, extension, length, [data, &taken](char* out, WORD n) {
    std::memcpy(out, data + taken, n);
    taken += n;
    return true;
  });
}

}  // namespace qv
