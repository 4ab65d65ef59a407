// The text writer and the output sink over real text: the text records of
// the carved run apiug/run10 of the notes-cd corpus (about 15,000 records),
// each written by WriteTextAsHtml with the writers' flush protocol, then the
// final flush, into a stream on /dev/null; once as HTML with the default
// options and once quoted-printable. The same run times a plain walk over
// the same records (their text copied into the buffer, the buffer written
// to the stream when three quarters full) and reports MB/s of record text
// and the ratio of each form to the walk, in processor time of the thread.
// The setting up of each render
// context (session, options) is not timed.
#include <benchmark/benchmark.h>

#include "absent_input.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "bench_data.h"
#include "core/tracked.h"
#include "records/rtnotes.h"
#include "render/sink/sink.h"
#include "render/text_writers.h"
#include "session/xmlprops.h"

namespace {

constexpr qv::WORD kSigText = 0xFF85;
constexpr std::size_t kTextHeader = 8;  // signature, length and font id
constexpr double kMegabyte = 1024.0 * 1024.0;

std::string ReadRun(const char* relative) {
  const std::filesystem::path path = std::filesystem::path(QV_CORPUS_DIR) / "notes-cd" / relative;
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The texts of the text records of a stored run.
std::vector<std::string> TextsOf(const std::string& run, std::size_t* records) {
  std::vector<std::string> texts;
  std::size_t at = 0;
  *records = 0;
  while (at + 2 <= run.size()) {
    char header[6] = {};
    run.copy(header, sizeof header, at);
    qv::DWORD length = 0;
    qv::WORD signature = 0;
    if (qv::ReadRecordHeader(header, &length, &signature) != 0 || length < 2 ||
        length > run.size() - at) {
      break;
    }
    ++*records;
    if (signature == kSigText && length > kTextHeader) {
      texts.push_back(run.substr(at + kTextHeader, length - kTextHeader));
    }
    at += length + (length & 1);
  }
  return texts;
}

// One generation's render context with its own buffer and a stream.
class Generation {
 public:
  explicit Generation(const char* options) : buffer_(qv::kMainOutputSize, '\0') {
    props_ = static_cast<qv::XMLProperties*>(QV_ALLOC(&session_, sizeof(qv::XMLProperties), 1));
    session_.PreprocessXMLProperties(props_, 0, 0, "HTML", options, 0, 0, nullptr);
    props_->output_buffer = buffer_.data();
    props_->output_capacity = qv::kMainOutputSize;
    props_->output_cursor = buffer_.data();
    props_->output_file = std::fopen("/dev/null", "w");
  }
  ~Generation() {
    if (props_->output_file != nullptr) std::fclose(props_->output_file);
    props_->output_file = nullptr;
    session_.CleanupXMLProperties(props_);
    QV_FREE(&session_, props_);
  }
  Generation(const Generation&) = delete;
  Generation& operator=(const Generation&) = delete;

  bool Render(const std::vector<std::string>& texts) {
    for (const std::string& t : texts) {
      qv::WriteTextAsHtml(props_, t.data(), static_cast<qv::DWORD>(t.size()), 0, 0, 0, 0, 0);
      qv::FlushOutputWhenDue(props_);
    }
    return qv::FlushOutputNow(props_, 1) == 0 && props_->output_status == 0;
  }

 private:
  qv::LSXLsiSession session_;
  std::string buffer_;
  qv::XMLProperties* props_ = nullptr;
};

// The baseline: the same records walked, their text copied into a buffer
// of the same size and written to the same kind of stream.
void PlainWalk(const std::vector<std::string>& texts, std::FILE* out, std::string* buffer) {
  const std::size_t due = (qv::kMainOutputSize / 4) * 3;
  std::size_t used = 0;
  for (const std::string& t : texts) {
    std::memcpy(buffer->data() + used, t.data(), t.size());
    used += t.size();
    if (used > due) {
      std::fwrite(buffer->data(), 1, used, out);
      used = 0;
    }
  }
  std::fwrite(buffer->data(), 1, used, out);
  std::fflush(out);
}

void BM_TextThroughTheSink(benchmark::State& state) {
  const std::string run = ReadRun("carved/apiug/run10-off00288a16.cd");
  if (run.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  std::size_t records = 0;
  const std::vector<std::string> texts = TextsOf(run, &records);
  std::size_t text_bytes = 0;
  for (const std::string& t : texts) text_bytes += t.size();

  qvbench::TempData data;
  std::string plain_buffer(qv::kMainOutputSize, '\0');
  std::FILE* null_out = std::fopen("/dev/null", "w");
  double walk_s = 0;
  double html_s = 0;
  double qp_s = 0;
  for (auto _ : state) {
    double start = qvbench::ThreadSeconds();
    PlainWalk(texts, null_out, &plain_buffer);
    walk_s += qvbench::ThreadSeconds() - start;

    {
      Generation html("");
      start = qvbench::ThreadSeconds();
      if (!html.Render(texts)) state.SkipWithError("HTML render failed");
      html_s += qvbench::ThreadSeconds() - start;
    }
    {
      Generation qp("ContentTransferEncoding=quoted-printable");
      start = qvbench::ThreadSeconds();
      if (!qp.Render(texts)) state.SkipWithError("quoted-printable render failed");
      qp_s += qvbench::ThreadSeconds() - start;
    }
  }
  std::fclose(null_out);

  const double mb = static_cast<double>(text_bytes) / kMegabyte *
                    static_cast<double>(state.iterations());
  auto rate = [mb](double s) { return s > 0 ? mb / s : 0; };
  state.counters["run_KB"] = static_cast<double>(run.size()) / 1024.0;
  state.counters["text_KB"] = static_cast<double>(text_bytes) / 1024.0;
  state.counters["records"] = static_cast<double>(records);
  state.counters["text_records"] = static_cast<double>(texts.size());
  state.counters["walk_MBps"] = rate(walk_s);
  state.counters["html_MBps"] = rate(html_s);
  state.counters["qp_MBps"] = rate(qp_s);
  state.counters["html_over_walk"] = walk_s > 0 ? html_s / walk_s : 0;
  state.counters["qp_over_walk"] = walk_s > 0 ? qp_s / walk_s : 0;
}
BENCHMARK(BM_TextThroughTheSink)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
