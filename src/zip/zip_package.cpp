// The session's one zip package (see zip_package.h).
#include "zip/zip_package.h"

#include <strings.h>

#include <new>

#include "LSXLsiSession.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "platform/task.h"
#include "zip/zip_storage.h"

namespace qv {
namespace {

// Closes the entry the reader may have open before the delete; the -102 CloseReader gives when
// none is open is ignored. The session globals also keep this function's address beside the
// package.
void ReleasePackage(zipstorage* package) {
  package->CloseReader();
  delete package;
}

}  // namespace

void DropSessionZipPackage(LSXLsiSession* session) {
  if (session == nullptr || session->globals == nullptr) return;
  SessionGlobals* g = session->globals;
  if (g->zipStorage != nullptr) ReleasePackage(g->zipStorage);
  // Cleared so that a load failing after the drop leaves no pointer to the deleted storage.
  g->zipStorage = nullptr;
}

zipstorage* SessionZipPackage(LSXLsiSession* session, const char* path, STATUS* status) {
  STATUS ignored = NOERROR;
  STATUS& result = status != nullptr ? *status : ignored;
  // Set ahead of the checks, so that a null session, globals or path reports this status.
  result = kStatusBadArgument;
  if (session == nullptr || session->globals == nullptr || path == nullptr) return nullptr;
  result = NOERROR;
  SessionGlobals* g = session->globals;
  zipstorage* held = g->zipStorage;
  if (held != nullptr && held->archiveName != nullptr && strcasecmp(held->archiveName, path) == 0)
    return held;
  DropSessionZipPackage(session);
  auto* package = new (std::nothrow) zipstorage(session);
  if (package == nullptr) {
    result = kStatusOutOfMemory;
    return nullptr;
  }
  result = package->LoadFile(path);
  // OpenFromMemory fails with -1, a minizip code, which becomes a status here. An archive without
  // entries passes with 0 and is held with a null entry list.
  if (result == NOERROR && package->OpenFromMemory() != 0) result = kStatusGenericFailure;
  if (result != NOERROR) {
    TaskLogMessage("%s: Zip package %s cannot be used; no package is open", result,
                   ZipLogName(session), path);
    ReleasePackage(package);
    return nullptr;
  }
  package->entries = package->ListEntries();
  g->zipStorage = package;
  g->zipStorageRelease = ReleasePackage;
  return package;
}

}  // namespace qv
