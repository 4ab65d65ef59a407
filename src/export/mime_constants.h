// Fixed texts of the MIME writer that stand for what is not known: the
// dummy Internet domain and the host part of a generated Message-ID when no
// domain is known, and the product's version title.
#pragma once
#include <cstdio>

#include "LSXLsiSession.h"
#include "platform/types.h"

namespace qv {

// Stands for an Internet domain not known yet (compared without regard to
// case): the session looks again for a real one when it holds this.
inline constexpr char kDummyInternetDomain[] = "unknown-domain.invalid";
// The host part of a generated Message-ID when neither an Internet domain
// nor a Notes domain is known: a host under the reserved ".invalid" domain,
// so the Message-ID stays a valid msg-id.
inline constexpr char kPlaceholderMessageIdHost[] = "message-id.invalid";
// The host part of the Message-ID of a journal envelope stored in place: it
// names the journal-report generator, under the reserved ".invalid" domain.
inline constexpr char kJournalReportMessageIdHost[] = "journal-report.invalid";

constexpr DWORD kVersionTitleSize = 256;

// The product version title: the display name, " Ver. " and the engine
// version with two decimals ("Quorvanta Delvane Ver. 5.73").
inline void ProductVersionTitle(char* out, DWORD size) {
  std::snprintf(out, size, "%s Ver. %.2f", kProductDisplayName, kEngineVersion);
}

}  // namespace qv
