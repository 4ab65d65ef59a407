// The MIME writer tests' helpers (mime_test_support.h), compiled once for
// every test file that includes them.
#include "mime_test_support.h"

#include "export/python_checks.h"
#include "item/rtitem_internal.h"

namespace qv::mime_test {

// Each record is taken by value because its length is written into the copy's header, which leaves
// the caller's records unchanged. The header form follows from the signature, and the fixed part
// must be long enough to reach the length field: 4 bytes for a word header, 8 for a long one.
std::string StoredRecords(const std::vector<HostRecord>& records) {
  std::string out;
  for (HostRecord r : records) {
    const WORD signature = static_cast<WORD>(r.bytes[0] | (r.bytes[1] << 8));
    const DWORD n = static_cast<DWORD>(r.bytes.size());
    // A high byte of 0xFF marks a word header. Text's 0xFF85 lands here, so Text("one") gets 8 + 3
    // = 11 as the word at offset 2.
    if ((signature & 0xFF00) == 0xFF00) {  // word header
      r.Word(2, static_cast<WORD>(n));
    } else if (signature >= 0x0100 || signature == 0x007D) {  // long header
      // The length is 32 bits wide, low word first, behind the two signature bytes and two more.
      r.Word(4, static_cast<WORD>(n)).Word(6, static_cast<WORD>(n >> 16));
    } else {  // byte header
      // The length takes the place of the signature's high byte, which is zero for these records.
      // It holds one byte, so such a record must stay below 256 bytes.
      r.bytes[1] = static_cast<BYTE>(n);
    }
    // The stored form may differ in size from the host form, so the buffer has spare room and only
    // the length reported back is appended.
    std::vector<BYTE> stored(n + 64);
    DWORD length = 0;
    EXPECT_EQ(CanonRecordToStored(r.bytes.data(), n, stored.data(),
                                  static_cast<DWORD>(stored.size()), &length),
              NOERROR);
    out.append(reinterpret_cast<const char*>(stored.data()), length);
    // The pad byte is not counted in the record's own length. StoredSpans rounds an odd length up
    // in the same way to find the next header.
    if (length % 2 != 0) out.push_back('\0');
  }
  return out;
}

HostRecord Paragraph() { return HostRecord(0x0081, 2); }

HostRecord Text(const std::string& text) {
  HostRecord r(0xFF85, 8);
  r.bytes[4] = 1;   // face
  r.bytes[7] = 10;  // point size
  return r.Data(text);
}

// The database id goes in front of the name as eight bytes, the low half first and each half low
// word first. The length at offset 12 counts the name alone, without those eight bytes. Since a
// stated length of 0 selects the real one, a record claiming an empty name needs an empty name.
HostRecord ResourceRef(const std::string& name, DWORD low, DWORD high, DWORD flags, WORD stated) {
  HostRecord r(0xFFF6, 28);
  r.Word(4, static_cast<WORD>(flags)).Word(6, static_cast<WORD>(flags >> 16));
  r.Word(8, 3).Word(10, 19).Word(12, stated != 0 ? stated : static_cast<WORD>(name.size()));
  std::string id;
  testing::Put16(id, static_cast<WORD>(low));
  testing::Put16(id, static_cast<WORD>(low >> 16));
  testing::Put16(id, static_cast<WORD>(high));
  testing::Put16(id, static_cast<WORD>(high >> 16));
  return r.Data(id + name);
}

std::vector<HostRecord> FileHotspot(const std::string& stored, const std::string& shown) {
  // Both names end in a zero byte and the length at offset 12 counts both: "a.txt" shown as
  // "b.txt" gives 5 + 1 + 5 + 1 = 12. The text between the two hotspot records is the stored name.
  std::string data = stored + std::string(1, '\0') + shown + std::string(1, '\0');
  HostRecord begin(0xFFA9, 16);
  begin.Word(4, 4).Word(12, static_cast<WORD>(data.size())).Data(data);
  return {begin, Text(stored), HostRecord(0x00AA, 2)};
}

// The note must already have an attached file, because its header is copied and only the name
// length and size are changed. An assertion that fails here ends this helper but not the calling
// test.
void AppendCutFileObject(NOTEHANDLE note, const std::string& name, DWORD stated_size) {
  const std::vector<testing::FileItem> items = testing::FileItems(note);
  ASSERT_FALSE(items.empty());
  FILEOBJECT fo = items[0].header;
  fo.FileNameLength = static_cast<WORD>(name.size());
  fo.FileSize = stated_size;
  std::vector<char> value(CanonSize(CANON_FILEOBJECT) + name.size());
  char* cursor = value.data();
  CanonWrite(&cursor, CANON_FILEOBJECT, &fo, 1);
  // CanonWrite has moved the cursor past the header, so the name lands directly behind it, as the
  // value's size allows for.
  std::copy(name.begin(), name.end(), cursor);
  ASSERT_EQ(ItemAppend(note, 0, "$FILE", 5, TYPE_OBJECT, value.data(),
                       static_cast<DWORD>(value.size())),
            NOERROR);
}

// The body adds up to 2 + 2 + 12 + 2 + 1 + 1 + 6 = 26 bytes, and the long header's 6 make the 32.
// A change to one field's size must be balanced elsewhere to keep that total.
std::string GraphicRecord() {
  std::string body;
  testing::Put16(body, 100);
  testing::Put16(body, 80);
  body.append(4 + 8, '\0');
  testing::Put16(body, 0);
  body += '\x01';
  body += '\0';
  body.append(2 + 4, '\0');
  return testing::LongRecord(SIG_CD_GRAPHIC, body);
}

std::vector<BodyLoad> BodyLoads() {
  const std::string one = StoredRecords({Paragraph(), Text("one")});
  const std::string lost = StoredRecords({Text("lost")});
  std::string past_its_value = StoredRecords({Text("before")});
  testing::Put16(past_its_value, SIG_CD_TEXT);
  testing::Put16(past_its_value, 400);  // 400 bytes in a value of 14 more
  past_its_value.append(10, 'x');
  std::string cut = StoredRecords({Text("kept")});
  testing::Put16(cut, SIG_CD_BITMAPHEADER);
  // The record claims 70000 bytes, more than 16 bits can express, while the value holds only 6 +
  // 32 = 38 from its header on. This is the one case here that expects kStatusRecordCut.
  testing::Put32(cut, 70000);
  cut.append(32, '\0');
  return {
      {"records behind a zero header", {one + std::string(6, '\0') + lost},
       kStatusGenericFailure},
      {"a later value of records behind a zero header", {one, std::string(6, '\0') + lost},
       kStatusGenericFailure},
      {"a record that runs past its value", {past_its_value, StoredRecords({Text("after")})},
       kStatusGenericFailure},
      {"a record cut at 64 KB", {cut}, kStatusRecordCut},
      {"padding only (546 from its load: no record)", {std::string(8, '\0')}, NOERROR},
  };
}

// The checker runs once for all paths and is expected to print one line of JSON per message, in
// the order of the paths. Each result gets the run's exit code and error text. If the run failed,
// every json stays null, so callers check code before they read parts.
std::vector<Parsed> ParseMessages(const std::vector<std::string>& paths) {
  std::vector<std::string> args = {QV_MIME_CHECKER};
  args.insert(args.end(), paths.begin(), paths.end());
  testing::ProgramRun run = testing::RunPythonCheck(args);
  std::vector<Parsed> out(paths.size());
  size_t at = 0;
  for (Parsed& parsed : out) {
    parsed.code = run.code;
    parsed.error = run.err;
    if (run.code != 0) continue;
    const size_t end = run.out.find('\n', at);
    // Parsing is told not to throw: a bad line gives a discarded value. If there are fewer lines
    // than paths, the position rests at the end of the output and the remaining messages parse an
    // empty string, with the same outcome.
    parsed.json = nlohmann::json::parse(run.out.substr(at, end == std::string::npos ? end : end - at),
                                        nullptr, false);
    at = end == std::string::npos ? run.out.size() : end + 1;
  }
  return out;
}

Parsed ParseMessage(const std::string& path) { return ParseMessages({path}).front(); }

std::vector<StoredSpan> StoredSpans(const std::string& run) {
  std::vector<StoredSpan> spans;
  size_t at = 0;
  while (at + 2 <= run.size()) {
    // The header is copied into six zeroed bytes so that reading it near the end of the run stays
    // within bounds, even if only two bytes are left.
    char header[6] = {};
    run.copy(header, sizeof header, at);
    DWORD length = 0;
    WORD signature = 0;
    // A length below 2 would leave the position where it is and loop without end, and a length
    // beyond the rest would reach outside the run. Both end the walk, with the spans found so far
    // returned.
    if (ReadRecordHeader(header, &length, &signature) != 0 || length < 2 ||
        length > run.size() - at)
      break;
    // An odd last record may lack its pad byte. With 11 bytes left and a length of 11, whole is
    // 12, the span is cut to 11, and the position moves past the end, which stops the loop.
    const size_t whole = length + (length & 1);
    spans.push_back({signature, at, std::min(whole, run.size() - at)});
    at += whole;
  }
  return spans;
}

std::vector<std::string> StoredItemValues(const std::string& run) {
  constexpr size_t kLimit = 40000;
  std::vector<std::string> values(1);
  for (const StoredSpan& r : StoredSpans(run)) {
    // Records are not split: with 30000 bytes in the value, a record of 12000 would make 42000 and
    // starts a new one. A single record above the limit still gets a value to itself, because the
    // check for an empty value comes first.
    if (!values.back().empty() && values.back().size() + r.length > kLimit) values.emplace_back();
    values.back().append(run, r.at, r.length);
  }
  // The last value is empty only if the run had no whole record, and the result is then an empty
  // list.
  if (values.back().empty()) values.pop_back();
  return values;
}

std::vector<nlohmann::json> CorpusBodyItems(const std::string& run) {
  std::vector<nlohmann::json> items;
  for (const std::string& value : StoredItemValues(run))
    items.push_back(
        {{"name", "Body"},
         {"raw",
          {{"type", 1},
           {"base64", Base64Encode(reinterpret_cast<const unsigned char*>(value.data()),
                                   value.size())}}}});
  return items;
}

const std::vector<std::string>& CorpusBodiesWithFormulaNamedPictures() {
  static const std::vector<std::string> kBodies = {
      "embedded_view.xml:$Body", "embedded_view.xml:$BackgroundR5", "embedded_date.xml:$BackgroundR5"};
  return kBodies;
}

std::string CorpusMemoUnidText(size_t index) {
  char text[33];
  // The 26 zeros and six hex digits make the 32 characters of an id, plus the closing zero byte.
  // Counting from index + 1 keeps the first memo off the all-zero id: index 0 ends in 000001,
  // index 15 in 000010.
  std::snprintf(text, sizeof text, "00000000000000000000000000%06X",
                static_cast<unsigned>((index + 1) & 0xFFFFFF));
  return text;
}

// The memos are written as JSON beside the database, at db + ".json", and the database must be
// created before the import can fill it. Starting from json::array() keeps an empty corpus an
// empty list instead of null.
void ImportCorpusMemos(const std::vector<testing::CorpusRichTextItem>& corpus,
                              const std::string& db) {
  nlohmann::json notes = nlohmann::json::array();
  for (size_t i = 0; i < corpus.size(); ++i) {
    nlohmann::json items = nlohmann::json::array();
    items.push_back({{"name", "Form"}, {"text", "Memo"}});
    items.push_back({{"name", "Subject"}, {"text", "Corpus body " + std::to_string(i)}});
    for (const nlohmann::json& body : CorpusBodyItems(corpus[i].bytes)) items.push_back(body);
    notes.push_back({{"class", "document"}, {"unid", CorpusMemoUnidText(i)}, {"items", items}});
  }
  const std::string json = db + ".json";
  testing::WriteFile(json, nlohmann::json{{"notes", notes}}.dump());
  ASSERT_EQ(testing::RunQvdb({"create", db}).code, 0);
  const testing::ProgramRun import = testing::RunQvdb({"import", db, json});
  ASSERT_EQ(import.code, 0) << import.err;
}

std::string Squeezed(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0') continue;
    // A no-break space is the two bytes C2 A0 in UTF-8, so the second is skipped as well.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
      ++i;
      continue;
    }
    // The typographic spaces (U+2000 to U+200B, U+202F, U+205F): a tab in a
    // paragraph is written as en spaces.
    if (c == 0xE2 && i + 2 < text.size()) {
      const unsigned char b1 = static_cast<unsigned char>(text[i + 1]);
      const unsigned char b2 = static_cast<unsigned char>(text[i + 2]);
      // An en space, E2 80 82, matches and is dropped whole. An en dash, E2 80 93, shares the
      // first two bytes but lies above 8B, so it stays in the text.
      if ((b1 == 0x80 && (b2 <= 0x8B || b2 == 0xAF)) || (b1 == 0x81 && b2 == 0x9F)) {
        i += 2;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

// The item's records must be loaded beforehand. A first pass collects the ids of hidden paragraph
// definitions, so a definition counts wherever it stands in the list. The second pass follows the
// current paragraph and takes the text. An id defined more than once is hidden if one of its
// definitions hides it.
std::vector<std::string> ExpectedTexts(LSXLsiSession* session, VexilRTItem* item) {
  std::vector<std::string> texts;
  RTRecordList* list = item->state != nullptr ? item->state->loadedRecords : nullptr;
  std::set<unsigned> hidden;
  for (RTRecordNode* n = NextRecord(list, nullptr); n != nullptr; n = NextRecord(list, n)) {
    if (n->signature == SIG_CD_PABDEFINITION && n->length >= kPabFlagsAt + 2) {
      CDPABDEFEXT def;
      LoadParagraphDefinition(n, &def);
      if (PabHiddenByFlags(def.flags, def.flags2, false, false)) hidden.insert(def.id);
    }
  }
  unsigned paragraph = 0;
  for (RTRecordNode* n = NextRecord(list, nullptr); n != nullptr; n = NextRecord(list, n)) {
    // The current definition id holds for the text records that follow, until the next such
    // record. Text before the first one is looked up under id 0.
    if (n->signature == 0x0083 && n->length >= 4) paragraph = LoadWord(n->data + 2);
    if (n->signature != 0xFF85 || n->length <= 8) continue;
    char face[64] = {};
    // Only the start of the face name is compared, so "Wingdings 2" is left out too. Text whose
    // face id is not found is kept.
    if (item->FindFaceByID(static_cast<unsigned char>(n->data[4]), face) &&
        (std::strncmp(face, "Wingding", 8) == 0 || std::strncmp(face, "Webdings", 8) == 0 ||
         std::strncmp(face, "Symbol", 6) == 0))
      continue;
    if (hidden.count(paragraph) != 0) continue;
    // Three UTF-8 bytes are allowed for each stored byte, plus eight to spare: 10 bytes of text
    // get a buffer of 38.
    std::vector<char> utf8((n->length - 8) * 3 + 8);
    const DWORD length = TranslateFromLmbcs(session, n->data + 8, n->length - 8, utf8.data(),
                                            static_cast<DWORD>(utf8.size()), CSET_UTF8);
    texts.push_back(Squeezed(std::string(utf8.data(), length)));
  }
  return texts;
}

void ExpectedTextsOfMemos(const std::string& db_path, const std::vector<std::string>& unids,
                                 std::vector<std::vector<std::string>>* texts) {
  LSXLsiSession session;
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(db_path.c_str(), &db), NOERROR);
  for (const std::string& unid_text : unids) {
    const UNID unid = UnidFromText(unid_text);
    NOTEHANDLE note = NULLHANDLE;
    // The inner scope destroys the item before the note it is connected to is closed.
    ASSERT_EQ(NoteOpenByUnid(db, &unid, 0, &note), NOERROR);
    {
      VexilRTItem item(&session);
      EXPECT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
      // Connecting reads no record: without the load the list stays empty
      // and the callers' text checks hold for any output.
      EXPECT_EQ(LoadWholeItemRecords(&item), NOERROR);
      texts->push_back(ExpectedTexts(&session, &item));
    }
    NoteClose(note);
  }
  DbClose(db);
}

// Both sides should have gone through Squeezed, or differences in spacing count as missing text.
// Each search starts behind the last match. A text not found leaves that position alone, so
// "abcabd" against "abc", "x", "abd" reports only "x".
std::vector<std::string> MissingInOrder(const std::string& text,
                                        const std::vector<std::string>& expected) {
  std::vector<std::string> missing;
  size_t at = 0;
  for (const std::string& want : expected) {
    if (want.empty()) continue;
    const size_t found = text.find(want, at);
    if (found == std::string::npos)
      missing.push_back(want.substr(0, 80));
    else
      at = found + want.size();
  }
  return missing;
}

// The request only points to the locals here, so they must live until the generator returns. The
// chunk belongs to this function and is deleted afterwards.
void GenerateIntoStream(VexilRTItem* item, const char* kind, const char* render_options,
                        FILE* out, const std::string& path) {
  VexilRTChunk* chunk = item->DefineChunk("Everything");
  char attachment[kAttachmentNameBufferSize] = {};
  DWORD room = 0;
  int icons[4] = {};
  int icon = 0;
  MimeBodyRequest request;
  request.chunk = chunk;
  request.kind = kind;
  request.options = render_options;
  request.room = &room;
  request.attachmentName = attachment;
  request.stream = out;
  request.targetName = path.c_str();
  request.linkIcons = icons;
  request.iconFlag = &icon;
  GenerateMimeBody(request);
  delete chunk;
}

void WriteDirectGeneration(VexilRTItem* item, const char* render_options, const char* header,
                           const std::string& path) {
  FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  // The blank line ends the message header, and the generator then writes its body from that
  // position in the stream.
  std::fprintf(out, "MIME-Version: 1.0\n%s\n\n", header);
  GenerateIntoStream(item, "HTML", render_options, out, path);
  std::fclose(out);
}

// The message must have been read successfully, since parts is looked up without a check. The same
// holds for LeafTypes and LeafText.
std::string VisibleText(const Parsed& parsed) {
  std::string visible;
  for (const auto& part : parsed.json["parts"])
    if (part.contains("visible")) visible += part["visible"].get<std::string>();
  return visible;
}

// The list is also empty when the reader failed and json is null, so no defects means something
// only together with a code of 0.
std::vector<std::string> Parsed::Defects() const {
  std::vector<std::string> out;
  if (json.contains("defects"))
    for (const auto& d : json["defects"]) out.push_back(d.get<std::string>());
  return out;
}

std::vector<std::string> Parsed::LeafTypes() const {
  std::vector<std::string> out;
  for (const auto& p : json["parts"])
    if (!p["multipart"].get<bool>()) out.push_back(p["type"].get<std::string>());
  return out;
}

// The first leaf of the type whose text is a string wins. An empty result can mean an empty part
// or no such part.
std::string Parsed::LeafText(const std::string& type) const {
  for (const auto& p : json["parts"])
    if (!p["multipart"].get<bool>() && p["type"] == type && p["text"].is_string())
      return p["text"].get<std::string>();
  return "";
}

// The text is shared by the whole test program and SetUp does not restore it, so a test that
// changes it has to put it back. The count in Calls likewise carries over from test to test.
std::string& FakeBody::Text() {
  static std::string text = "<html><body><p>Stand-in body</p></body></html>";
  return text;
}

int& FakeBody::Calls() {
  static int calls = 0;
  return calls;
}

STATUS FakeBody::Generate(const MimeBodyRequest& r) {
  ++Calls();
  const std::string body = std::strcmp(r.kind, "Plain Text") == 0 ? "Stand-in plain text"
                                                                   : Text();
  if (r.stream != nullptr) {
    std::fwrite(body.data(), 1, body.size(), r.stream);
    *r.room = 0;
    return NOERROR;
  }
  if (body.size() > *r.room) {
    // Handed over piece by piece when the chunk has a callback.
    VexilRTChunk* chunk = r.chunk;
    if (r.actOnText != nullptr && chunk != nullptr) {
      size_t done = 0;
      // Only full pieces go to the callback, and the rest stays in the output with its length in
      // room. A body of 25 bytes with a room of 10 raises two pieces of 10 and leaves 5 for the
      // caller to take.
      while (body.size() - done > *r.room) {
        const size_t n = *r.room;
        std::memcpy(r.output, body.data() + done, n);
        chunk->RaiseActOnText(r.output, static_cast<WORD>(n));
        done += n;
      }
      std::memcpy(r.output, body.data() + done, body.size() - done);
      *r.room = static_cast<DWORD>(body.size() - done);
      r.output[*r.room] = '\0';
      return NOERROR;
    }
    // Without a callback, a body that is too long yields only this fixed name and a room of 0, and
    // nothing is written to the output.
    std::strcpy(r.attachmentName, "$MIME_PART_0000000200000001_1");
    *r.room = 0;
    return NOERROR;
  }
  // The closing zero byte is not counted in room, so a body that fills the room exactly needs an
  // output buffer one byte longer.
  std::memcpy(r.output, body.data(), body.size());
  *r.room = static_cast<DWORD>(body.size());
  r.output[body.size()] = '\0';
  return NOERROR;
}

void MimeTest::SetUp() {
  session_ = std::make_unique<LSXLsiSession>();
  session_->InitializeGlobalVariables();
  ASSERT_EQ(DbCreate(data_.File("mail.nsf").c_str(), "Mail", nullptr), NOERROR);
  ASSERT_EQ(DbOpen(data_.File("mail.nsf").c_str(), &db_), NOERROR);
  NewNote();
}

void CreateNoteWithUnid(DBHANDLE db, const UNID& unid, NOTEHANDLE* note) {
  ASSERT_EQ(NoteCreate(db, note), NOERROR);
  ORIGINATORID oid;
  // The originator id is read first and written back with only File and Note replaced, so its
  // other fields keep what NoteCreate gave them.
  NoteGetInfo(*note, _NOTE_OID, &oid);
  oid.File = unid.File;
  oid.Note = unid.Note;
  NoteSetInfo(*note, _NOTE_OID, &oid);
}

void MimeTest::NewNote() {
  // The item is connected to the old note and has to go before that note is closed. Clearing note_
  // before the new one is made keeps TearDown from closing the old handle again if creation fails.
  item_.reset();
  if (note_ != NULLHANDLE) NoteClose(note_);
  note_ = NULLHANDLE;
  CreateNoteWithUnid(db_, UnidFromText(kUnidText), &note_);
}

// Things are released in the reverse order of their making, as the item uses both note and
// session. The handles are checked because TearDown also runs after a SetUp that failed halfway.
void MimeTest::TearDown() {
  item_.reset();
  if (note_ != NULLHANDLE) NoteClose(note_);
  if (db_ != 0) DbClose(db_);
  session_.reset();
}

void MimeTest::SetBody(const std::vector<HostRecord>& records) {
  const std::string stored = StoredRecords(records);
  // The old Body is removed first, since appending would otherwise add to it. The result is
  // ignored because a new note has none yet.
  ItemDelete(note_, "Body", 0);
  ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_COMPOSITE, stored.data(),
                       static_cast<DWORD>(stored.size())),
            NOERROR);
  Connect();
}

