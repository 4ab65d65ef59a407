// The chunk generators: the render-options record of a generation, the core
// that prepares it and runs the one generation pass, and the generators
// built on the core (a MIME body part, HTML into a new buffer, an EPUB page
// into a zip entry, the in-place conversions).
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/chunkdef.h"
#include "chunk/generate.h"
#include "chunk/process.h"
#include "core/errhook.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/tempdir.h"
#include "core/tracked.h"
#include "item/chunk_context.h"
#include "item/rtitem_internal.h"
#include "platform/attach_bytes.h"
#include "platform/env.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "render/frame.h"
#include "render/render_output.h"
#include "render/sink/sink.h"
#include "render/stream.h"
#include "render/text_writers.h"
#include "session/xmlprops.h"
#include "zip/zip_storage.h"

namespace qv {
namespace {

constexpr char kDefaultInPlaceOptions[] = "DesignToHTML='inline'";
constexpr char kDefaultGeneration[] = "HTML";
// The cached stream whose reader collects what a generation hands out; a
// spilled part is named in it as one attachment node.
constexpr char kActOnTextStream[] = "ActOnText";
constexpr WORD kAttachmentReferenceNode = 1;
constexpr char kSpillItemName[] = "$FILE";
constexpr WORD kSpillAttachFlags = 0x900;
constexpr size_t kEmptyAttachmentName = 8;  // zero bytes given back without a spill
constexpr WORD kStatusTextSize = 1024;
constexpr size_t kExtensionLimit = sizeof(XMLProperties::extension) - 1;
// The line length of an EPUB page whose options choose none.
constexpr WORD kEPubLineWidth = 72;
// The most of the subject an EPUB page's title holds.
constexpr WORD kPageTitleSize = 256;

// One call of the core: the caller's arguments, and what it gives back.
struct CoreCall {
  int mime_flag = 0;
  const char* definition = nullptr;
  const char* generation = nullptr;
  const char* options = nullptr;
  WORD options_length = 0;
  char* buffer = nullptr;
  DWORD* buffer_length = nullptr;
  WORD part_number = 0;
  std::FILE* file = nullptr;
  const char* file_name = nullptr;
  VexilCollection* collection = nullptr;
  ActOnTextCallback act_on_text = nullptr;
  QueryLinkDataCallback query_link_data = nullptr;
  bool export_names_given = false;  // the overload with a QueryExportNames slot
  QueryExportNamesCallback query_export_names = nullptr;
  // The record was acquired for this call from these very arguments: a
  // preparation kept under its key describes them.
  bool keyed = false;
  // Out: the generation's own output buffer (null with the caller's), and
  // the bytes the output buffer held at the end.
  char* own_buffer = nullptr;
  DWORD result = 0;
};

// A tracked copy of the option text, cut at the given length (0: the
// whole text); null when memory is short.
char* CopyOptions(LSXLsiSession* session, const char* options, WORD length) {
  const size_t n = length != 0 ? strnlen(options, length) : std::strlen(options);
  auto* copy = static_cast<char*>(QV_ALLOC(session, static_cast<DWORD>(n + 1), 0));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, options, n);
  copy[n] = '\0';
  return copy;
}

void GiveBack(LSXLsiSession* session, char*& text) {
  if (text != nullptr) QV_FREE(session, text);
  text = nullptr;
}

// The value of an option as the record's option tokens hold it.
bool TokenValue(const XMLProperties* p, const char* key, char* value) {
  value[0] = '\0';
  return GetTokenOptionValue(p->option_tokens, p->option_token_lengths, p->option_token_count,
                             key, value) != 0;
}

const chunkdef_info* LastLevel(const chunkdef_info* chain) {
  while (chain != nullptr && chain->next != nullptr) chain = chain->next;
  return chain;
}

// The one pass of a generation, chosen by DesignToHTML=.
void RunGenerationPass(VexilRTChunk* chunk, XMLProperties* p, const CoreCall& c) {
  ChunkContext* cc = chunk->context;
  // The pass is chosen by the call's own option text, also on a
  // session-wide record whose render options stay those of an earlier call.
  char value[kOptionValueBufferSize] = {};
  // The pass's option text is the engine operation's own while it runs:
  // the renderer's unique id and the design copies read it there.
  GlobalScope<const char*> operation_options(chunk->session->globals->currentOperationOptions,
                                             p->pass_options);
  const bool in_place = p->pass_options != nullptr &&
                        GetOptionValue(p->pass_options, "DesignToHTML=", value) != 0 &&
                        strcasecmp(value, "No") != 0;
  if (in_place) {
    const DWORD sub_action = strcasecmp(value, "Yes") == 0 || strcasecmp(value, "Inline") == 0
                                 ? kSubActionReplaceTargets
                                 : kSubActionKeepTargets;
    RunChunkAction(chunk, kActionGenerateInPlace, sub_action, 0, 0, 0, p->pass_options, nullptr,
                   nullptr, nullptr);
    return;
  }
  // A definition narrows the chunk's targets for this pass; one that does
  // not parse leaves them as they are.
  const int single_before = cc->singleTarget;
  chunkdef_info* sub = nullptr;
  if (c.definition != nullptr && c.definition[0] != '\0') {
    int single = 0;
    sub = ParseChunkDefinition(chunk->session, LastLevel(cc->definitionChain), c.definition,
                               &single);
    if (sub != nullptr) cc->singleTarget = single_before == 1 && single == 1 ? 1 : 0;
  }
  // The walk marks the last record of each target it renders.
  p->last_node = nullptr;
  RunChunkAction(chunk, kActionGenerate, 0, 0, 0, 0, p->pass_options, nullptr, sub, nullptr);
  FreeChunkDefinitions(sub);
  cc->singleTarget = single_before;
  // A body without records has no target, so the walk rendered nothing and
  // the output would hold "<html>" alone: the document is rendered empty
  // instead, in the same frame as any other (head, body and closing tags).
  if (p->last_node == nullptr && !p->sub_definition && p->markup_kind != kMarkupPlain &&
      chunk->errorCode == 0 && p->output_status == 0) {
    p->current_node = nullptr;
    const STATUS status = PrXMLStr(p, 0, 0, kRenderFull);
    if (status != NOERROR) chunk->status = status;
  }
}

// The page of a zip destination: what came after the render (the
// postscript) goes through the sink into the entry, which is then closed
// (opened first when nothing reached it). A refused append is the chunk's
// status.
void FinishZipEntry(VexilRTChunk* chunk, XMLProperties* p) {
  if (p->zip_storage == nullptr || p->zip_entry_name == nullptr) return;
  STATUS status = FlushOutputRest(p);
  const int closed = p->zip_storage->AddFromMemory(
      p->zip_entry_name, reinterpret_cast<const BYTE*>(""), 0, p->zip_new_entry, 1, 0);
  p->zip_new_entry = 0;
  if (closed != kZipOk) {
    TaskLogMessage("Unable to write the zip entry %s (zip status %d)", 0, p->zip_entry_name,
                   closed);
    if (status == 0) status = ERR_QV_IO;
  }
  if (status != 0 && chunk->status == NOERROR) chunk->status = status;
}

void WriteEPubPageStart(XMLProperties* p);

// The core of every generator, on the record the chunk holds.
void RunGenerationCore(VexilRTChunk* chunk, XMLProperties* p, CoreCall& c) {
  LSXLsiSession* s = chunk->session;
  ChunkContext* cc = chunk->context;
  chunk->errorCode = 0;
  if (c.act_on_text != nullptr) cc->actOnText = c.act_on_text;
  if (c.query_link_data != nullptr) cc->queryLinkData = c.query_link_data;
  if (c.export_names_given && c.query_export_names != nullptr)
    cc->queryExportNames = c.query_export_names;
  p->item = chunk->item;
  p->session = s;

  // The option text of the pass, cut at its given length.
  const char* options = c.options != nullptr ? c.options : "";
  if (options[0] != '\0') {
    p->pass_options = CopyOptions(s, options, c.options_length);
    if (p->pass_options == nullptr) return;
  }
  const bool shared = IsSessionRenderOptions(chunk, p);
  // A private record prepared by an earlier pass of the same key is as its
  // preparation left it, events included.
  const bool prepared = !shared && c.keyed && RenderOptionsPrepared(s, p);

  // Events nobody listens to are not raised (a private record's option
  // text may switch them on again).
  if (c.collection == nullptr && !prepared) {
    if (c.act_on_text == nullptr) {
      SetRenderOption(p, ropt::OutputToEvent, false);
      SetRenderOption(p, ropt::OutputAllToEvent, false);
    }
    if (c.query_link_data == nullptr) {
      SetRenderOption(p, ropt::RaiseDoclinkEvent, false);
      SetRenderOption(p, ropt::RaiseURLEvent, false);
    }
    if (!c.export_names_given || c.query_export_names == nullptr) {
      SetRenderOption(p, ropt::RaiseImageNamesEvent, false);
      SetRenderOption(p, ropt::RaiseAttachmentNamesEvent, false);
    }
  }

  // A session-wide record keeps the options it was made with; only the
  // markup level and the iCalendar output follow the call.
  const DWORD saved_format = p->output_format;
  const int saved_quote = p->quote_pending;
  if (shared) {
    p->markup_kind = MarkupLevelOfGeneration(c.generation);
    p->empty_tail = p->markup_kind == kMarkupXhtml ? " /" : "";
    char work[kOptionYesNoLimit + 1];
    if (p->pass_options != nullptr && GetOptionYesNo(p->pass_options, "ICS=", work, 0) != 0) {
      p->output_format = kOutputIcs;
      p->quote_pending = 1;
    } else {
      p->output_format &= ~kOutputIcs;
    }
  } else if (prepared) {
    // Prepared by an earlier pass of the same key: only its option tokens
    // are pointed into this pass's text.
    p->option_token_count =
        SplitOptions(p->pass_options != nullptr ? p->pass_options : "", p->option_tokens,
                     p->option_token_lengths, kOptionTokenSlots);
  } else {
    const WORD own_error = s->ownErrorCode;
    s->ownErrorCode = 0;
    const STATUS status =
        s->PreprocessXMLProperties(p, 0, c.mime_flag, c.generation,
                                   p->pass_options != nullptr ? p->pass_options : "", 0,
                                   c.file != nullptr, c.file_name);
    // A preparation that said nothing to the session stands for the next
    // pass of its key; one that did is made again, so that it says it again.
    const bool quiet = s->ownErrorCode == 0;
    if (quiet) s->ownErrorCode = own_error;
    if (status != 0) {
      p->option_token_count = 0;
      GiveBack(s, p->pass_options);
      return;
    }
    // An EPUB page is cut into lines of 72 with CR LF unless its options
    // say otherwise.
    char lines[kOptionValueBufferSize];
    if (RenderOptionOn(p, ropt::EPubPage) && !TokenValue(p, "AddNewlines=", lines))
      p->line_width = kEPubLineWidth;
    if (quiet && c.keyed) KeepRenderPreparation(s, p);
  }

  p->mime_output = c.mime_flag;
  p->collection = c.collection;
  p->context_unid_set = false;  // each render starts on its own note
  p->part_number = c.part_number;
  p->sink.spill_id = c.part_number;
  p->output_file = c.file;

  // The output buffer: the caller's or one of the generation, empty. Every
  // writer ends its text with a NUL, so only the first byte is cleared.
  if (c.buffer != nullptr && c.buffer_length != nullptr && *c.buffer_length != 0) {
    c.buffer[0] = '\0';
    p->output_buffer = c.buffer;
    p->output_capacity = *c.buffer_length;
  } else {
    c.own_buffer = static_cast<char*>(QV_ALLOC(s, kMainOutputSize, 0));
    if (c.own_buffer == nullptr) {
      if (!shared) p->option_token_count = 0;
      GiveBack(s, p->pass_options);
      if (shared) {
        p->output_format = saved_format;
        p->quote_pending = saved_quote;
      }
      return;
    }
    c.own_buffer[0] = '\0';
    p->output_buffer = c.own_buffer;
    p->output_capacity = kMainOutputSize;
  }
  p->output_cursor = p->output_buffer;
  p->output_length = 0;
  p->chunk = chunk;

  // What a collection's export left in a record made for it.
  if (c.collection == nullptr) {
    p->include_toc = 0;
    GiveBack(s, p->collection_prefix);
    if (p->extension[0] != '.') std::strcpy(p->extension, ".html");
    p->capsule = 0;
  }
  if (RenderOptionOn(p, ropt::EPubPage)) p->capsule = 0;  // a page has no navigation bar
  ApplyStyleSheetOption(chunk, p);
  char value[kOptionValueBufferSize];
  if (TokenValue(p, "Extension=", value)) {
    if (value[0] == '\0') {
      std::strcpy(p->extension, "none");
    } else {
      const size_t n = std::min(std::strlen(value), kExtensionLimit);
      std::memcpy(p->extension, value, n);
      p->extension[n] = '\0';
    }
  } else if (p->extension[0] != '.') {
    std::strcpy(p->extension, ".html");
  }
  if (p->markup_kind != kMarkupPlain) {
    if (RenderOptionOn(p, ropt::EPubPage)) {
      WriteEPubPageStart(p);
    } else {
      AppendOutputText(p, kMainCursor, "<html>");
    }
  }
  // The memo header (WrapMailFields=): its head with the subject as title
  // here, before the style block; the frame writes the block itself after
  // the body start tag.
  if (p->markup_kind != kMarkupPlain) WriteMemoHeaderPart(p, MemoHeaderPart::kHeadStart);

  if (chunk->errorCode == 0) RunGenerationPass(chunk, p, c);

  p->output_cursor = p->output_buffer + OutputTextLength(p);
  if (TokenValue(p, "Postscript=", value)) AppendOutputText(p, kMainCursor, value);

  // The result is what the output buffer holds.
  c.result = OutputTextLength(p);
  p->output_length = c.result;
  s->messageWord = static_cast<WORD>(std::min<DWORD>(c.result, 0xFFFF));
  if (c.buffer_length != nullptr) *c.buffer_length = c.result;

  FinishZipEntry(chunk, p);

  // The option tokens of a private record point into the pass's copy.
  if (!shared) p->option_token_count = 0;
  GiveBack(s, p->pass_options);
  if (shared) {
    p->output_format = saved_format;
    p->quote_pending = saved_quote;
  }
}

// An EPUB page is an XHTML 1.1 document of its own: the XML declaration,
// the document type, the XHTML namespace and a head titled with the note's
// subject. The memo header writes that head itself in a whole document;
// the frame closes the head of a whole document, this start that of a
// fragment (and of one whose HeadTag= stands for the head).
void WriteEPubPageStart(XMLProperties* p) {
  AppendOutputText(p, kMainCursor,
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                   "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
                   "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\r\n"
                   "<html xmlns=\"http://www.w3.org/1999/xhtml\">");
  char head[kOptionValueBufferSize];
  const bool head_tag = TokenValue(p, "HeadTag=", head) && strcasestr(head, "<head>") != nullptr &&
                        strcasestr(head, "</head>") != nullptr;
  const bool fragment = RenderOptionOn(p, ropt::Fragment);
  if (MemoHeaderWanted(p) && !fragment && !head_tag) return;
  AppendOutputText(p, kMainCursor, "<head><title>");
  const VexilRTItem* item = p->item;
  const NOTEHANDLE note = item == nullptr                    ? NULLHANDLE
                          : item->evaluationNoteHandle != 0 ? item->evaluationNoteHandle
                                                            : item->noteHandle;
  char subject[kPageTitleSize] = {};
  const WORD n = note != NULLHANDLE ? ItemGetText(note, "Subject", subject, sizeof subject) : 0;
  MoveCursorToEnd(p);
  if (n != 0) p->output_cursor = WriteTextAsHtml(p, subject, n, 1, 0, 0, 0, 0);
  AppendOutputText(p, kMainCursor, fragment || head_tag ? "</title></head>" : "</title>");
}

// The database the renderer opened for ImageFilePath= is closed after
// every generation, whatever its error code.
void CloseImageDatabase(XMLProperties* p) {
  if (p->image_database != 0) DbClose(p->image_database);
  p->image_database = 0;
}

// The spill stream of a MIME part becomes the note's attachment: the new
// object takes the stream's memory over as its bytes (no copy), and the
// stream goes in every case. The attachment's name, or an empty text when
// attaching failed (the failure becomes the chunk's status).
void AttachSpill(VexilRTChunk* chunk, XMLProperties* p, char* attachment_name) {
  LSXLsiSession* s = chunk->session;
  FlushOutputRest(p);  // what came after the render (the postscript)
  // Closing the stream leaves its whole text at spill_data.
  const bool closed = std::fclose(p->sink.spill_file) == 0;
  p->sink.spill_file = nullptr;
  const NOTEHANDLE note = chunk->item != nullptr ? chunk->item->noteHandle : 0;
  STATUS status = ERR_QV_NO_MEMORY;
  if (closed && p->sink.spill_size > 0xFFFFFFFFu) {
    status = ERR_QV_TOO_LARGE;
  } else if (closed) {
    // The text's block is the attachment's from here on, made or not.
    char* const text = std::exchange(p->sink.spill_data, nullptr);
    const size_t size = std::exchange(p->sink.spill_size, 0);
    status = AttachTakingBlock(note, kSpillItemName, static_cast<WORD>(sizeof kSpillItemName - 1),
                               text, size, p->sink.spill_name, kSpillAttachFlags);
  }
  DiscardSpill(p->sink);
  if (status != NOERROR) {
    StatusGetText(0, status, s->scratch1, kStatusTextSize);
    RaiseErrorText(s->scratch1);
    chunk->status = status;
    if (attachment_name != nullptr) std::memset(attachment_name, 0, kEmptyAttachmentName);
    return;
  }
  if (s->CachedStuffExists(kActOnTextStream)) {
    s->CopyToCachedStuff(static_cast<DWORD>(std::strlen(p->sink.spill_name)), kActOnTextStream,
                         p->sink.spill_name, kAttachmentReferenceNode);
  }
  if (attachment_name != nullptr) std::strcpy(attachment_name, p->sink.spill_name);
}

// GenerateXML as a host calls it: the core gets a record for this call
// when the chunk holds none.
void GenerateForHost(VexilRTChunk* chunk, CoreCall& c) {
  if (chunk->context == nullptr) return;
  XMLProperties* p = chunk->context->renderOptions;
  const bool acquired = p == nullptr;
  if (acquired) {
    p = AcquireRenderOptions(chunk, GeneratorKind::kDirect, c.mime_flag, c.generation, c.options,
                             c.options_length, c.file != nullptr, c.file_name);
    if (p == nullptr) return;
  }
  c.keyed = acquired;
  RunGenerationCore(chunk, p, c);
  if (acquired) {
    CloseImageDatabase(p);
    ReleaseRenderOptions(chunk, p);
  }
  if (c.own_buffer != nullptr) QV_FREE(chunk->session, c.own_buffer);
}

}  // namespace

