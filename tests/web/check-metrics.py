#!/usr/bin/python3
"""Parses a /metrics answer (a file) as the Prometheus text format; prints why it fails."""
import sys

from prometheus_client.parser import text_string_to_metric_families

text = open(sys.argv[1], encoding="utf-8").read()
problems = []
try:
    families = list(text_string_to_metric_families(text))
except ValueError as e:
    print(f"not the text format: {e}")
    sys.exit(1)
seen = set()
for f in families:
    if f.name in seen:
        problems.append(f"{f.name}: family given twice")
    seen.add(f.name)
    if f.type == "unknown":
        problems.append(f"{f.name}: no TYPE")
    if f.type == "histogram":
        series = {}
        for s in f.samples:
            if s.name.endswith("_bucket"):
                key = tuple(sorted((k, v) for k, v in s.labels.items() if k != "le"))
                series.setdefault(key, []).append((float(s.labels["le"]), s.value))
        for key, buckets in series.items():
            if not buckets or buckets[-1][0] != float("inf"):
                problems.append(f"{f.name}{key}: no +Inf bucket last")
            if [b for b, _ in buckets] != sorted(b for b, _ in buckets):
                problems.append(f"{f.name}{key}: bounds out of order")
            if any(a[1] > b[1] for a, b in zip(buckets, buckets[1:])):
                problems.append(f"{f.name}{key}: counts not cumulative")
if problems:
    print("\n".join(problems))
    sys.exit(1)
print("valid")
