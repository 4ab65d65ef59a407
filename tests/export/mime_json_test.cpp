// The MIME writer's JSON rendition (JSON=Yes) in a file and in a buffer:
// every output is one JSON object a strict reader takes, and its elements
// are the parts of the MIME text the same call writes without JSON=, in
// the order of a pre-order walk of that tree (check_mime_json.py): the
// same media types, boundaries, Content-IDs, dispositions and file names,
// each picture's and attachment's data decoding to that part's bytes, the
// HTML data holding the HTML part's text. Real input: every rich-text body
// of the notes-cd corpus, and memos with the pictures and files of the
// mail corpus. Then option cases, bad input and the refusals.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mail_corpus_files.h"
#include "mime_test_support.h"
#include "export/python_checks.h"
#include "VexilCollection.h"
#include "media/extract.h"
#include "platform/cset.h"
#include "platform/mime_message.h"
#include "session/cachedstuff.h"
#include "support/mail_corpus.h"

namespace qv::mime_test {
namespace {

// What the checker found for one pair (rendition, MIME text).
struct Compared {
  std::vector<std::string> problems;
  int elements = 0;
};

// Runs the checker over pairs of paths; code 77 skips.
std::vector<Compared> ComparePairs(const std::vector<std::string>& paths, int* code) {
  std::vector<std::string> args = {std::string(QV_SOURCE_DIR) + "/tests/export/check_mime_json.py"};
  args.insert(args.end(), paths.begin(), paths.end());
  const testing::ProgramRun run = testing::RunPythonCheck(args);
  *code = run.code;
  std::vector<Compared> out;
  if (run.code != 0) {
    ADD_FAILURE_AT(__FILE__, __LINE__) << run.err;
    return out;
  }
  for (size_t at = 0; at < run.out.size();) {
    const size_t end = run.out.find('\n', at);
    const nlohmann::json j = nlohmann::json::parse(run.out.substr(at, end - at), nullptr, false);
    Compared c;
    if (j.is_object()) {
      for (const auto& p : j["problems"]) c.problems.push_back(p.get<std::string>());
      c.elements = j["elements"].get<int>();
    } else {
      c.problems.push_back("checker output unreadable");
    }
    out.push_back(c);
    at = end == std::string::npos ? run.out.size() : end + 1;
  }
  return out;
}

// The host's callback of the buffer form: every piece in order.
std::string& HostPieces() {
  static std::string pieces;
  return pieces;
}
WORD TakePiece(VexilRTChunk*, const char* text, WORD length) {
  HostPieces().append(text, length);
  return 0;
}

class MimeJson : public MimeTest {
 protected:
  // The message of item through ExportToMIME into path; its status.
  STATUS ToFile(VexilRTItem* item, const std::string& path, const char* options,
                const char* text_part_header = nullptr, const char* render_options = "") {
    item->status = 0;
    item->ownErrorCode = 0;
    item->ExportToMIME(path.c_str(), nullptr, text_part_header, "HTML", options, 0, render_options,
                       0, nullptr);
    return item->status;
  }
  // The message of item in a buffer of capacity bytes whose pieces go to
  // the default callback (the session's "ActOnText" stream) or, with host,
  // to the host's callback; the pieces and what the buffer holds at the
  // end into path. Its status.
  STATUS ToBuffer(VexilRTItem* item, NOTEHANDLE note, const std::string& path, const char* options,
                  bool host = false, DWORD capacity = 65405, const char* text_part_header = nullptr,
                  int part_number = 0, DWORD* length_out = nullptr) {
    std::vector<char> buffer(capacity);
    DWORD length = capacity;
    WORD result = 1;
    item->status = 0;
    item->ownErrorCode = 0;
    HostPieces().clear();
    item->GenerateMIMEForRTItem(part_number, nullptr, text_part_header, "HTML", options, 0, "", 0,
                                buffer.data(), &length, host ? &TakePiece : nullptr, nullptr,
                                nullptr, &result);
    FILE* out = std::fopen(path.c_str(), "w");
    EXPECT_NE(out, nullptr);
    if (host) {
      std::fwrite(HostPieces().data(), 1, HostPieces().size(), out);
    } else if (part_number == 0) {
      EXPECT_EQ(WriteCachedStuffToFile(session_.get(), note, out, kActOnTextStream), 0);
    }
    std::fwrite(buffer.data(), 1, length, out);
    std::fclose(out);
    session_->CleanUpCachedStuff(kActOnTextStream);
    if (length_out != nullptr) *length_out = length;
    return item->status;
  }

