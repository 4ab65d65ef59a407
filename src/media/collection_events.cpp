// The collection's host events that the renderer and the MIME writer raise
// while a collection is bound to their output: they are defined here,
// below those layers, beside the rest of what they share of the collection
// (media/context_markers.h).
#include <cstring>

#include "VexilCollection.h"
#include "options/dbhelpers.h"

namespace qv {
namespace {

// The value of a hexadecimal digit, or -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Eight hexadecimal digits at text as a word; false when one is not a digit.
bool HexWord(const char* text, DWORD* word) {
  DWORD v = 0;
  for (int i = 0; i < 8; ++i) {
    const int d = HexDigit(text[i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<DWORD>(d);
  }
  *word = v;
  return true;
}

// The replica id a link's href names: 16 hexadecimal digits, 8 digits ":"
// 8 digits (the printed form), or the "__" and 16 digits of a database
// found by replica id ("__%08lX%08lX.nsf"); the high word comes first. Any
// other href gives zero.
TIMEDATE ReplicaIdOfHref(const char* href) {
  TIMEDATE id;
  if (href == nullptr) return id;
  const size_t n = std::strlen(href);
  const char* high = nullptr;
  const char* low = nullptr;
  if (n == 16) {
    high = href;
    low = href + 8;
  } else if (n == 17 && href[8] == ':') {
    high = href;
    low = href + 9;
  } else if (n >= 18 && href[0] == '_' && href[1] == '_') {
    high = href + 2;
    low = href + 10;
  }
  DWORD h = 0;
  DWORD l = 0;
  if (high == nullptr || !HexWord(high, &h) || !HexWord(low, &l)) return id;
  id.Innards[1] = h;
  id.Innards[0] = l;
  return id;
}

WORD TextLength(const char* text) {
  return text != nullptr ? static_cast<WORD>(strnlen(text, 0xFFFF)) : 0;
}

}  // namespace

void VexilCollection::RaiseQueryExportNames(const char* text, const char* file_name,
                                            const char* third) {
  if (QueryExportNames != nullptr) QueryExportNames(this, text, file_name, third);
}

void VexilCollection::RaiseQueryLinkData(const char* /*reserved*/, WORD /*reserved2*/, WORD kind,
                                         const char* href, const char* view_unid,
                                         const char* note_unid, const char* text1,
                                         const char* text2, const char* text3) {
  if (QueryLinkData == nullptr) return;
  const TIMEDATE replica = ReplicaIdOfHref(href);
  UNID view;
  UNID note;
  ParseUNIDText(&view, view_unid, 1, 1);
  ParseUNIDText(&note, note_unid, 1, 1);
  QueryLinkData(this, kind, href, TextLength(href), &replica, &view, &note, text1,
                TextLength(text1), text2, TextLength(text2), text3, TextLength(text3));
}

}  // namespace qv
