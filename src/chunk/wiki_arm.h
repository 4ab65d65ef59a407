// Wiki links (action 2816): a text record that is, from its first to its
// last character, one link between the wiki delimiters ("((" and "))" unless
// the matching options give "WikiDelimiters="), optionally behind the tag
// (the second text) and one separator, becomes a link:
// - "http:", "https:", "file:" and "mailto:" targets: a URL link to the
//   target, showing it without its scheme;
// - "attach:path": the icon of the note's attachment of the path's file
//   name, when the note holds it;
// - "google:words": a link to the web search for the words;
// - "orsan:words": a link to the help page for the words, at the address of
//   the NOTES.INI setting QRVAWikiHelpURL (without it the text stays);
// - anything else: a link to the document of the key database whose key in
//   the lookup view (the option text, else "$QVWL") is the target before
//   its '#', with class "WikiLink" and the tag, the target as title and the
//   part after '#' as anchor.
// "|text" behind the target gives the text shown. A text that is no link,
// a link whose document or attachment is not there, a key of more than 80
// characters and a URL or attachment text that does not fit the 4,096-byte
// work buffer stay as they were, with the records that wrap them. The
// wrappers of text runs are held and go out again as link matching does.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// The view looked in when the call names none, the longest document key,
// and the NOTES.INI setting that holds the help page's address.
inline constexpr char kWikiDefaultView[] = "$QVWL";
constexpr DWORD kWikiKeyLimit = 80;
inline constexpr char kWikiHelpSetting[] = "QRVAWikiHelpURL";

// The arm for the record at the context's current node. *drop: the record
// went out (converted, or again with its wrappers) or is held.
STATUS WikiRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                  bool* drop);

}  // namespace qv