namespace {

// The key of a private record's preparation, composed into key: everything
// the preparation reads besides the option text (the generator and its call
// mode, the markup level, the file, the engine's temporary folder as the
// default base path, the settings as they stand), then the option text as
// the pass copies it.
void ComposePreparationKey(std::string& key, GeneratorKind kind, int mime_flag,
                           const char* generation, const char* options, WORD options_length,
                           int to_file, const char* file_name) {
  char head[64];
  std::snprintf(head, sizeof head, "%d %d %u %d %lu|", static_cast<int>(kind), mime_flag,
                static_cast<unsigned>(MarkupLevelOfGeneration(generation)), to_file != 0 ? 1 : 0,
                static_cast<unsigned long>(EnvSettingsVersion()));
  key.assign(head);
  if (file_name != nullptr) key.append(file_name);
  key.push_back('|');
  key.append(EngineTempDirectory());
  key.push_back('|');
  key.append(options, options_length != 0 ? strnlen(options, options_length) : std::strlen(options));
}

}  // namespace

bool IsSessionRenderOptions(const VexilRTChunk* chunk, const XMLProperties* props) {
  return props != nullptr && chunk->session != nullptr && chunk->session->globals != nullptr &&
         chunk->session->globals->sessionRenderOptions == props;
}

void SetGeneratorPresets(XMLProperties* p, GeneratorKind kind, int mime_flag) {
  for (RenderOption o : {ropt::RespectHiddenFormulas, ropt::DoclinksRelative,
                         ropt::URLEncodeFilenames, ropt::FillEmptyTableCells,
                         ropt::ForceParagraphs, ropt::PreserveSpaces, ropt::WAICompliant,
                         ropt::CSSBorders, ropt::MakeURLHotspots, ropt::AllowEmptyDivs,
                         ropt::QuorvantaSections, ropt::QuorvantaTabs}) {
    SetRenderOption(p, o, true);
  }
  if (kind == GeneratorKind::kEPub) {
    // An XHTML page of an EPUB package: XML entities only, sizes in
    // percent, lines of CR LF.
    for (RenderOption o : {ropt::ForceParagraphs, ropt::WAICompliant, ropt::CSSBorders,
                           ropt::AddNewlinesCRLF, ropt::RespectHiddenFormulas,
                           ropt::URLEncodeFilenames, ropt::UseXMLEntities, ropt::RelativePtSize,
                           ropt::RelativePtSizePercent, ropt::ConsolidatePABIDS,
                           ropt::EPubPage}) {
      SetRenderOption(p, o, true);
    }
    p->line_width = kEPubLineWidth;
    std::strcpy(p->extension, ".xhtml");
    return;
  }
  SetRenderOption(p, ropt::StandardFontTags, false);
  if (kind == GeneratorKind::kMimePart) {
    if (mime_flag) {
      SetRenderOption(p, ropt::Fragment, true);
      SetRenderOption(p, ropt::XPage, true);
    }
    return;
  }
  SetRenderOption(p, ropt::MoveStylesInline, true);
  if (kind == GeneratorKind::kInPlace) {
    SetRenderOption(p, ropt::Fragment, true);
    p->data_image_limit = kDataImagesNoLimit;
  }
}

