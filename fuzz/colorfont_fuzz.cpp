// libFuzzer entry point: bytes of any kind read as a colour text (in both
// colour-name styles, by ParseColorValue and ParseRgbaColor) and as one or
// two font specs (split at the first line end, with and without an item
// whose font table has faces), and the first bytes written back as a font
// description and a colour text. The text is exactly as long as the input,
// so a read past its end is caught; the two colour parsers must end on any
// input rather than call each other without end.
#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "options/colors.h"
#include "options/fontspec.h"
#include "records/fonttable.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

// A stored font-table record with a few faces, one the prefix of another.
std::string FontTable() {
  const char* names[] = {"Arial", "Arial Black", "Courier New", "Wingdings 2"};
  std::string r;
  auto word = [&r](unsigned v) {
    r.push_back(static_cast<char>(v & 0xFF));
    r.push_back(static_cast<char>(v >> 8));
  };
  word(0xFF8B);
  word(6 + 34 * 4);
  word(4);
  for (int i = 0; i < 4; ++i) {
    r.push_back(static_cast<char>(5 + i));
    r.push_back(0);
    char name[32] = {};
    std::strncpy(name, names[i], sizeof name - 1);
    r.append(name, sizeof name);
  }
  return r;
}

qv::VexilRTItem* Item() {
  static qv::LSXLsiSession* session = new qv::LSXLsiSession();
  static qv::VexilRTItem* item = [] {
    auto* i = new qv::VexilRTItem(session);
    qv::LoadFontTableFromRecord(i->state, FontTable().c_str());
    return i;
  }();
  return item;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size > 4096) return 0;
  VexilRTItem* item = Item();
  std::unique_ptr<char[]> text(new char[size + 1]);
  std::memcpy(text.get(), data, size);
  text[size] = '\0';

  for (ColorNameStyle style : {ColorNameStyle::kWeb, ColorNameStyle::kNotes}) {
    SetColorNameStyle(style);
    WORD index = size > 0 ? data[0] : 0;
    DWORD rgb = 0;
    WORD flags = 0;
    ParseColorValue(text.get(), &index, &rgb, &flags);
    ParseColorValue(text.get(), &index, &rgb, nullptr);
    ParseRgbaColor(text.get(), &flags);
    ParseRgbaColor(text.get(), nullptr);
  }

  // One spec, or two split at the first line end.
  char* second = std::strchr(text.get(), '\n');
  if (second != nullptr) *second++ = '\0';
  RTFontSpec spec;
  ParseFontSpec(text.get(), second, item, &spec);
  ParseFontSpec(text.get(), second, nullptr, &spec);

  if (size >= 12) {
    DWORD id = 0;
    std::memcpy(&id, data, sizeof id);
    char out[kFontTextSize];
    const WORD properties[] = {kFontPropertyFont, kFontPropertyColor, kFontPropertyFace,
                               kFontPropertyPointSize, kFontPropertyAttributes};
    FontToText(id, data + 4, item, out, properties[data[4] % 5]);
    FontToText(id, nullptr, item, out, kFontPropertyFont);
    ParseFontSpec(out, nullptr, item, &spec);
    char colour[kColorTextSize];
    ColorToText(static_cast<WORD>(data[8] | (data[9] << 8)), colour, data[10] % 4);
  }
  return 0;
}
