// The render-options record of one generation (XMLProperties) and the writers
// that put tags and text at its output cursors.
//
// The record carries three output areas, each selected by a cursor number:
//   3  the main output buffer, provided by the generator (output_buffer,
//      output_capacity; 65,406 bytes as a rule);
//   1  the first side buffer, 2  the second side buffer (4,096 bytes each,
//      inside the record).
// Each cursor points at the terminating NUL of the text written so far. A
// null cursor stands for the start of its buffer (a zero-filled record has
// empty buffers).
//
// Every write is bounded by its buffer: a write that does not fit writes
// nothing, leaves the cursor where it was and reports kStatusOutOfMemory
// (263, "exhausted output buffer"); the first such status also stays in
// output_status until the main buffer is reset, so callers that go on writing
// can test once before they flush. An unknown cursor number, a null record or a
// cursor outside its buffer report kStatusBadArgument (1028).
//
// The record has two parts. The working part, from the session pointer to
// kXmlWorkingPartEnd, is the state of one generation: ResetXMLProperties
// gives back its tracked buffers and zero-fills it. The option part behind it
// holds what PreprocessXMLProperties read from the option string and the
// texts it owns; it survives a reset, so a session-wide record keeps its
// settings from one generation to the next. A working field that owns a
// tracked buffer must be released in ResetXMLProperties as well.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

#include "core/tempdir.h"
#include "platform/types.h"
#include "session/pab_tables.h"
#include "session/xmlprops_blocks.h"
#include "session/xmlprops_graphic.h"
#include "session/xmlprops_hotspot.h"
#include "session/xmlprops_section.h"
#include "session/xmlprops_sink.h"
#include "session/xmlprops_stream.h"
#include "session/xmlprops_table.h"

