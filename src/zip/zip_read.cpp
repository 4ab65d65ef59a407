// Reading a zip archive: the file loaded wholly into the memory image,
// minizip's reader opened on it, its entries listed, found by relative path
// and read wholly into memory. An archive comes from outside: every name,
// size and offset it declares is checked before it is used, and an entry is
// only ever read when the archive can hold it and it fits the read limit.
#include <minizip/unzip.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>

#include "core/status_codes.h"
#include "core/tracked.h"
#include "platform/task.h"
#include "platform/timedate.h"
#include "zip/zip_file_functions.h"
#include "zip/zip_storage.h"

namespace qv {
namespace {

// The most a deflate stream can expand: 258 bytes from a code of 2 bits
// gives about 1,032 to 1; a declared size beyond it is a lie.
constexpr std::uint64_t kDeflateMostRatio = 1032;
// General-purpose bit 0: the entry is encrypted.
constexpr uLong kEncryptedFlag = 0x1;

// A file time as a Notes date-time: the local broken-down time in the
// machine's zone and daylight-saving rule. False when it does not convert.
bool NotesTimeOf(std::time_t seconds, TIMEDATE* out) {
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return false;
  TIME t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.weekday = local.tm_wday + 1;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  t.hundredth = 0;
  TimeGetZone(&t.zone, &t.dst);
  if (TimeJoin(&t) != NOERROR) return false;
  *out = t.GM;
  return true;
}

// Whether the image is an archive without entries: its end record alone
// (and the record's comment). minizip cannot open one, since it takes an
// end record found at offset 0 for none found.
bool EmptyArchive(const BYTE* image, DWORD length) {
  static const BYTE kEnd[] = {'P', 'K', 5, 6};
  constexpr DWORD kEndRecord = 22;
  if (image == nullptr || length < kEndRecord || std::memcmp(image, kEnd, sizeof kEnd) != 0) return false;
  for (DWORD i = 4; i < 20; ++i)
    if (image[i] != 0) return false;  // disks, entries, directory size and offset
  return kEndRecord + (image[20] | image[21] << 8) == length;
}

}  // namespace

int zipstorage::LoadFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return kStatusGenericFailure;
  if (zipReader != nullptr) unzClose(zipReader);  // its archive goes
  zipReader = nullptr;
  FILE* in = std::fopen(path, "rb");
  if (in == nullptr) {
    TaskLogMessage("%s: Zip archive %s cannot be opened: %s", 0, ZipLogName(session), path,
                   std::strerror(errno));
    return kStatusGenericFailure;
  }
  struct stat st {};
  if (::fstat(::fileno(in), &st) != 0) {
    std::fclose(in);
    return kZipNoFileTimes;
  }
  const char* refused = nullptr;
  if (!S_ISREG(st.st_mode)) refused = "is not a regular file";
  else if (st.st_size == 0) refused = "is empty";
  else if (static_cast<std::uint64_t>(st.st_size) > 0xFFFFFFFFu) refused = "is above 4 GB";
  if (refused != nullptr) {
    TaskLogMessage("%s: Zip archive %s %s", 0, ZipLogName(session), path, refused);
    std::fclose(in);
    return kStatusGenericFailure;
  }
  ReleaseImage();
  const auto size = static_cast<DWORD>(st.st_size);
  auto* block = static_cast<BYTE*>(QV_ALLOC(session, size, 0));
  if (block == nullptr) {
    std::fclose(in);
    return kStatusOutOfMemory;
  }
  const std::size_t got = std::fread(block, 1, size, in);
  if (got != size) {
    TaskLogMessage("%s: Zip archive %s read short: %lu of %lu bytes", 0, ZipLogName(session), path,
                   static_cast<unsigned long>(got), static_cast<unsigned long>(size));
    QV_FREE(session, block);
    std::fclose(in);
    return kStatusGenericFailure;
  }
  image = block;
  cursor = block;
  usedLength = size;
  capacity = size;
  NotesTimeOf(st.st_mtime, &modifiedTime);
  // A file system that keeps no access time gives the modification time.
  NotesTimeOf(st.st_atime != 0 ? st.st_atime : st.st_mtime, &accessedTime);
  file = nullptr;
  char* name = QV_STRDUP(session, path, 0);
  if (name != nullptr) {
    QV_FREE(session, archiveName);
    archiveName = name;
  }
  return std::fclose(in) == 0 ? 0 : kStatusGenericFailure;
}

