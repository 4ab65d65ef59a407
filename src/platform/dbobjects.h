// Database objects allocated through a handle that no saved note took.
#pragma once

#include "platform/types.h"

namespace qv {

// Forgets the objects allocated through this handle that no saved note took
// (the attachments of a conversion whose note was closed unsaved). Objects
// are written into the file only with the note that takes them, in its
// save, so nothing of them is in the file. Only for a caller that saves no
// note of the handle with such an object any more; DbClose forgets the rest.
STATUS DbDropUnsavedObjects(DBHANDLE db);

}  // namespace qv
