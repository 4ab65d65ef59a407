// The files of an export, written whole or not at all: each document's own
// file (eml, htm, mht) is written as a temporary beside it and renamed into
// place when whole; a document for the job's stream (mbox, ics, or standard
// output) is staged first and appended only when whole, so a failing or
// killed export never leaves part of a message behind.
#pragma once
#include <cstddef>
#include <cstdio>

#include "platform/types.h"
#include "server/jobcontext.h"

namespace qv {

// One document's output while the engine writes it.
struct QVExportNote {
  std::FILE* out = nullptr;           // the stream the engine calls write to
  std::FILE* file = nullptr;          // the document's own temporary file, or null
  char path[kQVExportPathSize] = {};  // the document's file when it is whole
  char part[kQVExportPathSize] = {};  // its temporary while it is written
};

// The document's output begun: the export's outputs made first when the job
// has not made them yet. With an output directory, eml, htm and mht write
// "<dir><unid><ext>" through its temporary ".<unid><ext>.<pid>.<random>.part" (a web
// archive is staged first and copied there with CR LF line ends when
// whole); every other document is staged in the context's staging file. Sets
// ctx->note_output_path to "<dir><unid>". ERR_QV_IO (or ERR_QV_DISK_FULL)
// with a line naming the file and the system's error when the output cannot
// be had: the document then fails.
STATUS QVExportBeginNote(QVJobContext* ctx, const char* unid_text, QVExportNote* note);

// The document's output ended: when whole, its file is renamed into place
// (a web archive's lines ending CR LF, as a MIME message's canonical form
// that browsers require), or the staged message is appended to the job's
// stream (an mbox message followed by its blank line; iCalendar lines
// ending CR LF); otherwise the
// temporary is removed and the stream left as it was. A write that fails
// removes what it wrote (a file stream is cut back to where the document
// began) and returns ERR_QV_IO or ERR_QV_DISK_FULL with a line.
STATUS QVExportEndNote(QVJobContext* ctx, QVExportNote* note, bool whole);

// The job's stream file closed and renamed from its temporary into place;
// an iCalendar file that holds no calendar object is removed instead.
// Standard output is flushed. The staging file is closed. Safe to call more
// than once.
void QVCloseExportStream(QVJobContext* ctx);

// Removes from dir the temporaries (".<name>.<pid>.<random>.part") of
// export processes that are no longer running, and only files the running
// user owns; those of live processes stay.
void QVRemoveStaleExportParts(const char* dir);

// The extension of the file an export writes per document (".eml",
// ".htm", ".mht"), or null for the formats that write one stream.
const char* QVPerNoteExtension(WORD format);

// The temporary of file (a path): "<its folder>/.<its name>.<pid>.XXXXXX.part",
// whose X's QVCreateExportPart replaces. False when it does not fit size.
bool QVExportPartPath(const char* file, char* part, std::size_t size);

// Makes the temporary part (a name of QVExportPartPath, its X's replaced by
// random letters) as a new file, never through a link, in the system's
// file mode. Null with errno when it cannot be made.
std::FILE* QVCreateExportPart(char* part);

// True, with a line, when path is a symbolic link: an export never puts its
// file in the place of one.
bool QVRefuseLinkedTarget(const char* path);

// The file name an export envelope gives the document: the Subject (40
// characters, trailing blanks dropped) with letters, digits, blanks and "-"
// kept and every other printable ASCII character made "_"; "Email" when it
// holds any other character; then ".htm" (htm), ".mht" (mht) or ".eml".
// "Email.eml" without a subject, whatever the format. No path part or
// quote can pass.
void QVExportAttachmentName(NOTEHANDLE note, WORD format, char* out, std::size_t size);


// The slow-document line of an export: a document that took 500 hundredths
// or more is remembered in the context (note ticks and time text) and
// logged "<task>: MIME|RT document [with attachments ]'<unid>' took N
// ticks." elapsed is in hundredths of a second (TimeGetTicks). True when it
// was slow.
bool QVNoteSlowLine(QVJobContext* ctx, const char* unid_text, DWORD elapsed, bool mime_body,
                    bool with_attachments);

}  // namespace qv
