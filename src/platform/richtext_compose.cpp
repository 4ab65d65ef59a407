// Rich-text compositions: a buffer of stored records that text is added to
// (and notes are rendered into, richtext_render.cpp), written into its note
// as a rich-text item on close.
#include "platform/cdrecord.h"
#include "platform/cset.h"
#include "platform/handles.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/nsf_internal.h"
#include "platform/richtext_internal.h"
#include "platform/status.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>

namespace qv {
namespace richtext {
namespace {

// Builds rich text in memory as a run of stored records and turns it into note items on close. A
// Composition sits behind a handle; its buffer begins with one paragraph definition, and added
// text is converted to LMBCS and appended as paragraph and text records, with paragraph_open
// telling whether text needs a new paragraph first. Closing cuts the buffer between records,
// appends the new items, then deletes the old ones and frees the handle. A failed close keeps the
// handle and buffer, so the caller still has to discard them. The font helpers convert between a
// note's "$Fonts" value and a list of faces.
constexpr HandleKind kHandleComposition = 56;


// The composition's own paragraph definition.
constexpr WORD kOwnPab = 1;
constexpr WORD kOwnLeftMargin = 1440;  // twips: one inch
constexpr WORD kOwnTabStop = 720;      // twips: half an inch
// Face 1 (sans serif), no attributes, colour 0, 10 points.
constexpr DWORD kDefaultFont = (10u << 24) | 1u;
// Bytes of text in one text record: well inside the record's 16-bit length.
constexpr std::size_t kTextRunLimit = 32000;

std::atomic<int> g_fail_close_after{-1};

// Registered as the kind's release function: once HandleAlloc has succeeded the handle table owns
// the Composition, and nothing else here deletes it.
void ReleaseComposition(void* object) { delete static_cast<Composition*>(object); }

// Has to run before the first HandleAlloc of this kind; call_once lets several threads open their
// first composition at the same time.
void RegisterKind() {
  static std::once_flag once;
  std::call_once(once, [] { HandleRegisterKind(kHandleComposition, ReleaseComposition); });
}

// The bytes of text that end on a whole character, at most limit.
std::size_t WholeCharacters(const char* text, std::size_t length, std::size_t limit) {
  // Text that fits is taken whole, with no look at where its last character ends.
  if (length <= limit) return length;
  DWORD chars = 0;
  // Counts the characters in the first limit bytes, then measures how many bytes that many
  // characters take. If the count includes a two-byte character starting at offset 31,999, the
  // measure is 32,001 for a limit of 32,000, so one character fewer is taken: 31,999 bytes.
  if (CsetCountChars(CsetGetNative(), text, static_cast<DWORD>(limit), &chars) != NOERROR || chars == 0)
    return limit;
  DWORD bytes = 0;
  CsetBytesForChars(CsetGetNative(), text, chars, &bytes);
  if (bytes > limit && chars > 1) CsetBytesForChars(CsetGetNative(), text, chars - 1, &bytes);
  // Falling back to limit keeps the result between 1 and limit, so the loop in AppendText moves
  // forward on each turn even when the text cannot be measured.
  return bytes == 0 || bytes > limit ? limit : bytes;
}

// The items named name of the note, in order.
std::vector<BLOCKID> ItemsNamed(NOTEHANDLE note, const char* name) {
  std::vector<BLOCKID> items;
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  // The item found last is passed back in as the place to go on from. Any status but NOERROR ends
  // the walk, so a note without the item gives an empty list.
  STATUS s = NSFItemInfo(note, name, 0, &item, &type, &value, &length);
  while (s == NOERROR) {
    items.push_back(item);
    s = NSFItemInfoNext(note, item, name, 0, &item, &type, &value, &length);
  }
  return items;
}

// Appends one stored value (type word first) as a new item; made receives it.
STATUS AppendValue(NOTEHANDLE note, const char* name, WORD type, const BYTE* bytes, DWORD length,
                   BLOCKID* made) {
  // The two extra bytes hold the type word that precedes the data in the block; bytes itself must
  // come without it.
  if (length + 2 > kMaxMemSize) return ERR_QV_TOO_LARGE;
  DHANDLE block = NULLHANDLE;
  STATUS s = OSMemAlloc(MEM_SHARE, length + 2, &block);
  if (s != NOERROR) return s;
  auto* p = static_cast<BYTE*>(MemLock(block));
  if (p == nullptr) {
    MemFree(block);
    return ERR_QV_NO_MEMORY;
  }
  cdrec::PutWord(p, type);
  if (length > 0) std::memcpy(p + 2, bytes, length);
  MemUnlock(block);
  // The block is freed here only when the append fails; after a success it is in use as the note's
  // item.
  s = ItemAppendBlock(note, 0, name, 0, BLOCKID{block, 0}, length + 2, made);
  if (s != NOERROR) MemFree(block);
  return s;
}

// Where each item of the composition ends: records are cut between records
// so that no item passes the limit (a longer record makes an item alone).
std::vector<std::size_t> ItemEnds(const std::vector<BYTE>& records) {
  // start is where the current item begins, at the record being looked at. Records of 30,000,
  // 8,000 and 5,000 bytes give the ends 38,000 and 43,000: the third would bring the first item to
  // 43,000, over the limit of 40,000.
  std::vector<std::size_t> ends;
  std::size_t start = 0, at = 0;
  while (at < records.size()) {
    WORD sig = 0;
    DWORD len = 0;
    WORD hdr = 0;
    // A header that cannot be read stops the cutting; the bytes from start onwards then form the
    // last item.
    if (!CanonRecordHeader(records.data() + at, static_cast<DWORD>(records.size() - at), &sig, &len,
                           &hdr))
      break;
    const std::size_t next = at + len + (len & 1);
    // Without at > start, a record that is over the limit by itself would first produce an empty
    // item.
    if (at > start && next - start > RICHTEXT_ITEM_LIMIT) {
      ends.push_back(at);
      start = at;
    }
    at = next;
  }
  if (records.size() > start) ends.push_back(records.size());
  return ends;
}

}  // namespace

// The pointer stays the handle table's: callers test it for null and must not delete it or use it
// after HandleFree.
Composition* GetComposition(DHANDLE handle) {
  return static_cast<Composition*>(HandleLookup(handle, kHandleComposition));
}

// Puts the definition ahead of the paragraphs that refer to it by kOwnPab. Both margins are equal,
// so first lines are not indented.
STATUS StartRecords(Composition* c) {
  cdrec::HostRecord r(kSigPabDefinition, &c->scratch);
  r.Set("PABID", kOwnPab);
  r.Set("LeftMargin", kOwnLeftMargin);
  r.Set("FirstLineLeftMargin", kOwnLeftMargin);
  r.Set("Tabs", 1);
  r.Set("Tab", kOwnTabStop, 0);
  return r.AppendStored(&c->records);
}

// Starts a new paragraph even when one is open; callers decide whether that is wanted. The flag is
// set only after both records are in.
STATUS OpenParagraph(Composition* c) {
  cdrec::HostRecord p(kSigParagraph, &c->scratch);
  STATUS s = p.AppendStored(&c->records);
  if (s != NOERROR) return s;
  cdrec::HostRecord r(kSigPabReference, &c->scratch);
  r.Set("PABID", kOwnPab);
  s = r.AppendStored(&c->records);
  if (s == NOERROR) c->paragraph_open = true;
  return s;
}

// Expects text already in LMBCS. 70,000 bytes of ASCII become records of 32,000, 32,000 and 6,000
// bytes. A length of 0 would still write one empty record, which AddPiece prevents for its
// callers.
STATUS AppendText(Composition* c, DWORD font, const char* text, std::size_t length) {
  if (!c->paragraph_open) {
    STATUS s = OpenParagraph(c);
    if (s != NOERROR) return s;
  }
  static const cdrec::FieldPlace kFontId = cdrec::FindField(cdrec::StructOfSignature(kSigText), "FontID");
  if (font == RICHTEXT_DEFAULT_FONT) font = kDefaultFont;
  do {
    const std::size_t run = WholeCharacters(text, length, kTextRunLimit);
    cdrec::HostRecord r(kSigText, &c->scratch);
    r.Set(kFontId, font);
    r.Append(text, run);
    STATUS s = r.AppendStored(&c->records);
    if (s != NOERROR) return s;
    text += run;
    length -= run;
  } while (length > 0);
  return NOERROR;
}

// Reads the first "$Fonts" item only; a missing, non-composite or too short one gives an empty
// list.
std::vector<Face> ReadFonts(NOTEHANDLE note) {
  std::vector<Face> faces;
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  if (NSFItemInfo(note, "$Fonts", 0, &item, &type, &value, &length) != NOERROR ||
      type != TYPE_COMPOSITE || length < 2)
    return faces;
  const auto* p = static_cast<const BYTE*>(MemLock(value));
  if (p == nullptr) return faces;
  static const cdrec::FieldPlace kFonts = cdrec::FindField(CANON_CDFONTTABLE, "Fonts");
  static const cdrec::FieldPlace kFace = cdrec::FindField(CANON_CDFACE, "Face");
  static const cdrec::FieldPlace kFamily = cdrec::FindField(CANON_CDFACE, "Family");
  static const cdrec::FieldPlace kName = cdrec::FindField(CANON_CDFACE, "Name");
  const DWORD fixed = CanonSize(CANON_CDFONTTABLE), face_size = CanonSize(CANON_CDFACE);
  // Offsets count from the start of the value, so the records begin after the two-byte type word.
  DWORD at = 2;
  while (at < length) {
    WORD sig = 0, hdr = 0;
    DWORD len = 0;
    if (!CanonRecordHeader(p + at, length - at, &sig, &len, &hdr) || len > length - at) break;
    if (sig == kSigFontTable && len >= fixed) {
      const DWORD count = static_cast<DWORD>(cdrec::GetStored(p + at, len, kFonts));
      // The stored count is not relied on alone: a count of 5 in a record with room for 3 faces
      // gives 3.
      for (DWORD i = 0; i < count && fixed + (i + 1) * face_size <= len; ++i) {
        const BYTE* f = p + at + fixed + i * face_size;
        Face face;
        face.id = static_cast<BYTE>(cdrec::GetStored(f, face_size, kFace));
        face.family = static_cast<BYTE>(cdrec::GetStored(f, face_size, kFamily));
        const char* name = reinterpret_cast<const char*>(f + kName.canon_offset);
        // The name may fill its field without a NUL, hence strnlen. It is copied, so the faces
        // outlive the unlock below.
        face.name.assign(name, strnlen(name, kName.count));
        faces.push_back(std::move(face));
      }
    }
    at += len + (len & 1);
  }
  MemUnlock(value);
  return faces;
}

// Gives the type word followed by one font table record with the faces behind its fixed part. The
// table starts zeroed and at most count - 1 name bytes are copied, so each name keeps a closing
// NUL.
std::vector<BYTE> FontsValue(const std::vector<Face>& faces) {
  static const cdrec::FieldPlace kName = cdrec::FindField(CANON_CDFACE, "Name");
  static const cdrec::FieldPlace kFace = cdrec::FindField(CANON_CDFACE, "Face");
  static const cdrec::FieldPlace kFamily = cdrec::FindField(CANON_CDFACE, "Family");
  const DWORD face_size = CanonSize(CANON_CDFACE);
  std::vector<BYTE> table(faces.size() * face_size, 0);
  for (std::size_t i = 0; i < faces.size(); ++i) {
    BYTE* f = table.data() + i * face_size;
    cdrec::SetStored(f, face_size, kFace, faces[i].id);
    cdrec::SetStored(f, face_size, kFamily, faces[i].family);
    std::memcpy(f + kName.canon_offset, faces[i].name.data(),
                std::min<std::size_t>(faces[i].name.size(), kName.count - 1u));
  }
  std::vector<BYTE> scratch, value(2, 0);
  cdrec::PutWord(value.data(), TYPE_COMPOSITE);
  cdrec::HostRecord r(kSigFontTable, &scratch);
  r.Set("Fonts", faces.size());
  r.Append(table.data(), table.size());
  r.AppendStored(&value);
  return value;
}

}  // namespace richtext

using richtext::Composition;

// Only the note's handle is kept, so the note must still be open when the composition is closed.
// Until HandleAlloc succeeds the Composition belongs to this function, which is why both failure
// paths delete it.
STATUS RichTextOpen(NOTEHANDLE note, const char* item_name, DHANDLE* composition) {
  if (composition != nullptr) *composition = NULLHANDLE;
  if (composition == nullptr || item_name == nullptr) return ERR_QV_BAD_ARGUMENT;
  const std::size_t name_length = std::strlen(item_name);
  if (name_length == 0 || name_length > 255) return ERR_QV_BAD_ARGUMENT;
  if (nsf::GetNote(note) == nullptr) return ERR_QV_INVALID_HANDLE;
  richtext::RegisterKind();
  auto* c = new Composition;
  c->note = note;
  c->item = item_name;
  STATUS s = richtext::StartRecords(c);
  if (s != NOERROR) {
    delete c;
    return s;
  }
  DHANDLE h = HandleAlloc(richtext::kHandleComposition, c);
  if (h == NULLHANDLE) {
    delete c;
    return ERR_QV_NO_MEMORY;
  }
  *composition = h;
  return NOERROR;
}

namespace {

// The style is checked and then dropped: paragraphs made here refer to the one definition in any
// case.
bool StyleKnown(DWORD style) { return style == RICHTEXT_DEFAULT_STYLE || style == richtext::kOwnPab; }

// The text in LMBCS: as it is for LMBCS (cset null or native), else
// translated into out.
STATUS ToLmbcs(const char* text, std::size_t length, const CSETINFO* cset, std::string* out,
               const char** lmbcs, std::size_t* lmbcs_length) {
  // Nothing is copied here: *lmbcs points at the caller's text, while after a translation it
  // points into *out, which must outlive its use.
  if (cset == nullptr || CsetGetId(cset) == CSET_LMBCS || length == 0) {
    *lmbcs = text;
    *lmbcs_length = length;
    return NOERROR;
  }
  // Each source byte gives at most three LMBCS bytes; a supplementary
  // character (four source bytes) gives six.
  out->resize(3 * length + 16);
  DWORD n = 0;
  STATUS s = CsetTranslate(text, static_cast<DWORD>(length), out->data(),
                           static_cast<DWORD>(out->size()), CSET_TO_LMBCS, cset, &n);
  if (s != NOERROR) return s;
  *lmbcs = out->data();
  *lmbcs_length = n;
  return NOERROR;
}

// An empty piece adds no record, so a blank line is a paragraph without text. translated lives
// until AppendText has copied the bytes.
STATUS AddPiece(Composition* c, DWORD font, const char* text, std::size_t length,
                const CSETINFO* cset) {
  if (length == 0) return NOERROR;
  std::string translated;
  const char* lmbcs = nullptr;
  std::size_t n = 0;
  STATUS s = ToLmbcs(text, length, cset, &translated, &lmbcs, &n);
  if (s != NOERROR) return s;
  return n == 0 ? NOERROR : richtext::AppendText(c, font, lmbcs, n);
}

}  // namespace

STATUS RichTextAddText(DHANDLE composition, DWORD style, DWORD font, const char* text,
                       DWORD length, const char* line_delimiter, const CSETINFO* cset) {
  Composition* c = richtext::GetComposition(composition);
  if (c == nullptr) return ERR_QV_INVALID_HANDLE;
  if (!StyleKnown(style) || (text == nullptr && length > 0)) return ERR_QV_BAD_ARGUMENT;
  // A length of 0 turns splitting off; searching for an empty delimiter would match at the same
  // place again and again.
  const std::size_t delimiter_length = line_delimiter ? std::strlen(line_delimiter) : 0;
  const std::string_view all(text == nullptr ? "" : text, length);
  std::size_t at = 0;
  bool first = true;
  // With "\r\n" as delimiter, "a\r\nb" puts "a" into the open paragraph, or a new one if none is
  // open, and "b" into a new one. "a\r\n" ends with an empty paragraph that later text continues.
  // On an error, the pieces already added stay in the buffer.
  for (;;) {
    std::size_t cut = delimiter_length ? all.find(std::string_view(line_delimiter, delimiter_length), at)
                                       : std::string_view::npos;
    const std::size_t end = cut == std::string_view::npos ? all.size() : cut;
    if (!first || cut != std::string_view::npos) {
      // A delimiter makes paragraphs on both of its sides.
      if (!first || !c->paragraph_open) {
        STATUS s = richtext::OpenParagraph(c);
        if (s != NOERROR) return s;
      }
    }
    STATUS s = AddPiece(c, font, all.data() + at, end - at, cset);
    if (s != NOERROR) return s;
    if (cut == std::string_view::npos) break;
    at = cut + delimiter_length;
    first = false;
  }
  return NOERROR;
}

STATUS RichTextAddParagraph(DHANDLE composition, DWORD style, DWORD font, const char* text,
                            DWORD length, const CSETINFO* cset) {
  Composition* c = richtext::GetComposition(composition);
  if (c == nullptr) return ERR_QV_INVALID_HANDLE;
  if (!StyleKnown(style) || (text == nullptr && length > 0)) return ERR_QV_BAD_ARGUMENT;
  // Opened before the text is looked at, so empty text still gives a blank paragraph.
  STATUS s = richtext::OpenParagraph(c);
  if (s != NOERROR) return s;
  return AddPiece(c, font, text, length, cset);
}

// The setting stays in force for later closes until it is set again.
void RichTextFailCloseAfter(int items) { richtext::g_fail_close_after = items; }

STATUS RichTextClose(DHANDLE composition) {
  Composition* c = richtext::GetComposition(composition);
  if (c == nullptr) return ERR_QV_INVALID_HANDLE;
  if (nsf::GetNote(c->note) == nullptr) return ERR_QV_INVALID_HANDLE;
  const char* name = c->item.c_str();
  // Listed before anything is appended; afterwards the new items, having the same name, could not
  // be told from the old.
  const std::vector<BLOCKID> old_items = richtext::ItemsNamed(c->note, name);
  const std::vector<BLOCKID> old_fonts =
      c->fonts_changed ? richtext::ItemsNamed(c->note, "$Fonts") : std::vector<BLOCKID>();

  // The new items first; any failure takes back what was written.
  std::vector<BLOCKID> made;
  const int fail_after = richtext::g_fail_close_after;
  STATUS s = NOERROR;
  std::size_t start = 0;
  for (std::size_t end : richtext::ItemEnds(c->records)) {
    // made counts the items written so far: 0 fails before the first, and 1 with a single body
    // item lets that through and fails at "$Fonts".
    if (fail_after >= 0 && made.size() == static_cast<std::size_t>(fail_after)) {
      s = ERR_QV_IO;
      break;
    }
    BLOCKID item{};
    s = richtext::AppendValue(c->note, name, TYPE_COMPOSITE, c->records.data() + start,
                              static_cast<DWORD>(end - start), &item);
    if (s != NOERROR) break;
    made.push_back(item);
    start = end;
  }
  if (s == NOERROR && c->fonts_changed) {
    // FontsValue begins with a type word, but AppendValue writes its own, so the first two bytes
    // are skipped.
    const std::vector<BYTE> value = richtext::FontsValue(c->fonts);
    BLOCKID item{};
    if (fail_after >= 0 && made.size() == static_cast<std::size_t>(fail_after))
      s = ERR_QV_IO;
    else
      s = richtext::AppendValue(c->note, "$Fonts", TYPE_COMPOSITE, value.data() + 2,
                                static_cast<DWORD>(value.size() - 2), &item);
    if (s == NOERROR) made.push_back(item);
  }
  if (s != NOERROR) {
    for (const BLOCKID& item : made) ItemDeleteFound(c->note, item);
    return s;
  }
  for (const BLOCKID& item : old_items) ItemDeleteFound(c->note, item);
  for (const BLOCKID& item : old_fonts) ItemDeleteFound(c->note, item);
  // Comes last because it releases the Composition: c and name are not valid after it.
  HandleFree(composition);
  return NOERROR;
}

// The lookup makes a handle that is not a composition a no-op instead of freeing some other
// object.
void RichTextDiscard(DHANDLE composition) {
  if (richtext::GetComposition(composition) != nullptr) HandleFree(composition);
}

}  // namespace qv
