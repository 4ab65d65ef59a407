// The related level's pictures: every "cid:" of a message's HTML has
// exactly one image part with that Content-ID inside multipart/related, no
// image part is left unreferenced, and each part decodes to the picture's
// bytes. Read with Python's email package, html5lib and Pillow
// (check_related.py), on the corpus bodies and on memos built here around
// the pictures of the mail corpus.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "VexilCollection.h"
#include "media/embedded_pictures.h"
#include "export/python_checks.h"
#include "media/base64.h"
#include "media/extract.h"
#include "media/mime_parts.h"
#include "media/images.h"
#include "mail_corpus_files.h"
#include "mime_test_support.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/mime_message.h"
#include "platform/status.h"
#include "records/pabdef.h"
#include "records/paragraphs.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "session/cachedstuff.h"
#include "support/formula.h"
#include "support/stored_images.h"

namespace qv::mime_test {
namespace {

namespace fs = std::filesystem;

// Whether a part's decoded bytes are the picture's (sizes shown, not bytes).
::testing::AssertionResult SameBytes(const nlohmann::json& image, const std::string& bytes) {
  const std::string decoded = Base64DecodeLenient(image["base64"].get<std::string>());
  if (decoded == bytes) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "decoded " << decoded.size() << " bytes, expected "
                                       << bytes.size();
}

// What check_related.py found in one message.
struct Pictures {
  std::vector<std::string> defects;
  std::vector<std::string> cids;  // in the HTML, in order
  nlohmann::json images;          // one object per image part
};

// Reads the messages in one run; skips the test when a reader is missing.
std::vector<Pictures> ReadPictures(const std::vector<std::string>& paths, bool* missing) {
  std::vector<std::string> args = {QV_RELATED_CHECKER};
  args.insert(args.end(), paths.begin(), paths.end());
  const testing::ProgramRun run = testing::RunPythonCheck(args);
  *missing = run.code == 77;
  std::vector<Pictures> out;
  if (run.code != 0) {
    if (!*missing) ADD_FAILURE() << run.err;
    return out;
  }
  size_t at = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    const size_t end = run.out.find('\n', at);
    const nlohmann::json j = nlohmann::json::parse(run.out.substr(at, end - at));
    at = end + 1;
    Pictures p;
    for (const auto& d : j["defects"]) p.defects.push_back(d.get<std::string>());
    for (const auto& c : j["cids"]) p.cids.push_back(c.get<std::string>());
    p.images = j["images"];
    out.push_back(p);
  }
  return out;
}

// The agreement of a message's references and parts: every cid: has
// exactly one image part of that Content-ID in the related level, every
// image part is there once and is referenced, but for those of unshown
// (pictures another page names: a collection export's navigation). Returns
// the image parts by Content-ID.
std::map<std::string, nlohmann::json> ExpectAgreement(const Pictures& p,
                                                      const std::set<std::string>& unshown = {}) {
  EXPECT_TRUE(p.defects.empty()) << ::testing::PrintToString(p.defects);
  std::map<std::string, nlohmann::json> by_id;
  std::map<std::string, int> count;
  for (const auto& image : p.images) {
    const std::string id = image["cid"].get<std::string>();
    EXPECT_EQ(++count[id], 1) << "image part <" << id << "> more than once";
    by_id[id] = image;
    EXPECT_TRUE(image["related"].get<bool>()) << id;
    if (unshown.count(id) != 0) continue;
    EXPECT_NE(std::find(p.cids.begin(), p.cids.end(), id), p.cids.end())
        << "image part <" << id << "> is not referenced";
  }
  for (const std::string& cid : p.cids) EXPECT_EQ(count[cid], 1) << "cid:" << cid;
  return by_id;
}

class MimeRelated : public MimeTest {
 protected:
  // The note's Body from stored records, and an item connected to it.
  void SetStoredBody(const std::string& stored) {
    ItemDelete(note_, "Body", 0);
    ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_COMPOSITE, stored.data(),
                         static_cast<DWORD>(stored.size())),
              NOERROR);
    Connect();
  }
  // The note converted in place (and kept in memory); its message as the
  // platform writes it back out, into a file of the data directory.
  std::string ConvertInPlace(const std::string& name, const char* render_options = "",
                             const char* mime_options = "") {
    Connect();
    item_->status = 0;
    item_->ownErrorCode = 0;
    item_->ConvertToMIME("Body", nullptr, nullptr, "HTML", mime_options, 0, render_options, 0,
                         nullptr);
    if (item_->status != 0) return "";
    std::string message;
    EXPECT_EQ(NoteMimeMessage(note_, "Body", "example.com", &message), NOERROR);
    const std::string path = data_.File(name);
    testing::WriteFile(path, message);
    return path;
  }
  // The message into a buffer whose pieces go to the "ActOnText" stream
  // (as the server task asks for it), stream and buffer into a file.
  std::string Memory(const std::string& name, const char* render_options = "",
                     DWORD capacity = 16384, const char* mime_options = "") {
    std::vector<char> buffer(capacity);
    DWORD length = static_cast<DWORD>(buffer.size());
    WORD result = 1;
    item_->status = 0;
    const std::string options = std::string(render_options) + " OutputToEvent='" +
                                std::to_string(capacity) + "' OutputAllToEvent='Yes'";
    item_->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", mime_options, 0, options.c_str(), 0,
                                 buffer.data(), &length, nullptr, nullptr, nullptr, &result);
    const std::string path = data_.File(name);
    FILE* out = std::fopen(path.c_str(), "w");
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(WriteCachedStuffToFile(session_.get(), note_, out, kActOnTextStream), 0);
    std::fwrite(buffer.data(), 1, length, out);
    std::fclose(out);
    session_->CleanUpCachedStuff(kActOnTextStream);
    return path;
  }
  // The message as a file, as buffer pieces and converted in place (stem
  // ".eml", "m.eml" and "p.eml"), each target converting; the three paths
  // appended to paths.
  void EveryTarget(const std::string& stem, std::vector<std::string>* paths,
                   const char* mime_options = "") {
    const std::string file = data_.File(stem + ".eml");
    item_->ExportToMIME(file.c_str(), nullptr, nullptr, "HTML", mime_options, 0, "", 0, nullptr);
    ASSERT_EQ(item_->status, 0);
    const std::string memory = Memory(stem + "m.eml", "", 16384, mime_options);
    ASSERT_EQ(item_->status, 0);
    const std::string in_place = ConvertInPlace(stem + "p.eml", "", mime_options);
    ASSERT_EQ(item_->status, 0);
    for (const std::string& path : {file, memory, in_place}) paths->push_back(path);
  }
};

// The images of the mail corpus, decoded into the data directory.
std::map<std::string, std::string> MailCorpusImages(const testing::TempDataDir& data) {
  return mime_test::MailCorpusImages(data.File("img"));
}

// An alternate-text record (the graphic's caption text).
std::string AltTextRecord(const std::string& text) {
  std::string r;
  testing::Put16(r, SIG_CD_ALTTEXT);
  testing::Put16(r, static_cast<unsigned>(12 + text.size()));
  testing::Put16(r, static_cast<unsigned>(text.size()));
  r.append(6, '\0');
  r += text;
  if (r.size() & 1) r += '\0';
  return r;
}


