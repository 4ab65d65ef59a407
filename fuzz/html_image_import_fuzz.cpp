// libFuzzer: pictures and image maps imported as HTML text into a fresh
// item, which the record loader must then read back whole. The input up to
// its first NUL is markup placed in the page's body (img, v:imagedata, map
// and area elements with any attributes); the rest is the payload of one
// more img's data: URL, whose image type the input's first byte picks. The
// import runs with two MIME pictures (Content-IDs "one@x" and "TWO@x") and a
// small zip package ("a.gif", "dir/b.png") as the session's package, so
// that cid: names, package entries, data: URLs and web URLs all resolve.
// The database holds one image resource ("logo.gif") and one picture note
// (an attached "p.gif" and an AttachKey); "@U" in the markup stands for the
// picture note's universal id, so that srcs naming it by universal id, by
// field URL and by key reach their steps; its "Body" holds a bare GIF
// graphic and one bracketed with a border, so that a field URL naming
// their positions ("Body/1.<offset>?OpenElement&FieldElemFormat=gif")
// reaches the copy of their records. The input's first byte also
// picks whether the page comes back from an editor (picture notes and
// profiles may then be removed) and whether PreserveImageNotes= is set.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/globals.h"
#include "core/tracked.h"
#include "fuzz_support.h"
#include "htmlimport/html_import.h"
#include "item/chunk_context.h"
#include "media/mime_import.h"
#include "platform/base64.h"
#include "platform/cdtext.h"
#include "platform/nsf.h"
#include "records/actioncontext.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "zip/zip_storage.h"

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("htmlimages.nsf");
  return db;
}

const char kGif64Note[] = "R0lGODdhAwACAIEAAMgKCgAAAAAAAAAAACwAAAAAAwACAAAIBgABCBwYEAA7";

// The picture note's rich text: a bare graphic, then one in its BEGIN/END
// with a border.
const char kPictureBody[] =
    "PARAGRAPH\n"
    "GRAPHIC\n"
    "IMAGEHEADER ImageType=1 Width=1 Height=1 ImageDataSize=43 SegCount=1\n"
    "IMAGESEGMENT DataSize=43 SegSize=44 \"GIF89a\\x01\\x00\\x01\\x00\\x80\\x00\\x00\\x00\\x00"
    "\\x00\\xff\\xff\\xff!\\xf9\\x04\\x01\\x00\\x00\\x00\\x00,\\x00\\x00\\x00\\x00\\x01\\x00"
    "\\x01\\x00\\x00\\x02\\x02D\\x01\\x00;\"\n"
    "TEXT FontID=0x0A000001 \"between\"\n"
    "BEGIN Signature=153\n"
    "GRAPHIC\n"
    "IMAGEHEADER ImageType=1 Width=1 Height=1 ImageDataSize=43 SegCount=1\n"
    "IMAGESEGMENT DataSize=43 SegSize=44 \"GIF89a\\x01\\x00\\x01\\x00\\x80\\x00\\x00\\x00\\x00"
    "\\x00\\xff\\xff\\xff!\\xf9\\x04\\x01\\x00\\x00\\x00\\x00,\\x00\\x00\\x00\\x00\\x01\\x00"
    "\\x01\\x00\\x00\\x02\\x02D\\x01\\x00;\"\n"
    "BORDERINFO BorderWidthTop=1 BorderWidthLeft=1 BorderWidthBottom=1 BorderWidthRight=1 "
    "\"\\x00\\x00\"\n"
    "END Signature=153\n";

// The picture note's universal id as 32 hexadecimal digits; the image
// resource and the picture note are made with it.
const std::string& PictureNoteUnid() {
  static const std::string unid = [] {
    using namespace qv;
    NOTEHANDLE resource = NULLHANDLE;
    if (NoteCreate(DB(), &resource) != NOERROR) std::abort();
    ItemSetText(resource, "$TITLE", "logo.gif", MAXWORD_LEN);
    ItemSetText(resource, "$Flags", "34CiQP", MAXWORD_LEN);
    const WORD form = NOTE_CLASS_FORM;
    NoteSetInfo(resource, _NOTE_CLASS, &form);
    if (NSFNoteUpdate(resource, 0) != NOERROR) std::abort();
    NoteClose(resource);
    const std::string file = fuzz::DataDir() + "/p.gif";
    const std::string gif = Base64DecodeLenient(kGif64Note);
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr || std::fwrite(gif.data(), 1, gif.size(), out) != gif.size()) std::abort();
    std::fclose(out);
    NOTEHANDLE note = NULLHANDLE;
    if (NoteCreate(DB(), &note) != NOERROR) std::abort();
    ItemSetText(note, "Form", "Picture", MAXWORD_LEN);
    ItemSetText(note, "AttachKey", "ImageUpload", MAXWORD_LEN);
    std::vector<BYTE> body;
    std::string error;
    if (CdTextToRecords(kPictureBody, &body, &error) != NOERROR ||
        ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, body.data(),
                   static_cast<DWORD>(body.size())) != NOERROR)
      std::abort();
    if (AttachFile(note, "$FILE", file.c_str(), "p.gif", 0) != NOERROR) std::abort();
    if (NSFNoteUpdate(note, UPDATE_FORCE) != NOERROR) std::abort();
    ORIGINATORID oid;
    NoteGetInfo(note, _NOTE_OID, &oid);
    NoteClose(note);
    char text[40];
    std::snprintf(text, sizeof text, "%08lX%08lX%08lX%08lX",
                  static_cast<unsigned long>(oid.File.Innards[1]),
                  static_cast<unsigned long>(oid.File.Innards[0]),
                  static_cast<unsigned long>(oid.Note.Innards[1]),
                  static_cast<unsigned long>(oid.Note.Innards[0]));
    return std::string(text);
  }();
  return unid;
}

