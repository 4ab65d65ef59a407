// The files of an export written whole or not at all: per-document
// temporaries renamed into place, a staging file for the stream formats,
// the stream cut back when a document cannot be appended whole.
#include "server/export_output.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/tempdir.h"
#include "core/tempfiles.h"
#include "platform/nsf.h"
#include "platform/os.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/timedate.h"
#include "server/cmdline.h"
#include "server/qvtexts.h"

namespace qv {

namespace {

constexpr char kPartSuffix[] = ".part";
// The random letters of a temporary's name, so that its name cannot be
// foreseen from the process id.
constexpr char kPartRandom[] = "XXXXXX";
constexpr std::size_t kCopyChunk = 64 * 1024;
constexpr WORD kSubjectChars = 40;
// A document that takes this many hundredths of a second or more is logged.
constexpr DWORD kSlowNoteTicks = 500;
// Slow documents are logged only above this many ticks (always, given the
// threshold above; kept as the line's own condition).
constexpr DWORD kSlowNoteLineTicks = 10;

STATUS StatusOfErrno(int error) { return IsDiskFullError(error) ? ERR_QV_DISK_FULL : ERR_QV_IO; }

STATUS Failed(const char* what, const char* path, int error) {
  TaskLogMessage("%s: Could not %s %s: %s", 0, kQVTaskName, what, path, std::strerror(error));
  return StatusOfErrno(error);
}

// The staging file of the job, emptied for the next document.
STATUS EmptyStage(QVJobContext* ctx) {
  if (ctx->note_stage == nullptr) {
    ctx->note_stage = std::tmpfile();
    if (ctx->note_stage == nullptr) return Failed("make", "the export's staging file", errno);
  }
  std::rewind(ctx->note_stage);
  std::clearerr(ctx->note_stage);
  if (ftruncate(fileno(ctx->note_stage), 0) != 0) return Failed("empty", "the export's staging file", errno);
  return NOERROR;
}

bool IsIcs(const QVJobContext* ctx) { return ctx->output_format == kQVFormatIcs; }

// The staged document copied to `to` from its start. With crlf a line end
// that is a lone LF or a lone CR becomes CR LF (one already CR LF keeps
// it). *last gets
// the last byte copied ('\0' for none). NOERROR, or the status of the
// failure with a line naming `name` (the target) or the staging file; the
// target may then hold part of the document.
STATUS CopyStaged(std::FILE* stage, std::FILE* to, bool crlf, const char* name, char* last) {
  if (std::fflush(stage) != 0 || std::ferror(stage)) return Failed("write", "the export's staging file", errno);
  std::rewind(stage);
  static char in[kCopyChunk];
  static char out[2 * kCopyChunk];
  char previous = '\0';
  std::size_t n = 0;
  while ((n = std::fread(in, 1, sizeof in, stage)) > 0) {
    const char* data = in;
    std::size_t length = n;
    if (crlf) {
      std::size_t o = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (previous == '\r' && in[i] != '\n') out[o++] = '\n';
        if (in[i] == '\n' && previous != '\r') out[o++] = '\r';
        out[o++] = in[i];
        previous = in[i];
      }
      data = out;
      length = o;
    } else {
      previous = in[n - 1];
    }
    if (std::fwrite(data, 1, length, to) != length) return Failed("write", name, errno != 0 ? errno : EIO);
  }
  if (std::ferror(stage)) return Failed("read", "the export's staging file", errno);
  if (crlf && previous == '\r') {
    if (std::fputc('\n', to) == EOF) return Failed("write", name, errno != 0 ? errno : EIO);
    previous = '\n';
  }
  *last = previous;
  return NOERROR;
}

// The staged document appended to the job's stream: iCalendar lines get CR
// LF, a last line without its line end gets one, an mbox message its blank
// line. A file stream that fails is cut back to where the document began.
STATUS AppendStaged(QVJobContext* ctx) {
  std::FILE* stream = ctx->output_stream;
  if (stream == nullptr) return ERR_QV_IO;
  const bool to_file = stream != stdout;
  const char* name = to_file ? ctx->export_part_path : "standard output";
  const long start = to_file ? std::ftell(stream) : 0;
  char last = '\0';
  // An .eml message to standard output has the CR LF lines of an .eml file.
  const bool crlf = IsIcs(ctx) || ctx->output_format == kQVFormatEml;
  STATUS status = CopyStaged(ctx->note_stage, stream, crlf, name, &last);
  // The document's last line ended, so that the next document's first line
  // (an eml message's separator line) is a line of its own; in an mbox then
  // the blank line before the next separator.
  const bool mbox = ctx->output_format == kQVFormatMbox;
  const bool ended = last == '\n' || (!mbox && last == '\0');
  const char* ending = ended ? (mbox ? "\n" : "") : (mbox ? "\n\n" : crlf ? "\r\n" : "\n");
  if (status == NOERROR && !IsIcs(ctx) && std::fputs(ending, stream) == EOF)
    status = Failed("write", name, errno != 0 ? errno : EIO);
  if (status == NOERROR && std::fflush(stream) != 0) status = Failed("write", name, errno != 0 ? errno : EIO);
  if (status == NOERROR) {
    ++ctx->stream_documents;
    return NOERROR;
  }
  if (to_file && start >= 0) {
    std::clearerr(stream);
    if (ftruncate(fileno(stream), start) != 0 || std::fseek(stream, start, SEEK_SET) != 0)
      TaskLogMessage("%s: Could not cut %s back after a failed write: %s", 0, kQVTaskName, name,
                     std::strerror(errno));
  }
  return status;
}

// An htm export to standard output: its pages' pictures and attached
// files go into a new folder of the temporary directory, named in the log,
// never into the current directory.
STATUS MakePictureDir(QVJobContext* ctx) {
  std::string folder = std::string(EngineTempDirectory()) + "qvhtm-XXXXXX";
  if (folder.size() + 2 > sizeof ctx->picture_dir) return Failed("make", folder.c_str(), ENAMETOOLONG);
  if (mkdtemp(folder.data()) == nullptr) return Failed("make", folder.c_str(), errno);
  // Made owner-only; QRVAFileMode widens it as it widens every folder the task makes.
  if (chmod(folder.c_str(), OSNewFolderMode()) != 0) return Failed("set the mode of", folder.c_str(), errno);
  std::snprintf(ctx->picture_dir, sizeof ctx->picture_dir, "%s/", folder.c_str());
  TaskLogMessage("%s: -fmt:htm to standard output: the pages' pictures and attached files go into %s", 0,
                 kQVTaskName, ctx->picture_dir);
  return NOERROR;
}

bool ProcessRuns(long pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

}  // namespace

const char* QVPerNoteExtension(WORD format) {
  switch (format) {
    case kQVFormatEml:
      return ".eml";
    case kQVFormatHtm:
      return ".htm";
    case kQVFormatMht:
      return ".mht";
    default:
      return nullptr;
  }
}

bool QVExportPartPath(const char* file, char* part, std::size_t size) {
  const char* slash = std::strrchr(file, '/');
  const int folder = slash != nullptr ? static_cast<int>(slash - file + 1) : 0;
  const int n = std::snprintf(part, size, "%.*s.%s.%ld.%s%s", folder, file, file + folder,
                              static_cast<long>(getpid()), kPartRandom, kPartSuffix);
  return n > 0 && static_cast<std::size_t>(n) < size;
}

std::FILE* QVCreateExportPart(char* part) {
  const int fd = OSFileCreateUnique(part, static_cast<int>(std::strlen(kPartSuffix)));
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    std::remove(part);
    errno = error;
  }
  return file;
}

