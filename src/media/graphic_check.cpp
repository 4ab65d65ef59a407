// The check of one graphic's records.
#include "media/graphic_check.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/globals.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

constexpr WORD kImageTypeGif = 1;
constexpr WORD kImageTypePng = 3;
constexpr WORD kSecondHeaderPng = 4;
constexpr DWORD kMessageSize = 1024;
constexpr DWORD kIdTextSize = 40;
// Levels of reporting (the sub-action).
constexpr DWORD kLevelStopAtFirst = 0;
constexpr DWORD kLevelMessages = 2;
constexpr DWORD kLevelRaise = 3;
// A segment's record may be up to this many bytes longer than its data.
constexpr DWORD kSegmentSlack = 3;

// The metafile header at the start of a Windows metafile's data (stored
// form: packed, low byte first).
namespace M = layout::METAHEADER;
constexpr WORD kMetaTypeMemory = 1;
constexpr WORD kMetaHeaderWords = 9;
constexpr WORD kMetaVersion1 = 0x100;
constexpr WORD kMetaVersion3 = 0x300;

// The data of a segment record (image or metafile: data size and segment
// size after a long header) that holds it whole; null (and 0) for a faulty
// one: a segment size below the data size or more than 3 above it, or a
// record shorter than its data.
const BYTE* SegmentData(const RTRecordNode* node, DWORD* size) {
  const ImageSegmentView segment(node);  // the metafile segment has the same fields
  *size = 0;
  if (!segment.Whole()) return nullptr;
  const DWORD data = segment.data_size();
  const DWORD stored = segment.seg_size();
  if (stored < data || stored > data + kSegmentSlack ||
      node->length < data + layout::CDIMAGESEGMENT::kSize)
    return nullptr;
  *size = data;
  return reinterpret_cast<const BYTE*>(node->data) + layout::CDIMAGESEGMENT::kSize;
}

bool Begins(const BYTE* data, DWORD size, DWORD at, const char* text) {
  const DWORD n = static_cast<DWORD>(std::strlen(text));
  return data != nullptr && size >= at + n && std::memcmp(data + at, text, n) == 0;
}

WORD LowWord(const BYTE* data, DWORD size, DWORD at) {
  return size >= at + 2 ? static_cast<WORD>(data[at] | (data[at + 1] << 8)) : 0;
}

// What the scan of a run collects.
struct GraphicRun {
  const RTRecordNode* start = nullptr;
  const RTRecordNode* last = nullptr;
  const RTRecordNode* graphic = nullptr;
  const RTRecordNode* imageHeader = nullptr;
  bool severalImageHeaders = false;
  DWORD imageHeaderIndex = 0;
  const RTRecordNode* secondHeader = nullptr;
  bool severalSecondHeaders = false;
  const RTRecordNode* firstImageSegment = nullptr;
  DWORD firstImageSegmentIndex = 0;
  DWORD imageSegments = 0;
  DWORD imageBytes = 0;
  bool gifStartSeen = false;
  DWORD gifStartSegments = 0;
  DWORD gifStartBytes = 0;
  bool pngStartSeen = false;
  DWORD pngStartSegments = 0;
  const RTRecordNode* bitmapHeader = nullptr;
  bool severalBitmapHeaders = false;
  const RTRecordNode* firstBitmapSegment = nullptr;
  DWORD bitmapSegments = 0;
  const RTRecordNode* patternTable = nullptr;
  const RTRecordNode* firstMetaSegment = nullptr;
  DWORD metaSegments = 0;
  DWORD metaBytes = 0;
  const RTRecordNode* metaHeader = nullptr;
  bool severalMetaHeaders = false;
  const RTRecordNode* begin = nullptr;
  const RTRecordNode* end = nullptr;
  DWORD faultySegments = 0;
};

bool EndsRun(WORD signature) {
  return signature == SIG_CD_TEXT || signature == SIG_CD_PARAGRAPH ||
         signature == SIG_CD_PABREFERENCE;
}

void ScanImageSegment(const RTRecordNode* n, DWORD index, GraphicRun* run) {
  DWORD size = 0;
  const BYTE* data = SegmentData(n, &size);
  if (data == nullptr) {
    ++run->faultySegments;
    return;
  }
  if (run->firstImageSegment == nullptr) {
    run->firstImageSegment = n;
    run->firstImageSegmentIndex = index;
  }
  ++run->imageSegments;
  run->imageBytes += size;
  const WORD type = run->imageHeader != nullptr ? ImageHeaderView(run->imageHeader).image_type() : 0;
  if (type == kImageTypeGif) {
    if (Begins(data, size, 0, "GIF8")) {
      run->gifStartSeen = true;
      run->gifStartSegments = 0;
      run->gifStartBytes = 0;
    }
    if (run->gifStartSeen) {
      ++run->gifStartSegments;
      run->gifStartBytes += size;
    }
  } else if (type == kImageTypePng && run->secondHeader != nullptr &&
             ImageHeader2View(run->secondHeader).image_type() == kSecondHeaderPng) {
    if (Begins(data, size, 1, "PNG")) {
      run->pngStartSeen = true;
      run->pngStartSegments = 0;
    }
    if (run->pngStartSeen) ++run->pngStartSegments;
  }
}

