// Base64 of a 5 MB image stored in 10,240-byte image segments:
// EncodeImageBase64 to a file (/dev/null) and RetrieveImageData into a
// cached stream of the session, each against memcpy of the same bytes in
// the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "media/base64.h"
#include "media/images.h"
#include "records/image_data.h"
#include "records/rtnotes.h"
#include "stored_records.h"

namespace {

// Builds an image as a linked list of converted records and times encoding it in two ways, with a
// plain memory copy of the same bytes as the yardstick. HostImage writes a header and its segments
// in stored form, has the item convert each one, and owns the converted bytes that the list nodes
// point to. It therefore has to outlive every call that is given the header node. Each round
// checks both encoded lengths against one computed beforehand.
constexpr std::size_t kImageBytes = 5 * 1024 * 1024;
constexpr double kMegabyte = 1024.0 * 1024.0;

using qvbench::LongRecord;
using qvbench::Put16;
using qvbench::Put32;

// The image's records in host form (converted by an item), linked as a list.
struct HostImage {
  // The nodes keep raw pointers into these buffers. Appending to a deque does not move the
  // elements already in it.
  std::deque<std::vector<char>> bytes;
  std::vector<qv::RTRecordNode> nodes;

  HostImage(qv::VexilRTItem* item, const std::string& data) {
    std::vector<std::string> stored;
    std::string header;
    Put16(header, qv::kImageTypeJpeg);
    Put16(header, 640);
    Put16(header, 480);
    Put32(header, static_cast<qv::DWORD>(data.size()));
    // Rounds up to whole segments: with a limit of 10,240 the 5,242,880 bytes give exactly 512,
    // and one byte more would give 513.
    Put32(header, static_cast<qv::DWORD>((data.size() + qv::kImageSegmentDataLimit - 1) /
                                         qv::kImageSegmentDataLimit));
    Put32(header, 0);
    Put32(header, 0);
    stored.push_back(LongRecord(qv::SIG_CD_IMAGEHEADER, header));
    for (std::size_t at = 0; at < data.size(); at += qv::kImageSegmentDataLimit) {
      const std::string piece = data.substr(at, qv::kImageSegmentDataLimit);
      std::string body;
      Put16(body, static_cast<unsigned>(piece.size()));
      Put16(body, static_cast<unsigned>(piece.size()));
      stored.push_back(LongRecord(qv::SIG_CD_IMAGESEGMENT, body + piece));
    }
    // Sized once before any links are set, because next and prev point into this vector and a
    // later reallocation would leave them dangling.
    nodes.resize(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
      unsigned long length = stored[i].size();
      // The cast to an unsigned byte keeps a signature of 0x80 or more from being sign-extended.
      const qv::WORD sig = static_cast<qv::BYTE>(stored[i][0]);
      // length goes in as the stored size and is read back as the size of the host form, which
      // sets how much is copied.
      char* host = item->ConvertFromCanonicalData(stored[i].data(), sig, &length);
      bytes.emplace_back(host, host + length);
      nodes[i].signature = sig;
      nodes[i].length = static_cast<qv::DWORD>(length);
      nodes[i].data = bytes.back().data();
      nodes[i].next = i + 1 < stored.size() ? &nodes[i + 1] : nullptr;
      nodes[i].prev = i > 0 ? &nodes[i - 1] : nullptr;
    }
  }
};

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ImageBase64(benchmark::State& state) {
  std::string data(kImageBytes, '\0');
  unsigned x = 99;
  for (char& c : data) {
    // A fixed seed and unsigned wraparound give the same bytes in every run. The first step from
    // 99 yields 1873839200, whose bits 16 to 23 are 176.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  qv::LSXLsiSession session;
  auto* item = new qv::VexilRTItem(&session);
  {
    HostImage image(item, data);
    const qv::RTRecordNode* header = &image.nodes[0];
    std::FILE* sink = std::fopen("/dev/null", "wb");
    const qv::DWORD expected = qv::Base64SizeOfGraphic(header, 0, 1);
    std::vector<char> copy(data.size());
    double file_s = 0, stream_s = 0, memcpy_s = 0;
    for (auto _ : state) {
      auto t = std::chrono::steady_clock::now();
      const qv::DWORD written =
          qv::EncodeImageBase64(&session, nullptr, 0, header, sink, qv::kBase64StyleCrLf, 1, nullptr);
      file_s += Seconds(t);
      t = std::chrono::steady_clock::now();
      const qv::DWORD retrieved =
          qv::RetrieveImageData(&session, "bench", header, qv::kBase64StyleCrLf, 1);
      stream_s += Seconds(t);
      // Uses the same key as the retrieval, so cached streams do not pile up over the rounds. It
      // runs outside the timed span.
      session.CleanUpCachedStuff("bench");
      if (written != expected || retrieved != expected) state.SkipWithError("length differs");
      t = std::chrono::steady_clock::now();
      std::memcpy(copy.data(), data.data(), data.size());
      // Keeps the compiler from dropping a copy whose result is never read.
      benchmark::DoNotOptimize(copy.data());
      benchmark::ClobberMemory();
      memcpy_s += Seconds(t);
    }
    // Counts the data of all rounds, so it matches the summed times: 10 rounds of 5 MB are 50, and
    // 2 s in total would give a rate of 25.
    const double mb = static_cast<double>(data.size()) / kMegabyte *
                      static_cast<double>(state.iterations());
    auto rate = [mb](double s) { return s > 0 ? mb / s : 0; };
    state.counters["image_MB"] = static_cast<double>(data.size()) / kMegabyte;
    state.counters["file_MBps"] = rate(file_s);
    state.counters["file_over_memcpy"] = memcpy_s > 0 ? file_s / memcpy_s : 0;
    state.counters["stream_MBps"] = rate(stream_s);
    state.counters["stream_over_memcpy"] = memcpy_s > 0 ? stream_s / memcpy_s : 0;
    state.counters["memcpy_MBps"] = rate(memcpy_s);
    std::fclose(sink);
  }
  delete item;
}
BENCHMARK(BM_ImageBase64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
