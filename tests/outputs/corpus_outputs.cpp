// qv_corpus_outputs: every rich-text body of the notes-cd corpus rendered
// the four ways the product renders a body, each output written to a file,
// so that a change meant to keep the output as it is can be checked byte for
// byte against the outputs recorded before it.
//
//   qv_corpus_outputs DIR
//
// writes, for the body numbered N (corpus order, from 0000):
//   N.fragment.html  GenerateHTML of the whole body, default options
//   N.full.html      the same with "Generation=Full" (a whole document)
//   N.part.html      GenerateHTMLToMime, part 2, default options
//   N.inplace.eml    ConvertToMIME in place, then the note's MIME message
// and index.txt: one line per body, its number, the chunk status of each
// form and the body's origin. A form that fails leaves its file empty and
// its status in the index. The notes carry fixed universal ids, subjects
// and dates, so two runs of the same code give the same bytes.
// tests/outputs/compare_outputs.sh records and compares.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "platform/mime_message.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "support/host_records.h"
#include "support/testing.h"

namespace {

using qv::STATUS;

// Item values stay below this many bytes: a long run becomes several Body
// items cut at record boundaries, as the platform stores it.
constexpr size_t kItemPiece = 30000;

std::string ReadStream(std::FILE* f) {
  std::string out;
  std::fflush(f);
  std::rewind(f);
  char piece[8192];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) out.append(piece, n);
  return out;
}

