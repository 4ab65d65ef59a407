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
#include "media/graphic_records.h"
#include "records/action_codes.h"
#include "records/actioncontext.h"
#include "records/rtitemstate.h"
#include "records/emitter.h"
#include "core/status_codes.h"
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
  RTRecordNode* start = nullptr;
  RTRecordNode* last = nullptr;
  RTRecordNode* graphic = nullptr;
  RTRecordNode* imageHeader = nullptr;
  bool severalImageHeaders = false;
  DWORD imageHeaderIndex = 0;
  DWORD firstImageHeaderIndex = 0;
  RTRecordNode* secondHeader = nullptr;
  bool severalSecondHeaders = false;
  RTRecordNode* firstImageSegment = nullptr;
  DWORD firstImageSegmentIndex = 0;
  DWORD imageSegments = 0;
  DWORD imageBytes = 0;
  bool gifStartSeen = false;
  DWORD gifStartSegments = 0;
  DWORD gifStartBytes = 0;
  RTRecordNode* gifStart = nullptr;
  bool pngStartSeen = false;
  DWORD pngStartSegments = 0;
  RTRecordNode* bitmapHeader = nullptr;
  bool severalBitmapHeaders = false;
  RTRecordNode* firstBitmapSegment = nullptr;
  DWORD bitmapSegments = 0;
  RTRecordNode* patternTable = nullptr;
  RTRecordNode* firstMetaSegment = nullptr;
  DWORD metaSegments = 0;
  DWORD metaBytes = 0;
  RTRecordNode* metaHeader = nullptr;
  bool severalMetaHeaders = false;
  RTRecordNode* begin = nullptr;
  RTRecordNode* end = nullptr;
  DWORD faultySegments = 0;
  bool storageLink = false;  // the picture is kept as an attachment
  // Repair mode: the graphic record the scan put in before a second image
  // run together with this one (the check then goes on from it).
  RTRecordNode* split = nullptr;
};

bool EndsRun(WORD signature) {
  return signature == SIG_CD_TEXT || signature == SIG_CD_PARAGRAPH ||
         signature == SIG_CD_PABREFERENCE;
}

void ScanImageSegment(RTRecordNode* n, DWORD index, GraphicRun* run) {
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
      run->gifStart = n;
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

// The record list as the repair changes it: nodes put in (owning their
// data, host form) and taken out (freed), the list's head and tail kept.
// A node that cannot be had fails the edit: the repair then stops.
class ListEditor {
 public:
  ListEditor(LSXLsiSession* session, RTRecordList* list) : session_(session), list_(list) {}

  // A copy of length bytes of record as a new node before the node before.
  RTRecordNode* InsertBefore(RTRecordNode* before, WORD signature, const void* record,
                             DWORD length) {
    if (failed_) return nullptr;
    RTRecordNode* node = InsertRecordNodeBefore(session_, list_, before, signature, length,
                                                length + (length & 1), 0);
    if (node == nullptr) {
      failed_ = true;
      return nullptr;
    }
    std::memcpy(node->data, record, length);
    return node;
  }
  RTRecordNode* InsertAfter(RTRecordNode* after, WORD signature, const void* record,
                            DWORD length) {
    if (failed_) return nullptr;
    RTRecordNode* node = InsertRecordNodeAfter(session_, list_, after, signature, length,
                                               length + (length & 1), 0);
    if (node == nullptr) {
      failed_ = true;
      return nullptr;
    }
    std::memcpy(node->data, record, length);
    return node;
  }
  // Takes node out of the list and frees it; the node that followed it.
  RTRecordNode* Remove(RTRecordNode* node) {
    RTRecordNode* next = node->next;
    if (node->prev != nullptr) node->prev->next = next;
    if (next != nullptr) next->prev = node->prev;
    if (list_->head == node) list_->head = next;
    if (list_->tail == node) list_->tail = node->prev;
    node->next = node->prev = nullptr;
    FreeRecordNode(session_, node);
    return next;
  }
  bool Failed() const { return failed_; }

 private:
  LSXLsiSession* session_;
  RTRecordList* list_;
  bool failed_ = false;
};

// Writes a field of a record in place, when the record holds it.
template <typename T>
void Put(RTRecordNode* node, DWORD at, T value) {
  if (node != nullptr && node->data != nullptr && node->length >= at + sizeof value)
    std::memcpy(node->data + at, &value, sizeof value);
}

namespace G = layout::CDGRAPHIC;
namespace R = layout::RECTSIZE;
namespace IH = layout::CDIMAGEHEADER;
namespace IH2 = layout::CDIMAGEHEADER2;
namespace BH = layout::CDBITMAPHEADER;
namespace WH = layout::CDWINMETAHEADER;
namespace IS = layout::CDIMAGESEGMENT;

constexpr WORD kImageTypeJpeg = 2;
constexpr DWORD kDefaultImageSide = 100;
// A synthesized GIF start is for a picture of at most this size.
constexpr DWORD kSynthesizedWidthLimit{1600};
constexpr DWORD kSynthesizedHeightLimit{2400};
constexpr DWORD kGifStartSize = 14;
// The next segment must be longer than this for a faulty GIF start to be
// replaced by a synthesized one.
constexpr DWORD kSynthesisNextLength = 18;
constexpr BYTE kGraphicVersionNew = 2;
constexpr BYTE kGraphicVersionBitmap = 1;
constexpr DWORD kEmptyTextFont = 0x0A000001;  // face 1, size 10, plain, colour 0
constexpr WORD kBitmapBitsPerPixel = 8;
constexpr WORD kBitmapColours = 256;
constexpr WORD kBitmapPatterns = 64;

// The picture kinds that begin a segment's data.
enum class Start { kNone, kGif, kPng, kJpeg };
Start StartOf(const BYTE* data, DWORD size) {
  if (Begins(data, size, 0, "GIF8")) return Start::kGif;
  if (Begins(data, size, 1, "PNG")) return Start::kPng;
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) return Start::kJpeg;
  return Start::kNone;
}

