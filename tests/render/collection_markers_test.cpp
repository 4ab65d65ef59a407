// Renders bound to a collection: the context markers its export writes
// between documents switch the document the render stands on (its pictures
// go under that document's id), are written as their comments, and write
// the navigation bar once; texts of a marker's form the collection did not
// write, or whose handles are not the collection's, stay plain text. The
// names event of a picture goes to the collection's host, else the chunk's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "VexilCollection.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "item/chunk_context.h"
#include "platform/handles.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "render/stream_test_support.h"
#include "support/read_only_folder.h"
#include "support/stored_images.h"

namespace qv {
namespace {

using testing::HostRecord;
using testing::kPlainOptions;
using testing::StreamRender;
using testing::TextRun;

std::string UnidText(const UNID& u) {
  char text[40];
  std::snprintf(text, sizeof text, "%08lX%08lX%08lX%08lX",
                static_cast<unsigned long>(u.File.Innards[1]),
                static_cast<unsigned long>(u.File.Innards[0]),
                static_cast<unsigned long>(u.Note.Innards[1]),
                static_cast<unsigned long>(u.Note.Innards[0]));
  return text;
}

// A database of two stored documents, a collection holding it open, and
// the folder pictures are written into.
class BoundRender : public testing::PlatformTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(DbCreate("bound.nsf", "Bound", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("bound.nsf", &db_), NOERROR);
    for (int k = 0; k < 2; ++k) {
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NoteCreate(db_, &note), NOERROR);
      ItemSetText(note, "Form", "Memo", 4);
      ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
      ORIGINATORID oid{};
      NoteGetInfo(note, _NOTE_OID, &oid);
      unid_[k].File = oid.File;
      unid_[k].Note = oid.Note;
      if (k == 0) {
        first_ = note;
      } else {
        NoteClose(note);
      }
    }
    folder_ = data_.File("pictures");
  }
  void TearDown() override {
    if (first_ != NULLHANDLE) NoteClose(first_);
    if (db_ != NULLHANDLE) DbClose(db_);
  }
  // The collection holds db_ (given back to the fixture by Release).
  void Hold(VexilCollection* collection) {
    ASSERT_EQ(collection->AddDocBackend(first_), 1);
    slot_ = collection->currentSlot;
    collection->databaseHandle[slot_] = db_;
  }
  void Release(VexilCollection* collection) { collection->databaseHandle[slot_] = NULLHANDLE; }

  // The graphic records of a one-pixel GIF, in host form.
  std::vector<HostRecord> Picture(VexilRTItem* item) {
    return testing::HostRecords(item, testing::ImageResourceRun(testing::Gif('a')));
  }
  // Every file below the picture folder, relative to it.
  std::vector<std::string> Files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder_, ec)) {
      if (e.is_regular_file()) out.push_back(e.path().string().substr(folder_.size() + 1));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE first_ = NULLHANDLE;
  UNID unid_[2];
  WORD slot_ = 0;
  std::string folder_;
};

