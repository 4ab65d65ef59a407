// libFuzzer: one chunk edit or question (a count, a step through the
// targets, a finder, the font test, a statistic) on a stored body, saved and
// loaded again. The input is an operation byte, a chunk definition of any
// scopes, types and qualifiers, and an argument text (each
// ended by a NUL), then the stored value of the Body item (records without
// the type word). A chunk of the definition (else "Everything") takes the
// operation with the argument; when the item saves, every value of the
// stored Body must walk record by record to its end (or, for a Body stored
// damaged, be that Body byte for byte: an edit that cannot read a body
// leaves it as it was), connect again and render as HTML. Operation bytes
// from 214 run SetImageHotspot and ChangeDoclinks, from 224 the simple
// edits, from 240 the repairs, from 248 the element maintenance.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "records/action_codes.h"
#include "chunk/doclink_arm.h"
#include "fuzz_support.h"
#include "platform/memory.h"
#include "platform/nsf.h"

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("edit.nsf");
  return db;
}

// The text up to the next NUL (or the end), the position moved past it.
std::string Field(const std::string& input, size_t* at) {
  const size_t end = std::min(input.find('\0', *at), input.size());
  std::string field = input.substr(*at, end - *at);
  *at = end < input.size() ? end + 1 : end;
  return field;
}

// The repairs, the doclink changes and the image-map area (operation
// bytes from 240): Fixup of each kind (the kind from the argument's
// length), a change request whose criteria and new values come from the
// argument, and an area of the argument's options on the first graphic.
void Repair(qv::VexilRTChunk* c, unsigned op, const std::string& arg) {
  const char* a = arg.c_str();
  const auto n = static_cast<qv::WORD>(arg.size());
  switch (op % 4) {
    case 0: c->Fixup(static_cast<qv::WORD>(n % 15), a); break;
    case 1: {
      qv::DoclinkChangeRequest request;
      if (n & 1) request.criteria.comment = arg;
      if (n & 2) request.criteria.serverHint = arg;
      if (n & 4) request.newValues.anchor = arg;
      if (n & 8) request.newValues.noteId = std::array<qv::BYTE, 16>{};
      if (n & 16) request.newValues.viewId = std::array<qv::BYTE, 16>{1};
      qv::RunDoclinkChange(c, &request, n & 32 ? qv::kDoclinkRepairSubAction : 0);
      break;
    }
    case 2:
      c->AlterRichText(qv::kActionSetImageHotspot, 0, 0, 0, 0, a, n & 1 ? "poly" : "rect", nullptr,
                       nullptr);
      break;
    default:
      c->AlterRichText(qv::kActionFixup, n % 15, 0, 0, 0, a, nullptr, nullptr, nullptr);
      break;
  }
}

// The simple edits with their numbers taken from the argument's first
// bytes (operation bytes 224 to 239): cell ranges of any rows and columns,
// character counts of a highlight under the search switches, compare
// lengths of a field name, option lengths of a table change, match fonts
// and second paragraph styles.
void SimpleEdit(qv::VexilRTChunk* c, unsigned op, const std::string& arg) {
  const char* a = arg.c_str();
  const auto n = static_cast<qv::WORD>(arg.size());
  const auto byte = [&arg](size_t i) {
    return static_cast<qv::WORD>(i < arg.size() ? static_cast<unsigned char>(arg[i]) : 0);
  };
  switch (op % 16) {
    case 0: c->MergeCells(byte(0), byte(1), byte(2), byte(3)); break;
    case 1: c->MergeCells(1, 1, static_cast<qv::WORD>(byte(0) % 8), static_cast<qv::WORD>(byte(1) % 8)); break;
    case 2: c->HighlightText(a, byte(0)); break;
    case 3:
      // Every switch but regular expressions (whose run time an argument
      // could make unbounded) from the first byte.
      c->caseSensitive = byte(0) & 1;
      c->searchWordBoundaries = (byte(0) >> 1) & 1;
      c->textWildcards = (byte(0) >> 2) & 1;
      c->accentSensitive = ((byte(0) >> 3) & 1) == 0;
      c->HighlightText(a, static_cast<qv::WORD>(byte(1) % 4));
      break;
    case 4: c->RemoveFields(a, byte(0)); break;
    case 5: c->RemoveFields(a, static_cast<qv::WORD>(n + byte(0))); break;
    case 6: c->ChangeTable(a, byte(0)); break;
    case 7: c->ChangeFont("+Bold DarkRed", a, n & 1); break;
    case 8: c->ChangeFont(a, "Bold", (n >> 1) & 1); break;
    case 9: c->ChangeParagraph(a, a, n & 1); break;
    case 10: c->Highlight(0); break;
    case 11: c->RemoveLinks(1); break;
    case 12: c->SplitCells(); break;
    case 13: c->MergeCells(byte(0), byte(1), byte(0), byte(1)); break;
    case 14: c->ChangeTable(a, static_cast<qv::WORD>(n + 1)); break;
    default: c->HighlightText(a, n); break;
  }
}

