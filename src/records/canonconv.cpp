// Conversion of one CD record between its stored (canonical) form and its
// host form, by signature, through the platform's structure converters.
//
// Both directions leave their result at the start of the item's first work
// block (65,406 bytes, made on first use and kept for the item's life); the
// stored direction also copies the host record into the second block first,
// so that the header can take the stored length before it is converted. A
// result is valid until the next conversion on the same item.
#include <atomic>
#include <cstring>

#include "records/rtitemstate.h"
#include "platform/canon.h"
#include "records/rtnotes.h"
#include "core/tracked.h"

namespace qv {

namespace {

// Host and stored sizes of a signature's fixed part and where its header
// keeps the record length.
enum class LengthAt { kByte1, kBytes2To3, kBytes4To7 };

struct SigForm {
  WORD type = 0;
  WORD hostFixed = 0;
  WORD canonFixed = 0;
  LengthAt lengthAt = LengthAt::kBytes2To3;
  bool imageHeader2 = false;  // 0x0052: two WORDs and four DWORDs
  bool known = false;         // the signature has a layout; else copied unchanged
  bool identity = false;      // host form is byte for byte the stored form
  // A word signature whose structure opens with a long header (the action
  // record): the stored header's WORD length is followed by two bytes the
  // long header reads as the high word of its length. Those bytes are kept
  // in the host header's padding (bytes 2-3) and written back from there.
  bool keepsHighWord = false;
};

// False for a signature the table does not know, or whose structure type has
// no layout: such records are copied unchanged in both directions. The two
// records without a listed host size (0xFF87, 0xFF88) take the host size of
// their structure, so the rest of the record lands right behind it.
bool LookUpForm(WORD signature, SigForm* form) {
  const CanonSigInfo* info = CanonSignatureInfo(signature);
  if (info == nullptr) return false;
  if (signature == SIG_CD_IMAGEHEADER2) {
    form->imageHeader2 = true;
    form->type = 0;
    form->canonFixed = static_cast<WORD>(2 * CanonSize(CANON_WORD) + 4 * CanonSize(CANON_DWORD));
    form->hostFixed = info->listed_host_size;
    form->lengthAt = LengthAt::kByte1;
    return true;
  }
  const WORD canon = CanonSize(info->type);
  if (canon == 0) return false;
  form->type = info->type;
  form->canonFixed = canon;
  form->hostFixed = info->listed_host_size != 0 ? info->listed_host_size : CanonHostSize(info->type);
  // The header kind of the signature tells where the length is kept. A word
  // signature whose structure opens with a long header (the action record)
  // keeps it where the long header does.
  switch (info->header_kind) {
    case CANON_HDR_BYTE:
      form->lengthAt = LengthAt::kByte1;
      break;
    case CANON_HDR_LONG:
      form->lengthAt = LengthAt::kBytes4To7;
      break;
    default: {
      form->lengthAt = LengthAt::kBytes2To3;
      const CanonStruct* s = CanonGetStruct(info->type);
      if (s != nullptr && s->field_count > 0 && s->fields[0].kind == CanonKind::kStruct &&
          s->fields[0].struct_type == CANON_LSIG)
        form->lengthAt = LengthAt::kBytes4To7;
      break;
    }
  }
  return true;
}

bool IsResourceOrBorder(WORD signature);

// Whether the structured data behind the fixed part converts as a plain
// copy: the tails are WORDs, DWORDs, note links and database ids.
bool TailIsIdentity(WORD signature) {
  if (IsResourceOrBorder(signature))
    return CanonIsIdentity(CANON_WORD) && CanonIsIdentity(CANON_NOTELINK) &&
           CanonIsIdentity(CANON_DBID);
  if (signature == SIG_CD_PABDEFINITION || signature == SIG_CD_STYLENAME)
    return CanonIsIdentity(CANON_WORD) && CanonIsIdentity(CANON_DWORD);
  return true;
}

// Every signature's form, looked up once: word signatures (0xFFnn) at
// 256 + nn, long and byte signatures (0x00nn) at nn.
class FormTable {
 public:
  FormTable() {
    for (int slot = 0; slot < 512; ++slot) {
      const WORD signature = static_cast<WORD>(slot < 256 ? slot : 0xFF00 | (slot - 256));
      SigForm& f = forms_[slot];
      f.known = LookUpForm(signature, &f);
      f.keepsHighWord = f.known && (signature >> 8) == 0xFF && f.lengthAt == LengthAt::kBytes4To7;
      f.identity = !f.known || (!f.imageHeader2 && f.hostFixed == f.canonFixed &&
                                CanonIsIdentity(f.type) && TailIsIdentity(signature));
      RecordForm& r = public_[slot];
      r.known = f.known;
      r.asStored = f.identity;
      r.hostFixed = f.known ? f.hostFixed : 0;
      r.storedFixed = f.known ? f.canonFixed : 0;
    }
    public_[kNoSlot] = RecordForm{0, 0, false, true};
  }
  const RecordForm* PublicTable() const { return public_; }
  static int Slot(WORD signature) {
    const WORD high = signature >> 8;
    if (high == 0x00) return signature & 0xFF;
    if (high == 0xFF) return 256 + (signature & 0xFF);
    return kNoSlot;
  }
  const SigForm* Get(WORD signature) const {
    const int slot = Slot(signature);
    return slot == kNoSlot ? nullptr : &forms_[slot];
  }
  const RecordForm& Public(WORD signature) const { return public_[Slot(signature)]; }

