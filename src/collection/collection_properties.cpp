// The collection's number properties and its link-data event.
#include <cmath>
#include <cstring>

#include "VexilCollection.h"
#include "core/errhook.h"
#include "core/status_codes.h"
#include "options/dbhelpers.h"
#include "platform/task.h"
#include "session/property_table.h"

namespace qv {

namespace {

constexpr WORD kCollPropCount = 2841;
constexpr WORD kCollPropMaxToAdd = 2842;
constexpr WORD kCollPropSkipInitial = 2843;
constexpr WORD kCollPropMaxDocs = 2844;
constexpr WORD kCollPropEntriesProcessed = 2845;
constexpr WORD kStatusReadOnlyProperty = 6411;

#define QV_COLL_ROW(name, id, read_only) \
  { name, kPropertyNumber, 0, id, 0, 0, read_only, 0, 1 }
const lsxproperty_info kCollectionProperties[] = {
    QV_COLL_ROW("Count", kCollPropCount, 1),
    QV_COLL_ROW("EntriesProcessed", kCollPropEntriesProcessed, 1),
    QV_COLL_ROW("MaxDocs", kCollPropMaxDocs, 0),
    QV_COLL_ROW("MaxToAdd", kCollPropMaxToAdd, 0),
    QV_COLL_ROW("SkipInitial", kCollPropSkipInitial, 0),
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
};
#undef QV_COLL_ROW

// Raises the message already formatted into the session's buffer and logs it.
void RaiseAndLog(LSXLsiSession* s) {
  RaiseErrorText(s->messageBuffer);
  TaskLogMessage("%s", 0, s->messageBuffer);
}

// The value of a hexadecimal digit, or -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Eight hexadecimal digits at text as a word; false when one is not a digit.
bool HexWord(const char* text, DWORD* word) {
  DWORD v = 0;
  for (int i = 0; i < 8; ++i) {
    const int d = HexDigit(text[i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<DWORD>(d);
  }
  *word = v;
  return true;
}

// The replica id a link's href names: 16 hexadecimal digits, 8 digits ":"
// 8 digits (the printed form), or the "__" and 16 digits of a database
// found by replica id ("__%08lX%08lX.nsf"); the high word comes first. Any
// other href gives zero.
TIMEDATE ReplicaIdOfHref(const char* href) {
  TIMEDATE id;
  if (href == nullptr) return id;
  const size_t n = std::strlen(href);
  const char* high = nullptr;
  const char* low = nullptr;
  if (n == 16) {
    high = href;
    low = href + 8;
  } else if (n == 17 && href[8] == ':') {
    high = href;
    low = href + 9;
  } else if (n >= 18 && href[0] == '_' && href[1] == '_') {
    high = href + 2;
    low = href + 10;
  }
  DWORD h = 0;
  DWORD l = 0;
  if (high == nullptr || !HexWord(high, &h) || !HexWord(low, &l)) return id;
  id.Innards[1] = h;
  id.Innards[0] = l;
  return id;
}

WORD TextLength(const char* text) {
  return text != nullptr ? static_cast<WORD>(strnlen(text, 0xFFFF)) : 0;
}

}  // namespace

double VexilCollection::GetPropertyNumber(const char* name) {
  const lsxproperty_info* row = FindPropertyRow(kCollectionProperties, name);
  if (row == nullptr) return 0;
  switch (row->propertyId) {
    case kCollPropCount: return Count;
    case kCollPropEntriesProcessed: return EntriesProcessed;
    case kCollPropMaxDocs: return MaxDocs;
    case kCollPropMaxToAdd: return MaxToAdd;
    case kCollPropSkipInitial: return SkipInitial;
    default: return 0;
  }
}

WORD VexilCollection::SetPropertyNumber(const char* name, double value) {
  const lsxproperty_info* row = FindPropertyRow(kCollectionProperties, name);
  if (row == nullptr) return 0;
  if (row->readOnly) {
    FormatSessionMessage(session->messageBuffer, "%s: Unable to set read-only property '%s'",
                         session->displayName, row->name);
    RaiseErrorText(session->messageBuffer);
    return kStatusReadOnlyProperty;
  }
  // Truncation toward zero to 32 bits, so -1 stands for unlimited. A value
  // that is no number or lies outside the 32-bit range has no such
  // conversion: it changes nothing.
  if (!std::isfinite(value) || value <= -2147483649.0 || value >= 4294967296.0) {
    FormatSessionMessage(session->messageBuffer,
                         "%s: Property '%s' takes a whole number from -1 to 4294967295, not %g",
                         session->displayName, row->name, value);
    RaiseErrorText(session->messageBuffer);
    return kStatusBadArgument;
  }
  const double whole = std::trunc(value);
  const DWORD number = whole < 0 ? static_cast<DWORD>(static_cast<long long>(whole))
                                 : static_cast<DWORD>(whole);
  switch (row->propertyId) {
    case kCollPropSkipInitial:
      SkipInitial = number;
      break;
    case kCollPropMaxDocs:
      MaxDocs = number;
      break;
    case kCollPropMaxToAdd:
      MaxToAdd = number;
      // Within 32 bits only, so never for an unlimited MaxToAdd.
      if (Count > 0 && static_cast<unsigned long long>(Count) + MaxToAdd <= 0xFFFFFFFFull) {
        if (Count >= MaxDocs) {
          FormatSessionMessage(session->messageBuffer,
                               "Collection already has %ld documents set in MaxDocs property",
                               static_cast<long>(MaxDocs));
          RaiseAndLog(session);
        } else if (Count + MaxToAdd >= MaxDocs) {
          MaxToAdd = MaxDocs - Count;
          FormatSessionMessage(session->messageBuffer,
                               "Adjusting MaxToAdd to %ld due to your MaxDocs limit of %ld",
                               static_cast<long>(MaxToAdd), static_cast<long>(MaxDocs));
          RaiseAndLog(session);
        }
      }
      break;
    default:
      break;
  }
  return 0;
}

void VexilCollection::RaiseQueryLinkData(const char* /*reserved*/, WORD /*reserved2*/, WORD kind,
                                         const char* href, const char* view_unid,
                                         const char* note_unid, const char* text1,
                                         const char* text2, const char* text3) {
  if (QueryLinkData == nullptr) return;
  const TIMEDATE replica = ReplicaIdOfHref(href);
  UNID view;
  UNID note;
  ParseUNIDText(&view, view_unid, 1, 1);
  ParseUNIDText(&note, note_unid, 1, 1);
  QueryLinkData(this, kind, href, TextLength(href), &replica, &view, &note, text1,
                TextLength(text1), text2, TextLength(text2), text3, TextLength(text3));
}

}  // namespace qv
