// Inputs a benchmark cannot run without and that a machine may lack: the
// corpus beside the project, or a mail box a driving script builds. A run
// without one is skipped, not failed; every other error a benchmark reports
// (a failed step, a baseline that did not run) fails qvbench's exit status.
#pragma once
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

namespace qvbench {

// Start of the error message of a benchmark skipped for an absent input; the
// main program counts such a run as skipped.
inline constexpr std::string_view kAbsentInputPrefix = "absent input: ";

// Skips the benchmark because `what` is not on this machine.
inline void SkipAbsentInput(benchmark::State& state, std::string_view what) {
  std::string message(kAbsentInputPrefix);
  message += what;
  state.SkipWithError(message.c_str());
}

}  // namespace qvbench
