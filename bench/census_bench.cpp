// The element census of the largest carved run (run10, 15,142 records) as
// a memo's Body, against RichTextEnumRecords with an empty callback over
// the same value in the same run; and the values of form-activityreport's
// fields through GetFieldValueText, against ItemToText of the same items.
// Each reports its time over its baseline; without its baseline a run
// fails.
#include <benchmark/benchmark.h>

#include "absent_input.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "builders/fieldvalue.h"
#include "core/tracked.h"
#include "corpus_runs.h"
#include "platform/base64.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "records/census.h"
#include "records/rtnotes.h"

namespace {

using namespace qv;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Does no work, so the enumeration's time is that of the walk alone. Returning NOERROR lets the
// walk go on to the next record.
STATUS Nothing(const BYTE*, WORD, DWORD, void*) { return NOERROR; }

void Report(benchmark::State& state, double measured_s, double base_s, const char* name) {
  if (base_s <= 0) {
    state.SkipWithError("the baseline did not run");
    return;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters[std::string(name) + "_us"] = measured_s * 1e6 / n;
  state.counters["baseline_us"] = base_s * 1e6 / n;
  state.counters[std::string(name) + "_over_baseline"] = measured_s / base_s;
}

void BM_CensusOfLargestRun(benchmark::State& state) {
  const std::string run = LargestCarvedRun();
  if (run.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  qvbench::TempData data;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  if (DbCreate("census.nsf", "Census", nullptr) != NOERROR || DbOpen("census.nsf", &db) != NOERROR ||
      NoteCreate(db, &note) != NOERROR ||
      ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, run.data(), static_cast<DWORD>(run.size())) !=
          NOERROR) {
    state.SkipWithError("note not built");
    return;
  }
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  // The enumeration works on the value's block and length, the census on the note handle, so both
  // are fetched here once, outside the timing. The note has to stay open until the loop is done.
  NSFItemInfo(note, "Body", 0, &item, &type, &value, &length);
  double census_s = 0, base_s = 0;
  // Failures are counted and not acted on inside the loop, so the note and database are closed on
  // that path too before the run is marked as failed.
  int failures = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (RichTextEnumRecords(value, length, Nothing, nullptr) != NOERROR) ++failures;
    base_s += Seconds(start);
    start = std::chrono::steady_clock::now();
    // The counters start from zero in each iteration, and clearing them is part of the measured
    // time.
    DWORD counters[kCensusKinds] = {};
    if (CountElementKinds(note, nullptr, counters) != NOERROR) ++failures;
    benchmark::DoNotOptimize(counters);
    census_s += Seconds(start);
  }
  NoteClose(note);
  DbClose(db);
  if (failures != 0) {
    state.SkipWithError("a walk failed");
    return;
  }
  Report(state, census_s, base_s, "census");
}
BENCHMARK(BM_CensusOfLargestRun)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The $Body of form-activityreport.xml (stored records), or "".
std::string ActivityReportBody() {
  std::ifstream in(std::string(QV_CORPUS_DIR) +
                   "/notes-cd/dxl/domino-jnx/testDbDesignForms/form-activityreport.xml");
  // A file that cannot be opened leaves xml empty. The searches below then find nothing and the
  // function returns "", which the benchmark treats as an absent corpus.
  const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The value of the "$Body" item's raw item data (plain searches: a
  // regular expression recurses once per character of a long value).
  const std::size_t item = xml.find("<item name='$Body'");
  // A missing item passes its npos on to open, so the one test below covers both searches.
  const std::size_t open = item == std::string::npos ? item : xml.find("<rawitemdata type='1'>", item);
  if (open == std::string::npos) return "";
  // The tag searched for ends in '>', so from is the first character of the encoded data.
  const std::size_t from = xml.find('>', open) + 1;
  const std::size_t close = xml.find("</rawitemdata>", from);
  if (close == std::string::npos) return "";
  std::string text = xml.substr(from, close - from);
  std::string bytes;
  // Whitespace inside the element is not part of the encoded data and is removed before decoding.
  // The cast matters because isspace is undefined for negative char values.
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
             text.end());
  return Base64Decode(text, &bytes) ? bytes : "";
}

