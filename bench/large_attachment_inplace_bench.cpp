// A saved memo holding a 50 MB attachment, opened, converted to MIME in
// place and saved, against a baseline run alongside: the same 50 MB file
// copied once (read into a buffer and written to a new file). Each step
// runs in a process of its own, forked from the benchmark before it opens
// anything, so that its processor time and the rise of its resident
// memory are its own (the memo itself is made in a third such process).
// Reports both steps' CPU milliseconds and peak memory rise in MiB and the
// two ratios; without the baseline the run fails.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"

namespace {

using namespace qv;

constexpr std::size_t kFileSize = 50u << 20;

// What a step's process reports: success, its processor seconds for the
// step, how far its peak resident memory rose above what it held when the
// step began (the pages a forked process shares with the benchmark count
// as resident from the start) and the note it made, if any.
struct StepReport {
  int ok = 0;
  double cpu_s = 0;
  double peak_mib = 0;
  NOTEID made = 0;
};

// The resident memory of this process now, in MiB.
double ResidentMiB() {
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  const bool read = std::fscanf(f, "%ld %ld", &pages, &resident) == 2;
  std::fclose(f);
  return read ? static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20) : 0;
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Runs step(&made) in a child process and hands back its report; ok 0 when
// the child failed or reported nothing.
template <typename Step>
StepReport InChild(Step step) {
  StepReport report;
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return report;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    StepReport mine;
    const double resident = ResidentMiB();
    const double start = ProcessCpuSeconds();
    mine.ok = step(&mine.made) ? 1 : 0;
    mine.cpu_s = ProcessCpuSeconds() - start;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    mine.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0 - resident;
    const bool written = ::write(pipe_ends[1], &mine, sizeof mine) == static_cast<ssize_t>(sizeof mine);
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  if (child > 0) {
    if (::read(pipe_ends[0], &report, sizeof report) != static_cast<ssize_t>(sizeof report)) report = {};
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report.ok = 0;
  }
  ::close(pipe_ends[0]);
  return report;
}

// A memo with a one-paragraph rich-text Body and the file attached, saved;
// its id into *id.
bool MakeMemo(const std::string& db_path, const std::string& file, NOTEID* id) {
  DBHANDLE db = NULLHANDLE;
  if (DbOpen(db_path.c_str(), &db) != NOERROR) return false;
  NOTEHANDLE note = NULLHANDLE;
  bool ok = NoteCreate(db, &note) == NOERROR;
  const std::string body = qvbench::OneParagraphBody("The report is attached.");
  ok = ok && ItemSetText(note, "Form", "Memo", MAXWORD_LEN) == NOERROR &&
       ItemSetText(note, "Subject", "Report", MAXWORD_LEN) == NOERROR &&
       ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size())) ==
           NOERROR &&
       AttachFile(note, "$FILE", file.c_str(), "report.bin", 0) == NOERROR &&
       NSFNoteUpdate(note, 0) == NOERROR;
  if (ok) NoteGetInfo(note, _NOTE_ID, id);
  if (note != NULLHANDLE) NoteClose(note);
  DbClose(db);
  return ok && *id != 0;
}

// The memo opened, its Body converted to MIME in place and the memo saved.
bool ConvertAndSave(const std::string& db_path, NOTEID id) {
  DBHANDLE db = NULLHANDLE;
  if (DbOpen(db_path.c_str(), &db) != NOERROR) return false;
  NOTEHANDLE note = NULLHANDLE;
  bool ok = NoteOpen(db, id, 0, &note) == NOERROR;
  if (ok) {
    LSXLsiSession session;
    session.InitializeGlobalVariables();
    VexilRTItem item(&session);
    ok = item.ConnectBackend(note, "Body", 0) == NOERROR && item.isConnected;
    if (ok) {
      item.ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
      ok = item.status == 0;
    }
  }
  ok = ok && NSFNoteUpdate(note, 0) == NOERROR;
  if (note != NULLHANDLE) NoteClose(note);
  DbClose(db);
  return ok;
}

// The file copied once: read whole into a buffer, written to a new file.
bool CopyOnce(const std::string& from, const std::string& to) {
  std::string bytes(kFileSize, '\0');
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) return false;
  const bool read = std::fread(bytes.data(), 1, bytes.size(), in) == kFileSize;
  std::fclose(in);
  std::FILE* out = std::fopen(to.c_str(), "wbx");
  if (out == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == kFileSize;
  return std::fclose(out) == 0 && read && written;
}

void BM_ConvertMemoWithFiftyMegabyteAttachment(benchmark::State& state) {
  qvbench::TempData data;
  const std::string source = data.File("report.bin");
  {
    std::FILE* f = std::fopen(source.c_str(), "wb");
    if (f == nullptr) {
      state.SkipWithError("no file");
      return;
    }
    const std::string piece = qvbench::NoiseBytes(1u << 20, 11);
    for (std::size_t n = 0; n < kFileSize; n += piece.size()) std::fwrite(piece.data(), 1, piece.size(), f);
    std::fclose(f);
  }
  const std::string db_path = data.File("large.nsf");
  if (DbCreate(db_path.c_str(), "large", nullptr) != NOERROR) {
    state.SkipWithError("no database");
    return;
  }
  StepReport convert_total, copy_total;
  bool baseline_ran = true;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const StepReport made = InChild([&](NOTEID* id) { return MakeMemo(db_path, source, id); });
    if (!made.ok) {
      state.SkipWithError("the memo was not made");
      return;
    }
    state.ResumeTiming();
    const StepReport convert = InChild([&](NOTEID*) { return ConvertAndSave(db_path, made.made); });
    if (!convert.ok) {
      state.SkipWithError("the conversion failed");
      return;
    }
    const std::string copy = data.File(("copy" + std::to_string(round++) + ".bin").c_str());
    const StepReport baseline = InChild([&](NOTEID*) { return CopyOnce(source, copy); });
    std::remove(copy.c_str());
    baseline_ran = baseline_ran && baseline.ok;
    convert_total.cpu_s += convert.cpu_s;
    copy_total.cpu_s += baseline.cpu_s;
    convert_total.peak_mib = std::max(convert_total.peak_mib, convert.peak_mib);
    copy_total.peak_mib = std::max(copy_total.peak_mib, baseline.peak_mib);
  }
  if (!baseline_ran || copy_total.cpu_s <= 0 || copy_total.peak_mib <= 0) {
    state.SkipWithError("the baseline did not run");
    return;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["convert_cpu_ms"] = convert_total.cpu_s / n * 1e3;
  state.counters["copy_cpu_ms"] = copy_total.cpu_s / n * 1e3;
  state.counters["cpu_over_copy"] = convert_total.cpu_s / copy_total.cpu_s;
  state.counters["convert_peak_rise_MiB"] = convert_total.peak_mib;
  state.counters["copy_peak_rise_MiB"] = copy_total.peak_mib;
  state.counters["peak_over_copy"] = convert_total.peak_mib / copy_total.peak_mib;
}
BENCHMARK(BM_ConvertMemoWithFiftyMegabyteAttachment)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
