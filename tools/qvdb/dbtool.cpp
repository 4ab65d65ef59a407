/*
 * Gives the subcommands their common ground: it reports errors, opens the databases and notes
 * named on the command line, and converts between binary values and the text users type and read.
 * Failures funnel into one function that prints to standard error and yields exit code 1; the
 * opening helpers print their own message and return false, so a caller only has to stop. Times
 * and universal ids each have a parser and a formatter that must agree on the order of the words.
 * The list builders at the end lay out item values byte by byte. No state is kept between calls.
 */
#include "dbtool.h"

#include "platform/cset.h"
#include "platform/status.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qvdb {
using namespace qv;

std::string StatusText(STATUS s) {
  char text[256];
  StatusGetText(0, s, text, sizeof text);
  return text;
}

// Returns 1 so that a command can end with return Fail(...). An s of 0 means there is no library
// status to add to the message.
int Fail(const char* cmd, const std::string& what, STATUS s) {
  if (s != 0)
    std::fprintf(stderr, "qvdb %s: %s: %s\n", cmd, what.c_str(), StatusText(s).c_str());
  else
    std::fprintf(stderr, "qvdb %s: %s\n", cmd, what.c_str());
  return 1;
}

std::string Quoted(const std::string& text) {
  std::string q(1, '\'');
  q += Printable(text);
  q += '\'';
  return q;
}

int DbFail(const char* cmd, const std::string& db, const std::string& what, STATUS s) {
  return Fail(cmd, Quoted(db) + ": " + what, s);
}

// Prints its own message, so the caller only has to return. A leading dash is taken for a mistyped
// option rather than a name.
bool CheckName(const char* cmd, const char* kind, const std::string& name) {
  if (name.empty() || name[0] == '-') {
    std::string message = Quoted(name) + " is not a " + kind + " name";
    if (!name.empty()) message += std::string(" (it begins with \"-\"; see qvdb ") + cmd + " --help)";
    Fail(cmd, message);
    return false;
  }
  return true;
}

// *db is the caller's to close only when this returns true; a failure after a successful open
// closes it here. A directory can open without error, so it is told apart afterwards, and DbCheck
// must pass before a command gets the handle.
bool OpenDatabase(const char* cmd, const std::string& path, DBHANDLE* db) {
  if (!CheckName(cmd, "database", path)) return false;
  STATUS s = DbOpen(path.c_str(), db);
  if (s == NOERROR && DbIsDirectory(*db)) {
    DbClose(*db);
    DbFail(cmd, path, "is a directory, not a database");
    return false;
  }
  if (s != NOERROR) {
    DbFail(cmd, path,
           ERR(s) == ERR_QV_CORRUPT         ? std::string("the database is damaged")
           : ERR(s) == ERR_QV_NOT_A_DATABASE ? std::string("cannot open (not a database made by qvdb)")
                                             : std::string("cannot open"),
           s);
    return false;
  }
  s = DbCheck(*db);
  if (s != NOERROR) {
    DbClose(*db);
    DbFail(cmd, path, ERR(s) == ERR_QV_CORRUPT ? "the database is damaged" : "cannot check the database", s);
    return false;
  }
  return true;
}

// Control bytes and bytes that form no accepted UTF-8 sequence become \xNN; the rest is copied.
// Only the first byte of a bad sequence is escaped and the scan goes on at the next one, so the
// bytes C3 41 give \xC3A.
std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  auto escape = [&out](unsigned char b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", b);
    out += buf;
  };
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7F) escape(b);
      else out += static_cast<char>(b);
      ++i;
      continue;
    }
    // A whole UTF-8 sequence (no overlong forms, no C1 controls) is kept.
    size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
    if (b >= 0xF5) n = 0;
    bool whole = n > 0 && i + n <= text.size();
    for (size_t k = 1; whole && k < n; ++k)
      whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    // C2 80 to C2 9F are the C1 controls U+0080 to U+009F. The next two tests refuse E0 and F0
    // sequences whose value would fit a shorter form.
    if (whole && n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) whole = false;
    if (whole && n == 3 && b == 0xE0 && static_cast<unsigned char>(text[i + 1]) < 0xA0) whole = false;
    if (whole && n == 4 && b == 0xF0 && static_cast<unsigned char>(text[i + 1]) < 0x90) whole = false;
    if (!whole) {
      escape(b);
      ++i;
      continue;
    }
    out.append(text, i, n);
    i += n;
  }
  return out;
}

