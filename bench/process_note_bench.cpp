// The per-note converter over held mail: every carved record run of the
// notes-cd corpus as the Body of a memo held in one mail box, released and
// handed to ProcessOneNote as the Message Processor does (gate, option text,
// conversion in place, stamp, save, status line), in memos per second,
// against the convert call alone (ConvertToMIME of the same bodies, no
// save) in the same run. Each call works on an in-memory copy of the held
// memo. A processed memo is saved converted and released into the box, so
// before every pass (untimed) the held memos are written back over it: each
// pass hands over held rich-text mail whose copy is the stored note, as the
// Message Processor's opened note is, not one the box has moved past (whose
// save the task refuses as changed elsewhere). A memo the converter fails
// fails the run, named. The ratio is the converter's time over the convert
// call's. Then the note lock's cost per note against the converter.
#include <benchmark/benchmark.h>

#include "absent_input.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "corpus_runs.h"
#include "platform/env.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "run_note.h"
#include "server/held_mail.h"
#include "server/jobcontext.h"
#include "server/notelock.h"
#include "server/process_note.h"
#include "server/settings.h"

namespace {

using namespace qv;

constexpr std::size_t kItemLimit = 40000;
constexpr char kHeldText[] = "Quorvanta Pellucor - Held for processing";

void SetText(NOTEHANDLE note, const char* name, const char* text) {
  ItemSetText(note, name, text, static_cast<WORD>(std::strlen(text)));
}

// A held memo saved in the mail box, left open in memory as it was saved.
NOTEHANDLE HeldMemo(DBHANDLE box, const std::string& run) {
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(box, &note) != NOERROR) return NULLHANDLE;
  SetText(note, "Form", "Memo");
  SetText(note, "Subject", "Corpus memo");
  SetText(note, "From", "CN=Ada Lovelace/O=Analytical");
  SetText(note, "SendTo", "CN=Charles Babbage/O=Analytical");
  SetText(note, "RoutingState", "HOLD");
  SetText(note, "FailureReason", kHeldText);
  SetText(note, "QRVARoutingState", "");
  SetText(note, "QRVAFailureReason", "");
  for (const std::string& piece : ItemPieces(run, kItemLimit))
    ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, piece.data(), static_cast<DWORD>(piece.size()));
  if (NSFNoteUpdate(note, 0) != NOERROR) {
    NoteClose(note);
    return NULLHANDLE;
  }
  return note;
}

// One pass over the memos, each on a fresh copy of the held memo.
template <typename Call>
double Pass(const std::vector<NOTEHANDLE>& memos, Call call) {
  const auto start = std::chrono::steady_clock::now();
  for (NOTEHANDLE memo : memos) {
    NOTEHANDLE copy = NULLHANDLE;
    if (NoteCopy(memo, &copy) != NOERROR) continue;
    call(copy);
    NoteClose(copy);
  }
  return qvbench::Seconds(start);
}

// The held corpus memos of one mail box with a Message Processor's job
// context over it; ok() is false (and the benchmark skipped) without the
// corpus or the box.
class HeldCorpusBox {
 public:
  explicit HeldCorpusBox(const qvbench::TempData& data) : properties_(kQVOptionTextSize) {
    const std::vector<std::string> runs = CarvedRuns();
    if (runs.empty()) {
      absent_ = true;
      return;
    }
    ReadServerSettings(config_.get());
    session_ = new LSXLsiSession();
    session_->InitializeGlobalVariables();
    const std::string path = data.File("mail1.box");
    if (DbCreate(path.c_str(), "", nullptr) != NOERROR || DbOpen(path.c_str(), &box_) != NOERROR) {
      error_ = "mail box not made";
      return;
    }
    for (const std::string& run : runs) {
      const NOTEHANDLE memo = HeldMemo(box_, run);
      if (memo != NULLHANDLE) memos_.push_back(memo);
    }
    // The task's status line, rewritten after every note as in the task.
    status_line_ = TaskCreateStatusLine("Quorvanta");
    TaskSetDefaults(NULLHANDLE, status_line_);
    ctx_.session = session_;
    ctx_.config = config_.get();
    ctx_.job_db = box_;
    ctx_.process_kind = kQVKindMailMonitor;
    ctx_.message_processor_mark = 1;
    ctx_.note_properties = properties_.data();
    std::snprintf(ctx_.caller_name, sizeof ctx_.caller_name, "AddIn");
    std::snprintf(ctx_.process_label, sizeof ctx_.process_label, "mail1.box");
  }
  ~HeldCorpusBox() {
    for (NOTEHANDLE memo : memos_) NoteClose(memo);
    if (box_ != NULLHANDLE) DbClose(box_);
    if (status_line_ != NULLHANDLE) {
      TaskSetDefaults(NULLHANDLE, NULLHANDLE);
      TaskDeleteStatusLine(status_line_);
    }
    QVSession = nullptr;
    delete session_;
  }
  HeldCorpusBox(const HeldCorpusBox&) = delete;
  HeldCorpusBox& operator=(const HeldCorpusBox&) = delete;