  // Pairs of the item's rendition and MIME text in a file and in a buffer
  // (default and host callback), for options; statuses must agree, and a
  // call that fails in both has no pair.
  void AddPairs(VexilRTItem* item, NOTEHANDLE note, const std::string& tag, const char* options,
                const char* text_part_header, std::vector<std::string>* paths) {
    const std::string json_options = std::string(options) + " JSON=Yes";
    // Both targets named .eml: the name decides how the HTML names a file.
    const std::string f = data_.File(tag + "-json.eml"), fm = data_.File(tag + ".eml");
    const STATUS fs = ToFile(item, fm, options, text_part_header);
    const STATUS fj = ToFile(item, f, json_options.c_str(), text_part_header);
    EXPECT_EQ(fj, fs) << tag;
    if (fj == NOERROR && fs == NOERROR) {
      paths->push_back(f);
      paths->push_back(fm);
    }
    // The buffer's pieces to the default callback, then to a host's: the
    // MIME text of a body too large for the buffer goes to the host only
    // by name (an attachment of the note it cannot read) and the call
    // fails, while the rendition's goes through the buffer whole. Both
    // renditions are compared with the default callback's MIME text.
    // The MIME text's call comes last: a body it puts into an attachment
    // of the note (in memory) would be an attachment of the calls after it.
    const std::string bm = data_.File(tag + "m.eml");
    STATUS bj[2] = {};
    for (bool host : {false, true}) {
      const std::string b = data_.File(tag + (host ? "h" : "m") + ".json");
      bj[host] = ToBuffer(item, note, b, json_options.c_str(), host, 65405, text_part_header);
    }
    const STATUS bs = ToBuffer(item, note, bm, options, false, 65405, text_part_header);
    for (bool host : {false, true}) {
      EXPECT_EQ(bj[host], bs) << tag << (host ? " host" : "");
      if (bj[host] == NOERROR && bs == NOERROR) {
        paths->push_back(data_.File(tag + (host ? "h" : "m") + ".json"));
        paths->push_back(bm);
      }
    }
  }

  void ExpectAgreeing(const std::vector<std::string>& paths) {
    int code = 0;
    const std::vector<Compared> found = ComparePairs(paths, &code);
    if (code == 77) GTEST_SKIP() << "python3 email or html5lib not available";
    ASSERT_EQ(found.size() * 2, paths.size());
    for (size_t k = 0; k < found.size(); ++k) {
      EXPECT_TRUE(found[k].problems.empty())
          << paths[2 * k] << ": " << nlohmann::json(found[k].problems).dump();
      EXPECT_GT(found[k].elements, 0) << paths[2 * k];
    }
  }
};

TEST_F(MimeJson, EveryCorpusBodyAsJsonIsTheTreeOfItsMimeText) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus not present";
  const std::string db = data_.File("corpus.nsf");
  ASSERT_NO_FATAL_FAILURE(ImportCorpusMemos(corpus, db));
  DBHANDLE corpus_db = 0;
  ASSERT_EQ(DbOpen(db.c_str(), &corpus_db), NOERROR);
  std::vector<std::string> paths;
  for (size_t i = 0; i < corpus.size(); ++i) {
    SCOPED_TRACE(corpus[i].origin);
    const UNID unid = UnidFromText(CorpusMemoUnidText(i));
    // Each form on the note as stored.
    for (const bool text_part : {false, true}) {
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NoteOpenByUnid(corpus_db, &unid, 0, &note), NOERROR);
      {
        VexilRTItem item(session_.get());
        EXPECT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
        if (text_part)
          AddPairs(&item, note, "t" + std::to_string(i), "charset='iso-8859-1'",
                   "Content-type: text/plain; charset=\"us-ascii\"", &paths);
        else
          AddPairs(&item, note, "c" + std::to_string(i), "", nullptr, &paths);
      }
      NoteClose(note);
    }
  }
  DbClose(corpus_db);
  ASSERT_FALSE(paths.empty());
  ExpectAgreeing(paths);
}

