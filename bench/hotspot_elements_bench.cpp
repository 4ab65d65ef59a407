// Rendering buttons and popups to HTML: form-buttonform.xml's body (five
// buttons) repeated 200 times and doc-span.xml's body (one popup) repeated
// 1,000 times, each rendered whole with the default options into a render
// context whose flushes go to /dev/null; then the same records walked,
// every byte read: the baseline. Reported: MB of stored records per second
// and render time / walk time. Beside them, embedded_view.xml's body (four
// embedded views) rendered from a database that holds the four views (each
// box with its column titles read from the view's design) and from one that
// does not (each view looked for and left out).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/memory.h"
#include "platform/view.h"
#include "render_pass.h"

namespace {

// Argument 0: 1,000 buttons; 1: 1,000 popups.
void BM_RenderHotspotElements(benchmark::State& state) {
  const bool buttons = state.range(0) == 0;
  const std::string one = buttons ? qvbench::DxlItem("form-buttonform.xml", "$Body")
                                  : qvbench::DxlItem("doc-span.xml", "Body");
  std::string body;
  for (int i = 0; !one.empty() && i < (buttons ? 200 : 1000); ++i) body += one;
  qvbench::RenderBodyAgainstWalk(state, body, "", "hotspots.nsf");
}
BENCHMARK(BM_RenderHotspotElements)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A view design note of the name in the database: three columns, titled,
// the second hidden. False when it could not be stored.
bool AddView(qv::DBHANDLE db, const char* name) {
  using namespace qv;
  const char* const titles[] = {"Who", "Hidden", "Subject"};
  ViewColumnSpec columns[3];
  for (int i = 0; i < 3; ++i) {
    columns[i].ItemName = "Subject";
    columns[i].Title = titles[i];
    columns[i].DisplayWidth = static_cast<WORD>(10 * (i + 1));
  }
  columns[1].Flags1 = VIEW_COLUMN_HIDDEN;
  DHANDLE format = NULLHANDLE;
  DWORD length = 0;
  if (ViewFormatBuild(0, columns, 3, &format, &length) != NOERROR) return false;
  NOTEHANDLE note = NULLHANDLE;
  bool stored = NoteCreate(db, &note) == NOERROR;
  if (stored) {
    const WORD view_class = NOTE_CLASS_VIEW;
    NoteSetInfo(note, _NOTE_CLASS, &view_class);
    stored = ItemSetText(note, "$TITLE", name, MAXWORD_LEN) == NOERROR &&
             ItemAppend(note, ITEM_SUMMARY, "$ViewFormat", 11, TYPE_VIEW_FORMAT, MemLock(format), length) ==
                 NOERROR &&
             NSFNoteUpdate(note, 0) == NOERROR;
    MemUnlock(format);
    NoteClose(note);
  }
  MemFree(format);
  return stored;
}

// Argument 0: the views present; 1: absent.
void BM_RenderEmbeddedViews(benchmark::State& state) {
  const std::string body = qvbench::DxlItem("embedded_view.xml", "$Body");
  if (body.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  qvbench::TempData data;
  qv::LSXLsiSession session;
  qvbench::RunNote note(data, "views.nsf", body, kItemValueLimit);
  if (note.note() == qv::NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  if (state.range(0) == 0) {
    for (const char* name : {"($Inbox)", "Calendar", "TodoByStatus", "People"}) {
      if (!AddView(note.db(), name)) {
        state.SkipWithError("the views could not be stored");
        return;
      }
    }
  }
  qvbench::LoadedItem records(&session, note.note(), "Body");
  if (!records.loaded()) {
    state.SkipWithError("load failed");
    return;
  }
  qvbench::RenderPass pass(&session, "");
  qvbench::RenderAgainstWalk(state, &pass, records.item(), records.first(), records.last());
}
BENCHMARK(BM_RenderEmbeddedViews)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
