// VexilCollection: an ordered set of documents drawn from up to 14 databases,
// with the state that selection, titling, sorting and the exporters share.
//
// A collection belongs to one session and uses its message buffer and
// scratch texts. It does not register itself: a host adds it with
// LSXLsiSession::AddToCOLLList; its destructor takes it off that list again.
// The class is exported whole: a host may read and write the public fields,
// which the callbacks' answer fields rely on. Used by one thread at a time.
#pragma once
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "LSXLsiSession.h"

namespace qv {

class VexilRTItem;
class VexilCollection;

// One document of a collection, and one entry of a $Links item: the replica
// id of its database, the universal id of a view (zero when none) and the
// universal id of the note. 40 bytes.
struct doclink_info {
  TIMEDATE replicaId;
  UNID viewUnid;
  UNID noteUnid;
};
static_assert(sizeof(doclink_info) == 40, "a link entry is 40 bytes");

// Document-node flags.
constexpr WORD kDocNodePlain = 0x0001;  // the node stands for one document
constexpr WORD kDocNodeView = 0x0002;   // the node reads its documents from a view
constexpr WORD kDocNodeTitled = 0x0010;

// Slot arrays hold one entry more than can be used: slots are numbered from
// 1 (0 = none), and at most 14 databases are registered.
constexpr int kCollectionSlotArray = 15;
constexpr WORD kCollectionMaxSlots = 14;
constexpr DWORD kCollectionUnlimited = 0xFFFFFFFFu;
// A title or category value: at most 62 characters after conversion, in 64
// bytes.
constexpr int kCollectionTextSize = 64;

// One document node of a collection (owned by the collection).
struct vexil_collection {
  void* data = nullptr;  // the node's title (0x10) or its view reader (2)
  WORD flags = 0;
  doclink_info link;
  DWORD entryCount = 0;
  WORD level = 0;
  vexil_collection* next = nullptr;
  VexilCollection* owner = nullptr;
};

struct CollectionCategory;

// A document's display title and its place in the category list.
struct CollectionTitle {
  char text[kCollectionTextSize] = {};
  CollectionCategory* category = nullptr;
  vexil_collection* nextInCategory = nullptr;  // next document of the same category
  vexil_collection* linkedFrom = nullptr;      // the node whose $Links named this one
};

// A pair of category values and its documents (chained through their titles).
struct CollectionCategory {
  char category1[kCollectionTextSize] = {};
  char category2[kCollectionTextSize] = {};
  vexil_collection* firstDoc = nullptr;
  vexil_collection* lastDoc = nullptr;
  CollectionCategory* next = nullptr;
};

// A form opened for rendering the documents of one database slot.
struct FormCacheEntry {
  char* formName = nullptr;  // owned copy
  NOTEID noteId = 0;         // 0: not found
  char background[8] = {};   // "#rrggbb"
  NOTEHANDLE note = 0;       // 0: not open
  FormCacheEntry* next = nullptr;
};

// Host callbacks, held in the collection's public fields.
// Generated output handed to the host piece by piece; the text is the
// host's to read during the call only. The result is not used.
using CollectionActOnTextCallback = WORD (*)(VexilCollection* collection, const char* text,
                                             WORD length);
// A document about to be rendered by an export, with its connected item.
using CollectionActOnResultCallback = void (*)(VexilCollection* collection, VexilRTItem* item);
// A link about to be written (kind 0 a doclink, 2 a URL): the href and its
// length (0 for none), the replica id read from it, the view and note
// universal ids, three further texts with their lengths. The host answers
// in linkAnswerCode and answerText1..3.
using CollectionQueryLinkDataCallback = WORD (*)(VexilCollection* collection, WORD kind,
                                                 const char* href, WORD href_length,
                                                 const TIMEDATE* replica_id,
                                                 const UNID* view_unid, const UNID* note_unid,
                                                 const char* text1, WORD length1,
                                                 const char* text2, WORD length2,
                                                 const char* text3, WORD length3);
// An image or attached file about to be written as a file of its own: a
// display text, the planned file name and a third text. The host answers in
// answerText1 (the file name) and answerText2 (the third text).
using CollectionQueryExportNamesCallback = void (*)(VexilCollection* collection,
                                                    const char* text, const char* file_name,
                                                    const char* third);

struct CollectionIndex;

class VexilCollection {
 public:
  explicit VexilCollection(LSXLsiSession* session);
  // Frees the slots' names and form caches, the categories and the document
  // nodes, closes every open database and takes the collection off its
  // session's list.
  ~VexilCollection();
  VexilCollection(const VexilCollection&) = delete;
  VexilCollection& operator=(const VexilCollection&) = delete;

