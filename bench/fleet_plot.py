#!/usr/bin/python3
"""Draws the report server's requests per second over time for both
policies of the fleet benchmark, from the CSV that fleet_bench writes.

    fleet_plot.py FIGURES.csv PICTURE.svg CAPACITY
"""

import csv
import sys

import matplotlib

matplotlib.use("Agg")  # no display
import matplotlib.pyplot as plt  # noqa: E402


def main():
    figures, picture, capacity = sys.argv[1], sys.argv[2], int(sys.argv[3])
    seconds, ours, naive = [], [], []
    with open(figures, encoding="ascii") as f:
        for row in csv.DictReader(f):
            seconds.append(int(row["second"]))
            ours.append(int(row["ours"]))
            naive.append(int(row["naive"]))
    figure, axes = plt.subplots(figsize=(9, 4.2))
    axes.step(seconds, naive, where="post", color="#c0392b", label="naive: every round, no wait")
    axes.step(seconds, ours, where="post", color="#1f6fb2",
              label="ours: Retry-After, backoff with jitter")
    axes.axhline(capacity, color="#555555", linestyle="--", linewidth=1,
                 label=f"capacity {capacity}/s")
    axes.axhline(1.5 * capacity, color="#999999", linestyle=":", linewidth=1,
                 label="1.5 × capacity")
    axes.set_xlabel("simulated seconds since the first round")
    axes.set_ylabel("requests per second at the server")
    axes.set_xlim(0, max(seconds) + 1 if seconds else 1)
    axes.set_ylim(bottom=0)
    axes.legend(loc="upper right", fontsize="small")
    axes.grid(True, alpha=0.3)
    figure.tight_layout()
    figure.savefig(picture, metadata={"Date": None})


if __name__ == "__main__":
    sys.exit(main())