void FreeList(qv::LSXLsiSession* session, qv::RTRecordList*& list) {
  if (list == nullptr) return;
  qv::FreeItemRecords(session, list);
  QV_FREE(session, list);
  list = nullptr;
}

const char kGif64[] = "R0lGODdhAwACAIEAAMgKCgAAAAAAAAAAACwAAAAAAwACAAAIBgABCBwYEAA7";
const char kPng64[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAFUlEQVR4nGM8wcXFwMDAwMDAxAADABByAOAp6i43AAAAA"
    "ElFTkSuQmCC";

// The package's archive, written once into the fuzz data folder.
const std::string& PackagePath() {
  static const std::string path = [] {
    const std::string p = qv::fuzz::DataDir() + "/pictures.zip";
    const std::string gif = qv::Base64DecodeLenient(kGif64);
    const std::string png = qv::Base64DecodeLenient(kPng64);
    qv::LSXLsiSession session;
    qv::zipstorage writer(&session);
    if (writer.Create(0, nullptr) != 0 ||
        writer.AddFromMemory("a.gif", reinterpret_cast<const qv::BYTE*>(gif.data()),
                             static_cast<qv::DWORD>(gif.size()), 1, 1, 0) != 0 ||
        writer.AddFromMemory("dir/b.png", reinterpret_cast<const qv::BYTE*>(png.data()),
                             static_cast<qv::DWORD>(png.size()), 1, 1, 0) != 0 ||
        writer.Finish() != 0 || writer.SaveToFile(p.c_str()) != 0)
      std::abort();
    return p;
  }();
  return path;
}

qv::MimeImageNode* Packet(const char* cid, const std::string& bytes, short type,
                          qv::MimeImageNode* next) {
  auto* n = new qv::MimeImageNode();
  n->data = new char[bytes.size()];
  std::memcpy(n->data, bytes.data(), bytes.size());
  n->length = static_cast<qv::DWORD>(bytes.size());
  n->imageType = type;
  n->contentId = new char[std::strlen(cid) + 1];
  std::strcpy(n->contentId, cid);
  n->next = next;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size == 0 || size > 16384) return 0;
  static const char* const kTypes[] = {"image/gif", "image/png", "image/jpeg", "image/x-icon",
                                       "text/plain"};
  const char* bytes = reinterpret_cast<const char*>(data);
  const void* nul = std::memchr(bytes, 0, size);
  const std::size_t markup_length =
      nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : size;
  std::string markup(bytes, markup_length);
  for (std::size_t at = markup.find("@U"); at != std::string::npos; at = markup.find("@U", at))
    markup.replace(at, 2, PictureNoteUnid());
  const std::string payload =
      nul != nullptr ? std::string(bytes + markup_length + 1, size - markup_length - 1) : "";
  std::string html = "<html><body><p>x" + markup;
  if (nul != nullptr)
    html += "<img src=\"data:" + std::string(kTypes[data[0] % 5]) + ";base64," + payload + "\">";
  html += "</p></body></html>";

  const std::string gif = Base64DecodeLenient(kGif64);
  const std::string png = Base64DecodeLenient(kPng64);
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(DB(), &note) != NOERROR) std::abort();
  static const char kEmptyRun[] = {'\x85', '\xFF', '\x08', '\x00', '\x01', '\x00', '\x00', '\x0A'};
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, kEmptyRun, sizeof kEmptyRun);
  {
    LSXLsiSession session;
    zipstorage package(&session);
    if (package.LoadFile(PackagePath().c_str()) != 0 || package.OpenFromMemory() != 0)
      std::abort();
    package.entries = package.ListEntries();
    MimeImageNode* packets = Packet("one@x", gif, kMimeImageGif, Packet("TWO@x", png, kMimeImagePng, nullptr));

    VexilRTItem item(&session);
    if (item.ConnectBackend(note, "Body", 0) != NOERROR || !item.isConnected) std::abort();
    VexilRTChunk* chunk = item.DefineChunk("Everything");
    if (chunk == nullptr || chunk->context == nullptr) std::abort();
    auto* action = new RTActionContext();
    InitActionContext(action, &session, &item);
    action->chunk = chunk;
    chunk->context->mimeParts = packets;
    session.globals->zipStorage = &package;
    RTItemState* state = item.state;
    STATUS status = InitRecordBuffer(&action->emit);
    if (status == NOERROR)
    {
      std::string options = "BasePathname=htmlimages.nsf ResolveLocalResources=Yes";
      if ((data[0] / 5) % 2 == 1) options += " TormelquisteEditor=yes";
      if ((data[0] / 10) % 2 == 1) options += " PreserveImageNotes=Yes";
      status = ImportHTMLFromText(html.data(), static_cast<DWORD>(html.size()), options.c_str(),
                                  action, nullptr, kImportFull);
    }
    session.globals->zipStorage = nullptr;
    chunk->context->mimeParts = nullptr;
    FreeMimeImageNodes(packets);
    if (status == NOERROR) {
      if (!action->emit.textEmitted)
        EmitTextRecord(nullptr, 0, state->defaultTextHeader, &action->emit);
      CloseRecordBuffer(&action->emit);
      FreeList(&session, state->loadedRecords);
      state->loadedRecords = state->outputRecords;
      state->outputRecords = nullptr;
      item.Commit();
    } else {
      FreeRecordBufferHandles(&action->emit, 0);
      FreeList(&session, state->outputRecords);
    }
    delete action;
    if (status == NOERROR) {
      // The record loader reads the committed item back.
      VexilRTItem again(&session);
      if (again.ConnectBackend(note, "Body", 0) != NOERROR || !again.isConnected) std::abort();
    }
  }
  NoteClose(note);
  return 0;
}
