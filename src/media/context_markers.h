// Context markers of a collection export: a text record the export puts
// into the rich text it renders before each document, "[<!--$hNote=%ld-->]"
// (an open note) or "[<!--$hDB=%ld$unid=%s-->" with an anchor text and "]"
// (a note of a database by universal id). The pictures that follow a marker
// are the named note's: the renderer and the MIME writer name their parts
// with that note's universal id. A text is acted on only when a collection
// is bound and says it wrote that very text; anything else is ordinary text.
#pragma once
#include <string_view>

#include "platform/types.h"

namespace qv {

class VexilCollection;
struct RTRecordNode;

enum class ContextMarkerKind {
  kNone,      // not of a marker's form, or no collection: ordinary text
  kOrdinary,  // of a marker's form but not one to act on: ordinary text (reason says why)
  kNote,      // an open note the platform knows
  kDatabase,  // a note of a database, by universal id
};

struct ContextMarker {
  ContextMarkerKind kind = ContextMarkerKind::kNone;
  std::string_view text;  // the record's text, brackets included
  DWORD handle = 0;       // the note handle (kNote) or the database handle (kDatabase)
  UNID unid;              // the note's universal id
  char unidText[33] = {}; // the same in 32 upper-case hexadecimal digits
  const char* reason = "";  // kOrdinary: why the text is not acted on
};

// Reads the text record (0xFF85, host form, its 8-byte head included) as a
// context marker of collection (null: none bound, kNone). A database marker
// is a record of at least 44 bytes whose text begins "[<!--$hDB=" and ends
// with "]"; a note marker one of at least 25 bytes whose text begins
// "[<!--$hNote=" and ends with "]". Such a text is kOrdinary when the
// collection did not write it, when its note handle is one the platform
// does not know or a note of no database of the collection, when its
// database handle is not one the collection holds open, or when a database
// marker lacks "$unid=" and 32 hexadecimal digits or its handle.
ContextMarker ReadContextMarker(const VexilCollection* collection, const RTRecordNode* text);

}  // namespace qv
