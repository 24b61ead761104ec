"""The Debian package: contents, control fields, and the installed program
started from a scratch root."""

import gzip
import os
import subprocess

import pytest

import harness

PACKAGE = "bq-wuq-pc-check-form"


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    out = tmp_path_factory.mktemp("package")
    subprocess.run(["cpack", "-G", "DEB", "-B", str(out)], cwd=os.environ["BQ_BUILD_DIR"],
                   check=True, capture_output=True, timeout=300)
    debs = [p for p in out.iterdir() if p.suffix == ".deb"]
    assert len(debs) == 1, debs
    return debs[0]


def field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", str(deb), name], capture_output=True, text=True,
                          check=True).stdout.strip()


def debian_release():
    """The major version of the Debian release the tests run on."""
    for line in open("/etc/os-release", encoding="utf-8"):
        if line.startswith("VERSION_ID="):
            return line.split("=", 1)[1].strip().strip('"')
    raise AssertionError("no VERSION_ID in /etc/os-release")


def test_control_fields(package):
    version = f"1.0.24+deb{debian_release()}"
    assert package.name == f"{PACKAGE}_{version}_amd64.deb"
    assert field(package, "Package") == PACKAGE
    assert field(package, "Version") == version
    depends = field(package, "Depends")
    webkit = "libwebkit2gtk-4.0-37" if debian_release() == "12" else "libwebkit2gtk-4.1-0"
    for library in (webkit, "libgtk-3-0", "libbrotli1", "libcurl4", "ca-certificates",
                    "bubblewrap", "xdg-dbus-proxy"):
        assert library in depends, depends
    assert "fonts-noto-color-emoji" in field(package, "Recommends")


def test_lintian_finds_no_error_or_warning(package):
    result = subprocess.run(["lintian", str(package)], capture_output=True, text=True,
                            timeout=600)
    findings = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:")]
    assert findings == [], result.stdout + result.stderr


def test_contents(package):
    listing = subprocess.run(["dpkg-deb", "-c", str(package)], capture_output=True, text=True,
                             check=True).stdout
    files = {line.split()[-1].lstrip(".") for line in listing.splitlines()}
    expected = {
        f"/usr/bin/{PACKAGE}",
        f"/usr/share/applications/{PACKAGE}.desktop",
        f"/usr/share/icons/hicolor/32x32/apps/{PACKAGE}.png",
        f"/usr/share/icons/hicolor/128x128/apps/{PACKAGE}.png",
        f"/usr/share/icons/hicolor/256x256/apps/{PACKAGE}.png",
        f"/usr/share/man/man1/{PACKAGE}.1.gz",
        f"/usr/share/{PACKAGE}/{PACKAGE}-autostart.desktop",
        f"/usr/share/doc/{PACKAGE}/copyright",
        f"/usr/share/doc/{PACKAGE}/changelog.gz",
        f"/usr/lib/systemd/user/{PACKAGE}-send-pending.service",
        f"/usr/lib/systemd/user/{PACKAGE}-send-pending.timer",
    }
    assert expected <= files, expected - files
    # Nothing starts at login unless an administrator turns it on: no entry in
    # an autostart directory, no unit enabled, nothing under /etc.
    assert not any("autostart/" in f or ".wants/" in f or f.startswith("/etc/") for f in files)


def test_installed_files_are_usable(package, tmp_path):
    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", str(package), str(root)], check=True)
    from PIL import Image
    for size, folder in ((32, "32x32"), (128, "128x128"), (256, "256x256")):
        icon = Image.open(root / f"usr/share/icons/hicolor/{folder}/apps/{PACKAGE}.png")
        assert icon.size == (size, size) and icon.mode == "RGBA"
    desktop = (root / f"usr/share/applications/{PACKAGE}.desktop").read_text()
    assert f"Exec={PACKAGE}" in desktop and f"Icon={PACKAGE}" in desktop
    for entry in (f"usr/share/applications/{PACKAGE}.desktop",
                  f"usr/share/{PACKAGE}/{PACKAGE}-autostart.desktop"):
        subprocess.run(["desktop-file-validate", str(root / entry)], check=True)
    manual = gzip.decompress((root / f"usr/share/man/man1/{PACKAGE}.1.gz").read_bytes()).decode()
    for topic in ("--dry-run", "--send-pending", "BQ_API_URL", "XDG_DATA_HOME", "HTTP_PROXY",
                  "EXIT STATUS", "101", "send-pending.timer"):
        assert topic.replace("-", "\\-") in manual or topic in manual, topic


def test_installed_program_starts_with_dry_run(package, tmp_path, display, launch_app):
    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", str(package), str(root)], check=True)
    app = launch_app(display, binary=str(root / "usr/bin" / PACKAGE), args=["--dry-run"])
    window = display.window_of(app.pid)
    assert window[6] == harness.WINDOW_TITLE
    app.wait_for_output(r"^\[DEBUG\] BQ_API_URL = ")
    display.close_window(window[0])
    assert app.wait_exit(30) == 0


def test_send_pending_units_verify_and_suit_a_fleet(package, tmp_path):
    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", str(package), str(root)], check=True)
    units = root / "usr/lib/systemd/user"
    service = units / f"{PACKAGE}-send-pending.service"
    timer = units / f"{PACKAGE}-send-pending.timer"
    service_lines = service.read_text().splitlines()
    timer_lines = timer.read_text().splitlines()
    assert f"ExecStart=/usr/bin/{PACKAGE} --send-pending" in service_lines
    # "Reports remain" is the normal state while the server is away, not a failed unit.
    assert "SuccessExitStatus=1" in service_lines
    # The first run a few minutes after login, then every 15 minutes, each
    # spread at random over minutes across a fleet.
    for line in ("OnStartupSec=1min", "OnUnitActiveSec=15min", "RandomizedDelaySec=4min"):
        assert line in timer_lines, line

    # As the administrator's command does it: systemd's user manager reads
    # every line of both. It also wants the service's program executable: the
    # package's own, seen at /usr/bin through a private overlay (nothing is
    # written to the system); without root, in a user namespace of its own.
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)
    argv = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        argv[1:1] = ["--user", "--map-root-user"]
    argv += ["sh", "-c", 'mount -t overlay overlay -o "lowerdir=$1:/usr/bin" /usr/bin && shift '
             '&& exec "$@"', "sh", str(root / "usr/bin"),
             "systemd-analyze", "--user", "verify", str(timer), str(service)]
    env = {"PATH": "/usr/bin:/bin", "HOME": str(tmp_path), "LANG": "C.UTF-8",
           "XDG_RUNTIME_DIR": str(runtime)}
    check = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=60)
    assert (check.returncode, check.stdout + check.stderr) == (0, "")
