"""Drives the real program in a real window on a headless X display.

A `Display` is an Xvfb server with the openbox window manager (without a
window manager, fullscreen is never applied). `launch` starts the program on
it with a private home and XDG directories, captures its standard output and
standard error, and, for the automation build, attaches WebKitWebDriver to
the program's own web view through the remote-inspector port:

    display = Display(width=1280, height=1024)
    app = launch(display, attach_driver=True)
    app.driver.find_element(By.CSS_SELECTOR, "label.correct").click()
    app.wait_exit()            # exit status
    app.stdout, app.stderr     # everything written so far, as text

Screenshots come from the X server (`display.screenshot()`), not from
WebDriver: WebKit's automation screenshot never completes when the web view
runs without accelerated compositing, as the program does.

A `WaylandDisplay` is weston, Debian's Wayland compositor, with its desktop
shell, drawing into a private Xvfb screen; `launch` starts the program on it
with GDK_BACKEND=wayland and no DISPLAY, and its screenshots show weston's
output.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

BINARY = os.environ.get("BQ_BINARY", "")
AUTOMATION = os.environ.get("BQ_AUTOMATION", "0") in ("1", "ON", "TRUE", "true")
SOURCE_DIR = os.environ.get(
    "BQ_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
)
PRODUCT = "bq-wuq-pc-check-form"
WINDOW_TITLE = "BRUMEKO - Verificación de Equipos"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_is_open(port):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


def wait_until(predicate, timeout=20.0, interval=0.05, message="condition"):
    """Polls `predicate` until it returns a truthy value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout} s waiting for {message}")
        time.sleep(interval)


def _stop(process, sig=signal.SIGTERM, timeout=5):
    """Stops a process started in its own process group, and its children."""
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, sig)
    except ProcessLookupError:
        return
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()


