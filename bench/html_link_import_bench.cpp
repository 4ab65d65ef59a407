// Imported HTML links: a page of 5,000 a elements of every kind the import
// converts (named anchors, links to a place in the page, notes:// and
// database-relative Notes links, URL links with a font and a target frame,
// attachment paths and server attachment addresses of a file the note
// holds, which draw the file's icon, and keyed files of a view the
// database lacks) imported as text into a fresh item, in MB per second,
// against CleanHTMLText of the same page in the same run (over_clean).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "core/tracked.h"
#include "htmlimport/html_import.h"
#include "options/htmlclean.h"
#include "platform/nsf.h"
#include "records/actioncontext.h"
#include "records/rtitemstate.h"
#include "run_note.h"

namespace {

// Times the import of one generated page and the cleaning of the same page by turns, so that both
// totals come from the same rounds and can be divided. BM_HtmlImportLinks makes the note and
// attaches report.pdf first, because LinkPage needs that note's id for the links that name the
// file. ImportSeconds and CleanSeconds each return the seconds they measured and can only set the
// shared failed flag, never clear it, so one bad round is still seen after the loop.
constexpr int kLinks = 5000;
constexpr char kOptions[] = "ResolveDoclinks=Yes AutoAttachFiles=Yes BasePathname=links.nsf";

std::string UnidText(qv::NOTEHANDLE note) {
  qv::ORIGINATORID oid{};
  // Four 32-bit words at eight hex digits each make 32 characters, and the 33rd holds the
  // terminator.
  qv::NoteGetInfo(note, qv::_NOTE_OID, &oid);
  char text[33];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X",
                static_cast<unsigned>(oid.File.Innards[1]),
                static_cast<unsigned>(oid.File.Innards[0]),
                static_cast<unsigned>(oid.Note.Innards[1]),
                static_cast<unsigned>(oid.Note.Innards[0]));
  return text;
}

// kLinks links, the kinds in turn.
std::string LinkPage(const std::string& unid) {
  const std::string view = "22222222111111114444444433333333";
  const std::string note = "66666666555555558888888877777777";
  std::string html = "<html><body><p>";
  for (int i = 0; i < kLinks; ++i) {
    const std::string n = std::to_string(i);
    // The remainder deals the kinds out evenly: 5,000 links give 625 of each. For example i = 13
    // has remainder 5 and becomes a /$File/ link to report.pdf.
    switch (i % 8) {
      case 0: html += "<a name=\"a" + n + "\">anchor " + n + "</a> "; break;
      case 1: html += "<a href=\"#a" + n + "\">back " + n + "</a> "; break;
      case 2:
        html += "<a href=\"notes:///0123456789ABCDEF/" + view + "/" + note + "\">Link</a> ";
        break;
      case 3:
        html += "<a href=\"/__0123456789ABCDEF.nsf/0/" + note + "?OpenDocument\">doc " + n +
                "</a> ";
        break;
      case 4:
        html += "<a href=\"http://example.com/" + n + "\" target=\"_blank\" style=\"color:red;"
                "font-size:12px;text-decoration:none\">site " + n + "</a> ";
        break;
      case 5:
        html += "<a href=\"/links.nsf/0/" + unid + "/$File/report.pdf\">report.pdf</a> ";
        break;
      case 6:
        html += "<a href=\"xsp/.ibmmodres/domino/OpenAttachment/links.nsf/" + unid +
                "/Body/report.pdf\"><img src=\"/icons/fileatt.gif\" alt=\"report.pdf\"></a> ";
        break;
      default:
        html += "<a href=\"/links.nsf/$TQIV/k" + n + "/$File/plan.pdf\">plan " + n + "</a> ";
        break;
    }
  }
  return html + "</p></body></html>";
}

// Takes the pointer by reference so that the owner's own field ends up null. The records' contents
// have to go before the list that leads to them.
void FreeList(qv::LSXLsiSession* session, qv::RTRecordList*& list) {
  if (list == nullptr) return;
  qv::FreeItemRecords(session, list);
  QV_FREE(session, list);
  list = nullptr;
}

double ImportSeconds(qv::LSXLsiSession* session, qv::VexilRTItem* item, const std::string& page,
                     bool* failed) {
  // Set up before the clock starts, so that only the record buffer's initialization and the import
  // itself are timed.
  auto* action = new qv::RTActionContext();
  qv::InitActionContext(action, session, item);
  const auto start = std::chrono::steady_clock::now();
  qv::STATUS status = qv::InitRecordBuffer(&action->emit);
  if (status == qv::NOERROR)
    status = qv::ImportHTMLFromText(page.data(), static_cast<qv::DWORD>(page.size()), kOptions,
                                    action, nullptr, qv::kImportFull);
  const double seconds = qvbench::Seconds(start);
  qv::FreeRecordBufferHandles(&action->emit, 0);
  // The item is reused by every round and keeps its output records in its state, so they are
  // dropped here, after the clock has stopped, on failure as well as success.
  FreeList(session, item->state->outputRecords);
  delete action;
  if (status != qv::NOERROR) *failed = true;
  return seconds;
}

double CleanSeconds(qv::LSXLsiSession* session, const std::string& page, bool* failed) {
  qv::HTMLImport* import = qv::NewHtmlImport(session);
  const auto start = std::chrono::steady_clock::now();
  // A null import ends the condition before CleanHTMLText is reached and counts as a failure.
  if (import == nullptr || qv::CleanHTMLText(page.data(), static_cast<qv::DWORD>(page.size()),
                                             "indent", nullptr, import, nullptr) != qv::NOERROR)
    *failed = true;
  const double seconds = qvbench::Seconds(start);
  qv::FreeHtmlImport(import);
  qv::ReleaseCleanerTables();
  return seconds;
}

void BM_HtmlImportLinks(benchmark::State& state) {
  qvbench::TempData data;
  qvbench::RunNote note(data, "links.nsf", "", 1 << 15);
  const std::string file = data.File("report.pdf");
  if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fputs("%PDF-1.4\n%%EOF\n", f);
    std::fclose(f);
  }
  if (note.note() == qv::NULLHANDLE ||
      qv::AttachFile(note.note(), "$FILE", file.c_str(), "report.pdf", 0) != qv::NOERROR) {
    state.SkipWithError("no note with its attachment");
    return;
  }
  // Built once, outside the timed loop, so that all rounds import identical bytes.
  const std::string page = LinkPage(UnidText(note.note()));
  qv::LSXLsiSession session;
  qv::VexilRTItem* item = qvbench::ConnectedItem(&session, note.note(), "Body");
  double import_seconds = 0, clean_seconds = 0;
  bool failed = false;
  for (auto _ : state) {
    import_seconds += ImportSeconds(&session, item, page, &failed);
    clean_seconds += CleanSeconds(&session, page, &failed);
  }
  delete item;
  // Both totals are divisors below, so a total of zero is reported as an error instead of being
  // divided by.
  if (failed || clean_seconds <= 0 || import_seconds <= 0) {
    state.SkipWithError("the import or the cleaning baseline failed");
    return;
  }
  const double rounds = static_cast<double>(state.iterations());
  // A megabyte is 1e6 bytes here: a page of 500,000 bytes imported in 10 rounds taking 0.5 s in
  // total gives 10.
  state.counters["mb_per_s"] = static_cast<double>(page.size()) * rounds / import_seconds / 1e6;
  state.counters["over_clean"] = import_seconds / clean_seconds;
}
BENCHMARK(BM_HtmlImportLinks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
