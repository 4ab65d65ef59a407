// The item-list language of the data exports, the field definitions of a
// configuration note, the gathering of a document's item names, and the
// release of the tables.
//
// An item list is a comma-separated list of entries:
//   Subject            an item, written under its own name
//   Subject=Title      an item under another output name
//   !text, #text       a literal (the text itself is the value)
//   @Created=Created   a formula (anything holding @ " ( * + - /)
//   Body[Table 1#Count]  a chunk of a rich-text item, with its query
//   Total{N0;100}      an option block of letters (types, limits)
// The parser works on its own copy, without control characters, and makes
// every output name safe for the run's format.
#include "collection/item_list.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <utility>
#include <string>
#include <string_view>

#include "chunk/lookup_tables.h"
#include "core/optstring.h"
#include "core/tracked.h"
#include "item/target_types.h"
#include "options/htmlclean.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"

namespace qv {
namespace {

constexpr WORD kStatusNoMemory = 263;
// Also returned for an output name used twice in a JSON list; in that case session->scratch2 holds
// the message.
constexpr WORD kStatusSyntax = 257;
constexpr WORD kStatusBadArgument = 1028;
// Applies to item lists only: a marker at index 200 or later goes unseen, and the whole text then
// counts as the chunk definition.
constexpr std::size_t kMarkerScanLimit = 200;

// The parameter is unsigned char because isalpha and isalnum are undefined for negative values,
// which a plain char above 127 can have.
bool IsLetter(unsigned char c) { return std::isalpha(c) != 0; }
bool IsAlnum(unsigned char c) { return std::isalnum(c) != 0; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's characters, so it is valid only as long as they are.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}
std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A tracked copy of the text; sets *failed when memory runs out.
char* Copy(LSXLsiSession* session, std::string_view text, bool* failed) {
  // The length is passed along, so text may be a slice of a longer string with no terminator of
  // its own. Callers share one failed flag across several copies and test it once, after the last.
  char* copy = QV_STRDUP(session, text.data(), static_cast<DWORD>(text.size()));
  if (copy == nullptr) *failed = true;
  return copy;
}

// Clearing the pointer makes a second call on the same field do nothing.
void FreeText(LSXLsiSession* session, char** text) {
  if (*text != nullptr) QV_FREE(session, *text);
  *text = nullptr;
}

// Releases everything an entry owns, including a running computation, then resets it to the
// default state. Freeing the same entry twice is therefore harmless, and the slot can be filled
// again.
void FreeEntry(LSXLsiSession* session, ItemListEntry* e) {
  FreeText(session, &e->source);
  FreeText(session, &e->groupPath);
  FreeText(session, &e->key);
  FreeText(session, &e->chunkDef);
  FreeText(session, &e->chunkQuery);
  for (char*& ref : e->chunkRefs) FreeText(session, &ref);
  FreeText(session, &e->literalText);
  FreeText(session, &e->endText);
  FreeText(session, &e->startText);
  if (e->compute != 0) ComputeStop(e->compute);
  *e = ItemListEntry{};
}

// A computation started on the compiled text, or 0 when it does not compile.
DHANDLE StartFormula(std::string_view text) {
  // The compiler takes the length as a WORD, so a text above 65535 bytes would be cut silently by
  // the cast; it counts as not compiling instead.
  if (text.empty() || text.size() > 0xFFFF) return 0;
  DHANDLE formula = 0;
  WORD length = 0;
  if (FormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), &formula, &length,
                     nullptr, nullptr, nullptr, nullptr, nullptr) != NOERROR)
    return 0;
  DHANDLE compute = 0;
  // The compiled formula is needed only while the computation starts. It is unlocked and freed on
  // success and failure alike, so the compute handle is the one thing the caller has to release,
  // which FreeEntry does through ComputeStop.
  const void* bytes = MemLock(formula);
  if (bytes == nullptr || ComputeStart(0, bytes, &compute) != NOERROR) compute = 0;
  MemUnlock(formula);
  MemFree(formula);
  return compute;
}

// A plain search, letter case ignored. At least one character must follow the opening parenthesis:
// the ten characters "@ChunkStr(" alone give false, because 0 + 10 is not below 10.
bool HasChunkFormula(std::string_view text) {
  for (const char* word : {"@ChunkStr(", "@ChunkNum("}) {
    const std::size_t n = std::strlen(word);
    for (std::size_t at = 0; at + n < text.size(); ++at)
      if (strncasecmp(text.data() + at, word, n) == 0) return true;
  }
  return false;
}

// The letters of an option block (types and limits). Field definitions
// (definition set) read no numbers and let H and M replace P.
void ApplyOptionLetters(std::string_view block, ItemListEntry* e, bool definition) {
  // Only the first three characters are examined, and digits or separators among them use up
  // places too. "AT50" sets the array flag and a limit of 50, but in "T50A" the A stands at index
  // 3 and is not read.
  for (std::size_t i = 0; i < block.size() && i < 3; ++i) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(block[i])));
    // ScanEntry hands over "}" as the block of an empty "{}", so the closing brace has to end the
    // loop here.
    if (c == '}') break;
    const char* after = block.data() + i + 1;
    // A terminated copy for strtol and strtod. After the last letter it is empty, and rest[0] is
    // then the terminator, so the digit test fails cleanly.
    const std::string rest(after, block.data() + block.size());
    switch (c) {
      case 'A': e->flags |= kEntryArray; break;
      case 'B': e->flags |= kEntryBoolean; break;
      case 'C': e->flags |= kEntryCData; break;
      case 'H':
        // Also drops the store-only flag that a "$$" name set earlier in ParseFieldDefinitions. In
        // an item list the flag stays, so "PH" keeps both there, while "HP" gives H alone in
        // either mode because P gives way to an earlier H or M.
        if (definition) e->flags &= ~kEntryStoreOnly;
        e->flags |= kEntryHtmlText;
        break;
      case 'M':
        if (definition) e->flags &= ~kEntryStoreOnly;
        e->flags |= kEntryMimeText;
        break;
      case 'O': e->flags |= kEntryObject; break;
      case 'P':
        if ((e->flags & (kEntryHtmlText | kEntryMimeText)) == 0) e->flags |= kEntryStoreOnly;
        break;
      case 'R': e->flags |= kEntryValueList; break;
      case 'S':
      case 'T': {
        e->flags |= kEntryMaxLength;
        // The limit read from the definition's Len item stays in force.
        if (definition) break;
        long value = 0;
        if (std::isdigit(static_cast<unsigned char>(rest[0])) || rest[0] == '-')
          value = std::strtol(rest.c_str(), nullptr, 10);
        // A negative number or one above the limit becomes the limit; a letter without a number
        // stores 0.
        e->maxLength = value < 0 || value >= kEntryMaxLengthLimit + 1 ? kEntryMaxLengthLimit
                                                                       : static_cast<int>(value);
        break;
      }
      case 'N': {
        e->flags |= kEntryNumber;
        if (definition) {
          e->minValue = -9999999.0;
          e->maxValue = kEntryMaxDefault;
          break;
        }
        // Reads "low;high" in either order: "N0;100" gives 0 to 100 and "N5;1" is swapped to 1 to
        // 5. An upper bound of 0 counts as not given, so "N-5;0" runs from -5 to kEntryMaxDefault.
        // A lone number above kEntryMaxDefault becomes the upper bound, with 0 below it.
        const double low = std::strtod(rest.c_str(), nullptr);
        // The block is a view into a longer terminated string, so strchr may run past its end and
        // find a semicolon of a later entry. Only a hit inside the block counts.
        const char* semi = std::strchr(block.data(), ';');
        const bool has_upper = semi != nullptr && semi < block.data() + block.size();
        const double up = has_upper ? std::strtod(semi + 1, nullptr) : 0;
        double lo = low, hi = up;
        if (up == 0) {
          if (lo > kEntryMaxDefault) {
            hi = lo;
            lo = 0;
          } else {
            hi = kEntryMaxDefault;
          }
        } else if (hi < lo) {
          std::swap(lo, hi);
          // An upper bound of 0 after the swap gives the full default range: "N0;-5" becomes -5 to
          // 0 and then the defaults.
          if (hi == 0) {
            lo = kEntryMinDefault;
            hi = kEntryMaxDefault;
          }
        }
        // Equal bounds such as "N7;7" fall back to the defaults. The negated comparison also
        // catches a NaN, which compares false with everything.
        if (!(lo < hi)) {
          lo = kEntryMinDefault;
          hi = kEntryMaxDefault;
        }
        e->minValue = lo;
        e->maxValue = hi;
        break;
      }
      default:
        break;
    }
  }
}

