// Digests, counts, text and content properties of a chunk: on every corpus
// body against an independent Python walk of its stored records
// (digests.py, hashlib), the text set and font read on bodies made here,
// the paragraph-definition expansion on every body (rendered before and
// after), and the edge cases of each.
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chunk_test_support.h"
#include "records/pabdef.h"
#include "records/signatures.h"

namespace qv::chunk_test {
namespace {

std::string Text(const std::string& t, const char* font = "0x0A000001") {
  return std::string("TEXT FontID=") + font + " \"" + t + "\"\n";
}
const std::string kPar = "PARAGRAPH\n";
const std::string kDef = "PABDEFINITION PABID=1 LeftMargin=1440 FirstLineLeftMargin=1440\n";
std::string Ref(int id = 1) { return "PABREFERENCE PABID=" + std::to_string(id) + "\n"; }

std::string TextOf(VexilRTChunk* chunk, const char* name, WORD length = 4000) {
  std::string buffer(length + 1u, 'x');
  const WORD n = chunk->GetPropertyText(name, buffer.data(), length);
  EXPECT_EQ(buffer[n], '\0') << name;
  return buffer.substr(0, n);
}

std::string Message(LSXLsiSession* s) { return std::string(s->messageBuffer, s->messageWord); }

// Every record of a stored body is in the same form in memory (host form):
// the whole-record digests and lengths are then comparable with the stored
// bytes.
bool HostFormIsStored(const std::string& stored) {
  for (const testing::HostRecord& r : testing::StoredRecords(stored))
    if (!RecordFormIsIdentity(r.signature)) return false;
  return true;
}

// The bytes of a hexadecimal text.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string WithoutOffsets(const std::string& html) {
  static const std::regex kOffset("/[0-9]+\\.[0-9a-f]+\\?OpenElement");
  static const std::regex kFold("\\s+");
  return std::regex_replace(std::regex_replace(html, kOffset, "/?OpenElement"), kFold, " ");
}

class DigestsTest : public ChunkTest {
 protected:
  // The Python walk of the bodies, one object each.
  nlohmann::json PythonWalk(const std::vector<std::string>& bodies, const std::string& tag = "walk") {
    std::vector<std::string> args = {std::string(QV_FIXTURES) + "/../chunk/digests.py"};
    for (size_t i = 0; i < bodies.size(); ++i) {
      const std::string path = data_.File(tag + std::to_string(i) + ".cd");
      std::ofstream(path, std::ios::binary) << bodies[i];
      args.push_back(path);
    }
    const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const testing::ProgramRun run = testing::RunProgram(python, args);
    EXPECT_EQ(run.code, 0) << run.err;
    return nlohmann::json::parse(run.out);
  }
  std::string TextMD5(VexilRTChunk* chunk) {
    EXPECT_EQ(chunk->GetTextMD5(nullptr), NOERROR);
    return Message(session_.get());
  }
  // Items of the name in the current note holding the stored records
  // (split at record boundaries, as the Body items are).
  void AppendNamed(const char* name, const std::string& stored) {
    constexpr size_t kPiece = 30000;
    size_t start = 0, at = 0;
    auto append = [&](const std::string& piece) {
      EXPECT_EQ(ItemAppend(note_, 0, name, 0, TYPE_COMPOSITE, piece.data(),
                           static_cast<DWORD>(piece.size())),
                NOERROR);
    };
    for (const testing::HostRecord& r : testing::StoredRecords(stored)) {
      const size_t size = r.bytes.size() + (r.bytes.size() & 1);
      if (at - start + size > kPiece && at > start) {
        append(stored.substr(start, at - start));
        start = at;
      }
      at += size;
    }
    append(stored.substr(start, at - start));
  }
  std::string RichTextMD5(VexilRTChunk* chunk) {
    EXPECT_EQ(chunk->GetRichTextMD5(nullptr), NOERROR);
    return Message(session_.get());
  }
};

// Every corpus body: the digests, counts, texts and content answers of the
// whole body equal the Python walk of its stored records; the rich-text
// digest is the same for a copy of the body appended into a fresh item
// (new paragraph ids).
TEST_F(DigestsTest, CorpusBodiesAgreeWithAnIndependentWalk) {
  const std::vector<testing::CorpusRichTextItem> items = testing::CorpusRichText();
  if (items.empty()) GTEST_SKIP() << "corpus not present";
  std::vector<std::string> bodies;
  for (const auto& i : items) bodies.push_back(i.bytes);
  const nlohmann::json want = PythonWalk(bodies);
  ASSERT_EQ(want.size(), items.size());
  // Each body as copied behind what a fresh item keeps of its own.
  const std::string fresh = Encode(kDef + Ref() + Text(""));
  std::vector<std::string> copied;
  for (const auto& i : items) copied.push_back(fresh + i.bytes);
  const nlohmann::json copies = PythonWalk(copied, "copy");
  int compared_whole = 0;
  int copied_whole = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].origin);
    const nlohmann::json& w = want[i];
    VexilRTItem* item = ItemOver(items[i].bytes);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    EXPECT_EQ(TextMD5(chunk), w["text_md5"].get<std::string>());
    EXPECT_EQ(TextOf(chunk, "TextMD5"), w["text_md5"].get<std::string>());
    EXPECT_EQ(chunk->GetPropertyNumber("TextLen"), w["text_len"].get<double>());
    EXPECT_EQ(chunk->GetPropertyNumber("BytesOfText"), w["text_len"].get<double>());
    EXPECT_EQ(chunk->GetPropertyNumber("Chars"), w["chars"].get<double>());
    EXPECT_EQ(chunk->GetPropertyNumber("Words"), w["words"].get<double>());
    const std::string rich = RichTextMD5(chunk);
    EXPECT_EQ(TextOf(chunk, "RichTextMD5"), rich);
    if (HostFormIsStored(items[i].bytes)) {
      ++compared_whole;
      EXPECT_EQ(rich, w["rt_md5"].get<std::string>());
      EXPECT_EQ(chunk->GetPropertyNumber("Bytes"), w["bytes"].get<double>());
      EXPECT_EQ(chunk->GetPropertyNumber("RichTextLen"), w["bytes"].get<double>());
    }
    const std::string all = Unhex(w["all_runs"].get<std::string>());
    EXPECT_EQ(TextOf(chunk, "Text", 65000), Unhex(w["first_run"].get<std::string>()).substr(0, 65000));
    // A text longer than the caller's length is cut on a whole character.
    const std::string unformatted = TextOf(chunk, "UnformattedText", 65000);
    EXPECT_TRUE(unformatted.size() == std::min<size_t>(all.size(), 65000) ||
                (all.size() > 65000 && unformatted.size() >= 64997))
        << unformatted.size() << " of " << all.size();
    EXPECT_TRUE(all.compare(0, unformatted.size(), unformatted) == 0);
    std::string buffer(70000, 'x');
    const DWORD n = chunk->GetTextValue(nullptr, buffer.data(), 70000, 1, ", ");
    const std::string comma = Unhex(w["comma_runs"].get<std::string>());
    if (comma.size() <= 65340) EXPECT_EQ(buffer.substr(0, n), comma);
    EXPECT_EQ(chunk->GetPropertyNumber("ContainsSomething"), w["contains_something"].get<double>());
    EXPECT_EQ(chunk->GetPropertyNumber("ContainsText"), w["contains_text"].get<double>());
    EXPECT_EQ(TextOf(chunk, "TextDirection"), w["direction"].get<std::string>());
    EXPECT_EQ(chunk->status, NOERROR);

    delete item;

    // A copy appended into a fresh item of the same note (new paragraph
    // ids): the same digests.
    VexilRTItem* copy = ItemOver(fresh);
    AppendNamed("Source", items[i].bytes);
    auto* source = new VexilRTItem(session_.get());
    ASSERT_EQ(source->ConnectBackend(note_, "Source", 0), NOERROR);
    VexilRTChunk* target = Chunk(copy, "Everything");
    ASSERT_EQ(target->Remove(), NOERROR);
    // (A body the copy refuses is left out.) The fresh item's paragraph
    // reference and empty text stay before the copy.
    if (target->AppendRTItem(source) == NOERROR) {
      ++copied_whole;
      if (HostFormIsStored(items[i].bytes))
        EXPECT_EQ(RichTextMD5(target), copies[i]["rt_md5"].get<std::string>());
      EXPECT_EQ(TextMD5(target), w["text_md5"].get<std::string>());
    }
    delete source;
    delete copy;
  }
  // Many bodies are held in memory as stored (records whose host layout
  // differs, such as field records, keep the others out of the whole-record
  // comparison).
  EXPECT_GT(compared_whole, 0);
  EXPECT_GT(copied_whole * 2, static_cast<int>(items.size()));
}