std::string ToLmbcs(const std::string& utf8) {
  if (utf8.empty()) return {};
  std::string out(utf8.size() * 3 + 16, '\0');
  DWORD n = CsetTranslateMode(CSET_MODE_NATIVE_TO_LMBCS, utf8.data(), static_cast<DWORD>(utf8.size()),
                              out.data(), static_cast<DWORD>(out.size()));
  out.resize(n);
  return out;
}

std::string FromLmbcs(const std::string& lmbcs) {
  if (lmbcs.empty()) return {};
  std::string out(lmbcs.size() * 4 + 16, '\0');
  DWORD n = CsetTranslateMode(CSET_MODE_LMBCS_TO_NATIVE, lmbcs.data(), static_cast<DWORD>(lmbcs.size()),
                              out.data(), static_cast<DWORD>(out.size()));
  out.resize(n);
  return out;
}

namespace {
// Counts days from 1970-01-01. The year starts in March here, so that a leap day falls at its end,
// and 400 years make an era of 146097 days. 1970-01-01 is in year 1969, era 4, day 135080 of the
// era: 4 * 146097 + 135080 - 719468 = 0.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}
// The inverse of DaysFromCivil. mp counts months from March, so 10 and 11 are January and February
// of the next calendar year: day 0 gives yoe 369, doy 306 and mp 10, which is 1 January 1970.
void CivilFromDays(long long z, int* y, int* m, int* d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (*m <= 2));
}
bool Digits(const std::string& s, size_t at, size_t n, int* out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[at + i]))) return false;
    v = v * 10 + (s[at + i] - '0');
  }
  *out = v;
  return true;
}
}  // namespace

// Reads 2024-03-01T10:14:58Z or the compact 20240301T101458, with optional hundredths of exactly
// two digits and an optional zone; without a zone the time counts as UTC. *td is written only when
// the whole text was used. 2024-03-01T10:14:58+05:30 is 04:44:58 UTC, second 17098 of the day, so
// Innards[0] is 1709800 and Innards[1] is 0x65258AD3.
bool ParseTime(const std::string& t, TIMEDATE* td) {
  int y, mo, d, h = 0, mi = 0, se = 0, cs = 0;
  size_t at = 0;
  bool dashed = t.size() >= 10 && t[4] == '-';
  if (!Digits(t, 0, 4, &y)) return false;
  at = dashed ? 5 : 4;
  if (!Digits(t, at, 2, &mo)) return false;
  at += dashed ? 3 : 2;
  if (!Digits(t, at, 2, &d)) return false;
  at += 2;
  bool has_time = at < t.size() && (t[at] == 'T' || t[at] == ' ');
  if (has_time) {
    ++at;
    bool colon = at + 2 < t.size() && t[at + 2] == ':';
    if (!Digits(t, at, 2, &h)) return false;
    at += colon ? 3 : 2;
    if (!Digits(t, at, 2, &mi)) return false;
    at += colon ? 3 : 2;
    if (!Digits(t, at, 2, &se)) return false;
    at += 2;
    if (at < t.size() && (t[at] == ',' || t[at] == '.')) {
      if (!Digits(t, at + 1, 2, &cs)) return false;
      at += 3;
    }
  }
  int zone_minutes = 0;
  bool east = false;
  if (at < t.size()) {
    if (t[at] == 'Z') {
      ++at;
    } else if (t[at] == '+' || t[at] == '-') {
      east = t[at] == '+';
      int zh = 0, zm = 0;
      if (!Digits(t, at + 1, 2, &zh)) return false;
      at += 3;
      if (at < t.size() && t[at] == ':') ++at;
      if (at < t.size() && Digits(t, at, 2, &zm)) at += 2;
      zone_minutes = zh * 60 + zm;
    } else {
      return false;
    }
  }
  if (at != t.size() || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60)
    return false;
  long long days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  long long local = ((days * 24 + h) * 60 + mi) * 60 + se;
  long long utc = local + (east ? -zone_minutes : zone_minutes) * 60LL;
  // Rounds down before 1970 as well: -1 gives day -1 and second 86399, so secs stays within the
  // day.
  long long udays = utc >= 0 ? utc / 86400 : (utc - 86399) / 86400;
  long long secs = utc - udays * 86400;
  // All ones mark a date without a time, which TimeIso tests for. Such a date keeps the day as
  // written, not shifted by a zone.
  td->Innards[0] = has_time ? static_cast<DWORD>(secs * 100 + cs) : 0xFFFFFFFFu;
  // Bits 24 to 27 hold the hours of the zone, bits 28 and 29 its quarter hours, and bit 30 is set
  // for east: +05:30 gives 0x65000000. The Julian day goes into the low bits, 2440588 being
  // 1970-01-01.
  DWORD zone = static_cast<DWORD>((zone_minutes / 60) & 0xF) << 24 |
               static_cast<DWORD>(((zone_minutes % 60) / 15) & 3) << 28 | (east ? 0x40000000u : 0);
  td->Innards[1] = static_cast<DWORD>((has_time ? udays : days) + 2440588) | zone;
  return true;
}

