// Embedded controls put in at a target by the engine's hotspot action
// (2423, the kind and code the session holds): stored with the note,
// loaded again and rendered by the landed renderers without leaving
// anything out.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "builders/button_control.h"
#include "chunk/edit_frame.h"
#include "chunk_test_support.h"

namespace qv::chunk_test {
namespace {

std::string Text(const char* t) { return std::string("TEXT FontID=0x0A000001 \"") + t + "\"\n"; }
const std::string kBody = Text("a") + "PARAGRAPH\n" + Text("b");

class ControlHotspotsTest : public ChunkTest {
 protected:
  // One run of action 2423 behind the target "b" with the kind, code
  // type, data and label.
  STATUS Build(WORD kind, DWORD code, const std::string& data, const std::string& label,
               const char* options) {
    VexilRTChunk* chunk = Chunk(ItemOver(Encode(kBody)), "Text 2");
    Globals()->hotspotKind = kind;
    Globals()->hotspotCodeType = code;
    std::memcpy(session_->messageBuffer, data.data(), data.size());
    session_->messageWord = static_cast<WORD>(data.size());
    const STATUS status = RunEditFrame(chunk, kActionHotspot, 0, 0, 0,
                                       static_cast<DWORD>(label.size()), options, label.c_str());
    delete chunk->item;
    return status;
  }
  std::string Rendered(testing::LogCapture* log) {
    VexilRTItem* item = ItemOver(StoredBody());
    char* out = Chunk(item, "Everything")->GenerateHTML("", "HTML", "", 0);
    std::string page = out != nullptr ? out : "";
    if (out != nullptr) QV_FREE(session_.get(), out);
    delete item;
    (void)log;
    return page;
  }
};

TEST_F(ControlHotspotsTest, EachControlIsStoredAndRenderedWithoutLeavingAnythingOut) {
  struct Case {
    const char* name;
    WORD kind;
    std::string data;
    std::string label;
    const char* options;
    WORD record;       // the control's own record in the stored body
    const char* shown;  // a piece of the page ("" none asked)
  };
  const Case cases[] = {
      {"embedded view", kHotspotTypeEmbeddedView, "All", "", "", SIG_CD_EMBEDDEDVIEW, ""},
      {"embedded editor", kHotspotTypeEditor, "", "Editor1", "", SIG_CD_EMBEDDEDEDITCTL, ""},
      {"control placeholder", kHotspotTypeControl, "", "", "", SIG_CD_PLACEHOLDER, ""},
      {"time zone Z=5", kHotspotTypeContactList, "", "Z=5$DO=1", "xTimeZoneCtl=Yes",
       SIG_CD_EMBEDDEDCTL, "GMT-05:00"},
      {"time zone Z=-530", kHotspotTypeContactList, "", "Z=-530$DO=0", "xTimeZoneCtl=Yes",
       SIG_CD_EMBEDDEDCTL, "GMT+530:00"},
      {"time zone Z=1000", kHotspotTypeContactList, "", "Z=1000", "xTimeZoneCtl=Yes",
       SIG_CD_EMBEDDEDCTL, "GMT-00:10"},
      {"colour control", kHotspotTypeContactList, "", "0xFF0000", "ColorCtl=Yes",
       SIG_CD_EMBEDDEDCTL, "#FF0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Build(c.kind, 0, c.data, c.label, c.options), NOERROR);
    const std::vector<WORD> stored = Signatures(StoredBody());
    EXPECT_NE(std::find(stored.begin(), stored.end(), c.record), stored.end());
    testing::LogCapture log;
    const std::string page = Rendered(&log);
    EXPECT_FALSE(log.Contains("left out")) << log.Text();
    EXPECT_FALSE(log.Contains("not in the output")) << log.Text();
    EXPECT_NE(page.find('b'), std::string::npos);
    if (c.shown[0] != '\0') EXPECT_NE(page.find(c.shown), std::string::npos) << page;
  }
}

// A JavaScript button with client copies ("CommonJavaScript=Yes") through
// the hotspot method: both events and script parts stored, the button
// rendered.
TEST_F(ControlHotspotsTest, ClientJavaScriptThroughTheMethod) {
  VexilRTChunk* chunk = Chunk(ItemOver(Encode(kBody)), "Text 2");
  ASSERT_EQ(chunk->AppendHotspot("BUTTON JAVASCRIPT", "alert(1)", 8, "CommonJavaScript=Yes", "Go", 2),
            NOERROR);
  delete chunk->item;
  const std::vector<WORD> stored = Signatures(StoredBody());
  for (WORD sig : {SIG_CD_EVENT, SIG_CD_BLOBPART, SIG_CD_CLIENT_EVENT, SIG_CD_CLIENT_BLOBPART})
    EXPECT_NE(std::find(stored.begin(), stored.end(), sig), stored.end()) << sig;
  testing::LogCapture log;
  const std::string page = Rendered(&log);
  EXPECT_FALSE(log.Contains("left out")) << log.Text();
  EXPECT_NE(page.find("Go"), std::string::npos) << page;
}

}  // namespace
}  // namespace qv::chunk_test
