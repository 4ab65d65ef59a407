// The paragraph style sheet of a render: the largest carved run of the
// notes-cd corpus (about 15,000 records, 209 KB stored) converted to host
// form once; each iteration renders it through PrXMLStr with the style block
// written (MoveStylesInline=No) into a context whose flushes go to
// /dev/null, and, on its own, the style-sheet scan with its block. The same
// run walks the same records, reading each record's bytes; the counters are
// MB of stored records per second and time / walk time.
#include <benchmark/benchmark.h>

#include "absent_input.h"

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "corpus_runs.h"
#include "records/rtnotes.h"
#include "render/stream.h"
#include "render/stylesheet.h"
#include "render_pass.h"
#include "run_note.h"
#include "session/xmlprops.h"

namespace {

// The run's records in host form, linked as a record list.
struct HostRun {
  std::deque<std::string> bytes;
  std::vector<qv::RTRecordNode> nodes;

  HostRun(qv::VexilRTItem* item, const std::string& run) {
    const std::vector<std::size_t> cuts = Boundaries(run);
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      std::string record = run.substr(cuts[i], cuts[i + 1] - cuts[i]);
      const auto* b = reinterpret_cast<const unsigned char*>(record.data());
      const qv::WORD sig = b[1] == 0xFF ? static_cast<qv::WORD>(0xFF00 | b[0]) : b[0];
      unsigned long length = record.size();
      char* host = item->ConvertFromCanonicalData(record.data(), sig, &length);
      if (host == nullptr) continue;
      bytes.emplace_back(host, length);
    }
    nodes.resize(bytes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const auto* b = reinterpret_cast<const unsigned char*>(bytes[i].data());
      nodes[i].signature = b[1] == 0xFF ? static_cast<qv::WORD>(0xFF00 | b[0]) : b[0];
      nodes[i].length = static_cast<qv::DWORD>(bytes[i].size());
      nodes[i].recordNumber = static_cast<qv::DWORD>(i + 1);
      nodes[i].data = bytes[i].data();
      nodes[i].prev = i > 0 ? &nodes[i - 1] : nullptr;
      nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    }
  }
};

// state.range(0): 0 the whole render, 1 the style sheet alone.
void BM_ParagraphStyleSheet(benchmark::State& state) {
  const std::string run = LargestCarvedRun();
  if (run.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  const bool sheet_only = state.range(0) != 0;
  qv::LSXLsiSession session;
  auto* item = new qv::VexilRTItem(&session);
  {
    HostRun host(item, run);
    qvbench::RenderPass render(&session, "MoveStylesInline=No");
    const bool ready = !host.nodes.empty() && render.ready();
    auto pass = [&]() {
      qv::XMLProperties* props = render.Start(item, &host.nodes.front(), &host.nodes.back());
      if (!sheet_only) return qv::PrXMLStr(props, 0, 0, 0) == 0;
      const bool ok = qv::WriteParagraphStyleSheet(props) == 0;
      qv::ReleaseParagraphStyleSheet(props);
      return ok;
    };
    if (!ready || !pass()) {
      state.SkipWithError("render failed");
    } else {
      bool ok = true;
      const auto start = std::chrono::steady_clock::now();
      for (auto _ : state) ok = pass() && ok;
      const double passes = qvbench::Seconds(start);
      if (!ok) state.SkipWithError("render failed");
      // As many walks over the same records, timed apart.
      const auto walk_start = std::chrono::steady_clock::now();
      for (benchmark::IterationCount k = 0; k < state.iterations(); ++k)
        qvbench::ReadEveryByte(&host.nodes.front());
      const double walks = qvbench::Seconds(walk_start);
      const double count = static_cast<double>(state.iterations());
      state.counters["records"] = static_cast<double>(host.nodes.size());
      state.counters["walk_ms"] = walks / count * 1e3;
      state.counters["MB_per_s"] = run.size() * count / passes / 1e6;
      state.counters["over_walk"] = walks > 0 ? passes / walks : 0;
    }
  }
  delete item;
}
BENCHMARK(BM_ParagraphStyleSheet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
