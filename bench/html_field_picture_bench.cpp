// Pictures copied back from their rich-text field: the carved record runs
// of the corpus that show pictures, each saved as a memo and rendered with
// server URLs (".../0/<unid>/Body/<value>.<offset>?OpenElement&
// FieldElemFormat=..."), and the pages imported as text into another memo
// of the same database, each picture's records copied from the memo the
// URL names. Pictures per second, against LoadItemRecords of the same
// bodies in the same run (over_load): what the copy adds to reading the
// field once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "htmlimport/html_import.h"
#include "platform/nsf.h"
#include "records/actioncontext.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "render/stream.h"
#include "session/xmlprops.h"
#include "run_note.h"

namespace {

// FreeItemRecords is given the list first and QV_FREE then releases the list block itself, so the
// order matters. The pointer is taken by reference and set to null, which makes a second call on
// the same field return at once.
void FreeList(qv::LSXLsiSession* session, qv::RTRecordList*& list) {
  if (list == nullptr) return;
  qv::FreeItemRecords(session, list);
  QV_FREE(session, list);
  list = nullptr;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" in "aaa"
// gives 2.
int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Setup, outside the timed loop, turns each run into a saved memo and a page. Each round then
// imports all pages and loads all source bodies, so both sums cover the same work however many
// rounds are run.
void BM_HtmlImportFieldPictures(benchmark::State& state) {
  const std::vector<std::string> runs = CarvedRuns();
  if (runs.empty()) {
    qvbench::SkipAbsentInput(state, "the notes-cd corpus");
    return;
  }
  qvbench::TempData data;
  const std::string path = data.File("fields.nsf");
  qv::DBHANDLE db = qv::NULLHANDLE;
  if (qv::DbCreate(path.c_str(), "fields", nullptr) != qv::NOERROR ||
      qv::DbOpen(path.c_str(), &db) != qv::NOERROR) {
    state.SkipWithError("no database");
    return;
  }
  qv::LSXLsiSession session;
  // The source memos and their pages.
  std::vector<qv::NOTEHANDLE> sources;
  std::vector<std::string> pages;
  int pictures = 0;
  for (size_t r = 0; r < runs.size(); ++r) {
    qv::NOTEHANDLE note = qv::NULLHANDLE;
    if (qv::NoteCreate(db, &note) != qv::NOERROR) continue;
    // Each piece becomes a separate item, all under the name Body.
    for (const std::string& piece : ItemPieces(runs[r], 30000))
      qv::ItemAppend(note, 0, "Body", 0, qv::TYPE_COMPOSITE, piece.data(),
                     static_cast<qv::DWORD>(piece.size()));
    // The page's URLs name this memo, and the import copies the picture records from it, so it is
    // stored in the database first.
    qv::NSFNoteUpdate(note, qv::UPDATE_FORCE);
    // The body rendered as the web server shows it.
    std::string html;
    {
      // The inner block ends the item's life before NoteClose can run on its note below.
      qv::VexilRTItem item(&session);
      qv::RTRecordList* list = nullptr;
      if (item.ConnectBackend(note, "Body", 0) == qv::NOERROR && item.isConnected)
        list = qv::LoadItemRecords(&item, nullptr, 1, 0, nullptr);
      if (list != nullptr && list->head != nullptr) {
        // The renderer is given a first and a last node, so the tail is found by walking the list.
        qv::RTRecordNode* last = list->head;
        while (last->next != nullptr) last = last->next;
        std::string buffer(qv::kMainOutputSize, '\0');
        auto* p = static_cast<qv::XMLProperties*>(QV_ALLOC(&session, sizeof(qv::XMLProperties), 1));
        if (p != nullptr &&
            session.PreprocessXMLProperties(p, 0, 0, "HTML",
                                            "AddNewlines=No InPlaceImageURLDirectory=/fields.nsf",
                                            0, 0, nullptr) == 0) {
          p->output_buffer = buffer.data();
          p->output_capacity = qv::kMainOutputSize;
          p->output_cursor = buffer.data();
          p->item = &item;
          p->current_node = list->head;
          p->last_node = last;
          // A failed render leaves html empty; the count below is then 0 and the run is dropped.
          if (qv::PrXMLStr(p, 0, 0, qv::kRenderFull) == 0)
            html = "<html><body>" + std::string(buffer.c_str()) + "</body></html>";
          session.CleanupXMLProperties(p);
        }
        // The block is freed even when preprocessing failed, whereas CleanupXMLProperties runs
        // only after it succeeded.
        if (p != nullptr) QV_FREE(&session, p);
      }
      FreeList(&session, list);
    }
    std::stringstream text;
    text << html;
    const int shown = CountOf(text.str(), "FieldElemFormat");
    if (shown == 0) {
      qv::NoteClose(note);
      continue;
    }
    pictures += shown;
    // The note stays open because the baseline reads it through this handle. Both vectors grow
    // together, so the bodies loaded are exactly those whose pages are imported.
    sources.push_back(note);
    pages.push_back(text.str());
  }
  // Every note without pictures was closed in the loop, so only the database is left to close
  // here.
  if (pages.empty()) {
    qv::DbClose(db);
    qvbench::SkipAbsentInput(state, "a corpus run that shows pictures");
    return;
  }
  qv::NOTEHANDLE target = qv::NULLHANDLE;
  qv::NoteCreate(db, &target);
  static const char kEmptyRun[] = {'\x85', '\xFF', '\x08', '\x00', '\x01', '\x00', '\x00', '\x0A'};
  qv::ItemAppend(target, 0, "Body", 0, qv::TYPE_COMPOSITE, kEmptyRun, sizeof kEmptyRun);
  qv::VexilRTItem* item = qvbench::ConnectedItem(&session, target, "Body");
  double import_seconds = 0, load_seconds = 0;
  bool failed = false;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (const std::string& page : pages) {
      // Each page gets its own context but shares the item, so the item's output records are freed
      // after each import and the next page starts with an empty list. That freeing is timed, as
      // it is in the baseline.
      auto* action = new qv::RTActionContext();
      qv::InitActionContext(action, &session, item);
      qv::STATUS status = qv::InitRecordBuffer(&action->emit);
      if (status == qv::NOERROR)
        status = qv::ImportHTMLFromText(page.data(), static_cast<qv::DWORD>(page.size()),
                                        "BasePathname=fields.nsf", action, nullptr,
                                        qv::kImportFull);
      qv::FreeRecordBufferHandles(&action->emit, 0);
      FreeList(&session, item->state->outputRecords);
      delete action;
      // A failure is only recorded, so the loop ends normally and the teardown below still runs.
      if (status != qv::NOERROR) failed = true;
    }
    import_seconds += qvbench::Seconds(start);
    // The baseline: each source body read once.
    start = std::chrono::steady_clock::now();
    for (qv::NOTEHANDLE note : sources) {
      qv::VexilRTItem source(&session);
      if (source.ConnectBackend(note, "Body", 0) != qv::NOERROR) {
        failed = true;
        continue;
      }
      qv::RTRecordList* list = qv::LoadItemRecords(&source, nullptr, 0, 0, nullptr);
      if (list == nullptr) failed = true;
      FreeList(&session, list);
    }
    load_seconds += qvbench::Seconds(start);
  }
  // Released from the inside out: the item before its note, the notes before their database.
  delete item;
  qv::NoteClose(target);
  for (qv::NOTEHANDLE note : sources) qv::NoteClose(note);
  qv::DbClose(db);
  if (failed || import_seconds <= 0 || load_seconds <= 0) {
    state.SkipWithError("an import or the loading baseline failed");
    return;
  }
  const double rounds = static_cast<double>(state.iterations());
  // With 12 pictures, 5 rounds and 2 seconds of importing this gives 12 * 5 / 2 = 30 per second.
  state.counters["pictures_per_s"] = pictures * rounds / import_seconds;
  state.counters["over_load"] = import_seconds / load_seconds;
}
BENCHMARK(BM_HtmlImportFieldPictures)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