// The output name made safe for the format. JSON and XML item lists (groups
// set) take a group path before the last "/".
std::string SafeName(std::string_view text, WORD kind, bool groups, std::string* group_path) {
  // Anything from the first bracket or brace on is dropped, so an option block written after the
  // output name, as in "Subject=Title{N}", has no effect beyond being cut off.
  std::size_t end = text.find_first_of("[{");
  if (end != std::string_view::npos) text = text.substr(0, end);
  if (groups && (kind & (kExportKindJSON | kExportKindXML)) != 0) {
    const std::size_t last = text.rfind('/');
    if (last != std::string_view::npos) {
      // Only the segment right before the last slash becomes the group: "a/b/c" gives group "b"
      // and name "c". With "/x" the group is empty, and ParseItemList then stores none.
      const std::size_t before = last == 0 ? std::string_view::npos : text.rfind('/', last - 1);
      const std::size_t from = before == std::string_view::npos ? 0 : before + 1;
      *group_path = std::string(text.substr(from, last - from));
      text = text.substr(last + 1);
    }
  }
  std::string name(text);
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if ((kind & kExportKindJSON) != 0) {
      if (IsAlnum(c) || c == '$' || c == '_') continue;
      // "First Name" becomes "First_Name"; a refused first character becomes "$" instead.
      name[i] = i == 0 ? '$' : '_';
    } else if ((kind & kExportKindXML) != 0) {
      if (i == 0) {
        // XML reserves names that begin with "xml" in any letter case, so "xmlData" turns into
        // "MmlData". A first character that is no letter is replaced as well: "$Ref" gives "MRef".
        if (!IsLetter(c) || strncasecmp(name.c_str(), "xml", 3) == 0) name[i] = 'M';
        continue;
      }
      // A colon would make a namespace prefix no reader can bind.
      if (IsAlnum(c) || c == '-' || c == '.') continue;
      name[i] = '_';
    } else {
      if (IsLetter(c) || c == '$' || c == '_' || c == '!' || (i > 0 && IsAlnum(c))) continue;
      name[i] = i == 0 ? '$' : '_';
    }
  }
  // Runs after the character replacement, since the check has to see the final spelling. An empty
  // name stays empty.
  if ((kind & kExportKindJSON) != 0 && !name.empty() && IsAllowedScriptName(name.c_str()) == 0)
    name.insert(name.begin(), '_');
  return name;
}

