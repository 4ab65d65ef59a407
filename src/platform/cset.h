// Character sets: Notes character-set ids, LMBCS and translation through ICU.
//
// Notes text is LMBCS (ICU converter "LMBCS-1"). A character set is loaded by
// its Notes id (CsetLoad) into an opaque CSETINFO that the counting and
// translation calls take; CsetGetNative gives the platform's own text encoding
// (LMBCS), which is never unloaded.
#pragma once
#include "platform/types.h"

#include <string>

namespace qv {

// Opaque character-set information (an ICU converter name and its Notes id).
struct CSETINFO;

// Notes character-set ids with a fixed meaning for the platform.
constexpr WORD CSET_ASCII = 31;
constexpr WORD CSET_ISO_8859_1 = 32;
constexpr WORD CSET_WINDOWS_1252 = 82;
constexpr WORD CSET_UNICODE = 160;  // UTF-16LE
constexpr WORD CSET_UTF7 = 170;
constexpr WORD CSET_UTF8 = 171;
constexpr WORD CSET_LMBCS = 256;

// CsetTranslate control words.
constexpr WORD CSET_TO_LMBCS = 0x08;           // loaded set -> LMBCS
constexpr WORD CSET_FROM_LMBCS = 0x90;         // LMBCS -> loaded set, "?" for what cannot be mapped
constexpr WORD CSET_FROM_LMBCS_STRICT = 0x30;  // LMBCS -> loaded set, stops with a status instead
constexpr WORD CSET_FROM_UNICODE_UNIT = 0x40;  // one UTF-16 code unit (a WORD in host order) -> loaded set

// A character count (CsetBytesForChars) or byte length (CsetCountChars) of
// 0xFFFF means "the whole NUL-terminated text".
constexpr WORD CSET_NULTERM = 0xFFFF;
// No byte bound: the text is known to be NUL-terminated or long enough.
constexpr DWORD CSET_NO_LIMIT = 0xFFFFFFFFu;

// Loads the character set of a Notes id. Unknown ids, and ids whose encoding
// ICU does not provide, give ERR_QV_UNKNOWN_CSET and a null info.
STATUS CsetLoad(WORD cset_id, CSETINFO** info);
// Releases a loaded set; null and the native set are ignored.
STATUS CsetUnload(CSETINFO* info);
// The platform's own text encoding (LMBCS); process-wide, never unloaded.
const CSETINFO* CsetGetNative();
// The Notes id a set was loaded for (CSET_LMBCS for the native set).
WORD CsetGetId(const CSETINFO* info);

// Translates in_len bytes between LMBCS and the loaded set in the direction
// the control word gives (see the CSET_* control words). The output is cut
// after the last whole character that fits into out_cap bytes and is never
// written beyond; no terminator is added. *out_len receives the bytes
// written (0 on failure). CSET_FROM_LMBCS_STRICT returns
// ERR_QV_CSET_UNMAPPABLE at the first character the set cannot hold, with
// the bytes before it written. Input bytes that are not valid in the source
// encoding become "?" too.
STATUS CsetTranslate(const void* in, DWORD in_len, void* out, DWORD out_cap, WORD control,
                     const CSETINFO* info, DWORD* out_len);

// Byte count of the first num_chars characters of text in the set of info.
// A NUL byte is counted as a character and ends the walk (so counting a
// NUL-terminated text with CSET_NULTERM includes its terminator). At most
// max_bytes bytes are looked at; a character cut by that bound counts only
// its bytes inside it.
STATUS CsetBytesForChars(const CSETINFO* info, const void* text, DWORD num_chars, DWORD* bytes,
                         DWORD max_bytes = CSET_NO_LIMIT);

// Number of characters in the first byte_len bytes of text. With
// CSET_NULTERM the text ends at its NUL, which is not counted; with a given
// length a NUL byte counts as one character (Notes text uses NUL as its line
// separator).
STATUS CsetCountChars(const CSETINFO* info, const void* text, DWORD byte_len, DWORD* chars);

// True when the byte starts a character of more than one byte in the set.
bool CsetIsLeadByte(const CSETINFO* info, BYTE byte);

// How many of the first length bytes of text, from the first on, are each
// a character of one byte in the set (as CsetBytesForChars counts them one
// at a time): a scan steps over such a run at once. 0 for a set whose
// characters all take two bytes or more, or that shifts state.
DWORD CsetSingleByteRun(const CSETINFO* info, const void* text, DWORD length);

// Flags of CsetCompareText.
constexpr WORD CSET_COMPARE_ACCENT = 1;  // accent-sensitive
constexpr WORD CSET_COMPARE_CASE = 2;    // case-sensitive
// Collates two LMBCS texts (lengths in bytes): <0, 0 or >0. Without
// CSET_COMPARE_ACCENT accents are ignored, without CSET_COMPARE_CASE case is.
int CsetCompareText(const void* a, WORD a_len, const void* b, WORD b_len, WORD flags);
// The collation key of an LMBCS text (len bytes) under the same flags: two
// keys compared bytewise (std::string's compare) order as CsetCompareText
// orders the texts, and are equal exactly when it gives 0. *key is replaced.
void CsetSortKey(const void* text, DWORD len, WORD flags, std::string* key);

// Tests of CsetCharTest.
constexpr WORD CSET_TEST_NONWORD = 1;  // not a letter, digit or combining mark
// Tests the first character of text (len bytes) in the set of info (null:
// the native set); non-zero when the test holds.
int CsetCharTest(const CSETINFO* info, const void* text, WORD len, WORD test);

// Modes of CsetTranslateMode.
constexpr WORD CSET_MODE_NATIVE_TO_LMBCS = 0;  // host text (UTF-8) -> LMBCS
constexpr WORD CSET_MODE_LMBCS_TO_NATIVE = 1;  // LMBCS -> host text (UTF-8)
constexpr WORD CSET_MODE_LOWER = 4;            // LMBCS -> LMBCS in lower case
// Translates in_len bytes by mode into at most out_cap bytes (cut after the
// last whole character) and adds a NUL when room is left. Returns the bytes
// written, not counting the NUL; 0 for an unknown mode.
DWORD CsetTranslateMode(WORD mode, const void* in, DWORD in_len, void* out, DWORD out_cap);

}  // namespace qv
