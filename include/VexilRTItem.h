// VexilRTItem: one rich-text item of one note or design element.
//
// The item holds its session, the note it is connected to, the item name and
// its state record (record lists, conversion work blocks, font table). A new
// item registers itself at the head of the session's live-item list and
// leaves it when destroyed; deleting the session destroys every item still
// registered.
//
// An item is unconnected after construction; a connect or create operation
// binds it to one item of one note (IsConnected 1 once that item exists as
// rich text, or as MIME for ConnectMimeBackend). Handles the item opened
// itself (Connect, Create, CopyItem) are closed when it is destroyed, and
// every other item that borrowed the same note is then disconnected; handles
// given by the caller (ConnectBackend, ConnectMimeBackend, CreateBackend,
// ConnectBackendInternal) are never closed by the item.
//
// The result of a record-form conversion lives in the item's first work
// block and is valid until the next conversion on the same item.
#pragma once
#include <cstdint>
#include <cstdio>

#include "LSXLsiSession.h"
#include "VexilCollection.h"
#include "VexilRTChunk.h"

namespace qv {

struct RTItemState;
struct CDPABDEFEXT;
class VexilRTChunk;
class VexilCollection;
struct StyleMapping_Info;
struct timezone_ics_info;


constexpr WORD kItemNameLimit = 256;     // item names, servers and paths: 1 to 256 characters
constexpr DWORD kDecryptionKeySize = 24;
// The memory target of the HTML writer: the caller's buffer holds at least
// this many bytes (8 kept for the caller, then the page and a NUL).
constexpr DWORD kHtmlCallerBufferSize = 65406;

class VexilRTItem {
 public:
  // An unconnected item with the property defaults, a state record holding
  // the eight fixed faces, at the front of the session's item list; it sets
  // the process-wide quiet flag and Notes-client flag from its properties.
  explicit VexilRTItem(LSXLsiSession* session);
  // Frees its texts, state and records; when it opened its note itself it
  // disconnects every item that borrowed that note and closes the note and
  // database; destroys its default chunk and every chunk on it; leaves the
  // session's item list.
  ~VexilRTItem();
  VexilRTItem(const VexilRTItem&) = delete;
  VexilRTItem& operator=(const VexilRTItem&) = delete;

  // ---- Properties (by name, letter case ignored) -------------------------
  // Sets a text property: 1 when a text property was set (also after a
  // formula that did not compile, which is reported and changes nothing), 0
  // for an unknown name, a number property or a read-only one (reported).
  // length 0 means the whole value. A null value makes name an option
  // string: 1 when it holds "=", else 0; nothing is set.
  int SetPropertyText(const char* name, const char* value, WORD length);
  // Writes the property's text into buffer, which holds size bytes: cut to
  // size - 1 bytes and terminated. Returns the length written; an unknown
  // name writes an empty text and returns 0.
  WORD GetPropertyText(const char* name, char* buffer, WORD size);
  // Sets a number property; always 0. Yes/no properties store 1 when the
  // low 16 bits of the value truncated toward zero are not 0, else 0.
  WORD SetPropertyNumber(const char* name, double value);
  // The property as a number; 0 for an unknown name or a text property.
  double GetPropertyNumber(const char* name);
  // The text a style-string property is to hold: default when value equals
  // it (without regard to case), current when that equals value, else an
  // owned copy of length bytes of value. A current text that is given up is
  // freed unless it is a built-in text.
  const char* SetPropertyTextWithDefault(const char* value, WORD length, const char* current,
                                         const char* default_text);
  // Replaces the note's formula item: length 0 deletes it (0); a formula
  // that does not compile is reported, own code 20017, 257; else the status
  // of appending the compiled formula.
  WORD SetFormulaItem(const char* item_name, const char* formula, WORD length);
  // The text of the note's formula item in buffer (size bytes, cut to
  // size - 1 and terminated); its length, 0 when there is none.
  WORD GetFormulaItem(const char* item_name, char* buffer, WORD size);
  void CleanupArgBuffer(WORD code);