// Every corpus body as a file, as buffer pieces and converted in place:
// the three targets end alike; a message that goes out has its pictures
// whole (references and parts agree, every picture opens, the same bytes
// in every target). A body the stage cannot finish names what is missing.
TEST_F(MimeRelated, CorpusBodiesCarryEveryPictureTheirHtmlShows) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus not present";
  const std::string db = data_.File("corpus.nsf");
  ASSERT_NO_FATAL_FAILURE(ImportCorpusMemos(corpus, db));
  DBHANDLE corpus_db = 0;
  ASSERT_EQ(DbOpen(db.c_str(), &corpus_db), NOERROR);
  std::vector<std::string> paths;
  std::vector<size_t> bodies;
  std::map<size_t, std::string> failed;
  std::map<size_t, std::string> logs;
  for (size_t i = 0; i < corpus.size(); ++i) {
    SCOPED_TRACE(corpus[i].origin);
    const UNID unid = UnidFromText(CorpusMemoUnidText(i));
    ASSERT_EQ(NoteOpenByUnid(corpus_db, &unid, 0, &note_), NOERROR);
    Connect();
    testing::LogCapture log;
    const std::string file = data_.File("f" + std::to_string(i) + ".eml");
    item_->ExportToMIME(file.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    const STATUS exported = item_->status;
    const std::string memory = Memory("m" + std::to_string(i) + ".eml");
    EXPECT_EQ(item_->status, exported);
    const std::string in_place = ConvertInPlace("p" + std::to_string(i) + ".eml");
    EXPECT_EQ(item_->status, exported);
    item_.reset();
    NoteClose(note_);
    note_ = NULLHANDLE;
    if (exported != 0) {
      EXPECT_EQ(exported, ERR_QV_NOT_IMPLEMENTED);
      failed[i] = log.Text();
      continue;
    }
    bodies.push_back(i);
    logs[i] = log.Text();
    for (const std::string& path : {file, memory, in_place}) paths.push_back(path);
  }
  DbClose(corpus_db);
  ASSERT_FALSE(bodies.empty());
  bool missing = false;
  const std::vector<Pictures> read = ReadPictures(paths, &missing);
  if (missing) GTEST_SKIP() << "email, html5lib or Pillow missing";
  ASSERT_EQ(read.size(), paths.size());
  int pictured = 0;
  for (size_t k = 0; k < bodies.size(); ++k) {
    SCOPED_TRACE(corpus[bodies[k]].origin);
    std::map<std::string, nlohmann::json> first;
    for (int target = 0; target < 3; ++target) {
      SCOPED_TRACE(paths[3 * k + target]);
      const auto parts = ExpectAgreement(read[3 * k + target]);
      for (const auto& [id, image] : parts) {
        // An image resource the corpus database lacks has its part, empty,
        // and a log line that names it.
        if (image["length"] != 0 ||
            logs[bodies[k]].find("image resource '" + id + "' of note") == std::string::npos)
          EXPECT_FALSE(image["format"].is_null()) << id << " " << image.value("error", "");
        if (target == 0) {
          first[id] = image;
        } else if (first.count(id) != 0) {
          EXPECT_EQ(image["sha256"], first[id]["sha256"]) << id;
        }
      }
      if (target == 0) EXPECT_EQ(parts.size(), first.size());
    }
    if (!first.empty()) ++pictured;
  }
  std::printf("corpus bodies converted: %zu (with pictures: %d), not converted: %zu\n",
              bodies.size(), pictured, failed.size());
  // Each with the first line that says why. An old bitmap is never the
  // reason: it goes out as the GIF the HTML shows.
  for (const auto& [i, log] : failed) {
    EXPECT_EQ(log.find("old bitmap"), std::string::npos) << corpus[i].origin << "\n" << log;
    const size_t at = log.find("not implemented");
    const size_t start = at == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    std::printf("  %s: %s\n", corpus[i].origin.c_str(),
                log.substr(start, log.find('\n', start) - start).c_str());
  }
  // By name: run08, whose pictures are link icons, and the bodies whose
  // pictures are image resources convert; the three whose image resource
  // is named by a formula that gives no name go on unconverted, naming it.
  std::set<std::string> not_converted;
  for (const auto& [i, log] : failed) {
    not_converted.insert(corpus[i].origin);
    EXPECT_NE(log.find("has no name"), std::string::npos) << corpus[i].origin << "\n" << log;
  }
  EXPECT_EQ(not_converted,
            (std::set<std::string>{"embedded_date.xml:$BackgroundR5", "embedded_view.xml:$BackgroundR5",
                                   "embedded_view.xml:$Body"}));
  for (const char* name : {"run08-", "form-othertype", "embedded_date.xml:$Body", "embedded_outline"}) {
    EXPECT_TRUE(std::any_of(bodies.begin(), bodies.end(), [&](size_t i) {
      return corpus[i].origin.find(name) != std::string::npos;
    })) << name << " did not convert";
  }
}


bool MimeItemExistsForTest(NOTEHANDLE note, const char* name) {
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  return NSFItemInfo(note, name, 0, &item, &type, &value, &length) == NOERROR;
}

// The stored records of a memo around one picture: a paragraph, a text, the
// graphic with its image (and alternate text), a text after it.
std::string PictureMemo(const std::string& bytes, const testing::ImageRun& how,
                        const std::string& alt = "") {
  std::string run = StoredRecords({Paragraph(), Text("Picture: ")});
  run += GraphicRecord();
  if (!alt.empty()) run += AltTextRecord(alt);
  run += testing::StoredImage(bytes, how);
  run += StoredRecords({Text(" after it.")});
  return run;
}

// An exported link record (0xFF92): replica id, view and note universal
// ids (zero words where the link has none), then its comment, server hint
// and anchor texts.
HostRecord ExportedLink(bool view, bool note, const std::string& anchor = "") {
  std::string b;
  for (DWORD w : {0x12345678u, 0x9ABCDEF0u}) testing::Put32(b, w);
  for (DWORD w : {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u}) testing::Put32(b, view ? w : 0);
  for (DWORD w : {0x55555555u, 0x66666666u, 0x77777777u, 0x88888888u}) testing::Put32(b, note ? w : 0);
  b += std::string("Link") + '\0' + '\0' + anchor + '\0';
  return HostRecord(0xFF92, 4).Data(b);
}

// Links of all four kinds: document, view, database and anchor link.
std::string FourLinks() {
  return StoredRecords({Paragraph(), ExportedLink(true, true), ExportedLink(true, false),
                        ExportedLink(false, false), ExportedLink(true, true, "Part 2")});
}

WORD ImageTypeOf(const std::string& source) {
  return source.find("002") != std::string::npos   ? kImageTypeGif
         : source.find("000") != std::string::npos ? kImageTypeJpeg
                                                   : kImageTypePng;
}

// The pictures of the mail corpus in memos beside links of all four kinds:
// in every target each picture's part holds its original bytes (the
// corpus's GIF and JPEG are damaged on purpose: their bytes still come
// back whole) and the four link icons' parts open as the pictures of their
// table rows.
TEST_F(MimeRelated, MailCorpusPicturesBesideDoclinksInEveryTarget) {
  const std::map<std::string, std::string> images = MailCorpusImages(data_);
  if (images.empty()) GTEST_SKIP() << "mail corpus not present";
  const std::string links = FourLinks();
  std::vector<std::string> paths;
  std::vector<std::string> originals;
  for (const auto& [source, bytes] : images) {
    SCOPED_TRACE(source);
    testing::ImageRun how;
    how.type = ImageTypeOf(source);
    how.second = how.type == kImageTypePng;
    how.segment = 100;  // several segments
    ASSERT_NO_FATAL_FAILURE(SetStoredBody(links + PictureMemo(bytes, how)));
    ASSERT_NO_FATAL_FAILURE(EveryTarget(source.substr(source.size() - 3), &paths));
    originals.resize(paths.size(), bytes);
    NewNote();
  }
  bool missing = false;
  const std::vector<Pictures> read = ReadPictures(paths, &missing);
  if (missing) GTEST_SKIP() << "email, html5lib or Pillow missing";
  ASSERT_EQ(read.size(), paths.size());
  for (size_t k = 0; k < paths.size(); ++k) {
    SCOPED_TRACE(paths[k]);
    const auto parts = ExpectAgreement(read[k]);
    int graphics = 0;
    for (const auto& [id, image] : parts) {
      if (id.rfind("_1_", 0) == 0 || id.rfind("_2_", 0) == 0 || id.rfind("_3_", 0) == 0) {
        ++graphics;
        EXPECT_EQ(id.substr(id.size() - 16), "0011223344556677");
        EXPECT_TRUE(SameBytes(image, originals[k])) << id;
        continue;
      }
      // A link icon: the picture of its row.
      bool known = false;
      for (int kind = 0; kind < kEmbeddedPictureCount; ++kind) {
        const EmbeddedPicture& row = EmbeddedPictureOf(static_cast<EmbeddedPictureKind>(kind));
        if ("<" + id + ">" != row.contentId) continue;
        known = true;
        EXPECT_EQ(image["length"].get<DWORD>(), row.bytes);
        EXPECT_EQ(image["size"], nlohmann::json::array({row.width, row.height}));
      }
      EXPECT_TRUE(known) << id;
    }
    EXPECT_EQ(graphics, 1);
    for (const char* icon : {"_a_doclink", "_a_viewlink", "_a_dblink", "_an_anchorlink"})
      EXPECT_EQ(parts.count(icon), 1u) << icon;
  }
}

// The picture table: each row's format, pixel size, bytes and base64 lines
// as a reader finds them.
TEST_F(MimeRelated, EmbeddedPicturesKeepTheirFormatsSizesAndLines) {
  struct Row {
    EmbeddedPictureKind kind;
    const char* format;
    DWORD lines;
    DWORD last_line;
  };
  const Row rows[] = {
      {EmbeddedPictureKind::kCapsuleNavbar, "JPEG", 29, 48},
      {EmbeddedPictureKind::kTocIcon, "GIF", 7, 64},
      {EmbeddedPictureKind::kDoclink, "GIF", 17, 20},
      {EmbeddedPictureKind::kViewlink, "GIF", 4, 52},
      {EmbeddedPictureKind::kDblink, "GIF", 4, 44},
      {EmbeddedPictureKind::kAnchorlink, "GIF", 2, 76},
      {EmbeddedPictureKind::kTitlebarLeft, "JPEG", 6, 28},
      {EmbeddedPictureKind::kGradientTitleBar, "JPEG", 6, 28},
  };
  std::vector<std::string> paths;
  for (const Row& row : rows) {
    const EmbeddedPicture& p = EmbeddedPictureOf(row.kind);
    const DWORD lines = (p.base64Length + kEmbeddedLineWidth - 1) / kEmbeddedLineWidth;
    EXPECT_EQ(lines, row.lines) << p.contentId;
    EXPECT_EQ(p.base64Length - (lines - 1) * kEmbeddedLineWidth, row.last_line) << p.contentId;
    EXPECT_EQ(Base64DecodeLenient(std::string(p.base64, p.base64Length)).size(), p.bytes);
    // A one-part message each, for the reader.
    const std::string path = data_.File(std::string(p.contentId + 1, 8) + ".eml");
    testing::WriteFile(path, std::string("MIME-Version: 1.0\nContent-Type: multipart/related; "
                                         "boundary=\"b\"\n\n--b\nContent-Type: text/html\n\n"
                                         "<img src=\"cid:") +
                                 std::string(p.contentId + 1, std::strlen(p.contentId) - 2) +
                                 "\">\n--b\nContent-Type: " + p.contentType +
                                 "\nContent-Transfer-Encoding: base64\nContent-ID: " +
                                 p.contentId + "\n\n" + std::string(p.base64, p.base64Length) +
                                 "\n--b--\n");
    paths.push_back(path);
  }
  bool missing = false;
  const std::vector<Pictures> read = ReadPictures(paths, &missing);
  if (missing) GTEST_SKIP() << "email, html5lib or Pillow missing";
  ASSERT_EQ(read.size(), paths.size());
  for (size_t k = 0; k < paths.size(); ++k) {
    const EmbeddedPicture& p = EmbeddedPictureOf(rows[k].kind);
    const auto parts = ExpectAgreement(read[k]);
    ASSERT_EQ(parts.size(), 1u);
    const nlohmann::json& image = parts.begin()->second;
    EXPECT_EQ(image["format"], rows[k].format) << p.contentId;
    EXPECT_EQ(image["size"], nlohmann::json::array({p.width, p.height})) << p.contentId;
  }
}


