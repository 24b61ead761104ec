#!/usr/bin/python3
"""Start-up and memory: our program against a bare WebKitGTK window and Chromium.

The bare window keeps WebKit's default settings (what an embedder gets
without care); it also runs as "bare-nogpu", with GPU compositing off as in
our program, to show how much of our start-up is the engine's own.

Each run starts one program on a private Xvfb display with openbox, with a
fresh home (and, for Chromium, a fresh profile), and takes the time from just
before exec to the first screen grab that shows the form visibly rendered
(see screen_watch.c for what that means). A second later it reads the memory
of the program's process and of its whole process tree, then stops it and
waits until the window is gone. The programs take turns (interleaved runs,
the order rotated every round) and the figures are medians.

    bench/startup_bench.py --runs 7
    bench/startup_bench.py --runs 7 --programs ours,ours-kept   # the outbox rows

"ours-kept" is our program with 100 kept reports in its outbox and a report
server that accepts connections and never answers: the background delivery
round must not delay the form (compare with "ours", whose outbox is empty).

"ours-nosandbox" is our program where bubblewrap cannot run (a private mount
namespace shows /bin/false as /usr/bin/bwrap), so the web process starts
without WebKit's sandbox: the sandbox's cost is "ours" against it. Needs root.

    bench/startup_bench.py --runs 11 --programs ours,ours-nosandbox

Targets: start-up ours / bare <= 0.75 and ours / Chromium <= 0.60; the
resident memory of our process <= 1.10 x the bare program's.
"""

import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "window"))
import harness  # noqa: E402

PAGE_URL = "file://" + os.path.join(SOURCE_DIR, "page", "index.html")


def chromium_command(root):
    return ["chromium", "--kiosk", "--no-sandbox", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            f"--user-data-dir={os.path.join(root, 'chromium-profile')}", "--disable-gpu",
            PAGE_URL]


def without_bubblewrap(command):
    script = 'mount --bind /bin/false /usr/bin/bwrap || exit 90; exec "$@"'
    return ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", script, "sh",
            *command]


KEPT_REPORTS = 100


def seed_outbox(root):
    """100 kept reports in the outbox of a program started with this root."""
    outbox = os.path.join(root, "home", ".local", "share", "es.brumeko.equipment-check",
                          "outbox")
    os.makedirs(outbox, mode=0o700)
    for number in range(1, KEPT_REPORTS + 1):
        with open(os.path.join(outbox, f"{number:010d}-20261215T070000Z.json"), "w") as f:
            f.write('{"resumen":{"total_componentes":5},"kept":%d}' % number)


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def process_tree(pid):
    """`pid` and all its descendants that are alive now."""
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        try:
            for task in os.listdir(f"/proc/{current}/task"):
                with open(f"/proc/{current}/task/{task}/children") as f:
                    queue.extend(int(p) for p in f.read().split())
        except OSError:
            pass
    return found


def memory_kib(pid):
    """(RSS, PSS) of one process in KiB, or None when it is gone."""
    rss = pss = None
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        return None
    if rss is None or pss is None:
        return None
    return rss, pss