// Every message of the mail corpus stored by qvdb import-eml (a body held
// as MIME parts): one strict JSON object with an element for each stored
// part that has a head or a body, each stored as it is (the damaged and
// placeholder bodies of the corpus included), so the elements are compared
// only as far as their JSON goes: every data one string.
TEST_F(MimeJson, EveryMailCorpusMessageStoredAsMimeAsJson) {
  const std::vector<std::string> files = testing::CorpusMailMessages();
  if (files.empty()) GTEST_SKIP() << "mail corpus absent";
  const std::string db_path = data_.File("stored.nsf");
  ASSERT_EQ(testing::RunQvdb({"create", db_path}).code, 0);
  std::vector<std::string> args = {"import-eml", db_path};
  args.insert(args.end(), files.begin(), files.end());
  const testing::ProgramRun imported = testing::RunQvdb(args);
  ASSERT_EQ(imported.code, 0) << imported.err;
  const std::map<std::string, std::string> ids = testing::ImportedNoteIds(imported.out);
  ASSERT_EQ(ids.size(), files.size());
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(db_path.c_str(), &db), NOERROR);
  std::vector<std::string> paths;
  int n = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db, static_cast<NOTEID>(std::stoul(ids.at(file), nullptr, 0)), 0, &note),
              NOERROR);
    {
      VexilRTItem item(session_.get());
      item.ConnectMimeBackend(note, "Body", 0, 0);
      const std::string tag = "mail" + std::to_string(n++);
      const STATUS fs = ToFile(&item, data_.File(tag + ".eml"), "");
      for (const bool memory : {false, true}) {
        const std::string path = data_.File(tag + (memory ? "m.json" : "-json.eml"));
        const STATUS fj = memory ? ToBuffer(&item, note, path, "JSON=Yes")
                                 : ToFile(&item, path, "JSON=Yes");
        EXPECT_EQ(fj, fs) << (memory ? "memory" : "file");
        if (fj != NOERROR) continue;
        const nlohmann::json j = nlohmann::json::parse(testing::ReadFile(path), nullptr, false);
        ASSERT_TRUE(j.is_object()) << path;
        ASSERT_TRUE(j["content"].is_array()) << path;
        EXPECT_FALSE(j["content"].empty()) << path;
        for (const auto& e : j["content"]) {
          if (!e.contains("data")) continue;
          ASSERT_TRUE(e["data"].is_string()) << path;
        }
        paths.push_back(path);
      }
    }
    NoteClose(note);
  }
  DbClose(db);
  EXPECT_FALSE(paths.empty());
}

// A memo with the pictures of the mail corpus in its body and its files
// attached.
TEST_F(MimeJson, MailCorpusPicturesAndFilesAsJsonCarryTheirBytes) {
  const std::vector<std::string> files = MailCorpusFiles(data_.File("files"));
  const std::map<std::string, std::string> images = MailCorpusImages(data_.File("img"));
  if (files.empty() || images.empty()) GTEST_SKIP() << "mail corpus not present";
  std::string run = StoredRecords({Paragraph(), Text("Pictures: ")});
  for (const auto& [source, bytes] : images) {
    testing::ImageRun how;
    how.type = source.find("002") != std::string::npos   ? kImageTypeGif
               : source.find("000") != std::string::npos ? kImageTypeJpeg
                                                         : kImageTypePng;
    run += GraphicRecord() + testing::StoredImage(bytes, how);
  }
  run += StoredRecords({Text(" and files.")});
  SetBodyValues({run});
  for (const std::string& name : files) {
    const std::string path = data_.File("files/" + name);
    ASSERT_EQ(AttachFile(note_, "$FILE", path.c_str(), name.c_str(), 0), NOERROR) << name;
  }
  Connect();
  std::vector<std::string> paths;
  AddPairs(item_.get(), note_, "mail", "", nullptr, &paths);
  EXPECT_EQ(paths.size(), 6u);
  ExpectAgreeing(paths);
}

