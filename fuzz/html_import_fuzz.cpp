// libFuzzer: HTML imported as text into a fresh item, then rendered. The
// input's first line is the import's option text, the rest the HTML. A
// successful import is committed into the note's Body, which must then
// connect again and render as HTML; a failed one must leave the Body as it
// was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "fuzz_support.h"
#include "htmlimport/html_import.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "records/actioncontext.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("htmlimport.nsf");
  return db;
}


void FreeList(qv::LSXLsiSession* session, qv::RTRecordList*& list) {
  if (list == nullptr) return;
  qv::FreeItemRecords(session, list);
  QV_FREE(session, list);
  list = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size > (1u << 20)) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line_end = std::min(input.find('\n'), input.size());
  const std::string options(input.substr(0, line_end));
  const std::string html(input.substr(line_end < input.size() ? line_end + 1 : line_end));

  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(DB(), &note) != NOERROR) std::abort();
  // One empty text run of face 1, 10 points.
  static const char kEmptyRun[] = {'\x85', '\xFF', '\x08', '\x00', '\x01', '\x00', '\x00', '\x0A'};
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, kEmptyRun, sizeof kEmptyRun);
  const std::string before = qv::fuzz::StoredBody(note);
  {
    LSXLsiSession session;
    VexilRTItem item(&session);
    if (item.ConnectBackend(note, "Body", 0) != NOERROR || !item.isConnected) std::abort();
    auto* action = new RTActionContext();
    InitActionContext(action, &session, &item);
    RTItemState* state = item.state;
    STATUS status = InitRecordBuffer(&action->emit);
    if (status == NOERROR)
      status = ImportHTMLFromText(html.data(), static_cast<DWORD>(html.size()), options.c_str(),
                                  action, nullptr, kImportFull);
    if (status == NOERROR) {
      if (!action->emit.textEmitted)
        EmitTextRecord(nullptr, 0, state->defaultTextHeader, &action->emit);
      CloseRecordBuffer(&action->emit);
      FreeList(&session, state->loadedRecords);
      state->loadedRecords = state->outputRecords;
      state->outputRecords = nullptr;
      item.Commit();
    } else {
      FreeRecordBufferHandles(&action->emit, 0);
      FreeList(&session, state->outputRecords);
      if (qv::fuzz::StoredBody(note) != before) std::abort();
    }
    delete action;
    if (status == NOERROR) {
      VexilRTItem again(&session);
      if (again.ConnectBackend(note, "Body", 0) != NOERROR || !again.isConnected) std::abort();
      if (VexilRTChunk* all = again.DefineChunk("Everything")) {
        if (char* page = all->GenerateHTML("", "HTML", "", 0)) QV_FREE(&session, page);
      }
    }
  }
  NoteClose(note);
  return 0;
}
