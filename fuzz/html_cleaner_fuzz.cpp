// libFuzzer: the HTML cleaner. The first byte chooses the driver (memory,
// text records, file, XPage source), the input encoding and the output
// words; the rest is the HTML. The document then goes through every pass,
// the printer (a small buffer, so that it spills) and the rewrite pass, each
// into a fresh directory that is removed afterwards.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "options/htmlclean.h"
#include "records/actioncontext.h"
#include "records/rtnotes.h"

namespace {

// Turns one input into a call of one cleaner driver and keeps the result in a shared import
// context. Whichever driver ran, the passes, the printer and the rewrite then work in that order
// on the context's one document, so each sees what the earlier ones left. A driver that reports
// failure skips them and goes straight to the release. Beyond crashes, two checks abort: the
// output buffer's fill after closing, and stray names in the run's directory.
const char* const kEncodings[] = {"raw", "ascii", "latin1", "utf8", "iso2022", "mac", "", "utf-16"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 0x10000) return 0;
  // Made once and kept across inputs, so state left in the session carries from one run to the
  // next.
  static qv::LSXLsiSession* session = new qv::LSXLsiSession;
  // Bits 0-2 index the encodings, bits 3-5 add option words, bits 6-7 pick the driver. 0x4B gives
  // utf8, asxhtml and driver 1, the text records.
  const unsigned flags = data[0];
  const std::string html(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string options = std::string("CharEncoding=") + kEncodings[flags & 7];
  if (flags & 0x08) options += " asxhtml";
  if (flags & 0x10) options += " omit upper";
  if (flags & 0x20) options += " numeric indent Wrap=20";

  char dir_template[] = "/tmp/qv_html_fuzz_XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return 0;
  const std::string dir = dir_template;

  qv::HTMLImportContext ctx;
  ctx.session = session;
  qv::STATUS status = 0;
  switch (flags >> 6) {
    case 0:
      status = qv::CleanHTMLText(html.data(), static_cast<qv::DWORD>(html.size()), options.c_str(),
                                 nullptr, &ctx, nullptr);
      break;
    case 1: {
      // Text records of up to 97 bytes with a paragraph between every third.
      std::vector<std::string> bytes;
      // The nodes point into these strings and at each other, so both vectors must reach their
      // final size before any address is taken.
      std::vector<qv::RTRecordNode> nodes;
      for (size_t at = 0; at < html.size(); at += 97) {
        // Eight zero bytes stand where the record's header goes. 300 bytes of HTML give records of
        // 105, 105, 105, 2 and 17 bytes.
        bytes.push_back(std::string(8, '\0') + html.substr(at, 97));
        if (bytes.size() % 3 == 0) bytes.push_back(std::string(2, '\0'));
      }
      nodes.resize(bytes.size());
      for (size_t i = 0; i < nodes.size(); ++i) {
        // Length tells the kinds apart: a text record holds at least 9 bytes, a paragraph exactly
        // 2.
        nodes[i].signature = bytes[i].size() == 2 ? 0x81 : 0xFF85;
        nodes[i].data = bytes[i].data();
        nodes[i].length = static_cast<qv::DWORD>(bytes[i].size());
        if (i > 0) {
          nodes[i - 1].next = &nodes[i];
          nodes[i].prev = &nodes[i - 1];
        }
      }
      qv::RTRecordList list;
      list.head = nodes.empty() ? nullptr : nodes.data();
      status = qv::CleanRichTextHTML(&list, nullptr, options.c_str(), &ctx);
      break;
    }
    case 2: {
      const std::string path = dir + "/in.html";
      if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(html.data(), 1, html.size(), f);
        std::fclose(f);
      }
      status = qv::CleanHTMLFile(path.c_str(), options.c_str(), &ctx);
      break;
    }
    default:
      status = qv::ParseXPageSource(html.data(), static_cast<qv::DWORD>(html.size()),
                                    options.c_str(), &ctx);
      break;
  }
  if (status == 0 && ctx.document != nullptr) {
    qv::HtmlNode* root = ctx.document->root;
    qv::UnwrapRowGroups(root);
    qv::TrimCellBreaks(root);
    qv::ClampRowSpans(ctx.document, root);
    qv::StripFormElements(root->first);
    const std::string spill = dir + "/spill";
    std::filesystem::create_directory(spill);
    std::vector<char> buffer(4096);
    qv::HTMLOutputBuffer out;
    qv::InitHTMLOutputBuffer(&out, buffer.data(), static_cast<qv::DWORD>(buffer.size()));
    out.encoding = qv::CleanerOptions.encoding;
    out.tempDirectory = spill.c_str();
    qv::PrintHtmlDocument(ctx.document, &out, "<p>after</p>");
    // The close runs first, so the fill is read after the last flush; 4096 passes, 4097 aborts.
    if (qv::CloseHTMLOutputBuffer(&out) == 0 && out.used > buffer.size()) std::abort();
    const std::string pictures = dir + "/pictures";
    std::filesystem::create_directory(pictures);
    static const char kGif[] = "GIF89a";
    qv::InlineImage image;
    image.data = reinterpret_cast<const qv::BYTE*>(kGif);
    image.size = 6;
    image.type = 1;
    image.contentId = "x";
    // The input's own tail becomes the file name, so it can hold path parts: "../a.gif" taken as
    // it stands would land beside the pictures folder, where the loop below looks.
    image.fileName = html.size() > 8 ? html.c_str() + html.size() - 8 : "x";
    auto action = std::make_unique<qv::RTActionContext>();
    action->actionCode = 6;
    action->data = const_cast<char*>(pictures.c_str());
    action->optionSlot = &image;
    qv::PostProcessHTML(nullptr, action.get(), &ctx);
    // Nothing may be written beside the directory.
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name != "in.html" && name != "spill" && name != "pictures") std::abort();
    }
  }
  // Reached after failed drivers too, since a context may be partly filled.
  qv::ReleaseHtmlImportContext(&ctx);
  std::filesystem::remove_all(dir);
  return 0;
}