  // ---- Connecting and creating -------------------------------------------
  // Connects to the rich-text item of a note the caller holds open (create
  // set: an absent item is written blank). 0 also when the item is absent
  // or not rich text (IsConnected tells); 257 for an own error code (item
  // name empty or too long: 20012). A connected item gets the default chunk
  // "Everything".
  WORD ConnectBackend(DWORD note_handle, const char* item_name, int create);
  // Connects to a MIME item (type 25) without converting it: container type
  // 3; IsConnected only for a MIME item.
  WORD ConnectMimeBackend(DWORD note_handle, const char* item_name, int reserved1,
                          int reserved2);
  // Converts the item's MIME body (its items of type 25) into a rich-text
  // item of the same name in place: the HTML part (else the plain-text
  // part) imported with the options (CSID=, charset= and the import's),
  // inline application parts kept as attachments of the note, "mime.htm"
  // removed; the default chunk "Everything", IsConnected 1; the note is
  // not saved. A body that cannot be converted whole (an image type the
  // engine cannot show, tables nested too deeply, an element or a part the
  // rich text cannot hold) stays MIME as it was, with 14409 and a log line
  // naming what; no text or part: 0, the note unchanged. The note handle
  // and the last three arguments are not used.
  WORD ConvertFromMIMEBackend(DWORD note_handle, const char* item_name, const char* options,
                              int reserved1, const char* reserved2, int reserved3);
  // Writes the picture and inline application parts of the MIME body into
  // the folder and points the HTML part's "cid:" pictures at the files
  // written; the body stays MIME. done (may be null) is set to 1 when the
  // HTML part was rewritten, else 0.
  WORD ConvertCIDToDisk(const char* folder, int* done);
  // Rebuilds the item from the HTML held in the item source_name of the
  // same note (rich text, or a text item taken as its text) with the
  // options (options_length 0: the whole text; UseStyleSheet= names a
  // file resource whose sheet applies); a prefix (prefix_length bytes)
  // becomes the option LocalResourcePrefix=. 0, the default chunk's own
  // code when the import fails, 257 when the items cannot be connected or
  // loaded, 1028 for a prefix holding both quote marks; the note is not
  // saved.
  WORD ConvertFromHTMLBackend(DWORD note_handle, const char* source_name, const char* options,
                              WORD options_length, const char* prefix, WORD prefix_length);
  // Connects to the item of another item's note (status 259 when that item
  // holds no note); the outcome is in IsConnected and the status.
  void ConnectBackendInternal(VexilRTItem* other, const char* item_name);
  // The same with a container type: 0 as above, 3 connects a MIME item as
  // it is; any other type sets status 257.
  void ConnectBackendInternalExt(VexilRTItem* other, const char* item_name, WORD container_type);
  // Fills this item with the note as seen through a form: the form's $Body
  // with its subforms inlined, the note's rich-text fields in their places
  // and every other field replaced by its value for the note; the form's
  // paper colour, background and link items are carried to this item's
  // note when it has none. The form note is changed in memory only.
  // Options: NativeRender= (yes: the platform renders), FormulaTrue= (the
  // document states field formulas see). form_note_handle 0: the note's
  // Form item, else the database's default form. 546 with own code 20014
  // when there is no note or the form is not found; a subform that inserts
  // itself again in its own chain is left out with a log line; a computed
  // subform or field default whose formula cannot be evaluated here fails
  // with ERR_QV_FORMULA_NOT_OURS and a log line naming it; a link item that
  // cannot be copied fails with its status (none of them stays). Else the
  // item's status.
  WORD RenderNoteBackend(DWORD note_handle, DWORD form_note_handle, const char* options);
  // The same through the form of that name (its alias or title), looked up
  // in the note's database, then in this item's: 546 with own code 20014
  // when found in neither.
  WORD RenderNoteBackend(DWORD note_handle, const char* form_name, const char* options);
  // Connects to the note's item, writing a blank rich-text item when
  // replace is set or the item is absent.
  WORD CreateBackend(DWORD note_handle, const char* item_name, int replace);
  // Writes the blank rich-text item (96 bytes) in place of the item: 0, or
  // the status of the allocation or the append (263 when the block cannot
  // be locked).
  WORD CreateBlankRichTextItem();
  // Destroys the default chunk and connects again to the item (written
  // blank when absent), with a new default chunk "Everything".
  void ReconnectBackendInternal();
  // Open the database and note themselves (closed when the item goes) and
  // connect to the item, written blank with replace (Create) or when absent
  // and create is set (Connect). No default chunk is defined. 1028 without
  // a universal id; 257 for an own error code (path or item name empty or
  // longer than 256 characters: 20012); the key text is 32 characters (a
  // universal id), at most 16 (a note id, "N" and one more character
  // skipped) or 18 beginning with "N" (a 16-digit note id); any other key,
  // or one that is not hexadecimal or does not fit 32 bits, gives 546;
  // else the status of opening.
  WORD Create(const char* server, const char* database_path, const UNID* unid,
              const char* item_name, int replace, const char* reserved);
  WORD Create(const char* server, const char* database_path, NOTEID note_id,
              const char* item_name, int replace, const char* reserved);
  WORD Create(const char* server, const char* database_path, const char* key,
              const char* item_name, int replace);
  WORD Connect(const char* server, const char* database_path, const UNID* unid,
               const char* item_name, int create, const char* reserved);
  WORD Connect(const char* server, const char* database_path, NOTEID note_id,
               const char* item_name, int create, const char* reserved);
  WORD Connect(const char* server, const char* database_path, const char* key,
               const char* item_name, int create, const char* reserved);
  // Check their arguments as Create does and open the note by universal id
  // or note id from the server and path the item already holds; nothing is
  // copied. 257 for an own error code, 1028 or 546 as above, else 0.
  WORD CopyItem(const char* server, const char* database_path, const UNID* unid,
                const char* item_name, int reserved);
  WORD CopyItem(const char* server, const char* database_path, NOTEID note_id,
                const char* item_name, int reserved);
  WORD CopyItem(const char* server, const char* database_path, const char* key,
                const char* item_name, int reserved);
  // Copies this item's records into the item name of the note (another
  // note, or this one) and stores them there, replacing an item of that
  // name only with replace: 0 and nothing copied when it exists and replace
  // is 0. The destination is left as it was when the copy fails. A copy
  // into this item's own note saves the note when AutoSave is on. 1028 for
  // a missing note or name; else the status of the copy (or of the save).
  WORD CopyBackend(DWORD note_handle, const char* item_name, int replace);
  // Copies the records of the note's item into this item (replacing its
  // records; the destination is left as it was when the copy fails). 1028
  // for a missing note or name, 257 when that item cannot be connected;
  // else the status of the copy.
  WORD CopyFromBackend(DWORD note_handle, const char* item_name, int reserved);
  // A new chunk on this connected item; null when the item is not connected
  // or the definition does not parse.
  VexilRTChunk* DefineChunk(const char* definition);

