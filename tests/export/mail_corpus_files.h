// The files of the mail corpus for tests that attach real files to notes.
#pragma once
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "export/python_checks.h"
#include "support/python.h"
#include "support/testing.h"

namespace qv::mime_test {

// The attachments of four messages of the mail corpus (stalwart), decoded
// into folder: their names (none without the corpus). map_of_Argentina.gif
// and signature.asc come first, test.txt (a text file sent as
// application/octet-stream inside a digest) last.
inline std::vector<std::string> MailCorpusFiles(const std::string& folder) {
  const std::string mail = testing::CorpusDir("mail");
  if (mail.empty()) return {};
  static const char kScript[] = R"PY(
import email, email.policy, os, sys
out = sys.argv[1]
for path in sys.argv[2:]:
    with open(path, "rb") as f:
        m = email.message_from_binary_file(f, policy=email.policy.default)
    for p in m.walk():
        name = p.get_filename()
        if name and not p.is_multipart():
            name = os.path.basename(name)
            with open(os.path.join(out, name), "wb") as f:
                f.write(p.get_payload(decode=True) or b"")
            print(name)
)PY";
  std::filesystem::create_directories(folder);
  std::vector<std::string> args = {"-c", kScript, folder};
  for (const char* m : {"rfc/002", "malformed/015", "thirdparty/018", "thirdparty/007"})
    args.push_back(mail + "/stalwart/" + m + ".eml");
  const testing::ProgramRun run = testing::RunPythonCheck(args);
  std::vector<std::string> names;
  if (run.code != 0) return names;
  for (size_t at = 0; at < run.out.size();) {
    const size_t end = run.out.find('\n', at);
    const std::string name = run.out.substr(at, end - at);
    if (!name.empty()) names.push_back(name);
    at = end == std::string::npos ? run.out.size() : end + 1;
  }
  return names;
}

// The pictures of four messages of the mail corpus (stalwart): rfc/002's
// GIF, rfc/000's JPEG and the PNGs of thirdparty/011 and 016, by message,
// as their messages carry them, decoded into folders below folder (none
// without the corpus).
inline std::map<std::string, std::string> MailCorpusImages(const std::string& folder) {
  std::map<std::string, std::string> images;
  const std::string mail = testing::CorpusDir("mail");
  if (mail.empty()) return images;
  for (const char* source : {"rfc/002", "rfc/000", "thirdparty/011", "thirdparty/016"}) {
    const std::string into = folder + "/" + (source + std::strlen(source) - 3);
    std::filesystem::create_directories(into);
    const testing::ProgramRun run = testing::RunPythonCheck(
        {std::string(QV_SOURCE_DIR) + "/tests/export/check_related.py", "extract",
         mail + "/stalwart/" + source + ".eml", into});
    if (run.code != 0) continue;
    const std::string name = run.out.substr(0, run.out.find('\n'));
    images[source] = testing::ReadFile(into + "/" + name);
  }
  return images;
}

}  // namespace qv::mime_test
