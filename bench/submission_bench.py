#!/usr/bin/python3
"""Submission: from the click on the submit button to the end of the process.

The release build runs on a private Xvfb display with openbox. Each run
answers the two mandatory questions with pointer clicks, scrolls to the
submit button and clicks it through the XTEST extension; the time of the
click is taken just before the button is released (the click event fires on
release). The report goes to a server on 127.0.0.1 that answers 201 at once.

The probes are real programs: a private mount namespace lays a directory
over /usr/bin (read-only overlay; nothing is written to the system) so that
/usr/bin/migasfree-cid exists, and bq-usuario-grafico comes first in PATH;
both are one-line shell scripts. The kernel's own tracepoints, recorded by
perf on CLOCK_MONOTONIC (the clock of the click), give each probe's span,
from the program's clone call to its wait4 that reaps the probe, and the end
of the process, when its last thread has exited; nothing stops the program
while it is traced. When the kernel allows user probes, one more probe on
the program's handler of the page's messages splits the rest into the part
before the bridge message reaches the program (pointer event, WebKit, the
page's script, the message's trip) and the program's own part after it.

    bench/submission_bench.py --runs 9

With BQ_BENCH_KEEP=1 the working directory (with a screenshot of a run
whose click did not end the program) is kept.

Target: everything but the probes below 5 ms.
"""

import argparse
import ctypes
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "window"))
import harness  # noqa: E402

PROBE_SCRIPTS = {
    "migasfree-cid": "#!/bin/sh\necho CID-4242\n",
    "bq-usuario-grafico": "#!/bin/sh\necho ana.garcia\n",
}


class InstantServer:
    """Answers every POST with 201 as soon as its body is in; notes the time."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.received = []  # CLOCK_MONOTONIC of each complete request
        threading.Thread(target=self.serve, daemon=True).start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}/v1/report"

    def serve(self):
        while True:
            client, _ = self.listener.accept()
            with client:
                data = b""
                while b"\r\n\r\n" not in data:
                    chunk = client.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                head, _, body = data.partition(b"\r\n\r\n")
                match = re.search(rb"(?i)content-length:\s*(\d+)", head)
                wanted = int(match.group(1)) if match else 0
                while len(body) < wanted:
                    chunk = client.recv(65536)
                    if not chunk:
                        break
                    body += chunk
                self.received.append(time.monotonic())
                client.sendall(b"HTTP/1.1 201 Created\r\nContent-Length: 0\r\n"
                               b"Connection: close\r\n\r\n")


class Pointer:
    """Pointer events through XTEST, sent from this process without delay."""

    def __init__(self, display_name):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display_name.encode())
        if not self.display:
            raise RuntimeError("cannot open " + display_name)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, int(x), int(y), 0)
        self.x11.XSync(self.display, 0)

    def button(self, number, pressed):
        self.xtst.XTestFakeButtonEvent(self.display, number, 1 if pressed else 0, 0)
        self.x11.XFlush(self.display)

    def click(self, x, y):
        self.move(x, y)
        time.sleep(0.05)
        self.button(1, True)
        time.sleep(0.05)
        self.button(1, False)
        self.x11.XSync(self.display, 0)

    def wheel_down(self, times):
        for _ in range(times):
            self.button(5, True)
            self.button(5, False)
        self.x11.XSync(self.display, 0)

    def close(self):
        self.x11.XCloseDisplay(self.display)


def clusters(points, gap):
    """Groups (x, y) points whose y values follow each other within `gap`."""
    groups = []
    for point in sorted(points, key=lambda p: p[1]):
        if groups and point[1] - groups[-1][-1][1] <= gap:
            groups[-1].append(point)
        else:
            groups.append([point])
    return groups


def centre(points):
    xs = sorted(p[0] for p in points)
    ys = sorted(p[1] for p in points)
    return (xs[0] + xs[-1]) // 2, (ys[0] + ys[-1]) // 2


def find_pixels(image, predicate, box):
    pixels = image.load()
    x0, y0, x1, y1 = box
    return [(x, y) for y in range(y0, y1, 2) for x in range(x0, x1, 2)
            if predicate(pixels[x, y])]


def is_correct_green(p):
    return abs(p[0] - 40) <= 12 and abs(p[1] - 167) <= 12 and abs(p[2] - 69) <= 12


def is_submit_orange(p):
    # The button's gradient, also in its hover colours.
    return p[0] >= 225 and 85 <= p[1] <= 145 and 35 <= p[2] <= 75


MESSAGE_HANDLER = "on_script_message_cb"
UPROBE_GROUP = "bqbench"
UPROBE_EVENTS = "/sys/kernel/tracing/uprobe_events"


def file_offset(binary, symbol_part):
    """The file offset of the function whose mangled name contains `symbol_part`."""
    symbols = subprocess.run(["nm", binary], capture_output=True, text=True).stdout
    address = None
    for line in symbols.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "tT" and symbol_part in parts[2] \
                and "cold" not in parts[2]:
            address = int(parts[0], 16)
    if address is None:
        return None
    segments = subprocess.run(["readelf", "-lW", binary], capture_output=True, text=True).stdout
    for line in segments.splitlines():
        parts = line.split()
        if parts and parts[0] == "LOAD":
            offset, vaddr, size = int(parts[1], 16), int(parts[2], 16), int(parts[5], 16)
            if vaddr <= address < vaddr + size:
                return address - vaddr + offset
    return None


def add_message_probe(binary):
    """A user probe at the program's message handler; its perf event name, or None."""
    offset = file_offset(binary, MESSAGE_HANDLER)
    if offset is None:
        return None
    if not write_uprobe_events(f"p:{UPROBE_GROUP}/message {os.path.realpath(binary)}:{offset:#x}"):
        return None
    return f"{UPROBE_GROUP}:message"


