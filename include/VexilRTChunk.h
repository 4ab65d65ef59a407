// VexilRTChunk: a selection inside one item, given by a chunk definition
// such as "Table 1; Row 2-3".
//
// The chunk keeps its definition twice: parsed, as a chain of levels in its
// context record, and as canonical text, written again from the chain
// whenever the chain changes. A new chunk registers itself at the head of
// the session's live-chunk list; destroying it unregisters it. Deleting the
// session destroys every chunk still registered. A chunk does not own its
// item.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "LSXLsiSession.h"

namespace qv {

class VexilRTItem;
class VexilRTChunk;
class zipstorage;
struct ChunkContext;
struct chunkdef_info;

// What a render left out: elements it could not write whole (a graphic
// without image data, a doclink, a hotspot's link ...): how many, and the
// readable kind ("doclink") and record number of the first. A mail writer
// fails the conversion on any: mail goes out whole or not at all.
struct RenderOmissions {
  DWORD count = 0;
  const char* kind = nullptr;  // a static text; null when count is 0
  DWORD record = 0;
};

// Pictures a MIME render showed by "cid:" through an image-resource reference
// (a graphic's resource, a table cell's background picture): the record
// numbers of those references, appended in render order. The writer gives
// each its part and fails the conversion on one it cannot carry; a render
// without this list fails the conversion on a cell's background picture
// instead, as nobody would carry it.
struct RenderedPictures {
  std::vector<DWORD> resourceRecords;
  // The graphic records whose own picture (an image, or an old bitmap as a
  // GIF) the render showed by "cid:", appended in render order. A graphic
  // the render passed over (a hidden paragraph, layout element or table)
  // is not among them, and the writer gives it no part.
  std::vector<DWORD> graphicRecords;
  // The attachment hotspots whose icon the render showed by "cid:", in
  // render order: the hotspot's first record and the icon's number
  // ("cid:ATTIMG_<number>"). A hotspot the render passed over, or showed
  // without an icon, is not among them.
  struct AttachmentIcon {
    DWORD record;
    WORD number;
  };
  std::vector<AttachmentIcon> attachmentIcons;
  // The GIFs the render made of old bitmaps (each converted to learn that
  // it converts), so that the writer's part holds those bytes and the
  // bitmap is converted once: the bitmap header's record number and node,
  // and where its GIF lies in gifBytes.
  struct BitmapGif {
    DWORD record;
    const void* node;
    std::size_t at;
    std::size_t size;
  };
  std::vector<BitmapGif> bitmapGifs;
  std::string gifBytes;
  // Asked by the render before it names an image resource by "cid:" (node:
  // the resource reference): true when the writer finds no such resource.
  // The render then leaves the picture out, its name as the alt text, so
  // that no part without data stands for it. Null: every resource is taken
  // as found.
  bool (*resourceMissing)(void* context, const void* node) = nullptr;
  void* resourceContext = nullptr;
  // Set by a render that fills these lists; without it (a body generated
  // by other means) the writer gives a part to every picture its walk of
  // the records finds.
  bool listed = false;
};

// Host callbacks (held in the chunk's context).
// Generated output handed to the host: the text and its length. The result
// is not used.
using ActOnTextCallback = WORD (*)(VexilRTChunk* chunk, const char* text, WORD length);
// An image or attachment about to be written out: a kind text, the output
// name and the default name. The host answers through event return strings
// 1 and 2.
using QueryExportNamesCallback = void (*)(VexilRTChunk* chunk, const char* kind,
                                          const char* path, const char* url);
// A link about to be written: the link kind (2 a URL link, 0 a doclink), the
// replica-id text and its length (0 when null), the replica id, view and
// note universal ids read from their texts, then three further texts, each
// with its length (0 for a null text). The host answers through the event
// return strings and the event write position.
using QueryLinkDataCallback = void (*)(VexilRTChunk* chunk, WORD link_kind,
                                       const char* replica_text, WORD replica_length,
                                       const TIMEDATE* replica_id, const UNID* view_unid,
                                       const UNID* note_unid, const char* text1, WORD length1,
                                       const char* text2, WORD length2, const char* text3,
                                       WORD length3);

constexpr WORD kEventRetStringSlots = 6;  // slots 1 to 6

class VexilRTChunk {
 public:
  // An undefined chunk (no chain, no definition text) on the item, at the
  // head of the session's live-chunk list, with its context record.
  VexilRTChunk(LSXLsiSession* session, VexilRTItem* item);
  // Clears the item's link to it when it is the item's default chunk, frees
  // the chain, the definition texts, the sort entries, the event return
  // strings and the context, and leaves the session's live-chunk list.
  ~VexilRTChunk();
  VexilRTChunk(const VexilRTChunk&) = delete;
  VexilRTChunk& operator=(const VexilRTChunk&) = delete;

  // Definitions.
  // Redefines the chunk, on item when given (else on its own item). Null,
  // with nothing changed, when that item (or, with none given, the chunk's
  // own item) is missing or not connected. Null, leaving the chunk without
  // a chain, when the text does not parse or its canonical text does not
  // fit 4,095 bytes. Else this chunk.
  VexilRTChunk* DefineChunk(VexilRTItem* item, const char* definition);
  // A new chunk on the same item whose definition is this chunk's (levels
  // without their qualifiers) followed by the sub-definition; null when the
  // sub-definition does not parse or the joined canonical text does not fit.
  VexilRTChunk* DefineSubChunk(const char* sub_definition);
  // Appends the sub-definition to the chain: 1, or 0 with the chain and the
  // definition text unchanged when it does not parse or the canonical text
  // would not fit. The first call (failed or not) keeps the definition it
  // started from for ZoomOut.
  int ZoomIn(const char* sub_definition);
  // Returns to the definition from before the first ZoomIn; nothing when
  // the chunk is not zoomed.
  void ZoomOut();
  // Writes the canonical text of the chain ("Everything" for null) into
  // output, which holds capacity bytes: 1, or 0 with output empty when the
  // text with its NUL does not fit.
  int CalculateDefinition(chunkdef_info* chain, char* output,
                          DWORD capacity = kScratchTextSize);

  // Navigation.
  // 1 when the current definition selects a target (the existence run of
  // target enumeration); leaves the chunk's and the item's status at 0.
  int Exists();
  // The number of targets the sub-definition (a target type, with or
  // without qualifier, and no index) selects inside the chunk's targets:
  // the highest N for which it selects a target with index N; -1 when it
  // does not parse or does not fit the scratch text with " 1" behind it.
  long GetCount(const char* sub_definition);
  // Move every index entry of the deepest level one up (or down: an index
  // 0 is left, and selects nothing), rewrite the definition text, and
  // return 1 when the moved definition selects a target. A level without
  // index entries, or no definition: 0, nothing changed.
  int GetNextTarget(int unused = 0);
  int GetPreviousTarget(int unused = 0);
  // Moves the deepest level to the highest index, counted up from the
  // current one, that selects a target: 1, or 0 when none does (then the
  // index reads 0).
  int GetLastTarget(int unused = 0);
  // The ordinal of the first text run (FindTextChunk) or named element of
  // a type (FindNamedChunk) that matches under the mode word ("EXACT",
  // "ENTIRE", "STARTS", "ENDS", "SUBSTR", "EVENT", "FONT", "NOTFONT"),
  // inside the chunk's targets (inside non-zero) or after them; 0 for
  // none. A definition that cannot be searched sets error code 20017.
  unsigned long FindTextChunk(int inside, const char* text, WORD text_length, const char* mode,
                              const char* font_spec);
  unsigned long FindNamedChunk(int inside, const char* type_name, const char* name,
                               WORD name_length, const char* mode, const char* options);
  // 1 when a text run of the targets uses the font spec.
  int FontInUse(const char* font_spec);
  // A statistic of the targets' text: 1 bytes, 2 characters, 3 words.
  long GetRichTextStat(WORD code);