  // Frees a node's title or view reader and clears its flags and count;
  // bit 0 of flags frees the node itself as well.
  static void FreeCollectionNode(vexil_collection* node, WORD flags);

  void SetActOnText(CollectionActOnTextCallback callback);

  // The five number properties (Count, EntriesProcessed, MaxDocs, MaxToAdd,
  // SkipInitial; names without regard to case). Set returns 0, 0 for an
  // unknown name (nothing changes), 6411 for a read-only one (with a
  // message), or kStatusBadArgument for a value that is not a number within
  // the 32-bit range (-1 stands for unlimited); Get gives 0 for an unknown
  // name.
  WORD SetPropertyNumber(const char* name, double value);
  double GetPropertyNumber(const char* name);

  // The first document node with this note universal id, or null.
  vexil_collection* ExistsInCollection(const UNID* unid);

  // Database slots. Make: 1 when a slot with the replica id exists or was
  // registered now (it becomes currentSlot), 0 when 14 are in use.
  int MakeDatabaseAvailable(const TIMEDATE* replica_id);
  // 1 when a slot with the replica id exists (it becomes currentSlot; with
  // open set a closed slot is opened, by path or else by replica id in the
  // data directory, and stays closed when that fails); else 0 and
  // currentSlot 0.
  int GetAvailableDatabase(const TIMEDATE* replica_id, int open);
  void OpenAllDatabases();
  // Closes every handle and form cache; names and replica ids stay.
  void CloseAllDatabases();
  // In another thread: every open slot gets a handle of its own for the
  // calling thread (the earlier ones set aside), and afterwards gets its
  // earlier handle back.
  void ReopenAllDatabasesInThread();
  void CloseAllDatabasesInThread();

  // The host callbacks, each raised only when set.
  void RaiseActOnText(const char* text, WORD length);
  void RaiseActOnResult(VexilRTItem* item);
  void RaiseQueryExportNames(const char* text, const char* file_name, const char* third);
  // The replica id is read from href: 16 hexadecimal digits, 8 digits ":"
  // 8 digits, or "__" and 16 digits at its start; any other href gives zero.
  // The view and note universal ids are read from their texts (empty or
  // "*NONE*" give zero). The first two arguments are not used.
  void RaiseQueryLinkData(const char* reserved, WORD reserved2, WORD kind, const char* href,
                          const char* view_unid, const char* note_unid, const char* text1,
                          const char* text2, const char* text3);
  // The built-in ActOnText handler: appends the text to the session's cached
  // stream "ActOnText". Returns 0.
  static WORD CopyActOnTextToCache(VexilCollection* collection, const char* text, WORD length);

  // Adding documents. A document is never added twice.
  // By universal id (32 characters) or note id ("NT0000010A" or hex).
  int AddDoc(const char* server, const char* path, const char* id);
  // An open note of the host's; the database stays the host's.
  int AddDocBackend(NOTEHANDLE note);
  // The notes of an id table of an open database; the count added.
  DWORD AddIDTable(DBHANDLE db, DHANDLE id_table);
  // The documents a selection formula picks ("SELECT @All" when null or
  // empty) in an open database of the caller's: when documents were added
  // and the database's slot had no handle, the slot takes the caller's
  // handle over (the collection closes it). The count added.
  DWORD AddByFormulaInternal(DBHANDLE db, const char* formula, const char* options);
  DWORD AddByFormula(const char* server, const char* path, const char* formula,
                     const char* options);
  // The documents a full-text query finds.
  DWORD AddByFTSearch(const char* server, const char* path, const char* query,
                      const char* options);
  // The documents of a view or folder (by name, alias, universal id or the
  // English name of a mail folder) in view order, each response with its
  // level: all of them, those under a key, or with key "ID:NT<note id>" a
  // thread. A view "FT:<query>" is a full-text query. Options: MaxToAdd=,
  // SkipInitial= (both kept for later calls), MaxToInclude=,
  // ReportInterval=, LateBinding=Yes (one node that reads the view as it is
  // walked) and RestrictToForm=.
  DWORD AddByView(const char* server, const char* path, const char* view, const char* key,
                  const char* options);
  // The documents named by the $Links items of the collected documents,
  // followed from the added ones too, within MaxDocs and MaxToAdd.
  DWORD AddLinked(const char* options, const char* reserved);

