// Design notes created and found: see design.h.
#include "options/design.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "core/errhook.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "options/dbhelpers.h"
#include "options/view_lookup.h"
#include "platform/nnotes.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {

namespace {

// Case is ignored, so "form" selects kDesignForm just as "Form" does. Neither pointer may be null;
// CreateDesignNote refuses a null kind before any of these tests run.
bool Is(const char* kind, const char* name) { return strcasecmp(kind, name) == 0; }

bool EndsWith(const std::string& s, const char* tail) {
  const std::size_t n = std::strlen(tail);
  // The length test has to come first: the sizes are unsigned, so with a tail longer than s the
  // subtraction would wrap. For "a.CSS" and ".css" the comparison starts at 5 - 4 = 1 and matches.
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

// The last component of a resource name: after the last '/', else the last
// '\'; the whole name when that is empty.
std::string LastComponent(const char* name) {
  std::string s(name);
  std::size_t at = s.rfind('/');
  // A backslash counts only when there is no '/' at all, so "a/b\c.gif" gives "b\c.gif".
  if (at == std::string::npos) at = s.rfind('\\');
  if (at == std::string::npos) return s;
  std::string tail = s.substr(at + 1);
  // A name ending in its separator, such as "icons/", has an empty tail and comes back whole, so
  // the caller still has a name to store.
  return tail.empty() ? s : tail;
}

// The name's last extension with its dot ("" when none).
std::string Extension(const std::string& name) {
  // FillDesignNote passes the last component here, so a dot in a folder name is not taken for an
  // extension: "v1.2/readme" arrives as "readme" and has none.
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Only the exact pattern "*" selects the field class. A null pattern selects the form class,
// although the callers then pass "*" as the flags pattern, so a caller who wants a shared field
// must pass "*" itself.
WORD DesignClassFor(const char* pattern) {
  return pattern != nullptr && std::strcmp(pattern, "*") == 0 ? NOTE_CLASS_FIELD
                                                              : NOTE_CLASS_FORM;
}

void PutU16(std::vector<BYTE>& b, WORD v) {
  // Low byte first whatever the host's byte order: 0x0080 is stored as 80 00.
  b.push_back(static_cast<BYTE>(v & 0xFF));
  b.push_back(static_cast<BYTE>(v >> 8));
}

// $Info of forms, subforms, pages and shared fields: one document record in
// stored form.
std::vector<BYTE> DocumentRecord() {
  // Built byte by byte, so neither struct padding nor host byte order can slip into the stored
  // form. The order of the pushes is the record layout.
  std::vector<BYTE> r;
  r.push_back(static_cast<BYTE>(SIG_CD_DOCUMENT));
  r.push_back(0);       // length, set below
  PutU16(r, 1);         // paper colour
  PutU16(r, 0x0080);    // form flags
  PutU16(r, 0);         // note privileges
  PutU16(r, 0);         // form flags 2
  PutU16(r, 0);         // inherited-field-name length
  PutU16(r, 1);         // paper colour (extended)
  PutU16(r, 0);         // paper colour value: flags, red, green, blue, zero
  r.push_back(0);
  r.push_back(0);
  r.push_back(0);
  r.push_back(0);
  PutU16(r, 0);         // form flags 3
  PutU16(r, 0);         // spare
  // The length counts the whole record with its two leading bytes: 2 + 7 words + 4 bytes + 2 words
  // = 24. It must be set after the last push, and being one byte it limits the record to 255.
  r[1] = static_cast<BYTE>(r.size());
  return r;
}

// Both pointers refer to string literals, so a copy of the struct stays valid and nothing has to
// be freed.
struct KindFlags {
  const char* flags;
  const char* flagsExt;  // null: none
};

// $Flags and $FlagsExt of a new design note; flags null for a kind outside
// the table.
KindFlags FlagsFor(const char* kind, const std::string& name) {
  if (Is(kind, kDesignForm) || Is(kind, kDesignSharedField)) return {"", nullptr};
  if (Is(kind, kDesignSubform)) return {"CUA3", nullptr};
  if (Is(kind, kDesignPage)) return {"C34WQ", nullptr};
  if (Is(kind, kDesignImageResource)) return {"34CiQ", "D"};
  if (Is(kind, kDesignFileResource)) {
    // The extension is tested without regard to case and on the full name. "Site.CSS" takes this
    // row, "index.HTML" the next one, and other names fall to the general file row.
    if (EndsWith(name, ".css")) return {"D34C=Q", "D"};
    if (EndsWith(name, ".htm") || EndsWith(name, ".html")) return {"345Cg>Q", "D"};
    return {"345CgQ", "D"};
  }
  // This null makes FillDesignNote return kStatusNoInput before it has written a single item.
  return {nullptr, nullptr};
}

// Writes the items common to the kinds first, then those of images or files. The writes are
// chained on s, so the first failure stops the rest and its status is returned. The note is
// changed in memory only; saving and closing it is left to CreateDesignNote.
STATUS FillDesignNote(LSXLsiSession* session, NOTEHANDLE note, const char* kind,
                      const char* name) {
  const KindFlags flags = FlagsFor(kind, name);
  if (flags.flags == nullptr) return kStatusNoInput;
  const bool image = Is(kind, kDesignImageResource);
  const bool file = Is(kind, kDesignFileResource);
  STATUS s = ItemSetText(note, "$TITLE", name, MAXWORD_LEN);
  if (s != NOERROR) return ERR(s);
  if (!image && !file) {
    const std::vector<BYTE> info = DocumentRecord();
    // ItemAppend adds an item even when one of that name is there, so a form or subform being
    // reset would end up with two $Info items. The status is not looked at because a new note has
    // none to delete.
    ItemDelete(note, "$Info", 0);
    s = ItemAppend(note, 0, "$Info", 0, TYPE_COMPOSITE, info.data(),
                   static_cast<DWORD>(info.size()));
    if (s != NOERROR) return ERR(s);
  }
  s = ItemSetText(note, "$DesignerVersion", "8.5.3", MAXWORD_LEN);
  if (s == NOERROR) s = ItemSetText(note, "$Flags", flags.flags, MAXWORD_LEN);
  if (s == NOERROR && flags.flagsExt != nullptr)
    s = ItemSetText(note, "$FlagsExt", flags.flagsExt, MAXWORD_LEN);
  if (s != NOERROR) return ERR(s);

  TIMEDATE now;
  TimeGetCurrent(&now);
  // $TITLE keeps the full name, while the item for the file or image name gets only this part:
  // "icons/logo.gif" is titled "icons/logo.gif" but listed as "logo.gif".
  const std::string component = LastComponent(name);
  const std::string ext = Extension(component);
  if (image) {
    s = ItemSetText(note, "$ImageNames", component.c_str(), MAXWORD_LEN);
    if (s == NOERROR) s = ItemSetNumber(note, "$ImagesWide", 1.0);
    if (s == NOERROR) s = ItemSetNumber(note, "$ImagesHigh", 1.0);
    if (s == NOERROR) s = ItemSetNumber(note, "$ImagesColorize", 0.0);
    if (s == NOERROR) s = ItemSetTime(note, "$FileModDT", &now);
    // Stays null for an extension not listed below, and then no $MimeType is written; the image
    // resource is still made.
    const char* mime = nullptr;
    if (strcasecmp(ext.c_str(), ".jpg") == 0 || strcasecmp(ext.c_str(), ".jpeg") == 0)
      mime = "image/jpeg";
    else if (strcasecmp(ext.c_str(), ".gif") == 0) mime = "image/gif";
    else if (strcasecmp(ext.c_str(), ".png") == 0) mime = "image/png";
    if (s == NOERROR && mime != nullptr) s = ItemSetText(note, "$MimeType", mime, MAXWORD_LEN);
  } else if (file) {
    s = ItemSetText(note, "$FileNames", component.c_str(), MAXWORD_LEN);
    // Replaces the "8.5.3" written above for all kinds, so it has to come after that write.
    if (s == NOERROR) s = ItemSetText(note, "$DesignerVersion", "6", MAXWORD_LEN);
    const char* mime = nullptr;
    // The extension test ignores case. A style sheet such as "site.css" matches neither branch and
    // gets no $MimeType, though FlagsFor gave it flags of its own.
    if (strcasecmp(ext.c_str(), ".htm") == 0 || strcasecmp(ext.c_str(), ".html") == 0)
      mime = "text/html";
    else if (strcasecmp(ext.c_str(), ".txt") == 0) mime = "text/plain";
    if (s == NOERROR && mime != nullptr) s = ItemSetText(note, "$MimeType", mime, MAXWORD_LEN);
    if (s == NOERROR) s = ItemSetTime(note, "$FileModDT", &now);
  }
  (void)session;
  return ERR(s);
}

}  // namespace

// ---------------------------------------------------------------------------
// Creating design notes.

STATUS CreateDesignNote(LSXLsiSession* session, const char* kind, const char* server,
                        const char* database_path, const char* name,
                        const char* lookup_pattern, const char* body_item_name,
                        BOOL overwrite, const char* options) {
  // Kind and name are used as C strings from here on without further checks. The other strings may
  // be null: the message substitutes empty text and the lookup falls back to "*".
  if (kind == nullptr || name == nullptr) return kStatusBadArgument;
  DBHANDLE db = NULLHANDLE;
  if (OpenDatabaseByName(session, server, database_path, &db) != NOERROR) {
    // The message is put together in the session's scratch buffer, so without a session it is left
    // out.
    if (!SuppressMessagesFlag && session != nullptr) {
      FormatScratchText(session->scratch2, "ORSAN: Database '%s' on server '%s' could not be accessed.",
                        database_path != nullptr ? database_path : "",
                        server != nullptr ? server : "");
      RaiseErrorText(session->scratch2);
    }
    return NOERROR;
  }
  NOTEID id = 0;
  // Every status but NOERROR counts as not found and leads to a new note, so id may be used only
  // when found is true.
  const bool found = DesignFindNote(db, name, DesignClassFor(lookup_pattern),
                                    lookup_pattern != nullptr ? lookup_pattern : "*", &id) ==
                     NOERROR;
  NOTEHANDLE note = NULLHANDLE;
  if (!found) {
    // From here on the database is open, and each way out has to close it.
    if (NoteCreate(db, &note) != NOERROR) {
      DbClose(db);
      return NOERROR;
    }
  } else if (!overwrite) {
    if (!SuppressMessagesFlag && session != nullptr) {
      FormatScratchText(session->scratch2, "ORSAN: %s '%s' already exists.", kind, name);
      RaiseErrorText(session->scratch2);
    }
    DbClose(db);
    return NOERROR;
  } else {
    // Opening by id and saving the same note resets the element in place and keeps its note id,
    // where a new note would stand beside the old one.
    STATUS s = NoteOpen(db, id, 0, &note);
    if (s != NOERROR) {
      DbClose(db);
      return ERR(s);
    }
    // For kinds other than form and subform, overwriting only removes the named body item and
    // saves. Title, flags and the remaining items stay, and FillDesignNote is not run.
    if (!Is(kind, kDesignForm) && !Is(kind, kDesignSubform)) {
      if (body_item_name != nullptr) ItemDelete(note, body_item_name, 0);
      // The deletion has touched only the note in memory; this update carries it to the database.
      // The status is kept in s so that the closes below cannot hide it.
      s = NSFNoteUpdate(note, 0);
      NoteClose(note);
      DbClose(db);
      return ERR(s);
    }
    // Comes before FillDesignNote, so that the items written there are not exposed to this
    // removal.
    UnstoreFormItems(session, note, "RemoveFields='yes' ", 0);
  }

  // New notes and forms or subforms being reset meet here. If filling fails, an unknown kind
  // included, the update is skipped and the note is just closed, so a new note never reaches the
  // database.
  STATUS s = FillDesignNote(session, note, kind, name);
  if (s == NOERROR) {
    // The class saved follows from the kind, whereas the class searched above followed from the
    // lookup pattern. It must be set before the update to be stored with the note.
    const WORD note_class = Is(kind, kDesignSharedField) ? NOTE_CLASS_FIELD : NOTE_CLASS_FORM;
    NoteSetInfo(note, _NOTE_CLASS, &note_class);
    s = NSFNoteUpdate(note, 0);
  }
  // The note is closed before the database it belongs to.
  NoteClose(note);
  DbClose(db);
  return ERR(s);
}

// ---------------------------------------------------------------------------
// Finding and copying design notes.

namespace {

// "base" followed by the number, cut so that the whole fits the name limit.
std::string Candidate(const std::string& base, int number) {
  // Number 0 adds no digits, so the first candidate is the plain name.
  std::string digits = number > 0 ? std::to_string(number) : std::string();
  // The base is cut, not the digits, so candidates of a long name stay distinct: with a limit of
  // 63, a base of 70 characters and number 12, 61 characters are kept and "12" follows. The copy
  // loop goes up to 9998, so at most four characters are given up.
  std::string head = base.substr(0, kDesignNameLimit - digits.size());
  return head + digits;
}

// $Flags of a copy: the letters it had, but the visibility letters, and then
// the new visibility letter.
void SetVisibility(NOTEHANDLE note, char letter) {
  // Zeroed first, so that a note without $Flags reads as having no letters.
  char flags[256] = {};
  ItemGetText(note, "$Flags", flags, sizeof flags);
  std::string kept;
  // Only the lower-case letters are dropped. "C34WQn" with the new letter 'w' becomes "C34WQw":
  // the upper-case 'W' is a different flag and stays.
  for (const char* p = flags; *p != '\0'; ++p)
    if (*p != 'n' && *p != 'w') kept.push_back(*p);
  kept.push_back(letter);
  ItemSetText(note, "$Flags", kept.c_str(), MAXWORD_LEN);
}

}  // namespace

// A given name is looked up and replaces note_id; then the note is opened, decrypted if asked, and
// copied if copy_name is given. On success the caller owns the handle in *note. On failure *note
// is not written, and db stays open in either case, since it belongs to the caller.
STATUS FindDesignElementInDb(LSXLsiSession* session, DBHANDLE db, NOTEID note_id,
                             const char* name, const char* pattern, const char* copy_name,
                             NOTEHANDLE* note, DWORD open_flags, BOOL decrypt,
                             const void* key) {
  const char* flags_pattern = pattern != nullptr ? pattern : "*";
  if (name != nullptr) {
    STATUS s = DesignFindNote(db, name, DesignClassFor(pattern), flags_pattern, &note_id);
    if (s != NOERROR) {
      if (!SuppressMessagesFlag && session != nullptr) {
        FormatScratchText(session->scratch2, "ORSAN: Unable to find design element '%s'.", name);
        RaiseErrorText(session->scratch2);
      }
      return ERR(s);
    }
  }
  NOTEHANDLE h = NULLHANDLE;
  STATUS s = open_flags != 0 ? NoteOpenEx(db, note_id, open_flags | kOpenMarkRead, &h)
                             : NoteOpen(db, note_id, kOpenMarkRead, &h);
  if (s != NOERROR) {
    // These messages are raised whatever SuppressMessagesFlag says, unlike the one for a name that
    // was not found.
    RaiseErrorText("ORSAN: Unable to find note using NoteID.");
    char text[kNotesErrorTextSize];
    StatusGetText(0, ERR(s), text, sizeof text);
    // The whole local buffer is copied, so the session's notesErrorText must hold at least
    // kNotesErrorTextSize bytes.
    if (session != nullptr) std::memcpy(session->notesErrorText, text, sizeof text);
    RaiseErrorText(text);
    return ERR(s);
  }
  // Done before the copy is taken, so that the copy is made from the decrypted items. Only a
  // sealed note is decrypted, and the status of the decryption does not stop the function.
  if (decrypt) {
    BOOL is_signed = 0;
    BOOL is_sealed = 0;
    if (NoteCheckSignSeal(h, &is_signed, &is_sealed) == NOERROR && is_sealed)
      NoteDecrypt(h, 0, key);
  }
  if (copy_name == nullptr) {
    if (note != nullptr) *note = h;
    return NOERROR;
  }

  NOTEHANDLE copy = NULLHANDLE;
  s = NoteCopy(h, &copy);
  if (s != NOERROR) {
    NoteClose(h);
    return ERR(s);
  }
  ORIGINATORID oid;
  // The copy starts out with the source's originator id. A fresh one makes it a document of its
  // own rather than another version of the source.
  if (DbNewOriginatorId(db, &oid) == NOERROR) NoteSetInfo(copy, _NOTE_OID, &oid);
  // With note id zero a later update adds a new note; with the copied id it would write over the
  // source.
  const NOTEID no_id = 0;
  NoteSetInfo(copy, _NOTE_ID, &no_id);

  const char* options = session != nullptr && session->globals != nullptr
                            ? session->globals->currentOperationOptions
                            : nullptr;
  char work[kOptionValueBufferSize] = {};
  // An absent option means no, and a value other than "No" means yes. Since options is tested
  // first, it is not null wherever to_html is true, which the option calls further down rely on.
  const bool to_html = options != nullptr && GetOptionValue(options, "DesignToHTML=", work) != 0 &&
                       strcasecmp(work, "No") != 0;
  const std::string base(copy_name);
  // In the HTML case this stands: the requested name, cut to the limit, with no search for a free
  // one.
  std::string chosen = Candidate(base, 0);
  if (!to_html) {
    // The first name no design element has yet, or the last one tried.
    for (int n = 0; n < kDesignCopyCandidates; ++n) {
      // With "Main" and "Main1" taken, the loop tries n = 0, 1, 2 and stops at "Main2". The lookup
      // uses the caller's flags pattern, so only elements which that pattern admits make a name
      // count as taken.
      chosen = Candidate(base, n);
      NOTEID existing = 0;
      if (DesignFindNote(db, chosen.c_str(), NOTE_CLASS_FORM, flags_pattern, &existing) !=
          NOERROR)
        break;
    }
    SetVisibility(copy, 'n');
  } else if (GetOptionYesNo(options, "HideFromWeb=", work, 0)) {
    // The first option that says yes decides, so HideFromNotes is not asked once HideFromWeb has
    // matched. With neither, the copied $Flags stay as they are.
    SetVisibility(copy, 'n');
  } else if (GetOptionYesNo(options, "HideFromNotes=", work, 0)) {
    SetVisibility(copy, 'w');
  }
  // The copy still carries the source's title, so it has to be replaced by the chosen name.
  ItemSetText(copy, "$TITLE", chosen.c_str(), MAXWORD_LEN);
  ItemSetText(copy, "$$ScriptName", chosen.c_str(), MAXWORD_LEN);
  // The copy does not depend on the source, which can be closed now. Nothing has been saved: the
  // caller must update the copy if it is to reach the database.
  NoteClose(h);
  if (note != nullptr) *note = copy;
  return NOERROR;
}

// Opens the database and leaves the rest to FindDesignElementInDb. On success both handles pass to
// the caller, who closes the note first and then the database. On failure the database is closed
// here and both outputs are set to NULLHANDLE.
STATUS FindDesignElement(LSXLsiSession* session, const char* server,
                         const char* database_path, NOTEID note_id, const char* name,
                         const char* pattern, const char* copy_name, DBHANDLE* db,
                         NOTEHANDLE* note, DWORD open_flags, BOOL decrypt,
                         const void* key) {
  DBHANDLE h = NULLHANDLE;
  STATUS s = OpenDatabaseByName(session, server, database_path, &h);
  NOTEHANDLE n = NULLHANDLE;
  if (s == NOERROR)
    s = FindDesignElementInDb(session, h, note_id, name, pattern, copy_name, &n, open_flags,
                              decrypt, key);
  if (s != NOERROR) {
    // Still NULLHANDLE when the opening itself failed, and then there is nothing to close.
    if (h != NULLHANDLE) DbClose(h);
    if (db != nullptr) *db = NULLHANDLE;
    if (note != nullptr) *note = NULLHANDLE;
    return s;
  }
  if (db != nullptr) *db = h;
  if (note != nullptr) *note = n;
  return NOERROR;
}

// ---------------------------------------------------------------------------
// Image resources from graphic records.

STATUS WriteImageResourceItems(const char* name, RTRecordNode* first, DBHANDLE db,
                               BOOL replace) {
  // The run must begin with a graphic, a header and at least one segment. Each null test stands
  // before the access it protects, and the check comes before any change to the database.
  if (name == nullptr || first == nullptr || first->signature != SIG_CD_GRAPHIC ||
      first->next == nullptr || first->next->signature != SIG_CD_IMAGEHEADER ||
      first->next->next == nullptr || first->next->next->signature != SIG_CD_IMAGESEGMENT)
    return kStatusBadArgument;
  NOTEID existing = 0;
  if (DesignFindNote(db, name, NOTE_CLASS_FORM, "+i", &existing) == NOERROR) {
    // Without replace an existing image resource is left untouched, and the caller sees the same
    // status as after a successful write.
    if (!replace) return NOERROR;
    // The old note is not reused, so a replaced resource gets a new note id.
    NoteDelete(db, existing, 1);
  }
  NOTEHANDLE note = NULLHANDLE;
  STATUS s = NoteCreate(db, &note);
  if (s != NOERROR) return ERR(s);
  s = ItemSetText(note, "$TITLE", name, MAXWORD_LEN);
  if (s == NOERROR) s = ItemSetText(note, "$ImageNames", name, MAXWORD_LEN);
  if (s == NOERROR) s = ItemSetText(note, "$Flags", "34CiQP", MAXWORD_LEN);
  if (s == NOERROR) s = ItemSetNumber(note, "$ImagesWide", 1.0);
  if (s == NOERROR) s = ItemSetNumber(note, "$ImagesHigh", 1.0);
  if (s == NOERROR) s = ItemSetNumber(note, "$ImagesColorize", 0.0);
  if (s != NOERROR) {
    NoteClose(note);
    return ERR(s);
  }

  // Where the graphic's destination size and resize word lie in stored form.
  WORD dest_at = 0;
  WORD resize_at = 0;
  // The offsets are looked up by field name in the canonical layout. Zero serves as "not found",
  // which works because the record's signature occupies offset 0.
  if (const CanonStruct* g = CanonGetStruct(CANON_CDGRAPHIC)) {
    for (WORD i = 0; i < g->field_count; ++i) {
      if (std::strcmp(g->fields[i].name, "DestSize") == 0) dest_at = g->fields[i].canon_offset;
      if (std::strcmp(g->fields[i].name, "fResize") == 0) resize_at = g->fields[i].canon_offset;
    }
  }
  DHANDLE block = NULLHANDLE;
  s = OSMemAlloc(MEM_SHARE, kImageDataItemLimit, &block);
  // A null pointer covers both a failed allocation and a failed lock. In the second case s is
  // still NOERROR, so the return below supplies kStatusOutOfMemory.
  auto* data = s == NOERROR ? static_cast<char*>(MemLock(block)) : nullptr;
  if (data == nullptr) {
    if (block != NULLHANDLE) MemFree(block);
    NoteClose(note);
    return s != NOERROR ? ERR(s) : kStatusOutOfMemory;
  }
  DWORD used = 0;
  std::vector<char> stored;
  // The run ends at the first record of another type; whatever follows it in the list is ignored.
  for (RTRecordNode* node = first; node != nullptr && s == NOERROR; node = node->next) {
    if (node->signature != SIG_CD_GRAPHIC && node->signature != SIG_CD_IMAGEHEADER &&
        node->signature != SIG_CD_IMAGESEGMENT)
      break;
    // The 16 spare bytes leave room for a stored form longer than the host form, and the true
    // length comes back in length.
    stored.assign(node->length + 16, 0);
    DWORD length = 0;
    s = CanonRecordToStored(node->data, node->length, stored.data(),
                            static_cast<DWORD>(stored.size()), &length);
    if (s != NOERROR) break;
    if (node->signature == SIG_CD_GRAPHIC) {
      // The stored graphic is given no destination size and no resize mark. Each field is cleared
      // only if it lies wholly inside the record, and the edit is made on the converted copy, so
      // the caller's node keeps its values.
      if (dest_at != 0 && dest_at + 4u <= length) std::memset(&stored[dest_at], 0, 4);
      if (resize_at != 0 && resize_at + 2u <= length) std::memset(&stored[resize_at], 0, 2);
    }
    // Records in a composite item start at even offsets, so an odd length takes one more byte: 37
    // becomes 38.
    const DWORD padded = length + (length & 1);
    if (padded > kImageDataItemLimit) {
      s = kStatusBadArgument;  // a record no $ImageData item can hold
      break;
    }
    // A record is never split between items: when it does not fit, the buffer is written out and
    // filling starts again at 0. Since padded alone fits the limit, used is above zero here and no
    // empty item is written.
    if (used + padded > kImageDataItemLimit) {
      s = ItemAppend(note, 0, "$ImageData", 0, TYPE_COMPOSITE, data, used);
      used = 0;
      if (s != NOERROR) break;
    }
    std::memcpy(data + used, stored.data(), length);
    // The buffer is used again after each item, so the padding byte is set explicitly rather than
    // left with old data.
    if (length & 1) data[used + length] = 0;
    used += padded;
  }
  // Writes what is left since the last full item.
  if (s == NOERROR && used > 0)
    s = ItemAppend(note, 0, "$ImageData", 0, TYPE_COMPOSITE, data, used);
  MemUnlock(block);
  MemFree(block);
  // Closing without an update discards the new note, along with the $ImageData items already
  // appended.
  if (s != NOERROR) {
    NoteClose(note);
    return ERR(s);
  }
  const WORD note_class = NOTE_CLASS_FORM;
  NoteSetInfo(note, _NOTE_CLASS, &note_class);
  s = NSFNoteUpdate(note, 0);
  NoteClose(note);
  // The saved note is what counts; a design collection that does not
  // refresh is rebuilt by its next reader.
  UpdateDesignCollection(db);
  return ERR(s);
}

// ---------------------------------------------------------------------------
// Finders.

namespace {

// Common part of most finders. Any lookup failure counts as not found, and *note_id is written
// only on success, so the caller's value survives a miss.
int Find(DBHANDLE db, const char* name, WORD note_class, const char* pattern,
         NOTEID* note_id) {
  if (name == nullptr) return 0;
  NOTEID id = 0;
  if (DesignFindNote(db, name, note_class, pattern, &id) != NOERROR) return 0;
  if (note_id != nullptr) *note_id = id;
  return 1;
}

}  // namespace

int FindViewNote(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* note_id) {
  return Find(db, name, NOTE_CLASS_VIEW, "-G40n^", note_id);
}
int FindThemeNote(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* note_id) {
  return Find(db, name, NOTE_CLASS_FORM, "*~Cg", note_id);
}
// The 'U' asked for is the letter FlagsFor gives a subform in "CUA3".
int FindSubformNote(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* note_id) {
  return Find(db, name, NOTE_CLASS_FORM, "(+U-40n*", note_id);
}
// A ".css" file resource made by CreateDesignNote is found here: its flags "D34C=Q" have the '='
// but not the 'g' that FindFileResourceNote asks for.
int FindStyleSheetNote(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* note_id) {
  return Find(db, name, NOTE_CLASS_FORM, "+=", note_id);
}
// Shared fields have a lookup of their own without a flags pattern; the results follow the same
// rules as Find.
int FindSharedFieldNote(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* note_id) {
  if (name == nullptr) return 0;
  NOTEID id = 0;
  if (DesignFindSharedField(db, name, &id) != NOERROR) return 0;
  if (note_id != nullptr) *note_id = id;
  return 1;
}
int FindPageNote(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* note_id) {
  return Find(db, name, NOTE_CLASS_FORM, "(+-*W", note_id);
}
// The flag chooses between two library letters, 'h' when nonzero and '.' when zero. Both are
// looked for in the filter class, as script libraries are.
int FindJSLibraryNote(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* note_id,
                      int flag) {
  return Find(db, name, NOTE_CLASS_FILTER, flag ? "+h" : "+.", note_id);
}
int FindScriptLibraryNote(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* note_id) {
  return Find(db, name, NOTE_CLASS_FILTER, "(+s-jh.*", note_id);
}
// A form is recognised by the letters it lacks. The 'U' of a subform's "CUA3" and the 'W' and 'Q'
// of a page's "C34WQ" rule those notes out, so a new letter for another kind in the form class may
// have to be added here.
int FindFormNote(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* note_id) {
  return Find(db, name, NOTE_CLASS_FORM, "-FQMUGXWy#i:|@0nK;g~%z^", note_id);
}
int FindFileResourceNote(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* note_id) {
  return Find(db, name, NOTE_CLASS_FORM, "+g-K[];`,", note_id);
}
int FindCustomControlNote(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* note_id) {
  return Find(db, name, NOTE_CLASS_FORM, "*g;", note_id);
}

int FindImageResourceNote(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* note_id,
                          DWORD* width, DWORD* height) {
  // Tested here as well as in Find, because building a std::string from null is undefined.
  if (name == nullptr) return 0;
  // A URL-style name ("logo.gif?OpenImageResource", "x!Open") is looked up
  // without its tail.
  std::string bare(name);
  // The last '?' wins, and '!' is tried only when there is none: "logo.gif?OpenImageResource" is
  // cut at 8 to "logo.gif", and "a!b?x" becomes "a!b".
  std::size_t cut = bare.rfind('?');
  if (cut == std::string::npos) cut = bare.rfind('!');
  if (cut != std::string::npos) bare.resize(cut);
  // The graphic's size outputs need the chunk engine's graphic properties;
  // until those exist they are left as the caller set them.
  (void)width;
  (void)height;
  return Find(db, bare.c_str(), NOTE_CLASS_FORM, "+i", note_id);
}

}  // namespace qv
