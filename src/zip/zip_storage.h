// The engine's one container for zip archives. A zipstorage writes an
// archive (an EPUB package, any zip the engine assembles) or reads one (a
// zipped HTML package): the archive is either a memory image that grows as
// minizip writes it or a named file on disk. minizip over zlib does the zip
// work through the storage's own file functions (zip/zip_file_functions.h);
// the storage adds the memory image, the list of entry names with their
// state, entries read wholly into memory, the lookup of an entry by a
// relative path, and the helpers that feed an entry from memory, base64
// text, an image resource or a disk file.
//
// Writing: new storage, Create, any number of Add... calls, Finish, then
// SaveToFile for a memory image (a named archive is in place once Finish
// succeeded), then delete. Reading: new storage, LoadFile, OpenFromMemory,
// ListEntries (kept in `entries`), any number of FindEntry and ReadEntry,
// CloseReader, delete. The destructor closes a writer or reader still open.
//
// Results: the adding operations return 0 or a negative minizip code (-104
// for a missing or refused name or missing data, -1 for failures of their
// own); the file operations 257 (failure), 263 (out of memory) or 269 (file
// times unavailable); ReadEntry 0, 1 or 2. Refusals of hostile input (a name
// that would leave a folder, an entry larger than the archive can hold or
// than kZipEntryReadLimit, a cut or damaged entry) are logged, one line
// each; nothing is raised to the host (callers report).
//
// Every block is a tracked block of the storage's session. minizip's own
// state (its writer, its reader, zlib's streams) comes from the process heap:
// Debian's library has no allocator hook, so only what the storage and its
// wrapper allocate is tracked.
#pragma once
#include <cstddef>
#include <cstdio>

#include "platform/types.h"

namespace qv {

class LSXLsiSession;

// Flags of an entry.
constexpr WORD kZipEntryListed = 1;   // found in an archive being read
constexpr WORD kZipEntryLoaded = 2;   // its data read into memory
constexpr WORD kZipEntryWritten = 8;  // written to the archive being made

// The first block of a new memory image.
constexpr DWORD kZipImageStart = 16384;
// The largest entry ReadEntry reads into memory: a declared size above it is
// refused before anything is allocated (a zip bomb names gigabytes).
constexpr DWORD kZipEntryReadLimit = 256u * 1024 * 1024;
// The longest entry name ListEntries keeps (its name buffer holds 256 bytes).
constexpr std::size_t kZipNameLimit = 255;
// The bytes one block of AddDiskFile reads into the session's message buffer.
constexpr DWORD kZipDiskBlock = 65341;

// minizip's codes the storage passes on or returns itself.
constexpr int kZipOk = 0;
constexpr int kZipErrno = -1;           // a failure of the storage's own
constexpr int kZipParamError = -102;    // no writer or reader, no entry open
constexpr int kZipRefusedName = -104;   // a missing or refused name, missing data
// LoadFile's status when the archive file's times cannot be read.
constexpr int kZipNoFileTimes = 269;

// One entry name the storage knows (plain new; the storage owns it).
struct zipstorage_entry {
  LSXLsiSession* session = nullptr;
  char* name = nullptr;        // tracked copy
  DWORD dataLength = 0;        // bytes of entry data held in data
  DWORD allocatedSize = 0;     // size of the data block
  WORD ordinal = 0;            // 1-based position of a written entry; 0 when listed
  WORD flags = 0;              // kZipEntry...
  BYTE* dataCursor = nullptr;  // read position inside data (its start)
  BYTE* data = nullptr;        // tracked block, or null
  zipstorage_entry* next = nullptr;
  zipstorage_entry* previous = nullptr;

  // Where the record ReadEntry reads for a listed entry stands in the
  // archive's directory (minizip's offset and number): the first entry of
  // its name, letter case ignored, as a lookup by name finds it. ReadEntry
  // goes there straight instead of walking the directory from its start for
  // every entry it reads.
  bool positioned = false;
  unsigned long directoryOffset = 0;
  unsigned long directoryNumber = 0;
};

class zipstorage {
 public:
  // A new storage of the session: modifiedTime and accessedTime the
  // current time, everything else empty.
  explicit zipstorage(LSXLsiSession* owner);
  // Closes a writer still open (an unfinished named archive is removed, not
  // put in place) and the reader, then releases the image, the name and
  // every entry.
  ~zipstorage();
  zipstorage(const zipstorage&) = delete;
  zipstorage& operator=(const zipstorage&) = delete;

