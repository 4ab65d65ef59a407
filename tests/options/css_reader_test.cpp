// The CSS the engine writes, read by a real CSS reader (python3-cssutils):
// every palette colour in the hex and rgb() forms and the Web-style names,
// the texts of length values in every unit, and the colour-name table set
// against the CSS named colours. Skipped when cssutils is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "options/colors.h"
#include "options/lengths.h"
#include "support/testing.h"

namespace qv {
namespace {

using nlohmann::json;

// The checker's verdict on the texts, or a skip reason in *skip.
json ReadWithCssutils(const json& input, std::string* skip) {
  char path[] = "/tmp/qv_css_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    *skip = "no temporary file";
    return {};
  }
  const std::string text = input.dump();
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) *skip = "write failed";
  close(fd);
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/options/css_check.py";
  // Debian's own interpreter first: cssutils is a Debian package.
  testing::ProgramRun run;
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    run = testing::RunProgram(python, {script, path});
    if (run.code != 77 && run.code != 127 && run.code >= 0) break;
  }
  unlink(path);
  if (!skip->empty()) return {};
  if (run.code == 77 || run.code < 0 || run.code == 127) {
    *skip = "python3-cssutils not installed";
    return {};
  }
  EXPECT_EQ(run.code, 0) << run.err;
  return json::parse(run.out, nullptr, false);
}

TEST(CssReaderTest, ColoursLengthsAndColourNamesReadAsCss) {
  json input;
  input["colors"] = json::array();
  input["lengths"] = json::array();
  input["table"] = json::array();
  SetColorNameStyle(ColorNameStyle::kWeb);
  for (WORD i = 0; i < kPaletteSize; ++i) {
    const DWORD rgb = PaletteRgb(i);
    for (int form : {kColorTextHex, kColorTextCss, kColorTextName}) {
      char text[kColorTextSize];
      ColorToText(i, text, form);
      input["colors"].push_back({text, RgbRed(rgb), RgbGreen(rgb), RgbBlue(rgb)});
    }
  }
  struct Length {
    WORD flags;
    double length;
    BYTE units;
  };
  // The ch unit is left out: cssutils predates it.
  const Length lengths[] = {
      {0, 0, kLengthUnitTwips},       {0, 1440, kLengthUnitTwips},  {0, 2880, kLengthUnitTwips},
      {0, 100, kLengthUnitTwips},     {0, 1e300, kLengthUnitTwips}, {0, -720, kLengthUnitTwips},
      {0, 3.7, kLengthUnitPixels},    {0, 1e300, kLengthUnitPixels}, {0, 50, kLengthUnitPercent},
      {0, 2, kLengthUnitEm},          {0, 3, kLengthUnitEx},        {kLengthAuto, 0, 0},
      {kLengthInherit, 0, 0},
  };
  for (const Length& l : lengths) {
    NotesLengthValue v;
    v.flags = l.flags;
    v.length = l.length;
    v.units = l.units;
    char text[kLengthCssSize + 1] = "";
    LengthToCss(&v, text);
    input["lengths"].push_back({text, "width"});
    input["lengths"].push_back({text, "margin-left"});
  }
  for (const ColorNameRow& row : kColorNameTable) input["table"].push_back({row.name, row.hex});

  std::string skip;
  const json verdict = ReadWithCssutils(input, &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_TRUE(verdict.is_object());
  for (const auto& p : verdict["problems"]) ADD_FAILURE() << p.get<std::string>();
  // The table is CSS's named colours with its own few differences.
  EXPECT_EQ(verdict["differs"], json({"MediumPurple", "PaleVioletRed"}));
  EXPECT_EQ(verdict["added"], json({"Feldspar", "LightSlateBlue", "VioletRed"}));
  EXPECT_EQ(verdict["missing"], json({"darkgrey", "darkslategrey", "dimgrey", "grey", "lightgray",
                                      "lightslategrey", "slategrey"}));
}

}  // namespace
}  // namespace qv
