// The element maintenance methods of a chunk: attachment hotspots renamed
// and their icons drawn again (over files of the mail corpus attached by
// AppendFileAttachment), the rich-text field switches (over forms of the
// corpus), text replaced in the kinds of content a scope names, the MIME
// no-change, the methods without an operation, and what each does with
// bad input.
#include <nlohmann/json.hpp>
#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "chunk/maintenance.h"
#include "chunk_test_support.h"
#include "platform/formula.h"
#include "records/layouts.h"
#include "support/python.h"

namespace qv {
STATUS ReadAttachedFile(NOTEHANDLE note, const char* name, char** data, DWORD* size,
                        int delete_item);
}  // namespace qv

namespace qv::chunk_test {
namespace {

using Records = std::vector<testing::HostRecord>;

std::string Text(const std::string& t) { return "TEXT FontID=0x0A000001 \"" + t + "\"\n"; }
const std::string kBody = Text("a") + "PARAGRAPH\n" + Text("b");

std::string Hex(const std::string& bytes) {
  std::string out;
  char h[8];
  for (unsigned char c : bytes) {
    std::snprintf(h, sizeof h, "\\x%02X", c);
    out += h;
  }
  return out;
}

// Our compiled form of a formula.
std::string Compiled(const char* text) {
  DHANDLE handle = NULLHANDLE;
  WORD length = 0;
  EXPECT_EQ(FormulaCompile(nullptr, 0, text, static_cast<WORD>(std::strlen(text)), &handle, &length,
                           nullptr, nullptr, nullptr, nullptr, nullptr),
            NOERROR);
  const std::string bytes(static_cast<const char*>(MemLock(handle)), length);
  MemUnlock(handle);
  MemFree(handle);
  return bytes;
}

// The records of stored rich text as CD text lines.
std::vector<std::string> Lines(const std::string& stored) {
  std::string text;
  EXPECT_EQ(CdRecordsToText(reinterpret_cast<const BYTE*>(stored.data()),
                            static_cast<DWORD>(stored.size()), &text),
            NOERROR);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The quoted texts of the TEXT lines, joined.
std::string RunText(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) {
    if (line.rfind("TEXT ", 0) != 0) continue;
    const size_t open = line.find('"');
    if (open != std::string::npos) all += line.substr(open + 1, line.rfind('"') - open - 1);
  }
  return all;
}

// A file hotspot of the stored body: its two names.
struct FileHotspot {
  std::string name;
  std::string shown;
};
std::vector<FileHotspot> FileHotspots(const Records& records) {
  namespace H = layout::CDHOTSPOTBEGIN;
  std::vector<FileHotspot> out;
  for (const testing::HostRecord& r : records) {
    if (r.signature != SIG_CD_HOTSPOTBEGIN || testing::GetWord(r.bytes.data(), H::kStoredTypeAt) != 4)
      continue;
    const unsigned length = testing::GetWord(r.bytes.data(), H::kStoredDataLengthAt);
    const std::string data(r.bytes.begin() + H::kStoredSize,
                           r.bytes.begin() + H::kStoredSize + length);
    FileHotspot h;
    h.name = data.substr(0, data.find('\0'));
    h.shown = data.substr(data.find('\0') + 1);
    h.shown = h.shown.substr(0, h.shown.find('\0'));
    out.push_back(h);
  }
  return out;
}

// The GIFs of the stored body's pictures, in order.
std::vector<std::string> Gifs(const Records& records) {
  std::vector<std::string> out;
  for (const testing::HostRecord& r : records) {
    if (r.signature == SIG_CD_IMAGEHEADER) out.emplace_back();
    if (r.signature != SIG_CD_IMAGESEGMENT || out.empty()) continue;
    const unsigned size = testing::GetWord(r.bytes.data(), layout::CDIMAGESEGMENT::kStoredDataSizeAt);
    out.back().append(reinterpret_cast<const char*>(r.bytes.data()) +
                          layout::CDIMAGESEGMENT::kStoredSize,
                      size);
  }
  return out;
}

std::vector<std::string> PythonLines(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-c", program};
  all.insert(all.end(), args.begin(), args.end());
  const testing::ProgramRun run = testing::RunProgram(testing::Python(), all);
  EXPECT_EQ(run.code, 0) << run.err;
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class MaintenanceTest : public ChunkTest {
 protected:
  Records Stored() { return testing::StoredRecords(StoredBody()); }
  NOTEID NoteId() {
    NOTEID id = 0;
    NoteGetInfo(note_, _NOTE_ID, &id);
    return id;
  }
  std::string Attached(const std::string& name) {
    char* data = nullptr;
    DWORD size = 0;
    if (ReadAttachedFile(note_, name.c_str(), &data, &size, 0) != NOERROR) return "<none>";
    std::string bytes(data, size);
    delete[] data;
    return bytes;
  }
  // A memo whose body has the files attached by AppendFileAttachment after
  // its second text run, every other one with the horizontal icon.
  VexilRTItem* MemoWith(const std::vector<std::string>& files) {
    VexilRTItem* item = ItemOver(Encode(kBody));
    VexilRTChunk* chunk = Chunk(item, "Text 2");
    for (size_t i = 0; i < files.size(); ++i)
      EXPECT_EQ(chunk->AppendFileAttachment(files[i].c_str(), "", i % 2 ? "HorizIcon=yes" : ""),
                NOERROR)
          << files[i];
    return item;
  }
  // The stored rich text of the bodies (items named Body or $Body, any
  // case) of the DXL files imported by qvdb into a new database.
  std::vector<std::string> ImportedBodies(const std::vector<std::string>& files) {
    const std::string db = data_.File("corpus" + std::to_string(++imports_) + ".nsf");
    EXPECT_EQ(testing::RunQvdb({"create", db}).code, 0);
    std::vector<std::string> args = {"import-dxl", db};
    args.insert(args.end(), files.begin(), files.end());
    const testing::ProgramRun run = testing::RunQvdb(args);
    EXPECT_EQ(run.code, 0) << run.err;
    DBHANDLE handle = NULLHANDLE;
    EXPECT_EQ(DbOpen(db.c_str(), &handle), NOERROR);
    std::vector<std::string> bodies;
    for (const testing::NoteItem& b : testing::RichTextItems(handle)) {
      if (strcasecmp(b.name.c_str(), "Body") != 0 && strcasecmp(b.name.c_str(), "$Body") != 0)
        continue;
      NOTEHANDLE note = NULLHANDLE;
      EXPECT_EQ(NoteOpen(handle, b.note, 0, &note), NOERROR);
      std::string all;
      BLOCKID item, value;
      WORD type = 0;
      DWORD length = 0;
      for (STATUS st = NSFItemInfo(note, b.name.c_str(), 0, &item, &type, &value, &length);
           st == NOERROR;
           st = NSFItemInfoNext(note, item, b.name.c_str(), 0, &item, &type, &value, &length)) {
        const char* p = static_cast<const char*>(MemLock(value));
        if (length > 2) all.append(p + 2, length - 2);
        MemUnlock(value);
      }
      NoteClose(note);
      if (!all.empty()) bodies.push_back(all);
    }
    DbClose(handle);
    return bodies;
  }
  // The $Body of the three corpus forms (none when the corpus is absent).
  std::vector<std::string> CorpusForms() {
    const std::string dxl = testing::CorpusDir("notes-cd/dxl");
    if (dxl.empty()) return {};
    const std::string d = dxl + "/domino-jnx/testDbDesignForms/";
    return ImportedBodies(
        {d + "form-activityreport.xml", d + "form-default.xml", d + "form-testls.xml"});
  }
  int imports_ = 0;
};

// ---- the scope of a replacement -------------------------------------------

TEST(ReplaceScopeBits, WordsOfTheScope) {
  const struct {
    const char* scope;
    DWORD bits;
  } cases[] = {
      {nullptr, 1},
      {"", 1},
      {"TEXT", 1},
      {"NONTEXT", 2},
      {"FORMULA", 4},
      {"HIDEWHEN", 8},
      {"URL", 16},
      {"EVERYTHING", 31},
      {"EVERYTHING NONTEXT", 31},
      {"URL,HIDEWHEN", 24},
      // Any "TEXT" of its own counts, not only the first one.
      {"NONTEXT TEXT", 3},
      {"NONTEXT,TEXT", 3},
      {"TEXTNONTEXT", 3},
      {"NTEXT", 0},
      // Case-sensitive: a scope naming none of the words searches nothing.
      {"text", 0},
      {"Everything", 0},
      {"ALL", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceScopeBits(c.scope), c.bits) << (c.scope ? c.scope : "null");
}

// The bytes of the records of one signature, in order.
std::vector<std::vector<BYTE>> OfKind(const Records& records, WORD signature) {
  std::vector<std::vector<BYTE>> out;
  for (const testing::HostRecord& r : records)
    if (r.signature == signature) out.emplace_back(r.bytes.begin(), r.bytes.end());
  return out;
}

// The lines of the records other than text runs, a pad byte left out (a
// rebuild writes it as zero).
std::vector<std::string> NonTextLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.rfind("TEXT ", 0) == 0) continue;
    const size_t pad = l.rfind(" pad=0x");
    out.push_back(pad != std::string::npos && pad + 9 == l.size() ? l.substr(0, pad) : l);
  }
  return out;
}

// Each scope changes exactly the kinds of content it names: text runs,
// button labels and section titles (non-text), URLs, hide formulas.
TEST_F(MaintenanceTest, ReplaceTextAChangesWhatTheScopeNames) {
  const std::string hide = Compiled("@UserName = \"the\"");
  const std::string body = "PABHIDE PABID=1 \"" + Hex(hide) + "\"\nPARAGRAPH\n" + Text("one the two") +
                           "BUTTON FontID=0x0A000001 \"the\"\n" + "BAR FontID=0x0A000001 \"the title\"\n" +
                           "HOTSPOTBEGIN Type=11 Flags=0x11000 DataLength=12 \"http://the.b\"\n" +
                           Text("link") + "HOTSPOTEND\n";
  const std::vector<WORD> kinds = {SIG_CD_PABHIDE, SIG_CD_TEXT, SIG_CD_BUTTON, SIG_CD_BAR,
                                   SIG_CD_HOTSPOTBEGIN};
  const struct {
    const char* scope;
    std::vector<WORD> changed;
  } cases[] = {
      {nullptr, {SIG_CD_TEXT}},
      {"TEXT", {SIG_CD_TEXT}},
      {"NONTEXT", {SIG_CD_BUTTON, SIG_CD_BAR}},
      {"NONTEXT TEXT", {SIG_CD_TEXT, SIG_CD_BUTTON, SIG_CD_BAR}},
      {"URL", {SIG_CD_HOTSPOTBEGIN}},
      {"HIDEWHEN", {SIG_CD_PABHIDE}},
      {"EVERYTHING", {SIG_CD_PABHIDE, SIG_CD_TEXT, SIG_CD_BUTTON, SIG_CD_BAR, SIG_CD_HOTSPOTBEGIN}},
  };
  const Records before = testing::StoredRecords(Encode(body));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scope ? c.scope : "null");
    VexilRTItem* item = ItemOver(Encode(body));
    VexilRTChunk* chunk = Chunk(item, "Everything");
    chunk->caseSensitive = 1;
    ASSERT_EQ(chunk->ReplaceTextA("the", 3, "THE", 3, c.scope), NOERROR);
    const Records after = Stored();
    for (WORD kind : kinds) {
      const bool changed = OfKind(before, kind) != OfKind(after, kind);
      const bool expected =
          std::find(c.changed.begin(), c.changed.end(), kind) != c.changed.end();
      EXPECT_EQ(changed, expected) << "signature " << kind;
    }
    delete item;
  }
}