def wait_gone(pids, timeout=10):
    """Waits until none of `pids` is alive (a zombie counts as gone)."""
    deadline = time.monotonic() + timeout
    for pid in pids:
        while time.monotonic() < deadline:
            try:
                with open(f"/proc/{pid}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                        break
            except OSError:
                break
            time.sleep(0.02)


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


class Bench:
    def __init__(self, args):
        self.args = args
        self.display = harness.Display(width=1280, height=1024)
        # A report server that never answers: connections wait in its backlog.
        self.silent = socket.socket()
        self.silent.bind(("127.0.0.1", 0))
        self.silent.listen(128)
        self.silent_url = f"http://127.0.0.1:{self.silent.getsockname()[1]}/v1/report"
        self.commands = {
            "ours": lambda root: [args.binary],
            "ours-kept": lambda root: [args.binary],
            "ours-nosandbox": lambda root: without_bubblewrap([args.binary]),
            "bare": lambda root: [args.bare, PAGE_URL],
            "bare-nogpu": lambda root: [args.bare, "--no-gpu-compositing", PAGE_URL],
            "chromium": chromium_command,
        }

    def watch(self, mode, timeout):
        watcher = subprocess.Popen([self.args.watch, mode, str(timeout), str(self.args.interval)],
                                   env=self.display._clean_env(), stdout=subprocess.PIPE,
                                   text=True)
        first = watcher.stdout.readline().strip()
        if mode == "shown" and first != "ready":
            watcher.wait()
            raise RuntimeError("the screen watcher did not start: " + first)
        return watcher

    def run_once(self, name):
        root = tempfile.mkdtemp(prefix=f"bq-bench-{name}-")
        env = harness.private_environment(root, self.display)
        if name == "ours-kept":
            seed_outbox(root)
            env["BQ_API_URL"] = self.silent_url
        watcher = self.watch("shown", self.args.timeout)
        with open(os.path.join(root, "stderr.txt"), "wb") as err:
            start = time.monotonic_ns()
            process = subprocess.Popen(self.commands[name](root), env=env,
                                       stdout=subprocess.DEVNULL, stderr=err,
                                       stdin=subprocess.DEVNULL, start_new_session=True)
        result = {"load": load_average()}
        try:
            line = watcher.stdout.readline().split()
            watcher.wait()
            if not line or line[0] != "shown":
                with open(os.path.join(root, "stderr.txt"), errors="replace") as f:
                    raise RuntimeError(f"{name}: the form was not shown\n{f.read()[-2000:]}")
            result["startup"] = (int(line[1]) - start) / 1e9
            result["resolution"] = (int(line[1]) - int(line[2])) / 1e9
            time.sleep(self.args.settle)
            tree = process_tree(process.pid)
            sizes = {pid: memory_kib(pid) for pid in tree}
            sizes = {pid: size for pid, size in sizes.items() if size}
            main = sizes.get(process.pid, (0, 0))
            result["main_rss"], result["main_pss"] = main
            result["tree_rss"] = sum(s[0] for s in sizes.values())
            result["tree_pss"] = sum(s[1] for s in sizes.values())
            result["processes"] = sorted(command_name(pid) for pid in sizes)
        finally:
            tree = process_tree(process.pid)
            harness._stop(process)
            for pid in tree:  # anything that left the process group
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            wait_gone(tree)
            gone = self.watch("gone", 10)
            gone.wait()
            shutil.rmtree(root, ignore_errors=True)
        return result

    def close(self):
        self.silent.close()
        self.display.close()


def median(values):
    return statistics.median(values) if values else float("nan")


def verdict(value, limit):
    return "within target" if value <= limit else "ABOVE TARGET"


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=7, help="measured runs of each program")
    parser.add_argument("--programs", default="ours,bare,chromium,bare-nogpu",
                        help="of ours, bare, chromium and bare-nogpu (the bare program "
                        "without GPU compositing, as ours runs; for comparison only), and "
                        "ours-kept (ours with 100 kept reports and a server that never answers), "
                        "ours-nosandbox (ours with the web process unsandboxed)")
    parser.add_argument("--binary", default=os.path.join(SOURCE_DIR, "build", "release",
                                                         "bq-wuq-pc-check-form"))
    parser.add_argument("--bare", default=os.path.join(SOURCE_DIR, "build", "bench", "bench",
                                                       "bare_webview"))
    parser.add_argument("--watch", default=os.path.join(SOURCE_DIR, "build", "bench", "bench",
                                                        "screen_watch"))
    parser.add_argument("--interval", type=int, default=10, help="ms between screen grabs")
    parser.add_argument("--settle", type=float, default=1.0,
                        help="seconds after the form is shown before memory is read")
    parser.add_argument("--timeout", type=float, default=30)
    args = parser.parse_args()
    programs = args.programs.split(",")

    print(f"start-up and memory: {args.runs} runs each of {', '.join(programs)}, interleaved, "
          f"after one warm-up run each; {os.cpu_count()} CPUs; screen grabs every "
          f"{args.interval} ms", flush=True)
    load_before = load_average()
    bench = Bench(args)
    results = {name: [] for name in programs}
    try:
        for name in programs:
            bench.run_once(name)  # warm-up: file cache, font cache
        for round_number in range(args.runs):
            shift = round_number % len(programs)
            order = programs[shift:] + programs[:shift]
            for name in order:
                result = bench.run_once(name)
                results[name].append(result)
                print(f"  round {round_number + 1}: {name:14} {result['startup']:.3f} s  "
                      f"RSS {result['main_rss'] / 1024:.1f} MiB  "
                      f"load {result['load']:.2f}", flush=True)
            time.sleep(0.5)
    finally:
        bench.close()
    load_after = load_average()
    report(results, programs, load_before, load_after)


