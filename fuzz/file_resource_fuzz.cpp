// libFuzzer: file resources and the design-element connectors. The input's
// first byte picks a connector, the bytes up to the first 0x01 are an
// element name looked up with it in a small database of design elements,
// and the rest are "$FileData" values (split at each 0x02 into items) of a
// note written to disk by SaveFileResourceToFile. A save either succeeds
// with a file no larger than the values, or fails and leaves no file and
// nothing beside it; content written with CreateFileResourceRichTextItem-
// FromBuffer comes back byte for byte.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "fuzz_support.h"
#include "media/file_resource.h"
#include "platform/memory.h"
#include "platform/nsf.h"

namespace {

using qv::VexilRTItem;

// The design elements the names are looked up among, made once.
void AddElement(qv::DBHANDLE db, const char* title, const char* flags, const char* item,
                qv::WORD note_class) {
  qv::NOTEHANDLE note = qv::NULLHANDLE;
  if (qv::NoteCreate(db, &note) != qv::NOERROR) std::abort();
  qv::ItemSetText(note, "$TITLE", title, qv::MAXWORD_LEN);
  qv::ItemSetText(note, "$Flags", flags, qv::MAXWORD_LEN);
  const char value[] = {'\x81', '\x04', 0, 0};  // one paragraph record
  qv::ItemAppend(note, 0, item, 0, qv::TYPE_COMPOSITE, value, sizeof value);
  qv::NoteSetInfo(note, qv::_NOTE_CLASS, &note_class);
  if (qv::NSFNoteUpdate(note, 0) != qv::NOERROR) std::abort();
  qv::NoteClose(note);
}

const char* Database() {
  static const char* name = [] {
    const qv::DBHANDLE db = qv::fuzz::Database("design.nsf");
    AddElement(db, "Contact|contact", "", "$Body", qv::NOTE_CLASS_FORM);
    AddElement(db, "Header|hdr", "CUA3", "$Body", qv::NOTE_CLASS_FORM);
    AddElement(db, "Welcome", "C34WQ", "$Body", qv::NOTE_CLASS_FORM);
    AddElement(db, "Signature", "", "$Body", qv::NOTE_CLASS_FIELD);
    AddElement(db, "logo.gif|Logo", "34CiQ", "$ImageData", qv::NOTE_CLASS_FORM);
    AddElement(db, "Frames", "#", "$FrameSet", qv::NOTE_CLASS_FORM);
    AddElement(db, "notes.txt", "345CgQ", "$FileData", qv::NOTE_CLASS_FORM);
    AddElement(db, "home.xsp", "gK", "$FileData", qv::NOTE_CLASS_FORM);
    AddElement(db, "banner.xsp", "g;", "$FileData", qv::NOTE_CLASS_FORM);
    AddElement(db, "Bare", "", "$Other", qv::NOTE_CLASS_FORM);
    return "design.nsf";
  }();
  return name;
}

using Connector = qv::WORD (VexilRTItem::*)(const char*, const char*, const char*, const char*);
constexpr Connector kConnectors[] = {
    &VexilRTItem::ConnectForm,          &VexilRTItem::ConnectSubform,
    &VexilRTItem::ConnectPage,          &VexilRTItem::ConnectSharedField,
    &VexilRTItem::ConnectFrameSet,      &VexilRTItem::ConnectImageResource,
    &VexilRTItem::ConnectFileResource,  &VexilRTItem::ConnectXPage,
    &VexilRTItem::ConnectCustomControl, &VexilRTItem::ConnectFormBody,
};

std::size_t FilesIn(const std::string& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 1 || size > 200000) return 0;
  const char* db = Database();
  const std::uint8_t choice = data[0];
  const char* begin = reinterpret_cast<const char*>(data) + 1;
  const char* end = reinterpret_cast<const char*>(data) + size;
  const char* cut = begin;
  while (cut < end && *cut != '\x01') ++cut;
  const std::string name(begin, cut);  // a NUL inside ends the name
  const std::string values = cut < end ? std::string(cut + 1, end) : std::string();

  LSXLsiSession session;
  session.InitializeGlobalVariables();
  {
    auto* item = new VexilRTItem(&session);
    const Connector connector = kConnectors[choice % (sizeof kConnectors / sizeof kConnectors[0])];
    const char* copy = (choice & 0x80) != 0 ? "Copy" : nullptr;
    (item->*connector)("", db, name.c_str(), copy);
    if ((choice & 0x40) != 0)
      item->ConnectFormBody("", db, name.c_str(), copy, "*", (choice & 0x20) ? "$Body" : "");
    delete item;
  }

  // The values as "$FileData" items of a note written to disk.
  const std::string dir = fuzz::DataDir() + "/out";
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir, ec);
  const std::string path = dir + "/resource.bin";
  DBHANDLE handle = NULLHANDLE;
  if (DbOpen(db, &handle) != NOERROR) std::abort();
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(handle, &note) != NOERROR) std::abort();
  std::size_t at = 0;
  while (at <= values.size()) {
    std::size_t next = values.find('\x02', at);
    if (next == std::string::npos) next = values.size();
    const WORD type = (choice & 0x10) != 0 && at == 0 ? TYPE_TEXT : TYPE_COMPOSITE;
    ItemAppend(note, 0, "$FileData", 0, type, values.data() + at, static_cast<DWORD>(next - at));
    at = next + 1;
  }
  const STATUS saved = SaveFileResourceToFile(note, path.c_str());
  struct stat st;
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (saved == NOERROR) {
    if (!exists || static_cast<std::size_t>(st.st_size) > values.size()) std::abort();
  } else if (exists || FilesIn(dir) != 0) {
    std::abort();  // a failed save leaves nothing behind
  }

  // Content written as a file resource comes back whole.
  auto* item = new VexilRTItem(&session);
  if (item->ConnectBackend(note, "$Content", 1) == NOERROR) {
    const DWORD length = static_cast<DWORD>(values.size() > 64382 ? 64382 : values.size());
    const char* ext = name.size() < 300 ? name.c_str() : "bin";
    if (item->CreateFileResourceRichTextItemFromBuffer(ext, values.data(), length) == NOERROR) {
      NOTEHANDLE copy = NULLHANDLE;
      if (NoteCreate(handle, &copy) != NOERROR) std::abort();
      BLOCKID i, v;
      WORD t = 0;
      DWORD l = 0;
      if (NSFItemInfo(note, "$Content", 0, &i, &t, &v, &l) != NOERROR) std::abort();
      const char* bytes = static_cast<const char*>(MemLock(v));
      ItemAppend(copy, 0, "$FileData", 0, t, bytes + 2, l - 2);
      MemUnlock(v);
      std::filesystem::remove(path, ec);
      if (SaveFileResourceToFile(copy, path.c_str()) != NOERROR) std::abort();
      const std::string back = [&] {
        std::string s;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) std::abort();
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
        std::fclose(f);
        return s;
      }();
      if (back != values.substr(0, length)) std::abort();
      NoteClose(copy);
    }
  }
  delete item;
  NoteClose(note);
  DbClose(handle);
  return 0;
}
