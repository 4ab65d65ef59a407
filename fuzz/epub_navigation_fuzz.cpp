// libFuzzer: the navigation entries of an EPUB book (the category contents
// pages, the navigation document and the NCX table) written into a memory
// zip from a run the input describes. Every entry must be XML that libxml2
// reads without error, namespaces included, and every writer must succeed.
//
// Input: a switch byte (bit 0 table of contents, bit 1 themed look, bits
// 2-4 the expand depth, bits 5-6 the buffer size, bit 7 the book's title
// given), then the heading, the database's title and the book's title, each
// ended by a NUL; then one record per document: a level byte, a flag byte
// (bit 0 linked, bit 1 page not written, bit 2 zero universal id, bit 3 the
// document begins a new category, which the documents after it join) and
// its text ended by a NUL: the title, then after a 0x01 byte the category's
// first value and after a 0x02 byte its second. Documents before the first
// category have none; without one the collection has no categories.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "LSXLsiSession.h"
#include "collection/epub_nav.h"
#include "zip/zip_storage.h"

namespace {

// The next NUL-ended text of the input (the rest when no NUL follows).
std::string_view Next(std::string_view& input) {
  const std::size_t end = input.find('\0');
  const std::string_view text = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return text;
}

// Every entry of the finished archive parsed by libxml2.
void CheckEntries(qv::LSXLsiSession* session, qv::zipstorage* written) {
  qv::zipstorage read(session);
  read.image = written->image;
  read.usedLength = written->usedLength;
  read.capacity = written->capacity;
  if (read.OpenFromMemory() != 0) std::abort();
  read.entries = read.ListEntries();
  for (qv::zipstorage_entry* e = read.entries; e != nullptr; e = e->next) {
    if (read.ReadEntry(e, 0, 0) != 0) std::abort();
    xmlParserCtxtPtr parser = xmlNewParserCtxt();
    xmlDocPtr doc = xmlCtxtReadMemory(parser, reinterpret_cast<const char*>(e->data),
                                      static_cast<int>(e->dataLength), e->name, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    const bool well_formed = doc != nullptr && parser->wellFormed != 0 && parser->nsWellFormed != 0;
    if (!well_formed) {
      std::fprintf(stderr, "%s is not XML:\n%.*s\n", e->name, static_cast<int>(e->dataLength),
                   reinterpret_cast<const char*>(e->data));
      std::abort();
    }
    xmlFreeDoc(doc);
    xmlFreeParserCtxt(parser);
  }
  read.image = nullptr;  // the writer's
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size == 0 || size > 0x10000) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto switches = static_cast<unsigned char>(input[0]);
  input.remove_prefix(1);
  static const DWORD kSizes[] = {65406, 4096, 100, 7};

  EpubNavRun run;
  run.tableOfContents = (switches & 1) != 0;
  if ((switches & 2) != 0) run.theme = "fuzz";
  run.expand = (switches >> 2) & 7;
  run.tocTitle = Next(input);
  run.databaseTitle = Next(input);
  const std::string_view book_title = Next(input);
  if ((switches & 0x80) != 0) run.bookTitle = book_title;
  run.bookIdentifier = "F00D0000000000000000000000000001";
  int last_of_category = -1;
  while (input.size() >= 2) {
    EpubNavDocument d;
    d.level = static_cast<unsigned char>(input[0]);
    const auto flags = static_cast<unsigned char>(input[1]);
    input.remove_prefix(2);
    const std::string_view text = Next(input);
    const std::size_t values = text.find('\x01');
    d.title = text.substr(0, values);
    d.linked = (flags & 1) != 0;
    d.written = (flags & 2) == 0;
    d.zeroUnid = (flags & 4) != 0;
    char unid[40];
    std::snprintf(unid, sizeof unid, "0123456789ABCDEF%016zX", run.documents.size());
    d.unidText = unid;
    const int index = static_cast<int>(run.documents.size());
    if ((flags & 8) != 0) {
      EpubNavCategory c;
      if (values != std::string_view::npos) {
        const std::string_view both = text.substr(values + 1);
        const std::size_t second = both.find('\x02');
        c.value1 = both.substr(0, second);
        if (second != std::string_view::npos) c.value2 = both.substr(second + 1);
      }
      c.firstDocument = index;
      run.categories.push_back(c);
    } else if (last_of_category >= 0) {
      run.documents[static_cast<std::size_t>(last_of_category)].nextInCategory = index;
    }
    last_of_category = index;
    run.documents.push_back(d);
  }

  LSXLsiSession session;
  session.InitializeGlobalVariables();
  zipstorage zip(&session);
  if (zip.Create(0, nullptr) != 0) std::abort();
  std::vector<char> buffer(kSizes[(switches >> 5) & 3]);
  run.archive = &zip;
  run.buffer = buffer.data();
  run.bufferSize = static_cast<DWORD>(buffer.size());
  if (WriteEpubContentsPages(run) != 0 || WriteEpubNavigationDocument(run) != 0 ||
      WriteEpubNcx(run) != 0)
    std::abort();
  if (zip.Finish() != 0) std::abort();
  CheckEntries(&session, &zip);
  return 0;
}
