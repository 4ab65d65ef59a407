// Design notes: forms, subforms, pages, shared fields, image and file
// resources, views, style sheets and script libraries, told apart by their
// note class and the letters of their $Flags item.
//
// CreateDesignNote makes or resets a design note with the items its kind
// needs; FindDesignElementInDb / FindDesignElement find one by name and open
// it, optionally as an in-memory copy under another name;
// WriteImageResourceItems stores a run of graphic records as an image
// resource; the finders tell the note id of a design element by kind and name.
#pragma once
#include "platform/types.h"
#include "records/rtnotes.h"

namespace qv {

class LSXLsiSession;
struct RTRecordNode;

// Design kinds that CreateDesignNote knows.
constexpr const char* kDesignForm = "Form";
constexpr const char* kDesignSubform = "Subform";
constexpr const char* kDesignPage = "Page";
constexpr const char* kDesignSharedField = "Shared Field";
constexpr const char* kDesignImageResource = "Image Resource";
constexpr const char* kDesignFileResource = "File Resource";

constexpr WORD kDesignNameLimit = 63;          // copy names and candidate names
constexpr int kDesignCopyCandidates = 9999;    // names tried for a free copy name
constexpr DWORD kImageDataItemLimit = kStoreItemLimit;  // bytes of one $ImageData item
constexpr WORD kOpenMarkRead = 0x0100;         // added to every design-note open

// Makes the design note of the kind and name, or with overwrite resets an
// existing one. 0 also when nothing could be done (the database could not be
// opened, the element exists and overwrite is off, no note could be made).
STATUS CreateDesignNote(LSXLsiSession* session, const char* kind, const char* server,
                        const char* database_path, const char* name,
                        const char* lookup_pattern, const char* body_item_name,
                        BOOL overwrite, const char* options);

// Finds (by name when given, else note_id) and opens a design note; with
// copy_name an in-memory copy under a free name is handed back instead.
STATUS FindDesignElementInDb(LSXLsiSession* session, DBHANDLE db, NOTEID note_id,
                             const char* name, const char* pattern, const char* copy_name,
                             NOTEHANDLE* note, DWORD open_flags, BOOL decrypt,
                             const void* key);
// The same after opening the database, whose handle is handed back too.
STATUS FindDesignElement(LSXLsiSession* session, const char* server,
                         const char* database_path, NOTEID note_id, const char* name,
                         const char* pattern, const char* copy_name, DBHANDLE* db,
                         NOTEHANDLE* note, DWORD open_flags, BOOL decrypt,
                         const void* key);

// Stores the graphic run starting at first (graphic, image header, image
// segments, in host form) as the image resource name.
STATUS WriteImageResourceItems(const char* name, RTRecordNode* first, DBHANDLE db,
                               BOOL replace);

// Finders: 1 and *note_id (may be null) when the design element exists.
int FindViewNote(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* note_id);
int FindThemeNote(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* note_id);
int FindSubformNote(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* note_id);
int FindStyleSheetNote(LSXLsiSession* session, DBHANDLE db, const char* name,
                       NOTEID* note_id);
int FindSharedFieldNote(LSXLsiSession* session, DBHANDLE db, const char* name,
                        NOTEID* note_id);
int FindPageNote(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* note_id);
int FindJSLibraryNote(LSXLsiSession* session, DBHANDLE db, const char* name,
                      NOTEID* note_id, int flag);
int FindScriptLibraryNote(LSXLsiSession* session, DBHANDLE db, const char* name,
                          NOTEID* note_id);
int FindFormNote(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* note_id);
int FindFileResourceNote(LSXLsiSession* session, DBHANDLE db, const char* name,
                         NOTEID* note_id);
int FindCustomControlNote(LSXLsiSession* session, DBHANDLE db, const char* name,
                          NOTEID* note_id);
// The name is looked up without a "?..." (else "!...") tail. width and
// height are the graphic's size outputs (see design.cpp).
int FindImageResourceNote(LSXLsiSession* session, DBHANDLE db, const char* name,
                          NOTEID* note_id, DWORD* width, DWORD* height);

}  // namespace qv
