// libFuzzer: the platform's rendering of a note through a form
// (RichTextRenderNote). The form's $Body is the fuzzed stored records
// (without the item's type word) between valid ones; the note holds a
// text, a number, a text-list and a rich-text item by the names forms use
// for their fields. A render that fails leaves the composition as it was
// started; either way the composition, closed, is an item whose records
// walk whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/richtext.h"

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("richtextrender.nsf");
  return db;
}

// The note rendered: its items by the names of common fields.
qv::NOTEHANDLE Note() {
  using namespace qv;
  static const std::string rich = qv::fuzz::StoredRecords("PARAGRAPH\nTEXT FontID=0x0A000001 \"the body\"\n");
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(DB(), &note) != NOERROR) std::abort();
  for (const char* name : {"Subject", "Name", "From", "Categories"}) ItemSetText(note, name, "value", MAXWORD_LEN);
  ItemSetNumber(note, "Amount", 12.5);
  const char* to[] = {"Bob", "Eve"};
  DHANDLE list = NULLHANDLE;
  DWORD size = 0;
  if (TextListCreate(to, nullptr, 2, 0, &list, &size) == NOERROR) {
    ItemAppend(note, 0, "To", 0, TYPE_TEXT_LIST, MemLock(list), size);
    MemUnlock(list);
    MemFree(list);
  }
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, rich.data(), static_cast<DWORD>(rich.size()));
  return note;
}

qv::STATUS Visit(const qv::BYTE*, qv::WORD, qv::DWORD, void*) { return qv::NOERROR; }

// The values of the note's items of the name, one after another; every
// value's records must walk whole.
std::string Values(qv::NOTEHANDLE note, const char* name) {
  using namespace qv;
  std::string all;
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  STATUS s = NSFItemInfo(note, name, 0, &item, &type, &value, &length);
  if (s != NOERROR) std::abort();
  while (s == NOERROR) {
    if (RichTextEnumRecords(value, length, Visit, nullptr) != NOERROR) std::abort();
    all.append(static_cast<const char*>(MemLock(value)), length);
    MemUnlock(value);
    s = NSFItemInfoNext(note, item, name, 0, &item, &type, &value, &length);
  }
  return all;
}

// The composition the render starts from: one paragraph of text.
qv::DHANDLE Started(qv::NOTEHANDLE note) {
  using namespace qv;
  DHANDLE composition = NULLHANDLE;
  if (RichTextOpen(note, "$QVBody", &composition) != NOERROR ||
      RichTextAddText(composition, RICHTEXT_DEFAULT_STYLE, 0, "kept", 4, nullptr, nullptr) != NOERROR)
    std::abort();
  return composition;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size > 0xC000) return 0;
  static const std::string before = qv::fuzz::StoredRecords("PARAGRAPH\nTEXT FontID=0x0A000001 \"Topic: \"\n");
  static const std::string after = qv::fuzz::StoredRecords("PARAGRAPH\nTEXT FontID=0x0A000001 \"the end\"\n");
  std::string body = before;
  body.append(reinterpret_cast<const char*>(data), size);
  if (body.size() & 1) body.push_back('\0');
  body += after;
  NOTEHANDLE form = NULLHANDLE;
  if (NoteCreate(DB(), &form) != NOERROR) std::abort();
  ItemAppend(form, 0, "$Body", 0, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size()));
  NOTEHANDLE note = Note();
  // What a failed render must leave: the composition as it was started.
  static const std::string unchanged = [] {
    NOTEHANDLE scratch = Note();
    if (RichTextClose(Started(scratch)) != NOERROR) std::abort();
    std::string v = Values(scratch, "$QVBody");
    NoteClose(scratch);
    return v;
  }();
  DHANDLE composition = Started(note);
  const STATUS rendered = RichTextRenderNote(composition, note, form, 0);
  if (RichTextClose(composition) == NOERROR) {
    const std::string closed = Values(note, "$QVBody");
    if (rendered != NOERROR && closed != unchanged) std::abort();
  } else {
    RichTextDiscard(composition);
  }
  NoteClose(note);
  NoteClose(form);
  return 0;
}
