// Profile documents: class-1 notes whose $Name item is
// "$profile_<length of the name, 3 digits><name in lower case>_<user>".
// NSFNoteUpdate keeps the lower-cased $Name of such notes in the notes
// table's profile_key column, which these lookups read.
//
// ProfileGetField hands out a value block of the profile note itself, so the
// note stays open in a small process-wide cache until the profile changes
// (the next call then reopens it), it is removed, or its database handle is
// closed (noticed at the next call). A change is told by the note's sequence
// number, which every save raises: two saves within one tick of the clock
// leave the same modified time.
#include "platform/design.h"

#include "platform/handles.h"
#include "platform/nsf_internal.h"
#include "platform/status.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace qv {
namespace {

using nsf::Stmt;

struct OpenProfile {
  DBHANDLE db = NULLHANDLE;
  std::string key;
  NOTEID id = 0;
  DWORD sequence = 0;
  NOTEHANDLE note = NULLHANDLE;
};

std::mutex g_mu;
std::vector<OpenProfile> g_open;

// Closes the cached notes of databases that are no longer open, and those
// for which drop says so. Called with g_mu held.
template <typename Pred>
void Sweep(Pred drop) {
  for (size_t i = 0; i < g_open.size();) {
    OpenProfile& p = g_open[i];
    if (HandleKindOf(p.db) != kHandleDatabase || drop(p)) {
      NoteClose(p.note);
      g_open.erase(g_open.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

size_t Length(const char* text, WORD length) {
  return text == nullptr ? 0 : length != 0 ? length : std::strlen(text);
}

STATUS ProfileKey(const char* profile, WORD profile_length, const char* user, WORD user_length,
                  std::string* key) {
  const size_t n = Length(profile, profile_length);
  if (n == 0 || n > 999) return ERR_QV_BAD_ARGUMENT;
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03zu", n);
  std::string k = std::string("$profile_") + digits + std::string(profile, n) + "_";
  // No user (or a zero length): the database's shared profile.
  if (user != nullptr && user_length != 0) k.append(user, user_length);
  for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  *key = std::move(k);
  return NOERROR;
}

STATUS FindProfile(nsf::Db* d, const std::string& key, NOTEID* id, DWORD* sequence) {
  Stmt q(d->sql,
         "SELECT note_id, sequence FROM notes WHERE profile_key = ?1 AND deleted = 0 "
         "ORDER BY note_id LIMIT 1");
  if (!q.ok()) return nsf::SqlStatus(q.rc);
  sqlite3_bind_text(q.s, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  if (q.step() != SQLITE_ROW) return q.rc == SQLITE_DONE ? ERR_QV_NOT_FOUND : nsf::SqlStatus(q.rc);
  *id = static_cast<NOTEID>(sqlite3_column_int64(q.s, 0));
  *sequence = static_cast<DWORD>(sqlite3_column_int64(q.s, 1));
  return NOERROR;
}

}  // namespace

STATUS ProfileGetField(DBHANDLE db, const char* profile, WORD profile_length, const char* user,
                       WORD user_length, const char* field, WORD field_length, WORD* type,
                       BLOCKID* value, DWORD* value_length) {
  if (type != nullptr) *type = 0;
  if (value != nullptr) *value = BLOCKID{};
  if (value_length != nullptr) *value_length = 0;
  nsf::Db* d = nullptr;
  STATUS s = nsf::GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  const size_t field_n = Length(field, field_length);
  if (field_n == 0 || field_n > 0xFFFF) return ERR_QV_BAD_ARGUMENT;
  std::string key;
  s = ProfileKey(profile, profile_length, user, user_length, &key);
  if (s != NOERROR) return s;

  std::lock_guard<std::mutex> lock(g_mu);
  NOTEID id = 0;
  DWORD sequence = 0;
  s = FindProfile(d, key, &id, &sequence);
  // A cached note of this profile that is gone or changed is closed.
  Sweep([&](const OpenProfile& p) {
    return p.db == db && p.key == key && (s != NOERROR || p.id != id || p.sequence != sequence);
  });
  if (s != NOERROR) return s;

  NOTEHANDLE note = NULLHANDLE;
  for (const OpenProfile& p : g_open)
    if (p.db == db && p.key == key) note = p.note;
  if (note == NULLHANDLE) {
    s = NoteOpen(db, id, 0, &note);
    if (s != NOERROR) return s;
    g_open.push_back(OpenProfile{db, key, id, sequence, note});
  }

  WORD t = 0;
  BLOCKID block;
  DWORD length = 0;
  s = NSFItemInfo(note, field, static_cast<WORD>(field_n), nullptr, &t, &block, &length);
  if (s != NOERROR) return s;
  if (type != nullptr) *type = t;
  if (value != nullptr) *value = BLOCKID{block.pool, block.block + 2};  // after the type word
  if (value_length != nullptr) *value_length = length >= 2 ? length - 2 : 0;
  return NOERROR;
}

STATUS ProfileRemove(DBHANDLE db, const char* profile, WORD profile_length, const char* user,
                     WORD user_length) {
  nsf::Db* d = nullptr;
  STATUS s = nsf::GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  std::string key;
  s = ProfileKey(profile, profile_length, user, user_length, &key);
  if (s != NOERROR) return s;
  std::lock_guard<std::mutex> lock(g_mu);
  Sweep([&](const OpenProfile& p) { return p.db == db && p.key == key; });
  NOTEID id = 0;
  DWORD sequence = 0;
  s = FindProfile(d, key, &id, &sequence);
  if (s != NOERROR) return s;
  return NoteDelete(db, id, 0);
}

}  // namespace qv
