// Import and export filters and CD files: see import_filters.h.
#include "media/import_filters.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/status_codes.h"
#include "core/tempdir.h"
#include "core/tempfiles.h"
#include "media/graphic_files.h"
#include "platform/filter.h"
#include "platform/memory.h"
#include "platform/env.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "records/image_data.h"
#include "records/layouts.h"
#include "records/signatures.h"

namespace qv {
namespace {

// Runs the import and export filter modules named in the environment settings and reads and writes
// the CD files they exchange with the program. FindImportExportFilter turns a file name or
// extension into a module and a fourth field, which the caller passes to RunImportFilter or
// CallExportFilter. After an import of a JPEG or GIF, RunImportFilter can have BuildImageCDFile
// replace the filter's bitmap with the image's own bytes. WriteItemToCDFile makes a CD file from a
// note's rich text instead. A CD file here is one type word followed by records, each starting at
// an even offset where BuildImageCDFile reads or adds them.
constexpr int kLastFilterNumber = 99;
// Counts the dot as well.
constexpr size_t kExtensionLimit = 15;
constexpr WORD kSettingSize = 4096;
constexpr WORD kFilterFlags = 3;
constexpr DWORD kDefaultFont = 0x0A000001;  // face 1, plain, 10 points
constexpr BYTE kGraphicVersion = 2;
constexpr STATUS kImageMissing = 0xFFFF;
constexpr STATUS kFileNotWritten = 0xFFFF;
constexpr size_t kErrorTextSize = 4096;
constexpr size_t kTypeWordSize = 2;

bool ContainsNoCase(const std::string& text, const std::string& key) {
  // An empty key matches nothing; otherwise an empty extension would select the first usable
  // filter.
  if (key.empty() || key.size() > text.size()) return false;
  for (size_t i = 0; i + key.size() <= text.size(); ++i)
    if (strncasecmp(text.data() + i, key.data(), key.size()) == 0) return true;
  return false;
}

// The comma-separated field n (from 0) of text; false when text has fewer
// than n + 1 separators after it begins (the field is not closed).
bool Field(const std::string& text, int n, std::string* out) {
  // In "A,0,_IX,,.GIF" field 2 is "_IX" and field 3 is empty but closed, so both succeed. Field 4
  // fails because no comma follows it.
  size_t from = 0;
  for (int i = 0; i < n; ++i) {
    from = text.find(',', from);
    if (from == std::string::npos) return false;
    ++from;
  }
  const size_t to = text.find(',', from);
  if (to == std::string::npos) return false;
  *out = text.substr(from, to - from);
  return true;
}

// "ORSAN: " and the module's text of a status, to the host.
void RaiseFilterError(DHANDLE module, STATUS status) {
  char text[kErrorTextSize];
  const int head = std::snprintf(text, sizeof text, "ORSAN: ");
  // The prefix takes 7 bytes, so the module's text gets the remaining 4089. The module must still
  // be loaded, since the text comes from its own strings.
  OSLoadString(module, status, text + head, static_cast<WORD>(sizeof text - head));
  RaiseErrorText(text);
}

// A new, empty work file in the engine's temporary directory.
bool NewWorkFile(const char* kind, std::string* path) {
  // The file stays on disk after the descriptor is closed, which keeps the name taken; the caller
  // has to remove it.
  const int fd = MakeTempFileIn(EngineTempDirectory(), kind, path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A whole file into bytes; false when it cannot be opened or read whole.
bool ReadAll(const char* path, std::vector<BYTE>* bytes) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // The checks are made on the opened descriptor, so they concern the very file that is read. The
  // size limit lets callers hold the length in a DWORD.
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
            static_cast<unsigned long long>(st.st_size) < 0xFFFFFFF0ull;
  if (ok) {
    bytes->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // A read may return less than asked for. A file that shrinks meanwhile ends the loop early and
    // counts as a failure.
    while (got < bytes->size()) {
      const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ok = got == bytes->size();
  }
  ::close(fd);
  return ok;
}

// Put together byte by byte, low byte first, so p needs no alignment: 34 12 00 00 gives 0x1234.
DWORD LoadDword(const BYTE* p) {
  return DWORD{p[0]} | (DWORD{p[1]} << 8) | (DWORD{p[2]} << 16) | (DWORD{p[3]} << 24);
}
WORD LoadWord(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

// The stored record at offset at of a CD file with a long header (the
// graphic and bitmap header): its length, or 0 when it is not the signature
// or does not lie whole in the file.
DWORD LongRecordAt(const std::vector<BYTE>& file, size_t at, WORD signature, DWORD fixed) {
  constexpr DWORD kHead = layout::LSIG::kStoredSize;
  // This test comes first because it proves that at lies within the file, so the subtraction below
  // cannot wrap.
  if (at + kHead > file.size() || LoadWord(file.data() + at) != signature) return 0;
  const DWORD length = LoadDword(file.data() + at + layout::LSIG::kStoredLengthAt);
  // The lower bound lets callers read the record's fixed fields without further checks.
  if (length < fixed || length > file.size() - at) return 0;
  return length;
}

// Copies the value's bytes as they lie in memory, so T has to be a struct laid out exactly as in
// the file.
template <typename T>
void Append(std::vector<BYTE>* out, const T& value) {
  const auto* p = reinterpret_cast<const BYTE*>(&value);
  out->insert(out->end(), p, p + sizeof value);
}

}  // namespace

// Tries the numbers 1 to 99 in turn and takes the first setting that contains the extension and
// has fields 2 and 3 closed. Gaps in the numbering are skipped. The outputs stay untouched when it
// returns 0.
int FindImportExportFilter(LSXLsiSession* session, const char* text, std::string* module,
                           std::string* fourth, int import, int is_extension) {
  if (text == nullptr || module == nullptr || fourth == nullptr) return 0;
  std::string extension;
  if (is_extension) {
    extension = text;
  } else {
    const char* dot = std::strrchr(text, '.');
    if (dot == nullptr) return 0;
    // The dot is kept, so "photo.jpeg" is looked up as ".JPEG".
    extension.assign(dot, strnlen(dot, kExtensionLimit));
  }
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  char name[32];
  std::vector<char> value(kSettingSize);
  for (int n = 1; n <= kLastFilterNumber; ++n) {
    std::snprintf(name, sizeof name, import ? "EDITIMP%d" : "EDITEXP%d", n);
    if (EnvGetText(name, value.data(), kSettingSize) == 0) continue;
    const std::string setting(value.data());
    if (!ContainsNoCase(setting, extension)) continue;
    std::string m, f;
    if (!Field(setting, 2, &m) || !Field(setting, 3, &f)) continue;
    *module = m;
    *fourth = f;
    return 1;
  }
  return 0;
}

// The filter writes its CD file to a work file made here, whose name travels in data.FileName. On
// success the file at *cd_path is the caller's to remove; on a failure the work file is deleted
// and *cd_path is left alone.
STATUS RunImportFilter(const char* source, const char* module, const char* fourth,
                       std::string* cd_path, int image) {
  if (source == nullptr || module == nullptr || cd_path == nullptr) return kStatusBadArgument;
  DHANDLE handle = NULLHANDLE;
  void* routine = nullptr;
  STATUS s = ModuleLoad(module, nullptr, &handle, &routine);
  if (s != NOERROR) return s;
  std::string target;
  FILTER_IMPORT_DATA data;
  if (!NewWorkFile("cd-", &target)) {
    ModuleFree(handle);
    return kStatusNoInput;
  }
  // The filter's structure has a fixed array for the name, and the copy below includes the NUL.
  if (target.size() >= sizeof data.FileName) {
    ::unlink(target.c_str());
    ModuleFree(handle);
    TaskLogMessage("The temporary directory's path is too long for an import filter: %s",
                   kStatusBadArgument, target.c_str());
    return kStatusBadArgument;
  }
  std::memcpy(data.FileName, target.c_str(), target.size() + 1);
  data.DefaultFont = kDefaultFont;
  s = reinterpret_cast<FilterRoutine>(routine)(&data, kFilterFlags, handle,
                                                fourth != nullptr ? fourth : "", source);
  if (s != NOERROR) {
    // Has to come before ModuleFree, as the message is loaded from the module.
    RaiseFilterError(handle, s);
    ModuleFree(handle);
    ::unlink(target.c_str());
    return s;
  }
  ModuleFree(handle);
  *cd_path = target;
  // The type is judged by the module's name, not by the source's content: "_IJPEG" gives JPEG, and
  // a name with neither word gives 0, which keeps the filter's output.
  const WORD type = ContainsNoCase(module, "IJPEG")  ? kImageTypeJpeg
                    : ContainsNoCase(module, "IGIF") ? kImageTypeGif
                                                     : 0;
  if (!image || type == 0) return NOERROR;
  // The image keeps its own bytes instead of the filter's bitmap.
  std::string rewritten;
  // From here on a failure is no error, because *cd_path already names the filter's own file. The
  // new name is freed again before the call since BuildImageCDFile refuses an output that exists.
  if (!NewWorkFile("cvt-", &rewritten)) return NOERROR;
  ::unlink(rewritten.c_str());
  if (BuildImageCDFile(source, target.c_str(), rewritten.c_str(), type) == NOERROR) {
    ::unlink(target.c_str());
    *cd_path = rewritten;
  } else {
    ::unlink(rewritten.c_str());
  }
  return NOERROR;
}

// The direction is reversed against an import: data.FileName carries the CD file to read, and the
// last argument is the file to write. The name is read back from the structure after the call, so
// *written has whatever the filter left there.
STATUS CallExportFilter(const char* target, const char* module, const char* fourth,
                        const char* cd_path, std::string* written) {
  if (target == nullptr || module == nullptr || cd_path == nullptr || written == nullptr)
    return kStatusBadArgument;
  DHANDLE handle = NULLHANDLE;
  void* routine = nullptr;
  STATUS s = ModuleLoad(module, nullptr, &handle, &routine);
  if (s != NOERROR) return s;
  FILTER_EXPORT_DATA data;
  std::snprintf(data.FileName, sizeof data.FileName, "%s", cd_path);
  s = reinterpret_cast<FilterRoutine>(routine)(&data, kFilterFlags, handle,
                                                fourth != nullptr ? fourth : "", target);
  if (s == NOERROR) {
    *written = data.FileName;
  } else {
    RaiseFilterError(handle, s);
    TaskLogMessage("FileName=%s, ModulePath=%s, EntryPoint=%s, inputFileName=%s, tempfile=%s", s,
                   target, module, fourth != nullptr ? fourth : "", data.FileName, cd_path);
  }
  ModuleFree(handle);
  return s;
}

// Writes the type word, the filter's graphic record, an image header and the image cut into
// segments. The filter's bitmap header supplies only the width and height; neither it nor what
// follows it is copied.
STATUS BuildImageCDFile(const char* image_path, const char* filter_cd_path, const char* output,
                        WORD type) {
  if (image_path == nullptr || filter_cd_path == nullptr || output == nullptr)
    return kStatusBadArgument;
  std::vector<BYTE> image;
  if (!ReadAll(image_path, &image) || image.empty()) return kImageMissing;
  std::vector<BYTE> filter;
  if (!ReadAll(filter_cd_path, &filter) || filter.size() < kTypeWordSize) return kStatusBadArgument;
  // The filter's graphic record and the bitmap header behind it, whole.
  namespace G = layout::CDGRAPHIC;
  namespace M = layout::CDBITMAPHEADER;
  const size_t graphic_at = kTypeWordSize;
  const DWORD graphic_length = LongRecordAt(filter, graphic_at, SIG_CD_GRAPHIC, G::kStoredSize);
  if (graphic_length == 0) return kStatusBadArgument;
  // An odd record is followed by a pad byte that its length does not count: 41 bytes at offset 2
  // put the next record at 2 + 41 + 1 = 44.
  const size_t bitmap_at = graphic_at + graphic_length + (graphic_length & 1);
  if (LongRecordAt(filter, bitmap_at, SIG_CD_BITMAPHEADER, M::kStoredSize) == 0)
    return kStatusBadArgument;

  std::vector<BYTE> out(filter.begin(), filter.begin() + kTypeWordSize);
  out.insert(out.end(), filter.begin() + graphic_at,
             filter.begin() + graphic_at + graphic_length);
  out[kTypeWordSize + G::kStoredVersionAt] = kGraphicVersion;
  if (graphic_length & 1) out.push_back(0);
  const DWORD length = static_cast<DWORD>(image.size());
  // Rounded up, so an image one byte over the limit gets two segments; it has to equal the number
  // of turns of the loop below.
  const DWORD segments = (length + kImageSegmentDataLimit - 1) / kImageSegmentDataLimit;
  layout_stored::CDIMAGEHEADER header{};
  header.Header.Signature = SIG_CD_IMAGEHEADER;
  header.Header.Length = sizeof header;
  header.ImageType = type;
  header.Width = LoadWord(filter.data() + bitmap_at + M::kStoredWidthAt);
  header.Height = LoadWord(filter.data() + bitmap_at + M::kStoredHeightAt);
  header.ImageDataSize = length;
  header.SegCount = segments;
  Append(&out, header);
  for (DWORD at = 0; at < length; at += kImageSegmentDataLimit) {
    const DWORD n = length - at < kImageSegmentDataLimit ? length - at : kImageSegmentDataLimit;
    // A last piece of 1 byte has DataSize 1 and SegSize 2. The record's length counts the pad byte
    // too, so the next record starts even.
    const DWORD size = n + (n & 1);
    layout_stored::CDIMAGESEGMENT segment{};
    segment.Header.Signature = SIG_CD_IMAGESEGMENT;
    segment.Header.Length = sizeof segment + size;
    segment.DataSize = static_cast<WORD>(n);
    segment.SegSize = static_cast<WORD>(size);
    Append(&out, segment);
    out.insert(out.end(), image.begin() + at, image.begin() + at + n);
    if (size != n) out.push_back(0);
  }
  // O_EXCL makes an existing file a failure, and that file is left as it is; only a file created
  // here is unlinked below.
  const int fd = ::open(output, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return kStatusBadArgument;
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The close is evaluated first, so the descriptor is released even after a short write, and an
  // error reported only on closing still counts.
  const bool ok = ::close(fd) == 0 && done == out.size();
  if (!ok) {
    ::unlink(output);
    return kFileNotWritten;
  }
  return NOERROR;
}

STATUS WriteItemToCDFile(VexilRTItem* item, const char* path) {
  if (item == nullptr || path == nullptr || path[0] == '\0' || item->noteHandle == NULLHANDLE ||
      item->itemName == nullptr)
    return kStatusBadArgument;
  const NOTEHANDLE note = item->noteHandle;
  // The vector starts zeroed, so setting the low byte completes the type word.
  std::vector<BYTE> out(kTypeWordSize);
  out[0] = static_cast<BYTE>(TYPE_COMPOSITE);
  // Appends a value less its type word; false when it is not rich text.
  const auto take = [&out](WORD type, BLOCKID value, DWORD length) {
    if (type != TYPE_COMPOSITE) return false;
    const auto* p = static_cast<const BYTE*>(MemLock(value));
    // Every value begins with its own type word, while the file has just one: values of 10 and 20
    // bytes add 8 and 18, for a file of 28.
    if (p != nullptr && length > kTypeWordSize) out.insert(out.end(), p + kTypeWordSize, p + length);
    if (p != nullptr) MemUnlock(value);
    return true;
  };
  BLOCKID found{}, value{};
  WORD type = 0;
  DWORD length = 0;
  // The font table goes ahead of the text. A note without it is fine, but one that is not rich
  // text stops the export.
  if (NSFItemInfo(note, "$Fonts", 0, &found, &type, &value, &length) == NOERROR &&
      !take(type, value, length))
    return kStatusGenericFailure;
  STATUS s = NSFItemInfo(note, item->itemName, 0, &found, &type, &value, &length);
  // Rich text may be spread over several items of the same name; their values are joined in the
  // order the note gives them.
  while (s == NOERROR) {
    if (!take(type, value, length)) {
      item->ownErrorCode = kCodeNotRichText;
      return kStatusGenericFailure;
    }
    s = NSFItemInfoNext(note, found, item->itemName, 0, &found, &type, &value, &length);
  }
  // Running out of items is the normal end. The mask drops the status's flag bits before the
  // comparison. Any other status returns before the file is created.
  if ((s & 0x3FFF) != kStatusNoRecord) return s;
  return WriteNewFile(path, out.data(), static_cast<DWORD>(out.size()));
}

}  // namespace qv
