// Imported pictures: a page of 200 data: URLs holding the pictures of the
// mail corpus (the image parts of its messages, read by ImportMimeImages
// from notes the messages were stored in) imported as text into a fresh
// item, in MB of page per second, against Base64Decode of the same
// payloads in the same run (over_decode): what the import adds to the
// decoding it cannot avoid.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "htmlimport/html_import.h"
#include "media/base64.h"
#include "media/mime_import.h"
#include "platform/base64.h"
#include "platform/mime_message.h"
#include "platform/nsf.h"
#include "records/actioncontext.h"
#include "records/rtitemstate.h"
#include "run_note.h"

namespace {

constexpr int kPictures = 200;

// The corpus messages whose image parts the builders read.
const char* const kMessages[] = {"stalwart/rfc/002.eml", "stalwart/thirdparty/011.eml",
                                 "stalwart/thirdparty/016.eml", "stalwart/thirdparty/018.eml"};

const char* MimeType(short type) {
  switch (type) {
    case qv::kMimeImageGif:
      return "image/gif";
    case qv::kMimeImageJpeg:
      return "image/jpeg";
    default:
      return "image/png";
  }
}

void FreeList(qv::LSXLsiSession* session, qv::RTRecordList*& list) {
  if (list == nullptr) return;
  qv::FreeItemRecords(session, list);
  QV_FREE(session, list);
  list = nullptr;
}

void BM_HtmlImportDataPictures(benchmark::State& state) {
  qvbench::TempData data;
  qvbench::RunNote note(data, "pictures.nsf", "", 1 << 15);
  if (note.note() == qv::NULLHANDLE) {
    state.SkipWithError("no note");
    return;
  }
  qv::LSXLsiSession session;
  // The pictures: each message stored in a note of its own, its image
  // parts read back.
  std::vector<std::string> payloads;
  std::vector<short> types;
  for (const char* name : kMessages) {
    std::ifstream in(std::filesystem::path(QV_CORPUS_DIR) / "mail" / name, std::ios::binary);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    const std::string message = text.str();
    qv::NOTEHANDLE mail = qv::NULLHANDLE;
    if (qv::NoteCreate(note.db(), &mail) != qv::NOERROR) continue;
    qv::STATUS status = qv::StoreMimeMessage(mail, "Body", message.data(), message.size());
    qv::MimeImageNode* images =
        status == qv::NOERROR ? qv::ImportMimeImages(mail, "Body", nullptr, &status, &session, 0)
                              : nullptr;
    for (const qv::MimeImageNode* n = images; n != nullptr; n = n->next) {
      payloads.push_back(qv::Base64Encode(reinterpret_cast<const unsigned char*>(n->data),
                                          n->length));
      types.push_back(n->imageType);
    }
    qv::FreeMimeImageNodes(images);
    qv::NoteClose(mail);
  }
  if (payloads.empty()) {
    state.SkipWithError("mail corpus absent");
    return;
  }
  std::string page = "<html><body>";
  for (int i = 0; i < kPictures; ++i) {
    const size_t k = static_cast<size_t>(i) % payloads.size();
    page += "<p><img src=\"data:" + std::string(MimeType(types[k])) + ";base64," + payloads[k] +
            "\"></p>";
  }
  page += "</body></html>";

  qv::VexilRTItem* item = qvbench::ConnectedItem(&session, note.note(), "Body");
  std::vector<char> out(1 << 20);
  double import_seconds = 0, decode_seconds = 0;
  bool failed = false;
  for (auto _ : state) {
    auto* action = new qv::RTActionContext();
    qv::InitActionContext(action, &session, item);
    auto start = std::chrono::steady_clock::now();
    qv::STATUS status = qv::InitRecordBuffer(&action->emit);
    if (status == qv::NOERROR)
      status = qv::ImportHTMLFromText(page.data(), static_cast<qv::DWORD>(page.size()), "",
                                      action, nullptr, qv::kImportFull);
    import_seconds += qvbench::Seconds(start);
    qv::FreeRecordBufferHandles(&action->emit, 0);
    FreeList(&session, item->state->outputRecords);
    delete action;
    if (status != qv::NOERROR) failed = true;
    start = std::chrono::steady_clock::now();
    qv::DWORD bytes = 0;
    for (int i = 0; i < kPictures; ++i) {
      const std::string& p = payloads[static_cast<size_t>(i) % payloads.size()];
      bytes += qv::Base64Decode(p.data(), out.data(), static_cast<qv::DWORD>(p.size()));
    }
    benchmark::DoNotOptimize(bytes);
    decode_seconds += qvbench::Seconds(start);
  }
  delete item;
  if (failed || import_seconds <= 0 || decode_seconds <= 0) {
    state.SkipWithError("an import or the decoding baseline failed");
    return;
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["mb_per_s"] = static_cast<double>(page.size()) * rounds / import_seconds / 1e6;
  state.counters["over_decode"] = import_seconds / decode_seconds;
}
BENCHMARK(BM_HtmlImportDataPictures)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
