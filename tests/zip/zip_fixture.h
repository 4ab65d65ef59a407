// Shared set-up of the zip tests: a session in a data directory of its own,
// Python's zipfile and unzip as the readers (and writer) of archives, and
// archives laid out byte by byte with every field as a test wants it, for
// the hostile ones.
#pragma once
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "core/tracked.h"
#include "export/python_checks.h"
#include "support/testing.h"
#include "zip/zip_storage.h"

namespace qv::zip_testing {

using nlohmann::json;

inline const std::string kCheckZip = std::string(QV_SOURCE_DIR) + "/tests/zip/check_zip.py";

class ZipTest : public ::testing::Test {
 public:
  // A file of the data directory holding bytes; its path.
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = data_.File(name);
    testing::WriteFile(path, bytes);
    return path;
  }

  // Python's zipfile over the archive (check_zip.py read); expected maps
  // entry names to files that hold their bytes.
  json ReadByPython(const std::string& archive, const std::map<std::string, std::string>& expected = {}) {
    std::vector<std::string> args = {kCheckZip, "read", archive};
    for (const auto& [name, path] : expected) args.push_back(name + "=" + path);
    const testing::ProgramRun run = testing::RunPythonCheck(args);
    EXPECT_EQ(run.code, 0) << run.err;
    return run.code == 0 ? json::parse(run.out) : json::object();
  }
  void WriteByPython(const std::string& archive, const std::vector<std::string>& specs) {
    std::vector<std::string> args = {kCheckZip, "write", archive};
    args.insert(args.end(), specs.begin(), specs.end());
    const testing::ProgramRun run = testing::RunPythonCheck(args);
    ASSERT_EQ(run.code, 0) << run.err;
  }
  // unzip's own test of every entry.
  static void ExpectUnzipPasses(const std::string& archive) {
    const testing::ProgramRun run = testing::RunProgram("unzip", {"-tq", archive});
    if (run.code == -1) return;  // unzip is not installed
    EXPECT_EQ(run.code, 0) << run.out << run.err;
  }

  // A storage reading the archive file: loaded, opened, its entries listed.
  std::unique_ptr<zipstorage> Reader(const std::string& path) {
    auto reader = std::make_unique<zipstorage>(&session_);
    EXPECT_EQ(reader->LoadFile(path.c_str()), 0) << path;
    EXPECT_EQ(reader->OpenFromMemory(), 0) << path;
    reader->entries = reader->ListEntries();
    return reader;
  }
  // A storage reading archive bytes (through a file, as LoadFile takes them).
  std::unique_ptr<zipstorage> ReaderOf(const std::string& bytes) {
    return Reader(File("archive-" + std::to_string(++archives_) + ".zip", bytes));
  }

  static std::vector<std::string> Names(const zipstorage_entry* first) {
    std::vector<std::string> names;
    for (const zipstorage_entry* e = first; e != nullptr; e = e->next) names.emplace_back(e->name);
    return names;
  }
  static std::string Data(const zipstorage_entry* e) {
    return e->data != nullptr ? std::string(reinterpret_cast<const char*>(e->data), e->dataLength) : "";
  }
  // The bytes of the session's blocks in use.
  DWORD BytesInUse() {
    DWORD blocks = 0, bytes = 0, used_blocks = 0, used_bytes = 0;
    VexilMemoryStats(&session_, &blocks, &bytes, &used_blocks, &used_bytes);
    return used_bytes;
  }

  testing::TempDataDir data_;
  LSXLsiSession session_;
  int archives_ = 0;
};

// An entry of an archive laid out by hand: the bytes as they stand in it
// and the fields its local header and central directory declare.
struct RawEntry {
  std::string name;
  std::string stored;
  unsigned method = 0;
  unsigned flags = 0;
  unsigned long crc = 0;
  unsigned long compressed = 0;
  unsigned long uncompressed = 0;
  long long offset = -1;  // the local header offset the directory names (-1: its own)
};

// A stored entry of the bytes, every field true.
inline RawEntry StoredEntry(const std::string& name, const std::string& bytes) {
  RawEntry e{name, bytes};
  e.crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  e.compressed = e.uncompressed = bytes.size();
  return e;
}

// A deflated entry of the bytes (raw deflate, as zip holds it).
inline RawEntry DeflatedEntry(const std::string& name, const std::string& bytes) {
  RawEntry e = StoredEntry(name, bytes);
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  e.stored = out;
  e.method = Z_DEFLATED;
  e.compressed = out.size();
  return e;
}

inline void Le(std::string& s, unsigned long v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The parts of a laid-out archive: its local headers with their data, its
// central directory and its end record (which names the directory at
// central_offset when that is given).
struct RawArchive {
  std::string locals;
  std::string central;
  std::string end;
  std::string Whole() const { return locals + central + end; }
};
inline RawArchive LayOut(const std::vector<RawEntry>& entries, long long central_offset = -1) {
  RawArchive a;
  for (const RawEntry& e : entries) {
    const unsigned long at = a.locals.size();
    std::string fields;
    Le(fields, 20, 2);  // version needed
    Le(fields, e.flags, 2);
    Le(fields, e.method, 2);
    Le(fields, 0, 2);       // time
    Le(fields, 0x5821, 2);  // date: 2024-01-01
    Le(fields, e.crc, 4);
    Le(fields, e.compressed, 4);
    Le(fields, e.uncompressed, 4);
    Le(fields, e.name.size(), 2);
    Le(fields, 0, 2);  // extra field
    Le(a.locals, 0x04034b50, 4);
    a.locals += fields + e.name + e.stored;
    Le(a.central, 0x02014b50, 4);
    Le(a.central, 20, 2);  // made by
    a.central += fields;
    Le(a.central, 0, 2);  // comment
    Le(a.central, 0, 2);  // disk
    Le(a.central, 0, 2);  // internal attributes
    Le(a.central, 0, 4);  // external attributes
    Le(a.central, e.offset < 0 ? at : static_cast<unsigned long>(e.offset), 4);
    a.central += e.name;
  }
  Le(a.end, 0x06054b50, 4);
  Le(a.end, 0, 4);  // disks
  Le(a.end, entries.size(), 2);
  Le(a.end, entries.size(), 2);
  Le(a.end, a.central.size(), 4);
  Le(a.end, central_offset < 0 ? a.locals.size() : static_cast<unsigned long>(central_offset), 4);
  Le(a.end, 0, 2);  // comment
  return a;
}

}  // namespace qv::zip_testing