// The stored part items of the note whose header holds text.
std::vector<MimePartView> PartsWith(NOTEHANDLE note, const std::string& text,
                                    std::vector<std::string>* bodies) {
  std::vector<MimePartView> out;
  MimePartWalk walk(note, "Body");
  while (walk.Next()) {
    MimePartView view;
    if (ReadMimePart(walk.value(), walk.valueLength(), &view) != NOERROR) continue;
    if (std::string(view.headers, view.headersLength).find(text) == std::string::npos) continue;
    out.push_back(view);
    bodies->emplace_back(view.body, view.bodyLength);
  }
  return out;
}

// The edge cases of a graphic's part, in place and in a file: DataImages=
// limits (the HTML then holds the picture as a data: URI), a caption that
// makes the graphic a link icon, a size record of 0, and the base64 length
// from which an in-place picture goes into an attachment of the note.
TEST_F(MimeRelated, GraphicPartEdgeCases) {
  const std::map<std::string, std::string> images = MailCorpusImages(data_);
  if (images.count("thirdparty/011") == 0 || images.count("thirdparty/016") == 0)
    GTEST_SKIP() << "mail corpus not present";
  const std::string png = images.at("thirdparty/011");
  const std::string small = images.at("thirdparty/016");  // 242 bytes
  // The largest image whose base64 text with CR LF lines stays in the part,
  // and the next size.
  DWORD below = 0;
  while (Base64SizeOfLength(below + 1, 0, 1) < 32704) ++below;
  ASSERT_LT(Base64SizeOfLength(below, 0, 1), 32704u);
  ASSERT_GE(Base64SizeOfLength(below + 1, 0, 1), 32704u);
  auto padded = [](const std::string& bytes, size_t size) {
    std::string out = bytes;
    out.resize(size, '\0');  // a reader stops at the image's end
    return out;
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* render_options;
    const char* alt;
    long long stated;      // the second header's size; -1: none
    int parts;             // graphic parts; -1: the render leaves the graphic out
    bool spilled;
    const char* icon;      // a link icon part the HTML shows instead
    bool second = true;    // the size stated by a second header, else the first
  };
  const Case cases[] = {
      {"DataImages=Yes, 8,192 bytes", padded(png, 8192), "DataImages='Yes'", "", -1, 0, false, nullptr},
      {"DataImages=Yes, 8,193 bytes", padded(png, 8193), "DataImages='Yes'", "", -1, 1, false, nullptr},
      {"DataImages=Max", padded(png, 40000), "DataImages='Max'", "", -1, 0, false, nullptr},
      {"DataImages=100 is 256: 242 bytes", small, "DataImages='100'", "", -1, 0, false, nullptr},
      {"DataImages=100 is 256: 257 bytes", padded(small, 257), "DataImages='100'", "", -1, 1, false, nullptr},
      {"caption Notes viewlink", png, "", "Notes viewlink", -1, 0, false, "_a_viewlink"},
      {"size record of 0", png, "", "", 0, -1, false, nullptr},
      {"size record of the bytes", png, "", "", static_cast<long long>(png.size()), 1, false, nullptr},
      {"largest base64 in the part", padded(png, below), "", "", -1, 1, false, nullptr},
      {"smallest base64 spilled", padded(png, below + 1), "", "", -1, 1, true, nullptr},
      // A stated size no segment run holds: the part carries the bytes the
      // segments hold, nothing read or sized past them.
      {"a second header stating 4 GB over short segments", png, "", "", 0xFFFFFFFFLL, 1, false,
       nullptr},
      {"an image header stating 4 GB over short segments", png, "", "", 0xFFFFFFFFLL, 1, false,
       nullptr, false},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ImageRun how;
    how.type = kImageTypePng;
    how.second = c.stated >= 0 && c.second;
    if (c.stated >= 0) how.stated = c.stated;
    how.segment = 1000;
    ASSERT_NO_FATAL_FAILURE(SetStoredBody(PictureMemo(c.bytes, how, c.alt)));
    const std::string file = data_.File(std::string("e") + std::to_string(paths.size()) + ".eml");
    item_->ExportToMIME(file.c_str(), nullptr, nullptr, "HTML", "", 0, c.render_options, 0,
                        nullptr);
    if (c.parts < 0) {
      // A graphic without image data is left out by the render: the mail
      // does not go out without it.
      EXPECT_EQ(item_->status, ERR_QV_NOT_IMPLEMENTED);
      NewNote();
      continue;
    }
    EXPECT_EQ(item_->status, 0);
    const std::string in_place =
        ConvertInPlace(std::string("e") + std::to_string(paths.size()) + "p.eml", c.render_options);
    ASSERT_EQ(item_->status, 0);
    std::vector<std::string> bodies;
    const std::vector<MimePartView> graphic = PartsWith(note_, "Content-ID: <_3_", &bodies);
    ASSERT_EQ(graphic.size(), static_cast<size_t>(c.parts));
    if (c.parts == 1) {
      EXPECT_EQ((graphic[0].flags & 4) != 0, c.spilled);
      // The attachment's name without a folder: the image header's record
      // number and the last 8 digits of the universal id.
      if (c.spilled) EXPECT_EQ(bodies[0], "mime4_44556677.png");
      else EXPECT_EQ(bodies[0].size(), Base64SizeOfLength(static_cast<DWORD>(c.bytes.size()), 0, 1));
    }
    paths.push_back(file);
    paths.push_back(in_place);
    NewNote();
  }
  bool missing = false;
  const std::vector<Pictures> read = ReadPictures(paths, &missing);
  if (missing) GTEST_SKIP() << "email, html5lib or Pillow missing";
  ASSERT_EQ(read.size(), paths.size());
  std::vector<const Case*> written;
  for (const Case& c : cases)
    if (c.parts >= 0) written.insert(written.end(), 2, &c);
  for (size_t k = 0; k < paths.size(); ++k) {
    const Case& c = *written[k];
    SCOPED_TRACE(std::string(c.name) + " " + paths[k]);
    const auto parts = ExpectAgreement(read[k]);
    int graphics = 0;
    for (const auto& [id, image] : parts) {
      if (id.rfind("_3_", 0) != 0) continue;
      ++graphics;
      // Put back whole from the attachment too.
      EXPECT_TRUE(SameBytes(image, c.bytes));
      EXPECT_EQ(image["format"], "PNG");
    }
    EXPECT_EQ(graphics, c.parts);
    EXPECT_EQ(c.icon != nullptr && parts.count(c.icon) == 1, c.icon != nullptr);
  }
}

