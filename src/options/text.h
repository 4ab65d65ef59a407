// Text helpers shared by every writer of the engine: escaping for XML and
// JSON, translation between Notes character sets and LMBCS, the HTML entities
// of symbol-font and LMBCS characters, rich text as HTML text, and joining
// text lists and note-reference lists.
//
// Translation always goes through the platform's Cset* calls; the tables here
// hold only what the character sets do not know (HTML entity names and the
// glyphs of the symbol fonts).
#pragma once
#include <cstddef>
#include <cstdio>

#include "platform/cset.h"
#include "platform/types.h"

namespace qv {

class LSXLsiSession;
class VexilCollection;
class VexilRTItem;
struct RTRecordNode;

// ---------------------------------------------------------------------------
// Escaping (text_escape.cpp)

// Rewrites the NUL-terminated text in its own buffer of buffer_size bytes with
// &quot; &amp; &apos; &lt; &gt; for the five markup characters. Control
// characters that XML 1.0 cannot carry at all (below 0x20 except tab, line
// feed and carriage return) become "?". A character is written only while its
// position plus 6 is below buffer_size; the rest is dropped, so an entity is
// never split and the text stays NUL-terminated within its buffer.
void EscapeXmlText(char* text, size_t buffer_size);

// Rewrites the text in its own buffer as the inside of a JSON string
// (RFC 8259): \" \\ \/ \b \f \n \r \t, and \u00XX for the other bytes below
// 0x20. Characters go on while their position plus 2 is below buffer_size
// (plus 6 for a \u00XX escape); the rest is dropped, an escape is never split.
void EscapeJsonText(char* text, size_t buffer_size);

// The JSON form of one byte (the escapes of EscapeJsonText) into out: at most
// 6 bytes, no NUL. Returns its length, 0 when the byte stays as it is.
size_t JsonEscapeByte(unsigned char c, char* out);

// Writes the text to the file with the escapes of EscapeJsonText, through a
// 512-byte buffer written out whenever it holds more than 500 bytes.
void WriteJsonEscapedText(const char* text, FILE* file);

// ---------------------------------------------------------------------------
// Character sets (text_cset.cpp)

// Translates num_chars characters of text in the Notes character set cset_id
// (CSET_NULTERM: the whole NUL-terminated text) into LMBCS. At most
// output_size - 1 bytes and a NUL are written; returns the bytes written.
// When the set cannot be loaded or the text counted, the bytes are copied.
DWORD TranslateToLmbcs(LSXLsiSession* session, const char* text, DWORD num_chars, char* output,
                       DWORD output_size, WORD cset_id);

// Translates length bytes of LMBCS (CSET_NULTERM: the whole NUL-terminated
// text) into the Notes character set cset_id. NULs within the length (a
// stored text's line separators, a damaged item's bytes) are left out and
// the text around them translated; at most output_size - 1 bytes and a NUL
// are written; returns the bytes written. A plain bounded copy when the set
// cannot be loaded. reserved is passed as 0 by every caller.
DWORD TranslateFromLmbcs(LSXLsiSession* session, const char* text, DWORD length, char* output,
                         DWORD output_size, WORD cset_id, int reserved = 0);
// As TranslateFromLmbcs, for a text of exactly length bytes whatever the
// length: 65,535 is a length here too, never "NUL-terminated", so no byte
// past the text is read. For callers whose text may be that long.
DWORD TranslateFromLmbcsBytes(LSXLsiSession* session, const char* text, DWORD length,
                              char* output, DWORD output_size, WORD cset_id);

// The most text bytes one text record holds (the emitter's record limit
// less the text header).
constexpr DWORD kTextRecordTextLimit = 64382 - 8;

// The byte length of the longest leading piece of text (length bytes) of at
// most limit bytes that ends on a whole character of the platform's text
// encoding (line-break NULs count as characters). length itself when it is
// not above limit; never 0 for a non-empty text.
DWORD WholeCharacterPiece(const char* text, DWORD length, DWORD limit);

// ---------------------------------------------------------------------------
// Entities (text_entities.cpp)

// Symbol-font tables.
constexpr int kSymbolWingdings = 1;
constexpr int kSymbolWingdings2 = 2;
constexpr int kSymbolWingdings3 = 3;
constexpr int kSymbolWebdings = 4;
constexpr int kSymbolSymbol = 5;

// One glyph of a symbol font: the font's byte, its HTML 4.01 entity name (or
// null) and its numeric reference without "&" and ";" ("#x1F589", "#8704").
struct SymbolFontRow {
  BYTE byte;
  const char* name;
  const char* numeric;
};
// The rows of table 1 to 5, sorted by byte and ended by a row whose byte is 0;
// null for another table number.
const SymbolFontRow* SymbolFontTable(int table);

// The entity text (without "&" and ";") of a symbol-font character: its name
// when prefer_names is set and it has one, else its numeric reference; with
// prefer_names a blank (0x20) missing from the table gives "nbsp". Null when
// the table has no such character or the table number is not 1 to 5.
const char* SymbolCharToEntity(BYTE ch, int table, int prefer_names);

// One HTML 4.01 character entity with the LMBCS form of its character. The
// table is shared with the HTML cleaner's entity parser (names and code
// points); it is never written.
struct HtmlEntityRow {
  const char* name;
  DWORD code;          // code point; nbsp reads as an ordinary space (32)
  const char* lmbcs;   // the character in LMBCS, or null
  WORD lmbcs_size;     // bytes stored in lmbcs
};
constexpr size_t kHtmlEntityCount = 252;
extern const HtmlEntityRow gHtmlEntityTable[kHtmlEntityCount];

// The entity name of one LMBCS character (length bytes), or null. When
// numeric_ref is given it is emptied first and, on a match, receives "#%u"
// with the code point (nothing for code point 0); it needs 12 bytes. A single
// byte also matches a group-1 form 0x01 b (the group byte left out). Safe to
// call from any thread: the lookup index is built once and only read.
const char* EntityNameForLMBCS(const BYTE* lmbcs, WORD length, char* numeric_ref);

// ---------------------------------------------------------------------------
// Rich text as HTML text, text lists (text_html.cpp)

// Appends the HTML form of length bytes of LMBCS text to the NUL-terminated
// output text. Markup characters become &amp; &lt; &gt; &quot; (unless raw),
// a tab a blank, blanks "&#160;" with blanks_as_nbsp, CR and LF are dropped
// with drop_line_ends, NUL bytes leave no trace. Other characters: into the
// UTF-8 set (cset_id 171) as UTF-8 bytes; into any other set as an entity
// name, else "&#N;" of the code point ("?" below 32).
// output_size bounds the whole output text (0: the caller guarantees room);
// a character that would not fit ends the conversion.
void LmbcsToHtmlText(LSXLsiSession* session, WORD cset_id, const char* text, DWORD length,
                     char* output, int drop_line_ends, int blanks_as_nbsp, int raw,
                     size_t output_size = 0);

// The same with the argument list of the export writers and the collection
// exporter: mode (callers pass 1) and reserved (callers pass 0) come between
// the blank switch and the raw switch, the collection after it. They do not
// change the conversion.
void LmbcsToHtmlText(LSXLsiSession* session, WORD cset_id, const char* text, DWORD length,
                     char* output, int drop_line_ends, int blanks_as_nbsp, int mode, int reserved,
                     int raw, VexilCollection* collection = nullptr, size_t output_size = 0);

// NUL modes: how a NUL (the line separator of Notes text) is written.
constexpr int kNulModeNone = 0;  // the text is translated in one piece
constexpr int kNulModeLF = 1;
constexpr int kNulModeCRLF = 2;
constexpr int kNulModeBlank = 4;

// Translates length bytes of LMBCS into the session's output character set.
// *capacity gives the output size in bytes (65,342 when capacity is null)
// and receives the result length. Characters that do not translate keep their
// own bytes.
DWORD TranslateLmbcsText(LSXLsiSession* session, const char* text, DWORD length, char* output,
                         DWORD* capacity, int nul_mode);

// Joins the entries of a text list (16-bit count, then the entries) with the
// separator (";" when null) into at most capacity bytes. Returns the length
// written, or the masked status of a failed TextListGet.
DWORD JoinTextList(const void* list, char* output, const char* separator, DWORD capacity);

// The same with each entry translated from LMBCS with translate_info and
// measured with count_info; without both, as JoinTextList.
DWORD JoinTextListTranslated(const void* list, char* output, const char* separator,
                             DWORD capacity, const CSETINFO* translate_info,
                             const CSETINFO* count_info, int nul_mode);

// Writes the universal ids of a note-reference list (16-bit count, then the
// 16-byte ids) as 32 hexadecimal digits each, joined by the separator (","
// when null). output_size bounds the text (0: the caller guarantees room);
// ids that do not fit whole are left out. Returns the length written.
DWORD FormatUnidList(const void* list, char* output, const char* separator,
                     size_t output_size = 0);

// ---------------------------------------------------------------------------
// Small helpers (text_misc.cpp)

// Rewrites a Windows path as a file URL in place: "C:\Data\Out\" becomes
// "file:///C:/Data/Out". Only a path with a drive letter gets the prefix; one
// trailing backslash (else slash) goes, every backslash becomes a slash.
// path_size bounds the result (0: the caller guarantees 8 more bytes); a
// path that would not fit with its prefix keeps no prefix. scratch is the
// caller's work text of at least the path's length + 9 bytes, or null.
void PathToFileUrl(char* path, char* scratch, size_t path_size = 0);

// Whether the item's loaded rich text holds characters of multibyte LMBCS
// groups: looks at up to 50 text records (0xFF85, 0xFFE4) longer than 8
// bytes, from byte 8 to the record's end but not beyond byte 200. A
// character of more than one byte whose first byte is neither below 4 nor
// 0x14 counts as multibyte. Returns 1 at the first such character with
// first_hit, otherwise at the fifth; else 0. 0 without an item, without its
// default chunk or without loaded records.
int HasMultibyteText(VexilRTItem* item, int first_hit);
// The same test over a chain of record nodes in host form, measured with
// info (null: the platform's own set).
int HasMultibyteTextInRecords(const CSETINFO* info, const RTRecordNode* head, int first_hit);

}  // namespace qv
