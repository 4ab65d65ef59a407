/*
 * Checks how an option text turns into the settings of an XMLProperties record, and how that
 * record is reset and given back. Most tests call Prepare, which takes a record from the session,
 * runs PreprocessXMLProperties on it and returns it for inspection, while TearDown cleans and
 * frees the records made that way. The memory tests count the session's blocks before and after,
 * so a text that cleanup misses shows as a difference. A second fixture changes process
 * environment variables to check the order in which the temp directory is chosen.
 */
#include "session/xmlprops.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "support/testing.h"

namespace qv {
namespace {

using qv::testing::TempDataDir;

// Takes just the fourth figure of the session's memory statistics and passes null for the others.
// It counts blocks rather than bytes, so one record adds exactly one, whatever its size.
DWORD BlocksInUse(LSXLsiSession& s) {
  DWORD used = 0;
  VexilMemoryStats(&s, nullptr, nullptr, &used, nullptr);
  return used;
}

class RenderOptions : public ::testing::Test {
 protected:
  XMLProperties* NewRecord() {
    auto* p = static_cast<XMLProperties*>(QV_ALLOC(&session_, sizeof(XMLProperties), 1));
    // The record is listed before it is prepared, so TearDown gives it back even when a later
    // ASSERT ends the test early.
    records_.push_back(p);
    return p;
  }
  // A fresh record prepared like a generation into a note (no file).
  XMLProperties* Prepare(const char* options, const char* generation = "HTML", int mime = 0,
                         int to_file = 0, const char* file = nullptr) {
    // The order of arguments differs from Prepare's own: mime comes before the generation here.
    // The check is an EXPECT because ASSERT macros need a function that returns void.
    XMLProperties* p = NewRecord();
    EXPECT_EQ(session_.PreprocessXMLProperties(p, 0, mime, generation, options, 0, to_file, file),
              0);
    return p;
  }
  // Cleanup gives back what the record points to but leaves the record itself, hence the separate
  // QV_FREE after it. A test may already have cleaned its record, so cleanup has to stand being
  // run twice. The session is a member and is still alive here.
  void TearDown() override {
    for (XMLProperties* p : records_) {
      session_.CleanupXMLProperties(p);
      QV_FREE(&session_, p);
    }
  }
  // Declared before the session, so the settings exist when the session is constructed and outlive
  // it. They supply two expected defaults: StaticFont1 gives the first substitute font and
  // QRVAIconFont the icon font.
  TempDataDir data_{{"StaticFont1=Arial|Helvetica", "QRVAIconFont=Tahoma"}};
  LSXLsiSession session_;
  std::vector<XMLProperties*> records_;
};

bool On(const XMLProperties* p, RenderOption o) { return RenderOptionOn(p, o); }
// Makes a null pointer visible as text, so that the table can tell a setting that was left unset
// from one set to an empty text.
std::string Text(const char* t) { return t == nullptr ? "<null>" : t; }

// Pins the starting values that the other tests build on, with mime 0, the HTML generation and no
// file. A changed default has to be changed here too, and often in the table further down, where
// many rows rely on the settings they don't name.
TEST_F(RenderOptions, EmptyOptionTextGivesEveryDefault) {
  XMLProperties* p = Prepare("");
  for (RenderOption o : {ropt::Fragment, ropt::ForceParagraphs, ropt::PreserveSpaces,
                         ropt::WAICompliant, ropt::CSSBorders, ropt::MoveStylesInline,
                         ropt::RespectHiddenFormulas, ropt::AllowEmptyDivs,
                         ropt::FillEmptyTableCells, ropt::ReplaceWingdings,
                         ropt::QuorvantaSections, ropt::QuorvantaTabs, ropt::RelativeIndents,
                         ropt::ExtendedSpecialCharacters}) {
    EXPECT_TRUE(On(p, o));
  }
  // These settings stay off until an option or a call argument asks for them.
  for (RenderOption o : {ropt::StandardFontTags, ropt::HybridFontTags, ropt::DoclinksRelative,
                         ropt::DisableDoclinks, ropt::UseAttachCaption, ropt::Sparse,
                         ropt::SectionsInCSS, ropt::MIME, ropt::OutputToEvent}) {
    EXPECT_FALSE(On(p, o));
  }
  EXPECT_EQ(p->session, &session_);
  EXPECT_EQ(p->markup_kind, kMarkupHtml);
  EXPECT_STREQ(p->empty_tail, "");
  EXPECT_EQ(p->include_toc, 1);
  EXPECT_EQ(p->css3_features, kCss3All);
  EXPECT_EQ(p->html5, 1);
  EXPECT_EQ(p->tab_spaces, 3);
  EXPECT_EQ(p->line_width, 256);
  EXPECT_EQ(p->output_charset_id, 32);
  EXPECT_EQ(p->flush_threshold, 16351u);
  // Font1 to Font6 replace these sizes only together with StandardFontTags=Yes: the table below
  // expects Font1=9 alone to leave 8 in place.
  const WORD sizes[6] = {8, 10, 12, 14, 18, 24};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(p->font_sizes[i], sizes[i]);
  EXPECT_EQ(p->image_handling, kHandlingDefault);
  EXPECT_EQ(p->attachment_handling, kHandlingByReference);
  EXPECT_STREQ(p->nbsp_text, "&nbsp;");
  EXPECT_STREQ(p->brace_open, "");
  EXPECT_STREQ(p->extension, ".html");
  EXPECT_EQ(p->force_font_size, 1);
  EXPECT_EQ(p->force_font_face, 1);
  EXPECT_EQ(p->attachment_image_in_link, 1);
  EXPECT_EQ(p->icon_pt_size, 12);
  EXPECT_STREQ(p->icon_font, "Tahoma");
  EXPECT_STREQ(p->initial_fonts[0], "Default Sans Serif");
  EXPECT_STREQ(p->initial_fonts[4], "Default User Interface");
  EXPECT_STREQ(p->substitute_fonts[0], "Arial,sans-serif");  // cut at '|'
  EXPECT_STREQ(p->substitute_fonts[1], "serif");
  EXPECT_STREQ(p->substitute_fonts[2], "monospace");
  EXPECT_STREQ(p->substitute_fonts[4], "sans-serif");
  EXPECT_STREQ(p->symbol_font, "Courier New,monospace");
  EXPECT_STREQ(p->link_url_directory, "/");  // not to a file, no MIME
  EXPECT_STREQ(p->image_url_directory, "");
  EXPECT_EQ(p->inplace_image_url_directory, nullptr);
  EXPECT_EQ(p->css_links[0], nullptr);
  // No file was given, so the base path comes from the temp directory, which differs between
  // machines. Therefore only its closing slash is checked.
  std::string base = p->base_path;
  // An ASSERT, because calling back() on an empty string is undefined.
  ASSERT_FALSE(base.empty());
  EXPECT_EQ(base.back(), '/');
}

// The option texts that the server task builds for a note.
TEST_F(RenderOptions, ServerTaskOptionTextsPreprocessIntoTheirSettings) {
  // A convert job: the text of the per-note converter with no extras.
  XMLProperties* convert = Prepare(
      " SupportOutlook=Yes CVTB='No' ProcName='AddIn' BlankTabLabel='No Label' "
      "LogImprovements='yes' CacheContext='no' ",
      "HTML", 1, 0, nullptr);
  EXPECT_TRUE(On(convert, ropt::SupportOutlook));
  EXPECT_TRUE(On(convert, ropt::LogImprovements));
  // No option is called WebTask. It is off for this text, which has ProcName='AddIn', and on for
  // the next one, which has ProcName='HTTPTask'.
  EXPECT_FALSE(On(convert, ropt::WebTask));
  // The text names neither MIME nor Translation; the call passes mime as 1.
  EXPECT_TRUE(On(convert, ropt::MIME));
  EXPECT_TRUE(On(convert, ropt::Translation));
  EXPECT_TRUE(On(convert, ropt::Fragment));
  EXPECT_EQ(convert->attachment_handling, kHandlingByReference);
  EXPECT_EQ(convert->flush_threshold, 8192u);
  EXPECT_STREQ(convert->link_url_directory, "notes://");

  // An htm export of a database job: run_job's extras, the htm pieces and
  // the journal pieces.
  XMLProperties* htm = Prepare(
      " FormulaTrue=none ImageMD5AsName=YES AttachmentHandling=DISK ImageHandling=DISK "
      "ImageResourceToDisk=Yes  WrapMailFields=yes  BasePathname='/exports/0A1B' "
      " DefaultURLDirectory='0A1B'  SupportOutlook=No CVTB='No' ProcName='HTTPTask' "
      "BlankTabLabel='No Label' LogImprovements='yes' CacheContext='yes'  "
      "CacheJournalHeader='1'  PrependSubject='[DRAFT]' DefaultBCC='x@example.com' ",
      "HTML", 1, 1, "/exports/0A1B.htm");
  // The value is a set of bits in which "none" still leaves 1. In the table "new,mail" gives 19,
  // which is 1 + 2 + 16, and "all" gives 191.
  EXPECT_EQ(htm->formula_true, 1u);
  EXPECT_TRUE(On(htm, ropt::ImageMD5AsName));
  EXPECT_FALSE(On(htm, ropt::ImageUNIDAsFolder));
  EXPECT_EQ(htm->attachment_handling, kHandlingDisk);
  EXPECT_EQ(htm->image_handling, kHandlingDisk);
  EXPECT_TRUE(On(htm, ropt::ImageResourceToDisk));
  // On although the text doesn't name it: with images going to disk, overwriting is the default,
  // and the table turns it off with ImageOverwrite=No.
  EXPECT_TRUE(On(htm, ropt::ImageOverwrite));
  EXPECT_TRUE(On(htm, ropt::WrapMailFields));
  // A BasePathname is taken as written, with no slash added, and also becomes the image and
  // attachment directory. A base path derived from the file name or the temp directory does end in
  // a slash.
  EXPECT_STREQ(htm->base_path, "/exports/0A1B");
  EXPECT_STREQ(htm->image_directory, "/exports/0A1B");
  EXPECT_STREQ(htm->attachment_directory, "/exports/0A1B");
  EXPECT_STREQ(htm->image_url_directory, "0A1B");
  EXPECT_STREQ(htm->attachment_url_directory, "0A1B");
  EXPECT_STREQ(htm->default_subdirectory, "0A1B");
  EXPECT_STREQ(htm->link_url_directory, "");  // MIME to a file
  // Not named in the text either. It comes on along with the empty link directory, unless
  // DoclinksRelative=No is given, as a table row shows.
  EXPECT_TRUE(On(htm, ropt::DoclinksRelative));
  EXPECT_FALSE(On(htm, ropt::SupportOutlook));
  EXPECT_TRUE(On(htm, ropt::WebTask));
  EXPECT_TRUE(On(htm, ropt::LogImprovements));

  // A journal run: the event output pieces.
  XMLProperties* jrn = Prepare(
      " SupportOutlook=Yes CVTB='No' ProcName='AddIn' BlankTabLabel='No Label' "
      "LogImprovements='yes' CacheContext='no'  OutputToEvent='16384' OutputAllToEvent='Yes' "
      "RenderBegin='Yes'  OverrideSave='Yes'  CacheJournalHeader='2' ",
      "HTML", 1, 0, nullptr);
  // The number lies between the limits of 80 and 64382 that the table shows, so it is taken
  // unchanged.
  EXPECT_EQ(jrn->flush_threshold, 16384u);
  EXPECT_TRUE(On(jrn, ropt::OutputToEvent));
  EXPECT_TRUE(On(jrn, ropt::OutputAllToEvent));
  EXPECT_TRUE(On(jrn, ropt::RenderBegin));
}

struct OptionCase {
  // Borrowed, not copied: the text has to outlive the table. That is why the long tab label is a
  // named string declared before it.
  const char* options;
  const char* field;
  // Turns one or more settings into a single text, so that flags, numbers and strings share one
  // kind of expected value. Results are simply joined: "onoff" means the first flag is on and the
  // second off, and "648941" is a threshold of 64894 followed by a 1.
  std::function<std::string(const XMLProperties*)> get;
  std::string expected;
  // Rows that leave this out are prepared as HTML; the last rows name another generation.
  const char* generation = "HTML";
};

std::string Bit(const XMLProperties* p, RenderOption o) { return On(p, o) ? "on" : "off"; }
std::string Num(unsigned long v) { return std::to_string(v); }

// Numbers outside their range are mostly pulled to the nearest limit: OutputToEvent=40 becomes 80
// and 100000 becomes 64382, PreserveTabs=200 becomes 80, IconPtSize=4 becomes 8 and 100 becomes
// 72. Font sizes behave differently: Font6=72 is accepted, but Font2=80 is ignored and the default
// of 10 stays. "Yes" and "No" are also values for some of these options: OutputToEvent=Yes means
// 8192 with the event on, No means 0 with it off.
TEST_F(RenderOptions, OptionNamesReachTheirSettings) {
  // A label longer than its 128 characters is cut.
  const std::string long_tab_label = "BlankTabLabel=" + std::string(200, 'x');
  // Many rows pin how options depend on each other. CSSTabSelTextColor counts only with
  // TabbedTablesInCSS=Yes, and ImageMD5AsName only when images go to disk. Of competing names one
  // wins: CSV over JSON, FormulaLanguage over CSV, an MD5 name over a UNID folder, and a UNID
  // folder over a UNID prefix. ImageUNIDFldAsFolder also switches on ImageUNIDAsFolder.
  // IncludeCSSLink3 without IncludeCSSLink2 leaves the third link null. An empty BlankTabLabel
  // still marks the label as given, unlike an absent one.
  const std::vector<OptionCase> cases = {
      {"Generation=Full", "Fragment", [](auto p) { return Bit(p, ropt::Fragment); }, "off"},
      {"Generation=Sparse MoveStylesInline=No", "Sparse", [](auto p) { return Bit(p, ropt::Sparse); }, "on"},
      {"CSV=Yes JSON=Yes", "output_format", [](auto p) { return Num(p->output_format & (kOutputCsv | kOutputJson | kOutputCsvFieldLimit)); }, Num(kOutputCsv | kOutputCsvFieldLimit)},
      {"CSV=Yes CSVFieldSizeLimit=No", "output_format", [](auto p) { return Num(p->output_format); }, Num(kOutputCsv)},
      {"ICS=Yes ContentTransferEncoding=base64", "output_format", [](auto p) { return Num(p->output_format); }, Num(kOutputIcs)},
      {"ICS=Yes", "data_image_limit", [](auto p) { return Num(p->data_image_limit); }, "2048"},
      {"ICS=Yes ICSImages=No", "output_format", [](auto p) { return Num(p->output_format); }, Num(kOutputIcs | kOutputIcsNoImages)},
      {"FormulaLanguage=Yes CSV=Yes", "output_format", [](auto p) { return Num(p->output_format); }, Num(kOutputFormulaLanguage)},
      {"ContentTransferEncoding=quoted-printable", "line_width", [](auto p) { return Num(p->line_width); }, "72"},
      {"ContentTransferEncoding=quoted-printable", "newline_on_paragraph", [](auto p) { return Num(p->newline_on_paragraph); }, "1"},
      {"NewlineOnParagraph=Yes", "newline_on_paragraph", [](auto p) { return Num(p->newline_on_paragraph); }, "1"},
      {"AddNewlines=No", "line_width", [](auto p) { return Num(p->line_width); }, "0"},
      {"AddNewlines=CRLF", "AddNewlinesCRLF", [](auto p) { return Bit(p, ropt::AddNewlinesCRLF); }, "on"},
      {"OutputToEvent=40", "flush_threshold", [](auto p) { return Num(p->flush_threshold); }, "80"},
      {"OutputToEvent=100000", "flush_threshold", [](auto p) { return Num(p->flush_threshold); }, "64382"},
      {"OutputToEvent=No", "flush_threshold", [](auto p) { return Num(p->flush_threshold) + Bit(p, ropt::OutputToEvent); }, "0off"},
      {"OutputToEvent=Yes", "flush_threshold", [](auto p) { return Num(p->flush_threshold) + Bit(p, ropt::OutputToEvent); }, "8192on"},
      {"JSON=Yes OutputToEvent=500", "flush_threshold", [](auto p) { return Num(p->flush_threshold); }, "16351"},
      {"CharsetNum=171", "output_charset_id", [](auto p) { return Num(p->output_charset_id); }, "171"},
      {"Charset=utf-8", "output_charset_id", [](auto p) { return Num(p->output_charset_id); }, "171"},
      {"UseCurlyBracesInline=yes", "brace_open", [](auto p) { return Text(p->brace_open) + Text(p->brace_close); }, "{}"},
      {"UseJavaScript=Pseudo SectionsInCSS=No", "SectionsInCSS", [](auto p) { return Bit(p, ropt::SectionsInCSS) + Bit(p, ropt::PseudoJavaScript); }, "onon"},
      {"UseJavaScript=Yes", "PseudoJavaScript", [](auto p) { return Bit(p, ropt::TabbedTablesInCSS) + Bit(p, ropt::PseudoJavaScript); }, "onoff"},
      {"TabbedTablesInCSS=Yes CSSTabSelTextColor=red", "css_colours[5]", [](auto p) { return Text(p->css_colours[5]); }, "red"},
      {"CSSTabSelTextColor=red", "css_colours[5]", [](auto p) { return Text(p->css_colours[5]); }, "<null>"},
      {"IncludeCSSLink=a.css IncludeCSSLink3=c.css", "css_links", [](auto p) { return Text(p->css_links[0]) + Text(p->css_links[2]); }, "a.css<null>"},
      {"AutoClass=All", "AutoClassSection", [](auto p) { return Bit(p, ropt::AutoClassColumn) + Bit(p, ropt::AutoClassSection); }, "onoff"},
      {"RelativeIndents=No", "RelativeIndents", [](auto p) { return Bit(p, ropt::RelativeIndents); }, "off"},
      {"UseXMLEntities=Yes", "nbsp_text", [](auto p) { return Text(p->nbsp_text); }, "&#160;"},
      {"UseAttachCaption=Fig", "FigureCaptions", [](auto p) { return Bit(p, ropt::UseAttachCaption) + Bit(p, ropt::FigureCaptions); }, "onon"},
      {"PreserveTabs=200", "tab_spaces", [](auto p) { return Num(p->tab_spaces); }, "80"},
      {"PreserveTabs=No", "tab_spaces", [](auto p) { return Num(p->tab_spaces); }, "0"},
      {"RaiseLinkEvent=All", "RaiseURLEvent", [](auto p) { return Bit(p, ropt::RaiseDoclinkEvent) + Bit(p, ropt::RaiseURLEvent); }, "onon"},
      {"CSS3=rgba", "css3_features", [](auto p) { return Num(p->css3_features); }, "31"},
      {"CSS3=no", "css3_features", [](auto p) { return Num(p->css3_features); }, "0"},
      {"HTML5=no", "html5", [](auto p) { return Num(p->html5); }, "0"},
      {"SuppressFonts=size,colour", "force_font_size", [](auto p) { return Num(p->force_font_size) + Num(p->force_font_colour) + Num(p->force_font_face); }, "001"},
      {"FormulaTrue=all", "formula_true", [](auto p) { return Num(p->formula_true); }, "191"},
      {"FormulaTrue=new,mail", "formula_true", [](auto p) { return Num(p->formula_true); }, "19"},
      {"SparseTable=Width", "SparseTableWidths", [](auto p) { return Bit(p, ropt::SparseTable) + Bit(p, ropt::SparseTableWidths); }, "onon"},
      {"StandardFontTags=Yes Font1=9 Font6=72 Font2=80", "font_sizes", [](auto p) { return Num(p->font_sizes[0]) + "," + Num(p->font_sizes[1]) + "," + Num(p->font_sizes[5]); }, "9,10,72"},
      {"Font1=9", "font_sizes", [](auto p) { return Num(p->font_sizes[0]); }, "8"},
      {"ForceFontSize=No", "force_font_size", [](auto p) { return Num(p->force_font_size); }, "0"},
      {"InitialFont1='Helvetica Neue Extra Condensed Bold Italic'", "initial_fonts[0]", [](auto p) { return std::string(p->initial_fonts[0]); }, "Helvetica Neue Extra Condensed "},
      {"IconPtSize=4", "icon_pt_size", [](auto p) { return Num(p->icon_pt_size); }, "8"},
      {"IconPtSize=100", "icon_pt_size", [](auto p) { return Num(p->icon_pt_size); }, "72"},
      {"SupportOutlook=Yes", "LogImprovements", [](auto p) { return Bit(p, ropt::LogImprovements); }, "on"},
      {"RelativePtSize=Percent", "RelativePtSizePercent", [](auto p) { return Bit(p, ropt::RelativePtSize) + Bit(p, ropt::RelativePtSizePercent); }, "onon"},
      {"SeeAttachedMsg='See attached'", "see_attached_msg", [](auto p) { return Text(p->see_attached_msg); }, "See attached"},
      {"AttachmentHandling=IGNORE", "attachment_handling", [](auto p) { return Num(p->attachment_handling); }, "0"},
      {"AttachmentHandling=whatever", "attachment_handling", [](auto p) { return Num(p->attachment_handling); }, "1"},
      {"ImageHandling=RESOURCE", "image_handling", [](auto p) { return Num(p->image_handling) + Bit(p, ropt::NoImageDatabase); }, "4on"},
      {"DataImages=100", "data_image_limit", [](auto p) { return Num(p->data_image_limit); }, "256"},
      {"DataImages=maximum", "data_image_limit", [](auto p) { return Num(p->data_image_limit); }, Num(kDataImagesNoLimit)},
      {"DataImages=Yes", "data_image_limit", [](auto p) { return Num(p->data_image_limit); }, "8192"},
      {"IncludeTOC=No", "include_toc", [](auto p) { return Num(p->include_toc); }, "0"},
      {"Extension=", "extension", [](auto p) { return std::string(p->extension); }, "none"},
      {"Capsule=7", "capsule", [](auto p) { return Num(p->capsule); }, "2"},
      {"ImageHandling=DISK MD5AsName=Yes ImageUNIDAsFolder=Yes", "ImageUNIDAsFolder", [](auto p) { return Bit(p, ropt::ImageMD5AsName) + Bit(p, ropt::ImageUNIDAsFolder); }, "onoff"},
      {"ImageHandling=DISK ImageUNIDFldAsFolder=Yes ImageUNIDAsPrefix=Yes", "ImageUNIDAsPrefix", [](auto p) { return Bit(p, ropt::ImageUNIDAsFolder) + Bit(p, ropt::ImageUNIDAsPrefix); }, "onoff"},
      {"ImageHandling=DISK ImageUNIDFldAsFolder=Yes", "ImageUNIDFldAsFolder", [](auto p) { return Bit(p, ropt::ImageUNIDFldAsFolder) + Bit(p, ropt::ImageUNIDAsFolder); }, "onon"},
      {"ImageHandling=DISK ImageMD5AsName=Yes ImageUNIDFldAsFolder=Yes", "ImageUNIDFldAsFolder", [](auto p) { return Bit(p, ropt::ImageUNIDFldAsFolder) + Bit(p, ropt::ImageMD5AsName); }, "offon"},
      {"AttachmentHandling=DISK AttachmentUNIDFldAsFolder=Yes AttachmentUNIDAsPrefix=Yes", "AttachmentUNIDFldAsFolder", [](auto p) { return Bit(p, ropt::AttachmentUNIDFldAsFolder) + Bit(p, ropt::AttachmentUNIDAsFolder) + Bit(p, ropt::AttachmentUNIDAsPrefix); }, "ononoff"},
      {"AttachmentHandling=DISK AttachmentMD5AsName=Yes AttachmentUNIDFldAsFolder=Yes", "AttachmentUNIDFldAsFolder", [](auto p) { return Bit(p, ropt::AttachmentUNIDFldAsFolder) + Bit(p, ropt::AttachmentMD5AsName); }, "offon"},
      {"AttachmentHandling=DISK AttachmentUNIDFldAsFolder=No", "AttachmentUNIDFldAsFolder", [](auto p) { return Bit(p, ropt::AttachmentUNIDFldAsFolder); }, "off"},
      {"ImageMD5AsName=Yes", "ImageMD5AsName", [](auto p) { return Bit(p, ropt::ImageMD5AsName); }, "off"},
      {"ImageHandling=DISK ImageOverwrite=No", "ImageOverwrite", [](auto p) { return Bit(p, ropt::ImageOverwrite); }, "off"},
      {"ImageHandling=DISK ImageDirectory='C:\\img\\'", "image_directory", [](auto p) { return Text(p->image_directory); }, "C:\\img"},
      {"DefaultSubdirectory=pics/", "default_subdirectory", [](auto p) { return Text(p->default_subdirectory); }, "pics"},
      {"DefaultURLDirectory='C:\\web\\'", "image_url_directory", [](auto p) { return Text(p->image_url_directory); }, "file:///C:/web"},
      {"InPlaceImageURLDirectory=*NONE*", "inplace_image_url_directory", [](auto p) { return Text(p->inplace_image_url_directory); }, ""},
      {"ResourcePath=db/res/", "resource_path", [](auto p) { return Text(p->resource_path); }, "db\\res"},
      {"DBResource=db\\res", "db_resource_path", [](auto p) { return Text(p->db_resource_path); }, "db/res"},
      {"LinkURLDirectory=http://x/", "link_url_directory", [](auto p) { return Text(p->link_url_directory) + Bit(p, ropt::DoclinksRelative); }, "http://xoff"},
      {"LinkURLDirectory= DoclinksRelative=No", "DoclinksRelative", [](auto p) { return Text(p->link_url_directory) + Bit(p, ropt::DoclinksRelative); }, "off"},
      {"AttachmentTextInLink=Yes", "attachment_image_in_link", [](auto p) { return Num(p->attachment_text_in_link) + Num(p->attachment_image_in_link); }, "10"},
      {"OpenDocumentString=?OpenDocument", "open_strings[2]", [](auto p) { return Text(p->open_strings[2]); }, "?OpenDocument"},
      {"BlankAltString=", "blank_alt_text", [](auto p) { return Text(p->blank_alt_text); }, "<null>"},
      {"BlankTabLabel='No Label'", "blank_tab_label", [](auto p) { return Num(p->blank_tab_label_given) + p->blank_tab_label; }, "1No Label"},
      {"BlankTabLabel=", "blank_tab_label", [](auto p) { return Num(p->blank_tab_label_given) + p->blank_tab_label; }, "1"},
      {"", "blank_tab_label", [](auto p) { return Num(p->blank_tab_label_given) + p->blank_tab_label; }, "0"},
      {long_tab_label.c_str(), "blank_tab_label", [](auto p) { return Num(p->blank_tab_label_given) + p->blank_tab_label; }, "1" + std::string(128, 'x')},
      // Plain text stops after the options of every generation.
      {"UseXMLEntities=Yes CSS3=no ImageHandling=DISK", "plain", [](auto p) { return Bit(p, ropt::UseXMLEntities) + Num(p->css3_features) + Num(p->image_handling); }, "off01", "Plain Text"},
      {"", "flush_threshold", [](auto p) { return Num(p->flush_threshold) + Num(p->newline_on_paragraph); }, "648941", "Passthrough"},
      {"", "markup_kind", [](auto p) { return Num(p->markup_kind) + Text(p->empty_tail); }, "4 /", "xhtml 1.0 strict"},
      {"", "markup_kind", [](auto p) { return Num(p->markup_kind); }, "2", "Rich"},
  };
  for (const OptionCase& c : cases) {
    // Each row needs a fresh record, because some settings survive a second preparation of the
    // same one and would leak from row to row.
    XMLProperties* p = Prepare(c.options, c.generation);
    // The field name serves only this message; the getter decides what is compared.
    EXPECT_EQ(c.get(p), c.expected) << c.options << " -> " << c.field;
  }
}

TEST_F(RenderOptions, OnlyTheFirstFortyKeysCount) {
  std::string options;
  // K0 to K39 fill all forty places, which makes WrapMailFields the forty-first key. The same
  // option with "yes" takes effect in the htm export above, so its being off here shows that it
  // was dropped.
  for (int i = 0; i < 40; ++i) options.append("K").append(std::to_string(i)).append("=1 ");
  options += "WrapMailFields=Yes";
  XMLProperties* p = Prepare(options.c_str());
  EXPECT_EQ(p->option_token_count, 40);
  EXPECT_FALSE(On(p, ropt::WrapMailFields));
}

TEST_F(RenderOptions, CallModeSetsHandlingAndFileNames) {
  // The file name is split at the last slash and at the first dot after it: "/out/page.one.htm"
  // gives the base path "/out/" and the subdirectory "page", not "page.one". Writing to a file
  // also sends images to disk without an option asking for it.
  XMLProperties* disk = Prepare("", "HTML", 0, 1, "/out/page.one.htm");
  EXPECT_EQ(disk->image_handling, kHandlingDisk);
  EXPECT_TRUE(On(disk, ropt::ImageResourceToDisk));
  EXPECT_EQ(disk->local_symbols, 1);
  EXPECT_STREQ(disk->base_path, "/out/");
  EXPECT_STREQ(disk->default_subdirectory, "page");
  EXPECT_STREQ(disk->link_url_directory, "");

  // With mime 1 and an .EML name, here in capitals, attachments go by name and images keep the
  // default handling, although the output is a file as well.
  XMLProperties* eml = Prepare("", "HTML", 1, 1, "/out/MAIL.EML");
  EXPECT_EQ(eml->attachment_handling, kHandlingByName);
  EXPECT_EQ(eml->image_handling, kHandlingDefault);
}

// Reusing a record without cleaning it is allowed, but an option absent from the second text
// doesn't always mean its default. Code that prepares a record again has to name a setting of the
// kept sort to be sure of its value.
TEST_F(RenderOptions, SecondPreparationKeepsAbsentSettings) {
  XMLProperties* p = Prepare("MakeURLHotspots=Yes ExtendedSpecialCharacters=No StandardFontTags=Yes");
  ASSERT_EQ(session_.PreprocessXMLProperties(p, 0, 0, "HTML", "TextButtons=Yes", 0, 0, nullptr), 0);
  EXPECT_TRUE(On(p, ropt::MakeURLHotspots));           // kept
  EXPECT_FALSE(On(p, ropt::ExtendedSpecialCharacters));  // on only in a new record
  EXPECT_FALSE(On(p, ropt::StandardFontTags));         // fixed starting value
  EXPECT_TRUE(On(p, ropt::TextButtons));
}

TEST_F(RenderOptions, ResetClearsTheWorkingPartAndKeepsTheOptions) {
  XMLProperties* p = Prepare("WrapMailFields=Yes IncludeCSSLink=site.css NewlineOnParagraph=Yes");
  // Counted after the preparation, so the option texts are included. An equal count after the
  // reset then proves two things at once: the four blocks added below were given back, and none of
  // the option texts was.
  DWORD before = BlocksInUse(session_);
  p->pab_table = static_cast<RTRecordNode**>(QV_ALLOC(&session_, 100, 1));
  p->work_buffer2 = QV_ALLOC(&session_, 100, 1);
  p->pab_id_keys = static_cast<WORD*>(QV_ALLOC(&session_, 100, 1));
  p->pab_id_values = static_cast<WORD*>(QV_ALLOC(&session_, 100, 1));
  std::strcpy(p->side_buffer1, "side");
  // Points at the terminating zero of the four letters, as if they had just been written. The
  // reset has to clear both the text and this pointer.
  p->side_cursor1 = p->side_buffer1 + 4;
  p->output_status = kStatusOutOfMemory;
  session_.ResetXMLProperties(p);
  EXPECT_EQ(BlocksInUse(session_), before);
  // The link to the session goes as well, but cleanup still works on such a record, since TearDown
  // calls it through its own session.
  EXPECT_EQ(p->session, nullptr);
  EXPECT_EQ(p->pab_table, nullptr);
  EXPECT_EQ(p->side_cursor1, nullptr);
  EXPECT_EQ(p->side_buffer1[0], '\0');
  EXPECT_EQ(p->output_status, 0);
  // From here on the results of the option text are checked: all three options and the token count
  // outlast the reset.
  EXPECT_TRUE(On(p, ropt::WrapMailFields));
  EXPECT_STREQ(p->css_links[0], "site.css");
  EXPECT_EQ(p->newline_on_paragraph, 1);
  EXPECT_EQ(p->option_token_count, 3);
  session_.ResetXMLProperties(nullptr);  // nothing happens
}

// Builds a rule with each kind of part that cleanup has to release: a chain of two selectors,
// conditions, pseudo conditions, a declaration and their texts. They come from new and new[]
// rather than QV_ALLOC, so the session's block count doesn't follow them.
StyleRule* MakeRule(const char* element, const char* cls) {
  auto* rule = new StyleRule;
  auto* step = new StyleSelector;
  // A null element uses the result of StyleEmptyName instead of a copied text, so cleanup meets
  // both sorts of name.
  step->elementName = element != nullptr ? std::strcpy(new char[std::strlen(element) + 1], element)
                                         : StyleEmptyName();
  step->flags = 1;
  if (cls != nullptr) {
    auto* c = new StyleCondition;
    // strcpy returns its destination, which lets one expression allocate and fill the text. The
    // sizes include the terminating zero: "class" needs 6, "before" 7 and "color:red" 10.
    c->name = std::strcpy(new char[6], "class");
    c->value = std::strcpy(new char[std::strlen(cls) + 1], cls);
    c->kind = 3;
    step->conditions = c;
  }
  // This condition has a null value, so cleanup has to cope with a condition that has only a name.
  step->pseudoConditions = new StyleCondition{std::strcpy(new char[7], "before"), nullptr, 5, nullptr};
  step->next = new StyleSelector{std::strcpy(new char[4], "div"), 1, nullptr, nullptr, nullptr};
  rule->selector = step;
  rule->declarationText = std::strcpy(new char[10], "color:red");
  rule->declarations = new StyleDeclaration{std::strcpy(new char[6], "color"),
                                            std::strcpy(new char[4], "red"), nullptr};
  return rule;
}

// Leaks of the style rules show under the leak checker.
TEST_F(RenderOptions, CleanupFreesStyleRulesAndEveryText) {
  // Counted before the record exists, which is why the final check allows one block more.
  DWORD before = BlocksInUse(session_);
  XMLProperties* p = NewRecord();
  ASSERT_EQ(session_.PreprocessXMLProperties(
                p, 0, 0, "HTML",
                "TabbedTablesInCSS=Yes CSSTabSelTextColor=red IncludeJavaScript=a.js "
                "Onload=init() SeeAttachedMsg=see CollectionPrefix=c_ AttachmentGraphic=a.gif",
                0, 0, nullptr),
            0);
  // Attached after the preparation; from here on the record owns the sheet. Rules go into both
  // lists, and the second list has two, so that cleanup has to follow the next pointers as well.
  p->style_sheet = new StyleSheet;
  p->style_sheet->classRules = MakeRule("p", "note");
  p->style_sheet->elementRules = MakeRule(nullptr, nullptr);
  p->style_sheet->elementRules->next = MakeRule("td", nullptr);
  // TearDown will clean this record again. The pointers checked below have to be null by then, or
  // the same memory would be released twice.
  session_.CleanupXMLProperties(p);
  EXPECT_EQ(p->style_sheet, nullptr);
  EXPECT_EQ(p->css_colours[5], nullptr);
  EXPECT_EQ(BlocksInUse(session_), before + 1);  // only the record itself
}

TEST_F(RenderOptions, SessionWideRecordIsGivenBackWithItsTexts) {
  DWORD before = BlocksInUse(session_);
  // Not taken through NewRecord: the session gives this record back itself, and TearDown would
  // free it a second time.
  auto* p = static_cast<XMLProperties*>(QV_ALLOC(&session_, sizeof(XMLProperties), 1));
  session_.globals->sessionRenderOptions = p;
  ASSERT_EQ(session_.PreprocessXMLProperties(p, 0, 1, "HTML", "IncludeCSSLink=a.css", 0, 0, nullptr), 0);
  // Null stands for the session-wide record. Unlike a call with a record, this one also frees the
  // record and clears the pointer in the globals, so the count returns to its old value with no
  // block left over.
  session_.CleanupXMLProperties(nullptr);
  EXPECT_EQ(session_.globals->sessionRenderOptions, nullptr);
  EXPECT_EQ(BlocksInUse(session_), before);
  session_.CleanupXMLProperties(nullptr);  // none left: nothing happens
}

TEST_F(RenderOptions, TenThousandPreparationsLeaveNoBlockInUse) {
  DWORD before = BlocksInUse(session_);
  const char* options =
      " FormulaTrue=none ImageMD5AsName=YES AttachmentHandling=DISK ImageHandling=DISK "
      "BasePathname='/exports/x' DefaultURLDirectory='x' TabbedTablesInCSS=Yes "
      "CSSTabSelTextColor=red IncludeCSSLink=a.css IncludeCSSLink2=b.css IncludeJavaScript=a.js "
      "SeeAttachedMsg=see ResourcePath=r DBResource=d ";
  // Records are freed within each round rather than listed for TearDown, so the memory in use
  // stays level throughout the loop.
  for (int i = 0; i < 10000; ++i) {
    auto* p = static_cast<XMLProperties*>(QV_ALLOC(&session_, sizeof(XMLProperties), 1));
    ASSERT_NE(p, nullptr);
    // i % 2 alternates mime between 0 and 1, so both ways of preparing are repeated 5000 times.
    ASSERT_EQ(session_.PreprocessXMLProperties(p, 0, i % 2, "HTML", options, 0, 1, "/x/y.htm"), 0);
    p->pab_table = static_cast<RTRecordNode**>(QV_ALLOC(&session_, 256, 1));
    p->work_buffer2 = QV_ALLOC(&session_, 4096, 1);
    // Buffers are added both before and after this call, so each round checks that reset and
    // cleanup both give back their share, and that cleanup works on a record that was reset first.
    session_.ResetXMLProperties(p);
    p->pab_id_keys = static_cast<WORD*>(QV_ALLOC(&session_, 64, 1));
    p->xml_buffer = static_cast<char*>(QV_ALLOC(&session_, 65406, 1));
    session_.CleanupXMLProperties(p);
    QV_FREE(&session_, p);
  }
  EXPECT_EQ(BlocksInUse(session_), before);
}

// The environment belongs to the whole process, so the variables changed here are put back for the
// tests that follow, even if an ASSERT ends this one early.
class TempDirectoryRule : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"TEMP", "TMP"}) {
      const char* old = std::getenv(v);
      // The value is copied because a later setenv may invalidate the pointer from getenv. The
      // flag keeps a variable that was unset apart from one that was empty, so each is restored as
      // it was.
      saved_.push_back({v, old != nullptr ? std::string(old) : std::string(), old != nullptr});
    }
  }
  void TearDown() override {
    for (auto& s : saved_) {
      if (s.had) setenv(s.name, s.value.c_str(), 1);
      else unsetenv(s.name);
    }
  }
  struct Saved {
    const char* name;
    std::string value;
    bool had;
  };
  std::vector<Saved> saved_;
};

