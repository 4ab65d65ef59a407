// Rich-text fields of a data export: the value of an entry whose item is
// rich text or MIME, or that asks one of its chunks for a count or a
// property.
//
// Contract:
//  - The renderer is asked for markup or plain text only, never for its
//    JSON or CSV escaping: every rendered or queried text is escaped here,
//    once, as the output needs it, so that one value is one well-formed
//    JSON string, XML text (escaped, or CDATA with "]]>" split over two
//    sections) or CSV cell. A MIME value in JSON is the MIME writer's JSON
//    object, written as it stands; a JSON HTML value is the object
//    {"type":"html","content":"..."}.
//  - A rendering is captured whole: the collection's ActOnText slot holds
//    the built-in handler that keeps every piece in the session's
//    "ActOnText" stream for the length of the render, then the host's
//    handler again. Nothing is cut: file and event output take a value of
//    any size; a buffer that cannot take it ends the run with the buffer
//    limit, as any other record.
//  - The renderer writes in the character set of the output (its CharsetNum=
//    is the run's), so a content type names the set the text is in.
//  - Whole items as files: "<documentKey>_<item>.htm" or ".mht" in the
//    attachment folder (else the output folder); both names are one
//    file-name part each, and the exporter of the item writes through a
//    work file renamed into place. The value is the path; a file that could
//    not be written gives an empty value.
//  - Items whose name begins with "$", items that do not connect and chunk
//    definitions that do not parse give an empty value (counts 0).
//  - Store-only entries write nothing: a count is kept as a number, a text
//    as text in "$$<key>.<query>" (a rendering, or the path of its file, in
//    "$$<key>"), cut at a whole character. A store-only rendering goes whole
//    to the host's ActOnText handler as well, unless the export's own output
//    goes to that event (the rendering would break the document there).
#include "collection/export_richtext.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "VexilCollection.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "options/dbhelpers.h"
#include "options/text.h"
#include "platform/cset.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/census.h"
#include "session/cachedstuff.h"

namespace qv {
namespace {

constexpr DWORD kPropertyRoom = 65342;   // a property text and its NUL
constexpr DWORD kPropertyCut = 2048;     // a chunk's text property in a value
constexpr DWORD kReferenceRoom = 200;    // a reference's text property
constexpr DWORD kStoredTextRoom = 65341; // a text kept in a "$$" item
constexpr std::size_t kTargetTypeLimit = 63;
constexpr std::size_t kStoreNameSize = 260;
constexpr std::size_t kEventPieceLimit = 0xFFFF;  // an event's length is a word

enum class Kind { Json, Xml, Csv };

Kind KindOf(const ExportRun* run) {
  if ((run->kind & kExportKindJSON) != 0) return Kind::Json;
  if ((run->kind & kExportKindXML) != 0) return Kind::Xml;
  return Kind::Csv;
}

// How the value text is written.
enum class Shape {
  Empty,   // no value (an empty string, element or cell)
  Text,    // a text, escaped and quoted as the output needs
  Markup,  // a rendering: a text, and CDATA in XML when UseCDATA= allows
  Html,    // a JSON HTML object around the rendered text
  Number,  // a number or a Boolean word, as it stands
  Formed,  // JSON or XML formed here or by the MIME writer, as it stands
  Path,    // a file's path (XML: contentDisposition="file")
};

bool StoreOnly(const ItemListEntry& e) { return (e.flags & kEntryStoreOnly) != 0; }

bool RepeatedChunkEntry(const ExportRun* run, const ItemListEntry& e) {
  return run->repeatByChunk && (e.flags & kEntryRichText) != 0 && e.source != nullptr &&
         strcasecmp(e.source, run->repeatBody) == 0;
}

// The option text of a rendering: the run's render options without the
// format word that asks the renderer for JSON or CSV escaping, preceded by
// the output's character set and the event options that capture the text.
const std::string& FieldOptions(ExportRun* run, const char* extra) {
  std::string& out = run->richTextOptions;
  out.clear();
  out += " OutputToEvent='Yes' OutputAllToEvent='Yes' ";
  if (run->charsetId != 0) {
    char number[40];
    std::snprintf(number, sizeof number, "CharsetNum='%u' ", static_cast<unsigned>(run->charsetId));
    out += number;
  }
  if (extra != nullptr) out += extra;
  const char* options = run->renderOptions != nullptr ? run->renderOptions : "";
  for (const char* word : {"JSON='Yes' ", "CSV='Yes' "}) {
    const std::size_t n = std::strlen(word);
    if (std::strncmp(options, word, n) == 0) {
      options += n;
      break;
    }
  }
  out += options;
  if (out.size() > 0xFFFF) out.resize(0xFFFF);
  return out;
}

// Moves the session's "ActOnText" stream to the end of out and removes it.
void TakeStream(LSXLsiSession* s, std::string* out) {
  for (cachedstuff_info* segment = s->GetNextCache(kActOnTextStream, nullptr); segment != nullptr;
       segment = s->GetNextCache(kActOnTextStream, segment)) {
    if (segment->used != 0 && segment->data != nullptr) out->append(segment->data, segment->used);
  }
  s->CleanUpCachedStuff(kActOnTextStream);
}

// The collection's ActOnText slot holds the built-in handler that keeps
// the pieces of a rendering in the session's stream, while it lives.
class Capture {
 public:
  explicit Capture(ExportRun* run) : run_(run), host_(run->collection->ActOnText) {
    run_->session->CleanUpCachedStuff(kActOnTextStream);
    run_->collection->ActOnText = &VexilCollection::CopyActOnTextToCache;
  }
  ~Capture() { run_->collection->ActOnText = host_; }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

