#!/usr/bin/python3
"""Draws the report server's requests per second over time for both
policies of the fleet benchmark, one panel per CSV that fleet_bench wrote
(its first line names the fleet's size).

    fleet_plot.py PICTURE.svg CAPACITY FIGURES.csv [FIGURES.csv ...]
"""

import csv
import sys

import matplotlib

matplotlib.use("Agg")  # no display
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FuncFormatter  # noqa: E402


def read(figures):
    with open(figures, encoding="ascii") as f:
        words = f.readline().split()  # "# machines N capacity C"
        machines = int(words[words.index("machines") + 1])
        seconds, ours, naive = [], [], []
        for row in csv.DictReader(f):
            seconds.append(int(row["second"]) / 60)
            ours.append(int(row["ours"]))
            naive.append(int(row["naive"]))
    return machines, seconds, ours, naive


def clock(minutes, _):
    return f"9:{int(minutes):02d}" if minutes < 60 else f"10:{int(minutes) - 60:02d}"


def main():
    picture, capacity, runs = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    figure, panels = plt.subplots(len(runs), 1, figsize=(9, 3.4 * len(runs)), squeeze=False)
    for axes, figures in zip(panels[:, 0], runs):
        machines, seconds, ours, naive = read(figures)
        # A second with no request is left out: the scale is logarithmic.
        axes.vlines([s for s, n in zip(seconds, naive) if n], 0.8,
                    [n for n in naive if n], color="#c0392b", linewidth=1.2,
                    label="naive: all at the same tick every minute, no wait")
        axes.step(seconds, [n if n else 0.8 for n in ours], where="post", color="#1f6fb2",
                  linewidth=0.8, label="ours: the timer's random delay, Retry-After, backoff")
        axes.axhline(capacity, color="#555555", linestyle="--", linewidth=1,
                     label=f"capacity {capacity}/s")
        axes.axhline(1.5 * capacity, color="#999999", linestyle=":", linewidth=1,
                     label="1.5 × capacity")
        axes.set_yscale("log")
        axes.set_ylim(0.8, max(max(naive), max(ours), 2 * capacity) * 1.6)
        axes.yaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}"))
        axes.set_xlim(0, (max(seconds) if seconds else 1) + 1)
        axes.xaxis.set_major_formatter(FuncFormatter(clock))
        axes.set_title(f"{machines} machines logging in between 9:00 and 9:01, "
                       "server back at 9:01", fontsize="medium")
        axes.set_ylabel("requests per second")
        axes.grid(True, alpha=0.3)
    panels[-1, 0].set_xlabel("time of day (simulated), one bar or step per second")
    # Below the last panel: the spikes fill the top of every one.
    panels[-1, 0].legend(loc="upper center", bbox_to_anchor=(0.5, -0.22), ncol=2,
                         fontsize="small")
    figure.tight_layout()
    figure.savefig(picture, metadata={"Date": None})


if __name__ == "__main__":
    sys.exit(main())
