// orvalis-bench: the server against its direct counterparts, on data it makes itself.
//
//   orvalis-bench [--rows N] [--quick] [--runs R] [--only LIST]
//
// Starts the Firebird server (scripts/start-firebird), makes the database files in a folder of
// its own, runs the workloads and prints a table of medians with min and max, the targets, and
// one JSON line per workload. Exit status: 0 when everything ran and every check held (a missed
// target is a figure, not a failure), 1 when a check failed, 2 when the run could not go on.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>

#include <CLI/CLI.hpp>

#include "bench/Databases.h"
#include "bench/Workloads.h"
#include "orvalis/Version.h"
#include "tests/support/TestDatabase.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The running program's own path, read from the /proc/self/exe link. It is handed to the workloads
// so they can start this program again as a probe child. readlink adds no terminator, so the
// length comes from its return value, and a failed or empty read throws.
std::string SelfExecutable() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) throw std::runtime_error("cannot find this program's own file");
  return std::string(buf, static_cast<size_t>(n));
}

// One workload: the name --only knows it by, and the function that runs it against the setup and
// adds to the report.
struct Step {
  const char* key;
  void (*run)(const bench::Setup&, bench::Report&);
};

// The workloads in the order they run. The keys are also the only names --only accepts.
constexpr Step kSteps[] = {
    {"wide", bench::WideRead},
    {"paged", bench::PagedRead},
    {"apply", bench::Apply},
    {"apply_audit", bench::ApplyAudit},
    {"open", bench::SessionOpen},
    {"concurrency", bench::Concurrency},
    {"memory", bench::Memory},
    {"backup", bench::Backup},
    {"backup_wait", bench::BackupWait},
    {"balancer", bench::Balancer},
    {"web", bench::WebFace},
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"OrvalisServidor benchmark: the server beside direct Firebird clients"};
  app.set_version_flag("--version", std::string("orvalis-bench ") + orvalis::kVersionText);
  int64_t rows = 0;
  bool quick = false;
  int runs = 0;
  std::string only;
  bool forced_writes = false;
  std::string probe;
  int probe_count = 0;
  std::string probe_read;
  app.add_option("--rows", rows, "requests in the data set (default 100000; --quick: 2000)");
  app.add_flag("--quick", quick, "small sizes: a smoke run of under a minute");
  app.add_option("--runs", runs,
                 "runs of each workload but concurrency and memory (default 5; --quick: 3)");
  app.add_flag("--forced-writes", forced_writes,
               "leave the databases' synchronous page writes on, as Firebird creates them");
  app.add_option(
      "--only", only,
      "workloads to run, comma separated: wide,paged,apply,apply_audit,open,concurrency,memory,"
      "backup,"
      "backup_wait,balancer,web");
  app.add_option("--probe-attachments", probe)->group("");  // the memory workload's child process
  app.add_option("--probe-count", probe_count)->group("");
  app.add_option("--probe-read", probe_read)->group("");
  CLI11_PARSE(app, argc, argv);
  // A probe option turns this run into the memory workload's child process. It does only the probe
  // and returns its status, before any defaults are set or data is made.
  if (!probe.empty()) return bench::ProbeAttachments(probe, probe_count);
  if (!probe_read.empty()) return bench::ProbeRead(probe_read);

  bench::Options o;
  // Quick sizes replace the defaults. A --rows or --runs given explicitly still overrides them
  // below.
  if (quick) {
    o.quick = true;
    o.rows = 2000;
    o.clients = 200;
    o.session_opens = 5;
    o.sessions = 8;
    o.searches = 20;
    o.runs = 3;
    o.concurrency_runs = 1;
    o.balancer_runs = 1;
    o.idle_sessions = 20;
    o.web_sessions = 20;
  }
  if (rows > 0) o.rows = rows;
  o.forced_writes = forced_writes;
  if (runs > 0) o.runs = runs;
  // The change-set size is a tenth of the rows, clamped to 1..10000: 2000 rows give 200, 100000
  // give 10000, and 5 give 1. The concurrency table never exceeds the main set, and the memory set
  // is ten times it.
  o.apply_rows = std::min<int64_t>(10000, std::max<int64_t>(1, o.rows / 10));
  o.concurrency_rows = std::min<int64_t>(o.rows, o.concurrency_rows);
  o.memory_rows = 10 * o.rows;
  std::set<std::string> selected;
  {
    // The list is split at commas. Empty items are dropped and duplicates merge in the set. An
    // unknown name stops the run with status 2 before Firebird is started or any data is made.
    std::stringstream list(only);
    std::string item;
    while (std::getline(list, item, ','))
      if (!item.empty()) selected.insert(item);
    for (const std::string& s : selected) {
      bool known = false;
      for (const Step& step : kSteps) known = known || s == step.key;
      if (!known) {
        std::fprintf(stderr, "orvalis-bench: unknown workload \"%s\"\n", s.c_str());
        return 2;
      }
    }
  }
  // An empty selection means every workload runs.
  auto wanted = [&](const char* key) { return selected.empty() || selected.count(key) > 0; };

  bench::Report report;
  try {
    auto t0 = Clock::now();
    // Firebird is started first, since every data set below is made through it.
    testing_support::Shell(testing_support::SourceDir() + "/scripts/start-firebird");
    testing_support::TempDir dir;
    bench::Setup s;
    s.options = o;
    s.server_executable = ORVALIS_SERVER_EXECUTABLE;
    s.self_executable = SelfExecutable();
    std::printf(
        "orvalis-bench: %lld requests over %d clients, %d runs%s, forced writes %s; data in %s\n",
        static_cast<long long>(o.rows), o.clients, o.runs, o.quick ? " (quick)" : "",
        o.forced_writes ? "on" : "off", dir.path.c_str());
    std::fflush(stdout);

    auto t = Clock::now();
    const std::string schema = dir.path + "/schema.fdb";
    // The schema file is made once and serves as the template for each data set.
    bench::MakeSchema(schema);
    s.embedded =
        bench::MakeDataSet(schema, dir.path + "/embedded.fdb", o.rows, o.clients, o.forced_writes);
    s.server = bench::ServerCopy(s.embedded.path, dir.path + "/server.fdb");
    // When the concurrency table would be as large as the main set, the embedded file is reused.
    // Otherwise it is made only if a workload that reads it is selected; the enlarged memory set
    // is likewise made only for memory or web.
    if (o.concurrency_rows == o.rows) {
      s.concurrency = s.embedded;
    } else if (wanted("concurrency") || wanted("balancer")) {
      s.concurrency = bench::MakeDataSet(schema, dir.path + "/concurrency.fdb", o.concurrency_rows,
                                         o.clients, o.forced_writes);
    }
    if (wanted("memory") || wanted("web"))
      s.memory =
          bench::Enlarge(s.embedded, dir.path + "/memory.fdb", o.memory_rows, o.forced_writes);
    std::printf("data made in %.1f s\n", Since(t));
    std::fflush(stdout);

    // Selected workloads run in table order, each timed and flushed so progress shows while the
    // run goes on.
    for (const Step& step : kSteps) {
      if (!wanted(step.key)) continue;
      t = Clock::now();
      step.run(s, report);
      std::printf("  (%s: %.1f s)\n", step.key, Since(t));
      std::fflush(stdout);
    }
    report.PrintSummary();
    std::printf("orvalis-bench: done in %.1f s\n", Since(t0));
  } catch (const std::exception& e) {
    report.PrintSummary();
    std::fprintf(stderr, "orvalis-bench: %s\n", e.what());
    return 2;
  }
  // Errors the workloads recorded give status 1, reported as their count and the first one; missed
  // targets alone leave the status 0.
  if (!report.Errors().empty()) {
    std::fprintf(stderr, "orvalis-bench: %zu errors, the first: %s\n", report.Errors().size(),
                 report.Errors().front().c_str());
    return 1;
  }
  return 0;
}
