// The state of one single-file archive export of a collection (one HTML
// page, web archive or mail archive, or one such output per document): its
// own copies of the option texts, the output names, the documents left out
// and the scratch note the generated rich text is built on.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "VexilCollection.h"
#include "platform/types.h"

namespace qv {

constexpr WORD kArchiveBadArgument = 1028;
constexpr WORD kArchiveFailure = 546;
constexpr WORD kArchiveOwnCode = 20017;
constexpr DWORD kArchiveBufferSize = 65406;
constexpr std::size_t kArchivePathLimit = 511;  // the path texts hold 511 characters
// The navigation picture is embedded as data when the inline-image limit
// takes its 2,176 characters of base64 text.
constexpr DWORD kNavbarBase64Length = 2176;

struct ArchiveRun {
  VexilCollection* collection = nullptr;
  WORD kind = 0;  // 0 HTML, 1 web archive, 2 mail archive
  const char* contentType = nullptr;
  std::string generation = "HTML";
  const char* closer = "";  // " /" for XHTML
  // Owned copies: the settings the export adds go here, never into the
  // caller's text.
  std::string options;
  std::string mimeOptions;
  bool extendable = false;
  bool toFile = false;

  std::string path;  // empty: none
  std::string pathBuffer;
  std::size_t insertAt = 0;
  std::string nameBuffer;
  std::string extension;
  bool useSubdirectory = false;
  int capsule = 2;
  bool toc = false;

  std::vector<UNID> excluded;
  UNID resumeAfter{};
  bool resuming = false;
  DWORD imageLimit = 0;

  char* outBuffer = nullptr;
  DWORD lengthWord = 0;
  std::vector<char> workBuffer;

  VexilRTItem* header = nullptr;
  VexilRTItem* footer = nullptr;
  DWORD visited = 0;
  // The documents a capsule's walk visits (its navigation's count and last
  // document); 0: the collection's Count.
  DWORD capsuleCount = 0;
  STATUS writerStatus = 0;  // the first save that failed, reported at the end

  // Document names: UniqueIDFormula=, compiled once for the export.
  DHANDLE uniqueIdCompute = 0;
  // Forms: RenderWithForm=Exact looks a form up by its own name only.
  bool exactForm = false;
  bool nativeRender = false;  // NativeRender=Yes (always in a capsule)
  // Progress every reportInterval documents (0: none) and the log's
  // interval, in ticks.
  DWORD reportInterval = 0;
  DWORD startTicks = 0;
  DWORD reportTicks = 0;
  DWORD logTicks = 0;
  // A capsule's own table of contents, built beside the capsule as its
  // documents are rendered: links to the documents' anchors.
  VexilRTItem* contents = nullptr;
  DWORD contentsEntries = 0;
};

// The capsule mode (Capsule=, " Capsule='2'" added when absent) and whether
// a table of contents is written (IncludeTOC=), from the run's options.
void ArchiveReadCapsule(ArchiveRun& r);

// "HTML", "Web Archive (.mht)" or "Mail Archive (.eml)".
const char* ArchiveKindName(WORD kind);

// The export log beside the output (Logging=): opened at the start, closed
// with its last lines at the end; the lines of one document.
void ArchiveOpenLog(ArchiveRun& r);
void ArchiveCloseLog(ArchiveRun& r);
void ArchiveLogAbout(ArchiveRun& r, const std::string& unid_text, const std::string& base);
void ArchiveLogProcessed(ArchiveRun& r, const std::string& unid_text);
// A line of the log about an output that failed (the capsule, a table).
void ArchiveLogFailure(ArchiveRun& r, const char* what, STATUS status);
// The progress report of the walk (final: the closing one); form is the
// current document's form.
void ArchiveProgress(ArchiveRun& r, const char* form, bool final);

// UniqueIDFormula=: compiled at the start (with a file export only),
// stopped at the end.
void ArchiveStartNames(ArchiveRun& r);
void ArchiveStopNames(ArchiveRun& r);
// The base name of a document's output: the formula's result as one
// file-name part, else its universal id text.
std::string ArchiveBaseName(ArchiveRun& r, NOTEHANDLE note, const std::string& unid_text);

// The separator between the name buffer and a generated name.
inline const char* ArchiveSeparator(const ArchiveRun& r) {
  return r.nameBuffer.empty() ? "" : "_";
}

// "%08lX%08lX%08lX%08lX" of a universal id.
std::string ArchiveUnidText(const UNID& unid);
bool ArchiveExcluded(const ArchiveRun& r, const UNID& unid);
// The marker texts of a capsule, each registered with the collection as a
// context marker it wrote (the renderer passes the HTML of those, and only
// those, through). The opening marker of document n: first the end of the
// document numbered closes (0: none), then the rule, anchor, navigation bar
// and map of n and the start of its division. The closing marker ends the
// division of the last document n.
std::string ArchiveOpeningMarker(ArchiveRun& r, DBHANDLE db, const UNID& unid, DWORD n,
                                 DWORD closes);
std::string ArchiveClosingMarker(ArchiveRun& r, DBHANDLE db, const UNID& unid, DWORD n);
// Saves a connected item through the writer of the run's kind under name
// (to_file: the file target); a writer failure is logged naming what.
void ArchiveSave(ArchiveRun& r, VexilRTItem* item, const char* name, int to_file,
                 const ORIGINATORID* originator, const char* what);
// The table of contents of a collection without categories, saved to the
// output path: false when its scratch note or item could not be made (the
// export's status then says so).
bool ArchiveWriteContents(ArchiveRun& r);
// The tables of contents of a collection with categories: one page per
// category and the table of the categories at the output path. False as
// above.
bool ArchiveWriteCategoryContents(ArchiveRun& r);
// The entry text of a document in a table of contents (entries: the
// entries so far).
std::string ArchiveEntryText(const vexil_collection* node, NOTEHANDLE note, DWORD entries);
// A document whose Body is MIME: the Body made rich text on the open
// document (never saved), as connecting an item to it converts it, so that
// the platform's rendering, which copies rich text only, shows it. NOERROR
// when the Body is rich text (or there is none); else the conversion's
// status (the document would show nothing).
STATUS ArchiveBodyAsRichText(VexilCollection* c, NOTEHANDLE note);
// A capsule's table of contents: begun on its own scratch note before the
// documents, one link per document to its anchor, put in front of the
// capsule when it is saved.
bool ArchiveBeginCapsuleContents(ArchiveRun& r, NOTEHANDLE scratch);
void ArchiveAddCapsuleEntry(ArchiveRun& r, const vexil_collection* node, NOTEHANDLE note,
                            DWORD n);

}  // namespace qv
