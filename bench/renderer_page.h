// The largest page the renderer writes for the corpus, for the benchmarks
// that read HTML.
#pragma once
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "corpus_runs.h"
#include "render/sink/sink.h"
#include "render/stream.h"
#include "render_pass.h"
#include "session/xmlprops.h"

namespace qvbench {

// The run's records in host form, linked as a record list.
struct HostRun {
  std::deque<std::string> bytes;
  std::vector<qv::RTRecordNode> nodes;

  HostRun(qv::VexilRTItem* item, const std::string& run) {
    const std::vector<std::size_t> cuts = Boundaries(run);
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      std::string record = run.substr(cuts[i], cuts[i + 1] - cuts[i]);
      const auto* b = reinterpret_cast<const unsigned char*>(record.data());
      const qv::WORD sig = b[1] == 0xFF ? static_cast<qv::WORD>(0xFF00 | b[0]) : b[0];
      unsigned long length = record.size();
      char* host = item->ConvertFromCanonicalData(record.data(), sig, &length);
      if (host == nullptr) continue;
      bytes.emplace_back(host, length);
    }
    nodes.resize(bytes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const auto* b = reinterpret_cast<const unsigned char*>(bytes[i].data());
      nodes[i].signature = b[1] == 0xFF ? static_cast<qv::WORD>(0xFF00 | b[0]) : b[0];
      nodes[i].length = static_cast<qv::DWORD>(bytes[i].size());
      nodes[i].recordNumber = static_cast<qv::DWORD>(i + 1);
      nodes[i].data = bytes[i].data();
      nodes[i].prev = i > 0 ? &nodes[i - 1] : nullptr;
      nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    }
  }
};

// The page the renderer writes for the largest carved run, as a whole
// document, with the given render options; empty without the corpus.
inline std::string LargestRendererPage(const char* options) {
  const std::string run = LargestCarvedRun();
  if (run.empty()) return "";
  qv::LSXLsiSession session;
  auto* item = new qv::VexilRTItem(&session);
  HostRun host(item, run);
  std::vector<qv::RTRecordNode>& nodes = host.nodes;
  std::string page;
  {
    RenderPass render(&session, options);
    if (render.ready() && !nodes.empty()) {
      std::FILE* f = std::tmpfile();
      qv::XMLProperties* props = render.Start(item, &nodes.front(), &nodes.back());
      props->output_file = f;
      if (qv::PrXMLStr(props, 0, 0, 0) == 0) {
        qv::FlushOutputNow(props, 1);
        std::fflush(f);
        std::rewind(f);
        char buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) page.append(buf, n);
      }
      props->output_file = nullptr;
      std::fclose(f);
    }
  }
  delete item;
  return page;
}

}  // namespace qvbench