  // Titles and two levels of category from item names or formulas (a text
  // holding a double quote, an at sign or an opening parenthesis is a
  // formula); null arguments take Title=, Category1=, Category2= of the
  // options. 0, 1028 for an empty collection, 257 with a lazy view node, or
  // a formula's status.
  WORD SetTitleAndCats(const char* title, const char* category1, const char* category2,
                       const char* options);
  // SetTitleAndCats, then the sort (Sort=, TitleSort=, Cat1Sort=,
  // Cat2Sort=): 1, or 0 when the titles failed.
  int SortCollection(const char* title, const char* category1, const char* category2,
                     const char* options);

  // Data exports: the documents as XML (plain or RSS 2.0), JSON or CSV,
  // to a file (with an export log), into a buffer of at least 65,406 bytes,
  // or to the ActOnText event. kind: 1 CSV, 2 JSON, 16 XML (4 and 8 render
  // rich text as plain text or HTML). The outcome is in status and
  // errorCode; single_unid names one document (null: all of them).
  void SaveAsIterInternal(const char* path, const char* render, const char* item_list,
                          const char* linked_item_list, WORD kind, const char* options,
                          WORD options_length, char* out_buffer, int to_file,
                          const UNID* single_unid, CollectionQueryLinkDataCallback query_link_data,
                          CollectionActOnTextCallback act_on_text);
  void SaveAsIterInternal(const char* path, const char* render, const char* item_list,
                          const char* linked_item_list, WORD kind, const char* options,
                          WORD options_length, char* out_buffer, int to_file,
                          CollectionQueryLinkDataCallback query_link_data,
                          CollectionActOnTextCallback act_on_text);
  // Into the caller's buffer; the second form returns a new 65,406-byte
  // buffer from the heap (the caller's to free; null when none could be had).
  void GenerateXML(const char* render, const char* item_list, const char* linked_item_list,
                   const char* options, WORD options_length, char* out_buffer,
                   CollectionQueryLinkDataCallback query_link_data,
                   CollectionActOnTextCallback act_on_text);
  char* GenerateXML(const char* item_list, const char* options, WORD options_length,
                    const char* linked_item_list);
  void GenerateJSON(const char* render, const char* item_list, const char* linked_item_list,
                    const char* options, WORD options_length, char* out_buffer,
                    CollectionQueryLinkDataCallback query_link_data,
                    CollectionActOnTextCallback act_on_text);
  char* GenerateJSON(const char* item_list, const char* options, WORD options_length,
                     const char* linked_item_list);
  void GenerateCSV(const char* render, const char* item_list, const char* linked_item_list,
                   const char* options, WORD options_length, char* out_buffer,
                   CollectionQueryLinkDataCallback query_link_data,
                   CollectionActOnTextCallback act_on_text);
  char* GenerateCSV(const char* item_list, const char* options, WORD options_length,
                    const char* linked_item_list);
  // To a file: 1 when the status word is 0 afterwards. A path whose
  // extension belongs to another format is refused (status 1028, own code
  // 20017).
  int ExportToXML(const char* path, const char* render, const char* item_list,
                  const char* linked_item_list, const char* options, WORD options_length,
                  CollectionQueryLinkDataCallback query_link_data);
  int ExportToXML(const char* path, const char* item_list, const char* options,
                  WORD options_length, const char* linked_item_list);
  int ExportToJSON(const char* path, const char* render, const char* item_list,
                   const char* linked_item_list, const char* options, WORD options_length,
                   CollectionQueryLinkDataCallback query_link_data);
  int ExportToJSON(const char* path, const char* item_list, const char* options,
                   WORD options_length, const char* linked_item_list);
  int ExportToCSV(const char* path, const char* render, const char* item_list,
                  const char* linked_item_list, const char* options, WORD options_length,
                  CollectionQueryLinkDataCallback query_link_data);
  int ExportToCSV(const char* path, const char* item_list, const char* options,
                  const char* linked_item_list);

