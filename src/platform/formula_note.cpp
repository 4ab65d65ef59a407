// Binds the formula evaluator to an open note: items through NSFItemInfo,
// identities and times through NoteGetInfo, the database path through
// DbGetPath. The evaluator itself only sees FormulaNoteSource.
#include "platform/formula.h"
#include "platform/handles.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"

#include <cstring>

namespace qv {
namespace {

// Adapts one note handle to the interface the evaluator reads from. It keeps only the handle and
// caches nothing, so each call queries the note again, and the note must stay open while the
// object is in use.
class NoteSource final : public FormulaNoteSource {
 public:
  explicit NoteSource(NOTEHANDLE note) : note_(note) {}

  bool GetItem(std::string_view name, WORD* type, std::string* value) const override {
    // The length is passed on as a WORD, so a longer name would be cut to its low 16 bits and
    // could match another item.
    if (name.empty() || name.size() > 0xFFFF) return false;
    const std::string n(name);
    BLOCKID item, block;
    WORD t = 0;
    DWORD len = 0;
    if (NSFItemInfo(note_, n.c_str(), static_cast<WORD>(n.size()), &item, &t, &block, &len) != NOERROR)
      return false;
    *type = t;
    value->clear();
    // The stored length counts the two-byte type word: an item of length 10 yields 8 bytes of
    // value. With length 2 or less the item still counts as found, with an empty value.
    if (len > 2) {
      const auto* p = static_cast<const char*>(MemLock(block));
      if (p) value->assign(p + 2, len - 2);  // after the type word
      MemUnlock(block);
    }
    return true;
  }

  NOTEID NoteId() const override {
    NOTEID id = 0;
    NoteGetInfo(note_, _NOTE_ID, &id);
    return id;
  }
  UNID UniversalId() const override {
    ORIGINATORID oid;
    NoteGetInfo(note_, _NOTE_OID, &oid);
    UNID u;
    u.File = oid.File;
    u.Note = oid.Note;
    return u;
  }
  // A note's universal id holds its creation time in its note part.
  TIMEDATE Created() const override { return UniversalId().Note; }
  TIMEDATE Modified() const override {
    TIMEDATE t;
    NoteGetInfo(note_, _NOTE_MODIFIED, &t);
    return t;
  }
  // Only the presence of the item decides; its type and value are read and dropped.
  bool IsResponse() const override {
    WORD t = 0;
    std::string v;
    return GetItem("$REF", &t, &v);
  }
  std::string DatabaseServer() const override { return std::string(); }  // databases are local
  std::string DatabasePath() const override {
    DBHANDLE db = 0;
    NoteGetInfo(note_, _NOTE_DB, &db);
    char path[MAXPATH + 1] = {};
    if (db == 0 || DbGetPath(db, path, nullptr) != NOERROR) return std::string();
    // Ends the text at the buffer's last byte, so building the string cannot read past the array.
    path[MAXPATH] = '\0';
    return path;
  }
  std::string UserName() const override {
    char name[MAXUSERNAME + 1] = {};
    if (UserGetName(name, MAXUSERNAME) != NOERROR) return std::string();
    name[MAXUSERNAME] = '\0';
    return name;
  }

 private:
  NOTEHANDLE note_;
};

}  // namespace

// Without a note the formula is still evaluated, with a null source. The deletion and modification
// flags, where asked for, are reported as 0.
STATUS ComputeEvaluate(DHANDLE compute, NOTEHANDLE note, DHANDLE* result, WORD* result_length,
                       BOOL* matches, BOOL* should_delete, BOOL* modified) {
  if (should_delete) *should_delete = 0;
  if (modified) *modified = 0;
  if (note == NULLHANDLE) return ComputeEvaluateSource(compute, nullptr, result, result_length, matches);
  if (HandleKindOf(note) != kHandleNote) {
    // Clears the outputs here because this path returns before the evaluation call that receives
    // them.
    if (result) *result = NULLHANDLE;
    if (result_length) *result_length = 0;
    if (matches) *matches = 0;
    return ERR_QV_INVALID_HANDLE;
  }
  // Lives on the stack, so the source is valid only until this call returns.
  NoteSource source(note);
  return ComputeEvaluateSource(compute, &source, result, result_length, matches);
}

}  // namespace qv
