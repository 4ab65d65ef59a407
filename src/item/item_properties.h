// The item's property table and the built-in texts of its style-string
// properties.
#pragma once
#include "platform/types.h"
#include "session/property_table.h"

namespace qv {

// Property ids of the item table.
constexpr WORD kItemPropAutoMergeText = 1801;
constexpr WORD kItemPropAutoSave = 1802;
constexpr WORD kItemPropContainerType = 1803;
constexpr WORD kItemPropFieldName = 1804;
constexpr WORD kItemPropFilePath = 1805;
constexpr WORD kItemPropHandle = 1808;
constexpr WORD kItemPropHighlightFont = 1809;
constexpr WORD kItemPropHyperlinkFont = 1810;
constexpr WORD kItemPropIsConnected = 1811;
constexpr WORD kItemPropModified = 1812;
constexpr WORD kItemPropNoteID = 1813;
constexpr WORD kItemPropPermanentPen = 1814;
constexpr WORD kItemPropPermanentPenFont = 1815;
constexpr WORD kItemPropServer = 1816;
constexpr WORD kItemPropURLFont = 1818;
constexpr WORD kItemPropDefaultTableWidth = 1819;
constexpr WORD kItemPropForceToWindow = 1820;
constexpr WORD kItemPropCacheRecords = 1821;
constexpr WORD kItemPropImportNativeImages = 1822;
constexpr WORD kItemPropImportExportFile = 1823;
constexpr WORD kItemPropActionHotspotFont = 1824;
constexpr WORD kItemPropWebQueryOpen = 1825;
constexpr WORD kItemPropWebQuerySave = 1826;
constexpr WORD kItemPropSuppressMessages = 1827;
constexpr WORD kItemPropCacheLinkMatching = 1828;
constexpr WORD kItemPropWindowTitle = 1829;
constexpr WORD kItemPropPopUpFont = 1831;
constexpr WORD kItemPropClientPreference = 1832;
constexpr WORD kItemPropAutoDecrypt = 1833;
constexpr WORD kItemPropHTMLHeadContent = 1834;

// The item table: 30 rows and the row with no name.
extern const lsxproperty_info kItemProperties[];

// Built-in texts: the defaults of the style strings and ImportExportFile.
// A property pointing at one of them never frees it.
extern const char kTextBlue[];
extern const char kTextBlueBold[];
extern const char kTextBlueUnderline[];
extern const char kTextDarkGreenUnderline[];
extern const char kTextDefaultCd[];
extern const char kTextHighlight[];
extern const char kTextRedBold[];
bool IsBuiltinPropertyText(const char* text);

constexpr WORD kTwipsPerInch = 1440;
constexpr WORD kDefaultTableWidthTwips = 6 * kTwipsPerInch;

}  // namespace qv
