// The cleaner's safe profile: one table of the elements it removes or
// unwraps, one of the attributes that hold URLs, and one walk of the tree
// that applies them. The URL and CSS checks read a value as a browser
// would, so that an encoded or blank-split "javascript:" is caught as well.
#include "options/htmlsafe.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "options/text.h"

namespace qv {

namespace {

enum class Rule { kRemove, kUnwrap };

struct ElementRule {
  const char* name;
  Rule rule;
};

// Elements that run script, load another document into the page, change
// where its links lead, or (svg, math) hold content a browser parses by
// other rules than the cleaner does: removed with everything in them.
// Forms are unwrapped (their text stays, nothing can be submitted);
// noscript's content is what a reader that runs no script shows.
const ElementRule kElementRules[] = {
    {"script", Rule::kRemove},  {"iframe", Rule::kRemove},   {"frame", Rule::kRemove},
    {"frameset", Rule::kRemove}, {"object", Rule::kRemove},  {"embed", Rule::kRemove},
    {"applet", Rule::kRemove},  {"param", Rule::kRemove},    {"base", Rule::kRemove},
    {"svg", Rule::kRemove},     {"math", Rule::kRemove},     {"portal", Rule::kRemove},
    {"isindex", Rule::kRemove}, {"bgsound", Rule::kRemove},  {"xml", Rule::kRemove},
    {"form", Rule::kUnwrap},    {"noscript", Rule::kUnwrap},
};

// Attributes a browser loads or follows as a URL.
const char* const kUrlAttributes[] = {
    "href",     "src",       "action",  "formaction", "background", "lowsrc",   "dynsrc",
    "poster",   "data",      "codebase", "cite",      "longdesc",   "usemap",   "xlink:href",
    "profile",  "manifest",  "icon",    "classid",    "archive",    "ping",     "srcset",
    "imagesrcset", "datasrc", "xml:base",
};

// Schemes whose URL runs script when followed or loaded.
const char* const kScriptSchemes[] = {"javascript", "vbscript", "livescript", "mocha", "jscript"};

// Picture types a data: URL may carry: raster images, which run nothing.
const char* const kDataPictures[] = {"image/png", "image/jpeg", "image/jpg", "image/gif",
                                     "image/webp", "image/bmp", "image/x-icon"};

// Fragments of CSS (as normalized) that run script or bind behaviour.
const char* const kScriptCss[] = {"expression(", "javascript:", "vbscript:", "livescript:",
                                  "-moz-binding", "behavior:", "behaviour:", "-o-link:"};

// http-equiv values of meta elements that act on the page.
const char* const kActingMeta[] = {"refresh", "set-cookie", "link"};

// What makes a conditional comment's markup active (lower case).
const char* const kActiveCommentFragments[] = {
    "<script", "<iframe", "<frame", "<object", "<embed", "<applet", "<meta", "<base", "<form", "<svg",
    "<math", "<link", "<style", "javascript:", "vbscript:", "expression(", " on", "/on"};

const ElementRule* RuleOf(const HtmlNode* n) {
  if (n->kind != HtmlNodeKind::kElement || n->name == nullptr) return nullptr;
  for (const ElementRule& r : kElementRules)
    if (strcasecmp(n->name, r.name) == 0) return &r;
  // Namespaced forms of the same elements ("svg:svg", "x:script").
  const char* colon = std::strchr(n->name, ':');
  if (colon != nullptr) {
    for (const ElementRule& r : kElementRules)
      if (r.rule == Rule::kRemove && strcasecmp(colon + 1, r.name) == 0) return &r;
  }
  return nullptr;
}

bool IsUrlAttribute(const char* name) {
  for (const char* a : kUrlAttributes)
    if (strcasecmp(name, a) == 0) return true;
  const char* colon = std::strchr(name, ':');
  return colon != nullptr && strcasecmp(colon + 1, "href") == 0;  // any namespace's href
}

void PutCode(std::string* out, unsigned long code) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else {
    out->push_back('\x7F');  // a non-ASCII character: kept apart from the ASCII a scheme is made of
  }
}

// The value with its character references decoded as a browser decodes an
// attribute: numeric ones with or without their ";", the named ones of the
// HTML 4 table and the ones HTML 5 adds for the characters that matter in a
// scheme (":" and the blanks a browser skips).
std::string DecodeReferences(const char* value) {
  std::string out;
  for (const char* p = value; *p != '\0';) {
    if (*p != '&') {
      out.push_back(*p++);
      continue;
    }
    const char* q = p + 1;
    if (*q == '#') {
      ++q;
      const bool hex = *q == 'x' || *q == 'X';
      if (hex) ++q;
      const char* digits = q;
      unsigned long code = 0;
      while (hex ? std::isxdigit(static_cast<unsigned char>(*q)) != 0
                 : std::isdigit(static_cast<unsigned char>(*q)) != 0) {
        if (code < 0x110000)
          code = code * (hex ? 16 : 10) +
                 static_cast<unsigned long>(std::isdigit(static_cast<unsigned char>(*q)) != 0
                                                ? *q - '0'
                                                : (std::tolower(static_cast<unsigned char>(*q)) - 'a' + 10));
        ++q;
      }
      if (q == digits) {
        out.push_back(*p++);
        continue;
      }
      if (*q == ';') ++q;
      PutCode(&out, code);
      p = q;
      continue;
    }
    const char* name = q;
    while (std::isalnum(static_cast<unsigned char>(*q)) != 0) ++q;
    const std::string word(name, static_cast<size_t>(q - name));
    long code = -1;
    if (*q == ';' && !word.empty()) {
      if (word == "colon") code = ':';
      else if (word == "Tab" || word == "tab") code = '\t';
      else if (word == "NewLine" || word == "newline") code = '\n';
      for (size_t i = 0; code < 0 && i < kHtmlEntityCount; ++i)
        if (word == gHtmlEntityTable[i].name) code = static_cast<long>(gHtmlEntityTable[i].code);
    }
    if (code < 0) {
      out.push_back(*p++);
      continue;
    }
    PutCode(&out, static_cast<unsigned long>(code));
    p = q + 1;
  }
  return out;
}

// The URL as a browser reads its scheme: references decoded, blanks and
// control characters left out, lower case.
std::string NormalizedUrl(const char* value) {
  const std::string decoded = DecodeReferences(value);
  std::string out;
  for (const char ch : decoded) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) {
      if (c == 0x7F) out.push_back('\x7F');
      continue;
    }
    out.push_back(static_cast<char>(std::tolower(c)));
  }
  return out;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The CSS as a browser reads it for the fragments above: comments left
