// A host program that includes only the public headers: it creates a session,
// an item, a chunk and a collection and calls each public method once,
// checking what a host can see of the results. Exit status 0 when all hold.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "LSXLsiSession.h"
#include "VexilCollection.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"

namespace {

// Raised by Expect and turned into the exit status at the end of main.
int failures = 0;

// Reports a failed check and goes on, so one run shows all the failed checks. A check that guards
// a pointer therefore does not stop the lines after it from using that pointer.
void Expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "host program: %s\n", what);
  ++failures;
}

// A private data directory with an empty NOTES.INI, so the run touches
// nothing of the machine's.
std::string MakeDataDirectory() {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char path[] = "/tmp/qv-host-XXXXXX";
  // The empty string tells main that there is no directory; main reports it and later skips the
  // removal.
  if (mkdtemp(path) == nullptr) return "";
  const std::string dir = path;
  const std::string ini = dir + "/notes.ini";
  if (std::FILE* f = std::fopen(ini.c_str(), "w")) {
    std::fprintf(f, "Directory=%s\n", dir.c_str());
    std::fclose(f);
  }
  // Set before main creates its session, and with overwrite on, so a value inherited from the
  // environment does not win.
  setenv("QV_NOTESINI", ini.c_str(), 1);
  return dir;
}

}  // namespace