 private:
  ExportRun* run_;
  CollectionActOnTextCallback host_;
};

// A chunk rendered whole into out (definition empty: the chunk as it is).
void RenderChunk(ExportRun* run, VexilRTChunk* chunk, const char* definition, const char* generation,
                 std::string* out) {
  LSXLsiSession* s = run->session;
  out->clear();
  // Plain text leaves the text writers in the platform's set: the sink is
  // asked to translate it into the output's.
  const bool plain = strcasecmp(generation, "Plain Text") == 0 && run->charsetId != 0;
  const std::string& options = FieldOptions(run, plain ? "Translation='Yes' " : nullptr);
  char* returned = nullptr;
  {
    Capture capture(run);
    returned = chunk->GenerateHTML(definition, generation, options.c_str(), static_cast<WORD>(options.size()),
                                   run->collection, nullptr, nullptr);
  }
  TakeStream(s, out);
  if (returned != nullptr) {
    out->append(returned);
    QV_FREE(s, returned);
  }
}

// The whole item as a MIME message into out: in JSON the MIME writer's
// JSON object, else the message text. With a text part the message holds
// the item's HTML and its plain text as alternatives; both parts are UTF-8,
// quoted-printable unless the output itself is UTF-8, so that no character
// of the item is lost in an output of a narrower set.
void RenderMime(ExportRun* run, VexilRTItem* item, Kind kind, bool text_part, std::string* out) {
  LSXLsiSession* s = run->session;
  out->clear();
  const std::string& options =
      FieldOptions(run, " CSSBorders='Yes' XPage='Yes' Overwrite='Yes' ForceSave='No' ");
  const char* mime_options = kind == Kind::Json ? "JSON='yes' " : "";
  std::string& buffer = run->richTextWork;
  buffer.assign(kExportBufferSize, '\0');
  DWORD length = kExportBufferSize;
  WORD attachments = 0;
  WORD result = 0;
  const bool utf8 = run->charsetId == CSET_UTF8;
  const char* main_header = !text_part ? nullptr
                            : utf8     ? "Content-Type: text/html; charset=\"utf-8\""
                                       : "Content-Type: text/html; charset=\"utf-8\"\r\n"
                                         "Content-Transfer-Encoding: quoted-printable";
  const char* text_header = !text_part ? nullptr
                            : utf8     ? "Content-Type: text/plain; charset=\"utf-8\""
                                       : "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                                         "Content-Transfer-Encoding: quoted-printable";
  {
    Capture capture(run);
    item->GenerateMIMEForRTItem(0, main_header, text_header, text_part ? "XHTML" : "HTML", mime_options,
                                static_cast<WORD>(std::strlen(mime_options)), options.c_str(),
                                static_cast<WORD>(options.size()), buffer.data(), &length, run->collection,
                                &VexilCollection::CopyActOnTextToCache, nullptr, nullptr, &attachments, &result);
  }
  TakeStream(s, out);
  if (length > kExportBufferSize) length = kExportBufferSize;
  out->append(buffer.data(), strnlen(buffer.data(), length));
}

// ---------------------------------------------------------------------------
// Writing

bool Put(ExportRun* run, const char* text) { return ExportPut(run, text); }
bool Put(ExportRun* run, const std::string& text) { return ExportPut(run, text.data(), text.size()); }

// The inside of a JSON string.
void JsonEscape(const char* t, std::size_t n, std::string* out) {
  char escaped[8];
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = JsonEscapeByte(static_cast<unsigned char>(t[i]), escaped);
    if (k == 0) out->push_back(t[i]);
    else out->append(escaped, k);
  }
}

// XML text: the five markup characters as entities, control bytes XML
// cannot carry as "?"; in CDATA only "]]>" is split over two sections.
void XmlEscape(const char* t, std::size_t n, bool cdata, std::string* out) {
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out->push_back('?');
    } else if (cdata) {
      if (c == ']' && i + 2 < n && t[i + 1] == ']' && t[i + 2] == '>') {
        out->append("]]]]><![CDATA[>");
        i += 2;
      } else {
        out->push_back(static_cast<char>(c));
      }
    } else if (c == '&') {
      out->append("&amp;");
    } else if (c == '<') {
      out->append("&lt;");
    } else if (c == '>') {
      out->append("&gt;");
    } else if (c == '"') {
      out->append("&quot;");
    } else if (c == '\'') {
      out->append("&apos;");
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

// Whether a CSV cell must be quoted: it holds the separator, a quote or a
// line end, or it is a query's text that a spreadsheet would read as a
// formula or that begins with an apostrophe.
bool CsvQuoted(const ExportRun* run, const std::string& t, bool query) {
  for (char c : t) {
    if (c == '"' || c == '\n' || c == '\r' || c == run->separator[0]) return true;
    if (query && (c == '\'' || c == '-' || c == '=' || c == '@')) return true;
  }
  return false;
}

void PutCsvCell(ExportRun* run, const std::string& t, bool quoted) {
  std::string& out = run->richTextWork;
  out.clear();
  if (quoted) out.push_back('"');
  for (char c : t) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  if (quoted) out.push_back('"');
  Put(run, out);
}

void PutSeparator(ExportRun* run, Kind kind) {
  if (kind == Kind::Xml) return;
  if (run->fieldPending) Put(run, kind == Kind::Json ? "," : run->separator);
  run->fieldPending = false;
}

void WriteValue(ExportRun* run, const ItemListEntry& e, Kind kind, Shape shape, const std::string& value,
                bool query, bool chunk_text) {
  const char* name = EntryOutputName(e);
  if (name == nullptr) name = "";
  std::string& out = run->richTextWork;
  out.clear();
  switch (kind) {
    case Kind::Json:
      PutSeparator(run, kind);
      out += run->indent;
      out += "\"";
      out += name;
      out += "\":";
      if (shape == Shape::Number || shape == Shape::Formed) {
        out += value.empty() ? std::string("null") : value;
      } else if (shape == Shape::Html) {
        out += "{\"type\":\"html\",\n\"content\":\"";
        JsonEscape(value.data(), value.size(), &out);
        out += "\"}";
      } else {
        out += "\"";
        JsonEscape(value.data(), value.size(), &out);
        out += "\"";
      }
      Put(run, out);
      run->fieldPending = true;
      break;
    case Kind::Xml: {
      if (shape == Shape::Empty && !run->writeEmptyValues && (e.flags & kEntryDeclared) == 0) return;
      const bool cdata = run->useCData && ((e.flags & kEntryCData) != 0 || shape == Shape::Markup ||
                                           shape == Shape::Html);
      out += "<";
      out += name;
      if (run->itemPos > 0) {
        char pos[32];
        std::snprintf(pos, sizeof pos, " itempos=\"%d\"", run->itemPos);
        out += pos;
      }
      if (shape == Shape::Path) out += " contentDisposition=\"file\"";
      out += ">";
      if (shape == Shape::Number || shape == Shape::Formed) {
        out += value;
      } else if (cdata) {
        out += "<![CDATA[";
        XmlEscape(value.data(), value.size(), true, &out);
        out += "]]>";
      } else {
        XmlEscape(value.data(), value.size(), false, &out);
      }
      out += "</";
      out += name;
      out += ">\n";
      Put(run, out);
      break;
    }
    case Kind::Csv:
      PutSeparator(run, kind);
      if (shape == Shape::Number) Put(run, value);
      else PutCsvCell(run, value, chunk_text || CsvQuoted(run, value, query));
      run->fieldPending = true;
      break;
  }
}

// ---------------------------------------------------------------------------
// Texts of the note and of the chunks

void StoreName(const ItemListEntry& e, const char* suffix, char out[kStoreNameSize]) {
  const char* name = e.key != nullptr ? e.key : (e.source != nullptr ? e.source : "");
  const char* prefix = std::strncmp(name, "$$", 2) == 0 ? "" : "$$";
  if (suffix != nullptr) std::snprintf(out, kStoreNameSize, "%s%s.%s", prefix, name, suffix);
  else std::snprintf(out, kStoreNameSize, "%s%s", prefix, name);
}

// The length of text cut to at most max bytes at the start of a UTF-8
// character (the output sets are UTF-8 or single-byte ones).
std::size_t WholeCharacters(const std::string& text, std::size_t max) {
  if (text.size() <= max) return text.size();
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

void StoreText(NOTEHANDLE note, const char* name, const std::string& text) {
  if (note == 0) return;
  ItemSetText(note, name, text.data(), static_cast<WORD>(WholeCharacters(text, kStoredTextRoom)));
}

// A platform text (LMBCS) as text of the output's character set.
void OutputText(ExportRun* run, const char* text, std::string* out) {
  out->clear();
  const std::size_t n = std::strlen(text);
  if (run->charsetId == 0) {
    out->assign(text, n);
    return;
  }
  // A character becomes at most a few bytes, or an entity of at most ten.
  out->resize(n * 10 + 16);
  (*out)[0] = '\0';
  LmbcsToHtmlText(run->session, run->charsetId, text, static_cast<DWORD>(n), out->data(), 0, 0, 1, 0, 1,
                  run->collection, out->size());
  out->resize(std::strlen(out->c_str()));
}

std::string NumberText(double d) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", d);
  return text;
}

// A text property of the chunk (of its target when sub is given), with the
// entry's literal as its default, as text of the output.
void PropertyText(ExportRun* run, const ItemListEntry& e, VexilRTChunk* chunk, const char* name, const char* sub,
                  DWORD room, bool with_default, std::string* out) {
  char* buffer = run->session->messageBuffer;
  if (room > kPropertyRoom) room = kPropertyRoom;
  buffer[0] = '\0';
  const WORD n = sub != nullptr ? chunk->GetPropertyText(name, buffer, static_cast<WORD>(room), sub)
                                : chunk->GetPropertyText(name, buffer, static_cast<WORD>(room));
  if (n == 0 && with_default && e.literalText != nullptr && (e.flags & kEntryLiteralType) == 0)
    std::snprintf(buffer, room, "%s", e.literalText);
  OutputText(run, buffer, out);
}

double PropertyNumber(VexilRTChunk* chunk, const char* name, const char* sub) {
  return sub != nullptr ? chunk->GetPropertyNumber(name, sub) : chunk->GetPropertyNumber(name);
}

// A value text cut to 2,048 bytes and, with a maximum length, below it.
void CutProperty(const ItemListEntry& e, std::string* text) {
  std::size_t max = kPropertyCut;
  if ((e.flags & kEntryMaxLength) != 0 && e.maxLength > 0 && e.maxLength < static_cast<int>(kPropertyRoom) &&
      static_cast<std::size_t>(e.maxLength) - 1 < max)
    max = static_cast<std::size_t>(e.maxLength) - 1;
  text->resize(WholeCharacters(*text, max));
}

// A store-only entry's rendering, or the path of its file: kept in the note
// as "$$<key>" (an earlier item of that name goes first; nothing is kept
// for an empty value), cut at a whole character. A captured rendering is
// also handed whole to the host's ActOnText handler, when the host gave one
// and the export's own output does not go to that event: there it would
// land inside the output's text and break the document the host reads.
void KeepRendering(ExportRun* run, const ItemListEntry& e, NOTEHANDLE note, const std::string& value,
                   bool captured) {
  if (note != 0) {
    char name[kStoreNameSize];
    StoreName(e, nullptr, name);
    ItemDelete(note, name, static_cast<WORD>(std::strlen(name)));
    if (!value.empty()) StoreText(note, name, value);
  }
  VexilCollection* c = run->collection;
  if (!captured || run->outputToEvent || c == nullptr || c->ActOnText == nullptr ||
      c->ActOnText == &VexilCollection::CopyActOnTextToCache)
    return;
  for (std::size_t at = 0; at < value.size();) {
    const std::size_t n = std::min<std::size_t>(value.size() - at, kEventPieceLimit);
    c->RaiseActOnText(value.data() + at, static_cast<WORD>(n));
    at += n;
  }
}

// ---------------------------------------------------------------------------
// Target-by-target properties

// The last part of the chunk definition (after its last ";", blanks
// skipped), cut at its first blank, at most 63 characters.
std::string TargetType(const std::string& definition) {
  std::size_t from = definition.rfind(';');
  from = from == std::string::npos ? 0 : from + 1;
  while (from < definition.size() && std::isspace(static_cast<unsigned char>(definition[from]))) ++from;
  std::size_t to = from;
  while (to < definition.size() && !std::isspace(static_cast<unsigned char>(definition[to])) &&
         to - from < kTargetTypeLimit)
    ++to;
  return definition.substr(from, to - from);
}

// One piece of a target: the reference's or the property's name (without
// its mark), its value formed for the output, and whether it is text.
struct Piece {
  std::string name;       // as the output writes it
  std::string storeName;  // as the property is named
  std::string value;
  bool text = false;
};

// A property's name as a JSON member name (escaped) or an XML name (a byte
// a name cannot hold becomes "_", and one that cannot begin a name gets a
// "_" before it).
std::string OutputName(Kind kind, const std::string& name) {
  std::string out;
  if (kind == Kind::Json) {
    JsonEscape(name.data(), name.size(), &out);
    return out;
  }
  auto name_byte = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ? c : '_';
  };
  const char first = name.empty() ? '\0' : name_byte(name[0]);
  if (!(std::isalpha(static_cast<unsigned char>(first)) || first == '_')) out.push_back('_');
  for (char c : name) out.push_back(name_byte(c));
  return out;
}

void ReadPiece(ExportRun* run, const ItemListEntry& e, Kind kind, VexilRTChunk* chunk, const char* query,
               const char* sub, bool own, Piece* piece) {
  const bool text = own ? (e.flags & kEntryNumericProperty) == 0 : query[0] == '$';
  const std::string property = own ? query : query + 1;
  piece->text = text;
  std::string raw;
  if (text) {
    PropertyText(run, e, chunk, property.c_str(), sub, own ? kPropertyRoom : kReferenceRoom + 1, own, &raw);
    if (own) CutProperty(e, &raw);
    piece->value.clear();
    if (kind == Kind::Json) JsonEscape(raw.data(), raw.size(), &piece->value);
    else if (kind == Kind::Xml) XmlEscape(raw.data(), raw.size(), false, &piece->value);
    else piece->value = raw;
  } else {
    const double d = PropertyNumber(chunk, property.c_str(), sub);
    if (own && (e.flags & kEntryBoolean) != 0) piece->value = static_cast<long long>(d) != 0 ? "true" : "false";
    else piece->value = NumberText(d);
  }
  piece->storeName = property;
  piece->name = OutputName(kind, property);
}

// A piece kept in "$$<key>.<name>": per target as one more entry of a text
// or number list (the item emptied at the first target), else as the value.
void StorePiece(ExportRun* run, NOTEHANDLE note, const ItemListEntry& e, const Piece& p, bool per_target,
                bool first_target) {
  if (note == 0) return;
  char name[kStoreNameSize];
  StoreName(e, p.storeName.c_str(), name);
  if (first_target) ItemDelete(note, name, static_cast<WORD>(std::strlen(name)));
  const double number = p.text ? 0 : std::strtod(p.value.c_str(), nullptr);
  if (p.text && per_target) ItemTextListAppend(note, name, p.value.c_str(), static_cast<WORD>(p.value.size()), 1);
  else if (p.text) ItemSetText(note, name, p.value.data(), static_cast<WORD>(p.value.size()));
  else if (per_target) AppendNumberToItem(run->session, note, name, number, 1);
  else ItemSetNumber(note, name, number);
}

// The properties of each target (or of the chunk as one target) as a JSON
// array or object, or XML elements.
void TargetProperties(ExportRun* run, const ItemListEntry& e, Kind kind, VexilRTChunk* chunk, bool per_target,
                      const std::string& target_type, NOTEHANDLE note, std::string* out) {
  out->clear();
  const bool array = (e.flags & kEntryArray) != 0;
  const bool values_only = (e.flags & kEntryValueList) != 0;
  const bool store = StoreOnly(e);
  long targets = 1;
  if (per_target) {
    targets = chunk->GetCount(target_type.c_str());
    if (targets < 1) return;
  }
  if (kind == Kind::Json) out->push_back(array ? '[' : '{');
  Piece piece;
  for (long n = 1; n <= targets; ++n) {
    char sub[kTargetTypeLimit + 24];
    std::snprintf(sub, sizeof sub, "%s %ld", target_type.c_str(), n);
    char number[kTargetTypeLimit + 24];
    std::snprintf(number, sizeof number, "%s_%ld", target_type.c_str(), n);
    const std::string label = OutputName(kind, number);
    const char* at = per_target ? sub : nullptr;
    if (n > 1 && kind == Kind::Json) out->push_back(',');
    bool opened = false;
    if (kind == Kind::Json && !array && per_target) {
      *out += "\"" + label + "\": ";
    }
    if (kind == Kind::Xml) {
      if (per_target && array) *out += "<" + label + ">";
      else if (!per_target) *out += "<Obj";
    }
    // Whether the target is an object of name-value pairs.
    const bool pairs = kind == Kind::Json && !(array && values_only);
    int refs = 0;
    for (int r = 0; r < kItemListChunkRefs && e.chunkRefs[r] != nullptr; ++r) ++refs;
    if (pairs && (refs > 0 || !array) && !(per_target && !array && refs == 0)) {
      out->push_back('{');
      opened = true;
    }
    for (int r = 0; r < refs; ++r) {
      ReadPiece(run, e, kind, chunk, e.chunkRefs[r], at, false, &piece);
      if (store) StorePiece(run, note, e, piece, per_target, n == 1);
      if (kind == Kind::Json) {
        if (!pairs) *out += piece.text ? "\"" + piece.value + "\", " : piece.value + ", ";
        else *out += "\"" + piece.name + "\": " + (piece.text ? "\"" + piece.value + "\"" : piece.value) + ", ";
      } else if (kind == Kind::Xml) {
        if (per_target) *out += "<" + piece.name + ">" + piece.value + "</" + piece.name + ">";
        else *out += " " + piece.name + "=\"" + piece.value + "\"";
      }
    }
    ReadPiece(run, e, kind, chunk, e.chunkQuery, at, true, &piece);
    if (store && (per_target || piece.text)) StorePiece(run, note, e, piece, per_target, n == 1);
    const std::string value = piece.text && kind == Kind::Json ? "\"" + piece.value + "\"" : piece.value;
    if (kind == Kind::Json) {
      if (opened) *out += "\"" + piece.name + "\": " + value + "}";
      else *out += value;
    } else if (kind == Kind::Xml) {
      if (per_target) {
        *out += "<" + piece.name + ">" + piece.value + "</" + piece.name + ">";
        if (array) *out += "</" + label + ">";
      } else {
        *out += ">" + piece.value + "</Obj>";
      }
    }
  }
  if (kind == Kind::Json) out->push_back(array ? ']' : '}');
}

// ---------------------------------------------------------------------------
// The field

struct Field {
  Shape shape = Shape::Empty;
  bool query = false;       // the value is a query's answer
  bool chunkText = false;   // the value is a rendered chunk (quoted in CSV)
  bool stored = false;      // a store-only entry kept it already
};

// The whole item written as a file of its own; the value is its path.
void WholeItemFile(ExportRun* run, const ItemListEntry& e, VexilRTItem* item, std::string* value, Field* f) {
  const char* dir = run->attachmentDir != nullptr && run->attachmentDir[0] != '\0' ? run->attachmentDir
                                                                                    : run->outputDir;
  std::string path = dir != nullptr ? dir : "";
  path += FileNamePart(run->documentKey, std::strlen(run->documentKey));
  path += "_";
  path += FileNamePart(e.source, std::strlen(e.source));
  path += run->rtFieldsMode == 1 ? ".mht" : ".htm";
  const std::string& options = FieldOptions(run, nullptr);
  // The option text without the event options that capture renderings.
  const std::size_t skip = std::strlen(" OutputToEvent='Yes' OutputAllToEvent='Yes' ");
  const std::string file_options = options.substr(skip);
  const WORD n = static_cast<WORD>(file_options.size());
  item->ownErrorCode = 0;
  item->status = 0;
  if (run->rtFieldsMode == 1)
    item->ExportToMIME(path.c_str(), nullptr, nullptr, "XHTML", file_options.c_str(), n, file_options.c_str(), n,
                       nullptr);
  else
    item->ExportToHTML(path.c_str(), "XHTML", file_options.c_str(), n, nullptr);
  if (item->ownErrorCode != 0 || (item->status & 0x3FFF) != 0) return;
  *value = path;
  f->shape = Shape::Path;
}

void ReadFieldsMode(ExportRun* run) {
  if (run->rtFieldsMode >= 0) return;
  char* value = run->session->scratch1;
  value[0] = '\0';
  run->rtFieldsMode = 999;
  if (RunOptionValue(run, "RTFieldsToFiles=", value) == 0 || value[0] == '\0' || strcasecmp(value, "No") == 0)
    return;
  run->rtFieldsMode = strcasecmp(value, "MHT") == 0 || strcasecmp(value, "Web Archive") == 0 ? 1 : 0;
}

// The chunk definition of the field: the repeated chunk of the row, else
// the entry's own, else "Everything".
std::string ChunkDefinition(const ExportRun* run, const ItemListEntry& e) {
  if (RepeatedChunkEntry(run, e)) {
    char text[sizeof run->repeatChunk + 32];
    if (run->repeatChunkStar >= 0)
      std::snprintf(text, sizeof text, "%.*s%u%s", run->repeatChunkStar, run->repeatChunk,
                    static_cast<unsigned>(run->rowIndex), run->repeatChunk + run->repeatChunkStar + 1);
    else
      std::snprintf(text, sizeof text, "%s %u", run->repeatChunk, static_cast<unsigned>(run->rowIndex));
    std::string out = text;
    if (e.chunkDef != nullptr) out += std::string("; ") + e.chunkDef;
    return out;
  }
  return e.chunkDef != nullptr && e.chunkDef[0] != '\0' ? e.chunkDef : "Everything";
}

// A query on the chunk: a count, "Convertible", target-by-target properties
// or one property.
void Query(ExportRun* run, const ItemListEntry& e, Kind kind, VexilRTItem* item, VexilRTChunk* chunk,
           bool with_definition, const std::string& definition, NOTEHANDLE note, std::string* value, Field* f) {
  f->query = true;
  const char* query = e.chunkQuery;
  const bool store = StoreOnly(e);
  char name[kStoreNameSize];
  StoreName(e, query, name);
  if ((e.flags & kEntryChunkCount) != 0) {
    long count = chunk->GetCount(query);
    if (count < 0) count = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%ld", count);
    *value = text;
    f->shape = Shape::Number;
    if (store && with_definition && note != 0) ItemSetNumber(note, name, static_cast<double>(count));
    return;
  }
  if (strcasecmp(query, "Convertible") == 0) {
    const bool convertible = FindForbiddenElement(item, "+", nullptr) == 0;
    if ((e.flags & kEntryBoolean) != 0) *value = convertible ? "true" : "false";
    else *value = NumberText(convertible ? 1 : 0);
    f->shape = Shape::Number;
    return;
  }
  if ((e.flags & (kEntryArray | kEntryObject)) != 0 && kind != Kind::Csv) {
    TargetProperties(run, e, kind, chunk, with_definition, TargetType(definition), note, value);
    if (store) value->clear();
    f->shape = value->empty() ? Shape::Empty : Shape::Formed;
    if ((e.flags & kEntryMaxLength) != 0 && e.maxLength > 0 && value->size() >= static_cast<std::size_t>(e.maxLength))
      f->shape = Shape::Empty;  // a cut object would not read: nothing rather than a broken value
    return;
  }
  if ((e.flags & kEntryNumericProperty) != 0) {
    const double d = chunk->GetPropertyNumber(query);
    if (with_definition && (e.flags & kEntryBoolean) != 0) *value = static_cast<long long>(d) != 0 ? "true" : "false";
    else *value = NumberText(d);
    f->shape = Shape::Number;
    return;
  }
  DWORD room = kPropertyRoom;
  if (with_definition && (e.flags & kEntryMaxLength) != 0 && e.maxLength > 0 &&
      e.maxLength < static_cast<int>(kPropertyRoom))
    room = static_cast<DWORD>(e.maxLength);
  PropertyText(run, e, chunk, query, nullptr, room, true, value);
  if (with_definition) CutProperty(e, value);
  if (store && note != 0) StoreText(note, name, *value);
  f->shape = Shape::Text;
}

}  // namespace