WORD TypeOf(Start start) {
  return start == Start::kGif ? kImageTypeGif : start == Start::kPng ? kImageTypePng : kImageTypeJpeg;
}

// The width and height a segment's picture states (only inside its data).
bool StartSize(RTRecordNode* segment, Start start, WORD* width, WORD* height) {
  DWORD size = 0;
  const BYTE* data = SegmentData(segment, &size);
  return ReadPictureSize(data, size, TypeOf(start), width, height);
}

// New records of the repair, in host form.
layout_host::CDIMAGEHEADER NewImageHeader(WORD type, WORD width, WORD height, DWORD bytes,
                                          DWORD segments) {
  layout_host::CDIMAGEHEADER h{};
  h.Header.Signature = SIG_CD_IMAGEHEADER;
  h.Header.Length = sizeof h;
  h.ImageType = type;
  h.Width = width;
  h.Height = height;
  h.ImageDataSize = bytes;
  h.SegCount = segments;
  return h;
}
layout_host::CDIMAGEHEADER2 NewSecondHeader(DWORD bytes, DWORD segments) {
  layout_host::CDIMAGEHEADER2 h{};
  h.Header.Signature = static_cast<BYTE>(SIG_CD_IMAGEHEADER2);
  h.Header.Length = sizeof h;
  h.ImageType = kSecondHeaderPng;
  h.ImageDataSize = bytes;
  h.SegCount = segments;
  return h;
}
layout_host::CDGRAPHIC NewGraphic(BYTE version) {
  layout_host::CDGRAPHIC g{};
  g.Header.Signature = SIG_CD_GRAPHIC;
  g.Header.Length = sizeof g;
  g.Version = version;
  return g;
}
layout_host::CDTEXT NewEmptyText() {
  layout_host::CDTEXT t{};
  t.Header.Signature = SIG_CD_TEXT;
  t.Header.Length = sizeof t;
  t.FontID = kEmptyTextFont;
  return t;
}

// A synthesized GIF start: the logical screen of a width x height picture
// with a global colour table of 256 entries.
void MakeGifStart(WORD width, WORD height, BYTE* record) {
  layout_host::CDIMAGESEGMENT head{};
  head.Header.Signature = SIG_CD_IMAGESEGMENT;
  head.Header.Length = IS::kSize + kGifStartSize;
  head.DataSize = kGifStartSize;
  head.SegSize = kGifStartSize;
  std::memcpy(record, &head, IS::kSize);
  const BYTE screen[kGifStartSize] = {'G', 'I', 'F', '8', '9', 'a',
                                      static_cast<BYTE>(width & 0xFF), static_cast<BYTE>(width >> 8),
                                      static_cast<BYTE>(height & 0xFF), static_cast<BYTE>(height >> 8),
                                      0xE7, 0, 0, 0};
  std::memcpy(record + IS::kSize, screen, kGifStartSize);
}

// A width and height limited to 1600 x 2400, keeping their proportion as
// the integer steps of the old values give it.
void LimitSynthesizedSize(DWORD* width, DWORD* height) {
  const DWORD old_width = *width, old_height = *height;
  if (old_width == 0 || old_height == 0) return;
  if (*width > kSynthesizedWidthLimit) {
    *width = kSynthesizedWidthLimit;
    *height = (old_height * 100 / old_width) * kSynthesizedWidthLimit / 100;
  }
  if (*height > kSynthesizedHeightLimit) {
    *height = kSynthesizedHeightLimit;
    *width = (old_width * 100 / old_height) * kSynthesizedHeightLimit / 100;
  }
}

// The repair's own work in the scan: faulty image segments taken out (a
// GIF start synthesized in place of a faulty first one), and a second
// image or bitmap run together with this graphic's split off as a graphic
// of its own. Null in check mode.
struct ScanRepair {
  ListEditor* editor = nullptr;
  DWORD faultyRemoved = 0;
};

// The run of consecutive image segments from first up to the next that
// starts a picture: their number and data bytes.
void CountImageRun(RTRecordNode* first, DWORD* segments, DWORD* bytes) {
  *segments = 0;
  *bytes = 0;
  for (RTRecordNode* n = first; n != nullptr && n->signature == SIG_CD_IMAGESEGMENT; n = n->next) {
    DWORD size = 0;
    const BYTE* data = SegmentData(n, &size);
    if (data == nullptr) continue;
    if (n != first && StartOf(data, size) != Start::kNone && StartOf(data, size) != Start::kJpeg)
      break;
    ++*segments;
    *bytes += size;
  }
}