namespace qv {

class LSXLsiSession;
class VexilRTItem;
class VexilRTChunk;
class VexilCollection;
class zipstorage;
struct RTRecordNode;
struct CSETINFO;
struct RTActionContext;
struct RenderedPictures;

constexpr DWORD kMainOutputSize = kMaxMemSize;  // the main output buffer of a generation
constexpr DWORD kSideOutputSize = 4096;   // each side buffer

// Flush thresholds of the main output buffer: where a generation hands its
// text on. Plain output keeps 512 bytes of room for the last element; an
// event may take at most the buffer less 1,024; formula-language and JSON
// output go in quarters; CSV stays 100 bytes below the 32,767 characters a
// spreadsheet cell holds; MIME output goes in 8 KB pieces.
constexpr DWORD kFlushPlainOutput = kMainOutputSize - 512;
constexpr DWORD kFlushEventLimit = kMainOutputSize - 1024;
constexpr DWORD kFlushQuarterOutput = kMainOutputSize / 4;
constexpr DWORD kFlushCsvOutput = 32767 - 100;
constexpr DWORD kFlushMimeOutput = 8192;

// Cursor numbers of the writers.
constexpr int kSideCursor1 = 1;
constexpr int kSideCursor2 = 2;
constexpr int kMainCursor = 3;

// Markup levels.
constexpr WORD kMarkupPlain = 0;  // plain text and passthrough
constexpr WORD kMarkupHtml = 2;
constexpr WORD kMarkupXhtml = 4;

// ---------------------------------------------------------------------------
// Style rules: CSS rules hung on a record by the renderer (named styles) or by
// the style-sheet parser. Records are made with plain new, texts with
// new char[]; FreeStyleRule and FreeStyleSelector give them back.

struct StyleCondition {
  char* name = nullptr;
  char* value = nullptr;  // may be null
  WORD kind = 0;          // 1 attribute, 2 id, 3 class, 4 attribute value, 5 before, 6 after
  StyleCondition* next = nullptr;
};

struct StyleSelector {
  char* elementName = nullptr;  // or StyleEmptyName(), which is never freed
  DWORD flags = 0;              // 1: next step matches the parent, 2: any ancestor
  StyleCondition* conditions = nullptr;
  StyleCondition* pseudoConditions = nullptr;
  StyleSelector* next = nullptr;  // the step of the enclosing element
};

struct StyleDeclaration {
  char* name = nullptr;
  char* value = nullptr;
  StyleDeclaration* next = nullptr;
};

struct StyleRule {
  StyleSelector* selector = nullptr;  // the subject step of the chain
  WORD reserved = 0;
  StyleDeclaration* declarations = nullptr;
  char* declarationText = nullptr;
  WORD namedStyle = 0;  // word of the named-style record (renderer rules)
  DWORD fontId = 0;
  DWORD colour = 0;
  StyleRule* next = nullptr;
};

// The three rule lists of a record (plain new).
struct StyleSheet {
  StyleRule* idRules = nullptr;
  StyleRule* classRules = nullptr;
  StyleRule* elementRules = nullptr;
  // An index of the lists that a reader keeps (the HTML import's cascade);
  // its release is called, and both cleared, with the rules and whenever
  // a rule is filed (ReleaseStyleSheetIndex).
  void* lookupIndex = nullptr;
  void (*releaseLookupIndex)(void* index) = nullptr;
};

// Drops a sheet's lookup index, if it has one.
void ReleaseStyleSheetIndex(StyleSheet* sheet);

// The shared empty element name of selector steps that name no element.
char* StyleEmptyName();

// Deleting destructors: free what the object owns (for a rule its whole
// selector chain, its declaration text and its declaration list); bit 0 of
// flags also deletes the object itself. Null does nothing.
void FreeStyleRule(StyleRule* rule, int flags);
// Gives back the record's style sheet: the named-style rules a generation
// hung on it (RestoreCSSRefs=), which belong to that generation's body.
void FreeStyleSheet(XMLProperties* props);
void FreeStyleSelector(StyleSelector* selector, int flags);
// A declaration list, each node with its name and value.
void FreeStyleDeclarations(StyleDeclaration* list);
// The rules of the three lists of a sheet (the lists are left empty; the
// sheet record stays its owner's).
void FreeStyleSheetRules(StyleSheet* sheet);

// ---------------------------------------------------------------------------
// Rendering settings: one bit each in the option words of the record, named
// as the option that sets them.

#define QV_RENDER_OPTIONS(X)                                                                  \
  X(Fragment) X(Sparse) X(ForceParagraphs) X(PreserveSpaces) X(WAICompliant) X(CSSBorders)     \
  X(StandardFontTags) X(HybridFontTags) X(MoveStylesInline) X(RespectHiddenFormulas)           \
  X(DoclinksRelative) X(DisableDoclinks) X(AllowEmptyDivs) X(FillEmptyTableCells)              \
  X(QuorvantaSections) X(QuorvantaTabs) X(ExtendedDefaults) X(UseAttachCaption)                \
  X(FigureCaptions) X(MIME) X(Translation) X(LogImprovements) X(WebTask) X(MakeURLHotspots)    \
  X(SupportRoundtrip) X(AddNewlinesNL) X(AddNewlinesCRLF) X(OutputToEvent) X(OutputAllToEvent) \
  X(HideFullPercent) X(OpenFormElement) X(ExpandAll) X(ReplaceWingdings) X(WrapMailFields)     \
  X(TextButtons) X(SectionsInCSS) X(CaptionTablesInCSS) X(OnClickTablesInCSS)                  \
  X(TabbedTablesInCSS) X(PseudoJavaScript) X(HideAttachments) X(ImageAttachmentsAtBottom)      \
  X(ExtendedSpecialCharacters) X(AutoTagTable) X(AutoTagRow) X(AutoTagCell) X(AutoClassTable)  \
  X(AutoClassRow) X(AutoClassColumn) X(AutoClassSection) X(UsePTags) X(CheckParaIDs)           \
  X(RelativeIndents) X(ImageRelativeToPage) X(UseXMLEntities) X(EncapsulateTable)              \
  X(SuppressSectionLines) X(RenderBegin) X(UseFileReference) X(UseImageResourceRef)            \
  X(ConsolidatePABIDS) X(PreviewMode) X(WebMode) X(RaiseDoclinkEvent) X(RaiseURLEvent)         \
  X(RaiseImageNamesEvent) X(RaiseAttachmentNamesEvent) X(SuppressFontFaces)                    \
  X(SuppressFontAttributes) X(SuppressFontColors) X(SuppressFontSizes) X(SuppressImages)       \
  X(SuppressAttachments) X(SuppressLinks) X(SuppressDivInfo) X(SparseTable)                    \
  X(SparseTableWidths) X(AddFontColor) X(XPage) X(SupportOutlook) X(SupportGMail)              \
  X(OpenFormData) X(RestoreCSSRefs) X(AttachmentLinks) X(RelativePtSize)                       \
  X(RelativePtSizePercent) X(ImageOverwrite) X(ImageUseName) X(ImageResourceToDisk)            \
  X(ImageMD5AsName) X(ImageUNIDAsFolder) X(ImageUNIDAsPrefix) X(AttachmentMD5AsName)           \
  X(AttachmentUNIDAsFolder) X(AttachmentUNIDAsPrefix) X(URLEncodeFilenames)                    \
  X(AutoQuoteHTMLParams) X(NoImageDatabase) X(EPubPage) X(IndentOutput) X(ImageUNIDFldAsFolder) \
  X(AttachmentUNIDFldAsFolder)

enum RenderOptionIndex : WORD {
#define QV_RENDER_OPTION_INDEX(name) kRenderOption##name,
  QV_RENDER_OPTIONS(QV_RENDER_OPTION_INDEX)
#undef QV_RENDER_OPTION_INDEX
  kRenderOptionCount
};

constexpr int kRenderOptionWords = 7;
static_assert(kRenderOptionCount <= kRenderOptionWords * 32, "option words too small");

// One setting: its word and its bit.
struct RenderOption {
  WORD word;
  DWORD mask;
};

namespace ropt {
#define QV_RENDER_OPTION_CONST(name)                                          \
  constexpr RenderOption name{static_cast<WORD>(kRenderOption##name / 32), \
                              1u << (kRenderOption##name % 32)};
QV_RENDER_OPTIONS(QV_RENDER_OPTION_CONST)
#undef QV_RENDER_OPTION_CONST
}  // namespace ropt

// The name of a setting ("Fragment"), or null for an index out of range.
const char* RenderOptionName(WORD index);

// ---------------------------------------------------------------------------
// Private records kept between generations. A generation that is not
// session-wide takes its record from the session and gives it back when it
// is done; the session keeps a record for each of the last preparation keys
// in use (core/globals.h: kKeptRenderOptionsSlots), so that a pass over many
// notes neither makes nor clears a record for each, even when each note
// alternates generations of two keys (a mail's HTML and plain-text parts).
// A kept record keeps its preparation as well: a generation whose
// preparation key is that record's (the caller composes it from everything
// the preparation reads: generator, markup level, file, option text,
// settings) finds the option part prepared and reads no option again.

// A private record for a generation of the key; null when memory is short.
// When a kept record not in use holds the preparation of the key it comes
// as it is (RenderOptionsPrepared is then true, its working part is zero);
// otherwise it comes as a new record (zero-filled with the member
// defaults): a kept one not in use, the first holding no preparation or
// else the one taken longest ago, or one not kept when all are in use.
XMLProperties* TakeRenderOptions(LSXLsiSession* s, const std::string& key);

// Whether the record is kept and holds the preparation of the key it was
// taken for.
bool RenderOptionsPrepared(const LSXLsiSession* s, const XMLProperties* p);

// Called once the record taken last was prepared: its option part now holds
// the preparation of the key it was taken for. Nothing is kept when another
// record was taken since, or for a record the session does not keep.
void KeepRenderPreparation(LSXLsiSession* s, XMLProperties* p);

// Gives a private record back: its working buffers are released and its
// working part zeroed. A kept record's option part keeps the preparation
// only when the generation left it as the preparation made it (bar the
// values each pass sets afresh and what a pass hangs on it, which are given
// back); otherwise everything it owns is released and it becomes a new
// record, kept for the next generation. A record not kept is freed.
void GiveBackRenderOptions(LSXLsiSession* s, XMLProperties* p);

// Frees the records the session keeps (the session's end); one still in
// use is no longer kept and is freed when its generation gives it back.
void FreeKeptRenderOptions(LSXLsiSession* s);

// The markup level of a generation name (case-insensitive): "HTML" or a
// name beginning "HTML 4.01" 2; "XHTML" or a name beginning "XHTML 1.0" 4;
// "Plain Text" and "Passthrough" 0; any other name, and none, 2.
WORD MarkupLevelOfGeneration(const char* generation);

// Output-kind bits (output_format). The mask 0x123F marks output that the
// sink encodes.
constexpr DWORD kOutputQuotedPrintable = 0x1;
constexpr DWORD kOutputJson = 0x8;
constexpr DWORD kOutputBase64 = 0x10;
constexpr DWORD kOutputCsv = 0x20;
constexpr DWORD kOutputCsvFieldLimit = 0x40;
constexpr DWORD kOutputAttachedFileNL = 0x100;  // NL line ends in attached files
constexpr DWORD kOutputIcs = 0x200;
constexpr DWORD kOutputIcsNoImages = 0x400;
constexpr DWORD kOutputXml = 0x800;
constexpr DWORD kOutputFormulaLanguage = 0x1000;
constexpr DWORD kOutputEncodedMask = 0x123F;

// CSS3 feature bits.
constexpr WORD kCss3Rgba = 1;
constexpr WORD kCss3Text = 2;
constexpr WORD kCss3Box = 4;
constexpr WORD kCss3Radius = 8;
constexpr WORD kCss3Gradient = 16;
constexpr WORD kCss3All = 31;

// Image and attachment handling.
constexpr WORD kHandlingIgnore = 0;
constexpr WORD kHandlingDefault = 1;
constexpr WORD kHandlingDisk = 2;
constexpr WORD kHandlingResource = 4;  // images: image resources
constexpr WORD kHandlingByName = 4;    // attachments
constexpr WORD kHandlingByReference = 8;

constexpr int kOptionTokenSlots = 40;
// Tables a generation walk fills (slot 0 stays empty).
constexpr WORD kItemDefinitionSlots = 2048;
constexpr WORD kItemStyleRecordSlots = 257;
constexpr int kHideFormulaSlots = 511;  // paragraph hide formulas a render keeps
constexpr DWORD kDataImagesNoLimit = 0xFFFFFFFFu;
constexpr DWORD kIndentBufferSize = 1024;
constexpr DWORD kBasePathSize = 512;

struct XMLProperties {
  // ---- working part: one generation's state, cleared by ResetXMLProperties
  LSXLsiSession* session = nullptr;
  // The paragraph definitions that paragraph references use, one per id in
  // record order: nodes of the item's loaded list, in one tracked block.
  RTRecordNode** pab_table = nullptr;
  WORD pab_table_count = 0;

  // Side output: the cursor and the buffer it writes into.
  char* side_cursor1 = nullptr;
  char side_buffer1[kSideOutputSize] = {};
  char* side_cursor2 = nullptr;
  char side_buffer2[kSideOutputSize] = {};

  void* work_buffer2 = nullptr;  // hotspot renderer (tracked)

  // Main output: the generator's buffer, its capacity in bytes and the cursor.
  char* output_cursor = nullptr;
  // The paragraph-id remap table: definitions that render alike mapped to
  // the first of their group (tracked arrays of pab_id_count ids).
  WORD* pab_id_keys = nullptr;
  WORD* pab_id_values = nullptr;
  WORD pab_id_count = 0;
  // Paragraph ids of the hide-formula records and, per id, whether the
  // formula hides the paragraph (0 when the list is built).
  WORD hide_formula_ids[kHideFormulaSlots] = {};
  DWORD hide_formula_hidden[kHideFormulaSlots] = {};
  WORD hide_formula_count = 0;
  // Paragraph tables of the style-sheet scan (render/stylesheet.h).
  PabTables pab;
  char* output_buffer = nullptr;
  DWORD output_capacity = 0;
  DWORD output_length = 0;

  // The generation's context, set by the generators.
  VexilRTItem* item = nullptr;
  VexilRTChunk* chunk = nullptr;
  VexilCollection* collection = nullptr;
  // The universal id of the note named by the last context marker of the
  // collection met in the render: the pictures that follow are that note's,
  // and their part names carry its id. Unset outside a collection.
  bool context_unid_set = false;
  UNID context_unid;
  RTRecordNode* current_node = nullptr;
  RTRecordNode* last_node = nullptr;
  // The note whose values the fields of a form show (the note rendered
  // through its form); none for a memo's body or a design, whose fields
  // show no values (a field may name any item of the note). Borrowed.
  NOTEHANDLE values_note = NULLHANDLE;
  std::FILE* output_file = nullptr;
  // The zip destination of a page (GenerateHTMLToEPub): the sink appends
  // each flush to the entry zip_entry_name of zip_storage, opening it with
  // the first append while zip_new_entry is 1. Not owned.
  zipstorage* zip_storage = nullptr;
  const char* zip_entry_name = nullptr;
  int zip_new_entry = 0;
  WORD part_number = 0;

  // What a generator hands in and takes back around its pass
  // (chunk/generate.h). The link-icon flags are raised by the renderer
  // when it refers to a doclink, view-link, database-link or anchor-link
  // icon as a MIME part; the passed-through value is the caller's own.
  int link_icons[4] = {};
  int passed_through = 0;
  WORD database_number = 0;  // within a collection, from 1; 0 none
  ORIGINATORID originator;   // of the note, for MIME part names
  int originator_given = 0;
  void* image_offsets = nullptr;  // the caller's image numbering; not owned
  // The MIME writer's list of the pictures it must carry (VexilRTChunk.h);
  // null when no writer takes them. Not owned.
  RenderedPictures* rendered_pictures = nullptr;
  int evaluation_note_opened = 0;  // the renderer opened an evaluation note
  char* pass_options = nullptr;    // tracked copy of the option text for one pass
  // The item's paragraph definitions (0xFF82) in item order, entries 1 to
  // kItemDefinitionSlots - 1, in one tracked block; and its named-style
  // records (0xA6), entries 1 to kItemStyleRecordSlots - 1. Both are filled
  // before a generation walk and point into the item's loaded records.
  RTRecordNode** item_definitions = nullptr;
  WORD item_definition_count = 0;
  RTRecordNode* item_style_records[kItemStyleRecordSlots] = {};
  WORD item_style_record_count = 0;
  // The target type of a chunk whose definition ends in a Contains or
  // Starts With level (0 otherwise).
  WORD contains_target_type = 0;
  DBREPLICAINFO replica_info;  // of the item's database

  // First exhausted-buffer status since the last reset (0 = none); the
  // renderer also keeps here the first failure of a flush and of a push on
  // the open-element stack.
  STATUS output_status = 0;

  // Renderer state (src/render), one sub-record per owner, each in a header
  // of its own that names the files that own it. Every field is zero at the
  // start of a generation.
  StreamState stream;  // stream renderer (session/xmlprops_stream.h)
  SinkState sink;      // output sink (session/xmlprops_sink.h)
  BlockState blocks;   // paragraph blocks (session/xmlprops_blocks.h)
  GraphicState graphic;  // graphics (session/xmlprops_graphic.h)
  HotspotState hotspot;  // hotspots and links (session/xmlprops_hotspot.h)
  SectionState section;  // sections (session/xmlprops_section.h)
  TableState table;    // tables (session/xmlprops_table.h)
  int mime_part_mode = 0;  // set by the MIME-part generator
  // The generator passed a sub-definition: a later closing pass finishes the
  // output, so the render of each target continues it.
  int sub_definition = 0;
  char working_part_end = 0;  // marks the end of the working part

  // ---- option part: kept by ResetXMLProperties
  char* xml_buffer = nullptr;  // XML generation (tracked)
  // The option text a session-wide record was prepared from: its own
  // tracked copy, which the option tokens point into.
  char* kept_options = nullptr;
  const char* option_tokens[kOptionTokenSlots] = {};
  WORD option_token_lengths[kOptionTokenSlots] = {};
  WORD option_token_count = 0;
  char* indent_buffer = nullptr;  // 1023 blanks when IndentOutput is on (tracked)
  WORD line_width = 0;            // maximum output line length; 0 = no limit
  DWORD flush_threshold = 0;      // bytes per output segment handed to the sink
  int force_font_size = 0;
  int force_font_face = 0;
  int force_font_colour = 0;
  int newline_on_paragraph = 0;
  int direction = 0;  // ForceDirection=
  WORD output_charset_id = 0;
  CSETINFO* output_charset = nullptr;  // loaded for Translation=; unloaded by the clean-up
  WORD tab_spaces = 0;                  // PreserveTabs=: 0, 3 or at most 80
  WORD markup_kind = kMarkupHtml;       // 2 HTML, 4 XHTML, 0 plain text or passthrough
  const char* empty_tail = nullptr;     // "" for HTML, " /" for XHTML
  int mime_output = 0;                  // the call produces a MIME body
  WORD capsule = 0;
  WORD image_handling = 0;
  WORD attachment_handling = 0;
  const char* nbsp_text = nullptr;  // "&nbsp;" or "&#160;"

  // Paths and URLs (tracked texts, null when not set).
  char* image_url_directory = nullptr;
  char* attachment_url_directory = nullptr;
  char* inplace_image_url_directory = nullptr;
  char* inplace_attachment_url_directory = nullptr;
  char* image_directory = nullptr;
  char* attachment_directory = nullptr;
  char* default_subdirectory = nullptr;
  char* resource_path = nullptr;
  char* db_resource_path = nullptr;
  char* attachment_graphic = nullptr;
  char extension[64] = {};
  int attachment_text_in_link = 0;
  int attachment_image_in_link = 0;
  char* link_url_directory = nullptr;

  void* work_buffer3 = nullptr;  // generators and renderer (tracked)
  void* work_buffer4 = nullptr;
  void* work_buffer5 = nullptr;

  // Tracked texts of the text options.
  char* passthru_start = nullptr;
  char* passthru_end = nullptr;
  char* bullet_graphics[4] = {};  // CSSBulletGraphic=, ...Circle..., ...Square..., ...Check...
  char* open_strings[5] = {};     // OpenDatabase/View/Document/ImageResource/ElementString=
  const char* brace_open = nullptr;
  const char* brace_close = nullptr;
  // CSSCaptionNoSelBackgroundColor=, CSSCaptionSelBackgroundColor=,
  // CSSTabNoSelBackgroundColor=, CSSTabNoSelTextColor=,
  // CSSTabSelBackgroundColor=, CSSTabSelTextColor=
  char* css_colours[6] = {};
  char* export_stylesheet = nullptr;
  char* css_links[4] = {};
  char* script_links[4] = {};
  char* onload_text = nullptr;
  char* blank_alt_text = nullptr;
  // BlankTabLabel=: the label of a tab whose row has none, at most 128
  // characters; blank_tab_label_given tells an empty value from none.
  char blank_tab_label[129] = {};
  int blank_tab_label_given = 0;
  char* file_names_field = nullptr;
  char* see_attached_msg = nullptr;
  char* collection_prefix = nullptr;

  WORD font_sizes[6] = {};  // points of HTML font sizes 1 to 6
  DBHANDLE image_database = 0;
  DWORD option_words[kRenderOptionWords] = {};
  WORD css3_features = 0;
  WORD html5 = 0;
  DWORD output_format = 0;  // kOutput* bits
  DWORD formula_true = 0;   // FormulaTrue= context bits
  int quote_pending = 0;    // structured output (formula language, CSV, JSON, iCalendar)
  DWORD data_image_limit = 0;
  char initial_fonts[5][32] = {};
  char substitute_fonts[5][64] = {};
  char symbol_font[64] = {};
  int local_symbols = 0;
  int include_toc = 0;
  char base_path[kBasePathSize] = {};
  char icon_font[64] = {};
  int icon_pt_size = 0;
  DWORD prepare_count = 0;  // preparations of this record so far
  StyleSheet* style_sheet = nullptr;
};

constexpr size_t kXmlWorkingPartEnd = offsetof(XMLProperties, working_part_end) + 1;

inline bool RenderOptionOn(const XMLProperties* props, RenderOption option) {
  return (props->option_words[option.word] & option.mask) != 0;
}
inline void SetRenderOption(XMLProperties* props, RenderOption option, bool on) {
  if (on) {
    props->option_words[option.word] |= option.mask;
  } else {
    props->option_words[option.word] &= ~option.mask;
  }
}


// Writes "<tag attrs style="...">" at the main cursor: a blank and the
// attribute text when it is non-empty, a blank and style="..." when the style
// text is non-empty, and a slash before ">" when self_closing is set and the
// markup level is not HTML. Returns the characters written: 0 for an empty or
// null tag and for a tag that does not fit (output_status then holds 263).
int PrintOpenTag(XMLProperties* props, const char* tag, const char* attrs, const char* style,
                 int self_closing);

// Writes "</tag>" at the main cursor for a non-empty tag.
STATUS PrintCloseTag(XMLProperties* props, const char* tag);

// Formats at the chosen cursor and advances it by the length written.
STATUS PrintOutputText(XMLProperties* props, int cursor, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
STATUS VPrintOutputText(XMLProperties* props, int cursor, const char* format, va_list args);

// Copies the text at the cursor (over whatever follows it) and advances the
// cursor to the new end. A null text writes nothing.
STATUS AppendOutputRaw(XMLProperties* props, int cursor, const char* text);

// Appends the text to whatever text begins at the cursor and advances the
// cursor to the new end of the whole. A null text writes nothing.
STATUS AppendOutputText(XMLProperties* props, int cursor, const char* text);

// Moves the cursor back to its buffer start. A count of 0, or one larger than
// the buffer, only writes a NUL there; otherwise that many bytes are cleared.
// Resetting the main cursor clears output_status.
STATUS ResetOutputBuffer(XMLProperties* props, int cursor, DWORD count);

}  // namespace qv