// The bracket part of an item entry or plain definition (the text between
// "[" and its close). Item lists take the first marker and ";" references,
// definitions the first "#", else "$", else "%", and "!" references.
WORD ParseBracket(LSXLsiSession* session, std::string_view bracket, bool definition,
                  ItemListEntry* e, bool* failed) {
  // Splits the bracket from its tail inward. A ":" ahead of any ">" starts a literal text;
  // otherwise the first ">" starts the surrounding texts. What stands before that mark is the
  // chunk definition and its query. A failed copy is reported only through failed; the return
  // value is for syntax, and in definition mode it is NOERROR on every path.
  std::size_t end = bracket.size();
  const std::size_t colon = bracket.find(':');
  const std::size_t angle = bracket.find('>');
  if (colon != std::string_view::npos && (angle == std::string_view::npos || colon < angle)) {
    std::string_view literal = bracket.substr(colon + 1);
    if (!literal.empty() && literal.front() != ']') e->literalText = Copy(session, literal, failed);
    end = colon;
  } else if (angle != std::string_view::npos) {
    if (angle + 1 < bracket.size() && bracket[angle + 1] != ']') {
      const std::string_view after = bracket.substr(angle + 1);
      // In "Def>one>two<three<" the start text is "one" and the end text is "three"; what lies
      // between the second ">" and the next "<" is skipped.
      const std::size_t second = after.find('>');
      e->startText = Copy(session, after.substr(0, second), failed);
      if (second != std::string_view::npos) {
        const std::string_view rest = after.substr(second + 1);
        const std::size_t open = rest.find('<');
        if (open != std::string_view::npos) {
          std::string_view end_text = rest.substr(open + 1);
          end_text = end_text.substr(0, end_text.find('<'));
          if (!end_text.empty() && end_text.front() != ']')
            e->endText = Copy(session, end_text, failed);
        }
      }
    }
    end = angle;
  }
  const std::string_view text = bracket.substr(0, end);
  std::size_t marker = std::string_view::npos;
  // The two modes can split the same text differently. "a$b#c" as a definition splits at "#" into
  // "a$b" and "c"; in an item list the first marker wins, giving "a" and "b#c".
  if (definition) {
    for (char m : {'#', '$', '%'})
      if ((marker = text.find(m)) != std::string_view::npos) break;
  } else {
    for (std::size_t i = 0; i < text.size() && i < kMarkerScanLimit; ++i) {
      const char c = text[i];
      if (c == ':' || c == '<' || c == '>' || c == ']') break;
      if (c == '#' || c == '$' || c == '%') {
        marker = i;
        break;
      }
    }
  }
  // Blanks before a marker stay part of the chunk definition: "Table 1 #Count" looks for "Table 1
  // " with its trailing blank.
  std::string_view def = marker == std::string_view::npos ? TrimRight(text) : text.substr(0, marker);
  std::string_view query = marker == std::string_view::npos ? std::string_view()
                                                            : Trim(text.substr(marker + 1));
  if (!def.empty()) {
    e->chunkDef = Copy(session, def, failed);
    e->flags |= kEntryChunkDef;
  }
  if (!query.empty()) {
    const char separator = definition ? '!' : ';';
    std::size_t cut = std::string_view::npos;
    // The first two characters of a query are never taken as a separator, so the query text before
    // the references is at least two characters long.
    if (query.size() >= 3) {
      for (std::size_t i = 2; i < query.size(); ++i) {
        if (query[i] == separator) {
          cut = i;
          break;
        }
        if (!definition && (query[i] == ']' || query[i] == '=')) break;
      }
    }
    e->chunkQuery = Copy(session, query.substr(0, cut), failed);
    int refs = 0;
    // From "Count;$a;%b" the query is "Count" and the references are "$a" and "%b". Each must
    // begin with "$" or "%"; anything else is a syntax error in an item list and ends the
    // references in a definition. Those beyond kItemListChunkRefs are ignored.
    while (cut != std::string_view::npos && refs < kItemListChunkRefs) {
      std::string_view rest = query.substr(cut + 1);
      while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
      if (rest.empty() || (rest.front() != '$' && rest.front() != '%')) {
        if (definition) break;
        return kStatusSyntax;
      }
      const std::size_t stop = rest.find_first_of(definition ? "!]=" : ";]=");
      e->chunkRefs[refs++] = Copy(session, rest.substr(0, stop), failed);
      // The option letters have already been applied at this point, so an explicit array request
      // wins over the object default.
      if (!definition && (e->flags & (kEntryArray | kEntryObject)) == 0) e->flags |= kEntryObject;
      if (stop == std::string_view::npos || rest[stop] != separator) break;
      // Measured through the pointers because skipped blanks have moved the start of rest away
      // from cut + 1.
      cut = static_cast<std::size_t>(rest.data() + stop - query.data());
    }
  }
  // A bracket that holds nothing but a literal or surrounding texts sets none of the lookup flags.
  if (!def.empty() || !query.empty()) {
    e->flags |= kEntryLookedUp | kEntryRichText;
    if (!query.empty() && marker != std::string_view::npos) {
      const char m = text[marker];
      const std::string q(e->chunkQuery != nullptr ? e->chunkQuery : "");
      // "%" has two meanings: followed by a known target type name it asks for a count like "#",
      // otherwise for a numeric property. If the query copy failed, the empty string is tested
      // instead, and the caller drops the entry anyway.
      if (m == '#' || (m == '%' && TargetTypeFromName(q.c_str()) != 0))
        e->flags |= kEntryChunkCount;
      else if (m == '%')
        e->flags |= kEntryChunkProperty | kEntryNumericProperty;
      else
        e->flags |= kEntryChunkProperty;
    }
  }
  return NOERROR;
}