// Formats in UTC and drops the zone bits. A second word of all ones gives an empty string.
std::string TimeIso(const TIMEDATE& td) {
  if (td.Innards[1] == 0xFFFFFFFFu) return "";
  long long days = static_cast<long long>(td.Innards[1] & 0x00FFFFFF) - 2440588;
  int y, m, d;
  CivilFromDays(days, &y, &m, &d);
  char buf[64];
  if (td.Innards[0] == 0xFFFFFFFFu) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  } else {
    DWORD cs = td.Innards[0];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02u:%02u:%02u.%02uZ", y, m, d, cs / 360000,
                  cs / 6000 % 60, cs / 100 % 60, cs % 100);
  }
  return buf;
}

// The ISO text is used only if ParseTime turns it back into the same two words. A time with a zone
// other than UTC fails that, as TimeIso writes Z, and is kept raw, such as #65258AD3001A16E8,
// which ParseTimeJson reads back.
std::string TimeJson(const TIMEDATE& td) {
  const std::string iso = TimeIso(td);
  TIMEDATE back;
  if (!iso.empty() && ParseTime(iso, &back) && back.Innards[0] == td.Innards[0] &&
      back.Innards[1] == td.Innards[1])
    return iso;
  char buf[24];
  std::snprintf(buf, sizeof buf, "#%08X%08X", td.Innards[1], td.Innards[0]);
  return buf;
}

bool ParseTimeJson(const std::string& text, TIMEDATE* td) {
  if (!text.empty() && text[0] == '#') return ParseReplicaId(text.substr(1), td);
  return ParseTime(text, td);
}

std::string Counted(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string UnidText(const UNID& u) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X%08X%08X%08X", u.File.Innards[1], u.File.Innards[0],
                u.Note.Innards[1], u.Note.Innards[0]);
  return buf;
}

namespace {
// Wants exactly 8 hex digits per word, without 0x or blanks. out may be partly filled on failure,
// so the callers pass a local array and copy from it only after success.
bool HexWords(const std::string& t, size_t words, DWORD* out) {
  if (t.size() != words * 8) return false;
  for (size_t i = 0; i < words; ++i) {
    DWORD v = 0;
    for (size_t j = 0; j < 8; ++j) {
      char c = t[i * 8 + j];
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      v = v << 4 | static_cast<DWORD>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                  : (std::tolower(c) - 'a' + 10));
    }
    out[i] = v;
  }
  return true;
}
}  // namespace

bool ParseUnid(const std::string& t, UNID* u) {
  DWORD w[4];
  if (!HexWords(t, 4, w)) return false;
  u->File.Innards[1] = w[0];
  u->File.Innards[0] = w[1];
  u->Note.Innards[1] = w[2];
  u->Note.Innards[0] = w[3];
  return true;
}

bool ParseReplicaId(const std::string& t, TIMEDATE* id) {
  DWORD w[2];
  if (!HexWords(t, 2, w)) return false;
  id->Innards[1] = w[0];
  id->Innards[0] = w[1];
  return true;
}

bool ReadWholeFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  *out = ss.str();
  return true;
}

// Looks for the cause anew with stat and fopen instead of relying on an errno left by an earlier
// call. If the file opens now, "read failed" is all that can be said.
std::string CannotRead(const std::string& path) {
  struct stat st {};
  std::string why;
  if (::stat(path.c_str(), &st) != 0) {
    why = errno == ENOENT ? "no such file" : std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    why = "is a directory";
  } else {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    why = f == nullptr ? std::strerror(errno) : "read failed";
    if (f != nullptr) std::fclose(f);
  }
  return "cannot read " + Quoted(path) + ": " + why;
}

