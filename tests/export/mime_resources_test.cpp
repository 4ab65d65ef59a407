// The image-resource parts of the MIME writer: one part per name the body
// refers to, with the Content-ID the renderer writes after "cid:", its data
// from the database the reference names when the settings allow that
// database, and no part for a resource found nowhere. Read back by
// Python's email package in the file, memory and in-place targets.
#include <filesystem>
#include <string>
#include <vector>

#include "core/errhook.h"
#include "export/python_checks.h"
#include "records/signatures.h"
#include "support/stored_images.h"
#include "html_export_support.h"
#include "platform/mime_message.h"
#include "platform/task.h"

namespace qv::html_test {
namespace {

using mime_test::GraphicRecord;
using mime_test::HostRecord;
using mime_test::Paragraph;
using mime_test::ResourceRef;
using mime_test::Text;

nlohmann::json Read(const std::string& path) {
  const testing::ProgramRun run = testing::RunPythonCheck({QV_ATTACHMENT_CHECKER, path});
  if (run.code != 0) return nlohmann::json{{"error", run.err}, {"code", run.code}};
  return nlohmann::json::parse(run.out, nullptr, false);
}

class MimeResources : public MemoTest {
 protected:
  // A database of the data directory with one image resource.
  void OtherDb(const std::string& file, const std::string& resource, const std::string& gif) {
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(DbCreate(data_.File(file).c_str(), file.c_str(), nullptr), NOERROR);
    ASSERT_EQ(DbOpen(data_.File(file).c_str(), &db), NOERROR);
    AddImageResource(resource, gif, db);
    DbClose(db);
  }
  // A Body of a text and, for each reference, a graphic holding it.
  void SetRefs(const std::vector<HostRecord>& refs) {
    std::string stored = mime_test::StoredRecords({Paragraph(), Text("Body")});
    for (const HostRecord& r : refs) stored += GraphicRecord() + mime_test::StoredRecords({r});
    ItemDelete(note_, "Body", 0);
    ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_COMPOSITE, stored.data(),
                         static_cast<DWORD>(stored.size())),
              NOERROR);
    Connect();
  }
  std::string ExportFile(const std::string& name, const char* mime_options = "") {
    const std::string path = data_.File(name);
    item_->status = 0;
    item_->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", mime_options, 0, "", 0, nullptr);
    return path;
  }
};

struct Expected {
  const char* cid;
  const char* type;
  std::string data;
};