  // Editing. Each method runs the editing frame (chunk/edit_frame.h) around
  // its engine runs: the status word is cleared, the run made when the item
  // is in its note (or is a MIME container), a failing run's status kept
  // and returned without a save, 1298 counted as success without a save,
  // and with the item's AutoSave on a successful change saves the note (a
  // save that fails is the status and the result). Append methods put new
  // content after each target, Insert methods before it, Internal methods
  // where placement says (non-zero after); the placement flag reads 1
  // again when any method returns. Texts are LMBCS.
  //
  // Removes the targets. When the note has attached files, a first run
  // finds the targets' record range; the files and objects that file
  // hotspots and object records inside it name are deleted once the rebuilt
  // records are out (a removal that fails keeps them).
  WORD Remove();
  // Removes the sections in the targets, keeping their contents.
  WORD RemoveSections();
  // Removes link hotspots and link records in the targets, keeping their
  // text; keep non-zero spares URL link hotspots marked as kept.
  WORD RemoveLinks(int keep);
  // Removes the hotspot wrappers in the targets, keeping their contents.
  WORD RemoveHotspots();
  // Removes the form fields in the targets: with a name, those whose whole
  // name matches its first name_length bytes (0: the whole name; the name is
  // never read past its terminator), letter case and accents ignored, "*"
  // and "?" as wildcards; without one, every field.
  WORD RemoveFields(const char* name, WORD name_length);
  // Every table cell in the targets gets row and column span 1.
  WORD SplitCells();
  // Merges the rectangle of table cells (rows and columns counted from 1):
  // 1 when the final status word is 0, else 0 (257 when a cell in the range
  // is merged already or nothing was merged).
  int MergeCells(WORD first_row, WORD first_column, WORD last_row, WORD last_column);
  // Sets the targets' text in the item's HighlightFont; also_titles: section
  // titles and button labels too.
  WORD Highlight(int also_titles);
  // Highlights the occurrences of text (its first characters characters;
  // 0: the whole text) in the targets' text, under the chunk's search
  // switches. 20017 without a text (the status word not touched).
  WORD HighlightText(const char* text, WORD characters);
  // Applies table options to the tables in the targets: at most length
  // bytes of options are read, from a copy (the caller's text is never
  // written). No options or a zero length: 0, nothing done.
  WORD ChangeTable(const char* options, WORD length);
  // Table and cell attributes of the targets (chunk/chunk_table_ops.cpp).
  // Texts come back in the session's message buffer (empty when no record
  // answers). Element kinds: "Table", "Cell", anything else both; attribute
  // names (any case): "NAME", "ID", "CLASS", "STYLE", "TITLE", "OTHER".
  //
  // The value of the attribute, from the last attribute record of the
  // targets; empty for a name that is not one of the six (nothing walked).
  // With an element kind that is neither "Table" nor "Cell", a hotspot's
  // attributes (an action hotspot's, a link's) answer too.
  char* GetHTMLValue(const char* attribute, const char* element_kind);
  // Sets the attribute of every table or cell attribute record of the
  // targets (value null: empty); a table or cell without one gets one where
  // the table builder puts it. An unknown name does nothing (0).
  WORD SetHTMLValue(const char* attribute, const char* value, const char* element_kind);
  // Sets the background of the targets' cells: a palette colour, or an RGB
  // colour written as a cell-colour record behind each cell. A colour text
  // that does not parse changes nothing and returns 1028 (the status word
  // untouched).
  WORD SetCellColor(const char* colour);
  // Sets the borders of the targets' cells from the first character of each
  // text ('1', '2', a digit, 'N' or '0' none; null or empty: 'N').
  WORD SetCellBorders(const char* top, const char* bottom, const char* left, const char* right);
  // The border width of the first cell of the targets on the side the
  // text's first letter names (L, R, T, B), or all four as
  // "left,right,top,bottom".
  char* GetCellBorder(const char* side);
  // The table's properties as option text ("Key=value " items), or only
  // the named one (a name not in the table's list: all of them).
  char* GetTableProperties(const char* property);
  // The same by the property's index in the table's list (29: all); flag 0
  // gives Key=value items, any other value the bare values. A
  // sub-definition (null or empty: none) narrows the targets for this call.
  char* GetTableProperties(WORD code, int flag, const char* sub_definition);
  // The description of the first target of the type the text starts with
  // (a table, section, graphic, field, rule, layer, link ...) as option
  // text; with a property name only that property's value.
  char* GetTargetProperties(const char* target_type, const char* property);

