// Stored (canonical) record forms: packed little-endian structures in stored
// data, the same structures with natural alignment in memory (host form).
//
// Every structure is described once, by its structure type code, in one
// descriptor table (canon_table.cpp): its fields in stored order, each with a
// name, a kind and a count. CanonSize, CanonRead and CanonWrite walk that
// descriptor; nothing is written per structure. The descriptors are also
// exposed (field names, offsets in both forms) for tools that print records.
#pragma once
#include "platform/types.h"

namespace qv {

// Structure type codes. The numbers are those of the stored format; codes
// from 0xF000 up are our own, for structures that only occur nested inside
// others (record headers, colour and length values ...) and for the second
// image header, whose fixed part is two WORDs and four DWORDs.
constexpr WORD CANON_WORD = 0;
constexpr WORD CANON_DWORD = 1;
constexpr WORD CANON_NUMBER = 2;
constexpr WORD CANON_TIMEDATE = 10;
constexpr WORD CANON_DBID = 15;
constexpr WORD CANON_OBJECT_DESCRIPTOR = 27;
constexpr WORD CANON_UNID = 28;  // UNIVERSALNOTEID
constexpr WORD CANON_VIEW_TABLE_FORMAT = 29;   // $ViewFormat: table format
constexpr WORD CANON_VIEW_COLUMN_FORMAT = 30;  // $ViewFormat: one column
constexpr WORD CANON_NOTELINK = 33;
constexpr WORD CANON_VIEW_FORMAT_HEADER = 42;  // $ViewFormat: format header
constexpr WORD CANON_FILEOBJECT = 58;
constexpr WORD CANON_CDKEYWORD = 68;
constexpr WORD CANON_CDLINK2 = 72;
constexpr WORD CANON_CDLINKEXPORT2 = 97;
constexpr WORD CANON_CDPARAGRAPH = 109;
constexpr WORD CANON_CDPABDEFINITION = 110;
constexpr WORD CANON_CDPABREFERENCE = 111;
constexpr WORD CANON_CDFIELD_PRE_36 = 112;
constexpr WORD CANON_CDTEXT = 113;
constexpr WORD CANON_CDDOCUMENT = 114;
constexpr WORD CANON_CDMETAFILE = 115;
constexpr WORD CANON_CDBITMAP = 116;
constexpr WORD CANON_CDHEADER = 117;
constexpr WORD CANON_CDFIELD = 118;
constexpr WORD CANON_CDFONTTABLE = 119;
constexpr WORD CANON_CDFACE = 120;
constexpr WORD CANON_CDBITMAPHEADER = 162;
constexpr WORD CANON_CDBITMAPSEGMENT = 163;
constexpr WORD CANON_CDGRAPHIC = 166;
constexpr WORD CANON_CDTABLEBEGIN = 176;
constexpr WORD CANON_CDTABLECELL = 177;
constexpr WORD CANON_CDTABLEEND = 178;
constexpr WORD CANON_CDSTYLENAME = 188;
constexpr WORD CANON_CDHOTSPOTBEGIN = 230;
constexpr WORD CANON_CDHOTSPOTEND = 231;
constexpr WORD CANON_CDACTION = 340;
constexpr WORD CANON_CDBEGINRECORD = 577;
constexpr WORD CANON_CDENDRECORD = 578;
constexpr WORD CANON_CDRESOURCE = 631;
constexpr WORD CANON_MIME_PART = 639;
constexpr WORD CANON_CDPRETABLEBEGIN = 640;
constexpr WORD CANON_CDCOLOR = 645;
constexpr WORD CANON_RFC822ITEMDESC = 675;
constexpr WORD CANON_COLOR_VALUE = 690;
constexpr WORD CANON_CDIMAGEHEADER = 705;
constexpr WORD CANON_CDIMAGESEGMENT = 706;
constexpr WORD CANON_CDFILEHEADER = 835;
constexpr WORD CANON_CDFILESEGMENT = 836;
// Our own codes.
constexpr WORD CANON_BSIG = 0xF000;
constexpr WORD CANON_WSIG = 0xF001;
constexpr WORD CANON_LSIG = 0xF002;
constexpr WORD CANON_FONTID = 0xF003;
constexpr WORD CANON_LENGTH_VALUE = 0xF004;
constexpr WORD CANON_RECTSIZE = 0xF005;
constexpr WORD CANON_CROPRECT = 0xF006;
constexpr WORD CANON_NFMT = 0xF007;
constexpr WORD CANON_TFMT = 0xF008;
constexpr WORD CANON_OLE_GUID = 0xF009;
constexpr WORD CANON_ELEMENTHEADER = 0xF00A;
constexpr WORD CANON_CDIMAGEHEADER2 = 0xF00B;

// Canonical (stored) size of a structure; 0 for an unknown type code.
WORD CanonSize(WORD type);
// Host (in-memory) size of a structure; 0 for an unknown type code.
WORD CanonHostSize(WORD type);
// True when the structure's host form is byte for byte its stored form (no
// padding, every field at the same offset): reading or writing it is a copy.
// False for an unknown type code.
bool CanonIsIdentity(WORD type);

// Reads count consecutive structures of the type from the stored bytes at
// *cursor into host form at host (padding bytes zeroed) and moves *cursor
// past them. An unknown type reads nothing: ERR_QV_UNKNOWN_STRUCTURE.
STATUS CanonRead(const char** cursor, WORD type, void* host, WORD count);
// Writes count host structures in stored form at *cursor and moves it on.
STATUS CanonWrite(char** cursor, WORD type, const void* host, WORD count);

// ---- Descriptors ------------------------------------------------------------

enum class CanonKind : BYTE {
  kU8,      // unsigned byte
  kChar,    // byte of text
  kU16,
  kI16,
  kU32,
  kI32,
  kF64,
  kFontId,  // FONTID: face, attributes, colour, point size in one u32
  kStruct,  // nested structure (struct_type)
};

struct CanonField {
  const char* name;
  CanonKind kind;
  WORD count;          // array length, 1 for a single value
  WORD struct_type;    // for kStruct: the nested structure's type code
  WORD canon_offset;   // from the structure's start, stored form
  WORD host_offset;    // from the structure's start, host form
  WORD canon_width;    // of one element, stored form
  WORD host_width;     // of one element, host form
};

struct CanonStruct {
  WORD type;
  const char* name;
  WORD canon_size;
  WORD host_size;
  WORD host_align;
  bool verified;       // false: a layout with gaps taken as reserved fields
  bool nested_only;    // one of our own codes for an embedded structure
  const CanonField* fields;
  WORD field_count;
};

// The descriptor of a type code, or null.
const CanonStruct* CanonGetStruct(WORD type);
// The descriptor of a structure name ("CDTEXT", "MIME_PART" ...), or null.
const CanonStruct* CanonFindStruct(const char* name);
// All descriptors, in table order.
size_t CanonStructCount();
const CanonStruct* CanonStructAt(size_t index);

// ---- Record signatures ------------------------------------------------------

// Header kinds of a stored CD record.
constexpr char CANON_HDR_BYTE = 'B';  // low byte signature, high byte length
constexpr char CANON_HDR_WORD = 'W';  // 0xFFnn, WORD length
constexpr char CANON_HDR_LONG = 'L';  // 0x00nn, DWORD length

// One row of the rich-text signature table. Signatures are in node form: the
// full word for word and long records (0xFF85, 0x0095), the low byte for
// byte records (0x0081).
struct CanonSigInfo {
  WORD signature;
  char header_kind;       // CANON_HDR_*
  WORD type;              // structure type code of the fixed part
  WORD listed_host_size;  // host size of the fixed part; 0 where none is fixed
  const char* name;       // the record's name without its SIG_CD_ prefix
};

// The row of a signature, or null for a signature outside the table.
const CanonSigInfo* CanonSignatureInfo(WORD signature);
size_t CanonSignatureCount();  // 148
const CanonSigInfo* CanonSignatureAt(size_t index);

// ---- Whole records ----------------------------------------------------------

// The header of the stored record at p (avail bytes): the node-form
// signature, the length (header included) and the header's stored size.
// False when fewer bytes than the header are available or the signature or
// length is 0.
bool CanonRecordHeader(const void* p, DWORD avail, WORD* signature, DWORD* length, WORD* header_size);

// Converts one stored record of stored_len bytes to host form: the fixed
// part through the signature's descriptor, the rest copied, the header's
// length set to the host length. A signature outside the table is copied
// unchanged. ERR_QV_CORRUPT when the record is shorter than its fixed part,
// its host length does not fit the header, or its long header's stored
// length is not stored_len (a word record built on a long header whose
// high length word is not 0: its bytes would not come back as they were,
// so it is refused rather than rewritten); ERR_QV_BUFFER_TOO_SMALL when
// host_cap is too small.
STATUS CanonRecordToHost(const void* stored, DWORD stored_len, void* host, DWORD host_cap,
                         DWORD* host_len);
// The reverse: one host record of host_len bytes to stored form.
STATUS CanonRecordToStored(const void* host, DWORD host_len, void* stored, DWORD stored_cap,
                           DWORD* stored_len);

// ---- Host forms of the item-level structures --------------------------------

struct OBJECT_DESCRIPTOR {
  WORD ObjectType;
  DWORD RRV;
};

struct FILEOBJECT {
  OBJECT_DESCRIPTOR Header;
  WORD FileNameLength;
  WORD HostType;
  WORD CompressionType;
  WORD FileAttributes;
  WORD Flags;
  DWORD FileSize;
  TIMEDATE FileCreated;
  TIMEDATE FileModified;
};

struct NOTELINK {
  TIMEDATE File;
  UNID View;
  UNID Note;
};

struct MIME_PART {
  WORD wVersion;
  DWORD dwFlags;
  BYTE cPartType;
  BYTE cSpare;
  WORD wByteCount;
  WORD wBoundaryLen;
  WORD wHeadersLen;
  WORD wSpare;
  DWORD dwSpare;
};

struct RFC822ITEMDESC {
  WORD wVersion;
  DWORD dwFlags;
  WORD wNotesNativeLen;
  WORD w822NameLen;
  WORD w822DelimLen;
  WORD w822BodyLen;
};

}  // namespace qv
