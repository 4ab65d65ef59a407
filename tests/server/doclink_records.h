// Stored records of Notes links for the doclink replacer's tests: the link
// records in each of their forms, the records around them, a "$Links"
// value, a note's item values, and a readable line per record of a rewritten body, so that a
// test states a body and its rewrite as short tables.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/types.h"

namespace qv::doclink_test {

// A Notes link's target as the tests write it: the replica id's two words,
// the view's and note's universal ids as four words each (file part low and
// high word, note part low and high word). Zero words name no view or note.
struct Target {
  std::uint32_t replica[2] = {0, 0};
  std::uint32_t view[4] = {0, 0, 0, 0};
  std::uint32_t note[4] = {0, 0, 0, 0};
};

inline void PutWord(std::string* s, unsigned v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void PutDword(std::string* s, std::uint32_t v) {
  PutWord(s, v & 0xFFFF);
  PutWord(s, v >> 16);
}

// The 40 stored bytes of a note link.
inline std::string NoteLinkBytes(const Target& t) {
  std::string s;
  for (std::uint32_t w : t.replica) PutDword(&s, w);
  for (std::uint32_t w : t.view) PutDword(&s, w);
  for (std::uint32_t w : t.note) PutDword(&s, w);
  return s;
}

// A word record (0xFFnn) with its body, padded to even.
inline std::string WordRecord(unsigned signature, const std::string& body) {
  std::string r;
  PutWord(&r, signature);
  PutWord(&r, static_cast<unsigned>(body.size() + 4));
  r += body;
  if (r.size() & 1) r.push_back('\0');
  return r;
}
// A byte record (signature below 0x100) with its body.
inline std::string ByteRecord(unsigned signature, const std::string& body) {
  std::string r;
  r.push_back(static_cast<char>(signature));
  r.push_back(static_cast<char>(body.size() + 2));
  r += body;
  if (r.size() & 1) r.push_back('\0');
  return r;
}

// Plain text in face 1 at 10 points.
inline std::string Text(const std::string& text) { return WordRecord(0xFF85, std::string("\x01\x00\x00\x0A", 4) + text); }
inline std::string Paragraph() { return ByteRecord(0x81, ""); }
inline std::string Begin(unsigned element) {
  std::string body(2, '\0');
  PutWord(&body, element);
  return ByteRecord(0xDD, body);
}
inline std::string End(unsigned element) {
  std::string body(2, '\0');
  PutWord(&body, element);
  return ByteRecord(0xDE, body);
}
// A V4 hotspot begin (0xFFAD) or another begin signature, with its data.
inline std::string Hotspot(unsigned type, std::uint32_t flags, const std::string& data = "",
                           unsigned signature = 0xFFAD) {
  std::string body;
  PutWord(&body, type);
  PutDword(&body, flags);
  PutWord(&body, static_cast<unsigned>(data.size()));
  return WordRecord(signature, body + data);
}
inline std::string HotspotEnd(unsigned signature = 0xAE) { return ByteRecord(signature, ""); }
// A link's texts: comment, server hint and anchor, each with its zero.
inline std::string LinkTexts(const std::string& comment, const std::string& server, const std::string& anchor) {
  return comment + '\0' + server + '\0' + anchor + '\0';
}
// A link record (0xFF91) naming entry index of "$Links".
inline std::string Link(unsigned index, const std::string& texts) {
  std::string body;
  PutWord(&body, index);
  return WordRecord(0xFF91, body + texts);
}
// A link export record (0xFF92) carrying its target.
inline std::string LinkExport(const Target& t, const std::string& texts) {
  return WordRecord(0xFF92, NoteLinkBytes(t) + texts);
}
// A resource record (0xFFF6): type 2 with its target inline (flag 0x2) or
// a "$Links" index; other types (an image resource) without either.
inline std::string Resource(unsigned type, std::uint32_t flags, const std::string& server, const std::string& file,
                            const std::string& link_or_index, const std::string& anchor) {
  std::string body;
  PutDword(&body, flags);
  PutWord(&body, type);
  PutWord(&body, 1);  // class
  PutWord(&body, static_cast<unsigned>(anchor.size()));
  PutWord(&body, static_cast<unsigned>(server.size()));
  PutWord(&body, static_cast<unsigned>(file.size()));
  body.append(8, '\0');
  return WordRecord(0xFFF6, body + server + file + link_or_index + anchor);
}
inline std::string Index(unsigned index) {
  std::string s;
  PutWord(&s, index);
  return s;
}
// A "$Links" value (without its type word): count, then the note links.
inline std::string LinksValue(const std::vector<Target>& targets) {
  std::string s;
  PutWord(&s, static_cast<unsigned>(targets.size()));
  for (const Target& t : targets) s += NoteLinkBytes(t);
  return s;
}

// The values (type word included) of the note's items of the name, in order.
inline std::vector<std::string> ItemValues(NOTEHANDLE note, const char* name) {
  std::vector<std::string> values;
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  for (STATUS s = NSFItemInfo(note, name, 0, &item, &type, &value, &length); s == NOERROR;
       s = NSFItemInfoNext(note, item, name, 0, &item, &type, &value, &length)) {
    values.emplace_back(static_cast<const char*>(MemLock(value)), length);
    MemUnlock(value);
  }
  return values;
}

// One line per stored record of a run (pad bytes skipped):
//   T'text'      text record, "/L" link style, "/M" monospace; zero bytes
//                (line breaks) as '|'
//   PARA, STYLE1, BEGIN ffad, END ae, HS11/1008'url', HSEND,
//   LINK1, EXPORT, RES2, GRAPHIC, IMAGE, SEGMENT, ALT'Notes doclink'
// and "?xxxx" for any other signature.
inline std::vector<std::string> Lines(const std::string& run) {
  std::vector<std::string> out;
  size_t at = 0;
  auto word = [&](size_t p) {
    return static_cast<unsigned>(static_cast<unsigned char>(run[p]) | (static_cast<unsigned char>(run[p + 1]) << 8));
  };
  while (at + 2 <= run.size()) {
    const unsigned first = word(at);
    unsigned sig = 0;
    size_t length = 0, header = 0;
    if ((first >> 8) == 0xFF) {
      sig = first;
      length = word(at + 2);
      header = 4;
    } else if ((first >> 8) == 0) {
      sig = first;
      length = word(at + 2) | (word(at + 4) << 16);
      header = 6;
    } else {
      sig = first & 0xFF;
      length = first >> 8;
      header = 2;
    }
    if (length < header || at + length > run.size()) {
      out.push_back("!cut");
      break;
    }
    const std::string r = run.substr(at, length);
    char line[160];
    switch (sig) {
      case 0xFF85: {
        std::string text = r.substr(8);
        for (char& c : text)
          if (c == '\0') c = '|';
        const bool link = r[5] == 4 && r[6] == 4;
        const bool mono = r[4] == 4;
        out.push_back("T'" + text + "'" + (link ? "/L" : "") + (mono ? "/M" : ""));
        break;
      }
      case 0x81: out.push_back("PARA"); break;
      case 0x83: out.push_back("STYLE" + std::to_string(word(at + 2))); break;
      case 0xDD: std::snprintf(line, sizeof line, "BEGIN %x", word(at + 4)); out.push_back(line); break;
      case 0xDE: std::snprintf(line, sizeof line, "END %x", word(at + 4)); out.push_back(line); break;
      case 0xFFAD:
      case 0xFF7E:
      case 0xFFA9: {
        std::snprintf(line, sizeof line, "%s%u/%x", sig == 0xFFAD ? "HS" : "HSx", word(at + 4),
                      word(at + 6) | (word(at + 8) << 16));
        std::string data = r.size() > 12 ? r.substr(12) : "";
        data = data.substr(0, data.find('\0'));
        out.push_back(std::string(line) + (data.empty() ? "" : "'" + data + "'"));
        break;
      }
      case 0xAE:
      case 0x7F:
      case 0xAA: out.push_back("HSEND"); break;
      case 0xFF91: out.push_back("LINK" + std::to_string(word(at + 4))); break;
      case 0xFF92: out.push_back("EXPORT"); break;
      case 0xFFF6: out.push_back("RES" + std::to_string(word(at + 8))); break;
      case 0x99: out.push_back("GRAPHIC"); break;
      case 0x7D: out.push_back("IMAGE"); break;
      case 0x7C: out.push_back("SEGMENT"); break;
      case 0xFFCA: out.push_back("ALT'" + r.substr(12) + "'"); break;
      default: std::snprintf(line, sizeof line, "?%x", sig); out.push_back(line); break;
    }
    at += length + (length & 1);
  }
  return out;
}

}  // namespace qv::doclink_test
