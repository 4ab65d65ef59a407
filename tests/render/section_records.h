// Section records in host form for the section tests: the bar, its style
// record, and a section hotspot around content.
#pragma once
#include <string>
#include <vector>

#include "render/link_records.h"

namespace qv::testing {

constexpr DWORD kBarExpanded = 0x2;
constexpr DWORD kBarCollapseRead = 0x100;
constexpr DWORD kBarTitleHidden = 0x4000;
constexpr DWORD kBarColourWord = 0x04000000;
inline DWORD BarStyle(unsigned style) { return static_cast<DWORD>(style) << 28; }

// A section bar (0xFFAC): flags, font id, the colour word when flagged, the
// title and (with nul) its NUL.
inline HostRecord SectionBar(DWORD flags, const std::string& title, bool nul = true,
                             DWORD font = 0x0A000001) {
  HostBytes body;
  PutDword(body, 0, flags);
  PutDword(body, 4, font);
  if (flags & kBarColourWord) PutWord(body, 8, 0);
  body.insert(body.end(), title.begin(), title.end());
  if (nul) body.push_back(0);
  return WordRecord(0xFFAC, body);
}
// The section style record (0x0062, 16 bytes): kind 128, the style value.
inline HostRecord SectionStyle(DWORD value) {
  HostBytes body;
  PutWord(body, 0, 1);
  PutWord(body, 2, 128);
  PutDword(body, 10, value);
  return ByteRecord(0x62, body);
}
// A section as the builder lays it out inside its hotspot: the hotspot
// (type 12) and the bar group around the content.
inline std::vector<HostRecord> HotspotSection(const std::vector<HostRecord>& bar_group,
                                              const std::vector<HostRecord>& content) {
  std::vector<HostRecord> r = {Begin(0xFFAD), HotspotBegin(0xFFAD, 12, 8), Begin(0xFFAC)};
  r.insert(r.end(), bar_group.begin(), bar_group.end());
  r.push_back(End(0xFFAC));
  r.insert(r.end(), content.begin(), content.end());
  r.push_back(HotspotEnd(0xAE));
  r.push_back(End(0xAE));
  return r;
}

}  // namespace qv::testing
