// The benchmark's workloads. Each measures the server (in this process on an ephemeral port, or
// as a process of its own where its memory is read) beside its direct counterparts, adds its
// figures and targets to the report, and records anything that went wrong as an error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "bench/Databases.h"
#include "bench/Direct.h"
#include "bench/Report.h"

namespace bench {

// Every value of a GetRecords result, touched as the client would use it; the rows counted.
int64_t TouchRows(const rapidjson::Value& result, Digest& d);

struct Options {
  bool quick = false;
  int64_t rows = 100000;  // requests of the main data set
  int clients = 2000;
  int runs = 5;  // medians of 3 swung with the machine by more than the targets' margins
  int64_t apply_rows = 10000;
  int session_opens = 20;  // per run
  int sessions = 64;
  int searches = 200;  // per session
  // Every master search reads the whole request table (its ORed LIKE conditions use no index):
  // on a table of its own, small enough that 64 x 200 searches fit the run's time.
  int concurrency_runs = 1;
  int64_t concurrency_rows = 1000;
  int balancer_runs = 3;  // each: one instance direct and through HAProxy, then two instances
  int64_t memory_rows = 1000000;
  int idle_sessions = 200;
  int web_sessions = 1000;  // idle WebSocket sessions
  // The database's own default is on; off, a change set does not wait for the disk at every
  // page it writes, and the figures show the server rather than the disk.
  bool forced_writes = false;
};

struct Setup {
  Options options;
  DatabaseFile embedded, server;  // the main data set, one file per mode
  DatabaseFile concurrency;       // embedded
  DatabaseFile memory;            // embedded; only the server process opens it
  std::string server_executable;  // the built OrvalisServidor
  std::string self_executable;    // this program, for the attachment probe
};

void WideRead(const Setup& s, Report& r);
void PagedRead(const Setup& s, Report& r);
void Apply(const Setup& s, Report& r);
// Change sets with and without the audit table (which the other workloads' databases have).
void ApplyAudit(const Setup& s, Report& r);
void SessionOpen(const Setup& s, Report& r);
void Concurrency(const Setup& s, Report& r);
void Balancer(const Setup& s, Report& r);  // skipped when haproxy is not installed
void Memory(const Setup& s, Report& r);
void Backup(const Setup& s, Report& r);
void BackupWait(const Setup& s, Report& r);
// The web face beside the TCP face; its export reads `memory`, when made.
void WebFace(const Setup& s, Report& r);

struct SessionsResult {
  double throughput = 0;  // searches per second, all sessions together
  std::vector<double> latencies_ms;
  int errors = 0;
  int64_t rows = 0;
  std::string first_error;
  double cores_used = 0;  // CPU time of this process (client and server) over the wall time
};
// `sessions` clients of the server on `port` at once, each running `searches` searches of ~50
// requests in a table of `requests`.
SessionsResult RunSessions(uint16_t port, int sessions, int searches, int64_t requests);

// Run as a child process: opens one attachment, then `count` more, and prints the resident
// memory before and after them ("<before> <after>", bytes).
int ProbeAttachments(const std::string& attach, int count);
// Run as a child process: reads every request as the memory workload's server does, directly,
// and prints the peak resident memory before and after the read and the rows read.
int ProbeRead(const std::string& attach);

}  // namespace bench