bool RichTextBoolean(const std::string& text) {
  if (text.empty()) return false;
  std::string t(text);
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t.size() == 1) {
    if (t == "1" || t == "t" || t == "y") return true;
    if (t == "0" || t == "f" || t == "n") return false;
  }
  if (t.find("yes") != std::string::npos || t.find("true") != std::string::npos) return true;
  if (t.find("no") != std::string::npos || t.find("false") != std::string::npos) return false;
  std::size_t no = t.find('f');
  if (no == std::string::npos) no = t.find('n');
  if (no == std::string::npos) no = t.find('0');
  std::size_t yes = t.find('t');
  if (yes == std::string::npos) yes = t.find('y');
  if (yes == std::string::npos) yes = t.find("pos");
  if (yes == std::string::npos) return no == std::string::npos;
  return !(no != std::string::npos && no < yes);
}

void ExtractRichText(const char* start_text, const char* end_text, std::string* text) {
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  if (start_text != nullptr && start_text[0] != '\0') {
    const std::size_t at = text->find(start_text);
    if (at == std::string::npos) {
      text->clear();
      return;
    }
    text->erase(0, at + std::strlen(start_text));
  }
  if (end_text != nullptr && end_text[0] != '\0') {
    const std::size_t at = text->find(end_text);
    if (at != std::string::npos) text->resize(at);
    std::size_t from = 0;
    while (from < text->size() && blank((*text)[from])) ++from;
    text->erase(0, from);
  }
  if (start_text != nullptr && start_text[0] != '\0') {
    while (!text->empty() && blank(text->back())) text->pop_back();
  }
}

