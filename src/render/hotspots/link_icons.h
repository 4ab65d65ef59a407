// The icons of links: links to documents, views, databases and anchors,
// and broken links, and the twisties of sections. Each is a small GIF picture held as base64 text, with
// the names under which the link renderer refers to it: the file it is
// saved as, the content id of the MIME part that carries it, its
// alternative text and its path on a web server. The MIME writer supplies
// the parts of the first four kinds from the same texts.
#pragma once
#include "platform/types.h"

namespace qv {

// The kinds of links, in the order of the render context's four link-icon
// flags (XMLProperties::link_icons); a broken link has no flag.
enum class LinkKind : int { kDocument = 0, kView = 1, kDatabase = 2, kAnchor = 3, kBroken = 4 };
constexpr int kLinkIconFlags = 4;

struct LinkIcon {
  const char* file_name;    // "doclink.gif"
  const char* content_id;   // "_a_doclink" (no "cid:"), null for a broken link
  const char* alt_text;     // "doclink"
  const char* server_path;  // "/icons/doclink.gif"
  const char* base64;       // the GIF picture
  DWORD base64_length;
};

// The icon of a kind of link.
const LinkIcon& LinkIconOf(LinkKind kind);

// The twisty of a section: "collapse.gif" for an open one, "expand.gif" for
// a closed one (16 by 16 pixels; no content id).
const LinkIcon& SectionIconOf(bool expand);

// The link or section icon of that file name ("doclink.gif" ...), null for
// any other name: what a package that carries a page's icons stores.
const LinkIcon* IconNamed(const char* file_name);

}  // namespace qv
