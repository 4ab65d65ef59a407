// libFuzzer: item values through the field writer of a collection's data
// export. The input: the item's type word (2 bytes) and its value bytes,
// stored as the item "V" of one document; the document is exported as JSON,
// XML and CSV with the entries V, V as character data, V as a Boolean and V
// as a number, into a buffer. Each output must read whole: nlohmann::json
// parses the JSON, libxml2 the XML, and every CSV row has the header's
// columns. Rich-text and MIME values are rendered (see below); nothing may
// be written past the buffer.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilCollection.h"
#include "fuzz_support.h"
#include "platform/nsf.h"
#include "platform/status.h"

namespace {

constexpr size_t kBuffer = 65406;
constexpr size_t kGuard = 32;

struct Document {
  qv::DBHANDLE db = 0;
  qv::NOTEHANDLE note = 0;
};

Document& Doc() {
  static Document d = [] {
    Document made;
    made.db = qv::fuzz::Database("values.nsf");
    if (qv::NoteCreate(made.db, &made.note) != qv::NOERROR) std::abort();
    if (qv::ItemSetText(made.note, "Form", "Memo", qv::MAXWORD_LEN) != qv::NOERROR) std::abort();
    return made;
  }();
  return d;
}

void NoError(void*, const char*, ...) {}

// Fields of a CSV text, row by row (quoted fields with doubled quotes).
std::vector<size_t> CsvRowWidths(const std::string& text, char sep) {
  std::vector<size_t> widths;
  size_t fields = 1;
  bool quoted = false;
  bool any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    any = true;
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') ++i;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == sep) {
      ++fields;
    } else if (c == '\n') {
      widths.push_back(fields);
      fields = 1;
      any = false;
    } else if (c == '\r') {
      std::abort();  // a bare line end outside quotes splits a row
    }
  }
  if (quoted) std::abort();
  if (any) widths.push_back(fields);
  return widths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 0xFFF0) return 0;
  static const bool quiet = [] {
    xmlSetGenericErrorFunc(nullptr, NoError);
    return true;
  }();
  (void)quiet;
  Document& d = Doc();
  qv::WORD type;
  std::memcpy(&type, data, sizeof type);
  qv::ItemDelete(d.note, "V", 1);
  if (qv::ItemAppend(d.note, qv::ITEM_SUMMARY, "V", 1, type, data + 2, size - 2) != qv::NOERROR) return 0;
  if (qv::NSFNoteUpdate(d.note, 0) != qv::NOERROR) return 0;
  auto session = std::make_unique<qv::LSXLsiSession>();
  session->InitializeGlobalVariables();
  auto* c = new qv::VexilCollection(session.get());
  session->AddToCOLLList(c);
  if (c->AddDocBackend(d.note) != 1) {
    delete c;
    return 0;
  }
  // Rich text and MIME are rendered: a value the renderer cannot read ends
  // the run with its status, and a rendering larger than the caller's
  // buffer leaves its record out under the buffer limit (no document
  // counted); one it renders into the buffer is checked like any other.
  const bool rendered = type == qv::TYPE_COMPOSITE || type == qv::TYPE_MIME_PART;
  const char* list = "V,V{C}=C,V{B}=B,V{N}=N,@Text(V)=F";
  for (int format = 0; format < 4; ++format) {
    std::vector<char> buffer(kBuffer + kGuard, '\x5a');
    const char* options = format == 3 ? "FieldTitles=Yes Separator=;" : "FieldTitles=Yes";
    if (format == 0) c->GenerateJSON("XHTML", list, nullptr, options, 0, buffer.data(), nullptr, nullptr);
    if (format == 1) c->GenerateXML("XHTML", list, nullptr, options, 0, buffer.data(), nullptr, nullptr);
    if (format >= 2) c->GenerateCSV("XHTML", list, nullptr, options, 0, buffer.data(), nullptr, nullptr);
    for (size_t i = kBuffer; i < buffer.size(); ++i)
      if (buffer[i] != '\x5a') std::abort();
    if (rendered && (c->status != 0 || c->EntriesProcessed == 0)) continue;
    if (c->status != 0 || c->EntriesProcessed != 1) {
      std::fprintf(stderr, "status %u count %u code %u format %d\n", c->status, static_cast<unsigned>(c->EntriesProcessed), c->errorCode, format);
      std::abort();
    }
    const std::string text(buffer.data());
    if (format == 0) {
      if (!nlohmann::json::accept(text)) {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::abort();
      }
    } else if (format == 1) {
      xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "export.xml", nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
      if (doc == nullptr) {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::abort();
      }
      xmlFreeDoc(doc);
    } else {
      const std::vector<size_t> widths = CsvRowWidths(text, format == 3 ? ';' : ',');
      if (widths.size() != 2 || widths[0] != widths[1]) {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::abort();
      }
    }
  }
  delete c;
  return 0;
}
