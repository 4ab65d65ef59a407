// Character sets: LMBCS forms of the HTML entities, unmappable characters,
// output capacity, character stepping and collation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/cset.h"
#include "platform/status.h"

namespace qv {
namespace {

// Turns pairs of hex digits into bytes, so "1420ac" becomes 14 20 AC. It keeps unprintable LMBCS
// forms readable in the tables.
std::string Unhex(const char* hex) {
  std::string out;
  // Testing hex[i] first keeps the second test from reading behind the terminator. A single digit
  // left at the end is dropped.
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return out;
}

// Encodes one code point independently of the library, so expected values do not come from the
// code being tested. Surrogates and values above 0x10FFFF are not checked for; callers pass real
// characters.
std::string Utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    // Two bytes, five bits and then six: U+00E9 gives C3 A9.
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Three bytes, with four, six and six bits: U+20AC gives E2 82 AC.
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// A loaded set released at the end of the scope.
struct Loaded {
  // The member initialisers run before this body, so info is null and then receives whatever
  // CsetLoad stores.
  explicit Loaded(WORD id) { status = CsetLoad(id, &info); }
  // Runs after a failed load too. CsetLoad leaves null in that case and CsetUnload accepts null.
  // Objects must not be copied, since both copies would unload the same set.
  ~Loaded() { CsetUnload(info); }
  CSETINFO* info = nullptr;
  STATUS status = 0;
};

// Runs CsetTranslate with a chosen capacity and returns just the bytes it reports. Callers that
// pass no status pointer judge the result by its text alone.
std::string Translate(const std::string& in, WORD control, const CSETINFO* info, DWORD cap = 4096,
                      STATUS* status = nullptr) {
  // One byte more than the capacity, so the vector is not empty and data() is usable when cap is
  // 0.
  std::vector<char> out(cap + 1, 'X');
  DWORD len = 0;
  STATUS s = CsetTranslate(in.data(), static_cast<DWORD>(in.size()), out.data(), cap, control, info, &len);
  if (status) *status = s;
  // Built from the length, not up to a NUL, because UTF-16 output contains zero bytes.
  return std::string(out.data(), len);
}

// The HTML entity table's LMBCS column: name, code point, LMBCS bytes.
struct Entity {
  // Labels failures, and lets the tests pick out the asymp row, which needs its own treatment.
  const char* name;
  // The Unicode value that the LMBCS form must translate to.
  char32_t code;
  // Hex digits for Unhex. Null means that the row has no form to test, and the loops skip it.
  const char* lmbcs;
};
// One-byte forms belong to the default group; longer ones start with a group byte. Group 14
// carries the code unit itself, high byte first: 1403d1 is U+03D1, which is 977, the code of
// thetasym.
const Entity kEntities[] = {
    {"nbsp", 32, nullptr}, {"iexcl", 161, "ad"}, {"cent", 162, "bd"}, {"pound", 163, "9c"},
    {"curren", 164, "cf"}, {"yen", 165, "be"}, {"brvbar", 166, "dd"}, {"sect", 167, "f5"},
    {"uml", 168, "f9"}, {"copy", 169, "b8"}, {"ordf", 170, "a6"}, {"laquo", 171, "ae"},
    {"not", 172, "aa"}, {"shy", 173, "f0"}, {"reg", 174, "a9"}, {"macr", 175, "ee"},
    {"deg", 176, "f8"}, {"plusmn", 177, "f1"}, {"sup2", 178, "fd"}, {"sup3", 179, "fc"},
    {"acute", 180, "ef"}, {"micro", 181, "e6"}, {"para", 182, "f4"}, {"middot", 183, "fa"},
    {"cedil", 184, "f7"}, {"sup1", 185, "fb"}, {"ordm", 186, "a7"}, {"raquo", 187, "af"},
    {"frac14", 188, "ac"}, {"frac12", 189, "ab"}, {"frac34", 190, "f3"}, {"iquest", 191, "a8"},
    {"Agrave", 192, "b7"}, {"Aacute", 193, "b5"}, {"Acirc", 194, "b6"}, {"Atilde", 195, "c7"},
    {"Auml", 196, "8e"}, {"Aring", 197, "8f"}, {"AElig", 198, "92"}, {"Ccedil", 199, "80"},
    {"Egrave", 200, "d4"}, {"Eacute", 201, "90"}, {"Ecirc", 202, "d2"}, {"Euml", 203, "d3"},
    {"Igrave", 204, "de"}, {"Iacute", 205, "d6"}, {"Icirc", 206, "d7"}, {"Iuml", 207, "d8"},
    {"ETH", 208, "d1"}, {"Ntilde", 209, "a5"}, {"Ograve", 210, "e3"}, {"Oacute", 211, "e0"},
    {"Ocirc", 212, "e2"}, {"Otilde", 213, "e5"}, {"Ouml", 214, "99"}, {"times", 215, "9e"},
    {"Oslash", 216, "9d"}, {"Ugrave", 217, "eb"}, {"Uacute", 218, "e9"}, {"Ucirc", 219, "ea"},
    {"Uuml", 220, "9a"}, {"Yacute", 221, "ed"}, {"THORN", 222, "e8"}, {"szlig", 223, "e1"},
    {"agrave", 224, "85"}, {"aacute", 225, "a0"}, {"acirc", 226, "83"}, {"atilde", 227, "c6"},
    {"auml", 228, "84"}, {"aring", 229, "86"}, {"aelig", 230, "91"}, {"ccedil", 231, "87"},
    {"egrave", 232, "8a"}, {"eacute", 233, "82"}, {"ecirc", 234, "88"}, {"euml", 235, "89"},
    {"igrave", 236, "8d"}, {"iacute", 237, "a1"}, {"icirc", 238, "8c"}, {"iuml", 239, "8b"},
    {"eth", 240, "d0"}, {"ntilde", 241, "a4"}, {"ograve", 242, "95"}, {"oacute", 243, "a2"},
    {"ocirc", 244, "93"}, {"otilde", 245, "e4"}, {"ouml", 246, "94"}, {"divide", 247, "f6"},
    {"oslash", 248, "9b"}, {"ugrave", 249, "97"}, {"uacute", 250, "a3"}, {"ucirc", 251, "96"},
    {"uuml", 252, "81"}, {"yacute", 253, "ec"}, {"thorn", 254, "e7"}, {"yuml", 255, "98"},
    {"fnof", 402, "9f"}, {"Alpha", 913, "02a4"}, {"Beta", 914, "02a5"}, {"Gamma", 915, "02a6"},
    {"Delta", 916, "02a7"}, {"Epsilon", 917, "02a8"}, {"Zeta", 918, "02a9"}, {"Eta", 919, "02aa"},
    {"Theta", 920, "02ac"}, {"Iota", 921, "02ad"}, {"Kappa", 922, "02b5"},
    {"Lambda", 923, "02b6"}, {"Mu", 924, "02b7"}, {"Nu", 925, "02b8"}, {"Xi", 926, "02bd"},
    {"Omicron", 927, "02be"}, {"Pi", 928, "02c6"}, {"Rho", 929, "02c7"}, {"Sigma", 931, "02cf"},
    {"Tau", 932, "02d0"}, {"Upsilon", 933, "02d1"}, {"Phi", 934, "02d2"}, {"Chi", 935, "02d3"},
    {"Psi", 936, "02d4"}, {"Omega", 937, "02d5"}, {"alpha", 945, "02d6"}, {"beta", 946, "02d7"},
    {"gamma", 947, "02d8"}, {"delta", 948, "02dd"}, {"epsilon", 949, "02de"},
    {"zeta", 950, "02e0"}, {"eta", 951, "02e1"}, {"theta", 952, "02e2"}, {"iota", 953, "02e3"},
    {"kappa", 954, "02e4"}, {"lambda", 955, "02e5"}, {"mu", 956, "02e6"}, {"nu", 957, "02e7"},
    {"xi", 958, "02e8"}, {"omicron", 959, "02e9"}, {"pi", 960, "02ea"}, {"rho", 961, "02eb"},
    {"sigmaf", 962, "02ed"}, {"sigma", 963, "02ec"}, {"tau", 964, "02ee"},
    {"upsilon", 965, "02f2"}, {"phi", 966, "026d"}, {"chi", 967, "02f4"}, {"psi", 968, "02f6"},
    {"omega", 969, "02fa"}, {"thetasym", 977, "1403d1"}, {"upsih", 978, "1403d2"},
    {"piv", 982, "1403d6"}, {"bull", 8226, "0107"}, {"hellip", 8230, "0128"},
    {"prime", 8242, "0269"}, {"Prime", 8243, "026a"}, {"oline", 8254, "0209"},
    {"frasl", 8260, "0278"}, {"weierp", 8472, "142118"}, {"image", 8465, "0252"},
    {"real", 8476, "0253"}, {"trade", 8482, "0176"}, {"alefsym", 8501, "0251"},
    {"larr", 8592, "011b"}, {"uarr", 8593, "0118"}, {"rarr", 8594, "011a"},
    {"darr", 8595, "0119"}, {"harr", 8596, "011d"}, {"crarr", 8629, "1421b5"},
    {"lArr", 8656, "021b"}, {"uArr", 8657, "0218"}, {"rArr", 8658, "021a"},
    {"dArr", 8659, "0219"}, {"hArr", 8660, "021d"}, {"forall", 8704, "0266"},
    {"part", 8706, "0250"}, {"exist", 8707, "0267"}, {"empty", 8709, "027d"},
    {"nabla", 8711, "0241"}, {"isin", 8712, "025c"}, {"notin", 8713, "025d"},
    {"ni", 8715, "025b"}, {"prod", 8719, "11a2b3"}, {"sum", 8721, "108794"},
    {"minus", 8722, "142212"}, {"lowast", 8727, "142217"}, {"radic", 8730, "027b"},
    {"prop", 8733, "026c"}, {"infin", 8734, "026b"}, {"ang", 8736, "0240"},
    {"and", 8743, "1081c8"}, {"or", 8744, "1081c9"}, {"cap", 8745, "026f"}, {"cup", 8746, "026e"},
    {"int", 8747, "0265"}, {"there4", 8756, "108188"}, {"sim", 8764, "11a1ad"},
    {"cong", 8773, "0271"}, {"asymp", 8776, "0277c9"}, {"ne", 8800, "0276"},
    {"equiv", 8801, "0270"}, {"le", 8804, "0273"}, {"ge", 8805, "0272"}, {"sub", 8834, "027e"},
    {"sup", 8835, "027f"}, {"nsub", 8836, "142284"}, {"sube", 8838, "025e"},
    {"supe", 8839, "025f"}, {"oplus", 8853, "0261"}, {"otimes", 8855, "0260"},
    {"perp", 8869, "1081db"}, {"sdot", 8901, "1422c5"}, {"lceil", 8968, "142308"},
    {"rceil", 8969, "142309"}, {"lfloor", 8970, "14230a"}, {"rfloor", 8971, "14230b"},
    {"lang", 9001, "142329"}, {"rang", 9002, "14232a"}, {"loz", 9674, "014a"},
    {"spades", 9824, "0106"}, {"clubs", 9827, "0105"}, {"hearts", 9829, "0103"},
    {"diams", 9830, "0104"}, {"quot", 34, nullptr}, {"amp", 38, nullptr}, {"lt", 60, nullptr},
    {"gt", 62, nullptr}, {"OElig", 338, "0140"}, {"oelig", 339, "0141"}, {"Scaron", 352, "06e6"},
    {"scaron", 353, "06e7"}, {"Yuml", 376, "0142"}, {"circ", 710, "0388"}, {"tilde", 732, "0398"},
    {"ensp", 8194, "142002"}, {"emsp", 8195, "142003"}, {"thinsp", 8201, "142009"},
    {"zwnj", 8204, "049d"}, {"zwj", 8205, "049e"}, {"lrm", 8206, "03fd"}, {"rlm", 8207, "03fe"},
    {"ndash", 8211, "0129"}, {"mdash", 8212, "012a"}, {"lsquo", 8216, "012b"},
    {"rsquo", 8217, "012c"}, {"sbquo", 8218, "0137"}, {"ldquo", 8220, "0126"},
    {"rdquo", 8221, "0138"}, {"bdquo", 8222, "0136"}, {"dagger", 8224, "0170"},
    {"Dagger", 8225, "0171"}, {"permil", 8240, "027a"}, {"lsaquo", 8249, "012e"},
    {"rsaquo", 8250, "012f"}, {"euro", 8364, "1420ac"},
};

// Translates each form to UTF-8 and compares it with the code point, then goes back to LMBCS and
// forward again. The return trip compares characters and not bytes, as one character can have
// several LMBCS forms.
TEST(Cset, EntityLmbcsFormsTranslateToTheirCharactersAndBack) {
  Loaded utf8(CSET_UTF8);
  ASSERT_EQ(utf8.status, NOERROR);
  int with_form = 0;
  for (const Entity& e : kEntities) {
    if (e.lmbcs == nullptr) continue;
    // Counted before the asymp row leaves the loop, so that row is part of the total.
    ++with_form;
    SCOPED_TRACE(e.name);
    std::string lmbcs = Unhex(e.lmbcs);
    std::string want = Utf8(e.code);
    std::string got = Translate(lmbcs, CSET_FROM_LMBCS, utf8.info);
    if (std::strcmp(e.name, "asymp") == 0) {
      // The row holds a stray third byte (0xC9, a box-drawing character of
      // the default group) behind the two bytes of the character.
      EXPECT_EQ(got.substr(0, want.size()), want);
      continue;
    }
    EXPECT_EQ(got, want);
    // Back: the character's LMBCS form (ICU may choose another group for
    // it) reads as the same character again.
    std::string back = Translate(want, CSET_TO_LMBCS, utf8.info);
    // Checked on its own because an empty result means the translation to LMBCS produced nothing,
    // which is a clearer failure than the comparison that follows.
    EXPECT_FALSE(back.empty());
    EXPECT_EQ(Translate(back, CSET_FROM_LMBCS, utf8.info), want);
    // A single-byte form is the default group's own byte: always the same.
    if (lmbcs.size() == 1) {
      EXPECT_EQ(back, lmbcs);
    }
  }
  // The five rows without a form are nbsp, quot, amp, lt and gt. The total fails if a form is lost
  // from the table.
  EXPECT_EQ(with_form, 247);
}

// Character stepping must take a group byte and its data as one unit. Each form is measured by
// length, by lead byte and by character count, and the three answers must agree.
TEST(Cset, EntityFormsAreSingleCharacters) {
  const CSETINFO* native = CsetGetNative();
  for (const Entity& e : kEntities) {
    // The asymp form is left out because its third byte is a character of its own, so it would
    // count as two.
    if (e.lmbcs == nullptr || std::strcmp(e.name, "asymp") == 0) continue;
    SCOPED_TRACE(e.name);
    std::string lmbcs = Unhex(e.lmbcs);
    DWORD bytes = 0;
    // Asks for one character; the last argument bounds the scan to the form's own bytes.
    ASSERT_EQ(CsetBytesForChars(native, lmbcs.data(), 1, &bytes, static_cast<DWORD>(lmbcs.size())), NOERROR);
    EXPECT_EQ(bytes, lmbcs.size());
    // A first byte is a lead byte exactly when more bytes follow it: 02 in 02a4 is one, while ad
    // standing alone is not.
    EXPECT_EQ(CsetIsLeadByte(native, static_cast<BYTE>(lmbcs[0])), lmbcs.size() > 1);
    DWORD chars = 0;
    ASSERT_EQ(CsetCountChars(native, lmbcs.data(), static_cast<DWORD>(lmbcs.size()), &chars), NOERROR);
    EXPECT_EQ(chars, 1u);
  }
}

TEST(Cset, UnmappableCharacterGivesQuestionMarkOrStatus) {
  Loaded latin1(CSET_ISO_8859_1);
  ASSERT_EQ(latin1.status, NOERROR);
  // "a", euro sign (not in ISO-8859-1), "b".
  std::string lmbcs = std::string("a") + Unhex("1420ac") + "b";
  EXPECT_EQ(Translate(lmbcs, CSET_FROM_LMBCS, latin1.info), "a?b");
  STATUS s = 0;
  // The strict control stops at the euro sign. The "a" written before it stays in the output, so
  // the status is what tells a stopped translation from a complete one.
  EXPECT_EQ(Translate(lmbcs, CSET_FROM_LMBCS_STRICT, latin1.info, 4096, &s), "a");
  EXPECT_EQ(s, ERR_QV_CSET_UNMAPPABLE);

  // UTF-16 output is compared as bytes, low byte first, so the expected strings carry explicit
  // lengths to keep their zero bytes.
  Loaded unicode(CSET_UNICODE);
  ASSERT_EQ(unicode.status, NOERROR);
  // A lone surrogate in LMBCS's Unicode group cannot be written as UTF-16.
  EXPECT_EQ(Translate(Unhex("14d800"), CSET_FROM_LMBCS, unicode.info), std::string("?\0", 2));
  // e-acute comes out as the two bytes of its code unit.
  EXPECT_EQ(Translate("\x82", CSET_FROM_LMBCS, unicode.info), std::string("\xE9\0", 2));
}

TEST(Cset, OneUtf16CodeUnit) {
  Loaded utf8(CSET_UTF8);
  WORD euro = 0x20AC;
  char out[8] = {};
  DWORD len = 0;
  // The input length is in bytes, so one code unit is 2.
  ASSERT_EQ(CsetTranslate(&euro, 2, out, sizeof out, CSET_FROM_UNICODE_UNIT, utf8.info, &len), NOERROR);
  EXPECT_EQ(std::string(out, len), "\xE2\x82\xAC");
  // A low surrogate without its high half is no character. This control reports that as a status,
  // where the LMBCS translation above puts a question mark.
  WORD lone = 0xDC00;
  EXPECT_EQ(CsetTranslate(&lone, 2, out, sizeof out, CSET_FROM_UNICODE_UNIT, utf8.info, &len),
            ERR_QV_CSET_UNMAPPABLE);
}

// A translation that runs out of room keeps whole characters, returns NOERROR and reports the
// shorter length. The test checks the text kept, the length and the bytes behind the buffer.
TEST(Cset, NoWritePassesTheCapacity) {
  Loaded utf8(CSET_UTF8), latin1(CSET_ISO_8859_1), unicode(CSET_UNICODE);
  // "aé€b" in LMBCS: 1 + 1 + 3 + 1 bytes; in UTF-8: 1 + 2 + 3 + 1.
  const std::string lmbcs = std::string("a\x82") + Unhex("1420ac") + "b";
  // The literal is split before "b" because a hex escape takes all hex digits that follow, and
  // \xACb would be read as one escape.
  const std::string utf8_text = "a\xC3\xA9\xE2\x82\xAC" "b";
  struct Case {
    const char* what;
    const std::string* in;
    WORD control;
    const CSETINFO* info;
    // Capacity in bytes, chosen in the cut cases to end inside a character or just behind one.
    DWORD cap;
    std::string want;
  };
  // With 5 bytes for UTF-8, "a" and e-acute take 3 and the euro sign would need 6, so it is left
  // out whole. With an odd capacity of 5 for UTF-16, two code units fit and the fifth byte stays
  // unused.
  const Case cases[] = {
      {"utf8 whole", &lmbcs, CSET_FROM_LMBCS, utf8.info, 7, utf8_text},
      {"utf8 cut inside euro", &lmbcs, CSET_FROM_LMBCS, utf8.info, 5, "a\xC3\xA9"},
      {"utf8 cut inside e-acute", &lmbcs, CSET_FROM_LMBCS, utf8.info, 2, "a"},
      {"utf8 zero", &lmbcs, CSET_FROM_LMBCS, utf8.info, 0, ""},
      {"latin1 cut", &lmbcs, CSET_FROM_LMBCS, latin1.info, 3, "a\xE9?"},
      {"utf16 odd cap", &lmbcs, CSET_FROM_LMBCS, unicode.info, 5, std::string("a\0\xE9\0", 4)},
      // ICU writes the euro sign in LMBCS as 0x03 0x80 (group 3).
      {"to lmbcs cut inside euro", &utf8_text, CSET_TO_LMBCS, utf8.info, 3, "a\x82"},
      {"to lmbcs whole", &utf8_text, CSET_TO_LMBCS, utf8.info, 5, "a\x82\x03\x80" "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sixteen marker bytes follow the capacity, so a write past it lands inside the vector and can
    // be detected.
    std::vector<char> out(c.cap + 16, '#');
    // Starts at a value no case expects, so a length that was not set shows up.
    DWORD len = 999;
    STATUS s = CsetTranslate(c.in->data(), static_cast<DWORD>(c.in->size()), out.data(), c.cap,
                             c.control, c.info, &len);
    // A cut is not reported as an error; a caller that must know whether everything fitted cannot
    // learn it from the status.
    EXPECT_EQ(s, NOERROR);
    EXPECT_EQ(std::string(out.data(), len), c.want);
    EXPECT_LE(len, c.cap);
    for (size_t i = c.cap; i < out.size(); ++i) ASSERT_EQ(out[i], '#') << "byte " << i << " written";
  }
  // A character beyond the 16-bit range is two LMBCS pieces, one per half of
  // its surrogate pair: a cut keeps both or neither.
  const std::string emoji = "a\xF0\x9F\x98\x80" "b";
  char whole[32];
  DWORD whole_len = 0;
  ASSERT_EQ(CsetTranslate(emoji.data(), static_cast<DWORD>(emoji.size()), whole, sizeof whole,
                          CSET_TO_LMBCS, utf8.info, &whole_len),
            NOERROR);
  // 1 + 3 + 3 + 1 bytes. The capacities expected below are derived from this layout.
  ASSERT_EQ(whole_len, 8u) << "a, two pieces of three bytes, b";
  for (DWORD cap = 1; cap <= whole_len; ++cap) {
    SCOPED_TRACE("cap " + std::to_string(cap));
    char out[32];
    DWORD len = 0;
    ASSERT_EQ(CsetTranslate(emoji.data(), static_cast<DWORD>(emoji.size()), out, cap,
                            CSET_TO_LMBCS, utf8.info, &len),
              NOERROR);
    // "a" and both halves need 7 bytes, so capacities 1 to 6 keep "a" alone, 7 adds the pair and 8
    // adds "b". A length of 4 would mean that half a pair was written.
    EXPECT_EQ(len, cap < 7 ? 1u : cap < 8 ? 7u : 8u);
    // Each cut result must be a prefix of the full translation; a smaller capacity may shorten the
    // text but not change it.
    EXPECT_EQ(std::string(out, len), std::string(whole, len));
  }
  // CsetTranslateMode writes a NUL only when room is left.
  char small[3] = {'#', '#', '#'};
  // e-acute takes two bytes in UTF-8 and just one is left after "a", so 1 is returned and the free
  // byte gets the NUL. The third byte lies past the capacity and keeps its marker.
  EXPECT_EQ(CsetTranslateMode(CSET_MODE_LMBCS_TO_NATIVE, lmbcs.data(), 6, small, 2), 1u);
  EXPECT_EQ(std::string(small, 3), std::string("a\0#", 3));
}

TEST(Cset, LoadByNotesId) {
  // The plain numbers are wrapped in WORD because a braced list in a range loop needs one element
  // type.
  for (WORD id : {CSET_ISO_8859_1, CSET_UTF8, CSET_UNICODE, CSET_LMBCS, CSET_WINDOWS_1252, CSET_ASCII,
                  WORD{81}, WORD{3303}}) {
    Loaded l(id);
    EXPECT_EQ(l.status, NOERROR) << id;
    EXPECT_EQ(CsetGetId(l.info), id);
  }
  // Starts as a non-null dummy that is not dereferenced, so the check for null below proves that a
  // failed load clears the pointer. Loaded relies on that when it unloads.
  CSETINFO* info = reinterpret_cast<CSETINFO*>(1);
  EXPECT_EQ(CsetLoad(3299, &info), ERR_QV_UNKNOWN_CSET);  // BASE64 is not a character set
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(CsetLoad(12345, &info), ERR_QV_UNKNOWN_CSET);
  EXPECT_EQ(CsetUnload(nullptr), NOERROR);
  // The native set is the LMBCS one. It is obtained without a load, and these tests do not unload
  // it.
  EXPECT_EQ(CsetGetId(CsetGetNative()), CSET_LMBCS);

  Loaded w1252(CSET_WINDOWS_1252);
  Loaded utf8(CSET_UTF8);
  // Byte 80 is the euro sign in windows-1252. Going to LMBCS and on to UTF-8 shows two loaded sets
  // meeting through the common form.
  const std::string euro = Translate("\x80", CSET_TO_LMBCS, w1252.info);  // euro sign
  EXPECT_EQ(Translate(euro, CSET_FROM_LMBCS, utf8.info), "\xE2\x82\xAC");
}

TEST(Cset, BytesForCharsStopsAfterTheTerminator) {
  const CSETINFO* native = CsetGetNative();
  const std::string text = std::string("a") + Unhex("1420ac") + "b";  // NUL-terminated by std::string
  DWORD bytes = 0;
  // CSET_NULTERM stands in for the character count and makes the scan run up to the terminator.
  ASSERT_EQ(CsetBytesForChars(native, text.c_str(), CSET_NULTERM, &bytes), NOERROR);
  EXPECT_EQ(bytes, text.size() + 1);  // the terminator is counted
  // The whole text, however many characters it holds.
  const std::string long_text(70000, 'x');
  ASSERT_EQ(CsetBytesForChars(native, long_text.c_str(), CSET_NULTERM, &bytes), NOERROR);
  // 70,000 is more than a 16-bit count can hold, so this fails if the scan is limited to 65,535
  // characters.
  EXPECT_EQ(bytes, long_text.size() + 1);
  ASSERT_EQ(CsetBytesForChars(native, text.c_str(), 2, &bytes), NOERROR);
  // "a" takes one byte and the euro sign three.
  EXPECT_EQ(bytes, 4u);
  ASSERT_EQ(CsetBytesForChars(native, text.c_str(), 3, &bytes, 3), NOERROR);
  EXPECT_EQ(bytes, 3u);  // bounded: the euro sign is cut by the bound
  DWORD chars = 0;
  ASSERT_EQ(CsetCountChars(native, text.c_str(), CSET_NULTERM, &chars), NOERROR);
  // The terminator counts as a byte in the first check above, but not as a character here.
  EXPECT_EQ(chars, 3u);
  // A char array, so there is no terminator behind it. The given length of 3 decides where
  // counting ends.
  const char with_nul[] = {'a', 0, 'b'};
  ASSERT_EQ(CsetCountChars(native, with_nul, 3, &chars), NOERROR);
  EXPECT_EQ(chars, 3u);  // a NUL inside a given length is a line separator

  Loaded utf8(CSET_UTF8);
  const std::string u = "\xE2\x82\xAC\xC3\xA9z";
  ASSERT_EQ(CsetBytesForChars(utf8.info, u.c_str(), 2, &bytes), NOERROR);
  // Three bytes for the euro sign and two for e-acute; "z" is not reached.
  EXPECT_EQ(bytes, 5u);
  EXPECT_TRUE(CsetIsLeadByte(utf8.info, 0xE2));
  EXPECT_FALSE(CsetIsLeadByte(utf8.info, 'z'));
  EXPECT_FALSE(CsetIsLeadByte(native, 'z'));
  EXPECT_FALSE(CsetIsLeadByte(native, 0x82));  // default group: one byte
}

// The run of one-byte characters a scan steps over at once is the run that
// counting one character at a time finds, in every kind of set.
TEST(Cset, SingleByteRunIsTheRunOfOneByteCharacters) {
  Loaded utf8(CSET_UTF8);
  Loaded w1252(CSET_WINDOWS_1252);
  Loaded utf16(CSET_UNICODE);
  ASSERT_EQ(utf8.status, NOERROR);
  ASSERT_EQ(w1252.status, NOERROR);
  ASSERT_EQ(utf16.status, NOERROR);
  struct Case {
    const char* set;
    const CSETINFO* info;
    std::string text;
  };
  const Case cases[] = {
      {"native", CsetGetNative(), "plain text"},
      {"native", CsetGetNative(), std::string("ab\0c") + Unhex("1420ac") + "tail"},
      {"native", CsetGetNative(), Unhex("1420ac") + "x"},
      {"native", CsetGetNative(), ""},
      {"utf-8", utf8.info, "caf" + Utf8(0xE9) + " ok"},
      {"utf-8", utf8.info, Utf8(0x20AC)},
      {"windows-1252", w1252.info, "\x80\xE9 all single"},
      {"utf-16", utf16.info, std::string("a\0b\0", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.set) + ": " + c.text);
    const auto length = static_cast<DWORD>(c.text.size());
    DWORD expected = 0;
    // Finds the expected run the slow way, one character at a time. For "caf" followed by e-acute
    // it stops at 3, because the fourth character takes two bytes.
    while (expected < length) {
      DWORD bytes = 0;
      ASSERT_EQ(CsetBytesForChars(c.info, c.text.data() + expected, 1, &bytes, length - expected), NOERROR);
      // In UTF-16 the first character already takes two bytes, so the expected run is 0 even for
      // plain letters.
      if (bytes != 1) break;
      ++expected;
    }
    EXPECT_EQ(CsetSingleByteRun(c.info, c.text.data(), length), expected);
  }
  // Without a set no run can be assumed, so the answer is 0 and a scan has to step character by
  // character.
  EXPECT_EQ(CsetSingleByteRun(nullptr, "abc", 3), 0u);
}

TEST(Cset, CompareTextFlags) {
  // "é" and "E" in LMBCS.
  const char e_acute[] = "\x82";
  struct Case {
    const char* a;
    const char* b;
    WORD flags;
    bool equal;
  };
  // With no flags, case and accents are both ignored. Each flag adds its own distinction, so "E"
  // and "e" stay equal under the accent flag. The case flag alone still separates e-acute from
  // "E".
  const Case cases[] = {
      {e_acute, "e", 0, true},                    {e_acute, "e", CSET_COMPARE_ACCENT, false},
      {"E", "e", 0, true},                        {"E", "e", CSET_COMPARE_CASE, false},
      {"E", "e", CSET_COMPARE_ACCENT, true},      {e_acute, "E", CSET_COMPARE_CASE, false},
      {"abc", "abd", 0, false},
  };
  for (const Case& c : cases) {
    int r = CsetCompareText(c.a, static_cast<WORD>(std::strlen(c.a)), c.b, static_cast<WORD>(std::strlen(c.b)), c.flags);
    // Just equality is compared here, since the table does not record an order; the sign of the
    // result is checked after the loop.
    EXPECT_EQ(r == 0, c.equal) << c.a << " vs " << c.b << " flags " << c.flags;
  }
  // The sign follows the order of the arguments, as sorting needs: negative when the first text
  // comes first, positive when it comes last.
  EXPECT_LT(CsetCompareText("abc", 3, "abd", 3, 0), 0);
  EXPECT_GT(CsetCompareText("b", 1, "a", 1, 3), 0);
}

TEST(Cset, CharTestAndTranslateModes) {
  const CSETINFO* native = CsetGetNative();
  // The test asks for non-word characters, so zero means that the character is part of a word.
  // Letters and digits give zero, blanks and punctuation do not.
  EXPECT_EQ(CsetCharTest(native, "a", 1, CSET_TEST_NONWORD), 0);
  EXPECT_EQ(CsetCharTest(native, "\x82", 1, CSET_TEST_NONWORD), 0);  // e-acute is a letter
  EXPECT_EQ(CsetCharTest(native, "7", 1, CSET_TEST_NONWORD), 0);
  EXPECT_NE(CsetCharTest(native, " ", 1, CSET_TEST_NONWORD), 0);
  EXPECT_NE(CsetCharTest(native, ".", 1, CSET_TEST_NONWORD), 0);
  // A null set is accepted. The length of 2 covers one character here, the group byte 01 and its
  // data byte 07.
  EXPECT_NE(CsetCharTest(nullptr, "\x01\x07", 2, CSET_TEST_NONWORD), 0);  // bullet

  char out[64];
  const std::string name = "REPORT.\x90ND";  // E-acute in LMBCS is 0x90
  DWORD n = CsetTranslateMode(CSET_MODE_LOWER, name.data(), static_cast<DWORD>(name.size()), out, sizeof out);
  // Lower-casing works on LMBCS characters and not on ASCII alone: 0x90 becomes 0x82, the small
  // e-acute.
  EXPECT_EQ(std::string(out, n), "report.\x82nd");
  n = CsetTranslateMode(CSET_MODE_LMBCS_TO_NATIVE, name.data(), static_cast<DWORD>(name.size()), out, sizeof out);
  // Built without a length, so this also depends on the NUL that is written when room is left. The
  // native text is UTF-8, where the accented letter takes two bytes.
  EXPECT_EQ(std::string(out), "REPORT.\xC3\x89ND");
  // Source and target share one buffer without overlapping: the 11 bytes of input lie in the first
  // half and the result goes to the second.
  n = CsetTranslateMode(CSET_MODE_NATIVE_TO_LMBCS, out, n, out + 32, 32);
  EXPECT_EQ(std::string(out + 32, n), name);
  // An unknown mode writes no text and returns a length of 0.
  EXPECT_EQ(CsetTranslateMode(99, "x", 1, out, sizeof out), 0u);
}

}  // namespace
}  // namespace qv
