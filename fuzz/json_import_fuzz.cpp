// libFuzzer: the JSON importer's reading and checking (`qvdb import`),
// everything before the database is touched.
#include "fuzz_support.h"
#include "import_json.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = qv::fuzz::DataDir();
  qvdb::Plan plan;
  std::string error;
  qvdb::PlanImport(std::string(reinterpret_cast<const char*>(data), size), dir, &plan, &error);
  return 0;
}