// out, escapes ("\65", "\e") decoded, blanks left out, lower case.
std::string NormalizedCss(const std::string& css) {
  std::string out;
  for (size_t i = 0; i < css.size();) {
    const auto c = static_cast<unsigned char>(css[i]);
    if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      const size_t end = css.find("*/", i + 2);
      i = end == std::string::npos ? css.size() : end + 2;
      continue;
    }
    if (c == '\\' && i + 1 < css.size()) {
      size_t j = i + 1;
      unsigned long code = 0;
      int digits = 0;
      while (j < css.size() && digits < 6 && std::isxdigit(static_cast<unsigned char>(css[j])) != 0) {
        code = code * 16 + static_cast<unsigned long>(
                               std::isdigit(static_cast<unsigned char>(css[j])) != 0
                                   ? css[j] - '0'
                                   : std::tolower(static_cast<unsigned char>(css[j])) - 'a' + 10);
        ++j;
        ++digits;
      }
      if (digits > 0) {
        if (j < css.size() && std::isspace(static_cast<unsigned char>(css[j])) != 0) ++j;
        if (code > 0x20 && code < 0x80) out.push_back(static_cast<char>(std::tolower(static_cast<int>(code))));
        i = j;
      } else {
        const auto e = static_cast<unsigned char>(css[i + 1]);
        if (e != '\n' && e != '\r' && e != '\f') out.push_back(static_cast<char>(std::tolower(e)));
        i += 2;
      }
      continue;
    }
    if (c > 0x20 && c != 0x7F) out.push_back(static_cast<char>(std::tolower(c)));
    ++i;
  }
  return out;
}