void Scan(const RTRecordNode* start, GraphicRun* run) {
  run->start = start;
  run->last = start;
  DWORD index = 0;
  for (const RTRecordNode* n = start; n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    if (EndsRun(sig)) break;
    if (sig == SIG_CD_GRAPHIC) {
      if (run->graphic != nullptr) break;
      run->graphic = n;
    }
    run->last = n;
    ++index;
    switch (sig) {
      case SIG_CD_IMAGEHEADER:
        run->severalImageHeaders = run->imageHeader != nullptr;
        run->imageHeader = n;
        run->imageHeaderIndex = index;
        break;
      case SIG_CD_IMAGEHEADER2:
        run->severalSecondHeaders = run->secondHeader != nullptr;
        run->secondHeader = n;
        break;
      case SIG_CD_IMAGESEGMENT:
        ScanImageSegment(n, index, run);
        break;
      case SIG_CD_BITMAPHEADER:
        run->severalBitmapHeaders = run->bitmapHeader != nullptr;
        run->bitmapHeader = n;
        break;
      case SIG_CD_BITMAPSEGMENT:
        if (run->firstBitmapSegment == nullptr) run->firstBitmapSegment = n;
        ++run->bitmapSegments;
        break;
      case SIG_CD_PATTERNTABLE:
        if (run->patternTable == nullptr) run->patternTable = n;
        break;
      case SIG_CD_WINMETASEG: {
        DWORD size = 0;
        if (SegmentData(n, &size) == nullptr) {
          ++run->faultySegments;
          break;
        }
        if (run->firstMetaSegment == nullptr) run->firstMetaSegment = n;
        ++run->metaSegments;
        run->metaBytes += size;
        break;
      }
      case SIG_CD_WINMETAHEADER:
        run->severalMetaHeaders = run->metaHeader != nullptr;
        run->metaHeader = n;
        break;
      case SIG_CD_BEGIN:
        run->begin = n;
        break;
      default:
        break;
    }
    if (sig == SIG_CD_END) {
      run->end = n;
      break;
    }
  }
}

// The reporting of one check: the level, the note's id texts, and whether
// this run had its first defect counted.
class Reporter {
 public:
  Reporter(RTActionContext* ctx, const GraphicRun& run) : ctx_(ctx), level_(ctx->subAction) {
    UNID unid{};
    const VexilRTItem* item = ctx->chunk != nullptr ? ctx->chunk->item : nullptr;
    if (item != nullptr && item->noteHandle != NULLHANDLE) {
      ORIGINATORID oid{};
      NoteGetInfo(item->noteHandle, _NOTE_OID, &oid);
      std::memcpy(static_cast<void*>(&unid), &oid, sizeof unid);
    }
    std::snprintf(id_, sizeof id_, "%08lX%08lX%08lX%08lX",
                  static_cast<unsigned long>(unid.File.Innards[1]),
                  static_cast<unsigned long>(unid.File.Innards[0]),
                  static_cast<unsigned long>(unid.Note.Innards[1]),
                  static_cast<unsigned long>(unid.Note.Innards[0]));
    record_ = static_cast<long>(run.start->recordNumber);
  }

  bool Ended() const { return ended_; }
  const char* id() const { return id_; }
  long record() const { return record_; }
  const char* name() const { return ctx_->session->displayName; }

