// 7c.: what a backup adds to the wait of single requests. Sessions page through the widest table
// (Count 1,000 per request) while nothing else runs, then while a backup is written and verified;
// the slowest request of each phase is compared (the search's opening request included, and
// apart the slowest of the requests for a next page).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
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
  double slowest_ms = 0;
  double slowest_page_ms = 0;  // of the requests that go on with an open search
  int64_t requests = 0;
};

// `sessions` clients paging through every request until `done`; the slowest request.
Waits PageUntil(uint16_t port, int sessions, const std::function<bool()>& done, Report& report) {
  std::mutex mutex;
  Waits all;
  std::vector<std::thread> threads;
  for (int i = 0; i < sessions; ++i) {
    threads.emplace_back([&] {
      Waits mine;
      try {
        orvalis::Client c("127.0.0.1", port);
        const std::vector<orvalis::Param> all_requests{
            orvalis::Param::Text("CONSULTA", "%"), orvalis::Param::Text("STATUS", "%"),
            orvalis::Param::Text("DATAINICIAL", "2000-01-01"),
            orvalis::Param::Text("DATAFINAL", "2100-12-31")};
        c.GetParams("TProviderSolicitacao", "DS_ProviderSolicitacao");
        bool reopen = true;
        // Bounded: a run ends with its phase, and in any case after a million requests.
        for (int n = 0; n < 1'000'000 && !done(); ++n) {
          auto t0 = Clock::now();
          auto page = c.GetRecords("TProviderSolicitacao", "DS_ProviderSolicitacao",
                                   reopen ? all_requests : std::vector<orvalis::Param>{}, 1000);
          double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
          mine.slowest_ms = std::max(mine.slowest_ms, ms);
          if (!reopen) mine.slowest_page_ms = std::max(mine.slowest_page_ms, ms);
          ++mine.requests;
          reopen = page["RecsOut"].GetInt() < 1000;
        }
      } catch (const std::exception& e) {
        std::lock_guard lock(mutex);
        report.AddError(std::string("paging beside a backup: ") + e.what());
      }
      std::lock_guard lock(mutex);
      all.slowest_ms = std::max(all.slowest_ms, mine.slowest_ms);
      all.slowest_page_ms = std::max(all.slowest_page_ms, mine.slowest_page_ms);
      all.requests += mine.requests;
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
  const int sessions = 4;
  const int runs = s.options.quick ? 1 : std::min(s.options.runs, 3);
  Workload w{"request_wait_during_backup",
             "7c. Slowest paged request (4 sessions, Count 1,000) while a backup runs", "ms"};
  w.baselines = {"quiet"};
  Series& quiet = w.Add("quiet", "no backup running");
  Series& busy = w.Add("during_backup", "a backup running");
  Series& added = w.Add("added", "added wait (during - quiet)");
  Series& quiet_page = w.Add("quiet_next_page", "next page only, no backup running");
  Series& busy_page = w.Add("during_backup_next_page", "next page only, a backup running");
  double worst_added = 0;
  // The quiet phase lasts as long as the backup did in the run before (at least 5 s).
  double backup_seconds = 5;
  for (int run = 0; run < runs; ++run) {
    const auto quiet_end =
        Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(backup_seconds * 1000));
    Waits q = PageUntil(
        server.Port(), sessions, [&] { return Clock::now() >= quiet_end; }, report);
    std::atomic<bool> backup_done{false};
    backup::BackupResult result;
    std::thread backup_thread([&] {
      result = backup::RunBackup({folder.path, std::nullopt, 1, {}},
                                 {s.embedded.attach, s.embedded.user, s.embedded.password});
      backup_done = true;
    });
    Waits b = PageUntil(
        server.Port(), sessions, [&] { return backup_done.load(); }, report);
    backup_thread.join();
    if (!result.ok) report.AddError("backup beside paging: " + result.error);
    backup_seconds = std::max(5.0, result.seconds);
    quiet.runs.push_back(q.slowest_ms);
    busy.runs.push_back(b.slowest_ms);
    added.runs.push_back(b.slowest_ms - q.slowest_ms);
    quiet_page.runs.push_back(q.slowest_page_ms);
    busy_page.runs.push_back(b.slowest_page_ms);
    worst_added = std::max(worst_added, b.slowest_ms - q.slowest_ms);
    w.facts.push_back({"requests_quiet_run" + std::to_string(run), std::to_string(q.requests)});
    w.facts.push_back({"requests_during_run" + std::to_string(run), std::to_string(b.requests)});
    w.facts.push_back({"backup_seconds_run" + std::to_string(run), std::to_string(result.seconds)});
  }
  report.PrintWorkload(report.Add(w));
  report.AddTarget(Target("request_wait_during_backup",
                          "slowest request's added wait during a backup <= 1000 ms", worst_added,
                          1000, false));
}

}  // namespace bench
