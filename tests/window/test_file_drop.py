"""A file dropped on the window is taken by the shell: the page stays."""

import os
import subprocess
import time

import harness


def drag(display, start, end, steps=20):
    """Presses the first button at `start`, moves to `end`, releases."""
    display.run("xdotool", "mousemove", str(start[0]), str(start[1]))
    display.run("xdotool", "mousedown", "1")
    for i in range(1, steps + 1):
        x = start[0] + (end[0] - start[0]) * i // steps
        y = start[1] + (end[1] - start[1]) * i // steps
        display.run("xdotool", "mousemove", str(x), str(y))
        time.sleep(0.03)
    time.sleep(0.3)
    display.run("xdotool", "mouseup", "1")


def test_dropped_file_never_replaces_the_page(drive, display, tmp_path):
    app = drive(display)
    app.driver.execute_script("""
        window.dragEvents = [];
        for (const type of ['dragenter', 'dragover', 'drop'])
          document.addEventListener(type, () => window.dragEvents.push(type));""")
    dropped = tmp_path / "dropped.txt"
    dropped.write_text("a file")
    source = subprocess.Popen(
        [os.environ["BQ_DRAG_SOURCE"], dropped.as_uri()],
        env=dict(os.environ, **display.env), stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        window = harness.wait_until(
            lambda: next((w for w in display.windows() if w[6] == "drag-source"), None),
            message="the drag source window")
        display.run("wmctrl", "-i", "-a", window[0])  # above the fullscreen window
        time.sleep(0.5)
        start = (window[2] + 100, window[3] + 100)
        drag(display, start, (display.width // 2, display.height // 2))
        time.sleep(1.5)
        assert app.driver.current_url in ("app://localhost", "app://localhost/")
        assert app.driver.execute_script("return window.dragEvents") == []
        assert app.running()
    finally:
        source.kill()
        source.wait()