// Two database markers, each before a picture: each picture goes under its
// document's id, each marker is written as its comment, the navigation bar
// is written once, and every note a marker opened is closed at the end.
TEST_F(BoundRender, DatabaseMarkersSwitchTheDocument) {
  StreamRender r(kPlainOptions + "ImageHandling=DISK ImageUNIDAsFolder=Yes ImageDirectory=" +
                 folder_);
  VexilCollection collection(&r.rc().session());
  Hold(&collection);
  const std::string first = collection.DatabaseContextMarker(db_, unid_[0], "<a name='d1'></a>");
  const std::string second = collection.DatabaseContextMarker(db_, unid_[1], "<a name='d2'></a>");
  std::vector<HostRecord> records = {TextRun(first)};
  const std::vector<HostRecord> picture = Picture(&r.item());
  records.insert(records.end(), picture.begin(), picture.end());
  records.push_back(TextRun(second));
  records.insert(records.end(), picture.begin(), picture.end());
  r.p()->collection = &collection;
  const std::size_t notes_before = HandleCount(kHandleNote);
  ASSERT_EQ(r.Render(records), 0);
  r.p()->collection = nullptr;
  Release(&collection);
  EXPECT_EQ(HandleCount(kHandleNote), notes_before);
  EXPECT_EQ(r.item().evaluationNoteHandle, NULLHANDLE);
  const std::string out = r.Out();
  EXPECT_NE(out.find(first.substr(1, first.size() - 2)), std::string::npos) << out;
  EXPECT_NE(out.find(second.substr(1, second.size() - 2)), std::string::npos) << out;
  EXPECT_EQ(out.find("[<!--"), std::string::npos) << out;
  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 3u) << ::testing::PrintToString(files);
  EXPECT_EQ(files[0].rfind(UnidText(unid_[0]) + "/", 0) == 0 ||
                files[1].rfind(UnidText(unid_[0]) + "/", 0) == 0,
            true);
  EXPECT_EQ(files[0].rfind(UnidText(unid_[1]) + "/", 0) == 0 ||
                files[1].rfind(UnidText(unid_[1]) + "/", 0) == 0,
            true);
  EXPECT_EQ(files[2], "capsulenavbar.jpg");
  const std::string navbar = testing::ReadFile(folder_ + "/capsulenavbar.jpg");
  ASSERT_GT(navbar.size(), 3u);
  EXPECT_EQ(navbar.substr(0, 3), "\xFF\xD8\xFF");
  for (int k = 0; k < 2; ++k) {
    EXPECT_NE(out.find(UnidText(unid_[k]) + "/"), std::string::npos) << out;
  }
}

// A note marker makes its note the evaluation note; the one before the
// render is given back at its end. In a MIME part no navigation bar is
// written.
TEST_F(BoundRender, NoteMarkerAndMimeParts) {
  StreamRender r(kPlainOptions + "ImageDirectory=" + folder_);
  VexilCollection collection(&r.rc().session());
  Hold(&collection);
  const std::string marker = collection.NoteContextMarker(first_);
  const std::string db_marker = collection.DatabaseContextMarker(db_, unid_[1], "x");
  r.p()->collection = &collection;
  r.p()->mime_part_mode = 1;
  ASSERT_EQ(r.Render({TextRun(db_marker), TextRun(marker), TextRun("after")}), 0);
  r.p()->collection = nullptr;
  Release(&collection);
  EXPECT_EQ(r.item().evaluationNoteHandle, NULLHANDLE);
  EXPECT_EQ(r.Out(), "<!--$hDB=" + std::to_string(db_) + "$unid=" + UnidText(unid_[1]) +
                         "-->x<!--$hNote=" + std::to_string(first_) + "-->after");
  EXPECT_TRUE(Files().empty());
}

// A text of 35 bytes (43 with the record's head) that begins as a database
// marker and ends with "]": one byte short of the least marker.
std::string ShortMarker(const std::string& held) {
  std::string text = "[<!--$hDB=" + held + "$unid=";
  text.resize(34, 'A');
  return text + "]";
}

