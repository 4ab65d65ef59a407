// Rendering tables to HTML: two carved runs of the notes-cd corpus that
// are mostly tables (run10: a table of 210 rows of 9 cells among others;
// run05: 21 tables) rendered whole with the default options, and run10's
// largest table rendered alone. Each iteration renders into a render
// context whose flushes go to /dev/null, then walks the same records
// reading every byte of each: the baseline. Reported: MB of stored records
// per second and render time / walk time; for the largest table the time
// per cell besides, which stays flat only when a table renders in time
// linear in its records.
//
// BM_RenderBuiltTable renders tables built in memory, 40 columns wide at
// 10, 40 and 160 rows, plain and with every other 2 x 2 area merged (a
// checkerboard of merged areas), each against the walk of its own records:
// the time per cell stays flat as the table grows when rendering is
// linear, merged areas included.
//
// BM_RenderTabbedTable renders a tabbed table built the same way (a tab
// label in each row's first cell), 4 columns wide at 10, 40 and 160 rows,
// with a tab strip before each row (the default options) and with the
// navigation list and switched rows of the header script
// (UseJavaScript=Yes), each against the walk of its own records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "records/rtnotes.h"
#include "render/stream.h"
#include "render_pass.h"
#include "run_note.h"
#include "session/xmlprops.h"

namespace {

// The carved run whose file name starts with prefix ("" without it).
std::string CarvedRun(const char* prefix) {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::path(QV_CORPUS_DIR) / "notes-cd" / "carved";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return "";
}

bool IsBegin(qv::WORD sig) { return sig == qv::SIG_CD_TABLEBEGIN || sig == qv::SIG_CD_NESTEDTABLEBEGIN; }
bool IsEnd(qv::WORD sig) { return sig == qv::SIG_CD_TABLEEND || sig == qv::SIG_CD_NESTEDTABLEEND; }
bool IsCell(qv::WORD sig) { return sig == qv::SIG_CD_TABLECELL || sig == qv::SIG_CD_NESTEDTABLECELL; }

// The top-level table of the list with the most cells: its begin and end.
void LargestTable(qv::RTRecordNode* head, qv::RTRecordNode** first, qv::RTRecordNode** last,
                  std::size_t* cells) {
  *cells = 0;
  qv::RTRecordNode* begin = nullptr;
  int depth = 0;
  std::size_t count = 0;
  for (qv::RTRecordNode* n = head; n != nullptr; n = n->next) {
    if (IsBegin(n->signature)) {
      if (depth++ == 0) {
        begin = n;
        count = 0;
      }
    } else if (IsEnd(n->signature) && depth > 0) {
      if (--depth == 0 && count > *cells) {
        *cells = count;
        *first = begin;
        *last = n;
      }
    } else if (IsCell(n->signature)) {
      ++count;
    }
  }
}

// Argument 0: run10 whole; 1: run05 whole; 2: run10's largest table alone.
void BM_RenderTables(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const std::string run = CarvedRun(which == 1 ? "run05-" : "run10-");
  if (run.empty()) {
    state.SkipWithError("corpus not present");
    return;
  }
  qvbench::TempData data;
  qvbench::RunNote body(data, "tables.nsf", run, kItemValueLimit);
  if (body.note() == qv::NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  qv::LSXLsiSession session;
  qvbench::LoadedItem body_records(&session, body.note(), "Body");
  if (!body_records.loaded()) {
    state.SkipWithError("load failed");
    return;
  }
  qv::RTRecordNode* first = body_records.first();
  qv::RTRecordNode* last = body_records.last();
  std::size_t cells = 0;
  if (which == 2) LargestTable(first, &first, &last, &cells);
  qvbench::RenderPass pass(&session, "");
  double render_s = 0;
  if (qvbench::RenderAgainstWalk(state, &pass, body_records.item(), first, last, &render_s) && cells > 0) {
    state.counters["cells"] = static_cast<double>(cells);
    state.counters["us_per_cell"] = render_s / static_cast<double>(cells) * 1e6;
  }
}
BENCHMARK(BM_RenderTables)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// A table of rows x columns cells in host form, one text run in each
// written cell; merged: every other 2 x 2 area (a checkerboard of areas)
// is one merged cell, its carrier at the area's last row and column.
class BuiltTable {
 public:
  BuiltTable(int rows, int columns, bool merged, bool tabbed = false) {
    if (tabbed) {
      std::vector<char> pre(20, 0);
      pre[16] = 4;  // rows shown as tabs
      Add(qv::SIG_CD_PRETABLEBEGIN, pre);
    }
    Add(qv::SIG_CD_TABLEBEGIN, std::vector<char>(14, 0));
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        // An area is whole only inside an even grid.
        const bool in_area = merged && (r / 2 + c / 2) % 2 == 0 && r / 2 * 2 + 1 < rows &&
                             c / 2 * 2 + 1 < columns;
        const bool carrier = in_area && r % 2 == 1 && c % 2 == 1;
        std::vector<char> cell(18, 0);
        cell[0] = static_cast<char>(r);
        cell[1] = static_cast<char>(c);
        const unsigned left = static_cast<unsigned>(c) * 720u, right = left + 720u;
        cell[2] = static_cast<char>(left & 0xFF);
        cell[3] = static_cast<char>(left >> 8);
        cell[4] = static_cast<char>(right & 0xFF);
        cell[5] = static_cast<char>(right >> 8);
        cell[9] = in_area && !carrier ? static_cast<char>(0x0C) : 0;  // covered across and down
        cell[12] = carrier ? 2 : 1;
        cell[13] = carrier ? 2 : 1;
        Add(qv::SIG_CD_TABLECELL, cell);
        if (tabbed && c == 0) {
          std::vector<char> label(136, 0);
          const std::string name = "Tab " + std::to_string(r + 1);
          std::copy(name.begin(), name.end(), label.begin());
          label[134] = 2;  // the label of a row
          Add(qv::SIG_CD_TABLELABEL, label);
        }
        if (in_area && !carrier) continue;
        // Built in place: the shorter concatenation and insert make g++ 12
        // report false out-of-bounds copies at -O3.
        std::string text = "r";
        text += std::to_string(r);
        text += 'c';
        text += std::to_string(c);
        std::vector<char> run(4 + text.size(), 0);
        run[0] = 1;
        run[3] = 10;
        std::copy(text.begin(), text.end(), run.begin() + 4);
        Add(qv::SIG_CD_TEXT, run);
      }
    }
    Add(qv::SIG_CD_TABLEEND, std::vector<char>(2, 0));
    nodes_.resize(records_.size());
    for (std::size_t i = 0; i < records_.size(); ++i) {
      qv::RTRecordNode& n = nodes_[i];
      n.signature = signatures_[i];
      n.length = static_cast<qv::DWORD>(records_[i].size());
      n.recordNumber = static_cast<qv::DWORD>(i + 1);
      n.data = records_[i].data();
      n.prev = i > 0 ? &nodes_[i - 1] : nullptr;
      n.next = i + 1 < records_.size() ? &nodes_[i + 1] : nullptr;
    }
  }
  qv::RTRecordNode* first() { return &nodes_.front(); }
  qv::RTRecordNode* last() { return &nodes_.back(); }

