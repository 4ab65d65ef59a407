// The messages of the mail corpus converted into rich text (ConnectBackend
// of a copy of each stored message), in messages per second, as a ratio to
// CleanHTMLText of the same messages' HTML parts in the same run: the
// cleaning is the first step of each conversion, so the ratio shows what
// the import and the rich-text writing cost on top of it. A run whose
// baseline did not run reports an error instead of a ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "absent_input.h"
#include "bench_data.h"
#include "media/mime_import.h"
#include "options/dbhelpers.h"
#include "options/htmlclean.h"
#include "platform/mime_message.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"

namespace {

using namespace qv;

constexpr std::uintmax_t kLargestMessage = 1u << 20;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::string> CorpusMessages() {
  std::vector<std::string> messages;
  const std::filesystem::path dir = std::filesystem::path(QV_CORPUS_DIR) / "mail";
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file() || it->file_size() > kLargestMessage) continue;
    std::ifstream in(it->path(), std::ios::binary);
    messages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return messages;
}

void BM_MimeToRichTextOfTheMailCorpus(benchmark::State& state) {
  const std::vector<std::string> messages = CorpusMessages();
  if (messages.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  qvbench::TempData data;
  DBHANDLE db = NULLHANDLE;
  if (DbCreate("mail.nsf", "Bench", nullptr) != NOERROR || DbOpen("mail.nsf", &db) != NOERROR) {
    state.SkipWithError("no database");
    return;
  }
  LSXLsiSession session;
  session.InitializeGlobalVariables();
  // Each message stored once; its HTML part read once for the baseline.
  std::vector<NOTEHANDLE> notes;
  std::vector<std::string> pages;
  for (const std::string& m : messages) {
    NOTEHANDLE note = NULLHANDLE;
    if (NoteCreate(db, &note) != NOERROR) break;
    if (StoreMimeMessage(note, "Body", m.data(), m.size()) != NOERROR ||
        GetItemDataType(note, "Body") != TYPE_MIME_PART) {
      NoteClose(note);
      continue;
    }
    notes.push_back(note);
    char* text = nullptr;
    DWORD length = 0;
    if (ImportMimeText(note, "Body", "text/html", 0, &text, &length, nullptr, 0) == NOERROR &&
        text != nullptr && length > 0)
      pages.emplace_back(text, length);
    delete[] text;
  }
  double convert_s = 0, clean_s = 0;
  int converted = 0, cleaned = 0;
  bool ok = !notes.empty();
  for (auto _ : state) {
    for (const NOTEHANDLE note : notes) {
      NOTEHANDLE copy = NULLHANDLE;
      if (NoteCopy(note, &copy) != NOERROR) {
        ok = false;
        break;
      }
      const auto t = std::chrono::steady_clock::now();
      {
        VexilRTItem item(&session);
        if (item.ConnectBackend(copy, "Body", 0) == NOERROR && item.isConnected) ++converted;
      }
      convert_s += Seconds(t);
      NoteClose(copy);
    }
    const auto t = std::chrono::steady_clock::now();
    for (const std::string& page : pages) {
      HTMLImportContext ctx;
      ctx.session = &session;
      if (CleanHTMLText(page.data(), static_cast<DWORD>(page.size()), "raw CharEncoding='UTF-8'",
                        nullptr, &ctx, nullptr) == NOERROR)
        ++cleaned;
      ReleaseHtmlImportContext(&ctx);
    }
    clean_s += Seconds(t);
  }
  for (const NOTEHANDLE note : notes) NoteClose(note);
  DbClose(db);
  if (!ok || clean_s <= 0 || cleaned == 0) {
    state.SkipWithError("a conversion failed or the baseline did not run");
    return;
  }
  const double n = static_cast<double>(state.iterations()) * static_cast<double>(notes.size());
  state.counters["messages"] = static_cast<double>(notes.size());
  state.counters["converted_whole"] = static_cast<double>(converted) / state.iterations();
  state.counters["messages_per_s"] = n / convert_s;
  state.counters["clean_pages_per_s"] =
      static_cast<double>(state.iterations()) * static_cast<double>(pages.size()) / clean_s;
  state.counters["convert_over_clean"] = convert_s / clean_s;
}
BENCHMARK(BM_MimeToRichTextOfTheMailCorpus)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