// Option cases: each rendition agrees with the MIME text of its call.
TEST_F(MimeJson, OptionCasesAgreeWithTheirMimeText) {
  SetBodyValues({StoredRecords({Paragraph(), Text("Plain body text with \"quotes\" and \\ / <b>")})});
  Connect();
  struct Case {
    const char* options;
    const char* text_part_header;
  };
  const Case cases[] = {
      {"", nullptr},
      {"QuotedPrintable=Yes", nullptr},
      {"charset='utf-8'", nullptr},
      {"ContentTransferEncoding='base64'", nullptr},
      {"", "Content-type: text/plain; charset=\"us-ascii\"\r\nContent-Transfer-Encoding: quoted-printable"},
      {"AltMimeField='Subject'", nullptr},
      {"AltMimeField='Subject' AltMimeHeader='Content-type: text/plain; charset=\"iso-8859-1\"'", nullptr},
  };
  SetText("Subject", "A subject");
  std::vector<std::string> paths;
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    AddPairs(item_.get(), note_, "o" + std::to_string(k++), c.options, c.text_part_header, &paths);
  }
  ExpectAgreeing(paths);
  // Text parts are UTF-8 without a transfer encoding, whatever was asked.
  for (size_t i = 0; i < paths.size(); i += 2) {
    const nlohmann::json j = nlohmann::json::parse(testing::ReadFile(paths[i]), nullptr, false);
    ASSERT_TRUE(j.is_object()) << paths[i];
    for (const auto& e : j["content"]) {
      const std::string type = e.value("contentType", "");
      if (type.rfind("text/", 0) != 0) continue;
      EXPECT_NE(type.find("charset=\"utf-8\""), std::string::npos) << paths[i] << " " << type;
      EXPECT_FALSE(e.contains("contentTransferEncoding")) << paths[i];
    }
  }
}

// Names and texts no JSON string may hold as they stand.
TEST_F(MimeJson, HostileNamesAndTextsStayOneStrictJsonObject) {
  std::string control;
  for (int c = 1; c < 0x20; ++c) control += static_cast<char>(c);
  std::string lmbcs_bad = "bad \x14\xFF\x01 lmbcs";
  SetBodyValues({StoredRecords(
      {Paragraph(), Text("quote \" backslash \\ " + control + " end"), Text(lmbcs_bad)})});
  SetText("Subject", "quote \" backslash \\ " + control);
  const std::vector<std::string> names = {"q\"uote.txt", "back\\slash.bin", "ctl" + control + ".dat",
                                          "caf\xC3\xA9 \xE2\x82\xAC.txt"};
  int serial = 0;
  for (const std::string& name : names) {
    const std::string path = data_.File("a" + std::to_string(serial++));
    testing::WriteFile(path, "bytes of " + name);
    char lmbcs[1024] = {};
    TranslateToLmbcs(session_.get(), name.c_str(), static_cast<DWORD>(name.size()), lmbcs,
                     sizeof lmbcs, CSET_UTF8);
    ASSERT_EQ(AttachFile(note_, "$FILE", path.c_str(), lmbcs, 0), NOERROR);
  }
  // A 1 MB attachment.
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 7));
  const std::string big_path = data_.File("big.bin");
  testing::WriteFile(big_path, big);
  ASSERT_EQ(AttachFile(note_, "$FILE", big_path.c_str(), "big.bin", 0), NOERROR);
  Connect();
  std::vector<std::string> paths;
  AddPairs(item_.get(), note_, "hostile", "", nullptr, &paths);
  EXPECT_EQ(paths.size(), 6u);
  ExpectAgreeing(paths);
  for (size_t i = 0; i < paths.size(); i += 2) {
    const nlohmann::json j = nlohmann::json::parse(testing::ReadFile(paths[i]), nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << paths[i];
  }
}

