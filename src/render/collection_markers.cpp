// Context markers in a render bound to a collection (see collection_markers.h).
#include "render/collection_markers.h"

#include <cstdio>
#include <cstring>

#include "VexilRTItem.h"
#include "core/errhook.h"
#include "media/context_markers.h"
#include "media/embedded_pictures.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "render/graphics/graphic_source.h"
#include "render/render_output.h"
#include "render/stream.h"

namespace qv {
namespace {

constexpr char kNavbarFileName[] = "capsulenavbar.jpg";
constexpr std::size_t kNavbarPathSize = 512;

// Only a database marker sets marker_note, so a note handle supplied by the collection is never
// closed here. The item's evaluation handle is cleared first when it is the same note, so that it
// does not keep a closed handle.
void CloseMarkerNote(XMLProperties* p) {
  if (p->stream.marker_note == NULLHANDLE) return;
  if (p->item != nullptr && p->item->evaluationNoteHandle == p->stream.marker_note) {
    p->item->evaluationNoteHandle = NULLHANDLE;
  }
  NoteClose(p->stream.marker_note);
  p->stream.marker_note = NULLHANDLE;
}

// The navigation bar of the export, once a render, beside the pictures.
STATUS SaveNavbar(XMLProperties* p) {
  // The flag is set before the attempt, so a failed save is not tried again at the next database
  // marker. A MIME part returns without setting it.
  if (p->stream.navbar_saved || p->mime_part_mode) return 0;
  p->stream.navbar_saved = 1;
  char folder[kNavbarPathSize];
  char path[kNavbarPathSize];
  // snprintf returns the length the whole path needs, so a result of sizeof path or more means the
  // path was cut; that is handled like a missing folder.
  if (!RenderImageFolder(p, folder, sizeof folder) ||
      static_cast<std::size_t>(std::snprintf(path, sizeof path, "%s/%s", folder,
                                             kNavbarFileName)) >= sizeof path) {
    TaskLogMessage("PrXMLStr: no folder for the navigation bar picture", 0);
    return ERR_QV_IO;
  }
  if (DebugLevel() > 0) TaskLogMessage("DBG: Saving image to '%s'", 0, path);
  const STATUS status = SaveEmbeddedPicture(EmbeddedPictureKind::kCapsuleNavbar, path);
  if (status != 0) TaskLogMessage("PrXMLStr: the navigation bar picture '%s' cannot be written", status, path);
  return status;
}

}  // namespace

bool RenderContextMarker(XMLProperties* p, STATUS* status) {
  const RTRecordNode* node = p->current_node;
  const ContextMarker marker = ReadContextMarker(p->collection, node);
  if (marker.kind == ContextMarkerKind::kNone) return false;
  if (marker.kind == ContextMarkerKind::kOrdinary) {
    TaskLogMessage("PrXMLStr: text at record %lu looks like a context marker but is %s: ordinary "
                   "text",
                   0, static_cast<unsigned long>(node->recordNumber), marker.reason);
    return false;
  }
  VexilRTItem* item = p->item;
  if (item == nullptr) return false;
  // Only the first marker saves the evaluation note. A later one would save a note set by an
  // earlier marker, and EndContextMarkers would give back the wrong one.
  if (!p->stream.markers_switched) {
    p->stream.markers_switched = 1;
    p->stream.note_before_markers = item->evaluationNoteHandle;
  }
  // This must come before the switch below: it may clear evaluationNoteHandle, and marker_note is
  // about to be overwritten.
  CloseMarkerNote(p);
  NOTEHANDLE note = NULLHANDLE;
  if (marker.kind == ContextMarkerKind::kDatabase) {
    p->stream.marker_database = marker.handle;
    const STATUS opened = NoteOpenByUnid(marker.handle, &marker.unid, 0, &note);
    if (opened != NOERROR) {
      note = NULLHANDLE;
      TaskLogMessage("PrXMLStr: the document %s of the context marker at record %lu does not open",
                     opened, marker.unidText, static_cast<unsigned long>(node->recordNumber));
      *status = opened;
    } else {
      p->stream.marker_note = note;
      // The originator a caller handed in named the first document only.
      p->originator_given = 0;
    }
  } else {
    note = marker.handle;
  }
  // After a failed open this is NULLHANDLE. The marker is still handled to its end, text included,
  // and the failure travels in *status.
  item->evaluationNoteHandle = note;
  p->context_unid = marker.unid;
  p->context_unid_set = true;
  SetRenderUniqueId(p, note);
  // Without an open note, the marker's own universal id text serves as the unique id, cut to the
  // buffer if it is longer.
  if (note == NULLHANDLE) {
    std::snprintf(p->stream.unique_id, sizeof p->stream.unique_id, "%s", marker.unidText);
  }
  // Skipped when *status already holds a failure, so the first error is the one the caller sees.
  if (marker.kind == ContextMarkerKind::kDatabase && *status == 0) *status = SaveNavbar(p);
  // The inner text, without its brackets, as it stands.
  std::string_view inner = marker.text.substr(1, marker.text.size() - 2);
  // Each NUL splits the text and becomes one blank: "a", NUL, "b" is written as "a b". A NUL at
  // the end leaves a trailing blank and an empty rest, which ends the loop.
  while (!inner.empty()) {
    const std::size_t nul = inner.find('\0');
    OutBytes(p, inner.data(), static_cast<DWORD>(nul == std::string_view::npos ? inner.size() : nul));
    if (nul == std::string_view::npos) break;
    OutText(p, " ");
    inner.remove_prefix(nul + 1);
  }
  return true;
}

// Does nothing unless a marker was acted on, so a second call is harmless. The marker note is
// closed before the saved handle goes back, because CloseMarkerNote may clear the evaluation
// handle.
void EndContextMarkers(XMLProperties* p) {
  if (!p->stream.markers_switched) return;
  CloseMarkerNote(p);
  if (p->item != nullptr) p->item->evaluationNoteHandle = p->stream.note_before_markers;
  p->stream.markers_switched = 0;
  p->stream.note_before_markers = NULLHANDLE;
  p->stream.marker_database = 0;
}

}  // namespace qv
