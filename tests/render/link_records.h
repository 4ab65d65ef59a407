// Hotspot and link records in host form for the hotspot and doclink tests,
// laid out byte by byte, and the anchors of a rendered text as html5lib
// reads them.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "render/stream_test_support.h"

namespace qv::testing {

// A hotspot begin (0xFF7E, 0xFFA9, 0xFFAD): type at 4, flags at 8, data
// length at 12 (claimed overrides it), data at 16.
inline HostRecord HotspotBegin(WORD sig, WORD type, DWORD flags, const std::string& data = "",
                               int claimed = -1) {
  HostBytes body;
  PutWord(body, 0, type);
  PutWord(body, 2, 0);
  PutWord(body, 4, flags & 0xFFFF);
  PutWord(body, 6, flags >> 16);
  PutWord(body, 8, claimed < 0 ? static_cast<unsigned>(data.size()) : static_cast<unsigned>(claimed));
  PutWord(body, 10, 0);
  body.insert(body.end(), data.begin(), data.end());
  return WordRecord(sig, body);
}
// A web link: 0xFFAD of type 11 with flag 0x1000 and the URL.
inline HostRecord WebLinkBegin(const std::string& url, DWORD extra_flags = 0) {
  return HotspotBegin(0xFFAD, 11, 0x1000 | 0x8 | extra_flags, url);
}
// A hotspot end (0x7F, 0xAA, 0xAE).
inline HostRecord HotspotEnd(WORD sig = 0xAE) { return ByteRecord(sig, {}); }

// A link resource (0xFFF6): flags at 4, kind at 8, link length at 12, the
// hint lengths at 14 and 16, then the hints and the link data from 28.
inline HostRecord Resource(WORD kind, const std::string& link, DWORD flags = 0,
                           const std::string& server_hint = "", const std::string& file_hint = "",
                           int claimed = -1) {
  HostBytes body;
  PutWord(body, 0, flags & 0xFFFF);
  PutWord(body, 2, flags >> 16);
  PutWord(body, 4, kind);
  PutWord(body, 6, 0);
  PutWord(body, 8, claimed < 0 ? static_cast<unsigned>(link.size()) : static_cast<unsigned>(claimed));
  PutWord(body, 10, static_cast<unsigned>(server_hint.size()));
  PutWord(body, 12, static_cast<unsigned>(file_hint.size()));
  body.resize(24, 0);
  body.insert(body.end(), server_hint.begin(), server_hint.end());
  body.insert(body.end(), file_hint.begin(), file_hint.end());
  body.insert(body.end(), link.begin(), link.end());
  return WordRecord(0xFFF6, body);
}

// A target frame (0xFFF2): the name length at 4, the name at 12.
inline HostRecord TargetFrame(const std::string& name) { return NamedRecord(0xFFF2, name); }

// The carved corpus run whose origin names the prefix ("run08-"): its
// bytes, or an empty text when the corpus is absent.
inline std::string CorpusRun(const std::string& prefix) {
  for (const CorpusRichTextItem& ci : CorpusRichText()) {
    if (ci.origin.find(prefix) != std::string::npos) return ci.bytes;
  }
  return "";
}

// One a element as html5lib reads it.
struct Anchor {
  nlohmann::json attrs;
  std::string text;  // without white space
  bool Has(const std::string& name) const { return attrs.contains(name); }
  std::string Attr(const std::string& name) const {
    return attrs.contains(name) ? attrs[name].get<std::string>() : std::string();
  }
};
struct AnchorRead {
  bool read = false;  // html5lib is installed
  std::vector<std::string> errors;
  std::vector<Anchor> anchors;
  std::vector<std::string> ids;
};
// The anchors of html (a fragment or a document); every href passed
// urllib's parse (a failure is a test failure).
inline AnchorRead ReadAnchors(const std::string& html) {
  AnchorRead out;
  const ReaderResult r = RunReader("anchors", html);
  if (r.code == 77) return out;
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  if (j.is_discarded()) {
    ADD_FAILURE() << "reader output: " << r.out << r.err;
    return out;
  }
  out.read = true;
  for (const auto& e : j["errors"]) out.errors.push_back(e.get<std::string>());
  for (const auto& a : j["anchors"]) out.anchors.push_back({a["attrs"], a["text"].get<std::string>()});
  for (const auto& id : j["ids"]) out.ids.push_back(id.get<std::string>());
  return out;
}

}  // namespace qv::testing