  // Writing.
  // Starts a new archive: without path a 16,384-byte memory image, with
  // path a file (mode 2 adds to an existing archive there, else it is
  // written under a temporary name beside path and takes path's name when
  // Finish succeeds). A writer still open is closed first. 0 when the
  // writer opened, else -1.
  int Create(int mode, const char* path);
  // Writes bytes into an entry: openNew opens a new entry named name first
  // (method 0 stored when storeUncompressed, else deflate), closeAfter
  // closes it afterwards; a large entry is written by several calls. -104
  // for a null name or data, or a name refused (EntryNameFault); else the
  // first non-zero minizip result, or 0.
  int AddFromMemory(const char* name, const BYTE* data, DWORD length, int openNew,
                    int closeAfter, int storeUncompressed);
  // The same with the bytes of a base64 text, decoded into the session's
  // message buffer (characters outside the alphabet are skipped). -1, and
  // nothing written, when the decoded bytes would not fit that buffer.
  int AddFromBase64(LSXLsiSession* owner, const char* name, const char* base64Text,
                    int openNew, int closeAfter, int storeUncompressed);
  // The picture of the database's image resource imageName as one deflated
  // entry. 1028 when the database, the resource or its picture cannot be
  // found, 263 when memory runs out, the first failing minizip result, or 0.
  int AddImageResource(LSXLsiSession* owner, const char* name, const char* server,
                       const char* database, const char* imageName);
  // A disk file as one deflated entry, read in blocks through the session's
  // message buffer. -1 when the file cannot be opened, is empty, is not a
  // regular file, is above 4 GB or reads short (the entry is then closed);
  // -104 for a refused name; the first failing minizip result; or 0.
  int AddDiskFile(LSXLsiSession* owner, const char* name, const char* diskPath);
  // Closes the writer (minizip's zipClose) and puts a named archive in
  // place; zipWriter is null afterwards. minizip's result, or -1 when the
  // named archive could not take its name.
  int Finish();
  // Writes the memory image to the file at path: under a temporary name
  // beside it, renamed into place when whole. 0 (also for a named archive,
  // already on disk); 257 without an image, with a writer not finished or
  // when the file cannot be written (no file is left).
  int SaveToFile(const char* path);

  // Reading.
  // Loads a disk archive wholly into memory (a reader still open is closed
  // first). 0; 257 when it cannot be opened or read, is empty, is not a
  // regular file or is above 4 GB (usedLength stays 0); 263 when memory runs
  // out; 269 when its times cannot be read.
  int LoadFile(const char* path);
  // Opens zipReader on the memory image. 0, or -1 when it holds no archive
  // minizip can read. An archive without entries opens without a reader
  // (0): it lists no entry and ReadEntry finds none.
  int OpenFromMemory();
  // A new list of the archive's entries (the caller keeps it in entries):
  // each name once as stored, except names longer than kZipNameLimit and
  // names EntryNameFault refuses, which are left out with a log line. Null
  // when there is no entry or no reader.
  zipstorage_entry* ListEntries();
  // The entry a relative path names (see zip_read.cpp); path is changed in
  // place. Null when none matches exactly (letter case ignored).
  zipstorage_entry* FindEntry(char* path);
  // Reads the entry wholly into its data. 0; 2 without reader or entry, or
  // when the archive has no entry of its name; 1 when it cannot be read:
  // data already loaded without reload, a declared size above
  // kZipEntryReadLimit or more than the archive can hold, a read that is
  // not exactly the declared size, a CRC mismatch (the data is then freed,
  // with a log line).
  int ReadEntry(zipstorage_entry* entry, int ignored, int reload);
  // Closes the entry open in the reader: minizip's result (0, -102 when no
  // entry or reader is open, -105 on a CRC mismatch).
  int CloseReader();

  // Fields, in order.
  LSXLsiSession* session = nullptr;
  BYTE* image = nullptr;    // memory image (tracked), or null
  BYTE* cursor = nullptr;   // read and write position of minizip in the image
  void* zipWriter = nullptr;
  void* zipReader = nullptr;
  DWORD usedLength = 0;     // bytes of the image that hold archive data
  DWORD capacity = 0;       // allocated size of the image
  DWORD errorState = 0;     // error value of the memory stream: 1 after a read past its data
  FILE* file = nullptr;     // the file minizip opened by name, or null
  DWORD fileMode = 0;       // 1: minizip works on a named file; 0: on the image
  TIMEDATE modifiedTime;    // of a loaded archive file, else the creation time
  TIMEDATE accessedTime;
  char* archiveName = nullptr;  // tracked copy of the path loaded from, or null
  zipstorage_entry* entries = nullptr;

  // The stream's own state beyond those fields.
  // The mode minizip opened the memory stream with: a stream opened for
  // reading never writes and never grows the image.
  int streamMode = 0;
  // A named archive being created: the temporary file minizip writes and the
  // path it takes when Finish succeeds (tracked copies; null otherwise).
  char* stagingPath = nullptr;
  char* targetPath = nullptr;

 private:
  // Opens a new entry in the writer and records its name (AddFromMemory's
  // first steps): 0, -104 for a refused name, or minizip's result.
  int OpenEntry(const char* name, int storeUncompressed);
  // The node of a written name: the first of the same name (letter case
  // ignored), else a new one at the end; null when memory runs out.
  zipstorage_entry* WrittenEntry(const char* name);
  // Closes the writer without putting a named archive in place.
  void AbandonWriter();
  // Releases the image and clears the stream's place in it.
  void ReleaseImage();
};

// Releases the entry's name and data; bit 0 of flags also deletes the node.
void FreeZipStorageEntry(zipstorage_entry* entry, int flags);

// Why an entry name may not be written or listed: a text naming the fault
// (empty, absolute: "/", "\" or a drive letter first, a ".." segment, a
// control byte), or null when the name is acceptable. length bytes of name
// are looked at (a NUL among them is a control byte).
const char* EntryNameFault(const char* name, std::size_t length);

// The name that begins the storage's log lines: the session's display name.
const char* ZipLogName(const LSXLsiSession* session);

}  // namespace qv