  // Properties by name (chunk/chunk_properties.cpp), from the chunk's
  // property table (ChunkPropertyTable()); names match without regard to
  // letter case. A sub-definition (null or empty: none) narrows the
  // targets for one call.
  //
  // The text getters empty the buffer (when given), put at most length
  // bytes of the value there, never half an LMBCS character, and a NUL
  // after them: the buffer holds length + 1 bytes. They return the bytes
  // put there. An unknown name gives an empty text (0); a property whose
  // reading is not built yet gives an empty text, leaves
  // ERR_QV_NOT_IMPLEMENTED in the status word and logs a line naming it.
  // The two texts before the sub-definition are not used.
  WORD GetPropertyText(const char* name, char* buffer, WORD length);
  WORD GetPropertyText(const char* name, char* buffer, WORD length, const char* sub_definition);
  WORD GetPropertyText(const char* name, char* buffer, WORD length, const char* unused1,
                       const char* unused2);
  WORD GetPropertyText(const char* name, char* buffer, WORD length, const char* unused1,
                       const char* unused2, const char* sub_definition);
  // The value as a number: 0 for a text property, an unknown name or one
  // not built yet.
  double GetPropertyNumber(const char* name);
  double GetPropertyNumber(const char* name, const char* sub_definition);
  // The worker of both: the text into buffer as GetPropertyText puts it
  // (buffer may be null), the number into *number (may be null); mode 1
  // reads the texts of the formula, definition and colour properties as a
  // decimal number. second_text goes to the property's action.
  WORD GetPropertyInternal(const char* name, char* buffer, WORD length, double* number,
                           WORD mode, const char* second_text, const char* sub_definition);
  // Sets a property from a text of length bytes (0: the text's own
  // length): 1, or 0 when the name is unknown, the property is read-only
  // or has no setter (both raise their message), its formula does not
  // compile or its action failed (the status word keeps why). With a null
  // value the name is a property string ("Name=value ..."): the first row
  // of the table that has a setter and whose key the string holds is set.
  int SetPropertyText(const char* name, const char* value, WORD length);
  int SetPropertyText(const char* name, const char* value, WORD length,
                      const char* sub_definition);
  // Sets a property from a number: the search switches are stored in the
  // chunk; other properties run their setter with the value. 1 or 0 as
  // SetPropertyText.
  int SetPropertyNumber(const char* name, double value);
  int SetPropertyNumber(const char* name, double value, const char* sub_definition);
  // The text of the targets (chunk/chunk_digests.cpp): the first run, or
  // with all_runs every run joined by the separator (null: none), into
  // buffer (length bytes, a NUL included; never half an LMBCS character,
  // at most 65,340 bytes of text). Returns the bytes placed before the NUL.
  DWORD GetTextValue(const char* sub_definition, char* buffer, DWORD length, int all_runs,
                     const char* separator);
  // Replaces the targets' text by text (length characters; 0: its whole
  // length; null: empty) in the first run's font, changed by font_spec
  // (null or empty: the permanent pen's font when the item's pen is on).
  // Without a sub-definition nothing changes and 0 is returned; else the
  // chunk's status.
  WORD SetTextValue(const char* sub_definition, const char* text, WORD length,
                    const char* font_spec);
  // The MD5 digests of the targets as 32 lower-case hexadecimal digits in
  // the session's message buffer: of their text bytes (GetTextMD5), of their
  // records with paragraph definitions and style names left out and
  // paragraph ids read as 0 (GetRichTextMD5). The argument is not used.
  // The chunk's status (0 when the digest is there).
  WORD GetTextMD5(char* unused);
  WORD GetRichTextMD5(char* unused);
  // Rewrites every paragraph definition of the targets shorter than the
  // whole layout as the whole layout, its extension marked present.
  void ExpandPabDefs(const char* options);
  // Gives the targets' paragraphs a new definition from the paragraph
  // styles. No style: 0, nothing done.
  WORD ChangeParagraph(const char* style, const char* second_style, int flag);
  // Changes the font of the targets' text (with match_font, only text whose
  // font matches it). No font: 0, nothing done.
  WORD ChangeFont(const char* font, const char* match_font, int also_titles);
  // Inserts a text run of exactly length bytes of text (its NULs are line
  // breaks) at each target, in the item's text font changed by font (or,
  // without one, by the PermanentPenFont when PermanentPen is on). A text
  // longer than one record takes goes out as consecutive records in the
  // same font, each ending on a whole character. A null text inserts an
  // empty run. A text clean-up pass follows when the insertion asked for it.
  WORD AppendText(const char* text, WORD length, const char* font);
  WORD InsertText(const char* text, WORD length, const char* font);
  WORD AppendTextInternal(const char* text, WORD length, const char* font, int placement);
  // Inserts a new paragraph at each target, its definition from style, its
  // empty text in font, hidden by the hide formula when one is given
  // (formula_length bytes). 1 when the final status word is 0, else 0; a
  // formula that does not compile, or whose compiled form exceeds the
  // session's message buffer, leaves 257 and inserts nothing.
  int AppendParagraph(const char* style, const char* font, const char* formula,
                      WORD formula_length);
  int InsertParagraph(const char* style, const char* font, const char* formula,
                      WORD formula_length);
  int AppendParagraphInternal(const char* style, const char* font, const char* formula,
                              WORD formula_length, int placement);
  // Inserts a run of count line breaks (at most 32) at each target; with
  // new_paragraph a paragraph break follows, so that what comes after
  // starts a new paragraph.
  WORD AppendNewLines(WORD count, int new_paragraph);
  WORD InsertNewLines(WORD count, int new_paragraph);
  WORD AppendNewLinesInternal(WORD count, int new_paragraph, int placement);
  // Runs any action code with its four numbers and two texts through the
  // editing frame; a sub-definition (null or empty: none) is parsed below
  // the chunk's last level and walked behind the chunk's definition for
  // this call only. A sub-definition that does not parse leaves 1028 in the
  // status word and runs nothing. The outcome is in the status word.
  void AlterRichText(WORD code, DWORD number1, DWORD number2, DWORD number3, DWORD number4,
                     const char* option_text, const char* second_text,
                     const char* sub_definition, VexilRTChunk* source_chunk);
  // Repairs the targets' rich text by kind: 10 makes every $Links link
  // reference a self-contained doclink; 11 writes check-mark list
  // paragraphs ("[ ] ", "[x] ") and keyword fields as text (with
  // "EliminateCheckmarkList=Yes" in options a second pass, the hotspot
  // repair of kind 13, also takes the check-mark formatting away); 12 drops
  // hotspot ends that close nothing and mends the nesting of brackets
  // around hotspots; 13 alone does nothing; any other kind mends table structure
  // (empty tables, a table begun by a paragraph, stray cells and ends,
  // cells of the other table kind). Returns the count of repairs (also in
  // the session's result count); the outcome is in the status word.
  WORD Fixup(WORD kind, const char* options);

  // Copying rich text into the chunk's item. Each puts new content after
  // each target (Append), before it (Insert) or as placement says
  // (Internal), and puts the placement back to after before it returns.
  //
  // Another chunk's targets (the record range that action 1 gives on it).
  // keep_paragraphs 0 numbers the copied paragraph definitions above the
  // item's highest id; non-zero goes on under the definition in force at
  // the target and keeps the base of the previous copy. 546 (also the
  // status word) when the source selects nothing, else the status word.
  WORD AppendRTChunk(VexilRTChunk* source, int keep_paragraphs);
  WORD InsertRTChunk(VexilRTChunk* source, int keep_paragraphs);
  WORD AppendRTChunkInternal(VexilRTChunk* source, int keep_paragraphs, int placement);
  // The same with a temporary item and chunk on the note's item (placement
  // as it stands): the connection's status, 263 when the definition gives
  // no chunk, else the status word.
  WORD AppendRTChunk(const char* server, const char* database_path, NOTEID note_id,
                     const char* item_name, const char* definition, int keep_paragraphs);
  // A whole item of another note: 20017 (status word untouched) for a
  // missing, unconnected or handle-less source item, else the status word.
  // AppendRTItemInternal with a non-zero base uses it as the paragraph-id
  // base instead of reading the item's.
  WORD AppendRTItem(VexilRTItem* source);
  WORD InsertRTItem(VexilRTItem* source);
  WORD AppendRTItemInternal(VexilRTItem* source, int placement, WORD base);
  // The item of the note opened (and closed again) here by its note id
  // (placement as it stands): 20017 without path or item name; the open's
  // status ("ORSAN: Unable to find note using NoteID." to the host); 1028
  // when the note has no such item; else the copy's status (own error code
  // 20014 when it failed without one). The text form reads the note id as
  // a key text (at most 16 characters, or 18 beginning with "N"): 546 for
  // another length or a value that is not 32-bit hexadecimal.
  WORD AppendRTItem(const char* server, const char* database_path, NOTEID note_id,
                    const char* item_name);
  WORD AppendRTItem(const char* server, const char* database_path, const char* note_id,
                    const char* item_name);
  // The "$Body" of the subform, page or form of the name in the item's own
  // database: 0 for a null name; the look-up's status when there is no such
  // design element ("ORSAN: Unable to find design element '%s'." to the
  // host; nothing inserted); else the status word. Copied fields take a
  // free name in the note (City -> City1, Addr2 -> Addr2_1) unless
  // keep_field_names is set.
  WORD AppendSubformBody(const char* name, int keep_field_names, int placement);
  WORD AppendSubformBody(const char* name);
  WORD InsertSubformBody(const char* name);
  WORD AppendPageBody(const char* name, int placement);
  WORD AppendPageBody(const char* name);
  WORD InsertPageBody(const char* name);
  WORD AppendFormBody(const char* name, int placement);
  WORD AppendFormBody(const char* name);
  WORD InsertFormBody(const char* name);
  // The note rendered through its form at each target (placement as it
  // stands): the form's "$Body" copied in, then every field in the targets
  // replaced by the note's value. Without a form name the note's "Form"
  // item names the form, else the database's default form (its title up to
  // the first "|"). Always returns 0; the status word holds the outcome: a
  // form that is not found keeps its look-up's status there even when the
  // field pass that still runs succeeds. unused is not read.
  WORD AppendRenderedNote(DWORD note_handle, const char* form_name, const char* unused);

