// Database objects allocated through a handle that no saved note took.
#pragma once

#include "platform/types.h"

namespace qv {

// Drops the objects allocated through this handle that no saved note took
// (the attachments of a conversion whose note was closed unsaved), inside
// the open transaction when there is one: committed, it then leaves no
// object without its note in the file. Only for a caller that saves no note
// of the handle with such an object any more; DbClose drops the rest.
STATUS DbDropUnsavedObjects(DBHANDLE db);

}  // namespace qv
