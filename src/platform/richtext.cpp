// Reading CD files: a data-type word, then rich-text records in stored form.
#include "platform/richtext.h"

#include "platform/status.h"

#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {
namespace {

constexpr WORD kTypeCompositeWord = 1;  // rich text

WORD ReadWord(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
DWORD ReadDword(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
         (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}

bool ReadFile(const char* path, std::vector<BYTE>* bytes) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (f == nullptr) return false;
  BYTE buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes->insert(bytes->end(), buf, buf + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace

STATUS RichTextFromText(const char* path, RichTextRecordStep step, void* context,
                        DWORD /*reserved*/) {
  if (path == nullptr || step == nullptr) return ERR_QV_BAD_ARGUMENT;
  std::vector<BYTE> file;
  if (!ReadFile(path, &file)) return ERR_NOEXIST;
  if (file.size() < 2 || ReadWord(file.data()) != kTypeCompositeWord) return ERR_QV_CORRUPT;

  std::size_t pos = 2;
  while (pos + 2 <= file.size()) {
    const BYTE* rec = file.data() + pos;
    std::size_t left = file.size() - pos;
    WORD w = ReadWord(rec);
    // A zero word ends the records (trailing padding), when only zero bytes follow.
    if (w == 0) {
      for (std::size_t i = pos; i < file.size(); ++i)
        if (file[i] != 0) return ERR_QV_CORRUPT;
      break;
    }
    WORD signature;
    DWORD length;
    DWORD header;
    switch (w >> 8) {
      case 0x00:  // long header: the signature word, then a DWORD length
        if (left < 6) return ERR_QV_CORRUPT;
        signature = w;
        length = ReadDword(rec + 2);
        header = 6;
        break;
      case 0xFF:  // word header: the signature word, then a WORD length
        if (left < 4) return ERR_QV_CORRUPT;
        signature = w;
        length = ReadWord(rec + 2);
        header = 4;
        break;
      default:  // byte header: signature in the low byte, length in the high
        signature = static_cast<WORD>(w & 0xFF);
        length = w >> 8;
        header = 2;
        break;
    }
    // Every record holds its header and lies within the file.
    if (length < header || length > left) return ERR_QV_CORRUPT;
    STATUS s = step(rec, signature, length, context);
    if (s != NOERROR) return s;
    pos += length + (length & 1);
  }
  return NOERROR;
}

}  // namespace qv
