// Builds documents, views and folders in a test database with the
// platform's own calls (ViewFormatBuild for $ViewFormat, FormulaCompile for
// $FORMULA, FolderDocAdd), and reads a collection back entry by entry.
#pragma once
#include "search_fixture.h"
#include "support/formula.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace qv::testing {

// One item of a document: a text, a text list or a number.
struct DocItem {
  std::string name;
  // AddDocument goes by the number of entries, so an empty vector in an item that is no number is
  // stored as a text list without entries.
  std::vector<std::string> texts;  // one entry: a text; several: a text list
  bool is_number = false;
  double number = 0;
};
inline DocItem Txt(const std::string& name, const std::string& utf8) { return {name, {utf8}}; }
// A list of one entry is stored as a plain text, not as a text list, because AddDocument looks at
// the count only.
inline DocItem List(const std::string& name, const std::vector<std::string>& utf8) {
  return {name, utf8};
}
inline DocItem Num(const std::string& name, double v) { return {name, {}, true, v}; }

// Saves a document; with parent it is a response ($REF). Its universal id
// goes to *unid (may be null).
inline NOTEID AddDocument(DBHANDLE db, const std::vector<DocItem>& items, const UNID* parent = nullptr,
                          UNID* unid = nullptr) {
  // The checks are EXPECT, not ASSERT, since ASSERT returns without a value and cannot stand in a
  // function that returns a NOTEID. After a failure the steps below still run.
  NOTEHANDLE note = NULLHANDLE;
  EXPECT_EQ(NoteCreate(db, &note), NOERROR);
  for (const DocItem& it : items) {
    const auto n = static_cast<WORD>(it.name.size());
    if (it.is_number) {
      EXPECT_EQ(ItemSetNumber(note, it.name.c_str(), it.number), NOERROR);
    } else if (it.texts.size() == 1) {
      // Item text is kept in LMBCS, so the UTF-8 of the test is converted first, and the size
      // passed is that of the converted bytes.
      const std::string t = Lmbcs(it.texts[0]);
      EXPECT_EQ(ItemAppend(note, ITEM_SUMMARY, it.name.c_str(), n, TYPE_TEXT, t.data(),
                           static_cast<DWORD>(t.size())),
                NOERROR);
    } else {
      std::vector<std::string> entries;
      for (const std::string& e : it.texts) entries.push_back(Lmbcs(e));
      const std::vector<BYTE> v = TextList(entries);
      EXPECT_EQ(ItemAppend(note, ITEM_SUMMARY, it.name.c_str(), n, TYPE_TEXT_LIST, v.data(),
                           static_cast<DWORD>(v.size())),
                NOERROR);
    }
  }
  if (parent != nullptr) {
    // A list of one reference: the two-byte count 1, low byte first, then the parent's universal
    // id.
    BYTE ref[2 + sizeof(UNID)] = {1, 0};
    std::memcpy(ref + 2, parent, sizeof(UNID));
    EXPECT_EQ(ItemAppend(note, ITEM_SUMMARY, "$REF", 4, TYPE_NOTEREF_LIST, ref, sizeof ref), NOERROR);
  }
  // The ids are read after this update and before the close, so they are those of the saved note.
  EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  NoteGetInfo(note, _NOTE_ID, &id);
  if (unid != nullptr) {
    ORIGINATORID oid;
    NoteGetInfo(note, _NOTE_OID, &oid);
    *unid = UNID{oid.File, oid.Note};
  }
  NoteClose(note);
  return id;
}

struct ColumnDef {
  // The constructor lets tests write a column as {"Subject"} or {"Subject", flags}. With flags
  // left at 0 the column is not sorted.
  ColumnDef(std::string item_name, WORD flags = 0, std::string formula_text = "")
      : item(std::move(item_name)), flags1(flags), formula(std::move(formula_text)) {}
  std::string item;
  WORD flags1 = 0;
  std::string formula;  // formula text; empty: none
};

// Saves a view (or with design_flags holding "F", a folder) of the columns.
inline NOTEID AddView(DBHANDLE db, const std::string& title, const std::vector<ColumnDef>& columns,
                      WORD table_flags = 0, const std::string& selection = "",
                      const std::string& design_flags = "") {
  // The specs below only point into these strings and into columns. All formulas are therefore
  // compiled first: a later push_back could move the strings and leave earlier pointers dangling.
  std::vector<std::string> formulas;
  for (const ColumnDef& c : columns) formulas.push_back(c.formula.empty() ? "" : CompiledFormula(c.formula));
  std::vector<ViewColumnSpec> specs(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    specs[i].Flags1 = columns[i].flags1;
    // An empty name or formula is passed as null, which is how a column says it has none.
    specs[i].ItemName = columns[i].item.empty() ? nullptr : columns[i].item.c_str();
    specs[i].Formula = formulas[i].empty() ? nullptr : formulas[i].data();
    specs[i].FormulaSize = static_cast<WORD>(formulas[i].size());
  }
  DHANDLE format = NULLHANDLE;
  DWORD length = 0;
  // The finished format comes back in a memory handle that belongs to this function. ItemAppend
  // gets its bytes while it is locked, and then it is unlocked and freed.
  EXPECT_EQ(ViewFormatBuild(table_flags, specs.data(), static_cast<WORD>(specs.size()), &format, &length),
            NOERROR);
  NOTEHANDLE note = NULLHANDLE;
  EXPECT_EQ(NoteCreate(db, &note), NOERROR);
  const WORD view_class = NOTE_CLASS_VIEW;
  NoteSetInfo(note, _NOTE_CLASS, &view_class);
  EXPECT_EQ(ItemSetText(note, "$TITLE", Lmbcs(title).c_str(), MAXWORD_LEN), NOERROR);
  EXPECT_EQ(ItemSetText(note, "$Flags", design_flags.c_str(), MAXWORD_LEN), NOERROR);
  EXPECT_EQ(ItemAppend(note, ITEM_SUMMARY, "$ViewFormat", 11, TYPE_VIEW_FORMAT, MemLock(format), length),
            NOERROR);
  MemUnlock(format);
  MemFree(format);
  // Without a selection no $FORMULA item is written, and such a view takes in every document.
  if (!selection.empty()) {
    const std::string compiled = CompiledFormula(selection);
    EXPECT_EQ(ItemAppend(note, ITEM_SUMMARY, "$FORMULA", 8, TYPE_FORMULA, compiled.data(),
                         static_cast<DWORD>(compiled.size())),
              NOERROR);
  }
  EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  NoteGetInfo(note, _NOTE_ID, &id);
  NoteClose(note);
  return id;
}

