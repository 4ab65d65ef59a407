// The per-note converter over held mail: every carved record run of the
// notes-cd corpus as the Body of a memo held in one mail box, released and
// handed to ProcessOneNote as the Message Processor does (gate, option text,
// conversion in place, stamp, save, status line), in memos per second,
// against the convert call alone (ConvertToMIME of the same bodies, no
// save) in the same run. Each call works on an in-memory copy of the held
// memo, so every pass starts from held rich-text mail. The ratio is the
// converter's time over the convert call's.
#include <benchmark/benchmark.h>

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
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "run_note.h"
#include "server/held_mail.h"
#include "server/jobcontext.h"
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

void BM_ProcessOneNoteOverHeldCorpusMemos(benchmark::State& state) {
  qvbench::TempData data;
  const std::vector<std::string> runs = CarvedRuns();
  if (runs.empty()) {
    state.SkipWithError("corpus not present");
    return;
  }
  auto config = std::make_unique<QVServerConfig>();
  ReadServerSettings(config.get());
  LSXLsiSession* session = new LSXLsiSession();
  session->InitializeGlobalVariables();
  DBHANDLE box = NULLHANDLE;
  const std::string path = data.File("mail1.box");
  if (DbCreate(path.c_str(), "", nullptr) != NOERROR || DbOpen(path.c_str(), &box) != NOERROR) {
    state.SkipWithError("mail box not made");
    delete session;
    return;
  }
  std::vector<NOTEHANDLE> memos;
  for (const std::string& run : runs) {
    const NOTEHANDLE memo = HeldMemo(box, run);
    if (memo != NULLHANDLE) memos.push_back(memo);
  }
  // The task's status line, rewritten after every note as in the task.
  const DHANDLE status_line = TaskCreateStatusLine("Quorvanta");
  TaskSetDefaults(NULLHANDLE, status_line);
  std::vector<char> properties(kQVOptionTextSize);
  QVJobContext ctx{};
  ctx.session = session;
  ctx.config = config.get();
  ctx.job_db = box;
  ctx.process_kind = kQVKindMailMonitor;
  ctx.message_processor_mark = 1;
  ctx.note_properties = properties.data();
  std::snprintf(ctx.caller_name, sizeof ctx.caller_name, "AddIn");
  std::snprintf(ctx.process_label, sizeof ctx.process_label, "mail1.box");

  double processed_s = 0;
  double convert_s = 0;
  int failed = 0;
  for (auto _ : state) {
    processed_s += Pass(memos, [&](NOTEHANDLE copy) {
      ReleaseHeldMail(&ctx, copy);
      ctx.current_note = copy;
      ++ctx.processed;
      failed += ProcessOneNote(&ctx) != 0;
      ctx.current_note = NULLHANDLE;
    });
    convert_s += Pass(memos, [&](NOTEHANDLE copy) {
      VexilRTItem item(session);
      if (item.ConnectBackend(copy, "Body", 0) == NOERROR && item.isConnected)
        item.ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    });
  }
  const double passes = static_cast<double>(state.iterations());
  const double count = static_cast<double>(memos.size());
  state.counters["memos"] = count;
  state.counters["failed_per_pass"] = passes > 0 ? failed / passes : 0;
  state.counters["process_memos_per_s"] = processed_s > 0 ? count * passes / processed_s : 0;
  state.counters["convert_memos_per_s"] = convert_s > 0 ? count * passes / convert_s : 0;
  state.counters["process_over_convert"] = convert_s > 0 ? processed_s / convert_s : 0;
  for (NOTEHANDLE memo : memos) NoteClose(memo);
  DbClose(box);
  TaskSetDefaults(NULLHANDLE, NULLHANDLE);
  TaskDeleteStatusLine(status_line);
  QVSession = nullptr;
  delete session;
}
BENCHMARK(BM_ProcessOneNoteOverHeldCorpusMemos)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
