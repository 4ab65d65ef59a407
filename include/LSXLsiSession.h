// LSXLsiSession: the engine session. One per process; every engine object is
// created against it. It owns the three lists of live items, chunks and
// collections, the process-wide working record (SessionGlobals), the tracked
// memory pool, the cached output streams, the session-wide render options and
// the link-matching cache, plus a message buffer and three scratch texts that
// engine routines format their messages and intermediate texts into.
//
// The session is used by one thread at a time: all engine routines share its
// buffers. No method is virtual.
#pragma once
#include "platform/types.h"

namespace qv {

class VexilRTItem;
class VexilRTChunk;
class VexilCollection;
struct SessionGlobals;
struct trackedblock_info;
struct XMLProperties;

constexpr double kEngineVersion = 5.73;
// The product's display name: a new session's display name, and the name
// that begins log lines written without a session.
inline constexpr char kProductDisplayName[] = "Quorvanta Delvane";
constexpr DWORD kMessageBufferSize = kMaxMemSize - 64;
constexpr DWORD kNotesErrorTextSize = 512;
constexpr DWORD kScratchTextSize = 4096;
constexpr DWORD kDisplayNameSize = 32;
constexpr DWORD kPropertyKeySize = 64;
constexpr DWORD kOneSegBufferSize = kMaxMemSize;
constexpr WORD kOneSegCopyLimit = kMaxMemSize - 2;
constexpr DWORD kNameAreaSize = 3300;
constexpr DWORD kNameTextAreaSize = 4096;
constexpr int kElementKindCount = 25;

// One segment of a named cached output stream.
struct cachedstuff_info {
  DWORD capacity = 0;
  DWORD used = 0;
  DWORD complete = 0;  // 1: appends never write into this segment again
  WORD kind = 0;
  char name[16] = {};
  char* data = nullptr;  // tracked buffer
  cachedstuff_info* next = nullptr;
};

class LSXLsiSession {
 public:
  LSXLsiSession();
  // Destroys every live item, chunk and registered collection, releases what
  // the globals hold and tears the pool down, reporting blocks still in use.
  ~LSXLsiSession();
  LSXLsiSession(const LSXLsiSession&) = delete;
  LSXLsiSession& operator=(const LSXLsiSession&) = delete;

  // Creates the globals when missing and resets their working fields (not
  // the lock, the pool, the streams or the render options).
  void InitializeGlobalVariables();

  // Live-object lists: newest first; the object's own link holds the next.
  void AddToRTITEMList(VexilRTItem* item);
  void AddToRTCHUNKList(VexilRTChunk* chunk);
  void AddToCOLLList(VexilCollection* collection);
  void RemoveFromRTITEMList(VexilRTItem* item);
  void RemoveFromRTCHUNKList(VexilRTChunk* chunk);
  void RemoveFromCOLLList(VexilCollection* collection);

  char* GetOneSegBuffer();
  int CopyFromOneSegBuffer(WORD length, void* destination);

  // The name space: a caller-owned area of 3300 + 4096 bytes.
  void SetQVNameSpace(void* area);
  void ClearQVNameSpace();
  void UnsetQVNameSpace();

  void CleanupCachedLinkMatching();
  // Drops the link-matching set-up and every cached stream after a failed job.
  void CleanupAfterError();

  // Cached output streams: named byte streams kept in segments of the
  // tracked pool (cachedstuff.cpp). Names are compared exactly against the
  // stored name, which holds at most 15 characters.
  // Appends an empty segment at the tail of the list; null when its data
  // cannot be had (the segment then stays in the list without data).
  cachedstuff_info* CreateCachedStuff(DWORD capacity, const char* name);
  // Appends the bytes (kind 0) or stores them as one closed whole-value
  // segment (non-zero kind); returns the bytes stored.
  DWORD CopyToCachedStuff(DWORD length, const char* name, const void* bytes, WORD kind);
  // A segment of the stream with room for length more bytes, appended when
  // needed; the caller writes after its used bytes and raises used itself.
  cachedstuff_info* GetCacheBuffer(DWORD length, const char* name);
  DWORD LengthOfCachedStuff(const char* name);
  // Copies at most maximum bytes of the stream (from offset on); no NUL.
  DWORD CopyFromCachedStuff(DWORD maximum, const char* name, void* destination);
  DWORD CopyFromCachedStuff(DWORD maximum, const char* name, void* destination, DWORD offset);
  // Copies the stream translated from LMBCS into the character set; at most
  // maximum bytes, characters never cut; a NUL follows when room is left.
  DWORD TranslateFromCachedStuff(DWORD maximum, const char* name, char* destination,
                                 WORD cset_id);
  // Appends each segment to the note as one text item of that name.
  DWORD CopyFromCachedStuffToField(const char* name, NOTEHANDLE note, const char* item_name);
  void ReplaceTrailingStringCachedStuff(const char* name, const char* old_text,
                                        const char* new_text, int append);
  void RenameCachedStuff(const char* old_name, const char* new_name);
  int CachedStuffExists(const char* name);
  cachedstuff_info* GetNextCache(const char* name, cachedstuff_info* segment);
  int MultibyteCharactersInCachedStuff(const char* name, int include_kinds);
  void CleanUpPartialCachedStuff(cachedstuff_info* segment);
  // Frees every segment of the named stream, or of all streams for null.
  void CleanUpCachedStuff(const char* name);

