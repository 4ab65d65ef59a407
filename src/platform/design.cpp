// Design lookup: design notes by class, name or alias, and $Flags pattern.
//
// NSFNoteUpdate keeps each note's $TITLE (entries joined by "|") and $Flags
// in columns of the notes table, so a lookup reads one column set per note
// of the class and never loads a note; the notes_design index finds the
// notes of the class without reading the documents.
#include "platform/design.h"

#include "platform/cset.h"
#include "platform/nsf_internal.h"
#include "platform/status.h"

#include <cstring>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv {
namespace {

using nsf::Stmt;

std::string Folded(const std::string& text) {
  if (text.empty()) return {};
  std::string out(text.size() * 2 + 4, '\0');
  DWORD n = CsetTranslateMode(CSET_MODE_LOWER, text.data(), static_cast<DWORD>(text.size()),
                              out.data(), static_cast<DWORD>(out.size()));
  out.resize(n);
  return out;
}

std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// The name or one of the "|"-separated aliases of a title equals name,
// without regard to case.
bool TitleNames(const std::string& title, const std::string& folded_name) {
  size_t at = 0;
  for (;;) {
    size_t bar = title.find('|', at);
    std::string part = Trimmed(title.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
    if (!part.empty() && Folded(part) == folded_name) return true;
    if (bar == std::string::npos) return false;
    at = bar + 1;
  }
}

// Pattern segments: "+letters" any of them, "-letters" none of them,
// "*letters" all of them. A segment without letters sets no condition, so
// "*" alone matches everything. A leading "(" (as in "(+U-40n*") is a
// prefix of some patterns and sets no condition; letters before the first
// operator are read as "+".
bool DesignFlagsMatch(const char* pattern, const std::string& flags) {
  if (pattern == nullptr) return true;
  const char* p = pattern;
  if (*p == '(') ++p;
  char op = '+';
  std::string letters;
  auto segment_holds = [&]() {
    if (letters.empty()) return true;
    switch (op) {
      case '+':
        return flags.find_first_of(letters) != std::string::npos;
      case '-':
        return flags.find_first_of(letters) == std::string::npos;
      default:
        for (char c : letters)
          if (flags.find(c) == std::string::npos) return false;
        return true;
    }
  };
  for (; *p != '\0'; ++p) {
    if (*p == '+' || *p == '-' || *p == '*') {
      if (!segment_holds()) return false;
      op = *p;
      letters.clear();
    } else {
      letters.push_back(*p);
    }
  }
  return segment_holds();
}

// Answers kept per handle; past this many the handle starts afresh.
constexpr size_t kMaxDesignAnswers = 1024;

// The handle's kept answers, emptied first when they may no longer hold: a
// design change in this process since they were found, or a commit by
// another connection (the connection's data version moved).
std::unordered_map<std::string, NOTEID>* DesignAnswers(nsf::Db* d) {
  std::int64_t data_version = -1;
  {
    Stmt v(d->sql, "PRAGMA data_version");
    if (!v.ok() || v.step() != SQLITE_ROW) return nullptr;
    data_version = sqlite3_column_int64(v.s, 0);
  }
  const std::uint64_t generation = nsf::g_design_generation.load(std::memory_order_relaxed);
  if (generation != d->design_answers_generation || data_version != d->design_answers_data_version ||
      d->design_answers.size() >= kMaxDesignAnswers) {
    d->design_answers.clear();
    d->design_answers_generation = generation;
    d->design_answers_data_version = data_version;
  }
  return &d->design_answers;
}

}  // namespace

STATUS DesignFindNote(DBHANDLE db, const char* name, WORD note_class, const char* flag_pattern,
                      NOTEID* note_id) {
  if (note_id != nullptr) *note_id = 0;
  nsf::Db* d = nullptr;
  STATUS s = nsf::GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  if (name == nullptr || note_id == nullptr) return ERR_QV_BAD_ARGUMENT;
  const std::string wanted = Folded(Trimmed(name));
  if (wanted.empty()) return ERR_QV_NOT_FOUND;
  // Design lookups repeat the same few names (and mostly miss) note after
  // note: the handle remembers each answer until the design changes.
  // Documents are no design: their lookups are not kept.
  std::unordered_map<std::string, NOTEID>* answers =
      (note_class & 0x7FFF) == NOTE_CLASS_DOCUMENT ? nullptr : DesignAnswers(d);
  std::string key;
  if (answers != nullptr) {
    key.push_back(static_cast<char>(note_class & 0xFF));
    key.push_back(static_cast<char>((note_class >> 8) & 0x7F));
    key.push_back(flag_pattern == nullptr ? '\0' : '\1');
    if (flag_pattern != nullptr) key.append(flag_pattern);
    key.push_back('\0');
    key.append(wanted);
    auto found = answers->find(key);
    if (found != answers->end()) {
      *note_id = found->second;
      return found->second != 0 ? NOERROR : ERR_QV_NOT_FOUND;
    }
  }
  // The query's class expression and conditions are those of the
  // notes_design index, which serves it as written.
  Stmt q(d->sql,
         "SELECT note_id, design_title, design_flags FROM notes "
         "WHERE deleted = 0 AND (note_class & 32767) = ?1 AND design_title IS NOT NULL "
         "ORDER BY note_id");
  if (!q.ok()) return nsf::SqlStatus(q.rc);
  sqlite3_bind_int(q.s, 1, note_class & 0x7FFF);
  while (q.step() == SQLITE_ROW) {
    auto column = [&](int i) {
      const auto* t = static_cast<const char*>(sqlite3_column_blob(q.s, i));
      return t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(q.s, i))) : std::string();
    };
    if (!TitleNames(column(1), wanted)) continue;
    if (!DesignFlagsMatch(flag_pattern, column(2))) continue;
    *note_id = static_cast<NOTEID>(sqlite3_column_int64(q.s, 0));
    if (answers != nullptr) answers->emplace(std::move(key), *note_id);
    return NOERROR;
  }
  if (q.rc != SQLITE_DONE) return nsf::SqlStatus(q.rc);
  if (answers != nullptr) answers->emplace(std::move(key), 0);
  return ERR_QV_NOT_FOUND;
}

STATUS DesignFindViewByName(DBHANDLE db, const char* name, NOTEID* note_id) {
  return DesignFindNote(db, name, NOTE_CLASS_VIEW, "*", note_id);
}

STATUS DesignFindSharedField(DBHANDLE db, const char* name, NOTEID* note_id) {
  return DesignFindNote(db, name, NOTE_CLASS_FIELD, "*", note_id);
}

// The lookup columns are written by NSFNoteUpdate itself: a design note
// needs nothing prepared before its save and has no derived data to bring
// up to date.
STATUS DesignNoteBeforeSave(NOTEHANDLE, DWORD) { return NOERROR; }

STATUS DesignNoteUpdate(NOTEHANDLE note, DWORD) {
  return nsf::GetNote(note) == nullptr ? ERR_QV_INVALID_HANDLE : NOERROR;
}

}  // namespace qv