// The journal envelope at both levels, doclink files of the file target
// and a picture inside the DataImages= limit: each rendition agrees with
// the MIME text of its call.
TEST_F(MimeJson, EnvelopeDoclinkPartsAndDataImagesAgreeWithTheirMimeText) {
  constexpr char kReportHeader[] =
      "Content-type: text/plain; charset=\"utf-8\" \nContent-Transfer-Encoding: 7bit";
  SetBody({Paragraph(), Text("Journaled body")});
  FixDates();
  SetText("From", "Anna Berg <anna@example.com>");
  SetText("SendTo", "bob@example.com");
  SetText("Subject", "Quarterly figures");
  std::vector<std::string> paths;
  for (int level : {1, 2}) {
    SCOPED_TRACE(level);
    session_->CleanUpCachedStuff("ActOnText");
    session_->CleanUpCachedStuff("JournalHeader");
    const std::string message = Buffer(("CacheJournalHeader=" + std::to_string(level)).c_str());
    ASSERT_EQ(item_->status, NOERROR);
    session_->CopyToCachedStuff(static_cast<DWORD>(message.size()), "ActOnText", message.data(), 0);
    Connect();
    const std::string options = level == 1 ? "Envelope=1 UseCachedFile='Email.eml'"
                                           : "Envelope=2 UseCachedFile='Email.eml' "
                                             "UseHeaderCache='JournalHeader.txt'";
    const std::string tag = "env" + std::to_string(level);
    const std::string json_options = options + " JSON=Yes";
    EXPECT_EQ(ToFile(item_.get(), data_.File(tag + "-json.eml"), json_options.c_str(), kReportHeader),
              NOERROR);
    EXPECT_EQ(ToFile(item_.get(), data_.File(tag + ".eml"), options.c_str(), kReportHeader), NOERROR);
    paths.push_back(data_.File(tag + "-json.eml"));
    paths.push_back(data_.File(tag + ".eml"));
  }
  session_->CleanUpCachedStuff("ActOnText");
  session_->CleanUpCachedStuff("JournalHeader");

  // Two doclink files the caller attached.
  NewNote();
  SetBody({Paragraph(), Text("Links attached")});
  for (const char* name : {"Link1.ndl", "Link2.ndl"}) {
    const std::string path = data_.File(name);
    testing::WriteFile(path, std::string("<NDL>\r\n<REPLICA 85255E01:0062E5E2>\r\n</NDL>\r\n") + name);
    ASSERT_EQ(AttachFile(note_, "$FILE", path.c_str(), name, 0), NOERROR);
  }
  Connect();
  for (const bool json : {true, false}) {
    const std::string path = data_.File(json ? "links-json.eml" : "links.eml");
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    WORD count = 0;
    item_->status = 0;
    item_->SaveAsMimeInternal(path.c_str(), nullptr, nullptr, "HTML", json ? "JSON=Yes" : "", 0, "",
                              0, nullptr, nullptr, 1, 1, nullptr, nullptr, nullptr, nullptr, 0, 2,
                              file, &count, nullptr);
    std::fclose(file);
    EXPECT_EQ(item_->status, NOERROR);
    paths.push_back(path);
  }

  // A picture of 8,193 bytes: inline data under DataImages=8193, a part
  // above the limit.
  NewNote();
  std::string picture(8193, '\x5A');
  picture.replace(0, 6, "GIF89a");
  testing::ImageRun how;
  SetBodyValues({StoredRecords({Paragraph(), Text("Picture: ")}) + GraphicRecord() +
                 testing::StoredImage(picture, how)});
  Connect();
  for (const char* limit : {"DataImages='8193'", "DataImages='8192'"}) {
    const std::string tag = limit[13] == '3' ? "data3" : "data2";
    EXPECT_EQ(ToFile(item_.get(), data_.File(tag + "-json.eml"), "JSON=Yes", nullptr, limit), NOERROR);
    EXPECT_EQ(ToFile(item_.get(), data_.File(tag + ".eml"), "", nullptr, limit), NOERROR);
    paths.push_back(data_.File(tag + "-json.eml"));
    paths.push_back(data_.File(tag + ".eml"));
  }
  ExpectAgreeing(paths);
}

std::string& CollectionPieces() {
  static std::string pieces;
  return pieces;
}
WORD TakeCollectionPiece(VexilCollection*, const char* text, WORD length) {
  CollectionPieces().append(text, length);
  return 0;
}

