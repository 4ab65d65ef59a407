// Every rich-text body of the notes-cd corpus, stored by qvdb import as the
// Body of a memo (a long run as several Body items), written as a MIME
// message to a file and into a buffer whose pieces go to the session's
// "ActOnText" stream: Python's email package reads both without a defect in
// any header or part and finds the same parts; a body that meets a stage
// not built yet gives its status.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "mime_test_support.h"
#include "platform/status.h"
#include "records/rtnotes.h"
#include "session/cachedstuff.h"

namespace qv::mime_test {
namespace {

// Cut a run of stored records into item values below the stored item limit,
// at record borders.
std::vector<std::string> ItemValues(const std::string& run) {
  constexpr size_t kLimit = 40000;
  std::vector<std::string> values(1);
  size_t at = 0;
  while (at + 2 <= run.size()) {
    char header[6] = {};
    run.copy(header, sizeof header, at);
    DWORD length = 0;
    WORD signature = 0;
    if (ReadRecordHeader(header, &length, &signature) != 0 || length < 2 ||
        length > run.size() - at)
      break;
    const size_t whole = length + (length & 1);
    if (!values.back().empty() && values.back().size() + whole > kLimit) values.emplace_back();
    values.back().append(run, at, std::min(whole, run.size() - at));
    at += whole;
  }
  if (values.back().empty()) values.pop_back();
  return values;
}

std::string Base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string UnidOf(size_t index) {
  char text[33];
  std::snprintf(text, sizeof text, "00000000000000000000000000%06zX", index + 1);
  return text;
}

class MimeCorpus : public MimeTest {};

TEST_F(MimeCorpus, EveryBodyAsAFileAndAsBufferPiecesReadsBackWithTheSameParts) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus not present";
  nlohmann::json notes = nlohmann::json::array();
  for (size_t i = 0; i < corpus.size(); ++i) {
    nlohmann::json items = nlohmann::json::array();
    items.push_back({{"name", "Form"}, {"text", "Memo"}});
    items.push_back({{"name", "Subject"}, {"text", "Corpus body " + std::to_string(i)}});
    for (const std::string& value : ItemValues(corpus[i].bytes))
      items.push_back({{"name", "Body"}, {"raw", {{"type", 1}, {"base64", Base64(value)}}}});
    notes.push_back({{"class", "document"}, {"unid", UnidOf(i)}, {"items", items}});
  }
  const std::string db = data_.File("corpus.nsf");
  testing::WriteFile(data_.File("corpus.json"), nlohmann::json{{"notes", notes}}.dump());
  ASSERT_EQ(testing::RunProgram(QVDB_BIN, {"create", db}).code, 0);
  const testing::ProgramRun import =
      testing::RunProgram(QVDB_BIN, {"import", db, data_.File("corpus.json")});
  ASSERT_EQ(import.code, 0) << import.err;

  DBHANDLE corpus_db = 0;
  ASSERT_EQ(DbOpen(db.c_str(), &corpus_db), NOERROR);
  std::vector<std::string> paths;
  std::vector<STATUS> statuses;
  std::vector<char> buffer(kMaxMemSize - 1);
  for (size_t i = 0; i < corpus.size(); ++i) {
    SCOPED_TRACE(corpus[i].origin);
    UNID unid;
    unsigned w[4];
    std::sscanf(UnidOf(i).c_str(), "%8x%8x%8x%8x", &w[0], &w[1], &w[2], &w[3]);
    unid.File.Innards[1] = w[0];
    unid.File.Innards[0] = w[1];
    unid.Note.Innards[1] = w[2];
    unid.Note.Innards[0] = w[3];
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpenByUnid(corpus_db, &unid, 0, &note), NOERROR);
    {
      VexilRTItem item(session_.get());
      ASSERT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
      const std::string file = data_.File("f" + std::to_string(i) + ".eml");
      item.ExportToMIME(file.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
      const STATUS file_status = item.status;
      EXPECT_TRUE(file_status == 0 || file_status == ERR_QV_NOT_IMPLEMENTED) << file_status;

      item.status = 0;
      item.ownErrorCode = 0;
      DWORD length = static_cast<DWORD>(buffer.size());
      WORD result = 1;
      item.GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(),
                                 &length, nullptr, nullptr, nullptr, &result);
      EXPECT_EQ(item.status, file_status);
      std::string pieces(session_->LengthOfCachedStuff(kActOnTextStream), '\0');
      session_->CopyFromCachedStuff(static_cast<DWORD>(pieces.size()), kActOnTextStream,
                                    pieces.data());
      // The memory message has CR LF line ends; the reader takes both.
      const std::string memory = data_.File("m" + std::to_string(i) + ".eml");
      testing::WriteFile(memory, pieces + std::string(buffer.data(), length));
      session_->CleanUpCachedStuff(kActOnTextStream);
      paths.push_back(file);
      paths.push_back(memory);
      statuses.push_back(file_status);
    }
    NoteClose(note);
  }
  DbClose(corpus_db);

  std::vector<std::string> args = {QV_MIME_CHECKER};
  args.insert(args.end(), paths.begin(), paths.end());
  const testing::ProgramRun read = testing::RunProgram("python3", args);
  if (read.code == 77) GTEST_SKIP() << "python3 email not available";
  ASSERT_EQ(read.code, 0) << read.err;
  std::vector<nlohmann::json> found;
  size_t at = 0;
  while (at < read.out.size()) {
    const size_t end = read.out.find('\n', at);
    found.push_back(nlohmann::json::parse(read.out.substr(at, end - at)));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  ASSERT_EQ(found.size(), paths.size());
  for (size_t i = 0; i < found.size(); i += 2) {
    SCOPED_TRACE(corpus[i / 2].origin);
    EXPECT_TRUE(found[i]["defects"].empty()) << found[i]["defects"].dump();
    EXPECT_TRUE(found[i + 1]["defects"].empty()) << found[i + 1]["defects"].dump();
    std::vector<std::string> file_parts, memory_parts;
    for (const auto& p : found[i]["parts"]) file_parts.push_back(p["type"]);
    for (const auto& p : found[i + 1]["parts"]) memory_parts.push_back(p["type"]);
    EXPECT_EQ(file_parts, memory_parts);
    EXPECT_EQ(found[i]["subject"], "Corpus body " + std::to_string(i / 2));
  }
}

}  // namespace
}  // namespace qv::mime_test