 private:
  static constexpr int kNoSlot = kRecordFormSlots - 1;
  SigForm forms_[512];
  RecordForm public_[kRecordFormSlots];
};

// Built on first use; afterwards every look-up is one load and an index.
std::atomic<const FormTable*> g_forms{nullptr};

const FormTable& BuildForms() {
  static const FormTable table;
  g_forms.store(&table, std::memory_order_release);
  g_record_forms.store(table.PublicTable(), std::memory_order_release);
  return table;
}

inline const FormTable& Forms() {
  const FormTable* t = g_forms.load(std::memory_order_acquire);
  return t != nullptr ? *t : BuildForms();
}

// The form of a signature: false (copied unchanged) when it has no layout.
bool FindForm(WORD signature, SigForm* form) {
  const SigForm* f = Forms().Get(signature);
  if (f == nullptr || !f->known) return false;
  *form = *f;
  return true;
}

// Writes a record length into a host header; false when it does not fit.
bool PutLength(char* record, LengthAt at, DWORD length) {
  switch (at) {
    case LengthAt::kByte1:
      if (length > 0xFF) return false;
      record[1] = static_cast<char>(length);
      return true;
    case LengthAt::kBytes2To3: {
      if (length > 0xFFFF) return false;
      const WORD l = static_cast<WORD>(length);
      std::memcpy(record + 2, &l, 2);
      return true;
    }
    case LengthAt::kBytes4To7:
      std::memcpy(record + 4, &length, 4);
      return true;
  }
  return false;
}

bool IsResourceOrBorder(WORD signature) {
  return IsResource(signature) || signature == SIG_CD_HREFBORDER;
}

// Host offsets of the CDRESOURCE fields the tail needs.
struct ResourceFields {
  DWORD flags = 0;
  WORD type = 0;
  WORD length1 = 0;
  WORD serverHint = 0;
  WORD fileHint = 0;
};
ResourceFields ReadResource(const char* host) {
  ResourceFields r;
  std::memcpy(&r.flags, host + 4, 4);
  std::memcpy(&r.type, host + 8, 2);
  std::memcpy(&r.length1, host + 12, 2);
  std::memcpy(&r.serverHint, host + 14, 2);
  std::memcpy(&r.fileHint, host + 16, 2);
  return r;
}

constexpr WORD kResourceUrl = 1;
constexpr WORD kResourceNoteLink = 2;
constexpr WORD kResourceNamedElement = 3;
constexpr WORD kResourceAction = 5;
constexpr DWORD kResourceNoteLinkInline = 0x0002;

// The structured part that follows a fixed part, walked in one direction.
// Source and destination cursors move together; every piece is bounded by
// the bytes left in the record. Returns the bytes handled.
class TailWalker {
 public:
  TailWalker(bool to_host, const char* src, char* dst, DWORD avail)
      : toHost_(to_host), src_(src), dst_(dst), avail_(avail) {}

