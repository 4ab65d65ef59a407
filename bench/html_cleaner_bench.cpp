// The HTML cleaner (parse with libtidy, copy into the engine's tree, the
// passes, print) against libtidy's own parse and print of the same page, in
// one run: the HTML parts of the mail corpus (plain and quoted-printable
// parts, decoded here) and the largest page the renderer writes for the
// notes-cd corpus. The counters are MB of HTML per second for both and
// time / libtidy's time. Without a baseline run the benchmark fails.
#include <benchmark/benchmark.h>

#include "absent_input.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "corpus_runs.h"
#include "options/htmlclean.h"
#include "render/sink/sink.h"
#include "render/stream.h"
#include "render_pass.h"
#include "renderer_page.h"
#include "run_note.h"
#include "session/xmlprops.h"

namespace {

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The text/html parts of the mail corpus that are plain or quoted-printable.
std::vector<std::string> MailHtml() {
  std::vector<std::string> pages;
  std::error_code ec;
  const auto dir = std::filesystem::path(QV_CORPUS_DIR) / "mail";
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (e.path().extension() != ".eml") continue;
    const std::string m = ReadAll(e.path());
    for (size_t at = m.find("text/html"); at != std::string::npos; at = m.find("text/html", at + 9)) {
      const size_t line_start = m.rfind('\n', at);
      if (line_start == std::string::npos ||
          m.compare(line_start + 1, 13, "Content-Type:") != 0)
        continue;
      const size_t body = m.find("\n\r\n", at) != std::string::npos && m.find("\n\r\n", at) < m.find("\n\n", at)
                              ? m.find("\n\r\n", at) + 3
                              : m.find("\n\n", at) + 2;
      if (body < 2 || body > m.size()) continue;
      const std::string headers = m.substr(line_start, body - line_start);
      if (headers.find("base64") != std::string::npos) continue;
      size_t end = m.find("\n--", body);
      std::string raw = m.substr(body, end == std::string::npos ? std::string::npos : end - body);
      if (headers.find("quoted-printable") != std::string::npos) {
        std::string out;
        for (size_t i = 0; i < raw.size(); ++i) {
          if (raw[i] == '=' && i + 1 < raw.size() && (raw[i + 1] == '\n' || raw[i + 1] == '\r')) {
            i += raw[i + 1] == '\r' ? 2 : 1;
            continue;
          }
          if (raw[i] == '=' && i + 2 < raw.size() && Hex(raw[i + 1]) >= 0 && Hex(raw[i + 2]) >= 0) {
            out.push_back(static_cast<char>(Hex(raw[i + 1]) * 16 + Hex(raw[i + 2])));
            i += 2;
            continue;
          }
          out.push_back(raw[i]);
        }
        raw = out;
      }
      if (raw.size() > 64) pages.push_back(raw);
    }
  }
  return pages;
}

bool CleanAndPrint(const std::string& html, std::vector<char>* buffer) {
  qv::HTMLImportContext ctx;
  if (qv::CleanHTMLText(html.data(), static_cast<qv::DWORD>(html.size()), "", nullptr, &ctx,
                        nullptr) != 0) {
    qv::ReleaseHtmlImportContext(&ctx);
    return false;
  }
  qv::HtmlNode* root = ctx.document->root;
  qv::UnwrapRowGroups(root);
  qv::TrimCellBreaks(root);
  qv::ClampRowSpans(ctx.document, root);
  qv::HTMLOutputBuffer out;
  qv::InitHTMLOutputBuffer(&out, buffer->data(), static_cast<qv::DWORD>(buffer->size()));
  qv::PrintHtmlDocument(ctx.document, &out);
  const bool ok = qv::CloseHTMLOutputBuffer(&out) == 0 && out.file == nullptr && out.spillPath[0] == '\0';
  qv::ReleaseHtmlImportContext(&ctx);
  return ok;
}

// libtidy alone: parse and print with its own printer.
bool TidyParseAndPrint(const std::string& html) {
  TidyDoc tdoc = tidyCreate();
  TidyBuffer errors, output;
  tidyBufInit(&errors);
  tidyBufInit(&output);
  tidySetErrorBuffer(tdoc, &errors);
  tidyOptSetBool(tdoc, TidyQuiet, yes);
  tidyOptSetBool(tdoc, TidyShowWarnings, no);
  tidyOptSetBool(tdoc, TidyForceOutput, yes);
  tidyOptSetValue(tdoc, TidyInCharEncoding, "utf8");
  const bool ok = tidyParseString(tdoc, html.c_str()) >= 0 && tidySaveBuffer(tdoc, &output) >= 0 &&
                  output.size > 0;
  tidyBufFree(&errors);
  tidyBufFree(&output);
  tidyRelease(tdoc);
  return ok;
}

// state.range(0): 0 the mail corpus's HTML parts, 1 the largest renderer page.
void BM_HtmlCleaner(benchmark::State& state) {
  const std::vector<std::string> pages =
      state.range(0) == 0 ? MailHtml() : std::vector<std::string>{qvbench::LargestRendererPage("Generation=Full")};
  size_t bytes = 0;
  for (const auto& p : pages) bytes += p.size();
  if (pages.empty() || bytes == 0) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  std::vector<char> buffer(64u << 20);
  bool ok = true;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const auto& p : pages) ok = CleanAndPrint(p, &buffer) && ok;
  }
  const double cleaner = qvbench::Seconds(start);
  // The baseline: as many rounds of libtidy's own parse and print.
  bool baseline = true;
  const auto base_start = std::chrono::steady_clock::now();
  for (benchmark::IterationCount k = 0; k < state.iterations(); ++k) {
    for (const auto& p : pages) baseline = TidyParseAndPrint(p) && baseline;
  }
  const double tidy = qvbench::Seconds(base_start);
  if (!ok) state.SkipWithError("the cleaner failed");
  if (!baseline || tidy <= 0) {
    state.SkipWithError("the libtidy baseline did not run");
    return;
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["pages"] = static_cast<double>(pages.size());
  state.counters["KB"] = static_cast<double>(bytes) / 1024;
  state.counters["MB_per_s"] = bytes * rounds / cleaner / 1e6;
  state.counters["tidy_MB_per_s"] = bytes * rounds / tidy / 1e6;
  state.counters["over_tidy"] = cleaner / tidy;
}
BENCHMARK(BM_HtmlCleaner)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