  // ---- Writing back ------------------------------------------------------
  // Writes loaded records back as the item (the old item deleted first) and
  // frees them. When the store fails the records stay loaded, waiting, and
  // the status is kept in the item.
  void Commit();
  // Commits records that wait (or, with CacheRecords, loaded records) and
  // updates the note: the status of the update, or of the store when it
  // failed again (the note is then not updated). A design body runs the
  // design-note update first and refreshes the design collection after.
  WORD Save();
  // The same after setting the emitter's process-wide lenient flag
  // (RelaxStructureChecks) to value; the flag keeps it.
  WORD Save(int relax_structure_checks);
  // The disconnect steps: unconnected, texts, records and chain freed,
  // handles closed when the item opened them, the default chunk detached
  // and every other chunk on the item destroyed.
  void CleanupTraces();
  // Deletes the note's stored-form items (mail fields kept).
  WORD UnstoreForm(const char* options);
  // Always "html".
  const char* SuggestOutputFormat(const char* reserved1, const char* reserved2,
                                  const char* reserved3);
  // 0 rich text, 3 MIME; 0 without a state record.
  WORD GetContainerType();

  // ---- MIME messages -----------------------------------------------------
  // The note seen through this item written as one MIME message. The
  // outcome is the item's status word and own error code (20014 with the
  // failing status; own code 546 alone when the output file cannot be
  // opened); a message that needs a part this build does not write yet ends
  // with ERR_QV_NOT_IMPLEMENTED and a log line naming the missing stage.
  // The caller's texts are never written to. Lengths 0 mean: measure.
  //
  // Into the note as MIME parts (or, with output_file, as text into that
  // open stream, which stays open).
  void ConvertToMIME(const char* target_name, const char* main_part_header,
                     const char* text_part_header, const char* body_kind,
                     const char* mime_options, WORD mime_options_length,
                     const char* render_options, WORD render_options_length,
                     QueryLinkDataCallback query_link_data);
  void ConvertToMIME(const char* target_name, const char* main_part_header,
                     const char* text_part_header, const char* body_kind,
                     const char* mime_options, WORD mime_options_length,
                     const char* render_options, WORD render_options_length,
                     QueryLinkDataCallback query_link_data, WORD link_part_count,
                     FILE* output_file);
  // To the file target_name (empty: "export.mht"; "<stdout>." at its start:
  // standard output).
  void ExportToMIME(const char* target_name, const char* main_part_header,
                    const char* text_part_header, const char* body_kind,
                    const char* mime_options, WORD mime_options_length,
                    const char* render_options, WORD render_options_length,
                    QueryLinkDataCallback query_link_data);
  // Into the caller's buffer (output_length in: its capacity; out: the bytes
  // it holds at the end), handed to act_on_text whenever it must be emptied,
  // or into output_file. Nothing happens without (buffer and length) or a
  // stream. part_number 0 is the whole message.
  void GenerateMIMEForRTItem(int part_number, const char* main_part_header,
                             const char* text_part_header, const char* body_kind,
                             const char* mime_options, WORD mime_options_length,
                             const char* render_options, WORD render_options_length,
                             char* output_buffer, DWORD* output_length,
                             ActOnTextCallback act_on_text,
                             QueryLinkDataCallback query_link_data, FILE* output_file,
                             WORD* attachment_count, WORD* result_word);
  // Buffer only; the pieces go to the collection's callback, installed in
  // its slot. Without callback and collection every piece is appended to
  // the session's "ActOnText" cached stream (emptied first for part 0).
  void GenerateMIMEForRTItem(int part_number, const char* main_part_header,
                             const char* text_part_header, const char* body_kind,
                             const char* mime_options, WORD mime_options_length,
                             const char* render_options, WORD render_options_length,
                             char* output_buffer, DWORD* output_length,
                             VexilCollection* collection,
                             CollectionActOnTextCallback act_on_text,
                             QueryLinkDataCallback query_link_data, FILE* output_file,
                             WORD* attachment_count, WORD* result_word);
  void GenerateMIMEForRTItem(int part_number, const char* main_part_header,
                             const char* text_part_header, const char* body_kind,
                             const char* mime_options, WORD mime_options_length,
                             const char* render_options, WORD render_options_length,
                             char* output_buffer, DWORD* output_length,
                             ActOnTextCallback act_on_text,
                             QueryLinkDataCallback query_link_data, WORD* attachment_count,
                             WORD* result_word);
  // The worker: every argument of the forms above. convert_first 1 renders
  // the item's rich text into the main part; to_file selects the file
  // target; a buffer selects the memory target. act_on_text is the chunk's
  // callback; a collection hands pieces to its own slot.
  void SaveAsMimeInternal(const char* target_name, const char* main_part_header,
                          const char* text_part_header, const char* body_kind,
                          const char* mime_options, WORD mime_options_length,
                          const char* render_options, WORD render_options_length,
                          char* output_buffer, DWORD* output_length, int convert_first,
                          int to_file, VexilCollection* collection, ActOnTextCallback act_on_text,
                          QueryLinkDataCallback query_link_data,
                          const ORIGINATORID* originator_id, WORD document_index);
  void SaveAsMimeInternal(const char* target_name, const char* main_part_header,
                          const char* text_part_header, const char* body_kind,
                          const char* mime_options, WORD mime_options_length,
                          const char* render_options, WORD render_options_length,
                          char* output_buffer, DWORD* output_length, int convert_first,
                          int to_file, VexilCollection* collection, ActOnTextCallback act_on_text,
                          QueryLinkDataCallback query_link_data,
                          const ORIGINATORID* originator_id, WORD document_index,
                          WORD* attachment_count, WORD* result_word);
  void SaveAsMimeInternal(const char* target_name, const char* main_part_header,
                          const char* text_part_header, const char* body_kind,
                          const char* mime_options, WORD mime_options_length,
                          const char* render_options, WORD render_options_length,
                          char* output_buffer, DWORD* output_length, int convert_first,
                          int to_file, VexilCollection* collection, ActOnTextCallback act_on_text,
                          QueryLinkDataCallback query_link_data,
                          const ORIGINATORID* originator_id, WORD document_index,
                          WORD link_part_count, FILE* output_file, WORD* attachment_count,
                          WORD* result_word);

