// The static lookups of the chunk engine and the writers.
#include "chunk/lookup_tables.h"

#include <strings.h>

#include <array>
#include <cstring>
#include <utility>

namespace qv {

// IsAllowedScriptName stops at the first word that sorts after the name it tests, so a word added
// out of order can be missed. Byte order puts capitals first, which is why Infinity and NaN stand
// before abstract. The header's count fixes the array size: raise it with each added word. A count
// larger than the list would leave null entries at the end, and the lookup hands every entry it
// reaches to strcmp.
const char* const kScriptReservedWords[kScriptReservedWordCount] = {
    "Infinity", "NaN", "abstract", "arguments", "boolean", "break", "byte", "case", "catch",
    "char", "class", "const", "continue", "debugger", "default", "delete", "do", "double", "else",
    "enum", "eval", "export", "extends", "false", "final", "finally", "float", "for", "function",
    "goto", "if", "implements", "import", "in", "instanceof", "int", "interface", "let", "long",
    "native", "new", "null", "package", "private", "protected", "public", "return", "short",
    "static", "super", "switch", "synchronized", "this", "throw", "throws", "transient", "true",
    "try", "typeof", "var", "void", "volatile", "while", "with", "yield",
};

// Each extension is in lower case and without its dot; the lookup ignores case, so one spelling
// serves PDF and pdf alike. Digits sort before letters, hence m13, m14 and m3u come before man,
// and a shorter extension comes before a longer one that begins with it, as doc before docm. Of
// two rows with the same extension only the earlier is reached, so cdf gives application/x-cdf.
const MimeTypeRow kMimeTypeRows[kMimeTypeRowCount] = {
    {"acx", "application/internet-property-stream"}, {"ai", "application/postscript"},
    {"aif", "audio/x-aiff"}, {"aifc", "audio/x-aiff"}, {"aiff", "audio/x-aiff"},
    {"asf", "video/x-ms-asf"}, {"asr", "video/x-ms-asf"}, {"asx", "video/x-ms-asf"},
    {"au", "audio/basic"}, {"avi", "video/x-msvideo"}, {"axs", "application/olescript"},
    {"bas", "text/plain"}, {"bcpio", "application/x-bcpio"}, {"bin", "application/octet-stream"},
    {"bmp", "image/bmp"}, {"c", "text/plain"}, {"cat", "application/vnd.ms-pkiseccat"},
    {"cdf", "application/x-cdf"}, {"cdf", "application/x-netcdf"},
    {"cer", "application/x-x509-ca-cert"}, {"class", "application/octet-stream"},
    {"clp", "application/x-msclip"}, {"cmx", "image/x-cmx"}, {"cod", "image/cis-cod"},
    {"cpio", "application/x-cpio"}, {"crd", "application/x-mscardfile"},
    {"crl", "application/pkix-crl"}, {"crt", "application/x-x509-ca-cert"},
    {"csh", "application/x-csh"}, {"css", "text/css"}, {"dcr", "application/x-director"},
    {"der", "application/x-x509-ca-cert"}, {"dir", "application/x-director"},
    {"dll", "application/x-msdownload"}, {"dms", "application/octet-stream"},
    {"doc", "application/msword"}, {"docm", "application/vnd.ms-word.document.macroEnabled.12"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"dot", "application/msword"}, {"dotm", "application/vnd.ms-word.template.macroEnabled.12"},
    {"dotx", "application/vnd.openxmlformats-officedocument.wordprocessingml.template"},
    {"dvi", "application/x-dvi"}, {"dxr", "application/x-director"},
    {"eps", "application/postscript"}, {"etx", "text/x-setext"}, {"evy", "application/envoy"},
    {"exe", "application/octet-stream"}, {"fif", "application/fractals"},
    {"flr", "x-world/x-vrml"}, {"gif", "image/gif"}, {"gtar", "application/x-gtar"},
    {"gz", "application/x-gzip"}, {"h", "text/plain"}, {"hdf", "application/x-hdf"},
    {"hlp", "application/winhlp"}, {"hqx", "application/mac-binhex40"},
    {"hta", "application/hta"}, {"htc", "text/x-component"}, {"htm", "text/html"},
    {"html", "text/html"}, {"htt", "text/webviewhtml"}, {"ico", "image/x-icon"},
    {"ief", "image/ief"}, {"iii", "application/x-iphone"},
    {"ins", "application/x-internet-signup"}, {"isp", "application/x-internet-signup"},
    {"jfif", "image/pipeg"}, {"jpe", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"jpg", "image/jpeg"},
    {"js", "application/x-javascript"}, {"latex", "application/x-latex"},
    {"lha", "application/octet-stream"}, {"lsf", "video/x-la-asf"}, {"lsx", "video/x-la-asf"},
    {"lzh", "application/octet-stream"}, {"m13", "application/x-msmediaview"},
    {"m14", "application/x-msmediaview"}, {"m3u", "audio/x-mpegurl"},
    {"man", "application/x-troff-man"}, {"mdb", "application/x-msaccess"},
    {"me", "application/x-troff-me"}, {"mht", "message/rfc822"}, {"mhtml", "message/rfc822"},
    {"mid", "audio/mid"}, {"mny", "application/x-msmoney"}, {"mov", "video/quicktime"},
    {"movie", "video/x-sgi-movie"}, {"mp2", "video/mpeg"}, {"mp3", "audio/mpeg"},
    {"mpa", "video/mpeg"}, {"mpe", "video/mpeg"}, {"mpeg", "video/mpeg"}, {"mpg", "video/mpeg"},
    {"mpp", "application/vnd.ms-project"}, {"mpv2", "video/mpeg"},
    {"ms", "application/x-troff-ms"}, {"msg", "application/vnd.ms-outlook"},
    {"mvb", "application/x-msmediaview"}, {"nc", "application/x-netcdf"},
    {"nws", "message/rfc822"}, {"oda", "application/oda"},
    {"odb", "application/vnd.oasis.opendocument.database"},
    {"odc", "application/vnd.oasis.opendocument.chart"},
    {"odf", "application/vnd.oasis.opendocument.formula"},
    {"odg", "application/vnd.oasis.opendocument.graphics"},
    {"odi", "application/vnd.oasis.opendocument.image"},
    {"odm", "application/vnd.oasis.opendocument.text-master"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"otg", "application/vnd.oasis.opendocument.graphics-template"},
    {"oth", "application/vnd.oasis.opendocument.text-web"},
    {"otp", "application/vnd.oasis.opendocument.presentation-template"},
    {"ots", "application/vnd.oasis.opendocument.spreadsheet-template"},
    {"ott", "application/vnd.oasis.opendocument.text-template"},
    {"oxt", "application/vnd.openofficeorg.extension"}, {"p10", "application/pkcs10"},
    {"p12", "application/x-pkcs12"}, {"p7b", "application/x-pkcs7-certificates"},
    {"p7c", "application/x-pkcs7-mime"}, {"p7m", "application/x-pkcs7-mime"},
    {"p7r", "application/x-pkcs7-certreqresp"}, {"p7s", "application/x-pkcs7-signature"},
    {"pbm", "image/x-portable-bitmap"}, {"pdf", "application/pdf"},
    {"pfx", "application/x-pkcs12"}, {"pgm", "image/x-portable-graymap"},
    {"pko", "application/ynd.ms-pkipko"}, {"pma", "application/x-perfmon"},
    {"pmc", "application/x-perfmon"}, {"pml", "application/x-perfmon"},
    {"pmr", "application/x-perfmon"}, {"pmw", "application/x-perfmon"}, {"png", "image/png"},
    {"pnm", "image/x-portable-anymap"}, {"pot", "application/vnd.ms-powerpoint"},
    {"potm", "application/vnd.ms-powerpoint.template.macroEnabled.12"},
    {"potx", "application/vnd.openxmlformats-officedocument.presentationml.template"},
    {"ppam", "application/vnd.ms-powerpoint.addin.macroEnabled.12"},
    {"ppm", "image/x-portable-pixmap"}, {"pps", "application/vnd.ms-powerpoint"},
    {"ppsm", "application/vnd.ms-powerpoint.slideshow.macroEnabled.12"},
    {"ppsx", "application/vnd.openxmlformats-officedocument.presentationml.slideshow"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptm", "application/vnd.ms-powerpoint.presentation.macroEnabled.12"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"prf", "application/pics-rules"}, {"ps", "application/postscript"},
    {"pub", "application/x-mspublisher"}, {"qt", "video/quicktime"},
    {"ra", "audio/x-pn-realaudio"}, {"ram", "audio/x-pn-realaudio"},
    {"ras", "image/x-cmu-raster"}, {"rgb", "image/x-rgb"}, {"rmi", "audio/mid"},
    {"roff", "application/x-troff"}, {"rtf", "application/rtf"}, {"rtx", "text/richtext"},
    {"scd", "application/x-msschedule"}, {"sct", "text/scriptlet"},
    {"setpay", "application/set-payment-initiation"},
    {"setreg", "application/set-registration-initiation"}, {"sh", "application/x-sh"},
    {"shar", "application/x-shar"}, {"sit", "application/x-stuffit"}, {"snd", "audio/basic"},
    {"spc", "application/x-pkcs7-certificates"}, {"spl", "application/futuresplash"},
    {"src", "application/x-wais-source"}, {"sst", "application/vnd.ms-pkicertstore"},
    {"stl", "application/vnd.ms-pkistl"}, {"stm", "text/html"},
    {"sv4cpio", "application/x-sv4cpio"}, {"sv4crc", "application/x-sv4crc"},
    {"svg", "image/svg+xml"}, {"swf", "application/x-shockwave-flash"},
    {"t", "application/x-troff"}, {"tar", "application/x-tar"}, {"tcl", "application/x-tcl"},
    {"tex", "application/x-tex"}, {"texi", "application/x-texinfo"},
    {"texinfo", "application/x-texinfo"}, {"tgz", "application/x-compressed"},
    {"tif", "image/tiff"}, {"tiff", "image/tiff"}, {"tr", "application/x-troff"},
    {"trm", "application/x-msterminal"}, {"tsv", "text/tab-separated-values"},
    {"txt", "text/plain"}, {"uls", "text/iuls"}, {"ustar", "application/x-ustar"},
    {"vcf", "text/x-vcard"}, {"vrml", "x-world/x-vrml"}, {"wav", "audio/x-wav"},
    {"wcm", "application/vnd.ms-works"}, {"wdb", "application/vnd.ms-works"},
    {"wks", "application/vnd.ms-works"}, {"wmf", "application/x-msmetafile"},
    {"wps", "application/vnd.ms-works"}, {"wri", "application/x-mswrite"},
    {"wrl", "x-world/x-vrml"}, {"wrz", "x-world/x-vrml"}, {"xaf", "x-world/x-vrml"},
    {"xbm", "image/x-xbitmap"}, {"xla", "application/vnd.ms-excel"},
    {"xlam", "application/vnd.ms-excel.addin.macroEnabled.12"},
    {"xlc", "application/vnd.ms-excel"}, {"xlm", "application/vnd.ms-excel"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsb", "application/vnd.ms-excel.sheet.binary.macroEnabled.12"},
    {"xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xlt", "application/vnd.ms-excel"},
    {"xltm", "application/vnd.ms-excel.template.macroEnabled.12"},
    {"xltx", "application/vnd.openxmlformats-officedocument.spreadsheetml.template"},
    {"xlw", "application/vnd.ms-excel"}, {"xof", "x-world/x-vrml"}, {"xpm", "image/x-xpixmap"},
    {"xwd", "image/x-xwindowdump"}, {"z", "application/x-compress"}, {"zip", "application/zip"},
};

namespace {

// The property names of the target types that have them.
const char* const kTableNames[] = {
    "TableWidth", "RowDisplay", "RowCycleMilliseconds", "Transition", "CellBorderStyle",
    "CellBorderColor", "TableColorStyle", "TableColor", "TableBodyColor", "BorderStyle",
    "BorderColor", "BorderEffects", "BorderShadow", "BorderThicknessLeft", "BorderThicknessTop",
    "BorderThicknessRight", "BorderThicknessBottom", "R4Spacing", "TableName", "TableHTMLId",
    "TableHTMLClass", "TableHTMLStyle", "TableHTMLTitle", "TableHTMLOther", "TableHTMLName",
    "TabSide", "TabsEqual", "TabsIndent", "TabFont"};
// The position of a name is the value EnumValueIndex returns, so inserting or reordering entries
// changes the answer for every name behind the change. These lists are searched from front to back
// and need no sorting. The same name may have another index in another list: BorderColor is 0 here
// and 10 in the table list.
const char* const kSectionNames[] = {
    "BorderColor", "BorderStyle", "BorderInvisible", "ExpandEditing", "ExpandPreview",
    "ExpandPrinting", "ExpandReading", "Expanded", "PreviewOnly", "EditorsOnly",
    "TitleHiddenExpanded", "SectionHTMLId", "SectionHTMLClass", "SectionHTMLStyle",
    "SectionHTMLTitle", "SectionHTMLOther", "SectionHTMLName"};
// Eight names and nine empty entries: the row counts 17.
const char* const kGraphicNames[] = {
    "AltText", "Caption", "GraphicHTMLId", "GraphicHTMLClass", "GraphicHTMLStyle",
    "GraphicHTMLTitle", "GraphicHTMLOther", "GraphicHTMLName", nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
// Twelve names, so a name not found in this row gives 12. Width is index 10 here but 15 in the
// layer list, so an index means something only together with its row.
const char* const kHRNames[] = {
    "FitToWindow", "HRHTMLId", "HRHTMLClass", "HRHTMLStyle", "HRHTMLTitle", "HRHTMLOther",
    "HRHTMLName", "No3DShadow", "UseColor", "UseGradient", "Width", "Height"};
// Seventeen names, Top at index 0 and Height at 16; a miss gives 17.
const char* const kLayerNames[] = {
    "Top", "Left", "LayerHTMLId", "LayerHTMLClass", "LayerHTMLStyle", "LayerHTMLTitle",
    "LayerHTMLOther", "LayerHTMLName", "Scheme", "ZIndex", "BrowserLeftOffset",
    "BrowserRightOffset", "BackgroundImage", "BackgroundRepeat", "BackgroundColor", "Width",
    "Height"};

// One row of the lookup. The count is held apart from the list because it is also the not-found
// answer, and a row may have a count without having a list.
struct PropertyNameRow {
  // Number of entries in names, empty ones included. The valid indexes are 0 to count - 1.
  WORD count = 0;
  // Null for a row without a list, which must be tested before any entry is read. The array
  // pointed to is static, so the row owns nothing.
  const char* const* names = nullptr;
};

// Takes the array by reference so that N is deduced from its initializer; the count therefore
// follows the list when names are added or removed. A plain pointer parameter would lose the
// length.
template <std::size_t N>
constexpr PropertyNameRow Row(const char* const (&names)[N]) {
  // The braces refuse an implicit narrowing from size_t to WORD, hence the explicit cast.
  return {static_cast<WORD>(N), names};
}

// Rows 32 and 33 have counts but no names; every row not set has count 0.
constexpr PropertyNameRow BuildRow(WORD row) {
  // The case labels are row numbers. They equal the target-type code only up to 42: row 43 stands
  // for code 45 and row 44 for code 46.
  switch (row) {
    case kPropertyRowTable: return Row(kTableNames);
    case kPropertyRowSection: return Row(kSectionNames);
    case kPropertyRowGraphic: return Row(kGraphicNames);
    case kPropertyRowHR: return Row(kHRNames);
    case kPropertyRowLayer: return Row(kLayerNames);
    // With no list to search, EnumValueIndex answers 1 for this row whatever the name, and 8 for
    // row 33.
    case 32: return {1, nullptr};
    case 33: return {8, nullptr};
    // The empty braces use the member defaults, count 0 and a null list, so a lookup in such a row
    // gives 0.
    default: return {};
  }
}

template <std::size_t... I>
constexpr auto BuildRows(std::index_sequence<I...>) {
  return std::array<PropertyNameRow, sizeof...(I)>{BuildRow(static_cast<WORD>(I))...};
}
// Built at compile time, so the table is ready before any code runs and does not depend on the
// order in which static objects are initialized. Raising kPropertyNameRowCount adds rows with
// count 0 until BuildRow gets a case for them.
constexpr auto kPropertyNameRows = BuildRows(std::make_index_sequence<kPropertyNameRowCount>{});

}  // namespace

// Tests the name against the reserved words only, not whether it is otherwise a valid identifier;
// an empty name gives 1, as it sorts before the first word.
int IsAllowedScriptName(const char* name) {
  // Must come before the loop, since strcmp may not be given a null pointer.
  if (name == nullptr) return 0;
  for (const char* word : kScriptReservedWords) {
    // A negative result means the name sorts before the word. For "name" the results stay positive
    // up to long and turn negative at native, where the search ends with 1. "Class" already sorts
    // before Infinity, so it is allowed at the first comparison, while "class" is refused.
    const int order = std::strcmp(name, word);
    if (order == 0) return 0;
    if (order < 0) return 1;  // the words are sorted: no later one can match
  }
  // Reached when the name sorts after the last word, yield, as "zoom" does.
  return 1;
}

// Walks the sorted rows from the front. "report.PDF" is looked up as PDF and gives
// application/pdf; "archive.tar.gz" is looked up as gz, since only the last dot counts.
const char* GetMimeTypeForFile(const char* file_name) {
  // strrchr needs a real string, so null is answered first.
  if (file_name == nullptr) return kDefaultMimeType;
  const char* dot = std::strrchr(file_name, '.');
  // A dot at the very end leaves no extension, so "notes." is compared whole, as is a name without
  // a dot. A bare "pdf" therefore finds the pdf row.
  const char* extension = dot != nullptr && dot[1] != '\0' ? dot + 1 : file_name;
  for (const MimeTypeRow& row : kMimeTypeRows) {
    // The row comes first here, the reverse of the argument order in IsAllowedScriptName, so a
    // positive result is the one that means the row sorts after the extension. For "jpx" the rows
    // up to jpg compare lower and js compares higher, which ends the search with the default type.
    const int order = strcasecmp(row.extension, extension);
    if (order == 0) return row.type;
    if (order > 0) break;  // the rows are sorted: no later one can match
  }
  // Serves both the early stop and an extension that sorts after the last row, zip.
  return kDefaultMimeType;
}

// The result is an index only when it is below the row's count; an equal value means no match. In
// the section row "expanded" gives 7 and an unknown name gives 17.
WORD EnumValueIndex(WORD row, const char* name) {
  // Guards the array access below. The 0 returned here is also the index of the first name in a
  // row with a list, so a caller has to know that its row number is in range to tell the two
  // apart.
  if (row >= kPropertyNameRowCount) return 0;
  const PropertyNameRow& r = kPropertyNameRows[row];
  // The null list test keeps rows 32 and 33 out of the loop, which would otherwise read through a
  // null pointer because their counts are not 0.
  if (r.names == nullptr || name == nullptr || name[0] == '\0') return r.count;
  for (WORD i = 0; i < r.count; ++i) {
    // The graphic row ends in null entries, which strcasecmp may not be given. They still count:
    // "Caption" gives 1 there, but a miss gives 17, not 8.
    if (r.names[i] != nullptr && strcasecmp(r.names[i], name) == 0) return i;
  }
  return r.count;
}

}  // namespace qv