bool QVRefuseLinkedTarget(const char* path) {
  struct stat st {};
  if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  TaskLogMessage("%s: Refused to write %s: it is a symbolic link, left as it is", 0, kQVTaskName, path);
  return true;
}

void QVRemoveStaleExportParts(const char* dir) {
  DIR* d = opendir(dir != nullptr && dir[0] != '\0' ? dir : ".");
  if (d == nullptr) return;
  const std::size_t suffix = std::strlen(kPartSuffix);
  while (const dirent* e = readdir(d)) {
    const char* name = e->d_name;
    const std::size_t length = std::strlen(name);
    if (name[0] != '.' || length <= suffix + 2 || std::strcmp(name + length - suffix, kPartSuffix) != 0)
      continue;
    // ".<file>.<pid>.<random>.part": the digits before the random letters
    // (an older ".<file>.<pid>.part": the digits before ".part").
    std::size_t at = length - suffix;
    const std::size_t random = sizeof kPartRandom - 1;
    if (at > random + 1 && name[at - random - 1] == '.') {
      bool letters = true;
      for (std::size_t i = at - random; i < at; ++i)
        letters = letters && std::isalnum(static_cast<unsigned char>(name[i])) != 0;
      if (letters) at -= random + 1;
    }
    std::size_t digits = at;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
    if (digits == at || digits == 0 || name[digits - 1] != '.') continue;
    const long pid = std::strtol(name + digits, nullptr, 10);
    if (ProcessRuns(pid)) continue;
    std::string path = std::string(dir) + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    if (std::remove(path.c_str()) == 0)
      TaskLogMessage("%s: Removed %s, left by an export that ended before it was whole", 0, kQVTaskName,
                     path.c_str());
  }
  closedir(d);
}