  // ---- HTML pages -----------------------------------------------------------
  // The item rendered as one HTML page ("HTML", "XHTML", ... as generation)
  // into one target, chosen by to_file, buffer and stream:
  //  - file: to_file non-zero, or a stream given. The stream when given
  //    (flushed, left open); else the file target_name (empty: "export.htm";
  //    "<stdout>." at its start in any case: standard output), opened "w",
  //    flushed and closed. A file that cannot be opened raises "ORSAN:
  //    Export to HTML filename '%s' invalid", own error code 546.
  //  - memory: a buffer of at least kHtmlCallerBufferSize bytes; the page
  //    starts at its ninth byte and goes piece by piece to act_on_text;
  //    what is left at the end stays there, ended by a NUL.
  //  - item: no buffer, no stream. The page becomes the item target_name of
  //    the output note (the note of EvalHandle= or the item's own): a new
  //    rich-text item of text lines (CreateRTItem= not "No"), one rich-text
  //    value of text records (CreateRTItem=No; PassthruHTML= other than "No"
  //    wraps them in HTML begin and end records), or summary TEXT items, one
  //    per piece (ConvertToHTMLText). An existing target item stays unless
  //    Overwrite=Yes (260). An export never changes the note.
  // A body stored as MIME is exported as the same kind of page from its HTML
  // (else plain) part with the memo header. The outcome is the item's status
  // and own error code (20014 with 546 for no target name, 263 for records
  // that cannot be loaded, 260, or a platform status); on success both stay
  // as they were. *result_word (may be null) becomes 0 when the writer
  // completes. With both count results given they receive the item's
  // graphics and file hotspots, else stay 0. Options of the writer:
  // EvalHandle=, Overwrite=, CreateRTItem=, PassthruHTML=, MarkDelimitedHTML=,
  // BasePathname=, IncludeAsField=; every other key is the renderer's.
  void SaveAsHTMLInternal(const char* target_name, const char* generation, const char* options,
                          WORD options_length, char* buffer, DWORD* result_word, int to_file,
                          VexilCollection* collection, ActOnTextCallback act_on_text,
                          QueryLinkDataCallback query_link_data, const ORIGINATORID* originator_id,
                          WORD document_index, FILE* stream, WORD* attachment_count,
                          WORD* graphic_count);
  // The same without a stream.
  void SaveAsHTMLInternal(const char* target_name, const char* generation, const char* options,
                          WORD options_length, char* buffer, DWORD* result_word, int to_file,
                          VexilCollection* collection, ActOnTextCallback act_on_text,
                          QueryLinkDataCallback query_link_data, const ORIGINATORID* originator_id,
                          WORD document_index, WORD* attachment_count, WORD* graphic_count);
  // The page for a part number (its decimal text is the target name; -1
  // gives "65535"): with a stream into the stream (the file target, never
  // the note); else into the buffer (memory target) when buffer and
  // result_word are both given; otherwise nothing happens. Without
  // act_on_text the pieces go to the session's "ActOnText" stream, emptied
  // first for part 0.
  void GenerateHTMLForRTItem(WORD part_number, const char* generation, const char* options,
                             WORD options_length, char* buffer, DWORD* result_word,
                             ActOnTextCallback act_on_text, QueryLinkDataCallback query_link_data,
                             FILE* stream, WORD* attachment_count, WORD* graphic_count);
  void GenerateHTMLForRTItem(WORD part_number, const char* generation, const char* options,
                             WORD options_length, char* buffer, DWORD* result_word,
                             ActOnTextCallback act_on_text, QueryLinkDataCallback query_link_data,
                             WORD* attachment_count, WORD* graphic_count);
  // ---- iCalendar ---------------------------------------------------------
  // The note as one calendar component (VEVENT, VTODO or VJOURNAL by its
  // form) written to stream with its attachments, pictures and link icons
  // as ATTACH properties. *first (may be null): when set, the calendar
  // header is written first and *first cleared; timezones (may be null)
  // spans the notes of one stream so each zone's VTIMEZONE is written
  // once; end_flag appends "END:VCALENDAR". The generation name, lengths,
  // text and callbacks are not used. The outcome is the item's status and
  // own error code (20014 with 546 when the item has no name; 20014 with
  // the failing status); on success both stay as they were.
  void GenerateICSForRTItem(const char* generation, const char* options, WORD options_length,
                            char* text, DWORD* length, ActOnTextCallback act_on_text,
                            QueryLinkDataCallback query_link_data, FILE* stream, int* first,
                            timezone_ics_info* timezones, int end_flag);
  // As GenerateICSForRTItem; the name test passes with a target name, with
  // to_file set, or when the item has a name.
  void SaveAsICSInternal(const char* target_name, const char* generation, const char* options,
                         WORD options_length, char* text, DWORD* length, int reserved,
                         int to_file, VexilCollection* collection, ActOnTextCallback act_on_text,
                         QueryLinkDataCallback query_link_data, const ORIGINATORID* originator_id,
                         WORD document_index, FILE* stream, int* first,
                         timezone_ics_info* timezones, int end_flag);
  // The file target (target_name, "export.htm" when empty).
  void ExportToHTML(const char* target_name, const char* generation, const char* options,
                    WORD options_length, QueryLinkDataCallback query_link_data);
  // The item target (a rich-text item; CreateRTItem=No: the direct value);
  // reads the engine debug level first.
  void ConvertToHTML(const char* target_name, const char* generation, const char* options,
                     WORD options_length, QueryLinkDataCallback query_link_data);
  // The item target as summary TEXT items named target_name, one per piece.
  void ConvertToHTMLText(const char* target_name, const char* generation, const char* options,
                         WORD options_length, QueryLinkDataCallback query_link_data);
  // The page into a tracked block, then (when not empty) stored in the
  // output note: the TEXT item "HTML" with IncludeAsField=Yes, else a file
  // attachment named target_name.
  void ExportToHTMLAttachment(const char* target_name, const char* generation,
                              const char* options, WORD options_length,
                              QueryLinkDataCallback query_link_data);