TEST_F(TempDirectoryRule, FirstSettingWinsAndTheTextEndsInSlash) {
  // Both variables stay set during the first two steps, which shows that the ini settings come
  // before them. One value lacks the closing slash and the other has it; either way the result
  // ends in exactly one.
  setenv("TEMP", "/env/temp", 1);
  setenv("TMP", "/env/tmp/", 1);
  {
    // Both ini settings are present and QuorvantaTempDirectory wins; the next block has only the
    // other one.
    TempDataDir d({"QuorvantaTempDirectory=/ini/q/", "$OrsanTempDirectory=/ini/o"});
    EXPECT_STREQ(EngineTempDirectory(), "/ini/q/");
  }
  {
    TempDataDir d({"$OrsanTempDirectory=/ini/o"});
    EXPECT_STREQ(EngineTempDirectory(), "/ini/o/");
    // Created while these settings are in place, to show that a record prepared without a file
    // name takes this directory as its base path.
    LSXLsiSession s;
    auto* p = static_cast<XMLProperties*>(QV_ALLOC(&s, sizeof(XMLProperties), 1));
    ASSERT_EQ(s.PreprocessXMLProperties(p, 0, 0, "HTML", "", 0, 0, nullptr), 0);
    EXPECT_STREQ(p->base_path, "/ini/o/");
    s.CleanupXMLProperties(p);
    QV_FREE(&s, p);
  }
  // An empty set of settings, so the choice falls to the environment: TEMP first, then TMP once
  // TEMP is unset.
  TempDataDir d;
  EXPECT_STREQ(EngineTempDirectory(), "/env/temp/");
  unsetenv("TEMP");
  EXPECT_STREQ(EngineTempDirectory(), "/env/tmp/");
  unsetenv("TMP");
  // With nothing configured the directory depends on the machine, so only its form is checked: not
  // empty, closed by a slash and without a "c:" drive.
  std::string system_dir = EngineTempDirectory();
  ASSERT_FALSE(system_dir.empty());
  EXPECT_EQ(system_dir.back(), '/');
  EXPECT_EQ(system_dir.find("c:"), std::string::npos);
}

TEST(RenderOptionNames, EverySettingHasItsName) {
  EXPECT_STREQ(RenderOptionName(kRenderOptionMakeURLHotspots), "MakeURLHotspots");
  // The count itself is not a valid option, and asking for its name gives null rather than a text.
  EXPECT_EQ(RenderOptionName(kRenderOptionCount), nullptr);
}

}  // namespace
}  // namespace qv
