// Image resources by name: see image_resources.h.
#include "media/image_resources.h"

#include <cstring>
#include <new>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "media/images.h"
#include "platform/design.h"
#include "platform/env.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/digest.h"
#include "records/image_data.h"
#include "records/rtnotes.h"

namespace qv {
namespace {

// Finds an image resource by name, loads the records of its image item and turns them into an MD5
// digest, a base64 length or base64 text. The three public functions share one path: a
// ResourceImage on the stack, Load, then Header for the node to work on. That node belongs to the
// list the ResourceImage owns, so each result is computed before the object goes out of scope. The
// encoding itself is left to EncodeImageBase64; here the text's room and its allocator are chosen.
constexpr char kTemplateSetting[] = "QRVAMailTemplate";
constexpr WORD kTemplateNameLimit = 255;
constexpr char kImageItem[] = "$ImageData";
constexpr char kResourceFlags[] = "+i";  // design flags of an image resource

// The records of one resource, found and loaded by an item connected to the
// resource's image item (the record loader traces its steps as "SIAR"
// lines); everything it opened is let go when it goes (the item borrowed
// the note and never closes it).
class ResourceImage {
 public:
  explicit ResourceImage(LSXLsiSession* session) : session_(session) {}
  // Release runs against the order of opening: records, then the item that borrowed the note, then
  // the note, then the database it may have come from. Load can stop at any step, so each member
  // is tested or may be null.
  ~ResourceImage() {
    if (list_ != nullptr) {
      FreeItemRecords(session_, list_);
      QV_FREE(session_, list_);
    }
    delete item_;
    if (note_ != NULLHANDLE) NoteClose(note_);
    if (template_ != NULLHANDLE) DbClose(template_);
  }
  // A copy would release the same handles and records twice.
  ResourceImage(const ResourceImage&) = delete;
  ResourceImage& operator=(const ResourceImage&) = delete;

  // Finds the resource and loads its records: 0 or the failure.
  STATUS Load(DBHANDLE db, const char* name);
  // The first image header of the records, or null.
  const RTRecordNode* Header() const;