def remove_message_probe():
    write_uprobe_events(f"-:{UPROBE_GROUP}/message")


def write_uprobe_events(line):
    # tracefs files cannot seek, which Python's append mode does.
    try:
        fd = os.open(UPROBE_EVENTS, os.O_WRONLY | os.O_APPEND)
    except OSError:
        return False
    try:
        os.write(fd, (line + "\n").encode())
        return True
    except OSError:
        return False
    finally:
        os.close(fd)


PERF_EVENTS = ["syscalls:sys_enter_clone", "syscalls:sys_enter_clone3",
               "syscalls:sys_enter_vfork", "sched:sched_process_fork",
               "sched:sched_process_exec", "syscalls:sys_exit_wait4",
               "sched:sched_process_exit"]


def parse_perf(text, main_pid):
    """(probe spans [(start, end, program)], end of the process, the last bridge
    message's arrival or None) from perf script."""
    line_re = re.compile(r"^\s*(\d+)/(\d+)\s+(\d+\.\d+):\s+(\S+):\s*(.*)$")
    clone_entry = {}  # thread -> time of its last clone call
    spawned, programs, reaped = {}, {}, {}
    last_exit = None
    message = None
    for line in text.splitlines():
        match = line_re.match(line)
        if not match:
            continue
        pid, tid, stamp = int(match.group(1)), int(match.group(2)), float(match.group(3))
        event, fields = match.group(4), match.group(5)
        if event.startswith("syscalls:sys_enter_") and pid == main_pid:
            clone_entry[tid] = stamp
        elif event == "sched:sched_process_fork" and pid == main_pid:
            child = int(re.search(r"child_pid=(\d+)", fields).group(1))
            spawned[child] = clone_entry.get(tid, stamp)
        elif event == "sched:sched_process_exec" and pid in spawned:
            programs[pid] = os.path.basename(re.search(r"filename=(\S+)", fields).group(1))
        elif event == "syscalls:sys_exit_wait4" and pid == main_pid:
            value = int(fields.split()[-1], 16)
            if value < 1 << 62:
                reaped[value] = stamp
        elif event == "sched:sched_process_exit" and pid == main_pid:
            last_exit = stamp if last_exit is None else max(last_exit, stamp)
        elif event == f"{UPROBE_GROUP}:message" and pid == main_pid:
            message = stamp
    spans = [(start, reaped[child], programs[child]) for child, start in spawned.items()
             if programs.get(child) in PROBE_SCRIPTS and child in reaped]
    return sorted(spans), last_exit, message


