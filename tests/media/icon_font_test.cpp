// The caption font of attachment icons: the face for the caption's script
// (captions made LMBCS by the platform), and the configured face and point
// size from the option text or NOTES.INI, as tables of cases. fontconfig
// must resolve each script's face to a font that holds the caption.
#include <gtest/gtest.h>
#include <fontconfig/fontconfig.h>

#include <string>
#include <vector>

#include "media/icon_font.h"
#include "options/options_test_support.h"
#include "support/testing.h"

namespace qv {
namespace {

TEST(IconFont, TheCaptionsScriptChoosesTheFace) {
  struct Case {
    const char* caption;  // UTF-8
    const char* face;     // null: none chosen
  } cases[] = {
      {"report.pdf", nullptr},
      {"", nullptr},
      {"日本語.pdf", "sans-serif:lang=ja"},
      {"한국어.doc", "sans-serif:lang=ko"},
      {"ภาษาไทย.txt", "sans-serif:lang=th"},
      {"Ελληνικά.txt", "sans-serif:lang=el"},
      {"Русский.txt", "sans-serif:lang=ru"},
      {"a日本.pdf", "sans-serif:lang=ja"},  // the first multi-byte character counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    const std::string lmbcs = testing::Lmbcs(c.caption);
    const char* face = IconFaceForCaption(lmbcs.c_str());
    if (c.face == nullptr) {
      EXPECT_EQ(face, nullptr) << face;
    } else {
      ASSERT_NE(face, nullptr);
      EXPECT_STREQ(face, c.face);
    }
  }
  EXPECT_EQ(IconFaceForCaption(nullptr), nullptr);
}

// The font fontconfig matches for each script's face holds the caption's
// characters (where the machine has a font for the script at all).
TEST(IconFont, FontconfigResolvesEachFaceToTheScript) {
  struct Case {
    const char* face;
    FcChar32 character;
  } cases[] = {{"sans-serif:lang=ja", 0x65E5}, {"sans-serif:lang=ko", 0xD55C},
               {"sans-serif:lang=el", 0x0395}, {"sans-serif:lang=ru", 0x0420},
               {"sans-serif:lang=he", 0x05D0}, {"sans-serif:lang=ar", 0x0627}};
  FcConfig* config = FcInitLoadConfigAndFonts();
  ASSERT_NE(config, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face);
    // Is there any font for the character here?
    FcPattern* any = FcPatternCreate();
    FcCharSet* set = FcCharSetCreate();
    FcCharSetAddChar(set, c.character);
    FcPatternAddCharSet(any, FC_CHARSET, set);
    FcObjectSet* os = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* fonts = FcFontList(config, any, os);
    const bool installed = fonts != nullptr && fonts->nfont > 0;
    if (fonts != nullptr) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(os);
    FcPatternDestroy(any);
    FcCharSetDestroy(set);
    if (!installed) continue;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(c.face));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    ASSERT_NE(match, nullptr);
    FcCharSet* held = nullptr;
    ASSERT_EQ(FcPatternGetCharSet(match, FC_CHARSET, 0, &held), FcResultMatch);
    EXPECT_TRUE(FcCharSetHasChar(held, c.character));
    FcPatternDestroy(match);
    FcPatternDestroy(pattern);
  }
  FcConfigDestroy(config);
}

TEST(IconFont, ModesOptionsAndSettings) {
  struct Case {
    const char* name;
    std::vector<std::string> ini;
    const char* caption;
    std::string options;
    int mode;
    std::string face;  // expected face (the start value is "Start")
    int points;        // expected size (the start value is 99)
  } cases[] = {
      {"mode 0, plain caption: nothing changes", {}, "a.pdf", "IconFont=X IconPtSize=20", 0, "Start", 99},
      {"mode 0, Japanese caption: the face only", {}, "日本.pdf", "", 0, "sans-serif:lang=ja", 99},
      {"option face and size", {"QRVAIconFont=Ini", "QRVAIconPtSize=30"}, "a.pdf",
       "IconFont='DejaVu Serif' IconPtSize=20", 1, "DejaVu Serif", 20},
      {"NOTES.INI face and size", {"QRVAIconFont=Ini Face", "QRVAIconPtSize=30"}, "a.pdf", "", 1,
       "Ini Face", 30},
      {"neither: the script's face and 12", {}, "日本.pdf", "", 1, "sans-serif:lang=ja", 12},
      {"neither, plain caption: sans-serif", {}, "a.pdf", "", 1, "sans-serif", 12},
      {"size 0 gives 12", {}, "a.pdf", "IconPtSize=0", 1, "sans-serif", 12},
      {"size 5 gives 8", {}, "a.pdf", "IconPtSize=5", 1, "sans-serif", 8},
      {"size 100 gives 72", {}, "a.pdf", "IconPtSize=100", 1, "sans-serif", 72},
      {"a face cut to 63 characters", {}, "a.pdf", "IconFont=" + std::string(80, 'f'), 1,
       std::string(63, 'f'), 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDataDir dir(c.ini);
    char face[64] = "Start";
    int points = 99;
    EXPECT_EQ(GetIconFont(nullptr, testing::Lmbcs(c.caption).c_str(), c.options.c_str(), c.mode, face,
                          sizeof face, &points),
              1);
    EXPECT_EQ(face, c.face);
    EXPECT_EQ(points, c.points);
  }
  {  // no option text at all
    char face[64] = "";
    int points = 0;
    EXPECT_EQ(GetIconFont(nullptr, "a", nullptr, 1, face, sizeof face, &points), 1);
    EXPECT_STREQ(face, "sans-serif");
    EXPECT_EQ(points, 12);
  }
  char face[64] = "";
  EXPECT_EQ(GetIconFont(nullptr, "a", "", 1, face, sizeof face, nullptr), 0);
  int points = 0;
  EXPECT_EQ(GetIconFont(nullptr, "a", "", 1, nullptr, 0, &points), 0);
}

}  // namespace
}  // namespace qv