// Index of the "]" that closes a bracket opened at open: the first one
// followed by the end of the source, a "," or a "{"; the end when none is.
std::size_t BracketClose(std::string_view source, std::size_t open) {
  // A "]" inside the bracket text is passed over when other text follows it: in "Body[a[1]x#n]"
  // the first one is followed by "x", so the last one closes.
  for (std::size_t at = source.find(']', open + 1); at != std::string_view::npos;
       at = source.find(']', at + 1)) {
    if (at + 1 == source.size() || source[at + 1] == ',' || source[at + 1] == '{') return at;
  }
  return source.size();
}

// The duplicate rule of JSON lists: 0, or the clashing name.
const char* Duplicate(const ItemListEntry* entries, int n) {
  // Compares entry n with those before it, letter case ignored. A name without a group clashes
  // with an earlier ungrouped name or an earlier group of that name. Two grouped entries are not
  // compared with each other, so "a/x" and "b/x" may stand together. The result can point into the
  // entry itself, so it must be used before the entry is freed.
  const ItemListEntry& e = entries[n];
  const char* name = EntryOutputName(e);
  for (int i = 0; i < n; ++i) {
    const ItemListEntry& p = entries[i];
    const char* earlier = EntryOutputName(p);
    if (e.groupPath == nullptr) {
      if (name == nullptr) return nullptr;
      if (p.groupPath == nullptr && earlier != nullptr && strcasecmp(earlier, name) == 0)
        return name;
      if (p.groupPath != nullptr && strcasecmp(p.groupPath, name) == 0) return name;
    } else if (p.groupPath == nullptr && earlier != nullptr &&
               strcasecmp(earlier, e.groupPath) == 0) {
      // A group would share its key with an earlier member.
      return e.groupPath;
    }
  }
  return nullptr;
}

// The word occurs in text, letter case ignored, with no letter or digit
// joined to it.
bool HasWholeWord(const std::string& text, const char* word) {
  // "Date/Time" contains both "Date" and "Time" as whole words, while "DateTime" contains neither.
  // An underscore does not count as joined.
  const std::size_t n = std::strlen(word);
  for (std::size_t at = 0; at + n <= text.size(); ++at) {
    if (strncasecmp(text.c_str() + at, word, n) != 0) continue;
    const bool open = at == 0 || !IsAlnum(static_cast<unsigned char>(text[at - 1]));
    const bool close = at + n == text.size() || !IsAlnum(static_cast<unsigned char>(text[at + n]));
    if (open && close) return true;
  }
  return false;
}

// The text with every control character dropped (bytes above 127 stay).
std::string PrintableCopy(const char* text) {
  // Tabs and line breaks go too, without a blank in their place, so "a", a tab and "b" become
  // "ab".
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != 0x7F) out += *p;
  }
  return out;
}

// Scans an entry that is not a literal from start: the index where it
// stops ("," or "=" at depth 0, or the end), the end of the source text
// (before an option block), the option block, and whether it is a formula.
// 257 for a character an item name may not hold.
struct EntryScan {
  std::size_t stop = 0;
  // Stays npos when the entry has no option block, so callers take the smaller of this and another
  // end position.
  std::size_t sourceEnd = std::string::npos;
  // A view into the scanned text, which must outlive it.
  std::string_view block;
  bool formula = false;
  // Set when the scan stopped at "=", which tells the caller that an output name follows.
  bool atEquals = false;
};

