// Figures of a benchmark run: each workload's variants with one value per run, shown as a table
// of medians with min and max and ratios to the direct counterparts, one JSON line per workload,
// and the targets as PASS or MISS.
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace bench {

struct Series {
  std::string variant;  // key, e.g. "server_embedded"
  std::string label;    // e.g. "server, embedded engine"
  std::vector<double> runs;
  double Median() const;
  double Min() const;
  double Max() const;
};

struct Workload {
  Workload(std::string k, std::string t, std::string u)
      : key(std::move(k)), title(std::move(t)), unit(std::move(u)) {}
  std::string key;            // "wide_read"
  std::string title;          // "wide read"
  std::string unit;           // "rows/s", "ms", ...
  std::deque<Series> series;  // a deque: references to its series stay valid as it grows
  // Variants the ratios are taken against (their median), when the workload has them.
  std::vector<std::string> baselines;
  std::vector<std::pair<std::string, std::string>> facts;  // extra key/value pairs for JSON
  Series& Add(const std::string& variant, const std::string& label);
  const Series* Find(const std::string& variant) const;
};

struct Target {
  Target(std::string w, std::string t, double v, double l, bool least = true, bool strict_ = false)
      : workload(std::move(w)),
        text(std::move(t)),
        value(v),
        limit(l),
        at_least(least),
        strict(strict_) {}
  std::string workload;
  std::string text;  // "server (embedded) >= 1.0x direct two-tier"
  double value;
  double limit;
  bool at_least;  // value >= limit passes; otherwise value <= limit
  bool strict;    // > or < instead
  bool Pass() const;
};

class Report {
 public:
  Workload& Add(Workload w);
  Workload* Find(const std::string& key);
  // Ratio of two variants' medians (a / b); 0 when either is missing.
  double Ratio(const std::string& workload, const std::string& a, const std::string& b);
  void AddTarget(Target t) { targets_.push_back(std::move(t)); }
  // Printed at once too: a long run's summary may be cut where it is read.
  void AddError(std::string e);
  const std::vector<std::string>& Errors() const { return errors_; }

  void PrintWorkload(const Workload& w) const;  // one block of the table, as soon as it is known
  void PrintSummary() const;                    // the whole table, the targets, the JSON lines

 private:
  std::string Json(const Workload& w) const;
  std::vector<Workload> workloads_;
  std::vector<Target> targets_;
  std::vector<std::string> errors_;
};

// "12,345" for large figures, three significant digits for small ones.
std::string Figure(double v);

}  // namespace bench
