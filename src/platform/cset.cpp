// Character sets through ICU. Every Notes character-set id maps to an ICU
// converter; LMBCS is ICU's "LMBCS-1". Translation always passes through
// UTF-16: source -> UTF-16 -> target, so that the output can be cut after the
// last whole character that fits.
#include "platform/cset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ucol.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/status.h"

namespace qv {

namespace {

constexpr const char* kLmbcsName = "LMBCS-1";
constexpr DWORD kCsetMagic = 0x43534554;  // "CSET"

// Notes character-set ids and the ICU converter that implements each. Ids
// whose encoding ICU does not provide (T.61, ASN.1, EACC, CCCII, BASE64 ...)
// are absent and fail to load.
struct CsetName {
  WORD id;
  const char* icu;
};
constexpr CsetName kCsetNames[] = {
    {23, "EUC-JP"},         {26, "Big5"},          {27, "GBK"},
    {28, "Shift_JIS"},      {31, "US-ASCII"},      {32, "ISO-8859-1"},
    {33, "ISO-8859-2"},     {34, "ISO-8859-3"},    {35, "ISO-8859-4"},
    {36, "ISO-8859-5"},     {37, "ISO-8859-6"},    {38, "ISO-8859-7"},
    {39, "ISO-8859-8"},     {40, "ISO-8859-9"},    {64, "ibm-37"},
    {80, "windows-1250"},   {81, "windows-1251"},  {82, "windows-1252"},
    {85, "windows-1255"},   {144, "TIS-620"},      {160, "UTF-16LE"},
    {170, "UTF-7"},         {171, "UTF-8"},        {256, kLmbcsName},
    {257, "LMBCS-11"},      {3072, "ibm-856"},     {3276, "ISO-2022-JP"},
    {3277, "ISO-2022-JP"},  {3301, "EUC-JP"},      {3302, "EUC-TW"},
    {3303, "EUC-KR"},       {3304, "GB2312"},      {3306, "ibm-921"},
    {3307, "ibm-922"},      {3308, "KOI8-R"},      {3309, "ibm-720"},
    {3310, "windows-1258"}, {3311, "ISO-8859-10"}, {3356, "ISO-8859-8-I"},
    {3357, "ISO-8859-8"},   {3358, "ISCII,version=0"},
};

enum class Form { kSingleByte, kUtf8, kUtf16le, kMultiByte };

// What a set is, shared by every load of it (process-wide, immutable once made).
struct CsetData {
  WORD id = 0;
  std::string icu;
  Form form = Form::kMultiByte;
  int max_char = 1;
  bool stateful = false;  // shifting encodings: ICU measures every character
  std::array<bool, 256> lead{};
};

// Converters are not thread-safe: each thread keeps its own, by ICU name.
struct ConverterCache {
  std::map<std::string, UConverter*> open;
  ~ConverterCache() {
    for (auto& [name, conv] : open) ucnv_close(conv);
  }
  UConverter* Get(const std::string& name) {
    auto it = open.find(name);
    if (it != open.end()) {
      ucnv_reset(it->second);
      return it->second;
    }
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(name.c_str(), &err);
    if (U_FAILURE(err)) return nullptr;
    open.emplace(name, conv);
    return conv;
  }
};
thread_local ConverterCache t_converters;
thread_local std::vector<UChar> t_utf16;
thread_local std::vector<char> t_bytes;
thread_local std::vector<int32_t> t_offsets;

// Length of the character at p (avail bytes readable), by ICU. An invalid
// sequence counts the bytes ICU consumed for it, at least one.
int IcuCharLength(UConverter* conv, const BYTE* p, DWORD avail) {
  ucnv_reset(conv);
  UErrorCode err = U_ZERO_ERROR;
  const char* src = reinterpret_cast<const char*>(p);
  ucnv_getNextUChar(conv, &src, src + avail, &err);
  int n = static_cast<int>(src - reinterpret_cast<const char*>(p));
  return n < 1 ? 1 : n;
}

// Builds the lead-byte table by asking ICU how long a character starting with
// each byte is, with a few kinds of trail bytes behind it.
void ProbeLeadBytes(CsetData& d, UConverter* conv) {
  static constexpr BYTE kTrails[] = {0x80, 0x90, 0xA0, 0xA1, 0x41, 0x81};
  for (int b = 1; b < 256; ++b) {
    for (BYTE t : kTrails) {
      BYTE probe[8] = {static_cast<BYTE>(b), t, t, t, t, t, t, t};
      if (IcuCharLength(conv, probe, sizeof probe) > 1) {
        d.lead[b] = true;
        break;
      }
    }
  }
}

std::mutex g_registry_mutex;
std::map<WORD, std::unique_ptr<CsetData>>& Registry() {
  static std::map<WORD, std::unique_ptr<CsetData>> registry;
  return registry;
}

const CsetData* DataFor(WORD id) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  auto& reg = Registry();
  auto it = reg.find(id);
  if (it != reg.end()) return it->second.get();
  const char* icu = nullptr;
  for (const auto& n : kCsetNames)
    if (n.id == id) icu = n.icu;
  if (icu == nullptr) return nullptr;
  UErrorCode err = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(icu, &err);
  if (U_FAILURE(err)) return nullptr;
  auto d = std::make_unique<CsetData>();
  d->id = id;
  d->icu = icu;
  d->max_char = ucnv_getMaxCharSize(conv);
  if (std::strcmp(icu, "UTF-8") == 0) {
    d->form = Form::kUtf8;
  } else if (std::strcmp(icu, "UTF-16LE") == 0) {
    d->form = Form::kUtf16le;
  } else if (d->max_char == 1) {
    d->form = Form::kSingleByte;
  } else {
    d->form = Form::kMultiByte;
  }
  UConverterType type = ucnv_getType(conv);
  d->stateful = type == UCNV_ISO_2022 || type == UCNV_UTF7 || type == UCNV_IMAP_MAILBOX ||
                type == UCNV_HZ || type == UCNV_ISCII || type == UCNV_EBCDIC_STATEFUL;
  if (d->form != Form::kUtf16le) ProbeLeadBytes(*d, conv);
  ucnv_close(conv);
  const CsetData* out = d.get();
  reg.emplace(id, std::move(d));
  return out;
}

}  // namespace