// The lengths and texts of a replacement: cut to their texts, an empty
// replacement deleting, the refusals leaving the status word and the item.
TEST_F(MaintenanceTest, ReplaceTextAArguments) {
  const std::string body = Text("one the two") + "BUTTON FontID=0x0A000001 \"the\"\n";
  const std::string big(5000, 'x');
  const struct {
    const char* name;
    const char* find;
    WORD find_length;
    const char* with;
    WORD with_length;
    const char* scope;
    WORD result;
    const char* text;  // the runs' text afterwards; null: the item as it was
  } cases[] = {
      {"null find", nullptr, 3, "X", 1, nullptr, kCodeInvalidArgument, nullptr},
      {"null replacement", "the", 3, nullptr, 1, nullptr, kCodeInvalidArgument, nullptr},
      {"empty find", "", 3, "X", 1, nullptr, kCodeInvalidArgument, nullptr},
      {"find length 0", "the", 0, "X", 1, nullptr, kCodeInvalidArgument, nullptr},
      {"scope in lower case", "the", 3, "X", 1, "text", kCodeInvalidArgument, nullptr},
      {"scope without a word", "the", 3, "X", 1, "ALL", kCodeInvalidArgument, nullptr},
      {"lengths past their texts", "the", 200, "X", 300, nullptr, NOERROR, "one X two"},
      {"a shorter find length", "thex", 3, "X", 1, "TEXT", NOERROR, "one X two"},
      {"a shorter replacement length", "the", 3, "XYZ", 2, nullptr, NOERROR, "one XY two"},
      {"replacement length 0 deletes", "the", 3, "XYZ", 0, nullptr, NOERROR, "one  two"},
      {"an empty replacement deletes", "the", 3, "", 9, nullptr, NOERROR, "one  two"},
      {"no match", "zzz", 3, "X", 1, nullptr, NOERROR, "one the two"},
      {"5,000 bytes into a text run", "the", 3, big.c_str(), 5000, "TEXT", NOERROR, nullptr},
      {"5,000 bytes into a button label", "the", 3, big.c_str(), 5000, "NONTEXT",
       kStatusGenericFailure, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem* item = ItemOver(Encode(body));
    const std::string stored = StoredBody();
    VexilRTChunk* chunk = Chunk(item, "Everything");
    chunk->status = 4321;
    const WORD result = chunk->ReplaceTextA(c.find, c.find_length, c.with, c.with_length, c.scope);
    if (c.result == kStatusGenericFailure) {
      EXPECT_NE(result, NOERROR);
    } else {
      EXPECT_EQ(result, c.result);
    }
    if (c.result == kCodeInvalidArgument) {
      EXPECT_EQ(chunk->status, 4321);
      EXPECT_EQ(chunk->errorCode, 0);
    }
    if (c.text != nullptr) {
      EXPECT_EQ(RunText(Lines(StoredBody())), c.text);
    } else if (c.result != NOERROR) {
      EXPECT_EQ(StoredBody(), stored);
    } else {
      EXPECT_EQ(RunText(Lines(StoredBody())), "one " + big + " two");
    }
    delete item;
  }
}

// Every text run of real bodies: with the text scope the visible text is
// Python's substitution over the old runs' text, and every other record is
// as it was; with the non-text scope no text run changes.
TEST_F(MaintenanceTest, ReplaceTextAOnCorpusBodies) {
  const std::vector<std::string> forms = CorpusForms();
  if (forms.empty()) GTEST_SKIP() << "no rich-text corpus";
  const char* substitute = "import sys\nprint(open(sys.argv[1], encoding='latin-1').read()"
                           ".replace('e', 'E#'), end='')\n";
  for (size_t f = 0; f < forms.size(); ++f) {
    SCOPED_TRACE("form " + std::to_string(f));
    const std::vector<std::string> before = Lines(forms[f]);
    for (const char* scope : {"TEXT", "NONTEXT", "NONTEXT TEXT"}) {
      SCOPED_TRACE(scope);
      VexilRTItem* item = ItemOver(forms[f]);
      VexilRTChunk* chunk = Chunk(item, "Everything");
      chunk->caseSensitive = 1;
      ASSERT_EQ(chunk->ReplaceTextA("e", 1, "E#", 2, scope), NOERROR);
      const std::vector<std::string> after = Lines(StoredBody());
      const std::vector<std::string> others_before = NonTextLines(before);
      const std::vector<std::string> others_after = NonTextLines(after);
      const std::string old_text = RunText(before);
      if (ReplaceScopeBits(scope) & kReplaceScopeText) {
        const std::string path = data_.File("runs.txt");
        testing::WriteFile(path, old_text);
        const testing::ProgramRun run =
            testing::RunProgram(testing::Python(), {"-c", substitute, path});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(RunText(after), run.out);
      } else {
        EXPECT_EQ(RunText(after), old_text);
      }
      if (!(ReplaceScopeBits(scope) & kReplaceScopeNonText)) EXPECT_EQ(others_after, others_before);
      delete item;
    }
  }
}

// ---- attachments ----------------------------------------------------------

// The attached files of the mail corpus (and one of our own when the corpus
// is absent): renamed by both forms with icon keys, their icons drawn again;
// saved, the dump shows the displayed name, each $FILE is byte for byte as
// before, each icon opens in Pillow and the rendered page shows the name.
TEST_F(MaintenanceTest, AttachmentsRenamedAndRedrawn) {
  std::vector<std::string> files;
  const std::string mail = testing::CorpusDir("mail");
  if (!mail.empty()) {
    const std::string parts = data_.File("parts");
    std::filesystem::create_directory(parts);
    const testing::ProgramRun run = testing::RunProgram(
        testing::Python(), {std::string(QV_SOURCE_DIR) + "/tests/chunk/mail_parts.py", mail, parts});
    ASSERT_EQ(run.code, 0) << run.err;
    for (const nlohmann::json& p : nlohmann::json::parse(run.out)) files.push_back(p[0].get<std::string>());
  }
  if (files.empty()) {
    files.push_back(data_.File("report.pdf"));
    testing::WriteFile(files.back(), testing::ReadFile(std::string(QV_FIXTURES) + "/mailbox/files/report.pdf"));
  }
  VexilRTItem* item = MemoWith(files);
  const std::vector<FileHotspot> attached = FileHotspots(Stored());
  ASSERT_EQ(attached.size(), files.size());
  std::vector<std::string> bytes;
  for (const FileHotspot& h : attached) bytes.push_back(Attached(h.name));

  const std::string long_name = std::string(200, 'n') + ".pdf";
  const struct {
    const char* name;
    std::function<WORD(VexilRTChunk*)> call;
    std::string shown;  // empty: each hotspot's name as it was
  } cases[] = {
      {"long form with prefix, suffix and icon font",
       [](VexilRTChunk* c) {
         return c->RenameAttachment("Quarterly report.pdf", 1,
                                    "PrefixText=Pre SuffixText=Suf IconFont='Bold 9pt'");
       },
       "Quarterly report.pdf"},
      {"short form, horizontal icon",
       [](VexilRTChunk* c) { return c->RenameAttachment("plan.txt", "HorizIcon=YES SuffixText=s"); },
       "plan.txt"},
      {"short form, a 200-character name shows its first 130",
       [&](VexilRTChunk* c) { return c->RenameAttachment(long_name.c_str(), ""); },
       long_name.substr(0, 130)},
      {"icon refreshed",
       [](VexilRTChunk* c) { return c->RefreshAttachmentIcon(0, "IconFont='Italic 8pt' PrefixText=p"); },
       long_name.substr(0, 130)},
      {"the last name, refreshed without options",
       [](VexilRTChunk* c) {
         const WORD renamed = c->RenameAttachment("Final notes.txt", nullptr);
         return renamed != NOERROR ? renamed : c->RefreshAttachmentIcon(1, nullptr);
       },
       "Final notes.txt"},
  };
  std::vector<std::string> icons;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    EXPECT_EQ(c.call(chunk), NOERROR);
    EXPECT_EQ(chunk->status, NOERROR);
    EXPECT_EQ(Globals()->insertionOptions, nullptr);
    const Records after = Stored();
    const std::vector<FileHotspot> hotspots = FileHotspots(after);
    ASSERT_EQ(hotspots.size(), attached.size());
    for (size_t i = 0; i < hotspots.size(); ++i) {
      EXPECT_EQ(hotspots[i].name, attached[i].name);
      EXPECT_EQ(hotspots[i].shown, c.shown);
      EXPECT_TRUE(Attached(hotspots[i].name) == bytes[i]) << hotspots[i].name;
    }
    const std::vector<std::string> gifs = Gifs(after);
    EXPECT_EQ(gifs.size(), attached.size());
    for (const std::string& gif : gifs) {
      icons.push_back(data_.File("icon" + std::to_string(icons.size()) + ".gif"));
      testing::WriteFile(icons.back(), gif);
    }
  }
  const char* reader = R"PY(
import sys
from PIL import Image
for path in sys.argv[1:]:
    im = Image.open(path)
    im.load()
    print(im.format, im.size[0] > 0 and im.size[1] > 0)
)PY";
  EXPECT_EQ(PythonLines(reader, icons), std::vector<std::string>(icons.size(), "GIF True"));

  ASSERT_EQ(item->Save(), NOERROR);
  size_t named = 0;
  for (const std::string& line : DumpedRecords(data_.File("chunk.nsf"), NoteId(), "Body"))
    if (line.find("Final notes.txt") != std::string::npos) ++named;
  EXPECT_EQ(named, attached.size());

  char* html = Chunk(item, "Everything")->GenerateHTML("", "HTML", "", 0);
  ASSERT_NE(html, nullptr);
  const std::string page = data_.File("page.html");
  testing::WriteFile(page, html);
  QV_FREE(session_.get(), html);
  const char* shown = R"PY(
