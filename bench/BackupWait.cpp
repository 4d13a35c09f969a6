// 7c.: what a backup adds to the wait of single requests. Four sessions each hold the master
// search over every request open and fetch it page by page (Count 1,000 per request) while a
// backup is written and verified, then as long again without one; the slowest page request of
// each phase is compared. The search's opening request reads the whole table (minutes at a
// million rows): it is made before a phase, untimed, and a search read to its end rests until
// the next phase.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/Workloads.h"
#include "client/Client.h"
#include "model/backup/Backup.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestServer.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Waits {
  double slowest_page_ms = 0;
  int64_t pages = 0, reopens = 0;  // reopens: searches opened again before the phase
};

struct Pager {
  explicit Pager(uint16_t port) : client("127.0.0.1", port) {
    client.GetParams("TProviderSolicitacao", "DS_ProviderSolicitacao");
  }
  // The next page; false when the search has to be opened again.
  bool Next(bool open) {
    static const std::vector<orvalis::Param> all_requests{
        orvalis::Param::Text("CONSULTA", "%"), orvalis::Param::Text("STATUS", "%"),
        orvalis::Param::Text("DATAINICIAL", "2000-01-01"),
        orvalis::Param::Text("DATAFINAL", "2100-12-31")};
    auto page = client.GetRecords("TProviderSolicitacao", "DS_ProviderSolicitacao",
                                  open ? all_requests : std::vector<orvalis::Param>{}, 1000);
    return page["RecsOut"].GetInt() == 1000;
  }
  orvalis::Client client;
  bool open = false;
};

// Each pager on a thread of its own until `done`.
Waits PageUntil(std::vector<std::unique_ptr<Pager>>& pagers, const std::function<bool()>& done,
                Report& report) {
  std::mutex mutex;
  Waits all;
  std::vector<std::thread> threads;
  for (auto& p : pagers) {
    threads.emplace_back([&, pager = p.get()] {
      Waits mine;
      try {
        // Bounded: a run ends with its phase, and in any case after a million requests.
        for (int n = 0; n < 1'000'000 && !done(); ++n) {
          // A search read to its end waits for the next phase: its reopening (a read of the
          // whole table) would slow the others' pages down.
          if (!pager->open) break;
          auto t0 = Clock::now();
          pager->open = pager->Next(false);
          double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
          mine.slowest_page_ms = std::max(mine.slowest_page_ms, ms);
          ++mine.pages;
        }
      } catch (const std::exception& e) {
        std::lock_guard lock(mutex);
        report.AddError(std::string("paging beside a backup: ") + e.what());
      }
      std::lock_guard lock(mutex);
      all.slowest_page_ms = std::max(all.slowest_page_ms, mine.slowest_page_ms);
      all.pages += mine.pages;
    });
  }
  for (auto& t : threads) t.join();
  return all;
}

}  // namespace

void BackupWait(const Setup& s, Report& report) {
  testing_support::TempDir folder;
  // The server's folder is the executable folder from here on: the backup's log lines go there.
  testing_support::TestServer server(testing_support::ServerConfig{
      s.embedded.attach, s.embedded.user, s.embedded.password, "127.0.0.1", {}});
  const int runs = s.options.quick ? 1 : std::min(s.options.runs, 3);
  Workload w{"request_wait_during_backup",
             "7c. Slowest page request (4 sessions, Count 1,000) while a backup runs", "ms"};
  w.baselines = {"quiet"};
  Series& quiet = w.Add("quiet", "no backup running");
  Series& busy = w.Add("during_backup", "a backup running");
  Series& added = w.Add("added", "added wait (during - quiet)");
  std::vector<std::unique_ptr<Pager>> pagers;
  for (int i = 0; i < 4; ++i) pagers.push_back(std::make_unique<Pager>(server.Port()));
  // The searches read to their end opened again, untimed, before each phase.
  auto reopen = [&](Waits& w) {
    std::vector<std::thread> opening;
    for (auto& p : pagers) {
      if (p->open) continue;
      ++w.reopens;
      opening.emplace_back([p = p.get()] { p->open = p->Next(true); });
    }
    for (auto& t : opening) t.join();
  };
  double worst_added = -1e300;
  for (int run = 0; run < runs; ++run) {
    Waits b, q;
    reopen(b);
    std::atomic<bool> backup_done{false};
    backup::BackupResult result;
    const auto backup_start = Clock::now();
    std::thread backup_thread([&] {
      result = backup::RunBackup({folder.path, std::nullopt, 1, {}},
                                 {s.embedded.attach, s.embedded.user, s.embedded.password});
      backup_done = true;
    });
    const int64_t reopened = b.reopens;
    b = PageUntil(
        pagers, [&] { return backup_done.load(); }, report);
    b.reopens = reopened;
    backup_thread.join();
    if (!result.ok) report.AddError("backup beside paging: " + result.error);
    // Then as long again without a backup, so that both phases had the same chances.
    const auto backup_took = Clock::now() - backup_start;
    reopen(q);
    const int64_t reopened_quiet = q.reopens;
    const auto quiet_end = Clock::now() + backup_took;
    q = PageUntil(
        pagers, [&] { return Clock::now() >= quiet_end; }, report);
    q.reopens = reopened_quiet;
    if (q.pages == 0 || b.pages == 0)
      report.AddError("backup beside paging: a phase fetched no page");
    quiet.runs.push_back(q.slowest_page_ms);
    busy.runs.push_back(b.slowest_page_ms);
    added.runs.push_back(b.slowest_page_ms - q.slowest_page_ms);
    worst_added = std::max(worst_added, b.slowest_page_ms - q.slowest_page_ms);
    const std::string n = std::to_string(run);
    w.facts.push_back({"pages_quiet_run" + n, std::to_string(q.pages)});
    w.facts.push_back({"pages_during_run" + n, std::to_string(b.pages)});
    w.facts.push_back({"reopens_quiet_run" + n, std::to_string(q.reopens)});
    w.facts.push_back({"reopens_during_run" + n, std::to_string(b.reopens)});
    w.facts.push_back({"backup_seconds_run" + n, std::to_string(result.seconds)});
  }
  report.PrintWorkload(report.Add(w));
  report.AddTarget(Target("request_wait_during_backup",
                          "slowest page request's added wait during a backup <= 1000 ms",
                          worst_added, 1000, false));
}

}  // namespace bench
