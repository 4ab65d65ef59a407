// Rendering form fields to HTML: form-activityreport.xml's body (28 field
// groups) repeated 20 times, and Link.form's body (four field groups)
// repeated 250 times (1,000 fields), each rendered whole with
// OpenFormElement= into a render context whose flushes go to /dev/null;
// then the same records walked, every byte read: the baseline. Reported:
// MB of stored records per second and render time / walk time.
#include <benchmark/benchmark.h>

#include <string>

#include "render_pass.h"

namespace {

// Argument 0: form-activityreport; 1: 1,000 fields.
void BM_RenderFields(benchmark::State& state) {
  const bool report = state.range(0) == 0;
  const std::string one = report ? qvbench::DxlItem("form-activityreport.xml", "$Body")
                                 : qvbench::DxlItem("Link.form", "$Body");
  std::string body;
  for (int i = 0; !one.empty() && i < (report ? 20 : 250); ++i) body += one;
  qvbench::RenderBodyAgainstWalk(state, body, "OpenFormElement=Yes", "fields.nsf");
}
BENCHMARK(BM_RenderFields)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