bool OpenNoteRef(const char* cmd, DBHANDLE db, const std::string& db_name, const std::string& ref,
                 DWORD flags, NOTEHANDLE* note, NOTEID* id) {
  NOTEID found = 0;
  STATUS s = ResolveNote(db, ref, &found) ? NoteOpenEx(db, found, flags, note) : ERR_QV_NOT_FOUND;
  if (s == NOERROR) {
    if (id != nullptr) *id = found;
    return true;
  }
  if (ERR(s) != ERR_QV_NOT_FOUND && ERR(s) != ERR_ITEM_NOT_FOUND && ERR(s) != ERR_NOEXIST) {
    DbFail(cmd, db_name, "cannot open note " + Printable(ref), s);
    return false;
  }
  std::string read_as;
  // Helps when the 0x was left off: 110 typed for 0x110 is looked up as 0x6E, and the message
  // shows that id.
  if (!ref.empty() && std::all_of(ref.begin(), ref.end(), ::isdigit) && found != 0) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%X", found);
    read_as = " (read as decimal: " + std::string(hex) + ")";
  }
  DbFail(cmd, db_name, "no note " + Quoted(ref) + read_as +
                           ": give the id as qvdb list shows it (0x10A, or NT0000010A), in decimal "
                           "(266), or the 32-digit universal id");
  return false;
}

// Takes 32 hex digits as a universal id and other text as a number. NT0000010A becomes 0x0000010A,
// that is 266; without the 0x, base 0 would read the leading zero as octal. Zero and values over
// 32 bits are refused. A numeric id is not looked up here, so success does not mean that the note
// exists.
bool ResolveNote(DBHANDLE db, const std::string& ref, NOTEID* id) {
  UNID unid;
  if (ref.size() == 32 && ParseUnid(ref, &unid))
    return NoteGetInfoByUnid(db, &unid, id, nullptr, nullptr, nullptr) == NOERROR;
  std::string r = ref;
  if (r.size() > 2 && (r[0] == 'N' || r[0] == 'n') && (r[1] == 'T' || r[1] == 't')) r = "0x" + r.substr(2);
  char* end = nullptr;
  unsigned long v = std::strtoul(r.c_str(), &end, 0);
  if (r.empty() || *end != '\0' || v == 0 || v > 0xFFFFFFFFul) return false;
  *id = static_cast<NOTEID>(v);
  return true;
}

// A count, one length per entry, then the texts end to end without terminators. Numbers take two
// bytes, low byte first, so the count and each length must fit 16 bits: ab and c give 02 00 02 00
// 01 00 61 62 63.
std::vector<BYTE> TextListValue(const std::vector<std::string>& entries) {
  std::vector<BYTE> v(2 + 2 * entries.size());
  v[0] = static_cast<BYTE>(entries.size());
  v[1] = static_cast<BYTE>(entries.size() >> 8);
  for (size_t i = 0; i < entries.size(); ++i) {
    v[2 + 2 * i] = static_cast<BYTE>(entries[i].size());
    v[3 + 2 * i] = static_cast<BYTE>(entries[i].size() >> 8);
  }
  for (const std::string& e : entries) v.insert(v.end(), e.begin(), e.end());
  return v;
}

// The head is the count and two zero bytes; 8 bytes per number follow, copied in the machine's own
// byte order. An empty list gives the head alone.
std::vector<BYTE> NumberListValue(const std::vector<double>& numbers) {
  std::vector<BYTE> v(4 + 8 * numbers.size(), 0);
  v[0] = static_cast<BYTE>(numbers.size());
  v[1] = static_cast<BYTE>(numbers.size() >> 8);
  for (size_t i = 0; i < numbers.size(); ++i) std::memcpy(v.data() + 4 + 8 * i, &numbers[i], 8);
  return v;
}

// Same head as NumberListValue, but the words are written low byte first by shifting, whatever the
// machine's order. Innards[1] of the second time starts at 4 + 8 + 4 = 16.
std::vector<BYTE> TimeListValue(const std::vector<TIMEDATE>& times) {
  std::vector<BYTE> v(4 + 8 * times.size(), 0);
  v[0] = static_cast<BYTE>(times.size());
  v[1] = static_cast<BYTE>(times.size() >> 8);
  for (size_t i = 0; i < times.size(); ++i) {
    for (int k = 0; k < 2; ++k)
      for (int b = 0; b < 4; ++b)
        v[4 + 8 * i + 4 * k + b] = static_cast<BYTE>(times[i].Innards[k] >> (8 * b));
  }
  return v;
}

}  // namespace qvdb
