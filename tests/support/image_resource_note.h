// An image resource stored by a test: a design note of the resource's name
// whose "$ImageData" items hold the stored records of a run (an image header,
// maybe a second one, and its segments, in whole records per item), as the
// readers of image resources find them.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "platform/nsf.h"
#include "platform/status.h"
#include "support/host_records.h"

namespace qv::testing {

inline void StoreImageResource(DBHANDLE db, const std::string& name, const std::string& run) {
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db, &note), NOERROR);
  ASSERT_EQ(ItemSetText(note, "$TITLE", name.c_str(), MAXWORD_LEN), NOERROR);
  ASSERT_EQ(ItemSetText(note, "$Flags", "34CiQP", MAXWORD_LEN), NOERROR);
  // Items of whole records, each below the size of one stored item.
  std::string value;
  auto flush = [&] {
    if (value.empty()) return;
    ASSERT_EQ(ItemAppend(note, 0, "$ImageData", 0, TYPE_COMPOSITE, value.data(),
                         static_cast<DWORD>(value.size())),
              NOERROR);
    value.clear();
  };
  for (const HostRecord& r : StoredRecords(run)) {
    std::string record(r.bytes.begin(), r.bytes.end());
    if (record.size() & 1) record += '\0';
    if (value.size() + record.size() > 40000) flush();
    value += record;
  }
  flush();
  const WORD note_class = NOTE_CLASS_FORM;
  NoteSetInfo(note, _NOTE_CLASS, &note_class);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NoteClose(note);
}

}  // namespace qv::testing
