// The field writer of a data export: one entry of the item-list tables
// becomes a JSON member, an XML element or a CSV cell of the current record.
//
// Contract: the value is fetched (a literal, a document property, a formula
// result or an item of the note) into the session's message buffer as text
// pieces (one per list entry, number or date-time), converted by the item's
// type and the entry's type letters, and written with the separators, keys,
// elements, quoting and escaping of the output kind:
//  - JSON: every string is escaped byte by byte (no control byte is written
//    raw); a value of two or more pieces becomes an array; a number that is
//    not finite is null.
//  - XML: a text is escaped once, at the write (the entity conversion of
//    the LMBCS translation is not applied first); inside CDATA nothing is
//    escaped and a "]]>" is split over two sections; bytes XML cannot carry
//    become "?" in both forms.
//  - CSV: every entry that is titled writes exactly one cell, missing or
//    not, so every row has the header's columns; a cell holding a quote, a
//    line end, a comma or the separator is quoted.
// Store-only entries write nothing and keep their text in a "$$" item of
// the note. Rich-text and MIME values, chunk counts and properties are
// written by the rich-text field (export_richtext.cpp).
// Nothing is appended past the output buffer: every write goes through
// ExportPut, which flushes file and event output and marks a buffer record
// that does not fit.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "collection/export_richtext.h"
#include "collection/export_run.h"
#include "collection/export_substitution.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/tracked.h"
#include "options/datetext.h"
#include "options/dbhelpers.h"
#include "options/formula_text.h"
#include "options/text.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/timedate.h"

namespace qv {
namespace {

constexpr DWORD kValueRoom = 65341;    // a value text and its NUL fill the message buffer
constexpr DWORD kFormulaRoom = 65242;  // a formula result
constexpr WORD kTimeTextRoom = 80;
constexpr WORD kTimePairTextRoom = 163;
constexpr DWORD kListHeaderSize = 4;  // a range value: list count, range count
constexpr WORD kStatusNoSource = 257;
constexpr WORD kStatusMissing = 546;
constexpr std::size_t kStoreNameSize = 260;
constexpr double kClampFloor = -9999999.0;
constexpr double kClampCeiling = 9999999.0;

enum class Kind { Json, Xml, Csv };

Kind KindOf(const ExportRun* run) {
  if ((run->kind & kExportKindJSON) != 0) return Kind::Json;
  if ((run->kind & kExportKindXML) != 0) return Kind::Xml;
  return Kind::Csv;
}

bool CommaSeparator(const ExportRun* run) { return run->separator[0] == ','; }

// The value of one field: text pieces in the message buffer, each ended at
// pieceEnd[i] (the pieces stand one after another, nothing between them).
struct FieldValue {
  char* text = nullptr;
  DWORD length = 0;
  WORD type = TYPE_TEXT;
  bool literal = false;   // a Literal definition: the caller's own text
  bool boolean = false;   // "true" or "false"
  bool number = false;    // a number text, written without quotes
  bool nonFinite = false; // a number that is not finite
  bool fromItem = false;  // read from an item of the note
  WORD itemFlags = 0;
  WORD pieceCount = 0;
};

class Pieces {
 public:
  explicit Pieces(ExportRun* run) : run_(run) { run_->pieceEnds.clear(); }
  void End(DWORD at) { run_->pieceEnds.push_back(at); }
  WORD Count() const { return static_cast<WORD>(std::min<std::size_t>(run_->pieceEnds.size(), 0xFFFF)); }

