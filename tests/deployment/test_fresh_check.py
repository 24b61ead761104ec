"""scripts/fresh-check.sh hands the build-time settings to its command, and
nothing else of the caller's environment, and leaves the Debian packages the
command built in build/package/ of the checkout. Runs a copy of the script in
a checkout of its own (so the real one is not written to) over a base root
that is already there; making one would take minutes, so the test is skipped
without it, and without root."""

import os
import shutil
import subprocess

import pytest

SOURCE_DIR = os.environ.get(
    "BQ_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
CACHE = os.environ.get("BQ_FRESH_CACHE", "/var/cache/bq-fresh-check")


def available_suite():
    for suite in ("bookworm", "trixie"):
        if os.path.isdir(os.path.join(CACHE, suite)):
            return suite
    return None


pytestmark = [
    pytest.mark.skipif(os.geteuid() != 0, reason="fresh-check needs root"),
    pytest.mark.skipif(available_suite() is None, reason=f"no base root in {CACHE}"),
]

# Inside: what the command sees of the settings and of another variable,
# and a "package" it builds.
COMMAND = r"""
mkdir -p build/package
for name in BQ_DEFAULT_API_URL BQ_DEFAULT_CHECK_EVERY SOURCE_DATE_EPOCH BQ_API_URL; do
  eval "printf '%s=%s\n' $name \"\${$name-unset}\""
done | tee build/package/seen_1.0_amd64.deb
"""


def test_settings_reach_the_command_and_its_package_stays(tmp_path):
    checkout = tmp_path / "checkout"
    (checkout / "scripts").mkdir(parents=True)
    shutil.copy2(os.path.join(SOURCE_DIR, "scripts", "fresh-check.sh"), checkout / "scripts")
    subprocess.run(["git", "init", "-q", str(checkout)], check=True)
    subprocess.run(["git", "-C", str(checkout), "add", "scripts"], check=True)

    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8", "HOME": str(tmp_path),
           "BQ_FRESH_CACHE": CACHE,
           "BQ_DEFAULT_API_URL": "https://reports.example.org/v1/report?site=norte",
           "BQ_DEFAULT_CHECK_EVERY": "",
           "BQ_API_URL": "http://127.0.0.1:9/not-passed"}
    result = subprocess.run(
        [str(checkout / "scripts/fresh-check.sh"), available_suite(), "sh", "-c", COMMAND],
        cwd=checkout, env=env, capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr

    seen = ("BQ_DEFAULT_API_URL=https://reports.example.org/v1/report?site=norte\n"
            "BQ_DEFAULT_CHECK_EVERY=\n"  # set though empty: passed as it is
            "SOURCE_DATE_EPOCH=unset\n"
            "BQ_API_URL=unset\n")
    assert seen in result.stdout
    left = checkout / "build/package/seen_1.0_amd64.deb"
    assert left.read_text() == seen
    assert "fresh-check: left build/package/seen_1.0_amd64.deb" in result.stdout
