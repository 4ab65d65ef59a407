// Formula handles, computations and results: the platform calls of the
// formula language.
#include "platform/formula_internal.h"
#include "platform/handles.h"
#include "platform/memory.h"

#include <cstring>
#include <mutex>
#include <new>

namespace qv {
namespace {

using formula::Program;

constexpr unsigned char kMagic[4] = {'Q', 'v', 'F', 'm'};

// Owned by its handle. LockCompiled hands out a pointer into bytes, so the string must not change
// once the handle exists.
struct CompiledFormula {
  std::string bytes;
};

struct Computation {
  Program program;
};

void ReleaseCompiled(void* object) { delete static_cast<CompiledFormula*>(object); }
void* LockCompiled(void* object) { return static_cast<CompiledFormula*>(object)->bytes.data(); }
void ReleaseComputation(void* object) { delete static_cast<Computation*>(object); }

// call_once lets several threads make the first call together. Computations get no lock function,
// as their contents are not handed out as bytes.
void RegisterKinds() {
  static std::once_flag once;
  std::call_once(once, [] {
    HandleRegisterKind(kHandleFormula, ReleaseCompiled, LockCompiled);
    HandleRegisterKind(kHandleCompute, ReleaseComputation);
  });
}

std::uint32_t Checksum(std::string_view s) {
  std::uint32_t h = 2166136261u;
  // Read as unsigned, so that a byte above 127 is not sign-extended into the xor. The
  // multiplication wraps modulo 2^32, as the checksum requires.
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// Reads byte by byte, low byte first, so p needs no alignment: 0x34 0x12 gives 0x1234.
WORD ReadWord(const unsigned char* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
DWORD ReadDword(const unsigned char* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
         (static_cast<DWORD>(p[3]) << 24);
}
void PutWord(std::string* s, WORD w) {
  s->push_back(static_cast<char>(w & 0xFF));
  s->push_back(static_cast<char>(w >> 8));
}
void PutDword(std::string* s, DWORD d) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>((d >> (8 * i)) & 0xFF));
}

// Checks the header of compiled bytes; available is the number of bytes the
// caller can vouch for (0: only the header's own length is known).
STATUS ReadHeader(const void* formula, std::size_t available, std::string_view* source) {
  if (formula == nullptr) return ERR_QV_BAD_ARGUMENT;
  const auto* p = static_cast<const unsigned char*>(formula);
  if (available != 0 && available < kFormulaHeaderSize) return ERR_QV_FORMULA_NOT_OURS;
  // Magic and version come before the length, which means nothing in bytes of another format.
  if (std::memcmp(p, kMagic, 4) != 0) return ERR_QV_FORMULA_NOT_OURS;
  if (ReadWord(p + 4) != kFormulaVersion) return ERR_QV_FORMULA_NOT_OURS;
  const std::size_t len = ReadWord(p + 8);
  // A source length of 10 needs 24 bytes, so 20 available ones are reported as corrupt. Surplus
  // bytes are allowed.
  if (available != 0 && kFormulaHeaderSize + len > available) return ERR_QV_CORRUPT;
  std::string_view src(reinterpret_cast<const char*>(p + kFormulaHeaderSize), len);
  // Reads the whole source, so it has to follow the length check.
  if (Checksum(src) != ReadDword(p + 10)) return ERR_QV_CORRUPT;
  *source = src;
  return NOERROR;
}

void Position(std::string_view text, std::size_t offset, WORD* line, WORD* column) {
  std::size_t l = 1, c = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++l;
      c = 1;
    } else {
      ++c;
    }
  }
  if (line) *line = static_cast<WORD>(std::min<std::size_t>(l, 0xFFFF));
  if (column) *column = static_cast<WORD>(std::min<std::size_t>(c, 0xFFFF));
}

// Copies bytes into a new memory handle. *handle is set only on success, and a block that cannot
// be locked is freed here because the caller never learns of it.
STATUS ToMemory(const std::string& bytes, bool terminate, DHANDLE* handle) {
  const std::size_t size = bytes.size() + (terminate ? 1 : 0);
  if (size > kMaxMemSize) return ERR_QV_TOO_LARGE;
  DHANDLE h = NULLHANDLE;
  // Empty bytes without a terminator still get a one-byte block, so the caller receives a real
  // handle.
  STATUS s = OSMemAlloc(MEM_SHARE, static_cast<DWORD>(size == 0 ? 1 : size), &h);
  if (s != NOERROR) return s;
  auto* p = static_cast<char*>(MemLock(h));
  if (!p) {
    MemFree(h);
    return ERR_QV_NO_MEMORY;
  }
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  if (terminate) p[bytes.size()] = '\0';
  MemUnlock(h);
  *handle = h;
  return NOERROR;
}

}  // namespace