// Texts of a marker's form that are not acted on render as plain text,
// with a line saying why, and open no note.
TEST_F(BoundRender, MarkersNotActedOnArePlainText) {
  DBHANDLE other_db = NULLHANDLE;
  ASSERT_EQ(DbCreate("other.nsf", "Other", nullptr), NOERROR);
  ASSERT_EQ(DbOpen("other.nsf", &other_db), NOERROR);
  struct Bad {
    const char* name;
    std::string text;
    bool written;     // the collection wrote it
    const char* why;  // in the log line, or "" for none
  };
  const std::string unid = UnidText(unid_[0]);
  const std::string held = std::to_string(db_);
  const std::vector<Bad> cases = {
      {"forged", "[<!--$hDB=" + held + "$unid=" + unid + "-->x]", false,
       "not written by the collection"},
      {"note handle 123", "[<!--$hNote=123-->]", true, "a note handle the platform does not know"},
      {"database handle 0", "[<!--$hDB=0$unid=" + unid + "-->x]", true,
       "a database handle the collection does not hold"},
      {"database handle past 32 bits", "[<!--$hDB=4294967296$unid=" + unid + "-->x]", true,
       "no database handle"},
      {"another database", "[<!--$hDB=" + std::to_string(other_db) + "$unid=" + unid + "-->x]",
       true, "a database handle the collection does not hold"},
      {"a universal id with a non-hex digit",
       "[<!--$hDB=" + held + "$unid=" + unid.substr(0, 31) + "G-->x]", true,
       "no \"$unid=\" and 32 hexadecimal digits"},
      // 43 bytes with its head: one short of a database marker.
      {"a database marker of 43 bytes", ShortMarker(held), true, ""},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRender r(kPlainOptions + "ImageDirectory=" + folder_);
    VexilCollection collection(&r.rc().session());
    Hold(&collection);
    if (c.written) collection.contextMarkers.push_back(c.text);
    r.p()->collection = &collection;
    testing::LogCapture log;
    const std::size_t notes_before = HandleCount(kHandleNote);
    ASSERT_EQ(r.Render({TextRun(c.text)}), 0);
    r.p()->collection = nullptr;
    Release(&collection);
    EXPECT_EQ(HandleCount(kHandleNote), notes_before);
    EXPECT_EQ(r.item().evaluationNoteHandle, NULLHANDLE);
    // Written as text: its "<" escaped, not a comment.
    EXPECT_EQ(r.Out().find("<!--"), std::string::npos) << r.Out();
    EXPECT_NE(r.Out().find("&lt;!--"), std::string::npos) << r.Out();
    if (c.why[0] != '\0') EXPECT_TRUE(log.Contains(c.why)) << log.Text();
    EXPECT_TRUE(Files().empty());
  }
  DbClose(other_db);
}

// A database marker whose document does not open ends the render with the
// open's status, leaves no evaluation note and writes no navigation bar.
TEST_F(BoundRender, AMarkerWhoseDocumentDoesNotOpenFailsTheRender) {
  StreamRender r(kPlainOptions + "ImageDirectory=" + folder_);
  VexilCollection collection(&r.rc().session());
  Hold(&collection);
  UNID nowhere = unid_[0];
  nowhere.Note.Innards[0] ^= 0x5A5A5A5A;
  const std::string marker = collection.DatabaseContextMarker(db_, nowhere, "gone");
  r.p()->collection = &collection;
  testing::LogCapture log;
  EXPECT_NE(r.Render({TextRun(marker), TextRun("after")}), 0);
  r.p()->collection = nullptr;
  Release(&collection);
  EXPECT_TRUE(log.Contains("does not open")) << log.Text();
  EXPECT_EQ(r.item().evaluationNoteHandle, NULLHANDLE);
  EXPECT_TRUE(Files().empty());
}

// A navigation bar that cannot be written fails the render with a line.
TEST_F(BoundRender, AnUnwritablePictureFolderFailsTheRender) {
  ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
  testing::ReadOnlyOver locked(folder_, folder_);
  if (!locked.mounted()) GTEST_SKIP() << "no read-only mount here";
  StreamRender r(kPlainOptions + "ImageHandling=DISK ImageDirectory=" + folder_);
  VexilCollection collection(&r.rc().session());
  Hold(&collection);
  const std::string marker = collection.DatabaseContextMarker(db_, unid_[0], "d");
  r.p()->collection = &collection;
  testing::LogCapture log;
  EXPECT_NE(r.Render({TextRun(marker)}), 0);
  r.p()->collection = nullptr;
  Release(&collection);
  EXPECT_TRUE(log.Contains("capsulenavbar.jpg")) << log.Text();
  EXPECT_EQ(r.item().evaluationNoteHandle, NULLHANDLE);
}

