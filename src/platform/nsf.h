// Databases, notes, items, attachments and database objects, mail transfer
// and hierarchical names.
//
// A database is one SQLite file under the data directory. A note is loaded
// whole into memory by NoteOpen*; its items live in memory until
// NSFNoteUpdate writes the whole note back in one transaction.
//
// Item blocks and value blocks: an item block is {note handle, item serial};
// a value block is {value handle, 0} and MemLock on it gives the value
// starting with its 2-byte type word. The value lengths that NSFItemInfo and
// NSFItemInfoNext give include that type word. Stored values are canonical
// (packed little-endian), exactly as they are kept in the database.
#pragma once
#include "platform/types.h"

namespace qv {

// ---------------------------------------------------------------------------
// Constants.

// Note classes.
constexpr WORD NOTE_CLASS_DOCUMENT = 0x0001;
constexpr WORD NOTE_CLASS_INFO = 0x0002;
constexpr WORD NOTE_CLASS_FORM = 0x0004;
constexpr WORD NOTE_CLASS_VIEW = 0x0008;
constexpr WORD NOTE_CLASS_ICON = 0x0010;
constexpr WORD NOTE_CLASS_DESIGN = 0x0020;
constexpr WORD NOTE_CLASS_ACL = 0x0040;
constexpr WORD NOTE_CLASS_HELP_INDEX = 0x0080;
constexpr WORD NOTE_CLASS_HELP = 0x0100;
constexpr WORD NOTE_CLASS_FILTER = 0x0200;
constexpr WORD NOTE_CLASS_FIELD = 0x0400;
constexpr WORD NOTE_CLASS_REPLFORMULA = 0x0800;
constexpr WORD NOTE_CLASS_PRIVATE = 0x1000;
constexpr WORD NOTE_CLASS_DEFAULT = 0x8000;  // with a class: the default note
constexpr WORD NOTE_CLASS_NOTIFYDELETION = 0x8000;  // in search results: a stub

// Special note ids: 0x8000 | class and 0xFFFF0000 | class open the default
// note of a class (the default form 0x8004, the default view 0x8008).
constexpr NOTEID NOTE_ID_SPECIAL = 0xFFFF0000u;
constexpr WORD SPECIAL_ID_NOTE = 0x8000;

// Item types (the type word in front of every value).
constexpr WORD TYPE_INVALID_OR_UNKNOWN = 0x0000;
constexpr WORD TYPE_COMPOSITE = 0x0001;  // rich text: CD records
constexpr WORD TYPE_OBJECT = 0x0003;     // $FILE: file object header + name
constexpr WORD TYPE_NOTEREF_LIST = 0x0004;
constexpr WORD TYPE_VIEW_FORMAT = 0x0005;  // $ViewFormat (platform/view.h)
constexpr WORD TYPE_MIME_PART = 0x0019;
constexpr WORD TYPE_ERROR = 0x0100;
constexpr WORD TYPE_UNAVAILABLE = 0x0200;
constexpr WORD TYPE_NUMBER = 0x0300;
constexpr WORD TYPE_NUMBER_RANGE = 0x0301;
constexpr WORD TYPE_TIME = 0x0400;
constexpr WORD TYPE_TIME_RANGE = 0x0401;
constexpr WORD TYPE_TEXT = 0x0500;
constexpr WORD TYPE_TEXT_LIST = 0x0501;
constexpr WORD TYPE_RFC822_TEXT = 0x0502;
constexpr WORD TYPE_FORMULA = 0x0600;
constexpr WORD TYPE_USERID = 0x0700;

// Item flags.
constexpr WORD ITEM_SIGN = 0x0001;
constexpr WORD ITEM_SEAL = 0x0002;
constexpr WORD ITEM_SUMMARY = 0x0004;
constexpr WORD ITEM_READWRITERS = 0x0020;
constexpr WORD ITEM_NAMES = 0x0040;
constexpr WORD ITEM_NOUPDATE = 0x0080;
constexpr WORD ITEM_PLACEHOLDER = 0x0100;
constexpr WORD ITEM_PROTECTED = 0x0200;
constexpr WORD ITEM_READERS = 0x0400;
constexpr WORD ITEM_UNCHANGED = 0x1000;

// NoteGetInfo / NoteSetInfo selectors.
constexpr WORD _NOTE_DB = 0;        // DBHANDLE
constexpr WORD _NOTE_ID = 1;        // NOTEID
constexpr WORD _NOTE_OID = 2;       // ORIGINATORID (first 16 bytes: the UNID)
constexpr WORD _NOTE_CLASS = 3;     // WORD
constexpr WORD _NOTE_MODIFIED = 4;  // TIMEDATE
constexpr WORD _NOTE_FLAGS = 7;     // WORD
// DHANDLE of an id table of the note's direct responses when the note was
// opened with OPEN_RESPONSE_ID_TABLE, else NULLHANDLE. The note owns the
// table (freed by NoteClose): callers read it and never free it.
constexpr WORD _NOTE_RESPONSES = 12;

// Open flags (NoteOpen / NoteOpenEx). Stored MIME is never converted, so the
// MIME flags are accepted and change nothing.
constexpr DWORD OPEN_SUMMARY = 0x0001;
constexpr DWORD OPEN_NOVERIFYDEFAULT = 0x0002;
constexpr DWORD OPEN_EXPAND = 0x0004;
constexpr DWORD OPEN_NOOBJECTS = 0x0008;
constexpr DWORD OPEN_SHARE = 0x0020;
constexpr DWORD OPEN_CANONICAL = 0x0040;
constexpr DWORD OPEN_MARK_READ = 0x0100;
constexpr DWORD OPEN_ABSTRACT = 0x0200;
constexpr DWORD OPEN_RESPONSE_ID_TABLE = 0x1000;
constexpr DWORD OPEN_WITH_FOLDERS = 0x00020000;
constexpr DWORD OPEN_RAW_RFC822_TEXT = 0x01000000;
constexpr DWORD OPEN_RAW_MIME_PART = 0x02000000;
constexpr DWORD OPEN_RAW_MIME = 0x03000000;

// NSFNoteUpdate flags.
// The note is written even when the stored note was saved since this copy
// was opened (its stored sequence number is above the copy's): without it
// such an update is refused with ERR_QV_NOTE_CHANGED and nothing written.
constexpr WORD UPDATE_FORCE = 0x0001;
constexpr WORD UPDATE_NAME_KEY_WARNING = 0x0002;
constexpr WORD UPDATE_NOCOMMIT = 0x0004;
// The note is written with the originator id (sequence number and time) and
// the modified time it holds in memory, not a new revision: a note copied
// whole from elsewhere (an import) keeps its history. NoteDelete takes it
// too: the stub keeps the stored originator id and modified time.
constexpr WORD UPDATE_NOREVISION = 0x0100;
constexpr WORD UPDATE_NOSTUB = 0x0200;
// The stored note is deleted instead of written (NoteDelete: a deletion stub,
// a new revision unless UPDATE_NOREVISION). In a mail box the hooks see the
// update first, with this flag: a router deleting a message it has
// delivered.
constexpr WORD UPDATE_DELETED = 0x8000;

// DbInfoGetField fields of the DbGetInfo text.
constexpr WORD INFOPARSE_TITLE = 0;
constexpr WORD INFOPARSE_CATEGORIES = 1;
constexpr WORD INFOPARSE_CLASS = 2;
constexpr WORD INFOPARSE_DESIGN_CLASS = 3;
constexpr WORD NSF_INFO_SIZE = 128;

constexpr WORD MAXPATH = 256;
constexpr WORD MAXUSERNAME = 256;
constexpr DWORD MAXDWORD_LEN = 0xFFFFFFFFu;  // NSFDbReadObject: to the end
constexpr WORD MAXWORD_LEN = 0xFFFF;         // text lengths: up to the NUL

// Object classes and types.
constexpr WORD NOTE_CLASS_OBJECT_FILE = 1;  // NSFDbAllocObject class
constexpr WORD OBJECT_FILE = 0;             // file-object header object type

// Compression types of the file-object header. Stored objects are either the
// file's bytes as they are (COMPRESS_NONE) or, for any other type, a zlib
// deflate stream of them; AttachFileCompressed writes COMPRESS_LZ1.
constexpr WORD COMPRESS_NONE = 0;
constexpr WORD COMPRESS_HUFF = 1;
constexpr WORD COMPRESS_LZ1 = 2;
constexpr WORD COMPRESS_HUFF_LZ1 = 3;

// ---------------------------------------------------------------------------
// Paths and databases.

// "server!!file" from its parts (an empty server gives the file alone).
// The output holds MAXPATH bytes.
STATUS PathJoinNet(const char* port, const char* server, const char* file, char* out);
// The parts of "server!!file"; each output may be null and holds MAXPATH.
STATUS PathSplitNet(const char* path, char* port, char* server, char* file);

// Opens a database file (relative to the data directory unless absolute;
// "\" and "/" both separate). 259 when missing, ERR_QV_NOT_A_DATABASE when
// the file is not one of ours, ERR_QV_SERVER_NOT_REACHABLE for another
// server. A directory opens as a directory handle (DbLocateById).
STATUS DbOpen(const char* path, DBHANDLE* db);
// Creates an empty database file; fails when the file exists.
// replica_id may be null (a new one is made).
STATUS DbCreate(const char* path, const char* title, const TIMEDATE* replica_id);
STATUS DbClose(DBHANDLE db);
// Checks the database file: SQLite's quick check of every page and, when a
// write-ahead log lies beside the file, that SQLite's reading of the log
// drops no committed write. ERR_QV_CORRUPT when damaged (a commit cut short
// or after a damaged frame would be lost in silence), ERR_QV_LOCKED when a
// writer keeps it busy. A log that ends in the torn tail of a write that
// never committed is sound (SQLite reads the file without it): one line
// says so.
//
// kLogAndHeader checks only the log, as above, and the file's header (its
// magic text, page size and length): what a reader meets first, at a cost
// that does not grow with the file. A damaged page is then still refused by
// SQLite when a read meets it.
enum class DbCheckDepth { kEveryPage, kLogAndHeader };
STATUS DbCheck(DBHANDLE db, DbCheckDepth depth = DbCheckDepth::kEveryPage);
// An explicit transaction on the handle: every write through the handle
// until DbTransactionCommit lands at once or not at all. The platform's
// calls inside it keep their own all-or-nothing steps (nested savepoints).
// DbTransactionRollback, DbClose or a failed commit undo everything since
// DbTransactionBegin; notes in memory are not rolled back (reopen them).
// ERR_QV_BAD_ARGUMENT when one is open already (Begin) or none is (Commit,
// Rollback).
STATUS DbTransactionBegin(DBHANDLE db);
STATUS DbTransactionCommit(DBHANDLE db);
STATUS DbTransactionRollback(DBHANDLE db);
// A second handle of the same database (its own connection).
STATUS DbReopen(DBHANDLE db, DBHANDLE* again);
// canonical: the path as opened, relative to the data directory where it
// lies inside it; expanded: the full file path. Each may be null; MAXPATH.
STATUS DbGetPath(DBHANDLE db, char* canonical, char* expanded);
BOOL DbIsDirectory(DBHANDLE db);
STATUS DbGetReplicaInfo(DBHANDLE db, DBREPLICAINFO* info);
// The database's replica id (the identity that links carry).
STATUS DbGetId(DBHANDLE db, DBID* id);
// "title\ncategories\nclass\ndesign class" in NSF_INFO_SIZE bytes.
STATUS DbGetInfo(DBHANDLE db, char* info);
STATUS DbSetTitle(DBHANDLE db, const char* title);
// Sets all four fields from a DbGetInfo text ("title\ncategories\nclass\n
// design class"; missing fields become empty).
STATUS DbSetInfo(DBHANDLE db, const char* info);
void DbInfoGetField(const char* info, WORD what, char* out, WORD size);
// Searches the data directory (dir: a directory handle or a database of
// the directory) for a database with the replica id; writes its path
// relative to the data directory. ERR_QV_NOT_FOUND when none.
STATUS DbLocateById(DBHANDLE dir, const TIMEDATE* replica_id, char* path, WORD size);
STATUS DbNewOriginatorId(DBHANDLE db, ORIGINATORID* oid);
// index: SPECIAL_ID_NOTE | class (0x8004 default form, 0x8008 default view).
STATUS DbGetSpecialNoteId(DBHANDLE db, WORD index, NOTEID* id);
STATUS DbSetSpecialNoteId(DBHANDLE db, WORD index, NOTEID id);
// Copies a saved note into another database as a new note (same UNID).
STATUS DbCopyNote(DBHANDLE src, const DBID* src_id, const TIMEDATE* src_replica,
                  NOTEID src_note, DBHANDLE dst, const DBID* dst_id,
                  const TIMEDATE* dst_replica, NOTEID* dst_note, WORD* dst_class);

// Every note (deletion stubs too) in ascending note-id order.
using NoteEnumCallback = STATUS (*)(NOTEID id, WORD note_class, BOOL deleted, void* context);
STATUS DbEnumNotes(DBHANDLE db, NoteEnumCallback callback, void* context);

// Database objects (attachment bytes). An object not owned by a saved note
// is dropped when the handle that allocated it is closed.
STATUS NSFDbAllocObject(DBHANDLE db, DWORD size, WORD obj_class, WORD privileges,
                        DWORD* object_id);
// Reads length bytes (MAXDWORD_LEN: to the end) into a new memory handle
// that the caller locks, unlocks and frees (MemFree).
STATUS NSFDbReadObject(DBHANDLE db, DWORD object_id, DWORD offset, DWORD length,
                       DHANDLE* buffer);
STATUS NSFDbWriteObject(DBHANDLE db, DWORD object_id, DHANDLE buffer, DWORD offset,
                        DWORD length);
STATUS DbObjectFree(DBHANDLE db, DWORD object_id);
// The stored size of an object (for a compressed attachment the size of its
// compressed bytes, not of the file).
STATUS DbGetObjectSize(DBHANDLE db, DWORD object_id, WORD object_type, DWORD* size,
                       WORD* obj_class = nullptr, WORD* privileges = nullptr);

// ---------------------------------------------------------------------------
// Notes.

STATUS NoteOpen(DBHANDLE db, NOTEID id, WORD flags, NOTEHANDLE* note);
STATUS NoteOpenEx(DBHANDLE db, NOTEID id, DWORD flags, NOTEHANDLE* note);
STATUS NoteOpenByUnid(DBHANDLE db, const UNID* unid, WORD flags, NOTEHANDLE* note);
// A new note (class document, note id 0, a fresh originator id).
STATUS NoteCreate(DBHANDLE db, NOTEHANDLE* note);
// Writes the whole note in one transaction: all or nothing. With
// UPDATE_DELETED the stored note is deleted instead (ERR_QV_NOT_FOUND for a
// note never stored).
STATUS NSFNoteUpdate(NOTEHANDLE note, WORD flags);
STATUS NoteClose(NOTEHANDLE note);
// Deletes a saved note and leaves a deletion stub (a new revision unless
// flags holds UPDATE_NOREVISION).
STATUS NoteDelete(DBHANDLE db, NOTEID id, WORD flags);
// An in-memory copy (same database, note id and originator id).
STATUS NoteCopy(NOTEHANDLE note, NOTEHANDLE* copy);
void NoteGetInfo(NOTEHANDLE note, WORD what, void* value);
void NoteSetInfo(NOTEHANDLE note, WORD what, const void* value);
// Any output may be null.
STATUS NoteGetInfoById(DBHANDLE db, NOTEID id, ORIGINATORID* oid, TIMEDATE* modified,
                       WORD* note_class);
STATUS NoteGetInfoByUnid(DBHANDLE db, const UNID* unid, NOTEID* id, ORIGINATORID* oid,
                         TIMEDATE* modified, WORD* note_class);
// Notes are never signed or sealed here: both outputs become 0.
STATUS NoteCheckSignSeal(NOTEHANDLE note, BOOL* is_signed, BOOL* is_sealed);
STATUS NoteDecrypt(NOTEHANDLE note, WORD flags, const void* key);
// Test hook: called inside NSFNoteUpdate after every row is written and
// before the transaction commits (null: none).
void NsfSetUpdateTestHook(void (*hook)());

// ---------------------------------------------------------------------------
// Items. Names compare without regard to ASCII case; name_len 0 means the
// name is NUL-terminated. A null name in NSFItemInfo / NSFItemInfoNext
// means any item.

STATUS NSFItemInfo(NOTEHANDLE note, const char* name, WORD name_len, BLOCKID* item,
                   WORD* type, BLOCKID* value, DWORD* value_len);
STATUS NSFItemInfoNext(NOTEHANDLE note, BLOCKID previous, const char* name,
                       WORD name_len, BLOCKID* item, WORD* type, BLOCKID* value,
                       DWORD* value_len);
// The first "$FILE" item whose value is an object with a whole file-object
// header and whose stored file name (cut where the value ends) equals
// file_name without regard to ASCII letter case, as a walk of the note's
// "$FILE" items with NSFItemInfoNext would find it; ERR_ITEM_NOT_FOUND when
// none does. The note keeps a table of its attachment names, built by one
// walk and built again after its items change, so finding each attachment
// of a note in turn costs one walk, not one per attachment.
STATUS NSFItemInfoFile(NOTEHANDLE note, const char* file_name, WORD name_len, BLOCKID* item,
                       WORD* type, BLOCKID* value, DWORD* value_len);
// Appends an item; value is the stored value without its type word.
STATUS ItemAppend(NOTEHANDLE note, WORD flags, const char* name, WORD name_len,
                  WORD type, const void* value, DWORD value_len);
// Appends an item of value_len zeroed bytes (type word apart) and points
// *value at them, for a caller that builds the value in place instead of
// handing over a copy; *value stays valid until the note's items change.
STATUS ItemAppendInPlace(NOTEHANDLE note, WORD flags, const char* name, WORD name_len, WORD type,
                         DWORD value_len, void** value);
// Appends an item from a memory block that starts with the type word;
// the note takes the block (its handle is freed after a successful append).
STATUS ItemAppendBlock(NOTEHANDLE note, WORD flags, const char* name, WORD name_len,
                       BLOCKID value, DWORD value_len, BLOCKID* item);
// The same for a $FILE value; with hand_over the note takes the block.
STATUS ItemAppendFileObject(NOTEHANDLE note, WORD flags, const char* name,
                            WORD name_len, BLOCKID value, DWORD value_len,
                            BOOL hand_over);
// Test hook: the next n appends of an item (by any of the three calls)
// fail with ERR_QV_NO_MEMORY and leave the note as it was.
void PlatformFailNextItemAppends(int n);
// Test hook: the next passing appends succeed and the one after them fails
// the same way (once); a negative count cancels it.
void PlatformFailItemAppendAfter(int passing);
// Removes every item of the name; 546 when there is none.
STATUS ItemDelete(NOTEHANDLE note, const char* name, WORD name_len);
STATUS ItemDeleteFound(NOTEHANDLE note, BLOCKID item);
// Flags and name of an item (name: NUL-terminated, may be null).
STATUS ItemDescribe(NOTEHANDLE note, BLOCKID item, WORD* flags, char* name = nullptr,
                    WORD name_size = 0);
// Replace all items of the name by one (text_len MAXWORD_LEN: up to the NUL).
STATUS ItemSetText(NOTEHANDLE note, const char* name, const char* text, WORD text_len);
STATUS ItemSetTextWithFlag(NOTEHANDLE note, const char* name, const char* text,
                           WORD text_len, WORD flags);
STATUS ItemSetNumber(NOTEHANDLE note, const char* name, double number);
STATUS ItemSetTime(NOTEHANDLE note, const char* name, const TIMEDATE* td);
// The first text (or first text-list entry) of the item; returns its length.
// An RFC 822 text item reads as its Notes value when that is text (as an
// item opened without the raw flag does), here and in the calls below.
WORD ItemGetText(NOTEHANDLE note, const char* name, char* buf, WORD size);
// Every value of the item as text: numbers "%g", times TimeToText, lists
// joined by sep, rich text as the text of its text records.
WORD ItemToText(NOTEHANDLE note, const char* name, char* buf, DWORD size, char sep);
// One value (block and length as NSFItemInfo gives them) as text.
WORD ItemValueToText(WORD type, BLOCKID value, DWORD value_len, char* buf, WORD size,
                     char sep);
BOOL ItemGetTime(NOTEHANDLE note, const char* name, TIMEDATE* td);
BOOL ItemGetNumber(NOTEHANDLE note, const char* name, double* number);
long ItemGetInteger(NOTEHANDLE note, const char* name, long default_value);
// Text lists: appends an entry (turning a text item into a list).
STATUS ItemTextListAppend(NOTEHANDLE note, const char* name, const char* entry,
                          WORD entry_len, BOOL allow_duplicates);
WORD ItemTextListCount(NOTEHANDLE note, const char* name);
WORD ItemTextListGet(NOTEHANDLE note, const char* name, WORD index, char* buf,
                     WORD size);
// Copies an item (of any note) into the note.
STATUS ItemCopyInto(NOTEHANDLE note, BLOCKID item);
using ItemScanCallback = STATUS (*)(WORD spare, WORD flags, const char* name,
                                    WORD name_len, const void* value,
                                    DWORD value_len, void* context);
// Calls back for every item in order; value and length include the type word.
STATUS ItemScanAll(NOTEHANDLE note, ItemScanCallback callback, void* context);

// A new memory handle (OSMemAlloc: lock with MemLock, release with MemFree)
// holding a stored text list: the TYPE_TEXT_LIST word when prefix_type is
// set, the entry count, one length word per entry, then the packed texts.
// entries/lengths give count initial entries (count 0: an empty list;
// lengths null: every entry NUL-terminated). *list_size (may be null) gets
// the list's size in bytes. ERR_QV_TOO_LARGE when it would not fit one
// memory block (kMaxMemSize).
STATUS TextListCreate(const char* const* entries, const WORD* lengths, WORD count,
                      BOOL prefix_type, DHANDLE* list, DWORD* list_size);
// A text list in memory: list points at the entry count (after the type
// word when prefix_type is set); the entry pointer and length go out.
STATUS TextListGet(const void* list, BOOL prefix_type, WORD index, char** entry,
                   WORD* entry_len);
WORD TextListCount(const void* list, BOOL prefix_type);
// A stored text list of size bytes (the type word included when
// prefix_type is set) checked before it is read: its count, its length
// words and every entry lie within the value. *count (may be null) gets the
// entry count. ERR_QV_CORRUPT otherwise (a plain text stored with the list
// type, a value cut short): read no entry of it then.
STATUS TextListCheck(const void* list, DWORD size, BOOL prefix_type, WORD* count);

// Walks the CD records of a rich-text value (block and length as
// NSFItemInfo gives them, type word included). The callback gets the record
// (header included), its signature and its length; a non-zero callback
// status ends the walk and is returned. ERR_QV_CORRUPT for a record that
// runs past the value. A zero header (length or signature 0) ends the walk
// with ERR_ITEM_NOT_FOUND when only zero bytes follow it; with anything else
// behind it, which no walk can reach, ERR_QV_CORRUPT.
using RecordCallback = STATUS (*)(const BYTE* record, WORD signature, DWORD length,
                                  void* context);
STATUS RichTextEnumRecords(BLOCKID value, DWORD value_len, RecordCallback callback,
                           void* context);
// The same over plain bytes (records without the type word).
STATUS RichTextEnumBuffer(const BYTE* records, DWORD length, RecordCallback callback,
                          void* context);

// ---------------------------------------------------------------------------
// Attachments ($FILE items: type 3, file-object header, then the name).

// Reads the file, writes a new object, appends the item (item_name, usually
// "$FILE") with the given flags in the header. name_len 0: NUL-terminated.
STATUS AttachFile(NOTEHANDLE note, const char* item_name, WORD name_len,
                  const char* path, const char* attachment_name, WORD flags);
STATUS AttachFile(NOTEHANDLE note, const char* item_name, const char* path,
                  const char* attachment_name, WORD flags);
// AttachFile with the bytes stored compressed: COMPRESS_LZ1 stores a zlib
// deflate stream when it is smaller than the file, else the bytes as they
// are with compression type COMPRESS_NONE in the header; COMPRESS_NONE is
// AttachFile. Other types: ERR_QV_BAD_ARGUMENT.
STATUS AttachFileCompressed(NOTEHANDLE note, const char* item_name, WORD name_len,
                            const char* path, const char* attachment_name, WORD flags,
                            WORD compression);
// For tests: while on, AttachFileCompressed with COMPRESS_LZ1 writes the
// damage the engine's defect repair handles: the header names compression
// and the stored object is not smaller than the file (the deflate stream,
// padded with zero bytes up to the file size when shorter). Extraction still
// gives the file's bytes.
void AttachSetDefectiveCompression(BOOL on);
// The extractions give the file's bytes: the stored object as it is, or
// inflated when the header names a compression (ERR_QV_CORRUPT when the
// compressed stream is damaged or cut short). The object is read in chunks,
// never held whole in memory.
STATUS AttachExtractFile(NOTEHANDLE note, BLOCKID item, const char* path,
                         const void* key);
STATUS AttachExtractFileEx(NOTEHANDLE note, BLOCKID item, const char* path,
                           const void* key, DWORD flags);
using AttachExtractCallback = STATUS (*)(const BYTE* bytes, DWORD length, void* context);
// Delivers the attachment's bytes in pieces (AttachSetPieceSize, for tests);
// a callback status other than 0 ends the extraction and is returned.
STATUS AttachExtractWithCallback(NOTEHANDLE note, BLOCKID item, const void* key,
                                 WORD flags, AttachExtractCallback callback,
                                 void* context);
void AttachSetPieceSize(DWORD size);  // 0: the default piece size
// Removes the $FILE item and its object.
STATUS AttachRemove(NOTEHANDLE note, BLOCKID item);
// Attachment number index (from 0) of a mail message; false when none.
BOOL MailGetAttachment(NOTEHANDLE note, WORD index, BLOCKID* item, char* file_name,
                       DWORD* file_size, WORD* attributes, WORD* host_type,
                       TIMEDATE* created, TIMEDATE* modified);

// OLE objects are kept as opaque objects with their $FILE item.
STATUS OleExtract(NOTEHANDLE note, const char* object_name, const char* path,
                  const void* key, WORD flags, DWORD reserved);
STATUS OleAttach(NOTEHANDLE note, const char* path, const char* object_name,
                 WORD flags, const char* class_text, const char* item_name,
                 const void* class_id, WORD format, BOOL flag1, BOOL flag4,
                 DWORD reserved);
STATUS OleDelete(NOTEHANDLE note, const char* object_name, WORD flags, DWORD reserved1,
                 DWORD reserved2);

// ---------------------------------------------------------------------------
// Mail and names.

// Copies the note into the data directory's mail.box as a new note with a new
// originator id, adding PostedDate when absent.
STATUS MailTransfer(NOTEHANDLE note);
// The identity the process runs under: ServerName= (canonical), else
// "CN=<host name>".
STATUS UserGetName(char* name, WORD size);
// "a/b/c" -> "CN=a/OU=b/O=c"; canonical names stay as they are.
STATUS NameCanonicalize(const char* name, char* out, WORD size, WORD* out_len = nullptr);
// "CN=a/OU=b/O=c" -> "a/b/c"; other names stay as they are.
STATUS NameAbbreviate(const char* name, char* out, WORD size, WORD* out_len = nullptr);
struct NameParts {
  char CN[80] = {};
  char OU[4][80] = {};
  WORD OUCount = 0;
  char O[80] = {};
  char C[80] = {};
};
// The components of a hierarchical name (canonical or abbreviated).
STATUS NameParse(const char* name, NameParts* parts);

}  // namespace qv
