// The engine's calls into minizip's writer (see zip_writer.h).
#include "zip/zip_writer.h"

#include <minizip/zip.h>
#include <unicode/ustring.h>

#include <cstring>
#include <ctime>

#include "zip/zip_file_functions.h"
#include "zip/zip_storage.h"

namespace qv {
namespace {

// General-purpose bit 11: the entry's name (and comment) is UTF-8.
constexpr uLong kUtf8NameFlag = 0x800;
// The external and internal attributes of a directory entry.
constexpr uLong kDirectoryAttributes = 0x10;

// Whether the name holds bytes above 127 that read as UTF-8: only then
// does it carry the flag (a name in another code stays as readers take an
// unflagged name).
bool Utf8BeyondAscii(const char* name) {
  bool beyond = false;
  for (const char* p = name; *p != '\0' && !beyond; ++p) beyond = static_cast<unsigned char>(*p) > 127;
  if (!beyond) return false;
  UErrorCode error = U_ZERO_ERROR;
  int32_t units = 0;
  u_strFromUTF8(nullptr, 0, &units, name, -1, &error);
  return error == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(error);
}

}  // namespace

void* ZipWriterOpen(LSXLsiSession* /*session*/, const char* path, int append, zipstorage* storage) {
  zlib_filefunc_def functions;
  FillZipFileFunctions(&functions);
  functions.opaque = storage;
  return zipOpen2(path, append == APPEND_STATUS_ADDINZIP ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE,
                  nullptr, &functions);
}

int ZipWriterOpenEntry(LSXLsiSession* /*session*/, void* writer, const char* name, int stored) {
  zip_fileinfo info;
  std::memset(&info, 0, sizeof info);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  info.tmz_date.tm_year = static_cast<uInt>(local.tm_year);
  const std::size_t length = std::strlen(name);
  if (length > 0 && (name[length - 1] == '/' || name[length - 1] == '\\')) {
    info.internal_fa = kDirectoryAttributes;
    info.external_fa = kDirectoryAttributes;
  }
  return zipOpenNewFileInZip4(writer, name, &info, nullptr, 0, nullptr, 0, nullptr,
                              stored ? 0 : Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                              DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                              Utf8BeyondAscii(name) ? kUtf8NameFlag : 0);
}

int ZipWriterWrite(LSXLsiSession* /*session*/, void* writer, const void* data, DWORD length) {
  return zipWriteInFileInZip(writer, data, length);
}

int ZipWriterCloseEntry(LSXLsiSession* /*session*/, void* writer) {
  return zipCloseFileInZip(writer);
}

int ZipWriterClose(LSXLsiSession* /*session*/, void* writer) { return zipClose(writer, nullptr); }

}  // namespace qv