XMLProperties* AcquireRenderOptions(VexilRTChunk* chunk, GeneratorKind kind, int mime_flag,
                                    const char* generation, const char* options,
                                    WORD options_length, int to_file, const char* file_name) {
  LSXLsiSession* s = chunk->session;
  if (s == nullptr || s->globals == nullptr || chunk->context == nullptr) return nullptr;
  SessionGlobals* g = s->globals;
  chunk->errorCode = 0;
  s->scratch1[0] = '\0';
  s->messageBuffer[0] = '\0';
  s->messageWord = 0;
  if (XMLProperties* shared = g->sessionRenderOptions) {
    s->ResetXMLProperties(shared);
    chunk->context->renderOptions = shared;
    return shared;
  }
  if (options == nullptr) options = "";
  char work[kOptionYesNoLimit + 1];
  // Only a text that names CacheContext= is copied to be read.
  if (options[0] != '\0' && FindKeyword(options, "CacheContext=") != nullptr) {
    char* kept = CopyOptions(s, options, options_length);
    if (kept == nullptr) return nullptr;
    if (GetOptionYesNo(kept, "CacheContext=", work, 0) != 0) {
      auto* p = static_cast<XMLProperties*>(QV_ALLOC(s, sizeof(XMLProperties), 0));
      if (p == nullptr) {
        GiveBack(s, kept);
        return nullptr;
      }
      new (p) XMLProperties();
      p->session = s;
      SetGeneratorPresets(p, kind, mime_flag);
      // Session-wide: prepared now, from a copy of its own that its option
      // tokens point into for as long as it lives.
      p->kept_options = kept;
      g->sessionRenderOptions = p;
      s->PreprocessXMLProperties(p, 0, mime_flag, generation, kept, 0, to_file, file_name);
      chunk->context->renderOptions = p;
      return p;
    }
    GiveBack(s, kept);
  }
  return AcquirePrivateRenderOptions(chunk, kind, mime_flag, generation, options, options_length,
                                     to_file, file_name);
}