// The area and doclink-change methods (operation bytes 214 to 223, taken as 230 to 239): the
// argument split at each \x01 into the method's texts (those missing are
// null). Even bytes: SetImageHotspot's code type, code, area options and
// shape, its code length from the byte (0 to 28, past a short code);
// odd bytes: ChangeDoclinks's twelve texts in their order.
void AreaOrDoclinks(qv::VexilRTChunk* c, unsigned op, const std::string& arg) {
  std::vector<std::string> parts;
  for (size_t at = 0;;) {
    const size_t end = arg.find('\x01', at);
    parts.push_back(arg.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  auto p = [&](size_t i) { return i < parts.size() ? parts[i].c_str() : nullptr; };
  if (op % 2 == 0) {
    c->SetImageHotspot(p(0), p(1), static_cast<qv::WORD>((op - 230) / 2 * 7), p(2), p(3),
                       static_cast<qv::WORD>(op));
  } else {
    c->ChangeDoclinks(p(0), p(1), p(2), p(3), 0, p(4), p(5), p(6), p(7), p(8), 0, p(9), p(10), 0,
                      p(11), 0);
  }
}

// The element maintenance (operation bytes 248 to 255): the argument split
// at each \x01 into a name or find text, options or a replacement, and a
// scope (those missing are null); numbers from the argument's length.
void Maintain(qv::VexilRTChunk* c, unsigned op, const std::string& arg) {
  std::vector<std::string> parts;
  for (size_t at = 0;;) {
    const size_t end = arg.find('\x01', at);
    parts.push_back(arg.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  auto p = [&](size_t i) { return i < parts.size() ? parts[i].c_str() : nullptr; };
  const auto n = static_cast<qv::WORD>(arg.size());
  switch (op % 8) {
    case 0: c->RenameAttachment(p(0), n & 1, p(1)); break;
    case 1: c->RenameAttachment(p(0), p(1)); break;
    case 2: c->RefreshAttachmentIcon(n & 1, p(1)); break;
    case 3: c->ResetGraphicDimensions(n, p(1)); break;
    case 4: {
      char result[qv::kScratchTextSize];
      c->SwitchRTFieldsToHTMLEditor(n & 1, p(1), result);
      break;
    }
    case 5: c->SwitchRTFieldToNotSaveAsMIME(p(0)); break;
    case 6:
      // Lengths past their texts, cut to them; a scope of any words.
      c->ReplaceTextA(p(0), static_cast<qv::WORD>(n % 7), p(1), static_cast<qv::WORD>(n % 5 * 3),
                      p(2));
      break;
    default:
      c->AlterMIME(n, n, n, n, n, p(0), p(1), p(2), c);
      c->RegexReplace(p(0), p(1), p(2));
      break;
  }
}

void Edit(qv::VexilRTChunk* c, unsigned op, const std::string& arg) {
  const char* a = arg.c_str();
  const auto n = static_cast<qv::WORD>(arg.size());
  if (op >= 248) return Maintain(c, op, arg);
  if (op >= 240) return Repair(c, op, arg);
  if (op >= 224) return SimpleEdit(c, op, arg);
  if (op >= 214) return AreaOrDoclinks(c, op + 16, arg);
  switch (op % 30) {
    case 0: c->Remove(); break;
    case 1: c->RemoveSections(); break;
    case 2: c->RemoveLinks(static_cast<int>(n & 1)); break;
    case 3: c->RemoveHotspots(); break;
    case 4: c->SplitCells(); break;
    case 5: c->MergeCells(1, 1, 2, 2); break;
    case 6: c->Highlight(1); break;
    case 7: c->HighlightText(a, 0); break;
    case 8: c->ChangeTable(a, n); break;
    case 9: c->ChangeParagraph(a, nullptr, 0); break;
    case 10: c->ChangeFont(a, nullptr, 1); break;
    case 11: c->AppendText(a, n, nullptr); break;
    case 12: c->InsertText(a, n, nullptr); break;
    case 13: c->AppendNewLines(2, 1); break;
    case 14: c->MakeSection(a, nullptr, ""); break;
    case 15: c->RemoveFields(a, n); break;
    // Replacing through AlterRichText: every scope (bits from the
    // argument's length), the argument as search text.
    case 24:
      c->AlterRichText(qv::kActionReplaceText, 0, n, n % 32, 0, "rePlaced", a, nullptr, nullptr);
      break;
    case 25:
      c->AlterRichText(qv::kActionReplaceTextInFont, 0, n, n % 32, 0, "x", a, nullptr, nullptr);
      break;
    case 26: c->AlterRichText(qv::kActionFindText, 0, n, 0, 0, nullptr, a, nullptr, nullptr); break;
    case 27: c->ChangeParagraph("Justify=center", a, 0); break;
    case 28: c->AlterRichText(qv::kActionTextToLinks, 0, n, 0, 0, nullptr, a, nullptr, nullptr); break;
    // Form fields whose name matches the argument rebuilt in a new font.
    case 29:
      c->AlterRichText(qv::kActionModifyFields, n % 4, 0, 0, 0, a, "Arial 12 Bold", nullptr, nullptr);
      break;
    // The questions: each walks the definition and leaves the body as it was.
    case 16: c->GetCount(a); break;
    case 17: c->GetNextTarget(); break;
    case 18: c->GetPreviousTarget(); break;
    case 19: c->GetLastTarget(); break;
    case 20: c->FindTextChunk(n & 1, a, n, "SUBSTR", nullptr); break;
    case 21: c->FindNamedChunk(1, "Table", a, n, "STARTS", nullptr); break;
    case 22: c->FontInUse(a); break;
    default: c->GetRichTextStat(static_cast<qv::WORD>(n % 4)); break;
  }
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 1 || size > 0xFFF0) return 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t at = 0;
  const std::string definition = Field(input, &at);
  const std::string argument = Field(input, &at);
  const std::string body = input.substr(at);
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(DB(), &note) != NOERROR) std::abort();
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size()));
  {
    LSXLsiSession session;
    bool saved = false;
    {
      VexilRTItem item(&session);
      if (item.ConnectBackend(note, "Body", 0) == NOERROR && item.isConnected) {
        VexilRTChunk* chunk = item.DefineChunk(definition.c_str());
        if (chunk == nullptr) chunk = item.DefineChunk("Everything");
        if (chunk != nullptr) {
          Edit(chunk, data[0], argument);
          saved = item.Save() == NOERROR;
        }
      }
    }
    if (saved) {
      fuzz::CheckSavedBody(&session, note, body);
    }
  }
  NoteClose(note);
  return 0;
}