// The values are stored byte for byte, without the headers and padding StoredRecords would supply,
// so damaged bodies such as those of BodyLoads can be set up.
void MimeTest::SetBodyValues(const std::vector<std::string>& values) {
  ItemDelete(note_, "Body", 0);
  for (const std::string& v : values)
    ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_COMPOSITE, v.data(),
                         static_cast<DWORD>(v.size())),
              NOERROR);
  Connect();
}

void MimeTest::Connect() {
  item_ = std::make_unique<VexilRTItem>(session_.get());
  ASSERT_EQ(item_->ConnectBackend(note_, "Body", 0), NOERROR);
  ASSERT_TRUE(item_->isConnected);
}

void MimeTest::FixDates() {
  const TIMEDATE when = testing::MakeTime(2024, 3, 1, 12, 0, 0, 0, 0);
  ASSERT_EQ(ItemSetTime(note_, "PostedDate", &when), NOERROR);
  ASSERT_EQ(ItemSetTime(note_, "DeliveredDate", &when), NOERROR);
}

void MimeTest::SetText(const char* name, const std::string& lmbcs) {
  if (lmbcs.size() < MAXWORD_LEN) {
    ASSERT_EQ(ItemSetText(note_, name, lmbcs.data(), static_cast<WORD>(lmbcs.size())), NOERROR);
    return;
  }
  // Appending does not replace an item of the same name, so the earlier one is deleted first.
  ItemDelete(note_, name, 0);
  ASSERT_EQ(ItemAppend(note_, ITEM_SUMMARY, name, 0, TYPE_TEXT, lmbcs.data(),
                       static_cast<DWORD>(lmbcs.size())),
            NOERROR);
}

