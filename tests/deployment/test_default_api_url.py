"""The built-in report URL: configure refuses anything but an absolute http or
https URL, and a program built with another URL starts with it, unless
BQ_API_URL is set. Configures and builds a tree of its own (without
optimisation or debug information, only the program) and leaves every other
build tree alone."""

import os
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


def configure(tree, url, check_every="0"):
    launcher = os.environ.get("BQ_COMPILER_LAUNCHER", "")
    return subprocess.run(
        [CMAKE, "-S", SOURCE_DIR, "-B", str(tree), f"-DBQ_DEFAULT_API_URL={url}",
         f"-DBQ_DEFAULT_CHECK_EVERY={check_every}",
         "-DBUILD_TESTING=OFF", "-DCMAKE_BUILD_TYPE=None",
         f"-DCMAKE_CXX_COMPILER_LAUNCHER={launcher}", f"-DCMAKE_C_COMPILER_LAUNCHER={launcher}"],
        env=BUILD_ENV, capture_output=True, text=True, timeout=300)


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