// One depth counter serves all three bracket kinds, without checking that they match. With check
// set, a refused character gives 257 only while no formula mark has been seen: "a%b" fails, "@a%b"
// passes, and a blank in a plain name such as "My Item" fails too. Without check the result is
// NOERROR in all cases.
WORD ScanEntry(const std::string& text, std::size_t start, bool check, bool stop_at_separators,
               EntryScan* scan) {
  int depth = 0;
  std::size_t block_start = std::string::npos;
  std::size_t i = start;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    const unsigned char u = static_cast<unsigned char>(c);
    // Jumps to the closing quote, so commas and brackets inside a string neither end the entry nor
    // change the depth. An unclosed string takes the rest of the text.
    if (c == '"') {
      if (depth == 0) scan->formula = true;
      const std::size_t close = text.find('"', i + 1);
      if (close == std::string::npos) {
        i = text.size();
        break;
      }
      i = close;
      continue;
    }
    // Inside brackets only the depth is followed. The blank and "#" in "Body[Table 1#Count]"
    // therefore pass the name check, and an "@" there does not make the entry a formula.
    if (depth > 0) {
      if (c == '(' || c == '[' || c == '{') ++depth;
      if (c == ')' || c == ']' || c == '}') {
        --depth;
        if (depth == 0 && c == '}' && block_start != std::string::npos && scan->block.empty())
          scan->block = std::string_view(text).substr(block_start, i - block_start);
      }
      continue;
    }
    if (stop_at_separators && c == ',') break;
    // An "=" introduces an output name only before a letter and not as part of ":=". "@Day=1" thus
    // stays one comparison, while "@Created=Created" is split.
    if (stop_at_separators && c == '=' && i + 1 < text.size() &&
        IsLetter(static_cast<unsigned char>(text[i + 1])) && !(i > start && text[i - 1] == ':')) {
      scan->atEquals = true;
      break;
    }
    if (c == '{') {
      // Only the first brace at depth 0 opens the option block and ends the source text.
      if (scan->sourceEnd == std::string::npos) {
        scan->sourceEnd = i;
        block_start = i + 1;
      }
      ++depth;
      if (!stop_at_separators) break;
      continue;
    }
    if (c == '@' || c == '*' || c == '+' || c == '-' || c == '/') {
      scan->formula = true;
    } else if (c == '(') {
      scan->formula = true;
      ++depth;
    } else if (c == '[') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      // A closing mark without its opening: not an item name.
      if (check && !scan->formula) return kStatusSyntax;
    } else if (!(IsAlnum(u) || c == '$' || c == '_' || c == '.' || u >= 0x80)) {
      if (check && !scan->formula) return kStatusSyntax;
    }
  }
  // A block without its closing brace runs to the point where the scan stopped, so "Total{N0;100"
  // still yields its options.
  if (block_start != std::string::npos && scan->block.empty())
    scan->block = std::string_view(text).substr(block_start, std::min(i, text.size()) - block_start);
  scan->stop = i;
  return NOERROR;
}

}  // namespace