  // Links, sections, anchors, layers, image resources and page breaks.
  // Wraps each target in a collapsible section titled title ("Untitled
  // section" when empty) in title_font; options is a colour (the first
  // border colour) or an option string (BorderColor=, BorderColor2=,
  // BorderStyle= ...). The status word; 263 when the options cannot be
  // copied.
  WORD MakeSection(const char* title, const char* title_font, const char* options);
  // Makes each target the visible content of a link to target (a URL when it
  // holds ':', else a 16-digit replica id with optional view and note ids).
  // 1028 for an empty target; else the status word.
  WORD MakeLink(const char* target, const char* view_id, const char* note_id,
                const char* popup_text, WORD reserved1, const char* reserved_text,
                WORD reserved2, const char* hint_server, WORD reserved3);
  // Inserts a link at each target: a URL link when the target holds ':' (or
  // '/' or '.' with a link text), else a Notes link (without link text a
  // link icon). A length of 0 means the text's own length; a longer one ends
  // at the text's terminator. 1028 for an empty target; else 0, the outcome
  // in the status word.
  WORD AppendLinkInternal(const char* link_text, WORD link_text_length, const char* target,
                          const char* view_id, const char* note_id, const char* popup_text,
                          WORD popup_length, const char* hint_server, WORD hint_length,
                          const char* anchor_text, WORD anchor_length, int placement);
  WORD AppendLink(const char* link_text, WORD link_text_length, const char* target,
                  const char* view_id, const char* note_id, const char* popup_text,
                  WORD popup_length, const char* hint_server, WORD hint_length,
                  const char* anchor_text, WORD anchor_length);
  WORD InsertLink(const char* link_text, WORD link_text_length, const char* target,
                  const char* view_id, const char* note_id, const char* popup_text,
                  WORD popup_length, const char* hint_server, WORD hint_length,
                  const char* anchor_text, WORD anchor_length);
  // Inserts a named anchor (the first length bytes of name, ending at its
  // terminator) and an empty text run. The status word.
  WORD AppendAnchor(const char* name, WORD length);
  WORD InsertAnchor(const char* name, WORD length);
  // Inserts a positioned layer after each target: top, left, height and
  // width ("auto", "auto", "150px", "250px" when empty; a blank or ';' in
  // one: 20017 and its message), the layer number, options, an extra
  // paragraph style and a hide formula. Returns the formula's compile
  // status (0 without one); the outcome in the status word.
  WORD AppendLayer(const char* top, const char* left, const char* height, const char* width,
                   WORD layer, const char* options, const char* extra, const char* formula,
                   WORD formula_length);
  // Inserts a shared image resource of the item's database (kind null,
  // empty or "IMAGE"; any other: 1028). 0, the outcome in the status word.
  WORD AppendResource(const char* kind, const char* name, const char* options, WORD reserved,
                      int placement);
  WORD AppendResource(const char* kind, const char* name, const char* options, WORD reserved);
  WORD InsertResource(const char* kind, const char* name, const char* options, WORD reserved);
  // Appends a graphic after each target: kind "URL" names the image by the
  // URL source; "FILE" (or empty) with "Attach=" (not "no") in options
  // attaches the file under a free name and names that attachment, without
  // it imports the file as a picture; "ATTACHMENT" and "BUFFER" do nothing.
  // The status word; 1028 for another kind; a failed attach is the status.
  WORD AppendGraphic(const char* kind, const char* source, const char* options);
  // Inserts a programmable hotspot after (Append) or before (Insert) each
  // target. The kind text names the kind ("ACTION", "BUTTON", "POPUP",
  // "MOUSEOVER", "COMPUTEDTEXT", "SUBFORM", "FILEUPLOAD") and the code type
  // ("FORMULA", the default; "LOTUSSCRIPT", "JAVASCRIPT", "TEXT"); the code
  // (code_length bytes, 0: to its terminator) is compiled, wrapped in a
  // LotusScript module or kept as text. The label (label_length bytes; 0:
  // "Action Hotspot") is the button's label or the hotspot's text, in the
  // item's ActionHotspotFont. 1028 for an unknown kind, a refused kind and
  // code pair (own code 20017 and a message), code that does not compile
  // or does not fit the message buffer; else the status word.
  WORD AppendHotspot(const char* kind, const char* code, WORD code_length, const char* options,
                     const char* label, WORD label_length);
  WORD InsertHotspot(const char* kind, const char* code, WORD code_length, const char* options,
                     const char* label, WORD label_length);
  // Adds one clickable area to the first graphic of the targets (to the
  // graphic's map, opened when it has none). code_type is the whole text
  // "FORMULA", "LOTUSSCRIPT" (or "LOTUSCRIPT") or "JAVASCRIPT", letter case
  // ignored; any other text gives 257. A formula (code_length bytes, 0: to
  // its terminator, a length past the terminator cut there) is compiled and
  // attached to the area; one that does not compile gives 20017 and its
  // message through the error hook, one that compiles to nothing gives 0
  // with nothing changed, one too long for the message buffer 1028 and a
  // log line. An area carries no script: LotusScript or JavaScript code
  // gives 257 and a log line (without code a plain area is added). The
  // shape ("default", "rect", "circle", "poly"; empty or null: "Default")
  // and the area options ("left=", "top=", "right=", "bottom=", "width=",
  // "height=", "NumPoints=", "x1=", "y1=" ..., "TabIndex=") give the area.
  // reserved reaches the engine unread. The status word, or the refusal's
  // status with the status word untouched.
  WORD SetImageHotspot(const char* code_type, const char* code, WORD code_length,
                       const char* area_options, const char* shape, WORD reserved);
  // Rewrites the doclinks of the targets (doclink records, $Links
  // references and note-link resources) that pass every criterion given:
  // match replica id (16 hexadecimal digits), view and note universal ids
  // (32), the comment (same bytes), the server hint and the anchor (letter
  // case ignored). A passing link gets each new value given and keeps its
  // own for the others, and is stored self-contained. An id text "*NONE*"
  // (its first six characters, any case) is an id of zeros; a text
  // "*NONE*" is a single blank (an empty text among the new values); an
  // empty or null argument is not given. A given id text that is not an id
  // is refused before anything runs: 20017, "Orsan: Error in argument #N"
  // through the error hook, the status word untouched. The four numbers
  // are not read. 0 once the engine ran, the outcome in the status word.
  WORD ChangeDoclinks(const char* new_replica_id, const char* new_view_id,
                      const char* new_note_id, const char* new_comment, WORD reserved1,
                      const char* new_server_hint, const char* match_replica_id,
                      const char* match_view_id, const char* match_note_id,
                      const char* match_comment, WORD reserved2, const char* match_server_hint,
                      const char* new_anchor, WORD reserved3, const char* match_anchor,
                      WORD reserved4);
  // Attaches the file at path to the note after (placement non-zero) or
  // before (0) each target and shows it there by its file hotspot: the
  // attachment is named by the last component of name, else of path (a
  // taken name becomes the first free "Att0" ... "Att999" with the path's
  // extension, unless "AlreadyAttached=Yes" shows the existing one); the
  // hotspot shows a drawn icon (vertical non-zero: caption under it), a
  // "UseGraphic=" picture, and a "UseText=" text. The options (also
  // "Sign=", "FileIcon=", "IconFont=", "IconPtSize=") are published as the
  // session's insertion options for the run. The three-argument forms take
  // the horizontal icon for "HorizIcon=yes". The status word; a run that
  // fails leaves none of the files it attached.
  WORD AppendFileAttachment(const char* path, const char* name, int vertical, const char* options,
                            int placement);
  WORD AppendFileAttachment(const char* path, const char* name, const char* options);
  WORD InsertFileAttachment(const char* path, const char* name, const char* options);
  // Imports the file at path next to each target as the type says: with
  // the item's ImportNativeImages on, a ".gif", ".jpg", ".jpeg" or ".png"
  // file becomes a picture holding the file's bytes (alternate text from
  // "AltText=" of the current insertion options); a type that begins
  // "Vexil" and ends ".txt" reads a UTF-8 text file, one paragraph per line
  // ("LineLength=" in the type: 1 to 32,000, else 132); else the import
  // filter NOTES.INI registers for the type or the file's extension runs,
  // or a ".CD" type or file is read as a CD file; a type that begins "Vexil"
  // and ends ".htm" imports an HTML file (the type's words are the import's
  // options). The status word; a failure leaves own code 20014 (20029 for a
  // file that cannot be read).
  WORD AppendImportFile(const char* path, const char* type);
  WORD InsertImportFile(const char* path, const char* type);
  // Imports HTML after each target. kind: "FILE" (also empty or null) the
  // source is a file path, or with a package open the path of its entry;
  // anything beginning "IN" the source is the HTML text; "BodyContext" the
  // HTML an item conversion holds; "URL" and "NONE" import nothing (letter
  // case ignored); any other kind returns 1028 and changes nothing. On every
  // other call "Package=" in the options makes that zip file the session's
  // package (kept while the same path comes again, a package that cannot
  // be loaded returns its status and none is held); options without it
  // close a package held. The options are the import's. A page holding
  // elements the import cannot convert yet returns 14409 (own code 14409)
  // and nothing is inserted; other failures leave own code 20014 unless
  // the import set one. The status word.
  WORD AppendHTML(const char* kind, const char* source, const char* options);
  // Old bitmaps of the targets become GIF image records, and graphics kept
  // in attachments come back inline: with no mode, an empty one or one
  // holding "S", the graphics stored as attachments are restored (when the
  // note has attachments); with no mode, an empty one or one holding "B",
  // every bitmap is converted. The outcome in the status word.
  void ConvertBitmaps(const char* mode);
  // Checks every graphic of the targets (its graphic record and the image,
  // bitmap and metafile records of its run) and reports what is wrong by
  // numbered scenario, changing nothing: level 0 counts the first defect of
  // each faulty graphic and stops checking it; 1 counts without messages; 2
  // and more log each message and list it into the text of event slot 1
  // ("1) ...", each zero-terminated, from the event write position on, as
  // long as each fits whole); 3 and more also raise it. The number of
  // defects counted.
  long VerifyGraphics(WORD level);
  // Checks every graphic of the targets as VerifyGraphics does and repairs
  // what it can in place: faulty image segments taken out, missing image,
  // second image and bitmap headers put in, counts and sizes made to agree
  // with the segments found, pictures run together under one graphic split
  // into graphics of their own, metafiles too broken to show dropped, and
  // picture records outside any graphic dropped. A graphic that cannot be
  // repaired stays as it was (its message names it). Messages go as for
  // VerifyGraphics (the list numbered from 1). The number of defects.
  long FixupGraphics(WORD level, const char* options);
  // Writes the first picture of the targets into a file (graphics kept as
  // attachments are restored and old bitmaps converted to GIF first): the
  // file name when it names a picture's extension (".gif", ".jpg", ".jpeg",
  // ".png"; only ".gif" for a bitmap), else the name (or, when it is empty,
  // the item's ImportExportFile cut before ".cd") with the extension of the
  // picture's type. The session's first scratch text: empty when the file
  // was written or the targets hold no picture; null with the status word
  // set on failure (1028 for a null file name).
  char* ExportGraphic(const char* file_name, const char* second_text);
  // The first picture of the targets (mode 0, or any mode but 1) or the
  // file of the first attachment hotspot (mode 1) as base64 text: lines
  // with line style 1, one text otherwise; with line style 2 a picture
  // shorter than the maximum length comes as its raw bytes. The maximum
  // length 0 stands for 4,096, above 65,341 for 65,341; from 1 to 127 the
  // call does nothing and gives null (the status word untouched). A text
  // that would reach the maximum length is not made. The session's message
  // buffer (its length in the session's message word), or null when nothing
  // was made.
  char* GetEncodedValue(WORD maximum_length, WORD mode, WORD line_style);
  // Validates the file name (1028 in the status word for null) and walks
  // the targets; no OLE file is extracted. The status word.
  WORD ExtractOLEFile(const char* file_name, const char* second_text);
  // Inserts a page break (a paragraph of its own that starts a new page).
  // The status word.
  WORD AppendPageBreakInternal(int placement);
  WORD AppendPageBreak();
  WORD InsertPageBreak();