  // ---- EPUB 2 book -------------------------------------------------------
  // The item as an EPUB 2 book in the file target_name (empty: export.epub
  // in $TEMP, else $TMP, else /tmp), written only when whole: "mimetype",
  // META-INF/container.xml, stylesheet.css, titlepage.xhtml, the item as
  // the page xhtml/<universal id>.html, every picture and icon the page
  // names at the place its reference resolves to, toc.ncx and content.opf
  // listing them all. Options of the writer: EvalHandle= (the output note
  // handle; 0 when absent), dc:description=, dc:language= ("en"),
  // dc:creator= (the process's user, abbreviated), dc:title= (Title, else
  // Subject, cut at 60 characters, else "Document 1"), BookProducedBy=;
  // every key goes to the page's renderer too. The identifier is a
  // urn:uuid of the note's universal id. The outcome is the item's status
  // and own error code (20014 with the failing status: records that do not
  // load, a page that cannot be rendered or names a file the book cannot
  // carry, an archive that cannot be made or written); no file is left
  // then. The second text is not read.
  void SaveAsEPubInternal(const char* target_name, const char* unused, const char* options,
                          WORD options_length, QueryLinkDataCallback query_link_data);
  void ExportToEPub(const char* target_name, const char* unused, const char* options,
                    WORD options_length, QueryLinkDataCallback query_link_data);
  // The picture of the item's graphic number (counted from 1 in record
  // order) as base64 text (LF lines, a blank before each continuation
  // line) in the session's "ActOnText" stream, emptied first; *length (may
  // be null) its length. An old bitmap gives the GIF the renderer shows for
  // it. 1 when found; 0 for number 0, a number above the graphics, a
  // graphic without picture (logged), an item not connected, or records
  // that do not load (then the item's status with own error code 20014).
  int RetrieveImageForHTML(WORD number, DWORD* length);
  // The icon path file attachments get in HTML and MIME output:
  // "/icons/fileatt.gif". The text is not read.
  const char* AddFileImageToMime(const char* unused);
  // The memo header of the output note (banner with logo, subject, sender,
  // To, Cc and date; detail table of From, To, Cc and Bcc; a rule) as UTF-8
  // HTML at the start of output, which holds capacity bytes: the block is
  // always whole and NUL-terminated (subject and lists are cut on whole
  // characters to fit; nothing is written when even the fixed markup does
  // not fit). head non-zero puts "<head><title>subject</title></head><body>"
  // first. The logo (the Logo item's resource, else "StdNotesLtr25") and
  // "spacer.gif" are saved into the folder of base_path (up to its last "/"
  // or "\"; a path without one is itself the folder; none for an empty
  // path), each only when no file or link of its name is there yet. With a
  // stream the block is written there and its bytes in output set to zero.
  // Returns 0.
  WORD WrapMailFields(const char* base_path, char* output, DWORD capacity, FILE* stream,
                      int head);

