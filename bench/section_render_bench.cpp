// Rendering sections to HTML: a body of 500 collapsible sections as the
// section builder makes them, each around a paragraph of corpus text
// (run01's text runs, in turn), rendered whole with the default options (styled form)
// and with QuorvantaSections=No UseJavaScript=Yes (classic scripted form).
// Each iteration renders into a render context whose flushes go to
// /dev/null, then walks the same records reading every byte of each: the
// baseline. Reported: MB of stored records per second and render time /
// walk time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "absent_input.h"
#include "core/tracked.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "render/stream.h"
#include "render_pass.h"
#include "run_note.h"
#include "session/xmlprops.h"

namespace {

constexpr int kSections = 500;

std::string Run01() {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::path(QV_CORPUS_DIR) / "notes-cd" / "carved";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (entry.path().filename().string().rfind("run01-", 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return "";
}

// The text records (0xFF85) of a stored run that hold text, each padded to
// an even length.
std::vector<std::string> TextRecords(const std::string& run) {
  std::vector<std::string> texts;
  std::size_t at = 0;
  while (at + 2 <= run.size()) {
    const auto* b = reinterpret_cast<const unsigned char*>(run.data() + at);
    const unsigned sig = b[0] | (b[1] << 8);
    std::size_t length = 0;
    if ((sig & 0xFF00) == 0xFF00) {
      if (at + 4 > run.size()) break;
      length = b[2] | (b[3] << 8);
    } else {
      length = b[1];
    }
    if (length < 2 || at + length > run.size()) break;
    if (sig == qv::SIG_CD_TEXT && length > 8) {
      std::string r = run.substr(at, length);
      if (r.size() & 1) r.push_back('\0');
      texts.push_back(r);
    }
    at += length + (length & 1);
  }
  return texts;
}

// The stored records of the note's Body items, in order.
std::string StoredBody(qv::NOTEHANDLE note) {
  std::string all;
  qv::BLOCKID item, value;
  qv::WORD type = 0;
  qv::DWORD length = 0;
  qv::STATUS st = qv::NSFItemInfo(note, "Body", 0, &item, &type, &value, &length);
  while (st == qv::NOERROR) {
    const char* p = static_cast<const char*>(qv::MemLock(value));
    if (length > 2) all.append(p + 2, length - 2);
    qv::MemUnlock(value);
    st = qv::NSFItemInfoNext(note, item, "Body", 0, &item, &type, &value, &length);
  }
  return all;
}

// The text run that stands for a section's content in the template.
const char kMark[] = "@@@";

// One section made by the builder around a paragraph holding the mark: its
// stored records, or "" when it was not made.
std::string SectionTemplate(const qvbench::TempData& data, qv::LSXLsiSession* session) {
  std::string mark(8, '\0');
  mark[0] = static_cast<char>(qv::SIG_CD_TEXT & 0xFF);
  mark[1] = static_cast<char>(qv::SIG_CD_TEXT >> 8);
  mark[2] = 8 + 3;
  mark[4] = 1;   // face
  mark[7] = 10;  // point size
  mark += kMark;
  mark.push_back('\0');
  qvbench::RunNote note(data, "section.nsf", mark, kItemValueLimit);
  if (note.note() == qv::NULLHANDLE) return "";
  qv::VexilRTItem* builder = qvbench::ConnectedItem(session, note.note(), "Body");
  qv::VexilRTChunk* chunk = builder->DefineChunk("Everything");
  const bool made = chunk != nullptr &&
                    chunk->MakeSection("Quarterly figures", nullptr, "BorderStyle=Single") == 0 &&
                    chunk->status == 0;
  delete builder;
  return made ? StoredBody(note.note()) : "";
}

// 500 copies of the template, the mark's text record of each replaced by a
// text record of the corpus.
std::string Sections(const std::string& section, const std::vector<std::string>& texts) {
  const std::size_t at = section.find(kMark);
  if (at == std::string::npos || at < 8) return "";
  const std::size_t start = at - 8;
  const std::size_t end = start + 12;  // the mark's record with its pad byte
  std::string body;
  for (int i = 0; i < kSections; ++i) {
    body += section.substr(0, start);
    body += texts[static_cast<std::size_t>(i) % texts.size()];
    body += section.substr(end);
  }
  return body;
}

// Argument 0: the default options; 1: the classic scripted form.
void BM_RenderSections(benchmark::State& state) {
  const std::string run = Run01();
  if (run.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  const std::vector<std::string> texts = TextRecords(run);
  if (texts.empty()) {
    state.SkipWithError("run01 holds no text");
    return;
  }
  qvbench::TempData data;
  qv::LSXLsiSession session;
  const std::string sections = Sections(SectionTemplate(data, &session), texts);
  if (sections.empty()) {
    state.SkipWithError("the section builder made no section");
    return;
  }
  qvbench::RunNote body(data, "sections.nsf", sections, kItemValueLimit);
  if (body.note() == qv::NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  qvbench::LoadedItem body_records(&session, body.note(), "Body");
  if (!body_records.loaded()) {
    state.SkipWithError("load failed");
    return;
  }
  int bars = 0;
  for (qv::RTRecordNode* n = body_records.first(); n != nullptr; n = n->next) {
    if (n->signature == qv::SIG_CD_BAR) ++bars;
  }
  if (bars != kSections) {
    state.SkipWithError("the body does not hold 500 section bars");
    return;
  }
  qvbench::RenderPass pass(&session, state.range(0) == 0 ? "" : "QuorvantaSections=No UseJavaScript=Yes");
  qvbench::RenderAgainstWalk(state, &pass, body_records.item(), body_records.first(), body_records.last());
}
BENCHMARK(BM_RenderSections)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
