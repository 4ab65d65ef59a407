// Operating-system services in the shape the engine and the task call them:
// named mutexes and waits, processes started without waiting, temporary
// files, the module path, critical sections and one file-access wrapper.
// POSIX underneath: a named mutex is a robust, process-shared, recursive
// pthread mutex in POSIX shared memory of this user and data directory;
// processes start with posix_spawn (no shell) and are looked at with waitpid.
#pragma once
#include "platform/types.h"

#include <cstdio>
#include <string>

namespace qv {

using HANDLE = void*;  // mutex and process handles (entries of the handle table)
using UINT = unsigned int;

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_OWNER = 288;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD MAX_PATH = 260;

// The last error of the calling thread (set by the calls below).
DWORD GetLastError();
void SetLastError(DWORD error);

// Creates or opens the named mutex of this user and data directory. The last
// error is 183 when the mutex existed already (a living process has a handle
// to it), else 0. With initial_owner the calling thread holds it once on
// return. Null on failure: an object of that name owned by another user or
// open to others is never used. The mutex and its name go with the last
// handle; a process that ends without closing its handles is forgotten, and
// an object its creator left half made is replaced after a second.
HANDLE CreateMutexA(void* attributes, BOOL initial_owner, const char* name);
// The shared-memory name (under /dev/shm) a named mutex of this user and
// data directory lives under.
std::string NamedObjectName(const char* name);
// A mutex: 0 when taken, 0x80 when taken from an owner that died while
// holding it, 0x102 on time-out. A process: 0 when it has ended, 0x102 while
// it runs. WAIT_FAILED otherwise. INFINITE waits without limit.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL ReleaseMutex(HANDLE mutex);
BOOL CloseHandle(HANDLE handle);

DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();

// The running program's full path (from /proc/self/exe); module is ignored.
// Returns the length copied (at most size-1 characters and a NUL), 0 on failure.
DWORD GetModuleFileNameA(void* module, char* buffer, DWORD size);

// The temporary directory with a trailing "/": TMPDIR, else TMP, else TEMP,
// else /tmp. Returns the length, or the size needed when buffer is too small.
DWORD GetTempPathA(DWORD size, char* buffer);
// Creates a new empty file "<path>/<prefix up to 3 chars><hex>.tmp"
// exclusively (mode 0600) and writes its name into buffer (MAX_PATH bytes).
// unique 0 picks a free number; returns the number used, 0 on failure.
UINT GetTempFileNameA(const char* path, const char* prefix, UINT unique, char* buffer);

// A process started without waiting: argv[0] as given, no shell, the
// environment inherited. Null on failure. Look at it with
// WaitForSingleObject(handle, 0); release it with CloseHandle.
HANDLE ProcessStartNoWait(const char* program, const char* const argv[]);
// The exit code of an ended process (from its wait); -1 while unknown.
int ProcessExitCode(HANDLE process);
long ProcessId(HANDLE process);

// Critical sections (recursive, in-process).
struct CRITICAL_SECTION {
  void* impl = nullptr;
};
void InitializeCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);

// Files. Every path of the engine passes OSFilePath: "\" becomes "/" and the
// Windows default "c:\temp\" (any case, either slash) becomes the temporary
// directory. Files are always opened as bytes: "w" writes no CR before LF.
std::string OSFilePath(const char* path);
std::FILE* OSFileOpen(const char* path, const char* mode);
int OSFileDelete(const char* path);           // 0 on success
bool OSFileExists(const char* path);          // a file or a directory
bool OSDirExists(const char* path);
int OSDirCreate(const char* path);            // 0 on success or when it exists
// The folder and every missing folder above it, each in the folders' mode
// (OSNewFolderMode); 0 when the folder is there afterwards.
int OSDirCreatePath(const char* path);
// The modes of what the system makes, one rule for every file and folder:
// owner-only (0600 and 0700) unless NOTES.INI QRVAFileMode (octal, e.g. 640)
// widens them; a folder's mode adds search wherever the file mode reads.
// Kept between reads of the settings.
unsigned OSNewFileMode();
unsigned OSNewFolderMode();
// A new file for writing, never one that exists and never through a link
// (O_CREAT|O_EXCL|O_NOFOLLOW), in the files' mode. A descriptor, or -1 with
// errno (EEXIST when a file or link has the name).
int OSFileCreateNew(const char* path);
// A new file under a name of its own: tmpl ends in "XXXXXX" followed by
// suffix_length characters; the X's are replaced by random letters until the
// name is new (never through a link). A descriptor, or -1 with errno.
int OSFileCreateUnique(char* tmpl, int suffix_length);
// A file the system rewrites whole in place of an earlier one of its name
// (an export's error log): truncated, never opened through a link. A
// descriptor, or -1 with errno (ELOOP for a link).
int OSFileCreateOrTruncate(const char* path);
// Whether the system may write into an existing folder: the process's own,
// or one that nobody else may write into. False with *why telling what is
// wrong (another owner that others may write into, not a folder).
bool OSFolderIsSafe(const char* path, std::string* why);
long long OSFileSize(const char* path);       // -1 when it cannot be read
// Writes bytes as the whole file of the name: into a new file of its own
// beside it (created exclusively, in the files' mode), renamed over the name
// when whole, so that a link planted under the name is replaced and never
// written through. 0 on success, else -1 with errno (nothing left behind).
int OSFileWriteAll(const char* path, const void* data, std::size_t size);
// Whether the errno of a failed write says the disk, a quota or the
// file-size limit took no more (ENOSPC, EDQUOT, EFBIG): no fault of the
// file or its data, so the status is ERR_QV_DISK_FULL.
bool IsDiskFullError(int error);
// The temporary directory without trailing separator.
std::string OSTempDir();
// The value of a process environment variable; "" when it is not set.
std::string OSGetEnvironment(const char* name);

// Filter modules (ModuleLoad, ModuleFree): platform/filter.h.

}  // namespace qv