struct CSETINFO {
  DWORD magic;
  const CsetData* data;
};

namespace {

const CsetData* Data(const CSETINFO* info) {
  if (info == nullptr || info->magic != kCsetMagic) return nullptr;
  return info->data;
}

const CsetData* NativeData() {
  static const CsetData* d = DataFor(CSET_LMBCS);
  return d;
}

// Bytes of the character at p within avail bytes. With no bound known
// (avail == CSET_NO_LIMIT) the look-ahead stops before the next NUL, so a
// NUL-terminated text is never read past its terminator.
DWORD CharLength(const CsetData& d, const BYTE* p, DWORD avail) {
  if (avail == 0) return 0;
  switch (d.form) {
    case Form::kSingleByte:
      return 1;
    case Form::kUtf16le: {
      if (avail < 2) return avail;
      if (avail == CSET_NO_LIMIT && p[1] == 0 && p[0] == 0) return 2;
      UChar u = static_cast<UChar>(p[0] | (p[1] << 8));
      if (U16_IS_LEAD(u) && avail >= 4) {
        UChar t = static_cast<UChar>(p[2] | (p[3] << 8));
        if (U16_IS_TRAIL(t)) return 4;
      }
      return 2;
    }
    case Form::kUtf8:
    case Form::kMultiByte:
      break;
  }
  if (p[0] == 0) return 1;
  if (!d.stateful && !d.lead[p[0]]) return 1;
  DWORD look = static_cast<DWORD>(std::max(d.max_char, 4) + 2);
  if (avail == CSET_NO_LIMIT) {
    DWORD n = 1;
    while (n < look && p[n] != 0) ++n;
    look = n;
  } else {
    look = std::min(look, avail);
  }
  UConverter* conv = t_converters.Get(d.icu);
  if (conv == nullptr) return 1;
  return static_cast<DWORD>(std::min<int>(IcuCharLength(conv, p, look), static_cast<int>(look)));
}

// A to-Unicode callback that enters "?" for every byte sequence that is not
// valid in the source encoding.
void ToUQuestionMark(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                     UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;
  *err = U_ZERO_ERROR;
  static const UChar q[] = {u'?'};
  ucnv_cbToUWriteUChars(args, q, 1, 0, err);
}

// Source bytes to UTF-16 in t_utf16. strict: an invalid sequence stops the
// conversion and reports failure (what came before it is kept).
bool ToUtf16(UConverter* conv, const void* in, DWORD in_len, bool strict, size_t* units) {
  t_utf16.resize(static_cast<size_t>(in_len) * 2 + 16);
  UErrorCode err = U_ZERO_ERROR;
  if (strict) {
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  } else {
    ucnv_setToUCallBack(conv, ToUQuestionMark, nullptr, nullptr, nullptr, &err);
  }
  const char* src = static_cast<const char*>(in);
  UChar* dst = t_utf16.data();
  ucnv_toUnicode(conv, &dst, dst + t_utf16.size(), &src, src + in_len, nullptr, true, &err);
  *units = static_cast<size_t>(dst - t_utf16.data());
  return U_SUCCESS(err);
}

// UTF-16 (t_utf16, units) to the target into out; cut after the last whole
// character that fits into cap bytes. Returns false when strict and a
// character cannot be mapped (the bytes before it are written).
bool FromUtf16(UConverter* conv, size_t units, bool strict, void* out, DWORD cap, DWORD* out_len) {
  UErrorCode err = U_ZERO_ERROR;
  if (strict) {
    ucnv_setFromUCallBack(conv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  } else {
    static const UChar q[] = {u'?'};
    ucnv_setSubstString(conv, q, 1, &err);
    err = U_ZERO_ERROR;
    ucnv_setFromUCallBack(conv, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
  }
  size_t room = static_cast<size_t>(UCNV_GET_MAX_BYTES_FOR_STRING(units, ucnv_getMaxCharSize(conv))) + 16;
  t_bytes.resize(room);
  t_offsets.resize(room);
  const UChar* src = t_utf16.data();
  char* dst = t_bytes.data();
  ucnv_fromUnicode(conv, &dst, dst + room, &src, src + units, t_offsets.data(), true, &err);
  bool ok = U_SUCCESS(err);
  size_t total = static_cast<size_t>(dst - t_bytes.data());
  size_t keep = total;
  if (keep > cap) {
    // Back up to the first byte of a character: a byte whose source
    // position differs from the byte before it.
    keep = cap;
    while (keep > 0 && t_offsets[keep] == t_offsets[keep - 1]) --keep;
    // A character beyond the 16-bit range that the target writes as two
    // pieces, one per half of its surrogate pair (LMBCS does), is kept or
    // cut whole: never its first half alone.
    const int32_t at = keep < total ? t_offsets[keep] : -1;
    if (at > 0 && U16_IS_TRAIL(t_utf16[static_cast<size_t>(at)]) &&
        U16_IS_LEAD(t_utf16[static_cast<size_t>(at) - 1])) {
      while (keep > 0 && t_offsets[keep - 1] == at - 1) --keep;
    }
  }
  if (keep > 0) std::memcpy(out, t_bytes.data(), keep);
  *out_len = static_cast<DWORD>(keep);
  return ok;
}

}  // namespace

STATUS CsetLoad(WORD cset_id, CSETINFO** info) {
  if (info == nullptr) return ERR_QV_BAD_ARGUMENT;
  *info = nullptr;
  const CsetData* d = DataFor(cset_id);
  if (d == nullptr) return ERR_QV_UNKNOWN_CSET;
  *info = new CSETINFO{kCsetMagic, d};
  return NOERROR;
}

STATUS CsetUnload(CSETINFO* info) {
  if (info == nullptr || info == CsetGetNative()) return NOERROR;
  if (info->magic != kCsetMagic) return ERR_QV_INVALID_HANDLE;
  info->magic = 0;
  delete info;
  return NOERROR;
}

const CSETINFO* CsetGetNative() {
  static const CSETINFO native{kCsetMagic, NativeData()};
  return &native;
}

WORD CsetGetId(const CSETINFO* info) {
  const CsetData* d = Data(info);
  return d == nullptr ? 0 : d->id;
}

STATUS CsetTranslate(const void* in, DWORD in_len, void* out, DWORD out_cap, WORD control,
                     const CSETINFO* info, DWORD* out_len) {
  DWORD written = 0;
  if (out_len != nullptr) *out_len = 0;
  const CsetData* d = Data(info);
  if (d == nullptr) return ERR_QV_INVALID_HANDLE;
  if ((in == nullptr && in_len > 0) || (out == nullptr && out_cap > 0)) return ERR_QV_BAD_ARGUMENT;
  const CsetData* native = NativeData();
  if (native == nullptr) return ERR_QV_UNKNOWN_CSET;

  const std::string* from_name = nullptr;
  const std::string* to_name = nullptr;
  bool strict = false;
  const void* src = in;
  DWORD src_len = in_len;
  UChar unit = 0;
  switch (control) {
    case CSET_TO_LMBCS:
      from_name = &d->icu;
      to_name = &native->icu;
      break;
    case CSET_FROM_LMBCS:
      from_name = &native->icu;
      to_name = &d->icu;
      break;
    case CSET_FROM_LMBCS_STRICT:
      from_name = &native->icu;
      to_name = &d->icu;
      strict = true;
      break;
    case CSET_FROM_UNICODE_UNIT:
      if (in_len < 2) return ERR_QV_BAD_ARGUMENT;
      std::memcpy(&unit, in, 2);
      to_name = &d->icu;
      strict = true;
      break;
    default:
      return ERR_QV_BAD_ARGUMENT;
  }
  if (in_len == 0) return NOERROR;

  size_t units = 0;
  if (from_name != nullptr) {
    UConverter* from = t_converters.Get(*from_name);
    if (from == nullptr) return ERR_QV_UNKNOWN_CSET;
    if (!ToUtf16(from, src, src_len, strict, &units)) {
      // Strict: translate what came before the invalid sequence, then fail.
      UConverter* to = t_converters.Get(*to_name);
      if (to != nullptr) FromUtf16(to, units, true, out, out_cap, &written);
      if (out_len != nullptr) *out_len = written;
      return ERR_QV_CSET_UNMAPPABLE;
    }
  } else {
    t_utf16.assign(1, unit);
    units = 1;
  }
  UConverter* to = t_converters.Get(*to_name);
  if (to == nullptr) return ERR_QV_UNKNOWN_CSET;
  bool ok = FromUtf16(to, units, strict, out, out_cap, &written);
  if (out_len != nullptr) *out_len = written;
  return ok ? NOERROR : ERR_QV_CSET_UNMAPPABLE;
}

STATUS CsetBytesForChars(const CSETINFO* info, const void* text, DWORD num_chars, DWORD* bytes,
                         DWORD max_bytes) {
  if (bytes != nullptr) *bytes = 0;
  const CsetData* d = Data(info);
  if (d == nullptr) return ERR_QV_INVALID_HANDLE;
  if (text == nullptr || bytes == nullptr) return ERR_QV_BAD_ARGUMENT;
  const BYTE* p = static_cast<const BYTE*>(text);
  DWORD pos = 0;
  // CSET_NULTERM asks for the whole text: no count of characters bounds the
  // walk (a text of more than 65,535 characters is counted to its NUL too).
  const bool whole = num_chars == CSET_NULTERM;
  for (DWORD n = 0; (whole || n < num_chars) && pos < max_bytes; ++n) {
    bool nul = d->form == Form::kUtf16le
                   ? (max_bytes - pos >= 2 && p[pos] == 0 && p[pos + 1] == 0)
                   : p[pos] == 0;
    DWORD avail = max_bytes == CSET_NO_LIMIT ? CSET_NO_LIMIT : max_bytes - pos;
    DWORD len = CharLength(*d, p + pos, avail);
    if (len == 0) break;
    pos += len;
    if (nul) break;
  }
  *bytes = pos;
  return NOERROR;
}

STATUS CsetCountChars(const CSETINFO* info, const void* text, DWORD byte_len, DWORD* chars) {
  if (chars != nullptr) *chars = 0;
  const CsetData* d = Data(info);
  if (d == nullptr) return ERR_QV_INVALID_HANDLE;
  if (text == nullptr || chars == nullptr) return ERR_QV_BAD_ARGUMENT;
  const BYTE* p = static_cast<const BYTE*>(text);
  const bool nulterm = byte_len == CSET_NULTERM;
  DWORD limit = nulterm ? CSET_NO_LIMIT : byte_len;
  DWORD pos = 0;
  DWORD count = 0;
  while (pos < limit) {
    if (nulterm) {
      bool nul = d->form == Form::kUtf16le ? (p[pos] == 0 && p[pos + 1] == 0) : p[pos] == 0;
      if (nul) break;
    }
    DWORD len = CharLength(*d, p + pos, nulterm ? CSET_NO_LIMIT : limit - pos);
    if (len == 0) break;
    pos += len;
    ++count;
  }
  *chars = count;
  return NOERROR;
}

DWORD CsetSingleByteRun(const CSETINFO* info, const void* text, DWORD length) {
  const CsetData* d = Data(info);
  if (d == nullptr || text == nullptr) return 0;
  switch (d->form) {
    case Form::kSingleByte:
      return length;
    case Form::kUtf16le:
      return 0;
    case Form::kUtf8:
    case Form::kMultiByte:
      break;
  }
  if (d->stateful) return 0;
  // CharLength's own test: a NUL or a byte that leads no longer character.
  const BYTE* p = static_cast<const BYTE*>(text);
  DWORD n = 0;
  while (n < length && (p[n] == 0 || !d->lead[p[n]])) ++n;
  return n;
}

bool CsetIsLeadByte(const CSETINFO* info, BYTE byte) {
  const CsetData* d = Data(info);
  if (d == nullptr) return false;
  if (d->form == Form::kUtf16le) return true;  // every character takes two bytes or more
  return d->lead[byte];
}

namespace {

// Root collators by strength, shared: ICU collators may be used from several
// threads at once for comparisons.
const UCollator* Collator(WORD flags) {
  static std::once_flag once;
  static UCollator* coll[4] = {nullptr, nullptr, nullptr, nullptr};
  std::call_once(once, [] {
    for (int f = 0; f < 4; ++f) {
      UErrorCode err = U_ZERO_ERROR;
      UCollator* c = ucol_open("", &err);
      if (U_FAILURE(err)) continue;
      const bool accent = (f & CSET_COMPARE_ACCENT) != 0;
      const bool cased = (f & CSET_COMPARE_CASE) != 0;
      ucol_setStrength(c, accent ? UCOL_SECONDARY : UCOL_PRIMARY);
      if (cased) ucol_setAttribute(c, UCOL_CASE_LEVEL, UCOL_ON, &err);
      coll[f] = c;
    }
  });
  return coll[flags & 3];
}

bool LmbcsToUtf16(const void* text, DWORD len, std::u16string* out) {
  out->clear();
  const CsetData* native = NativeData();
  if (native == nullptr) return false;
  UConverter* conv = t_converters.Get(native->icu);
  if (conv == nullptr) return false;
  size_t units = 0;
  ToUtf16(conv, text, len, false, &units);
  out->assign(reinterpret_cast<const char16_t*>(t_utf16.data()), units);
  return true;
}

}  // namespace

int CsetCompareText(const void* a, WORD a_len, const void* b, WORD b_len, WORD flags) {
  thread_local std::u16string ua, ub;
  if (!LmbcsToUtf16(a, a == nullptr ? 0 : a_len, &ua) ||
      !LmbcsToUtf16(b, b == nullptr ? 0 : b_len, &ub))
    return 0;
  const UCollator* c = Collator(flags);
  if (c == nullptr) return ua.compare(ub);
  UCollationResult r =
      ucol_strcoll(c, reinterpret_cast<const UChar*>(ua.data()), static_cast<int32_t>(ua.size()),
                   reinterpret_cast<const UChar*>(ub.data()), static_cast<int32_t>(ub.size()));
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

void CsetSortKey(const void* text, DWORD len, WORD flags, std::string* key) {
  key->clear();
  thread_local std::u16string u;
  if (!LmbcsToUtf16(text, text == nullptr ? 0 : len, &u)) return;
  const UCollator* c = Collator(flags);
  if (c == nullptr) {
    // Without a collator CsetCompareText compares code units: so do the keys
    // (each unit high byte first).
    for (char16_t unit : u) {
      key->push_back(static_cast<char>(unit >> 8));
      key->push_back(static_cast<char>(unit & 0xFF));
    }
    return;
  }
  const auto* units = reinterpret_cast<const UChar*>(u.data());
  const auto n = static_cast<int32_t>(u.size());
  key->resize(64 + u.size() * 4);
  for (;;) {
    int32_t need = ucol_getSortKey(c, units, n, reinterpret_cast<uint8_t*>(key->data()),
                                   static_cast<int32_t>(key->size()));
    if (need <= static_cast<int32_t>(key->size())) {
      key->resize(need > 0 ? static_cast<size_t>(need - 1) : 0);  // without the terminating 0
      return;
    }
    key->resize(static_cast<size_t>(need));
  }
}

int CsetCharTest(const CSETINFO* info, const void* text, WORD len, WORD test) {
  if (test != CSET_TEST_NONWORD || text == nullptr || len == 0) return 0;
  const CsetData* d = info == nullptr ? NativeData() : Data(info);
  if (d == nullptr) return 0;
  DWORD clen = CharLength(*d, static_cast<const BYTE*>(text), len);
  UConverter* conv = t_converters.Get(d->icu);
  if (conv == nullptr) return 0;
  size_t units = 0;
  ToUtf16(conv, text, clen, false, &units);
  if (units == 0) return 1;
  UChar32 c = 0;
  size_t i = 0;
  U16_NEXT(t_utf16.data(), i, units, c);
  const bool word = u_isalnum(c) || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                    (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
  return word ? 0 : 1;
}

DWORD CsetTranslateMode(WORD mode, const void* in, DWORD in_len, void* out, DWORD out_cap) {
  if (out == nullptr || out_cap == 0) return 0;
  const CsetData* native = NativeData();
  if (native == nullptr || (in == nullptr && in_len > 0)) {
    static_cast<char*>(out)[0] = 0;
    return 0;
  }
  DWORD written = 0;
  UConverter* lmbcs = t_converters.Get(native->icu);
  UConverter* utf8 = t_converters.Get("UTF-8");
  if (lmbcs == nullptr || utf8 == nullptr) return 0;
  size_t units = 0;
  switch (mode) {
    case CSET_MODE_NATIVE_TO_LMBCS:
      ToUtf16(utf8, in, in_len, false, &units);
      FromUtf16(lmbcs, units, false, out, out_cap, &written);
      break;
    case CSET_MODE_LMBCS_TO_NATIVE:
      ToUtf16(lmbcs, in, in_len, false, &units);
      FromUtf16(utf8, units, false, out, out_cap, &written);
      break;
    case CSET_MODE_LOWER: {
      ToUtf16(lmbcs, in, in_len, false, &units);
      std::vector<UChar> lower(units * 3 + 8);
      UErrorCode err = U_ZERO_ERROR;
      int32_t n = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), t_utf16.data(),
                               static_cast<int32_t>(units), "", &err);
      if (U_FAILURE(err)) n = 0;
      t_utf16.assign(lower.begin(), lower.begin() + n);
      FromUtf16(lmbcs, static_cast<size_t>(n), false, out, out_cap, &written);
      break;
    }
    default:
      static_cast<char*>(out)[0] = 0;
      return 0;
  }
  if (written < out_cap) static_cast<char*>(out)[written] = 0;
  return written;
}

}  // namespace qv