// The edge cases of the names and the databases, each as a body of
// references exported to a file.
TEST_F(MimeResources, NamesAndDatabases) {
  mime_test::FakeGenerator fake;
  const std::string own = Gif('\x01'), res = Gif('\x02'), names = Gif('\x03'),
                    forms = Gif('\x04'), replica = Gif('\x05'), tango = Gif('\x06');
  AddImageResource("logo.gif", own);
  AddImageResource("logo", own);
  AddImageResource("m.gif", own);
  AddImageResource("a.gif", own);
  AddImageResource("tango\\document-save.gif", tango);
  AddImageResource("two words.gif", own);
  AddImageResource("a>b<c.gif", own);
  OtherDb("res.nsf", "r.gif", res);
  OtherDb("names.nsf", "n.gif", names);
  OtherDb("forms.nsf", "f.gif", forms);
  OtherDb("__0000567800001234.nsf", "x.gif", replica);
  data_.WriteIni({"QRVACustomFormDB=forms.nsf"});
  struct Case {
    const char* name;
    std::vector<HostRecord> refs;
    const char* mime_options;
    const char* source_db;  // $SourceDbPath, or null
    std::vector<Expected> parts;
    const char* log;        // a log line piece, or null
  };
  const std::vector<Case> cases = {
      {"one part for a name used twice; bmp and svg none; no extension is gif",
       {ResourceRef("logo.gif"), ResourceRef("logo.gif"), ResourceRef("chart.bmp"),
        ResourceRef("icon.svg"), ResourceRef("logo")},
       "", nullptr, {{"<logo.gif>", "image/gif", own}, {"<logo>", "image/gif", own}}, nullptr},
      {"looked up by its stored name, named by the renderer's file name",
       {ResourceRef("tango\\document-save.gif")}, "", nullptr,
       {{"<tango_document-save.gif>", "image/gif", tango}}, nullptr},
      {"found nowhere: no part, a log line (the HTML shows its name)", {ResourceRef("nothere.png")}, "",
       nullptr, {}, "image resource 'nothere.png' of note"},
      {"names outside letters, digits, '.', '-' and '_' are escaped",
       {ResourceRef("two words.gif"), ResourceRef("a>b<c.gif")}, "", nullptr,
       {{"<two=20words.gif>", "image/gif", own}, {"<a=3Eb=3Cc.gif>", "image/gif", own}}, nullptr},
      {"marker 3584 without MailFile: the note's database", {ResourceRef("m.gif", 3584)}, "",
       nullptr, {{"<m.gif>", "image/gif", own}}, nullptr},
      {"ResourcePath=srv!!res.nsf opens res.nsf here", {ResourceRef("r.gif")},
       "ResourcePath='srv!!res.nsf'", nullptr, {{"<r.gif>", "image/gif", res}}, nullptr},
      {"$SourceDbPath naming names.nsf is passed over", {ResourceRef("n.gif")}, "", "names.nsf",
       {}, "found nowhere: no part"},
      {"$SourceDbPath naming a custom form database", {ResourceRef("f.gif")}, "", "forms.nsf",
       {{"<f.gif>", "image/gif", forms}}, nullptr},
      {"a replica id the settings do not allow is passed over",
       {ResourceRef("x.gif", 0x1234, 0x5678)}, "", nullptr, {}, "found nowhere: no part"},
      {"a name formula that fails: no part, a log line, the call fails", {ResourceRef("\x01\x02zz", 0, 0, 1)},
       "", nullptr, {}, "has no name"},
      {"a name running past its record is cut there", {ResourceRef("a.gif", 0, 0, 0, 300)}, "",
       nullptr, {{"<a.gif>", "image/gif", own}}, nullptr},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    SetRefs(c.refs);
    ItemDelete(note_, "$SourceDbPath", 0);
    if (c.source_db != nullptr) SetText("$SourceDbPath", c.source_db);
    testing::LogCapture log;
    const std::string path = ExportFile("r" + std::to_string(k) + ".eml", c.mime_options);
    // A resource without a name stands for the graphic's own picture,
    // which the message cannot carry: the call fails.
    const bool nameless = std::string(c.name).find("formula") != std::string::npos;
    EXPECT_EQ(item_->status, nameless ? ERR_QV_NOT_IMPLEMENTED : 0);
    if (c.log != nullptr) EXPECT_TRUE(log.Contains(c.log)) << log.Text();
    // A message the call fails leaves no file.
    if (nameless) {
      EXPECT_FALSE(std::filesystem::exists(path));
      continue;
    }
    const nlohmann::json found = Read(path);
    if (found.contains("code") && found["code"] == 77) GTEST_SKIP() << "no python3 email";
    ASSERT_FALSE(found.contains("error")) << found.dump();
    EXPECT_TRUE(found["defects"].empty()) << found["defects"].dump();
    ASSERT_EQ(found["images"].size(), c.parts.size()) << found["images"].dump();
    for (size_t i = 0; i < c.parts.size(); ++i) {
      EXPECT_EQ(found["images"][i]["cid"], c.parts[i].cid);
      EXPECT_EQ(found["images"][i]["type"], c.parts[i].type);
      EXPECT_EQ(Base64DecodeLenient(found["images"][i]["data"].get<std::string>()),
                c.parts[i].data);
    }
  }
}

// The same parts in memory and in place; a resource found nowhere has no
// part there either.
TEST_F(MimeResources, EveryTargetWritesTheSameParts) {
  mime_test::FakeGenerator fake;
  const std::string own = Gif('\x07');
  AddImageResource("logo.gif", own);
  SetRefs({ResourceRef("logo.gif"), ResourceRef("gone.jpg")});
  const std::string file = ExportFile("f.eml");
  EXPECT_EQ(item_->status, 0);
  const std::string memory = data_.File("m.eml");
  testing::WriteFile(memory, Buffer());
  EXPECT_EQ(item_->status, 0);
  item_->status = 0;
  item_->ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
  EXPECT_EQ(item_->status, 0);
  std::string message;
  ASSERT_EQ(NoteMimeMessage(note_, "Body", "acme.example", &message), NOERROR);
  const std::string in_place = data_.File("p.eml");
  testing::WriteFile(in_place, message);
  for (const std::string& path : {file, memory, in_place}) {
    SCOPED_TRACE(path);
    const nlohmann::json found = Read(path);
    if (found.contains("code") && found["code"] == 77) GTEST_SKIP() << "no python3 email";
    ASSERT_FALSE(found.contains("error")) << found.dump();
    EXPECT_TRUE(found["defects"].empty()) << found["defects"].dump();
    ASSERT_EQ(found["images"].size(), 1u) << found["images"].dump();
    EXPECT_EQ(found["images"][0]["cid"], "<logo.gif>");
    EXPECT_EQ(Base64DecodeLenient(found["images"][0]["data"].get<std::string>()), own);
  }
}

}  // namespace
}  // namespace qv::html_test