bool IsRichTextField(const ExportRun* run, const ItemListEntry& e, NOTEHANDLE note) {
  if ((e.flags & (kEntryChunkDef | kEntryChunkCount | kEntryChunkProperty | kEntryHtmlText | kEntryMimeText)) != 0)
    return true;
  if (RepeatedChunkEntry(run, e)) return true;
  if (e.compute != 0 || (e.flags & (kEntryLiteral | kEntryLiteralType | kEntryChunkFormula)) != 0) return false;
  if (e.source == nullptr || e.source[0] == '\0' || note == 0) return false;
  BLOCKID item{};
  BLOCKID value{};
  WORD type = 0;
  DWORD length = 0;
  if (NSFItemInfo(note, e.source, 0, &item, &type, &value, &length) != NOERROR) return false;
  return type == TYPE_COMPOSITE || type == TYPE_MIME_PART;
}

void WriteRichTextField(ExportRun* run, ItemListEntry* entry, NOTEHANDLE note) {
  const ItemListEntry& e = *entry;
  const Kind kind = KindOf(run);
  LSXLsiSession* s = run->session;
  ReadFieldsMode(run);
  // In the Domino shape a rich-text value is MIME unless the entry asks
  // for HTML.
  if (run->shape == JsonShape::Domino && kind == Kind::Json && (entry->flags & kEntryHtmlText) == 0)
    entry->flags |= kEntryMimeText;
  std::string& value = run->richTextValue;
  value.clear();
  Field f;
  const bool store = StoreOnly(e);
  const bool system = e.source == nullptr || e.source[0] == '\0' || e.source[0] == '$';
  VexilRTItem* item = nullptr;
  if (!system && note != 0 && run->collection != nullptr) {
    item = new VexilRTItem(s);
    item->ConnectBackend(static_cast<DWORD>(note), e.source, 0);
    if (item->isConnected == 0 || item->defaultChunk == nullptr) {
      delete item;
      item = nullptr;
    }
  }
  if (item != nullptr && run->richTextEvent) {
    item->defaultChunk->ConvertBitmaps("");
    run->collection->RaiseActOnResult(item);
  }
  if (item != nullptr) {
    const bool repeated = RepeatedChunkEntry(run, e);
    const bool with_definition = e.chunkDef != nullptr || repeated;
    const bool plain_entry = e.chunkDef != nullptr && strcasecmp(e.chunkDef, "Plain Text") == 0;
    if (plain_entry) {
      if ((e.flags & kEntryMimeText) != 0) {
        RenderMime(run, item, kind, true, &value);
        f.shape = kind == Kind::Json ? Shape::Formed : Shape::Markup;
      } else {
        RenderChunk(run, item->defaultChunk, "", "Plain Text", &value);
        f.shape = Shape::Markup;
      }
    } else if (e.chunkQuery == nullptr && !with_definition) {
      // The whole item.
      if (run->rtFieldsMode == 0 || run->rtFieldsMode == 1) {
        WholeItemFile(run, e, item, &value, &f);
      } else if (run->plainMode || (e.flags & kEntryMaxLength) != 0) {
        // The T (or S) letter: the item's plain text.
        RenderChunk(run, item->defaultChunk, "", "Plain Text", &value);
        f.shape = Shape::Markup;
      } else if ((e.flags & kEntryMimeText) != 0) {
        RenderMime(run, item, kind, false, &value);
        f.shape = kind == Kind::Json ? Shape::Formed : Shape::Markup;
      } else {
        RenderChunk(run, item->defaultChunk, "", "XHTML", &value);
        f.shape = kind == Kind::Json ? Shape::Html : Shape::Markup;
      }
    } else {
      const std::string definition = ChunkDefinition(run, e);
      if (e.chunkQuery == nullptr) {
        // The chunk rendered.
        const char* generation = run->plainMode ? "Plain Text" : "XHTML";
        if (definition == "Everything") {
          RenderChunk(run, item->defaultChunk, "", generation, &value);
        } else {
          // A definition that names nothing in the item renders nothing.
          VexilRTChunk* chunk = item->DefineChunk(definition.c_str());
          if (chunk != nullptr && chunk->GetPropertyNumber("Exists") != 0)
            RenderChunk(run, chunk, "", generation, &value);
          delete chunk;
        }
        f.shape = Shape::Markup;
        f.chunkText = true;
      } else {
        // A definition that is the target type alone ("Table") names the
        // targets of the whole item for target-by-target properties: a
        // chunk of one target holds no further target of its type, so they
        // are counted and read in the item.
        const bool whole = (e.flags & (kEntryArray | kEntryObject)) != 0 && kind != Kind::Csv &&
                           TargetType(definition) == definition;
        VexilRTChunk* defined = whole ? nullptr : item->DefineChunk(definition.c_str());
        VexilRTChunk* chunk = whole ? item->defaultChunk : defined;
        f.query = true;
        if (chunk == nullptr) {
          if ((e.flags & kEntryChunkCount) != 0) {
            value.clear();
            value.push_back('0');
            f.shape = Shape::Number;
          }
        } else {
          Query(run, e, kind, item, chunk, with_definition, definition, note, &value, &f);
          delete defined;
        }
        if (f.shape == Shape::Text && (e.startText != nullptr || e.endText != nullptr))
          ExtractRichText(e.startText, e.endText, &value);
        if ((e.flags & kEntryBoolean) != 0 && f.shape == Shape::Text) {
          value = RichTextBoolean(value) ? "true" : "false";
          f.shape = Shape::Number;
        }
      }
    }
    delete item;
  }
  if (store) {
    // Nothing is written: a rendering is kept for the text substitution
    // and handed to the host.
    if (!f.query && !system) KeepRendering(run, e, note, value, f.shape != Shape::Path);
    return;
  }
  if (f.shape == Shape::Empty) value.clear();
  WriteValue(run, e, kind, f.shape, value, f.query, f.chunkText);
}

}  // namespace qv