// Fills entries from index 0 and overwrites each slot without freeing it, so the array may hold no
// live entries on the way in. It needs room for kItemListCapacity; list text beyond that many
// entries is ignored. On an error all entries made so far are released and *count is left alone.
WORD ParseItemList(LSXLsiSession* session, BYTE kind, const char* list, WORD* count,
                   ItemListEntry* entries, int* system_fields) {
  if (session == nullptr || list == nullptr || list[0] == '\0' || count == nullptr ||
      entries == nullptr)
    return kStatusBadArgument;
  const std::string text = PrintableCopy(list);
  bool failed = false;
  WORD status = NOERROR;
  int n = 0;
  std::size_t p = 0;
  while (n < kItemListCapacity) {
    while (p < text.size() && IsBlank(text[p])) ++p;
    if (p >= text.size()) break;
    ItemListEntry& e = entries[n];
    e = ItemListEntry{};
    e.flags = kEntryDeclared;
    const std::size_t start = p;
    std::string_view source_text;
    std::string key_text;
    bool has_key = false;
    std::size_t next = std::string::npos;
    bool literal = false;
    bool formula = false;
    std::string_view block;

    // A "!" or "#" with nothing behind it goes to ScanEntry instead, which refuses the character.
    if ((text[start] == '!' || text[start] == '#') && start + 1 < text.size() &&
        text[start + 1] != ',') {
      literal = true;
      int depth = 0;
      bool quoted = false;
      std::size_t equals = std::string::npos;
      std::size_t i = start;
      for (; i < text.size(); ++i) {
        const char c = text[i];
        // A quote after a backslash does not open or close a string. Commas inside quotes or
        // square brackets belong to the literal.
        if (c == '"' && (i == 0 || text[i - 1] != '\\')) quoted = !quoted;
        if (quoted) continue;
        if (c == '[') ++depth;
        if (c == ']' && depth > 0) --depth;
        if (depth == 0 && c == ',') break;
        // Overwritten at each hit, so the last "=" separates the output name: "!a=b=Title" is the
        // literal "!a=b" under the name "Title".
        if (depth == 0 && c == '=') equals = i;
      }
      next = i < text.size() ? i + 1 : std::string::npos;
      if (equals != std::string::npos) {
        source_text = std::string_view(text).substr(start, equals - start);
        key_text = std::string(Trim(std::string_view(text).substr(equals + 1, i - equals - 1)));
        has_key = true;
      } else {
        source_text = TrimRight(std::string_view(text).substr(start, i - start));
      }
    } else {
      EntryScan scan;
      status = ScanEntry(text, start, true, true, &scan);
      if (status != NOERROR) break;
      formula = scan.formula;
      block = scan.block;
      const std::size_t source_end = std::min(scan.sourceEnd, scan.stop);
      source_text = TrimRight(std::string_view(text).substr(start, source_end - start));
      if (scan.atEquals) {
        std::size_t k = scan.stop + 1;
        // The output name runs to the next comma whatever stands in between, brackets included.
        const std::size_t comma = text.find(',', k);
        key_text = std::string(Trim(std::string_view(text).substr(k, comma == std::string::npos ? std::string::npos : comma - k)));
        has_key = true;
        next = comma == std::string::npos ? std::string::npos : comma + 1;
      } else {
        next = scan.stop < text.size() ? scan.stop + 1 : std::string::npos;
      }
    }

    char generated[24];
    // The number is the entry's place in the list, not a count of formulas: in "Subject,@Now" the
    // second entry becomes "Formula2".
    std::snprintf(generated, sizeof generated, "Formula%d", n + 1);
    // Has to come before ParseBracket, which looks at the array and object flags when it meets
    // references.
    if (!literal && !block.empty()) ApplyOptionLetters(block, &e, false);
    if (literal) {
      e.source = Copy(session, source_text, &failed);
      // The marker is part of the text, so the unnamed literal "!text" is named "$text" in JSON
      // and "Mtext" in XML after SafeName.
      if (!has_key) key_text = std::string(source_text);
      e.flags |= kEntryLiteral;
    } else if (formula) {
      // A chunk formula keeps its text as the source and is not compiled here. Any other formula
      // becomes a running computation, and its source is the generated name even when an output
      // name was given.
      if (HasChunkFormula(source_text)) {
        e.source = Copy(session, source_text, &failed);
        e.flags |= kEntryChunkFormula;
        if (!has_key) key_text = generated;
      } else {
        e.compute = StartFormula(source_text);
        if (e.compute != 0) {
          e.source = Copy(session, generated, &failed);
          if (!has_key) key_text = generated;
        } else {
          // A formula that does not compile keeps its place in the list, with neither a source nor
          // a name.
          has_key = false;
          key_text.clear();
        }
      }
    } else {
      std::string_view item = source_text;
      const std::size_t open = item.find('[');
      if (open != std::string_view::npos) {
        // An unclosed bracket gives the end of the source as its close, so "Body[" simply has an
        // empty bracket text.
        const std::size_t close = BracketClose(source_text, open);
        item = TrimRight(source_text.substr(0, open));
        status = ParseBracket(session, source_text.substr(open + 1, close - open - 1), false, &e,
                              &failed);
        // The entry is not counted in n yet, so the cleanup at the end would miss it; each early
        // exit after a copy frees it itself.
        if (status != NOERROR) {
          FreeEntry(session, &e);
          break;
        }
      }
      if (!item.empty()) {
        e.source = Copy(session, item, &failed);
        // Written only when such an item appears, so the caller has to set the starting value.
        if (system_fields != nullptr && item.front() == '$') *system_fields = 1;
      }
      if (!has_key) key_text = std::string(item);
    }

    if (e.source != nullptr || has_key) {
      std::string group;
      std::string name = SafeName(key_text, kind, true, &group);
      if (!group.empty()) e.groupPath = Copy(session, group, &failed);
      // The key is stored only when it differs from the source; a null key means the item goes out
      // under its own name.
      if (e.source != nullptr && name != e.source) e.key = Copy(session, name, &failed);
      else if (e.source == nullptr && !name.empty()) e.key = Copy(session, name, &failed);
    }
    if (failed) {
      FreeEntry(session, &e);
      status = kStatusNoMemory;
      break;
    }
    if ((kind & kExportKindJSON) != 0) {
      if (const char* clash = Duplicate(entries, n)) {
        // The message is written before FreeEntry because the clashing name can be the entry's own
        // group path.
        std::snprintf(session->scratch2, sizeof session->scratch2,
                      "Identifer '%s' may not be used twice in item list.", clash);
        FreeEntry(session, &e);
        status = kStatusSyntax;
        break;
      }
    }
    // A tag name shown as rich text or markup keeps clear of the tag.
    if (!literal && !formula && e.key != nullptr && std::islower(static_cast<unsigned char>(e.key[0])) &&
        (e.flags & (kEntryCData | kEntryHtmlText | kEntryMimeText | kEntryRichText)) != 0 &&
        IsKnownHTMLTag(e.key) != 0)
      e.key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(e.key[0])));
    // Counting the entry last keeps entries[0] to entries[n - 1] complete, which the cleanup below
    // relies on.
    ++n;
    if (next == std::string::npos) break;
    p = next;
  }
  if (status != NOERROR) {
    for (int i = 0; i < n; ++i) FreeEntry(session, &entries[i]);
    return status;
  }
  *count = static_cast<WORD>(n);
  return NOERROR;
}