XMLProperties* AcquirePrivateRenderOptions(VexilRTChunk* chunk, GeneratorKind kind, int mime_flag,
                                           const char* generation, const char* options,
                                           WORD options_length, int to_file,
                                           const char* file_name) {
  LSXLsiSession* s = chunk->session;
  if (s == nullptr || s->globals == nullptr || chunk->context == nullptr) return nullptr;
  SessionGlobals* g = s->globals;
  chunk->errorCode = 0;
  if (options == nullptr) options = "";
  // Private: the session's kept record, prepared already when the last
  // generation of the same key left it so.
  // The key is composed in the session's own text for it, whose room stays
  // from one generation to the next.
  std::string& key = g->wantedRenderKey;
  ComposePreparationKey(key, kind, mime_flag, generation, options, options_length, to_file,
                        file_name);
  XMLProperties* p = TakeRenderOptions(s, key);
  if (p == nullptr) return nullptr;
  p->session = s;
  if (!RenderOptionsPrepared(s, p)) SetGeneratorPresets(p, kind, mime_flag);
  chunk->context->renderOptions = p;
  return p;
}

void ReleaseRenderOptions(VexilRTChunk* chunk, XMLProperties* props) {
  if (props == nullptr) return;
  LSXLsiSession* s = chunk->session;
  if (IsSessionRenderOptions(chunk, props)) {
    // Kept for the session's next generation with its options only: the
    // named-style rules of this body are not the next body's.
    s->ResetXMLProperties(props);
    FreeStyleSheet(props);
  } else {
    GiveBackRenderOptions(s, props);
  }
  if (chunk->context != nullptr && chunk->context->renderOptions == props)
    chunk->context->renderOptions = nullptr;
}

