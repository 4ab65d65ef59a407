// Context markers of a collection export (see context_markers.h).
#include "media/context_markers.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "VexilCollection.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

// Where a text record's text begins: after its signature and length words
// and its font id.
// The least record length (head included) of each marker form.
constexpr DWORD kDatabaseMarkerLeast = 44;
constexpr DWORD kNoteMarkerLeast = 25;

constexpr std::string_view kDatabaseOpen = "[<!--$hDB=";
constexpr std::string_view kNoteOpen = "[<!--$hNote=";
constexpr std::string_view kUnidKey = "$unid=";
constexpr std::string_view kCommentEnd = "-->";
constexpr size_t kUnidDigits = 32;

// The decimal number at the start of text, its digits taken off; false when
// text does not begin with a digit or the number does not fit 32 bits.
bool TakeNumber(std::string_view* text, DWORD* number) {
  size_t n = 0;
  unsigned long long value = 0;
  while (n < text->size() && std::isdigit(static_cast<unsigned char>((*text)[n])) != 0) {
    value = value * 10 + static_cast<unsigned>((*text)[n] - '0');
    if (value > 0xFFFFFFFFull) return false;
    ++n;
  }
  if (n == 0) return false;
  *number = static_cast<DWORD>(value);
  text->remove_prefix(n);
  return true;
}

// The universal id of 32 hexadecimal digits (four words of 8, the file id's
// high and low word, then the note id's) at the start of text.
bool TakeUnid(std::string_view* text, UNID* unid, char* digits) {
  if (text->size() < kUnidDigits) return false;
  DWORD words[4] = {};
  for (size_t k = 0; k < kUnidDigits; ++k) {
    const unsigned char c = static_cast<unsigned char>((*text)[k]);
    if (std::isxdigit(c) == 0) return false;
    const char upper = static_cast<char>(std::toupper(c));
    digits[k] = upper;
    const DWORD nibble = static_cast<DWORD>(std::isdigit(c) != 0 ? upper - '0' : upper - 'A' + 10);
    words[k / 8] = (words[k / 8] << 4) | nibble;
  }
  digits[kUnidDigits] = '\0';
  unid->File.Innards[1] = words[0];
  unid->File.Innards[0] = words[1];
  unid->Note.Innards[1] = words[2];
  unid->Note.Innards[0] = words[3];
  text->remove_prefix(kUnidDigits);
  return true;
}

// A database handle the collection holds open in one of its slots.
bool HoldsHandle(const VexilCollection* collection, DBHANDLE db) {
  if (db == 0) return false;
  for (WORD slot = 1; slot <= collection->slotCount && slot < kCollectionSlotArray; ++slot) {
    if (collection->databaseHandle[slot] == db) return true;
  }
  return false;
}

// A database of the collection: a handle it holds, or one open on a
// database of one of its slots (a host's document added as it is).
bool OfCollection(const VexilCollection* collection, DBHANDLE db) {
  if (HoldsHandle(collection, db)) return true;
  DBID id;
  if (db == 0 || DbGetId(db, &id) != NOERROR) return false;
  for (WORD slot = 1; slot <= collection->slotCount && slot < kCollectionSlotArray; ++slot) {
    const TIMEDATE& replica = collection->replicaId[slot];
    if (replica.Innards[0] == id.id.Innards[0] && replica.Innards[1] == id.id.Innards[1])
      return true;
  }
  return false;
}

ContextMarker Ordinary(ContextMarker m, const char* reason) {
  m.kind = ContextMarkerKind::kOrdinary;
  m.reason = reason;
  return m;
}

}  // namespace

ContextMarker ReadContextMarker(const VexilCollection* collection, const RTRecordNode* node) {
  ContextMarker m;
  if (collection == nullptr || node == nullptr || node->signature != SIG_CD_TEXT ||
      node->data == nullptr || node->length <= layout::CDTEXT::kSize)
    return m;
  const std::string_view text(node->data + layout::CDTEXT::kSize,
                              node->length - layout::CDTEXT::kSize);
  const bool database = node->length >= kDatabaseMarkerLeast &&
                        text.substr(0, kDatabaseOpen.size()) == kDatabaseOpen && text.back() == ']';
  const bool note = !database && node->length >= kNoteMarkerLeast &&
                    text.substr(0, kNoteOpen.size()) == kNoteOpen && text.back() == ']';
  if (!database && !note) return m;
  m.text = text;
  if (!collection->WroteContextMarker(text)) return Ordinary(m, "not written by the collection");
  if (note) {
    std::string_view rest = text.substr(kNoteOpen.size());
    if (!TakeNumber(&rest, &m.handle) || rest != "-->]") return Ordinary(m, "no note handle");
    DBHANDLE db = 0;
    NoteGetInfo(m.handle, _NOTE_DB, &db);
    if (db == 0) return Ordinary(m, "a note handle the platform does not know");
    if (!OfCollection(collection, db)) return Ordinary(m, "a note of no database of the collection");
    ORIGINATORID oid{};
    NoteGetInfo(m.handle, _NOTE_OID, &oid);
    m.unid.File = oid.File;
    m.unid.Note = oid.Note;
    std::snprintf(m.unidText, sizeof m.unidText, "%08lX%08lX%08lX%08lX",
                  static_cast<unsigned long>(m.unid.File.Innards[1]),
                  static_cast<unsigned long>(m.unid.File.Innards[0]),
                  static_cast<unsigned long>(m.unid.Note.Innards[1]),
                  static_cast<unsigned long>(m.unid.Note.Innards[0]));
    m.kind = ContextMarkerKind::kNote;
    return m;
  }
  std::string_view rest = text.substr(kDatabaseOpen.size());
  if (!TakeNumber(&rest, &m.handle)) return Ordinary(m, "no database handle");
  if (!HoldsHandle(collection, m.handle))
    return Ordinary(m, "a database handle the collection does not hold");
  if (rest.substr(0, kUnidKey.size()) != kUnidKey)
    return Ordinary(m, "no \"$unid=\" and 32 hexadecimal digits");
  rest.remove_prefix(kUnidKey.size());
  if (!TakeUnid(&rest, &m.unid, m.unidText) || rest.substr(0, kCommentEnd.size()) != kCommentEnd)
    return Ordinary(m, "no \"$unid=\" and 32 hexadecimal digits");
  m.kind = ContextMarkerKind::kDatabase;
  return m;
}

}  // namespace qv