// Reads numbered sets of items from the note: prefix "Fld" and number 3 give "Fld3Name",
// "Fld3Type", "Fld3Len" and "Fld3Formula". The range excludes end, and the first number without a
// name stops the reading, so a gap hides the definitions after it. Unlike ParseItemList, running
// out of memory leaves the finished entries in place with *count set, for the caller to release.
WORD ParseFieldDefinitions(LSXLsiSession* session, NOTEHANDLE note, const char* prefix,
                           int first, int end, WORD kind, WORD* count, ItemListEntry* entries) {
  if (session == nullptr || prefix == nullptr || prefix[0] == '\0' || std::strlen(prefix) > 8 ||
      count == nullptr || entries == nullptr)
    return kStatusBadArgument;
  int made = 0;
  bool failed = false;
  char item[40];
  // The session's scratch buffer serves every read, so each value is copied or converted before
  // the next one overwrites it.
  char* buffer = session->scratch1;
  for (int number = first; number < end && number < 1000 && made < kItemListCapacity; ++number) {
    std::snprintf(item, sizeof item, "%s%dName", prefix, number);
    ItemGetText(note, item, buffer, 64);
    const std::string name(Trim(buffer));
    if (name.empty()) break;
    std::snprintf(item, sizeof item, "%s%dType", prefix, number);
    ItemGetText(note, item, buffer, 256);
    const std::string type(Trim(buffer));
    std::snprintf(item, sizeof item, "%s%dLen", prefix, number);
    ItemGetText(note, item, buffer, 11);
    const long length = std::strtol(buffer, nullptr, 10);
    // Every value of a multi-value formula, joined by blanks.
    std::snprintf(item, sizeof item, "%s%dFormula", prefix, number);
    ItemToText(note, item, buffer, 2048, ' ');
    // The temporary copy lives until this declaration is complete, so the view Trim returns is
    // still valid when the string is built from it. Keeping that view in a variable of its own
    // would leave it dangling.
    std::string formula(Trim(PrintableCopy(buffer)));
    if (formula.empty()) formula = name;

    ItemListEntry& e = entries[made];
    e = ItemListEntry{};
    e.flags = kEntryDeclared;
    // A missing, zero, negative or too large length all mean the limit.
    e.maxLength = length <= 0 || length > kEntryMaxLengthLimit ? kEntryMaxLengthLimit
                                                                : static_cast<int>(length);
    const bool store_only = name.rfind("$$", 0) == 0;
    if (store_only) e.flags |= kEntryStoreOnly;
    std::string output;
    bool literal = false;
    if (strcasecmp(type.c_str(), "Literal") == 0) {
      e.source = Copy(session, name, &failed);
      e.literalText = Copy(session, formula, &failed);
      e.flags |= kEntryLiteralType;
      output = name;
    } else if ((formula[0] == '!' || formula[0] == '#') && formula.size() >= 2) {
      literal = true;
      e.source = Copy(session, formula, &failed);
      output = name;
    } else {
      EntryScan scan;
      // Without separators the commas and "=" signs belong to the definition, and the scan ends at
      // an option block.
      ScanEntry(formula, 0, false, false, &scan);
      if (scan.formula) {
        const std::string text = formula.substr(0, std::min(scan.sourceEnd, formula.size()));
        e.compute = StartFormula(text);
        // Nothing has been copied into the entry yet, so it can be reused without being freed.
        if (e.compute == 0) continue;  // the next definition takes its place
        e.source = Copy(session, name, &failed);
        output = name;
      } else {
        std::string_view plain = formula;
        const std::size_t open = plain.find('[');
        if (open != std::string_view::npos) {
          const std::size_t close = BracketClose(plain, open);
          ParseBracket(session, plain.substr(open + 1, close - open - 1), true, &e, &failed);
          plain = TrimRight(plain.substr(0, open));
        }
        // The source is the definition's name and the key comes from the item its formula names:
        // "Title" with the formula "Subject" gets source "Title" and key "Subject". A "$$" name
        // keeps the whole formula text as its source instead.
        e.source = Copy(session, store_only ? std::string_view(formula) : std::string_view(name),
                        &failed);
        output = std::string(plain);
      }
    }
    std::string unused;
    const std::string safe = SafeName(output, kind, false, &unused);
    if (e.source != nullptr && safe != e.source) e.key = Copy(session, safe, &failed);
    if (!type.empty()) {
      static const struct {
        const char* word;
        DWORD flag;
      } kTypes[] = {{"Array", kEntryArray},     {"Boolean", kEntryBoolean},
                    {"Date", kEntryDate},       {"Time", kEntryTime},
                    {"Integer", kEntryNumber},  {"Object", kEntryObject},
                    {"Salary", kEntryNumber},   {"Trimmed", kEntryMaxLength},
                    {"Literal", kEntryLiteralType}};
      bool known = false;
      // Several words may apply at once, as in "Integer Array". Of the two number words only
      // Integer sets a range, starting at 0.
      for (const auto& t : kTypes) {
        if (!HasWholeWord(type, t.word)) continue;
        known = true;
        e.flags |= t.flag;
        if (std::strcmp(t.word, "Integer") == 0) {
          e.minValue = 0;
          e.maxValue = kEntryMaxDefault;
        }
      }
      // A type without a known word is read as option letters. "Text" thus sets the length limit
      // through its T, while E and X mean nothing.
      if (!known) ApplyOptionLetters(type, &e, true);
    }
    if (literal) e.flags |= kEntryLiteral;
    if (failed) {
      FreeEntry(session, &e);
      *count = static_cast<WORD>(made);
      return kStatusNoMemory;
    }
    ++made;
  }
  *count = static_cast<WORD>(made);
  return NOERROR;
}

