// The link event: a host that asked for it (RaiseLinkEvent=, with a
// QueryLinkData handler on the chunk) decides the href of each URL link or
// link to a document, view or database the renderer writes. The handler
// answers on the chunk: the answer kind in its event write position, and
// the database, view, document and href texts in its event return strings
// 1 to 4 (VexilRTChunk::SetEventRetString). A handler that sets no answer
// kind leaves the link without an href of its own (its text still renders).
#pragma once
#include <cstddef>

#include "platform/types.h"
#include "session/xmlprops.h"

namespace qv {

// The link kinds the event is raised with.
constexpr WORD kLinkEventDoclink = 0;
constexpr WORD kLinkEventUrl = 2;

// Answer kinds: 0 the host's database, view and document texts make a
// server URL; 2 and 4 the host's href text stands as the href.
constexpr WORD kLinkAnswerServerPath = 0;
constexpr WORD kLinkAnswerHref = 2;
constexpr WORD kLinkAnswerHrefToo = 4;

struct LinkAnswer {
  WORD kind = 0;
  const char* database = nullptr;  // the chunk's texts (null: not set);
  const char* view = nullptr;      // valid until the chunk's next event
  const char* document = nullptr;
  const char* href = nullptr;
};

// Whether the render raises the link event for links of this kind: the
// option names the kind and the render's bound collection, else its chunk,
// has a handler that listens.
bool LinkEventOn(const XMLProperties* props, WORD link_kind);

// Raises the link event with the link's texts (each may be null) and reads
// the host's answer. On the bound collection: its answer code and texts as
// the host left them (the database text doubles as the href). On the
// chunk: the answer strings 1 to 4 are emptied and the event write position
// marked before the handler runs, and the write position is given back
// afterwards; false when the host set no answer kind (the link gets no
// href).
bool RaiseLinkEvent(XMLProperties* props, WORD link_kind, const char* database,
                    const char* view, const char* document, const char* server_hint,
                    const char* comment, const char* anchor, LinkAnswer* answer);

// The names event of a file the render writes beside the page (a picture or
// an attached file): QueryExportNames of the bound collection, else of the
// chunk, with the kind text, the planned path and its URL. A path or URL
// the host returns replaces the planned one. A returned text of
// kHostNameLimit bytes or more (or one that does not fit path or url) is
// refused whole (kTooLong, path and url as planned): the caller logs it and
// writes no file rather than one under a cut name.
enum class NamesAnswer { kNone, kTaken, kTooLong };
constexpr std::size_t kHostNameLimit = 512;
NamesAnswer RaiseNamesEvent(XMLProperties* props, const char* kind, char* path,
                            std::size_t path_size, char* url, std::size_t url_size);

}  // namespace qv