import sys, html5lib
doc = html5lib.parse(open(sys.argv[1], 'rb').read(), namespaceHTMLElements=False)
seen = ' '.join(doc.itertext()) + ' ' + ' '.join(
    v for e in doc.iter() for k, v in e.attrib.items() if k in ('alt', 'title', 'href'))
# White space as a browser shows it: runs of it are one space.
print(' '.join(seen.split()).count(sys.argv[2]))
)PY";
  const std::vector<std::string> count = PythonLines(shown, {page, "Final notes.txt"});
  ASSERT_EQ(count.size(), 1u);
  EXPECT_GE(std::stoul(count[0]), attached.size());
  delete item;
}

// Names and options no caller should send: refused with the status word
// and the item untouched, or taken whole without reading past a buffer.
TEST_F(MaintenanceTest, AttachmentBadInput) {
  const std::string file = data_.File("report.pdf");
  testing::WriteFile(file, testing::ReadFile(std::string(QV_FIXTURES) + "/mailbox/files/report.pdf"));
  std::string odd;
  for (int i = 0; i < 300; ++i) odd += "a/\\\x01\x1f"[i % 5];
  const std::string options = "HorizIcon=yes PrefixText=" + std::string(70 * 1024, 'p') +
                              " SuffixText=" + std::string(5000, 's') + " IconFont=" +
                              std::string(300, 'f');
  const struct {
    const char* name;
    const char* new_name;
    std::string options;
    WORD result;
    std::string shown;  // empty: the item as it was
  } cases[] = {
      {"null name", nullptr, "", kStatusBadArgument, ""},
      {"empty name", "", "HorizIcon=yes", kStatusBadArgument, ""},
      {"300 characters with separators and control bytes", odd.c_str(), "", NOERROR,
       odd.substr(0, 130)},
      {"70 KB of options", "x.txt", options, NOERROR, "x.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem* item = MemoWith({file});
    const std::string stored = StoredBody();
    VexilRTChunk* chunk = Chunk(item, "Everything");
    chunk->status = 4321;
    EXPECT_EQ(chunk->RenameAttachment(c.new_name, c.options.c_str()), c.result);
    if (c.shown.empty()) {
      EXPECT_EQ(chunk->status, 4321);
      EXPECT_EQ(StoredBody(), stored);
    } else {
      const std::vector<FileHotspot> hotspots = FileHotspots(Stored());
      ASSERT_EQ(hotspots.size(), 1u);
      EXPECT_EQ(hotspots[0].name, "report.pdf");
      EXPECT_EQ(hotspots[0].shown, c.shown);
      EXPECT_EQ(chunk->RefreshAttachmentIcon(1, c.options.c_str()), NOERROR);
    }
    EXPECT_EQ(Globals()->insertionOptions, nullptr);
    delete item;
  }
}

// ---- graphics -------------------------------------------------------------

// The switch has no effect: every value gives the size the picture has.
TEST_F(MaintenanceTest, ResetGraphicDimensionsIgnoresTheSwitch) {
  const std::string body =
      Text("a") + "GRAPHIC DestSize.width=7 DestSize.height=9 Version=1\n"
                  "IMAGEHEADER ImageType=1 Width=100 Height=50\n" + Text("b");
  std::string first;
  for (int reset : {0, 1, -1, 2827}) {
    SCOPED_TRACE(reset);
    VexilRTItem* item = ItemOver(Encode(body));
    VexilRTChunk* chunk = Chunk(item, "Everything");
    EXPECT_EQ(chunk->ResetGraphicDimensions(reset, reset == 1 ? "Anything=1" : nullptr), NOERROR);
    const std::string stored = StoredBody();
    if (first.empty()) first = stored;
    EXPECT_EQ(stored, first);
    EXPECT_NE(stored, Encode(body));
    delete item;
  }
}

// A graphic of stored records and the picture header behind it.
struct GraphicSize {
  int width = 0, height = 0, version = 0, flags = 0, resize = 0;
  bool operator==(const GraphicSize& o) const {
    return width == o.width && height == o.height && version == o.version && flags == o.flags &&
           resize == o.resize;
  }
};
std::ostream& operator<<(std::ostream& os, const GraphicSize& g) {
  return os << g.width << "x" << g.height << " version " << g.version << " flags " << g.flags
            << " resize " << g.resize;
}
GraphicSize GraphicOf(const testing::HostRecord& r) {
  namespace G = layout::CDGRAPHIC;
  GraphicSize g;
  g.width = testing::GetWord(r.bytes.data(), G::kStoredDestSizeAt);
  g.height = testing::GetWord(r.bytes.data(), G::kStoredDestSizeAt + 2);
  g.resize = testing::GetWord(r.bytes.data(), G::kStoredfResizeAt);
  g.version = r.bytes[G::kStoredVersionAt];
  g.flags = r.bytes[G::kStoredbFlagsAt];
  return g;
}
// The picture's own size in pixels from the header behind the graphic
// (0 x 0 when none follows).
std::pair<int, int> PictureSize(const Records& records, size_t graphic) {
  if (graphic + 1 >= records.size()) return {0, 0};
  const testing::HostRecord& h = records[graphic + 1];
  if (h.signature == SIG_CD_IMAGEHEADER)
    return {testing::GetWord(h.bytes.data(), layout::CDIMAGEHEADER::kStoredWidthAt),
            testing::GetWord(h.bytes.data(), layout::CDIMAGEHEADER::kStoredHeightAt)};
  if (h.signature == SIG_CD_BITMAPHEADER)
    return {testing::GetWord(h.bytes.data(), layout::CDBITMAPHEADER::kStoredWidthAt),
            testing::GetWord(h.bytes.data(), layout::CDBITMAPHEADER::kStoredHeightAt)};
  return {0, 0};
}
// The size a reset gives: the picture's own size, scaled when exactly one
// of the destination width and height is set (a destination in twips
// unless the graphic is of version 2 or later with flag bit 0).
GraphicSize ResetSize(const GraphicSize& g, int w, int h) {
  double factor = 1;
  if ((g.width != 0) != (g.height != 0)) {
    const bool pixels = g.version >= 2 && (g.flags & 1) != 0;
    const double given = g.width != 0 ? g.width : g.height;
    const double scaled = pixels ? given : given * 96 / 1440;
    factor = scaled / (g.width != 0 ? w : h);
  }
  GraphicSize out;
  out.width = static_cast<int>(w * factor);
  out.height = static_cast<int>(h * factor);
  out.version = 2;
  out.flags = g.flags | 1;
  out.resize = 1;
  return out;
}

// Every graphic of the corpus bodies that hold one, and pictures appended
// with "ImageWidth=" and "ImageHeight=": after the reset each has the size
// its own picture gives, the picture (Pillow) being of the size its header
// states.
TEST_F(MaintenanceTest, ResetGraphicDimensionsOnCorpusGraphics) {
  std::vector<std::string> bodies;
  if (!testing::CorpusDir("notes-cd").empty())
    for (const std::string& b : ImportedBodies(testing::CorpusDxlFiles({".xml", ".form"})))
      for (const testing::HostRecord& r : testing::StoredRecords(b))
        if (r.signature == SIG_CD_GRAPHIC) {
          bodies.push_back(b);
          break;
        }
  // Pictures of our own, appended at a size of their own.
  const std::string gif = data_.File("dot.gif");
  const std::string make = "from PIL import Image\nImage.new('RGB', (40, 30), 'red').save('" + gif + "')\n";
  const bool pillow = testing::RunProgram(testing::Python(), {"-c", make}).code == 0;
  if (pillow) {
    VexilRTItem* item = ItemOver(Encode(kBody));
    VexilRTChunk* chunk = Chunk(item, "Text 1");
    for (const char* options : {"ImageWidth=120 ImageHeight=15", "ImageWidth=7", "ImageHeight=90"})
      EXPECT_EQ(chunk->AppendGraphic("FILE", gif.c_str(), options), NOERROR) << options;
    bodies.push_back(StoredBody());
    delete item;
  }
  if (bodies.empty()) GTEST_SKIP() << "neither the corpus nor Pillow";
  std::vector<std::string> pictures, sizes;
  for (size_t b = 0; b < bodies.size(); ++b) {
    SCOPED_TRACE("body " + std::to_string(b));
    const Records before = testing::StoredRecords(bodies[b]);
    std::vector<GraphicSize> expected;
    for (size_t i = 0; i < before.size(); ++i) {
      if (before[i].signature != SIG_CD_GRAPHIC) continue;
      const std::pair<int, int> own = PictureSize(before, i);
      expected.push_back(own.first != 0 && own.second != 0
                             ? ResetSize(GraphicOf(before[i]), own.first, own.second)
                             : GraphicSize{});
    }
    VexilRTItem* item = ItemOver(bodies[b]);
    EXPECT_EQ(Chunk(item, "Everything")->ResetGraphicDimensions(1, nullptr), NOERROR);
    const Records after = Stored();
    size_t g = 0;
    for (size_t i = 0; i < after.size(); ++i) {
      if (after[i].signature != SIG_CD_GRAPHIC) continue;
      ASSERT_LT(g, expected.size());
      const std::pair<int, int> own = PictureSize(after, i);
      if (own.first != 0 && own.second != 0) {
        EXPECT_EQ(GraphicOf(after[i]), expected[g]) << "graphic " << g;
        if (after[i + 1].signature == SIG_CD_IMAGEHEADER) {
          size_t k = i + 1;
          std::string bytes;
          while (++k < after.size() && after[k].signature == SIG_CD_IMAGESEGMENT) {
            const unsigned size =
                testing::GetWord(after[k].bytes.data(), layout::CDIMAGESEGMENT::kStoredDataSizeAt);
            bytes.append(reinterpret_cast<const char*>(after[k].bytes.data()) +
                             layout::CDIMAGESEGMENT::kStoredSize,
                         size);
          }
          // The corpus's image headers stand for embedded elements and
          // hold no picture data; those are checked by their records only.
          if (!bytes.empty()) {
            pictures.push_back(data_.File("picture" + std::to_string(pictures.size())));
            testing::WriteFile(pictures.back(), bytes);
            sizes.push_back(std::to_string(own.first) + "x" + std::to_string(own.second));
          }
        }
      }
      ++g;
    }
    EXPECT_EQ(g, expected.size());
    // Our pictures rendered: each img at the size the reset gave.
    if (pillow && b + 1 == bodies.size()) {
      char* html = Chunk(item, "Everything")->GenerateHTML("", "HTML", "", 0);
      ASSERT_NE(html, nullptr);
      const std::string page = data_.File("pictures.html");
      testing::WriteFile(page, html);
      QV_FREE(session_.get(), html);
      const char* imgs = R"PY(
import sys, html5lib
doc = html5lib.parse(open(sys.argv[1], 'rb').read(), namespaceHTMLElements=False)
for img in doc.iter('img'):
    print('%sx%s' % (img.get('width'), img.get('height')))
)PY";
      std::vector<std::string> shown;
      for (const GraphicSize& e : expected)
        shown.push_back(std::to_string(e.width) + "x" + std::to_string(e.height));
      EXPECT_EQ(PythonLines(imgs, {page}), shown);
    }
    delete item;
  }
  if (!pillow) return;
  ASSERT_FALSE(pictures.empty());
  const char* reader = R"PY(
import sys
from PIL import Image
for path in sys.argv[1:]:
    try:
        im = Image.open(path)
        print('%dx%d' % im.size)
    except Exception:
        print('unreadable')
)PY";
  const std::vector<std::string> read = PythonLines(reader, pictures);
  ASSERT_EQ(read.size(), sizes.size());
  for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], sizes[i]) << pictures[i];
}