 private:
  ExportRun* run_;
};

// Appends bytes to the value text (false once it is full: the value is cut).
bool AddText(FieldValue* v, const char* bytes, DWORD n) {
  if (v->length + n > kValueRoom) n = kValueRoom - v->length;
  std::memcpy(v->text + v->length, bytes, n);
  v->length += n;
  v->text[v->length] = '\0';
  return v->length < kValueRoom;
}

// ---------------------------------------------------------------------------
// Writing

bool Put(ExportRun* run, const char* text) { return ExportPut(run, text); }
bool Put(ExportRun* run, const char* text, std::size_t n) { return ExportPut(run, text, n); }

void PutSeparator(ExportRun* run, Kind kind) {
  if (kind == Kind::Xml) return;
  if (run->fieldPending) Put(run, kind == Kind::Json ? "," : run->separator);
  run->fieldPending = false;
}

// The JSON byte table: tab and NUL a blank, line feed "<br />", the
// control bytes the table drops left out, every other control byte as
// \u00XX; quote, slash and backslash escaped; "&" as "&amp;" unless the
// text was converted to HTML text already.
void PutJsonBytes(ExportRun* run, const char* t, DWORD n, bool amp_converted) {
  char run_text[256];
  DWORD used = 0;
  auto out = [&](const char* s, DWORD k) {
    if (used + k > sizeof run_text) {
      Put(run, run_text, used);
      used = 0;
    }
    std::memcpy(run_text + used, s, k);
    used += k;
  };
  for (DWORD i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(t[i]);
    switch (b) {
      case 0:
      case '\t': out(" ", 1); break;
      case '\n': out("<br />", 6); break;
      case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 12: case 13: break;
      case '"': out("\\\"", 2); break;
      case '/': out("\\/", 2); break;
      case '\\': out("\\\\", 2); break;
      case '&':
        if (amp_converted) out("&", 1);
        else out("&amp;", 5);
        break;
      default:
        if (b < 0x20) {
          char e[8];
          std::snprintf(e, sizeof e, "\\u%04X", b);
          out(e, 6);
        } else {
          out(reinterpret_cast<const char*>(t + i), 1);
        }
    }
  }
  if (used > 0) Put(run, run_text, used);
}

// XML text: the entities of markup characters, "?" for the control bytes
// XML 1.0 cannot carry.
void PutXmlBytes(ExportRun* run, const char* t, DWORD n, bool cdata) {
  DWORD from = 0;
  for (DWORD i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(t[i]);
    const char* entity = nullptr;
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') entity = "?";
    else if (cdata && b == ']' && i + 2 < n && t[i + 1] == ']' && t[i + 2] == '>')
      entity = "]]]]><![CDATA[";  // the ">" follows in the next section
    else if (!cdata && b == '&') entity = "&amp;";
    else if (!cdata && b == '<') entity = "&lt;";
    else if (!cdata && b == '>') entity = "&gt;";
    else if (!cdata && b == '"') entity = "&quot;";
    else if (!cdata && b == '\'') entity = "&apos;";
    if (entity == nullptr) continue;
    if (i > from) Put(run, t + from, i - from);
    Put(run, entity);
    from = cdata && b == ']' ? i + 2 : i + 1;
    if (cdata && b == ']') i += 1;
  }
  if (n > from) Put(run, t + from, n - from);
}

// A CSV cell's text: each double quote doubled, NUL as backslash and "r".
void PutCsvBytes(ExportRun* run, const char* t, DWORD n) {
  DWORD from = 0;
  for (DWORD i = 0; i < n; ++i) {
    if (t[i] != '"' && t[i] != '\0') continue;
    if (i > from) Put(run, t + from, i - from);
    Put(run, t[i] == '"' ? "\"\"" : "\\r");
    from = i + 1;
  }
  if (n > from) Put(run, t + from, n - from);
}

bool CsvNeedsQuotes(const ExportRun* run, const char* t, DWORD n) {
  if (!CommaSeparator(run)) return true;
  for (DWORD i = 0; i < n; ++i)
    if (t[i] == '"' || t[i] == '\n' || t[i] == '\r' || t[i] == ',' || t[i] == '\0') return true;
  return false;
}

// ---------------------------------------------------------------------------
// Conversion

// A text judged as a Boolean word.
bool BooleanWord(const char* text) {
  const std::size_t n = std::strlen(text);
  if (n == 0) return false;
  const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  if (n == 1 && (c == '1' || c == 't' || c == 'y')) return true;
  if (FindKeyword(text, "yes") != nullptr || FindKeyword(text, "true") != nullptr) return true;
  if (n == 1 && (c == '0' || c == 'f' || c == 'n')) return false;
  if (FindKeyword(text, "no") != nullptr || FindKeyword(text, "false") != nullptr) return false;
  const char* f = FindKeyword(text, "f");
  const char* yes = nullptr;
  for (const char* word : {"t", "y", "pos", "certain"}) {
    yes = FindKeyword(text, word);
    if (yes != nullptr) break;
  }
  if (yes == nullptr) return f == nullptr;
  return !(f != nullptr && f < yes);
}

// The number clamp of an entry, with its log lines.
double Clamp(ExportRun* run, ItemListEntry* e, double value) {
  if (e->maxValue == 0 || !(e->minValue < e->maxValue)) {
    e->minValue = -9999999.0;
    e->maxValue = 9999999.1;
    return value;
  }
  FILE* log = run->collection->exportLog != nullptr && run->collection->logLevel >= 1
                  ? run->collection->exportLog
                  : nullptr;
  const char* source = e->source != nullptr ? e->source : "";
  if (value < e->minValue && e->minValue > kClampFloor) {
    if (log != nullptr)
      std::fprintf(log, "%s field '%s' value of %f below minimum of %f. Adjusted.\n", run->documentKey, source,
                   value, e->minValue);
    return e->minValue;
  }
  if (value > e->maxValue && e->maxValue < kClampCeiling) {
    if (log != nullptr)
      std::fprintf(log, "%s field '%s' value of %f above maximum of %f. Adjusted.\n", run->documentKey, source,
                   value, e->maxValue);
    return e->maxValue;
  }
  return value;
}

void NumberText(ExportRun* run, ItemListEntry* e, double d, FieldValue* v) {
  d = Clamp(run, e, d);
  if (!std::isfinite(d)) {
    v->nonFinite = true;
    return;
  }
  char work[40];
  const int n = std::snprintf(work, sizeof work, "%g", d);
  AddText(v, work, static_cast<DWORD>(n));
}

// LMBCS text into the output set, as HTML text unless raw.
void ConvertText(ExportRun* run, const char* t, DWORD n, bool raw, FieldValue* v) {
  v->text[v->length] = '\0';
  LmbcsToHtmlText(run->session, run->charsetId, t, n, v->text, 1, 0, 1, 0, raw ? 1 : 0, run->collection,
                  kValueRoom + 1);
  v->length = static_cast<DWORD>(std::strlen(v->text));
}

// A stored item value converted by its type into pieces.
void ConvertItem(ExportRun* run, ItemListEntry* e, Kind kind, const BYTE* data, DWORD n, FieldValue* v) {
  Pieces pieces(run);
  const bool raw = kind == Kind::Xml || (e->flags & kEntryCData) != 0;
  switch (v->type) {
    case TYPE_TEXT: {
      while (n > 0 && data[0] == 0) ++data, --n;
      while (n > 0 && data[n - 1] == 0) --n;
      if ((e->flags & kEntryBoolean) != 0) {
        char word[64];
        const DWORD k = std::min<DWORD>(n, sizeof word - 1);
        std::memcpy(word, data, k);
        word[k] = '\0';
        for (DWORD i = 0; i < k; ++i)
          if (word[i] == '\0') word[i] = ' ';
        v->boolean = true;
        AddText(v, BooleanWord(word) ? "true" : "false", BooleanWord(word) ? 4 : 5);
        break;
      }
      // Inner NUL bytes (line separators of stored text) become blanks.
      const char* t = reinterpret_cast<const char*>(data);
      DWORD from = 0;
      for (DWORD i = 0; i <= n; ++i) {
        if (i < n && t[i] != '\0') continue;
        if (i > from) ConvertText(run, t + from, i - from, raw, v);
        if (i < n) AddText(v, " ", 1);
        from = i + 1;
      }
      if ((e->flags & kEntryNumber) != 0) {
        const double d = std::strtod(v->text, nullptr);
        v->length = 0;
        v->text[0] = '\0';
        v->number = true;
        NumberText(run, e, d, v);
      }
      break;
    }
    case TYPE_TEXT_LIST: {
      WORD count = 0;
      if (n < sizeof(WORD) || TextListCheck(data, n, 0, &count) != NOERROR) break;
      for (WORD i = 0; i < count; ++i) {
        char* entry = nullptr;
        WORD len = 0;
        if (TextListGet(data, 0, i, &entry, &len) != NOERROR) break;
        ConvertText(run, entry, len, raw, v);
        pieces.End(v->length);
        if (v->length >= kValueRoom) break;
      }
      break;
    }
    case TYPE_NOTEREF_LIST: {
      WORD count = 0;
      if (n < sizeof(WORD)) break;
      std::memcpy(&count, data, sizeof count);
      count = static_cast<WORD>(std::min<DWORD>(count, (n - sizeof(WORD)) / sizeof(UNID)));
      for (WORD i = 0; i < count; ++i) {
        UNID u;
        std::memcpy(&u, data + sizeof(WORD) + i * sizeof(UNID), sizeof u);
        char text[40];
        const int k = std::snprintf(text, sizeof text, "%08X%08X%08X%08X", u.File.Innards[1], u.File.Innards[0],
                                    u.Note.Innards[1], u.Note.Innards[0]);
        if (!AddText(v, text, static_cast<DWORD>(k))) break;
        pieces.End(v->length);
      }
      break;
    }
    case TYPE_NUMBER: {
      if (n < sizeof(double)) break;
      double d;
      std::memcpy(&d, data, sizeof d);
      d = Clamp(run, e, d);
      if ((e->flags & kEntryBoolean) != 0) {
        v->boolean = true;
        AddText(v, d == 0 ? "false" : "true", d == 0 ? 5 : 4);
        break;
      }
      v->number = true;
      if (!std::isfinite(d)) {
        v->nonFinite = true;
        break;
      }
      char work[40];
      const int k = std::snprintf(work, sizeof work, "%g", d);
      AddText(v, work, static_cast<DWORD>(k));
      break;
    }
    case TYPE_NUMBER_RANGE: {
      // The list count, the range count, then the numbers: no count reads
      // past the value.
      v->number = true;
      if (n < kListHeaderSize) break;
      WORD count;
      std::memcpy(&count, data, sizeof count);
      count = static_cast<WORD>(std::min<DWORD>(count, (n - kListHeaderSize) / sizeof(double)));
      for (WORD i = 0; i < count; ++i) {
        double d;
        std::memcpy(&d, data + kListHeaderSize + i * sizeof(double), sizeof d);
        d = Clamp(run, e, d);
        char work[40];
        const int k = std::isfinite(d) ? std::snprintf(work, sizeof work, "%g", d) : 0;
        if (k == 0) v->nonFinite = true;
        if (!AddText(v, work, static_cast<DWORD>(k))) break;
        pieces.End(v->length);
      }
      break;
    }
    case TYPE_TIME: {
      if (n < sizeof(TIMEDATE)) break;
      TIMEDATE td;
      std::memcpy(&td, data, sizeof td);
      char work[kDateTimeTextSize > kTimeTextRoom ? kDateTimeTextSize : kTimeTextRoom];
      WORD k = 0;
      if (!FormatDateTime(&td, work, &k, run->isoDate) &&
          TimeToText(nullptr, nullptr, &td, work, kTimeTextRoom, &k) != NOERROR)
        k = 0;
      AddText(v, work, k);
      break;
    }
    case TYPE_TIME_RANGE: {
      if (n < kListHeaderSize) break;
      WORD count;
      WORD pairs;
      std::memcpy(&count, data, sizeof count);
      std::memcpy(&pairs, data + sizeof(WORD), sizeof pairs);
      DWORD avail = n - kListHeaderSize;
      count = static_cast<WORD>(std::min<DWORD>(count, avail / sizeof(TIMEDATE)));
      avail -= DWORD{count} * sizeof(TIMEDATE);
      pairs = static_cast<WORD>(std::min<DWORD>(pairs, avail / sizeof(TIMEDATE_PAIR)));
      const BYTE* at = data + kListHeaderSize;
      char work[kTimePairTextRoom + 1];
      for (WORD i = 0; i < count; ++i, at += sizeof(TIMEDATE)) {
        TIMEDATE td;
        std::memcpy(&td, at, sizeof td);
        WORD k = 0;
        if (TimeToText(nullptr, nullptr, &td, work, kTimeTextRoom, &k) != NOERROR) k = 0;
        if (!AddText(v, work, k)) break;
        pieces.End(v->length);
      }
      for (WORD i = 0; i < pairs; ++i, at += sizeof(TIMEDATE_PAIR)) {
        TIMEDATE_PAIR pair;
        std::memcpy(&pair, at, sizeof pair);
        WORD k = 0;
        if (TimePairToText(nullptr, nullptr, &pair, work, kTimePairTextRoom, &k) != NOERROR) k = 0;
        // A pair goes with the text before it, after ";".
        if (v->length > 0) AddText(v, ";", 1);
        if (!AddText(v, work, k)) break;
        if (run->pieceEnds.empty()) pieces.End(v->length);
        else run->pieceEnds.back() = v->length;
      }
      break;
    }
    default:
      break;
  }
  v->pieceCount = pieces.Count();
}

// ---------------------------------------------------------------------------
// Fetch

// A document property of a "!" or "#" entry: false when the entry names none.
bool Property(ExportRun* run, const char* source, NOTEHANDLE note, FieldValue* v, WORD* status) {
  char canonical[kExportPathSize] = "";
  char expanded[kExportPathSize] = "";
  const bool db_name = strcasecmp(source, "#DBName") == 0;
  const bool db_path = StartsNoCase(source, "#DBPath");
  const bool full_path = StartsNoCase(source, "#DBFullPath");
  if (db_name || db_path || full_path) {
    DBHANDLE db = 0;
    if (note != 0) NoteGetInfo(note, _NOTE_DB, &db);
    const STATUS s = db != 0 ? DbGetPath(db, canonical, expanded) : kStatusMissing;
    if (s != NOERROR) {
      char* text = run->session->scratch3;
      const WORD k = StatusGetText(0, s, text, kScratchTextSize);
      AddText(v, text, k);
      *status = static_cast<WORD>(s & 0x3FFF);
      return true;
    }
    const char* value = full_path ? expanded : canonical;
    if (db_name) {
      const char* cut = std::strrchr(canonical, '\\');
      if (cut == nullptr) cut = std::strrchr(canonical, '/');
      value = cut != nullptr ? cut + 1 : canonical;
    }
    AddText(v, value, static_cast<DWORD>(std::strlen(value)));
    return true;
  }
  if (StartsNoCase(source, "#UNID")) {
    AddText(v, run->unidText, static_cast<DWORD>(std::strlen(run->unidText)));
    return true;
  }
  if (strcasecmp(source, "#Responses") == 0) {
    AddText(v, "-1", 2);
    return true;
  }
  return false;
}

// The Domino shape's metadata object around a value read from an item.
bool MetadataDue(const FieldValue& v) {
  if (!v.fromItem) return false;
  if ((v.itemFlags & ITEM_SUMMARY) == 0) return true;
  return (v.type == TYPE_TEXT || v.type == TYPE_TEXT_LIST) && v.itemFlags != ITEM_SUMMARY;
}

void OpenMetadata(ExportRun* run, const FieldValue& v) {
  Put(run, "{");
  const bool text = v.type == TYPE_TEXT || v.type == TYPE_TEXT_LIST;
  if (!text) {
    if ((v.itemFlags & ITEM_READWRITERS) != 0) Put(run, "\"authors\":true,");
    else if ((v.itemFlags & ITEM_READERS) != 0) Put(run, "\"readers\":true,");
    else if ((v.itemFlags & ITEM_NAMES) != 0) Put(run, "\"names\":true,");
  }
  if ((v.itemFlags & ITEM_SUMMARY) == 0) Put(run, "\"summary\":false,");
  Put(run, "\"type\":\"");
  if (text) {
    if ((v.itemFlags & ITEM_READWRITERS) != 0) Put(run, "authors");
    else if ((v.itemFlags & ITEM_READERS) != 0) Put(run, "readers");
    else if ((v.itemFlags & ITEM_NAMES) != 0) Put(run, "names");
  } else if (v.type == TYPE_NUMBER || v.type == TYPE_NUMBER_RANGE) {
    Put(run, "number");
  } else if (v.type == TYPE_TIME || v.type == TYPE_TIME_RANGE) {
    Put(run, "time");
  }
  Put(run, "\", \"content\":");
}

// The store name of an entry: "$$" and its output name.
void StoreName(const ItemListEntry& e, char out[kStoreNameSize]) {
  const char* name = EntryOutputName(e);
  if (name == nullptr) name = "";
  if (std::strncmp(name, "$$", 2) == 0) std::snprintf(out, kStoreNameSize, "%s", name);
  else std::snprintf(out, kStoreNameSize, "$$%s", name);
}

// ---------------------------------------------------------------------------
// Missing and present values

// The values of a repeated entry: every piece of the value, split at ";".
void CollectValues(ExportRun* run, const FieldValue& v) {
  std::string& text = run->positionText[run->collectSlot];
  std::vector<DWORD>& ends = run->positionEnds[run->collectSlot];
  const WORD pieces = v.pieceCount >= 2 ? v.pieceCount : 1;
  DWORD from = 0;
  for (WORD i = 0; i < pieces; ++i) {
    const DWORD to = v.pieceCount >= 2 ? run->pieceEnds[i] : v.length;
    DWORD start = from;
    for (DWORD k = from; k <= to; ++k) {
      if (k < to && v.text[k] != ';') continue;
      if (k > start) {
        text.append(v.text + start, k - start);
        ends.push_back(static_cast<DWORD>(text.size()));
        text.push_back('\0');
      }
      start = k + 1;
    }
    from = to;
  }
}

// The itempos attribute of a repeated entry's element.
void PutItemPos(ExportRun* run) {
  if (run->itemPos <= 0) return;
  char text[32];
  std::snprintf(text, sizeof text, " itempos=\"%d\"", run->itemPos);
  Put(run, text);
}

void WriteMissing(ExportRun* run, ItemListEntry* e, Kind kind, const char* name) {
  if ((e->flags & kEntryStoreOnly) != 0) return;
  const bool boolean = (e->flags & kEntryBoolean) != 0;
  const bool number = (e->flags & kEntryNumber) != 0;
  // A CSV column is written in every row its title stands over.
  const bool empty = run->writeEmptyValues || (e->flags & kEntryDeclared) != 0 || kind == Kind::Csv;
  if (!boolean && !number && !empty) return;
  PutSeparator(run, kind);
  const char* word = boolean ? "false" : number ? "0" : "";
  switch (kind) {
    case Kind::Xml:
      Put(run, "<");
      Put(run, name);
      PutItemPos(run);
      Put(run, ">");
      Put(run, word);
      Put(run, "</");
      Put(run, name);
      Put(run, ">\n");
      break;
    case Kind::Json:
      Put(run, run->indent);
      Put(run, "\"");
      Put(run, name);
      Put(run, "\":");
      Put(run, boolean || number ? word : "\"\"");
      break;
    case Kind::Csv:
      if (number) Put(run, "0");
      else if (!CommaSeparator(run)) Put(run, boolean ? "\"false\"" : "\"\"");
      break;
  }
  if (kind != Kind::Xml) run->fieldPending = true;
}

void PutJsonPiece(ExportRun* run, const FieldValue& v, const char* t, DWORD n, bool quoted) {
  if (quoted) Put(run, "\"");
  PutJsonBytes(run, t, n, v.type == TYPE_TEXT || v.type == TYPE_TEXT_LIST);
  if (quoted) Put(run, "\"");
}

void WriteJsonValue(ExportRun* run, ItemListEntry* e, const FieldValue& v) {
  const bool metadata = run->shape == JsonShape::Domino && MetadataDue(v);
  if (metadata) OpenMetadata(run, v);
  if (v.literal) {
    Put(run, v.text, v.length);
  } else if (v.nonFinite || (v.number && !v.boolean && v.length == 0)) {
    Put(run, "null");  // no number to write
  } else if (v.boolean || (v.number && (e->flags & kEntryMaxLength) == 0)) {
    const bool array = v.pieceCount >= 2;
    if (array) Put(run, "[");
    DWORD from = 0;
    for (WORD i = 0; i < (array ? v.pieceCount : 1); ++i) {
      const DWORD to = array ? run->pieceEnds[i] : v.length;
      if (i > 0) Put(run, ",");
      Put(run, v.text + from, to - from);
      from = to;
    }
    if (array) Put(run, "]");
  } else if (v.pieceCount >= 2) {
    Put(run, "[");
    DWORD from = 0;
    for (WORD i = 0; i < v.pieceCount; ++i) {
      if (i > 0) Put(run, ",");
      PutJsonPiece(run, v, v.text + from, run->pieceEnds[i] - from, true);
      from = run->pieceEnds[i];
    }
    Put(run, "]");
  } else {
    PutJsonPiece(run, v, v.text, v.length, true);
  }
  if (metadata) Put(run, "}");
}

void WriteXmlValue(ExportRun* run, ItemListEntry* e, const FieldValue& v, const char* name) {
  const bool cdata = run->useCData && (e->flags & kEntryCData) != 0 && e->chunkQuery == nullptr;
  const bool opened_at_once = run->writeEmptyValues || (e->flags & kEntryDeclared) != 0 || e->compute != 0;
  if (!opened_at_once && v.length == 0) return;
  const bool separate = run->separateListEntries && v.type == TYPE_TEXT_LIST && v.pieceCount >= 2;
  DWORD from = 0;
  const WORD pieces = separate ? v.pieceCount : 1;
  for (WORD i = 0; i < pieces; ++i) {
    const DWORD to = separate ? run->pieceEnds[i] : v.length;
    Put(run, "<");
    Put(run, name);
    PutItemPos(run);
    Put(run, ">");
    if (cdata) Put(run, "<![CDATA[");
    if (v.literal) {
      Put(run, v.text + from, to - from);
    } else if (separate || v.pieceCount < 2) {
      PutXmlBytes(run, v.text + from, to - from, cdata);
    } else {
      // One element: the pieces joined by ";" (numbers by ",").
      DWORD at = 0;
      for (WORD k = 0; k < v.pieceCount; ++k) {
        if (k > 0) Put(run, v.number ? "," : ";");
        PutXmlBytes(run, v.text + at, run->pieceEnds[k] - at, cdata);
        at = run->pieceEnds[k];
      }
    }
    if (cdata) Put(run, "]]>");
    Put(run, "</");
    Put(run, name);
    Put(run, ">\n");
    from = to;
  }
}

void WriteCsvValue(ExportRun* run, ItemListEntry* e, const FieldValue& v) {
  if (v.nonFinite) return;
  if (v.literal || v.boolean || (v.number && (e->flags & kEntryNumber) != 0 && v.pieceCount < 2)) {
    Put(run, v.text, v.length);
    return;
  }
  // A list's pieces joined by ";" (numbers by ",") into one cell, quoted
  // when the cell holds what a reader would split at.
  const char* join = v.number ? "," : ";";
  bool quoted = !CommaSeparator(run) || (v.number && (e->flags & kEntryMaxLength) != 0) ||
                (v.pieceCount >= 2 && v.number) || CsvNeedsQuotes(run, v.text, v.length);
  if (v.number && v.pieceCount < 2 && CommaSeparator(run) && (e->flags & kEntryMaxLength) == 0) quoted = false;
  if (quoted) Put(run, "\"");
  if (v.pieceCount >= 2) {
    DWORD from = 0;
    for (WORD i = 0; i < v.pieceCount; ++i) {
      if (i > 0) Put(run, join);
      PutCsvBytes(run, v.text + from, run->pieceEnds[i] - from);
      from = run->pieceEnds[i];
    }
  } else {
    PutCsvBytes(run, v.text, v.length);
  }
  if (quoted) Put(run, "\"");
}

}  // namespace

void CloseFieldGroup(ExportRun* run) {
  if (run->openGroup == nullptr) return;
  const Kind kind = KindOf(run);
  if (kind == Kind::Json) {
    Put(run, "}");
    run->fieldPending = true;  // the group is a member the next one follows
  } else if (kind == Kind::Xml) {
    Put(run, "</");
    Put(run, run->openGroup);
    Put(run, ">");
  }
  run->openGroup = nullptr;
}

void WriteField(ExportRun* run, ItemListEntry* e, NOTEHANDLE note) {
  if (run->notBuilt != nullptr) return;
  // Rows by attachment write rich-text fields as files of their own.
  if (run->repeatByAttachment && (e->flags & kEntryRichText) != 0) return;
  const Kind kind = KindOf(run);
  LSXLsiSession* s = run->session;
  const bool collecting = run->collectSlot >= 0;
  // Groups.
  const char* group = e->groupPath;
  if (!collecting && !(group == run->openGroup || (group != nullptr && run->openGroup != nullptr &&
                                                   std::strcmp(group, run->openGroup) == 0))) {
    CloseFieldGroup(run);
    if (group != nullptr && kind != Kind::Csv) {
      if (kind == Kind::Json) {
        if (run->fieldPending) Put(run, ",");
        Put(run, "\"");
        Put(run, group);
        Put(run, "\": {");
        run->fieldPending = false;
      } else {
        Put(run, "<");
        Put(run, group);
        Put(run, ">");
      }
      run->openGroup = group;
    }
  }
  // Rich-text and MIME values, chunk counts and properties: a field of
  // their own (not gathered as values of repeated rows).
  if (IsRichTextField(run, *e, note)) {
    if (!collecting) WriteRichTextField(run, e, note);
    ExportFieldFlush(run);
    return;
  }
  const bool store_only = (e->flags & kEntryStoreOnly) != 0;
  char store_name[kStoreNameSize] = "";
  if (store_only && !collecting) {
    StoreName(*e, store_name);
    if (note != 0) ItemDelete(note, store_name, static_cast<WORD>(std::strlen(store_name)));
  }
  const char* name = EntryOutputName(*e);
  if (name == nullptr) name = "";

  // The value.
  FieldValue v;
  v.text = s->messageBuffer;
  v.text[0] = '\0';
  run->pieceEnds.clear();
  WORD status = 0;
  BLOCKID value_block{};
  const BYTE* locked = nullptr;
  if (run->rowSlot >= 0) {
    // A repeated entry of a row: its value is taken from the values the
    // collecting pass gathered (below), not fetched again.
  } else if ((e->flags & kEntryLiteralType) != 0) {
    v.literal = true;
    if (e->literalText != nullptr) AddText(&v, e->literalText, static_cast<DWORD>(std::strlen(e->literalText)));
  } else if ((e->flags & kEntryLiteral) != 0) {
    // A "!" or "#" entry that names no property has no value.
    if (e->source == nullptr || !Property(run, e->source, note, &v, &status)) status = kStatusMissing;
  } else if (e->compute != 0) {
    WORD type = TYPE_TEXT;
    // The result comes as the platform's text (LMBCS) and is translated
    // like an item's text, so that the output holds its own character set
    // only; a result that cannot be had is a missing value.
    if (run->formulaText == nullptr)
      run->formulaText = static_cast<char*>(QV_ALLOC(s, kFormulaRoom + 1, 0));
    if (run->formulaText == nullptr) {
      status = kStatusMissing;
    } else {
      SessionGlobals* globals = s->globals;
      const CSETINFO* earlier = globals != nullptr ? globals->outputCharset : nullptr;
      if (globals != nullptr) globals->outputCharset = nullptr;
      run->formulaText[0] = '\0';
      status = static_cast<WORD>(EvaluateFormulaTextEx(s, note, nullptr, 0, e->compute, &type, run->formulaText,
                                                       kFormulaRoom + 1, 0, run->isoDate, 0, kNulModeBlank, 0,
                                                       store_only ? store_name : nullptr) &
                                 0x3FFF);
      if (globals != nullptr) globals->outputCharset = earlier;
      const DWORD n = static_cast<DWORD>(std::strlen(run->formulaText));
      if (run->charsetId != 0) {
        LmbcsToHtmlText(s, run->charsetId, run->formulaText, n, v.text, 0, 0, 1, 0, 1, run->collection,
                        kValueRoom + 1);
      } else {
        std::memcpy(v.text, run->formulaText, n + 1);
      }
    }
    v.length = static_cast<DWORD>(std::strlen(v.text));
    if (status == 0 && (e->flags & kEntryBoolean) != 0) {
      const bool yes = BooleanWord(v.text);
      v.length = 0;
      AddText(&v, yes ? "true" : "false", yes ? 4 : 5);
      v.boolean = true;
    } else if (status == 0 && (e->flags & kEntryNumber) != 0) {
      const double d = std::strtod(v.text, nullptr);
      v.length = 0;
      v.text[0] = '\0';
      v.number = true;
      NumberText(run, e, d, &v);
    }
  } else if ((e->flags & kEntryChunkFormula) != 0 && run->currentChunk != nullptr && e->source != nullptr &&
             note != 0) {
    // A formula with the current chunk's properties filled in.
    if (run->formulaText == nullptr)
      run->formulaText = static_cast<char*>(QV_ALLOC(s, kFormulaRoom + 1, 0));
    if (run->formulaText == nullptr) {
      status = kStatusMissing;
    } else {
      std::snprintf(run->formulaText, kChunkFormulaCapacity, "%s", e->source);
      const WORD n = ResolveChunkFunctions(s, run->currentChunk, note, run->formulaText, kChunkFormulaCapacity,
                                           run->kind, run->plainMode);
      WORD type = TYPE_TEXT;
      status = static_cast<WORD>(EvaluateFormulaText(s, note, run->formulaText, n, 0, &type, v.text, kFormulaRoom, 0,
                                                     run->isoDate, 0) &
                                 0x3FFF);
      v.length = static_cast<DWORD>(std::strlen(v.text));
    }
  } else if (e->source != nullptr && e->source[0] != '\0' && (e->flags & kEntryChunkFormula) == 0) {
    BLOCKID item{};
    WORD type = 0;
    DWORD length = 0;
    const STATUS found = note != 0 ? NSFItemInfo(note, e->source, 0, &item, &type, &value_block, &length)
                                   : kStatusMissing;
    if (found != NOERROR) {
      status = kStatusMissing;
    } else {
      v.type = type;
      v.fromItem = true;
      if (run->shape == JsonShape::Domino && kind == Kind::Json) ItemDescribe(note, item, &v.itemFlags);
      // Rich-text and MIME items never come here: IsRichTextField found the
      // same item above and the rich-text field wrote it.
      locked = static_cast<const BYTE*>(MemLock(value_block));
      if (locked != nullptr && length >= sizeof(WORD))
        ConvertItem(run, e, kind, locked + sizeof(WORD), length - sizeof(WORD), &v);
      if (locked != nullptr) MemUnlock(value_block);
    }
  } else if (e->source != nullptr && e->source[0] != '\0') {
    status = kStatusMissing;  // a chunk formula outside chunk rows
  } else {
    status = kStatusNoSource;
  }

  if (collecting) {
    // The collecting pass of rows by item: each value, split at ";", is
    // one row's value of this entry; nothing is written.
    if (status == 0) CollectValues(run, v);
    return;
  }
  if (run->rowSlot >= 0) {
    // A repeated entry writes its value of this row (empty past its last).
    const int slot = run->rowSlot;
    const std::vector<DWORD>& ends = run->positionEnds[slot];
    const std::size_t r = static_cast<std::size_t>(run->rowIndex) - 1;
    v = FieldValue{};
    v.text = s->messageBuffer;
    v.text[0] = '\0';
    if (r < ends.size()) {
      const DWORD from = r == 0 ? 0 : ends[r - 1] + 1;
      AddText(&v, run->positionText[slot].data() + from, ends[r] - from);
    }
    run->pieceEnds.clear();
    status = 0;
  }
  if (status == kStatusNoSource) {
    // No source: nothing, not even a separator; a CSV column still gets
    // its cell.
    if (kind == Kind::Csv && !store_only) {
      PutSeparator(run, kind);
      run->fieldPending = true;
    }
    ExportFieldFlush(run);
    return;
  }
  if (status != 0) {
    WriteMissing(run, e, kind, name);
    ExportFieldFlush(run);
    return;
  }
  if (store_only) {
    // The text is kept in the note for the text substitution, not written.
    if (note != 0 && e->compute == 0) {
      // A list is kept with its entries joined by ";", as far as it fits.
      char* joined = s->scratch2;
      DWORD n = 0;
      DWORD from = 0;
      const WORD pieces = v.pieceCount >= 2 ? v.pieceCount : 1;
      for (WORD i = 0; i < pieces && n + 1 < kScratchTextSize; ++i) {
        const DWORD to = v.pieceCount >= 2 ? run->pieceEnds[i] : v.length;
        if (i > 0) joined[n++] = ';';
        const DWORD k = std::min<DWORD>(to - from, kScratchTextSize - 1 - n);
        std::memcpy(joined + n, v.text + from, k);
        n += k;
        from = to;
      }
      ItemSetText(note, store_name, joined, static_cast<WORD>(n));
    }
    ExportFieldFlush(run);
    return;
  }
  // An empty text without a type letter is an empty field.
  const bool plain_empty = v.length == 0 && !v.nonFinite && !v.literal &&
                           (e->flags & (kEntryBoolean | kEntryNumber)) == 0;
  PutSeparator(run, kind);
  switch (kind) {
    case Kind::Json:
      Put(run, run->indent);
      Put(run, "\"");
      Put(run, name);
      Put(run, "\":");
      if (plain_empty) {
        const bool metadata = run->shape == JsonShape::Domino && MetadataDue(v);
        if (metadata) OpenMetadata(run, v);
        Put(run, v.number ? "null" : "\"\"");
        if (metadata) Put(run, "}");
      } else {
        WriteJsonValue(run, e, v);
      }
      run->fieldPending = true;
      break;
    case Kind::Xml:
      WriteXmlValue(run, e, v, name);
      break;
    case Kind::Csv:
      if (plain_empty) {
        if (!CommaSeparator(run)) Put(run, "\"\"");
      } else {
        WriteCsvValue(run, e, v);
      }
      run->fieldPending = true;
      break;
  }
  ExportFieldFlush(run);
}

}  // namespace qv
