// The engine's temporary files: each name carries the id of the process
// that made it ("qv-<pid>-" before the file's own name), so that a starting
// task can remove the files a killed process left behind, and only those.
// Every maker of a temporary file names it here.
#pragma once

#include <cstddef>
#include <string>

#include "platform/types.h"

namespace qv {

// The status of a temporary file that could not be made or written, from
// its errno: ERR_QV_DISK_FULL for a full disk (IsDiskFullError), else
// ERR_QV_TEMP_UNUSABLE (the directory takes no files).
STATUS TempFileFailureStatus(int error);

// Writes the path of the temporary file `name` in `dir` (which ends in "/")
// into out: "qv-<pid>-" and name. False when the path does not fit.
bool TempFilePath(char* out, size_t size, const char* dir, const char* name);

// Makes a new file in the engine's temporary directory, never one that
// exists, readable by its owner only and not inherited by child programs:
// "qv-<pid>-", kind and six letters of its own. Returns its descriptor and
// puts its path into *path; -1 (errno set) when it cannot be made. The
// caller removes the file on every way out.
int MakeTempFile(const char* kind, std::string* path);

// Makes a new file in dir (ending in "/"; "" for the working directory) to
// be written under a temporary name and then renamed to its own beside it:
// "qv-<pid>-", kind and six letters of its own, never a file that exists,
// readable by its owner only and not inherited by child programs. Returns
// its descriptor and puts its path into *path; -1 (errno set) when it
// cannot be made. The caller renames or removes the file on every way out;
// a kill leaves it to RemoveStaleTempFiles of that folder.
int MakeTempFileIn(const std::string& dir, const char* kind, std::string* path);

// The file's own name within a path TempFilePath or MakeTempFile made (what
// follows "qv-<pid>-"); the last path element of any other path.
const char* TempFileOwnName(const char* path);

// Removes from `dir` (ending in "/") the temporary files of processes that
// no longer exist, only regular files the running user owns; the files of
// living processes, other users' files and every other file stay. Returns the number removed. A directory that cannot be read
// removes none.
int RemoveStaleTempFiles(const char* dir);

}  // namespace qv
