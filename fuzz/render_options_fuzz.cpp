// libFuzzer: the render options: an option string read into a fresh
// rendering record (PreprocessXMLProperties) and cleaned up again. The first
// byte picks the generation and the call mode.
#include "fuzz_support.h"
#include "LSXLsiSession.h"
#include "core/tracked.h"
#include "session/xmlprops.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 1 || size > 0x10000) return 0;
  fuzz::DataDir();
  static const char* const kGenerations[] = {"HTML", "XHTML", "MIME", "XML", "JSON", "CSV", "EPUB", "ICAL"};
  const char* generation = kGenerations[data[0] & 7];
  const int mime = (data[0] >> 3) & 1;
  const int to_file = (data[0] >> 4) & 1;
  const std::string options(reinterpret_cast<const char*>(data + 1), size - 1);
  LSXLsiSession session;
  auto* p = static_cast<XMLProperties*>(QV_ALLOC(&session, sizeof(XMLProperties), 1));
  session.PreprocessXMLProperties(p, 0, mime, generation, options.c_str(), 0, to_file,
                                  to_file ? "out.htm" : nullptr);
  session.CleanupXMLProperties(p);
  QV_FREE(&session, p);
  return 0;
}
