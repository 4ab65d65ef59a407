// The navigation entries of an EPUB 3 book (see epub_nav.h).
#include "collection/epub_nav.h"

namespace qv {

// Not written yet: the book writer already calls these in their places.
STATUS WriteEpubContentsPages(EpubNavRun&) { return 0; }
STATUS WriteEpubNavigationDocument(EpubNavRun&) { return 0; }
STATUS WriteEpubNcx(EpubNavRun&) { return 0; }

std::string EpubXmlText(std::string_view held) { return std::string(held); }

std::string EpubShortTitle(std::string_view prefix, std::string_view held) {
  return EpubXmlText(std::string(prefix) + std::string(held));
}

}  // namespace qv
