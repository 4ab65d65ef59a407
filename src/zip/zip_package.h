// The session's one zip package: the archive the HTML import takes its pages
// and pictures from, kept in the session (SessionGlobals::zipStorage) from
// one import call to the next, so that a package named again is not loaded
// again. The session releases a package it still holds when it ends.
#pragma once
#include "platform/types.h"

namespace qv {

class LSXLsiSession;
class zipstorage;

// The package of the archive at path. The package the session holds is kept
// when it was loaded from the same path (the whole path, letter case
// ignored: two long paths alike only in their first characters are two
// packages); otherwise a held package is dropped and a new storage becomes
// the session's package: the file is loaded wholly into memory, opened and
// its entries listed. A load or open that fails leaves no package held, with
// a log line naming the file, so that a later call naming it tries again;
// status (when given) then gets the load's status (257 for an archive that
// does not open). Null without a session or path, when memory runs out
// (263) or when the load failed.
zipstorage* SessionZipPackage(LSXLsiSession* session, const char* path,
                              STATUS* status = nullptr);

// Drops the package the session holds: its reader's open entry is closed and
// the storage deleted. Nothing when it holds none.
void DropSessionZipPackage(LSXLsiSession* session);

}  // namespace qv
