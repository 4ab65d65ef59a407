// The editing frame around the engine runs of the chunk's editing methods:
// status mapping, saves (counted through the platform's update hook), MIME
// containers, engine failures, failing saves and the placement flag.
#include <functional>
#include <string>
#include <vector>

#include "chunk/edit_frame.h"
#include "chunk_test_support.h"
#include "platform/extmgr.h"

namespace qv::chunk_test {
namespace {

// One line of the record text that Encode turns into stored bytes. The font id holds the point
// size in its top byte (0x0A is 10), and t goes between the quotes as it stands.
std::string Text(const char* t) { return std::string("TEXT FontID=0x0A000001 \"") + t + "\"\n"; }
const std::string kPar = "PARAGRAPH\n";
// A coloured empty text in its bracket: rebuilding it raises the item's
// text clean-up flag (an empty text inside a text span).
const std::string kEmptyInSpan =
    "BEGIN Signature=0xFF85\nTEXT FontID=0x0A000001\nCOLOR\nEND Signature=0xFF85\n";

using Method = std::function<STATUS(VexilRTChunk*)>;

class EditFrameTest : public ChunkTest {};

// Each row sets up its own body, runs one edit and compares three things: the status returned, the
// status left on the chunk, and how often the note was updated.
TEST_F(EditFrameTest, StatusMappingAndSaves) {
  struct Case {
    const char* name;
    std::string body;
    int auto_save;
    // Yields a STATUS for every row. Methods that answer 1 for success, such as AppendParagraph
    // and MergeCells, are turned into 0 or a failure code by their lambda.
    Method run;
    // Expected both as the return value and in chunk->status.
    STATUS result;
    // Note updates during the run alone, not those of the set-up.
    int saves;
  };
  const Case cases[] = {
      {"rebuild with auto-save saves once", Text("a") + kPar, 1,
       [](VexilRTChunk* c) { return RunEditFrame(c, kActionCleanUpRecords, 0, 0, 0, 0, nullptr, nullptr); },
       0, 1},
      {"rebuild without auto-save saves nothing", Text("a") + kPar, 0,
       [](VexilRTChunk* c) { return RunEditFrame(c, kActionCleanUpRecords, 0, 0, 0, 0, nullptr, nullptr); },
       0, 0},
      {"read-only run: 1298 is success without a save", Text("a"), 1,
       [](VexilRTChunk* c) {
         // AutoSave is on in this row, so the expected count of 0 shows that a read-only run skips
         // the save by itself and not for want of the setting.
         return RunEditFrame(c, kActionEnumerate, kSubActionLastRecord, 0, 0, 0, nullptr, nullptr);
       },
       0, 0},
      {"text insertion saves once", Text("a"), 1,
       [](VexilRTChunk* c) { return STATUS(c->AppendText("b", 1, nullptr)); }, 0, 1},
      {"text insertion with the clean-up pass saves twice", kEmptyInSpan + Text("a"), 1,
       [](VexilRTChunk* c) { return STATUS(c->AppendText("b", 1, nullptr)); }, 0, 2},
      {"empty text: no clean-up pass", kEmptyInSpan + Text("a"), 1,
       [](VexilRTChunk* c) { return STATUS(c->AppendText("", 0, nullptr)); }, 0, 1},
      {"new lines save once", Text("a"), 1,
       [](VexilRTChunk* c) { return STATUS(c->AppendNewLines(1, 0)); }, 0, 1},
      {"paragraph saves once", Text("a"), 1,
       [](VexilRTChunk* c) { return STATUS(c->AppendParagraph("", nullptr, nullptr, 0) == 1 ? 0 : 1); },
       0, 1},
      {"removal without attachments saves once", Text("a"), 1,
       [](VexilRTChunk* c) { return STATUS(c->Remove()); }, 0, 1},
      {"an engine failure is returned unsaved: merging without a table", Text("a"), 1,
       [](VexilRTChunk* c) { return STATUS(c->MergeCells(1, 1, 2, 2) == 1 ? 0 : c->status); },
       kStatusGenericFailure, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem* item = ItemOver(Encode(c.body));
    item->autoSave = static_cast<short>(c.auto_save);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    // Reset last, directly before the run, so that updates made by the set-up or by the row before
    // do not count.
    NoteUpdates() = 0;
    EXPECT_EQ(c.run(chunk), c.result);
    EXPECT_EQ(chunk->status, c.result);
    // For the coloured empty text, appending "b" counts 2: one save for the insertion and one for
    // the clean-up pass. Appending nothing to the same body counts 1, as no pass follows.
    EXPECT_EQ(NoteUpdates(), c.saves);
    EXPECT_EQ(chunk->appendFlag, 1);
    // The clean-up flag must read 0 after every row, including the empty insertion that runs no
    // pass. A flag left standing could set off a pass in a later edit of the item.
    EXPECT_EQ(item->state->emptyTextInSpan, 0u);
  }
}

TEST_F(EditFrameTest, AbsentItemSavesUnderAutoSaveAndMimeContainerRunsTheEngine) {
  VexilRTItem* item = ItemOver(Encode(Text("a")));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  // Only the stored item goes. The VexilRTItem and its chunk stay alive and now refer to a Body
  // the note no longer has.
  ASSERT_EQ(ItemDelete(note_, "Body", 0), NOERROR);
  item->autoSave = 1;
  NoteUpdates() = 0;
  // Absent: no run (the change would fail), status 0, the note saved once.
  EXPECT_EQ(chunk->SplitCells(), NOERROR);
  EXPECT_EQ(chunk->status, NOERROR);
  EXPECT_EQ(NoteUpdates(), 1);
  item->autoSave = 0;
  EXPECT_EQ(chunk->SplitCells(), NOERROR);
  // The counter was not reset, so 1 here means that the second call added no save.
  EXPECT_EQ(NoteUpdates(), 1);
  // The same absent item as a MIME container: the engine runs.
  item->state->containerType = kContainerMime;
  EXPECT_EQ(chunk->MergeCells(1, 1, 2, 2), 0);  // the walk found no cell to merge
  // The failure proves that the engine ran: the absent-item path above ends with status 0.
  EXPECT_EQ(chunk->status, kStatusGenericFailure);
}

// A mail box whose update hook refuses every note: each save fails.
constexpr STATUS kRefusedSave = 0x0F0F;
// Registered to run before the update. Its nonzero status stops the update and comes back to the
// caller as the result of the save.
STATUS RefuseUpdate(EMEventRecord*) { return kRefusedSave; }

TEST_F(EditFrameTest, FailingSaveIsTheStatusAndTheResult) {
  const std::string path = data_.File("mail.box");
  ASSERT_EQ(DbCreate(path.c_str(), "mail", nullptr), NOERROR);
  // The fixture's handle is set before ItemOver runs, so that the note under test lies in the mail
  // box and its updates reach the mailbox hook.
  ASSERT_EQ(DbOpen(path.c_str(), &db_), NOERROR);
  VexilRTItem* item = ItemOver(Encode(Text("a")));
  item->autoSave = 1;
  VexilRTChunk* chunk = Chunk(item, "Everything");
  DHANDLE registration = 0;
  ASSERT_EQ(HookRegister(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, &RefuseUpdate, 0, &registration),
            NOERROR);
  EXPECT_EQ(chunk->AppendText("b", 1, nullptr), kRefusedSave);
  EXPECT_EQ(chunk->status, kRefusedSave);
  // AppendParagraph answers 1 or 0, so the refused save shows as 0 and its code can be read only
  // from chunk->status.
  EXPECT_EQ(chunk->AppendParagraph("", nullptr, nullptr, 0), 0);
  EXPECT_EQ(chunk->status, kRefusedSave);
  EXPECT_EQ(chunk->appendFlag, 1);
  // Without AutoSave nothing is saved, so nothing fails.
  item->autoSave = 0;
  // The hook is still registered, so NOERROR shows that no save was tried.
  EXPECT_EQ(chunk->AppendText("c", 1, nullptr), NOERROR);
  // Only EXPECT checks stand between the registration and this line, so it is reached even when
  // one of them fails and the hook does not stay behind for later tests.
  HookDeregister(registration);
}

// The flag tells whether new records go behind the target (1) or before it (0). Whatever a method
// does with it, the next edit must find 1 again, also after a refusal or a failure.
TEST_F(EditFrameTest, PlacementFlagReadsOneAfterEveryMethod) {
  struct Case {
    const char* name;
    Method run;
  };
  const Case cases[] = {
      {"Remove", [](VexilRTChunk* c) { return STATUS(c->Remove()); }},
      {"RemoveSections", [](VexilRTChunk* c) { return STATUS(c->RemoveSections()); }},
      {"RemoveLinks", [](VexilRTChunk* c) { return STATUS(c->RemoveLinks(1)); }},
      {"RemoveHotspots", [](VexilRTChunk* c) { return STATUS(c->RemoveHotspots()); }},
      {"RemoveFields", [](VexilRTChunk* c) { return STATUS(c->RemoveFields("City", 0)); }},
      {"SplitCells", [](VexilRTChunk* c) { return STATUS(c->SplitCells()); }},
      {"MergeCells", [](VexilRTChunk* c) { return STATUS(c->MergeCells(1, 1, 1, 2)); }},
      {"Highlight", [](VexilRTChunk* c) { return STATUS(c->Highlight(0)); }},
      {"HighlightText", [](VexilRTChunk* c) { return STATUS(c->HighlightText("a", 0)); }},
      {"ChangeTable", [](VexilRTChunk* c) { return STATUS(c->ChangeTable("BorderStyle=None", 16)); }},
      {"ChangeParagraph", [](VexilRTChunk* c) { return STATUS(c->ChangeParagraph("Justify=center", nullptr, 0)); }},
      {"ChangeFont", [](VexilRTChunk* c) { return STATUS(c->ChangeFont("Bold", nullptr, 0)); }},
      {"AppendText", [](VexilRTChunk* c) { return STATUS(c->AppendText("x", 1, nullptr)); }},
      {"InsertText", [](VexilRTChunk* c) { return STATUS(c->InsertText("x", 1, nullptr)); }},
      {"AppendTextInternal before", [](VexilRTChunk* c) { return STATUS(c->AppendTextInternal("x", 1, nullptr, 0)); }},
      {"AppendParagraph", [](VexilRTChunk* c) { return STATUS(c->AppendParagraph("", nullptr, nullptr, 0)); }},
      {"InsertParagraph", [](VexilRTChunk* c) { return STATUS(c->InsertParagraph("", nullptr, nullptr, 0)); }},
      {"InsertParagraph with a formula that does not compile",
       [](VexilRTChunk* c) { return STATUS(c->InsertParagraph("", nullptr, "@If(", 4)); }},
      {"AppendParagraphInternal before", [](VexilRTChunk* c) { return STATUS(c->AppendParagraphInternal("", nullptr, nullptr, 0, 0)); }},
      {"AppendNewLines", [](VexilRTChunk* c) { return STATUS(c->AppendNewLines(2, 1)); }},
      {"InsertNewLines", [](VexilRTChunk* c) { return STATUS(c->InsertNewLines(2, 1)); }},
      {"AppendNewLinesInternal before", [](VexilRTChunk* c) { return STATUS(c->AppendNewLinesInternal(2, 0, 0)); }},
      {"AlterRichText with a bad sub-definition",
       [](VexilRTChunk* c) {
         // "Tabel 2" does not parse as a sub-definition, so the call is refused with nothing run.
         // The flag must read 1 on this early way out too.
         c->AlterRichText(kActionText, 0, 1, 0, 0, "x", nullptr, "Tabel 2", nullptr);
         return c->status;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem* item = ItemOver(Encode(Text("a") + kPar + Text("b")));
    VexilRTChunk* chunk = Chunk(item, "Text 2");
    // The result is ignored on purpose: the body has no table, so a row such as MergeCells fails,
    // and the flag has to hold all the same.
    c.run(chunk);
    EXPECT_EQ(chunk->appendFlag, 1);
    // The session is shared by all rows, so a message word left by one method would also show up
    // in the rows after it.
    EXPECT_EQ(session_->messageWord, 0);
  }
}

}  // namespace
}  // namespace qv::chunk_test