// Uses two notes: form holds the field records and note holds an item of text for each field name.
// Both timed loops read the same items of note, one by name and the other through the field
// record.
void BM_FieldValuesOfActivityReport(benchmark::State& state) {
  const std::string body = ActivityReportBody();
  if (body.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  qvbench::TempData data;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE form = NULLHANDLE, note = NULLHANDLE;
  if (DbCreate("fields.nsf", "Fields", nullptr) != NOERROR || DbOpen("fields.nsf", &db) != NOERROR ||
      NoteCreate(db, &form) != NOERROR || NoteCreate(db, &note) != NOERROR) {
    state.SkipWithError("database not built");
    return;
  }
  ItemAppend(form, 0, "$Body", 0, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size()));
  LSXLsiSession session;
  session.InitializeGlobalVariables();
  // The item is set up by hand with the note handle and a session copy of the name, which is what
  // LoadItemRecords is given to find the records.
  auto* item = new VexilRTItem(&session);
  item->noteHandle = form;
  item->itemName = QV_STRDUP(&session, "$Body", 0);
  STATUS status = NOERROR;
  RTRecordList* list = LoadItemRecords(item, nullptr, 0, 0, nullptr, &status);
  std::vector<const RTRecordNode*> fields;
  std::vector<std::string> names;
  for (RTRecordNode* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next) {
    // The name's offset is counted from byte 40 and the lengths are read from bytes below that, so
    // a shorter record cannot be used.
    if (n->signature != SIG_CD_FIELD || n->length < 40) continue;
    const auto* r = reinterpret_cast<const BYTE*>(n->data);
    // The name follows three variable parts whose lengths are at 24, 26 and 30. Lengths of 10, 0
    // and 6 put it at 56, and a name of 8 bytes then needs a record of at least 64.
    const DWORD at = 40 + LoadWord(r + 24) + LoadWord(r + 26) + LoadWord(r + 30);
    const DWORD len = LoadWord(r + 32);
    if (at + len > n->length) continue;
    const std::string name(n->data + at, len);
    // These pointers lead into list, so the list may be freed only after the timed loop. fields
    // and names stay in step, one entry each per accepted record.
    fields.push_back(n);
    names.push_back(name);
    // Gives the field a value to convert; a field called City gets "A value of City".
    ItemSetText(note, name.c_str(), ("A value of " + name).c_str(), MAXWORD_LEN);
  }
  double values_s = 0, base_s = 0;
  std::vector<char> text(kFieldValueLimit + 1);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (const std::string& name : names)
      benchmark::DoNotOptimize(ItemToText(note, name.c_str(), text.data(), kFieldValueLimit + 1, ';'));
    base_s += Seconds(start);
    start = std::chrono::steady_clock::now();
    for (const RTRecordNode* f : fields)
      GetFieldValueText(&session, nullptr, note, f, nullptr, nullptr, nullptr, 0);
    benchmark::DoNotOptimize(session.messageWord);
    values_s += Seconds(start);
  }
  state.counters["fields"] = static_cast<double>(fields.size());
  // FreeItemRecords releases the records and QV_FREE the list itself, so the order matters. Both
  // need the session, which outlives them.
  if (list != nullptr) {
    FreeItemRecords(&session, list);
    QV_FREE(&session, list);
  }
  delete item;
  NoteClose(note);
  NoteClose(form);
  DbClose(db);
  // Tested after the cleanup so that this path releases everything as well. Without fields both
  // loops would time nothing and the ratio would be meaningless.
  if (fields.empty()) {
    state.SkipWithError("no field records");
    return;
  }
  Report(state, values_s, base_s, "field_values");
}
BENCHMARK(BM_FieldValuesOfActivityReport)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