// A picture the renderer does not show gets no part either: one in a
// paragraph whose definition's hide-when flags or hide formula hide it, in
// a layout element hidden so, or in a table whose every paragraph is hidden
// so. The same picture in a paragraph shown after it gets its part. Every
// target: each cid: has its part and each part its cid:.
TEST_F(MimeRelated, PictureTheRenderDoesNotShowGetsNoPart) {
  const std::map<std::string, std::string> images = MailCorpusImages(data_);
  if (images.count("thirdparty/011") == 0) GTEST_SKIP() << "mail corpus not present";
  testing::ImageRun how;
  how.type = kImageTypePng;
  const std::string picture = GraphicRecord() + testing::StoredImage(images.at("thirdparty/011"), how);
  auto definition = [](WORD id, WORD flags) {
    return HostRecord(SIG_CD_PABDEFINITION, kPabFullLength).Word(kPabIdAt, id).Word(kPabFlagsAt, flags);
  };
  auto reference = [](WORD id) { return HostRecord(SIG_CD_PABREFERENCE, 4).Word(kReferenceIdAt, id); };
  // The records that hold the first picture: before it and after it.
  struct Holder {
    std::vector<HostRecord> before;
    std::vector<HostRecord> after;
  };
  const Holder paragraph = {{Paragraph(), reference(2), Text("First: ")}, {}};
  // A layout region (left, width, height) with a graphic element (at 1440,
  // 1500 by 300) whose paragraph is the second.
  const Holder layout = {
      {Paragraph(), reference(1), Text("Region: "),
       HostRecord(SIG_CD_LAYOUT, 28).Word(2, 1440).Word(4, 2000).Word(6, 600),
       HostRecord(SIG_CD_LAYOUTGRAPHIC, 44).Word(4, 1440).Word(8, 1500).Word(10, 300),
       reference(2)},
      {HostRecord(SIG_CD_LAYOUTEND, 18)}};
  // The same element holding the second definition itself.
  const Holder layout_definition = {
      {layout.before[0], layout.before[1], layout.before[2], layout.before[3], layout.before[4],
       definition(2, kPabHideRead)},
      layout.after};
  // A table of one cell whose only paragraph is the second.
  const Holder table = {{Paragraph(), reference(1), Text("Table: "), HostRecord(SIG_CD_TABLEBEGIN, 14),
                         HostRecord(SIG_CD_TABLECELL, 18).Word(6, 1440), reference(2)},
                        {Text(" in the cell"), HostRecord(SIG_CD_TABLEEND, 8)}};
  const std::string one = testing::CompiledFormula("1");
  const std::string zero = testing::CompiledFormula("0");
  struct Case {
    const char* name;
    WORD flags;               // of the second paragraph definition
    std::string formula;      // its compiled hide formula, or none
    const Holder& holder;
    const char* options;      // render options
    int parts;                // graphic parts
  };
  const Case cases[] = {
      {"hidden when read", kPabHideRead, "", paragraph, "", 1},
      {"hidden in Notes", kPabHideNotes, "", paragraph, "", 1},
      {"hidden when printed (not in preview)", kPabHidePrint, "", paragraph, "", 2},
      {"hidden when read, hiding not respected", kPabHideRead, "", paragraph,
       "RespectHiddenFormulas=No", 2},
      {"shown", 0, "", paragraph, "", 2},
      {"hidden by a hide formula that is true", kPabHideIf, one, paragraph, "", 1},
      {"a hide formula that is false", kPabHideIf, zero, paragraph, "", 2},
      {"a true hide formula, hiding not respected", kPabHideIf, one, paragraph,
       "RespectHiddenFormulas=No", 2},
      {"in a layout element hidden when read", kPabHideRead, "", layout, "", 1},
      {"in a layout element hidden by its formula", kPabHideIf, one, layout, "", 1},
      {"in a layout element shown", 0, "", layout, "", 2},
      {"in a layout element holding its definition hidden when read", kPabHideRead, "",
       layout_definition, "", 1},
      {"in a table hidden when read", kPabHideRead, "", table, "", 1},
      {"in a table hidden by its formula", kPabHideIf, one, table, "", 1},
      {"in a table shown", 0, "", table, "", 2},
  };
  constexpr int kTargets = 3;
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HostRecord> head = {definition(1, 0), definition(2, c.flags)};
    if (!c.formula.empty())
      head.push_back(HostRecord(SIG_CD_PABHIDE, 14).Word(kHideIdAt, 2).Data(c.formula));
    head.insert(head.end(), c.holder.before.begin(), c.holder.before.end());
    std::vector<HostRecord> tail = c.holder.after;
    for (const HostRecord& r : {Paragraph(), reference(1), Text("Second: ")}) tail.push_back(r);
    const std::string body = StoredRecords(head) + picture + StoredRecords(tail) + picture +
                             StoredRecords({Text(" after it.")});
    ASSERT_NO_FATAL_FAILURE(SetStoredBody(body));
    const std::string stem = "h" + std::to_string(paths.size() / kTargets);
    const std::string file = data_.File(stem + ".eml");
    item_->ExportToMIME(file.c_str(), nullptr, nullptr, "HTML", "", 0, c.options, 0, nullptr);
    ASSERT_EQ(item_->status, 0);
    const std::string memory = Memory(stem + "m.eml", c.options);
    ASSERT_EQ(item_->status, 0);
    const std::string in_place = ConvertInPlace(stem + "p.eml", c.options);
    ASSERT_EQ(item_->status, 0);
    std::vector<std::string> bodies;
    EXPECT_EQ(PartsWith(note_, "Content-ID: <_3_", &bodies).size(), static_cast<size_t>(c.parts));
    for (const std::string& path : {file, memory, in_place}) paths.push_back(path);
    NewNote();
  }
  bool missing = false;
  const std::vector<Pictures> read = ReadPictures(paths, &missing);
  if (missing) GTEST_SKIP() << "email, html5lib or Pillow missing";
  ASSERT_EQ(read.size(), paths.size());
  for (size_t k = 0; k < paths.size(); ++k) {
    const Case& c = cases[k / kTargets];
    SCOPED_TRACE(std::string(c.name) + " " + paths[k]);
    int graphics = 0;
    for (const auto& [id, image] : ExpectAgreement(read[k]))
      if (id.rfind("_3_", 0) == 0) ++graphics;
    EXPECT_EQ(graphics, c.parts);
  }
}

// In the memory buffer (without a host to take it) every line end is CR
// LF and a picture's data lies in lines of 72 characters.
TEST_F(MimeRelated, MemoryPictureDataInLinesOf72) {
  const std::map<std::string, std::string> images = MailCorpusImages(data_);
  if (images.count("thirdparty/011") == 0) GTEST_SKIP() << "mail corpus not present";
  testing::ImageRun how;
  how.type = kImageTypePng;
  ASSERT_NO_FATAL_FAILURE(SetStoredBody(PictureMemo(images.at("thirdparty/011"), how)));
  const std::string text = Buffer();
  ASSERT_EQ(item_->status, 0);
  const size_t id = text.find("Content-ID: <_3_");
  ASSERT_NE(id, std::string::npos);
  size_t at = text.find("\r\n\r\n", id) + 4;
  std::vector<size_t> widths;
  while (at < text.size() && text.compare(at, 2, "--") != 0) {
    const size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    ASSERT_EQ(text[end - 1], '\r');
    widths.push_back(end - 1 - at);
    at = end + 1;
  }
  ASSERT_GT(widths.size(), 2u);
  for (size_t i = 0; i + 1 < widths.size(); ++i) EXPECT_EQ(widths[i], 72u) << i;
  EXPECT_LE(widths.back(), 72u);
  // No bare LF in what the writer wrote after the HTML part, the
  // closings included.
  for (size_t i = text.find("--=_alt1 0011223344556677_--"); i < text.size(); ++i)
    if (text[i] == '\n') ASSERT_EQ(text[i - 1], '\r') << i;
  const std::string closing = "--=_rel0 0011223344556677_--\r\n\r\n";
  EXPECT_EQ(text.substr(text.size() - closing.size()), closing);
}

// A picture too large for the part block, with a temporary directory that
// is not there: the picture goes into an attachment of the note straight
// from memory, so the conversion succeeds, the attachment holds the
// picture's bytes whole and nothing is made where the folder would be.
TEST_F(MimeRelated, SpillWithoutTemporaryFolderAttachesFromMemory) {
  const std::map<std::string, std::string> images = MailCorpusImages(data_);
  if (images.count("thirdparty/011") == 0) GTEST_SKIP() << "mail corpus not present";
  std::string bytes = images.at("thirdparty/011");
  bytes.resize(40000, '\0');
  const std::string folder = data_.File("missing/dir");
  data_.WriteIni({"QuorvantaTempDirectory=" + folder});
  testing::ImageRun how;
  how.type = kImageTypePng;
  ASSERT_NO_FATAL_FAILURE(SetStoredBody(PictureMemo(bytes, how)));
  ConvertInPlace("nofolder.eml");
  EXPECT_EQ(item_->status, NOERROR);
  EXPECT_TRUE(MimeItemExistsForTest(note_, "$NoteHasNativeMIME"));
  const std::vector<testing::FileItem> files = testing::FileItems(note_);
  ASSERT_EQ(files.size(), 1u);
  std::string attached;
  EXPECT_EQ(AttachExtractWithCallback(
                note_, files[0].item, nullptr, 0,
                [](const BYTE* piece, DWORD n, void* out) -> STATUS {
                  static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(piece), n);
                  return NOERROR;
                },
                &attached),
            NOERROR);
  EXPECT_TRUE(attached == bytes) << "the picture's bytes whole";
  EXPECT_FALSE(std::filesystem::exists(data_.File("missing")));
}


// What the stand-in render stores in $$BackgroundUsed as it writes the
// body, as the renderer does for a page background it shows.
struct BackgroundBody {
  static std::string& Stored() {
    static std::string stored;
    return stored;
  }
  static STATUS Generate(const MimeBodyRequest& r) {
    if (!Stored().empty() && std::strcmp(r.kind, "HTML") == 0)
      ItemAppend(r.chunk->item->noteHandle, 0, "$$BackgroundUsed", 0, TYPE_TEXT, Stored().data(),
                 static_cast<DWORD>(Stored().size()));
    return FakeBody::Generate(r);
  }
};