// The edge cases of the digests and counts.
TEST_F(DigestsTest, EdgeCasesOfDigestsAndCounts) {
  // An empty chunk's text digest is the MD5 of no bytes.
  VexilRTItem* item = ItemOver(Encode(kDef + Ref() + Text("")));
  EXPECT_EQ(TextMD5(Chunk(item, "Everything")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(TextMD5(Chunk(item, "Table 1")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Chunk(item, "Everything")->GetPropertyNumber("Chars"), 0);
  EXPECT_EQ(Chunk(item, "Everything")->GetPropertyNumber("Words"), 0);
  EXPECT_EQ(Chunk(item, "Everything")->GetPropertyNumber("BytesOfText"), 0);
  EXPECT_EQ(Chunk(item, "Everything")->GetPropertyNumber("ContainsSomething"), 0);
  EXPECT_EQ(Chunk(item, "Everything")->GetPropertyNumber("ContainsText"), 0);
  delete item;

  // Words: within one record and across records (a word split over two
  // records counts in each).
  struct Case {
    std::vector<std::string> runs;
    double words;
    double chars;
  };
  for (const Case& c : {Case{{"one two"}, 2, 7}, Case{{"one", "two"}, 2, 6},
                        Case{{"on", "e"}, 2, 3}, Case{{"a-b_c", " 9 "}, 4, 8},
                        Case{{"..."}, 0, 3}}) {
    std::string cd = kDef + Ref();
    for (const std::string& r : c.runs) cd += Text(r);
    VexilRTChunk* chunk = Chunk(item = ItemOver(Encode(cd)), "Everything");
    EXPECT_EQ(chunk->GetPropertyNumber("Words"), c.words) << c.runs[0];
    EXPECT_EQ(chunk->GetPropertyNumber("Chars"), c.chars) << c.runs[0];
    delete item;
  }

  // Two bodies that differ only in the numbering of their paragraph
  // definitions digest alike; a different text does not.
  auto body = [](int a, int b, const char* last) {
    return Encode("PABDEFINITION PABID=" + std::to_string(a) +
                  " LeftMargin=1440 FirstLineLeftMargin=1440\nPABDEFINITION PABID=" +
                  std::to_string(b) + " LeftMargin=2880 FirstLineLeftMargin=1440\n" + Ref(a) +
                  Text("one") + kPar + Ref(b) + Text(last));
  };
  std::vector<std::string> digests;
  for (const std::string& b : {body(1, 2, "two"), body(7, 3, "two"), body(1, 2, "tw0")}) {
    item = ItemOver(b);
    digests.push_back(RichTextMD5(Chunk(item, "Everything")));
    delete item;
  }
  EXPECT_EQ(digests[0], digests[1]);
  EXPECT_NE(digests[0], digests[2]);
}

// A paragraph hide record of 60 KB (a whole formula) digests whole, its
// paragraph id read as 0, as the Python walk reads it; nothing is copied
// into a smaller buffer.
TEST_F(DigestsTest, LongHideFormulaRecordsDigestWhole) {
  std::string hide(60000, '\x5a');
  const WORD length = static_cast<WORD>(hide.size());
  hide[0] = static_cast<char>(0xBB);
  hide[1] = static_cast<char>(0xFF);
  hide[2] = static_cast<char>(length & 0xFF);
  hide[3] = static_cast<char>(length >> 8);
  hide[4] = 1;
  hide[5] = 0;
  const std::string body = Encode(kDef + Ref() + Text("one")) + hide + Encode(kPar + Ref() + Text("two"));
  const nlohmann::json want = PythonWalk({body});
  VexilRTItem* item = ItemOver(body);
  VexilRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(RichTextMD5(chunk), want[0]["rt_md5"].get<std::string>());
  EXPECT_EQ(chunk->GetPropertyNumber("TextLen"), want[0]["text_len"].get<double>());
  EXPECT_EQ(TextMD5(chunk), want[0]["text_md5"].get<std::string>());
  delete item;
}

// The texts: the first run, every run, the separator; the set replaces
// the target's runs by one in the first run's font, changed by a spec.
TEST_F(DigestsTest, TextReadAndSet) {
  const std::string two_fonts =
      Encode(kDef + Ref() + Text("Hello ") + Text("world", "0x0E000104") + kPar + Ref() +
             Text("second"));
  VexilRTItem* item = ItemOver(two_fonts);
  VexilRTChunk* chunk = Chunk(item, "Paragraph 1");
  EXPECT_EQ(TextOf(chunk, "Text"), "Hello ");
  EXPECT_EQ(TextOf(chunk, "UnformattedText"), "Hello world");
  char buffer[64];
  EXPECT_EQ(chunk->GetTextValue(nullptr, buffer, sizeof buffer, 1, ", "), 13u);
  EXPECT_EQ(std::string(buffer), "Hello , world");
  EXPECT_EQ(chunk->GetTextValue(nullptr, buffer, sizeof buffer, 0, ", "), 6u);
  EXPECT_EQ(std::string(buffer), "Hello ");
  EXPECT_EQ(chunk->GetTextValue(nullptr, buffer, 5, 1, nullptr), 4u);
  EXPECT_EQ(std::string(buffer), "Hell");
  EXPECT_EQ(chunk->GetTextValue("Paragraph 2", buffer, sizeof buffer, 1, ", "), 0u);
  // Fonts of the first run, and of the second paragraph's run.
  EXPECT_EQ(TextOf(chunk, "FontFace"), "Default Sans Serif");
  EXPECT_EQ(chunk->GetPropertyNumber("PointSize"), 10);
  EXPECT_EQ(TextOf(chunk, "TextAttributes"), "Plain");
  EXPECT_EQ(TextOf(chunk, "TextDirection"), "ltr");
  VexilRTChunk* second = Chunk(item, "Text 2");
  EXPECT_EQ(TextOf(second, "TextAttributes"), "Bold");
  EXPECT_EQ(second->GetPropertyNumber("PointSize"), 14);
  EXPECT_EQ(TextOf(second, "FontFace"), "Default Monospace");

  // Without a sub-definition the set changes nothing.
  const std::string before = StoredBody();
  EXPECT_EQ(chunk->SetTextValue(nullptr, "x", 0, nullptr), 0);
  EXPECT_EQ(chunk->SetTextValue("", "x", 0, nullptr), 0);
  EXPECT_EQ(StoredBody(), before);
  // Setting Text on the paragraph of two runs: one run in the first run's
  // font; the other paragraph stays.
  ASSERT_EQ(chunk->SetPropertyText("Text", "Bonjour", 0), 1);
  VexilRTChunk* all = Chunk(item, "Everything");
  EXPECT_EQ(TextOf(all, "UnformattedText"), "Bonjoursecond");
  EXPECT_EQ(TextOf(Chunk(item, "Paragraph 1"), "Font"), TextOf(Chunk(item, "Paragraph 2"), "Font"));
  // SetTextValue with BOLD: bold in the run's face and size.
  ASSERT_EQ(all->SetTextValue("Paragraph 2", "zweite", 0, "BOLD"), NOERROR);
  VexilRTChunk* p2 = Chunk(item, "Paragraph 2");
  EXPECT_EQ(TextOf(p2, "Text"), "zweite");
  EXPECT_EQ(TextOf(p2, "TextAttributes"), "Bold");
  EXPECT_EQ(TextOf(p2, "FontFace"), "Default Sans Serif");
  EXPECT_EQ(p2->GetPropertyNumber("PointSize"), 10);
  EXPECT_EQ(TextOf(Chunk(item, "Paragraph 1"), "Text"), "Bonjour");
  // A length in characters.
  ASSERT_EQ(all->SetTextValue("Paragraph 2", "abcdef", 3, nullptr), NOERROR);
  EXPECT_EQ(TextOf(Chunk(item, "Paragraph 2"), "Text"), "abc");
  // A colour spec brackets the run with its colour.
  ASSERT_EQ(all->SetTextValue("Paragraph 1", "red", 0, "#ff0000"), NOERROR);
  EXPECT_EQ(TextOf(Chunk(item, "Paragraph 1"), "FontColor"), "#ff0000");
  EXPECT_EQ(TextOf(Chunk(item, "Paragraph 2"), "Text"), "abc");
  delete item;
}

// The text read stops before 65,341 bytes and never splits a character.
TEST_F(DigestsTest, LongTextsAreCutOnWholeCharacters) {
  // Runs of 30,000 bytes of two-byte characters (LMBCS group 1: 0x01 and a
  // byte), after one byte that puts every pair off the even limit.
  std::string pairs;
  for (int i = 0; i < 15000; ++i) pairs += "\x01\xE9";
  std::string stored = Encode(kDef + Ref() + Text("a"));
  for (int i = 0; i < 3; ++i) {
    std::string r(8, '\0');
    r[0] = static_cast<char>(0x85);
    r[1] = static_cast<char>(0xFF);
    const WORD length = static_cast<WORD>(8 + pairs.size());
    r[2] = static_cast<char>(length & 0xFF);
    r[3] = static_cast<char>(length >> 8);
    r[4] = 1;
    r[7] = 10;
    stored += r + pairs;
  }
  VexilRTItem* item = ItemOver(stored);
  VexilRTChunk* chunk = Chunk(item, "Everything");
  std::string buffer(70000, 'x');
  const DWORD n = chunk->GetTextValue(nullptr, buffer.data(), 70000, 1, nullptr);
  EXPECT_LE(n, 65340u);
  EXPECT_EQ(n % 2, 1u);  // "a" and whole pairs
  EXPECT_EQ(buffer[n], '\0');
  EXPECT_EQ(static_cast<BYTE>(buffer[n - 2]), 0x01);
  const DWORD cut = chunk->GetTextValue(nullptr, buffer.data(), 6, 1, nullptr);
  EXPECT_EQ(cut, 5u);  // "a" and two pairs: the third would pass the buffer
  delete item;
}

// The content answers.
TEST_F(DigestsTest, ContentAnswers) {
  struct Case {
    std::string cd;
    double something;
    double text;
    const char* direction;
  };
  const std::string empty_paragraphs = kDef + Ref() + Text("") + kPar + Ref() + Text("") + kPar;
  for (const Case& c :
       {Case{empty_paragraphs, 0, 0, "ltr"}, Case{kDef + Ref() + Text("x"), 1, 1, "ltr"},
        Case{kDef + Ref() + "LINEBREAK\n", 1, 0, ""}}) {
    SCOPED_TRACE(c.cd);
    std::vector<BYTE> bytes;
    std::string error;
    if (CdTextToRecords(c.cd, &bytes, &error) != NOERROR) continue;  // no such record in the text form
    VexilRTItem* item = ItemOver(std::string(bytes.begin(), bytes.end()));
    VexilRTChunk* chunk = Chunk(item, "Everything");
    EXPECT_EQ(chunk->GetPropertyNumber("ContainsSomething"), c.something);
    EXPECT_EQ(chunk->GetPropertyNumber("OnlyAttachments"), c.something);
    EXPECT_EQ(chunk->GetPropertyNumber("ContainsText"), c.text);
    EXPECT_EQ(TextOf(chunk, "TextDirection"), c.direction);
    delete item;
  }
}

// Every corpus body: after ExpandPabDefs no paragraph definition is shorter
// than the whole layout, and the body renders byte for byte as before.
TEST_F(DigestsTest, ExpandedDefinitionsRenderAsBefore) {
  const std::vector<testing::CorpusRichTextItem> items = testing::CorpusRichText();
  if (items.empty()) GTEST_SKIP() << "corpus not present";
  int expanded = 0;
  for (const auto& body : items) {
    SCOPED_TRACE(body.origin);
    VexilRTItem* item = ItemOver(body.bytes);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    char* before = chunk->GenerateHTML("", "HTML", "", 0);
    const std::string html_before = before != nullptr ? before : "";
    if (before != nullptr) QV_FREE(session_.get(), before);
    bool short_one = false;
    for (const auto& r : testing::HostRecords(item, body.bytes))
      short_one |= r.signature == SIG_CD_PABDEFINITION && r.bytes.size() < sizeof(CDPABDEFEXT);
    chunk->ExpandPabDefs(nullptr);
    EXPECT_EQ(chunk->status, NOERROR);
    expanded += short_one ? 1 : 0;
    delete item;
    item = new VexilRTItem(session_.get());
    ASSERT_EQ(item->ConnectBackend(note_, "Body", 0), NOERROR);
    for (const auto& r : testing::HostRecords(item, StoredBody()))
      if (r.signature == SIG_CD_PABDEFINITION) EXPECT_GE(r.bytes.size(), sizeof(CDPABDEFEXT));
    char* after = Chunk(item, "Everything")->GenerateHTML("", "HTML", "", 0);
    // Picture addresses name record offsets, which the longer definitions
    // move (and the lines fold elsewhere); everything else is the same.
    EXPECT_TRUE(WithoutOffsets(after != nullptr ? after : "") == WithoutOffsets(html_before));
    if (after != nullptr) QV_FREE(session_.get(), after);
    delete item;
  }
  EXPECT_GT(expanded, 0);
}

}  // namespace
}  // namespace qv::chunk_test