STATUS QVExportBeginNote(QVJobContext* ctx, const char* unid_text, QVExportNote* note) {
  *note = QVExportNote{};
  if (ctx->export_outputs_made == 0) {
    ctx->export_outputs_made = 1;
    if (ctx->output_dir[0] != '\0') {
      QVRemoveStaleExportParts(ctx->output_dir);
      RemoveStaleTempFiles(ctx->output_dir);  // pictures and attachments written beside the pages
    }
    QVOpenExportOutputs(ctx, ctx->export_argument != nullptr ? ctx->export_argument : ctx->process_label);
  }
  if (ctx->output_format == kQVFormatHtm && ctx->output_dir[0] == '\0' && ctx->picture_dir[0] == '\0') {
    const STATUS s = MakePictureDir(ctx);
    if (s != NOERROR) return s;
  }
  std::snprintf(ctx->note_output_path, sizeof ctx->note_output_path, "%s%s",
                ctx->output_dir[0] != '\0' ? ctx->output_dir : ctx->picture_dir, unid_text);
  const char* extension = QVPerNoteExtension(ctx->output_format);
  if (extension != nullptr && ctx->output_dir[0] != '\0') {
    const int n = std::snprintf(note->path, sizeof note->path, "%s%s%s", ctx->output_dir, unid_text, extension);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof note->path ||
        !QVExportPartPath(note->path, note->part, sizeof note->part))
      return Failed("open", note->path, ENAMETOOLONG);
    note->file = QVCreateExportPart(note->part);
    if (note->file == nullptr) return Failed("make", note->part, errno);
    note->out = note->file;
    if (ctx->output_format != kQVFormatMht && ctx->output_format != kQVFormatEml) return NOERROR;
    // A message file and a web archive are MIME messages: the engine's LF
    // lines are staged and copied with CR LF (without which browsers show
    // an empty web archive).
    const STATUS s = EmptyStage(ctx);
    if (s != NOERROR) {
      std::fclose(note->file);
      note->file = nullptr;
      note->out = nullptr;
      std::remove(note->part);
      return s;
    }
    note->out = ctx->note_stage;
    return NOERROR;
  }
  // A stream format, or standard output: the job's stream must be there.
  if (extension != nullptr && ctx->output_stream == nullptr) ctx->output_stream = stdout;
  if (ctx->output_stream == nullptr) {
    TaskLogMessage("%s: No export file to write to", 0, kQVTaskName);
    return ERR_QV_IO;
  }
  const STATUS s = EmptyStage(ctx);
  if (s != NOERROR) return s;
  note->out = ctx->note_stage;
  return NOERROR;
}