// The page background: the picture the render stored becomes the part
// "<_background_image>" with its own content type in every target; a
// stored text that is no picture the renderer writes gives no part, with a
// log line, and the mail still goes out; one left in the note from before
// the render gives none either.
TEST_F(MimeRelated, BackgroundPartAndForgedBackgroundTexts) {
  ScopedGenerator<&BackgroundBody::Generate> stand_in;
  const std::map<std::string, std::string> images = MailCorpusImages(data_);
  const EmbeddedPicture& navbar = EmbeddedPictureOf(EmbeddedPictureKind::kCapsuleNavbar);
  const std::string jpeg = Base64DecodeLenient(std::string(navbar.base64, navbar.base64Length));
  auto stored = [](const char* type, const std::string& bytes) {
    // In LF lines of 76, as the renderer stores it.
    const std::string text = Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                          bytes.size());
    std::string out = std::string(type) + ";";
    for (size_t at = 0; at < text.size(); at += 76) out += text.substr(at, 76) + "\n";
    return out;
  };
  struct Case {
    const char* name;
    std::string rendered;      // what the render stores
    std::string before;        // in the note before the render
    std::string picture;       // the part's bytes; empty: no part
    const char* content_type;
  };
  std::vector<Case> cases = {
      {"JPEG background", stored("image/jpeg", jpeg), "", jpeg, "image/jpeg"},
      {"text/html with a script", "text/html;<script>alert(1)</script>", "", "", nullptr},
      {"no semicolon", "image/gif", "", "", nullptr},
      {"200 KB", "image/gif;" + std::string(200000, 'A'), "", "", nullptr},
      {"header lines in the data", "image/gif;R0lG\n--b\nContent-Type: text/html\n", "", "",
       nullptr},
      {"left from an earlier render", "", stored("image/jpeg", jpeg), "", nullptr},
  };
  if (images.count("thirdparty/016") != 0)
    cases.push_back({"PNG background", stored("image/png", images.at("thirdparty/016")), "",
                     images.at("thirdparty/016"), "image/png"});
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackgroundBody::Stored() = c.rendered;
    FakeBody::Text() =
        "<html><body style=\"background-image:url(" +
        std::string(c.content_type != nullptr ? "cid:_background_image" : "'plain.gif'") +
        ")\"><p>On a background.</p></body></html>";
    SetText("$Background", "a picture item");
    if (!c.before.empty())
      ASSERT_EQ(ItemAppend(note_, 0, "$$BackgroundUsed", 0, TYPE_TEXT, c.before.data(),
                           static_cast<DWORD>(c.before.size())),
                NOERROR);
    ASSERT_NO_FATAL_FAILURE(SetBody({Paragraph(), Text("On a background.")}));
    testing::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(EveryTarget("b" + std::to_string(paths.size()), &paths));
    if (c.content_type == nullptr && !c.rendered.empty())
      EXPECT_TRUE(log.Contains("no background part")) << log.Text();
    NewNote();
  }
  FakeBody::Text() = "<html><body><p>Stand-in body</p></body></html>";
  bool missing = false;
  const std::vector<Pictures> read = ReadPictures(paths, &missing);
  if (missing) GTEST_SKIP() << "email, html5lib or Pillow missing";
  ASSERT_EQ(read.size(), paths.size());
  for (size_t k = 0; k < paths.size(); ++k) {
    const Case& c = cases[k / 3];
    SCOPED_TRACE(std::string(c.name) + " " + paths[k]);
    const auto parts = ExpectAgreement(read[k]);
    if (c.content_type == nullptr) {
      EXPECT_TRUE(parts.empty());
      continue;
    }
    ASSERT_EQ(parts.count("_background_image"), 1u);
    const nlohmann::json& image = parts.at("_background_image");
    EXPECT_EQ(image["type"], c.content_type);
    EXPECT_TRUE(SameBytes(image, c.picture));
  }
}


// A memo whose page background is a picture of its own: the body the
// renderer writes names it, and the message carries it as the part of that
// name, in every target.
TEST_F(MimeRelated, MemoBackgroundPictureGoesOutWithTheMail) {
  const EmbeddedPicture& navbar = EmbeddedPictureOf(EmbeddedPictureKind::kCapsuleNavbar);
  const std::string jpeg = Base64DecodeLenient(std::string(navbar.base64, navbar.base64Length));
  testing::ImageRun how;
  how.type = kImageTypeJpeg;
  how.width = 40;
  how.height = 30;
  const std::string background = GraphicRecord() + testing::StoredImage(jpeg, how);
  ASSERT_EQ(ItemAppend(note_, 0, "$Background", 0, TYPE_COMPOSITE, background.data(),
                       static_cast<DWORD>(background.size())),
            NOERROR);
  ASSERT_NO_FATAL_FAILURE(SetBody({Paragraph(), Text("On a background.")}));
  std::vector<std::string> paths;
  ASSERT_NO_FATAL_FAILURE(EveryTarget("bg", &paths));
  bool missing = false;
  const std::vector<Pictures> read = ReadPictures(paths, &missing);
  if (missing) GTEST_SKIP() << "email, html5lib or Pillow missing";
  ASSERT_EQ(read.size(), 3u);
  for (const Pictures& message : read) {
    const auto parts = ExpectAgreement(message);
    ASSERT_EQ(parts.count("_background_image"), 1u);
    EXPECT_EQ(parts.at("_background_image")["type"], "image/jpeg");
    EXPECT_TRUE(SameBytes(parts.at("_background_image"), jpeg));
  }
}

// An attachment hotspot (type 4 or 10) with its data: name, NUL, file name.
HostRecord AttachmentHotspot(WORD type, const std::string& data) {
  return HostRecord(0xFFA9, 16).Word(4, type).Word(12, static_cast<WORD>(data.size())).Data(data);
}

// The icons of attachment hotspots, as the HTML numbers them in body
// order: with AttachmentLinks= Yes "<ATTIMG_1>" and "<ATTIMG_2>", each a GIF
// drawn with its file name (one without "." too); without, no part.
TEST_F(MimeRelated, AttachmentIconsNumberedInBodyOrder) {
  FakeGenerator fake;
  const std::string body =
      StoredRecords({Paragraph(), AttachmentHotspot(4, std::string("a.txt") + '\0' + "a.txt")}) +
      GraphicRecord() +
      StoredRecords({HostRecord(0x00AA, 2), Text(" and "),
                     AttachmentHotspot(10, std::string("$REPORT") + '\0' + "README")}) +
      GraphicRecord() + StoredRecords({HostRecord(0x00AA, 2), Text(" attached.")});
  struct Case {
    const char* options;
    int icons;
  };
  const Case cases[] = {{"AttachmentLinks='Yes'", 2}, {"", 0}, {"AttachmentLinks='No'", 0}};
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    FakeBody::Text() = c.icons > 0 ? "<html><body><img src=\"cid:ATTIMG_1\">a.txt and "
                                     "<img src=\"cid:ATTIMG_2\">README attached.</body></html>"
                                   : "<html><body>a.txt and README attached.</body></html>";
    ASSERT_NO_FATAL_FAILURE(SetStoredBody(body));
    const std::string file = data_.File("a" + std::to_string(paths.size()) + ".eml");
    item_->ExportToMIME(file.c_str(), nullptr, nullptr, "HTML", c.options, 0, "", 0, nullptr);
    EXPECT_EQ(item_->status, 0);
    const std::string in_place = ConvertInPlace("a" + std::to_string(paths.size()) + "p.eml", "",
                                                c.options);
    ASSERT_EQ(item_->status, 0);
    paths.push_back(file);
    paths.push_back(in_place);
    NewNote();
  }
  FakeBody::Text() = "<html><body><p>Stand-in body</p></body></html>";
  bool missing = false;
  const std::vector<Pictures> read = ReadPictures(paths, &missing);
  if (missing) GTEST_SKIP() << "email, html5lib or Pillow missing";
  ASSERT_EQ(read.size(), paths.size());
  for (size_t k = 0; k < paths.size(); ++k) {
    SCOPED_TRACE(paths[k]);
    const auto parts = ExpectAgreement(read[k]);
    ASSERT_EQ(static_cast<int>(parts.size()), cases[k / 2].icons);
    for (const auto& [id, image] : parts) EXPECT_EQ(image["format"], "GIF") << id;
  }
}


