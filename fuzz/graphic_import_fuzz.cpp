// libFuzzer: pictures into rich text. The input's first byte picks what the
// rest is: image bytes (of the image type the second byte names) through
// the buffer, path and attachment generators; a filter's CD file that
// BuildImageCDFile rewrites and ImportCDFile then reads; or a stored
// graphic object (as a "Graphic" attachment) that
// RestoreGraphicFromAttachment reads back. The records go to an item's
// output list; a work file may not outlive its call.
#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "fuzz_support.h"
#include "media/attachment_write.h"
#include "media/file_walk.h"
#include "media/graphic_records.h"
#include "media/graphic_storage.h"
#include "media/import_filters.h"
#include "platform/nsf.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/recordreads.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("graphics.nsf");
  return db;
}

// Removes the note's attachments and their objects (the note is never
// saved, and its objects would otherwise stay with the open database).
void RemoveAttachments(qv::NOTEHANDLE note) {
  for (;;) {
    qv::AttachmentWalk walk(note);
    if (!walk.Next()) return;
    const qv::BLOCKID item = walk.item();
    walk.Unlock();
    if (qv::AttachRemove(note, item) != qv::NOERROR) return;
  }
}

const std::string& Work() {
  static const std::string work = [] {
    const std::string w = qv::fuzz::DataDir() + "/pictures";
    std::filesystem::create_directories(w);
    return w;
  }();
  return work;
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 2 || size > (1u << 20)) return 0;
  const std::uint8_t mode = data[0] % 3;
  const WORD type = static_cast<WORD>(data[1] % 5);
  data += 2;
  size -= 2;

  const DBHANDLE db = DB();
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(db, &note) != NOERROR) std::abort();
  const char empty[] = {0x01, 0x00};
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, empty, 0);
  {
    LSXLsiSession session;
    auto* item = new VexilRTItem(&session);
    if (item->ConnectBackend(note, "Body", 0) == NOERROR && item->isConnected) {
      RTActionContext ctx;
      InitActionContext(&ctx, &session, item);
      if (InitRecordBuffer(&ctx.emit) == NOERROR) {
        const std::string input = Work() + "/input";
        WriteFile(input, data, size);
        GraphicRecordArgs args;
        args.alignment = (type & 1) ? "left" : "Top";
        args.altText = "alt";
        args.hspace = "4";
        args.borderThickness = "2";
        args.borderOptions = (type & 2) ? "BorderStyle=Solid" : "";
        switch (mode) {
          case 0:
            GenerateCDRecordsFromGraphicBuffer(data, static_cast<DWORD>(size), type, &ctx.emit,
                                               args, type & 1);
            GenerateCDRecordsFromGraphicPath(input.c_str(), type, &ctx.emit, args);
            if (WriteAttachmentObject(db, note, "pic", data, static_cast<DWORD>(size)) ==
                NOERROR)
              GenerateCDRecordsFromGraphicFile(note, "pic", type, &ctx.emit, args);
            break;
          case 1: {
            const std::string image = Work() + "/image";
            const std::string out = Work() + "/out.cd";
            WriteFile(image, data, size < 64 ? size : 64);
            if (BuildImageCDFile(image.c_str(), input.c_str(), out.c_str(),
                                 type == 2 ? 2 : 1) == NOERROR)
              ImportCDFile(out.c_str(), &ctx);
            ImportCDFile(input.c_str(), &ctx);
            std::remove(out.c_str());
            std::remove(image.c_str());
            break;
          }
          default:
            if (WriteAttachmentObject(db, note, "Graphic", data, static_cast<DWORD>(size)) ==
                NOERROR)
              RestoreGraphicFromAttachment(&ctx, "Graphic", nullptr, 0, type & 1);
            break;
        }
        std::remove(input.c_str());
        FreeRecordBufferHandles(&ctx.emit, 0);
      }
    }
    delete item;
  }
  RemoveAttachments(note);
  NoteClose(note);
  for (const auto& e : std::filesystem::directory_iterator(Work())) {
    (void)e;
    std::abort();  // a work file outlived its call
  }
  return 0;
}
