"""The shipped program in a real window: startup line, window settings,
closing, fatal start-up errors, storage confinement, the inspector port and
recovery from a dead web process."""

import os
import signal
import subprocess

import pytest

import harness

DEFAULT_URL = "http://localhost:3001/v1/report"
STARTUP = "[DEBUG] BQ_API_URL = {}\n"


@pytest.mark.parametrize(
    "value, expected",
    [
        (None, DEFAULT_URL),
        (b"http://bad\xff/v1/report", DEFAULT_URL),
        (b"", ""),
        (b"https://reports.example/v1/report", "https://reports.example/v1/report"),
    ],
    ids=["unset", "not_utf8", "empty_kept", "set"],
)
def test_startup_line_then_nonzero_exit_without_display(tmp_path, value, expected):
    env = harness.private_environment(str(tmp_path))
    env.pop("DISPLAY", None)
    env = {k.encode(): v.encode() for k, v in env.items()}
    del env[b"BQ_API_URL"]
    if value is not None:
        env[b"BQ_API_URL"] = value
    result = subprocess.run([harness.BINARY], env=env, capture_output=True, timeout=60)
    assert result.stdout == STARTUP.format(expected).encode()
    assert result.returncode != 0
    assert b"cannot open display" in result.stderr


def test_startup_line_is_written_at_once_into_a_pipe(display, launch_app):
    app = launch_app(display, env={"BQ_API_URL": "http://127.0.0.1:1/r"})
    app.wait_for_output(r"^\[DEBUG\] BQ_API_URL = http://127\.0\.0\.1:1/r\n$")
    assert app.running()


def test_refused_startup_line_is_fatal(tmp_path):
    read_end, write_end = os.pipe()
    os.close(read_end)  # nobody will ever read: the write fails with EPIPE
    env = harness.private_environment(str(tmp_path))
    result = subprocess.run([harness.BINARY], env=env, stdout=write_end,
                            stderr=subprocess.PIPE, timeout=60)
    os.close(write_end)
    assert result.returncode == 101
    assert b"failed to write" in result.stderr


def test_closed_stdout_drops_the_line_and_starts(display, tmp_path):
    env = harness.private_environment(str(tmp_path), display)
    process = subprocess.Popen([harness.BINARY], env=env, stdin=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, preexec_fn=lambda: os.close(1),
                               start_new_session=True)
    try:
        display.window_of(process.pid)
        harness.wait_for_rendered_page(display)
        assert process.poll() is None
    finally:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait(10)


def test_window_is_fullscreen_undecorated_titled_and_shows_the_page(display, launch_app, tmp_path):
    app = launch_app(display)
    window, pid, x, y, width, height, title = display.window_of(app.pid)
    assert title == harness.WINDOW_TITLE
    harness.wait_for_rendered_page(display)

    state = display.xprop(window, "_NET_WM_STATE")
    assert "_NET_WM_STATE_FULLSCREEN" in state
    window, pid, x, y, width, height, title = display.window_of(app.pid)
    assert (x, y, width, height) == (0, 0, display.width, display.height)
    # Motif hints: flags with the decorations bit, and decorations 0.
    motif = display.xprop(window, "_MOTIF_WM_HINTS")
    fields = [int(v, 0) for v in motif.split("=")[1].split(",")]
    assert fields[0] & 2 and fields[2] == 0, motif
    icon = display.xprop(window, "_NET_WM_ICON")
    assert "32 x 32" in icon or "Icon (32 x 32)" in icon, icon[:200]
    display.screenshot(str(tmp_path / "window.png"))


def test_window_is_fullscreen_when_first_shown(display, launch_app):
    """The window never appears at its normal 1200 x 900 size first."""
    app = launch_app(display)
    seen = set()

    def fullscreen_seen():
        for row in display.windows():
            if row[1] == app.pid:
                seen.add(row[4:6])
                return row[4:6] == (display.width, display.height)
        return False

    harness.wait_until(fullscreen_seen, 20, interval=0.01, message="the fullscreen window")
    assert seen == {(display.width, display.height)}


