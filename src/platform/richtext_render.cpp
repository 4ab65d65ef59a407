// Rendering a note into a composition: the form's body merged with the
// note's items. This is a merge of stored records, not a layout engine:
// everything but the field groups is copied as stored, computed text and
// hide formulas included.
#include "platform/cdrecord.h"
#include "platform/design.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/nsf_internal.h"
#include "platform/richtext_internal.h"
#include "platform/status.h"
#include "platform/task.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <vector>

namespace qv {
namespace {

using namespace richtext;  // the composition and its record signatures

// Records that belong to a field written without BEGIN and END: they stand
// right before its field record.
constexpr WORD kFieldCompanions[] = {0xFFB0 /* extended field */, 0xFFFE /* extended format */,
                                     0xFFF7 /* native control */};

// Design flags of notes of the form class that are not forms: subforms,
// pages, image and file resources, framesets.
constexpr const char* kFormsOnly = "-UWig#";

// The fields of a record that carry a font id or a paragraph-definition id,
// as stored offsets, per signature; made once from the descriptors.
struct Patches {
  std::vector<WORD> font_ids;
  std::vector<WORD> pab_ids;
};

const Patches* PatchesOf(WORD signature) {
  static const auto* table = [] {
    auto* t = new std::unordered_map<WORD, Patches>;
    for (std::size_t i = 0; i < CanonSignatureCount(); ++i) {
      const CanonSigInfo* info = CanonSignatureAt(i);
      Patches p;
      cdrec::ForEachStoredScalar(info->type, [&](const CanonField& f, DWORD at) {
        const std::size_t n = std::strlen(f.name);
        if (f.kind == CanonKind::kFontId)
          p.font_ids.push_back(static_cast<WORD>(at));
        else if (f.kind == CanonKind::kU16 && n >= 5 && std::strcmp(f.name + n - 5, "PABID") == 0)
          p.pab_ids.push_back(static_cast<WORD>(at));
      });
      if (!p.font_ids.empty() || !p.pab_ids.empty()) t->emplace(info->signature, std::move(p));
    }
    return t;
  }();
  auto it = table->find(signature);
  return it == table->end() ? nullptr : &it->second;
}

struct Record {
  const BYTE* bytes;
  WORD signature;
  DWORD length;
  WORD header;  // bytes of its stored header: 2, 4 or 6
};

// A field record: the current one, or the one an old release wrote (the
// same fields in a shorter fixed part, read through its own layout), told
// by the structure the signature table gives the signature.
bool IsFieldRecord(WORD signature) {
  const WORD type = cdrec::StructOfSignature(signature);
  return type == CANON_CDFIELD || type == CANON_CDFIELD_PRE_36;
}

// Where a field record of a signature keeps what placing the field reads.
struct FieldLayout {
  DWORD fixed = 0;  // the stored fixed part; the variable part follows it
  cdrec::FieldPlace font, default_length, translate_length, validate_length, name_length;
};

FieldLayout MakeFieldLayout(WORD type) {
  FieldLayout l;
  l.fixed = CanonSize(type);
  l.font = cdrec::FindField(type, "FontID");
  l.default_length = cdrec::FindField(type, "DVLength");
  l.translate_length = cdrec::FindField(type, "ITLength");
  l.validate_length = cdrec::FindField(type, "IVLength");
  l.name_length = cdrec::FindField(type, "NameLength");
  return l;
}

const FieldLayout& FieldLayoutOf(WORD signature) {
  static const FieldLayout current = MakeFieldLayout(CANON_CDFIELD);
  static const FieldLayout old = MakeFieldLayout(CANON_CDFIELD_PRE_36);
  return cdrec::StructOfSignature(signature) == CANON_CDFIELD_PRE_36 ? old : current;
}

// The records of every item of a name of a note (rich text only), with the
// item values locked while the object lives.
class Body {
 public:
  Body(NOTEHANDLE note, const char* name) {
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    STATUS s = NSFItemInfo(note, name, 0, &item, &type, &value, &length);
    while (s == NOERROR) {
      if (type == TYPE_COMPOSITE && length >= 2) {
        const auto* p = static_cast<const BYTE*>(MemLock(value));
        if (p != nullptr) {
          locked_.push_back(value);
          Walk(p + 2, length - 2);
        }
      }
      s = NSFItemInfoNext(note, item, name, 0, &item, &type, &value, &length);
    }
  }
  ~Body() {
    for (const BLOCKID& v : locked_) MemUnlock(v);
  }
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;

  const std::vector<Record>& records() const { return records_; }
  bool damaged() const { return damaged_; }