// ---- fields ---------------------------------------------------------------

// Fields built for the test in front of each corpus form: a rich-text field
// marked for the HTML editor, and a copy of a rich-text field stored as a
// MIME part.
std::string TestFields() {
  return Encode(
      "EXT_FIELD Flags2=65536\n"
      "FIELD Flags=130 DataType=1 FontID=0x0A000001 NameLength=8 \"RichEdit\"\n"
      "FIELD Flags=130 DataType=25 FontID=0x0A000001 NameLength=8 \"MimeCopy\"\n");
}

TEST_F(MaintenanceTest, FieldSwitchesOnCorpusForms) {
  const std::vector<std::string> forms = CorpusForms();
  if (forms.empty()) GTEST_SKIP() << "no rich-text corpus";
  ASSERT_EQ(forms.size(), 3u);
  for (size_t f = 0; f < forms.size(); ++f) {
    SCOPED_TRACE("form " + std::to_string(f));
    // The MIME switch, the name in other letter case.
    {
      VexilRTItem* item = ItemOver(TestFields() + forms[f]);
      EXPECT_EQ(Chunk(item, "Everything")->SwitchRTFieldToNotSaveAsMIME("mimeCOPY"), NOERROR);
      ASSERT_EQ(item->Save(), NOERROR);
      size_t switched = 0, mime = 0;
      for (const std::string& line : DumpedRecords(data_.File("chunk.nsf"), NoteId(), "Body")) {
        if (line.find("\"MimeCopy") == std::string::npos) continue;
        if (line.find("DataType=1 ") != std::string::npos) ++switched;
        if (line.find("DataType=25 ") != std::string::npos) ++mime;
      }
      EXPECT_EQ(switched, 1u);
      EXPECT_EQ(mime, 0u);
      delete item;
    }
    // Mode 0: the editor set up, the field's name in the result.
    {
      VexilRTItem* item = ItemOver(TestFields() + forms[f]);
      char result[kScratchTextSize];
      std::memset(result, 'z', sizeof result);
      EXPECT_EQ(Chunk(item, "Everything")->SwitchRTFieldsToHTMLEditor(0, "", result), NOERROR);
      EXPECT_STREQ(result, "RichEdit");
      EXPECT_EQ(NSFItemInfo(note_, "$HTMLCode", 0, nullptr, nullptr, nullptr, nullptr), NOERROR);
      delete item;
    }
    // Mode 1: the "_EF" name in "$Fields".
    {
      VexilRTItem* item = ItemOver(TestFields() + forms[f]);
      char result[kScratchTextSize];
      EXPECT_EQ(Chunk(item, "Everything")->SwitchRTFieldsToHTMLEditor(1, "Some=option", result),
                NOERROR);
      bool listed = false;
      char entry[64];
      for (int i = 0; i < ItemTextListCount(note_, "$Fields"); ++i) {
        ItemTextListGet(note_, "$Fields", static_cast<WORD>(i), entry, sizeof entry);
        if (std::strcmp(entry, "RichEdit_EF") == 0) listed = true;
      }
      EXPECT_TRUE(listed);
      EXPECT_EQ(Globals()->insertionOptions, nullptr);
      delete item;
    }
  }
}