bool HasScriptScheme(const std::string& url) {
  for (const char* scheme : kScriptSchemes) {
    const size_t n = std::strlen(scheme);
    if (StartsWith(url, scheme) && url.size() > n && url[n] == ':') return true;
  }
  return false;
}

bool IsScriptStyleElement(const HtmlNode* style) {
  std::string css;
  for (const HtmlNode* c = style->first; c != nullptr; c = c->next)
    if (c->text != nullptr) css.append(c->text, c->textLength);
  return IsScriptCss(css.data(), css.size());
}

// A meta element that acts: a refresh (a redirect, possibly to a script
// URL), a cookie, a Link header.
bool IsActiveMeta(const HtmlNode* n) {
  const HtmlAttr* equiv = FindHtmlAttr(n, "http-equiv");
  if (equiv == nullptr || equiv->value == nullptr) return false;
  for (const char* acting : kActingMeta)
    if (strcasecmp(equiv->value, acting) == 0) return true;
  return false;
}

// A comment a browser of old reads as markup ("<!--[if IE]>...") that holds
// anything of the above. Other comments are never run.
bool IsActiveComment(const HtmlNode* n) {
  if (n->text == nullptr) return false;
  std::string text(n->text, n->textLength);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos || text.compare(start, 3, "[if") != 0) return false;
  for (const char* fragment : kActiveCommentFragments)
    if (text.find(fragment) != std::string::npos) return true;
  return false;
}

// The attributes of one element made safe; returns how many it removed.
size_t CleanAttributes(HtmlNode* n) {
  size_t removed = 0;
  for (HtmlAttr* a = n->attrs; a != nullptr;) {
    HtmlAttr* next = a->next;
    const char* name = a->name != nullptr ? a->name : "";
    bool drop = strncasecmp(name, "on", 2) == 0 || strcasecmp(name, "srcdoc") == 0;
    if (!drop && a->value != nullptr) {
      if (strcasecmp(name, "style") == 0)
        drop = IsScriptCss(a->value, std::strlen(a->value));
      else if (IsUrlAttribute(name))
        drop = IsScriptUrl(a->value);
      else
        drop = HasScriptScheme(NormalizedUrl(a->value));  // a URL where no URL belongs
    }
    if (drop) {
      RemoveHtmlAttr(n, a);
      ++removed;
    }
    a = next;
  }
  return removed;
}

}  // namespace

bool IsScriptUrl(const char* value) {
  if (value == nullptr) return false;
  const std::string url = NormalizedUrl(value);
  if (HasScriptScheme(url)) return true;
  if (!StartsWith(url, "data:")) return false;
  for (const char* type : kDataPictures) {
    const size_t n = std::strlen(type);
    if (url.compare(5, n, type) == 0 && (url.size() == 5 + n || url[5 + n] == ';' || url[5 + n] == ','))
      return false;
  }
  return true;
}

bool IsScriptCss(const char* css, size_t length) {
  if (css == nullptr || length == 0) return false;
  const std::string text = NormalizedCss(DecodeReferences(std::string(css, length).c_str()));
  for (const char* fragment : kScriptCss)
    if (text.find(fragment) != std::string::npos) return true;
  // url() and @import naming a script or a page as data.
  for (size_t at = 0; (at = text.find("url(", at)) != std::string::npos; at += 4) {
    size_t start = at + 4;
    if (start < text.size() && (text[start] == '"' || text[start] == '\'')) ++start;
    if (IsScriptUrl(text.c_str() + start)) return true;
  }
  for (size_t at = 0; (at = text.find("@import", at)) != std::string::npos; at += 7) {
    size_t start = at + 7;
    if (start < text.size() && (text[start] == '"' || text[start] == '\'')) ++start;
    if (IsScriptUrl(text.c_str() + start)) return true;
  }
  return false;
}

