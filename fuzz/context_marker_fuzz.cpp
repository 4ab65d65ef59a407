// libFuzzer: context markers in a render bound to a collection. The input
// is split at line ends into texts; each becomes a text record of a body,
// a graphic after each, and the collection is told it wrote every text that
// begins "[<!--$h" (so forged handles, ids and lengths reach the marker
// arm). The collection holds the database of the stored notes open in one
// slot, and "$hDB=" texts naming that handle with the id of one of the
// notes are added too. The body is rendered with pictures to disk;
// afterwards every note a marker opened is closed, the item's evaluation
// note is as before, and nothing is written outside the picture folder.
#include "LSXLsiSession.h"
#include "VexilCollection.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "fuzz_support.h"
#include "platform/handles.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "records/image_data.h"
#include "records/layouts.h"
#include "records/signatures.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("markers.nsf");
  return db;
}

const std::string& Work() {
  static const std::string work = qv::fuzz::DataDir() + "/work";
  return work;
}

// A stored note of the database, made once: the marker texts may name it.
std::string StoredUnid() {
  static const std::string unid = [] {
    qv::NOTEHANDLE note = qv::NULLHANDLE;
    if (qv::NoteCreate(DB(), &note) != qv::NOERROR) std::abort();
    qv::ItemSetText(note, "Form", "Memo", 4);
    qv::NSFNoteUpdate(note, 0);
    qv::ORIGINATORID oid{};
    qv::NoteGetInfo(note, qv::_NOTE_OID, &oid);
    qv::NoteClose(note);
    char text[40];
    std::snprintf(text, sizeof text, "%08lX%08lX%08lX%08lX",
                  static_cast<unsigned long>(oid.File.Innards[1]),
                  static_cast<unsigned long>(oid.File.Innards[0]),
                  static_cast<unsigned long>(oid.Note.Innards[1]),
                  static_cast<unsigned long>(oid.Note.Innards[0]));
    return std::string(text);
  }();
  return unid;
}

void Put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}

void Text(std::string& b, const std::string& text) {
  Put16(b, 0xFF85);
  Put16(b, static_cast<unsigned>(8 + text.size()));
  Put16(b, 0x0001);
  Put16(b, 0x0A00);
  b += text;
  if (text.size() & 1) b += '\0';
}