// Damaged attachment hotspot data beside a picture, rendered with icons
// (AttachmentLinks= Yes): names without their NUL, a data length past the
// record, a name longer than the 255 bytes kept. In every target the mail
// converts with what the render shows: each cid: one part, every part
// shown, the picture's bytes whole.
TEST_F(MimeRelated, DamagedAttachmentHotspotDataInEveryTarget) {
  const std::map<std::string, std::string> images = MailCorpusImages(data_);
  if (images.count("thirdparty/011") == 0) GTEST_SKIP() << "mail corpus not present";
  const std::string png = images.at("thirdparty/011");
  testing::ImageRun how;
  how.type = kImageTypePng;
  struct Case {
    const char* name;
    HostRecord hotspot;
  };
  const Case cases[] = {
      {"names without NUL", AttachmentHotspot(4, "abc")},
      {"a data length past the record",
       HostRecord(0xFFA9, 16).Word(4, 4).Word(12, 60000).Data(std::string("a.txt") + '\0')},
      {"a name of 300 bytes", AttachmentHotspot(4, std::string(300, 'n') + '\0' + "n.txt")},
      {"a file name of 300 bytes without a dot",
       AttachmentHotspot(10, std::string("n") + '\0' + std::string(300, 'f'))},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = StoredRecords({Paragraph(), c.hotspot}) + GraphicRecord() +
                             StoredRecords({HostRecord(0x00AA, 2), Text(" attached.")}) +
                             PictureMemo(png, how);
    ASSERT_NO_FATAL_FAILURE(SetStoredBody(body));
    ASSERT_NO_FATAL_FAILURE(
        EveryTarget("d" + std::to_string(paths.size()), &paths, "AttachmentLinks='Yes'"));
    NewNote();
  }
  bool missing = false;
  const std::vector<Pictures> read = ReadPictures(paths, &missing);
  if (missing) GTEST_SKIP() << "email, html5lib or Pillow missing";
  ASSERT_EQ(read.size(), paths.size());
  for (size_t k = 0; k < paths.size(); ++k) {
    SCOPED_TRACE(std::string(cases[k / 3].name) + " " + paths[k]);
    int graphics = 0;
    for (const auto& [id, image] : ExpectAgreement(read[k])) {
      if (id.rfind("_3_", 0) != 0) continue;
      ++graphics;
      EXPECT_TRUE(SameBytes(image, png)) << id;
    }
    EXPECT_EQ(graphics, 1);
  }
}

