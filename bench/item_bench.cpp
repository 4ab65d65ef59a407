// Binding an item to each note of a mail box, as the server task does per
// converted message: open the note, ConnectBackend on its Body (which loads
// the font table and defines the default chunk), DefineChunk("Everything"),
// destroy the chunk and the item, close the note. The same run times the
// plain baseline per note (open it, NSFItemInfo of its Body, close it) and
// reports item time / baseline time. The mail box holds 500 copies of the
// rich-text memo of the test fixtures (tests/fixtures/mailbox).
#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "platform/cdtext.h"
#include "platform/nnotes.h"

namespace {

using namespace qv;

constexpr int kNotes = 500;

// The fixture memo's body as stored records, type word first.
std::vector<BYTE> MemoBody() {
  std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/fixtures/mailbox/memo-table.cdt");
  std::stringstream text;
  text << in.rdbuf();
  std::vector<BYTE> records;
  std::string error;
  if (CdTextToRecords(text.str(), &records, &error) != NOERROR) return {};
  return records;
}

bool Build(DBHANDLE db, std::vector<NOTEID>* ids) {
  const std::vector<BYTE> body = MemoBody();
  if (body.empty()) return false;
  for (int i = 0; i < kNotes; ++i) {
    NOTEHANDLE note = NULLHANDLE;
    if (NoteCreate(db, &note) != NOERROR) return false;
    ItemSetText(note, "Form", "Memo", MAXWORD_LEN);
    ItemSetText(note, "Subject", "Quarterly figures", MAXWORD_LEN);
    ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size()));
    if (NSFNoteUpdate(note, 0) != NOERROR) return false;
    NOTEID id = 0;
    NoteGetInfo(note, _NOTE_ID, &id);
    ids->push_back(id);
    NoteClose(note);
  }
  return true;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_ConnectDefineDestroyPerNote(benchmark::State& state) {
  qvbench::TempData data;
  DBHANDLE db = NULLHANDLE;
  std::vector<NOTEID> ids;
  if (DbCreate("mail.box", "Mail", nullptr) != NOERROR || DbOpen("mail.box", &db) != NOERROR ||
      !Build(db, &ids)) {
    state.SkipWithError("mail box not built");
    return;
  }
  LSXLsiSession session;
  session.InitializeGlobalVariables();
  double item_s = 0;
  double base_s = 0;
  int failures = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (NOTEID id : ids) {
      NOTEHANDLE note = NULLHANDLE;
      NoteOpen(db, id, 0, &note);
      BLOCKID item, value;
      WORD type = 0;
      DWORD length = 0;
      NSFItemInfo(note, "Body", 0, &item, &type, &value, &length);
      benchmark::DoNotOptimize(length);
      NoteClose(note);
    }
    base_s += Seconds(start);

    start = std::chrono::steady_clock::now();
    for (NOTEID id : ids) {
      NOTEHANDLE note = NULLHANDLE;
      NoteOpen(db, id, 0, &note);
      auto* body = new VexilRTItem(&session);
      if (body->ConnectBackend(note, "Body", 0) != 0 || !body->isConnected) ++failures;
      VexilRTChunk* chunk = body->DefineChunk("Everything");
      if (chunk == nullptr) ++failures;
      delete chunk;
      delete body;
      NoteClose(note);
    }
    item_s += Seconds(start);
  }
  DbClose(db);
  if (failures != 0) state.SkipWithError("an item did not connect");
  const double notes = static_cast<double>(ids.size()) * static_cast<double>(state.iterations());
  state.counters["notes"] = static_cast<double>(ids.size());
  state.counters["item_us_per_note"] = item_s * 1e6 / notes;
  state.counters["baseline_us_per_note"] = base_s * 1e6 / notes;
  state.counters["item_over_baseline"] = base_s > 0 ? item_s / base_s : 0;
}
BENCHMARK(BM_ConnectDefineDestroyPerNote)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