class Display:
    """An Xvfb server with openbox on a free display number."""

    def __init__(self, width=1280, height=1024, window_manager=True):
        self.width, self.height = width, height
        read_end, write_end = os.pipe()
        self._xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        self.env = {"DISPLAY": self.name}
        self._wm = None
        if window_manager:
            self._wm = subprocess.Popen(
                ["openbox", "--sm-disable"], env=self._clean_env(),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            # openbox owns the WM_S0 selection once it manages the screen.
            wait_until(lambda: self._wm_running(), message="openbox")

    def _clean_env(self):
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(self.env)
        return env

    def _wm_running(self):
        result = subprocess.run(["wmctrl", "-m"], env=self._clean_env(),
                                capture_output=True, text=True)
        return result.returncode == 0 and "Openbox" in result.stdout

    def run(self, *command):
        """Runs an X client (wmctrl, xprop, ...) on this display; returns stdout."""
        result = subprocess.run(list(command), env=self._clean_env(), capture_output=True,
                                text=True, timeout=30)
        return result.stdout

    def windows(self):
        """[(id, pid, x, y, width, height, title)] of the managed windows."""
        rows = []
        for line in self.run("wmctrl", "-l", "-p", "-G").splitlines():
            parts = line.split(None, 8)
            if len(parts) < 8:
                continue
            # id, desktop, pid, x, y, width, height, client machine, title
            title = parts[8] if len(parts) > 8 else ""
            rows.append((parts[0], int(parts[2]), int(parts[3]), int(parts[4]),
                         int(parts[5]), int(parts[6]), title))
        return rows

    def window_of(self, pid, timeout=20):
        """The id of the window that process `pid` mapped."""
        def find():
            for row in self.windows():
                if row[1] == pid:
                    return row
            return None
        return wait_until(find, timeout, message=f"a window of process {pid}")

    def xprop(self, window_id, *properties):
        return self.run("xprop", "-id", window_id, *properties)

    def close_window(self, window_id):
        """Asks the window manager to close the window, as its close button would."""
        self.run("wmctrl", "-i", "-c", window_id)

    def screenshot(self, path=None):
        """The whole screen as a PIL image; also saved as PNG when `path` is given."""
        from PIL import Image
        import io
        png = subprocess.run(["import", "-silent", "-window", "root", "png:-"],
                             env=self._clean_env(), capture_output=True, timeout=30).stdout
        image = Image.open(io.BytesIO(png)).convert("RGB")
        if path:
            image.save(path)
        return image

    def close(self):
        _stop(self._wm)
        _stop(self._xvfb)


# The page's title colour; seen on screen only once the page and its style
# sheet have been served and rendered.
TITLE_ORANGE = (255, 107, 53)


def wait_for_rendered_page(display, timeout=30):
    """Waits until the page's title colour is on screen."""
    def rendered():
        small = display.screenshot().resize((display.width // 2, display.height // 2))
        colours = small.getcolors(maxcolors=1 << 20) or []
        return any(all(abs(a - b) <= 12 for a, b in zip(c, TITLE_ORANGE)) for _, c in colours)
    wait_until(rendered, timeout, interval=0.3, message="the rendered page")


class WaylandDisplay:
    """weston with its desktop shell on a free Xvfb display, through its x11
    backend, which (unlike the headless one) gives it a seat: the keyboard and
    pointer that GTK needs. The shell's panel and background get colours that
    no page shows, so a screenshot tells whether anything of the shell is
    still in sight. Only options and settings that weston 10 (Debian 12) and
    14 (Debian 13) both take are used."""

    SOCKET = "wayland-bq"
    PANEL = (255, 0, 255)
    BACKGROUND = (0, 255, 0)

    def __init__(self, width=1280, height=1024):
        self.width, self.height = width, height
        self.x = Display(width, height, window_manager=False)
        self.runtime = tempfile.mkdtemp(prefix="bq-wayland-")  # mode 0700
        self._config_dir = tempfile.mkdtemp(prefix="bq-weston-")
        config = os.path.join(self._config_dir, "weston.ini")
        with open(config, "w") as f:
            f.write("[core]\nidle-time=0\n"
                    "[shell]\nbackground-color=0xff00ff00\npanel-color=0xffff00ff\n"
                    "locking=false\nstartup-animation=none\n")
        self.log = os.path.join(self._config_dir, "weston.log")
        env = self.x._clean_env()
        env["XDG_RUNTIME_DIR"] = self.runtime
        with open(self.log, "w") as log:
            self._weston = subprocess.Popen(
                ["weston", "--backend=x11-backend.so", "--use-pixman", f"--width={width}",
                 f"--height={height}", f"--socket={self.SOCKET}", f"--config={config}",
                 "--idle-time=0"],
                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                start_new_session=True)
        # Ready once the shell has drawn its panel: a client started earlier
        # could be placed before the shell knows the output.
        try:
            wait_until(self._panel_shown, 30, interval=0.2, message="weston's panel")
        except BaseException:
            self.close()
            raise
        self.env = {"WAYLAND_DISPLAY": self.SOCKET, "XDG_RUNTIME_DIR": self.runtime,
                    "GDK_BACKEND": "wayland"}

    def _panel_shown(self):
        if self._weston.poll() is not None:
            with open(self.log) as f:
                raise RuntimeError("weston ended:\n" + f.read())
        return self.screenshot().getpixel((self.width // 2, 8)) == self.PANEL

    def screenshot(self, path=None):
        """weston's output as a PIL image, taken from the X screen it draws on."""
        return self.x.screenshot(path)

    def close(self):
        _stop(self._weston)
        self.x.close()
        shutil.rmtree(self.runtime, ignore_errors=True)
        shutil.rmtree(self._config_dir, ignore_errors=True)


class _Capture:
    """Reads a pipe to its end on a thread of its own."""

    def __init__(self, pipe):
        self._data = bytearray()
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self._thread.start()

    def _read(self, pipe):
        while True:
            chunk = pipe.read1(65536) if hasattr(pipe, "read1") else pipe.read(65536)
            if not chunk:
                break
            with self._lock:
                self._data.extend(chunk)
        pipe.close()

    def bytes(self):
        with self._lock:
            return bytes(self._data)

    def join(self, timeout=10):
        self._thread.join(timeout)


class App:
    """One run of the program."""

    def __init__(self, process, home, inspector_port):
        self.process = process
        self.pid = process.pid
        self.home = home
        self.inspector_port = inspector_port
        self.driver = None
        self._webdriver = None
        self._out = _Capture(process.stdout) if process.stdout else None
        self._err = _Capture(process.stderr) if process.stderr else None

    @property
    def stdout_bytes(self):
        return self._out.bytes() if self._out else b""

    @property
    def stdout(self):
        return self.stdout_bytes.decode("utf-8", "replace")

    @property
    def stderr(self):
        return (self._err.bytes() if self._err else b"").decode("utf-8", "replace")

    def wait_for_output(self, pattern, stream="stdout", timeout=20):
        """Waits until the stream matches the regular expression; returns the match."""
        regex = re.compile(pattern)
        return wait_until(lambda: regex.search(getattr(self, stream)), timeout,
                          message=f"{pattern!r} on {stream}")

    def wait_exit(self, timeout=30):
        status = self.process.wait(timeout)
        if self._out:
            self._out.join()
        if self._err:
            self._err.join()
        return status

    def running(self):
        return self.process.poll() is None

    def attach_driver(self, timeout=30):
        """Opens a WebDriver session on the program's own web view."""
        from selenium import webdriver
        from selenium.webdriver.common.options import ArgOptions

        wait_until(lambda: port_is_open(self.inspector_port) or not self.running(), timeout,
                   message="the remote-inspector port")
        if not self.running():
            raise RuntimeError("the program ended before WebDriver could attach:\n" + self.stderr)
        driver_port = free_port()
        self._webdriver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={driver_port}"], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        wait_until(lambda: port_is_open(driver_port), timeout, message="WebKitWebDriver")
        options = ArgOptions()
        options.set_capability("browserName", PRODUCT)
        options.set_capability("webkitgtk:browserOptions",
                               {"targetAddress": f"127.0.0.1:{self.inspector_port}"})
        self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{driver_port}",
                                       options=options)
        return self.driver

    def reattach_driver(self, timeout=30):
        """A new WebDriver session: a crash of the web process ends the old one."""
        _stop(self._webdriver)
        self.driver = None
        return self.attach_driver(timeout)

    def wait_for_page(self, timeout=20):
        """Waits until the driven document has finished loading."""
        wait_until(lambda: self.driver.execute_script("return document.readyState") == "complete",
                   timeout, message="the page to load")

    def child_pids(self):
        """Direct children of the program (WebKit's web and network processes)."""
        path = f"/proc/{self.pid}/task/{self.pid}/children"
        try:
            with open(path) as f:
                return [int(p) for p in f.read().split()]
        except OSError:
            return []

    def descendants(self):
        """Every process below the program, children first (WebKit's sandbox puts
        bubblewrap between the program and its web process)."""
        found, queue = [], [self.pid]
        while queue:
            parent = queue.pop(0)
            try:
                tasks = os.listdir(f"/proc/{parent}/task")
            except OSError:
                continue
            for task in tasks:
                try:
                    with open(f"/proc/{parent}/task/{task}/children") as f:
                        children = [int(p) for p in f.read().split()]
                except OSError:
                    continue
                found.extend(children)
                queue.extend(children)
        return found

    def web_process(self, other_than=None, timeout=20):
        """The process id of WebKit's web process (waits until there is one)."""
        def find():
            for pid in self.descendants():
                try:
                    with open(f"/proc/{pid}/comm") as f:
                        if "WebKitWebProces" in f.read() and pid != other_than:
                            return pid
                except OSError:
                    pass
            return None
        return wait_until(find, timeout, message="the web process")

    def stop(self):
        if self.driver is not None:
            try:
                # The session ends when the program does; do not wait for it.
                self.driver.command_executor._conn.clear()
            except Exception:
                pass
            self.driver = None
        _stop(self._webdriver)
        _stop(self.process)


def private_environment(root, display=None, extra=None):
    """A minimal environment with its own home and XDG directories under `root`."""
    home = os.path.join(root, "home")
    runtime = os.path.join(root, "runtime")
    os.makedirs(home, exist_ok=True)
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "XDG_RUNTIME_DIR": runtime,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "LANG": "C.UTF-8",
        # The tests' own report server; a test that sends sets its own URL.
        "BQ_API_URL": "http://127.0.0.1:9/v1/report",
    }
    if display is not None:
        env.update(display.env)
    if extra:
        for key, value in extra.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
    return env


# What the tests' own systems-management client prints: whatever this machine
# has at /usr/bin/migasfree-cid (or not) never reaches a test.
COMPUTER_ID = "CID-WINDOW-TEST"
COMPUTER_ID_PROGRAM = "/usr/bin/migasfree-cid"


def with_own_computer_id(root, command):
    """`command` run in a private mount namespace whose /usr/bin shows the
    tests' stand-in migasfree-cid over the real directory (read-only; nothing
    is written to the system). The shell and unshare exec, so the program
    keeps the process id. Without root, a user namespace grants the mount,
    and a second one nested in it gives the program back its own user id:
    as root of the first it would be refused by the session bus, whose
    credentials check sees the real user id."""
    probes = os.path.join(root, "probes")
    os.makedirs(probes, exist_ok=True)
    program = os.path.join(probes, os.path.basename(COMPUTER_ID_PROGRAM))
    with open(program, "w", encoding="utf-8") as f:
        f.write(f"#!/bin/sh\necho {COMPUTER_ID}\n")
    os.chmod(program, 0o755)
    script = ('mount -t overlay overlay -o "lowerdir=$1:/usr/bin" /usr/bin || exit 90; '
              'shift; exec "$@"')
    namespace = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        namespace[1:1] = ["--user", "--map-root-user"]
        command = ["unshare", "--user", f"--map-user={os.geteuid()}",
                   f"--map-group={os.getegid()}", "--", *command]
    return [*namespace, "--", "sh", "-c", script, "sh", probes, *command]


def launch(display, args=(), env=None, root=None, attach_driver=False, binary=None,
           stdout=subprocess.PIPE):
    """Starts the program on `display` (None: no display at all).

    `env` adds to (or, with None values, removes from) the private environment.
    With `attach_driver` the automation build is driven through WebDriver.
    """
    root = root or tempfile.mkdtemp(prefix="bq-window-")
    environment = private_environment(root, display, env)
    inspector_port = None
    if attach_driver:
        if not AUTOMATION:
            raise RuntimeError("attach_driver needs the automation build")
        inspector_port = free_port()
        environment["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{inspector_port}"
    command = with_own_computer_id(root, [binary or BINARY, *args])
    process = subprocess.Popen(command, env=environment, stdout=stdout,
                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                               start_new_session=True)
    app = App(process, environment["HOME"], inspector_port)
    app.root = root
    app.env = environment
    if attach_driver:
        try:
            app.attach_driver()
        except Exception:
            app.stop()
            raise
    return app