void MimeTest::AddImageResource(const std::string& name, const std::string& gif, DBHANDLE db) {
  // This item is not connected to a note; it only serves to turn the stored image records into
  // host records.
  VexilRTItem converter(session_.get());
  testing::HostList list(testing::HostRecords(&converter, testing::ImageResourceRun(gif)));
  ASSERT_EQ(WriteImageResourceItems(name.c_str(), list.node(0), db != NULLHANDLE ? db : db_, 0),
            NOERROR);
}

std::string MimeTest::Export(const std::string& name, const char* mime_options,
                             const char* text_part_header, const char* render_options) {
  const std::string path = data_.File(name);
  item_->ExportToMIME(path.c_str(), nullptr, text_part_header, "HTML", mime_options, 0,
                      render_options, 0, nullptr);
  return testing::ReadFile(path);
}

std::string MimeTest::Buffer(const char* mime_options, const char* text_part_header,
                             int part_number) {
  std::vector<char> buffer(1 << 20);
  // The length goes in as the buffer's capacity, 1,048,576 bytes, and comes back as the size of
  // the message, which alone decides how much is returned.
  DWORD length = static_cast<DWORD>(buffer.size());
  item_->SaveAsMimeInternal(std::to_string(part_number).c_str(), nullptr, text_part_header,
                            "HTML", mime_options, 0, "", 0, buffer.data(), &length, 1, 0,
                            nullptr, nullptr, nullptr, nullptr, 0);
  return std::string(buffer.data(), length);
}

}  // namespace qv::mime_test
