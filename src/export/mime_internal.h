// What the MIME writer's source files share: the working state of one
// call, the output sinks, the header block and the message structure.
#pragma once
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/globals.h"
#include "export/mime_body.h"
#include "export/mime_writer.h"
#include "export/part_output.h"
#include "platform/types.h"

namespace qv {

struct AttachmentNameNode;
struct RTRecordNode;

// Calendar kinds of a note, from its form.
constexpr int kCalendarNone = 0;
constexpr int kCalendarAppointment = 1;  // "Appointment", "Notice"
constexpr int kCalendarTask = 2;         // "Task", "TaskNotice"
constexpr int kCalendarJournal = 3;      // "JournalEntry"

constexpr DWORD kUnidTextSize = 33;            // 32 hexadecimal digits and a NUL
constexpr DWORD kBoundarySize = 32;            // prefix (at most 9), 16 digits, "_", NUL
constexpr DWORD kAlternativeFieldLimit = 32;   // characters kept of AltMimeField=
constexpr WORD kFormNameSize = 64;             // the note's form, at most 63 characters
constexpr int kLinkIconKinds = 4;              // document, view, database, anchor link
constexpr DWORD kValueSize = 4096;             // an item's text or an option's value
constexpr WORD kLongestItemText = 0xFFFF;      // an item's whole text as the platform gives it, NUL included
constexpr DWORD kHeaderLineLimit = 998;        // no header line of the writer is longer
// Work buffers a thread keeps from one message to the next are given back
// after a message for which they grew past this many bytes, so that one
// huge picture does not stay in memory.
constexpr std::size_t kKeptWriterBufferBytes = std::size_t{4} << 20;

constexpr char kPartEnd[] = "\r\n\r\n";         // ends a part's header block and a body in memory
constexpr char kPlainText[] = "Plain Text";    // the body kind of the plain-text part
constexpr char kDefaultCharset[] = "us-ascii"; // the parts' character set when none is given

// Spill series numbers of the generator's temporary files.
constexpr WORD kSpillAlternativeField = 1;
constexpr WORD kSpillDefaultChunk = 2;

// The address settings of the header block (NOTES.INI), read once a call.
struct MimeMailSettings {
  bool read = false;
  int resolveInet = 1;          // QRVAResolveINET
  int delvaneGroups = 0;        // QRVADelvaneGroups
  int delvaneHeaderGroups = 0;  // QRVADelvaneHeaderGroups
  int includeDraftMsgs = 0;     // QRVAIncludeDraftMsgs
};

// The working state of one call (nothing of it outlives the call but the
// room of its work buffers, which the session keeps).
struct MimeWriter {
  VexilRTItem* item = nullptr;
  LSXLsiSession* session = nullptr;
  const MimeCall* call = nullptr;

  // Where the message goes (a file or stream, the caller's buffer, the
  // note), and its line end.
  std::unique_ptr<MimeOutput> out;
  const char* newline = "\r\n";
  const char* targetName = nullptr;  // after the defaults of the set-up
  char partNumberText[16] = {};
  // The one part a call into a buffer asks for; 0: the whole message (as
  // every other output writes it).
  int partNumber = 0;
  // A message for a file the caller named or for a buffer (not a stream
  // it gave, not the note): no plain-text alternative makes it related
  // rather than alternative.
  bool ownMessage = false;
  // SkipHTML= Yes leaves the HTML part out (not of a buffer's message).
  bool skipHtml = false;

  // Options in use. mimeOptions is the caller's text, or a copy the writer
  // owns when it must read as if a key were added.
  const char* mimeOptions = nullptr;
  char* ownedMimeOptions = nullptr;
  // The session's answers of the option text the call was given (see
  // MimeOptionText), and that text.
  KeptOptionText* optionAnswers = nullptr;
  const char* answeredOptions = nullptr;
  const char* renderOptions = nullptr;
  std::string bodyRenderOptions;     // MimeLabelledRenderOptions' last text
  WORD envelope = 0;
  int convertFirst = 1;              // the caller's, 0 with an envelope
  WORD cacheJournalHeader = 0;
  int json = 0;
  int useAttachedImages = 0;
  bool attachmentLinks = false;      // AttachmentLinks= Yes: attachment icons get parts
  int eml = 0;
  int webArchive = 0;                // a web archive (.mht): the target or Extension= names one
  bool singleMessage = false;        // an .eml file or a web archive: no mbox separator line
  int calendarKind = kCalendarNone;
  DWORD dataImages = 0;              // size limit of inline image data

