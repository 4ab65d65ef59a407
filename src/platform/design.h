// Design lookup (forms, views, shared fields, resources by name and design
// flags) and profile documents.
#pragma once
#include "platform/types.h"

namespace qv {

// Finds the design note of note class note_class (4 forms, subforms, pages and
// resources; 8 views and folders; 512 script libraries; 1024 shared fields)
// whose name or one of its aliases equals name (without regard to case) and
// whose $Flags match flag_pattern: segments "+letters" (any of them), "-letters"
// (none of them), "*letters" (all of them); "*" alone matches everything.
STATUS DesignFindNote(DBHANDLE db, const char* name, WORD note_class,
                      const char* flag_pattern, NOTEID* note_id);
// A view or folder by name.
STATUS DesignFindViewByName(DBHANDLE db, const char* name, NOTEID* note_id);
// A shared field by name.
STATUS DesignFindSharedField(DBHANDLE db, const char* name, NOTEID* note_id);
// Called before a changed design note is saved, and to bring the design's
// derived items up to date; flags 0.
STATUS DesignNoteBeforeSave(NOTEHANDLE note, DWORD flags);
STATUS DesignNoteUpdate(NOTEHANDLE note, DWORD flags);

// Profile documents: one per profile name and user name (none: the
// database's shared profile). ProfileGetField gives the value of one field
// (type word, value block without the type word, length); the value lives
// until the profile is changed or the database closed.
STATUS ProfileGetField(DBHANDLE db, const char* profile, WORD profile_length,
                       const char* user, WORD user_length, const char* field,
                       WORD field_length, WORD* type, BLOCKID* value,
                       DWORD* value_length);
STATUS ProfileRemove(DBHANDLE db, const char* profile, WORD profile_length,
                     const char* user, WORD user_length);

}  // namespace qv
