// libFuzzer: LMBCS translation both ways (host text <-> LMBCS), the
// character counts over LMBCS, and the engine's translators.
#include "fuzz_support.h"
#include "LSXLsiSession.h"
#include "options/text.h"
#include "platform/cset.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size > 0x8000) return 0;
  fuzz::DataDir();
  const DWORD n = static_cast<DWORD>(size);
  std::vector<char> out(size * 4 + 16);
  const DWORD cap = static_cast<DWORD>(out.size());
  CsetTranslateMode(CSET_MODE_NATIVE_TO_LMBCS, data, n, out.data(), cap);
  CsetTranslateMode(CSET_MODE_LMBCS_TO_NATIVE, data, n, out.data(), cap);
  // A too-small output buffer.
  CsetTranslateMode(CSET_MODE_LMBCS_TO_NATIVE, data, n, out.data(), n / 2);
  CSETINFO* lmbcs = nullptr;
  if (CsetLoad(CSET_LMBCS, &lmbcs) == NOERROR) {
    DWORD chars = 0, bytes = 0;
    CsetCountChars(lmbcs, data, n, &chars);
    CsetBytesForChars(lmbcs, data, chars / 2, &bytes, n);
    CsetUnload(lmbcs);
  }
  // The engine's translators, to and from a set picked by the input.
  static const WORD kSets[] = {CSET_ASCII, CSET_ISO_8859_1, CSET_WINDOWS_1252, CSET_UNICODE,
                               CSET_UTF7,  CSET_UTF8,       CSET_LMBCS,        0};
  const WORD set = kSets[size > 0 ? data[0] & 7 : 0];
  // Their texts end at a NUL of the set (two bytes in UTF-16) or are counted
  // in characters: a copy with four NUL bytes behind it.
  std::string text(reinterpret_cast<const char*>(data), size);
  text.append(3, '\0');
  LSXLsiSession session;
  TranslateToLmbcs(&session, text.c_str(), CSET_NULTERM, out.data(), cap, set);
  TranslateFromLmbcs(&session, text.c_str(), CSET_NULTERM, out.data(), cap, set);
  TranslateFromLmbcs(&session, text.c_str(), n, out.data(), cap, set);
  return 0;
}