STATUS QVExportEndNote(QVJobContext* ctx, QVExportNote* note, bool whole) {
  if (note->out == nullptr) return NOERROR;
  STATUS status = NOERROR;
  if (note->file != nullptr) {
    std::FILE* file = note->file;
    char last = '\0';
    if (whole && note->out != file) status = CopyStaged(note->out, file, true, note->part, &last);
    const bool written = std::fflush(file) == 0 && !std::ferror(file);
    int error = written ? 0 : errno;
    const bool closed = std::fclose(file) == 0;
    if (!closed && error == 0) error = errno;
    note->out = nullptr;
    note->file = nullptr;
    if (whole && status == NOERROR && written && closed) {
      if (QVRefuseLinkedTarget(note->path)) {
        std::remove(note->part);
        return ERR_QV_IO;
      }
      if (std::rename(note->part, note->path) == 0) return NOERROR;
      error = errno;
      status = Failed("rename into place", note->path, error);
    } else if (whole && status == NOERROR) {
      status = Failed("write", note->part, error != 0 ? error : EIO);
    }
    std::remove(note->part);
    return status;
  }
  note->out = nullptr;
  return whole ? AppendStaged(ctx) : NOERROR;
}

void QVCloseExportStream(QVJobContext* ctx) {
  if (ctx->note_stage != nullptr) {
    std::fclose(ctx->note_stage);
    ctx->note_stage = nullptr;
  }
  if (ctx->output_stream == stdout) {
    std::fflush(stdout);
  } else if (ctx->output_stream != nullptr) {
    if (std::fclose(ctx->output_stream) != 0)
      TaskLogMessage("%s: Could not close %s: %s", 0, kQVTaskName, ctx->export_part_path, std::strerror(errno));
  }
  ctx->output_stream = nullptr;
  if (ctx->export_part_path[0] != '\0') {
    // A stream no document went into (its only documents failed) leaves no
    // file; an iCalendar file without a calendar object would be a lone end
    // line.
    const bool empty = ctx->stream_documents == 0 || (IsIcs(ctx) && ctx->first_item_mark != 0);
    if (empty || QVRefuseLinkedTarget(ctx->export_path)) {
      if (!empty) ctx->job_failed = 1;
      std::remove(ctx->export_part_path);
    } else if (std::rename(ctx->export_part_path, ctx->export_path) != 0) {
      TaskLogMessage("%s: Could not rename %s to %s: %s", 0, kQVTaskName, ctx->export_part_path,
                     ctx->export_path, std::strerror(errno));
    }
  }
  ctx->export_part_path[0] = '\0';
  ctx->export_path[0] = '\0';
}

void QVExportAttachmentName(NOTEHANDLE note, WORD format, char* out, std::size_t size) {
  char subject[kSubjectChars + 1] = {};
  if (ItemGetText(note, "Subject", subject, sizeof subject) == 0) subject[0] = '\0';
  std::size_t n = std::strlen(subject);
  while (n > 0 && subject[n - 1] == ' ') subject[--n] = '\0';
  if (n == 0) {
    std::snprintf(out, size, "Email.eml");
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(subject[i]);
    if (c < 0x20 || c >= 0x7F) {
      std::snprintf(subject, sizeof subject, "Email");
      break;
    }
    if (!std::isalnum(c) && c != ' ' && c != '-') subject[i] = '_';
  }
  const char* extension = format == kQVFormatHtm ? ".htm" : format == kQVFormatMht ? ".mht" : ".eml";
  std::snprintf(out, size, "%s%s", subject, extension);
}

bool QVNoteSlowLine(QVJobContext* ctx, const char* unid_text, DWORD elapsed, bool mime_body,
                    bool with_attachments) {
  if (elapsed < kSlowNoteTicks) return false;
  ctx->note_ticks = elapsed;
  std::snprintf(ctx->note_time_text, sizeof ctx->note_time_text, "%s", unid_text);
  if (ctx->note_ticks > kSlowNoteLineTicks)
    TaskLogMessage("%s: %s document %s'%s' took %ld ticks.", 0, kQVTaskName, mime_body ? "MIME" : "RT",
                   with_attachments ? "with attachments " : "", unid_text, static_cast<long>(elapsed));
  return true;
}

}  // namespace qv
