// The HTML import: a page of at least 1 MB (the renderer's page of the largest
// carved run, its body repeated) imported as text into a fresh item (the
// records written into the item's output list), against CleanHTMLText of
// the same text in the same run. The counters are MB per second of the
// import and the time of an import / the time of a cleaning. Without the
// baseline the benchmark fails.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "absent_input.h"
#include "bench_data.h"
#include "core/tracked.h"
#include "htmlimport/html_import.h"
#include "options/htmlclean.h"
#include "records/actioncontext.h"
#include "records/rtitemstate.h"
#include "renderer_page.h"
#include "run_note.h"

namespace {

constexpr size_t kPageBytes = 1 << 20;

// The body of the largest renderer page repeated to at least 1 MB, as one page.
std::string JoinedPage() {
  const std::string page = qvbench::LargestRendererPage("Generation=Full");
  const size_t open = page.find("<body");
  const size_t start = open != std::string::npos ? page.find('>', open) : std::string::npos;
  const size_t end = page.rfind("</body>");
  if (start == std::string::npos || end == std::string::npos || end <= start) return "";
  const std::string body = page.substr(start + 1, end - start - 1);
  if (body.empty()) return "";
  std::string joined = page.substr(0, start + 1);
  while (joined.size() < kPageBytes) joined += body;
  return joined + "</body></html>";
}

void FreeList(qv::LSXLsiSession* session, qv::RTRecordList*& list) {
  if (list == nullptr) return;
  qv::FreeItemRecords(session, list);
  QV_FREE(session, list);
  list = nullptr;
}

void BM_HtmlImportText(benchmark::State& state) {
  const std::string page = JoinedPage();
  if (page.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  qvbench::TempData data;
  qvbench::RunNote note(data, "import.nsf", "", 1 << 15);
  if (note.note() == qv::NULLHANDLE) {
    state.SkipWithError("no note");
    return;
  }
  qv::LSXLsiSession session;
  qv::VexilRTItem* item = qvbench::ConnectedItem(&session, note.note(), "Body");
  const auto length = static_cast<qv::DWORD>(page.size());
  double import_seconds = 0;
  bool failed = false;
  for (auto _ : state) {
    auto* action = new qv::RTActionContext();
    qv::InitActionContext(action, &session, item);
    const auto start = std::chrono::steady_clock::now();
    qv::STATUS status = qv::InitRecordBuffer(&action->emit);
    if (status == qv::NOERROR)
      status = qv::ImportHTMLFromText(page.data(), length, "", action, nullptr, qv::kImportFull);
    import_seconds += qvbench::Seconds(start);
    qv::FreeRecordBufferHandles(&action->emit, 0);
    FreeList(&session, item->state->outputRecords);
    delete action;
    if (status != qv::NOERROR) failed = true;
  }
  // The baseline: the same text cleaned as many times.
  double clean_seconds = 0;
  for (benchmark::IterationCount k = 0; k < state.iterations(); ++k) {
    qv::HTMLImport* import = qv::NewHtmlImport(&session);
    const auto start = std::chrono::steady_clock::now();
    if (import == nullptr ||
        qv::CleanHTMLText(page.data(), length, "indent", nullptr, import, nullptr) != qv::NOERROR)
      failed = true;
    clean_seconds += qvbench::Seconds(start);
    qv::FreeHtmlImport(import);
    qv::ReleaseCleanerTables();
  }
  delete item;
  if (failed || clean_seconds <= 0) {
    state.SkipWithError("an import or the cleaning baseline failed");
    return;
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["page_bytes"] = static_cast<double>(page.size());
  state.counters["mb_per_s"] = static_cast<double>(page.size()) * rounds / import_seconds / 1e6;
  state.counters["over_clean"] = import_seconds / clean_seconds;
}
BENCHMARK(BM_HtmlImportText)->Unit(benchmark::kMillisecond)->UseRealTime();

// Paragraphs in 50 distinct styles: count p elements each with one of 50
// margin and spacing styles, against the same text in one paragraph,
// imported in the same run. The ratio (paragraphs / one paragraph) stays
// flat from 2,000 to 20,000 paragraphs when a paragraph costs the same
// however many came before it (the definition reuse and the queue).
std::string StyledParagraphs(int count, bool one_paragraph) {
  std::string html = "<html><body>x";
  if (one_paragraph) html += "<p>";
  for (int i = 0; i < count; ++i) {
    const int style = i % 50;
    const std::string text = "Paragraph " + std::to_string(i) + " of the benchmark.";
    if (one_paragraph) {
      html += text + " ";
    } else {
      html += "<p style=\"margin-left:" + std::to_string(style % 10) + "px;margin-bottom:" +
              std::to_string(style / 10) + "px\">" + text + "</p>";
    }
  }
  if (one_paragraph) html += "</p>";
  return html + "</body></html>";
}

double ImportSeconds(qv::LSXLsiSession* session, qv::VexilRTItem* item, const std::string& page,
                     bool* failed) {
  auto* action = new qv::RTActionContext();
  qv::InitActionContext(action, session, item);
  const auto start = std::chrono::steady_clock::now();
  qv::STATUS status = qv::InitRecordBuffer(&action->emit);
  if (status == qv::NOERROR)
    status = qv::ImportHTMLFromText(page.data(), static_cast<qv::DWORD>(page.size()), "", action,
                                    nullptr, qv::kImportFull);
  const double seconds = qvbench::Seconds(start);
  qv::FreeRecordBufferHandles(&action->emit, 0);
  FreeList(session, item->state->outputRecords);
  delete action;
  if (status != qv::NOERROR) *failed = true;
  return seconds;
}

void BM_HtmlImportParagraphs(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string styled = StyledParagraphs(count, false);
  const std::string plain = StyledParagraphs(count, true);
  qvbench::TempData data;
  qvbench::RunNote note(data, "paragraphs.nsf", "", 1 << 15);
  if (note.note() == qv::NULLHANDLE) {
    state.SkipWithError("no note");
    return;
  }
  qv::LSXLsiSession session;
  qv::VexilRTItem* item = qvbench::ConnectedItem(&session, note.note(), "Body");
  double styled_seconds = 0, plain_seconds = 0;
  bool failed = false;
  for (auto _ : state) styled_seconds += ImportSeconds(&session, item, styled, &failed);
  for (benchmark::IterationCount k = 0; k < state.iterations(); ++k)
    plain_seconds += ImportSeconds(&session, item, plain, &failed);
  delete item;
  if (failed || plain_seconds <= 0) {
    state.SkipWithError("an import failed");
    return;
  }
  state.counters["paragraphs"] = count;
  state.counters["over_one_paragraph"] = styled_seconds / plain_seconds;
}
BENCHMARK(BM_HtmlImportParagraphs)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Lists: a three-level list of count items in alternating styles (the
// outer ul bullets, checked and unchecked items, a numbered and a lower
// roman ol inside) against count plain paragraphs, imported in the same
// run. The ratio stays flat from 2,000 to 20,000 items when an item costs
// the same however many came before it.
std::string ListPage(int count) {
  std::string html = "<html><body>x<ul>";
  int made = 0;
  while (made < count) {
    const bool checked = made % 2 != 0;
    html += std::string(checked ? "<li class=\"checked\">" : "<li>") + "Item " +
            std::to_string(made++);
    html += made % 4 ? "<ol type=\"i\">" : "<ol>";
    for (int j = 0; j < 3 && made < count; ++j) {
      html += "<li>Inner " + std::to_string(made++) + "<ul class=\"unchecked\">";
      for (int k = 0; k < 2 && made < count; ++k)
        html += "<li>Deep " + std::to_string(made++) + "</li>";
      html += "</ul></li>";
    }
    html += "</ol></li>";
  }
  return html + "</ul>y</body></html>";
}

std::string PlainParagraphs(int count) {
  std::string html = "<html><body>x";
  for (int i = 0; i < count; ++i) html += "<p>Item " + std::to_string(i) + "</p>";
  return html + "</body></html>";
}

void BM_HtmlImportLists(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string lists = ListPage(count);
  const std::string plain = PlainParagraphs(count);
  qvbench::TempData data;
  qvbench::RunNote note(data, "lists.nsf", "", 1 << 15);
  if (note.note() == qv::NULLHANDLE) {
    state.SkipWithError("no note");
    return;
  }
  qv::LSXLsiSession session;
  qv::VexilRTItem* item = qvbench::ConnectedItem(&session, note.note(), "Body");
  double list_seconds = 0, plain_seconds = 0;
  bool failed = false;
  for (auto _ : state) list_seconds += ImportSeconds(&session, item, lists, &failed);
  for (benchmark::IterationCount k = 0; k < state.iterations(); ++k)
    plain_seconds += ImportSeconds(&session, item, plain, &failed);
  delete item;
  if (failed || plain_seconds <= 0) {
    state.SkipWithError("an import failed");
    return;
  }
  state.counters["items"] = count;
  state.counters["over_paragraphs"] = list_seconds / plain_seconds;
}
BENCHMARK(BM_HtmlImportLists)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