 private:
  void Walk(const BYTE* p, DWORD n) {
    DWORD at = 0;
    while (at + 2 <= n) {
      WORD sig = 0, hdr = 0;
      DWORD len = 0;
      if (!CanonRecordHeader(p + at, n - at, &sig, &len, &hdr)) {
        // Zero bytes at the end are padding; anything else is damage.
        for (DWORD i = at; i < n; ++i)
          if (p[i] != 0) damaged_ = true;
        return;
      }
      if (len < hdr || len > n - at) {
        damaged_ = true;
        return;
      }
      records_.push_back({p + at, sig, len, hdr});
      at += len + (len & 1);
    }
  }

  std::vector<BLOCKID> locked_;
  std::vector<Record> records_;
  bool damaged_ = false;
};

bool IsRichText(NOTEHANDLE note, const char* name) {
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  return NSFItemInfo(note, name, 0, &item, &type, &value, &length) == NOERROR &&
         type == TYPE_COMPOSITE;
}

// Every value of the note's items of the name as LMBCS text, list entries
// and items joined by ", ".
std::string ItemText(NOTEHANDLE note, const char* name) {
  std::string text;
  bool first = true;
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  STATUS s = NSFItemInfo(note, name, 0, &item, &type, &value, &length);
  std::vector<char> buffer(0x10000);
  while (s == NOERROR) {
    std::vector<std::string> parts;
    if (type == TYPE_TEXT_LIST) {
      const auto* p = static_cast<const BYTE*>(MemLock(value));
      if (p != nullptr) {
        // A damaged list (its count or lengths past the value) gives no
        // entry: the field shows empty, and the log says which item.
        WORD count = 0;
        if (TextListCheck(p, length, 1, &count) != NOERROR)
          TaskLogMessage("Rich text render: the text list of item %s is damaged and left out", 0,
                         name);
        for (WORD i = 0; i < count; ++i) {
          char* entry = nullptr;
          WORD entry_length = 0;
          if (TextListGet(p, 1, i, &entry, &entry_length) == NOERROR)
            parts.emplace_back(entry, entry_length);
        }
        MemUnlock(value);
      }
    } else {
      // One value at a time; lists of numbers and times come line by line.
      WORD n = ItemValueToText(type, value, length, buffer.data(),
                               static_cast<WORD>(buffer.size() - 1), '\n');
      std::string all(buffer.data(), n);
      if (type == TYPE_NUMBER_RANGE || type == TYPE_TIME_RANGE) {
        std::size_t at = 0;
        for (std::size_t cut; (cut = all.find('\n', at)) != std::string::npos; at = cut + 1)
          parts.push_back(all.substr(at, cut - at));
        parts.push_back(all.substr(at));
      } else {
        parts.push_back(std::move(all));
      }
    }
    for (std::string& part : parts) {
      if (!first) text += ", ";
      text += part;
      first = false;
    }
    s = NSFItemInfoNext(note, item, name, 0, &item, &type, &value, &length);
  }
  return text;
}

class Renderer {
 public:
  Renderer(Composition* c, NOTEHANDLE note) : c_(c), note_(note) {}

  // Copies the records of body (whose faces are those of source's font
  // table) into the composition; with fields, field groups give way to the
  // note's items.
  STATUS Copy(const Body& body, NOTEHANDLE source, bool fields) {
    const std::vector<Record>& records = body.records();
    std::array<BYTE, 256> faces = FaceMap(source);
    // The body's paragraph definitions move above every id in use.
    const DWORD offset = c_->last_pab;
    DWORD highest = 0;
    for (const Record& r : records)
      if (const Patches* p = PatchesOf(r.signature))
        for (WORD at : p->pab_ids)
          if (at >= r.header && at + 2u <= r.length)
            highest = std::max<DWORD>(highest, cdrec::GetWord(r.bytes + at));
    if (offset + highest > 0xFFFF) return ERR_QV_TOO_LARGE;
    c_->last_pab = offset + highest;

    std::vector<bool> drop(records.size(), false);
    std::vector<bool> in_group(records.size(), false);
    if (fields) MarkFieldGroups(records, &drop, &in_group);

    for (std::size_t i = 0; i < records.size(); ++i) {
      const Record& r = records[i];
      if (fields && IsFieldRecord(r.signature)) {
        STATUS s = PlaceField(r, faces);
        if (s != NOERROR) return s;
        continue;
      }
      if (drop[i]) continue;
      STATUS s = CopyRecord(r, faces, offset);
      if (s != NOERROR) return s;
    }
    return NOERROR;
  }

