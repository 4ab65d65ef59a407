// The state of one EPUB 3 book written from a collection: the options that
// shape it, the archive, what has been written into it (every page,
// picture and icon, so that the package lists exactly the files the book
// holds), the documents and categories for the navigation writers, and the
// first failure, which ends the run with a status and leaves no file.
#pragma once
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "VexilCollection.h"
#include "collection/epub_nav.h"
#include "platform/types.h"

namespace qv {

class zipstorage;

// The size of the package text buffer and the held text past which the
// package document is written out as one piece.
constexpr DWORD kEpubPackageBufferSize = 65406;
constexpr std::size_t kEpubPackagePiece = 32703;
// The own error code of a refused call or a failed book.
constexpr WORD kEpubOwnCode = 20017;

// A file of the book other than the pages the package lists by kind: its
// path below "EPUB/" and its media type.
struct EpubBookFile {
  std::string href;  // below "EPUB/", as stored
  const char* mediaType = "";
};

struct EpubBookRun {
  VexilCollection* collection = nullptr;
  LSXLsiSession* session = nullptr;
  std::string path;     // the book's file
  std::string options;  // own copy of the caller's option text
  zipstorage* archive = nullptr;

  // Options.
  bool toc = true;
  DWORD tocPosition = 0;
  WORD expand = 1;
  bool threadMap = false;
  std::string theme;
  bool renderWithForm = true;
  bool exactForm = false;
  DWORD reportInterval = 0;
  std::string titlePage;

  // What the pages showed and what went into the book.
  int linkIcons[4] = {};
  int collapseIcon = 0;
  std::unordered_set<std::string> written;  // every entry name written
  std::vector<EpubBookFile> pictures;       // pictures the pages name, in the order met
  std::vector<EpubBookFile> fixedIcons;     // the book's own icons
  std::string manifestExtra;                // manifest lines of attachment icons
  std::vector<std::string> pageLinks;       // pages other pages link to, checked at the end
  bool frontPage = false;
  bool endPage = false;
  const char* coverExtension = nullptr;  // "jpg", "png" or "gif" when a cover was stored
  std::string bookIdentifier;
  EpubNavRun nav;

  // The first failure: its status and message (0: none).
  STATUS failure = 0;
  std::string failureText;
};

// Records a failure of the book (the first one counts).
void EpubFail(EpubBookRun& r, STATUS status, const std::string& text);

// Whether the archive wrote an entry of that name.
bool EpubHolds(const EpubBookRun& r, const std::string& entry);

// Writes a text entry in one piece (deflated); false and a failure when it
// cannot be written.
bool EpubAddText(EpubBookRun& r, const std::string& entry, std::string_view text);

// The media type of a picture's name by its extension; null for a file
// the book cannot carry.
const char* EpubPictureType(std::string_view name);

// A path below "EPUB/" as an href of the package: percent-encoded and made
// XML text.
std::string EpubHref(std::string_view path);

// The entries written after the pages: container, stylesheet, title page,
// cover and fixed icons, then the navigation and the package document.
void EpubWritePackage(EpubBookRun& r);

}  // namespace qv