void VexilRTChunk::GenerateXML(int /*reserved*/, int mime_flag, const char* definition,
                               const char* generation, const char* options, WORD options_length,
                               char* buffer, DWORD* buffer_length, WORD part_number,
                               std::FILE* file, void* /*reserved2*/, const char* file_name,
                               VexilCollection* collection, ActOnTextCallback act_on_text,
                               QueryLinkDataCallback query_link_data) {
  CoreCall c{mime_flag,   definition,  generation, options,    options_length,
             buffer,      buffer_length, part_number, file,    file_name,
             collection,  act_on_text, query_link_data};
  GenerateForHost(this, c);
}

void VexilRTChunk::GenerateXML(int /*reserved*/, int mime_flag, const char* definition,
                               const char* generation, const char* options, WORD options_length,
                               char* buffer, DWORD* buffer_length, WORD part_number,
                               std::FILE* file, void* /*reserved2*/, const char* file_name,
                               VexilCollection* collection, ActOnTextCallback act_on_text,
                               QueryLinkDataCallback query_link_data,
                               QueryExportNamesCallback query_export_names) {
  CoreCall c{mime_flag,   definition,  generation, options,    options_length,
             buffer,      buffer_length, part_number, file,    file_name,
             collection,  act_on_text, query_link_data, true, query_export_names};
  GenerateForHost(this, c);
}

