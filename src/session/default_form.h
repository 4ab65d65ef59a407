// The default form of a database, asked for by the session and the chunk
// engine.
#pragma once
#include "platform/types.h"

namespace qv {

class LSXLsiSession;

// Writes the first name of the default form's $TITLE (the text up to the
// first comma or "|", the bar that puts an alias after a name; empty when
// the database has no default form title) into
// destination (at least 64 bytes). 257 for a null or empty path or a null
// destination; otherwise 0 or the failing platform status.
STATUS GetDefaultFormNameByPath(LSXLsiSession* session, const char* server,
                                const char* database_path, char* destination);

// The same for an open database: the first name of its default form's
// title, at most 63 characters and a NUL, into destination (64 bytes);
// empty when the database has no default form title. 257 for a null
// handle or destination; otherwise 0 or the failing platform status.
STATUS GetDefaultFormName(DBHANDLE db, char* destination);

}  // namespace qv
