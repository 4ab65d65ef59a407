// Zip archives in memory over the attached files of the mail corpus
// (decoded by Python's email), 200 rounds of them as separate entries:
// written into a memory archive (Create, AddFromMemory of each, Finish) in
// MB/s against zlib's compress2 of the same bytes at the default level, and
// read back (OpenFromMemory, ListEntries, ReadEntry of each) against
// uncompress of compress2's output; each pair timed in one run, in
// processor time of the thread, and reported as a ratio.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "absent_input.h"
#include "bench_data.h"
#include "core/tracked.h"
#include "platform/base64.h"
#include "run_note.h"
#include "zip/zip_storage.h"

namespace {

constexpr int kRounds = 200;
constexpr double kMegabyte = 1024.0 * 1024.0;

struct CorpusFile {
  std::string name;
  std::string bytes;
};

// Every attached file (a part with a file name) of the mail corpus, as
// Python's email decodes it (its script written at script_path); empty
// without the corpus or Python.
std::vector<CorpusFile> MailCorpusFiles(const std::string& script_path) {
  static const char kScript[] =
      "import base64, email, email.policy, glob, os, sys\n"
      "for path in sorted(glob.glob(sys.argv[1] + '/mail/**/*.eml', recursive=True)):\n"
      "    with open(path, 'rb') as f:\n"
      "        m = email.message_from_binary_file(f, policy=email.policy.default)\n"
      "    for p in m.walk():\n"
      "        name = p.get_filename()\n"
      "        if name and not p.is_multipart():\n"
      "            data = p.get_payload(decode=True) or b''\n"
      "            print(base64.b64encode(os.path.basename(name).encode()).decode(),\n"
      "                  base64.b64encode(data).decode())\n";
  std::vector<CorpusFile> files;
  if (std::FILE* f = std::fopen(script_path.c_str(), "w")) {
    std::fputs(kScript, f);
    std::fclose(f);
  } else {
    return files;
  }
  const char* python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const std::string command = std::string(python) + " '" + script_path + "'" + " '" + std::string(QV_CORPUS_DIR) + "' 2>/dev/null";
  std::FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return files;
  std::string text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) text.append(chunk, n);
  const bool ran = pclose(out) == 0;
  std::remove(script_path.c_str());
  if (!ran) return {};
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    files.push_back({qv::Base64DecodeLenient(std::string_view(line).substr(0, space)),
                     qv::Base64DecodeLenient(std::string_view(line).substr(space + 1))});
  }
  return files;
}

void BM_ZipMailCorpusFilesInMemory(benchmark::State& state) {
  qvbench::TempData data;
  const std::vector<CorpusFile> files = MailCorpusFiles(data.File("corpus_files.py"));
  if (files.empty()) {
    qvbench::SkipAbsentInput(state, "the mail corpus's attached files (or Python's email)");
    return;
  }
  double bytes = 0;
  for (const CorpusFile& f : files) bytes += static_cast<double>(f.bytes.size()) * kRounds;
  qv::LSXLsiSession session;
  std::vector<std::string> names;
  // Each entry a name of its own (several messages attach files of one name).
  for (int round = 0; round < kRounds; ++round)
    for (std::size_t i = 0; i < files.size(); ++i) {
      char prefix[48];
      std::snprintf(prefix, sizeof prefix, "r%d/%zu-", round, i);
      names.emplace_back(prefix);
      names.back() += files[i].name;
    }

  std::string archive;  // the last archive written, read back below
  auto write = [&] {
    qv::zipstorage s(&session);
    if (s.Create(0, nullptr) != 0) return false;
    std::size_t n = 0;
    for (int round = 0; round < kRounds; ++round)
      for (const CorpusFile& f : files)
        if (s.AddFromMemory(names[n++].c_str(), reinterpret_cast<const qv::BYTE*>(f.bytes.data()),
                            static_cast<qv::DWORD>(f.bytes.size()), 1, 1, 0) != 0)
          return false;
    if (s.Finish() != 0) return false;
    archive.assign(reinterpret_cast<const char*>(s.image), s.usedLength);
    return true;
  };
  std::vector<std::string> packed(files.size());
  auto compress = [&] {
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t i = 0; i < files.size(); ++i) {
        uLongf length = compressBound(files[i].bytes.size());
        packed[i].resize(length);
        if (compress2(reinterpret_cast<Bytef*>(packed[i].data()), &length,
                      reinterpret_cast<const Bytef*>(files[i].bytes.data()), files[i].bytes.size(),
                      Z_DEFAULT_COMPRESSION) != Z_OK)
          return false;
        packed[i].resize(length);
      }
    }
    return true;
  };
  // The reader over a copy of the archive (the copy made before the clock
  // runs).
  std::unique_ptr<qv::zipstorage> reader;
  auto prepare = [&] {
    reader = std::make_unique<qv::zipstorage>(&session);
    reader->image = static_cast<qv::BYTE*>(QV_ALLOC(&session, static_cast<qv::DWORD>(archive.size()), 0));
    if (reader->image == nullptr) return false;
    std::memcpy(reader->image, archive.data(), archive.size());
    reader->cursor = reader->image;
    reader->usedLength = reader->capacity = static_cast<qv::DWORD>(archive.size());
    return true;
  };
  auto read = [&] {
    if (reader->OpenFromMemory() != 0) return false;
    reader->entries = reader->ListEntries();
    std::size_t n = 0;
    for (qv::zipstorage_entry* e = reader->entries; e != nullptr; e = e->next, ++n)
      if (reader->ReadEntry(e, 0, 0) != 0) return false;
    reader.reset();
    return n == names.size();
  };
  std::string out;
  auto uncompress_all = [&] {
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t i = 0; i < files.size(); ++i) {
        out.resize(files[i].bytes.size() + 1);
        uLongf length = out.size();
        if (uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                       reinterpret_cast<const Bytef*>(packed[i].data()), packed[i].size()) != Z_OK ||
            length != files[i].bytes.size())
          return false;
      }
    }
    return true;
  };

  double write_s = 0, compress_s = 0, read_s = 0, uncompress_s = 0;
  bool ok = true;
  for (auto _ : state) {
    ok = qvbench::TimeStepOnThread(write, &write_s) && ok;
    ok = qvbench::TimeStepOnThread(compress, &compress_s) && ok;
    ok = prepare() && qvbench::TimeStepOnThread(read, &read_s) && ok;
    ok = qvbench::TimeStepOnThread(uncompress_all, &uncompress_s) && ok;
    if (!ok) break;
  }
  if (!ok) {
    state.SkipWithError("a step or its baseline failed");
    return;
  }
  const double n = static_cast<double>(state.iterations());
  auto rate = [&](double seconds) { return seconds > 0 ? bytes * n / kMegabyte / seconds : 0; };
  state.counters["files"] = static_cast<double>(files.size() * kRounds);
  state.counters["input_MB"] = bytes / kMegabyte;
  state.counters["archive_MB"] = static_cast<double>(archive.size()) / kMegabyte;
  state.counters["write_MBps"] = rate(write_s);
  state.counters["compress2_MBps"] = rate(compress_s);
  state.counters["write_over_compress2"] = compress_s > 0 ? write_s / compress_s : 0;
  state.counters["read_MBps"] = rate(read_s);
  state.counters["uncompress_MBps"] = rate(uncompress_s);
  state.counters["read_over_uncompress"] = uncompress_s > 0 ? read_s / uncompress_s : 0;
}
BENCHMARK(BM_ZipMailCorpusFilesInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