  char unidText[kUnidTextSize] = {};
  UNID unid;
  ORIGINATORID evalOriginator;
  char mixedBoundary[kBoundarySize] = {};
  char relatedBoundary[kBoundarySize] = {};
  char alternativeBoundary[kBoundarySize] = {};

  const char* mainPartHeader = nullptr;
  std::string builtMainPartHeader;         // when the caller gives none
  std::string calendarPartHeader;
  std::string calendarEncoding;            // the transfer encoding it declares ("" none)
  const char* textPartHeader = nullptr;
  char* builtTextPartHeader = nullptr;     // tracked
  char* useAttachedFile = nullptr;         // tracked copies of the body source names
  char* useCachedFile = nullptr;
  char* attachedFile = nullptr;
  char* useHeaderFile = nullptr;           // tracked: the journal report's attachment
  char* useHeaderCache = nullptr;          // tracked: kept for the call, read by nobody

  int linkIcons[kLinkIconKinds] = {};
  int iconFlag = 0;
  RenderOmissions leftOut;                 // what the last body's render left out
  // Borrowed from the session for the call: what the bodies' renders
  // showed for the related level (work.pictures) and the related stage's
  // buffers.
  MimeWorkBuffers work;
  AttachmentNameNode* attachments = nullptr;
  WORD itemType = 0;                       // the stored type of the item's first value

  // Structure flags.
  bool mixed = false;
  bool related = false;
  bool alternative = false;
  bool inlineImages = false;
  // A web archive's mixed level is its related level: the parts of the
  // mixed level (attachments, doclink parts) follow the pictures there, and
  // mixedBoundary is the related boundary.
  bool mixedInRelated = false;
  bool imageResources = false;             // the pre-scan met an image resource reference
  char alternativeField[kAlternativeFieldLimit + 1] = {};

  STATUS pending = 0;                      // the status the call ends with

  // Header block.
  MimeMailSettings mailSettings;
  std::string fromLine;                    // the From value written (Sender suppression)

  // Image resources: the databases they may come from, read once a call.
  bool resourceDatabasesRead = false;
  std::vector<std::string> resourceDatabases;

