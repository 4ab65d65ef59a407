// Helpers of the HTML import's entry-point tests: an item over a fresh
// note, HTML imported into it as a file (through the chunk's file import)
// or as text (through an action context made as the chunk engine makes
// one), and the records that reached the item written as short words.
#pragma once
#include <string>
#include <vector>

#include "chunk/chunk_test_support.h"
#include "htmlimport/html_import.h"
#include "platform/cset.h"
#include "records/actioncontext.h"
#include "records/signatures.h"

namespace qv::testing {

// One stored record as a word: a text run "T<face>.<attributes>.<colour>.
// <size>:<text>" (LMBCS shown as UTF-8; "R" for right to left), a colour
// record "C<flags>", a BEGIN "{", an END "}", any other its signature.
inline std::string StoredWord(const HostRecord& r) {
  char word[64];
  if ((r.signature == SIG_CD_TEXT || r.signature == SIG_CD_BIDI_TEXT) && r.bytes.size() >= 8) {
    std::snprintf(word, sizeof word, "%s%u.%u.%u.%u:", r.signature == SIG_CD_TEXT ? "T" : "R",
                  r.bytes[4], r.bytes[5], r.bytes[6], r.bytes[7]);
    std::string lmbcs(r.bytes.begin() + 8, r.bytes.end());
    std::string utf8(lmbcs.size() * 3 + 4, '\0');
    utf8.resize(CsetTranslateMode(CSET_MODE_LMBCS_TO_NATIVE, lmbcs.data(),
                                  static_cast<DWORD>(lmbcs.size()), utf8.data(),
                                  static_cast<DWORD>(utf8.size())));
    for (char& c : utf8)
      if (c == '\0') c = '|';  // a line break inside the run
    return word + utf8;
  }
  if ((r.signature & 0xFF) == SIG_CD_COLOR && r.bytes.size() >= 4) {
    std::snprintf(word, sizeof word, "C%X", r.bytes[2] | (r.bytes[3] << 8));
    return word;
  }
  if ((r.signature & 0xFF) == SIG_CD_BEGIN) return "{";
  if ((r.signature & 0xFF) == SIG_CD_END) return "}";
  std::snprintf(word, sizeof word, "x%X", r.signature);
  return word;
}

inline std::vector<std::string> StoredWords(const std::string& stored) {
  std::vector<std::string> words;
  for (const HostRecord& r : StoredRecords(stored)) words.push_back(StoredWord(r));
  return words;
}

// The text of the text runs, one after another.
inline std::string StoredText(const std::string& stored) {
  std::string text;
  for (const std::string& w : StoredWords(stored))
    if ((w[0] == 'T' || w[0] == 'R') && w.find(':') != std::string::npos)
      text += w.substr(w.find(':') + 1);
  return text;
}

inline void FreeRecordList(LSXLsiSession* session, RTRecordList*& list) {
  if (list == nullptr) return;
  FreeItemRecords(session, list);
  QV_FREE(session, list);
  list = nullptr;
}

class HtmlImportTest : public chunk_test::ChunkTest {
 protected:
  // A fresh item whose body is one empty text run.
  VexilRTItem* FreshItem() { return ItemOver(chunk_test::Encode("TEXT FontID=0x0A000001 \"\"\n")); }

  // HTML imported as a file at the end of a fresh item: the import's status.
  STATUS ImportFile(const std::string& html, const std::string& options = "",
                    const std::string& name = "in.htm") {
    const std::string path = data_.File(name);
    WriteFile(path, html);
    VexilRTItem* item = FreshItem();
    chunk_ = Chunk(item, "Everything");
    const std::string type = "Vexil " + options + " .htm";
    return chunk_->AppendImportFile(path.c_str(), type.c_str());
  }

  // HTML imported as text into a fresh item through an action context made
  // as the chunk engine makes one, the records committed and the note saved
  // when the import succeeded. context and mode as ImportHTMLFromText takes
  // them.
  STATUS ImportText(const std::string& html, const std::string& options = "",
                    HTMLImport* context = nullptr, int mode = kImportFull) {
    VexilRTItem* item = FreshItem();
    return ImportTextInto(item, html, options, context, mode);
  }

  STATUS ImportTextInto(VexilRTItem* item, const std::string& html, const std::string& options,
                        HTMLImport* context, int mode) {
    return ImportInto(
        item,
        [&](RTActionContext* action) {
          return ImportHTMLFromText(html.data(), static_cast<DWORD>(html.size()), options.c_str(),
                                    action, context, mode);
        },
        mode != kImportCleanOnly);
  }

  // An import run by import(action) on an action context made as the chunk
  // engine makes one; its records committed into the item and the note
  // saved when it succeeded and commit is set.
  template <typename Import>
  STATUS ImportInto(VexilRTItem* item, Import import, bool commit = true) {
    auto* action = new RTActionContext();
    InitActionContext(action, session_.get(), item);
    RTItemState* state = item->state;
    STATUS status = InitRecordBuffer(&action->emit);
    if (status == NOERROR) status = import(action);
    if (status == NOERROR && commit) {
      if (!action->emit.textEmitted)
        EmitTextRecord(nullptr, 0, state->defaultTextHeader, &action->emit);
      CloseRecordBuffer(&action->emit);
      FreeRecordList(session_.get(), state->loadedRecords);
      state->loadedRecords = state->outputRecords;
      state->outputRecords = nullptr;
      item->Commit();
      EXPECT_EQ(NSFNoteUpdate(note_, UPDATE_FORCE), NOERROR);
    } else {
      FreeRecordBufferHandles(&action->emit, 0);
      FreeRecordList(session_.get(), state->outputRecords);
      state->outputRecords = nullptr;
    }
    delete action;
    return status;
  }

  // The records the import added (the fresh body's empty run left out).
  std::vector<std::string> Added() {
    std::vector<std::string> words = StoredWords(StoredBody());
    if (!words.empty() && words.front() == "T1.0.0.10:") words.erase(words.begin());
    return words;
  }

  VexilRTChunk* chunk_ = nullptr;
};

}  // namespace qv::testing
