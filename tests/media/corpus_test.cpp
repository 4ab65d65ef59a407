// Real mail: every base64 body part of the mail corpus decoded by the
// engine's decoder as Python decodes it, stored as an attachment (as it is
// and compressed), extracted as base64 again and read back by Python's
// email module.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "media/base64.h"
#include "media/extract.h"
#include "media_fixture.h"

namespace qv {
namespace {

using media_testing::MediaTest;
using media_testing::OutputFile;
using media_testing::Python;

TEST_F(MediaTest, CorpusMailPartsDecodeAndRoundTrip) {
  const std::string corpus = testing::CorpusDir("mail");
  if (corpus.empty()) GTEST_SKIP() << "no mail corpus";
  const std::string parts = data_.File("parts");
  std::filesystem::create_directories(parts);
  // For each base64 part: its text as it stands (N.b64), the bytes Python's
  // email module gives (N.email, only for parts it reads without a defect)
  // and the bytes of the lenient rule (N.rule: the characters of the
  // alphabet alone, bits short of a byte dropped).
  const char* dump = R"PY(
import email, glob, os, re, sys, base64
corpus, out = sys.argv[1], sys.argv[2]
n = 0
for f in sorted(glob.glob(os.path.join(corpus, '**', '*.eml'), recursive=True)):
    msg = email.message_from_bytes(open(f, 'rb').read())
    for part in msg.walk():
        if part.is_multipart():
            continue
        if (part.get('Content-Transfer-Encoding') or '').strip().lower() != 'base64':
            continue
        raw = part.get_payload().encode('ascii', 'surrogateescape')
        data = part.get_payload(decode=True)
        s = re.sub(rb'[^A-Za-z0-9+/]', b'', raw)
        whole = s[:len(s) // 4 * 4]
        rest = s[len(whole):]
        rule = base64.b64decode(whole)
        if len(rest) > 1:
            rule += base64.b64decode(rest + b'=' * (4 - len(rest)))[:len(rest) * 6 // 8]
        open(os.path.join(out, '%d.b64' % n), 'wb').write(raw)
        open(os.path.join(out, '%d.rule' % n), 'wb').write(rule)
        if not part.defects:
            open(os.path.join(out, '%d.email' % n), 'wb').write(data)
        n += 1
print(n)
)PY";
  const int count = std::stoi(Python(dump, {corpus, parts}));
  ASSERT_GT(count, 10);

  std::vector<std::string> args;
  int clean = 0;
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const std::string base = parts + "/" + std::to_string(i);
    const std::string text = testing::ReadFile(base + ".b64");
    std::string bytes(text.size() * 3 / 4 + 1, '\0');
    bytes.resize(Base64Decode(text.data(), bytes.data(), static_cast<DWORD>(text.size())));
    EXPECT_EQ(bytes, testing::ReadFile(base + ".rule"));
    if (std::filesystem::exists(base + ".email")) {
      EXPECT_EQ(bytes, testing::ReadFile(base + ".email"));
      ++clean;
    }
    if (bytes.empty()) continue;
    // The decoded bytes as attachments, written out as base64 again.
    for (WORD compression : {COMPRESS_NONE, COMPRESS_LZ1}) {
      const std::string name = "p" + std::to_string(i) + "-" + std::to_string(compression);
      Attach(name, bytes, compression);
      const std::string out = base + "-" + std::to_string(compression) + ".out";
      {
        OutputFile f(out);
        EXPECT_EQ(ExtractAttachment(&session_, note_, nullptr, 0, name.c_str(), nullptr, f.get(),
                                    kBase64StyleLf, nullptr),
                  NOERROR);
      }
      testing::WriteFile(base + ".bin", bytes);
      args.push_back(base + ".bin");
      args.push_back(out);
    }
  }
  EXPECT_GT(clean, 10);
  const char* check = R"PY(
import email, sys
a = sys.argv[1:]
bad = []
for i in range(0, len(a), 2):
    orig = open(a[i], 'rb').read()
    text = open(a[i + 1], 'rb').read()
    msg = email.message_from_bytes(b'Content-Type: application/octet-stream\n'
                                   b'Content-Transfer-Encoding: base64\n\n' + text)
    if msg.get_payload(decode=True) != orig or msg.defects:
        bad.append(a[i + 1])
print(' '.join(bad))
)PY";
  EXPECT_EQ(Python(check, args), "\n");
}

}  // namespace
}  // namespace qv