  // Tables, tab runs and form fields (chunk/chunk_tables.cpp,
  // chunk/chunk_fields.cpp).
  // Inserts a table of rows (1 to 255) and columns (1 to 64) at each target
  // from the table options and one option text per column (at most 20:
  // plain text, or keys such as "Width=", "Text=", "TextFont=",
  // "CellColor="). The array form takes the fit switch and the placement;
  // the list forms fit the table when "TableWidth=" starts with "FIT".
  // 20017 (the status word and own code untouched) for a count outside its
  // range or a width whose cell margins would pass 16 bits; 263 when a text
  // cannot be copied; 257 with own code 20017 for a "HideFormula=" that does
  // not compile; else the status word.
  WORD AppendTable(WORD rows, WORD columns, int fit, const char* options,
                   const char* const* cell_texts, int placement);
  WORD AppendTable(WORD rows, WORD columns, const char* options, const char* t1, const char* t2,
                   const char* t3, const char* t4, const char* t5, const char* t6, const char* t7,
                   const char* t8, const char* t9, const char* t10, const char* t11,
                   const char* t12, const char* t13, const char* t14, const char* t15,
                   const char* t16, const char* t17, const char* t18, const char* t19,
                   const char* t20);
  WORD InsertTable(WORD rows, WORD columns, const char* options, const char* t1, const char* t2,
                   const char* t3, const char* t4, const char* t5, const char* t6, const char* t7,
                   const char* t8, const char* t9, const char* t10, const char* t11,
                   const char* t12, const char* t13, const char* t14, const char* t15,
                   const char* t16, const char* t17, const char* t18, const char* t19,
                   const char* t20);
  // Inserts a run of count tab characters (at most 32) at each target, in
  // the item's default text font (the permanent pen's when it is on).
  // InsertTabs puts its run after each target, as AppendTabs(count) does.
  // The status word.
  WORD AppendTabs(WORD count, int placement);
  WORD AppendTabs(WORD count);
  WORD InsertTabs(WORD count);
  // Inserts a form field at each target (InsertField before it), built from
  // its name ("Untitled" when none), type ("Text"), kind ("Editable"), the
  // three formulas (a length counts only with its text), font, choices,
  // description and field options; its event scripts come from the chunk's
  // event texts ("LotusScript:Entering:", "LotusScript:Exiting:",
  // "Javascript:<event>:"). A name the note uses already takes the first
  // free numbered form. The status of a work buffer that cannot be taken or
  // of a field that cannot be built (nothing inserted); else 0, the outcome
  // in the status word (a field not inserted leaves the note as it was).
  WORD AppendField(const char* name, const char* type, const char* kind,
                   const char* default_formula, WORD default_length,
                   const char* translation_formula, WORD translation_length,
                   const char* validation_formula, WORD validation_length, const char* font,
                   const char* choices, WORD choices_length, const char* description,
                   const char* options);
  WORD InsertField(const char* name, const char* type, const char* kind,
                   const char* default_formula, WORD default_length,
                   const char* translation_formula, WORD translation_length,
                   const char* validation_formula, WORD validation_length, const char* font,
                   const char* choices, WORD choices_length, const char* description,
                   const char* options);

