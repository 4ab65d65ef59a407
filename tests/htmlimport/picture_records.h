// The graphics of a stored body as the picture tests look at them: each
// graphic record with its header's size, its image bytes, alt text, URL,
// HTML attributes and border, and counts of records and brackets.
#pragma once
#include <string>
#include <vector>

#include "records/layouts.h"
#include "records/signatures.h"
#include "support/host_records.h"

namespace qv::testing {

inline WORD Word(const HostBytes& b, size_t at) {
  return at + 2 <= b.size() ? static_cast<WORD>(b[at] | (b[at + 1] << 8)) : 0;
}

// One graphic of the item as its records show it.
struct Picture {
  bool grouped = false;       // a BEGIN bracketing the graphic stands before it
  WORD width = 0;             // the graphic record's destination size
  WORD height = 0;
  WORD headerWidth = 0;       // the image header's or bitmap header's size
  WORD headerHeight = 0;
  std::string bytes;          // the image segments' data
  std::string bitmap;         // an old bitmap's segments and tables
  std::string alt;            // the alternate text
  std::string url;            // a storage link's URL
  WORD loadType = 0;
  std::string attributes;     // the texts of its HTML-attributes record
  bool border = false;        // a border record in its group
};

inline std::vector<Picture> Pictures(const std::string& stored) {
  std::vector<Picture> out;
  const std::vector<HostRecord> records = StoredRecords(stored);
  for (size_t i = 0; i < records.size(); ++i) {
    const HostRecord& r = records[i];
    const HostBytes& b = r.bytes;
    if (r.signature == SIG_CD_GRAPHIC) {
      Picture p;
      p.grouped = i > 0 && (records[i - 1].signature & 0xFF) == SIG_CD_BEGIN &&
                  Word(records[i - 1].bytes, 4) == SIG_CD_GRAPHIC;
      p.width = Word(b, layout::CDGRAPHIC::kStoredDestSizeAt + layout::RECTSIZE::kStoredwidthAt);
      p.height = Word(b, layout::CDGRAPHIC::kStoredDestSizeAt + layout::RECTSIZE::kStoredheightAt);
      out.push_back(p);
      continue;
    }
    if (out.empty()) continue;
    Picture& p = out.back();
    switch (r.signature) {
      case SIG_CD_IMAGEHEADER:
        p.headerWidth = Word(b, layout::CDIMAGEHEADER::kStoredWidthAt);
        p.headerHeight = Word(b, layout::CDIMAGEHEADER::kStoredHeightAt);
        break;
      case SIG_CD_BITMAPHEADER:
        p.headerWidth = Word(b, layout::CDBITMAPHEADER::kStoredWidthAt);
        p.headerHeight = Word(b, layout::CDBITMAPHEADER::kStoredHeightAt);
        break;
      case SIG_CD_IMAGESEGMENT: {
        const size_t at = layout::CDIMAGESEGMENT::kStoredSize;
        const size_t n = Word(b, layout::CDIMAGESEGMENT::kStoredDataSizeAt);
        if (at + n <= b.size()) p.bytes.append(b.begin() + at, b.begin() + at + n);
        break;
      }
      case SIG_CD_BITMAPSEGMENT:
      case SIG_CD_COLORTABLE:
      case SIG_CD_PATTERNTABLE:
        // Signature and data; the length word and a closing pad byte,
        // which storing a record again may set otherwise, are left out.
        if (b.size() > 6) {
          size_t end = b.size();
          if (end % 2 == 0 && b[end - 1] == 0) --end;
          p.bitmap.append(b.begin(), b.begin() + 2);
          p.bitmap.append(b.begin() + 6, b.begin() + static_cast<long>(end));
        }
        break;
      case SIG_CD_ALTTEXT:
        p.alt.assign(b.begin() + layout::CDALTTEXT::kStoredSize, b.end());
        break;
      case SIG_CD_STORAGELINK:
        p.loadType = Word(b, layout::CDSTORAGELINK::kStoredLoadTypeAt);
        p.url.assign(b.begin() + layout::CDSTORAGELINK::kStoredSize,
                     b.begin() + layout::CDSTORAGELINK::kStoredSize +
                         Word(b, layout::CDSTORAGELINK::kStoredDataLengthAt));
        break;
      case SIG_CD_IDNAME:
        p.attributes.assign(b.begin() + layout::CDIDNAME::kStoredSize, b.end());
        break;
      case SIG_CD_BORDERINFO:
        p.border = true;
        break;
      default:
        break;
    }
  }
  return out;
}

inline int CountBrackets(const std::string& stored, WORD bracketed, WORD begin_or_end) {
  int n = 0;
  for (const HostRecord& r : StoredRecords(stored))
    n += (r.signature & 0xFF) == begin_or_end && Word(r.bytes, 4) == bracketed ? 1 : 0;
  return n;
}
inline int Count(const std::string& stored, WORD signature) {
  int n = 0;
  for (const HostRecord& r : StoredRecords(stored)) n += r.signature == signature ? 1 : 0;
  return n;
}

}  // namespace qv::testing
