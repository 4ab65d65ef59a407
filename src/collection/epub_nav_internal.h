// What the navigation writers of an EPUB book share (epub_nav.cpp,
// epub_nav_text.cpp): the writer of one archive entry composed in the run's
// package text buffer, and the XML forms of the texts they insert.
#pragma once
#include <cstddef>
#include <string_view>

#include "collection/epub_nav.h"

namespace qv::epub_nav {

// The bytes held before a line end sends the held text to the archive as
// one piece of the entry.
constexpr std::size_t kPieceThreshold = 32703;

// One archive entry written in pieces through the run's buffer: the first
// piece opens the entry, Close writes the last and closes it. A text longer
// than the room left sends what is held first, so any length fits. After a
// failed write nothing more is written and Close returns the archive's
// result as the writer's status.
class EntryWriter {
 public:
  EntryWriter(EpubNavRun& run, const char* name);
  void Put(const char* text, std::size_t length);
  void Put(std::string_view text) { Put(text.data(), text.size()); }
  // Ends a line with CR LF; past the threshold the held text goes out.
  void EndLine();
  // A text and the line end.
  void Line(std::string_view text) {
    Put(text);
    EndLine();
  }
  // n blanks (at most 99, the indentation of the NCX's lines).
  void Blanks(std::size_t n);
  // Writes the last piece and closes the entry: 0, or the failure status.
  STATUS Close();
  bool failed() const { return status_ != 0; }

 private:
  void Send(bool last);

  EpubNavRun& run_;
  const char* name_;
  std::size_t held_ = 0;
  bool opened_ = false;
  STATUS status_ = 0;
};

// A text from a document (a title or category value: HTML text) as XML
// text: references made numeric or kept, markup characters escaped once,
// characters XML does not allow and bytes that are not UTF-8 written as
// the replacement character.
void PutXmlText(EntryWriter& out, std::string_view held);
// A text from an option or the database (plain text) as XML text: every
// markup character escaped, "&" included.
void PutPlainText(EntryWriter& out, std::string_view plain);
// The displayed text of an entry (see EpubShortTitle), as XML text.
void PutShortTitle(EntryWriter& out, std::string_view prefix, std::string_view held);

}  // namespace qv::epub_nav