 private:
  // Field groups: a BEGIN of a field record (current or old) up to its
  // END. Companions of a field written without them are dropped with it.
  static void MarkFieldGroups(const std::vector<Record>& records, std::vector<bool>* drop,
                              std::vector<bool>* in_group) {
    static const cdrec::FieldPlace kBegun =
        cdrec::FindField(cdrec::StructOfSignature(kSigBegin), "Signature");
    const auto brackets_field = [](const Record& r, WORD signature) {
      return r.signature == signature &&
             IsFieldRecord(static_cast<WORD>(cdrec::GetStored(r.bytes, r.length, kBegun)));
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
      const Record& r = records[i];
      if (brackets_field(r, kSigBegin)) {
        std::size_t j = i;
        for (; j < records.size(); ++j) {
          (*drop)[j] = true;
          (*in_group)[j] = true;
          if (j > i && brackets_field(records[j], kSigEnd)) break;
        }
        i = j;
      } else if (IsFieldRecord(r.signature)) {
        for (std::size_t k = i; k > 0; --k) {
          const WORD sig = records[k - 1].signature;
          if ((*in_group)[k - 1] ||
              std::find(std::begin(kFieldCompanions), std::end(kFieldCompanions), sig) ==
                  std::end(kFieldCompanions))
            break;
          (*drop)[k - 1] = true;
        }
      }
    }
  }

  STATUS EnsureParagraph(WORD signature) {
    if (c_->paragraph_open || signature == kSigParagraph || signature == kSigPabDefinition ||
        signature == kSigStyleName)
      return NOERROR;
    return richtext::OpenParagraph(c_);
  }

  STATUS CopyRecord(const Record& r, const std::array<BYTE, 256>& faces, DWORD pab_offset) {
    STATUS s = EnsureParagraph(r.signature);
    if (s != NOERROR) return s;
    std::vector<BYTE>& out = c_->records;
    const std::size_t at = out.size();
    out.insert(out.end(), r.bytes, r.bytes + r.length);
    if (r.length & 1) out.push_back(0);
    if (const Patches* p = PatchesOf(r.signature)) {
      BYTE* copy = out.data() + at;
      // A record stored with a longer header than its structure's (a long
      // header on a byte record, say) holds its length where the structure
      // has fields: those bytes are the header and stay as stored.
      for (WORD f : p->font_ids)
        if (f >= r.header && f + 4u <= r.length) copy[f] = faces[copy[f]];
      for (WORD f : p->pab_ids)
        if (f >= r.header && f + 2u <= r.length) {
          const WORD id = cdrec::GetWord(copy + f);
          if (id != 0) cdrec::PutWord(copy + f, id + pab_offset);
        }
    }
    if (r.signature == kSigParagraph) c_->paragraph_open = true;
    return NOERROR;
  }

  // A field (current or old record): the note's rich-text item of its
  // name, else a text record in the field's font holding the item's text.
  // A record shorter than its fixed part, or whose name lies past its end,
  // places nothing.
  STATUS PlaceField(const Record& r, const std::array<BYTE, 256>& faces) {
    const FieldLayout& l = FieldLayoutOf(r.signature);
    if (r.length < l.fixed) return NOERROR;
    const DWORD name_at =
        l.fixed + static_cast<DWORD>(cdrec::GetStored(r.bytes, r.length, l.default_length) +
                                     cdrec::GetStored(r.bytes, r.length, l.translate_length) +
                                     cdrec::GetStored(r.bytes, r.length, l.validate_length));
    const DWORD name_length = static_cast<DWORD>(cdrec::GetStored(r.bytes, r.length, l.name_length));
    if (name_length == 0 || name_at + name_length > r.length) return NOERROR;
    const std::string name(reinterpret_cast<const char*>(r.bytes + name_at), name_length);

    if (IsRichText(note_, name.c_str())) {
      Body item(note_, name.c_str());
      return Copy(item, note_, false);
    }
    DWORD font = static_cast<DWORD>(cdrec::GetStored(r.bytes, r.length, l.font));
    font = (font & ~0xFFu) | faces[font & 0xFF];
    const std::string text = ItemText(note_, name.c_str());
    STATUS s = EnsureParagraph(kSigText);
    if (s != NOERROR) return s;
    if (text.empty()) {
      // An empty value still shows where the field stands.
      static const cdrec::FieldPlace kTextFont =
          cdrec::FindField(cdrec::StructOfSignature(kSigText), "FontID");
      cdrec::HostRecord t(kSigText, &c_->scratch);
      t.Set(kTextFont, font);
      return t.AppendStored(&c_->records);
    }
    return richtext::AppendText(c_, font, text.data(), text.size());
  }