  // ---- Link matching -----------------------------------------------------
  // Words of the item's text that match keys taken from a view of another
  // database become links, popups, highlights, inserted or replaced text,
  // or a keyword list. Each document of the view gives keys: the values of
  // key_field (grave accents separate several in one value), or of the
  // formula it holds when it begins with '"', '(' or '@'. With a result
  // formula its value on the key's document is what a match produces (a
  // URL, popup text, text to insert, or the name of a rich-text item of the
  // key document to copy); without one a match links to the key's
  // document. Options: "MinLength=", "MatchText=" (Starts, Ends, Substr),
  // "ReplaceExtra=", "SingleMatch=", "MatchFont=", "Hotspot=",
  // "Separator=", or a formula (its value on the key's document is the
  // options of each match). mode: 2386 link, 2801 append, 2802 highlight,
  // 2803 insert, 2804 keyword list (into the session's message buffer; the
  // item is not changed), 2805 popup, 2806 replace; any other is 2386. The
  // key table is kept in the session (CacheLinkMatching) and reused by the
  // next call of the same arguments in the same hour. 0, 20017 for a
  // missing path, view or key field or a key formula that does not
  // compile, 20014 for a result or option formula that does not compile,
  // else a failing step's status; 0 with the item's status 527 when
  // another run holds the link-matching lock.
  WORD LinkMatching(const char* server, const char* database_path, const char* view_name,
                    const char* key_field, const char* result_formula, const char* options);
  WORD LinkMatching(const char* server, const char* database_path, const char* view_name,
                    const char* key_field, const char* result_formula, const char* options,
                    DWORD mode);

  // ---- Design elements ----------------------------------------------------
  // Connect to the body item of a design element found by name (or alias)
  // in a database the item opens itself (and closes when destroyed): the
  // "$Body" of a form, subform, page or shared field, the "$FrameSet" of a
  // frameset, the "$ImageData" of an image resource, the "$FileData" of a
  // file resource, XPage or custom control. With a copy name (may be null
  // or empty) the item connects to a new in-memory copy of the element
  // under a free name, stored by Save. A body the element lacks is written
  // blank. No default chunk is defined. The result: 0; the lookup's status
  // ("ORSAN: Unable to find design element '%s'." to the error hook); the
  // status of a blank body that cannot be written (IsConnected 0); 257 for
  // a "$Fonts" item that is not rich text. ConnectXPage and
  // ConnectCustomControl add ".xsp" to a name that does not end in it
  // (1028 when that name passes 4,095 bytes).
  WORD ConnectForm(const char* server, const char* database_path, const char* name,
                   const char* copy_name);
  WORD ConnectFormBody(const char* server, const char* database_path, const char* name,
                       const char* copy_name);
  WORD ConnectSubform(const char* server, const char* database_path, const char* name,
                      const char* copy_name);
  WORD ConnectSubformBody(const char* server, const char* database_path, const char* name,
                          const char* copy_name);
  WORD ConnectPage(const char* server, const char* database_path, const char* name,
                   const char* copy_name);
  WORD ConnectPageBody(const char* server, const char* database_path, const char* name,
                       const char* copy_name);
  WORD ConnectSharedField(const char* server, const char* database_path, const char* name,
                          const char* copy_name);
  WORD ConnectFrameSet(const char* server, const char* database_path, const char* name,
                       const char* copy_name);
  WORD ConnectImageResource(const char* server, const char* database_path, const char* name,
                            const char* copy_name);
  WORD ConnectFileResource(const char* server, const char* database_path, const char* name,
                           const char* copy_name);
  WORD ConnectXPage(const char* server, const char* database_path, const char* name,
                    const char* copy_name);
  WORD ConnectCustomControl(const char* server, const char* database_path, const char* name,
                            const char* copy_name);
  // The same with a design-flag pattern ("*" searches shared fields, any
  // other pattern forms) and an item name (20012, own code 20012, for a
  // name that is empty or longer than 256 characters).
  WORD ConnectFormBody(const char* server, const char* database_path, const char* name,
                       const char* copy_name, const char* pattern, const char* item_name);
  // The same in the database the item already holds (handle is not used);
  // the item opens its own handle of that database.
  WORD ConnectFormBodyInDB(DWORD handle, const char* name, const char* copy_name,
                           const char* pattern, const char* item_name);
  // Writes a file's content (at most 64,382 bytes) as this item of the
  // connected note, a file resource's "$FileData": one value of a file
  // header record (with the extension text, may be null) and one file
  // segment per 10,240 bytes; the number item "$FileSize" holds the size.
  // 0; 259 for a file that cannot be read; 263 for a larger file (nothing
  // changed); 1028 without a note or item name or for an extension too
  // long for the value; else the append's status, the old item put back.
  WORD CreateFileResourceRichTextItem(const char* extension, const char* file_path);
  // The same from length bytes of data.
  WORD CreateFileResourceRichTextItemFromBuffer(const char* extension, const char* data,
                                                DWORD length);
  // Copies the design element this item is connected to into the database
  // target_path (on server) with the style sheets of this database's theme
  // ("$DBTheme" of the icon note, its theme's "$CSSFILES"); an image
  // resource of the same name in the target is replaced, a style sheet of
  // the same name overwritten, a missing one copied. Each step is logged
  // ("CwD: ..."). 0 or the last step's status; 257 when the item is no
  // design body or there is no target path; 1283 for the same database or
  // a replica of it (nothing copied); the open's status for a target that
  // cannot be opened. An XPage or custom control (its "$FileData" an XSP)
  // is refused with ERR_QV_NOT_IMPLEMENTED before anything is copied.
  WORD CopyWithDependencies(const char* server, const char* target_path, const char* name,
                            const char* properties);
  // Reports, through the error hook only, which style sheets of this
  // database's theme exist. 0 or the last status; the icon note's lookup
  // status when there is none; ERR_QV_NOT_IMPLEMENTED for an XSP.
  WORD FindDependencies(const char* properties);
  // Sets up the web alternate editor on the connected form: the
  // "$HTMLCode" events that call doLoadAlternateEditor() and doSubmit(),
  // and the "$HTMLHeadTag" formula that loads the editor on the field
  // (length bytes of field_name; 0: its whole length) with the toolbar set
  // (null or empty: "TormelquisteDefault"). A field name of anything but
  // letters, digits, "_" and "$", or a toolbar set of anything but letters,
  // digits, "_" and "-", gives 20017 (own code 20017, a message) and writes
  // nothing. A formula that does not compile: 0 with own code 20017.
  // Else 0, or the status of an item that could not be written.
  WORD SetupAlternateEditor(const char* reserved, const char* field_name, WORD length,
                            const char* toolbar_set);
  // The item written to file_path (chunk/item_queries.cpp): a "$FileData"
  // item as the file it holds; otherwise as a CD file through the export
  // filter named by filter_name (else by the path's extension), the CD file
  // made exclusively in the engine's temporary directory under the file
  // part of the ImportExportFile property and removed afterwards; with no
  // filter, a filter name or path ending ".cd" gets the CD file itself.
  // 0, the failing step's status or own code, or 1028 with a log line when
  // neither a filter nor a ".cd" name applies (nothing is written).
  WORD Export(const char* file_path, const char* filter_name);
  // Inserts the bodies of the form's subform references in their place and
  // removes the references, computed names evaluated on evaluation_note;
  // doclinks repaired first. The records are not committed. Always 0.
  WORD FlattenForm(DWORD evaluation_note);
  // The names of the note's rich-text items (and MIME items with
  // include_mime; names beginning "$" only with include_dollar), joined by
  // ",", each once when stored in consecutive items. buffer holds 4,096
  // bytes; the list stops once it holds more than 3,964. 551 when not
  // connected, 20017 without a buffer, else 0.
  WORD GetRTFields(char* buffer, int include_mime, int include_dollar);
  // The note's form name (at most 63 bytes; buffer holds 64); without a
  // "Form" item the database's default form and *default_flag (may be null)
  // 1. 551 when not connected, 20017 without a buffer, else 0 or the
  // default-form look-up's status.
  WORD GetFormName(char* buffer, int* default_flag);

