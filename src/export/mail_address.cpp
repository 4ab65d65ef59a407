// Notes names, groups and Internet addresses made into address entries:
// the entry rule, the name cache, person and group look-ups in the
// directory, the walk over an address item, and the single-name helpers.
#include "export/mail_address.h"

#include <cstdint>
#include <cstring>

#include "core/globals.h"
#include "core/optstring.h"
#include "export/mail_text.h"
#include "options/text.h"
#include "platform/cset.h"
#include "platform/directory.h"
#include "platform/env.h"
#include "platform/handles.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/timedate.h"

namespace qv {
namespace {

constexpr WORD kAddressLimit = 256;       // an address or name, its NUL included
constexpr WORD kEntrySpare = 15;          // room an entry needs beyond its text
constexpr WORD kWalkSpare = 10;           // room the item walk needs to read on
constexpr WORD kMemberRoom = 64;          // room below which members are not written
constexpr WORD kFormLimit = 8;            // "Person", "Group": 7 characters kept
constexpr DWORD kNameCacheAddresses = kNameCacheSlots * kNameCacheSlotSize;
constexpr char kUsers[] = "$Users";
constexpr char kExpanded[] = ", Expanded: ";

// Items a look-up asks for, in this order.
constexpr WORD kItemForm = 0;
constexpr WORD kItemInternetAddress = 1;
constexpr WORD kItemMembers = 2;
constexpr WORD kItemRevisions = 3;
constexpr WORD kItemListName = 4;
const char* const kGroupItems[] = {"Form", "InternetAddress", "Members", "$Revisions", "ListName"};
const char* const kPersonItems[] = {"Form", "InternetAddress"};

// The switches of one call, handed down unchanged to group members.
struct Switches {
  LSXLsiSession* session;
  const char* server;
  const char* nameSpace;
  int group;
  int noSeparator;
  int display;
  int header;
  const char* label;
  const TIMEDATE* sentDate;
  FILE* stream;
  const char* newline;
};

// What one expansion remembers: the groups it opened (by a hash of their
// name), its depth, and which of its limits it has logged.
struct Expansion {
  int depth = 0;
  int opened = 0;
  std::uint64_t groups[kGroupsPerExpansion];
  bool depthLogged = false;
  bool groupsLogged = false;
  bool listLogged = false;
};

// A locked look-up result, released on every way out.
struct Lookup {
  DHANDLE handle = NULLHANDLE;
  const void* result = nullptr;
  const void* match = nullptr;
  Lookup() = default;
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;
  ~Lookup() { Release(); }
  void Release() {
    if (handle == NULLHANDLE) return;
    MemUnlock(handle);
    MemFree(handle);
    handle = NULLHANDLE;
    result = match = nullptr;
  }
};

bool IsSet(const int* flag) { return flag != nullptr && *flag != 0; }
void SetFlag(int* flag) {
  if (flag != nullptr) *flag = 1;
}

// Copies text into out (size bytes), cut to size - 1 bytes.
void CopyCut(char* out, const char* text, size_t size) {
  const size_t n = strnlen(text, size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// True when the text holds an "@" with a "." somewhere after it.
bool AtThenDot(const char* text) {
  const char* at = std::strchr(text, '@');
  return at != nullptr && std::strchr(at, '.') != nullptr;
}

std::uint64_t NameHash(const char* text) {
  std::uint64_t h = 1469598103934665603ull;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    const unsigned char c = (*p >= 'A' && *p <= 'Z') ? static_cast<unsigned char>(*p + 32) : *p;
    h = (h ^ c) * 1099511628211ull;
  }
  return h;
}

// ---- The name cache ---------------------------------------------------------

char* CacheName(SessionGlobals* g, int i) { return g->nameArea + i * kNameCacheSlotSize; }
char* CacheAddress(SessionGlobals* g, int i) {
  return g->nameArea + kNameCacheAddresses + i * kNameCacheSlotSize;
}

SessionGlobals* CacheOf(LSXLsiSession* session) {
  SessionGlobals* g = session != nullptr ? session->globals : nullptr;
  return g != nullptr && g->nameArea != nullptr ? g : nullptr;
}

// The slot whose name equals one of the names (null names are skipped), or -1.
int CacheFind(LSXLsiSession* session, const char* name, const char* other) {
  SessionGlobals* g = CacheOf(session);
  if (g == nullptr) return -1;
  const int count = g->nameCount < kNameCacheSlots ? g->nameCount : kNameCacheSlots;
  for (int i = 0; i < count; ++i) {
    if (EqualsNoCase(CacheName(g, i), name)) return i;
    if (other != nullptr && EqualsNoCase(CacheName(g, i), other)) return i;
  }
  return -1;
}

// Keeps the pair unless the cache is full, the name or the address is
// cached already, the address is the name itself, or either would not fit
// a slot whole.
void CacheAdd(LSXLsiSession* session, const char* name, const char* address) {
  SessionGlobals* g = CacheOf(session);
  if (g == nullptr || g->nameCount >= kNameCacheSlots) return;
  if (std::strlen(name) >= kNameCacheSlotSize || std::strlen(address) >= kNameCacheSlotSize) return;
  if (name[0] == '\0' || address[0] == '\0' || EqualsNoCase(name, address)) return;
  if (CacheFind(session, name, address) >= 0) return;
  const int i = g->nameCount;
  std::memset(CacheName(g, i), 0, kNameCacheSlotSize);
  std::memset(CacheAddress(g, i), 0, kNameCacheSlotSize);
  std::memcpy(CacheName(g, i), name, std::strlen(name));
  std::memcpy(CacheAddress(g, i), address, std::strlen(address));
  ++g->nameCount;
}

// Appends ",address" to the collected-address list when it fits whole; an
// address that does not is left out, logged once per expansion.
void CollectAddress(LSXLsiSession* session, Expansion& ex, const char* address) {
  SessionGlobals* g = session != nullptr ? session->globals : nullptr;
  if (g == nullptr || g->nameTextArea == nullptr || address[0] == '\0') return;
  char* list = g->nameTextArea;
  const size_t used = strnlen(list, kNameTextAreaSize);
  const size_t n = std::strlen(address);
  if (used + 1 + n + 1 > kNameTextAreaSize) {
    if (!ex.listLogged)
      TaskLogMessage("%s: The collected-address list is full: %s is left out of it", 0,
                     session->displayName, address);
    ex.listLogged = true;
    return;
  }
  list[used] = ',';
  std::memcpy(list + used + 1, address, n + 1);
}

// ---- The entry rule ---------------------------------------------------------

// Writes address (LMBCS) as one entry at out (capacity bytes, NUL
// included): the plain form (a separator, or none) or the labelled form
// ("label: ", in header mode the expansion name and the line end).
// Returns the entry's length.
DWORD PutEntry(const Switches& sw, char* out, DWORD capacity, const char* address,
               const char* expansion, const int* first_done) {
  if (capacity == 0) return 0;
  out[0] = '\0';
  const bool done = IsSet(first_done);
  const bool plain = sw.label == nullptr || (sw.header == 0 && done);
  DWORD n = 0;
  if (plain) {
    if (sw.noSeparator == 0) AppendWhole(out, &n, capacity, done ? "," : " ");
  } else {
    AppendWhole(out, &n, capacity, sw.label);
    AppendWhole(out, &n, capacity, ": ");
  }
  // The labelled form keeps three bytes for what follows the address.
  DWORD room = capacity - n;
  if (!plain) room = room > 3 ? room - 3 : 1;
  n += HeaderSafeUtf8(sw.session, address, out + n, room);
  if (!plain && sw.header != 0) {
    if (expansion != nullptr) {
      AppendCut(out, &n, capacity, kExpanded);
      AppendCut(out, &n, capacity, expansion);
      const char* domain = sw.session != nullptr && sw.session->globals != nullptr
                               ? sw.session->globals->internetDomain
                               : "";
      if (std::strchr(expansion, '@') == nullptr && domain[0] != '\0') {
        AppendCut(out, &n, capacity, "@");
        AppendCut(out, &n, capacity, domain);
      }
    }
    AppendWhole(out, &n, capacity, sw.newline);
  }
  return n;
}

// The output written to the stream and emptied.
void Flush(const Switches& sw, char* out) {
  if (sw.stream == nullptr || out[0] == '\0') return;
  std::fputs(out, sw.stream);
  out[0] = '\0';
}

// Writes address again from the start of out after the capacity test;
// sets first_done. false (nothing written) when it does not fit.
bool Rewrite(const Switches& sw, char* out, WORD capacity, char* address, const char* expansion,
             int* first_done) {
  if (sw.header != 0 || sw.display != 0) FormatAddress(address, sw.display);
  if (capacity < std::strlen(address) + kEntrySpare) return false;
  PutEntry(sw, out, capacity, address, expansion, first_done);
  SetFlag(first_done);
  return true;
}

// The last change of a group from its "$Revisions" value: a date-time, the
// last date of a list, or when the list holds only ranges the first date of
// its last range. false for any other value.
bool LastRevision(WORD type, const void* value, DWORD length, TIMEDATE* last) {
  const auto* p = static_cast<const BYTE*>(value);
  if (type == TYPE_TIME && length >= sizeof(TIMEDATE)) {
    std::memcpy(last, p, sizeof *last);
    return true;
  }
  if (type != TYPE_TIME_RANGE || length < 4) return false;
  WORD dates = 0, ranges = 0;
  std::memcpy(&dates, p, 2);
  std::memcpy(&ranges, p + 2, 2);
  const DWORD need = 4 + dates * sizeof(TIMEDATE) + ranges * 2 * sizeof(TIMEDATE);
  if (length < need) return false;
  if (dates > 0) {
    std::memcpy(last, p + 4 + (dates - 1) * sizeof(TIMEDATE), sizeof *last);
    return true;
  }
  if (ranges == 0) return false;
  std::memcpy(last, p + 4 + (ranges - 1) * 2 * sizeof(TIMEDATE), sizeof *last);
  return true;
}

// The address a group's members are expanded under: its InternetAddress,
// else its name as a local part at the session's Internet domain (UTF-8).
void GroupAddress(const Switches& sw, const Lookup& lk, const char* name, char* out) {
  char stored[kAddressLimit];
  WORD length = 0;
  if (DirGetItemText(lk.result, lk.match, kItemInternetAddress, stored, sizeof stored, &length) ==
          NOERROR &&
      length > 0) {
    HeaderSafeUtf8(sw.session, stored, out, kAddressLimit);
    return;
  }
  char local[kAddressLimit];
  CopyCut(local, name, sizeof local);
  MakeLocalPart(local);
  DWORD n = HeaderSafeUtf8(sw.session, local, out, kAddressLimit);
  const char* domain =
      sw.session != nullptr && sw.session->globals != nullptr ? sw.session->globals->internetDomain : "";
  if (domain[0] != '\0' && n + 1 + std::strlen(domain) < kAddressLimit) {
    AppendWhole(out, &n, kAddressLimit, "@");
    AppendWhole(out, &n, kAddressLimit, domain);
  }
}

STATUS Expand(const Switches& sw, Expansion& ex, const char* address, char* out, WORD capacity,
              const char* expansion, int* first_done);

// Writes the members of the group whose look-up lk holds from the start of
// out; true when at least one member was met.
bool ExpandMembers(const Switches& sw, Expansion& ex, const Lookup& lk, const char* group_address,
                   char* out, WORD capacity, int* first_done, STATUS* result) {
  bool expanded = false;
  out[0] = '\0';
  DWORD length = 0;
  char member[kAddressLimit];
  for (WORD i = 0;; ++i) {
    if (DirGetItemTextEntry(lk.result, lk.match, kItemMembers, i, member, sizeof member, nullptr) !=
        NOERROR)
      break;
    if (member[0] == '\0') continue;
    const WORD room = static_cast<WORD>(capacity - length);
    if (!StartsNoCase(member, "CN=") && std::strchr(member, '.') != nullptr) {
      // An Internet address: written as it stands.
      if (sw.header != 0 || sw.display != 0) FormatAddress(member, sw.display);
      if (room < std::strlen(member) + kEntrySpare) {
        *result = kAddressNoRoom;
        break;
      }
      PutEntry(sw, out + length, room, member, group_address, first_done);
      SetFlag(first_done);
    } else {
      const int slot = CacheFind(sw.session, member, nullptr);
      if (slot >= 0) {
        char cached[kAddressLimit];
        CopyCut(cached, CacheAddress(sw.session->globals, slot), sizeof cached);
        if (sw.header != 0 || sw.display != 0) FormatAddress(cached, sw.display);
        if (room < std::strlen(cached) + kEntrySpare) {
          *result = kAddressNoRoom;
          break;
        }
        PutEntry(sw, out + length, room, cached, group_address, first_done);
        SetFlag(first_done);
      } else {
        ++ex.depth;
        Expand(sw, ex, member, out + length, room, group_address, first_done);
        --ex.depth;
      }
    }
    expanded = true;
    length = static_cast<DWORD>(std::strlen(out));
    if (sw.stream != nullptr) {
      Flush(sw, out);
      length = 0;
    }
    if (length >= capacity || capacity - length < kMemberRoom) break;
  }
  SetFlag(first_done);
  return expanded;
}

// True when the group may be opened in this expansion: not opened before,
// not nested too deep, and within the number of groups one expansion opens.
bool MayOpenGroup(const Switches& sw, Expansion& ex, const Lookup& lk, const char* group_address) {
  char list_name[kAddressLimit];
  if (DirGetItemText(lk.result, lk.match, kItemListName, list_name, sizeof list_name, nullptr) !=
          NOERROR ||
      list_name[0] == '\0')
    CopyCut(list_name, group_address, sizeof list_name);
  const std::uint64_t key = NameHash(list_name);
  for (int i = 0; i < ex.opened; ++i)
    if (ex.groups[i] == key) return false;  // contains itself: its members are written already
  const char* display = sw.session != nullptr ? sw.session->displayName : "";
  if (ex.depth >= kGroupNestingLimit) {
    if (!ex.depthLogged)
      TaskLogMessage("%s: Group %s is nested deeper than %d groups: its members are left out", 0,
                     display, group_address, kGroupNestingLimit);
    ex.depthLogged = true;
    return false;
  }
  if (ex.opened >= kGroupsPerExpansion) {
    if (!ex.groupsLogged)
      TaskLogMessage("%s: More than %d groups in one expansion: group %s is left out", 0, display,
                     kGroupsPerExpansion, group_address);
    ex.groupsLogged = true;
    return false;
  }
  ex.groups[ex.opened++] = key;
  return true;
}

STATUS Expand(const Switches& sw, Expansion& ex, const char* address, char* out, WORD capacity,
              const char* expansion, int* first_done) {
  if (capacity == 0) return kAddressNoRoom;
  out[0] = '\0';
  char copy[kAddressLimit];
  CopyCut(copy, address, sizeof copy);
  if (sw.header != 0 || sw.display != 0) FormatAddress(copy, sw.display);
  if (capacity < std::strlen(copy) + kEntrySpare) return kAddressNoRoom;
  PutEntry(sw, out, capacity, copy, expansion, first_done);

  char name[kAddressLimit];
  CopyCut(name, copy, sizeof name);
  if (std::strchr(name, '@') != nullptr && !StartsNoCase(name, "cn=")) {
    if (sw.header != 0 || sw.display != 0) FormatAddress(name, sw.display);
  } else {
    if (StartsNoCase(name, "cn=")) {
      if (sw.display != 0)
        CanonicalizeName(name, nullptr, sizeof name);
      else
        AbbreviateName(name, nullptr, sizeof name);
    }
    // The cache is keyed by the name as a caller gave it; a canonical name
    // given once and abbreviated the next time still finds its pair.
    const int slot = CacheFind(sw.session, name, copy);
    if (slot >= 0) {
      char cached[kAddressLimit];
      CopyCut(cached, CacheAddress(sw.session->globals, slot), sizeof cached);
      if (!Rewrite(sw, out, capacity, cached, expansion, first_done)) return kAddressNoRoom;
      Flush(sw, out);
      return NOERROR;
    }
  }

  // The directory.
  Lookup lk;
  const char* space = sw.group != 0 ? kUsers : (sw.nameSpace != nullptr ? sw.nameSpace : kUsers);
  const char* names[] = {name};
  const STATUS looked =
      sw.group != 0 ? DirLookup(nullptr, 0, 1, &space, 1, names, 5, kGroupItems, &lk.handle)
                    : DirLookup(sw.server, 0, 1, &space, 1, names, 2, kPersonItems, &lk.handle);
  if (looked != NOERROR || lk.handle == NULLHANDLE) return kAddressNotResolved;
  lk.result = MemLock(lk.handle);
  WORD matches = 0;
  const void* entry = DirNextName(lk.result, nullptr, &matches);
  lk.match = entry != nullptr ? DirNextMatch(lk.result, entry, nullptr) : nullptr;
  if (lk.match == nullptr) return kAddressNotResolved;

  STATUS result = NOERROR;
  bool expanded = false;
  char form[kFormLimit];
  const STATUS form_read = DirGetItemText(lk.result, lk.match, kItemForm, form, sizeof form, nullptr);
  const bool person = form_read == NOERROR && EqualsNoCase(form, "Person");
  const bool group = form_read == NOERROR && EqualsNoCase(form, "Group");
  char found[kAddressLimit] = {};
  WORD found_length = 0;
  if (!person && !group) {
    // Neither a person nor a group: the address as given.
    CopyCut(copy, address, sizeof copy);
    if (!Rewrite(sw, out, capacity, copy, expansion, first_done)) return kAddressNoRoom;
  } else if (sw.group == 0 || person) {
    result = DirGetItemText(lk.result, lk.match, kItemInternetAddress, found, sizeof found,
                            &found_length);
    if (result != NOERROR || found_length == 0) {
      if (sw.group != 0) {
        // A person without an address: the name as given.
        CopyCut(copy, address, sizeof copy);
        if (!Rewrite(sw, out, capacity, copy, expansion, first_done)) return kAddressNoRoom;
      } else {
        // Nothing to write: the caller writes the entry as its item holds
        // it (an empty address is no reason to lose the recipient).
        if (first_done != nullptr && *first_done == 0) out[0] = '\0';
        return result != NOERROR ? result : ERR_ITEM_NOT_FOUND;
      }
    } else {
      if (sw.group != 0 && CacheOf(sw.session) != nullptr) FormatAddress(found, sw.display);
      CacheAdd(sw.session, address, found);
      if (sw.group == 0 && !StartsNoCase(address, "cn=")) {
        char written[kAddressLimit];
        HeaderSafeUtf8(sw.session, copy, written, sizeof written);
        if (!EqualsNoCase(address, written)) CollectAddress(sw.session, ex, written);
      }
      if (!Rewrite(sw, out, capacity, found, expansion, first_done)) return kAddressNoRoom;
      if (sw.group != 0 && sw.header != 0) {
        DWORD n = static_cast<DWORD>(std::strlen(out));
        if (n == 0 || out[n - 1] != '\n') AppendWhole(out, &n, capacity, sw.newline);
      }
    }
  } else {
    // A group: expanded only when it is older than the mail.
    if (sw.sentDate != nullptr) {
      WORD type = 0;
      const void* value = nullptr;
      DWORD length = 0;
      const STATUS s = DirGetItemValue(lk.result, lk.match, kItemRevisions, &type, &value, &length);
      if (s == NOERROR) {
        TIMEDATE last;
        if (!LastRevision(type, value, length, &last) || TimeDiffSeconds(sw.sentDate, &last) <= 0)
          return kAddressNotResolved;
      }
    }
    char group_address[kAddressLimit];
    GroupAddress(sw, lk, name, group_address);
    if (!MayOpenGroup(sw, ex, lk, group_address)) {
      out[0] = '\0';
      return kAddressGroupExpanded;
    }
    if (capacity >= kMemberRoom)
      expanded = ExpandMembers(sw, ex, lk, group_address, out, capacity, first_done, &result);
    SetFlag(first_done);
  }
  lk.Release();
  if (result == NOERROR || expanded) Flush(sw, out);
  return expanded ? kAddressGroupExpanded : result;
}

// Writes one item entry at out + at by the walk's own rule; returns the new
// length of the text.
DWORD PutItemEntry(const Switches& sw, char* out, WORD capacity, DWORD at, const char* entry,
                   const int* first_done) {
  DWORD n = at;
  out[n] = '\0';
  const bool done = IsSet(first_done);
  bool labelled = false;
  if (sw.display != 0 && first_done != nullptr) {
    if (done) AppendWhole(out, &n, capacity, ", ");
  } else if (sw.display != 0 || sw.label == nullptr) {
    if (sw.label != nullptr) {
      labelled = true;
    } else {
      AppendWhole(out, &n, capacity, sw.display == 0 && done ? "," : " ");
    }
  } else if (sw.header == 0 && done) {
    AppendWhole(out, &n, capacity, ",");
  } else {
    labelled = true;
  }
  if (labelled) {
    AppendWhole(out, &n, capacity, sw.label);
    AppendWhole(out, &n, capacity, ": ");
  }
  n += HeaderSafeUtf8(sw.session, entry, out + n, capacity - n);
  if (labelled && sw.header != 0) AppendWhole(out, &n, capacity, sw.newline);
  return n;
}

// One entry of an address item, NULs inside it blanked; a line break (CR or
// LF) ends the address there: what follows it could only be glued onto the
// header line (a smuggled "Bcc:"), so it is dropped, with a line.
void ReadAddressEntry(NOTEHANDLE note, const char* item_name, WORD index, char* entry, WORD size) {
  const WORD length = ItemTextListGet(note, item_name, index, entry, size);
  BlankNuls(entry, length);
  char* brk = std::strpbrk(entry, "\r\n");
  if (brk == nullptr) return;
  const bool rest = brk[std::strspn(brk, "\r\n \t")] != '\0';
  *brk = '\0';
  if (rest)
    TaskLogMessage("MIME: an address of %s held a line break; what followed it was dropped", 0, item_name);
}

}  // namespace

STATUS ExpandAddressList(LSXLsiSession* session, const char* server, const char* name_space,
                         const char* address, char* output, WORD capacity, int group_mode,
                         int no_separator, int display_mode, int header_mode, const char* label,
                         const char* expansion_name, const TIMEDATE* sent_date, int* first_done,
                         FILE* stream) {
  if (output == nullptr) return kAddressNoRoom;
  if (address == nullptr) address = "";
  const Switches sw{session,     server,      name_space, group_mode, no_separator,
                    display_mode, header_mode, label,      sent_date,  stream,
                    stream != nullptr ? "\n" : "\r\n"};
  Expansion ex;
  return Expand(sw, ex, address, output, capacity, expansion_name, first_done);
}

WORD WrapMailField(LSXLsiSession* session, const char* server, const char* name_space,
                   NOTEHANDLE note, const char* item_name, char* output, WORD capacity,
                   int expansion_level, int group_mode, int no_separator, int display_mode,
                   int header_mode, const char* label, int* first_done, FILE* stream) {
  if (note == NULLHANDLE || item_name == nullptr || output == nullptr || capacity == 0) return 0;
  const WORD count = ItemTextListCount(note, item_name);
  if (count == 0) return 0;
  output[0] = '\0';
  TIMEDATE sent;
  const TIMEDATE* sent_date = nullptr;
  if (group_mode != 0) {
    NoteGetInfo(note, _NOTE_MODIFIED, &sent);
    sent_date = &sent;
  }
  if (first_done != nullptr) *first_done = 0;
  const Switches sw{session,     server,      name_space, group_mode, no_separator,
                    display_mode, header_mode, label,      sent_date,  stream,
                    stream != nullptr ? "\n" : "\r\n"};
  const char* space = name_space != nullptr ? name_space : kUsers;
  bool written = false;
  DWORD length = 0;
  char entry[kAddressLimit];
  for (WORD index = 0; index < count && capacity >= length + kWalkSpare; ++index) {
    ReadAddressEntry(note, item_name, index, entry, sizeof entry);
    if (entry[0] == '\0') {
      output[length] = '\0';
      continue;
    }
    if (expansion_level == 0 && StartsNoCase(entry, "CN=")) AbbreviateName(entry, nullptr, sizeof entry);
    if (header_mode != 0 || display_mode != 0) FormatAddress(entry, display_mode);
    if (capacity < length + std::strlen(entry) + kEntrySpare) break;
    const DWORD start = length;
    PutItemEntry(sw, output, capacity, start, entry, first_done);

    const bool by_name = expansion_level > 0 && std::strchr(entry, '=') != nullptr;
    const bool by_address = expansion_level > 1 && AtThenDot(entry);
    const bool in_group = group_mode != 0 && (expansion_level == 0 || !AtThenDot(entry));
    if (by_name || by_address || in_group) {
      char resolve[kAddressLimit];
      CopyCut(resolve, entry, sizeof resolve);
      char* at = std::strchr(resolve, '@');
      if (at != nullptr && ((by_name || by_address) ? StartsNoCase(resolve, "CN=")
                                                    : std::strchr(resolve, '.') == nullptr))
        *at = '\0';
      const STATUS s = ExpandAddressList(session, server, space, resolve, output + start,
                                         static_cast<WORD>(capacity - start), group_mode,
                                         no_separator, display_mode, header_mode, label, nullptr,
                                         sent_date, first_done, stream);
      // A group's members stay: dropping them would lose recipients.
      if (s != NOERROR && s != kAddressGroupExpanded) {
        ReadAddressEntry(note, item_name, index, entry, sizeof entry);
        if (header_mode != 0 || display_mode != 0) FormatAddress(entry, display_mode);
        if (capacity < start + std::strlen(entry) + kEntrySpare) {
          output[start] = '\0';
          break;
        }
        PutItemEntry(sw, output, capacity, start, entry, first_done);
      }
    } else if (header_mode != 0) {
      DWORD n = static_cast<DWORD>(std::strlen(output));
      if (n == 0 || output[n - 1] != '\n') AppendWhole(output, &n, capacity, sw.newline);
    }
    length = static_cast<DWORD>(std::strlen(output));
    if (length > start || IsSet(first_done)) written = true;
    if (length > start) SetFlag(first_done);
    if (stream != nullptr) {
      Flush(sw, output);
      length = 0;
    }
  }
  if (stream != nullptr) {
    if (written) {
      std::fputs(output, stream);
      std::fputs(sw.newline, stream);
    }
    output[0] = '\0';
    return 0;
  }
  return static_cast<WORD>(length);
}

int FormatAddress(char* text, int display_mode) {
  if (text == nullptr) return 0;
  const size_t length = strnlen(text, kAddressLimit);
  if (length == 0 || length >= kAddressLimit) return 0;
  if (display_mode == 0) {
    const char* start = nullptr;
    const char* end = nullptr;
    for (const char* p = text; *p != '\0'; ++p) {
      if (*p == '"') {
        const char* close = std::strchr(p + 1, '"');
        if (close == nullptr) break;
        p = close;
      } else if (*p == '<') {
        start = p + 1;
      } else if (*p == '>') {
        end = p;
        break;
      }
    }
    if (start == nullptr) return 0;
    const size_t n = end != nullptr && end >= start ? static_cast<size_t>(end - start) : std::strlen(start);
    std::memmove(text, start, n);
    text[n] = '\0';
    return 1;
  }
  char* angle = std::strchr(text, '<');
  if (angle != nullptr) {
    const size_t part = angle == text ? length : static_cast<size_t>(angle - text);
    const char* from = text;
    const char* to = text + part;
    if (text[0] == '"') {
      from = text + 1;
      const char* close = static_cast<const char*>(std::memchr(from, '"', part - 1));
      to = close != nullptr ? close : text + part;
    } else if (const char* q = static_cast<const char*>(std::memchr(text, '"', part))) {
      from = q + 1;
      const char* close = static_cast<const char*>(std::memchr(from, '"', text + part - from));
      to = close != nullptr ? close : text + part;
    }
    while (from < to && *from == ' ') ++from;
    while (to > from && to[-1] == ' ') --to;
    if (from == to) return 0;
    const size_t n = static_cast<size_t>(to - from);
    std::memmove(text, from, n);
    text[n] = '\0';
    return 1;
  }
  if (char* close = std::strchr(text, '>')) *close = '\0';
  char* at = std::strchr(text, '@');
  if (at != nullptr && at != text) *at = '\0';
  return 1;
}

WORD AbbreviateName(char* text, char* result, WORD size) {
  if (text == nullptr || size == 0) return 0;
  char abbreviated[kAddressLimit];
  WORD n = 0;
  if (NameAbbreviate(text, abbreviated, sizeof abbreviated, &n) != NOERROR) return 0;
  if (n >= size) n = static_cast<WORD>(size - 1);
  char* out = result != nullptr ? result : text;
  std::memcpy(out, abbreviated, n);
  out[n] = '\0';
  return n;
}

WORD CanonicalizeName(char* text, char* result, WORD size) {
  if (text == nullptr || size == 0) return 0;
  char common[kAddressLimit];
  if (AbbreviateName(text, common, size < kAddressLimit ? size : kAddressLimit) == 0 &&
      text[0] != '\0')
    return 0;
  if (char* slash = std::strchr(common, '/')) *slash = '\0';
  const WORD n = static_cast<WORD>(std::strlen(common));
  std::memcpy(result != nullptr ? result : text, common, n + 1);
  return n;
}

void MakeLocalPart(char* text) {
  if (text == nullptr) return;
  size_t out = 0;
  for (size_t in = 0; in < kAddressLimit && text[in] != '\0'; ++in) {
    const char c = text[in];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_')
      text[out++] = c;
    else if (c == ' ')
      text[out++] = '_';
  }
  text[out] = '\0';
  if (out == 0) std::memcpy(text, "unknown", 8);
}

STATUS FindMailServerDomain(char* result, WORD size) {
  if (result == nullptr || size == 0) return 0;
  char server[kAddressLimit] = {};
  const char* setting = EnvGetNumber("KitType") == 1 ? "MailServer" : "ServerName";
  if (EnvGetText(setting, server, sizeof server) == 0 || server[0] == '\0') return 0;
  Lookup lk;
  const char* space = "($ServersLookup)";
  const char* names[] = {server};
  const char* items[] = {"SMTPFullHostDomain"};
  if (DirLookup(nullptr, 0, 1, &space, 1, names, 1, items, &lk.handle) != NOERROR ||
      lk.handle == NULLHANDLE)
    return 0;
  lk.result = MemLock(lk.handle);
  const void* entry = DirNextName(lk.result, nullptr, nullptr);
  lk.match = entry != nullptr ? DirNextMatch(lk.result, entry, nullptr) : nullptr;
  if (lk.match == nullptr) return kAddressNotResolved;
  char value[kAddressLimit];
  WORD length = 0;
  if (DirGetItemText(lk.result, lk.match, 0, value, sizeof value, &length) != NOERROR || length == 0)
    return 0;
  char utf8[kAddressLimit];
  if (HeaderSafeUtf8(nullptr, value, utf8, size < kAddressLimit ? size : kAddressLimit) == 0) return 0;
  std::memcpy(result, utf8, std::strlen(utf8) + 1);
  return 1;
}

bool EscapeQuotesLtGt(char* text, DWORD capacity) {
  if (text == nullptr || text[0] == '\0') return true;
  if (capacity == 0) return false;
  auto entity = [](char c) -> const char* {
    return c == '"' ? "&quot;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : nullptr;
  };
  // How much of the text fits escaped: whole entities and whole characters.
  const size_t length = std::strlen(text);
  size_t take = 0, escaped = 0;
  while (take < length) {
    size_t piece = 1, grows = 1;
    if (const char* e = entity(text[take])) {
      grows = std::strlen(e);
    } else {
      piece = Utf8SequenceLength(text + take, length - take);
      grows = piece;
    }
    if (escaped + grows + 1 > capacity) break;
    escaped += grows;
    take += piece;
  }
  // Rewritten from the end so that nothing is read after it is written.
  text[escaped] = '\0';
  size_t to = escaped;
  for (size_t from = take; from > 0;) {
    --from;
    if (const char* e = entity(text[from])) {
      const size_t n = std::strlen(e);
      to -= n;
      std::memcpy(text + to, e, n);
    } else {
      text[--to] = text[from];
    }
  }
  return take == length;
}

}  // namespace qv