  // Table rows and sorting (chunk/chunk_rows_sort.cpp).
  // Adds a copy of a table row: on a Table chunk the copy of its row
  // (0 read as 1) goes behind the table's last row (AppendRow) or in front
  // of that row (InsertRow); on a Row chunk behind (AppendRow) or in front
  // of (InsertRow) each target row. With copy_contents on the row is copied
  // as it stands; else its cells take the given texts (at most 20, one per
  // column: plain text or keys such as "Text=", "TextFont=", "CellColor=",
  // "RowHeight="). 20016 (own code 20016) on any other chunk; 263 when a
  // text cannot be copied; the locating run's failure; 0 when no row is
  // found; else the status word (257 with own code 20017 for a row holding
  // merged cells with copy_contents off).
  WORD AppendRow(int copy_contents, WORD row, const char* const* cell_texts, int placement);
  WORD AppendRow(int copy_contents, WORD row, const char* t1, const char* t2, const char* t3,
                 const char* t4, const char* t5, const char* t6, const char* t7, const char* t8,
                 const char* t9, const char* t10, const char* t11, const char* t12,
                 const char* t13, const char* t14, const char* t15, const char* t16,
                 const char* t17, const char* t18, const char* t19, const char* t20);
  WORD InsertRow(int copy_contents, WORD row, const char* t1, const char* t2, const char* t3,
                 const char* t4, const char* t5, const char* t6, const char* t7, const char* t8,
                 const char* t9, const char* t10, const char* t11, const char* t12,
                 const char* t13, const char* t14, const char* t15, const char* t16,
                 const char* t17, const char* t18, const char* t19, const char* t20);
  // Reorders the targets by their key ("TEXT", "SECTION", "OLEFileName",
  // "BUTTON"; otherwise the one of the chunk's target type), as text or
  // number, ascending or reversed; equal keys keep their order. 1026 with
  // fewer than two targets or no key; else the status word.
  WORD Sort(const char* key_kind, int numeric, int reverse);
  // Reorders a table's rows by a column (from 1; 0 keys nothing), after up
  // to five secondary keys ("SecondaryCol%d=" or "SecondaryRow%d=",
  // "SecondaryReverse%d=", "SecondaryNumeric%d=", 5 down to 1), keeping
  // "TitleRows=" rows (1 by default, 0 none) on top when keep_title_rows is
  // on; "SortBy=TabLabel" keys by the rows' tab labels. A key whose rows
  // hold no key text moves nothing and the later keys still run. 20020 on a
  // chunk that is not a table; a failing run's status (earlier passes stay
  // made); else 0.
  WORD SortByRow(WORD column, int keep_title_rows, int numeric, int reverse,
                 const char* options);

  // Events.
  void SetActOnText(ActOnTextCallback callback);
  // Slots 1 to 6: the slot's old text is freed and an owned copy of exactly
  // length bytes (and a NUL) stored. Any other slot stores nothing and
  // lowers the event write position by one (0 wraps to 65,535).
  void SetEventRetString(WORD slot, const char* text, WORD length);
  // Slots 1 to 6: frees the slot's text; other numbers do nothing.
  void CleanupEventRetString(WORD slot);
  // Calls the ActOnText callback when one is set.
  void RaiseActOnText(const char* text, WORD length);
  // Calls the QueryExportNames callback when one is set.
  void RaiseQueryExportNames(const char* kind, const char* path, const char* url);
  // Calls the QueryLinkData callback when one is set, with the identities
  // read from their texts (text and reserved are not used).
  void RaiseQueryLinkData(const char* text, WORD reserved, WORD link_kind,
                          const char* replica_text, const char* view_text,
                          const char* note_text, const char* text1, const char* text2,
                          const char* text3);

  // Generators: the chunk's targets rendered as HTML, XHTML or plain text
  // (by the generation name: "HTML" or "HTML 4.01..." HTML; "XHTML" or
  // "XHTML 1.0..." XHTML; "Plain Text" and "Passthrough" plain text; any
  // other name, and none, HTML). A null definition or option text is an
  // empty one; an option length of 0 measures the text. The chunk keeps
  // the pass's status (other than 0 and "no target") and its error code.
  // The ActOnText and QueryLinkData callbacks given are stored in the
  // chunk (a null one leaves the stored one); the generators below clear
  // both slots when they end.

  // The core of every generator, on the render options the chunk holds
  // (a private record of its own when it holds none). Writes "<html>"
  // above plain text, runs one pass (DesignToHTML= absent or No: the
  // targets rendered into the output, a definition given narrowing them
  // for this call; Yes or Inline: the targets replaced by pass-through
  // HTML; any other value: pass-through HTML added, the targets kept with
  // their paragraph definitions hidden from the web), then the
  // Postscript= text. The output goes into buffer when buffer and
  // buffer_length are both given (*buffer_length bytes, cleared first),
  // else into a buffer of the generation; with a FILE it is written there
  // as it fills. *buffer_length (when given) receives the bytes the
  // output buffer holds at the end. The first int and the void pointer
  // are not used.
  void GenerateXML(int reserved, int mime_flag, const char* definition, const char* generation,
                   const char* options, WORD options_length, char* buffer,
                   DWORD* buffer_length, WORD part_number, std::FILE* file, void* reserved2,
                   const char* file_name, VexilCollection* collection,
                   ActOnTextCallback act_on_text, QueryLinkDataCallback query_link_data);
  void GenerateXML(int reserved, int mime_flag, const char* definition, const char* generation,
                   const char* options, WORD options_length, char* buffer,
                   DWORD* buffer_length, WORD part_number, std::FILE* file, void* reserved2,
                   const char* file_name, VexilCollection* collection,
                   ActOnTextCallback act_on_text, QueryLinkDataCallback query_link_data,
                   QueryExportNamesCallback query_export_names);