  // Single-file archives: the documents as one HTML page, web archive (MHT,
  // kind 1) or mail archive (EML, kind 2), or one such output per document
  // (Capsule=), with a table of contents in front (IncludeTOC=). The
  // outcome is in status and errorCode, both cleared when an export starts.
  // The caller's option texts are not changed.
  void SaveAsMIMEInternal(const char* path, WORD kind, const char* content_type,
                          const char* generation, const char* mime_options,
                          WORD mime_options_length, const char* options, WORD options_length,
                          char* buffer, unsigned long* length, int to_file,
                          CollectionActOnTextCallback act_on_text,
                          CollectionQueryLinkDataCallback query_link_data, VexilRTItem* header,
                          VexilRTItem* footer);
  void SaveAsMIMEInternal(const char* path, WORD kind, const char* content_type,
                          const char* generation, const char* mime_options,
                          WORD mime_options_length, const char* options, WORD options_length,
                          char* buffer, unsigned long* length, int to_file,
                          CollectionQueryLinkDataCallback query_link_data, VexilRTItem* header,
                          VexilRTItem* footer);
  void GenerateWebArchive(const char* content_type, const char* generation,
                          const char* mime_options, WORD mime_options_length, const char* options,
                          WORD options_length, char* buffer, unsigned long* length,
                          CollectionQueryLinkDataCallback query_link_data,
                          CollectionActOnTextCallback act_on_text, VexilRTItem* header,
                          VexilRTItem* footer);
  // The file wrappers: 1 when the status word is 0 afterwards. A path whose
  // extension belongs to another kind of file is refused (1028, 20017).
  int ExportToWebArchive(const char* path, const char* content_type, const char* generation,
                         const char* mime_options, WORD mime_options_length, const char* options,
                         WORD options_length, CollectionQueryLinkDataCallback query_link_data,
                         VexilRTItem* header, VexilRTItem* footer);
  int ExportToWebArchiveAttachment(const char* path, const char* content_type,
                                   const char* generation, const char* mime_options,
                                   WORD mime_options_length, const char* options,
                                   WORD options_length,
                                   CollectionQueryLinkDataCallback query_link_data,
                                   VexilRTItem* header, VexilRTItem* footer);
  int ExportToMailArchive(const char* path, const char* content_type, const char* generation,
                          const char* mime_options, WORD mime_options_length, const char* options,
                          WORD options_length, CollectionQueryLinkDataCallback query_link_data,
                          VexilRTItem* header, VexilRTItem* footer);
  void GenerateHTML(const char* generation, const char* options, WORD options_length,
                    char* buffer, unsigned long* length,
                    CollectionQueryLinkDataCallback query_link_data,
                    CollectionActOnTextCallback act_on_text, VexilRTItem* header,
                    VexilRTItem* footer);
  void GenerateHTML(const char* generation, const char* options, WORD options_length,
                    char* buffer, unsigned long* length,
                    CollectionQueryLinkDataCallback query_link_data, VexilRTItem* header,
                    VexilRTItem* footer);
  int ExportToHTML(const char* path, const char* generation, const char* options,
                   WORD options_length, CollectionQueryLinkDataCallback query_link_data,
                   VexilRTItem* header, VexilRTItem* footer);
  int ExportToHTML(const char* path, const char* generation, const char* options,
                   WORD options_length);
  int ExportToHTMLAttachment(const char* path, const char* generation, const char* options,
                             WORD options_length,
                             CollectionQueryLinkDataCallback query_link_data,
                             VexilRTItem* header, VexilRTItem* footer);

  // The documents as one EPUB 3 book: one XHTML page per document (its
  // "BodyEpub" or "Body", or rendered through its form), front and end
  // pages from the two items (either may be null), the pictures the pages
  // show, a title page, a cover, the navigation and the package document.
  // A path whose extension belongs to another format is refused (1028,
  // 20017); a null or empty path writes export.epub in the temporary folder
  // (TEMP, TMP, then /tmp). A book that cannot be written whole leaves no
  // file, and status and errorCode say why. 1 when status is 0 afterwards.
  int ExportToEPub(const char* file_name, const char* kind, const char* options,
                   WORD options_length, CollectionQueryLinkDataCallback query_link_data,
                   VexilRTItem* front, VexilRTItem* end);
  int ExportToEPub(const char* file_name, const char* options, WORD options_length);
  void SaveAsEPubInternal(const char* file_name, const char* kind, const char* options,
                          WORD options_length, CollectionQueryLinkDataCallback query_link_data,
                          VexilRTItem* front, VexilRTItem* end);

  // The form the exports render a document of the current slot with: the
  // open form note (0 when none is found), its background colour
  // ("#rrggbb", 8 bytes, "#ffffff" by default) and, when the form has a
  // background picture, its note id as text. The lookup name is the form
  // name with the suffix, or renderFormName ("*" standing for the form
  // name, or a universal id); the forms stay open in the slot's cache.
  DWORD RenderFormHandle(const char* form_name, const char* suffix, char* background,
                         char* note_id_text);

  // Documents one at a time, each rendered as the one-document JSON export
  // with the item list and the options (options_length 0: measured): the
  // collection's first document, the document after the one with the
  // universal id (32 hexadecimal digits), or that document itself. A new
  // NUL-terminated text the caller frees with std::free; null for an empty
  // collection, an id that is not 32 hexadecimal digits or not in the
  // collection, the end of the collection, or when no memory was had.
  char* GetFirstDoc(const char* item_list, const char* options, WORD options_length);
  char* GetNextDoc(const char* unid_text, const char* item_list, const char* options, WORD options_length);
  char* GetDocByUNID(const char* unid_text, const char* item_list, const char* options, WORD options_length);