// Puts an empty text record and a new graphic (a copy of the run's, or a
// new one of version) before node: the start of a graphic split off.
RTRecordNode* SplitBefore(RTRecordNode* node, const GraphicRun& run, BYTE version,
                          ListEditor* editor) {
  const layout_host::CDTEXT text = NewEmptyText();
  editor->InsertBefore(node, SIG_CD_TEXT, &text, sizeof text);
  if (run.graphic != nullptr && version == kGraphicVersionNew)
    return editor->InsertBefore(node, SIG_CD_GRAPHIC, run.graphic->data, run.graphic->length);
  const layout_host::CDGRAPHIC graphic = NewGraphic(version);
  return editor->InsertBefore(node, SIG_CD_GRAPHIC, &graphic, sizeof graphic);
}

// A faulty image segment in repair mode: taken out, or replaced by a
// synthesized GIF start when it follows a GIF image header directly and the
// next segment is no GIF start. The node the scan goes on with.
RTRecordNode* RepairFaultySegment(RTRecordNode* n, ScanRepair* repair) {
  ++repair->faultyRemoved;
  RTRecordNode* next = n->next;
  RTRecordNode* header = n->prev;
  if (header != nullptr && header->signature == SIG_CD_IMAGEHEADER &&
      ImageHeaderView(header).image_type() == kImageTypeGif && next != nullptr &&
      next->signature == SIG_CD_IMAGESEGMENT && next->length > kSynthesisNextLength) {
    DWORD size = 0;
    const BYTE* data = SegmentData(next, &size);
    if (!Begins(data, size, 0, "GIF8")) {
      const ImageHeaderView view(header);
      DWORD width = view.width(), height = view.height();
      LimitSynthesizedSize(&width, &height);
      Put<WORD>(header, IH::kWidthAt, static_cast<WORD>(width));
      Put<WORD>(header, IH::kHeightAt, static_cast<WORD>(height));
      BYTE record[IS::kSize + kGifStartSize];
      MakeGifStart(static_cast<WORD>(width), static_cast<WORD>(height), record);
      RTRecordNode* made = repair->editor->InsertBefore(n, SIG_CD_IMAGESEGMENT, record, sizeof record);
      repair->editor->Remove(n);
      return made;
    }
  }
  repair->editor->Remove(n);
  return next;
}

