// Memos converted through a design form of their database: 2,000 memos whose
// Form names a form holding text, a text field and the Body rich-text
// field, each handed to ProcessOneNote as the Message Processor's convert
// job does (rendered through the form, converted, saved in memory), in
// memos per second, against the same memos on the Memo form (converted from
// their Body) in the same run. Each call works on an in-memory copy of the
// memo, so every pass starts from the stored memo. The ratio is the form
// road's time over the Body road's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "bench_data.h"
#include "platform/cdtext.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "run_note.h"
#include "server/jobcontext.h"
#include "server/process_note.h"
#include "server/settings.h"

namespace {

using namespace qv;

constexpr int kMemos = 2000;

void SetText(NOTEHANDLE note, const char* name, const char* text) {
  ItemSetText(note, name, text, static_cast<WORD>(std::strlen(text)));
}

// Stored records of CD text; empty when it does not encode.
std::string Records(const std::string& cd_text) {
  std::vector<BYTE> bytes;
  std::string error;
  if (CdTextToRecords(cd_text, &bytes, &error) != NOERROR) return {};
  return std::string(bytes.begin(), bytes.end());
}

bool AppendRichText(NOTEHANDLE note, const char* name, const std::string& records) {
  return !records.empty() && ItemAppend(note, 0, name, 0, TYPE_COMPOSITE, records.data(),
                                        static_cast<DWORD>(records.size())) == NOERROR;
}

// The database with the design form "Order" and the memos of both roads,
// and a convert job's context over it.
class FormBox {
 public:
  explicit FormBox(const qvbench::TempData& data) : properties_(kQVOptionTextSize) {
    ReadServerSettings(config_.get());
    session_ = new LSXLsiSession();
    session_->InitializeGlobalVariables();
    const std::string path = data.File("forms.nsf");
    if (DbCreate(path.c_str(), "", nullptr) != NOERROR || DbOpen(path.c_str(), &db_) != NOERROR) {
      error_ = "database not made";
      return;
    }
    const std::string form_body = Records(
        "PARAGRAPH\nTEXT FontID=0x0A000001 \"Order for\"\n"
        "FIELD DataType=1280 FontID=0x0A000001 NameLength=8 \"Customer\"\n"
        "PARAGRAPH\nFIELD DataType=1 FontID=0x0A000001 NameLength=4 \"Body\"\n");
    const std::string body = Records(
        "PARAGRAPH\nTEXT FontID=0x0A000001 \"Two crates of difference engines, delivered by "
        "Tuesday, and the spare gears.\"\n");
    NOTEHANDLE form = NULLHANDLE;
    const WORD form_class = NOTE_CLASS_FORM;
    if (NoteCreate(db_, &form) != NOERROR) {
      error_ = "form not made";
      return;
    }
    NoteSetInfo(form, _NOTE_CLASS, &form_class);
    SetText(form, "$TITLE", "Order");
    SetText(form, "$Flags", "");
    const bool form_made =
        AppendRichText(form, "$Body", form_body) && NSFNoteUpdate(form, UPDATE_FORCE) == NOERROR;
    NoteClose(form);
    if (!form_made) {
      error_ = "form not made";
      return;
    }
    for (int i = 0; i < kMemos; ++i) {
      for (const char* form_name : {"Order", "Memo"}) {
        NOTEHANDLE memo = NULLHANDLE;
        if (NoteCreate(db_, &memo) != NOERROR) continue;
        SetText(memo, "Form", form_name);
        SetText(memo, "Subject", "An order");
        SetText(memo, "Customer", "Ada Lovelace");
        if (!AppendRichText(memo, "Body", body) || NSFNoteUpdate(memo, UPDATE_FORCE) != NOERROR) {
          NoteClose(memo);
          continue;
        }
        (form_name[0] == 'O' ? on_form_ : on_body_).push_back(memo);
      }
    }
    if (on_form_.size() != static_cast<size_t>(kMemos) ||
        on_body_.size() != static_cast<size_t>(kMemos))
      error_ = "memos not made";
    ctx_.session = session_;
    ctx_.config = config_.get();
    ctx_.job_db = db_;
    ctx_.process_kind = kQVKindConvert;
    ctx_.message_processor_mark = 1;
    ctx_.note_properties = properties_.data();
    std::snprintf(ctx_.caller_name, sizeof ctx_.caller_name, "AddIn");
    std::snprintf(ctx_.process_label, sizeof ctx_.process_label, "forms.nsf");
  }
  ~FormBox() {
    for (NOTEHANDLE memo : on_form_) NoteClose(memo);
    for (NOTEHANDLE memo : on_body_) NoteClose(memo);
    if (db_ != NULLHANDLE) DbClose(db_);
    QVSession = nullptr;
    delete session_;
  }
  FormBox(const FormBox&) = delete;
  FormBox& operator=(const FormBox&) = delete;

  const char* error() const { return error_; }
  const std::vector<NOTEHANDLE>& onForm() const { return on_form_; }
  const std::vector<NOTEHANDLE>& onBody() const { return on_body_; }

  // One pass: each memo's copy handed to the per-note converter; the
  // seconds taken, the failures counted into *failed.
  double Pass(const std::vector<NOTEHANDLE>& memos, int* failed) {
    const auto start = std::chrono::steady_clock::now();
    for (NOTEHANDLE memo : memos) {
      NOTEHANDLE copy = NULLHANDLE;
      if (NoteCopy(memo, &copy) != NOERROR) {
        ++*failed;
        continue;
      }
      ctx_.current_note = copy;
      ++ctx_.processed;
      if (ProcessOneNote(&ctx_) != 0) ++*failed;
      ctx_.current_note = NULLHANDLE;
      NoteClose(copy);
    }
    return qvbench::Seconds(start);
  }

 private:
  const char* error_ = nullptr;
  std::unique_ptr<QVServerConfig> config_ = std::make_unique<QVServerConfig>();
  LSXLsiSession* session_ = nullptr;
  DBHANDLE db_ = NULLHANDLE;
  std::vector<NOTEHANDLE> on_form_;
  std::vector<NOTEHANDLE> on_body_;
  std::vector<char> properties_;
  QVJobContext ctx_{};
};

void BM_MemosThroughADesignFormAgainstTheirBody(benchmark::State& state) {
  qvbench::TempData data;
  FormBox box(data);
  if (box.error() != nullptr) {
    state.SkipWithError(box.error());
    return;
  }
  double form_s = 0;
  double body_s = 0;
  int failed = 0;
  for (auto _ : state) {
    form_s += box.Pass(box.onForm(), &failed);
    body_s += box.Pass(box.onBody(), &failed);
  }
  if (failed != 0) {
    state.SkipWithError("memos failed to convert");
    return;
  }
  const double passes = static_cast<double>(state.iterations());
  state.counters["memos"] = kMemos;
  state.counters["form_memos_per_s"] = form_s > 0 ? kMemos * passes / form_s : 0;
  state.counters["body_memos_per_s"] = body_s > 0 ? kMemos * passes / body_s : 0;
  state.counters["form_over_body"] = body_s > 0 ? form_s / body_s : 0;
}
BENCHMARK(BM_MemosThroughADesignFormAgainstTheirBody)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
