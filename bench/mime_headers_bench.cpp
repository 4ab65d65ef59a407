// The MIME writer's header block of a memo with 25 recipients whose Notes
// names resolve through the name cache (warm), written into a memory
// buffer with a fixed short body: messages per second, as a ratio to the
// plain baseline measured in the same run: ItemToText of the same mail
// items.
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "core/globals.h"
#include "export/mail_address.h"
#include "export/mime_body.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/timedate.h"

namespace {

// Prepares one mail note, then compares the CPU time of writing it as MIME with that of reading
// its items as text. A fixed body generator stands in for the real one during the run, so the
// writer's time is spent on the rest of the message. One message is written before the loop to
// fill the session's name cache, and the loop then times 50 reads of the item set and 50 messages
// per iteration. The generator, name space, note and database are released after the loop, also
// when the warm-up reported an error.
constexpr int kRecipients = 25;
const char* const kMailItems[] = {"From", "SendTo", "CopyTo", "Subject", "PostedDate",
                                  "Received", "$MIMETrack", "Importance"};

// CPU time of the calling thread, so time spent waiting or used by other threads is not counted.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The body is not measured: a fixed short text.
qv::STATUS FixedBody(const qv::MimeBodyRequest& r) {
  // The text is 11 characters long. The strict comparison keeps a byte for the terminator: room of
  // 12 or more takes the whole text, while room of 11 yields an empty body and a length of 0.
  constexpr char kBody[] = "<p>body</p>";
  const qv::DWORD n = sizeof kBody - 1 < *r.room ? sizeof kBody - 1 : 0;
  std::memcpy(r.output, kBody, n);
  r.output[n] = '\0';
  *r.room = n;
  return qv::NOERROR;
}

void BM_MimeHeaderBlockOf25Recipients(benchmark::State& state) {
  qvbench::TempData data;
  qv::DBHANDLE db = qv::NULLHANDLE;
  qv::NOTEHANDLE note = qv::NULLHANDLE;
  const char* why = nullptr;
  // One person more than the recipients is requested, because indexes 0 to 24 are the recipients
  // and 25 is the sender.
  if (!qvbench::MailNoteBesideDirectory(data, kRecipients + 1, &db, &note, &why)) {
    state.SkipWithError(why);
    return;
  }
  const std::string from = qvbench::PersonName(kRecipients);
  qv::ItemSetText(note, "From", from.c_str(), qv::MAXWORD_LEN);
  for (int i = 0; i < kRecipients; ++i) {
    const std::string name = qvbench::PersonName(i);
    // Every fifth name goes to CopyTo (0, 5, 10, 15, 20), which leaves 20 names in SendTo.
    qv::ItemTextListAppend(note, i % 5 == 0 ? "CopyTo" : "SendTo", name.c_str(),
                           static_cast<qv::WORD>(name.size()), 1);
  }
  qv::ItemSetText(note, "Subject", "Quarterly figures", qv::MAXWORD_LEN);
  qv::TIMEDATE now;
  qv::TimeGetCurrent(&now);
  qv::ItemSetTime(note, "PostedDate", &now);
  qv::ItemSetText(note, "Received", "from a.example.com by b.example.com; Fri, 8 Aug 2014",
                  qv::MAXWORD_LEN);
  qv::ItemSetText(note, "$MIMETrack", "Itemize by SMTP Server on Hub/Acme", qv::MAXWORD_LEN);
  qv::ItemSetText(note, "Importance", "1", qv::MAXWORD_LEN);
  qv::ItemSetText(note, "Body", "text", qv::MAXWORD_LEN);

  qv::LSXLsiSession session;
  session.InitializeGlobalVariables();
  std::vector<char> space(qv::kNameAreaSize + qv::kNameTextAreaSize);
  session.SetQVNameSpace(space.data());
  const qv::MimeBodyGenerator before = qv::SetMimeBodyGenerator(FixedBody);
  std::vector<char> buffer(65405);
  auto write = [&](qv::DWORD* length) {
    qv::VexilRTItem item(&session);
    item.ConnectBackend(note, "Body", 0);
    *length = static_cast<qv::DWORD>(buffer.size());
    // The length goes in as the buffer's size and is read afterwards as the message's size, so it
    // has to be set again before each call.
    item.SaveAsMimeInternal("0", nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), length,
                            1, 0, nullptr, nullptr, nullptr, nullptr, 0);
    return item.status;
  };
  qv::DWORD length = 0;
  if (write(&length) != qv::NOERROR || session.globals->nameCount == 0) {
    state.SkipWithError("the first message did not warm the name cache");
  }

  char text[4096];
  constexpr int kMessages = 50;
  double items_s = 0, writer_s = 0;
  for (auto _ : state) {
    double start = ThreadSeconds();
    for (int m = 0; m < kMessages; ++m)
      for (const char* name : kMailItems)
        benchmark::DoNotOptimize(qv::ItemToText(note, name, text, sizeof text, ','));
    items_s += ThreadSeconds() - start;

    start = ThreadSeconds();
    for (int m = 0; m < kMessages; ++m) {
      write(&length);
    }
    writer_s += ThreadSeconds() - start;
  }
  qv::SetMimeBodyGenerator(before);
  // The session is detached from the name space here because space, declared later, is destroyed
  // before the session.
  session.UnsetQVNameSpace();
  qv::NoteClose(note);
  qv::DbClose(db);
  if (items_s <= 0) {
    state.SkipWithError("the ItemToText baseline did not run");
    return;
  }
  // A message on the baseline side means one read of all eight items: 5 iterations make 250
  // messages and 2,000 ItemToText calls.
  const double messages = static_cast<double>(state.iterations()) * kMessages;
  state.counters["messages_per_s"] = messages / writer_s;
  state.counters["item_reads_per_s"] = messages / items_s;
  state.counters["writer_over_items"] = writer_s / items_s;
  state.counters["message_bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_MimeHeaderBlockOf25Recipients)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
