// qvdb view DB VIEW [--keys]: the entries of a view or folder (found by its
// name or alias, or given as a note id or universal id) in view order, one
// line each, indented two blanks per level:
//   0x10A      0000000000000001000000000000000A
//   category  Sales
// With --keys each document line also shows its column values (the values
// the view sorts and categorises by), separated by " | ".
#include "command.h"
#include "dbtool.h"
#include "platform/nnotes.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace qvdb {
namespace {

using namespace qv;

// The parts requested for each entry, and so the layout PrintBuffer decodes: note id, universal
// id, level, then length and column text. A change of the mask needs a matching change there.
constexpr DWORD kMask = VIEW_READ_NOTEID | VIEW_READ_UNID | VIEW_READ_INDENTLEVEL | VIEW_READ_COLUMN_TEXT;

// Translates first, then turns the tabs between column values into " | ". The search resumes three
// characters on, past the separator just put in.
std::string Columns(const std::string& lmbcs) {
  std::string out = FromLmbcs(lmbcs);
  for (size_t at = out.find('\t'); at != std::string::npos; at = out.find('\t', at + 3))
    out.replace(at, 1, " | ");
  return out;
}

// Prints the entries of one buffer; false when it is damaged.
bool PrintBuffer(const BYTE* p, const BYTE* end, DWORD count, bool keys) {
  for (DWORD i = 0; i < count; ++i) {
    NOTEID id = 0;
    UNID unid;
    WORD level = 0, length = 0;
    // The fixed part, 4 + 16 + 2 + 2 = 24 bytes, must fit before it is copied. memcpy is used
    // because a text of odd length leaves the next entry unaligned.
    if (end - p < static_cast<long>(sizeof id + sizeof unid + sizeof level + sizeof length)) return false;
    std::memcpy(&id, p, sizeof id);
    std::memcpy(&unid, p + sizeof id, sizeof unid);
    std::memcpy(&level, p + sizeof id + sizeof unid, sizeof level);
    std::memcpy(&length, p + sizeof id + sizeof unid + sizeof level, sizeof length);
    p += sizeof id + sizeof unid + sizeof level + sizeof length;
    // The length comes from the buffer itself, so it is held against the bytes left before the
    // text is taken. Entries printed before a damaged one stay on standard output.
    if (end - p < length) return false;
    const std::string text(reinterpret_cast<const char*>(p), length);
    p += length;
    const std::string indent(2u * level, ' ');
    if (id & VIEW_CATEGORY_ID)
      std::printf("%scategory  %s\n", indent.c_str(), Columns(text).c_str());
    else if (keys)
      std::printf("%s0x%-8X %s  %s\n", indent.c_str(), id, UnidText(unid).c_str(), Columns(text).c_str());
    else
      std::printf("%s0x%-8X %s\n", indent.c_str(), id, UnidText(unid).c_str());
  }
  return true;
}

int View(int argc, char** argv) {
  const char* usage = "usage: qvdb view DB VIEW [--keys]";
  if (argc < 3 || argc > 4) return Fail("view", usage);
  bool keys = false;
  if (argc == 4) {
    if (std::strcmp(argv[3], "--keys") != 0) return Fail("view", usage);
    keys = true;
  }
  DBHANDLE db = NULLHANDLE;
  if (!OpenDatabase("view", argv[1], &db)) return 1;
  const std::string name = ToLmbcs(argv[2]);
  NOTEID view_id = 0;
  STATUS s = DesignFindNote(db, name.c_str(), NOTE_CLASS_VIEW, "*", &view_id);
  // The text is tried as a name or alias first and as an id only if that fails, so a view named
  // 266 wins over note 266. If both fail, s still holds the status of the name lookup for the
  // message.
  if (s != NOERROR && !ResolveNote(db, argv[2], &view_id)) {
    DbClose(db);
    return Fail("view", std::string("no view or folder '") + argv[2] + "' in " + argv[1], s);
  }
  HCOLLECTION view = 0;
  s = ViewOpenCollection(db, db, view_id, 0, &view);
  if (s != NOERROR) {
    DbClose(db);
    return Fail("view", std::string("cannot open the view '") + argv[2] + "'", s);
  }
  COLLECTIONPOSITION pos;  // before the first entry
  WORD signal = 0;
  size_t entries = 0;
  bool damaged = false;
  do {
    DHANDLE buffer = NULLHANDLE;
    WORD length = 0;
    DWORD returned = 0;
    // Skips one entry from pos, then reads on; as pos starts before the first entry, the first
    // read begins with that entry. A view too large for one buffer takes further reads while
    // VIEW_SIGNAL_MORE is set.
    s = ViewReadEntries(view, &pos, VIEW_NAV_NEXT, 1, VIEW_NAV_NEXT, 0xFFFFFFFF, kMask, &buffer, &length,
                        nullptr, &returned, &signal);
    if (s != NOERROR) break;
    if (buffer != NULLHANDLE) {
      const auto* p = static_cast<const BYTE*>(MemLock(buffer));
      damaged = !PrintBuffer(p, p + length, returned, keys);
      MemUnlock(buffer);
      MemFree(buffer);
    }
    entries += returned;
  } while (!damaged && (signal & VIEW_SIGNAL_MORE) != 0);
  // Reached after success, a failed read and a damaged buffer alike, so the collection and then
  // the database are closed before either error is reported.
  ViewCloseCollection(view);
  DbClose(db);
  if (s != NOERROR) return Fail("view", "cannot read the view", s);
  if (damaged) return Fail("view", "a read of the view returned damaged entries");
  std::fprintf(stderr, "%s\n", Counted(entries, "entry", "entries").c_str());
  return 0;
}

}  // namespace
QVDB_COMMAND("view", "DB VIEW [--keys]", "list the entries of a view or folder in view order",
             "  DB       the database\n"
             "  VIEW     the view or folder by its name or alias, or its note id or\n"
             "           universal id\n"
             "  --keys   each document line also shows its column values\n"
             "\n"
             "Prints one line per entry (categories as \"category  NAME\"), indented\n"
             "two blanks per level, and the count on standard error.\n"
             "\n"
             "Example:\n"
             "  qvdb view mail.box '($All)'\n",
             View, true);
}  // namespace qvdb
