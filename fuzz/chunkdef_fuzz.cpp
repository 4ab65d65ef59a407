// libFuzzer entry point: any bytes as a chunk definition, and as a text run
// with a search text for the text finder and the match modes. Every input
// must end with a chain or null (the chain freed again), an offset inside
// the text or -1, and no read outside the bytes given.
#include "LSXLsiSession.h"
#include "builders/chunkdef.h"
#include "options/text_search.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  static LSXLsiSession* session = new LSXLsiSession;
  if (size < 1 || size > 0xFFFF) return 0;
  const std::uint8_t options = data[0];
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;

  // The definition: the bytes up to the first NUL.
  const std::string definition(bytes, strnlen(bytes, length));
  int single = -1;
  chunkdef_info* chain = ParseChunkDefinition(session, nullptr, definition.c_str(), &single);
  if (chain != nullptr) {
    chunkdef_info* sub = ParseChunkDefinition(session, chain, definition.c_str(), nullptr);
    FreeChunkDefinitions(sub);
  }
  FreeChunkDefinitions(chain);

  // The run and the search text: the bytes before and after the first 0xFF
  // (the whole input as the run when there is none), each in its own
  // allocation so that a read past either end is caught.
  const void* split = std::memchr(bytes, 0xFF, length);
  const std::size_t run_len = split ? static_cast<const char*>(split) - bytes : length;
  const std::size_t search_len = split ? length - run_len - 1 : 0;
  std::string run(bytes, run_len);
  std::string search(bytes + run_len + (split ? 1 : 0), search_len);
  WORD match = 0;
  const int wildcard = options & 1, cased = options & 2, accents = options & 4, words = options & 8;
  const int at = FindTextInRun(run.data(), static_cast<WORD>(run.size()), search.data(),
                               static_cast<WORD>(search.size()), wildcard, cased, accents, words,
                               &match, nullptr);
  if (at >= 0 && static_cast<std::size_t>(at) + match > run.size()) __builtin_trap();
  TextMatchesMode(run.data(), static_cast<WORD>(run.size()), search.data(),
                  static_cast<WORD>(search.size()), (options >> 4) % 6, wildcard, cased, accents,
                  words, 0, &match, nullptr);
  return 0;
}
