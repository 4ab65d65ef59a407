// libFuzzer: the input as a zip archive image, read as a loaded archive
// is: the reader opened on it, its entries listed, each found by its name
// and read wholly into memory, then read again with reload. Every entry
// read must hold what it declared within the read limit (its bytes all
// touched), and no listed name may lead out of a folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "core/tracked.h"
#include "fuzz_support.h"
#include "zip/zip_storage.h"

namespace {

qv::LSXLsiSession& Session() {
  static qv::LSXLsiSession* session = [] {
    qv::fuzz::DataDir();
    return new qv::LSXLsiSession;
  }();
  return *session;
}

void CheckEntry(const qv::zipstorage_entry* e, int result, std::size_t size) {
  if (qv::EntryNameFault(e->name, std::strlen(e->name)) != nullptr) std::abort();
  if (result == 2) return;  // no entry of its name: the entry is left as it was
  if (result != 0) {
    if (e->data != nullptr || e->dataLength != 0) std::abort();
    return;
  }
  if (e->dataLength > qv::kZipEntryReadLimit || e->dataLength > size * 1032u) std::abort();
  if ((e->dataLength > 0) != (e->data != nullptr) || e->dataCursor != e->data) std::abort();
  unsigned sum = 0;
  for (qv::DWORD i = 0; i < e->dataLength; ++i) sum += e->data[i];
  (void)sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  qv::LSXLsiSession& session = Session();
  {
    qv::zipstorage storage(&session);
    // The image as LoadFile leaves it.
    storage.image = static_cast<qv::BYTE*>(QV_ALLOC(&session, static_cast<qv::DWORD>(size), 0));
    if (storage.image == nullptr) return 0;
    std::memcpy(storage.image, data, size);
    storage.cursor = storage.image;
    storage.usedLength = storage.capacity = static_cast<qv::DWORD>(size);
    if (storage.OpenFromMemory() == 0) {
      storage.entries = storage.ListEntries();
      for (qv::zipstorage_entry* e = storage.entries; e != nullptr; e = e->next) {
        std::string path = e->name;
        storage.FindEntry(path.data());
        CheckEntry(e, storage.ReadEntry(e, 0, 0), size);
        CheckEntry(e, storage.ReadEntry(e, 0, 1), size);
      }
      storage.CloseReader();
    }
  }
  // Nothing of the storage stays in use; the pool keeps its free blocks
  // small enough not to grow without bound.
  qv::VexilFreeUpExcess(&session, 1, 0);
  return 0;
}