def report(results, programs, load_before, load_after):
    def figure(name, key):
        return median([r[key] for r in results[name]])

    print("\nstart-up, exec to the form visibly rendered (seconds)")
    print(f"  {'':15}{'median':>8}{'min':>8}{'max':>8}   runs")
    for name in programs:
        times = [r["startup"] for r in results[name]]
        print(f"  {name:15}{median(times):8.3f}{min(times):8.3f}{max(times):8.3f}   "
              + " ".join(f"{t:.3f}" for t in times))
    resolution = median([r["resolution"] for rs in results.values() for r in rs])
    print(f"  (a grab that shows the form follows one that does not by {resolution * 1000:.0f} ms,"
          " median: the times are at most that late)")
    ours = figure("ours", "startup") if "ours" in results else None
    if "ours" in results and "ours-kept" in results:
        kept = figure("ours-kept", "startup")
        print(f"  outbox: empty outbox {ours:.3f} s; {KEPT_REPORTS} kept reports, server never "
              f"answers {kept:.3f} s ({kept / ours:.2f} x)")
    if "ours" in results and "ours-nosandbox" in results:
        unsandboxed = figure("ours-nosandbox", "startup")
        print(f"  sandbox: {ours:.3f} s with it, {unsandboxed:.3f} s without "
              f"({ours - unsandboxed:+.3f} s, {ours / unsandboxed:.2f} x)")
    if "ours" in results and "bare-nogpu" in results:
        print(f"  ours / bare-nogpu: {ours / figure('bare-nogpu', 'startup'):.2f} (no target)")
    for other, limit in (("bare", 0.75), ("chromium", 0.60)):
        if ours is None or other not in results:
            continue
        ratio = ours / figure(other, "startup")
        paired = median([a["startup"] / b["startup"]
                         for a, b in zip(results["ours"], results[other])])
        print(f"  ours / {other}: {ratio:.2f} (median of per-round ratios {paired:.2f}; "
              f"target <= {limit:.2f}): {verdict(ratio, limit)}")

    print("\nmemory one second after the form is shown (MiB, medians)")
    print(f"  {'':15}{'process RSS':>12}{'process PSS':>12}{'tree RSS':>10}{'tree PSS':>10}"
          "   processes")
    for name in programs:
        rs = results[name]
        counts = {}
        for process in rs[-1]["processes"]:
            counts[process] = counts.get(process, 0) + 1
        processes = ", ".join(f"{n} x{c}" if c > 1 else n for n, c in counts.items())
        print(f"  {name:15}" + "".join(
            f"{figure(name, key) / 1024:{width}.1f}"
            for key, width in (("main_rss", 12), ("main_pss", 12), ("tree_rss", 10),
                               ("tree_pss", 10))) + f"   {processes}")
    print("  (tree RSS counts shared pages once per process; tree PSS shares them out)")
    if "ours" in results and "bare" in results:
        ratio = figure("ours", "main_rss") / figure("bare", "main_rss")
        print(f"  ours / bare, process RSS: {ratio:.2f} (target <= 1.10): {verdict(ratio, 1.10)}")
        # PSS depends on what else on the machine maps the same libraries.
        for key, label in (("main_pss", "process PSS"), ("tree_rss", "tree RSS"),
                           ("tree_pss", "tree PSS")):
            print(f"  ours / bare, {label}: {figure('ours', key) / figure('bare', key):.2f}")

    loads = [r["load"] for rs in results.values() for r in rs]
    print(f"\nload: 1-minute load average {load_before:.2f} before, {load_after:.2f} after, "
          f"{median(loads):.2f} median and {max(loads):.2f} max at the runs' starts "
          f"(this benchmark alone adds about 1)")


if __name__ == "__main__":
    main()