void VexilRTChunk::GenerateHTMLToMime(int /*reserved*/, int mime_flag, const char* generation,
                                      const char* options, WORD options_length, char* buffer,
                                      DWORD* output_length, WORD part_number,
                                      char* attachment_name, std::FILE* file,
                                      const char* file_name, VexilCollection* collection,
                                      ActOnTextCallback act_on_text,
                                      QueryLinkDataCallback query_link_data, int link_icons[4],
                                      int* passed_through, void* image_offsets,
                                      const ORIGINATORID* originator, WORD database_number,
                                      RenderOmissions* left_out, RenderedPictures* pictures) {
  if (output_length != nullptr && buffer == nullptr) *output_length = 0;
  if (left_out != nullptr) *left_out = RenderOmissions{};
  XMLProperties* p = AcquireRenderOptions(this, GeneratorKind::kMimePart, mime_flag, generation,
                                          options, options_length, file != nullptr, file_name);
  if (p == nullptr) return;
  p->mime_part_mode = 1;
  p->database_number = database_number;
  p->image_offsets = image_offsets;
  p->rendered_pictures = pictures;
  if (pictures != nullptr) pictures->listed = true;
  if (link_icons != nullptr) std::memcpy(p->link_icons, link_icons, sizeof p->link_icons);
  if (passed_through != nullptr) p->passed_through = *passed_through;
  if (originator != nullptr) {
    p->originator = *originator;
    p->originator_given = 1;
  }
  p->evaluation_note_opened = 0;
  p->stream.improvement_count = 0;

  VexilRTItem* it = item;
  const DWORD evaluation_note = it != nullptr ? it->evaluationNoteHandle : 0;
  CoreCall c{mime_flag,   "",          generation, options,    options_length,
             buffer,      output_length, part_number, file,    file_name,
             collection,  act_on_text, query_link_data};
  c.keyed = true;
  RunGenerationCore(this, p, c);
  if (it != nullptr && p->evaluation_note_opened) {
    if (it->evaluationNoteHandle != 0 && it->evaluationNoteHandle != evaluation_note)
      NoteClose(it->evaluationNoteHandle);
    it->evaluationNoteHandle = evaluation_note;
  }
  if (link_icons != nullptr) std::memcpy(link_icons, p->link_icons, sizeof p->link_icons);
  if (passed_through != nullptr) *passed_through = p->passed_through;
  if (left_out != nullptr) {
    left_out->count = p->stream.left_out_count;
    left_out->kind = p->stream.left_out_kind;
    left_out->record = p->stream.left_out_record;
  }
  // Renders that counted improvements (styled sections, table frames ...).
  SessionGlobals* g = session->globals;
  if (p->stream.improvement_count != 0) ++g->improvedGenerations;
  if (p->stream.improvement_count > 5) ++g->muchImprovedGenerations;
  p->stream.improvement_count = 0;

  if (file != nullptr) {
    // What came after the render (the postscript) goes the same way.
    FlushOutputRest(p);
    std::fflush(file);
    if (attachment_name != nullptr) std::memset(attachment_name, 0, kEmptyAttachmentName);
  } else if (p->sink.spill_file != nullptr) {
    AttachSpill(this, p, attachment_name);
  } else if (attachment_name != nullptr) {
    std::memset(attachment_name, 0, kEmptyAttachmentName);
  }
  if (output_length != nullptr) *output_length = c.result;
  CloseImageDatabase(p);
  ReleaseRenderOptions(this, p);
  if (c.own_buffer != nullptr) QV_FREE(session, c.own_buffer);
}

