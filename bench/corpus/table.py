#!/usr/bin/env python3
"""Turns the CSV of vp_corpus_bench into the Markdown table of docs/performance.md, slowest first.

    bench/corpus/table.py BUILD_DIR/corpus-frames.csv > table.md
"""
import csv
import statistics
import sys


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: table.py corpus-frames.csv")
    with open(sys.argv[1], newline="") as f:
        rows = list(csv.DictReader(f))
    measured = [r for r in rows if float(r["thread_median_ms"]) > 0 or r["status"] in ("ok", "incomplete")]
    measured.sort(key=lambda r: float(r["engine_median_ms"]), reverse=True)
    medians = [float(r["engine_median_ms"]) for r in measured]
    print(f"{len(measured)} of {len(rows)} files measured; median of the engine medians "
          f"{statistics.median(medians):.3f} ms; {sum(m < 1 for m in medians)} files under 1 ms; "
          f"{sum(float(r['engine_p99_ms']) > 16.7 for r in measured)} with a p99 over a 60 Hz period.\n")
    print("| file | engine median ms | engine p99 ms | driver in thread median ms | thread CPU median ms "
          "| thread CPU p99 ms | driver share | wall median ms | first frame CPU ms |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in measured:
        name = r["file"].replace("|", "\\|")
        note = "" if r["status"] == "ok" else f" ({r['status']})"
        print(f"| {name}{note} | {float(r['engine_median_ms']):.2f} | {float(r['engine_p99_ms']):.2f} "
              f"| {float(r['driver_median_ms']):.2f} | {float(r['thread_median_ms']):.2f} "
              f"| {float(r['thread_p99_ms']):.2f} | {100 * float(r['driver_share']):.0f}% "
              f"| {float(r['wall_median_ms']):.1f} | {float(r['first_frame_ms']):.1f} |")
    for r in rows:
        if r not in measured:
            print(f"\nNot measured: {r['file']}: {r['status']}")


if __name__ == "__main__":
    main()
