// libFuzzer: the option-string readers. The input is "options\0key": every
// keyed reader, the token list and the in-place removal run over it.
#include "core/optstring.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size > 0x10000) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  // Without a NUL, find gives npos and substr takes the whole input as options.
  const std::string options = input.substr(0, nul);
  // c_str() ends the key at its own first NUL, so "A=1\0B=\0x" gives options "A=1" and key "B=";
  // an input without a NUL still gets a usable key.
  const std::string key = nul == std::string::npos ? std::string("Key=") : input.substr(nul + 1).c_str();
  // One buffer serves all the readers below and is not cleared between calls, so each may start on
  // what an earlier one left there.
  std::vector<char> out(kOptionValueBufferSize + 1);
  const char* o = options.c_str();
  const char* k = key.c_str();
  GetOptionValue(o, k, out.data());
  GetOptionText(o, k, out.data(), 100);
  GetOptionYesNo(o, k, out.data(), 1);
  GetOptionNumber(o, k, out.data(), 1, 500, 7);
  GetOptionLongNumber(o, k, out.data(), 0, 0xFFFFFFF0u, 3);
  ApplyYesNoOption(o, k, out.data(), 4, 1);
  FindKeyword(o, k);
  FindWholeWord(o, k);
  FindWholeWordByLetters(o, k);
  FindWordStart(o, k);
  const char* keys[kOptionTokenCapacity];
  WORD lengths[kOptionTokenCapacity];
  const WORD count = SplitOptions(o, keys, lengths, kOptionTokenCapacity);
  GetTokenOptionValue(keys, lengths, count, k, out.data());
  GetTokenOptionText(keys, lengths, count, k, out.data(), 60);
  GetTokenOptionYesNo(keys, lengths, count, k, out.data(), 0);
  ApplyTokenYesNoOption(keys, lengths, count, k, out.data(), 2, 0);
  ApplyTokenChoiceOption(keys, lengths, count, k, out.data(), 8, 0, "On", "Off");
  // The size limit lets options reach 0x10000 bytes, which a plain cast to a 16-bit WORD would
  // turn into 0; the clamp passes 0xFFFF instead.
  IsInCommaList(o, static_cast<WORD>(std::min<std::size_t>(options.size(), 0xFFFF)), k,
                static_cast<WORD>(std::min<std::size_t>(key.size(), 0xFFFF)));
  IsHexText(o, static_cast<WORD>(std::min<std::size_t>(options.size(), 0xFFFF)));
  HasCssProperty(o, k);
  // The removal edits in place, so it gets a writable, NUL-ended copy; empty options still give a
  // one-byte buffer.
  std::vector<char> editable(options.begin(), options.end());
  editable.push_back('\0');
  RemoveOption(editable.data(), k);
  return 0;
}