// The field records of stored rich text as CD text lines.
std::vector<std::string> FieldLines(const std::string& stored) {
  std::vector<std::string> out;
  for (const std::string& l : Lines(stored))
    if (l.rfind("FIELD ", 0) == 0 || l.rfind("EXT_FIELD", 0) == 0) out.push_back(l);
  return out;
}

// The field switches' arguments: a name missing is refused with the status
// word untouched; a long name or 70 KB of options run without reading past
// a buffer; a run that handles no field gives an empty name, not an older
// text.
TEST_F(MaintenanceTest, FieldSwitchArguments) {
  const std::string long_name(300, 'F');
  const std::string options(70 * 1024, 'o');
  const struct {
    const char* name;
    std::function<WORD(VexilRTChunk*)> call;
    WORD result;
    bool unchanged;
  } cases[] = {
      {"null name", [](VexilRTChunk* c) { return c->SwitchRTFieldToNotSaveAsMIME(nullptr); },
       kStatusBadArgument, true},
      {"empty name", [](VexilRTChunk* c) { return c->SwitchRTFieldToNotSaveAsMIME(""); },
       kStatusBadArgument, true},
      {"300-character name",
       [&](VexilRTChunk* c) { return c->SwitchRTFieldToNotSaveAsMIME(long_name.c_str()); },
       NOERROR, false},
      {"70 KB of options, no result buffer",
       [&](VexilRTChunk* c) { return c->SwitchRTFieldsToHTMLEditor(0, options.c_str(), nullptr); },
       NOERROR, false},
  };
  const std::string body = Encode("FIELD Flags=130 DataType=25 FontID=0x0A000001 NameLength=4 \"Body\"\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem* item = ItemOver(body);
    const std::string stored = StoredBody();
    VexilRTChunk* chunk = Chunk(item, "Everything");
    chunk->status = 4321;
    EXPECT_EQ(c.call(chunk), c.result);
    if (c.unchanged) EXPECT_EQ(chunk->status, 4321);
    EXPECT_EQ(FieldLines(StoredBody()), FieldLines(stored));
    delete item;
  }
  VexilRTItem* item = ItemOver(body);
  std::snprintf(session_->scratch1, kScratchTextSize, "an older text");
  char result[kScratchTextSize] = "x";
  EXPECT_EQ(Chunk(item, "Everything")->SwitchRTFieldsToHTMLEditor(1, nullptr, result), NOERROR);
  EXPECT_STREQ(result, "");
  delete item;
}

