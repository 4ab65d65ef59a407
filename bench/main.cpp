// qvbench's entry point: Google Benchmark's own flags and reporters, and an
// exit status that fails when any benchmark reported an error (a failed step,
// or a baseline that did not run, so no ratio could be given). Benchmarks
// skipped for an absent input (absent_input.h) do not fail the run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "absent_input.h"

namespace {

// Passes every report on to the reporter the format asks for and counts the
// runs that ended in an error other than an absent input.
class FailureCountingReporter : public benchmark::BenchmarkReporter {
 public:
  explicit FailureCountingReporter(std::unique_ptr<benchmark::BenchmarkReporter> inner)
      : inner_(std::move(inner)) {}

  bool ReportContext(const Context& context) override { return inner_->ReportContext(context); }

  // A run skipped for an absent input is said as skipped, on standard
  // error, and left out of the report (whose console form would call it
  // an error).
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> reported;
    for (const Run& run : runs) {
      if (run.error_occurred &&
          run.error_message.rfind(std::string(qvbench::kAbsentInputPrefix), 0) == 0) {
        std::fprintf(stderr, "qvbench: %s skipped: %s\n", run.benchmark_name().c_str(),
                     run.error_message.c_str());
        continue;
      }
      if (run.error_occurred) {
        ++failed_;
        failed_names_ += "  " + run.benchmark_name() + ": " + run.error_message + "\n";
      }
      reported.push_back(run);
    }
    if (!reported.empty()) inner_->ReportRuns(reported);
  }

  void Finalize() override { inner_->Finalize(); }

  int failed() const { return failed_; }
  const std::string& failed_names() const { return failed_names_; }

 private:
  std::unique_ptr<benchmark::BenchmarkReporter> inner_;
  int failed_ = 0;
  std::string failed_names_;
};

// The display reporter of --benchmark_format= (console by default, coloured
// only on a terminal).
std::unique_ptr<benchmark::BenchmarkReporter> DisplayReporter(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--benchmark_format=json") == 0) {
      return std::make_unique<benchmark::JSONReporter>();
    }
    if (std::strcmp(argv[i], "--benchmark_format=csv") == 0) {
      // The library marks its CSV reporter as going away; it is still the
      // one that flag asks for.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      return std::make_unique<benchmark::CSVReporter>();
#pragma GCC diagnostic pop
    }
  }
  return std::make_unique<benchmark::ConsoleReporter>(
      isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                            : benchmark::ConsoleReporter::OO_Tabular);
}

}  // namespace

int main(int argc, char** argv) {
  FailureCountingReporter reporter(DisplayReporter(argc, argv));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (reporter.failed() > 0) {
    std::fprintf(stderr, "qvbench: %d benchmark run(s) failed:\n%s", reporter.failed(),
                 reporter.failed_names().c_str());
    return 1;
  }
  return 0;
}