  // One MIME body part (part_number 1, 2 or 3) of the whole chunk. With a
  // FILE the part is written there. Without one, a part that outgrows the
  // output buffer is written to a temporary file that becomes the note's
  // attachment "$MIME_PART_..." (the file is deleted afterwards): its name
  // goes into attachment_name (48 bytes) and, when the cached
  // stream "ActOnText" exists, into that stream as one attachment node; a
  // failed attachment gives no name and becomes the chunk's status.
  // Otherwise attachment_name receives eight zero bytes and the part is in
  // the buffer (the caller's, else lost with the generation's buffer).
  // *output_length receives the bytes the output buffer held at the end.
  // link_icons (4 flags) and *passed_through go in and come back; the
  // originator (may be null) names the note in MIME part names. *left_out
  // (may be null) receives what the render left out; *pictures (may be
  // null) gets the pictures the render showed for the writer to carry.
  void GenerateHTMLToMime(int reserved, int mime_flag, const char* generation,
                          const char* options, WORD options_length, char* buffer,
                          DWORD* output_length, WORD part_number, char* attachment_name,
                          std::FILE* file, const char* file_name, VexilCollection* collection,
                          ActOnTextCallback act_on_text, QueryLinkDataCallback query_link_data,
                          int link_icons[4], int* passed_through, void* image_offsets,
                          const ORIGINATORID* originator, WORD database_number,
                          RenderOmissions* left_out = nullptr,
                          RenderedPictures* pictures = nullptr);

  // The output as a new tracked buffer of 65,406 bytes holding what the
  // output buffer held at the end and a NUL (the caller frees it through
  // the tracked allocator), or null when that is empty. With a FILE the
  // output goes there as it fills, so the buffer holds what came last.
  char* GenerateHTML(const char* definition, const char* generation, const char* options,
                     WORD options_length, VexilCollection* collection, std::FILE* file,
                     ActOnTextCallback act_on_text, QueryLinkDataCallback query_link_data,
                     QueryExportNamesCallback query_export_names = nullptr);
  // Without a FILE; the third callback is not used.
  char* GenerateHTML(const char* definition, const char* generation, const char* options,
                     WORD options_length, VexilCollection* collection,
                     ActOnTextCallback act_on_text, QueryLinkDataCallback query_link_data,
                     QueryExportNamesCallback unused = nullptr);
  char* GenerateHTML(const char* definition, const char* generation, const char* options,
                     WORD options_length);

  // The chunk's targets as one XHTML page of an EPUB package, written as the
  // entry entry_name of the zip storage (compressed; the sink appends each
  // flush, this call closes the entry). The buffer and its length are not
  // used. link_icons and *passed_through go in and come back, as with
  // GenerateHTMLToMime. Returns an empty text; a failure (a refused zip
  // append among them) is the chunk's status.
  // *left_out (may be null) receives what the render left out, as with
  // GenerateHTMLToMime: a writer that must not publish a page without one
  // of its elements refuses the page on any.
  const char* GenerateHTMLToEPub(zipstorage* zip, const char* entry_name, const char* options,
                                 WORD options_length, char* buffer, unsigned long* buffer_length,
                                 VexilCollection* collection,
                                 QueryLinkDataCallback query_link_data, int link_icons[4],
                                 int* passed_through, void* image_offsets,
                                 const ORIGINATORID* originator, WORD database_number,
                                 RenderOmissions* left_out = nullptr);

  // The first picture of the chunk's targets as the entry entry_name of the
  // zip storage (compressed): nothing when the targets show an old bitmap
  // first or the picture belongs to an image resource. The picture's bytes
  // as its records hold them; one whose records hold fewer bytes than its
  // header states is not written. Returns the chunk's status (a refused
  // zip write among the failures); 0 when either argument is null.
  STATUS AddImageToZip(zipstorage* zip, const char* entry_name);
  // For every attached file of the chunk's targets, an icon (the file's
  // name drawn under it, "(Attachment removed)" drawn onto it) as the GIF
  // entry path_prefix/<name>.gif of the zip storage, listed in the EPUB
  // package's manifest (the session's epubManifest; without one nothing is
  // added). The name from the document is one part of the path. Returns
  // the chunk's status; 0 when either argument is null.
  STATUS AddAttachmentsToZip(zipstorage* zip, const char* path_prefix);

  // The chunk's targets become pass-through HTML in the item (options null:
  // "DesignToHTML='inline'", the targets replaced).
  void ConvertInPlaceToHTML(const char* options);
  // The same with the caller's options; returns 0.
  WORD GenerateHTMLForDesignInPlace(const char* options, WORD options_length);