void Set16(std::string& s, std::size_t at, unsigned v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Set32(std::string& s, std::size_t at, std::uint32_t v) {
  Set16(s, at, v & 0xFFFF);
  Set16(s, at + 2, v >> 16);
}
// A stored record with a long header: its fixed part zeros, then tail.
std::string LongRecord(qv::WORD sig, std::size_t fixed, const std::string& tail = {}) {
  std::string r(fixed, '\0');
  Set16(r, qv::layout::LSIG::kStoredSignatureAt, sig);
  Set32(r, qv::layout::LSIG::kStoredLengthAt, static_cast<std::uint32_t>(fixed + tail.size()));
  r += tail;
  if (r.size() & 1) r += '\0';
  return r;
}

// A graphic of 20 x 20 with a one-pixel GIF behind it.
void Picture(std::string& b) {
  namespace L = qv::layout;
  std::string graphic = LongRecord(qv::SIG_CD_GRAPHIC, L::CDGRAPHIC::kStoredSize);
  Set16(graphic, L::CDGRAPHIC::kStoredDestSizeAt + L::RECTSIZE::kStoredwidthAt, 20);
  Set16(graphic, L::CDGRAPHIC::kStoredDestSizeAt + L::RECTSIZE::kStoredheightAt, 20);
  b += graphic;
  static const unsigned char kGif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 1, 2,
                                       3, 0xff, 0xff, 0xff, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2,
                                       'D', 1, 0, ';'};
  const std::string gif(reinterpret_cast<const char*>(kGif), sizeof kGif);
  std::string header = LongRecord(qv::SIG_CD_IMAGEHEADER, L::CDIMAGEHEADER::kStoredSize);
  Set16(header, L::CDIMAGEHEADER::kStoredImageTypeAt, qv::kImageTypeGif);
  Set16(header, L::CDIMAGEHEADER::kStoredWidthAt, 1);
  Set16(header, L::CDIMAGEHEADER::kStoredHeightAt, 1);
  Set32(header, L::CDIMAGEHEADER::kStoredImageDataSizeAt, static_cast<std::uint32_t>(gif.size()));
  Set32(header, L::CDIMAGEHEADER::kStoredSegCountAt, 1);
  b += header;
  std::string segment = LongRecord(qv::SIG_CD_IMAGESEGMENT, L::CDIMAGESEGMENT::kStoredSize, gif);
  Set16(segment, L::CDIMAGESEGMENT::kStoredDataSizeAt, static_cast<unsigned>(gif.size()));
  Set16(segment, L::CDIMAGESEGMENT::kStoredSegSizeAt, static_cast<unsigned>(gif.size() + (gif.size() & 1)));
  b += segment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size > 8000) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const DBHANDLE db = DB();
  const std::string unid = StoredUnid();
  std::vector<std::string> texts;
  for (std::size_t at = 0; at <= input.size();) {
    std::size_t end = input.find('\n', at);
    if (end == std::string::npos) end = input.size();
    if (end > at && end - at < 2000) texts.push_back(input.substr(at, end - at));
    at = end + 1;
  }
  std::error_code ec;
  std::filesystem::remove_all(Work(), ec);
  std::filesystem::create_directories(Work() + "/pictures", ec);
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(db, &note) != NOERROR) std::abort();
  ItemSetText(note, "Form", "Memo", 4);
  const std::size_t notes_before = HandleCount(kHandleNote);
  {
    LSXLsiSession session;
    VexilCollection collection(&session);
    // The database is the collection's, its handle held for the render and
    // given back after it.
    DBID id;
    if (DbGetId(db, &id) != NOERROR || !collection.MakeDatabaseAvailable(&id.id)) std::abort();
    const WORD slot = collection.currentSlot;
    collection.databaseHandle[slot] = db;
    std::string body;
    Put16(body, 0x0081);  // a paragraph
    for (std::string& text : texts) {
      if (text.rfind("[<!--$h", 0) == 0) collection.contextMarkers.push_back(text);
      Text(body, text);
      Picture(body);
    }
    Text(body, "[<!--$hDB=" + std::to_string(db) + "$unid=" + unid + "-->x]");
    collection.contextMarkers.push_back("[<!--$hDB=" + std::to_string(db) + "$unid=" + unid +
                                        "-->x]");
    Picture(body);
    ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size()));
    auto* item = new VexilRTItem(&session);
    if (item->ConnectBackend(note, "Body", 0) == NOERROR && item->isConnected) {
      const NOTEHANDLE evaluation = item->evaluationNoteHandle;
      VexilRTChunk* chunk = item->DefineChunk("Everything");
      if (chunk != nullptr) {
        const std::string options = "ImageHandling=DISK ImageUNIDAsFolder=Yes ImageDirectory=" +
                                    Work() + "/pictures";
        char* html = chunk->GenerateHTML("", "HTML", options.c_str(), 0, &collection,
                                         static_cast<std::FILE*>(nullptr), nullptr, nullptr);
        if (html != nullptr) QV_FREE(&session, html);
      }
      if (item->evaluationNoteHandle != evaluation) std::abort();
    }
    delete item;
    collection.databaseHandle[slot] = NULLHANDLE;
  }
  if (HandleCount(kHandleNote) != notes_before) std::abort();
  NoteClose(note);
  const std::filesystem::path pictures = std::filesystem::path(Work()) / "pictures";
  for (const auto& e : std::filesystem::recursive_directory_iterator(Work(), ec)) {
    const std::filesystem::path rel = e.path().lexically_relative(pictures);
    if (e.path() != pictures && (rel.empty() || *rel.begin() == "..")) std::abort();
  }
  return 0;
}
