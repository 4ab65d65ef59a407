// The session's one zip package (see zip_package.h).
#include "zip/zip_package.h"

#include <strings.h>

#include <new>

#include "LSXLsiSession.h"
#include "core/globals.h"
#include "zip/zip_storage.h"

namespace qv {
namespace {

// How much of two package paths is compared.
constexpr std::size_t kPackagePathCompared = 256;

void ReleasePackage(zipstorage* package) {
  package->CloseReader();
  delete package;
}

}  // namespace

void DropSessionZipPackage(LSXLsiSession* session) {
  if (session == nullptr || session->globals == nullptr) return;
  SessionGlobals* g = session->globals;
  if (g->zipStorage != nullptr) ReleasePackage(g->zipStorage);
  g->zipStorage = nullptr;
}

zipstorage* SessionZipPackage(LSXLsiSession* session, const char* path) {
  if (session == nullptr || session->globals == nullptr || path == nullptr) return nullptr;
  SessionGlobals* g = session->globals;
  zipstorage* held = g->zipStorage;
  if (held != nullptr && held->archiveName != nullptr &&
      strncasecmp(held->archiveName, path, kPackagePathCompared) == 0)
    return held;
  DropSessionZipPackage(session);
  auto* package = new (std::nothrow) zipstorage(session);
  if (package == nullptr) return nullptr;
  g->zipStorage = package;
  g->zipStorageRelease = ReleasePackage;
  if (package->LoadFile(path) == 0 && package->OpenFromMemory() == 0)
    package->entries = package->ListEntries();
  return package;
}

}  // namespace qv