bool WriteOut(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A memo whose Body holds the stored records, with a universal id, subject
// and posted date fixed by its number; null handle on failure.
qv::NOTEHANDLE MakeMemo(qv::DBHANDLE db, size_t number, const std::string& stored) {
  qv::NOTEHANDLE note = qv::NULLHANDLE;
  if (qv::NoteCreate(db, &note) != qv::NOERROR) return qv::NULLHANDLE;
  char unid_text[33];
  std::snprintf(unid_text, sizeof unid_text, "000000000000000000000000%08X",
                static_cast<unsigned>(number + 1));
  qv::ORIGINATORID oid{};
  qv::NoteGetInfo(note, qv::_NOTE_OID, &oid);
  const qv::UNID unid = qv::testing::UnidFromText(unid_text);
  oid.File = unid.File;
  oid.Note = unid.Note;
  qv::NoteSetInfo(note, qv::_NOTE_OID, &oid);
  const std::string subject = "Corpus body " + std::to_string(number);
  qv::ItemSetText(note, "Form", "Memo", 4);
  qv::ItemSetText(note, "Subject", subject.c_str(), static_cast<qv::WORD>(subject.size()));
  size_t start = 0, at = 0;
  auto append = [&](size_t from, size_t to) {
    return qv::ItemAppend(note, 0, "Body", 0, qv::TYPE_COMPOSITE, stored.data() + from,
                          static_cast<qv::DWORD>(to - from)) == qv::NOERROR;
  };
  const std::vector<qv::testing::HostRecord> records = qv::testing::StoredRecords(stored);
  for (const qv::testing::HostRecord& r : records) {
    const size_t size = r.bytes.size() + (r.bytes.size() & 1);
    if (at - start + size > kItemPiece && at > start) {
      if (!append(start, at)) return qv::NULLHANDLE;
      start = at;
    }
    at += size;
  }
  if ((at > start || records.empty()) && !append(start, at)) return qv::NULLHANDLE;
  return note;
}

// One rendering: the chunk of a fresh item over the note, its output and
// status.
struct Output {
  std::string bytes;
  STATUS status = 0;
};

Output Fragment(qv::LSXLsiSession* session, qv::NOTEHANDLE note, const char* options) {
  Output out;
  qv::VexilRTItem item(session);
  if ((out.status = item.ConnectBackend(note, "Body", 0)) != qv::NOERROR) return out;
  qv::VexilRTChunk* chunk = item.DefineChunk("Everything");
  std::FILE* f = std::tmpfile();
  char* rest = chunk->GenerateHTML("", "HTML", options, 0, nullptr, f, nullptr, nullptr);
  out.status = chunk->status;
  out.bytes = ReadStream(f);
  std::fclose(f);
  if (rest != nullptr) QV_FREE(session, rest);
  return out;
}

Output MimePart(qv::LSXLsiSession* session, qv::NOTEHANDLE note) {
  Output out;
  qv::VexilRTItem item(session);
  if ((out.status = item.ConnectBackend(note, "Body", 0)) != qv::NOERROR) return out;
  qv::VexilRTChunk* chunk = item.DefineChunk("Everything");
  std::FILE* f = std::tmpfile();
  qv::DWORD length = 0;
  char name[64] = {};
  int icons[4] = {};
  chunk->GenerateHTMLToMime(0, 1, "HTML", "", 0, nullptr, &length, 2, name, f, nullptr, nullptr,
                            nullptr, nullptr, icons, nullptr, nullptr, nullptr, 0);
  out.status = chunk->status;
  out.bytes = ReadStream(f);
  std::fclose(f);
  return out;
}

// Converts the note's Body in place (the note changes; not saved).
Output InPlace(qv::LSXLsiSession* session, qv::NOTEHANDLE note) {
  Output out;
  {
    qv::VexilRTItem item(session);
    if ((out.status = item.ConnectBackend(note, "Body", 0)) != qv::NOERROR) return out;
    item.ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    out.status = item.status;
  }
  if (out.status == qv::NOERROR) out.status = qv::NoteMimeMessage(note, "Body", "", &out.bytes);
  return out;
}

int Run(const std::string& dir) {
  const std::vector<qv::testing::CorpusRichTextItem> corpus = qv::testing::CorpusRichText();
  if (corpus.empty()) {
    std::fprintf(stderr, "qv_corpus_outputs: the notes-cd corpus is absent\n");
    return 2;
  }
  mkdir(dir.c_str(), 0755);
  qv::testing::TempDataDir data;
  qv::DBHANDLE db = qv::NULLHANDLE;
  const std::string path = data.File("outputs.nsf");
  if (qv::DbCreate(path.c_str(), "outputs", nullptr) != qv::NOERROR ||
      qv::DbOpen(path.c_str(), &db) != qv::NOERROR) {
    std::fprintf(stderr, "qv_corpus_outputs: cannot make %s\n", path.c_str());
    return 2;
  }
  std::string index;
  bool written = true;
  {
    qv::LSXLsiSession session;
    session.InitializeGlobalVariables();
    for (size_t i = 0; i < corpus.size(); ++i) {
      char number[24];
      std::snprintf(number, sizeof number, "%04u", static_cast<unsigned>(i));
      const std::string base = dir + "/" + number;
      qv::NOTEHANDLE note = MakeMemo(db, i, corpus[i].bytes);
      if (note == qv::NULLHANDLE) {
        std::fprintf(stderr, "qv_corpus_outputs: cannot store %s\n", corpus[i].origin.c_str());
        qv::DbClose(db);
        return 2;
      }
      const Output fragment = Fragment(&session, note, "");
      const Output full = Fragment(&session, note, "Generation=Full");
      const Output part = MimePart(&session, note);
      const Output inplace = InPlace(&session, note);
      qv::NoteClose(note);
      written = WriteOut(base + ".fragment.html", fragment.bytes) &&
                WriteOut(base + ".full.html", full.bytes) &&
                WriteOut(base + ".part.html", part.bytes) &&
                WriteOut(base + ".inplace.eml", inplace.bytes) && written;
      char line[96];
      std::snprintf(line, sizeof line, "%s %u %u %u %u ", number, unsigned(fragment.status),
                    unsigned(full.status), unsigned(part.status), unsigned(inplace.status));
      index += line + corpus[i].origin + "\n";
    }
  }
  qv::DbClose(db);
  written = WriteOut(dir + "/index.txt", index) && written;
  if (!written) {
    std::fprintf(stderr, "qv_corpus_outputs: cannot write into %s\n", dir.c_str());
    return 2;
  }
  std::printf("%zu bodies written to %s\n", corpus.size(), dir.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr,
                 "usage: qv_corpus_outputs DIR\n"
                 "Renders every notes-cd corpus body four ways into DIR (see "
                 "tests/outputs/compare_outputs.sh to record and compare).\n");
    return 2;
  }
  return Run(argv[1]);
}