int zipstorage::OpenFromMemory() {
  errorState = 0;
  if (zipReader != nullptr) unzClose(zipReader);
  zlib_filefunc_def functions;
  FillZipFileFunctions(&functions);
  functions.opaque = this;
  zipReader = unzOpen2(nullptr, &functions);
  if (zipReader == nullptr && EmptyArchive(image, usedLength)) return kZipOk;
  if (zipReader == nullptr) {
    TaskLogMessage("%s: %s holds no zip archive that can be read", 0, ZipLogName(session),
                   archiveName != nullptr ? archiveName : "The memory image");
    return kZipErrno;
  }
  return kZipOk;
}

zipstorage_entry* zipstorage::ListEntries() {
  if (zipReader == nullptr || unzGoToFirstFile(zipReader) != UNZ_OK) return nullptr;
  zipstorage_entry* first = nullptr;
  zipstorage_entry* last = nullptr;
  // Where the first entry of each name (in lower case) stands: the entry
  // minizip's lookup by name finds for every entry of that name.
  std::unordered_map<std::string, unz_file_pos> firsts;
  do {
    unz_file_info info;
    char name[kZipNameLimit + 1];
    if (unzGetCurrentFileInfo(zipReader, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
      break;
    if (info.size_filename == 0) continue;
    // A name cut to the buffer would name another entry, or none.
    if (info.size_filename > kZipNameLimit) {
      TaskLogMessage("%s: Zip entry left out: its name of %lu bytes is longer than %lu", 0,
                     ZipLogName(session), info.size_filename, static_cast<unsigned long>(kZipNameLimit));
      continue;
    }
    if (const char* fault = EntryNameFault(name, info.size_filename)) {
      TaskLogMessage("%s: Zip entry \"%.*s\" left out: %s", 0, ZipLogName(session),
                     static_cast<int>(info.size_filename), name, fault);
      continue;
    }
    auto* node = new zipstorage_entry;
    node->session = session;
    node->name = QV_STRDUP(session, name, static_cast<DWORD>(info.size_filename));
    if (node->name == nullptr) {
      delete node;
      break;
    }
    node->flags = kZipEntryListed;
    std::string lower(node->name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    unz_file_pos position{};
    const auto first_of_name = firsts.find(lower);
    if (first_of_name != firsts.end()) {
      position = first_of_name->second;
      node->positioned = true;
    } else if (unzGetFilePos(zipReader, &position) == UNZ_OK) {
      firsts.emplace(std::move(lower), position);
      node->positioned = true;
    }
    node->directoryOffset = position.pos_in_zip_directory;
    node->directoryNumber = position.num_of_file;
    node->previous = last;
    if (last != nullptr) last->next = node; else first = node;
    last = node;
  } while (unzGoToNextFile(zipReader) == UNZ_OK);
  return first;
}

zipstorage_entry* zipstorage::FindEntry(char* path) {
  if (path == nullptr) return nullptr;
  // The first name holding a separator decides which one the archive uses.
  char style = '\0';
  for (const zipstorage_entry* e = entries; e != nullptr && style == '\0'; e = e->next) {
    if (e->name == nullptr) continue;
    if (std::strchr(e->name, '/') != nullptr) style = '/';
    else if (std::strchr(e->name, '\\') != nullptr) style = '\\';
  }
  if (style != '\0') {
    const char other = style == '/' ? '\\' : '/';
    for (char* p = path; *p != '\0'; ++p)
      if (*p == other) *p = style;
  }
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  const char* rest = path;
  if (rest[0] == '.' && separator(rest[1])) rest += 2;
  while (rest[0] == '.' && rest[1] == '.' && separator(rest[2])) rest += 3;
  for (zipstorage_entry* e = entries; e != nullptr; e = e->next)
    if (e->name != nullptr && strcasecmp(e->name, rest) == 0) return e;
  return nullptr;
}

int zipstorage::ReadEntry(zipstorage_entry* entry, int /*ignored*/, int reload) {
  if (entry == nullptr || entry->name == nullptr || zipReader == nullptr) return 2;
  unz_file_info info;
  char name[512];
  // The place in the directory the list recorded, when the record there
  // still bears the entry's name; else the first entry of its name, letter
  // case ignored (flag 2), looked up from the directory's start.
  unz_file_pos position{entry->directoryOffset, entry->directoryNumber};
  const bool there = entry->positioned && unzGoToFilePos(zipReader, &position) == UNZ_OK &&
                     unzGetCurrentFileInfo(zipReader, &info, name, sizeof name, nullptr, 0, nullptr, 0) == UNZ_OK &&
                     strcasecmp(name, entry->name) == 0;
  if (!there) {
    if (unzLocateFile(zipReader, entry->name, 2) != UNZ_OK) return 2;
    if (unzGetCurrentFileInfo(zipReader, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
      return 1;
  }
  if (entry->data != nullptr) {
    if (!reload) return 1;
    QV_FREE(session, entry->data);
  }
  entry->data = nullptr;
  entry->dataCursor = nullptr;
  entry->dataLength = 0;
  entry->allocatedSize = 0;
  entry->flags = static_cast<WORD>(entry->flags & ~kZipEntryLoaded);

  // Refused before anything is allocated or read: what the archive cannot
  // hold or the engine will not take.
  const std::uint64_t declared = info.uncompressed_size;
  const std::uint64_t packed = info.compressed_size;
  const char* refused = nullptr;
  if (info.flag & kEncryptedFlag) refused = "it is encrypted";
  else if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) refused = "its compression method is not read";
  else if (declared > kZipEntryReadLimit) refused = "its declared size is above the read limit";
  else if (packed > usedLength) refused = "its data is larger than the archive";
  else if (info.compression_method == 0 ? declared != packed : declared > packed * kDeflateMostRatio)
    refused = "its declared size is more than its data can hold";
  if (refused != nullptr) {
    TaskLogMessage("%s: Zip entry %s (%llu bytes declared) not read: %s", 0, ZipLogName(session),
                   entry->name, static_cast<unsigned long long>(declared), refused);
    return 1;
  }
  const auto size = static_cast<DWORD>(declared);
  BYTE* data = nullptr;
  if (size > 0) {
    data = static_cast<BYTE*>(QV_ALLOC(session, size, 1));
    if (data == nullptr) return 1;
  }
  if (unzOpenCurrentFile(zipReader) != UNZ_OK) {
    QV_FREE(session, data);
    TaskLogMessage("%s: Zip entry %s not read: its data cannot be opened", 0, ZipLogName(session),
                   entry->name);
    return 1;
  }
  const int got = size > 0 ? unzReadCurrentFile(zipReader, data, size) : 0;
  const int closed = unzCloseCurrentFile(zipReader);  // checks the CRC of a whole read
  if (got < 0 || static_cast<DWORD>(got) != size || closed != UNZ_OK) {
    QV_FREE(session, data);
    if (got < 0 || static_cast<DWORD>(got) != size)
      TaskLogMessage("%s: Zip entry %s not read: %d of %lu bytes read", 0, ZipLogName(session),
                     entry->name, got, static_cast<unsigned long>(size));
    else
      TaskLogMessage("%s: Zip entry %s not read: %s", 0, ZipLogName(session), entry->name,
                     closed == UNZ_CRCERROR ? "its CRC does not match" : "its data cannot be closed");
    return 1;
  }
  entry->data = data;
  entry->dataCursor = data;
  entry->dataLength = size;
  entry->allocatedSize = size;
  entry->flags = static_cast<WORD>(entry->flags | kZipEntryLoaded);
  return 0;
}

int zipstorage::CloseReader() {
  return zipReader != nullptr ? unzCloseCurrentFile(zipReader) : kZipParamError;
}

}  // namespace qv
