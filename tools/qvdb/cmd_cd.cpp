// qvdb cd decode|encode: stored CD records <-> the readable
// one-record-per-line form.
//   qvdb cd decode FILE [--type-word]   records (a .cd file, or a rich-text
//                                       value when --type-word) -> text
//   qvdb cd encode FILE [--type-word]   text -> records on standard output
// FILE "-" reads standard input.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "command.h"
#include "dbtool.h"
#include "platform/cdtext.h"

namespace qvdb {
namespace {

// The stream buffer iterators take every byte as it is, whitespace included, which binary records
// need.
bool ReadInput(const std::string& file, std::string* out) {
  if (file == "-") {
    out->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return !std::cin.bad();
  }
  return ReadWholeFile(file, out);
}

int Cd(int argc, char** argv) {
  // argv[0] counts too: "cd decode body.cd" is 3 and a trailing --type-word makes 4. Any other
  // fourth word is refused here, so argc alone decides type_word below.
  if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "--type-word") != 0))
    return Fail("cd", "usage: qvdb cd decode|encode FILE [--type-word]");
  std::string mode = argv[1];
  bool type_word = argc == 4;
  std::string in;
  if (!ReadInput(argv[2], &in)) return Fail("cd", CannotRead(argv[2]));
  if (mode == "decode") {
    size_t skip = type_word ? 2 : 0;
    // Must come before the subtraction below: for a 1-byte input, 1 - 2 would wrap to a huge size.
    if (in.size() < skip) return Fail("cd", "input shorter than its type word");
    std::string text;
    qv::STATUS s = qv::CdRecordsToText(reinterpret_cast<const qv::BYTE*>(in.data()) + skip,
                                       static_cast<qv::DWORD>(in.size() - skip), &text);
    // Written before the status is looked at, so text produced ahead of a faulty record still
    // reaches the user.
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (s != qv::NOERROR) return Fail("cd", "a record runs past the end of the input", s);
    return 0;
  }
  if (mode == "encode") {
    std::vector<qv::BYTE> records;
    std::string err;
    // Unlike decode, nothing is written until the whole text has converted, so bad input leaves no
    // partial records on standard output.
    if (qv::CdTextToRecords(in, &records, &err) != qv::NOERROR) return Fail("cd", err);
    // Type 1, low byte first. The length is given as 2 because the second byte is a zero, which
    // would end a C string.
    if (type_word) std::fwrite("\x01\x00", 1, 2, stdout);
    if (!records.empty()) std::fwrite(records.data(), 1, records.size(), stdout);
    // Flushing here lets a failure to write the buffered bytes, such as on a full disk, reach the
    // exit status.
    return std::fflush(stdout) == 0 ? 0 : Fail("cd", "cannot write the output");
  }
  // Reached only after FILE was read, so a wrong mode with an unreadable file reports the file.
  return Fail("cd", "unknown mode '" + mode + "' (decode or encode)");
}

}  // namespace
QVDB_COMMAND("cd", "decode|encode FILE [--type-word]",
             "convert stored CD records to the readable form and back",
             "  decode        stored records in FILE -> the readable form, one record a\n"
             "                line (the form of a \"cdtext\" Body and of qvdb dump)\n"
             "  encode        the readable form in FILE -> stored records, written to\n"
             "                standard output\n"
             "  FILE          the input; \"-\" reads standard input\n"
             "  --type-word   the stored side carries the item's 2-byte type word\n"
             "                first (a rich-text item value as stored, type 1)\n"
             "\n"
             "Example:\n"
             "  qvdb cd encode body.cdt > body.cd && qvdb cd decode body.cd\n",
             Cd, false);
}  // namespace qvdb