 private:
  LSXLsiSession* session_;
  DBHANDLE template_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
  VexilRTItem* item_ = nullptr;
  RTRecordList* list_ = nullptr;
};

STATUS ResourceImage::Load(DBHANDLE db, const char* name) {
  if (session_ == nullptr || name == nullptr || name[0] == '\0') return kStatusGenericFailure;
  NOTEID id = 0;
  // A note ID has meaning only within its own database, so this follows the database in which the
  // lookup succeeded.
  DBHANDLE where = db;
  STATUS status = DesignFindNote(db, name, NOTE_CLASS_FORM, kResourceFlags, &id);
  if (status != NOERROR) {
    char path[kTemplateNameLimit + 1] = {};
    // Without a template setting the caller gets the status of the lookup in its own database.
    if (EnvGetText(kTemplateSetting, path, sizeof path) == 0) return ERR(status);
    const STATUS opened = DbOpen(path, &template_);
    if (opened != NOERROR) {
      // Cleared so that the destructor does not close a handle that was never opened.
      template_ = NULLHANDLE;
      RaiseErrorText("ORSAN: Unable to open database.");
      StatusGetText(0, ERR(opened), session_->notesErrorText, kNotesErrorTextSize);
      return ERR(opened);
    }
    status = DesignFindNote(template_, name, NOTE_CLASS_FORM, kResourceFlags, &id);
    if (status != NOERROR) return ERR(status);
    where = template_;
  }
  item_ = new (std::nothrow) VexilRTItem(session_);
  if (item_ == nullptr || item_->state == nullptr) return kStatusOutOfMemory;
  status = NoteOpen(where, id, 0, &note_);
  if (status != NOERROR) {
    note_ = NULLHANDLE;
    return ERR(status);
  }
  status = item_->ConnectBackend(note_, kImageItem, 0);
  if (status != NOERROR) return status;
  // ConnectBackend can return NOERROR and still leave the item unconnected, so both are checked.
  if (!item_->isConnected) return kStatusNoRecord;  // no rich-text image item
  STATUS loaded = NOERROR;
  list_ = LoadItemRecords(item_, nullptr, 0, 0, nullptr, &loaded);
  if (list_ == nullptr) return loaded != NOERROR ? loaded : kStatusOutOfMemory;
  return NOERROR;
}

const RTRecordNode* ResourceImage::Header() const {
  for (const RTRecordNode* n = list_ != nullptr ? list_->head : nullptr; n != nullptr; n = n->next) {
    if (n->signature == SIG_CD_IMAGEHEADER) return n;
  }
  return nullptr;
}

}  // namespace

STATUS ImageResourceMD5(LSXLsiSession* session, DBHANDLE db, const char* name, char* digest) {
  if (digest == nullptr) return kStatusBadArgument;
  // Emptied before the lookup, so a resource that is not found leaves an empty string.
  digest[0] = '\0';
  ResourceImage resource(session);
  const STATUS status = resource.Load(db, name);
  if (status != NOERROR) return status;
  const RTRecordNode* header = resource.Header();
  if (header == nullptr) return kStatusNoRecord;
  return RecordsMD5Hex(header, digest);
}

DWORD ImageResourceBase64Size(LSXLsiSession* session, DBHANDLE db, const char* name, WORD lf,
                              int breaks) {
  ResourceImage resource(session);
  if (resource.Load(db, name) != NOERROR) return 0;
  // For example, 100 bytes make 136 characters on two lines: 138 with breaks and lf set, 140 with
  // breaks and lf 0.
  return Base64SizeOfGraphic(resource.Header(), lf, breaks);
}

char* EncodeImageResourceBase64(LSXLsiSession* session, DBHANDLE db, const char* name,
                                std::FILE* file, DWORD* length, int* plain_allocation,
                                const char* prefix, WORD style, int breaks, XMLProperties* sink) {
  if (length != nullptr) *length = 0;
  ResourceImage resource(session);
  if (resource.Load(db, name) != NOERROR) return nullptr;
  const RTRecordNode* header = resource.Header();
  ImageData image;
  if (!FindImageData(header, &image) || image.presentLength == 0) return nullptr;
  const DWORD prefix_length = prefix != nullptr ? static_cast<DWORD>(std::strlen(prefix)) : 0;
  if (file != nullptr) {
    if (prefix_length > 0) std::fwrite(prefix, 1, prefix_length, file);
    // The sink is withheld here, so the whole text goes to the file. The length does not count the
    // prefix.
    const DWORD written = EncodeImageBase64(session, nullptr, 0, header, file, style, breaks, nullptr);
    if (length != nullptr) *length = written;
    return nullptr;
  }
  // Summed in 64 bits because the capacity alone can reach 0xFFFFFFFF. The slack also holds the
  // terminating NUL, which the capacity leaves out.
  const unsigned long long size = static_cast<unsigned long long>(
      Base64TextCapacity(image.presentLength, style, breaks)) + prefix_length + kImageTextSlack;
  if (size > 0xFFFFFFFFull) return nullptr;
  // Without breaks or prefix, 60000 image bytes need 80000 + 512 = 80512, above the threshold, so
  // a given pointer is enough for the general heap. 48000 bytes need 64512, and the pool is used
  // unless the flag was already set.
  const bool plain = size > kImageTextHeapThreshold
                         ? plain_allocation != nullptr
                         : plain_allocation != nullptr && *plain_allocation != 0;
  char* text = plain ? new (std::nothrow) char[size]
                     : static_cast<char*>(QV_ALLOC(session, static_cast<DWORD>(size), 0));
  if (text == nullptr) return nullptr;
  if (plain) *plain_allocation = 1;
  // The NUL is copied even without a prefix, because EncodeImageBase64 appends at the first NUL it
  // finds.
  std::memcpy(text, prefix != nullptr ? prefix : "", prefix_length + 1);
  const DWORD written = EncodeImageBase64(session, text, static_cast<DWORD>(size), header, nullptr,
                                          style, breaks, sink);
  if (written == 0) {
    if (plain) {
      delete[] text;
    } else {
      QV_FREE(session, text);
    }
    return nullptr;
  }
  // This counts base64 characters already handed to the sink too, so it can exceed what the text
  // still holds.
  if (length != nullptr) *length = written;
  return text;
}

}  // namespace qv