  void Copy(DWORD n) {
    if (n > avail_) n = avail_;
    std::memcpy(dst_, src_, n);
    Advance(n, n);
  }
  // Converts count structures of type when they fit whole.
  bool Convert(WORD type, WORD count) {
    const DWORD canon = static_cast<DWORD>(CanonSize(type)) * count;
    const DWORD host = static_cast<DWORD>(CanonHostSize(type)) * count;
    const DWORD need = toHost_ ? canon : host;
    if (canon == 0 || need > avail_) return false;
    if (toHost_) {
      const char* c = src_;
      CanonRead(&c, type, dst_, count);
      Advance(canon, host);
    } else {
      char* c = dst_;
      CanonWrite(&c, type, src_, count);
      Advance(host, canon);
    }
    return true;
  }
  DWORD Avail() const { return avail_; }
  DWORD Handled() const { return handled_; }
  DWORD Produced() const { return produced_; }
  const char* Src() const { return src_; }
  char* Dst() const { return dst_; }

 private:
  void Advance(DWORD from, DWORD to) {
    src_ += from;
    dst_ += to;
    avail_ -= from;
    handled_ += from;
    produced_ += to;
  }
  bool toHost_;
  const char* src_;
  char* dst_;
  DWORD avail_;
  DWORD handled_ = 0;
  DWORD produced_ = 0;
};

// The structured data after the fixed part of the records that carry it.
// host_record is the host form of the record (its fixed part already
// converted or copied), used to read the fixed-part fields.
void WalkTail(WORD signature, const char* host_record, DWORD host_length, TailWalker* walk,
              bool to_host) {
  if (IsResourceOrBorder(signature)) {
    const ResourceFields r = ReadResource(host_record);
    walk->Copy(static_cast<DWORD>(r.serverHint) + r.fileHint);
    switch (r.type) {
      case kResourceUrl:
      case kResourceAction:
        walk->Copy(r.length1);
        break;
      case kResourceNoteLink:
        if ((r.flags & kResourceNoteLinkInline) != 0)
          walk->Convert(CANON_NOTELINK, 1);
        else
          walk->Convert(CANON_WORD, 1);
        walk->Copy(r.length1);
        break;
      case kResourceNamedElement:
        walk->Convert(CANON_DBID, 1);
        walk->Copy(r.length1);
        break;
      default:
        break;
    }
    return;
  }
  if (signature == SIG_CD_PABDEFINITION) {
    // Six WORDs, then up to two DWORDs: a host paragraph definition of 84
    // bytes carries the WORDs, one of 88 the first DWORD, one of 92 both.
    if (to_host) {
      const WORD words = static_cast<WORD>(walk->Avail() / 2 < 6 ? walk->Avail() / 2 : 6);
      if (words > 0) walk->Convert(CANON_WORD, words);
      if (words < 6) return;
      if (walk->Avail() >= 4) walk->Convert(CANON_DWORD, 1);
      if (walk->Avail() >= 4) walk->Convert(CANON_DWORD, 1);
    } else {
      if (host_length < 84) return;
      walk->Convert(CANON_WORD, 6);
      if (host_length >= 88) walk->Convert(CANON_DWORD, 1);
      if (host_length >= 92) walk->Convert(CANON_DWORD, 1);
    }
    return;
  }
  if (signature == SIG_CD_STYLENAME) {
    // An optional WORD right behind the fixed part.
    walk->Convert(CANON_WORD, 1);
    return;
  }
}

}  // namespace

char* ItemWorkBlock(LSXLsiSession* session, RTItemState* state, int which) {
  if (state->workData[which] != nullptr) return state->workData[which];
  trackedblock_info* block = VexilAllocBlock(session, __LINE__, __FILE__, kWorkBlockSize, 0);
  if (block == nullptr || block->data == nullptr) return nullptr;
  state->workBlock[which] = block;
  state->workData[which] = static_cast<char*>(block->data);
  return state->workData[which];
}

char* ConvertFromCanonical(LSXLsiSession* session, RTItemState* state, char* record,
                           WORD signature, unsigned long* length) {
  if (length == nullptr || record == nullptr || state == nullptr) return nullptr;
  const DWORD in_len = static_cast<DWORD>(*length);
  if (*length > kMaxConvertLength) return nullptr;
  char* out = ItemWorkBlock(session, state, 0);
  if (out == nullptr) return nullptr;

  const SigForm* f = Forms().Get(signature);
  if (f == nullptr || !f->known) {
    std::memcpy(out, record, in_len);
    return out;
  }
  const SigForm& form = *f;
  if (in_len < form.canonFixed) return nullptr;
  if (form.identity) {
    std::memcpy(out, record, in_len);
    return out;
  }

  const char* cursor = record;
  if (form.imageHeader2) {
    CanonRead(&cursor, CANON_WORD, out, 2);
    CanonRead(&cursor, CANON_DWORD, out + 4, 4);
  } else {
    CanonRead(&cursor, form.type, out, 1);
  }
  TailWalker walk(true, cursor, out + form.hostFixed, in_len - form.canonFixed);
  WalkTail(signature, out, 0, &walk, true);
  const DWORD rest = walk.Avail();
  std::memcpy(walk.Dst(), walk.Src(), rest);
  const DWORD host_len = form.hostFixed + walk.Produced() + rest;

  if (host_len != in_len && !PutLength(out, form.lengthAt, host_len)) return nullptr;
  if (form.keepsHighWord) std::memcpy(out + 2, record + 4, 2);
  *length = host_len;
  return out;
}

char* ConvertToCanonical(LSXLsiSession* session, RTItemState* state, char* record,
                         WORD signature, unsigned long* length) {
  if (length == nullptr || record == nullptr || state == nullptr) return nullptr;
  const DWORD in_len = static_cast<DWORD>(*length);
  if (*length > kMaxConvertLength) return nullptr;
  char* out = ItemWorkBlock(session, state, 0);
  char* copy = ItemWorkBlock(session, state, 1);
  if (out == nullptr || copy == nullptr) return nullptr;
  const SigForm* f = Forms().Get(signature);
  if (f == nullptr || !f->known || (f->identity && in_len >= f->hostFixed)) {
    std::memcpy(out, record, in_len);
    return out;
  }
  const SigForm& form = *f;
  if (in_len < form.hostFixed) return nullptr;
  std::memcpy(copy, record, in_len);

  // The stored length goes into the copy's header first, so that the
  // header converts with it.
  const DWORD canon_len = in_len - form.hostFixed + form.canonFixed;
  if (canon_len != in_len && !PutLength(copy, form.lengthAt, canon_len)) return nullptr;

  char* cursor = out;
  if (form.imageHeader2) {
    CanonWrite(&cursor, CANON_WORD, copy, 2);
    CanonWrite(&cursor, CANON_DWORD, copy + 4, 4);
  } else {
    CanonWrite(&cursor, form.type, copy, 1);
  }
  TailWalker walk(false, copy + form.hostFixed, cursor, in_len - form.hostFixed);
  WalkTail(signature, copy, in_len, &walk, false);
  const DWORD rest = walk.Avail();
  std::memcpy(walk.Dst(), walk.Src(), rest);
  if (form.keepsHighWord) std::memcpy(out + 4, copy + 2, 2);
  *length = form.canonFixed + walk.Produced() + rest;
  return out;
}


std::atomic<const RecordForm*> g_record_forms{nullptr};

const RecordForm* BuildRecordForms() { return BuildForms().PublicTable(); }

bool RecordFormIsIdentity(WORD signature) { return RecordFormOf(signature).asStored; }

WORD HostFixedLength(WORD signature, WORD length) {
  SigForm form;
  return FindForm(signature, &form) ? form.hostFixed : length;
}

WORD StoredFixedLength(WORD signature, WORD length) {
  SigForm form;
  return FindForm(signature, &form) ? form.canonFixed : length;
}

WORD CanonicalChainLength(VexilRTItem* item, RTRecordSegment* segment, RTRecordNode* node) {
  if (item == nullptr || segment == nullptr) return 0;
  DWORD total = CanonSize(CANON_WORD);
  for (RTRecordNode* n = node; n != nullptr && n->recordNumber >= segment->firstRecord;
       n = n->prev) {
    const WORD len16 = static_cast<WORD>(n->length);
    const DWORD host_fixed = HostFixedLength(n->signature, len16);
    const DWORD canon_fixed = StoredFixedLength(n->signature, len16);
    DWORD canon = n->length >= host_fixed ? n->length - host_fixed + canon_fixed : n->length;
    canon += canon & 1;
    total += canon;
  }
  return static_cast<WORD>(total);
}

}  // namespace qv
