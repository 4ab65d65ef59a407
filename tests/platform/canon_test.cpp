// Stored record forms: descriptor sizes, the signature table, item-level
// structures and the stored -> host -> stored round trip over the carved
// record runs of the corpus.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/canon.h"
#include "platform/status.h"
#include "support/testing.h"

namespace qv {
namespace {

// Stored and host sizes of every structure as the public layouts give them.
struct Sizes {
  // Key for CanonFindStruct, so it has to match the descriptor's own name exactly. It also labels
  // failures through SCOPED_TRACE.
  const char* name;
  // Bytes in the packed stored form, where fields follow each other without padding.
  WORD canon;
  // Bytes in the in-memory form, with alignment padding counted. LSIG shows the difference: a WORD
  // and a DWORD take 6 bytes stored, but 8 here because two padding bytes put the DWORD at offset
  // 4.
  WORD host;
};
// The number of rows is compared with CanonStructCount, so adding a descriptor means adding a row
// here. A row whose two sizes are equal, such as BSIG with 2 and 2, describes a structure that
// needs no padding.
const Sizes kSizes[] = {
    {"BSIG", 2, 2},
    {"WSIG", 4, 4},
    {"LSIG", 6, 8},
    {"FONTID", 4, 4},
    {"LENGTH_VALUE", 12, 24},
    {"RECTSIZE", 4, 4},
    {"CROPRECT", 8, 8},
    {"NFMT", 4, 4},
    {"TFMT", 4, 4},
    {"OLE_GUID", 16, 16},
    {"ELEMENTHEADER", 20, 20},
    {"WORD", 2, 2},
    {"DWORD", 4, 4},
    {"NUMBER", 8, 8},
    {"TIMEDATE", 8, 8},
    {"DBID", 8, 8},
    {"OBJECT_DESCRIPTOR", 6, 8},
    {"UNIVERSALNOTEID", 16, 16},
    {"NOTELINK", 40, 40},
    {"FILEOBJECT", 36, 40},
    {"CDKEYWORD", 12, 12},
    {"CDLINK2", 6, 6},
    {"CDLINKEXPORT2", 44, 44},
    {"CDPARAGRAPH", 2, 2},
    {"CDPABDEFINITION", 70, 72},
    {"CDPABREFERENCE", 4, 4},
    {"CDFIELD_PRE_36", 34, 36},
    {"CDTEXT", 8, 8},
    {"CDDOCUMENT", 24, 24},
    {"CDMETAFILE", 4, 4},
    {"CDBITMAP", 4, 4},
    {"CDHEADER", 43, 48},
    {"CDFIELD", 36, 40},
    {"CDFONTTABLE", 6, 6},
    {"CDFACE", 34, 34},
    {"CDBITMAPHEADER", 38, 40},
    {"CDBITMAPSEGMENT", 18, 20},
    {"CDCOLORTABLE", 6, 8},
    {"CDPATTERNTABLE", 6, 8},
    {"CDGRAPHIC", 28, 32},
    {"CDPMMETAHEADER", 22, 28},
    {"CDWINMETAHEADER", 22, 28},
    {"CDMACMETAHEADER", 16, 20},
    {"CDCGMMETA", 16, 20},
    {"CDPMMETASEG", 10, 12},
    {"CDWINMETASEG", 10, 12},
    {"CDMACMETASEG", 10, 12},
    {"CDDDEBEGIN", 288, 288},
    {"CDDDEEND", 8, 8},
    {"CDTABLEBEGIN", 14, 14},
    {"CDTABLECELL", 18, 18},
    {"CDTABLEEND", 6, 8},
    {"CDSTYLENAME", 44, 48},
    {"CDOLEBEGIN", 18, 20},
    {"CDOLEEND", 8, 8},
    {"CDHOTSPOTBEGIN", 12, 16},
    {"CDHOTSPOTEND", 2, 2},
    {"CDBUTTON", 16, 16},
    {"CDBAR", 12, 12},
    {"CDACTION", 22, 24},
    {"CDEXTFIELD", 20, 20},
    {"CDLAYOUT", 28, 28},
    {"CDLAYOUTTEXT", 42, 44},
    {"CDLAYOUTEND", 18, 18},
    {"CDLAYOUTFIELD", 42, 44},
    {"CDDOCAUTOLAUNCH", 50, 52},
    {"CDPABHIDE", 14, 14},
    {"CDPABFORMULAREF", 6, 6},
    {"CDACTIONBAR", 28, 28},
    {"CDOLEOBJ_INFO", 48, 48},
    {"CDLAYOUTGRAPHIC", 42, 44},
    {"CDLAYOUTBUTTON", 42, 44},
    {"CDLSOBJECT", 12, 12},
    {"CDHTMLHEADER", 6, 6},
    {"CDHTMLSEGMENT", 6, 6},
    {"CDTEXTEFFECT", 8, 8},
    {"CDSTORAGELINK", 24, 24},
    {"CDTRANSPARENTTABLE", 10, 12},
    {"CDALTERNATEBEGIN", 16, 20},
    {"CDALTERNATEEND", 6, 8},
    {"CDOLERTMARKER", 8, 8},
    {"CDANCHOR", 10, 12},
    {"CDHRULE", 16, 16},
    {"CDALTTEXT", 12, 12},
    {"CDHTMLBEGIN", 8, 8},
    {"CDHTMLEND", 8, 8},
    {"CDHTMLFORMULA", 12, 12},
    {"CDBEGINRECORD", 6, 6},
    {"CDENDRECORD", 6, 6},
    {"CDVERTICALALIGN", 4, 4},
    {"CDFLOAT", 4, 4},
    {"CDTIMERINFO", 14, 16},
    {"CDTABLEROWHEIGHT", 4, 4},
    {"CDTABLELABEL", 140, 140},
    {"CDTRANSITION", 14, 14},
    {"CDPLACEHOLDER", 62, 64},
    {"CDEMBEDDEDVIEW", 32, 32},
    {"CDEMBEDDEDOUTLINE", 270, 272},
    {"CDREGIONBEGIN", 46, 46},
    {"CDREGIONEND", 42, 42},
    {"CDCELLBACKGROUNDDATA", 10, 12},
    {"CDFRAMESETHEADER", 24, 24},
    {"CDFRAMESET", 50, 52},
    {"CDFRAME", 36, 40},
    {"CDTARGET", 12, 12},
    {"CDRESOURCE", 26, 28},
    {"CDMAPELEMENT", 34, 36},
    {"CDAREAELEMENT", 30, 32},
    {"CDEMBEDDEDCTL", 36, 36},
    {"CDEVENT", 32, 32},
    {"MIME_PART", 20, 24},
    {"CDPRETABLEBEGIN", 44, 48},
    {"CDCOLOR", 8, 8},
    {"CDBORDERINFO", 58, 60},
    {"CDEXT2FIELD", 80, 88},
    {"CDEMBEDDEDSCHEDCTL", 116, 116},
    {"RFC822ITEMDESC", 14, 16},
    {"COLOR_VALUE", 6, 6},
    {"CDBLOBPART", 18, 18},
    {"CDIMAGEHEADER", 28, 32},
    {"CDIMAGESEGMENT", 10, 12},
    {"CDIDNAME", 26, 26},
    {"CDACTIONBAREXT", 108, 120},
    {"CDLINKCOLORS", 42, 44},
    {"CDCAPTION", 28, 32},
    {"CDFIELDHINT", 14, 16},
    {"CDINLINE", 26, 28},
    {"CDTEXTPROPERTIESTABLE", 6, 6},
    {"CDSPANRECORD", 6, 8},
    {"CDDECSFIELD", 28, 28},
    {"CDLAYER", 18, 20},
    {"CDPOSITIONING", 72, 120},
    {"CDBOXSIZE", 90, 168},
    {"CDEMBEDDEDEDITCTL", 64, 64},
    {"CDEMBEDDEDSCHEDCTLEXTRA", 158, 160},
    {"CDBACKGROUNDPROPERTIES", 44, 72},
    {"CDTEXTPROPERTY", 156, 156},
    {"CDDATAFLAGS", 10, 12},
    {"CDFILEHEADER", 24, 28},
    {"CDFILESEGMENT", 18, 20},
    {"CDEVENTENTRY", 16, 16},
    {"CDACTIONEXT", 28, 28},
    {"CDEMBEDDEDCALCTL", 62, 64},
    {"CDTABLEDATAEXTENSION", 48, 48},
    {"CDLARGEPARAGRAPH", 16, 16},
    {"CDIGNORE", 32, 32},
    {"CDEMBEDEXTRAINFO", 30, 32},
    {"CDIMAGEHEADER2", 20, 20},
    // The view design ($ViewFormat) is our own layout (platform/view.h).
    {"VIEW_FORMAT_HEADER", 2, 2},
    {"VIEW_TABLE_FORMAT", 6, 6},
    {"VIEW_COLUMN_FORMAT", 18, 20},
    // So is the header-cell marker's fixed part, as the renderer reads it.
    {"HEADERCELLMARKER", 12, 12},
    // And the Windows metafile header inside a metafile segment's data.
    {"METAHEADER", 18, 24},
};

// Looks each row up by name, then reaches the same descriptor again through its type, so the name
// index, the type index and the sizes are held to one another.
TEST(Canon, DescriptorSizesMatchThePublicLayouts) {
  // The loop below only proves that listed names exist. This count catches the opposite case, a
  // descriptor that was added without a row.
  EXPECT_EQ(CanonStructCount(), std::size(kSizes));
  for (const Sizes& s : kSizes) {
    SCOPED_TRACE(s.name);
    const CanonStruct* st = CanonFindStruct(s.name);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->canon_size, s.canon);
    EXPECT_EQ(st->host_size, s.host);
    EXPECT_EQ(CanonSize(st->type), s.canon);
    // Compares pointers, not contents: lookup by type must return the very descriptor that lookup
    // by name returned, so two descriptors cannot share a type unnoticed.
    EXPECT_EQ(CanonGetStruct(st->type), st);
    // Fields are in stored order, packed in stored form.
    WORD next = 0;
    // Walks the fields with a running offset. In CDBOXSIZE the first field takes 2 stored bytes,
    // so the second must start at 2; a gap, an overlap or a swapped pair makes an offset differ
    // from the total.
    for (WORD i = 0; i < st->field_count; ++i) {
      EXPECT_EQ(st->fields[i].canon_offset, next) << st->fields[i].name;
      // The product is computed as int, hence the cast back to WORD. Arrays count in full: width
      // times count.
      next = static_cast<WORD>(next + st->fields[i].canon_width * st->fields[i].count);
    }
    // The running total must end exactly at the stored size, which shows that the fields leave no
    // stored bytes uncovered at the end.
    EXPECT_EQ(next, s.canon);
  }
}

// Ties the signature table to the structure table: each entry must be found by its signature,
// point at an existing descriptor and agree with that descriptor's host size.
TEST(Canon, HostSizeOfEverySignatureEqualsTheListedSize) {
  // An ASSERT because the later total of 146 compared entries depends on this number. Both change
  // when a signature is added.
  ASSERT_EQ(CanonSignatureCount(), 148u);
  int compared = 0;
  for (size_t i = 0; i < CanonSignatureCount(); ++i) {
    const CanonSigInfo* sig = CanonSignatureAt(i);
    SCOPED_TRACE(sig->name);
    // Pointer equality also proves the signatures distinct: if two entries shared one, the lookup
    // would return the same entry for both and one of them would fail here.
    EXPECT_EQ(CanonSignatureInfo(sig->signature), sig);
    const CanonStruct* st = CanonGetStruct(sig->type);
    ASSERT_NE(st, nullptr);
    if (sig->listed_host_size == 0) {
      // Metafile and bitmap: no fixed size is listed and their layout is
      // unknown, so their records are carried as they are.
      EXPECT_FALSE(st->verified);
      EXPECT_EQ(st->host_size, st->canon_size);
      // Leaves before the compared counter is raised, which is why the total at the end is lower
      // than the table's count.
      continue;
    }
    EXPECT_EQ(st->host_size, sig->listed_host_size);
    ++compared;
    // The header kind agrees with the signature's form.
    if (sig->signature >= 0xFF00) {
      // Stored words are little-endian, so a record starting 85 FF has signature 0xFF85. The 0xFF
      // in the high byte marks a WORD length behind the signature.
      EXPECT_EQ(sig->header_kind, CANON_HDR_WORD);
    } else {
      // Below 0xFF00 the second byte tells the two forms apart: A5 06 is a byte header whose
      // length is 6, while 61 00 opens a long header whose length is the DWORD that follows.
      EXPECT_TRUE(sig->header_kind == CANON_HDR_BYTE || sig->header_kind == CANON_HDR_LONG);
    }
  }
  // 148 entries less the two without a listed size. It keeps the loop from passing with more
  // entries skipped than expected.
  EXPECT_EQ(compared, 146);
  // A signature the table lacks gives a null pointer. The record length test uses the same 0xFF53
  // as its unknown record.
  EXPECT_EQ(CanonSignatureInfo(0xFF53), nullptr);
}

// Checks the descriptors against the compiler's own view, sizeof and offsetof, because CanonRead
// fills real C structures through these offsets. A mismatch would put values into the wrong
// members.
TEST(Canon, ItemStructuresMatchTheirHostForms) {
  struct Case {
    WORD type;
    size_t size;
    // Holds selected members, not the full layout. An empty map, as for TIMEDATE and UNID, means
    // that just the size is compared.
    std::map<std::string, size_t> offsets;
  };
  const Case cases[] = {
      {CANON_MIME_PART, sizeof(MIME_PART),
       {{"wVersion", offsetof(MIME_PART, wVersion)}, {"dwFlags", offsetof(MIME_PART, dwFlags)},
        {"wByteCount", offsetof(MIME_PART, wByteCount)}, {"wHeadersLen", offsetof(MIME_PART, wHeadersLen)},
        {"dwSpare", offsetof(MIME_PART, dwSpare)}}},
      {CANON_FILEOBJECT, sizeof(FILEOBJECT),
       {{"FileNameLength", offsetof(FILEOBJECT, FileNameLength)}, {"FileSize", offsetof(FILEOBJECT, FileSize)},
        {"FileModified", offsetof(FILEOBJECT, FileModified)}}},
      {CANON_NOTELINK, sizeof(NOTELINK), {{"View", offsetof(NOTELINK, View)}, {"Note", offsetof(NOTELINK, Note)}}},
      {CANON_RFC822ITEMDESC, sizeof(RFC822ITEMDESC), {{"w822BodyLen", offsetof(RFC822ITEMDESC, w822BodyLen)}}},
      {CANON_TIMEDATE, sizeof(TIMEDATE), {}},
      {CANON_UNID, sizeof(UNID), {}},
  };
  for (const Case& c : cases) {
    const CanonStruct* st = CanonGetStruct(c.type);
    ASSERT_NE(st, nullptr) << c.type;
    SCOPED_TRACE(st->name);
    EXPECT_EQ(st->host_size, c.size);
    for (const auto& [name, off] : c.offsets) {
      // Without this flag a field missing from the descriptor, or named differently, would match
      // nothing and the offset check would be skipped silently.
      bool found = false;
      for (WORD i = 0; i < st->field_count; ++i) {
        // The map key is a std::string, so this compares the characters and not the addresses of
        // two C strings.
        if (name == st->fields[i].name) {
          EXPECT_EQ(st->fields[i].host_offset, off) << name;
          found = true;
        }
      }
      EXPECT_TRUE(found) << name;
    }
  }
}

// Reads a header and two words one after another through a single cursor, writes them back the
// same way and expects the original 24 bytes. Each call must advance by the stored size, or the
// next one starts at the wrong byte.
TEST(Canon, ReadAndWriteMovePastTheStoredForm) {
  // A MIME part header as stored (version 2, headers flag, body part,
  // 18,202 bytes, 87 bytes of headers) and two WORDs behind it.
  const unsigned char stored[] = {0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x1A, 0x47, 0x00, 0x00,
                                  0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x78, 0x56};
  const char* cursor = reinterpret_cast<const char*>(stored);
  MIME_PART part;
  // Fills the structure with a non-zero pattern first, so the padding check below can tell bytes
  // that were cleared from bytes that were left alone.
  std::memset(&part, 0xEE, sizeof part);
  ASSERT_EQ(CanonRead(&cursor, CANON_MIME_PART, &part, 1), NOERROR);
  // The cursor moves by the 20 stored bytes, not by the 24 bytes that the structure takes in
  // memory.
  EXPECT_EQ(cursor, reinterpret_cast<const char*>(stored) + 20);
  EXPECT_EQ(part.wVersion, 2);
  EXPECT_EQ(part.dwFlags, 2u);
  EXPECT_EQ(part.cPartType, 2);
  // The stored bytes 1A 47 are low byte first: 0x471A is 18,202.
  EXPECT_EQ(part.wByteCount, 18202);
  EXPECT_EQ(part.wHeadersLen, 87);
  // Host padding is zeroed, not left as it was.
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(&part);
  // Bytes 2 and 3 lie between the WORD wVersion and the DWORD dwFlags, which is aligned to offset
  // 4.
  EXPECT_EQ(raw[2], 0);
  EXPECT_EQ(raw[3], 0);
  WORD words[2] = {};
  // Continues at the cursor left by the header read; the last argument is an element count, so two
  // words are taken.
  ASSERT_EQ(CanonRead(&cursor, CANON_WORD, words, 2), NOERROR);
  EXPECT_EQ(words[0], 0x1234);
  EXPECT_EQ(words[1], 0x5678);

  char out[24] = {};
  char* w = out;
  ASSERT_EQ(CanonWrite(&w, CANON_MIME_PART, &part, 1), NOERROR);
  ASSERT_EQ(CanonWrite(&w, CANON_WORD, words, 2), NOERROR);
  // 20 bytes for the header and 4 for the two words: the write cursor also advances by stored
  // sizes.
  EXPECT_EQ(w, out + 24);
  EXPECT_EQ(std::memcmp(out, stored, 24), 0);

  char dummy[4];
  cursor = reinterpret_cast<const char*>(stored);
  // An unknown type must fail without moving the cursor, so a caller can still tell where the data
  // it could not read begins.
  EXPECT_EQ(CanonRead(&cursor, 0x7777, dummy, 1), ERR_QV_UNKNOWN_STRUCTURE);
  EXPECT_EQ(cursor, reinterpret_cast<const char*>(stored));
  // Zero is the answer for an unknown type, so a caller that adds up sizes has to check for it.
  EXPECT_EQ(CanonSize(0x7777), 0);
}

TEST(Canon, LengthValueSitsAtItsNaturalAlignment) {
  // CDBOXSIZE: a byte header, then LENGTH_VALUEs whose doubles are 8-aligned.
  const CanonStruct* box = CanonGetStruct(810);
  ASSERT_NE(box, nullptr);
  // The same field sits at 8 in memory and at 2 when stored: the two header bytes are followed by
  // six bytes of padding.
  EXPECT_EQ(box->fields[1].host_offset, 8);
  EXPECT_EQ(box->fields[1].canon_offset, 2);
  std::vector<unsigned char> stored(90, 0);
  stored[0] = 0x6A;
  // In a byte header the length is the second byte, here the full stored size of 90.
  stored[1] = 90;
  double width = 2.5;
  // Copied with memcpy because offset 4 is not aligned for a double. The first 2 skips the record
  // header, the second skips the two bytes in front of Length inside LENGTH_VALUE.
  std::memcpy(&stored[2 + 2], &width, 8);  // Width.Length
  stored[2 + 10] = 3;                      // Width.Units
  std::vector<unsigned char> host(box->host_size);
  const char* cursor = reinterpret_cast<const char*>(stored.data());
  ASSERT_EQ(CanonRead(&cursor, 810, host.data(), 1), NOERROR);
  double got = 0;
  // In memory the LENGTH_VALUE starts at 8 and its double lies 8 bytes further in, at 16. Units
  // follows the double at 8 + 16 = 24.
  std::memcpy(&got, &host[8 + 8], 8);
  EXPECT_EQ(got, 2.5);
  EXPECT_EQ(host[8 + 16], 3);
}

// Converting a record must also rewrite the length in its header, since the host form can be
// longer. Each case converts to host form, reads the length where that header form keeps it, and
// converts back to identical bytes.
TEST(Canon, RecordLengthFollowsTheHeaderForm) {
  struct Case {
    const char* what;
    std::vector<unsigned char> stored;
    DWORD host_len;
    size_t len_at;  // where the host length is found
    // Bytes that the length takes in the host header: 1 for a byte header, 2 for a word header, 4
    // for a long one.
    size_t len_width;
  };
  const Case cases[] = {
      // CDTEXT: 8 bytes in both forms, the text follows unchanged.
      {"text", {0x85, 0xFF, 0x0C, 0x00, 0x01, 0x00, 0x00, 0x0A, 'a', 'b', 'c', 'd'}, 12, 2, 2},
      // CDTABLEEND: byte header, 6 stored, 8 host.
      {"table end", {0xA5, 0x06, 0x00, 0x00, 0x00, 0x00}, 8, 1, 1},
      // CDFILEHEADER: long header, 24 stored, 28 host.
      {"file header", std::vector<unsigned char>{0x61, 0x00, 24, 0, 0, 0, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 28, 4, 4},
      // Unknown signature: copied.
      {"unknown", {0x53, 0xFF, 0x06, 0x00, 0x11, 0x22}, 6, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Eight bytes more than needed, so the reported length has to come from the record and not
    // from the buffer's size.
    std::vector<unsigned char> host(c.host_len + 8, 0xCC);
    DWORD hl = 0;
    ASSERT_EQ(CanonRecordToHost(c.stored.data(), static_cast<DWORD>(c.stored.size()), host.data(),
                                static_cast<DWORD>(host.size()), &hl),
              NOERROR);
    EXPECT_EQ(hl, c.host_len);
    // Zeroed first because one or two bytes may be copied in. On a little-endian host they land in
    // the low end and the rest stays zero.
    DWORD in_header = 0;
    std::memcpy(&in_header, &host[c.len_at], c.len_width);
    EXPECT_EQ(in_header, c.host_len);
    std::vector<unsigned char> back(c.stored.size(), 0xCC);
    DWORD sl = 0;
    ASSERT_EQ(CanonRecordToStored(host.data(), hl, back.data(), static_cast<DWORD>(back.size()), &sl), NOERROR);
    EXPECT_EQ(back, c.stored);
    // A host buffer one byte short is refused, not overrun.
    EXPECT_EQ(CanonRecordToHost(c.stored.data(), static_cast<DWORD>(c.stored.size()), host.data(), hl - 1, &hl),
              ERR_QV_BUFFER_TOO_SMALL);
  }
  // A record shorter than its fixed part.
  const unsigned char short_file[] = {0x61, 0x00, 10, 0, 0, 0, 0, 0, 0, 0};
  unsigned char host[64];
  DWORD hl = 0;
  // The header's length of 10 agrees with the 10 bytes passed, so the refusal comes from the 24
  // bytes that the fixed part needs.
  EXPECT_EQ(CanonRecordToHost(short_file, sizeof short_file, host, sizeof host, &hl), ERR_QV_CORRUPT);
}

// The length a long header claims must equal the byte count the caller passes. Two agreeing
// records are accepted and returned unchanged, three disagreeing ones are refused.
TEST(Canon, ALongHeaderWhoseLengthDisagreesIsRefusedNotRewritten) {
  // An action record: a word record (0xFFBE) whose structure opens with a
  // long header, so its WORD length is followed by a high word; and a file
  // header (long header, 24 stored bytes).
  std::vector<unsigned char> action(24, 0);
  action[0] = 0xBE;
  action[1] = 0xFF;
  action[2] = 24;
  action[6] = 1;
  const std::vector<unsigned char> file = {0x61, 0x00, 24, 0, 0, 0, 3, 0, 1, 0, 0, 0,
                                           1,    0,    0,  0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    std::vector<unsigned char> stored;
    STATUS expected;
  };
  std::vector<Case> cases = {{"an action record whose high word is 0", action, NOERROR},
                             {"a file header of its length", file, NOERROR}};
  Case high = {"an action record whose high word is 2 (found in real mail)", action, ERR_QV_CORRUPT};
  // Read as a DWORD, the length at offset 2 becomes 0x00020018, or 131,096, although the WORD
  // length alone still says 24.
  high.stored[4] = 0x02;
  cases.push_back(high);
  Case longer = {"a file header that claims more than its bytes", file, ERR_QV_CORRUPT};
  longer.stored[2] = 30;
  cases.push_back(longer);
  Case shorter = {"a file header that claims fewer than its bytes", file, ERR_QV_CORRUPT};
  // 22 disagrees with the 24 bytes passed and is also below the fixed part of a file header.
  shorter.stored[2] = 22;
  cases.push_back(shorter);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> host(64, 0xCC);
    DWORD hl = 0;
    ASSERT_EQ(CanonRecordToHost(c.stored.data(), static_cast<DWORD>(c.stored.size()), host.data(),
                                static_cast<DWORD>(host.size()), &hl),
              c.expected);
    if (c.expected != NOERROR) {
      // On refusal the reported length must be 0, so a caller that ignores the status finds
      // nothing to process.
      EXPECT_EQ(hl, 0u);
      continue;
    }
    std::vector<unsigned char> back(c.stored.size(), 0xCC);
    DWORD sl = 0;
    ASSERT_EQ(CanonRecordToStored(host.data(), hl, back.data(), static_cast<DWORD>(back.size()), &sl), NOERROR);
    EXPECT_EQ(back, c.stored);
  }
}

TEST(Canon, CarvedRecordRunsRoundTripByteForByte) {
  std::vector<testing::CorpusRichTextItem> runs;
  for (testing::CorpusRichTextItem& item : testing::CorpusRichText())
    if (item.origin.ends_with(".cd")) runs.push_back(std::move(item));
  // Without the corpus the test is reported as skipped, because the fixed totals at the end could
  // not be met.
  if (runs.empty()) GTEST_SKIP() << "corpus absent";
  size_t files = 0, records = 0;
  std::vector<char> host(70000), back(70000);
  for (const testing::CorpusRichTextItem& entry : runs) {
    ++files;
    const std::string& run = entry.bytes;
    size_t pos = 0;
    // Needs at least the two bytes of a signature. It also ends the loop when the step below
    // carries pos past the end after an odd last record.
    while (pos + 2 <= run.size()) {
      WORD sig = 0, hdr = 0;
      DWORD len = 0;
      // Gets just the bytes that remain, so the header reader can judge the record against the end
      // of the run. An ASSERT, because without a length there is no way to find the next record.
      ASSERT_TRUE(CanonRecordHeader(run.data() + pos, static_cast<DWORD>(run.size() - pos), &sig, &len, &hdr))
          << entry.origin << " at " << pos;
      ASSERT_LE(pos + len, run.size()) << entry.origin << " at " << pos;
      DWORD hl = 0, sl = 0;
      ASSERT_EQ(CanonRecordToHost(run.data() + pos, len, host.data(), static_cast<DWORD>(host.size()), &hl), NOERROR)
          << std::hex << sig;
      ASSERT_EQ(CanonRecordToStored(host.data(), hl, back.data(), static_cast<DWORD>(back.size()), &sl), NOERROR);
      ASSERT_EQ(sl, len);
      // The lengths were compared just before, so comparing len bytes covers the whole record,
      // including any variable data behind the fixed part.
      ASSERT_EQ(std::memcmp(back.data(), run.data() + pos, len), 0) << entry.origin << " record at " << pos;
      ++records;
      // Records start at even offsets: one of 43 bytes is followed by a pad byte and the next
      // begins 44 further on. The pad is outside len and so is not compared.
      pos += len + (len & 1);
    }
  }
  // Both totals are fixed to the present corpus and must be updated with it. They show that no run
  // ended early.
  EXPECT_EQ(files, 12u);
  EXPECT_EQ(records, 28000u);
}

}  // namespace
}  // namespace qv