  // One defect: counted once per run; at level 0 the check ends; from
  // level 2 on the message is made, logged and listed, from 3 on raised.
  void Defect(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (ended_) return;
    if (!counted_) {
      ++ctx_->session->globals->resultCount;
      counted_ = true;
    }
    if (level_ == kLevelStopAtFirst) {
      ended_ = true;
      return;
    }
    if (level_ < kLevelMessages) return;
    char message[kMessageSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    TaskLogMessage("%s", 0, message);
    List(message);
    if (level_ >= kLevelRaise) RaiseErrorText(message);
  }

 private:
  // Appends "%d) %s" and its zero to the text of event slot 1 when it fits
  // whole; the first that does not fit closes the list, with a log line.
  void List(const char* message) {
    VexilRTChunk* chunk = ctx_->chunk;
    if (chunk == nullptr || chunk->eventRetStrings[0] == nullptr) return;
    const DWORD room = DWORD{chunk->eventRetStringLengths[0]} + 1;  // with its zero
    WORD& at = chunk->eventWritePosition;
    if (at >= room) return;  // closed
    SessionGlobals* g = ctx_->session->globals;
    char line[kMessageSize + 16];
    const int n = std::snprintf(line, sizeof line, "%lu) %s",
                                static_cast<unsigned long>(g->listedMessageCount + 1), message);
    if (n < 0 || at + static_cast<DWORD>(n) + 1 > room) {
      TaskLogMessage("%s: The list of graphic defects is full; further defects are only logged", 0,
                     name());
      at = static_cast<WORD>(room > 0xFFFF ? 0xFFFF : room);
      return;
    }
    std::memcpy(chunk->eventRetStrings[0] + at, line, static_cast<size_t>(n) + 1);
    at = static_cast<WORD>(at + n + 1);
    ++g->listedMessageCount;
  }

  RTActionContext* ctx_;
  DWORD level_;
  char id_[kIdTextSize] = {};
  long record_ = 0;
  bool counted_ = false;
  bool ended_ = false;
};

// Whether the first metafile segment begins with a sound metafile header;
// its four values for the message.
bool MetafileHeaderSound(const RTRecordNode* segment, unsigned values[4]) {
  DWORD size = 0;
  const BYTE* data = SegmentData(segment, &size);
  values[0] = LowWord(data, size, M::kStoredmtTypeAt);
  values[1] = LowWord(data, size, M::kStoredmtHeaderSizeAt);
  values[2] = LowWord(data, size, M::kStoredmtVersionAt);
  values[3] = LowWord(data, size, M::kStoredmtNoParametersAt);
  return size >= M::kStoredSize && values[0] == kMetaTypeMemory &&
         values[1] == kMetaHeaderWords &&
         (values[2] == kMetaVersion1 || values[2] == kMetaVersion3) && values[3] == 0;
}

void CheckBitmapSegments(const GraphicRun& run, Reporter* r) {
  const long stated = BitmapHeaderView(run.bitmapHeader).segment_count();
  const long found = run.bitmapSegments;
  if (found < stated)
    r->Defect("%s: %s Faulty graphic at record #%ld. %ld bmp segs found, %ld segs in header. Scenario #12",
              r->name(), r->id(), r->record(), found, stated);
  else if (found > stated)
    r->Defect("%s: %s Faulty graphic at record #%ld. %ld bmp segs found, %ld segs in header. Scenario #13",
              r->name(), r->id(), r->record(), found, stated);
}

void CheckPngSegments(const GraphicRun& run, Reporter* r) {
  const long stated = static_cast<long>(ImageHeader2View(run.secondHeader).seg_count());
  const long found = run.imageSegments;
  if (run.pngStartSeen && run.pngStartSegments != run.imageSegments)
    r->Defect("%s: %s Faulty graphic at record #%ld. Multiple PNG starts. Scenario #30%s", r->name(),
              r->id(), r->record(),
              static_cast<long>(run.pngStartSegments) == stated ? "a" : "b");
  if (found < stated)
    r->Defect("%s: %s Faulty graphic at record #%ld. %ld PNG segs found, %ld segs in header. Scenario #27",
              r->name(), r->id(), r->record(), found, stated);
  else if (found > stated)
    r->Defect("%s: %s Faulty graphic at record #%ld. %ld PNG segs found, %ld segs in header. Scenario #28",
              r->name(), r->id(), r->record(), found, stated);
}

void CheckImage(const GraphicRun& run, Reporter* r) {
  if (run.firstImageSegment != nullptr && run.firstImageSegmentIndex < run.imageHeaderIndex)
    r->Defect("%s: %s Faulty graphic at record #%ld. Fixed (scenario #21).", r->name(), r->id(),
              r->record());
  if (run.secondHeader != nullptr) {
    const long stated = static_cast<long>(ImageHeader2View(run.secondHeader).image_data_size());
    if (static_cast<long>(run.imageBytes) != stated)
      r->Defect("%s: %s Faulty graphic at record #%ld. %ld bytes found, %ld bytes in PNG header. Scenario #31",
                r->name(), r->id(), r->record(), static_cast<long>(run.imageBytes), stated);
    if (run.bitmapHeader != nullptr)
      CheckBitmapSegments(run, r);
    else
      CheckPngSegments(run, r);
    return;
  }
  const ImageHeaderView header(run.imageHeader);
  const long stated_bytes = static_cast<long>(header.image_data_size());
  if (static_cast<long>(run.imageBytes) != stated_bytes)
    r->Defect("%s: %s Faulty graphic at record #%ld. %ld bytes found, %ld bytes in img header. Scenario #6",
              r->name(), r->id(), r->record(), static_cast<long>(run.imageBytes), stated_bytes);
  if (run.bitmapHeader != nullptr) CheckBitmapSegments(run, r);
  const long stated = static_cast<long>(header.seg_count());
  const long found = run.imageSegments;
  if (run.gifStartSeen && run.gifStartSegments != run.imageSegments)
    r->Defect("%s: %s Faulty graphic at record #%ld. Multiple GIF starts. Scenario #3%s", r->name(),
              r->id(), r->record(), static_cast<long>(run.gifStartSegments) == stated ? "a" : "b");
  if (found == 0 && stated != 0)
    r->Defect("%s: %s Faulty graphic at record #%ld. No img segs found, %ld segs in header. Scenario #1a",
              r->name(), r->id(), r->record(), stated);
  else if (found < stated)
    r->Defect("%s: %s Faulty graphic at record #%ld. %ld img segs found, %ld segs in header. Scenario #1",
              r->name(), r->id(), r->record(), found, stated);
  else if (found > stated)
    r->Defect("%s: %s Faulty graphic at record #%ld. %ld img segs found, %ld segs in header. Scenario #2",
              r->name(), r->id(), r->record(), found, stated);
}

void Verify(const GraphicRun& run, Reporter* r) {
  if (run.severalImageHeaders)
    r->Defect("%s: Defect detected!: %s Faulty graphic at record #%ld. Scenario #5", r->name(),
              r->id(), r->record());
  if (run.severalSecondHeaders)
    r->Defect("%s: Defect detected! %s Faulty graphic at record #%ld. Scenario #29", r->name(),
              r->id(), r->record());
  if (run.severalMetaHeaders)
    r->Defect("%s: Defect detected! %s Faulty graphic at record #%ld. Fixed (scenario #10)",
              r->name(), r->id(), r->record());
  if (run.severalBitmapHeaders)
    r->Defect("%s: Defect detected! %s Faulty graphic at record #%ld. Fixed (scenario #15)",
              r->name(), r->id(), r->record());
  if (run.graphic == nullptr) {
    if (run.begin == nullptr ||
        (run.imageHeader == nullptr && run.metaHeader == nullptr && run.bitmapHeader == nullptr))
      r->Defect("%s: Defect detected! %s Faulty graphic at record #%ld. Fixed (scenario #24).",
                r->name(), r->id(), r->record());
    else
      r->Defect("%s: %s Faulty graphic fragment at record #%ld. Scenario #17.", r->name(), r->id(),
                r->record());
    return;
  }
  unsigned values[4];
  if (run.firstMetaSegment != nullptr && !MetafileHeaderSound(run.firstMetaSegment, values))
    r->Defect("%s: %s Faulty leading win meta seg at record #%ld [vals %02x %02x %02x %02x]. Likely unfixable (scenario #33).",
              r->name(), r->id(), r->record(), values[0], values[1], values[2], values[3]);
  if (run.imageHeader == nullptr) {
    if (run.imageSegments > 0)
      r->Defect("%s: %s Faulty graphic at record #%ld. Possibly fixable (Scenario #4)", r->name(),
                r->id(), r->record());
    if (run.bitmapHeader != nullptr) CheckBitmapSegments(run, r);
    if (run.secondHeader != nullptr) CheckPngSegments(run, r);
  } else {
    CheckImage(run, r);
  }
  if (run.metaHeader != nullptr) {
    const long stated = WinMetaHeaderView(run.metaHeader).seg_count();
    const long found = run.metaSegments;
    if (found < stated)
      r->Defect("%s: %s Faulty graphic at record #%ld. %ld meta segs found, %ld segs in header. Scenario #7",
                r->name(), r->id(), r->record(), found, stated);
    else if (found > stated)
      r->Defect("%s: %s Faulty graphic at record #%ld. %ld meta segs found, %ld segs in header. Scenario #8",
                r->name(), r->id(), r->record(), found, stated);
  }
}

}  // namespace

STATUS CheckGraphicRecords(const BYTE* /*record*/, WORD /*signature*/, DWORD /*length*/,
                           RTActionContext* ctx) {
  const RTRecordNode* start = ctx->currentNode;
  if (start == nullptr) return NOERROR;
  GraphicRun run;
  Scan(start, &run);
  // Each faulty segment counts on its own (it has no message of its own).
  ctx->session->globals->resultCount += run.faultySegments;
  Reporter reporter(ctx, run);
  Verify(run, &reporter);
  // The walk resumes behind the run: a bracketed graphic is checked once.
  if (run.last != start && run.last->recordNumber > start->recordNumber)
    ctx->skipThrough = ctx->recordCounter + (run.last->recordNumber - start->recordNumber);
  return NOERROR;
}

}  // namespace qv