  // Link matching (chunk/chunk_link_matching.cpp): the words of the
  // targets' text that match keys taken from the documents of a view become
  // links, popups, highlights, inserted or replaced values or a keyword
  // list. server ("@DbName": local), database path, view (or a "SELECT "
  // formula), reference (an item name, or a formula when it begins with a
  // double quote, "(" or "@"), value formula (optional), options (Key=value
  // items, or a properties formula). mode 2801 append, 2802 highlight, 2803
  // insert, 2804 keyword, 2805 popup, 2806 replace, any other value link.
  // Options: "MinLength=", "MatchText=" (Starts, Ends, Substr),
  // "ReplaceExtra=", "SingleMatch=", "MatchFont=", "Hotspot=",
  // "Separator=", and "WikiDelimiters=" (four characters: the text already
  // written between them loses its underline first; TextWildcards stays on
  // after the call).
  // The passes repeat while one acted on a match, at most 50, one only
  // with single match (always in keyword mode); with the item's AutoSave
  // on, the note is saved after each pass that acted, holding what that
  // pass left. The key table stays in the session (CacheLinkMatching) for
  // the next call of the same texts within the same clock hour, which uses
  // it once and releases it.
  // The session's lock serialises calls: a call waits while another holds
  // it and a key table exists, and gives 527 (also the status word) when
  // it stays held, at once when no key table exists. 20017 for a missing
  // path, view or reference or a reference formula that does not compile,
  // 20014 for a value or properties formula that does not compile (each
  // with its message to the error hook); the status of a key database,
  // view or key table that fails; else 0, the outcome of the passes in the
  // status word. Every way out clears the lock; a refusal or failure after
  // it was taken also releases the key table.
  WORD LinkMatching(const char* server, const char* database_path, const char* view_name,
                    const char* reference, const char* value_formula, const char* options,
                    WORD mode);
  WORD LinkMatching(const char* server, const char* database_path, const char* view_name,
                    const char* reference, const char* value_formula, const char* options);
  WORD AppendMatching(const char* server, const char* database_path, const char* view_name,
                      const char* reference, const char* value_formula, const char* options);
  WORD HighlightMatching(const char* server, const char* database_path, const char* view_name,
                         const char* reference, const char* value_formula, const char* options);
  WORD InsertMatching(const char* server, const char* database_path, const char* view_name,
                      const char* reference, const char* value_formula, const char* options);
  WORD PopupMatching(const char* server, const char* database_path, const char* view_name,
                     const char* reference, const char* value_formula, const char* options);
  WORD ReplaceMatching(const char* server, const char* database_path, const char* view_name,
                       const char* reference, const char* value_formula, const char* options);
  // The keyword list (the session's message buffer, "Separator=" between
  // the entries, "," by default), the item unchanged; null when the call
  // failed.
  char* KeywordMatching(const char* server, const char* database_path, const char* view_name,
                        const char* reference, const char* value_formula, const char* options);
  // The keyword list of the last KeywordMatching (the session's message
  // buffer); the texts are not read.
  char* RegexKeywords(const char* first, const char* second, const char* third);
  // Wiki matching (chunk/chunk_wiki_matching.cpp): references written
  // between wiki delimiters ("((" and "))", or the four characters of
  // "WikiDelimiters=") become links: "((Title))", "((Title|label))" and
  // "((Title#part))" a doclink (with the part as its anchor) to the
  // document the view finds for the title, of class "WikiLink" followed by
  // the tag; URLs, "mailto:" and "google:" a URL link; "attach:" a file
  // hotspot when the note holds the attachment. With "Tag=tag" only "((tag:...))" is
  // looked at. Two-way (the default) a missing page becomes an action
  // hotspot whose formula composes it in the wiki database (server, path
  // and "Form=", else the note's form; the title goes in as a string
  // literal), and the links and compose hotspots of an earlier run first go
  // back to their written references, so a second run gives the same
  // result; "OneWayOnly=yes" undoes and composes nothing; "ResolveTags=no"
  // resolves nothing. 20017 for a missing path, view or reference (message
  // to the error hook); the status of a wiki database or view that fails;
  // else 0, with the first failure of the undo, resolve and compose steps
  // in the status word. With the item's AutoSave on, the note is saved
  // once, after the records are back in it.
  WORD WikiMatching(const char* server, const char* database_path, const char* view_name,
                    const char* reference, const char* value_formula, const char* options);

  // Element maintenance (chunk/maintenance_methods.cpp). The options of the
  // first four are copied and published as the session's insertion options
  // for the run (263 when no copy can be had) and withdrawn on every return.
  //
  // Every attachment hotspot of the targets shows new_name (its first 130
  // characters) and gets its icon drawn again with that caption; the icon
  // keys of the options apply ("FileIcon=", "IconFont=", "PrefixText=",
  // "SuffixText=" ...). The attached file keeps its name. A null or empty
  // name is refused with 1028 (the status word untouched). The short form
  // draws the horizontal icon (0) for "HorizIcon=yes", case ignored, else
  // the vertical one (1). The status word.
  WORD RenameAttachment(const char* new_name, int vertical, const char* options);
  WORD RenameAttachment(const char* new_name, const char* options);
  // Draws the icon of every attachment hotspot of the targets again from
  // its displayed name. The status word.
  WORD RefreshAttachmentIcon(int vertical, const char* options);
  // Every graphic of the targets gets its display size from its picture's
  // own size. The switch reaches the engine and changes nothing. The
  // status word.
  WORD ResetGraphicDimensions(int reset, const char* options);
  // Rich-text fields of the targets marked for an HTML editor: mode 0 sets
  // up the web editor for them, any other mode takes the marks off and
  // renames the field with "_EF" (the new name added to "$Fields"). The
  // name of the last field handled (empty when none) is copied into result
  // when given; result holds 4,096 bytes. The status word.
  WORD SwitchRTFieldsToHTMLEditor(int mode, const char* options, char* result);
  // Form fields of the targets named name (letter case ignored) that are
  // stored as MIME parts are stored as rich text again. 1028 for a null or
  // empty name (the status word untouched), else the status word.
  WORD SwitchRTFieldToNotSaveAsMIME(const char* name);
  // Replaces the occurrences of the first find_length bytes of find (0:
  // refused) by the first replacement_length bytes of replacement (0: the
  // found text is deleted) in the kinds of content the scope names: null or
  // empty, the text runs; else any of "TEXT" (a word of its own, not the
  // end of "NONTEXT"), "NONTEXT", "FORMULA", "HIDEWHEN", "URL" and
  // "EVERYTHING" (all), case-sensitive. A length is never read past its
  // text's end. 20017 (status word and own code untouched) for a null find
  // or replacement, an empty find and a scope naming none of the words; else
  // the status word.
  WORD ReplaceTextA(const char* find, WORD find_length, const char* replacement,
                    WORD replacement_length, const char* scope);
  // Changes nothing: clears the status word and saves the note when the
  // item's AutoSave is on (a save that fails leaves its status). The
  // arguments are not read.
  void AlterMIME(WORD reserved1, WORD reserved2, WORD reserved3, WORD reserved4, WORD reserved5,
                 const char* reserved_text1, const char* reserved_text2,
                 const char* sub_definition, VexilRTChunk* source_chunk);

  // Exported methods that have no operation in this system: they read none
  // of their arguments and answer 0, or null where the answer is a text
  // (session/no_operation_methods.cpp).
  WORD ReplaceTextWithJSON(const char* first, const char* second, const char* third);
  char* AppendFieldsWithJSON(const char* first, const char* second, const char* third,
                             const char* fourth);
  char* JSONScript(const char* first, int second, const char* third);
  int RaiseReplaceHTMLScripting(const char* first, const char* second, const char* third,
                                const char* fourth, const char* fifth);
  WORD RegexHighlight(const char* first, const char* second, const char* third);
  WORD RegexLink(const char* first, const char* second, const char* third);
  WORD RegexLink(const char* first, const char* second, const char* third, WORD fourth);
  WORD RegexPopup(const char* first, const char* second, const char* third);
  WORD RegexReplace(const char* first, const char* second, const char* third);

  // Fields, in order. Texts are tracked buffers of the session.
  LSXLsiSession* session = nullptr;
  VexilRTItem* item = nullptr;
  VexilRTChunk* nextChunk = nullptr;     // next of the session's live-chunk list
  char* definitionText = nullptr;        // canonical text of the chain; owned
  char* unzoomedDefinition = nullptr;    // before the first ZoomIn; null when not zoomed
  WORD targetType = 0;                   // of the deepest level
  STATUS status = 0;
  WORD errorCode = 0;                    // own code, 20000 range
  short accentSensitive = 1;
  short caseSensitive = 0;
  short regularExpression = 0;
  short searchWordBoundaries = 0;
  short setImpliedProperties = 0;
  short textWildcards = 0;
  int appendFlag = 1;                    // 1: insertions go after the target
  WORD eventWritePosition = 0;
  short walkState = 0;
  char* eventRetStrings[kEventRetStringSlots] = {};  // slots 1 to 6
  // The length each owned text of a slot was stored with (SetEventRetString):
  // what a list written into the text may fill, besides its final zero.
  WORD eventRetStringLengths[kEventRetStringSlots] = {};
  ChunkContext* context = nullptr;       // owned
};

}  // namespace qv
