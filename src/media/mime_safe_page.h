// The HTML page of a message from outside, made safe for a web archive:
// the message's HTML part through the cleaner's safe profile.
#pragma once
#include <string>

#include "platform/types.h"

namespace qv {

class LSXLsiSession;

// The first text/html part of the MIME item, decoded, cleaned and put
// through the safe profile. When the profile removed anything, *page gets
// the cleaned page printed as UTF-8 (its meta elements naming UTF-8);
// when the page was safe as stored, or the item has no HTML part, *page
// stays empty and the stored part may go out as it is. A page the cleaner
// refuses (too large, nested too deep) returns its status: it cannot be
// shown safe, so it is not written at all.
STATUS SafeMimePage(LSXLsiSession* session, NOTEHANDLE note, const char* item_name, std::string* page);

}  // namespace qv