  // ---- Record forms and fonts ---------------------------------------------
  // The host form of the stored record at record; *length in: its stored
  // length, out: its host length. Null when length is null, the item has no
  // state record, the record is longer than 64,382 bytes or shorter than its
  // fixed part, or the work block cannot be had.
  char* ConvertFromCanonicalData(char* record, unsigned short signature, unsigned long* length);
  // The stored form of the host record at record (which is not changed);
  // *length in: host length, out: stored length. Null as above.
  char* ConvertToCanonicalData(char* record, unsigned short signature, unsigned long* length);
  // Host size of the signature's fixed part; length itself when unknown.
  unsigned short NonCanonicalLength(unsigned short signature, unsigned short length);
  // Stored size of the signature's fixed part; length itself when unknown.
  unsigned short CanonicalLength(unsigned short signature, unsigned short length);

  // Font table: eight fixed faces and the faces of the note's $Fonts.
  // (Re)loads the table from the connected note's $Fonts.
  unsigned short InitialFontTable();
  // Loads the table from a font-table record in stored form (null: the
  // fixed faces only). Always 0.
  unsigned short RecordFontFaces(char* record);
  // All face names, separated by ","; 1.
  int ListFontFaces(char* output);
  // The table as an RTF font table; symbol_font (may be null) receives the
  // RTF font number of Wingdings. 1.
  int ListFontFacesAsRTF(char* output, unsigned short* symbol_font);
  // 1 and the name of the first face with the id (at most 32 bytes), or 0.
  int FindFaceByID(unsigned char face_id, char* output);
  // The face id of a face name, adding the face to $Fonts when missing
  // (0 on failure; generic CSS families map to the fixed faces).
  unsigned char DefineFont(const char* name);
  unsigned char AddToFontTable(const char* name, unsigned char family);
  // Merges another note's (or a CD file's) font table into this note's
  // $Fonts and fills the session's face-id remap.
  unsigned short MergeFontTables(unsigned long source_note);
  unsigned short MergeWithCDFONTTABLE(char* record, unsigned short signature,
                                      unsigned long length);
  // Style mappings: the renderer's memory of font ids made into styles.
  void CreateInternalStyleMapping(const char* style_name, const char* face_name,
                                  unsigned long font_id);
  StyleMapping_Info* GetStyleMappingByFontID(unsigned long font_id, int internal);
  void ClearStyleMappings(int internal);
  void ClearStyleMappings();

