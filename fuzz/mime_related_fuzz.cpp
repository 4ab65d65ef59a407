// libFuzzer: the MIME writer's related level over a stored rich-text item
// value. The input is the value (records without the type word) of a Body
// item, behind a picture's graphic record so that every input has one; the
// whole message is written in the three targets: converted in place on a
// scratch note, exported to /dev/null and into a 600-byte buffer without
// a host to take it. An input that holds "[<!--$h" is written as a document
// of a collection export instead: the collection's pictures are asked for,
// and every text of the input from "[<!--$h" to the next "]" counts as a
// context marker the collection wrote, so that markers it wrote and markers
// it did not (those cut by the record walk) both reach the writer.
#include "VexilCollection.h"
#include "VexilRTItem.h"
#include "fuzz_support.h"
#include "LSXLsiSession.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("related.nsf");
  return db;
}

// A stored graphic record (destination 100 x 80) leading every input.
std::string GraphicRecord() {
  std::string r = {static_cast<char>(0x99), 0, 32, 0, 0, 0, 100, 0, 80, 0};
  r.append(32 - r.size(), '\0');
  r[24] = 1;  // version
  return r;
}

// The collection of an input that asks for one (see above), or null.
std::unique_ptr<qv::VexilCollection> CollectionOf(qv::LSXLsiSession* session,
                                                  const std::string& input) {
  constexpr char kMarkerStart[] = "[<!--$h";
  size_t at = input.find(kMarkerStart);
  if (at == std::string::npos) return nullptr;
  auto collection = std::make_unique<qv::VexilCollection>(session);
  for (; at != std::string::npos; at = input.find(kMarkerStart, at + 1)) {
    const size_t end = input.find(']', at);
    if (end == std::string::npos) break;
    collection->contextMarkers.push_back(input.substr(at, end - at + 1));
  }
  return collection;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size > 0xFF00) return 0;  // one item value
  DBHANDLE db = DB();
  const std::string value =
      GraphicRecord() + std::string(reinterpret_cast<const char*>(data), size);
  for (int target = 0; target < 3; ++target) {
    NOTEHANDLE note = NULLHANDLE;
    if (NoteCreate(db, &note) != NOERROR) std::abort();
    ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, value.data(), static_cast<DWORD>(value.size()));
    {
      LSXLsiSession session;
      auto* item = new VexilRTItem(&session);
      const std::string input(reinterpret_cast<const char*>(data), size);
      const std::unique_ptr<VexilCollection> collection = CollectionOf(&session, input);
      if (item->ConnectBackend(note, "Body", 0) == NOERROR && item->isConnected &&
          collection != nullptr) {
        constexpr char kOptions[] = "Threadmap='Yes'";
        std::vector<char> buffer(600);
        DWORD length = static_cast<DWORD>(buffer.size());
        item->SaveAsMimeInternal(target == 0 ? "Body" : target == 1 ? "/dev/null" : "5", nullptr,
                                 nullptr, "HTML", "", 0, kOptions, 0,
                                 target == 2 ? buffer.data() : nullptr,
                                 target == 2 ? &length : nullptr, 1, target == 1 ? 1 : 0,
                                 collection.get(), nullptr, nullptr, nullptr, 0);
      } else if (item->isConnected) {
        if (target == 0) {
          item->ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
        } else if (target == 1) {
          item->ExportToMIME("/dev/null", nullptr, nullptr, "HTML", "", 0, "DataImages='300'", 0,
                             nullptr);
        } else {
          std::vector<char> buffer(600);
          DWORD length = static_cast<DWORD>(buffer.size());
          WORD result = 0;
          item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(),
                                      &length, nullptr, nullptr, nullptr, &result);
        }
      }
      delete item;
    }
    NoteClose(note);
  }
  return 0;
}