def test_close_request_ends_with_status_zero_and_nothing_more(display, launch_app):
    app = launch_app(display)
    window = display.window_of(app.pid)[0]
    harness.wait_for_rendered_page(display)
    display.close_window(window)
    assert app.wait_exit(30) == 0
    assert app.stdout == STARTUP.format("http://127.0.0.1:9/v1/report")


def test_uncreatable_data_directory_is_fatal_before_any_window(display, tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("not a directory")
    env = harness.private_environment(str(tmp_path), display,
                                      {"XDG_DATA_HOME": str(blocker / "data")})
    result = subprocess.run([harness.BINARY], env=env, capture_output=True, timeout=60)
    assert result.returncode == 101
    assert b"error while running application" in result.stderr
    assert b"data directory" in result.stderr
    assert display.windows() == []


def test_existing_data_directory_is_used_and_all_storage_stays_inside(display, launch_app,
                                                                     tmp_path):
    root = str(tmp_path)
    data_home = tmp_path / "home" / ".local" / "share"
    existing = data_home / "es.brumeko.equipment-check"
    existing.mkdir(parents=True)
    (existing / "keep").write_text("kept")
    app = launch_app(display, root=root)
    harness.wait_for_rendered_page(display)
    display.close_window(display.window_of(app.pid)[0])
    assert app.wait_exit(30) == 0

    assert (existing / "keep").read_text() == "kept"
    written = []
    for base, dirs, files in os.walk(tmp_path / "home"):
        for name in dirs + files:
            path = os.path.join(base, name)
            if not path.startswith(str(existing)):
                written.append(os.path.relpath(path, tmp_path / "home"))
    # Parents of the data directory, and the caches that fontconfig and Mesa
    # share between all programs of the user, are not ours.
    shared = (".cache/fontconfig", ".cache/mesa_shader_cache")
    allowed = {".local", ".local/share", ".cache"}
    assert [p for p in written if p not in allowed and not p.startswith(shared)] == []
    assert os.listdir(existing) != ["keep"], "WebKit keeps its storage in the data directory"


def test_data_directory_is_created_with_its_parents(display, launch_app, tmp_path):
    data_home = tmp_path / "deep" / "er" / "data"
    app = launch_app(display, env={"XDG_DATA_HOME": str(data_home)})
    display.window_of(app.pid)
    created = data_home / "es.brumeko.equipment-check"
    assert created.is_dir()
    assert created.stat().st_mode & 0o777 == 0o777 & ~current_umask()


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def test_inspector_variables_open_no_port(display, launch_app):
    port = harness.free_port()
    http_port = harness.free_port()
    launch_app(display, env={"WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{port}",
                             "WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{http_port}"})
    harness.wait_for_rendered_page(display)
    assert not harness.port_is_open(port)
    assert not harness.port_is_open(http_port)


def test_two_copies_open_two_windows(display, launch_app):
    first = launch_app(display)
    second = launch_app(display)
    display.window_of(first.pid)
    display.window_of(second.pid)
    assert first.running() and second.running()


def test_dead_web_process_is_logged_and_the_page_reloaded(display, launch_app):
    app = launch_app(display)
    harness.wait_for_rendered_page(display)
    os.kill(app.web_process(), signal.SIGKILL)
    app.wait_for_output(r"\[ERROR\] Web process terminated \(crashed\)", stream="stderr")
    # A fresh web process renders the start page again.
    app.web_process()
    harness.wait_for_rendered_page(display)
    assert app.running()


def test_failing_random_source_is_fatal(tmp_path):
    env = harness.private_environment(str(tmp_path),
                                      extra={"LD_PRELOAD": os.environ["BQ_FAILING_GETRANDOM"]})
    result = subprocess.run([harness.BINARY], env=env, capture_output=True, timeout=60)
    assert result.returncode == 101
    assert b"failed to generate invoke key" in result.stderr
    assert result.stdout.startswith(b"[DEBUG] BQ_API_URL = ")