  // Print header and footer: the note's $Header and $Footer, one header
  // record each (a face name, a font id and a line of text). SetHeader and
  // SetFooter read the font from a font spec (default "Plain Black", at most
  // 30 characters) and a face name (default "Default Sans Serif", at most 30
  // characters) with this item's font table; ResetHeaderFooter takes a ready
  // font id (header non-zero: $Header, else $Footer). The old item stays
  // until the new one is stored, so a failed store leaves it in place. 0,
  // 257 for a spec, face name or text too long, 263 without memory, else
  // the status of storing the item.
  unsigned short SetHeader(const char* text, const char* font_spec, const char* face_name);
  unsigned short SetFooter(const char* text, const char* font_spec, const char* face_name);
  unsigned short ResetHeaderFooter(int header, const char* text, unsigned long font_id,
                                   const char* face_name);

  // The check string of the item's stored values (RichTextCRC over the
  // connected note and the item's name): total_width digits of their
  // length, then two sums of sum_width digits each; text holds
  // total_width + 2 x sum_width + 1 bytes. An item that is not connected
  // gives an empty text and 0; else 0 or the status of finding the item.
  unsigned short CalculateRTItemCRC(char* text, unsigned short total_width,
                                    unsigned short sum_width);

  // Exported methods that have no operation in this system: they read none
  // of their arguments and answer 0, or null where the answer is a text
  // (session/no_operation_methods.cpp).
  char* AppendFieldsWithJSON(const char* first, const char* second, const char* third,
                             const char* fourth);
  WORD ConvertFromHTML(const char* first, const char* second, DWORD third, const char* fourth,
                       const char* fifth, WORD sixth);
  char* JSONScript(const char* first, int second, const char* third, const char* fourth);
  char* JSONScript(const char* first, int second, const char* third);
  WORD RemoveFileImageFromMime(const char* first);
  WORD ReplaceTextInFileResource(const char* first, const char* second);

  // Paragraph-style strings ("LEFTMARGIN=1.5 Justify=center +KEEP_WITH_NEXT
  // BULLET"): first is read into definitions[0] and given[0], second (null
  // or empty: none) into definitions[1] and given[1]. Each definition's
  // flags and flags2 words are cleared first, its other fields kept unless
  // named. The six flag words (add and remove for flags, flags2, flags3;
  // any may be null) are added to; list_add, list_remove and given (two
  // each) are cleared first; the four shifts (left offset, right offset in
  // twips, left and right percent; any may be null) come from first alone.
  // 1028 when first, definitions, the list words or given are null, else 0.
  unsigned short ParseParagraphString(const char* first, const char* second,
                                      CDPABDEFEXT* definitions, WORD* flags_add,
                                      WORD* flags_remove, WORD* flags2_add, WORD* flags2_remove,
                                      WORD* flags3_add, WORD* flags3_remove, DWORD* list_add,
                                      DWORD* list_remove, std::int32_t* shift_left_offset,
                                      std::int32_t* shift_right_offset,
                                      std::int32_t* shift_left_percent,
                                      std::int32_t* shift_right_percent, DWORD (*given)[21]);

  // Fields, in order. Texts marked owned are tracked buffers of the session;
  // the six style strings and ImportExportFile point either at a built-in
  // text (never freed) or at an owned copy.
  LSXLsiSession* session = nullptr;
  VexilRTItem* nextItem = nullptr;  // next of the session's live-item list
  VexilRTChunk* defaultChunk = nullptr;
  char* server = nullptr;        // owned; empty for a caller's note
  char* databasePath = nullptr;  // owned
  char* itemName = nullptr;      // owned
  DWORD databaseHandle = 0;
  NOTEID noteId = 0;
  DWORD noteHandle = 0;
  DWORD evaluationNoteHandle = 0;
  const char* actionHotspotFont = nullptr;
  short autoDecrypt = 1;
  WORD autoMergeText = 0;
  short autoSave = 0;
  WORD cacheRecords = 0;
  short cacheLinkMatching = 1;
  short importNativeImages = 1;
  const char* urlFont = nullptr;
  const char* hyperlinkFont = nullptr;
  const char* highlightFont = nullptr;
  const char* permanentPenFont = nullptr;
  const char* popUpFont = nullptr;
  short permanentPen = 0;
  const char* importExportFile = nullptr;
  short suppressMessages = 1;
  BYTE defaultFont[4] = {};       // point size, colour, attributes, face id
  WORD defaultTableWidth = 0;     // twips
  short isConnected = 0;
  short modified = 0;
  STATUS status = 0;
  short ownErrorCode = 0;
  BYTE decryptionKey[kDecryptionKeySize] = {};
  RTItemState* state = nullptr;

 private:
  // No operation either; answers 0.
  WORD MapFontTable(const char* first, WORD second, DWORD third, void* fourth);
};

}  // namespace qv