  // True when the memos are there to run over; otherwise the benchmark is
  // skipped (the corpus is not on this machine) or failed (the box could
  // not be made), and false.
  bool Ready(benchmark::State& state) const {
    if (absent_) {
      qvbench::SkipAbsentInput(state, "corpus");
      return false;
    }
    if (error_ != nullptr) {
      state.SkipWithError(error_);
      return false;
    }
    return true;
  }
  const std::vector<NOTEHANDLE>& memos() const { return memos_; }
  // The held memos written back over what the last pass saved (forced: the
  // box's copies are a pass ahead), so the box holds them held again and
  // each memo in memory is the stored note. False (the run failed) when a
  // memo cannot be written.
  bool HoldAgain(benchmark::State& state) {
    for (NOTEHANDLE memo : memos_) {
      if (NSFNoteUpdate(memo, UPDATE_FORCE) != NOERROR) {
        state.SkipWithError("a held memo could not be written back");
        return false;
      }
    }
    return true;
  }
  // False, and the run failed naming how many memos failed and the first
  // one's status, when the converter failed a memo.
  bool NoneFailed(benchmark::State& state) {
    if (failed_ == 0) return true;
    char reason[256] = {};
    StatusGetText(0, first_failure_, reason, sizeof reason);
    std::snprintf(failure_text_, sizeof failure_text_, "%zu memos failed; the first: %s (%u)", failed_,
                  reason, static_cast<unsigned>(first_failure_));
    state.SkipWithError(failure_text_);
    return false;
  }
  LSXLsiSession* session() const { return session_; }
  // The Message Processor's hand-over of one held memo; true when it failed.
  bool Process(NOTEHANDLE copy) {
    ReleaseHeldMail(&ctx_, copy);
    ctx_.current_note = copy;
    ++ctx_.processed;
    const WORD result = ProcessOneNote(&ctx_);
    ctx_.current_note = NULLHANDLE;
    if (result == 0) return false;
    if (failed_++ == 0) first_failure_ = result;
    return true;
  }

 private:
  const char* error_ = nullptr;
  bool absent_ = false;
  std::unique_ptr<QVServerConfig> config_ = std::make_unique<QVServerConfig>();
  LSXLsiSession* session_ = nullptr;
  DBHANDLE box_ = NULLHANDLE;
  std::vector<NOTEHANDLE> memos_;
  DHANDLE status_line_ = NULLHANDLE;
  std::vector<char> properties_;
  QVJobContext ctx_{};
  std::size_t failed_ = 0;
  STATUS first_failure_ = NOERROR;
  char failure_text_[320] = {};
};

void BM_ProcessOneNoteOverHeldCorpusMemos(benchmark::State& state) {
  qvbench::TempData data;
  HeldCorpusBox box(data);
  if (!box.Ready(state)) return;
  const std::vector<NOTEHANDLE>& memos = box.memos();
  double processed_s = 0;
  double convert_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool held = box.HoldAgain(state);
    state.ResumeTiming();
    if (!held) return;
    processed_s += Pass(memos, [&](NOTEHANDLE copy) { box.Process(copy); });
    convert_s += Pass(memos, [&](NOTEHANDLE copy) {
      VexilRTItem item(box.session());
      if (item.ConnectBackend(copy, "Body", 0) == NOERROR && item.isConnected)
        item.ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    });
  }
  if (!box.NoneFailed(state)) return;
  const double passes = static_cast<double>(state.iterations());
  const double count = static_cast<double>(memos.size());
  state.counters["memos"] = count;
  state.counters["process_memos_per_s"] = processed_s > 0 ? count * passes / processed_s : 0;
  state.counters["convert_memos_per_s"] = convert_s > 0 ? count * passes / convert_s : 0;
  state.counters["process_over_convert"] = convert_s > 0 ? processed_s / convert_s : 0;
}
BENCHMARK(BM_ProcessOneNoteOverHeldCorpusMemos)->Unit(benchmark::kMillisecond)->UseRealTime();

// The note lock's cost per note without contention: the lock taken and
// given back (QRVASemaphoreWait 5, the named mutex made and removed each
// time as in the task) once per memo, against the same memos handed to the
// per-note converter with the lock off, in the same run. The ratio is the
// lock's time over the conversion's; the run fails when the lock was never
// had or the conversions did not run.
void BM_NoteLockAgainstProcessOneNote(benchmark::State& state) {
  qvbench::TempData data;
  HeldCorpusBox box(data);
  if (!box.Ready(state)) return;
  const std::vector<NOTEHANDLE>& memos = box.memos();
  double lock_s = 0;
  double processed_s = 0;
  std::size_t locked = 0;
  std::size_t processed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool held = box.HoldAgain(state);
    state.ResumeTiming();
    if (!held) return;
    // The task's own calls take the lock only with QRVALockAddin: off here.
    processed_s += Pass(memos, [&](NOTEHANDLE copy) {
      box.Process(copy);
      ++processed;
    });
    EnvSetText("QRVASemaphoreWait", "5");
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t n = 0; n < memos.size(); ++n) {
      HANDLE lock = nullptr;
      const int held = LockNoteSemaphore(&lock);
      locked += static_cast<std::size_t>(held);
      UnlockNoteSemaphore(&lock, held);
    }
    lock_s += qvbench::Seconds(start);
    EnvSetText("QRVASemaphoreWait", "0");
  }
  const double passes = static_cast<double>(state.iterations());
  if (locked != memos.size() * state.iterations() || processed == 0) {
    state.SkipWithError("the lock or the conversions did not run");
    return;
  }
  if (!box.NoneFailed(state)) return;
  const double count = static_cast<double>(memos.size());
  state.counters["memos"] = count;
  state.counters["lock_us_per_note"] = lock_s * 1e6 / (count * passes);
  state.counters["process_us_per_note"] = processed_s * 1e6 / (count * passes);
  state.counters["lock_over_process"] = processed_s > 0 ? lock_s / processed_s : 0;
}
BENCHMARK(BM_NoteLockAgainstProcessOneNote)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
