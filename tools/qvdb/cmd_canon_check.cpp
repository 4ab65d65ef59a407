// qvdb canon-check FILE...: converts every CD record of the files stored ->
// host -> stored and reports, per signature, the records and mismatches.
// A file is either DXL (rich-text items as base64 raw item data) or a run of
// stored records.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "canon_check.h"
#include "command.h"
#include "dbtool.h"
#include "dxl_reader.h"
#include "platform/canon.h"

namespace qvdb {
namespace {

// Compared with the type the DXL reader gives each item; items of other types hold no record run
// and are passed over.
constexpr uint16_t kTypeComposite = 1;

// Tests for a regular file before opening, so a directory gives false instead of depending on how
// the stream treats one. The error_code overload keeps a path that can't be examined from
// throwing.
bool ReadWhole(const char* path, std::string* out) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

// Returns 2 when no file is named, 1 when a record did not come back or an input failed, else 0.
// One checker serves all the files, so the table and totals cover the whole command line, and a
// faulty input does not stop the ones after it.
int CanonCheck(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qvdb canon-check FILE...\n");
    return 2;
  }
  CanonChecker checker;
  int bad_files = 0;
  size_t items = 0, files = 0;
  for (int i = 1; i < argc; ++i) {
    const char* path = argv[i];
    std::string data;
    if (!ReadWhole(path, &data)) {
      std::error_code ec;
      std::fprintf(stderr, "qvdb canon-check: %s: %s\n", Printable(path).c_str(),
                   std::filesystem::is_directory(path, ec) ? "is a directory (name the files in it)"
                                                          : "cannot read the file");
      ++bad_files;
      continue;
    }
    // Counted once its bytes are read, even if the DXL in it then fails to parse.
    ++files;
    std::string error;
    if (LooksLikeXml(data)) {
      std::vector<DxlRawItem> raw;
      if (!ReadDxlRawItems(data, &raw, &error)) {
        std::fprintf(stderr, "qvdb canon-check: %s: %s\n", Printable(path).c_str(), Printable(error).c_str());
        ++bad_files;
        continue;
      }
      for (const DxlRawItem& item : raw) {
        // An empty rich-text value is left out of the run count as well.
        if (item.type != kTypeComposite || item.value.empty()) continue;
        ++items;
        // A fault ends this item only; the next item is still checked. Each faulty item adds one
        // to bad_files, so a DXL file with two of them adds 2, which is why the closing message
        // speaks of inputs, not files.
        if (!checker.CheckRecords(item.value.data(), item.value.size(), &error)) {
          std::fprintf(stderr, "qvdb canon-check: %s: item '%s' (line %zu): %s\n", Printable(path).c_str(),
                       Printable(item.name).c_str(), item.line, error.c_str());
          ++bad_files;
        }
      }
    } else {
      ++items;
      if (!checker.CheckRecords(data.data(), data.size(), &error)) {
        std::fprintf(stderr, "qvdb canon-check: %s: %s\n", Printable(path).c_str(), error.c_str());
        ++bad_files;
      }
    }
  }

  // Printed even after faults, since the records ahead of a fault were converted and counted. The
  // map keeps the rows in ascending signature order.
  std::printf("%-8s %-28s %10s %10s\n", "sig", "name", "records", "mismatches");
  for (const auto& [sig, count] : checker.bySignature()) {
    const qv::CanonSigInfo* info = qv::CanonSignatureInfo(sig);
    std::printf("0x%04X   %-28s %10zu %10zu\n", sig, info != nullptr ? info->name : "(unknown, copied)",
                count.records, count.mismatches);
  }
  std::printf("%zu files, %zu record runs, %zu records, %zu signatures, %zu mismatches\n", files, items,
              checker.records(), checker.bySignature().size(), checker.mismatches());
  // Tested before bad_files: when both are nonzero only this closing line appears, but each bad
  // input already had its own message above.
  if (checker.mismatches() > 0) {
    std::fprintf(stderr, "qvdb canon-check: %zu records do not come back byte for byte\n", checker.mismatches());
    return 1;
  }
  if (bad_files > 0) {
    std::fprintf(stderr, "qvdb canon-check: %d inputs could not be read as records\n", bad_files);
    return 1;
  }
  return 0;
}

}  // namespace

QVDB_COMMAND("canon-check", "FILE...",
             "convert every CD record of DXL or record files stored -> host -> stored and count mismatches",
             "  FILE   a DXL file (every rich-text item in it) or a file of stored CD\n"
             "         records (.cd); each record is read into its in-memory form and\n"
             "         written back, and must come back byte for byte\n"
             "\n"
             "Prints a table of records and mismatches by signature and a summary\n"
             "line; exits 1 when a record did not come back or a file could not be\n"
             "read as records.\n"
             "\n"
             "Example:\n"
             "  qvdb canon-check ../shared/corpus/notes-cd/carved/*.cd\n",
             CanonCheck, false);

}  // namespace qvdb
