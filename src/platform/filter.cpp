// The built-in filter modules: image and text importers, a text exporter.
#include "platform/filter.h"

#include "platform/canon.h"
#include "platform/cdrecord.h"
#include "platform/cset.h"
#include "platform/handles.h"
#include "platform/image.h"
#include "platform/imaging.h"
#include "platform/nsf.h"
#include "platform/os.h"
#include "platform/richtext.h"
#include "platform/richtext_internal.h"
#include "platform/status.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace qv {
namespace {

using richtext::kSigParagraph;
using richtext::kSigText;
// Turns GIF, JPEG and text files into CD files, and CD files back into text, through routines
// picked by name from a fixed table. ModuleLoad gives the caller a handle and a routine, and the
// routine then works on the caller's record. An import builds its records in memory first, then
// settles the target name and writes, so a source that cannot be read or decoded leaves no
// temporary file. The export collects paragraphs while the records are walked and translates them
// to UTF-8 in one go.
constexpr WORD kSigGraphic = 0x99;
constexpr WORD kSigBitmapHeader = 0x95;

// Writes a CD file: the rich-text type word, then the records.
STATUS WriteCdFile(const char* path, const std::vector<BYTE>& records) {
  std::vector<BYTE> file(2);
  cdrec::PutWord(file.data(), TYPE_COMPOSITE);
  file.insert(file.end(), records.begin(), records.end());
  return OSFileWriteAll(path, file.data(), file.size()) == 0 ? NOERROR : ERR_QV_IO;
}

// Where an import writes its CD file: the record's file name, or a new
// temporary file whose name goes into the record.
STATUS ImportTarget(FILTER_IMPORT_DATA* data) {
  const std::size_t size = sizeof data->FileName;
  // No NUL within the array means the name is not terminated, and the string calls that follow
  // would read past it.
  if (strnlen(data->FileName, size) == size) return ERR_QV_BAD_ARGUMENT;
  if (data->FileName[0] != '\0') return NOERROR;
  char name[MAX_PATH] = {};
  if (GetTempFileNameA(OSTempDir().c_str(), "qvi", 0, name) == 0) return ERR_QV_IO;
  // The temporary name may be longer than the record's field, which holds 99 characters and a NUL.
  // The call above has already created the file, so it is deleted when its name cannot be handed
  // back.
  if (std::strlen(name) >= size) {
    OSFileDelete(name);
    return ERR_QV_TOO_LARGE;
  }
  std::strcpy(data->FileName, name);
  return NOERROR;
}

// Decodes the image only to check its kind and learn its size; no pixel data goes into the
// records.
STATUS ImageImport(void* record, const char* source, image::Kind wanted) {
  auto* data = static_cast<FILTER_IMPORT_DATA*>(record);
  if (data == nullptr || source == nullptr) return ERR_QV_BAD_ARGUMENT;
  std::vector<BYTE> bytes;
  STATUS s = image::ReadFile(source, &bytes);
  if (s != NOERROR) return s;
  image::Kind kind = image::Kind::kNone;
  gdImagePtr im = image::Decode(bytes.data(), bytes.size(), &kind);
  // Decoding can succeed with another kind, such as a JPEG given to GifImport. That image still
  // has to be destroyed before the error is returned.
  if (im == nullptr || kind != wanted) {
    if (im != nullptr) imaging::Library()->imageDestroy(im);
    return ERR_QV_FILTER_INPUT;
  }
  const int width = gdImageSX(im), height = gdImageSY(im);
  imaging::Library()->imageDestroy(im);
  // A side of 65,535 still passes; 65,536 is refused.
  if (width > 0xFFFF || height > 0xFFFF) return ERR_QV_FILTER_INPUT;

  std::vector<BYTE> records, scratch;
  cdrec::HostRecord graphic(kSigGraphic, &scratch);
  graphic.Set("Version", 1);
  s = graphic.AppendStored(&records);
  if (s != NOERROR) return s;
  cdrec::HostRecord header(kSigBitmapHeader, &scratch);
  header.Set("Width", static_cast<DWORD>(width));
  header.Set("Height", static_cast<DWORD>(height));
  s = header.AppendStored(&records);
  if (s != NOERROR) return s;
  s = ImportTarget(data);
  return s != NOERROR ? s : WriteCdFile(data->FileName, records);
}

STATUS GifImport(void* record, WORD, DHANDLE, const char*, const char* source) {
  return ImageImport(record, source, image::Kind::kGif);
}

STATUS JpegImport(void* record, WORD, DHANDLE, const char*, const char* source) {
  return ImageImport(record, source, image::Kind::kJpeg);
}

// Each pass of the loop handles one line, and the first failing status ends it before any file is
// made.
STATUS TextImport(void* record, WORD, DHANDLE, const char*, const char* source) {
  auto* data = static_cast<FILTER_IMPORT_DATA*>(record);
  if (data == nullptr || source == nullptr) return ERR_QV_BAD_ARGUMENT;
  std::vector<BYTE> bytes;
  STATUS s = image::ReadFile(source, &bytes);
  if (s != NOERROR) return s;
  const std::string text(bytes.begin(), bytes.end());
  richtext::Composition c;
  s = richtext::StartRecords(&c);
  std::string lmbcs;
  std::size_t at = 0;
  while (s == NOERROR && at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    s = richtext::OpenParagraph(&c);
    // An empty line keeps its paragraph but gets no text: "a\n\nb" makes three paragraphs, the
    // middle one empty.
    if (s == NOERROR && end > at) {
      // Leaves three bytes for each source byte and one more, so a 10-byte line gets 31.
      lmbcs.resize(3 * (end - at) + 1);
      const DWORD n = CsetTranslateMode(CSET_MODE_NATIVE_TO_LMBCS, text.data() + at,
                                        static_cast<DWORD>(end - at), lmbcs.data(),
                                        static_cast<DWORD>(lmbcs.size()));
      if (n > 0) s = richtext::AppendText(&c, data->DefaultFont, lmbcs.data(), n);
    }
    // Lines end at "\r\n", "\n" or "\r"; the end of the last line makes
    // no empty paragraph.
    at = end;
    // In "a\r\nb" end is 1; the "\r" moves at to 2 and the "\n" to 3, so the pair counts as one
    // line end. In "a\n\rb" the "\r" ends a second, empty line, because "\r" is tested first.
    if (at < text.size() && text[at] == '\r') ++at;
    if (at < text.size() && text[at] == '\n' && (at == end || text[end] == '\r')) ++at;
  }
  if (s != NOERROR) return s;
  s = ImportTarget(data);
  return s != NOERROR ? s : WriteCdFile(data->FileName, c.records);
}

struct ExportText {
  std::vector<std::string> paragraphs;
};

// Called for the records of the CD file in turn; context is the ExportText being filled.
// Signatures other than paragraph and text are passed over.
STATUS ExportStep(const BYTE* record, WORD signature, DWORD length, void* context) {
  auto* out = static_cast<ExportText*>(context);
  if (signature == kSigParagraph) {
    out->paragraphs.emplace_back();
  } else if (signature == kSigText) {
    const DWORD fixed = CanonSize(CANON_CDTEXT);
    // Text that comes before any paragraph record still needs a paragraph to go into.
    if (out->paragraphs.empty()) out->paragraphs.emplace_back();
    if (length > fixed) {
      std::string& p = out->paragraphs.back();
      // Remembers where this record's text starts, so that only the new bytes are searched for
      // NULs.
      const std::size_t from = p.size();
      p.append(reinterpret_cast<const char*>(record + fixed), length - fixed);
      // A NUL inside text breaks the line.
      for (std::size_t i = from; i < p.size(); ++i)
        if (p[i] == '\0') p[i] = '\n';
    }
  }
  return NOERROR;
}

STATUS TextExport(void* record, WORD, DHANDLE, const char*, const char* target) {
  auto* data = static_cast<FILTER_EXPORT_DATA*>(record);
  if (data == nullptr || target == nullptr) return ERR_QV_BAD_ARGUMENT;
  const std::size_t size = sizeof data->FileName;
  // The target is copied into the record at the end, so it must fit with its NUL. Testing this
  // first means a name that is too long fails before anything is written.
  if (strnlen(data->FileName, size) == size || std::strlen(target) >= size) return ERR_QV_BAD_ARGUMENT;
  ExportText text;
  STATUS s = RichTextFromText(data->FileName, ExportStep, &text, 0);
  if (s != NOERROR) return s;
  std::string lmbcs;
  for (const std::string& p : text.paragraphs) lmbcs += p + "\n";
  std::string utf8(3 * lmbcs.size() + 1, '\0');
  // Without paragraphs the translation is skipped, n is 0 and an empty file is written.
  const DWORD n = lmbcs.empty() ? 0
                                : CsetTranslateMode(CSET_MODE_LMBCS_TO_NATIVE, lmbcs.data(),
                                                    static_cast<DWORD>(lmbcs.size()), utf8.data(),
                                                    static_cast<DWORD>(utf8.size()));
  if (OSFileWriteAll(target, utf8.data(), n) != 0) return ERR_QV_IO;
  // FileName was the source until now; it is replaced only once the target has been written.
  std::strcpy(data->FileName, target);
  return NOERROR;
}

struct Module {
  const char* key;  // contained in the module's name
  FilterRoutine routine;
};

// Tested in this order: "IJPEG" before "IGIF", as importers are told apart.
constexpr Module kModules[] = {
    {"IJPEG", JpegImport},
    {"IGIF", GifImport},
    {"ITEXT", TextImport},
    {"XTEXT", TextExport},
};

// The key may stand anywhere in the name, so a path before it or an extension after it does no
// harm. An empty name matches nothing.
bool ContainsNoCase(const char* text, const char* key) {
  const std::size_t n = std::strlen(key);
  for (const char* p = text; *p != '\0'; ++p)
    if (strncasecmp(p, key, n) == 0) return true;
  return false;
}

}  // namespace

STATUS ModuleLoad(const char* name, const char* /*entry*/, DHANDLE* module, void** routine) {
  if (module != nullptr) *module = NULLHANDLE;
  if (routine != nullptr) *routine = nullptr;
  if (name == nullptr || module == nullptr || routine == nullptr) return ERR_QV_BAD_ARGUMENT;
  for (const Module& m : kModules) {
    if (!ContainsNoCase(name, m.key)) continue;
    // The handle points at an entry of the static table, so there is no object to delete when it
    // is freed. The cast only drops const for the handle call.
    DHANDLE h = HandleAlloc(kHandleModule, const_cast<Module*>(&m));
    if (h == NULLHANDLE) return ERR_QV_NO_MEMORY;
    *module = h;
    *routine = reinterpret_cast<void*>(m.routine);
    return NOERROR;
  }
  return ERR_QV_NO_MODULE;
}

void ModuleFree(DHANDLE module) {
  // The lookup by kind keeps a handle of another kind from being freed here.
  if (HandleLookup(module, kHandleModule) != nullptr) HandleFree(module);
}

WORD OSLoadString(DHANDLE /*module*/, STATUS status, char* buffer, WORD size) {
  return StatusGetText(0, status, buffer, size);
}

}  // namespace qv
