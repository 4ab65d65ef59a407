// The image encoder through the renderer's own output sink: the staged
// base64 text is handed over at half the flush threshold and delivered to
// the sink's stream, in order behind what the render wrote before it.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image_fixture.h"
#include "media/base64.h"
#include "render/sink/sink.h"
#include "session/xmlprops.h"

namespace qv {
namespace {

using namespace media_testing;

TEST_F(ImagesTest, RenderSinkDeliversTheImageToItsStream) {
  const std::string bytes = MakeImage("png", 160, 120);
  auto list = Image(bytes, ImageRun{kImageTypePng, 160, 120, true});
  const std::string orig = data_.File("sunk.png");
  testing::WriteFile(orig, bytes);

  OutputFile out(data_.File("sunk.html"));
  auto props = std::make_unique<XMLProperties>();
  std::vector<char> buffer(kMainOutputSize, '\0');
  props->session = &session_;
  props->output_buffer = buffer.data();
  props->output_capacity = static_cast<DWORD>(buffer.size());
  props->output_file = out.get();
  props->flush_threshold = kFlushMimeOutput;
  ASSERT_EQ(AppendOutputRaw(props.get(), kMainCursor, "<img src=\"data:image/png;base64,"), 0);

  std::vector<char> text(kFlushMimeOutput, '\0');
  const DWORD length = EncodeImageBase64(&session_, text.data(), static_cast<DWORD>(text.size()),
                                         list->node(0), nullptr, kBase64StyleLf, 1, props.get());
  EXPECT_EQ(length, Base64SizeOfGraphic(list->node(0), 1, 1));
  // Most of the text went out while it was written; the caller hands the
  // rest on and ends the render.
  EXPECT_LT(std::strlen(text.data()), kFlushMimeOutput / 2 + 80);
  ASSERT_EQ(AppendOutputRaw(props.get(), kMainCursor, text.data()), 0);
  ASSERT_EQ(AppendOutputRaw(props.get(), kMainCursor, "\">"), 0);
  ASSERT_EQ(FlushOutputNow(props.get(), 1), 0);
  const std::string html = out.Text();
  const std::string head = "<img src=\"data:image/png;base64,";
  ASSERT_EQ(html.substr(0, head.size()), head);
  ASSERT_EQ(html.substr(html.size() - 2), "\">");
  const std::string path = data_.File("sunk.b64");
  testing::WriteFile(path, html.substr(head.size(), html.size() - head.size() - 2));
  EXPECT_EQ(Python(kBase64ReadBack, {"1:" + orig + ":" + path}), "\n");
}

}  // namespace
}  // namespace qv
