// MIME parts written out and attachments written, each against a plain
// baseline timed in the same run:
// - WriteMimePartsToFile of a 10 MB message (a base64 part kept decoded in a
//   $FILE) into /dev/null, against NoteMimeMessage of the same note (the
//   platform's own reading of the message, written to /dev/null);
// - CreateAttachmentBackendFromCache of a 10 MB cached stream, against
//   WriteAttachmentObject of the same bytes.
// A pair whose baseline did not run reports an error instead of a ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "LSXLsiSession.h"
#include "bench_data.h"
#include "media/attachment_write.h"
#include "media/mime_parts.h"
#include "platform/base64.h"
#include "platform/mime_message.h"
#include "platform/nnotes.h"

namespace {

// Times two writers of large data on generated bytes, each followed in the same iteration by a
// platform call that handles the same content. Bytes supplies identical data to both benchmarks,
// and Database gives each its own temporary database. The input, a stored message or a filled
// cache stream, is built once before the loop. A failure inside the loop clears ok, which skips
// the later calls and is reported after the loop.
constexpr std::size_t kBytes = 10 * 1024 * 1024;
// 57 bytes encode to 76 base64 characters, the longest line MIME allows. As a multiple of 3 it
// needs no padding, so separately encoded lines join into one valid base64 text.
constexpr std::size_t kLineBytes = 57;

// A linear congruential generator with a fixed seed, so every run gets the same bytes. The product
// wraps modulo 2^32, and bits 16 to 23 are taken because the low bits of such a generator repeat
// after short periods. The first step gives 1873839200, whose byte is 0xB0.
std::string Bytes() {
  std::string s(kBytes, '\0');
  unsigned x = 99;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Database {
  qvbench::TempData data;
  qv::DBHANDLE db = qv::NULLHANDLE;
  bool Open() {
    return qv::DbCreate("parts.nsf", "Bench", nullptr) == qv::NOERROR &&
           qv::DbOpen("parts.nsf", &db) == qv::NOERROR;
  }
  // The destructor body runs before the members are destroyed, so the database is closed while
  // data still exists.
  ~Database() {
    if (db != qv::NULLHANDLE) qv::DbClose(db);
  }
};

void BM_MimePartsToFile(benchmark::State& state) {
  Database d;
  qv::NOTEHANDLE note = qv::NULLHANDLE;
  if (!d.Open() || qv::NoteCreate(d.db, &note) != qv::NOERROR) {
    state.SkipWithError("no database");
    return;
  }
  const std::string bytes = Bytes();
  std::string message =
      "Subject: ten megabytes\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
      "Content-Type: text/plain\r\n\r\nsee the file\r\n--b\r\n"
      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  // The last piece is shorter: 10,485,760 bytes make 183,960 full lines and one of 40 bytes, which
  // encodes to 56 characters with padding. Base64 has no hyphen, so no line can be taken for the
  // "--b" delimiter.
  for (std::size_t at = 0; at < bytes.size(); at += kLineBytes) {
    const std::size_t n = bytes.size() - at < kLineBytes ? bytes.size() - at : kLineBytes;
    message += qv::Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()) + at, n);
    message += "\r\n";
  }
  message += "--b--\r\n";
  if (qv::StoreMimeMessage(note, "Body", message.data(), message.size()) != qv::NOERROR) {
    state.SkipWithError("message not stored");
    return;
  }
  qv::LSXLsiSession session;
  std::FILE* sink = std::fopen("/dev/null", "wb");
  double parts_s = 0, baseline_s = 0;
  bool ok = true;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    ok = ok && qv::WriteMimePartsToFile(&session, note, "Body", sink, 0) == qv::NOERROR;
    parts_s += Seconds(t);
    t = std::chrono::steady_clock::now();
    std::string text;
    // The size test rejects a message text that came back without the large part, which would make
    // the baseline look too fast.
    ok = ok && qv::NoteMimeMessage(note, "Body", "", &text) == qv::NOERROR &&
         text.size() > bytes.size();
    // The write is timed as well, since the other side also writes its output to sink.
    std::fwrite(text.data(), 1, text.size(), sink);
    baseline_s += Seconds(t);
  }
  if (!ok || baseline_s <= 0) state.SkipWithError("a run or its baseline failed");
  state.counters["parts_s"] = parts_s / static_cast<double>(state.iterations());
  state.counters["NoteMimeMessage_s"] = baseline_s / static_cast<double>(state.iterations());
  state.counters["parts_over_NoteMimeMessage"] = baseline_s > 0 ? parts_s / baseline_s : 0;
  std::fclose(sink);
  qv::NoteClose(note);
}
BENCHMARK(BM_MimePartsToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_AttachmentFromCache(benchmark::State& state) {
  Database d;
  if (!d.Open()) {
    state.SkipWithError("no database");
    return;
  }
  const std::string bytes = Bytes();
  qv::LSXLsiSession session;
  constexpr std::size_t kNode = 60000;
  // The stream is filled in 175 pieces, 174 of 60,000 bytes and a last one of 45,760. The length
  // check below confirms that all of them arrived before anything is timed.
  for (std::size_t at = 0; at < bytes.size(); at += kNode) {
    const std::size_t n = bytes.size() - at < kNode ? bytes.size() - at : kNode;
    session.CopyToCachedStuff(static_cast<qv::DWORD>(n), "Bench", bytes.data() + at, 0);
  }
  if (session.LengthOfCachedStuff("Bench") != bytes.size()) {
    state.SkipWithError("stream not filled");
    return;
  }
  double cache_s = 0, baseline_s = 0;
  bool ok = true;
  for (auto _ : state) {
    // A new note per iteration keeps attachments from piling up on one note. Creating and closing
    // it stays outside both timings.
    qv::NOTEHANDLE note = qv::NULLHANDLE;
    if (qv::NoteCreate(d.db, &note) != qv::NOERROR) {
      ok = false;
      break;
    }
    auto t = std::chrono::steady_clock::now();
    ok = ok && qv::CreateAttachmentBackendFromCache(&session, d.db, note, qv::NULLHANDLE,
                                                    "cache.bin", "Bench") == qv::NOERROR;
    cache_s += Seconds(t);
    t = std::chrono::steady_clock::now();
    ok = ok && qv::WriteAttachmentObject(d.db, note, "plain.bin", bytes.data(),
                                         static_cast<qv::DWORD>(bytes.size())) == qv::NOERROR;
    baseline_s += Seconds(t);
    qv::NoteClose(note);
  }
  if (!ok || baseline_s <= 0) state.SkipWithError("a run or its baseline failed");
  state.counters["cache_s"] = cache_s / static_cast<double>(state.iterations());
  state.counters["WriteAttachmentObject_s"] = baseline_s / static_cast<double>(state.iterations());
  state.counters["cache_over_WriteAttachmentObject"] = baseline_s > 0 ? cache_s / baseline_s : 0;
}
BENCHMARK(BM_AttachmentFromCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
