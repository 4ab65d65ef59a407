// A data directory of its own for a benchmark: a fresh directory under /tmp
// with a NOTES.INI naming it, which QV_NOTESINI points at while the object
// lives; removed with everything in it afterwards.
#pragma once
#include <stdlib.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/view.h"

namespace qvbench {

// Processor time of the calling thread in seconds: a step measured in it
// gives the same figure on a busy machine, where wall time counts the
// time the thread waited for a core.
inline double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Bytes that do not repeat (a writer does not look inside them): the same
// for the same size and seed.
inline std::string NoiseBytes(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return out;
}

// "CN=Person <i>/O=Acme", the name of the i-th person of PersonDirectory.
// A short memo body as stored records: one paragraph holding one text run.
inline std::string OneParagraphBody(const std::string& text) {
  std::string run("\x81\x02", 2);
  run += static_cast<char>(0x85);
  run += static_cast<char>(0xFF);
  const std::size_t length = 8 + text.size();
  run += static_cast<char>(length & 0xFF);
  run += static_cast<char>(length >> 8);
  run += std::string("\x01\x00\x00\x0A", 4);
  run += text;
  if (length & 1) run += '\0';
  return run;
}

inline std::string PersonName(int i) { return "CN=Person " + std::to_string(i) + "/O=Acme"; }

// A directory database at path with people Person documents: PersonName(i)
// with the Internet address "person<i>@example.com". False when it could
// not be built.
inline bool BuildPersonDirectory(const std::string& path, int people) {
  qv::DBHANDLE db = qv::NULLHANDLE;
  if (qv::DbCreate(path.c_str(), "Directory", nullptr) != qv::NOERROR ||
      qv::DbOpen(path.c_str(), &db) != qv::NOERROR)
    return false;
  bool ok = true;
  for (int i = 0; i < people && ok; ++i) {
    qv::NOTEHANDLE note = qv::NULLHANDLE;
    if (qv::NoteCreate(db, &note) != qv::NOERROR) {
      ok = false;
      break;
    }
    const std::string name = PersonName(i);
    const std::string address = "person" + std::to_string(i) + "@example.com";
    ok = qv::ItemSetText(note, "Form", "Person", qv::MAXWORD_LEN) == qv::NOERROR &&
         qv::ItemTextListAppend(note, "FullName", name.c_str(), static_cast<qv::WORD>(name.size()),
                                1) == qv::NOERROR &&
         qv::ItemSetText(note, "InternetAddress", address.c_str(), qv::MAXWORD_LEN) ==
             qv::NOERROR &&
         qv::NSFNoteUpdate(note, 0) == qv::NOERROR;
    qv::NoteClose(note);
  }
  qv::DbClose(db);
  return ok;
}

class TempData {
 public:
  TempData() {
    char templ[] = "/tmp/qvbench-XXXXXX";
    if (mkdtemp(templ) != nullptr) dir_ = templ;
    std::ofstream(dir_ + "/notes.ini") << "[Notes]\nDirectory=" << dir_ << "\n";
    setenv("QV_NOTESINI", (dir_ + "/notes.ini").c_str(), 1);
  }
  ~TempData() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempData(const TempData&) = delete;
  TempData& operator=(const TempData&) = delete;
  std::string File(const char* name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// A people directory of `people` persons ("names.nsf") and a new note in a
// new mail database ("mail.nsf") of data; on failure, why goes to *why.
// The caller closes note and db.
inline bool MailNoteBesideDirectory(const TempData& data, int people, qv::DBHANDLE* db,
                                    qv::NOTEHANDLE* note, const char** why) {
  if (!BuildPersonDirectory(data.File("names.nsf"), people)) {
    *why = "directory not built";
    return false;
  }
  const std::string mail = data.File("mail.nsf");
  if (qv::DbCreate(mail.c_str(), "Mail", nullptr) != qv::NOERROR ||
      qv::DbOpen(mail.c_str(), db) != qv::NOERROR || qv::NoteCreate(*db, note) != qv::NOERROR) {
    *why = "mail note not made";
    return false;
  }
  return true;
}

// Saves a view titled title whose one column shows and sorts by item: its
// note id, or 0 when it could not be saved.
inline qv::NOTEID SaveSortedView(qv::DBHANDLE db, const char* title, const char* item) {
  using namespace qv;
  ViewColumnSpec column;
  column.Flags1 = VIEW_COLUMN_SORT;
  column.ItemName = item;
  DHANDLE format = NULLHANDLE;
  DWORD length = 0;
  NOTEHANDLE view = NULLHANDLE;
  if (ViewFormatBuild(0, &column, 1, &format, &length) != NOERROR) return 0;
  NOTEID id = 0;
  if (NoteCreate(db, &view) == NOERROR) {
    const WORD view_class = NOTE_CLASS_VIEW;
    NoteSetInfo(view, _NOTE_CLASS, &view_class);
    ItemSetText(view, "$TITLE", title, MAXWORD_LEN);
    ItemAppend(view, ITEM_SUMMARY, "$ViewFormat", 0, TYPE_VIEW_FORMAT, MemLock(format), length);
    MemUnlock(format);
    if (NSFNoteUpdate(view, 0) == NOERROR) NoteGetInfo(view, _NOTE_ID, &id);
    NoteClose(view);
  }
  MemFree(format);
  return id;
}

// Opens the view view_id of db and reads every entry with the fields of
// mask, buffer after buffer; the number of entries read.
inline qv::DWORD ReadWholeView(qv::DBHANDLE db, qv::NOTEID view_id, qv::DWORD mask) {
  using namespace qv;
  HCOLLECTION view = 0;
  if (ViewOpenCollection(db, db, view_id, 0, &view) != NOERROR) return 0;
  COLLECTIONPOSITION pos;
  pos.Tumbler[0] = 1;
  DWORD total = 0;
  WORD signal = 0;
  bool first = true;
  do {
    DHANDLE buffer = NULLHANDLE;
    DWORD returned = 0;
    if (ViewReadEntries(view, &pos, first ? VIEW_NAV_CURRENT : VIEW_NAV_NEXT, first ? 0 : 1, VIEW_NAV_NEXT,
                        0xFFFFFFFF, mask, &buffer, nullptr, nullptr, &returned, &signal) != NOERROR)
      break;
    benchmark::DoNotOptimize(MemLock(buffer));
    MemUnlock(buffer);
    MemFree(buffer);
    total += returned;
    first = false;
  } while (signal & VIEW_SIGNAL_MORE);
  ViewCloseCollection(view);
  return total;
}

}  // namespace qvbench