inline void PutInFolder(DBHANDLE db, NOTEID folder, const std::vector<NOTEID>& ids) {
  DHANDLE table = NULLHANDLE;
  // A failed ASSERT leaves this helper only, so the calling test goes on.
  ASSERT_EQ(IdTableCreate(sizeof(NOTEID), &table), NOERROR);
  for (NOTEID id : ids) IdTableInsert(table, id, nullptr);
  EXPECT_EQ(FolderDocAdd(db, db, folder, table, 0), NOERROR);
  IdTableFree(table);
}

// One entry as a read with VIEW_READ_NOTEID | UNID | NOTECLASS | INDENTLEVEL
// | COLUMN_TEXT gives it.
struct ReadEntry {
  NOTEID id = 0;
  UNID unid;
  WORD note_class = 0;
  WORD level = 0;
  std::string text;  // UTF-8
};
// ParseEntries relies on exactly this mask. With one bit more or less its fixed offsets no longer
// fit.
constexpr DWORD kAllFields =
    VIEW_READ_NOTEID | VIEW_READ_UNID | VIEW_READ_NOTECLASS | VIEW_READ_INDENTLEVEL | VIEW_READ_COLUMN_TEXT;

inline std::vector<ReadEntry> ParseEntries(const BYTE* p, WORD length, DWORD count) {
  std::vector<ReadEntry> out;
  const BYTE* end = p + length;
  for (DWORD i = 0; i < count; ++i) {
    ReadEntry e;
    WORD text_length = 0;
    // Each entry has a head of 26 bytes: id 4, universal id 16, class 2, level 2, text length 2.
    // The text follows with no padding, so later heads can start at odd addresses and are copied
    // out with memcpy.
    std::memcpy(&e.id, p, 4);
    std::memcpy(&e.unid, p + 4, 16);
    std::memcpy(&e.note_class, p + 20, 2);
    std::memcpy(&e.level, p + 22, 2);
    std::memcpy(&text_length, p + 24, 2);
    p += 26;
    EXPECT_LE(p + text_length, end);
    if (p + text_length > end) break;
    std::string lmbcs(reinterpret_cast<const char*>(p), text_length);
    // The buffer allows three UTF-8 bytes for each LMBCS byte and a few more, and is then shrunk
    // to the length the conversion returns.
    std::string utf8(lmbcs.size() * 3 + 4, '\0');
    utf8.resize(CsetTranslateMode(CSET_MODE_LMBCS_TO_NATIVE, lmbcs.data(), static_cast<DWORD>(lmbcs.size()),
                                  utf8.data(), static_cast<DWORD>(utf8.size())));
    e.text = utf8;
    p += text_length;
    out.push_back(e);
  }
  // The entries must use up the buffer to the last byte. A wrong count or a cut entry shows here.
  EXPECT_EQ(p, end);
  return out;
}

// Every entry from the first on, buffer after buffer (the first read from
// the first entry, the next ones one entry on), with all fields.
inline std::vector<ReadEntry> ReadAll(HCOLLECTION view) {
  std::vector<ReadEntry> all;
  COLLECTIONPOSITION pos;
  pos.Tumbler[0] = 1;
  WORD skip = VIEW_NAV_CURRENT;
  DWORD skip_count = 0;
  WORD signal = 0;
  do {
    DHANDLE buffer = NULLHANDLE;
    WORD length = 0;
    DWORD returned = 0;
    EXPECT_EQ(ViewReadEntries(view, &pos, skip, skip_count, VIEW_NAV_NEXT, 0xFFFFFFFF, kAllFields, &buffer,
                              &length, nullptr, &returned, &signal),
              NOERROR);
    if (buffer != NULLHANDLE) {
      auto part = ParseEntries(static_cast<const BYTE*>(MemLock(buffer)), length, returned);
      all.insert(all.end(), part.begin(), part.end());
      MemUnlock(buffer);
      MemFree(buffer);
    }
    // A read leaves the position on the last entry it returned, so each further read has to step
    // one on or that entry would come twice.
    skip = VIEW_NAV_NEXT;
    skip_count = 1;
  } while (signal & VIEW_SIGNAL_MORE);
  return all;
}

}  // namespace qv::testing
