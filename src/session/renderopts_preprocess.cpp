// PreprocessXMLProperties: turns a generation's name, call mode and option
// string into the settings of its render-options record.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "LSXLsiSession.h"
#include "options/dbhelpers.h"
#include "core/optstring.h"
#include "options/text.h"
#include "platform/env.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "platform/cset.h"
#include "session/xmlprops.h"

namespace qv {
namespace {

// Settles the settings of one generation on a record that may be prepared several times. Call mode
// and fixed starting values are written first, then the option string is split into a token list
// kept in the record, and an OptionReader looks keys up in that list. Later writes win, so
// defaults have to be set before the matching key is read, and steps that test a flag have to
// follow the step that settles it. Plain text stops after the common options; HTML and XHTML go on
// to markup, fonts, handling, directories and URLs. Texts copied for the record are owned by it
// and released before being replaced.
constexpr WORD kDefaultCharset = 32;
// Slot order matches InitialFont1= to InitialFont5=, which replace these names by index after
// SetDefaultFonts has copied them.
constexpr const char* kInitialFonts[5] = {"Default Sans Serif", "Default Serif",
                                          "Default Monospace", "Default MultiLingual",
                                          "Default User Interface"};
// Written back at every preparation; Font1= to Font6= replace single entries, and only while
// StandardFontTags is on.
constexpr WORD kDefaultFontSizes[6] = {8, 10, 12, 14, 18, 24};

// Compares just the length of the prefix, so "Maximum" starts with "Max". A text shorter than the
// prefix fails at its terminator.
bool StartsNoCase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// Leading decimal number of a value (0 when there is none), saturated.
DWORD LeadingNumber(const char* text) {
  while (*text == ' ') ++text;
  // Wider than the result on purpose: v is at most 0xFFFFFFFF before a step, so v * 10 + 9 still
  // fits and the overflow test below can see it. "72pt" gives 72, "-5" gives 0.
  unsigned long long v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    v = v * 10 + static_cast<unsigned>(*text - '0');
    // Stops at the first overflow, so a longer run of digits can't wrap round to a small number:
    // "4294967296" gives 0xFFFFFFFF.
    if (v > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return static_cast<DWORD>(v);
}

// The limit counts characters without the terminator, so the field needs limit + 1 bytes. A longer
// text is cut without notice. Text and field must not overlap, because the copy is a memcpy.
void CopyCut(char* field, const char* text, size_t limit) {
  size_t n = std::strlen(text);
  if (n > limit) n = limit;
  std::memcpy(field, text, n);
  field[n] = '\0';
}

// Takes off one separator at most, and only of the kinds asked for: "out//" becomes "out/". A text
// that is just a separator becomes empty, which callers have to allow for.
void RemoveTrailing(char* text, bool backslash, bool slash) {
  size_t n = std::strlen(text);
  if (n == 0) return;
  if ((backslash && text[n - 1] == '\\') || (slash && text[n - 1] == '/')) text[n - 1] = '\0';
}

// The option reads of one preparation: every lookup goes through the token
// list of the record.
class OptionReader {
 public:
  // Keeps both pointers without owning them. The token list of the record must be filled before
  // the first read, which is why PreprocessXMLProperties splits the options before it builds the
  // reader.
  OptionReader(LSXLsiSession* s, XMLProperties* p) : s_(s), p_(p) {}

  // The value of the key into value(); false when the key is absent.
  bool Get(const char* key) {
    // Emptied before the lookup so that the text of the previous key can't be taken for the value
    // of this one.
    value_[0] = '\0';
    return GetTokenOptionValue(p_->option_tokens, p_->option_token_lengths,
                               p_->option_token_count, key, value_) != 0;
  }
  // Points into the one buffer shared by the Get calls, so the next Get or DupOption overwrites
  // it. Copy the text first if it is needed after another lookup. YesNo, Apply and Choice work in
  // work_ and leave it alone.
  const char* value() const { return value_; }
  char* mutable_value() { return value_; }
  bool Has(const char* key) { return Get(key); }
  // The value is "Yes" (any case).
  bool IsYes(const char* key) { return YesNo(key, 0) != 0; }
  // Gives the key's yes/no result as a number, with the caller's default handed to the lookup. It
  // uses the scratch buffer, so a value() pointer from an earlier Get stays usable.
  int YesNo(const char* key, int default_value) {
    return GetTokenOptionYesNo(p_->option_tokens, p_->option_token_lengths,
                               p_->option_token_count, key, work_, default_value);
  }
  // Hands the current option word and the option's mask to the helper and writes the returned word
  // back. A default for the option therefore has to be set before this call, since a later Set
  // would overwrite the result.
  void Apply(const char* key, RenderOption option) {
    DWORD& w = p_->option_words[option.word];
    w = ApplyTokenYesNoOption(p_->option_tokens, p_->option_token_lengths,
                              p_->option_token_count, key, work_, option.mask, w);
  }
  // Works like Apply, but the caller names the words that stand for on and off.
  void Choice(const char* key, RenderOption option, const char* on_word, const char* off_word) {
    DWORD& w = p_->option_words[option.word];
    w = ApplyTokenChoiceOption(p_->option_tokens, p_->option_token_lengths,
                               p_->option_token_count, key, work_, option.mask, w, on_word,
                               off_word);
  }
  // Reads the record as it is now, including flags set by call mode or by earlier options, so the
  // answer depends on where in the sequence it is asked.
  bool On(RenderOption option) const { return RenderOptionOn(p_, option); }
  void Set(RenderOption option, bool on) { SetRenderOption(p_, option, on); }

  // Replaces a tracked text of the record by a copy of the key's value (null
  // when absent or empty). False when the copy could not be made.
  bool DupOption(char*& field, const char* key) {
    // Releasing first means that a text from an earlier preparation doesn't survive when the key
    // is missing this time.
    Give(field);
    // An absent or empty key is a success with a null field. Callers may return false only for a
    // failed copy, and must test the field itself to learn whether a text was given.
    if (!Get(key) || value_[0] == '\0') return true;
    // The copy is made from the token list, not from value_; the Get above only decides whether
    // there is anything to copy.
    field = VexilFormatDup(s_, __LINE__, __FILE__, p_->option_tokens, p_->option_token_lengths,
                           p_->option_token_count, key);
    return field != nullptr;
  }
  // Replaces a tracked text by a copy of text (an empty text is stored as
  // the pool's empty text). False when the copy could not be made.
  bool Store(char*& field, const char* text) {
    // The old text is released before the new one is copied, so text must not point into the field
    // being replaced. ReadDirectories passes its own local buffer.
    Give(field);
    field = VexilStrDup(s_, __LINE__, __FILE__, text, 0);
    return field != nullptr;
  }
  // Releases a tracked text and leaves null behind, so a second Give, or the Give at the start of
  // Store and DupOption, can't release the same block again. A null field is skipped.
  void Give(char*& field) {
    if (field != nullptr) VexilDeallocate(s_, __LINE__, __FILE__, field);
    field = nullptr;
  }

 private:
  LSXLsiSession* s_;
  XMLProperties* p_;
  // Two buffers, so that yes/no lookups can run while a value from Get is still in use: this one
  // belongs to Get, work_ to the helpers called by YesNo, Apply and Choice.
  char value_[kOptionValueBufferSize] = {};
  char work_[kOptionValueBufferSize] = {};
};

// The options read for every generation.
void ReadCommonOptions(OptionReader& r, XMLProperties* p, int mime_output) {
  r.Apply("LogImprovements=", ropt::LogImprovements);
  // The prefix test is case-sensitive, unlike the other comparisons here, and covers longer names
  // that begin with "HTTP". It only turns WebTask on; another name leaves the flag as it was.
  if (r.Get("ProcName=") && std::strncmp(r.value(), "HTTP", 4) == 0) r.Set(ropt::WebTask, true);
  if (r.Get("Generation=")) {
    // Fragment is already on from the starting values, so any other word has to turn it off.
    // Without the key the generation stays a fragment.
    if (strcasecmp(r.value(), "Fragment") != 0) r.Set(ropt::Fragment, false);
    if (strcasecmp(r.value(), "Sparse") == 0) r.Set(ropt::Sparse, true);
  }
  // A fragment carries its styles inline and can't be sparse. Generation=Sparse has turned
  // Fragment off just above, so its Sparse flag isn't cleared here. MoveStylesInline= can still
  // change the first flag later for markup output.
  if (r.On(ropt::Fragment)) {
    r.Set(ropt::MoveStylesInline, true);
    r.Set(ropt::Sparse, false);
  }
  r.Apply("Translation=", ropt::Translation);
  r.Apply("MakeURLHotspots=", ropt::MakeURLHotspots);
  r.Apply("SupportRoundtrip=", ropt::SupportRoundtrip);

  // Structured output kinds.
  bool structured = false;
  // FormulaLanguage= has priority: when it is Yes, the CSV=, JSON=, XML= and ICS= keys aren't
  // looked at.
  if (r.IsYes("FormulaLanguage=")) {
    p->output_format |= kOutputFormulaLanguage;
    p->quote_pending = 1;
    structured = true;
  } else {
    bool csv = r.IsYes("CSV=");
    if (csv) {
      p->output_format |= kOutputCsv;
      p->quote_pending = 1;
      structured = true;
      // The field limit is asked for with 1 as default, so CSV output has it unless the option
      // says otherwise.
      if (r.YesNo("CSVFieldSizeLimit=", 1)) p->output_format |= kOutputCsvFieldLimit;
    }
    // CSV= and JSON= both Yes give CSV output only.
    if (r.IsYes("JSON=")) {
      structured = true;
      if (!csv) {
        p->output_format |= kOutputJson;
        p->quote_pending = 1;
      }
    }
    // XML is added to the CSV or JSON bit instead of replacing it, and leaves quote_pending alone.
    if (r.IsYes("XML=")) {
      p->output_format |= kOutputXml;
      structured = true;
    }
    // Has to come after the other kinds, because it takes their CSV and JSON bits out again. XML
    // stays set next to it.
    if (r.IsYes("ICS=")) {
      p->output_format |= kOutputIcs;
      p->output_format &= ~(kOutputFormulaLanguage | kOutputCsv | kOutputJson);
      p->quote_pending = 1;
      structured = true;
      // Raises a smaller limit to 2048 and keeps a larger one. DataImages= is read later for
      // markup output and can replace the number.
      if (p->data_image_limit < 2048) p->data_image_limit = 2048;
      if (r.YesNo("ICSImages=", 1) == 0) p->output_format |= kOutputIcsNoImages;
    }
  }
  // Transfer encoding is read only when no structured kind was chosen. The two encodings exclude
  // each other, an unknown word clears both, and a missing key leaves the bits as they are.
  if (!structured && r.Get("ContentTransferEncoding=")) {
    if (strcasecmp(r.value(), "quoted-printable") == 0) {
      p->output_format = (p->output_format | kOutputQuotedPrintable) & ~kOutputBase64;
    } else if (strcasecmp(r.value(), "base64") == 0) {
      p->output_format = (p->output_format | kOutputBase64) & ~kOutputQuotedPrintable;
    } else {
      p->output_format &= ~(kOutputQuotedPrintable | kOutputBase64);
    }
  }
  // AttachedFileNewline= is a choice whose only word is "NL".
  if (r.Get("AttachedFileNewline=")) {
    if (strcasecmp(r.value(), "NL") == 0) {
      p->output_format |= kOutputAttachedFileNL;
    } else {
      p->output_format &= ~kOutputAttachedFileNL;
    }
  }
  bool braces = r.IsYes("UseCurlyBracesInline=");
  // Both texts are literals, so the record must not release them.
  p->brace_open = braces ? "{" : "";
  p->brace_close = braces ? "}" : "";
  // Read here but used further down, where encoded output and plain text override it.
  int newline_option = r.YesNo("NewlineOnParagraph=", 0);

  // The number has priority: with CharsetNum= present, Charset= isn't read even if the number
  // turns out to be unusable.
  if (r.Get("CharsetNum=")) {
    DWORD id = LeadingNumber(r.value());
    // The id is a WORD, so the range is tested before the cast; 65537 would otherwise turn into 1.
    // Zero, which is also what a text without digits gives, falls back to the default.
    p->output_charset_id = id != 0 && id <= 0xFFFF ? static_cast<WORD>(id) : kDefaultCharset;
  } else if (r.Get("Charset=")) {
    p->output_charset_id = CharsetIdFromName(r.value(), kDefaultCharset);
  } else {
    p->output_charset_id = kDefaultCharset;
  }
  r.Apply("ForceParagraphs=", ropt::ForceParagraphs);

  // Line length and newline on paragraph.
  if (p->output_format & (kOutputQuotedPrintable | kOutputBase64)) {
    // Encoded output gets short lines and a newline per paragraph whatever NewlineOnParagraph=
    // says.
    p->line_width = 72;
    p->newline_on_paragraph = 1;
  } else {
    p->line_width = 256;
    // Plain text breaks the line at a paragraph regardless of the option; markup follows the
    // option, which is off by default.
    p->newline_on_paragraph = p->markup_kind == kMarkupPlain ? 1 : newline_option;
  }
  if (r.Get("AddNewlines=")) {
    const char* v = r.value();
    if (strcasecmp(v, "Yes") == 0 || strcasecmp(v, "NL") == 0) {
      r.Set(ropt::AddNewlinesNL, true);
      if (p->line_width == 0) p->line_width = 72;
    } else if (strcasecmp(v, "CRLF") == 0) {
      r.Set(ropt::AddNewlinesCRLF, true);
      if (p->line_width == 0) p->line_width = 72;
    } else if (strcasecmp(v, "No") == 0) {
      // "No" also drops the width of 72 or 256 chosen above to 0. A word that matches none of the
      // cases changes nothing.
      r.Set(ropt::AddNewlinesNL, false);
      r.Set(ropt::AddNewlinesCRLF, false);
      p->line_width = 0;
    }
  }

  // Segment size.
  const bool fl_or_json = (p->output_format & (kOutputFormulaLanguage | kOutputJson)) != 0;
  const bool csv = (p->output_format & kOutputCsv) != 0;
  // For plain text the call mode is tested before the format, so MIME output gets its own size
  // even when the format is JSON or CSV.
  if (p->markup_kind == kMarkupPlain) {
    p->flush_threshold = mime_output   ? kFlushMimeOutput
                         : fl_or_json  ? kFlushQuarterOutput
                         : csv         ? kFlushCsvOutput
                                       : kFlushPlainOutput;
  } else {
    // Zero marks the size as still open for markup. The last block of this function fills it in
    // unless OutputToEvent= was given.
    p->flush_threshold = 0;
  }
  // Kept in a variable because the last block must tell a size of 0 asked for by the option from
  // one that was never chosen.
  bool event_given = r.Get("OutputToEvent=");
  if (event_given) {
    if (strcasecmp(r.value(), "Yes") == 0) {
      p->flush_threshold = kFlushMimeOutput;
      r.Set(ropt::OutputToEvent, true);
    } else if (strcasecmp(r.value(), "No") == 0) {
      // This zero stays, since event_given keeps the default at the end from replacing it.
      p->flush_threshold = 0;
      r.Set(ropt::OutputToEvent, false);
    } else {
      DWORD n = LeadingNumber(r.value());
      // Small sizes are raised before the format is looked at: 50 gives 80 for JSON too, while 500
      // with JSON gives kFlushQuarterOutput.
      if (n >= 1 && n <= 79) {
        p->flush_threshold = 80;
      } else if (fl_or_json) {
        // Formula language and JSON output ignore the number given and use their fixed size.
        p->flush_threshold = kFlushQuarterOutput;
      } else if (csv && (p->output_format & kOutputCsvFieldLimit) && n > kFlushCsvOutput) {
        // With the field limit on, the CSV size is an upper bound; a smaller number goes to the
        // branch below and is used as given.
        p->flush_threshold = kFlushCsvOutput;
      } else {
        p->flush_threshold = n > kFlushEventLimit ? kFlushEventLimit : n;
      }
      r.Set(ropt::OutputToEvent, true);
    }
    // Sits inside the block on purpose: OutputAllToEvent= is read only together with
    // OutputToEvent=.
    r.Apply("OutputAllToEvent=", ropt::OutputAllToEvent);
  }
  // Reached by markup output without an event option. Here the format is tested before the call
  // mode, the reverse of the plain text case above.
  if (p->flush_threshold == 0 && !event_given) {
    p->flush_threshold = fl_or_json    ? kFlushQuarterOutput
                         : csv         ? kFlushCsvOutput
                         : mime_output ? kFlushMimeOutput
                                       : kFlushQuarterOutput;
  }
}

// The folder of files written by the run.
void SetBasePath(OptionReader& r, XMLProperties* p, int to_file, const char* file_name) {
  // A given base path is taken as it stands, even when empty. ReadDirectories therefore has to
  // cope with an empty base_path and does so for attachments.
  if (r.Get("BasePathname=")) {
    CopyCut(p->base_path, r.value(), kBasePathSize - 1);
    return;
  }
  // Names of one or two characters aren't searched for a folder and use the temporary directory.
  if (to_file && file_name != nullptr && std::strlen(file_name) > 2) {
    const char* back = std::strrchr(file_name, '\\');
    const char* slash = std::strrchr(file_name, '/');
    // Takes the later of the two separators, so a path that mixes them, such as C:\out/page.htm,
    // is split at the last one.
    const char* sep = back > slash ? back : slash;
    if (sep != nullptr) {
      size_t n = static_cast<size_t>(sep - file_name) + 1;
      // Leaves one byte for the terminator written below.
      if (n > kBasePathSize - 1) n = kBasePathSize - 1;
      std::memcpy(p->base_path, file_name, n);
      p->base_path[n] = '\0';
      return;
    }
  }
  CopyCut(p->base_path, EngineTempDirectory(), kBasePathSize - 1);
}

// UseJavaScript= is the master switch: with a known word it sets the four table and section flags
// together with PseudoJavaScript and ends. When it is missing or has another word, the separate
// options are read one by one.
void ReadJavaScriptOptions(OptionReader& r) {
  const RenderOption css[4] = {ropt::SectionsInCSS, ropt::TabbedTablesInCSS,
                               ropt::CaptionTablesInCSS, ropt::OnClickTablesInCSS};
  if (r.Get("UseJavaScript=")) {
    const char* v = r.value();
    // Modes are 0 for No, 1 for Yes and 2 for Pseudo; -1 marks an unknown word and leads on to the
    // separate options.
    int mode = strcasecmp(v, "No") == 0 ? 0 : strcasecmp(v, "Yes") == 0 ? 1
                                          : strcasecmp(v, "Pseudo") == 0 ? 2 : -1;
    if (mode >= 0) {
      // Pseudo turns on the same four flags as Yes and differs only in PseudoJavaScript, which Yes
      // and No both clear.
      for (RenderOption o : css) r.Set(o, mode != 0);
      r.Set(ropt::PseudoJavaScript, mode == 2);
      return;
    }
  }
  r.Apply("SectionsInCSS=", ropt::SectionsInCSS);
  r.Apply("CaptionTablesInCSS=", ropt::CaptionTablesInCSS);
  r.Apply("OnClickTablesInCSS=", ropt::OnClickTablesInCSS);
  r.Apply("TabbedTablesInCSS=", ropt::TabbedTablesInCSS);
  if (r.Get("PseudoJavaScript=")) {
    // "Yes" and "Ps" are looked for before "No", so a value in which both sides are found counts
    // as on. Without a match the flag stays as it was.
    if (FindKeyword(r.value(), "Yes") || FindKeyword(r.value(), "Ps")) {
      r.Set(ropt::PseudoJavaScript, true);
    } else if (FindKeyword(r.value(), "No")) {
      r.Set(ropt::PseudoJavaScript, false);
    }
  }
}

// One chain of the file-naming options for images or attachments.
// fld (may be null) records that the folder is made per item as well.
void ReadNamingChain(OptionReader& r, const char* md5_key, const char* fld_key,
                     const char* folder_key, const char* prefix_key, RenderOption md5,
                     RenderOption folder, RenderOption prefix, const RenderOption* fld) {
  // Cleared up front because just one branch below turns it on; a choice by MD5, folder or prefix
  // must not leave it set from an earlier preparation.
  if (fld != nullptr) r.Set(*fld, false);
  r.Apply(md5_key, md5);
  // The chain goes by priority: MD5 name, folder by the fld key, folder, prefix. Each hit clears
  // the lower ones and ends, so at most one of md5, folder and prefix is on afterwards. The
  // resulting flag is tested, not the presence of the key.
  if (r.On(md5)) {
    r.Set(folder, false);
    r.Set(prefix, false);
    return;
  }
  if (r.YesNo(fld_key, 0)) {
    // The fld key implies the folder flag, so code that tests only the folder flag sees this case
    // as well.
    r.Set(folder, true);
    r.Set(prefix, false);
    if (fld != nullptr) r.Set(*fld, true);
    return;
  }
  r.Apply(folder_key, folder);
  if (r.On(folder)) {
    r.Set(prefix, false);
    return;
  }
  r.Apply(prefix_key, prefix);
  if (r.On(prefix)) r.Set(folder, false);
}

// Three shared keys are tried first, MD5AsName=, UNIDAsFolder= and UNIDAsPrefix=, and the first
// one present settles images and attachments together. It ends the search even with "No" or an
// unknown word. The separate chains run only when all three are missing.
void ReadFileNaming(OptionReader& r) {
  if (r.Get("MD5AsName=")) {
    if (strcasecmp(r.value(), "Yes") == 0) {
      r.Set(ropt::ImageMD5AsName, true);
      r.Set(ropt::AttachmentMD5AsName, true);
      // An MD5 name excludes folder and prefix naming, so these flags are cleared for both kinds.
      r.Set(ropt::ImageUNIDAsFolder, false);
      r.Set(ropt::AttachmentUNIDAsFolder, false);
      r.Set(ropt::ImageUNIDAsPrefix, false);
      r.Set(ropt::AttachmentUNIDAsPrefix, false);
    } else if (strcasecmp(r.value(), "No") == 0) {
      r.Set(ropt::ImageMD5AsName, false);
      r.Set(ropt::AttachmentMD5AsName, false);
    }
    return;
  }
  if (r.Get("UNIDAsFolder=")) {
    if (strcasecmp(r.value(), "Yes") == 0) {
      r.Set(ropt::ImageUNIDAsFolder, true);
      r.Set(ropt::AttachmentUNIDAsFolder, true);
      // Folder and prefix exclude each other; the prefix case below clears the folder flags in the
      // same way.
      r.Set(ropt::ImageUNIDAsPrefix, false);
      r.Set(ropt::AttachmentUNIDAsPrefix, false);
    } else if (strcasecmp(r.value(), "No") == 0) {
      r.Set(ropt::ImageUNIDAsFolder, false);
      r.Set(ropt::AttachmentUNIDAsFolder, false);
    }
    return;
  }
  if (r.Get("UNIDAsPrefix=")) {
    if (strcasecmp(r.value(), "Yes") == 0) {
      r.Set(ropt::ImageUNIDAsPrefix, true);
      r.Set(ropt::AttachmentUNIDAsPrefix, true);
      r.Set(ropt::ImageUNIDAsFolder, false);
      r.Set(ropt::AttachmentUNIDAsFolder, false);
    } else if (strcasecmp(r.value(), "No") == 0) {
      r.Set(ropt::ImageUNIDAsPrefix, false);
      r.Set(ropt::AttachmentUNIDAsPrefix, false);
    }
    return;
  }
  // Images and attachments run through the same chain with their own keys and flags, so each kind
  // can end with a different naming.
  ReadNamingChain(r, "ImageMD5AsName=", "ImageUNIDFldAsFolder=", "ImageUNIDAsFolder=",
                  "ImageUNIDAsPrefix=", ropt::ImageMD5AsName, ropt::ImageUNIDAsFolder,
                  ropt::ImageUNIDAsPrefix, &ropt::ImageUNIDFldAsFolder);
  ReadNamingChain(r, "AttachmentMD5AsName=", "AttachmentUNIDFldAsFolder=",
                  "AttachmentUNIDAsFolder=", "AttachmentUNIDAsPrefix=",
                  ropt::AttachmentMD5AsName, ropt::AttachmentUNIDAsFolder,
                  ropt::AttachmentUNIDAsPrefix, &ropt::AttachmentUNIDFldAsFolder);
}

// The normalised value of a URL option into out (4096 + 9 bytes); false when
// the option is absent or empty.
bool GetUrlOption(OptionReader& r, const char* key, char* out, size_t out_size) {
  // An empty value counts as absent, and out is then left untouched. Callers depend on this: they
  // fill the buffer themselves, or have it empty beforehand.
  if (!r.Get(key) || r.value()[0] == '\0') return false;
  std::snprintf(out, out_size, "%s", r.value());
  // Converts in place, so the value is copied out of the reader's buffer first.
  PathToFileUrl(out, nullptr, out_size);
  return true;
}

// Directories and URLs. False when a tracked copy failed.
bool ReadDirectories(OptionReader& r, XMLProperties* p, int mime_output, int to_file,
                     const char* file_name) {
  // Larger than the option buffer because a value may grow when it is turned into a URL.
  constexpr size_t kUrlSize = kOptionValueBufferSize + 16;
  // Stays empty unless DefaultURLDirectory= has a value. The image, in-place, attachment and link
  // URLs below fall back on it, so step 4 has to come before them.
  char default_url[kUrlSize] = {};
  // Shared by all steps below. Every step must fill or empty it before storing, or it would save
  // the text of the step before.
  char text[kUrlSize] = {};

  // 1. Local symbols adjustment.
  if (!p->local_symbols && p->image_handling == kHandlingDisk) {
    // An explicit LocalDominoSymbols= value, even No, is respected. Only a missing or empty one
    // lets disk images turn local symbols on, and only for output that goes neither to a file nor
    // to MIME.
    bool absent = !r.Get("LocalDominoSymbols=") || r.value()[0] == '\0';
    if (absent && !to_file && !mime_output) p->local_symbols = 1;
  }
  // 2. Image directory.
  if (p->local_symbols || p->image_handling == kHandlingDisk) {
    if (r.Get("ImageDirectory=") && r.value()[0] != '\0') {
      std::snprintf(text, sizeof text, "%s", r.value());
      RemoveTrailing(text, true, false);
    } else {
      std::snprintf(text, sizeof text, "%s", p->base_path);
    }
    // An empty directory is kept as null, not as an empty text, and whatever was stored earlier is
    // released.
    if (text[0] != '\0') {
      if (!r.Store(p->image_directory, text)) return false;
    } else {
      r.Give(p->image_directory);
    }
  }
  // 3. Default subdirectory.
  r.Give(p->default_subdirectory);
  if (r.Get("DefaultSubdirectory=")) {
    std::snprintf(text, sizeof text, "%s", r.value());
    size_t n = std::strlen(text);
    if (n > 0 && text[n - 1] == '\\') {
      text[n - 1] = '\0';
    } else if (n > 0 && text[n - 1] == '/') {
      text[n - 1] = '\0';
    }
    // The key alone, even with an empty value, keeps the subdirectory from being derived from the
    // file name in the next branch.
    if (text[0] != '\0' && !r.Store(p->default_subdirectory, text)) return false;
  } else if (!r.On(ropt::ImageUNIDAsFolder) && to_file && file_name != nullptr &&
             file_name[0] != '\0') {
    const char* back = std::strrchr(file_name, '\\');
    const char* slash = std::strrchr(file_name, '/');
    const char* sep = back > slash ? back : slash;
    // The subdirectory comes from the bare file name. C:\out\report.v2.htm is first reduced to
    // report.v2.htm.
    std::snprintf(text, sizeof text, "%s", sep != nullptr ? sep + 1 : file_name);
    // Cuts at the first dot, not the last, so report.v2.htm becomes report. A name that begins
    // with a dot becomes empty and nothing is stored.
    if (char* dot = std::strchr(text, '.')) *dot = '\0';
    if (text[0] != '\0' && !r.Store(p->default_subdirectory, text)) return false;
  }
  // 4. The URL base of this preparation.
  GetUrlOption(r, "DefaultURLDirectory=", default_url, sizeof default_url);
  // 5. Image URL directory: always stored.
  if (!GetUrlOption(r, "ImageURLDirectory=", text, sizeof text)) {
    // With neither option given this is an empty text, and it is stored all the same, so the field
    // isn't null after success. The attachment URLs below stay null in that case.
    std::snprintf(text, sizeof text, "%s", default_url);
  }
  if (!r.Store(p->image_url_directory, text)) return false;
  // 6. Resource paths.
  r.Give(p->resource_path);
  if (r.Get("ResourcePath=") && r.value()[0] != '\0') {
    std::snprintf(text, sizeof text, "%s", r.value());
    RemoveTrailing(text, true, true);
    // Resource paths are kept with backslashes; the database resource path below goes the other
    // way and is kept with forward slashes.
    for (char* c = text; *c; ++c)
      if (*c == '/') *c = '\\';
    if (!r.Store(p->resource_path, text)) return false;
  }
  r.Give(p->db_resource_path);
  if (r.Get("DBResource=") && r.value()[0] != '\0') {
    std::snprintf(text, sizeof text, "%s", r.value());
    RemoveTrailing(text, true, true);
    for (char* c = text; *c; ++c)
      if (*c == '\\') *c = '/';
    if (!r.Store(p->db_resource_path, text)) return false;
  }
  // 7. In-place image URL directory.
  r.Give(p->inplace_image_url_directory);
  bool have = GetUrlOption(r, "InPlaceImageURLDirectory=", text, sizeof text);
  if (!have && default_url[0] != '\0') {
    std::snprintf(text, sizeof text, "%s", default_url);
    have = true;
  }
  if (have) {
    // "*NONE*" stores an empty text, which differs from the null left when no URL was given at
    // all. The test is case-sensitive and covers a value taken from the default URL too.
    if (std::strcmp(text, "*NONE*") == 0) text[0] = '\0';
    if (!r.Store(p->inplace_image_url_directory, text)) return false;
  }
  // 8. Attachment directory.
  if (p->attachment_handling == kHandlingDisk) {
    if (r.Get("AttachmentDirectory=") && r.value()[0] != '\0') {
      std::snprintf(text, sizeof text, "%s", r.value());
      RemoveTrailing(text, true, false);
    } else if (p->base_path[0] != '\0') {
      std::snprintf(text, sizeof text, "%s", p->base_path);
    } else {
      // Needed because BasePathname= may be given empty, which leaves base_path empty.
      std::snprintf(text, sizeof text, "%s", EngineTempDirectory());
    }
    if (!r.Store(p->attachment_directory, text)) return false;
  }
  // 9. Attachment URL directories.
  r.Give(p->attachment_url_directory);
  if (!GetUrlOption(r, "AttachmentURLDirectory=", text, sizeof text)) {
    std::snprintf(text, sizeof text, "%s", default_url);
  }
  // Unlike the image URL directory, an empty result isn't stored and the field stays null.
  if (text[0] != '\0' && !r.Store(p->attachment_url_directory, text)) return false;
  r.Give(p->inplace_attachment_url_directory);
  if (!GetUrlOption(r, "InPlaceAttachmentURLDirectory=", text, sizeof text)) {
    std::snprintf(text, sizeof text, "%s", default_url);
  }
  if (text[0] != '\0' && !r.Store(p->inplace_attachment_url_directory, text)) return false;

  r.Apply("URLEncodeFilenames=", ropt::URLEncodeFilenames);
  r.Apply("AutoQuoteHTMLParams=", ropt::AutoQuoteHTMLParams);

  // 10. Link URL directory.
  if (r.Get("LinkURLDirectory=")) {
    // Present but empty has its own meaning here: links are relative and the base is empty. That
    // is why the key is read with Get before GetUrlOption, which treats empty and absent alike.
    if (r.value()[0] != '\0') {
      // The result needs no test, since the value was just found not to be empty and text is
      // therefore filled.
      GetUrlOption(r, "LinkURLDirectory=", text, sizeof text);
      r.Set(ropt::DoclinksRelative, false);
    } else {
      text[0] = '\0';
      r.Set(ropt::DoclinksRelative, true);
    }
  } else if (mime_output && to_file) {
    // MIME written to a file gets relative links without a base, and this branch comes before
    // DefaultURLDirectory=, which is then not used for links.
    text[0] = '\0';
    r.Set(ropt::DoclinksRelative, true);
  } else if (mime_output) {
    std::snprintf(text, sizeof text, "%s", "notes://");
  } else if (default_url[0] != '\0') {
    std::snprintf(text, sizeof text, "%s", default_url);
  } else {
    // The last resort depends on the target: no base for a file, the root "/" otherwise.
    std::snprintf(text, sizeof text, "%s", to_file ? "" : "/");
  }
  if (!r.Store(p->link_url_directory, text)) return false;
  // Read last so that an explicit option overrides the flag derived from the link URL. The stored
  // directory itself isn't changed by it.
  r.Apply("DoclinksRelative=", ropt::DoclinksRelative);
  return true;
}

// Overwrites all font slots of the record apart from the icon font, so it has to run before the
// font options are read. A first markup preparation calls it twice, and the second call writes the
// same slots again.
void SetDefaultFonts(XMLProperties* p) {
  for (int i = 0; i < 5; ++i) CopyCut(p->initial_fonts[i], kInitialFonts[i], 31);
  struct Sub {
    const char* setting;
    const char* family;
  };
  // The index here is the substitute slot, and the setting numbers don't follow it: slot 0 reads
  // StaticFont1 and slot 1 reads StaticFont0. Reordering this table would give fonts the wrong
  // fallback.
  const Sub subs[4] = {{"StaticFont1", "sans-serif"},
                       {"StaticFont0", "serif"},
                       {"StaticFont4", "monospace"},
                       {"StaticFont2", "sans-serif"}};
  for (int i = 0; i < 4; ++i) {
    char face[33] = {};  // at most 32 characters
    EnvGetText(subs[i].setting, face, sizeof face);
    // Only the part before the bar is the face name, so "Arial|x" is used as "Arial".
    if (char* bar = std::strchr(face, '|')) *bar = '\0';
    if (face[0] != '\0') {
      // The generic family is appended as fallback: "Arial" in slot 0 becomes "Arial,sans-serif".
      // Without a face the family stands alone.
      std::snprintf(p->substitute_fonts[i], sizeof p->substitute_fonts[i], "%s,%s", face,
                    subs[i].family);
    } else {
      CopyCut(p->substitute_fonts[i], subs[i].family, 63);
    }
  }
  // The fifth slot has no setting of its own and takes the plain family.
  CopyCut(p->substitute_fonts[4], "sans-serif", 63);
  CopyCut(p->symbol_font, "Courier New,monospace", 63);
}

// The options of HTML and XHTML generations. False when a
// tracked copy failed.
bool ReadMarkupOptions(LSXLsiSession* s, OptionReader& r, XMLProperties* p, int mime_output,
                       int to_file, const char* file_name, bool new_record) {
  // Must run before ReadDirectories, which uses base_path for the image and attachment
  // directories.
  SetBasePath(r, p, to_file, file_name);
  r.Apply("HideFullPercent=", ropt::HideFullPercent);
  r.Apply("PreserveSpaces=", ropt::PreserveSpaces);
  r.Apply("WAICompliant=", ropt::WAICompliant);
  r.Apply("MoveStylesInline=", ropt::MoveStylesInline);
  r.Apply("OpenFormElement=", ropt::OpenFormElement);
  r.Apply("DisableDoclinks=", ropt::DisableDoclinks);
  // A default only; ReplaceWingdings= is read further down and can change it.
  r.Set(ropt::ReplaceWingdings, true);
  r.Apply("ExpandAll=", ropt::ExpandAll);
  r.Apply("WrapMailFields=", ropt::WrapMailFields);
  r.Apply("TextButtons=", ropt::TextButtons);
  ReadJavaScriptOptions(r);
  r.Apply("HideAttachments=", ropt::HideAttachments);
  r.Apply("ImageAttachmentsAtBottom=", ropt::ImageAttachmentsAtBottom);
  // The default is set on the first preparation only, so a later one starts from what the record
  // already holds.
  if (new_record) r.Set(ropt::ExtendedSpecialCharacters, true);
  r.Choice("ExtendedSpecialCharacters=", ropt::ExtendedSpecialCharacters, "Yes", "No");

  static const char* const kColourKeys[6] = {
      "CSSCaptionNoSelBackgroundColor=", "CSSCaptionSelBackgroundColor=",
      "CSSTabNoSelBackgroundColor=",     "CSSTabNoSelTextColor=",
      "CSSTabSelBackgroundColor=",       "CSSTabSelTextColor="};
  // Released outside the test, so colours from an earlier preparation don't remain once
  // TabbedTablesInCSS is off. That flag is settled by ReadJavaScriptOptions above.
  for (char*& c : p->css_colours) r.Give(c);
  if (r.On(ropt::TabbedTablesInCSS)) {
    for (int i = 0; i < 6; ++i)
      if (!r.DupOption(p->css_colours[i], kColourKeys[i])) return false;
  }
  static const char* const kCssLinkKeys[4] = {"IncludeCSSLink=", "IncludeCSSLink2=",
                                              "IncludeCSSLink3=", "IncludeCSSLink4="};
  // All four are released first, because the loop may stop early and would leave old links behind
  // the gap.
  for (char*& c : p->css_links) r.Give(c);
  for (int i = 0; i < 4; ++i) {
    if (!r.DupOption(p->css_links[i], kCssLinkKeys[i])) return false;
    // Links are read without gaps: with IncludeCSSLink= and IncludeCSSLink3= given, only the first
    // is kept. The script links below follow the same rule.
    if (p->css_links[i] == nullptr) break;
  }
  if (!r.DupOption(p->export_stylesheet, "ExportStylesheet=")) return false;
  static const char* const kScriptKeys[4] = {"IncludeJavaScript=", "IncludeJavaScript2=",
                                             "IncludeJavaScript3=", "IncludeJavaScript4="};
  for (char*& c : p->script_links) r.Give(c);
  for (int i = 0; i < 4; ++i) {
    if (!r.DupOption(p->script_links[i], kScriptKeys[i])) return false;
    if (p->script_links[i] == nullptr) break;
  }
  if (!r.DupOption(p->onload_text, "Onload=")) return false;

  if (r.Get("AutoTag=")) {
    const char* v = r.value();
    bool all = FindKeyword(v, "All") != nullptr;
    // These flags are only turned on here; a value without a matching word leaves them as they
    // were.
    if (all || FindKeyword(v, "Table")) r.Set(ropt::AutoTagTable, true);
    if (all || FindKeyword(v, "Row")) r.Set(ropt::AutoTagRow, true);
    if (all || FindKeyword(v, "Cell")) r.Set(ropt::AutoTagCell, true);
  }
  if (r.Get("AutoClass=")) {
    const char* v = r.value();
    bool all = FindKeyword(v, "All") != nullptr;
    if (all || FindKeyword(v, "Table")) r.Set(ropt::AutoClassTable, true);
    if (all || FindKeyword(v, "Row")) r.Set(ropt::AutoClassRow, true);
    if (all || FindKeyword(v, "Column")) r.Set(ropt::AutoClassColumn, true);
    // All covers table, row and column but not sections. Section is taken only when it is named
    // without All.
    if (!all && FindKeyword(v, "Section")) r.Set(ropt::AutoClassSection, true);
  }
  r.Apply("UsePTags=", ropt::UsePTags);
  r.Apply("CheckParaIDs=", ropt::CheckParaIDs);
  r.Apply("AllowEmptyDivs=", ropt::AllowEmptyDivs);
  // On unless the value is exactly "No"; a missing key or another word gives on.
  r.Set(ropt::RelativeIndents, !(r.Get("RelativeIndents=") && strcasecmp(r.value(), "No") == 0));
  r.Apply("ImageRelativeToPage=", ropt::ImageRelativeToPage);
  // Without the option, local symbols are on for direct file output only. ReadDirectories may
  // still turn them on for disk images.
  p->local_symbols = r.YesNo("LocalDominoSymbols=", to_file && !mime_output ? 1 : 0);
  r.Apply("FillEmptyTableCells=", ropt::FillEmptyTableCells);
  r.Apply("UseXMLEntities=", ropt::UseXMLEntities);
  // Chosen right after UseXMLEntities= is read, because the text set at the start went by the
  // flag's earlier state. Both texts are literals and aren't owned.
  p->nbsp_text = r.On(ropt::UseXMLEntities) ? "&#160;" : "&nbsp;";
  r.Apply("EncapsulateTable=", ropt::EncapsulateTable);
  r.Apply("RespectHiddenFormulas=", ropt::RespectHiddenFormulas);
  r.Apply("ReplaceWingdings=", ropt::ReplaceWingdings);
  r.Apply("SuppressSectionLines=", ropt::SuppressSectionLines);
  r.Apply("RenderBegin=", ropt::RenderBegin);
  r.Apply("UseFileReference=", ropt::UseFileReference);
  r.Apply("UseImageResourceRef=", ropt::UseImageResourceRef);
  r.Apply("ConsolidatePABIDS=", ropt::ConsolidatePABIDS);
  // Anything in which "No" isn't found turns captions on, and "Fig" adds figure captions. Without
  // the key both keep the off state from the starting values.
  if (r.Get("UseAttachCaption=")) {
    bool no = FindKeyword(r.value(), "No") != nullptr;
    r.Set(ropt::UseAttachCaption, !no);
    r.Set(ropt::FigureCaptions, !no && FindKeyword(r.value(), "Fig") != nullptr);
  }
  // The two modes are read only while hidden formulas are respected, so RespectHiddenFormulas= has
  // to be settled first.
  if (r.On(ropt::RespectHiddenFormulas)) {
    r.Apply("PreviewMode=", ropt::PreviewMode);
    r.Apply("WebMode=", ropt::WebMode);
  }
  if (r.Get("PreserveTabs=")) {
    if (strcasecmp(r.value(), "Yes") == 0) {
      p->tab_spaces = 3;
    } else if (strcasecmp(r.value(), "No") == 0) {
      p->tab_spaces = 0;
    } else {
      // A number is capped at 80, so 200 gives 80. A text without leading digits gives 0, the same
      // as "No".
      DWORD n = LeadingNumber(r.value());
      p->tab_spaces = static_cast<WORD>(n > 80 ? 80 : n);
    }
  }
  if (r.Get("RaiseLinkEvent=")) {
    const char* v = r.value();
    bool all = strncasecmp(v, "All", 3) == 0;
    if (all || strncasecmp(v, "Doc", 3) == 0) r.Set(ropt::RaiseDoclinkEvent, true);
    if (all || strncasecmp(v, "URL", 3) == 0) r.Set(ropt::RaiseURLEvent, true);
  }
  if (r.Get("RaiseNamesEvent=")) {
    const char* v = r.value();
    bool all = StartsNoCase(v, "All");
    if (all || FindKeyword(v, "Im")) r.Set(ropt::RaiseImageNamesEvent, true);
    if (all || FindKeyword(v, "File") || FindKeyword(v, "Att"))
      r.Set(ropt::RaiseAttachmentNamesEvent, true);
  }
  // Extended defaults start with CSS3 and HTML5 on. They are set before CSS3= and HTML5= are read
  // so that "no" can turn them off.
  if (r.On(ropt::ExtendedDefaults)) {
    p->css3_features = kCss3All;
    p->html5 = 1;
  }
  if (r.Get("CSS3=")) {
    const char* v = r.value();
    if (strcasecmp(v, "all") == 0 || strcasecmp(v, "yes") == 0) {
      p->css3_features = kCss3All;
    } else if (strcasecmp(v, "no") == 0) {
      p->css3_features = 0;
    } else {
      if (FindKeyword(v, "rgba")) p->css3_features |= kCss3Rgba;
      if (FindKeyword(v, "text")) p->css3_features |= kCss3Text;
      if (FindKeyword(v, "box")) p->css3_features |= kCss3Box;
      if (FindKeyword(v, "gradient")) p->css3_features |= kCss3Gradient;
      if (FindKeyword(v, "radius")) p->css3_features |= kCss3Radius;
    }
  }
  if (r.Get("HTML5=")) {
    const char* v = r.value();
    if (strcasecmp(v, "all") == 0 || strcasecmp(v, "yes") == 0) {
      p->html5 = 1;
    } else if (strcasecmp(v, "no") == 0) {
      p->html5 = 0;
    } else if (FindKeyword(v, "RTRegion")) {
      p->html5 = 1;
    }
  }
  if (r.Get("SuppressFonts=")) {
    const char* v = r.value();
    bool all = strcasecmp(v, "all") == 0;
    if (all || FindKeyword(v, "face")) r.Set(ropt::SuppressFontFaces, true);
    if (all || FindKeyword(v, "attr")) r.Set(ropt::SuppressFontAttributes, true);
    if (all || FindKeyword(v, "color") || FindKeyword(v, "colour"))
      r.Set(ropt::SuppressFontColors, true);
    if (all || FindKeyword(v, "size")) r.Set(ropt::SuppressFontSizes, true);
  }
  // A suppressed property isn't forced by default. These zeros serve as the defaults of
  // ForceFontSize=, ForceFontFace= and ForceFontColor= below, so an explicit Yes there can still
  // bring the forcing back.
  if (r.On(ropt::SuppressFontSizes)) p->force_font_size = 0;
  if (r.On(ropt::SuppressFontFaces)) p->force_font_face = 0;
  if (r.On(ropt::SuppressFontColors)) p->force_font_colour = 0;
  if (r.Get("FormulaTrue=")) {
    const char* v = r.value();
    // Bit 1 is set whenever the key is present, so even "none" leaves 1. "new" and "save" together
    // give 1 + 2 + 32 = 35.
    p->formula_true = 1;
    if (strcasecmp(v, "all") == 0) {
      // 191 is 1 + 2 + 4 + 8 + 16 + 32 + 128, the union of the bits the words below can set.
      p->formula_true = 191;
    } else if (strcasecmp(v, "none") != 0) {
      if (FindKeyword(v, "new")) p->formula_true |= 2;
      if (FindKeyword(v, "load")) p->formula_true |= 4;
      if (FindKeyword(v, "calc") || FindKeyword(v, "comput")) p->formula_true |= 8;
      if (FindKeyword(v, "mail")) p->formula_true |= 16;
      if (FindKeyword(v, "save")) p->formula_true |= 32;
      if (FindKeyword(v, "edit")) p->formula_true |= 48;
      if (FindKeyword(v, "this")) p->formula_true |= 128;
    }
  }
  r.Apply("SuppressImages=", ropt::SuppressImages);
  r.Apply("SuppressAttachments=", ropt::SuppressAttachments);
  r.Apply("SuppressLinks=", ropt::SuppressLinks);
  r.Apply("SuppressDivInfo=", ropt::SuppressDivInfo);
  // "Width" is an extra word that turns on the sparse table and its widths together. Other values
  // are handled as an ordinary yes/no option and don't touch SparseTableWidths.
  if (r.Get("SparseTable=") && strcasecmp(r.value(), "Width") == 0) {
    r.Set(ropt::SparseTable, true);
    r.Set(ropt::SparseTableWidths, true);
  } else {
    r.Apply("SparseTable=", ropt::SparseTable);
  }
  r.Apply("HybridFontTags=", ropt::HybridFontTags);
  r.Apply("StandardFontTags=", ropt::StandardFontTags);
  r.Apply("AddFontColor=", ropt::AddFontColor);
  // Font sizes are read only with standard font tags and CSSBorders= only without them, so
  // StandardFontTags= has to be settled first.
  if (r.On(ropt::StandardFontTags)) {
    static const char* const kFontKeys[6] = {"Font1=", "Font2=", "Font3=",
                                             "Font4=", "Font5=", "Font6="};
    for (int i = 0; i < 6; ++i) {
      if (!r.Get(kFontKeys[i])) continue;
      DWORD n = LeadingNumber(r.value());
      // The first five sizes may be 1 to 71 and the sixth 1 to 72. A number outside the range, or
      // 0 from a text without digits, keeps the default size.
      if (n >= 1 && n <= (i == 5 ? 72u : 71u)) p->font_sizes[i] = static_cast<WORD>(n);
    }
  } else {
    r.Apply("CSSBorders=", ropt::CSSBorders);
  }
  p->force_font_size = r.YesNo("ForceFontSize=", p->force_font_size);
  p->force_font_face = r.YesNo("ForceFontFace=", p->force_font_face);
  p->force_font_colour = r.YesNo("ForceFontColor=", p->force_font_colour);
  p->direction = r.YesNo("ForceDirection=", p->direction);

  // Resets the fonts at each markup preparation, so names from an earlier option string don't
  // carry over. The options below then replace single slots.
  SetDefaultFonts(p);
  static const char* const kInitialKeys[5] = {"InitialFont1=", "InitialFont2=", "InitialFont3=",
                                              "InitialFont4=", "InitialFont5="};
  static const char* const kSubstituteKeys[5] = {"SubstituteFont1=", "SubstituteFont2=",
                                                 "SubstituteFont3=", "SubstituteFont4=",
                                                 "SubstituteFont5="};
  for (int i = 0; i < 5; ++i)
    if (r.Get(kInitialKeys[i])) CopyCut(p->initial_fonts[i], r.value(), 31);
  // A font given by option replaces the whole slot, cut to 31 characters, and no generic family is
  // appended to it.
  for (int i = 0; i < 5; ++i)
    if (r.Get(kSubstituteKeys[i])) CopyCut(p->substitute_fonts[i], r.value(), 31);
  if (r.Get("SymbolFont=")) CopyCut(p->symbol_font, r.value(), 31);
  if (r.Get("IconFont=")) {
    CopyCut(p->icon_font, r.value(), 63);
  } else {
    char face[64] = {};
    // The environment setting counts only without IconFont=. If neither gives a name, the record
    // keeps the icon font it has.
    if (EnvGetText("QRVAIconFont", face, sizeof face) != 0) CopyCut(p->icon_font, face, 63);
  }
  {
    DWORD points = 0;
    if (r.Get("IconPtSize=")) {
      points = LeadingNumber(r.value());
    } else {
      // A negative setting counts as 0, so the cast can't turn it into a huge size.
      long ini = EnvGetNumber("QRVAIconPtSize");
      points = ini > 0 ? static_cast<DWORD>(ini) : 0;
    }
    // Zero means not given and becomes 12; the rest is held between 8 and 72. So 5 gives 8, 100
    // gives 72, and a value without digits gives 12.
    p->icon_pt_size = points == 0 ? 12 : points <= 8 ? 8 : points >= 72 ? 72 : static_cast<int>(points);
  }
  r.Apply("XPage=", ropt::XPage);
  r.Apply("SupportOutlook=", ropt::SupportOutlook);
  // Overrides LogImprovements=, which ReadCommonOptions has already read, so even an explicit No
  // there is lost with Outlook support on.
  if (r.On(ropt::SupportOutlook)) r.Set(ropt::LogImprovements, true);
  r.Apply("SupportGMail=", ropt::SupportGMail);
  r.Apply("OpenFormData=", ropt::OpenFormData);
  r.Apply("QuorvantaSections=", ropt::QuorvantaSections);
  r.Apply("QuorvantaTabs=", ropt::QuorvantaTabs);
  r.Apply("RestoreCSSRefs=", ropt::RestoreCSSRefs);
  r.Apply("AttachmentLinks=", ropt::AttachmentLinks);
  if (r.Get("RelativePtSize=")) {
    const char* v = r.value();
    if (strcasecmp(v, "No") == 0) {
      r.Set(ropt::RelativePtSize, false);
      r.Set(ropt::RelativePtSizePercent, false);
    } else if (strcasecmp(v, "Yes") == 0 || v[0] == 'E' || v[0] == 'e') {
      r.Set(ropt::RelativePtSize, true);
      r.Set(ropt::RelativePtSizePercent, false);
    } else if (v[0] == 'P' || v[0] == 'p' || v[0] == '%') {
      r.Set(ropt::RelativePtSize, true);
      r.Set(ropt::RelativePtSizePercent, true);
    }
  }
  if (r.On(ropt::ExtendedDefaults) && !r.DupOption(p->see_attached_msg, "SeeAttachedMsg="))
    return false;
  if (r.Get("AttachmentHandling=")) {
    const char* v = r.value();
    // The words are tried in this order and the first one found wins, so a value with both DISK
    // and NAME means disk. A present key without a known word selects the default, while a missing
    // key keeps the handling chosen by call mode.
    p->attachment_handling = FindKeyword(v, "IGNORE") ? kHandlingIgnore
                             : FindKeyword(v, "DISK") ? kHandlingDisk
                             : FindKeyword(v, "NAME") ? kHandlingByName
                             : FindKeyword(v, "REF")  ? kHandlingByReference
                                                      : kHandlingDefault;
  }
  if (r.Get("ImageHandling=")) {
    const char* v = r.value();
    p->image_handling = FindKeyword(v, "IGNORE")     ? kHandlingIgnore
                        : FindKeyword(v, "DISK")     ? kHandlingDisk
                        : FindKeyword(v, "RESOURCE") ? kHandlingResource
                                                     : kHandlingDefault;
  }
  // Computed after ImageHandling= is read, because the option may have replaced the handling
  // chosen by call mode.
  const bool images_out = p->image_handling == kHandlingDisk ||
                          p->image_handling == kHandlingResource;
  if (images_out) {
    if (new_record) r.Set(ropt::ImageOverwrite, true);
    r.Choice("ImageOverwrite=", ropt::ImageOverwrite, "Yes", "No");
    r.Apply("ImageUseName=", ropt::ImageUseName);
    r.Apply("ImageResourceToDisk=", ropt::ImageResourceToDisk);
  }
  // Must come before ReadDirectories, which skips the subdirectory derived from the file name when
  // ImageUNIDAsFolder is on.
  if (images_out || p->attachment_handling == kHandlingDisk) ReadFileNaming(r);
  if (r.Get("DataImages=")) {
    const char* v = r.value();
    if (strcasecmp(v, "Yes") == 0) {
      p->data_image_limit = 8192;
    } else if (StartsNoCase(v, "Max")) {
      p->data_image_limit = kDataImagesNoLimit;
    } else if (strcasecmp(v, "No") != 0) {
      DWORD n = LeadingNumber(v);
      // The smallest limit by number is 256, so 100 gives 256, as does a text without digits.
      p->data_image_limit = n < 256 ? 256 : n;
    }
  }
  p->include_toc = r.Get("IncludeTOC=") && strcasecmp(r.value(), "No") == 0 ? 0 : 1;
  if (!r.DupOption(p->collection_prefix, "CollectionPrefix=")) return false;
  if (r.Get("Extension=")) {
    // An empty value is stored as the word "none", so it stays different from a missing key, which
    // selects the extension by page kind below.
    CopyCut(p->extension, r.value()[0] != '\0' ? r.value() : "none", 63);
  } else {
    CopyCut(p->extension, r.On(ropt::EPubPage) ? ".xhtml" : ".html", 63);
  }
  p->capsule = 0;
  // Not available for EPubPage output. Otherwise "yes" gives 1 and a number is capped at 2, so 7
  // gives 2; a word without digits gives 0, the same as "No".
  if (!r.On(ropt::EPubPage) && r.Get("Capsule=") && strcasecmp(r.value(), "No") != 0) {
    if (strcasecmp(r.value(), "yes") == 0) {
      p->capsule = 1;
    } else {
      DWORD n = LeadingNumber(r.value());
      p->capsule = static_cast<WORD>(n > 2 ? 2 : n);
    }
  }
  if (p->image_handling == kHandlingResource) {
    char server[kOptionValueBufferSize] = {};
    // The server name is copied out because the Get for ImageFilePath= overwrites the reader's
    // buffer.
    if (r.Get("ImageServer=")) std::snprintf(server, sizeof server, "%s", r.value());
    if (!r.Get("ImageFilePath=") || r.value()[0] == '\0') {
      r.Set(ropt::NoImageDatabase, true);
    } else {
      r.Set(ropt::NoImageDatabase, false);
      DBHANDLE db = 0;
      if (OpenDatabaseByName(s, server, r.value(), &db) == 0) {
        p->image_database = db;
      } else {
        // A database that can't be opened doesn't stop the preparation: the code is left in the
        // session, and the function goes on and can still succeed.
        s->ownErrorCode = kCodeInvalidArgument;
      }
    }
  }
  // Placed here because it depends on the base path, local symbols, both handlings and the naming
  // flags, all settled above.
  if (!ReadDirectories(r, p, mime_output, to_file, file_name)) return false;

  p->attachment_text_in_link = r.YesNo("AttachmentTextInLink=", 0);
  // The default is the opposite of the text setting: with text in the link the image is left out,
  // without it the image is put in. An explicit option can choose both or neither.
  p->attachment_image_in_link = r.YesNo("AttachmentImageInLink=", p->attachment_text_in_link ? 0 : 1);
  if (!r.DupOption(p->attachment_graphic, "AttachmentGraphic=")) return false;
  static const char* const kBulletKeys[4] = {"CSSBulletGraphic=", "CSSCircleBulletGraphic=",
                                             "CSSSquareBulletGraphic=", "CSSCheckBulletGraphic="};
  for (int i = 0; i < 4; ++i)
    if (!r.DupOption(p->bullet_graphics[i], kBulletKeys[i])) return false;
  static const char* const kOpenKeys[5] = {"OpenDatabaseString=", "OpenViewString=",
                                           "OpenDocumentString=", "OpenImageResourceString=",
                                           "OpenElementString="};
  for (int i = 0; i < 5; ++i)
    if (!r.DupOption(p->open_strings[i], kOpenKeys[i])) return false;
  if (!r.DupOption(p->blank_alt_text, "BlankAltString=")) return false;
  // BlankTabLabel= keeps an empty value: it asks for no label at all.
  p->blank_tab_label[0] = '\0';
  // The flag is needed because an empty label and a missing key both leave the buffer empty.
  p->blank_tab_label_given = r.Get("BlankTabLabel=") ? 1 : 0;
  if (p->blank_tab_label_given) {
    std::snprintf(p->blank_tab_label, sizeof p->blank_tab_label, "%s", r.value());
  }
  if (!r.DupOption(p->file_names_field, "FileNamesFld=")) return false;
  return true;
}


bool ContainsNoCase(const char* text, const char* word) {
  return FindKeyword(text, word) != nullptr;
}

}  // namespace

// Maps a generation name to its markup kind without regard to case. Versioned names are matched by
// their first nine characters, so "HTML 4.01 Strict" is HTML and "XHTML 1.0 Strict" is XHTML. A
// null, empty or unknown name gives HTML.
WORD MarkupLevelOfGeneration(const char* generation) {
  if (generation == nullptr || generation[0] == '\0') return kMarkupHtml;
  if (strcasecmp(generation, "HTML") == 0 || strncasecmp(generation, "HTML 4.01", 9) == 0) return kMarkupHtml;
  if (strcasecmp(generation, "XHTML") == 0 || strncasecmp(generation, "XHTML 1.0", 9) == 0) return kMarkupXhtml;
  if (strcasecmp(generation, "Plain Text") == 0 || strcasecmp(generation, "Passthrough") == 0)
    return kMarkupPlain;
  return kMarkupHtml;
}

// Runs the whole preparation in a fixed order: call mode, token list, starting values, common
// options, character set, then markup options. A null record is a no-op that returns 0. The one
// error returned is kStatusOutOfMemory, when a tracked copy fails; the record is then only partly
// updated.
STATUS LSXLsiSession::PreprocessXMLProperties(XMLProperties* props, int /*reserved*/,
                                              int mime_output, const char* generation,
                                              const char* options, WORD /*reserved2*/,
                                              int to_file, const char* file_name) {
  if (props == nullptr) return 0;
  XMLProperties* p = props;
  // Taken before the counter goes up; afterwards the first preparation could no longer be told
  // from later ones by a zero count.
  const bool new_record = p->prepare_count == 0;
  ++p->prepare_count;

  // Session, call mode and markup level.
  p->session = this;
  p->mime_output = mime_output;
  p->empty_tail = "";
  p->markup_kind = MarkupLevelOfGeneration(generation);
  // XHTML requires empty elements to be closed, hence the slash; the other kinds use an empty
  // tail.
  if (p->markup_kind == kMarkupXhtml) p->empty_tail = " /";

  // Tested before the option string is split, so it is the flag already in the record that counts.
  // The buffer is allocated once and reused by later preparations; if the allocation fails it
  // stays null and the preparation goes on.
  if (RenderOptionOn(p, ropt::IndentOutput) && p->indent_buffer == nullptr) {
    p->indent_buffer = static_cast<char*>(QV_ALLOC(this, kIndentBufferSize, 0));
    if (p->indent_buffer != nullptr) {
      // A run of spaces with its terminator in the last byte, so the text is kIndentBufferSize - 1
      // characters long.
      std::memset(p->indent_buffer, ' ', kIndentBufferSize - 1);
      p->indent_buffer[kIndentBufferSize - 1] = '\0';
    }
  }

  // Image and attachment handling by call mode.
  p->image_handling = kHandlingDefault;
  // Output to a file without MIME puts images on disk. ImageHandling= can replace this for markup
  // later.
  if (to_file && !mime_output) {
    p->image_handling = kHandlingDisk;
    SetRenderOption(p, ropt::ImageResourceToDisk, true);
  }
  p->attachment_handling = kHandlingByReference;

  p->option_token_count = SplitOptions(options, p->option_tokens, p->option_token_lengths,
                                       kOptionTokenSlots);
  OptionReader r(this, p);

  if (mime_output) {
    r.Set(ropt::MIME, true);
    r.Set(ropt::Translation, true);
    if (to_file) {
      if (file_name != nullptr &&
          (ContainsNoCase(file_name, ".eml") || ContainsNoCase(file_name, ".mbox"))) {
        // For a mail file, attachments are handled by name unless AttachmentHandling= says
        // otherwise.
        p->attachment_handling = kHandlingByName;
      }
    } else {
      r.Set(ropt::Fragment, true);
      r.Set(ropt::MoveStylesInline, true);
    }
  }

  // Fixed starting values.
  r.Set(ropt::FillEmptyTableCells, true);
  p->tab_spaces = 3;
  p->force_font_size = 1;
  p->force_font_face = 1;
  // Set again at every preparation and before any option is read, so these flags don't carry over
  // from an earlier option string and the options have the last word.
  for (RenderOption o : {ropt::ForceParagraphs, ropt::Fragment, ropt::PreserveSpaces,
                         ropt::WAICompliant, ropt::CSSBorders, ropt::MoveStylesInline,
                         ropt::RespectHiddenFormulas, ropt::AllowEmptyDivs,
                         ropt::QuorvantaSections, ropt::QuorvantaTabs, ropt::ExtendedDefaults}) {
    r.Set(o, true);
  }
  for (RenderOption o : {ropt::StandardFontTags, ropt::DoclinksRelative, ropt::DisableDoclinks,
                         ropt::HybridFontTags, ropt::UseAttachCaption, ropt::FigureCaptions}) {
    r.Set(o, false);
  }
  p->nbsp_text = RenderOptionOn(p, ropt::UseXMLEntities) ? "&#160;" : "&nbsp;";
  if (p->brace_open == nullptr) p->brace_open = p->brace_close = "";
  for (int i = 0; i < 6; ++i) p->font_sizes[i] = kDefaultFontSizes[i];
  if (p->extension[0] == '\0') std::snprintf(p->extension, sizeof p->extension, ".html");
  p->include_toc = 1;
  // Keeps a size from an earlier preparation, which matters for plain text; markup output computes
  // it again from its options.
  p->icon_pt_size = p->icon_pt_size == 0 ? 12 : p->icon_pt_size;
  // Gives plain text records their fonts too, since they return before ReadMarkupOptions, where
  // markup fonts are reset.
  if (new_record) SetDefaultFonts(p);

  ReadCommonOptions(r, p, mime_output);
  // The output character set the sink translates into (Translation=).
  CsetUnload(p->output_charset);
  // The old set has just been unloaded, so the pointer must not stay in the record; with
  // Translation off nothing else replaces it. Both Translation= and the character set id have to
  // be read before this point.
  p->output_charset = nullptr;
  if (RenderOptionOn(p, ropt::Translation)) CsetLoad(p->output_charset_id, &p->output_charset);
  // Plain text needs none of the markup, handling or directory options, so those fields keep what
  // was set above or by an earlier preparation.
  if (p->markup_kind == kMarkupPlain) return 0;
  if (!ReadMarkupOptions(this, r, p, mime_output, to_file, file_name, new_record)) {
    return kStatusOutOfMemory;
  }
  return 0;
}

}  // namespace qv