def run_once(display, server, watch, binary, workdir, message_event):
    root = tempfile.mkdtemp(prefix="bq-submit-", dir=workdir)
    probe_dir = os.path.join(root, "probes")
    os.makedirs(probe_dir)
    for name, text in PROBE_SCRIPTS.items():
        path = os.path.join(probe_dir, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)
    env = harness.private_environment(root, display, {
        "BQ_API_URL": server.url,
        "PATH": probe_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
    })
    # unshare and the shell exec the program: it keeps the process id.
    script = ('mount -t overlay overlay -o "lowerdir=$1:/usr/bin" /usr/bin || exit 90; '
              'shift; exec "$@"')
    command = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", script, "sh",
               probe_dir, binary]
    watcher = subprocess.Popen([watch, "shown", "30", "10"], env=display._clean_env(),
                               stdout=subprocess.PIPE, text=True)
    if watcher.stdout.readline().strip() != "ready":
        raise RuntimeError("the screen watcher did not start")
    perf = None
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, start_new_session=True)
    out = harness._Capture(process.stdout)
    err = harness._Capture(process.stderr)
    pointer = Pointer(display.name)
    try:
        shown = watcher.stdout.readline().split()
        watcher.wait()
        if not shown or shown[0] != "shown":
            raise RuntimeError("the form was not shown: " + err.bytes().decode(errors="replace"))
        time.sleep(0.5)
        greens = clusters(find_pixels(display.screenshot(), is_correct_green,
                                      (0, 0, display.width, display.height)), gap=40)
        if len(greens) < 2:
            raise RuntimeError("the 'correcto' labels of the first two questions were not found")
        for group in greens[:2]:  # pantalla, teclado
            pointer.click(*centre(group))
            time.sleep(0.2)
        pointer.move(display.width // 2, display.height // 2)
        pointer.wheel_down(40)
        time.sleep(1.5)  # smooth scrolling settles
        orange = find_pixels(display.screenshot(), is_submit_orange,
                             (0, display.height // 3, display.width, display.height))
        if len(orange) < 200:
            raise RuntimeError("the submit button was not found")
        x, y = centre(max(clusters(orange, gap=6), key=len))
        pointer.move(x, y)
        perf_data = os.path.join(root, "perf.data")
        events = PERF_EVENTS + ([message_event] if message_event else [])
        perf = subprocess.Popen(["perf", "record", "-q", "-a", "-k", "CLOCK_MONOTONIC",
                                 "-o", perf_data] + [a for e in events for a in ("-e", e)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        harness.wait_until(lambda: os.path.exists(perf_data), message="perf")
        time.sleep(1.0)  # perf is recording; the button's hover transition is over
        pointer.button(1, True)
        time.sleep(0.08)
        clicked = time.monotonic()
        pointer.button(1, False)
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            shot = os.path.join(workdir, "no-exit.png")
            display.screenshot(shot)
            raise RuntimeError(f"the program did not end after the click at ({x}, {y}); "
                               f"screen: {shot}\n" + out.bytes().decode(errors="replace"))
        out.join()
        err.join()
        time.sleep(0.2)
        perf.send_signal(signal.SIGINT)
        perf.wait(30)
        perf_text = subprocess.run(["perf", "script", "-i", perf_data, "-F",
                                    "pid,tid,time,event,trace"], capture_output=True,
                                   text=True).stdout
    finally:
        pointer.close()
        harness._stop(process)
        if perf is not None and perf.poll() is None:
            perf.kill()
            perf.wait()
    stdout = out.bytes().decode(errors="replace")
    stderr = err.bytes().decode(errors="replace")
    if process.returncode != 0 or "[OK] Report sent successfully" not in stdout:
        raise RuntimeError(f"the report was not sent (status {process.returncode}):\n"
                           f"{stdout[-1500:]}\n{stderr[-1500:]}")
    spans, exit_time, message = parse_perf(perf_text, process.pid)
    if len(spans) != 2 or exit_time is None:
        raise RuntimeError(f"the trace did not show two probes and the exit: {spans}")
    received = [t for t in server.received if t > clicked]
    server.received.clear()
    shutil.rmtree(root, ignore_errors=True)
    total = exit_time - clicked
    probes = sum(end - start for start, end, _ in spans)
    first_probe = min(start for start, _, _ in spans)
    last_probe = max(end for _, end, _ in spans)
    return {
        "total": total * 1000,
        "probes": probes * 1000,
        "rest": (total - probes) * 1000,
        "to_probe": (first_probe - clicked) * 1000,
        "to_server": ((received[0] if received else float("nan")) - last_probe) * 1000,
        "to_exit": (exit_time - (received[0] if received else last_probe)) * 1000,
        "to_message": ((message - clicked) if message and message > clicked
                       else float("nan")) * 1000,
        "ours": ((exit_time - message - probes) if message and message > clicked
                 else float("nan")) * 1000,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--binary", default=os.path.join(SOURCE_DIR, "build", "release",
                                                         "bq-wuq-pc-check-form"))
    parser.add_argument("--watch", default=os.path.join(SOURCE_DIR, "build", "bench", "bench",
                                                        "screen_watch"))
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("needs root: the probes are laid over /usr/bin in a private mount namespace")

    with open("/proc/loadavg") as f:
        load_before = float(f.read().split()[0])
    print(f"submission: {args.runs} runs of the release build, submit click to process end, "
          "report POSTed to a server on 127.0.0.1 that answers 201 at once", flush=True)
    display = harness.Display(width=1280, height=1024)
    server = InstantServer()
    workdir = tempfile.mkdtemp(prefix="bq-submit-bench-")
    results = []
    message_event = add_message_probe(args.binary)
    try:
        for number in range(args.runs):
            result = run_once(display, server, args.watch, args.binary, workdir, message_event)
            results.append(result)
            print(f"  run {number + 1}: {result['total']:.1f} ms in all, probes "
                  f"{result['probes']:.1f} ms, everything else {result['rest']:.1f} ms "
                  f"(click to message {result['to_message']:.1f} ms)", flush=True)
    finally:
        if message_event:
            remove_message_probe()
        display.close()
        if not os.environ.get("BQ_BENCH_KEEP"):
            shutil.rmtree(workdir, ignore_errors=True)
    with open("/proc/loadavg") as f:
        load_after = float(f.read().split()[0])

    def med(key):
        return statistics.median(r[key] for r in results)

    rest = med("rest")
    print("\nsubmission, submit click to process end (ms, medians)")
    print(f"  in all {med('total'):.1f}; the two probes {med('probes'):.1f}; "
          f"everything else {rest:.1f} (min {min(r['rest'] for r in results):.1f}, "
          f"max {max(r['rest'] for r in results):.1f})")
    print(f"  of which: click to the first probe's spawn {med('to_probe'):.1f} (pointer event "
          f"through GTK and WebKit, the page's script, the bridge message); last probe's end "
          f"to the request at the server {med('to_server'):.1f}; request at the server to the "
          f"process's end {med('to_exit'):.1f}")
    if all(r["to_message"] == r["to_message"] for r in results):
        print(f"  split at the bridge message: click to the message reaching the program "
              f"{med('to_message'):.1f} (WebKit and the page); the program's own part after "
              f"it, probes left out, {med('ours'):.1f}")
    else:
        print("  (no user probe on the message handler: the split at the bridge message "
              "needs a binary with symbols and the kernel's uprobes)")
    print(f"  everything else: target < 5 ms: {'within target' if rest < 5 else 'ABOVE TARGET'}")
    print(f"  (1-minute load average {load_before:.2f} before, {load_after:.2f} after)")


if __name__ == "__main__":
    main()
