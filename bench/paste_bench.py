#!/usr/bin/env python3
"""How long the page takes to answer a paste of 50 MiB into a description.

The automation build runs on a private Xvfb display with openbox, driven
through WebDriver as the window tests drive it. Each run puts the text on
the X clipboard with xclip, focuses the screen's description, presses
Ctrl+V with xdotool, and polls the page (a WebDriver script every 20 ms)
until its "texto recortado" notification is there. Two figures: the longest
time one poll waited for the page's answer (the page not answering), and
the time from the key press to the answer that shows the text in.

    bench/paste_bench.py [--runs 5] [--mib 50]
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "window"))
os.environ.setdefault("BQ_BINARY", os.path.join(SOURCE_DIR, "build", "automation",
                                                "bq-wuq-pc-check-form"))
os.environ.setdefault("BQ_AUTOMATION", "1")

import harness  # noqa: E402
from page_driver import choice_label  # noqa: E402
from test_paste import CUT, Clipboard, paste_into  # noqa: E402

LINE = "El monitor parpadea ñ 🔋 0123456789\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--mib", type=int, default=50, help="size of the pasted text")
    parser.add_argument("--timeout", type=float, default=900)
    options = parser.parse_args()

    work = tempfile.mkdtemp(prefix="bq-paste-bench-")
    text = os.path.join(work, "paste.txt")
    with open(text, "w", encoding="utf-8") as f:
        f.write(LINE * (options.mib * 1024 * 1024 // len(LINE.encode("utf-8")) + 1))

    display = harness.Display(1280, 1024)
    app = harness.launch(display, attach_driver=True, root=os.path.join(work, "run"))
    figures = []
    try:
        app.wait_for_page()
        driver = app.driver
        choice_label(driver, "pantalla", "defectuoso").click()
        clipboard = Clipboard(display, text)
        try:
            for run in range(options.runs):
                driver.execute_script(
                    "document.querySelector('#pantalla-desc textarea').value = '';"
                    " document.querySelectorAll('.notification').forEach(n => n.remove());")
                start = time.monotonic()
                paste_into(display, app, "pantalla")
                pressed = time.monotonic()
                # Polls until the text is in; the longest wait for one
                # answer is how long the page did not answer.
                longest, done = 0.0, False
                while not done:
                    asked = time.monotonic()
                    done = driver.execute_script(
                        "return [...document.querySelectorAll('.notification h4')]"
                        ".some(h => h.textContent === arguments[0])", CUT)
                    answered = time.monotonic()
                    longest = max(longest, answered - asked)
                    if answered - pressed > options.timeout:
                        raise TimeoutError("the paste never arrived")
                    time.sleep(0.02)
                figures.append((answered - pressed, longest))
                print(f"run {run + 1}: text in after {1000 * (answered - pressed):.0f} ms,"
                      f" longest unanswered {1000 * longest:.0f} ms"
                      f" (focus and key {1000 * (pressed - start):.0f} ms)", flush=True)
        finally:
            clipboard.close()
    finally:
        app.stop()
        display.close()
    arrived = [figure[0] for figure in figures]
    stalls = [figure[1] for figure in figures]
    print(f"paste of {options.mib} MiB ({len(figures)} runs): the longest the page did not"
          f" answer: median {1000 * statistics.median(stalls):.0f} ms, max"
          f" {1000 * max(stalls):.0f} ms; the text in after: median"
          f" {1000 * statistics.median(arrived):.0f} ms, max {1000 * max(arrived):.0f} ms")

if __name__ == "__main__":
    main()
