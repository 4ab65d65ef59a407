// Output-cursor writers of the render-options record. Every write is checked
// against the room left in its buffer; see xmlprops.h.
#include "session/xmlprops.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/status_codes.h"

namespace qv {
namespace {

// One output area of the record: where its buffer starts, how large it is and
// the cursor field that points into it.
struct OutputArea {
  char* start = nullptr;
  DWORD size = 0;
  char** cursor = nullptr;
};

bool SelectArea(XMLProperties* props, int cursor, OutputArea* area) {
  if (props == nullptr) return false;
  switch (cursor) {
    case kSideCursor1:
      *area = {props->side_buffer1, kSideOutputSize, &props->side_cursor1};
      break;
    case kSideCursor2:
      *area = {props->side_buffer2, kSideOutputSize, &props->side_cursor2};
      break;
    case kMainCursor:
      *area = {props->output_buffer, props->output_capacity, &props->output_cursor};
      break;
    default:
      return false;
  }
  return true;
}

// The cursor position as an offset into the area; false when the cursor lies
// outside its buffer. A null cursor is the buffer start.
bool CursorOffset(const OutputArea& area, DWORD* offset) {
  if (area.start == nullptr || area.size == 0) {
    *offset = 0;
    return *area.cursor == nullptr;
  }
  if (*area.cursor == nullptr) {
    *offset = 0;
    return true;
  }
  auto pos = reinterpret_cast<std::uintptr_t>(*area.cursor);
  auto begin = reinterpret_cast<std::uintptr_t>(area.start);
  if (pos < begin || pos >= begin + area.size) return false;
  *offset = static_cast<DWORD>(pos - begin);
  return true;
}

STATUS Exhausted(XMLProperties* props) {
  if (props->output_status == 0) props->output_status = kStatusOutOfMemory;
  return kStatusOutOfMemory;
}

// Writes len bytes at the given offset of the area when they fit together with
// their NUL, and moves the cursor behind them.
STATUS PutAt(XMLProperties* props, const OutputArea& area, DWORD offset, const char* text,
             size_t len) {
  if (area.start == nullptr || len >= area.size - offset) return Exhausted(props);
  std::memmove(area.start + offset, text, len);
  area.start[offset + len] = '\0';
  *area.cursor = area.start + offset + len;
  return 0;
}

}  // namespace

int PrintOpenTag(XMLProperties* props, const char* tag, const char* attrs, const char* style,
                 int self_closing) {
  if (props == nullptr || tag == nullptr || *tag == '\0') return 0;
  bool has_attrs = attrs != nullptr && *attrs != '\0';
  bool has_style = style != nullptr && *style != '\0';
  bool slash = self_closing != 0 && props->markup_kind != kMarkupHtml;
  OutputArea area;
  DWORD offset = 0;
  SelectArea(props, kMainCursor, &area);
  if (!CursorOffset(area, &offset) || area.start == nullptr) {
    Exhausted(props);
    return 0;
  }
  DWORD room = area.size - offset;
  int n = std::snprintf(area.start + offset, room, "<%s%s%s%s%s%s%s>", tag, has_attrs ? " " : "",
                        has_attrs ? attrs : "", has_style ? " style=\"" : "",
                        has_style ? style : "", has_style ? "\"" : "", slash ? "/" : "");
  if (n < 0 || static_cast<DWORD>(n) >= room) {
    area.start[offset] = '\0';  // take back the cut text
    Exhausted(props);
    return 0;
  }
  *area.cursor = area.start + offset + n;
  return n;
}

STATUS PrintCloseTag(XMLProperties* props, const char* tag) {
  if (props == nullptr) return kStatusBadArgument;
  if (tag == nullptr || *tag == '\0') return 0;
  return PrintOutputText(props, kMainCursor, "</%s>", tag);
}

STATUS VPrintOutputText(XMLProperties* props, int cursor, const char* format, va_list args) {
  OutputArea area;
  DWORD offset = 0;
  if (!SelectArea(props, cursor, &area) || format == nullptr) return kStatusBadArgument;
  if (!CursorOffset(area, &offset)) return kStatusBadArgument;
  if (area.start == nullptr) return Exhausted(props);
  DWORD room = area.size - offset;
  int n = std::vsnprintf(area.start + offset, room, format, args);
  if (n < 0 || static_cast<DWORD>(n) >= room) {
    area.start[offset] = '\0';
    return Exhausted(props);
  }
  *area.cursor = area.start + offset + n;
  return 0;
}

STATUS PrintOutputText(XMLProperties* props, int cursor, const char* format, ...) {
  va_list args;
  va_start(args, format);
  STATUS status = VPrintOutputText(props, cursor, format, args);
  va_end(args);
  return status;
}

STATUS AppendOutputRaw(XMLProperties* props, int cursor, const char* text) {
  OutputArea area;
  DWORD offset = 0;
  if (!SelectArea(props, cursor, &area)) return kStatusBadArgument;
  if (text == nullptr) return 0;
  if (!CursorOffset(area, &offset)) return kStatusBadArgument;
  return PutAt(props, area, offset, text, std::strlen(text));
}

STATUS AppendOutputText(XMLProperties* props, int cursor, const char* text) {
  OutputArea area;
  DWORD offset = 0;
  if (!SelectArea(props, cursor, &area)) return kStatusBadArgument;
  if (text == nullptr) return 0;
  if (!CursorOffset(area, &offset)) return kStatusBadArgument;
  if (area.start == nullptr) return Exhausted(props);
  // The text already standing at the cursor must end inside the buffer.
  const void* nul = std::memchr(area.start + offset, '\0', area.size - offset);
  if (nul == nullptr) return Exhausted(props);
  DWORD end = static_cast<DWORD>(static_cast<const char*>(nul) - area.start);
  return PutAt(props, area, end, text, std::strlen(text));
}

STATUS ResetOutputBuffer(XMLProperties* props, int cursor, DWORD count) {
  OutputArea area;
  if (!SelectArea(props, cursor, &area)) return kStatusBadArgument;
  if (cursor == kMainCursor) props->output_status = 0;
  if (area.start == nullptr || area.size == 0) {
    *area.cursor = nullptr;
    return 0;
  }
  *area.cursor = area.start;
  if (count == 0 || count > area.size) {
    area.start[0] = '\0';
  } else {
    std::memset(area.start, 0, count);
  }
  return 0;
}

}  // namespace qv
