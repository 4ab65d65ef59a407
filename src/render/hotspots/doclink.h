// The doclink renderer: a link to a document, a view, a database or an
// anchor inside a document, written as an anchor element whose content is
// the link's icon ("<a href=... title=... style=...><img ...></a>"), or
// whose content the caller writes (a hotspot's text).
//
// The link comes from the current record: a link record (0xFF91: an index
// into the note's $Links, resolved against the rendered note and then the
// item's own note), an exported link record (0xFF92: the link itself), or a
// link resource (0xFFF6, 0xFF71, 0xFF78, 0xFF5A) whose kind is a note link.
// Behind the link a record carries its display comment, server hint and
// anchor name, each read within the record. A link that does not resolve
// is a broken link (href "/").
//
// The href: "#" and the anchor name for an anchor of the rendered document;
// else "notes:/" and the link's path: "//" or the server hint ("/Mail1/"
// of "CN=Mail1/O=Org"; a hint that is no server name is left out), the
// replica id, "/", the view id, "/", the document id (16, 32 and 32
// hexadecimal digits), and "#" and the anchor name. Anchor names keep
// blanks as "%20"; every text from the note is escaped for its attribute.
// An EPUB page gets no href for a document outside the exported
// collection (its title and icon stay); no script URL is ever written.
//
// The icon: the MIME part "cid:_a_doclink" (and so on) in MIME output,
// which raises the matching link-icon flag of the render context; a data:
// URI when DataImages= allows its size (always for a broken link in MIME
// output, which has no part); a file saved once into the "icons" folder of
// the image directory when images go to disk; else the server's icon path.
#pragma once
#include "platform/types.h"
#include "render/hotspots/link_icons.h"
#include "session/xmlprops.h"

namespace qv {

// Renders the link at the current node. with_icon: write the icon and the
// closing "</a>"; otherwise the caller writes the link's content and its
// closing tag. anchor_link (may be null) becomes 1 when the link leads to
// an anchor of the rendered document. *written (may be null) becomes 1
// when an opening tag was written (with DisableDoclinks= everything of the
// anchor is taken back and only the icon stays). Leaves current_node where
// it is. more (may be null) adds the caller's attributes to the opening
// tag, behind the link's own and its style. Returns 0.
class StartTag;
class DoclinkTagAttributes {
 public:
  // to_anchor: the link leads to an anchor of the rendered document.
  virtual void Add(StartTag& tag, bool to_anchor) = 0;

 protected:
  ~DoclinkTagAttributes() = default;
};
STATUS ProcessXMLDoclink(XMLProperties* props, WORD datatype, WORD level, int with_icon,
                         int* anchor_link, int* written = nullptr,
                         DoclinkTagAttributes* more = nullptr);

// Whether a link resource record (0xFFF6, 0xFF71, 0xFF78, 0xFF5A) holds a
// note link.
bool IsNoteLinkResource(const RTRecordNode* node);

}  // namespace qv
