"""Parses Prometheus text with the Prometheus client's own parser and prints
its samples as JSON, for the end-to-end metrics test.

Usage: parse_metrics.py FILE  (Debian's python3-prometheus-client)
"""
import json
import sys

from prometheus_client.parser import text_string_to_metric_families

with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read()
samples = []
for family in text_string_to_metric_families(text):
    for sample in family.samples:
        samples.append({"family": family.name, "type": family.type, "name": sample.name,
                        "labels": dict(sample.labels), "value": float(sample.value)})
json.dump(samples, sys.stdout)
