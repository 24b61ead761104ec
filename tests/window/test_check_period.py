"""The check once per period (BQ_CHECK_EVERY): with a recent report the real
program shows no window, delivers the kept reports and ends with 0; with an
old report, or a value it cannot read, it shows the form."""

import os
import re
import time

import pytest

from host_tools import ReportServer
from test_outbox import outbox_of, seed

CREATED = {"status": 201, "reason": "Created"}
HOUR = 3600


def write_last_report(root, seconds_ago):
    """The time of the last report, as the program writes it into its data directory."""
    data = os.path.dirname(outbox_of(root))
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "last-report"), "w", encoding="ascii") as f:
        f.write(f"{int(time.time()) - seconds_ago}\n")


def test_a_recent_report_means_no_window_and_the_kept_reports_go(display, launch_app, tmp_path):
    root = str(tmp_path / "run")
    write_last_report(root, 1 * HOUR)
    paths = seed(root, [b'{"kept":1}'])
    server = ReportServer(tmp_path, CREATED)
    try:
        app = launch_app(display, root=root,
                         env={"BQ_API_URL": server.url, "BQ_CHECK_EVERY": "12h"})
        assert app.wait_exit(60) == 0
        assert [row for row in display.windows() if row[1] == app.pid] == []
        lines = app.stdout.splitlines()
        assert re.fullmatch(r"\[OK\] Check not due: the last report was made at "
                            r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ; the next is due at "
                            r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", lines[1]), lines
        assert lines[2] == f"[OK] Kept report {paths[0]} sent successfully to {server.url}"
        assert [bytes.fromhex(r["body_hex"]) for r in server.requests()] == [b'{"kept":1}']
        assert app.stderr == ""
    finally:
        server.close()


@pytest.mark.parametrize("every, seconds_ago, error", [
    ("12h", 13 * HOUR, ""),
    ("1d", 25 * HOUR, ""),
    ("weekly", 1 * HOUR,
     "[ERROR] BQ_CHECK_EVERY is not 0, <n>h or <n>d; the check is shown at every start\n"),
    ("0", 1 * HOUR, ""),
], ids=["old_report", "old_report_in_days", "garbage", "every_start"])
def test_otherwise_the_form_shows(display, launch_app, tmp_path, every, seconds_ago, error):
    root = str(tmp_path / "run")
    write_last_report(root, seconds_ago)
    app = launch_app(display, root=root, env={"BQ_CHECK_EVERY": every})
    display.window_of(app.pid)
    assert "Check not due" not in app.stdout
    assert app.stderr.count("BQ_CHECK_EVERY") == (1 if error else 0)
    assert error in app.stderr
