// Text files imported into a chunk (AppendImportFile, InsertImportFile):
// one text record per line piece with paragraphs between them, UTF-8
// files as the platform's text, and the imports that are not built or have
// nothing to go by.
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "media/text_import.h"
#include "platform/cset.h"

namespace qv::chunk_test {
namespace {

// A small encoded body is stored, a chunk over it imports a file, and the records read back
// through StoredBody are compared with the expected ones. ShapeOf reduces those records to
// signatures and texts, so the expectations need not spell out whole records, and Lmbcs supplies
// the expected bytes for text outside ASCII. Where an import must fail, the stored body is
// compared whole with a copy taken beforehand.
std::string Text(const char* t) { return std::string("TEXT FontID=0x0A000001 \"") + t + "\"\n"; }
const std::string kPar = "PARAGRAPH\n";

struct Shape {
  std::vector<WORD> signatures;
  std::vector<std::string> texts;
};
Shape ShapeOf(const std::string& stored) {
  Shape s;
  for (const testing::HostRecord& r : testing::StoredRecords(stored)) {
    s.signatures.push_back(r.signature);
    // The characters start at byte 8 of the record. An empty line still adds an entry, the empty
    // string, so the texts stay in step with the text signatures.
    if (r.signature == SIG_CD_TEXT)
      s.texts.push_back(std::string(r.bytes.begin() + 8, r.bytes.end()));
  }
  return s;
}

std::string Lmbcs(const std::string& utf8) {
  // The buffer gets three bytes per input byte plus four, so five bytes of input get 19. The call
  // fills it before resize cuts it to the returned length, dropping the unused zeros.
  std::string out(utf8.size() * 3 + 4, '\0');
  out.resize(CsetTranslateMode(CSET_MODE_NATIVE_TO_LMBCS, utf8.data(),
                               static_cast<DWORD>(utf8.size()), out.data(),
                               static_cast<DWORD>(out.size())));
  return out;
}

class ImportFileTest : public ChunkTest {};

TEST_F(ImportFileTest, TextFilesBecomeLinesAndParagraphs) {
  const WORD T = SIG_CD_TEXT, P = SIG_CD_PARAGRAPH, R = SIG_CD_PABREFERENCE;
  struct Case {
    const char* what;
    std::string file;
    const char* type;
    std::vector<WORD> added;          // behind the body's text "a"
    std::vector<std::string> texts;   // the added text records
  };
  const std::string line300(300, 'x');
  // A piece ends one short of the line length: 300 characters at 132 give 131 + 131 + 38, and 100
  // at 80 give 79 + 21. After 130 characters a two-byte one would reach 132, so it moves whole to
  // the next piece. A line end at the end of the file still adds its paragraph and reference; CR
  // LF counts as one end.
  const Case cases[] = {
      {"three lines, the last without a line end", "one\ntwo\r\nthree", "Vexil.txt",
       {T, P, R, T, P, R, T}, {"one", "two", "three"}},
      {"three lines, the last ended", "one\ntwo\nthree\n", "Vexil.txt",
       {T, P, R, T, P, R, T, P, R}, {"one", "two", "three"}},
      {"a line of 300 characters at 132", line300 + "\n", "VEXIL.TXT",
       {T, P, R, T, P, R, T, P, R},
       {std::string(131, 'x'), std::string(131, 'x'), std::string(38, 'x')}},
      {"LineLength=80", std::string(100, 'y'), "Vexil LineLength=80 .txt",
       {T, P, R, T}, {std::string(79, 'y'), std::string(21, 'y')}},
      {"LineLength= out of range gives 132", std::string(140, 'z'), "Vexil LineLength=40000 .txt",
       {T, P, R, T}, {std::string(131, 'z'), std::string(9, 'z')}},
      {"UTF-8 as the platform's text", "caf\xc3\xa9\n\xe2\x82\xac", "Vexil.txt", {T, P, R, T},
       {Lmbcs("caf\xc3\xa9"), Lmbcs("\xe2\x82\xac")}},
      {"a character is never cut", std::string(130, 'x') + "\xc3\xa9y", "Vexil.txt", {T, P, R, T},
       {std::string(130, 'x'), Lmbcs("\xc3\xa9y")}},
      {"a lone CR ends a line too", "one\rtwo\r\n\rthree", "Vexil.txt",
       {T, P, R, T, P, R, T, P, R, T}, {"one", "two", "", "three"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = data_.File("in.txt");
    testing::WriteFile(path, c.file);
    VexilRTItem* item = ItemOver(Encode(Text("a")));
    VexilRTChunk* chunk = Chunk(item, "Everything");
    EXPECT_EQ(chunk->AppendImportFile(path.c_str(), c.type), NOERROR);
    const Shape s = ShapeOf(StoredBody());
    // The comparisons below start one past the front to skip the body's own "a", so an empty
    // record list has to stop the test here.
    ASSERT_GE(s.signatures.size(), 1u);
    EXPECT_EQ(std::vector<WORD>(s.signatures.begin() + 1, s.signatures.end()), c.added);
    EXPECT_EQ(std::vector<std::string>(s.texts.begin() + 1, s.texts.end()), c.texts);
  }
}

TEST_F(ImportFileTest, InsertedBeforeTheTarget) {
  testing::WriteFile(data_.File("in.txt"), "new\n");
  VexilRTItem* item = ItemOver(Encode(Text("a") + kPar + Text("b")));
  VexilRTChunk* chunk = Chunk(item, "Text 2");
  EXPECT_EQ(chunk->InsertImportFile(data_.File("in.txt").c_str(), "Vexil.txt"), NOERROR);
  // Only the order of the texts is compared; the paragraph that the line end behind "new" brings
  // is not looked at.
  EXPECT_EQ(ShapeOf(StoredBody()).texts, (std::vector<std::string>{"a", "new", "b"}));
}

TEST_F(ImportFileTest, UnreadableFilesAndImportsNotBuilt) {
  struct Case {
    const char* what;
    const char* path;
    const char* type;
    STATUS status;
    WORD code;
  };
  // The first two cases name a type and fail on the path; the last two leave the type empty, so
  // only the path's extension could choose a filter, and "x" has none.
  const Case cases[] = {
      {"a missing file", "/nonexistent/x.txt", "Vexil.txt", kStatusNoInput, kCodeImportUnreadable},
      {"an HTML file that is not there", "/nonexistent/x.htm", "Vexil.htm", kStatusNoInput,
       kCodeImportUnreadable},
      {"no filter registered for the extension", "x.doc", "", kStatusBadArgument, 20014},
      {"nothing to go by", "x", "", kStatusBadArgument, 20014},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VexilRTItem* item = ItemOver(Encode(Text("a")));
    const std::string before = StoredBody();
    VexilRTChunk* chunk = Chunk(item, "Everything");
    EXPECT_EQ(chunk->AppendImportFile(c.path, c.type), c.status);
    EXPECT_EQ(chunk->errorCode, c.code);
    EXPECT_EQ(StoredBody(), before);
  }
}

}  // namespace
}  // namespace qv::chunk_test