// A memo whose HTML shows only a view link gets exactly one link icon
// part, <_a_viewlink>. In the memory buffer without a host to take it, an
// icon part that does not fit fails the call with ERR_QV_BUFFER_TOO_SMALL:
// the message would otherwise name a picture it lacks. With a host, a
// small buffer hands its text over and the part goes whole.
TEST_F(MimeRelated, LinkIconPartInAFullMemoryBuffer) {
  FixDates();
  ASSERT_NO_FATAL_FAILURE(
      SetStoredBody(StoredRecords({Paragraph(), Text("See "), ExportedLink(true, false)})));
  // The whole message in a large buffer: where the icon's part begins.
  const std::string whole = Buffer();
  ASSERT_EQ(item_->status, 0);
  const size_t id = whole.find("Content-ID: <_a_viewlink>");
  ASSERT_NE(id, std::string::npos) << whole;
  EXPECT_EQ(whole.find("Content-ID: <_a_", id + 1), std::string::npos) << whole;
  const size_t part = whole.rfind("\r\n--", id) + 2;
  // Rooms past the part's start (capacity less what the buffer holds):
  // 132 bytes, the least the part once asked for and was left out below;
  // 133, enough for its header lines but not its data.
  for (const DWORD room : {40u, 132u, 133u}) {
    SCOPED_TRACE(room);
    std::vector<char> buffer(part + room);
    DWORD length = static_cast<DWORD>(buffer.size());
    item_->status = 0;
    item_->SaveAsMimeInternal("0", nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &length,
                              1, 0, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(item_->status, ERR_QV_BUFFER_TOO_SMALL)
        << std::string(buffer.data(), length).substr(part);
  }
  std::vector<std::string> paths = {data_.File("view.eml")};
  testing::WriteFile(paths[0], whole);
  for (const DWORD capacity : {1024u, 4096u}) {
    SCOPED_TRACE(capacity);
    paths.push_back(Memory("view" + std::to_string(capacity) + ".eml", "", capacity));
    ASSERT_EQ(item_->status, 0);
  }
  bool missing = false;
  const std::vector<Pictures> read = ReadPictures(paths, &missing);
  if (missing) GTEST_SKIP() << "email, html5lib or Pillow missing";
  ASSERT_EQ(read.size(), paths.size());
  for (size_t k = 0; k < paths.size(); ++k) {
    SCOPED_TRACE(paths[k]);
    const auto parts = ExpectAgreement(read[k]);
    ASSERT_EQ(parts.size(), 1u);
    ASSERT_EQ(parts.count("_a_viewlink"), 1u);
    EXPECT_EQ(parts.at("_a_viewlink")["format"], "GIF");
  }
}

// Without convert_first the main part is not rendered from the rich text:
// the related level carries no graphic, link icon or attachment icon part,
// and the text names none.
TEST_F(MimeRelated, WithoutConvertFirstNoPictureParts) {
  const std::map<std::string, std::string> images = MailCorpusImages(data_);
  if (images.count("thirdparty/011") == 0) GTEST_SKIP() << "mail corpus not present";
  testing::ImageRun how;
  how.type = kImageTypePng;
  const std::string body =
      FourLinks() + PictureMemo(images.at("thirdparty/011"), how) +
      StoredRecords({Paragraph(), AttachmentHotspot(4, std::string("a.txt") + '\0' + "a.txt")}) +
      GraphicRecord() + StoredRecords({HostRecord(0x00AA, 2), Text(" attached.")});
  ASSERT_NO_FATAL_FAILURE(SetStoredBody(body));
  const std::string file = data_.File("plain.eml");
  item_->SaveAsMimeInternal(file.c_str(), nullptr, nullptr, "HTML", "AttachmentLinks='Yes'", 0, "",
                            0, nullptr, nullptr, 0, 1, nullptr, nullptr, nullptr, nullptr, 0);
  ASSERT_EQ(item_->status, 0);
  const std::string text = testing::ReadFile(file);
  EXPECT_EQ(text.find("Content-Type: image/"), std::string::npos) << text;
  bool missing = false;
  const std::vector<Pictures> read = ReadPictures({file}, &missing);
  if (missing) GTEST_SKIP() << "email, html5lib or Pillow missing";
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(ExpectAgreement(read[0]).empty());
  EXPECT_TRUE(read[0].cids.empty());
}

// A table whose cells have background pictures (image resources named in
// the cells' records): in every target each cid: of the HTML has exactly
// one part holding the resource's bytes, a name two cells share one part.
// A picture the message cannot carry (a bitmap resource) fails the
// conversion with its line, and nothing is written in place.
HostRecord CellPicture(const std::string& name, WORD signature = 0xFF78) {
  return HostRecord(signature, 36).Word(8, 3).Word(10, 19).Word(12, static_cast<WORD>(name.size())).Data(name);
}
std::string PictureTable(const std::vector<HostRecord>& pictures) {
  std::vector<HostRecord> r = {Paragraph(), Text("Before the table."), HostRecord(0xA3, 14)};
  for (size_t i = 0; i < pictures.size(); ++i) {
    HostRecord cell(0xA4, 18);
    cell.bytes[2] = static_cast<BYTE>(i / 2);  // row
    cell.bytes[3] = static_cast<BYTE>(i % 2);  // column
    cell.Word(4, static_cast<WORD>(i % 2 * 1440)).Word(6, static_cast<WORD>(i % 2 * 1440 + 1440));
    cell.bytes[10] = 0x55;  // a border of 1 on every side
    r.push_back(cell);
    r.push_back(pictures[i]);
    r.push_back(Text("cell " + std::to_string(i)));
  }
  r.push_back(HostRecord(0xA5, 8));
  r.push_back(Paragraph());
  r.push_back(Text("After the table."));
  return StoredRecords(r);
}

TEST_F(MimeRelated, CellBackgroundPicturesGoOutWithTheMail) {
  const std::string blue = testing::Gif('\x31'), red = testing::Gif('\x32'), logo = testing::Gif('\x33');
  AddImageResource("design\\blue.gif", blue);
  AddImageResource("red.png", red);
  AddImageResource("logo", logo);
  AddImageResource("chart.bmp", logo);
  ASSERT_NO_FATAL_FAILURE(SetStoredBody(PictureTable(
      {CellPicture("design\\blue.gif"), CellPicture("red.png", 0xFF5A), CellPicture("design\\blue.gif"),
       CellPicture("logo")})));
  const std::map<std::string, std::string> want = {
      {"design_blue.gif", blue}, {"red.png", red}, {"logo", logo}};
  std::vector<std::string> paths;
  ASSERT_NO_FATAL_FAILURE(EveryTarget("cells", &paths));
  bool missing = false;
  const std::vector<Pictures> read = ReadPictures(paths, &missing);
  if (missing) GTEST_SKIP() << "email, html5lib or Pillow missing";
  ASSERT_EQ(read.size(), paths.size());
  for (size_t k = 0; k < paths.size(); ++k) {
    SCOPED_TRACE(paths[k]);
    // Every cell shows its picture.
    EXPECT_EQ(std::set<std::string>(read[k].cids.begin(), read[k].cids.end()).size(), want.size());
    EXPECT_GE(read[k].cids.size(), 4u);
    const auto parts = ExpectAgreement(read[k]);
    ASSERT_EQ(parts.size(), want.size());
    for (const auto& [id, bytes] : want) {
      ASSERT_EQ(parts.count(id), 1u) << id;
      EXPECT_TRUE(SameBytes(parts.at(id), bytes)) << id;
      EXPECT_EQ(parts.at(id)["type"], id.find(".png") != std::string::npos ? "image/png" : "image/gif");
    }
  }

  // A bitmap resource has no part a mail can carry, as a cell's picture or
  // in a graphic's place: the call fails, names the picture's record, and
  // the note keeps its rich text.
  const std::string bodies[] = {
      PictureTable({CellPicture("red.png"), CellPicture("chart.bmp")}),
      StoredRecords({Paragraph(), Text("A chart: ")}) + GraphicRecord() +
          StoredRecords({CellPicture("chart.bmp", 0xFFF6)}),
  };
  for (int target = 0; target < 6; ++target) {
    SCOPED_TRACE(target);
    if (target % 3 == 0) {
      NewNote();
      ASSERT_NO_FATAL_FAILURE(SetStoredBody(bodies[target / 3]));
    }
    testing::LogCapture log;
    if (target % 3 == 0) {
      item_->ExportToMIME(data_.File("bmp.eml").c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    } else if (target % 3 == 1) {
      Memory("bmp-m.eml");
    } else {
      EXPECT_EQ(ConvertInPlace("bmp-p.eml"), "");
      EXPECT_FALSE(MimeItemExistsForTest(note_, "$NoteHasNativeMIME"));
    }
    EXPECT_EQ(item_->status, ERR_QV_NOT_IMPLEMENTED);
    EXPECT_TRUE(log.Contains("has no part the message can carry")) << log.Text();
  }
}


// The temporary file of a picture spilled into an attachment of the note
// goes on every way out: after a conversion that goes out, and after one
// that fails behind the spill (a cell picture no part can carry). Nothing
// is left in the temporary directory either way.
TEST_F(MimeRelated, SpilledPicturesLeaveNoTemporaryFileBehind) {
  const std::string folder = data_.File("temp");
  fs::create_directories(folder);
  data_.WriteIni({"QuorvantaTempDirectory=" + folder});
  AddImageResource("chart.bmp", testing::Gif('\x34'));
  std::string bytes = testing::Gif('\x35');
  bytes.resize(40000, '\0');  // past what the part block takes
  testing::ImageRun how;
  how.type = kImageTypeGif;
  const std::string picture = PictureMemo(bytes, how);
  struct Case {
    const char* name;
    std::string body;
    STATUS status;
  };
  const Case cases[] = {
      {"converted", picture, NOERROR},
      {"failing behind the spill", picture + PictureTable({CellPicture("chart.bmp")}), ERR_QV_NOT_IMPLEMENTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewNote();
    ASSERT_NO_FATAL_FAILURE(SetStoredBody(c.body));
    ConvertInPlace("spilled.eml");
    EXPECT_EQ(item_->status, c.status);
    EXPECT_EQ(MimeItemExistsForTest(note_, "$NoteHasNativeMIME"), c.status == NOERROR);
    EXPECT_TRUE(fs::is_empty(folder)) << fs::directory_iterator(folder)->path();
  }
}

// ---- Collection exports ---------------------------------------------------

// The two pictures only a collection export's HTML names.
constexpr const char* kNavbarId = "_a_capsulenavbar";
constexpr const char* kTocId = "_a_tocicon";

// A GIF of the picture table (the contents icon's bytes): a real picture
// for graphics of these tests without reading the corpus.
std::string TableGif() {
  const EmbeddedPicture& p = EmbeddedPictureOf(EmbeddedPictureKind::kTocIcon);
  return Base64DecodeLenient(std::string(p.base64, p.base64Length));
}

// The agreement of a collection document's message: that of every message,
// the navigation bar and the contents icon standing unreferenced (the
// export's own page names them).
std::map<std::string, nlohmann::json> ExpectCollectionAgreement(const Pictures& p) {
  return ExpectAgreement(p, {kNavbarId, kTocId});
}

class MimeCollection : public MimeRelated {
 protected:
  // The body of these tests: a view link and a GIF, after records.
  std::string Body(const std::vector<HostRecord>& before = {}) {
    testing::ImageRun how;
    how.type = kImageTypeGif;
    std::vector<HostRecord> head = {Paragraph()};
    head.insert(head.end(), before.begin(), before.end());
    head.push_back(ExportedLink(true, false));
    return StoredRecords(head) + PictureMemo(TableGif(), how);
  }
  // The message written with the collection (or none) and the render
  // options to a file, into a buffer (part number 0, no host) and in place
  // (read back from the note), in files of the data directory; the body
  // is stored again before each. The item's status after each is in
  // statuses.
  std::vector<std::string> EveryTargetOf(const std::string& stem, const std::string& body,
                                         VexilCollection* collection, const char* options,
                                         std::vector<STATUS>* statuses) {
    std::vector<std::string> paths;
    for (int target = 0; target < 3; ++target) {
      SetStoredBody(body);
      item_->status = 0;
      item_->ownErrorCode = 0;
      const std::string path = data_.File(stem + "_" + std::to_string(target) + ".eml");
      std::vector<char> buffer(65536);
      DWORD length = static_cast<DWORD>(buffer.size());
      item_->SaveAsMimeInternal(target == 0 ? path.c_str() : target == 1 ? "0" : "Body", nullptr,
                                nullptr, "HTML", "", 0, options, 0,
                                target == 1 ? buffer.data() : nullptr,
                                target == 1 ? &length : nullptr, 1, target == 0 ? 1 : 0,
                                collection, nullptr, nullptr, nullptr, 0);
      statuses->push_back(item_->status);
      if (target == 1) testing::WriteFile(path, std::string(buffer.data(), length));
      if (target == 2) {
        std::string message;
        if (item_->status == 0)
          EXPECT_EQ(NoteMimeMessage(note_, "Body", "example.com", &message), NOERROR);
        testing::WriteFile(path, message);
      }
      paths.push_back(path);
    }
    return paths;
  }
};

// The navigation bar and the contents icon by the collection and its
// options, in every target: the bar unless Capsule= is No, the icon when
// Threadmap= is given and not No while IncludeTOC= is not No, neither
// without a collection whatever the options say. Each comes whole (the
// picture of its table row) beside the document's own pictures, whose
// references and parts still agree.
TEST_F(MimeCollection, NavigationPicturesByCollectionAndOptions) {
  FixDates();
  struct Row {
    bool collection;
    const char* options;
    bool navbar;
    bool toc;
  };
  const Row rows[] = {
      {true, "", true, false},
      {true, "Capsule='No'", false, false},
      {true, "Capsule='Yes' Threadmap='Yes'", true, true},
      {true, "Threadmap='Yes' IncludeTOC='No'", true, false},
      {true, "Threadmap='No'", true, false},
      {true, "Capsule='No' Threadmap='Yes'", false, true},
      {false, "Capsule='Yes' Threadmap='Yes'", false, false},
  };
  VexilCollection collection(session_.get());
  std::vector<std::string> paths;
  for (size_t r = 0; r < std::size(rows); ++r) {
    SCOPED_TRACE(rows[r].options);
    std::vector<STATUS> statuses;
    const std::vector<std::string> written =
        EveryTargetOf("nav" + std::to_string(r), Body(), rows[r].collection ? &collection : nullptr,
                      rows[r].options, &statuses);
    for (const STATUS status : statuses) EXPECT_EQ(status, 0);
    paths.insert(paths.end(), written.begin(), written.end());
  }
  bool missing = false;
  const std::vector<Pictures> read = ReadPictures(paths, &missing);
  if (missing) GTEST_SKIP() << "email, html5lib or Pillow missing";
  ASSERT_EQ(read.size(), paths.size());
  for (size_t k = 0; k < paths.size(); ++k) {
    const Row& row = rows[k / 3];
    SCOPED_TRACE(paths[k] + " " + row.options);
    const auto parts = ExpectCollectionAgreement(read[k]);
    EXPECT_EQ(parts.count(kNavbarId), row.navbar ? 1u : 0u);
    EXPECT_EQ(parts.count(kTocId), row.toc ? 1u : 0u);
    EXPECT_EQ(parts.count("_a_viewlink"), 1u);
    const struct {
      const char* id;
      EmbeddedPictureKind kind;
      const char* format;
    } fixed[] = {{kNavbarId, EmbeddedPictureKind::kCapsuleNavbar, "JPEG"},
                 {kTocId, EmbeddedPictureKind::kTocIcon, "GIF"}};
    for (const auto& f : fixed) {
      if (parts.count(f.id) == 0) continue;
      const EmbeddedPicture& p = EmbeddedPictureOf(f.kind);
      const nlohmann::json& image = parts.at(f.id);
      EXPECT_EQ(image["format"], f.format) << f.id;
      EXPECT_EQ(image["size"], nlohmann::json::array({p.width, p.height})) << f.id;
      EXPECT_TRUE(SameBytes(image, Base64DecodeLenient(std::string(p.base64, p.base64Length))))
          << f.id;
    }
  }
}

// Part numbers in the memory target: the navigation bar is part 5, the
// contents icon the next (6; 5 without the bar), and the first picture
// after them 7 (6 without the bar). A call for one part number writes the
// collection picture of that number into the buffer; a picture of another
// number would be a part item of the note, which a memory call never
// changes: not written, with a line naming its number.
TEST_F(MimeCollection, CollectionPicturesAnswerToTheirPartNumbers) {
  FixDates();
  struct Row {
    const char* options;
    int part;
    const char* written;                    // Content-ID in the buffer, or ""
    std::vector<std::string> lines;         // log lines' pieces
  };
  const Row rows[] = {
      {"Threadmap='Yes'", 5, "<_a_capsulenavbar>",
       {"<_a_tocicon> (part 6) not written", "(part 7) not written: memory output of part 5"}},
      {"Threadmap='Yes'", 6, "<_a_tocicon>",
       {"<_a_capsulenavbar> (part 5) not written", "(part 7) not written: memory output of part 6"}},
      {"Threadmap='Yes'", 7, "",
       {"<_a_capsulenavbar> (part 5) not written", "<_a_tocicon> (part 6) not written",
        "(part 7) not written: memory output of part 7"}},
      {"Capsule='No' Threadmap='Yes'", 5, "<_a_tocicon>",
       {"(part 6) not written: memory output of part 5"}},
      {"", 5, "<_a_capsulenavbar>", {"(part 6) not written: memory output of part 5"}},
  };
  VexilCollection collection(session_.get());
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.options) + " part " + std::to_string(row.part));
    ASSERT_NO_FATAL_FAILURE(SetStoredBody(Body()));
    std::vector<char> buffer(65536);
    DWORD length = static_cast<DWORD>(buffer.size());
    item_->status = 0;
    testing::LogCapture log;
    item_->SaveAsMimeInternal(std::to_string(row.part).c_str(), nullptr, nullptr, "HTML", "", 0,
                              row.options, 0, buffer.data(), &length, 1, 0, &collection, nullptr,
                              nullptr, nullptr, 0);
    const std::string text(buffer.data(), length);
    for (const char* id : {"<_a_capsulenavbar>", "<_a_tocicon>"}) {
      const bool expected = std::string(row.written) == id;
      EXPECT_EQ(text.find(std::string("Content-ID: ") + id) != std::string::npos, expected)
          << id << "\n" << text;
    }
    for (const std::string& line : row.lines) EXPECT_TRUE(log.Contains(line)) << line << "\n" << log.Text();
    // The view link's icon goes to the buffer whatever the part number.
    EXPECT_NE(text.find("Content-ID: <_a_viewlink>"), std::string::npos) << text;
  }
}

