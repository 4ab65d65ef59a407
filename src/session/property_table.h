// The property-row layout shared by the static property tables of the
// engine's classes, and the lookup over such a table.
#pragma once
#include "platform/types.h"

namespace qv {

constexpr WORD kPropertyNumber = 768;
constexpr WORD kPropertyText = 1280;
constexpr int kPropertyTableLimit = 999;  // a scan never goes beyond this many rows

// One row of a class's static, read-only property table. A null name ends
// the table.
struct lsxproperty_info {
  const char* name;
  WORD dataType;    // kPropertyNumber or kPropertyText
  WORD valueSlot;   // where the value is assembled (each table gives its meaning)
  WORD propertyId;
  WORD getAction;   // 0 = none
  WORD setAction;   // 0 = none
  DWORD readOnly;   // non-zero: setting is refused
  DWORD spare;      // carried in every row; nothing reads it
  DWORD enabled;    // non-zero: the property may be set without a set action;
                    // the session's getters skip rows where it is 0
};

// The first row whose name matches without regard to case, or null.
const lsxproperty_info* FindPropertyRow(const lsxproperty_info* table, const char* name);

// The session's own table.
extern const lsxproperty_info kSessionProperties[];

// Property ids of the session table.
constexpr WORD kPropSystemDefinedFaces = 1701;
constexpr WORD kPropVersion = 1702;
constexpr WORD kPropCompiledVersion = 1703;

// The compiled-version number that CompiledVersion reports divided by 1000.
constexpr long kCompiledVersionNumber = 5730;

}  // namespace qv
