// The session's one zip package: the archive the HTML import takes its pages
// and pictures from, kept in the session (SessionGlobals::zipStorage) from
// one import call to the next, so that a package named again is not loaded
// again. The session releases a package it still holds when it ends.
#pragma once

namespace qv {

class LSXLsiSession;
class zipstorage;

// The package of the archive at path. The package the session holds is kept
// when it was loaded from the same path (its first 256 characters, letter
// case ignored); otherwise a held package is dropped and a new storage
// becomes the session's package: the file is loaded wholly into memory,
// opened and its entries listed. A load or open that fails leaves the new,
// empty package held (without entries). Null without a session or path, or
// when memory runs out (no package is then held).
zipstorage* SessionZipPackage(LSXLsiSession* session, const char* path);

// Drops the package the session holds: its reader's open entry is closed and
// the storage deleted. Nothing when it holds none.
void DropSessionZipPackage(LSXLsiSession* session);

}  // namespace qv
