// Base64 of a 10 MB attachment: ExtractAttachment of the attachment stored
// as it is and stored compressed (base64 lines into /dev/null), each against
// the platform's extraction of the same attachment into an empty callback,
// and Base64Encode of 10 MB in memory against memcpy, all timed in the same
// run. The peak resident memory that each extraction adds shows that the
// compressed path streams (it stays flat) where the direct path reads the
// object whole.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "bench_data.h"
#include "media/base64.h"
#include "media/extract.h"
#include "platform/nnotes.h"

namespace {

constexpr std::size_t kAttachmentBytes = 10 * 1024 * 1024;
constexpr double kMegabyte = 1024.0 * 1024.0;

// Mail-like text with enough variety that deflating takes it to about a
// third.
std::string AttachmentBytes() {
  static const char* const kWords[] = {"invoice", "total", "amount", "Quarterly", "region",
                                       "North", "figures", "report", "Delivery", "2024"};
  std::string s;
  s.reserve(kAttachmentBytes);
  unsigned x = 77;
  while (s.size() < kAttachmentBytes) {
    x = x * 1103515245u + 12345u;
    s += kWords[(x >> 16) % 10];
    s += (x >> 8) % 11 == 0 ? "\r\n" : " ";
    s += static_cast<char>('0' + (x >> 4) % 10);
  }
  s.resize(kAttachmentBytes);
  return s;
}

// Peak resident memory (VmHWM) after resetting it to the current size, in
// kilobytes; -1 where the system does not offer it.
bool ResetPeak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}
long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  return -1;
}

qv::STATUS Discard(const qv::BYTE*, qv::DWORD length, void* total) {
  *static_cast<std::size_t*>(total) += length;
  return qv::NOERROR;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_AttachmentBase64(benchmark::State& state) {
  qvbench::TempData data;
  const std::string bytes = AttachmentBytes();
  {
    std::ofstream(data.File("report.txt"), std::ios::binary) << bytes;
  }
  qv::DBHANDLE db = qv::NULLHANDLE;
  qv::NOTEHANDLE note = qv::NULLHANDLE;
  if (qv::DbCreate("bench.nsf", "Bench", nullptr) != qv::NOERROR ||
      qv::DbOpen("bench.nsf", &db) != qv::NOERROR || qv::NoteCreate(db, &note) != qv::NOERROR ||
      qv::AttachFileCompressed(note, "$FILE", 5, data.File("report.txt").c_str(), "stored.txt",
                               0, qv::COMPRESS_NONE) != qv::NOERROR ||
      qv::AttachFileCompressed(note, "$FILE", 5, data.File("report.txt").c_str(),
                               "packed.txt", 0, qv::COMPRESS_LZ1) != qv::NOERROR) {
    state.SkipWithError("no database");
    return;
  }
  // The two items, in the order attached.
  qv::BLOCKID items[2];
  qv::BLOCKID value;
  qv::WORD type = 0;
  qv::DWORD len = 0;
  qv::NSFItemInfo(note, "$FILE", 5, &items[0], &type, &value, &len);
  qv::NSFItemInfoNext(note, items[0], "$FILE", 5, &items[1], &type, &value, &len);

  qv::LSXLsiSession session;
  std::FILE* sink = std::fopen("/dev/null", "wb");
  auto extract = [&](const char* name) {
    qv::DWORD count = 0;
    return qv::ExtractAttachment(&session, note, nullptr, 0, name, nullptr, sink,
                                 qv::kBase64StyleLf, &count) == qv::NOERROR &&
           count > bytes.size();
  };
  auto platform = [&](int which) {
    std::size_t total = 0;
    return qv::AttachExtractWithCallback(note, items[which], nullptr, 0, Discard, &total) ==
               qv::NOERROR &&
           total == bytes.size();
  };
  std::vector<char> encoded(bytes.size() / 3 * 4 + bytes.size() / 57 * 2 + 64);
  std::vector<char> copy(bytes.size());

  // Peak memory added by each extraction, measured once before the timing.
  long before = StatusKb("VmRSS:");
  const bool peaks = ResetPeak();
  if (!extract("packed.txt")) state.SkipWithError("compressed extraction failed");
  const long packed_peak = peaks ? StatusKb("VmHWM:") - before : -1;
  before = StatusKb("VmRSS:");
  ResetPeak();
  if (!extract("stored.txt")) state.SkipWithError("direct extraction failed");
  const long stored_peak = peaks ? StatusKb("VmHWM:") - before : -1;

  double stored_s = 0, packed_s = 0, platform_stored_s = 0, platform_packed_s = 0;
  double encode_s = 0, memcpy_s = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    extract("stored.txt");
    stored_s += Seconds(t);
    t = std::chrono::steady_clock::now();
    platform(0);
    platform_stored_s += Seconds(t);
    t = std::chrono::steady_clock::now();
    extract("packed.txt");
    packed_s += Seconds(t);
    t = std::chrono::steady_clock::now();
    platform(1);
    platform_packed_s += Seconds(t);
    t = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(qv::Base64Encode(&session, encoded.data(), bytes.data(),
                                              static_cast<qv::DWORD>(bytes.size()), nullptr,
                                              qv::kBase64StyleCrLf, 1));
    encode_s += Seconds(t);
    t = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    memcpy_s += Seconds(t);
  }
  const double mb = static_cast<double>(bytes.size()) / kMegabyte *
                    static_cast<double>(state.iterations());
  auto rate = [mb](double s) { return s > 0 ? mb / s : 0; };
  state.counters["file_MB"] = static_cast<double>(bytes.size()) / kMegabyte;
  state.counters["stored_MBps"] = rate(stored_s);
  state.counters["stored_over_platform"] = platform_stored_s > 0 ? stored_s / platform_stored_s : 0;
  state.counters["compressed_MBps"] = rate(packed_s);
  state.counters["compressed_over_platform"] =
      platform_packed_s > 0 ? packed_s / platform_packed_s : 0;
  state.counters["platform_stored_MBps"] = rate(platform_stored_s);
  state.counters["platform_compressed_MBps"] = rate(platform_packed_s);
  state.counters["base64_MBps"] = rate(encode_s);
  state.counters["memcpy_MBps"] = rate(memcpy_s);
  state.counters["base64_over_memcpy"] = memcpy_s > 0 ? encode_s / memcpy_s : 0;
  state.counters["compressed_peak_added_MB"] = packed_peak / 1024.0;
  state.counters["stored_peak_added_MB"] = stored_peak / 1024.0;

  std::fclose(sink);
  qv::NoteClose(note);
  qv::DbClose(db);
}
BENCHMARK(BM_AttachmentBase64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
