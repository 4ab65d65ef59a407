// The link icons: GIF pictures drawn for this program (12 by 14 pixels, the
// broken link 21 by 21), four colours with a transparent background; and
// the two section twisties (16 by 16).
#include "render/hotspots/link_icons.h"

#include <cstring>

namespace qv {
namespace {

// doclink: 12x14 pixels.
constexpr char kDoclinkGif[] =
        "R0lGODlhDAAOAIEAAP///wAAAP///wBAoCH5BAEAAAAALAAAAAAMAA4AAAJfBAgQIECAABEm"
        "TJgQIECEEiUqDAgQoUSJChUCRChRosKEAREqTBhRYkCEEiVKlBgQocKECSUGRChRokSJAREq"
        "TJhQYkCEEiVKlBgQoUSJEiUGRJgwYcKEAQECBAgQIFAAOw==";
// viewlink: 12x14 pixels.
constexpr char kViewlinkGif[] =
        "R0lGODlhDAAOAIEAAP///wBAoP///wAAACH5BAEAAAAALAAAAAAMAA4AAAJfBAgQIECAABEm"
        "TJgwYUCEEiVKlBgQYcKECRMGRChx4kSJAREmTJgwYUCEEidOlBgQYcKECRMGRChx4kSJAREm"
        "TJgwYUCEEidOlBgQYcKECRMGBAgQIECAAAECBAgQIFAAOw==";
// dblink: 12x14 pixels.
constexpr char kDblinkGif[] =
        "R0lGODlhDAAOAIEAAP///wAAAOa+KAAAACH5BAEAAAAALAAAAAAMAA4AAAJfBAgQIECAAAEi"
        "TJgwIECAESVKVAgQYcKECRMGRChRokSJAREqTJgwYkCEEiVKlBgQocKECSMGRChRokSJAREq"
        "TJgwYkCEEiVKlBgQYMKECRMCBAgQIECAAAECBAgQIFAAOw==";
// anchorlink: 12x14 pixels.
constexpr char kAnchorlinkGif[] =
        "R0lGODlhDAAOAIEAAP///wBAoP///////yH5BAEAAAAALAAAAAAMAA4AAAJfBAgQIECAAAEC"
        "RBgQIECAABMmBAgQIECEAQECBAgQYUCAAAECRBgQIECEAREGRBgQYUCEAREGBJgQYcCEAAEi"
        "TJgwIECAABMmBAgQIECAAAECBAgQIECAAAECBAgQIFAAOw==";
// brokenlink: 21x21 pixels.
constexpr char kBrokenlinkGif[] =
        "R0lGODlhFQAVAIEAAP///4CAgP///8gAACH5BAEAAAAALAAAAAAVABUAAAL5BAgQIECAAAEC"
        "BAgQYMKECRMmTJgwYcKACCVKlChRokSJEhUCjDhRokSJEiVK1BgQocSJEiVKlChRo0KAESVO"
        "lChRokSNEgMilChxokSJEjVKVAgwokSJEyVK1ChRYkCEEiVKnChRo0SJCgFGlChR4kSNEiVK"
        "DIhQokSJEjdKlChRIcCIEiVKnKhRokSJARFKlChxokSNEiUqBBhRosSJEiVqlCgxIEKJEidK"
        "lChRo0SFACNKnChRokSJGiUGRChxokSJEiVK1KgQYMSJEiVKlChRosaACCVKlChRokSJEhUC"
        "TJgwYcKECRMmTBgQIECAAAECBAgQIEAUADs=";

// collapse: 16x16 pixels, a triangle pointing down (an open section).
constexpr char kCollapseGif[] =
        "R0lGODlhEAAQAIEAAP///wBAoAAAAAAAACH5BAEAAAAALAAAAAAQABAAQAgtAAEIHEiwoEEAARImPMiw"
        "ocOHEBVKDPBQIcSLGDMOnDiRIUeKDSViBKmxJMGAADs=";
// expand: 16x16 pixels, a triangle pointing right (a closed section).
constexpr char kExpandGif[] =
        "R0lGODlhEAAQAIEAAP///wBAoAAAAAAAACH5BAEAAAAALAAAAAAQABAAQAgwAAEIHEiwoMEACBMGMDgQ"
        "IUOGCx9KnNhQIUWLFDNqhLgRQEKNCh1KDHkxYseTDwMCADs=";

// Works at compile time, which std::strlen does not promise, so the tables below can be constexpr
// with their lengths filled in. The terminator is not counted.
constexpr DWORD Length(const char* text) {
  DWORD n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// The rows stand in the order of LinkKind, because LinkIconOf uses the enum value as the index:
// kAnchor is 3 and finds textlink.gif in the fourth row. A new kind needs its row at the same
// position, and the range check in LinkIconOf ends at kBroken.
constexpr LinkIcon kIcons[] = {
    {"doclink.gif", "_a_doclink", "doclink", "/icons/doclink.gif", kDoclinkGif,
     Length(kDoclinkGif)},
    {"viewlink.gif", "_a_viewlink", "view link", "/icons/viewlink.gif", kViewlinkGif,
     Length(kViewlinkGif)},
    {"dblink.gif", "_a_dblink", "database link", "/icons/dblink.gif", kDblinkGif,
     Length(kDblinkGif)},
    {"textlink.gif", "_an_anchorlink", "anchor link", "/icons/textlink.gif", kAnchorlinkGif,
     Length(kAnchorlinkGif)},
    {"brokenlink.gif", nullptr, "Broken link", "/icons/actn116.gif", kBrokenlinkGif,
     Length(kBrokenlinkGif)},
};

// Row 0 is the open section and row 1 the closed one; SectionIconOf picks by that position, so the
// two must not change places.
constexpr LinkIcon kSectionIcons[] = {
    {"collapse.gif", nullptr, "collapse", "/icons/collapse.gif", kCollapseGif, Length(kCollapseGif)},
    {"expand.gif", nullptr, "expand", "/icons/expand.gif", kExpandGif, Length(kExpandGif)},
};

}  // namespace

const LinkIcon& SectionIconOf(bool expand) { return kSectionIcons[expand ? 1 : 0]; }

// The match is exact and minds case: "Doclink.gif" finds nothing. The result points into a
// constant table, so it stays valid for the whole run and the caller must not free it.
const LinkIcon* IconNamed(const char* file_name) {
  if (file_name == nullptr) return nullptr;
  for (const LinkIcon& icon : kIcons)
    if (std::strcmp(icon.file_name, file_name) == 0) return &icon;
  // The file names differ across both tables, so the order of the two searches does not affect the
  // result. A name added to both would always find the link icon.
  for (const LinkIcon& icon : kSectionIcons)
    if (std::strcmp(icon.file_name, file_name) == 0) return &icon;
  return nullptr;
}

// Gives a usable icon for any value, since a reference cannot be null: a number cast to LinkKind
// that lies outside 0 to 4, such as -1 or 7, gets the broken-link icon.
const LinkIcon& LinkIconOf(LinkKind kind) {
  // The signed int lets the check below catch negative values before they index the table.
  const int k = static_cast<int>(kind);
  return kIcons[k >= 0 && k <= static_cast<int>(LinkKind::kBroken) ? k
                                                                     : static_cast<int>(LinkKind::kBroken)];
}

}  // namespace qv