  // Render options (session/xmlprops.h, renderopts*.cpp).
  // Prepares a record for one generation from the generation name, the call
  // mode and the option string. 0, or 263 when a tracked copy failed (the
  // settings read so far stay).
  STATUS PreprocessXMLProperties(XMLProperties* props, int reserved, int mime_output,
                                 const char* generation, const char* options, WORD reserved2,
                                 int to_file, const char* file_name);
  // Gives back the per-generation buffers and clears the working part.
  void ResetXMLProperties(XMLProperties* props);
  // Releases everything the record owns; null stands for the session-wide
  // record, which is then given back itself.
  void CleanupXMLProperties(XMLProperties* props);

  // The default form's name of a database, in the message buffer; null on
  // failure.
  char* GetDefaultForm(const char* server, const char* database_path);

  // Adds the element kinds found in the note's rich text to counters (1 per
  // kind when count_presence is non-zero); 1 when any kind was found.
  int RenderingImproved(DWORD note_handle, const char* mask, DWORD counters[kElementKindCount],
                        int count_presence);

  void* VexilAllocPtr(int tag_line, const char* tag_file, DWORD size, int zero_fill);
  void VexilDeallocPtr(void* data);

  // Properties.
  double GetPropertyNumber(const char* name);
  STATUS SetPropertyNumber(const char* name, double value);
  WORD GetPropertyText(const char* name, char* buffer, WORD max_length);
  int SetPropertyText(const char* name, const char* value, WORD reserved);
  char* GetProperty(const char* property_string, const char* name);

  // Design elements made in a database (server empty or starting with a
  // blank: the local one) and handed back as an item connected to the new
  // element's body, for the host to fill and save; the caller deletes it
  // (or the session does). Null, with the reason through the error hook,
  // when the element could not be made or connected. Options: "Overwrite="
  // (Yes: replace an existing element; else an existing one is kept and
  // connected), "URLEncode=" (Yes: the caller's name text itself is
  // rewritten, '\\' to '/', ' ' to '+', ':' to '_'), "SourceFile=" (image
  // and file resources: the file to load), "OverrideSave=" (file resources:
  // Yes leaves saving to the caller). An option text without any '=' is the
  // source file itself and also means overwrite. An image resource whose
  // file cannot be loaded as a picture gives null (its design note stays);
  // a file resource without a source file gives an unconnected item, one
  // whose file cannot be stored (unreadable, or more than the 64,382 bytes
  // one "$FileData" item holds) gives null (its design note stays).
  VexilRTItem* CreateForm(const char* server, const char* database_path, char* name,
                          const char* options);
  VexilRTItem* CreateSubform(const char* server, const char* database_path, char* name,
                             const char* options);
  VexilRTItem* CreatePage(const char* server, const char* database_path, char* name,
                          const char* options);
  VexilRTItem* CreateSharedField(const char* server, const char* database_path, char* name,
                                 const char* options);
  VexilRTItem* CreateImageResource(const char* server, const char* database_path, char* name,
                                   const char* options);
  VexilRTItem* CreateFileResource(const char* server, const char* database_path, char* name,
                                  const char* options);
  // kind: "Form", "Subform", "Page", "Shared Field", "Image Resource" or
  // "File Resource" (case ignored); any other kind makes nothing (null).
  VexilRTItem* CreateDesignElement(const char* kind, const char* server,
                                   const char* database_path, char* name, const char* options);
  // No operation in this system: reads none of its arguments and answers
  // null (session/no_operation_methods.cpp).
  char* JSONScript(const char* first, const char* second, const char* third, const char* fourth,
                   int fifth, const char* sixth);

  // Fields, in order. Texts are NUL-terminated byte strings.
  WORD ownErrorCode = 0;
  double version = kEngineVersion;
  WORD messageWord = 0;  // length of a value returned in the message buffer
  char messageBuffer[kMessageBufferSize] = {};
  char notesErrorText[kNotesErrorTextSize] = {};
  char scratch1[kScratchTextSize] = {};
  char scratch2[kScratchTextSize] = {};
  char scratch3[kScratchTextSize] = {};
  char displayName[kDisplayNameSize] = {};
  VexilRTItem* liveItems = nullptr;
  VexilRTChunk* liveChunks = nullptr;
  VexilCollection* liveCollections = nullptr;
  SessionGlobals* globals = nullptr;
};

// Formatting helpers with fixed destination sizes (4096, 65342 and 64
// bytes); a longer text is cut.
void FormatScratchText(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
void FormatSessionMessage(char* buffer, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void FormatPropertyKey(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qv