// Adds one item name to the Main table, which is kept in order without regard to letter case and
// without duplicates. Skipped items return NOERROR like added ones, and so do names that arrive
// once the table is full.
STATUS GatherItemNames(WORD, WORD, const char* name, WORD name_length, const void* value,
                       DWORD value_length, void* context) {
  auto* tables = static_cast<ItemListTables*>(context);
  if (tables == nullptr || tables->session == nullptr || name == nullptr || name_length == 0)
    return NOERROR;
  ItemListTable& t = tables->Main;
  if (t.count >= kItemListCapacity) return NOERROR;
  if (name[0] == '$' && tables->systemFields != 1) return NOERROR;
  int at = t.count;
  for (int i = 0; i < t.count; ++i) {
    const char* source = t.entries[i].source;
    if (source == nullptr) continue;
    // The name comes with a length, so only that many characters are compared. A longer source
    // with the same beginning also gives 0 and is passed over: "Subject" arriving after
    // "SubjectLine" is placed behind it. The length test separates this case from a true
    // duplicate.
    const int cmp = strncasecmp(source, name, name_length);
    if (cmp == 0 && std::strlen(source) == name_length) return NOERROR;
    if (cmp > 0) {
      at = i;
      break;
    }
  }
  LSXLsiSession* session = tables->session;
  bool failed = false;
  ItemListEntry e;
  // Gathered entries do not carry kEntryDeclared, which sets them apart from entries parsed out of
  // a list or a definition.
  e.flags = 0;
  e.source = Copy(session, std::string_view(name, name_length), &failed);
  if (failed) return kStatusNoMemory;
  // The value starts with its two-byte type, so at least one byte of content must follow it.
  if (value_length >= 3) {
    e.flags |= kEntryLookedUp;
    WORD type = 0;
    // Copied bytewise because the value need not be aligned for a WORD.
    std::memcpy(&type, value, sizeof type);
    if (type == TYPE_COMPOSITE || type == TYPE_MIME_PART) e.flags |= kEntryRichText;
  }
  std::string key;
  if (std::islower(static_cast<unsigned char>(name[0])) && (e.flags & kEntryRichText) != 0 &&
      IsKnownHTMLTag(e.source) != 0) {
    key = e.source;
    key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
  }
  if ((tables->kind & kExportKindXML) != 0) {
    // Starts from the capitalised key if there is one, so both changes end up in the final name.
    std::string safe = key.empty() ? std::string(e.source) : key;
    for (std::size_t i = 0; i < safe.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(safe[i]);
      if (i == 0) {
        // A name may not begin with a digit either.
        if (!(IsLetter(c) || c == '_')) safe[i] = '_';
        continue;
      }
      if (IsAlnum(c) || c == '_' || c == '-' || c == '.') continue;
      // "My Item$1" becomes "My-Item.1". A leading "$" turns into "_" instead, so "$Ref" gives
      // "_Ref".
      safe[i] = c == '$' ? '.' : c == ' ' ? '-' : '_';
    }
    if (safe != e.source) key = safe;
  }
  if (!key.empty()) {
    e.key = Copy(session, key, &failed);
    if (failed) {
      FreeEntry(session, &e);
      return kStatusNoMemory;
    }
  }
  // All copies have succeeded by now, so a failure leaves the table untouched. The count was
  // checked against the capacity at the start, which leaves room for the shift. Entries move as
  // plain structures, and the slot takes over the pointers held by e.
  for (int i = t.count; i > at; --i) t.entries[i] = t.entries[i - 1];
  t.entries[at] = e;
  ++t.count;
  return NOERROR;
}

// Releases the entries of all four tables through the session that allocated them, which must
// still be alive. The tables themselves stay, with their counts at 0, so they can be filled again
// or released a second time.
WORD FreeItemListTables(ItemListTables* tables) {
  if (tables == nullptr || tables->session == nullptr) return 257;
  for (ItemListTable* t : {&tables->Main, &tables->Link, &tables->Prnt, &tables->Resp}) {
    for (int i = 0; i < t->count; ++i) FreeEntry(tables->session, &t->entries[i]);
    t->count = 0;
  }
  VexilFreeUpExcess(tables->session, 1, 4096);
  return NOERROR;
}

}  // namespace qv