// The names event of a picture: kind text, path and URL go to the bound
// collection's host, else the chunk's; the path and URL it returns are the
// ones the page and the file use; a returned name of 512 bytes or more
// leaves the picture out with a line and writes no file.
struct NamesSeen {
  int calls = 0;
  std::string kind, path, url;
};
NamesSeen g_names;
std::string g_return_path, g_return_url;

void SeeCollectionNames(VexilCollection* collection, const char* kind, const char* path,
                        const char* url) {
  ++g_names.calls;
  g_names = {g_names.calls, kind, path, url};
  collection->answerText1 = g_return_path.empty() ? nullptr : g_return_path.data();
  collection->answerText2 = g_return_url.empty() ? nullptr : g_return_url.data();
}
void SeeChunkNames(VexilRTChunk* chunk, const char* kind, const char* path, const char* url) {
  ++g_names.calls;
  g_names = {g_names.calls, kind, path, url};
  if (!g_return_path.empty())
    chunk->SetEventRetString(1, g_return_path.data(), static_cast<WORD>(g_return_path.size()));
  if (!g_return_url.empty())
    chunk->SetEventRetString(2, g_return_url.data(), static_cast<WORD>(g_return_url.size()));
}

TEST_F(BoundRender, PictureNamesEvent) {
  struct NamesCase {
    const char* name;
    bool collection;
    std::string path;  // returned ("" none)
    std::string url;
    bool written;      // the picture is written (at the returned path when one is given)
  };
  const std::string own = folder_ + "/host/own.gif";
  const std::vector<NamesCase> cases = {
      {"collection, no answer", true, "", "", true},
      {"collection, host names", true, own, "http://host/own.gif", true},
      {"chunk, host names", false, own, "http://host/own.gif", true},
      {"collection, a path of 600 bytes", true, folder_ + "/" + std::string(600, 'p'), "", false},
      {"chunk, a URL of 600 bytes", false, "", std::string(600, 'u'), false},
  };
  for (const NamesCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder_);
    StreamRender r(kPlainOptions + "ImageHandling=DISK RaiseNamesEvent=Im ImageDirectory=" +
                   folder_);
    VexilCollection collection(&r.rc().session());
    VexilRTChunk chunk(&r.rc().session(), &r.item());
    collection.QueryExportNames = SeeCollectionNames;
    chunk.context->queryExportNames = SeeChunkNames;
    if (c.collection) {
      r.p()->collection = &collection;
    } else {
      r.p()->chunk = &chunk;
    }
    g_names = NamesSeen{};
    g_return_path = c.path;
    g_return_url = c.url;
    testing::LogCapture log;
    const STATUS status = r.Render(Picture(&r.item()));
    r.p()->collection = nullptr;
    r.p()->chunk = nullptr;
    collection.answerText1 = collection.answerText2 = nullptr;
    ASSERT_EQ(g_names.calls, 1);
    EXPECT_EQ(g_names.kind, "Image,gif");
    EXPECT_EQ(g_names.path.rfind(folder_ + "/", 0), 0u) << g_names.path;
    const std::string out = r.Out();
    if (!c.written) {
      // The render goes on; the picture counts as left out, so a mail
      // writer refuses the message rather than send it without it.
      EXPECT_EQ(status, 0);
      EXPECT_GT(r.p()->stream.left_out_count, 0u);
      EXPECT_TRUE(log.Contains("too long")) << log.Text();
      EXPECT_TRUE(Files().empty());
      continue;
    }
    EXPECT_EQ(status, 0);
    const std::string path = c.path.empty() ? g_names.path : c.path;
    const std::string url = c.url.empty() ? g_names.url : c.url;
    EXPECT_EQ(testing::ReadFile(path), testing::Gif('a'));
    EXPECT_NE(out.find("src=\"" + url + "\""), std::string::npos) << out;
    for (WORD slot = 1; slot <= kEventRetStringSlots; ++slot) chunk.CleanupEventRetString(slot);
  }
}

}  // namespace
}  // namespace qv
