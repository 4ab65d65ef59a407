// Where a database name points, without opening the database.
#pragma once

namespace qv {

// True when path, resolved as DbOpen resolves it (relative to the data
// directory unless absolute; "\\" and "/" both separate), names an existing
// file or directory of this server. Nothing is opened or read.
bool DbPathExists(const char* path);

}  // namespace qv