size_t MakeHtmlTreeSafe(HtmlDocument* doc) {
  if (doc == nullptr || doc->root == nullptr) return 0;
  size_t removed = 0;
  HtmlNode* const top = doc->root;
  for (HtmlNode* n = top->first; n != nullptr;) {
    const bool in_raw_text = n->parent != nullptr && (n->parent->model & html_model::kRawText) != 0;
    switch (n->kind) {
      case HtmlNodeKind::kComment:
      case HtmlNodeKind::kProcIns:
      case HtmlNodeKind::kAsp:
      case HtmlNodeKind::kJste:
      case HtmlNodeKind::kPhp:
        // The CSS of a style element wrapped in "<!-- -->" is its text.
        if (in_raw_text || (n->kind == HtmlNodeKind::kComment && !IsActiveComment(n))) break;
        {
          HtmlNode* next = NextHtmlNode(n, top, false);
          UnlinkHtmlNode(n);
          ++removed;
          n = next;
          continue;
        }
      case HtmlNodeKind::kElement: {
        const ElementRule* rule = RuleOf(n);
        const bool remove = (rule != nullptr && rule->rule == Rule::kRemove) ||
                            (HtmlNodeIs(n, "meta") && IsActiveMeta(n)) ||
                            (HtmlNodeIs(n, "style") && IsScriptStyleElement(n));
        if (remove) {
          HtmlNode* next = NextHtmlNode(n, top, false);
          UnlinkHtmlNode(n);
          ++removed;
          n = next;
          continue;
        }
        removed += CleanAttributes(n);
        if (rule != nullptr) {
          // Unwrapped: the walk goes on with its first child, else with
          // what follows it.
          HtmlNode* parent = n->parent;
          n = UnwrapHtmlNode(n);
          ++removed;
          if (n == nullptr && parent != nullptr) n = NextHtmlNode(parent, top, false);
          continue;
        }
        break;
      }
      default:
        break;
    }
    n = NextHtmlNode(n, top);
  }
  if (removed != 0) NumberHtmlTree(doc);
  return removed;
}

STATUS PrintHtmlDocumentToString(const HtmlDocument* doc, std::string* page, const char* after_body_start) {
  std::string printed(4u << 20, '\0');
  HTMLOutputBuffer out;
  InitHTMLOutputBuffer(&out, printed.data(), static_cast<DWORD>(printed.size()));
  out.encoding = kHtmlEncUtf8;
  PrintHtmlDocument(doc, &out, after_body_start);
  return CloseHTMLOutputInto(&out, printed.data(), page);
}

STATUS CloseHTMLOutputInto(HTMLOutputBuffer* out, const char* buffer, std::string* text) {
  const DWORD used = out->used;
  const bool spilled = out->file != nullptr;
  STATUS status = CloseHTMLOutputBuffer(out);
  if (spilled) {
    // Output larger than the buffer went to a spill file first.
    FILE* spill = std::fopen(out->spillPath, "rb");
    char piece[8192];
    for (size_t n; spill != nullptr && (n = std::fread(piece, 1, sizeof piece, spill)) > 0;)
      text->append(piece, n);
    if (spill == nullptr || std::ferror(spill)) status = 257;
    if (spill != nullptr) std::fclose(spill);
    std::remove(out->spillPath);
  } else {
    text->append(buffer, used);  // once spilled, the buffer holds the spill file's name
  }
  return status;
}

}  // namespace qv