// A collection's document: the navigation bar is an element only when
// Capsule= says Yes, in a file and in the collection's buffer (its
// callback, or none), and the rendition with it agrees with the MIME text.
TEST_F(MimeJson, CollectionDocumentsWithAndWithoutTheCapsuleBar) {
  // A picture opens the related level the bar stands in.
  std::string picture(600, '\x5A');
  picture.replace(0, 6, "GIF89a");
  SetBodyValues({StoredRecords({Paragraph(), Text("A document of a collection ")}) +
                 GraphicRecord() + testing::StoredImage(picture, testing::ImageRun{})});
  VexilCollection collection(session_.get());
  std::vector<std::string> paths;
  for (const char* render : {"Capsule='Yes'", ""}) {
    SCOPED_TRACE(render);
    const bool bar = render[0] != '\0';
    const std::string tag = bar ? "cap" : "nocap";
    std::vector<std::string> written;
    for (int form = 0; form < 3; ++form) {  // file, buffer with callback, buffer without
      for (const bool json : {true, false}) {
        const std::string path =
            data_.File(tag + std::to_string(form) + (json ? "-json.eml" : ".eml"));
        std::vector<char> buffer(1 << 20);
        DWORD length = static_cast<DWORD>(buffer.size());
        CollectionPieces().clear();
        collection.ActOnText = form == 1 ? &TakeCollectionPiece : nullptr;
        item_->status = 0;
        item_->SaveAsMimeInternal(form == 0 ? path.c_str() : "0", nullptr, nullptr, "HTML",
                                  json ? "JSON=Yes" : "", 0, render, 0,
                                  form == 0 ? nullptr : buffer.data(), form == 0 ? nullptr : &length,
                                  1, form == 0 ? 1 : 0, &collection,
                                  nullptr, nullptr, nullptr, 0);
        EXPECT_EQ(item_->status, NOERROR) << path;
        if (form != 0) testing::WriteFile(path, CollectionPieces() + std::string(buffer.data(), length));
        written.push_back(path);
        if (!json) continue;
        const nlohmann::json j = nlohmann::json::parse(testing::ReadFile(path), nullptr, false);
        ASSERT_TRUE(j.is_object()) << path;
        int bars = 0;
        for (const auto& e : j["content"])
          bars += e.value("contentID", "") == "<_a_capsulenavbar>";
        EXPECT_EQ(bars, bar ? 1 : 0) << path;
      }
    }
    if (bar) paths.insert(paths.end(), written.begin(), written.end());
  }
  ExpectAgreeing(paths);
}

// In place JSON= changes nothing: the note's message is the one written
// without it (a picture and a file, so every level is there).
TEST_F(MimeJson, InPlaceTheOptionChangesNothing) {
  std::string messages[2];
  for (const bool json : {false, true}) {
    NewNote();
    FixDates();
    std::string picture(600, '\x5A');
    picture.replace(0, 6, "GIF89a");
    SetBodyValues({StoredRecords({Paragraph(), Text("In place ")}) + GraphicRecord() +
                   testing::StoredImage(picture, testing::ImageRun{})});
    const std::string path = data_.File("inplace.txt");
    testing::WriteFile(path, "attached");
    ASSERT_EQ(AttachFile(note_, "$FILE", path.c_str(), "inplace.txt", 0), NOERROR);
    Connect();
    item_->status = 0;
    item_->ConvertToMIME("Body", nullptr, nullptr, "HTML", json ? "JSON=Yes" : "", 0, "", 0,
                         nullptr);
    ASSERT_EQ(item_->status, NOERROR);
    ASSERT_EQ(NoteMimeMessage(note_, "Body", "example.com", &messages[json]), NOERROR);
  }
  EXPECT_FALSE(messages[0].empty());
  EXPECT_EQ(messages[1], messages[0]);
}

// A buffer nobody empties: the call fails with its status and writes
// nothing past the buffer (ASan watches); a later part number is refused.
TEST_F(MimeJson, SmallBufferAndPartNumbersAreRefused) {
  SetBodyValues({StoredRecords({Paragraph(), Text(std::string(2000, 'x'))})});
  Connect();
  std::vector<char> buffer(600);
  DWORD length = static_cast<DWORD>(buffer.size());
  item_->status = 0;
  item_->SaveAsMimeInternal("0", nullptr, nullptr, "HTML", "JSON=Yes", 0, "", 0, buffer.data(),
                            &length, 1, 0, nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(item_->status, ERR_QV_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 0u);

  length = static_cast<DWORD>(buffer.size());
  item_->status = 0;
  item_->SaveAsMimeInternal("3", nullptr, nullptr, "HTML", "JSON=Yes", 0, "", 0, buffer.data(),
                            &length, 1, 0, nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(item_->status, kStatusBadArgument);
  EXPECT_EQ(length, 0u);
}

}  // namespace
}  // namespace qv::mime_test