// ---- no change and no operation -------------------------------------------

TEST_F(MaintenanceTest, AlterMIMESavesOnlyWithAutoSave) {
  for (short auto_save : {0, 1}) {
    SCOPED_TRACE(auto_save);
    VexilRTItem* item = ItemOver(Encode(kBody));
    item->autoSave = auto_save;
    const std::string stored = StoredBody();
    VexilRTChunk* chunk = Chunk(item, "Everything");
    chunk->status = 4321;
    NoteUpdates() = 0;
    chunk->AlterMIME(1, 2, 3, 4, 5, "a", "b", "Table 1", chunk);
    EXPECT_EQ(chunk->status, NOERROR);
    EXPECT_EQ(NoteUpdates(), auto_save);
    EXPECT_EQ(StoredBody(), stored);
    delete item;
  }
}

// The methods without an operation answer 0 (or null) to null and real
// arguments alike, and leave the status words, the session and the item.
TEST_F(MaintenanceTest, MethodsWithoutAnOperation) {
  VexilRTItem* item = ItemOver(Encode(kBody));
  const std::string stored = StoredBody();
  VexilRTChunk* chunk = Chunk(item, "Everything");
  const char* t = "Body";
  using Call = std::function<long(const char*)>;
  const struct {
    const char* name;
    Call call;
  } cases[] = {
      {"chunk ReplaceTextWithJSON", [&](const char* a) { return long{chunk->ReplaceTextWithJSON(a, a, a)}; }},
      {"chunk AppendFieldsWithJSON",
       [&](const char* a) { return chunk->AppendFieldsWithJSON(a, a, a, a) != nullptr ? 1L : 0L; }},
      {"item AppendFieldsWithJSON",
       [&](const char* a) { return item->AppendFieldsWithJSON(a, a, a, a) != nullptr ? 1L : 0L; }},
      {"item ConvertFromHTML", [&](const char* a) { return long{item->ConvertFromHTML(a, a, 7, a, a, 9)}; }},
      {"chunk JSONScript", [&](const char* a) { return chunk->JSONScript(a, 3, a) != nullptr ? 1L : 0L; }},
      {"item JSONScript, four", [&](const char* a) { return item->JSONScript(a, 3, a, a) != nullptr ? 1L : 0L; }},
      {"item JSONScript, three", [&](const char* a) { return item->JSONScript(a, 3, a) != nullptr ? 1L : 0L; }},
      {"session JSONScript",
       [&](const char* a) { return session_->JSONScript(a, a, a, a, 3, a) != nullptr ? 1L : 0L; }},
      {"chunk RaiseReplaceHTMLScripting",
       [&](const char* a) { return long{chunk->RaiseReplaceHTMLScripting(a, a, a, a, a)}; }},
      {"chunk RegexHighlight", [&](const char* a) { return long{chunk->RegexHighlight(a, a, a)}; }},
      {"chunk RegexLink", [&](const char* a) { return long{chunk->RegexLink(a, a, a)}; }},
      {"chunk RegexLink with a number", [&](const char* a) { return long{chunk->RegexLink(a, a, a, 5)}; }},
      {"chunk RegexPopup", [&](const char* a) { return long{chunk->RegexPopup(a, a, a)}; }},
      {"chunk RegexReplace", [&](const char* a) { return long{chunk->RegexReplace(a, a, a)}; }},
      {"item RemoveFileImageFromMime", [&](const char* a) { return long{item->RemoveFileImageFromMime(a)}; }},
      {"item ReplaceTextInFileResource",
       [&](const char* a) { return long{item->ReplaceTextInFileResource(a, a)}; }},
  };
  for (const auto& c : cases) {
    for (const char* a : {static_cast<const char*>(nullptr), t}) {
      SCOPED_TRACE(std::string(c.name) + (a ? " real" : " null"));
      chunk->status = 4321;
      item->status = 1234;
      session_->messageWord = 77;
      EXPECT_EQ(c.call(a), 0L);
      EXPECT_EQ(chunk->status, 4321);
      EXPECT_EQ(item->status, 1234);
      EXPECT_EQ(session_->messageWord, 77);
    }
  }
  EXPECT_EQ(StoredBody(), stored);
  delete item;
}

}  // namespace
}  // namespace qv::chunk_test