const char* VexilRTChunk::GenerateHTMLToEPub(zipstorage* zip, const char* entry_name,
                                             const char* options, WORD options_length,
                                             char* /*buffer: not used*/,
                                             unsigned long* /*buffer_length: not used*/,
                                             VexilCollection* collection,
                                             QueryLinkDataCallback query_link_data,
                                             int link_icons[4], int* passed_through,
                                             void* image_offsets, const ORIGINATORID* originator,
                                             WORD database_number, RenderOmissions* left_out) {
  static const char kEmpty[] = "";
  if (left_out != nullptr) *left_out = RenderOmissions{};
  if (context == nullptr || session == nullptr || session->globals == nullptr) return kEmpty;
  if (zip == nullptr || entry_name == nullptr || entry_name[0] == '\0') {
    status = ERR_QV_IO;
    TaskLogMessage("EPUB page: no zip storage or entry name to write the page to", 0);
    return kEmpty;
  }
  session->scratch1[0] = '\0';
  session->messageBuffer[0] = '\0';
  session->messageWord = 0;
  // Always a private record: a session-wide one would carry another
  // generation's options into the page.
  XMLProperties* p = AcquirePrivateRenderOptions(this, GeneratorKind::kEPub, 0, "XHTML", options,
                                                 options_length, 0, nullptr);
  if (p == nullptr) return kEmpty;
  p->zip_storage = zip;
  p->zip_entry_name = entry_name;
  p->zip_new_entry = 1;
  p->database_number = database_number;
  p->image_offsets = image_offsets;
  if (link_icons != nullptr) std::memcpy(p->link_icons, link_icons, sizeof p->link_icons);
  if (passed_through != nullptr) p->passed_through = *passed_through;
  if (originator != nullptr) {
    p->originator = *originator;
    p->originator_given = 1;
  }
  CoreCall c{0,          "",      "XHTML", options,         options_length,
             nullptr,    nullptr, 0,       nullptr,         nullptr,
             collection, nullptr, query_link_data};
  c.keyed = true;
  RunGenerationCore(this, p, c);
  if (link_icons != nullptr) std::memcpy(link_icons, p->link_icons, sizeof p->link_icons);
  if (passed_through != nullptr) *passed_through = p->passed_through;
  if (left_out != nullptr) {
    left_out->count = p->stream.left_out_count;
    left_out->kind = p->stream.left_out_kind;
    left_out->record = p->stream.left_out_record;
  }
  p->zip_storage = nullptr;
  p->zip_entry_name = nullptr;
  p->zip_new_entry = 0;
  CloseImageDatabase(p);
  ReleaseRenderOptions(this, p);
  if (c.own_buffer != nullptr) QV_FREE(session, c.own_buffer);
  context->actOnText = nullptr;
  return kEmpty;
}