// Collects the run from start (see GraphicRun). In repair mode faulty
// image segments are taken out and a second picture run together with the
// first is split off (the run then ends before it).
void Scan(RTRecordNode* start, GraphicRun* run, ScanRepair* repair = nullptr) {
  run->start = start;
  run->last = start;
  DWORD index = 0;
  for (RTRecordNode* n = start; n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    if (EndsRun(sig)) break;
    if (sig == SIG_CD_GRAPHIC) {
      if (run->graphic != nullptr) break;
      run->graphic = n;
    }
    if (repair != nullptr && sig == SIG_CD_IMAGESEGMENT) {
      DWORD size = 0;
      const BYTE* data = SegmentData(n, &size);
      if (data == nullptr) {
        n = RepairFaultySegment(n, repair);
        if (n == nullptr || repair->editor->Failed()) break;
        if (n->signature != SIG_CD_IMAGESEGMENT || SegmentData(n, &size) == nullptr) {
          n = n->prev;  // the loop goes on with the node that followed
          if (n == nullptr) break;
          continue;
        }
        data = SegmentData(n, &size);
      }
      const Start kind = StartOf(data, size);
      if (run->firstImageSegment != nullptr && (kind == Start::kGif || kind == Start::kPng)) {
        // A second picture: a graphic of its own before it.
        DWORD segments = 0, bytes = 0;
        CountImageRun(n, &segments, &bytes);
        WORD width = 0, height = 0;
        StartSize(n, kind, &width, &height);
        run->split = SplitBefore(n, *run, kGraphicVersionNew, repair->editor);
        if (kind == Start::kGif) {
          const layout_host::CDIMAGEHEADER h = NewImageHeader(kImageTypeGif, width, height, bytes, segments);
          repair->editor->InsertBefore(n, SIG_CD_IMAGEHEADER, &h, sizeof h);
        } else {
          const layout_host::CDIMAGEHEADER h = NewImageHeader(kImageTypePng, width, height, 0, 0);
          repair->editor->InsertBefore(n, SIG_CD_IMAGEHEADER, &h, sizeof h);
          const layout_host::CDIMAGEHEADER2 h2 = NewSecondHeader(bytes, segments);
          repair->editor->InsertBefore(n, SIG_CD_IMAGEHEADER2, &h2, sizeof h2);
        }
        break;
      }
    }
    if (repair != nullptr && sig == SIG_CD_BITMAPHEADER &&
        (run->imageHeader != nullptr || run->bitmapHeader != nullptr || run->secondHeader != nullptr)) {
      run->split = SplitBefore(n, *run, kGraphicVersionBitmap, repair->editor);
      break;
    }
    run->last = n;
    ++index;
    switch (sig) {
      case SIG_CD_IMAGEHEADER:
        run->severalImageHeaders = run->imageHeader != nullptr;
        run->imageHeader = n;
        run->imageHeaderIndex = index;
        if (run->firstImageHeaderIndex == 0) run->firstImageHeaderIndex = index;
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
      case SIG_CD_STORAGELINK:
        run->storageLink = true;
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
  DWORD level() const { return level_; }

  // The repair's counting: every defect, or only this run's first.
  void Count() {
    ++ctx_->session->globals->resultCount;
    counted_ = true;
  }
  void CountOnce() {
    if (!counted_) Count();
  }

  // A repair message: logged and raised from level log_from on (raised
  // only from level 3), and listed when asked.
  static constexpr DWORD kNever = ~DWORD{0};
  void Say(DWORD log_from, bool list, const char* format, ...) __attribute__((format(printf, 4, 5))) {
    char message[kMessageSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (level_ >= log_from) TaskLogMessage("%s", 0, message);
    if (level_ >= log_from && level_ >= kLevelRaise) RaiseErrorText(message);
    if (list) List(message);
  }

  // The texts of the unfixable messages: the faulty-image text and the
  // tagged id with the starting record's number.
  const char* faulty() {
    std::snprintf(faulty_, sizeof faulty_, "%s: Defect detected! Faulty image.", name());
    return faulty_;
  }
  const char* tagged() {
    std::snprintf(tagged_, sizeof tagged_, "[UNID %.32s, Rec# %ld]", id_, record_);
    return tagged_;
  }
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
  char faulty_[kMessageSize] = {};
  char tagged_[kIdTextSize + 32] = {};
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

// ---- Repair mode ----------------------------------------------------------

constexpr STATUS kDefectStatus = 546;  // a defect was handled: the check ends normally
constexpr STATUS kUnfixable = kGraphicUnfixable;

// Which records a shortened emission of the run leaves out.
enum class LeaveOut { kNothing, kBeforeLastGifStart, kImageAndMetafile };

class Repairer {
 public:
  Repairer(RTActionContext* ctx, GraphicRun* run, Reporter* r, ListEditor* editor)
      : ctx_(ctx), run_(*run), r_(*r), editor_(*editor) {
    if (run_.graphic != nullptr) {
      const GraphicView graphic(run_.graphic);
      if (graphic.dest_size().width() != 0) width_ = graphic.dest_size().width();
      if (graphic.dest_size().height() != 0) height_ = graphic.dest_size().height();
    }
  }

  // The repair steps in order; the end step's status.
  STATUS Run() {
    STATUS status = Steps();
    if (editor_.Failed()) return kStatusOutOfMemory;
    if (!positioned_) {
      const STATUS emitted = EmitRun(LeaveOut::kNothing);
      if (emitted != NOERROR) return emitted;
      SkipRun();
    }
    return status == kDefectStatus ? NOERROR : status;
  }

 private:
  STATUS Steps() {
    STATUS status = NoGraphic();
    if (status != NOERROR || positioned_) return status;
    if (run_.imageHeader == nullptr && run_.metaHeader == nullptr && run_.bitmapHeader == nullptr &&
        run_.imageSegments == 0 && run_.metaSegments == 0 && run_.bitmapSegments == 0 &&
        !run_.storageLink) {
      // An empty graphic: it goes, with what brackets it.
      r_.Count();
      SkipRun();
      return NOERROR;
    }
    if (run_.imageHeader == nullptr && run_.imageSegments > 0) {
      status = MissingImageHeader();
      if (status != NOERROR) return status;
    } else if (run_.imageHeader != nullptr && run_.firstImageSegment != nullptr &&
               run_.firstImageSegmentIndex < run_.firstImageHeaderIndex) {
      return LateImageHeader();
    } else if (run_.imageHeader != nullptr && run_.firstImageSegment != nullptr) {
      AgreeImageType();
      if (editor_.Failed()) return NOERROR;
    }
    if (run_.severalImageHeaders) {
      r_.Count();
      if (r_.level() == kLevelStopAtFirst) return kDefectStatus;
    }
    if (run_.severalSecondHeaders) {
      r_.Count();
      return kDefectStatus;
    }
    Metafile();
    if (run_.imageHeader != nullptr && run_.secondHeader == nullptr) {
      status = ImageCounts();
      if (status != kDefectStatus) return status;
    }
    status = Bitmap();
    if (status != NOERROR) return status;
    return MetafileCounts();
  }

  // No graphic record in the run (a BEGIN that brackets none): unfixable
  // without picture headers; otherwise a new graphic record after it.
  STATUS NoGraphic() {
    if (run_.graphic != nullptr) return NOERROR;
    r_.Count();
    if (run_.begin == nullptr ||
        (run_.imageHeader == nullptr && run_.metaHeader == nullptr && run_.bitmapHeader == nullptr)) {
      r_.Say(0, true, "%s No headers or segments. Scenario #17 - Unfixable %s", r_.faulty(),
             r_.tagged());
      return kUnfixable;
    }
    const layout_host::CDGRAPHIC graphic = NewGraphic(kGraphicVersionNew);
    run_.graphic = editor_.InsertAfter(run_.start, SIG_CD_GRAPHIC, &graphic, sizeof graphic);
    if (run_.last == run_.start) run_.last = run_.graphic;
    return NOERROR;
  }

  // Image segments without an image header: the first that starts a GIF,
  // PNG or JPEG picture gets one; segments before it are dropped when the
  // graphic holds a bitmap; otherwise the picture cannot be told.
  STATUS MissingImageHeader() {
    for (RTRecordNode* n = run_.firstImageSegment; n != nullptr && n != run_.last->next;) {
      if (n->signature != SIG_CD_IMAGESEGMENT) {
        n = n->next;
        continue;
      }
      DWORD size = 0;
      const BYTE* data = SegmentData(n, &size);
      const Start kind = StartOf(data, size);
      if (kind != Start::kNone) {
        WORD width = 0, height = 0;
        StartSize(n, kind, &width, &height);
        r_.Count();
        if (kind == Start::kPng) {
          const layout_host::CDIMAGEHEADER h = NewImageHeader(kImageTypePng, width, height, 0, 0);
          run_.imageHeader = editor_.InsertBefore(n, SIG_CD_IMAGEHEADER, &h, sizeof h);
          const layout_host::CDIMAGEHEADER2 h2 = NewSecondHeader(run_.imageBytes, run_.imageSegments);
          run_.secondHeader = editor_.InsertBefore(n, SIG_CD_IMAGEHEADER2, &h2, sizeof h2);
        } else {
          const layout_host::CDIMAGEHEADER h =
              NewImageHeader(TypeOf(kind), width, height, run_.imageBytes, run_.imageSegments);
          run_.imageHeader = editor_.InsertBefore(n, SIG_CD_IMAGEHEADER, &h, sizeof h);
        }
        run_.firstImageSegment = n;
        return NOERROR;
      }
      if (run_.bitmapSegments == 0 || data == nullptr) break;
      // Not a picture's start, and a bitmap follows: the segment goes.
      --run_.imageSegments;
      run_.imageBytes -= size;
      if (run_.last == n) run_.last = n->prev;
      n = editor_.Remove(n);
      run_.firstImageSegment = n;
    }
    r_.Say(0, true, "%s Missing image header. Scenario #4 - Unfixable %s", r_.faulty(), r_.tagged());
    return kDefectStatus;
  }

  // The image header after the first image segment: a GIF gets a header
  // of its own before its segments (the late header goes); anything else
  // cannot be told.
  STATUS LateImageHeader() {
    r_.Count();
    DWORD size = 0;
    const BYTE* data = SegmentData(run_.firstImageSegment, &size);
    const bool gif = StartOf(data, size) == Start::kGif;
    r_.Say(0, !gif, "%s Missing image header. Scenario #21 %s)", r_.faulty(), r_.tagged());
    if (!gif) return kUnfixable;
    // (Another GIF start in the run was split off by the scan: the
    // segments found are this picture's.)
    WORD width = 0, height = 0;
    StartSize(run_.firstImageSegment, Start::kGif, &width, &height);
    const layout_host::CDIMAGEHEADER h =
        NewImageHeader(kImageTypeGif, width, height, run_.imageBytes, run_.imageSegments);
    editor_.InsertBefore(run_.firstImageSegment, SIG_CD_IMAGEHEADER, &h, sizeof h);
    if (run_.last == run_.imageHeader) run_.last = run_.imageHeader->prev;
    editor_.Remove(run_.imageHeader);
    run_.imageHeader = nullptr;
    return kDefectStatus;
  }

  // The image header's type (and a GIF's size) made to agree with the
  // first segment's picture; a PNG gets its second header; a GIF header
  // over segments without a GIF start gets a synthesized one.
  void AgreeImageType() {
    RTRecordNode* header = run_.imageHeader;
    const ImageHeaderView view(header);
    DWORD size = 0;
    const BYTE* data = SegmentData(run_.firstImageSegment, &size);
    switch (StartOf(data, size)) {
      case Start::kGif: {
        WORD width = view.width(), height = view.height();
        StartSize(run_.firstImageSegment, Start::kGif, &width, &height);
        if (view.image_type() != kImageTypeGif || width != view.width() || height != view.height()) {
          Put<WORD>(header, IH::kImageTypeAt, kImageTypeGif);
          Put<WORD>(header, IH::kWidthAt, width);
          Put<WORD>(header, IH::kHeightAt, height);
          r_.Count();
        }
        return;
      }
      case Start::kJpeg:
        if (view.image_type() != kImageTypeJpeg) {
          Put<WORD>(header, IH::kImageTypeAt, kImageTypeJpeg);
          r_.Count();
        }
        return;
      case Start::kPng:
        if (view.image_type() != kImageTypePng) {
          Put<WORD>(header, IH::kImageTypeAt, kImageTypePng);
          r_.Count();
        }
        if (run_.secondHeader == nullptr) {
          const layout_host::CDIMAGEHEADER2 h2 = NewSecondHeader(run_.imageBytes, run_.imageSegments);
          run_.secondHeader = editor_.InsertAfter(header, SIG_CD_IMAGEHEADER2, &h2, sizeof h2);
          if (run_.last == header) run_.last = run_.secondHeader;
          Put<WORD>(header, IH::kWidthAt, 0);
          Put<WORD>(header, IH::kHeightAt, 0);
          Put<DWORD>(header, IH::kImageDataSizeAt, 0);
          Put<DWORD>(header, IH::kSegCountAt, 0);
          r_.CountOnce();
        }
        return;
      case Start::kNone:
        break;
    }
    if (view.image_type() != kImageTypeGif) return;
    DWORD width = width_, height = height_;
    LimitSynthesizedSize(&width, &height);
    BYTE record[IS::kSize + kGifStartSize];
    MakeGifStart(static_cast<WORD>(width), static_cast<WORD>(height), record);
    RTRecordNode* made =
        editor_.InsertBefore(run_.firstImageSegment, SIG_CD_IMAGESEGMENT, record, sizeof record);
    if (made == nullptr) return;
    Put<WORD>(header, IH::kWidthAt, static_cast<WORD>(width));
    Put<WORD>(header, IH::kHeightAt, static_cast<WORD>(height));
    Put<DWORD>(header, IH::kSegCountAt, view.seg_count() + 1);
    Put<DWORD>(header, IH::kImageDataSizeAt, view.image_data_size() + kGifStartSize);
    run_.firstImageSegment = made;
    ++run_.imageSegments;
    run_.imageBytes += kGifStartSize;
    r_.Count();
  }

  // Metafile segments that do not begin a metafile go, and so does a
  // metafile too much of which is missing.
  void Metafile() {
    if (run_.metaHeader != nullptr && run_.metaSegments == 0) {
      DropMetaHeader();
      return;
    }
    if (run_.firstMetaSegment == nullptr) return;
    unsigned values[4];
    if (!MetafileHeaderSound(run_.firstMetaSegment, values)) {
      r_.CountOnce();
      if (r_.level() >= kLevelMessages)
        r_.Say(0, true,
               "%s: %s Faulty leading win meta seg at record #%ld [vals %02x %02x %02x %02x]. Likely unfixable (scenario #33).",
               r_.name(), r_.id(), r_.record(), values[0], values[1], values[2], values[3]);
      RTRecordNode* n = run_.firstMetaSegment;
      while (n != nullptr && run_.metaSegments > 0 && !MetafileHeaderSound(n, values)) {
        if (n->signature != SIG_CD_WINMETASEG) {
          n = n->next;
          continue;
        }
        DWORD size = 0;
        if (SegmentData(n, &size) != nullptr) {
          --run_.metaSegments;
          run_.metaBytes -= size;
        }
        if (run_.last == n) run_.last = n->prev;
        n = editor_.Remove(n);
      }
      run_.firstMetaSegment = run_.metaSegments > 0 ? n : nullptr;
      if (run_.firstMetaSegment == nullptr) {
        if (run_.metaHeader != nullptr) {
          r_.Say(0, false,
                 "%s: Defect detected! %s Win meta header with no valid segments at record #%ld. Possibly unfixable (scenario #1a)",
                 r_.name(), r_.id(), static_cast<long>(run_.metaHeader->recordNumber));
          DropMetaHeader();
        }
        return;
      }
    }
    if (run_.metaHeader == nullptr) return;
    const WinMetaHeaderView header(run_.metaHeader);
    const DWORD stated = header.seg_count();
    const DWORD found = run_.metaSegments;
    const DWORD size = header.metafile_size();
    const bool too_few = (stated > found + 4) || (stated != 0 && found * 10 / stated < 7) ||
                         (run_.metaBytes < size && run_.metaBytes * 10 / size < 7);
    if (!too_few) return;
    r_.CountOnce();
    for (RTRecordNode* n = run_.firstMetaSegment; n != nullptr && n->signature == SIG_CD_WINMETASEG;) {
      if (run_.last == n) run_.last = n->prev;
      n = editor_.Remove(n);
    }
    DropMetaHeader();
    run_.firstMetaSegment = nullptr;
    run_.metaSegments = 0;
    run_.metaBytes = 0;
  }

  void DropMetaHeader() {
    r_.CountOnce();
    if (run_.last == run_.metaHeader) run_.last = run_.metaHeader->prev;
    editor_.Remove(run_.metaHeader);
    run_.metaHeader = nullptr;
  }

  void ZeroGraphicSize() {
    Put<WORD>(run_.graphic, G::kDestSizeAt + R::kwidthAt, 0);
    Put<WORD>(run_.graphic, G::kDestSizeAt + R::kheightAt, 0);
    Put<WORD>(run_.graphic, G::kfResizeAt, 0);
  }

  long GraphicNumber() const {
    return run_.graphic != nullptr ? static_cast<long>(run_.graphic->recordNumber) : 0;
  }

  // The image header's counts against the segments found. NOERROR when
  // the check ends here normally; 546 when it goes on.
  STATUS ImageCounts() {
    RTRecordNode* header = run_.imageHeader;
    const ImageHeaderView view(header);
    const DWORD stated = view.seg_count();
    const DWORD found = run_.imageSegments;
    const bool several_starts = run_.gifStartSeen && run_.gifStartSegments != found;
    if (stated != found || several_starts) {
      r_.Count();
      bool reset = true;
      const char* scenario = nullptr;
      if (several_starts) {
        ZeroGraphicSize();
        if (stated == run_.gifStartSegments) {
          Put<DWORD>(header, IH::kImageDataSizeAt, run_.gifStartBytes);
          const STATUS emitted = EmitRun(LeaveOut::kBeforeLastGifStart);
          if (emitted != NOERROR) return emitted;
          SkipRun();
          if (run_.graphic != nullptr)
            r_.Say(0, false, "%s: %s Skipped extraneous image segments at record #%ld. Attempted fix (scenario #3a)",
                   r_.name(), r_.id(), GraphicNumber());
          else
            r_.Say(0, false, "%s: %s Skipped extraneous image segments. Attempted fix (scenario #3a)",
                   r_.name(), r_.id());
          return NOERROR;
        }
      }
      if (found < stated && found == 0) {
        const bool others = run_.bitmapSegments > 0 || run_.metaSegments > 0;
        if (!others) {
          r_.Say(0, true,
                 "%s: Defect detected! %s Image header with no image segments at record #%ld. Possibly unfixable (scenario #1a)",
                 r_.name(), r_.id(), r_.record());
          return kUnfixable;
        }
        if (view.width() != 0) width_ = view.width();
        if (view.height() != 0) height_ = view.height();
        if (run_.last == header) run_.last = header->prev;
        editor_.Remove(header);
        run_.imageHeader = nullptr;
        return kDefectStatus;
      }
      if (found < stated) {
        if (run_.bitmapHeader != nullptr &&
            BitmapHeaderView(run_.bitmapHeader).segment_count() == run_.bitmapSegments) {
          ZeroGraphicSize();
          const STATUS emitted = EmitRun(LeaveOut::kImageAndMetafile);
          if (emitted != NOERROR) return emitted;
          SkipRun();
          if (run_.graphic != nullptr)
            r_.Say(0, false, "%s: %s Skipped extraneous image and meta segments at record #%ld. Fixed (scenario #18a)",
                   r_.name(), r_.id(), GraphicNumber());
          else
            r_.Say(0, false, "%s: %s Skipped extraneous image and meta segments. Fixed (scenario #18a)",
                   r_.name(), r_.id());
          return NOERROR;
        }
        scenario = "Attempted partial fix for Scenario #1";
      } else if (found > stated) {
        scenario = "Fixed (scenario #2)";
      } else {
        reset = false;
      }
      if (reset) {
        Put<DWORD>(header, IH::kSegCountAt, found);
        Put<DWORD>(header, IH::kImageDataSizeAt, run_.imageBytes);
        r_.Say(1, false, "%s: %s Reset byte count in image header at record #%ld. %s", r_.name(),
               r_.id(), r_.record(), scenario);
      }
    }
    if (view.image_data_size() != run_.imageBytes) {
      r_.Count();
      Put<DWORD>(header, IH::kImageDataSizeAt, run_.imageBytes);
      ZeroGraphicSize();
      r_.Say(1, false, "%s: %s Reset byte count in image header at record #%ld. Attempted fix for Scenario #6",
             r_.name(), r_.id(), r_.record());
      return NOERROR;
    }
    return kDefectStatus;
  }

  // Bitmap segments against their header (a missing one put in).
  STATUS Bitmap() {
    if (run_.bitmapHeader == nullptr) {
      if (run_.firstBitmapSegment == nullptr || run_.firstBitmapSegment->prev == nullptr)
        return NOERROR;
      layout_host::CDBITMAPHEADER h{};
      h.Header.Signature = SIG_CD_BITMAPHEADER;
      h.Header.Length = sizeof h;
      h.Dest.width = h.Width = static_cast<WORD>(width_);
      h.Dest.height = h.Height = static_cast<WORD>(height_);
      h.BitsPerPixel = kBitmapBitsPerPixel;
      h.SamplesPerPixel = 1;
      h.BitsPerSample = kBitmapBitsPerPixel;
      h.SegmentCount = static_cast<WORD>(run_.bitmapSegments);
      h.ColorCount = kBitmapColours;
      h.PatternCount = run_.patternTable != nullptr ? kBitmapPatterns : 0;
      editor_.InsertBefore(run_.firstBitmapSegment, SIG_CD_BITMAPHEADER, &h, sizeof h);
      if (run_.metaHeader != nullptr && run_.metaSegments == 0) DropMetaHeader();
      r_.Count();
      return kDefectStatus;
    }
    RTRecordNode* header = run_.bitmapHeader;
    const BitmapHeaderView view(header);
    const DWORD stated = view.segment_count();
    const DWORD found = run_.bitmapSegments;
    // A sound bitmap stays as stored: a zero destination size is how a
    // bitmap shown at its own size is kept.
    if (stated == found) return NOERROR;
    r_.Count();
    if (stated != 0 && found != 0 && found >= (stated + 1) / 2) {
      // The bitmap is mended: its count set, and a zero destination size
      // (its own and the graphic's) given the bitmap's.
      Put<WORD>(header, BH::kSegmentCountAt, static_cast<WORD>(found));
      if (view.dest().width() == 0) Put<WORD>(header, BH::kDestAt + R::kwidthAt, view.width());
      if (view.dest().height() == 0) Put<WORD>(header, BH::kDestAt + R::kheightAt, view.height());
      if (run_.graphic != nullptr) {
        const GraphicView graphic(run_.graphic);
        if (graphic.dest_size().width() == 0 || graphic.dest_size().height() == 0) {
          if (graphic.dest_size().width() == 0)
            Put<WORD>(run_.graphic, G::kDestSizeAt + R::kwidthAt, view.width());
          if (graphic.dest_size().height() == 0)
            Put<WORD>(run_.graphic, G::kDestSizeAt + R::kheightAt, view.height());
          Put<WORD>(run_.graphic, G::kfResizeAt, 1);
        }
      }
      r_.Say(0, false, "%s: %s Reset seg count in bitmap header at record #%ld. Attempted fix for Scenario #16",
             r_.name(), r_.id(), r_.record());
    } else if (r_.level() >= kLevelMessages) {
      if (found < stated) {
        r_.Say(Reporter::kNever, true,
               "%s: Defect detected! %s Too few bitmap segments at record #%ld. Presumed unfixable (scenario #12)",
               r_.name(), r_.id(), r_.record());
        return kUnfixable;
      }
      r_.Say(0, true, "%s: %s Too many bitmap segments at record #%ld. Left untouched Scenario #13",
             r_.name(), r_.id(), r_.record());
    }
    return kDefectStatus;
  }

  // The metafile header's segment count against the segments found.
  STATUS MetafileCounts() {
    if (run_.metaHeader == nullptr) return kDefectStatus;
    RTRecordNode* header = run_.metaHeader;
    const DWORD stated = WinMetaHeaderView(header).seg_count();
    const DWORD found = run_.metaSegments;
    if (stated == found) return kDefectStatus;
    r_.Count();
    if (found >= stated) {
      r_.Say(0, false, "%s: Defect detected! %s Reset byte count plus bytes in win meta header at record #%ld. Attempted fix for Scenario #8",
             r_.name(), r_.id(), r_.record());
      ZeroGraphicSize();
      Put<WORD>(header, WH::kSegCountAt, static_cast<WORD>(found));
      Put<DWORD>(header, WH::kMetafileSizeAt, run_.metaBytes);
    } else if (run_.bitmapHeader == nullptr ||
               BitmapHeaderView(run_.bitmapHeader).segment_count() != run_.bitmapSegments) {
      Put<WORD>(header, WH::kSegCountAt, static_cast<WORD>(found));
      r_.Say(0, true, "%s: Defect detected! %s Too few win meta segments at record #%ld. Scenario #7",
             r_.name(), r_.id(), r_.record());
    } else {
      ZeroGraphicSize();
      const STATUS emitted = EmitRun(LeaveOut::kImageAndMetafile);
      if (emitted != NOERROR) return emitted;
      SkipRun();
      if (run_.graphic != nullptr)
        r_.Say(0, false, "%s: Defect detected! %s Skipped extraneous win meta segments at record #%ld. Fixed (scenario #18b)",
               r_.name(), r_.id(), GraphicNumber());
    }
    return kDefectStatus;
  }

  // In copy mode the run's records from the current one through its last,
  // less those left out, go to the output.
  STATUS EmitRun(LeaveOut leave) {
    if (!ctx_->rebuild) return NOERROR;
    bool before_last_start = leave == LeaveOut::kBeforeLastGifStart && run_.gifStart != nullptr;
    for (RTRecordNode* n = run_.start; n != nullptr; n = n->next) {
      if (n == run_.gifStart) before_last_start = false;
      const WORD sig = n->signature;
      bool keep = true;
      if (before_last_start && sig == SIG_CD_IMAGESEGMENT) keep = false;
      if (leave == LeaveOut::kImageAndMetafile &&
          (sig == SIG_CD_IMAGESEGMENT || sig == SIG_CD_IMAGEHEADER || sig == SIG_CD_IMAGEHEADER2 ||
           sig == SIG_CD_WINMETASEG || sig == SIG_CD_WINMETAHEADER))
        keep = false;
      if (keep) {
        const STATUS status = EmitRecord(n->data, sig, n->length, &ctx_->emit);
        if (status != NOERROR) return status;
      }
      if (n == run_.last) break;
    }
    return NOERROR;
  }

  // The walk resumes behind the run's last record: the records from the
  // current one through it are not walked again.
  void SkipRun() {
    DWORD count = 0;
    const RTRecordNode* n = run_.start;
    for (; n != nullptr; n = n->next) {
      ++count;
      if (n == run_.last) break;
    }
    if (n == nullptr) count = 1;  // (the last node always follows the start)
    ctx_->skipThrough = ctx_->recordCounter + count - 1;
    positioned_ = true;
  }

  RTActionContext* ctx_;
  GraphicRun& run_;
  Reporter& r_;
  ListEditor& editor_;
  DWORD width_ = kDefaultImageSide;
  DWORD height_ = kDefaultImageSide;
  bool positioned_ = false;
};

STATUS Repair(RTRecordNode* start, RTActionContext* ctx) {
  const VexilRTItem* item = ctx->chunk != nullptr ? ctx->chunk->item : nullptr;
  RTRecordList* list = item != nullptr && item->state != nullptr ? item->state->loadedRecords : nullptr;
  if (list == nullptr) return NOERROR;
  ListEditor editor(ctx->session, list);
  ScanRepair scan;
  scan.editor = &editor;
  GraphicRun run;
  Scan(start, &run, &scan);
  if (editor.Failed()) return kStatusOutOfMemory;
  ctx->session->globals->resultCount += scan.faultyRemoved;
  Reporter reporter(ctx, run);
  Repairer repairer(ctx, &run, &reporter, &editor);
  // The check goes on from a graphic split off when the walk reaches it.
  return repairer.Run();
}

}  // namespace

STATUS CheckGraphicRecords(const BYTE* /*record*/, WORD /*signature*/, DWORD /*length*/,
                           RTActionContext* ctx) {
  RTRecordNode* start = ctx->currentNode;
  if (start == nullptr) return NOERROR;
  if (ctx->actionCode == kActionRepairGraphics) return Repair(start, ctx);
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
