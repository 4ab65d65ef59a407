// The collection's number properties.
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

// These ids tie the rows of the property table to the switches of the getter and the setter, so a
// new property needs an id, a row and a case in each switch that serves it.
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

}  // namespace

// The table row turns the name into an id, and the id picks the member. An unknown name gives 0,
// which a caller cannot tell from a real zero. An unlimited MaxToAdd, set as -1, reads back as
// 4294967295.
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
  // An unknown name changes nothing and returns 0, the same as success.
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
  // A negative double has no defined conversion to an unsigned type, so it goes through long long
  // and wraps: -1 becomes 4294967295. -0.5 has already been truncated to zero and gives 0.
  const DWORD number = whole < 0 ? static_cast<DWORD>(static_cast<long long>(whole))
                                 : static_cast<DWORD>(whole);
  switch (row->propertyId) {
    case kCollPropSkipInitial:
      SkipInitial = number;
      break;
    case kCollPropMaxDocs:
      // MaxToAdd is not adjusted again here; AddNoteToCollection checks MaxDocs itself for each
      // note.
      MaxDocs = number;
      break;
    case kCollPropMaxToAdd:
      MaxToAdd = number;
      // Within 32 bits only, so never for an unlimited MaxToAdd.
      if (Count > 0 && static_cast<unsigned long long>(Count) + MaxToAdd <= 0xFFFFFFFFull) {
        // A full collection keeps the MaxToAdd just stored and only reports. Testing this first
        // also keeps the subtraction below from wrapping under zero.
        if (Count >= MaxDocs) {
          FormatSessionMessage(session->messageBuffer,
                               "Collection already has %ld documents set in MaxDocs property",
                               static_cast<long>(MaxDocs));
          RaiseAndLog(session);
        } else if (Count + MaxToAdd >= MaxDocs) {
          // With Count 80, MaxDocs 100 and MaxToAdd 50, the sum 130 passes the limit and MaxToAdd
          // becomes 20. An exact fit, MaxToAdd 20, keeps its value but is still reported.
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
  // An adjusted MaxToAdd counts as success too; the raised message is the only sign of it.
  return 0;
}


}  // namespace qv
