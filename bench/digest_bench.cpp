// Digests: MD5 of 10 MB in memory, and the digest of a 10 MB image kept as
// an attachment stream fed in 4 KiB buffers (each record gathered across
// buffer ends), both against memcpy of the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "records/digest.h"
#include "records/recordstream.h"

namespace {

constexpr std::size_t kBytes = 10 * 1024 * 1024;
constexpr std::size_t kSegment = 60000;  // image bytes per segment, one segment per value
constexpr std::size_t kPiece = 4096;

const std::string& Image() {
  static const std::string image = [] {
    std::string s(kBytes, '\0');
    unsigned x = 5;
    for (char& c : s) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 16);
    }
    return s;
  }();
  return image;
}

void Put16(std::string& s, unsigned v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

// The stream: one value per image segment (a value holds at most 65,535 bytes).
const std::string& Stream() {
  static const std::string stream = [] {
    const std::string& image = Image();
    const std::size_t values = (image.size() + kSegment - 1) / kSegment;
    std::string s;
    Put16(s, static_cast<unsigned>(values));
    std::vector<std::string> bodies;
    for (std::size_t at = 0; at < image.size(); at += kSegment) {
      const std::size_t n = std::min(kSegment, image.size() - at);
      std::string r;
      Put16(r, 0x007C);
      const std::uint32_t length = static_cast<std::uint32_t>(10 + n);
      Put16(r, length & 0xFFFF);
      Put16(r, length >> 16);
      Put16(r, static_cast<unsigned>(n));
      Put16(r, static_cast<unsigned>(n));
      r.append(image, at, n);
      bodies.push_back(r);
      Put16(s, static_cast<unsigned>(r.size() + 2));
    }
    for (const std::string& b : bodies) {
      Put16(s, 1);
      s += b;
    }
    return s;
  }();
  return stream;
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& in = Image();
  std::string out(in.size(), '\0');
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_DataMD5(benchmark::State& state) {
  const std::string& in = Image();
  char text[qv::kDigestTextSize];
  for (auto _ : state) {
    qv::DataMD5Hex(in.data(), static_cast<qv::DWORD>(in.size()), text);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_StreamDigest(benchmark::State& state) {
  const std::string& in = Stream();
  char text[qv::kDigestTextSize];
  for (auto _ : state) {
    qv::RTDigestContext ctx;
    qv::MD5Init(&ctx);
    for (std::size_t at = 0; at < in.size(); at += kPiece) {
      const std::size_t n = std::min(kPiece, in.size() - at);
      qv::StreamRecordCallback(reinterpret_cast<const qv::BYTE*>(in.data() + at),
                               static_cast<qv::DWORD>(n), &ctx);
    }
    qv::MD5FinalHex(&ctx, text);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataMD5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamDigest)->Unit(benchmark::kMillisecond);

}  // namespace
