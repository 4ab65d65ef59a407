// Where the spill files of MIME parts lie in the temporary directory, and
// the removal of those a killed process left behind.
#pragma once

#include <cstddef>

namespace qv {

// Writes the path of a spill file named `name` in `dir` (which ends in "/")
// into out: the file's name carries this process's id before `name`, so that
// a file whose process is gone can be told from one in use. The attachment
// made of the file keeps `name` alone. False when the path does not fit.
bool SpillFilePath(char* out, size_t size, const char* dir, const char* name);

// Removes from `dir` (ending in "/") the spill files of processes that no
// longer exist; the files of living processes, and every other file, stay.
// Returns the number removed. A directory that cannot be read removes none.
int RemoveStaleSpillFiles(const char* dir);

}  // namespace qv
