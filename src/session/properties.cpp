/*
 * Answers reads and writes of the session's named properties from a static table, and looks up
 * values in Key=value strings. The getters and setters find their row with FindPropertyRow and
 * then decide by its flags; a refused write is reported by raising an error text, not only by the
 * return value. Messages, text values and GetProperty results share the session's messageBuffer,
 * so a later call may overwrite an earlier result.
 */
#include <cstring>

#include "LSXLsiSession.h"
#include "core/errhook.h"
#include "core/optstring.h"
#include "platform/cset.h"
#include "platform/status.h"
#include "core/globals.h"
#include "session/property_table.h"

namespace qv {

// value slot 17: the number is computed, no text slot is used.
const lsxproperty_info kSessionProperties[] = {
    {"CompiledVersion", kPropertyNumber, 17, kPropCompiledVersion, 0, 0, 1, 0, 1},
    {"SystemDefinedFaces", kPropertyText, 0, kPropSystemDefinedFaces, kPropSystemDefinedFaces, 0, 1, 0, 1},
    {"Version", kPropertyNumber, 17, kPropVersion, 0, 0, 1, 0, 1},
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
};

namespace {

// Folds only the letters A to Z, by adding 32 ('V' 86 becomes 'v' 118); other bytes must be equal.
// The final test rejects prefixes: "Ver" against "Version" stops at the terminator and 's'.
bool SameNameNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// Builds the message in messageBuffer, so a pointer GetProperty returned earlier then shows this
// text.
void RaiseRefusal(LSXLsiSession* s, const char* format, const char* name) {
  FormatSessionMessage(s->messageBuffer, format, s->displayName, name);
  RaiseErrorText(s->messageBuffer);
}

constexpr const char* kReadOnlyText = "%s: Unable to set read-only property '%s'";
constexpr const char* kNoHandlerText = "%s: No handler enabled to set property '%s'";

}  // namespace

const lsxproperty_info* FindPropertyRow(const lsxproperty_info* table, const char* name) {
  if (table == nullptr || name == nullptr) return nullptr;
  for (int i = 0; i < kPropertyTableLimit && table[i].name != nullptr; ++i) {
    if (SameNameNoCase(table[i].name, name)) return &table[i];
  }
  return nullptr;
}

// An unknown or disabled property gives 0, the same as one without a number. CompiledVersion
// divides by 1000.0 to keep the fraction: 5730 gives 5.73.
double LSXLsiSession::GetPropertyNumber(const char* name) {
  const lsxproperty_info* row = FindPropertyRow(kSessionProperties, name);
  if (row == nullptr || !row->enabled) return 0;
  if (row->propertyId == kPropVersion) return kEngineVersion;
  if (row->propertyId == kPropCompiledVersion) return kCompiledVersionNumber / 1000.0;
  return 0;
}

// Returns 0 in every case, so a refusal shows only through the raised error. An unknown name
// raises nothing.
STATUS LSXLsiSession::SetPropertyNumber(const char* name, double /*value*/) {
  const lsxproperty_info* row = FindPropertyRow(kSessionProperties, name);
  if (row == nullptr) return 0;
  if (row->readOnly) {
    RaiseRefusal(this, kReadOnlyText, name);
  } else if (!row->enabled && row->setAction == 0) {
    RaiseRefusal(this, kNoHandlerText, name);
  }
  return 0;  // the session stores no number
}

WORD LSXLsiSession::GetPropertyText(const char* name, char* buffer, WORD max_length) {
  // Emptied before the lookup, so the caller has a valid empty text on each early return.
  if (buffer != nullptr) buffer[0] = '\0';
  const lsxproperty_info* row = FindPropertyRow(kSessionProperties, name);
  if (row == nullptr) return 0;
  char* slot = nullptr;
  switch (row->valueSlot) {
    case 0:
      messageBuffer[0] = '\0';
      messageWord = 0;
      slot = messageBuffer;
      break;
    case 1: slot = scratch1; break;
    case 2: slot = scratch2; break;
    case 3: slot = scratch3; break;
    // Number rows carry slot 17 and end here, with no text.
    default: return 0;
  }
  slot[0] = '\0';
  DWORD length = 0;
  DWORD bytes = 0;
  const CSETINFO* cset = globals != nullptr ? globals->platformCharset : CsetGetNative();
  if (CsetBytesForChars(cset, slot, CSET_NULTERM, &bytes) == NOERROR) {
    // The count includes the terminator, so 6 bytes mean a length of 5.
    length = bytes > 0 ? bytes - 1 : 0;
  } else {
    length = static_cast<DWORD>(std::strlen(slot));
  }
  // The terminator goes behind the text, so the caller's buffer needs max_length + 1 bytes.
  if (length > max_length) length = max_length;
  if (buffer == nullptr) return 0;
  std::memcpy(buffer, messageBuffer, length);
  buffer[length] = '\0';
  return static_cast<WORD>(length);
}

int LSXLsiSession::SetPropertyText(const char* name, const char* value, WORD /*reserved*/) {
  if (name == nullptr) return 0;
  if (value == nullptr) {
    // name is a property string of Key=value items.
    if (std::strchr(name, '=') == nullptr) return 0;
    for (const lsxproperty_info* row = kSessionProperties; row->name != nullptr; ++row) {
      if (row->setAction == 0) continue;
      FormatPropertyKey(scratch2, "%s=", row->name);
      GetOptionValue(name, scratch2, scratch1);
    }
    // Reports 1 for any string containing '=', whether or not one of its keys was found.
    return 1;
  }
  const lsxproperty_info* row = FindPropertyRow(kSessionProperties, name);
  if (row == nullptr) return 0;
  if (row->readOnly) {
    RaiseRefusal(this, kReadOnlyText, name);
    return 0;
  }
  if (row->enabled || row->setAction != 0) return 1;
  RaiseRefusal(this, kNoHandlerText, name);
  return 0;
}

// Returns a pointer into messageBuffer, valid until the buffer is next used, or null when the key
// is not found.
char* LSXLsiSession::GetProperty(const char* property_string, const char* name) {
  std::memset(messageBuffer, 0, 256);
  if (name == nullptr || name[0] == '\0') return nullptr;
  size_t n = std::strlen(name);
  // The limit bounds the key built below: 60 characters plus '=' and the terminator take 62 bytes.
  if (n > 60 || std::strchr(name, ' ') != nullptr) return nullptr;
  char key[kPropertyKeySize];
  FormatPropertyKey(key, "%s=", name);
  return GetOptionValue(property_string, key, messageBuffer) ? messageBuffer : nullptr;
}

}  // namespace qv
