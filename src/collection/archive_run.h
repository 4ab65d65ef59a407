// The state of one single-file archive export of a collection (one HTML
// page, web archive or mail archive, or one such output per document): its
// own copies of the option texts, the output names, the documents left out
// and the scratch note the generated rich text is built on.
#pragma once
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
  STATUS writerStatus = 0;  // the first save that failed, reported at the end
};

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

}  // namespace qv