// The checks build on one another: objects made early are used, unlisted, listed again and
// destroyed further down, so moving a block can change what a later one sees.
int main() {
  using namespace qv;
  const std::string dir = MakeDataDirectory();
  Expect(!dir.empty(), "no temporary data directory");
  {
    // The inner block ends the session's life before the data directory is removed.
    LSXLsiSession session;
    session.InitializeGlobalVariables();
    Expect(session.version == kEngineVersion, "engine version");

    // Objects and the live lists.
    auto* item = new VexilRTItem(&session);
    auto* chunk = new VexilRTChunk(&session, item);
    auto* collection = new VexilCollection(&session);
    // With a single object of each kind, the head of its list must be that object.
    Expect(session.liveItems == item, "item registered");
    Expect(session.liveChunks == chunk, "chunk registered");
    session.AddToCOLLList(collection);
    Expect(session.liveCollections == collection, "collection registered");
    // Taken off and put back, so the collection is listed when it is deleted below and the check
    // after that shows the destructor unlisting it.
    session.RemoveFromCOLLList(collection);
    session.AddToCOLLList(collection);

    // The collection: without databases every add is refused.
    Expect(collection->GetPropertyNumber("MaxDocs") == 4294967295.0, "unlimited collection");
    Expect(collection->SetPropertyNumber("Count", 1) == 6411, "Count is read-only");
    Expect(collection->AddDoc("", "no-such.nsf", "NT00000102") == 0, "no database to add from");
    // The add must run first: the right-hand side reads the error code that it leaves on the
    // collection.
    Expect(collection->AddDocBackend(0) == 0 && collection->errorCode == 20024, "no note");
    Expect(collection->AddIDTable(0, 0) == 0, "no id table");
    Expect(collection->AddLinked("", nullptr) == 0, "nothing linked");
    Expect(collection->AddByFormulaInternal(0, "SELECT @All", "") == 0, "no database to search");
    Expect(collection->AddByFormula("", "no-such.nsf", "", "MaxToAdd=5") == 0, "no database to search");
    Expect(collection->AddByFTSearch("", "no-such.nsf", "word", "") == 0, "no database to query");
    Expect(collection->AddByView("", "no-such.nsf", "Inbox", "", "LateBinding=Yes") == 0,
           "no database to read a view of");
    Expect(collection->SetTitleAndCats("Subject", nullptr, nullptr, "") == 1028, "no titles");
    // Sorting an empty collection counts as success, while setting titles on it just above gives
    // an error code.
    Expect(collection->SortCollection("Subject", nullptr, nullptr, "") == 0, "nothing to sort");
    UNID none;
    Expect(collection->ExistsInCollection(&none) == nullptr, "nothing collected");
    TIMEDATE replica;
    replica.Innards[0] = 1;
    // The first database registered gets slot 1, which also becomes the current slot; the lookup
    // below must find the same number for the same replica.
    Expect(collection->MakeDatabaseAvailable(&replica) == 1 && collection->currentSlot == 1,
           "slot registered");
    Expect(collection->GetAvailableDatabase(&replica, 1) == 1, "slot found");
    collection->OpenAllDatabases();
    collection->CloseAllDatabases();
    collection->ReopenAllDatabasesInThread();
    collection->CloseAllDatabasesInThread();
    // With this handler the raised text goes into the session's cache instead of to the host,
    // which sets up the replay below.
    collection->SetActOnText(VexilCollection::CopyActOnTextToCache);
    collection->RaiseActOnText("abc", 3);
    int raised = 0;
    collection->SetActOnText(nullptr);
    // The handler has been taken away by now, yet the one cached text must still be counted as
    // raised.
    Expect(RaiseCachedActOnText(collection, "ActOnText", &raised) == 0 && raised == 1,
           "cached text replayed");
    session.CleanUpCachedStuff("ActOnText");
    collection->RaiseActOnResult(item);
    collection->RaiseQueryExportNames("a", "b", "c");
    collection->RaiseQueryLinkData(nullptr, 0, 2, "85255E01:001356A8", nullptr, nullptr, nullptr,
                                   nullptr, nullptr);
    // A null node must be accepted; there is nothing to check but that the call returns.
    VexilCollection::FreeCollectionNode(nullptr, 1);
    delete collection;
    Expect(session.liveCollections == nullptr, "collection unlisted by its destructor");
    // Chunk and item are unlisted and listed again, which leaves them where the rest of the
    // program and the session's destructor expect them.
    session.RemoveFromRTCHUNKList(chunk);
    session.AddToRTCHUNKList(chunk);
    session.RemoveFromRTITEMList(item);
    session.AddToRTITEMList(item);

    // Buffers and the name space.
    char* one = session.GetOneSegBuffer();
    Expect(one != nullptr, "one-segment buffer");
    std::strcpy(one, "abc");
    char copy[8] = {};
    // Four bytes are the three letters and their terminator, so the comparison below has a
    // complete string.
    session.CopyFromOneSegBuffer(4, copy);
    Expect(std::strcmp(copy, "abc") == 0, "one-segment buffer copied");
    // Static storage keeps the two areas off the stack and starts them as zeros.
    static char names[kNameAreaSize + kNameTextAreaSize];
    session.SetQVNameSpace(names);
    // The area is cleared while it is still set; after the next call the session no longer uses
    // it.
    session.ClearQVNameSpace();
    session.UnsetQVNameSpace();
    session.CleanupCachedLinkMatching();

    // Cached output streams.
    session.CreateCachedStuff(64, "first");
    // Nothing has created stream "s" by name, so the append has to make it. The five letters go in
    // without a terminator, and the length check below expects 5.
    Expect(session.CopyToCachedStuff(5, "s", "hello", 0) == 5, "stream append");
    session.GetCacheBuffer(10, "s");
    Expect(session.LengthOfCachedStuff("s") == 5, "stream length");
    char text[16] = {};
    // One byte less than the array is offered, so the last of its zeros stays as the terminator.
    Expect(session.CopyFromCachedStuff(sizeof text - 1, "s", text) == 5, "stream copy");
    session.CopyFromCachedStuff(sizeof text - 1, "s", text, 1);
    session.TranslateFromCachedStuff(sizeof text - 1, "s", text, 0);
    session.CopyFromCachedStuffToField("s", 0, "Body");
    // On "hello" this swaps the ending "lo" for "p!", giving "help!". The text is not read back
    // here; the call only has to return.
    session.ReplaceTrailingStringCachedStuff("s", "lo", "p!", 0);
    session.RenameCachedStuff("s", "t");
    // The check asks for the new name, so it fails if the rename loses the stream.
    Expect(session.CachedStuffExists("t") != 0, "stream renamed");
    cachedstuff_info* segment = session.GetNextCache("t", nullptr);
    session.MultibyteCharactersInCachedStuff("t", 0);
    // The segment pointer is fetched just above and must not be used once this call has cleaned it
    // up.
    session.CleanUpPartialCachedStuff(segment);
    session.CleanUpCachedStuff(nullptr);
    session.CleanupAfterError();

    // Render options: the session-wide record stands for null.
    session.PreprocessXMLProperties(nullptr, 0, 0, "HTML", "", 0, 0, nullptr);
    session.ResetXMLProperties(nullptr);
    session.CleanupXMLProperties(nullptr);

    Expect(session.GetDefaultForm("", "no-such.nsf") == nullptr, "default form of no database");
    DWORD counters[kElementKindCount] = {};
    // The counters array has one place for each element kind and starts at zero.
    Expect(session.RenderingImproved(1, "", counters, 0) == 0, "census of a note the platform does not know");

    // Design elements: a database that does not exist gives no element.
    char element[] = "Host Form";
    Expect(session.CreateForm("", "no-such.nsf", element, "") == nullptr, "form in no database");
    Expect(session.CreateSubform("", "no-such.nsf", element, "") == nullptr, "subform in no database");
    Expect(session.CreatePage("", "no-such.nsf", element, "") == nullptr, "page in no database");
    Expect(session.CreateSharedField("", "no-such.nsf", element, "") == nullptr,
           "shared field in no database");
    Expect(session.CreateImageResource("", "no-such.nsf", element, "") == nullptr,
           "image resource in no database");
    Expect(session.CreateFileResource("", "no-such.nsf", element, "SourceFile=x.txt") == nullptr,
           "file resource in no database");
    Expect(session.CreateDesignElement("XPage", "", "no-such.nsf", element, "") == nullptr,
           "no XPage is made");

    void* p = session.VexilAllocPtr(__LINE__, __FILE__, 100, 1);
    Expect(p != nullptr, "tracked allocation");
    // Memory from VexilAllocPtr goes back through the session that tracks it, not through free.
    session.VexilDeallocPtr(p);

    // Properties.
    session.SetPropertyNumber("QrvaDebug", 0);
    session.GetPropertyNumber("QrvaDebug");
    session.SetPropertyText("DisplayName", "Host", 0);
    char value[64] = {};
    session.GetPropertyText("DisplayName", value, sizeof value);
    session.GetProperty("a=1 b=2", "b=");
    FormatScratchText(session.scratch1, "%d", 1);
    FormatSessionMessage(session.messageBuffer, "%s", "m");
    char key[kPropertyKeySize];
    FormatPropertyKey(key, "%s", "k");

    // The item's record conversions and font table.
    unsigned char record[] = {0x85, 0xFF, 0x0C, 0x00, 0x01, 0x00, 0x00, 0x0A, 'a', 'b', 'c', 'd'};
    // Passed by address and so possibly changed by the conversions: it starts at 12, the size of
    // the record, and must still be 12 after the first one.
    unsigned long length = sizeof record;
    char* host = item->ConvertFromCanonicalData(reinterpret_cast<char*>(record), 0xFF85, &length);
    Expect(host != nullptr && length == sizeof record, "record to host form");
    Expect(item->ConvertToCanonicalData(host, 0xFF85, &length) != nullptr, "record to stored form");
    item->NonCanonicalLength(0xFF85, 12);
    item->CanonicalLength(0xFF85, 12);
    item->RecordFontFaces(nullptr);
    char faces[4096] = {};
    Expect(item->ListFontFaces(faces) == 1 && std::strstr(faces, "Default Sans Serif") != nullptr,
           "fixed faces listed");
    unsigned short symbol = 0;
    item->ListFontFacesAsRTF(faces, &symbol);
    char face[40] = {};
    Expect(item->FindFaceByID(1, face) == 1, "face 1 found");
    // The refusal comes from the item being unconnected, so this check has to stay above the line
    // that sets isConnected.
    Expect(item->DefineFont("Arial") == 0, "an unconnected item defines no face");
    item->AddToFontTable("", 0);
    item->InitialFontTable();
    item->MergeFontTables(0);
    item->MergeWithCDFONTTABLE(nullptr, 0xFF8B, 0);
    item->CreateInternalStyleMapping("s1", "Arial", 0x0A000105);
    // The lookup uses the font ID given to CreateInternalStyleMapping just above, so it shows that
    // the mapping was kept.
    Expect(item->GetStyleMappingByFontID(0x0A000105, 1) != nullptr, "style mapping found");
    item->ClearStyleMappings();
    item->ClearStyleMappings(1);

    // Item properties.
    Expect(item->SetPropertyText("HighlightFont", "Green", 0) == 1, "style string set");
    char property[64] = {};
    item->GetPropertyText("HighlightFont", property, sizeof property);
    Expect(std::strcmp(property, "Green") == 0, "style string read");
    item->SetPropertyNumber("DefaultTableWidth", 4.5);
    // 4.5 has an exact binary form, so comparing with == is sound here; a value such as 0.1 might
    // need a tolerance.
    Expect(item->GetPropertyNumber("DefaultTableWidth") == 4.5, "table width read");
    item->SetPropertyTextWithDefault("RED +BOLD", 9, nullptr, "RED +BOLD");
    item->SetFormulaItem("$Title", "", 0);
    // The item has no note behind it, so the formula set just before cannot be read back.
    Expect(item->GetFormulaItem("$Title", property, sizeof property) == 0, "no formula item");
    item->CleanupArgBuffer(0);
    Expect(item->GetContainerType() == 0, "rich-text container");
    Expect(std::strcmp(item->SuggestOutputFormat(nullptr, nullptr, nullptr), "html") == 0,
           "suggested format");

    // Connecting: the host holds no note here, so every call is refused.
    Expect(item->ConnectBackend(0, "Body", 0) == 259 && item->isConnected == 0, "no note");
    // The same code as for connecting: without a note handle both calls give 259.
    Expect(item->CreateBackend(0, "Body", 1) == 259, "no note to create in");
    // These results are not checked; on an item without a note the calls only have to return.
    item->ConnectMimeBackend(0, "Body", 0, 0);
    item->ConnectBackendInternal(item, "Body");
    item->ConnectBackendInternalExt(item, "Body", 0);
    Expect(item->CreateBlankRichTextItem() != 0, "no note for the blank item");
    item->ReconnectBackendInternal();
    item->Commit();
    item->Save();
    item->Save(0);
    item->UnstoreForm("");
    UNID unid;
    // Create is called with the note given as a UNID, as a number and as a text key, so that each
    // overload is compiled and linked from the public headers alone. Connect and CopyItem follow
    // the same pattern.
    Expect(item->Create("", "no-such.nsf", &unid, "Body", 0, nullptr) != 0, "no database");
    Expect(item->Create("", "no-such.nsf", 0x104u, "Body", 0, nullptr) != 0, "no database");
    // The 20-character key has its own code, 546, so the check tells a refused key from a missing
    // database.
    Expect(item->Create("", "no-such.nsf", "12345678901234567890", "Body", 0) == 546, "long key");
    Expect(item->Connect("", "no-such.nsf", &unid, "Body", 0, nullptr) != 0, "no database");
    Expect(item->Connect("", "no-such.nsf", 0x104u, "Body", 0, nullptr) != 0, "no database");
    // The empty item name is what is refused here, with 257, although the database does not exist
    // either.
    Expect(item->Connect("", "no-such.nsf", "NT00000104", "", 0, nullptr) == 257, "no name");
    item->CopyItem("", "no-such.nsf", &unid, "Body", 0);
    item->CopyItem("", "no-such.nsf", 0x104u, "Body", 0);
    item->CopyItem("", "no-such.nsf", "NT00000104", "Body", 0);
    Expect(item->DefineChunk("Table 1") == nullptr, "no chunk on an unconnected item");
    // This destroys the first chunk, so the variable chunk must not be used below.
    item->CleanupTraces();

    // Chunk definitions and events (CleanupTraces destroyed the first chunk;
    // the item is taken as connected: definitions need no note).
    item->isConnected = 1;
    VexilRTChunk* defined = item->DefineChunk("Table 1");
    Expect(defined != nullptr, "chunk defined on the item");
    VexilRTChunk* sub = defined->DefineSubChunk("Row 1");
    // A sub-chunk's definition is its parent's text, a semicolon and a space, then its own: "Table
    // 1" and "Row 1" make "Table 1; Row 1".
    Expect(sub != nullptr && std::strcmp(sub->definitionText, "Table 1; Row 1") == 0,
           "sub-chunk");
    Expect(defined->ZoomIn("Row 2") == 1, "zoomed in");
    // Undoes the zoom above before the chunk is redefined.
    defined->ZoomOut();
    // Redefining must give back the same object, so pointers already held to the chunk stay good.
    Expect(defined->DefineChunk(nullptr, "Table 2") == defined, "redefined");
    char canonical[kScratchTextSize];
    // With null as the first argument the answer is "Everything", not the "Table 2" the chunk was
    // just given.
    Expect(defined->CalculateDefinition(nullptr, canonical) == 1 &&
               std::strcmp(canonical, "Everything") == 0,
           "canonical text");
    defined->SetActOnText(nullptr);
    defined->SetEventRetString(1, "x", 1);
    // Releases the string set for the same number on the line above.
    defined->CleanupEventRetString(1);
    defined->RaiseActOnText("x", 1);
    defined->RaiseQueryExportNames("a", "b", "c");
    defined->RaiseQueryLinkData("", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The item and chunks are left to the session's destructor.
  }
  Expect(true, "");
  // Without a directory there is nothing to remove, and the command must not run on an empty path.
  if (!dir.empty()) {
    const std::string cleanup = "rm -rf '" + dir + "'";
    if (std::system(cleanup.c_str()) != 0) Expect(false, "data directory removed");
  }
  // The count itself is not returned, because an exit status keeps only eight bits and 256
  // failures would read as 0.
  return failures == 0 ? 0 : 1;
}