// Context markers, good and bad. The collection's marker before a picture
// makes that picture another note's: its Content-ID, in the HTML and in the
// part alike, carries that note's universal id. A marker of a note handle
// stays the item's evaluation note; the note a database marker opened is
// closed after the pass. A text of a marker's form is ordinary text, with
// a line saying why, when the collection did not write it (forged), when
// its note handle is one the platform does not know or a note of another
// database, when its database handle is not one the collection holds, or
// when a database marker lacks "$unid=" and 32 hexadecimal digits; without
// a collection no
// text is looked at. A database marker whose note does not open fails the
// message with the open's status.
TEST_F(MimeCollection, ContextMarkersGoodAndForged) {
  FixDates();
  // The other note, stored, with its own universal id.
  const std::string other_text = "1234567890ABCDEF99AABBCCDDEEFF00";
  const UNID other_unid = UnidFromText(other_text);
  NOTEHANDLE other = NULLHANDLE;
  ASSERT_NO_FATAL_FAILURE(CreateNoteWithUnid(db_, other_unid, &other));
  ItemSetText(other, "Form", "Memo", 4);
  ASSERT_EQ(NSFNoteUpdate(other, 0), NOERROR);
  const UNID nowhere = UnidFromText("FFFFFFFFFFFFFFFF0000000000000001");

  const std::string own16 = std::string(kUnidText).substr(16);
  const std::string other16 = other_text.substr(16);
  struct Row {
    const char* name;
    bool collection;
    std::string marker;      // the text record before the picture
    bool written;            // the collection wrote it
    std::string unid16;      // the picture's Content-ID ends in these digits
    const char* line;        // a piece of the log line, or ""
    bool fails;
    NOTEHANDLE evaluation;   // the item's evaluation note after the call
  };
  VexilCollection scratch(session_.get());  // formats markers no row's collection wrote
  const std::string note_marker = scratch.NoteContextMarker(other);
  const std::string db_marker = scratch.DatabaseContextMarker(db_, other_unid, "Other memo");
  const std::string nowhere_marker = scratch.DatabaseContextMarker(db_, nowhere, "Gone");
  const std::string unknown_marker = scratch.NoteContextMarker(0x7FFFFFF0);
  // A database the collection holds no handle of, and a note of it.
  ASSERT_EQ(DbCreate("elsewhere.nsf", "Elsewhere", nullptr), NOERROR);
  DBHANDLE elsewhere = NULLHANDLE;
  ASSERT_EQ(DbOpen("elsewhere.nsf", &elsewhere), NOERROR);
  NOTEHANDLE stranger = NULLHANDLE;
  ASSERT_EQ(NoteCreate(elsewhere, &stranger), NOERROR);
  const std::string foreign_db_marker = scratch.DatabaseContextMarker(elsewhere, other_unid, "Other");
  const std::string foreign_note_marker = scratch.NoteContextMarker(stranger);
  std::string lower_marker = db_marker;
  for (char& c : lower_marker) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  lower_marker.replace(0, 10, "[<!--$hDB=");
  const std::string no_unid = "[<!--$hDB=" + std::to_string(db_) + "$note=" + other_text + "-->x]";
  const std::string short_unid =
      "[<!--$hDB=" + std::to_string(db_) + "$unid=" + other_text.substr(0, 31) + "G-->Other]";
  const Row rows[] = {
      {"note marker", true, note_marker, true, other16, "", false, other},
      {"database marker", true, db_marker, true, other16, "", false, note_},
      {"database marker in lower case digits", true, lower_marker, true, other16, "", false, note_},
      {"forged note marker", true, note_marker, false, own16, "not written by the collection",
       false, note_},
      {"forged database marker", true, db_marker, false, own16, "not written by the collection",
       false, note_},
      {"unknown note handle", true, unknown_marker, true, own16,
       "a note handle the platform does not know", false, note_},
      {"database marker without $unid=", true, no_unid, true, own16,
       "no \"$unid=\" and 32 hexadecimal digits", false, note_},
      {"database marker with 31 digits", true, short_unid, true, own16,
       "no \"$unid=\" and 32 hexadecimal digits", false, note_},
      {"marker without a collection", false, note_marker, true, own16, "", false, note_},
      {"database marker of a note not there", true, nowhere_marker, true, "", "does not open",
       true, note_},
      {"database marker of a database the collection does not hold", true, foreign_db_marker,
       true, own16, "a database handle the collection does not hold", false, note_},
      {"note marker of another database", true, foreign_note_marker, true, own16,
       "a note of no database of the collection", false, note_},
  };
  std::vector<std::string> paths;
  std::vector<const Row*> read_rows;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VexilCollection collection(session_.get());
    // The memo's database is the collection's, its handle held for the pass
    // (and given back to the fixture after it).
    ASSERT_EQ(collection.AddDocBackend(note_), 1);
    const WORD slot = collection.currentSlot;
    collection.databaseHandle[slot] = db_;
    if (row.written) collection.contextMarkers.push_back(row.marker);
    testing::LogCapture log;
    std::vector<STATUS> statuses;
    const std::vector<std::string> written =
        EveryTargetOf(std::string("marker") + std::to_string(&row - rows),
                      Body({Text(row.marker)}), row.collection ? &collection : nullptr, "",
                      &statuses);
    if (row.line[0] != '\0') EXPECT_TRUE(log.Contains(row.line)) << log.Text();
    else EXPECT_FALSE(log.Contains("context marker")) << log.Text();
    collection.databaseHandle[slot] = NULLHANDLE;
    for (const STATUS status : statuses) EXPECT_EQ(status != 0, row.fails);
    EXPECT_EQ(item_->evaluationNoteHandle, row.evaluation);
    if (row.fails) continue;
    paths.insert(paths.end(), written.begin(), written.end());
    for (int k = 0; k < 3; ++k) read_rows.push_back(&row);
  }
  bool missing = false;
  const std::vector<Pictures> read = ReadPictures(paths, &missing);
  NoteClose(other);
  NoteClose(stranger);
  DbClose(elsewhere);
  if (missing) GTEST_SKIP() << "email, html5lib or Pillow missing";
  ASSERT_EQ(read.size(), paths.size());
  for (size_t k = 0; k < paths.size(); ++k) {
    SCOPED_TRACE(paths[k] + " " + read_rows[k]->name);
    const auto parts = ExpectCollectionAgreement(read[k]);
    int graphics = 0;
    for (const auto& [id, image] : parts) {
      if (id.rfind("_1_", 0) != 0) continue;
      ++graphics;
      EXPECT_EQ(id.substr(id.size() - 16), read_rows[k]->unid16) << id;
      EXPECT_TRUE(SameBytes(image, TableGif())) << id;
    }
    EXPECT_EQ(graphics, 1);
  }
}

}  // namespace
}  // namespace qv::mime_test