  // Face numbers of the source's font table as numbers of the composition
  // note's table: the same face (by name) where that table has it, else a
  // new entry. Standard faces and faces the source does not name stay.
  std::array<BYTE, 256> FaceMap(NOTEHANDLE source) {
    std::array<BYTE, 256> map{};
    for (int i = 0; i < 256; ++i) map[i] = static_cast<BYTE>(i);
    const std::vector<Face> faces = richtext::ReadFonts(source);
    if (faces.empty()) return map;
    if (!c_->fonts_loaded) {
      c_->fonts = richtext::ReadFonts(c_->note);
      c_->fonts_loaded = true;
    }
    std::vector<Face>& target = c_->fonts;
    for (const Face& f : faces) {
      if (f.id < richtext::kFirstTableFace) continue;
      const Face* same_id = nullptr;
      const Face* same_name = nullptr;
      for (const Face& t : target) {
        const bool named = strcasecmp(t.name.c_str(), f.name.c_str()) == 0;
        if (named && t.id == f.id) same_id = &t;
        if (named && same_name == nullptr) same_name = &t;
      }
      if (same_id != nullptr) continue;
      if (same_name != nullptr) {
        map[f.id] = same_name->id;
        continue;
      }
      std::array<bool, 256> used{};
      for (const Face& t : target) used[t.id] = true;
      int free_id = richtext::kFirstTableFace;
      while (free_id < 255 && used[free_id]) ++free_id;
      if (free_id >= 255) continue;  // a full table: the face keeps its number
      Face added = f;
      added.id = static_cast<BYTE>(free_id);
      target.push_back(added);
      c_->fonts_changed = true;
      map[f.id] = added.id;
    }
    return map;
  }

  Composition* c_;
  NOTEHANDLE note_;
};

// The form note to render with when none is given: the one the note's Form
// item names, else the database's default form. NULLHANDLE when there is none.
NOTEHANDLE OpenNamedForm(NOTEHANDLE note) {
  DBHANDLE db = NULLHANDLE;
  NoteGetInfo(note, _NOTE_DB, &db);
  if (db == NULLHANDLE) return NULLHANDLE;
  char name[256] = {};
  NOTEID id = 0;
  if (ItemGetText(note, "Form", name, sizeof name) == 0 ||
      DesignFindNote(db, name, NOTE_CLASS_FORM, kFormsOnly, &id) != NOERROR) {
    if (DbGetSpecialNoteId(db, SPECIAL_ID_NOTE | NOTE_CLASS_FORM, &id) != NOERROR) id = 0;
  }
  NOTEHANDLE form = NULLHANDLE;
  if (id == 0 || NoteOpen(db, id, 0, &form) != NOERROR) return NULLHANDLE;
  return form;
}

}  // namespace

STATUS RichTextRenderNote(DHANDLE composition, NOTEHANDLE note, NOTEHANDLE form, DWORD flags) {
  Composition* c = richtext::GetComposition(composition);
  if (c == nullptr || nsf::GetNote(note) == nullptr) return ERR_QV_INVALID_HANDLE;
  if (form != NULLHANDLE && nsf::GetNote(form) == nullptr) return ERR_QV_INVALID_HANDLE;
  Renderer renderer(c, note);
  // Copying appends only; a failure takes the composition back to where it was.
  const std::size_t mark = c->records.size();
  const bool paragraph_open = c->paragraph_open;
  const DWORD last_pab = c->last_pab;
  STATUS s = NOERROR;

  NOTEHANDLE opened = NULLHANDLE;
  NOTEHANDLE with = form;
  const bool own_body = (flags & RICHTEXT_RENDER_OWN_BODY) != 0 && form == NULLHANDLE;
  if (with == NULLHANDLE && !own_body && !IsRichText(note, "$Body"))
    with = opened = OpenNamedForm(note);
  if (!own_body && (with != NULLHANDLE || IsRichText(note, "$Body"))) {
    // A form given or found, or the note's own stored form.
    NOTEHANDLE source = with != NULLHANDLE ? with : note;
    Body body(source, "$Body");
    s = body.damaged() ? ERR_QV_CORRUPT : renderer.Copy(body, source, true);
  } else {
    Body body(note, "Body");
    s = body.damaged() ? ERR_QV_CORRUPT : renderer.Copy(body, note, false);
  }
  if (opened != NULLHANDLE) NoteClose(opened);
  if (s != NOERROR) {
    c->records.resize(mark);
    c->paragraph_open = paragraph_open;
    c->last_pab = last_pab;
  }
  return s;
}

}  // namespace qv
