#!/usr/bin/env python3
"""The host's json module on the documents json_bench writes, side by side with json_bench.

    json_bench_host.py DOCS_DIR OURS_JSON

DOCS_DIR holds the documents (json_bench --write-docs DOCS_DIR); OURS_JSON is json_bench's
Google Benchmark output (--benchmark_format=json). Prints one row per benchmark with both times
and how many times faster ours is.
"""
import json
import statistics
import sys
import timeit
from pathlib import Path

DOCS = ["status_update", "artifact_1mib"]


def host_ns_per_op(func):
    timer = timeit.Timer(func)
    number, _ = timer.autorange()
    runs = timer.repeat(repeat=5, number=number)
    return statistics.median(runs) / number * 1e9


def main():
    docs_dir, ours_path = Path(sys.argv[1]), Path(sys.argv[2])
    host = {}
    for name in DOCS:
        text = (docs_dir / f"{name}.json").read_text(encoding="utf-8")
        value = json.loads(text)
        assert json.dumps(value) == text, f"{name}: our dump differs from the host's"
        host[f"parse/{name}"] = host_ns_per_op(lambda: json.loads(text))
        host[f"dump/{name}"] = host_ns_per_op(lambda: json.dumps(value))

    ours = {}
    for bench in json.loads(ours_path.read_text())["benchmarks"]:
        name = bench["name"].removesuffix("/real_time")
        unit = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[bench["time_unit"]]
        ours[name] = bench["real_time"] * unit

    print(f"{'benchmark':<24}{'ours':>14}{'host json':>14}{'host/ours':>11}")
    for name, host_ns in host.items():
        our_ns = ours[name]
        print(f"{name:<24}{fmt(our_ns):>14}{fmt(host_ns):>14}{host_ns / our_ns:>10.2f}x")


def fmt(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.2f} us"
    return f"{ns:.0f} ns"


if __name__ == "__main__":
    main()
