// Rendering buttons and popups to HTML: form-buttonform.xml's body (five
// buttons) repeated 200 times and doc-span.xml's body (one popup) repeated
// 1,000 times, each rendered whole with the default options into a render
// context whose flushes go to /dev/null; then the same records walked,
// every byte read: the baseline. Reported: MB of stored records per second
// and render time / walk time.
#include <benchmark/benchmark.h>

#include <string>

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

}  // namespace
