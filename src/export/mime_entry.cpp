// The public MIME methods of VexilRTItem: the forms of the whole message
// forward to the worker (SaveAsMimeInternal with every argument), the part
// forms run the writer themselves; each fixes the arguments it does not
// expose.
#include <cstdio>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "export/mime_writer.h"
#include "session/cachedstuff.h"

namespace qv {
namespace {

// The arguments the worker shares with every form of GenerateMIMEForRTItem:
// the texts, the outputs and the link-data callback (no target name: the
// part forms give their part number in its place).
MimeCall BaseCall(const char* main_part_header, const char* text_part_header, const char* body_kind,
                  const char* mime_options, WORD mime_options_length, const char* render_options,
                  WORD render_options_length, char* output_buffer, DWORD* output_length,
                  QueryLinkDataCallback query_link_data, FILE* output_file, WORD* attachment_count,
                  WORD* result_word) {
  // Only what the worker and the part forms have in common is filled in here. The target name,
  // toFile, the collection, the callbacks for the pieces, the originator, the document index and
  // the link count keep the defaults of MimeCall until the caller sets them, so a new argument
  // that just one form takes belongs in that form and not here.
  MimeCall call;
  call.mainPartHeader = main_part_header;
  call.textPartHeader = text_part_header;
  call.bodyKind = body_kind;
  call.mimeOptions = mime_options;
  call.mimeOptionsLength = mime_options_length;
  call.renderOptions = render_options;
  call.renderOptionsLength = render_options_length;
  call.outputBuffer = output_buffer;
  call.outputLength = output_length;
  call.queryLinkData = query_link_data;
  call.outputFile = output_file;
  // The caller's own counter goes along, and null is allowed: MimeAttachmentStage sets it to 0 and
  // CountAttachment adds to it only when it is there.
  call.attachmentCount = attachment_count;
  call.resultWord = result_word;
  return call;
}

// Runs a form of GenerateMIMEForRTItem: the part number as the target
// name's text; with default_callback every piece goes to the session's
// "ActOnText" stream, emptied first for a whole message.
void RunPart(VexilRTItem* item, int part_number, MimeCall call, bool default_callback) {
  // Sixteen bytes hold any 32-bit int: the longest text, "-2147483648", takes 11 characters and
  // the terminator.
  char number[16];
  std::snprintf(number, sizeof number, "%d", part_number);
  // The target name now points into this stack frame, so the writer has to run before RunPart
  // returns. The call came by value, which keeps the pointer out of the caller's copy.
  call.targetName = number;
  if (default_callback) {
    // This replaces whatever callback the call holds. Nothing is lost by it, since the forms that
    // can ask for the default do so only when they were given no callback.
    call.actOnText = AppendPieceToActOnTextStream;
    // Part 0 is the whole message, so pieces left by an earlier call must go before the writer
    // adds new ones. Any other part number leaves the stream as it is: after a call for part 1,
    // the pieces of part 2 follow those of part 1. An item without a session skips the emptying.
    if (part_number == 0 && item->session != nullptr)
      item->session->CleanUpCachedStuff(kActOnTextStream);
  }
  RunMimeWriter(item, call);
}

}  // namespace

// The forms that write the whole message are the worker with its other
// arguments fixed.

void VexilRTItem::ConvertToMIME(const char* target_name, const char* main_part_header,
                                const char* text_part_header, const char* body_kind,
                                const char* mime_options, WORD mime_options_length,
                                const char* render_options, WORD render_options_length,
                                QueryLinkDataCallback query_link_data) {
  // The two added arguments, no link parts and no stream, select the longer overload below, which
  // then passes 0 for to_file.
  ConvertToMIME(target_name, main_part_header, text_part_header, body_kind, mime_options,
                mime_options_length, render_options, render_options_length, query_link_data, 0,
                nullptr);
}

// Converts with the caller's doclink files and, if given, into an open stream. With
// link_part_count 3 the message can get the parts Link1.ndl, Link2.ndl and Link3.ndl, which
// MimeDoclinkParts numbers from 1 and writes only when the output carries doclinks.
void VexilRTItem::ConvertToMIME(const char* target_name, const char* main_part_header,
                                const char* text_part_header, const char* body_kind,
                                const char* mime_options, WORD mime_options_length,
                                const char* render_options, WORD render_options_length,
                                QueryLinkDataCallback query_link_data, WORD link_part_count,
                                FILE* output_file) {
  // The stream alone decides to_file here: 1 with a stream, 0 without. No buffer, collection or
  // piece callback is passed, and convert_first is fixed at 1. The overloads of SaveAsMimeInternal
  // differ in their number of arguments (17, 19 and 21), so the run of null pointers at the end
  // must stay complete for this to reach the worker.
  SaveAsMimeInternal(target_name, main_part_header, text_part_header, body_kind, mime_options,
                     mime_options_length, render_options, render_options_length, nullptr, nullptr,
                     1, output_file != nullptr ? 1 : 0, nullptr, nullptr, query_link_data, nullptr,
                     0, link_part_count, output_file, nullptr, nullptr);
}

// Differs from the short ConvertToMIME in one argument: to_file is 1 although no stream is given,
// which leaves target_name as the only destination passed on.
void VexilRTItem::ExportToMIME(const char* target_name, const char* main_part_header,
                               const char* text_part_header, const char* body_kind,
                               const char* mime_options, WORD mime_options_length,
                               const char* render_options, WORD render_options_length,
                               QueryLinkDataCallback query_link_data) {
  SaveAsMimeInternal(target_name, main_part_header, text_part_header, body_kind, mime_options,
                     mime_options_length, render_options, render_options_length, nullptr, nullptr,
                     1, 1, nullptr, nullptr, query_link_data, nullptr, 0, 0, nullptr, nullptr,
                     nullptr);
}

void VexilRTItem::SaveAsMimeInternal(const char* target_name, const char* main_part_header,
                                     const char* text_part_header, const char* body_kind,
                                     const char* mime_options, WORD mime_options_length,
                                     const char* render_options, WORD render_options_length,
                                     char* output_buffer, DWORD* output_length, int convert_first,
                                     int to_file, VexilCollection* collection,
                                     ActOnTextCallback act_on_text,
                                     QueryLinkDataCallback query_link_data,
                                     const ORIGINATORID* originator_id, WORD document_index) {
  // The two null pointers at the end select the overload with the counter and the result word, for
  // a caller that wants neither.
  SaveAsMimeInternal(target_name, main_part_header, text_part_header, body_kind, mime_options,
                     mime_options_length, render_options, render_options_length, output_buffer,
                     output_length, convert_first, to_file, collection, act_on_text,
                     query_link_data, originator_id, document_index, nullptr, nullptr);
}

void VexilRTItem::SaveAsMimeInternal(const char* target_name, const char* main_part_header,
                                     const char* text_part_header, const char* body_kind,
                                     const char* mime_options, WORD mime_options_length,
                                     const char* render_options, WORD render_options_length,
                                     char* output_buffer, DWORD* output_length, int convert_first,
                                     int to_file, VexilCollection* collection,
                                     ActOnTextCallback act_on_text,
                                     QueryLinkDataCallback query_link_data,
                                     const ORIGINATORID* originator_id, WORD document_index,
                                     WORD* attachment_count, WORD* result_word) {
  // The 0 and the null pointer stand for link_part_count and output_file. With a count of 0 the
  // loop of MimeDoclinkParts, which starts at 1, never runs. Here to_file is the caller's own
  // value and is not derived from a stream.
  SaveAsMimeInternal(target_name, main_part_header, text_part_header, body_kind, mime_options,
                     mime_options_length, render_options, render_options_length, output_buffer,
                     output_length, convert_first, to_file, collection, act_on_text,
                     query_link_data, originator_id, document_index, 0, nullptr, attachment_count,
                     result_word);
}

// The worker: the one place a call is made of the arguments.
void VexilRTItem::SaveAsMimeInternal(
    const char* target_name, const char* main_part_header, const char* text_part_header,
    const char* body_kind, const char* mime_options, WORD mime_options_length,
    const char* render_options, WORD render_options_length, char* output_buffer,
    DWORD* output_length, int convert_first, int to_file, VexilCollection* collection,
    ActOnTextCallback act_on_text, QueryLinkDataCallback query_link_data,
    const ORIGINATORID* originator_id, WORD document_index, WORD link_part_count, FILE* output_file,
    WORD* attachment_count, WORD* result_word) {
  MimeCall call =
      BaseCall(main_part_header, text_part_header, body_kind, mime_options, mime_options_length,
               render_options, render_options_length, output_buffer, output_length, query_link_data,
               output_file, attachment_count, result_word);
  // Here the target is a real name, and its text matters: MimeAttachmentStage looks in it for
  // ".mht", ".eml" and ".mbox" and takes a null name as an empty one. The number text that RunPart
  // sets matches none of these.
  call.targetName = target_name;
  call.convertFirst = convert_first;
  call.toFile = to_file;
  call.collection = collection;
  call.actOnText = act_on_text;
  call.originatorId = originator_id;
  call.documentIndex = document_index;
  call.linkPartCount = link_part_count;
  RunMimeWriter(this, call);
}

// The part forms: the buffer (or, in the first, a stream) and whose
// callback takes the pieces.

void VexilRTItem::GenerateMIMEForRTItem(int part_number, const char* main_part_header,
                                        const char* text_part_header, const char* body_kind,
                                        const char* mime_options, WORD mime_options_length,
                                        const char* render_options, WORD render_options_length,
                                        char* output_buffer, DWORD* output_length,
                                        ActOnTextCallback act_on_text,
                                        QueryLinkDataCallback query_link_data, FILE* output_file,
                                        WORD* attachment_count, WORD* result_word) {
  // A buffer counts only together with its length, and a stream can take the place of both. With
  // neither the method returns at once, leaving the attachment count and the result word
  // untouched.
  if (!((output_buffer != nullptr && output_length != nullptr) || output_file != nullptr)) return;
  MimeCall call =
      BaseCall(main_part_header, text_part_header, body_kind, mime_options, mime_options_length,
               render_options, render_options_length, output_buffer, output_length, query_link_data,
               output_file, attachment_count, result_word);
  call.toFile = output_file != nullptr ? 1 : 0;
  call.actOnText = act_on_text;
  // The last argument is false even for a null act_on_text, so this form neither empties the
  // session's stream nor falls back to it, unlike the two forms below.
  RunPart(this, part_number, call, false);
}

void VexilRTItem::GenerateMIMEForRTItem(int part_number, const char* main_part_header,
                                        const char* text_part_header, const char* body_kind,
                                        const char* mime_options, WORD mime_options_length,
                                        const char* render_options, WORD render_options_length,
                                        char* output_buffer, DWORD* output_length,
                                        VexilCollection* collection,
                                        CollectionActOnTextCallback act_on_text,
                                        QueryLinkDataCallback query_link_data, FILE* output_file,
                                        WORD* attachment_count, WORD* result_word) {
  // The buffer and its length are both required here, and a stream does not stand in for them.
  if (output_buffer == nullptr || output_length == nullptr) return;
  MimeCall call =
      BaseCall(main_part_header, text_part_header, body_kind, mime_options, mime_options_length,
               render_options, render_options_length, output_buffer, output_length, query_link_data,
               output_file, attachment_count, result_word);
  call.collection = collection;
  // The collection callback is passed on only along with a collection. The session's stream takes
  // the pieces just when both are null; a collection without a callback gets no default.
  call.collectionActOnText = collection != nullptr ? act_on_text : nullptr;
  RunPart(this, part_number, call, act_on_text == nullptr && collection == nullptr);
}

void VexilRTItem::GenerateMIMEForRTItem(int part_number, const char* main_part_header,
                                        const char* text_part_header, const char* body_kind,
                                        const char* mime_options, WORD mime_options_length,
                                        const char* render_options, WORD render_options_length,
                                        char* output_buffer, DWORD* output_length,
                                        ActOnTextCallback act_on_text,
                                        QueryLinkDataCallback query_link_data,
                                        WORD* attachment_count, WORD* result_word) {
  if (output_buffer == nullptr || output_length == nullptr) return;
  MimeCall call =
      BaseCall(main_part_header, text_part_header, body_kind, mime_options, mime_options_length,
               render_options, render_options_length, output_buffer, output_length, query_link_data,
               nullptr, attachment_count, result_word);
  // A null callback is stored only for the moment: the test in the next call is then true, and
  // RunPart puts the session's stream callback in its place.
  call.actOnText = act_on_text;
  RunPart(this, part_number, call, act_on_text == nullptr);
}

}  // namespace qv
