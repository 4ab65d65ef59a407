// libFuzzer: the DXL reader of `qvdb import-dxl` and `qvdb canon-check`
// (libxml2's streaming reader underneath).
#include "dxl_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string xml(reinterpret_cast<const char*>(data), size);
  qvdb::DxlDocument doc;
  std::string error;
  if (qvdb::ReadDxl(xml, &doc, &error)) qvdb::IsDxlRoot(doc);
  std::vector<qvdb::DxlRawItem> items;
  qvdb::ReadDxlRawItems(xml, &items, &error);
  return 0;
}
