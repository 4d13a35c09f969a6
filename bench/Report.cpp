/*
 * Computes and writes out a benchmark's figures. Each Series reduces its runs to a median, a
 * minimum and a maximum, and a Workload finds its series by variant key. Report keeps workloads,
 * targets and errors, and prints a table block per workload, a summary, and one JSON line per
 * workload. A ratio divides one median by another, and 0 stands for a missing series or a zero
 * divisor. Targets are matched to workloads by key only when the JSON is written, so a target
 * whose key names no added workload still shows in the summary's target list.
 */
#include "bench/Report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace bench {

// Sorts a copy so that runs keeps its order. An odd count takes the middle value and an even count
// averages the two middle ones: runs {3,1,4,2} sort to {1,2,3,4}, n = 4, giving (2+3)/2 = 2.5. An
// empty series gives 0.
double Series::Median() const {
  if (runs.empty()) return 0;
  std::vector<double> v = runs;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Like Median, 0 stands for a series with no runs.
double Series::Min() const {
  return runs.empty() ? 0 : *std::min_element(runs.begin(), runs.end());
}
double Series::Max() const {
  return runs.empty() ? 0 : *std::max_element(runs.begin(), runs.end());
}

Series& Workload::Add(const std::string& variant, const std::string& label) {
  series.push_back({variant, label, {}});
  return series.back();
}

// Linear search that returns the first series with this variant. The pointer stays valid as series
// are added, because the container is a deque.
const Series* Workload::Find(const std::string& variant) const {
  for (const Series& s : series)
    if (s.variant == variant) return &s;
  return nullptr;
}

// With at_least, value 0.95 against limit 0.95 passes when not strict (>=) and misses when strict
// (>). Without at_least the same holds for <= and <.
bool Target::Pass() const {
  if (at_least) return strict ? value > limit : value >= limit;
  return strict ? value < limit : value <= limit;
}

// The returned reference points into a vector, so it is valid only until the next Add, which may
// reallocate.
Workload& Report::Add(Workload w) {
  workloads_.push_back(std::move(w));
  return workloads_.back();
}

// Returns the first workload with this key, or null. The pointer has the same lifetime rule as
// Add's reference.
Workload* Report::Find(const std::string& key) {
  for (Workload& w : workloads_)
    if (w.key == key) return &w;
  return nullptr;
}

// Returns a's median divided by b's median, for example 950 / 1000 = 0.95. It returns 0 when the
// workload or either series is missing, or when b's median is 0.
double Report::Ratio(const std::string& workload, const std::string& a, const std::string& b) {
  Workload* w = Find(workload);
  if (!w) return 0;
  const Series* sa = w->Find(a);
  const Series* sb = w->Find(b);
  if (!sa || !sb || sb->Median() == 0) return 0;
  return sa->Median() / sb->Median();
}

std::string Figure(double v) {
  char buf[64];
  if (std::fabs(v) >= 1000) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
    std::string digits = buf;
    std::string out;
    size_t start = digits[0] == '-' ? 1 : 0;
    for (size_t i = 0; i < digits.size(); ++i) {
      // A comma goes before every digit that has a multiple of three digits left, but never at the
      // first digit. So "123456" becomes "123,456", not ",123,456", and a minus sign is skipped
      // through start.
      if (i > start && (digits.size() - i) % 3 == 0) out.push_back(',');
      out.push_back(digits[i]);
    }
    return out;
  }
  if (std::fabs(v) >= 100) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  } else if (std::fabs(v) >= 10) {
    std::snprintf(buf, sizeof buf, "%.1f", v);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f", v);
  }
  return buf;
}

// The run count in the header is the first series' count. Each series gets one ratio per baseline
// that exists, is not the series itself and has a nonzero median.
void Report::PrintWorkload(const Workload& w) const {
  std::printf("\n%s (%s; median of %zu runs, [min - max])\n", w.title.c_str(), w.unit.c_str(),
              w.series.empty() ? size_t{0} : w.series.front().runs.size());
  for (const Series& s : w.series) {
    std::string ratios;
    for (const std::string& b : w.baselines) {
      const Series* base = w.Find(b);
      if (!base || b == s.variant || base->Median() == 0) continue;
      char buf[96];
      std::snprintf(buf, sizeof buf, "  %.2fx %s", s.Median() / base->Median(),
                    base->label.c_str());
      ratios += buf;
    }
    std::printf("  %-32s %12s  [%s - %s]%s\n", s.label.c_str(), Figure(s.Median()).c_str(),
                Figure(s.Min()).c_str(), Figure(s.Max()).c_str(), ratios.c_str());
  }
  for (const auto& [k, v] : w.facts) std::printf("  %s: %s\n", k.c_str(), v.c_str());
  std::fflush(stdout);
}

std::string Report::Json(const Workload& w) const {
  rapidjson::StringBuffer b;
  rapidjson::Writer<rapidjson::StringBuffer> j(b);
  j.StartObject();
  j.Key("workload");
  j.String(w.key.c_str());
  j.Key("unit");
  j.String(w.unit.c_str());
  j.Key("variants");
  j.StartObject();
  for (const Series& s : w.series) {
    j.Key(s.variant.c_str());
    j.StartObject();
    j.Key("median");
    j.Double(s.Median());
    j.Key("min");
    j.Double(s.Min());
    j.Key("max");
    j.Double(s.Max());
    j.Key("runs");
    j.StartArray();
    for (double r : s.runs) j.Double(r);
    j.EndArray();
    j.EndObject();
  }
  j.EndObject();
  for (const auto& [k, v] : w.facts) {
    j.Key(k.c_str());
    j.String(v.c_str());
  }
  j.Key("targets");
  j.StartArray();
  for (const Target& t : targets_) {
    if (t.workload != w.key) continue;
    j.StartObject();
    j.Key("target");
    j.String(t.text.c_str());
    j.Key("value");
    j.Double(t.value);
    j.Key("limit");
    j.Double(t.limit);
    j.Key("pass");
    j.Bool(t.Pass());
    j.EndObject();
  }
  j.EndArray();
  j.EndObject();
  return b.GetString();
}

// Printed and flushed at once, and also kept for the Errors list in the summary.
void Report::AddError(std::string e) {
  std::printf("orvalis-bench: error: %s\n", e.c_str());
  std::fflush(stdout);
  errors_.push_back(std::move(e));
}

// Prints every workload's table, then every target as PASS or MISS, then any errors. The JSON
// lines come last, one per workload.
void Report::PrintSummary() const {
  std::printf("\n==== Summary ====\n");
  for (const Workload& w : workloads_) PrintWorkload(w);
  std::printf("\nTargets\n");
  for (const Target& t : targets_) {
    std::printf("  %-4s %-62s %s (limit %s)\n", t.Pass() ? "PASS" : "MISS", t.text.c_str(),
                Figure(t.value).c_str(), Figure(t.limit).c_str());
  }
  if (!errors_.empty()) {
    std::printf("\nErrors\n");
    for (const std::string& e : errors_) std::printf("  %s\n", e.c_str());
  }
  std::printf("\n");
  for (const Workload& w : workloads_) std::printf("%s\n", Json(w).c_str());
  std::fflush(stdout);
}

}  // namespace bench
