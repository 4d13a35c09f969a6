// 7c.: what a backup adds to the wait of single requests. Four sessions each hold the master
// search over every request open and fetch it page by page (Count 1,000 per request) while a
// backup is written and verified, then as long again without one; the slowest page request of
// each phase is compared. The search's opening request reads the whole table (minutes at a
// million rows): it is made before a phase, untimed, and a search read to its end rests until
// the next phase. Every search is read through once before the first phase, so that neither
// phase pays for cold caches, and each run measures the quiet phase first: a quiet phase after
// a backup would also carry what the backup left behind (its files, the engine's caches).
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
  double slowest_at_s = 0;         // seconds into the phase
  int64_t slowest_page = 0;        // the page of its search (1: the one after the opening)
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
  int64_t page = 0;  // pages read since the search was opened
};

// Each pager on a thread of its own until `done`.
Waits PageUntil(std::vector<std::unique_ptr<Pager>>& pagers, const std::function<bool()>& done,
                Report& report) {
  std::mutex mutex;
  Waits all;
  const auto phase_start = Clock::now();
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
          ++pager->page;
          if (ms > mine.slowest_page_ms) {
            mine.slowest_page_ms = ms;
            mine.slowest_page = pager->page;
            mine.slowest_at_s = std::chrono::duration<double>(t0 - phase_start).count();
          }
          ++mine.pages;
        }
      } catch (const std::exception& e) {
        std::lock_guard lock(mutex);
        report.AddError(std::string("paging beside a backup: ") + e.what());
      }
      std::lock_guard lock(mutex);
      if (mine.slowest_page_ms > all.slowest_page_ms) {
        all.slowest_page_ms = mine.slowest_page_ms;
        all.slowest_page = mine.slowest_page;
        all.slowest_at_s = mine.slowest_at_s;
      }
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
      opening.emplace_back([p = p.get()] {
        p->open = p->Next(true);
        p->page = 0;
      });
    }
    for (auto& t : opening) t.join();
  };
  auto never = [] { return false; };
  {
    Waits warm;
    reopen(warm);
    PageUntil(pagers, never, report);
  }
  double worst_added = -1e300;
  for (int run = 0; run < runs; ++run) {
    Waits q, b;
    // Quiet: every search read to its end once more, without a backup.
    reopen(q);
    const int64_t reopened_quiet = q.reopens;
    q = PageUntil(pagers, never, report);
    q.reopens = reopened_quiet;
    // The same during a backup; searches read to their end before the backup ends rest.
    reopen(b);
    std::atomic<bool> backup_done{false};
    backup::BackupResult result;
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
    if (q.pages == 0 || b.pages == 0)
      report.AddError("backup beside paging: a phase fetched no page");
    quiet.runs.push_back(q.slowest_page_ms);
    busy.runs.push_back(b.slowest_page_ms);
    added.runs.push_back(b.slowest_page_ms - q.slowest_page_ms);
    worst_added = std::max(worst_added, b.slowest_page_ms - q.slowest_page_ms);
    const std::string n = std::to_string(run);
    for (auto [phase, waits] : {std::pair{"quiet", &q}, std::pair{"during", &b}}) {
      const std::string tag = std::string(phase) + "_run" + n;
      w.facts.push_back({"pages_" + tag, std::to_string(waits->pages)});
      w.facts.push_back({"reopens_" + tag, std::to_string(waits->reopens)});
      w.facts.push_back({"slowest_page_" + tag, std::to_string(waits->slowest_page)});
      w.facts.push_back({"slowest_at_s_" + tag, Figure(waits->slowest_at_s)});
    }
    w.facts.push_back({"backup_seconds_run" + n, Figure(result.seconds)});
  }
  report.PrintWorkload(report.Add(w));
  report.AddTarget(Target("request_wait_during_backup",
                          "slowest page request's added wait during a backup <= 1000 ms",
                          worst_added, 1000, false));
}

}  // namespace bench