STATUS FormulaCompile(const char* /*name*/, WORD /*name_length*/, const char* text, WORD text_length,
                      DHANDLE* formula, WORD* formula_length, STATUS* compile_error, WORD* error_line,
                      WORD* error_column, WORD* error_offset, WORD* error_length) {
  RegisterKinds();
  if (formula) *formula = NULLHANDLE;
  if (formula_length) *formula_length = 0;
  if (compile_error) *compile_error = NOERROR;
  if (error_line) *error_line = 0;
  if (error_column) *error_column = 0;
  if (error_offset) *error_offset = 0;
  if (error_length) *error_length = 0;
  if (formula == nullptr || (text == nullptr && text_length != 0)) return ERR_QV_BAD_ARGUMENT;
  const std::string_view source(text ? text : "", text_length);
  // Fills the error outputs from one place and returns the status, so that each failure can be
  // written as "return fail(...)".
  auto fail = [&](STATUS s, std::size_t offset, std::size_t length) {
    if (compile_error) *compile_error = s;
    if (error_offset) *error_offset = static_cast<WORD>(std::min<std::size_t>(offset, 0xFFFF));
    if (error_length) *error_length = static_cast<WORD>(std::min<std::size_t>(length, 0xFFFF));
    Position(source, offset, error_line, error_column);
    return s;
  };
  if (kFormulaHeaderSize + source.size() > kMaxMemSize) return fail(ERR_QV_TOO_LARGE, 0, 0);
  Program program;
  formula::ParseError err;
  // Running out of memory while parsing becomes a status here, as these calls report failures by
  // status.
  try {
    if (!formula::Parse(source, &program, &err)) return fail(err.status, err.offset, err.length);
  } catch (const std::bad_alloc&) {
    return fail(ERR_QV_NO_MEMORY, 0, 0);
  }
  auto* compiled = new (std::nothrow) CompiledFormula();
  if (!compiled) return fail(ERR_QV_NO_MEMORY, 0, 0);
  std::string& b = compiled->bytes;
  // The order of these appends is the header layout that ReadHeader reads by offset: 4 + 2 + 2 + 2
  // + 4 = 14 bytes, then the source.
  b.append(reinterpret_cast<const char*>(kMagic), 4);
  PutWord(&b, kFormulaVersion);
  PutWord(&b, program.flags);
  PutWord(&b, static_cast<WORD>(source.size()));
  PutDword(&b, Checksum(source));
  b.append(source);
  const WORD length = static_cast<WORD>(b.size());
  const DHANDLE h = HandleAlloc(kHandleFormula, compiled);
  if (h == NULLHANDLE) {
    // Without a handle nothing else owns the object.
    delete compiled;
    return fail(ERR_QV_NO_MEMORY, 0, 0);
  }
  *formula = h;
  if (formula_length) *formula_length = length;
  return NOERROR;
}

STATUS FormulaGetSize(const void* formula, WORD* size) {
  if (size) *size = 0;
  std::string_view src;
  // The checksum covers the whole source, so the caller's bytes must reach as far as the header's
  // length says.
  const STATUS s = ReadHeader(formula, 0, &src);
  if (s != NOERROR) return s;
  if (size) *size = static_cast<WORD>(kFormulaHeaderSize + src.size());
  return NOERROR;
}

STATUS FormulaToText(const void* formula, WORD formula_length, DHANDLE* text, WORD* text_length) {
  if (text) *text = NULLHANDLE;
  if (text_length) *text_length = 0;
  // A length of 0 has to be refused here, because ReadHeader would take it as "length not known"
  // and skip its bounds checks.
  if (text == nullptr || formula_length == 0) return ERR_QV_BAD_ARGUMENT;
  std::string_view src;
  const STATUS s = ReadHeader(formula, formula_length, &src);
  if (s != NOERROR) return s;
  const STATUS m = ToMemory(std::string(src), true, text);
  if (m != NOERROR) return m;
  if (text_length) *text_length = static_cast<WORD>(src.size());
  return NOERROR;
}

STATUS ComputeStart(WORD /*flags*/, const void* formula, DHANDLE* compute) {
  RegisterKinds();
  if (compute == nullptr) return ERR_QV_BAD_ARGUMENT;
  *compute = NULLHANDLE;
  std::string_view src;
  const STATUS s = ReadHeader(formula, 0, &src);
  if (s != NOERROR) return s;
  auto* c = new (std::nothrow) Computation();
  if (!c) return ERR_QV_NO_MEMORY;
  formula::ParseError err;
  bool ok = false;
  try {
    ok = formula::Parse(src, &c->program, &err);
  } catch (const std::bad_alloc&) {
    // ok is still false at this point, so the common path below deletes the computation and
    // returns this status.
    err.status = ERR_QV_NO_MEMORY;
  }
  if (!ok) {
    delete c;
    return err.status;
  }
  const DHANDLE h = HandleAlloc(kHandleCompute, c);
  if (h == NULLHANDLE) {
    delete c;
    return ERR_QV_NO_MEMORY;
  }
  *compute = h;
  return NOERROR;
}

STATUS ComputeStop(DHANDLE compute) {
  // The lookup by kind keeps a handle of another kind from being freed through this call.
  if (HandleLookup(compute, kHandleCompute) == nullptr) return ERR_QV_INVALID_HANDLE;
  return HandleFree(compute);
}

STATUS ComputeEvaluateSource(DHANDLE compute, const FormulaNoteSource* source, DHANDLE* result,
                             WORD* result_length, BOOL* matches) {
  if (result) *result = NULLHANDLE;
  if (result_length) *result_length = 0;
  if (matches) *matches = 0;
  if (result == nullptr) return ERR_QV_BAD_ARGUMENT;
  // c stays owned by the handle, so the computation must not be stopped before Run has returned.
  auto* c = static_cast<Computation*>(HandleLookup(compute, kHandleCompute));
  if (c == nullptr) return ERR_QV_INVALID_HANDLE;
  formula::Value value;
  bool match = false;
  std::string bytes;
  try {
    const STATUS s = formula::Run(c->program, source, &value, &match);
    if (s != NOERROR) return s;
    const STATUS z = formula::Serialize(value, &bytes);
    if (z != NOERROR) return z;
  } catch (const std::bad_alloc&) {
    return ERR_QV_NO_MEMORY;
  }
  const STATUS m = ToMemory(bytes, false, result);
  if (m != NOERROR) return m;
  // Length and match are written last, so after any error they keep the zeros set at the top.
  if (result_length) *result_length = static_cast<WORD>(bytes.size());
  if (matches) *matches = match ? 1 : 0;
  return NOERROR;
}

}  // namespace qv
