// libFuzzer: a message made of the input stored as MIME parts (as qvdb
// import-eml stores inbound mail), then its body converted into rich text
// by ConnectBackend. A body converted must hold no MIME part any more and be
// rich text; a body left MIME (14409) or not converted must be the same
// items as before, byte for byte. The same message stored again has its
// pictures written by ConvertCIDToDisk into a scratch folder: nothing may
// land beside the folder, the folder holds regular files only, and the
// note keeps its attachments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "fuzz_support.h"
#include "options/dbhelpers.h"
#include "platform/mime_message.h"
#include "platform/nsf.h"

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("mime_to_richtext.nsf");
  return db;
}

qv::STATUS KeepItem(qv::WORD, qv::WORD flags, const char* name, qv::WORD name_length,
                    const void* value, qv::DWORD length, void* context) {
  auto* items = static_cast<std::vector<std::string>*>(context);
  items->push_back(std::string(name, name_length) + "/" + std::to_string(flags) + "/" +
                   std::string(static_cast<const char*>(value), length));
  return qv::NOERROR;
}

std::vector<std::string> AllItems(qv::NOTEHANDLE note) {
  std::vector<std::string> items;
  qv::ItemScanAll(note, KeepItem, &items);
  return items;
}

// The note's attached files, name and bytes.
std::vector<std::string> Attachments(qv::NOTEHANDLE note) {
  std::vector<std::string> files;
  for (const std::string& item : AllItems(note))
    if (item.compare(0, 6, "$FILE/") == 0) files.push_back(item);
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size > 0x20000) return 0;
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(DB(), &note) != NOERROR) std::abort();
  if (StoreMimeMessage(note, "Body", reinterpret_cast<const char*>(data), size) != NOERROR ||
      GetItemDataType(note, "Body") != TYPE_MIME_PART) {
    NoteClose(note);
    return 0;
  }
  const std::vector<std::string> before = AllItems(note);
  {
    LSXLsiSession session;
    VexilRTItem item(&session);
    const WORD result = item.ConnectBackend(note, "Body", 0);
    if (item.isConnected != 0) {
      if (result != NOERROR || GetItemDataType(note, "Body") != TYPE_COMPOSITE) std::abort();
      if (item.defaultChunk == nullptr) std::abort();
    } else if (AllItems(note) != before) {
      std::abort();  // a body not converted is left exactly as it was
    }
  }
  NoteClose(note);

  // ConvertCIDToDisk on a fresh copy of the message.
  if (NoteCreate(DB(), &note) != NOERROR) std::abort();
  if (StoreMimeMessage(note, "Body", reinterpret_cast<const char*>(data), size) != NOERROR) {
    NoteClose(note);
    return 0;
  }
  namespace fs = std::filesystem;
  const fs::path scratch = fs::path(fuzz::DataDir()) / "cid";
  fs::remove_all(scratch);
  fs::create_directory(scratch);
  const fs::path folder = scratch / "out";
  const std::vector<std::string> files_before = Attachments(note);
  {
    LSXLsiSession session;
    VexilRTItem item(&session);
    item.ConnectMimeBackend(note, "Body", 0, 0);
    int done = 0;
    item.ConvertCIDToDisk(folder.c_str(), &done);
  }
  for (const auto& e : fs::directory_iterator(scratch))
    if (e.path() != folder) std::abort();  // a file beside the folder
  if (fs::exists(folder))
    for (const auto& e : fs::directory_iterator(folder))
      if (e.is_symlink() || !e.is_regular_file()) std::abort();
  if (Attachments(note) != files_before) std::abort();  // an attachment lost or changed
  NoteClose(note);
  fs::remove_all(scratch);
  return 0;
}