namespace {

// GenerateHTML: the output handed back in a new buffer.
char* GenerateIntoNewBuffer(VexilRTChunk* chunk, CoreCall& c) {
  ChunkContext* cc = chunk->context;
  if (cc == nullptr) return nullptr;
  if (c.act_on_text != nullptr) cc->actOnText = c.act_on_text;
  if (c.query_link_data != nullptr) cc->queryLinkData = c.query_link_data;
  if (c.export_names_given && c.query_export_names != nullptr)
    cc->queryExportNames = c.query_export_names;
  XMLProperties* p = AcquireRenderOptions(chunk, GeneratorKind::kHtml, 0, c.generation,
                                          c.options, c.options_length, c.file != nullptr,
                                          nullptr);
  if (p == nullptr) return nullptr;
  p->collection = c.collection;
  c.keyed = true;
  RunGenerationCore(chunk, p, c);
  char* result = nullptr;
  // At most what the buffer holds, with its NUL.
  const DWORD n = std::min<DWORD>(c.result, kMainOutputSize - 1);
  if (n != 0 && c.own_buffer != nullptr) {
    result = static_cast<char*>(QV_ALLOC(chunk->session, kMainOutputSize, 0));
    if (result != nullptr) {
      std::memcpy(result, c.own_buffer, n);
      result[n] = '\0';
    }
  }
  CloseImageDatabase(p);
  ReleaseRenderOptions(chunk, p);
  if (c.own_buffer != nullptr) QV_FREE(chunk->session, c.own_buffer);
  cc->actOnText = nullptr;
  cc->queryLinkData = nullptr;
  return result;
}

// The in-place conversions: the generation pass's output is discarded.
void ConvertInPlace(VexilRTChunk* chunk, const char* options, WORD options_length) {
  ChunkContext* cc = chunk->context;
  if (cc == nullptr) return;
  XMLProperties* p = AcquireRenderOptions(chunk, GeneratorKind::kInPlace, 0, kDefaultGeneration,
                                          options, options_length, 0, nullptr);
  if (p == nullptr) return;
  p->collection = nullptr;
  CoreCall c;
  c.generation = kDefaultGeneration;
  c.options = options;
  c.options_length = options_length;
  c.export_names_given = true;
  c.keyed = true;
  RunGenerationCore(chunk, p, c);
  CloseImageDatabase(p);
  ReleaseRenderOptions(chunk, p);
  if (c.own_buffer != nullptr) QV_FREE(chunk->session, c.own_buffer);
  cc->actOnText = nullptr;
  cc->queryLinkData = nullptr;
}

}  // namespace

char* VexilRTChunk::GenerateHTML(const char* definition, const char* generation,
                                 const char* options, WORD options_length,
                                 VexilCollection* collection, std::FILE* file,
                                 ActOnTextCallback act_on_text,
                                 QueryLinkDataCallback query_link_data,
                                 QueryExportNamesCallback query_export_names) {
  CoreCall c{0,          definition,  generation, options,         options_length,
             nullptr,    nullptr,     0,          file,            nullptr,
             collection, act_on_text, query_link_data, true, query_export_names};
  return GenerateIntoNewBuffer(this, c);
}

char* VexilRTChunk::GenerateHTML(const char* definition, const char* generation,
                                 const char* options, WORD options_length,
                                 VexilCollection* collection, ActOnTextCallback act_on_text,
                                 QueryLinkDataCallback query_link_data,
                                 QueryExportNamesCallback /*query_export_names: not asked here*/) {
  CoreCall c{0,          definition,  generation, options,         options_length,
             nullptr,    nullptr,     0,          nullptr,         nullptr,
             collection, act_on_text, query_link_data, true};
  return GenerateIntoNewBuffer(this, c);
}

char* VexilRTChunk::GenerateHTML(const char* definition, const char* generation,
                                 const char* options, WORD options_length) {
  CoreCall c{0, definition, generation, options, options_length};
  c.export_names_given = true;
  return GenerateIntoNewBuffer(this, c);
}

void VexilRTChunk::ConvertInPlaceToHTML(const char* options) {
  status = NOERROR;
  ConvertInPlace(this, options != nullptr ? options : kDefaultInPlaceOptions, 0);
  // A pass whose commit gave the records back leaves them to be read again;
  // a body that does not load whole is not kept, so that no later writer
  // takes the part that loaded for the whole body.
  if (item != nullptr && item->state != nullptr && item->state->loadedRecords == nullptr)
    LoadWholeItemRecords(item);
}

WORD VexilRTChunk::GenerateHTMLForDesignInPlace(const char* options, WORD options_length) {
  ConvertInPlace(this, options, options_length);
  return 0;
}

}  // namespace qv