  // The rendering survey: for each document that opens, the element kinds
  // its rich text holds that the rendering improves (the session's
  // RenderingImproved, kinds whose mask letter is "N" left out). Counters
  // are added to, never cleared. The first form adds to counters (1 per
  // document and kind with per_document set, else the counts), to
  // *improved the documents with a counted kind and to *examined the
  // documents opened (each may be null); 1 when *improved is non-zero
  // afterwards. The second reads the mask from Filter= of the options, adds
  // 1 per document and kind to the counters the non-null pointers name
  // (written back only when a document was counted) and returns the
  // documents with a counted kind.
  int RenderingImproved(const char* mask, DWORD counters[kElementKindCount], int per_document,
                        DWORD* improved, DWORD* examined);
  DWORD RenderingImproved(const char* options, DWORD* const counters[kElementKindCount]);

  // Context markers: the texts an export puts into the rich text it
  // renders, one before each document, that tell the renderer and the MIME
  // writer from which note the pictures that follow come. Each returns the
  // marker's text and keeps it as written by this collection.
  // "[<!--$hNote=%ld-->]" of an open note.
  std::string NoteContextMarker(NOTEHANDLE note);
  // "[<!--$hDB=%ld$unid=%s-->" with the note's universal id in 32
  // hexadecimal digits, then the anchor text and "]".
  std::string DatabaseContextMarker(DBHANDLE db, const UNID& unid, std::string_view anchor);
  // True when text (brackets included) is a marker this collection wrote; a
  // text of the same form it did not write is ordinary text.
  bool WroteContextMarker(std::string_view text) const {
    return std::find(contextMarkers.begin(), contextMarkers.end(), text) != contextMarkers.end();
  }

  // Fields, in order.
  WORD status = 0;
  WORD errorCode = 0;
  LSXLsiSession* session = nullptr;
  VexilCollection* next = nullptr;  // next of the session's collection list
  char* serverName[kCollectionSlotArray] = {};    // per slot, owned ("" or null: local)
  char* databasePath[kCollectionSlotArray] = {};  // per slot, owned
  DWORD Count = 0;
  DWORD MaxToAdd = kCollectionUnlimited;
  DWORD SkipInitial = 0;
  DWORD MaxDocs = kCollectionUnlimited;
  DWORD EntriesProcessed = 0;
  WORD currentSlot = 0;
  CollectionCategory* firstCategory = nullptr;
  CollectionCategory* lastCategory = nullptr;
  DBHANDLE databaseHandle[kCollectionSlotArray] = {};
  DBHANDLE savedHandle[kCollectionSlotArray] = {};
  TIMEDATE replicaId[kCollectionSlotArray] = {};
  WORD slotCount = 0;
  FormCacheEntry* formCache[kCollectionSlotArray] = {};
  char* renderFormName = nullptr;
  WORD linkAnswerCode = 0;
  char* answerText1 = nullptr;  // the host's
  char* answerText2 = nullptr;
  char* answerText3 = nullptr;
  vexil_collection* firstDoc = nullptr;
  vexil_collection* lastDoc = nullptr;
  CollectionActOnResultCallback ActOnResult = nullptr;
  CollectionActOnTextCallback ActOnText = nullptr;
  CollectionQueryLinkDataCallback QueryLinkData = nullptr;
  CollectionQueryExportNamesCallback QueryExportNames = nullptr;
  DWORD logErrorCount = 0;
  std::FILE* exportLog = nullptr;
  WORD logLevel = 0;
  std::vector<std::string> contextMarkers;  // written by this collection, in order
  // The universal ids of the plain nodes, kept beside the list so that a
  // lookup does not walk it.
  CollectionIndex* index = nullptr;

  // Appends a plain node for the link (flags, title and count as given);
  // null when memory ran out. Used by the add operations.
  vexil_collection* AppendDocument(const doclink_info& link, WORD flags, CollectionTitle* title);
  // The slot whose replica id this is (1..slotCount), or 0.
  WORD FindSlot(const TIMEDATE* replica_id) const;
};

// Raises the collection's ActOnText event with every non-empty segment of
// the session's cached stream of that name, in order; *raised (may be null)
// becomes 1 when one was raised. Returns 0.
STATUS RaiseCachedActOnText(VexilCollection* collection, const char* stream_name, int* raised);

}  // namespace qv
