// libFuzzer entry point: the input's first byte picks a record signature
// (table begin, pre-table begin, timer, tab options, HTML attributes,
// caption, alternate text, rule, layer position, image map and area) and
// the rest is the record's bytes in host form, described by every
// describer with every property index and "all", bare and not, in a buffer
// exactly as long as the record so that a read past it is caught; the
// record after a rule is the same record again. The whole input is also
// scanned as an XPage source in report mode (no database: every lookup
// misses), which must end with a status.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "options/describe.h"
#include "options/xpage_deps.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace {

constexpr qv::WORD kSignatures[] = {
    qv::SIG_CD_TABLEBEGIN, qv::SIG_CD_NESTEDTABLEBEGIN, qv::SIG_CD_PRETABLEBEGIN,
    qv::SIG_CD_TIMERINFO,  qv::SIG_CD_TABLEDATAEXTENSION, qv::SIG_CD_IDNAME,
    qv::SIG_CD_CAPTION,    qv::SIG_CD_ALTTEXT,           qv::SIG_CD_HRULE,
    qv::SIG_CD_POSITIONING, qv::SIG_CD_MAPELEMENT,       qv::SIG_CD_AREAELEMENT,
    qv::SIG_CD_COLOR,
};

void DescribeAll(qv::RTRecordNode* node) {
  using namespace qv;
  for (int property = 0; property <= table_property::kAll; ++property) {
    for (bool bare : {false, true}) {
      BYTE done[kDescribeDoneFlags] = {};
      DescribedText out;
      DescribeRequest r;
      r.property = property;
      r.all = table_property::kAll;
      r.done = done;
      r.bare = bare;
      DescribeHtmlAttributes(node, "Table", table_property::kHtmlId, r, &out);
      DescribeRowCycle(node, r, &out);
      DescribeTableOptions(node, r, &out);
      DescribeTableOptionsEx(node, r, &out);
      DescribeTabOptions(node, nullptr, r, &out);
      r.all = graphic_property::kAll;
      DescribeCaption(node, r, &out);
      DescribeAltText(node, r, &out);
      r.all = rule_property::kAll;
      DescribeHorizontalRule(node, r, &out);
      r.all = layer_property::kAll;
      DescribeLayerPosition(node, r, &out);
      DescribeMapName(node, property, &out);
      DescribeMapArea(node, property, &out);
      if (std::strlen(out.text()) != out.length()) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<std::uint8_t> record(data + 1, data + size);
  qv::RTRecordNode node;
  node.signature = kSignatures[data[0] % (sizeof kSignatures / sizeof kSignatures[0])];
  node.length = static_cast<qv::DWORD>(record.size());
  node.data = record.empty() ? nullptr : reinterpret_cast<char*>(record.data());
  qv::RTRecordNode after = node;
  after.signature = qv::SIG_CD_COLOR;
  node.next = &after;
  DescribeAll(&node);

  std::vector<char> xml(data, data + size);
  xml.push_back('\0');
  qv::FindXPageDependencies(nullptr, qv::NULLHANDLE, qv::NULLHANDLE, nullptr, nullptr, nullptr,
                            nullptr, xml.data(), static_cast<qv::DWORD>(size), "");
  return 0;
}