 private:
  void Add(qv::WORD sig, const std::vector<char>& body) {
    std::vector<char> r;
    if (sig >= 0xFF00) {
      const std::size_t length = body.size() + 4;
      r = {static_cast<char>(sig & 0xFF), static_cast<char>(sig >> 8), static_cast<char>(length & 0xFF),
           static_cast<char>(length >> 8)};
    } else {
      r = {static_cast<char>(sig), static_cast<char>(body.size() + 2)};
    }
    r.insert(r.end(), body.begin(), body.end());
    records_.push_back(r);
    signatures_.push_back(sig);
  }
  std::vector<std::vector<char>> records_;
  std::vector<qv::WORD> signatures_;
  std::vector<qv::RTRecordNode> nodes_;
};

// Arguments: rows (of 40 columns), merged (0 or 1).
void BM_RenderBuiltTable(benchmark::State& state) {
  constexpr int kColumns = 40;
  const int rows = static_cast<int>(state.range(0));
  BuiltTable table(rows, kColumns, state.range(1) != 0);
  qv::LSXLsiSession session;
  qv::VexilRTItem item(&session);
  qvbench::RenderPass pass(&session, "");
  double render_s = 0;
  if (!qvbench::RenderAgainstWalk(state, &pass, &item, table.first(), table.last(), &render_s)) return;
  const double cells = static_cast<double>(rows) * kColumns;
  state.counters["cells"] = cells;
  state.counters["us_per_cell"] = render_s / cells * 1e6;
}
BENCHMARK(BM_RenderBuiltTable)
    ->Args({10, 0})->Args({40, 0})->Args({160, 0})
    ->Args({10, 1})->Args({40, 1})->Args({160, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: rows (of 4 columns), options (0 the defaults: tab strips; 1
// UseJavaScript=Yes: the navigation list and switched rows).
void BM_RenderTabbedTable(benchmark::State& state) {
  constexpr int kColumns = 4;
  const int rows = static_cast<int>(state.range(0));
  BuiltTable table(rows, kColumns, false, true);
  qv::LSXLsiSession session;
  qv::VexilRTItem item(&session);
  qvbench::RenderPass pass(&session, state.range(1) != 0 ? "UseJavaScript=Yes" : "");
  double render_s = 0;
  if (!qvbench::RenderAgainstWalk(state, &pass, &item, table.first(), table.last(), &render_s)) return;
  state.counters["rows"] = rows;
  state.counters["us_per_row"] = render_s / rows * 1e6;
}
BENCHMARK(BM_RenderTabbedTable)
    ->Args({10, 0})->Args({40, 0})->Args({160, 0})
    ->Args({10, 1})->Args({40, 1})->Args({160, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
