"""The built-in report URL: configure refuses anything but an absolute http or
https URL, a program built with another URL starts with it, unless
BQ_API_URL is set, and its package's version says so and upgrades any other
build. Configures and builds a tree of its own (without
optimisation or debug information, only the program) and leaves every other
build tree alone."""

import os
import re
import subprocess

import pytest

SOURCE_DIR = os.environ.get(
    "BQ_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
CMAKE = os.environ.get("BQ_CMAKE", "cmake")
PROGRAM = "bq-wuq-pc-check-form"
REFUSAL = "BQ_DEFAULT_API_URL must be an absolute http or https URL"
# Any environment variable the build would look at stays out.
BUILD_ENV = {k: v for k, v in os.environ.items() if not k.startswith(("BQ_", "CMAKE_"))}


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    return tmp_path_factory.mktemp("default-url")


def configure(tree, url, check_every="0", built_at=None):
    """Configures with the URL; `built_at` (seconds since 1970) is the build's time."""
    launcher = os.environ.get("BQ_COMPILER_LAUNCHER", "")
    env = dict(BUILD_ENV)
    env.pop("SOURCE_DATE_EPOCH", None)
    if built_at is not None:
        env["SOURCE_DATE_EPOCH"] = str(built_at)
    return subprocess.run(
        [CMAKE, "-S", SOURCE_DIR, "-B", str(tree), f"-DBQ_DEFAULT_API_URL={url}",
         f"-DBQ_DEFAULT_CHECK_EVERY={check_every}",
         "-DBUILD_TESTING=OFF", "-DCMAKE_BUILD_TYPE=None",
         f"-DCMAKE_CXX_COMPILER_LAUNCHER={launcher}", f"-DCMAKE_C_COMPILER_LAUNCHER={launcher}"],
        env=env, capture_output=True, text=True, timeout=300)


@pytest.mark.parametrize("url", [
    "",
    "localhost:3001/v1/report",
    "ftp://reports.example.org/v1/report",
    "file:///etc/passwd",
    "http://",
    "https:///v1/report",
    "//reports.example.org/v1/report",
    "http://reports example.org/v1/report",
    "https://reports.example.org/v1/report\n",
    'https://reports.example.org/v1/"report"',
    "https://reports.example.org/v1\\report",
    "https://informes.ejemplo.es/año",
    "http://user@:3001/v1/report",
    "http://reports.example.org:80a/v1/report",
], ids=["empty", "no_scheme", "ftp", "file", "no_host", "empty_host", "scheme_relative",
        "blank", "line_feed", "quotes", "backslash", "not_ascii", "userinfo_only", "bad_port"])
def test_configure_refuses_what_is_no_absolute_http_url(tree, url):
    result = configure(tree, url)
    assert result.returncode != 0
    assert REFUSAL in result.stderr, result.stderr


@pytest.mark.parametrize("period", ["", "weekly", "12", "1.5d", "-1d", "7D", "3661d"],
                         ids=["empty", "word", "no_unit", "fraction", "negative", "upper_case",
                              "over_ten_years"])
def test_configure_refuses_a_check_period_it_cannot_read(tree, period):
    result = configure(tree, "http://localhost:3001/v1/report", period)
    assert result.returncode != 0
    assert "BQ_DEFAULT_CHECK_EVERY must be 0, <n>h or <n>d" in result.stderr, result.stderr


def startup_line(program, env):
    """The first line of the program, started without a display (it ends there)."""
    result = subprocess.run([program], env=env, capture_output=True, timeout=60)
    assert result.returncode != 0, "no display: the program ends after its first line"
    return result.stdout.decode().split("\n")[0]


@pytest.mark.parametrize("url", [
    "https://reports.example.org:8443/v1/report?site=norte&id=7",
    "http://[::1]:3001/v1/report",
], ids=["https_with_port_and_query", "ipv6"])
def test_a_valid_url_is_the_startup_default_and_bq_api_url_still_wins(tree, url, tmp_path):
    result = configure(tree, url)
    assert result.returncode == 0, result.stderr
    subprocess.run([CMAKE, "--build", str(tree), "--target", PROGRAM, "--parallel", "2"],
                   env=BUILD_ENV, check=True, capture_output=True, timeout=1200)
    program = str(tree / PROGRAM)
    env = {"PATH": "/usr/bin:/bin", "HOME": str(tmp_path), "LANG": "C.UTF-8"}
    assert startup_line(program, env) == f"[DEBUG] BQ_API_URL = {url}"
    env["BQ_API_URL"] = "http://127.0.0.1:9/v1/report"
    assert startup_line(program, env) == "[DEBUG] BQ_API_URL = http://127.0.0.1:9/v1/report"


def package_version(tree, url, built_at=None):
    result = configure(tree, url, built_at=built_at)
    assert result.returncode == 0, result.stderr
    return re.search(r"^-- Package version: (\S+)$", result.stdout, re.MULTILINE).group(1)


def newer(a, b):
    return subprocess.run(["dpkg", "--compare-versions", a, "gt", b]).returncode == 0


def test_a_site_build_says_so_and_upgrades_every_other_build(tree):
    plain = package_version(tree, "http://localhost:3001/v1/report")
    assert "site" not in plain
    # 2026-12-15 09:30:00 UTC, then a rebuild an hour later with another URL.
    first = package_version(tree, "https://reports.example.org/v1/report", 1797327000)
    second = package_version(tree, "https://informes.example.es/v2/report", 1797330600)
    assert re.fullmatch(re.escape(plain) + r"\+site20261215093000\.[0-9a-f]{6}", first), first
    assert second.startswith(plain + "+site20261215103000.")
    assert first.rsplit(".", 1)[1] != second.rsplit(".", 1)[1], "the digest names the settings"
    assert newer(first, plain) and newer(second, first)
    # lintian's limit on a package's file name, counted with its longest architecture.
    assert len(f"bq-wuq-pc-check-form_{second}_kfreebsd-amd64.deb") <= 80
    # The next release of the project still upgrades a site build.
    next_release = re.sub(r"^(\d+\.\d+\.)(\d+)", lambda m: m[1] + str(int(m[2]) + 1), plain)
    assert newer(next_release, second)