  // Envelope: the journaled message (the "ActOnText" stream as the call
  // found it, before its own output could reach that stream, or the bytes
  // of the attachment named by UseAttachedFile=).
  std::string journaledMessage;
};

// ---- Options (mime_writer.cpp) ---------------------------------------------
// Takes the session's kept answers of the call's option text (w->mimeOptions),
// or a slot for that text (the one used longest ago, emptied).
void TakeOptionAnswers(MimeWriter* w);
// GetOptionText, GetOptionValue, GetOptionYesNo and GetOptionNumber on
// w->mimeOptions, with the same results: each key (and value limit) is looked
// up in a text once and its answer kept with the text, so that messages
// written with one text read it once. Once the writer reads its own copy of
// the text (ownedMimeOptions), that copy is read directly.
int MimeOptionText(MimeWriter* w, const char* key, char* out, WORD limit);
int MimeOptionValue(MimeWriter* w, const char* key, char* out);
int MimeOptionYesNo(MimeWriter* w, const char* key, char* work, int default_value);
WORD MimeOptionNumber(MimeWriter* w, const char* key, char* work, WORD minimum, WORD maximum,
                      WORD default_value);

// ---- Output (mime_sink.cpp) -----------------------------------------------
// Writes length bytes through the call's output (part_output.h).
void MimePut(MimeWriter* w, const char* text, DWORD length);
void MimePutText(MimeWriter* w, const char* text);
// The texts one after the other (null texts are skipped).
void MimePutAll(MimeWriter* w, std::initializer_list<const char*> texts);
// Keeps status as the status the call ends with (the last one wins).
void MimeSetPending(MimeWriter* w, STATUS status);
// A write or flush of a stream failed with errno: pending ERR_QV_DISK_FULL
// when the disk, a quota or the file-size limit took no more, else
// ERR_QV_IO.
void MimeStreamFailed(MimeWriter* w);
// A stage this build does not write: logged once by name, pending status
// ERR_QV_NOT_IMPLEMENTED.
void MimeStageMissing(MimeWriter* w, const char* stage);
// After a body's render: an element the render left out fails the call
// with pending status ERR_QV_NOT_IMPLEMENTED and the log line "rendering of
// doclink at record 12: not implemented" (for every call), so the mail goes
// on unconverted and whole.
void MimeBodyLeftOut(MimeWriter* w);

// The size limit of inline image data asked by DataImages= of the render
// options: 0 when absent or "No", 8,192 for "Yes", no limit for a value
// beginning "Max", else the number, at least 256.
DWORD DataImagesLimit(const char* render_options);

// ---- Header block (mime_headers.cpp) --------------------------------------
// The calling thread's buffer of kLongestItemText bytes for the platform to
// read an item's text into, made once: a read then allocates only the text
// it keeps, never the longest one an item can give.
char* ItemTextBuffer();
// True when the note holds an item of the name.
bool MimeItemExists(NOTEHANDLE note, const char* name);
// The header lines of the file and memory targets, before the top-level
// content header.
void WriteMimeHeaderBlock(MimeWriter* w);
// Control characters of a UTF-8 text other than TAB (C0, DEL and the C1
// controls) become one blank each, in place; returns the new length.
DWORD BlankControlCharacters(char* text, DWORD length);
// The Subject value of a UTF-8 text of any length: the text itself when it
// is ASCII (folded at its blanks when its line would pass 998 characters),
// else encoded words of whole characters folded with newline and a blank so
// that no line of "Subject: " and the value passes 76 characters. Into
// *out; false when the text cannot be encoded.
bool FoldedSubjectValue(LSXLsiSession* session, const char* utf8, const char* newline,
                        std::string* out);

// ---- Header lines (mime_header_text.cpp) ----------------------------------
// The session's Internet domain: looked for again while it is empty or the
// dummy domain, in QRVAInternetDomain and then (once until the name space
// is detached) as the mail server's SMTP domain in the directory. "" when
// none is known.
const char* MimeInternetDomain(LSXLsiSession* session);
// A generated Message-ID: "<OF" F1 "." second_word "-ON" N0 "@" and the
// Internet domain, else the Notes domain (Domain), else the placeholder
// host, and ">" (the words of the evaluation note's universal id).
std::string MimeMessageId(MimeWriter* w, DWORD second_word);
// The Internet domain, else the dummy domain: the host of addresses the
// writer makes up.
const char* MimeAddressDomain(LSXLsiSession* session);
// Writes "name: value" and the newline: control characters made blanks,
// the value trimmed, an unstructured value holding non-ASCII text as
// encoded words (a structured one gets "?" for each non-ASCII byte), folded
// at its blanks so that no line passes 78 characters where a blank allows
// and a word too long for 998 characters is cut by a fold of its own.
void WriteHeaderField(MimeWriter* w, const char* name, std::string_view value, bool structured);
// The same line as text, each line ending in newline.
std::string FoldHeaderField(LSXLsiSession* session, const char* name, std::string_view value,
                            bool structured, const char* newline);
// Appends one address entry (UTF-8) to a mailbox list ("a, b"): its
// display name as atoms, a quoted string or encoded words, its address in
// angle brackets; an entry whose address is no addr-spec (a Notes name)
// shows its abbreviated name and gets the address of its common name at
// the Internet domain. An empty entry adds nothing.
void AppendMailbox(LSXLsiSession* session, std::string& out, std::string_view entry);
// Every entry of a comma-separated list (commas inside quotes or angle
// brackets do not separate), as AppendMailbox.
void AppendMailboxList(LSXLsiSession* session, std::string& out, std::string_view list);
// A placeholder that stands for an unknown sender or recipient: the text as
// a quoted display name and the address "unknown@" the dummy domain.
void AppendPlaceholderMailbox(LSXLsiSession* session, std::string& out, std::string_view text);

// ---- Structure and body parts (mime_structure.cpp) ------------------------
// Everything after the header block: flags, pre-scan, the levels, the parts
// and the closings.
void WriteMimeStructure(MimeWriter* w);
// The text of the session's cached stream (line ends LF, references to
// attachments of the item's note expanded) into text; the status of the
// read.
STATUS MimeCachedStreamText(MimeWriter* w, const char* stream_name, std::string* text);
// A part's header text (a caller's or built) as header lines, each ending
// in newline: without trailing blanks, control characters made blanks and
// any other byte outside ASCII a "?", at most 998 characters; empty lines
// are left out, so the header ends only where the writer ends it.
std::string MimePartHeaderText(const char* header, const char* newline);

// The render options of a body written under the part header given: the
// character set the header names (when the platform knows it), its transfer
// encoding (quoted-printable, base64, or none) and the translation into the
// set, put before the caller's render options, whose first key of a name
// counts. The body is so written as its header labels it, whatever the
// caller's render options ask. Valid until the next call for the writer.
const char* MimeLabelledRenderOptions(MimeWriter* w, const char* header);
// The pre-scan of the item's records (flags of the writer).
void PrescanMimeRecords(MimeWriter* w);

// ---- Related level (mime_related.cpp) -------------------------------------
// The pictures of the related level, in every target: the note's graphics
// (Content-ID ImageContentId of the graphic record, in angle brackets), the
// background of $$BackgroundUsed and the link icons whose flags the HTML
// generation raised, and with AttachmentLinks= Yes the icons of attachment
// hotspots ("<ATTIMG_%d>", numbered as media/attachment_icons.h numbers
// them), and one part for each image-resource name the HTML shows. The
// graphics and resources are those the render listed (RenderedPictures:
// what it showed by cid:, the background pictures of table cells among
// them), so a picture the render passed over gets no part; a body
// generated without the lists gives every graphic its part. A picture that
// cannot be written (a resource without a name or of a kind mail does not
// carry, a bitmap that does not convert) leaves the call failed with its
// line.
void MimeRelatedStage(MimeWriter* w);
// After the related level (or where there is none): a picture the render
// listed for the writer (RenderedPictures: a graphic or an image resource)
// that got no part fails the call
// with ERR_QV_NOT_IMPLEMENTED and a line naming its record, so the mail
// goes on unconverted and whole.
void MimePicturesCarried(MimeWriter* w);

// ---- Image resources (mime_resources.cpp) --------------------------------
// The names of an image-resource reference (kind 3, class 19): the name it
// is looked up by (its stored text up to "|", or its formula's result) and
// the Content-ID the renderer writes after "cid:" (that name made a file
// name), and its subtype ("gif", "jpeg", "png"; null for a bitmap or SVG
// resource, which gets no part). False, with a log line, when it has no
// name.
bool MimeImageResourceId(MimeWriter* w, const RTRecordNode* node, std::string* name,
                         std::string* cid, const char** kind);
// True when the reference gives a name (the renderer then shows the
// resource in place of the graphic's own picture).
bool MimeImageResourceNamed(MimeWriter* w, const RTRecordNode* node);
// The resource's image as base64 text in LF lines, from the database the
// reference names when the settings allow it (ResourcePath=, $SourceDbPath,
// a marker, a replica id), else the note's own and the mail template; empty
// with a log line when it is found nowhere.
std::string MimeImageResourceText(MimeWriter* w, const RTRecordNode* node, const std::string& name,
                                  const std::string& cid);
// RenderedPictures::resourceMissing of the writer (context: the writer):
// true when the reference gives a name that MimeImageResourceText would
// find nowhere.
bool MimeImageResourceMissing(void* context, const void* node);

// ---- Attachment parts (mime_attachments.cpp) ------------------------------
// The attachment parts of the mixed level, in every target: a part for the
// file of every file hotspot the note holds (in body order), then for every
// attachment no hotspot part took up; attachment_count counts each hotspot
// and each listed attachment, also those a rule leaves out. A file that
// cannot be read fails the call with a log line.
void MimeAttachmentStage(MimeWriter* w);
// The doclink parts of the mixed level: one per file "Link1.ndl" ... the
// caller attached to the note (none in a buffer's message); the parts end
// at the first failure, and a missing file fails the call with a log line.
void MimeDoclinkParts(MimeWriter* w);
// An attachment's name as a header carries it (UTF-8 in, UTF-8 out): the
// part after the last "/" or "\", control characters removed.
std::string MimeAttachmentName(std::string_view utf8);
// The Content-ID of an attachment (without angle brackets): its cleaned
// name without "<", ">" and blanks, bytes outside ASCII percent-escaped.
std::string MimeAttachmentContentId(std::string_view utf8);

// The body request both targets hand the chunk's generator: the chunk, its
// kind and options (their length counted when not given), the spill series,
// the attachment name buffer and the writer's target, collection, link
// callback, icons and document. The caller adds where the body goes (buffer,
// room or stream) and whether text goes to the host.
MimeBodyRequest MimeWriterBodyRequest(MimeWriter* w, VexilRTChunk* chunk, const char* kind,
                                      const char* options, WORD options_length, WORD spill,
                                      char* attachment, const ORIGINATORID* originator);

}  // namespace qv
