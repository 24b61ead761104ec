"""Fixtures for the window tests.

A test that uses `driven_app` or `drive` needs WebDriver and runs only in the
automation build; every other test runs only against the shipped build, so
each test runs once in `make test`.

    def test_something(drive, make_display):
        app = drive(make_display(700, 900), env={"BQ_API_URL": url}, args=["--dry-run"])
"""

import shutil
import tempfile

import pytest

import harness

DRIVER_FIXTURES = {"driven_app", "drive"}


def pytest_collection_modifyitems(config, items):
    if not harness.BINARY:
        skip = pytest.mark.skip(reason="BQ_BINARY is not set; run the tests through ctest")
        for item in items:
            item.add_marker(skip)
        return
    for item in items:
        needs_driver = bool(DRIVER_FIXTURES & set(item.fixturenames))
        if needs_driver and not harness.AUTOMATION:
            item.add_marker(pytest.mark.skip(reason="runs in the automation build"))
        elif not needs_driver and harness.AUTOMATION:
            item.add_marker(pytest.mark.skip(reason="runs in the shipped build"))


@pytest.fixture
def make_display():
    """Factory: make_display(width=1280, height=1024, window_manager=True)."""
    displays = []

    def make(width=1280, height=1024, window_manager=True):
        display = harness.Display(width, height, window_manager)
        displays.append(display)
        return display

    yield make
    for display in displays:
        display.close()


@pytest.fixture
def display(make_display):
    return make_display()


@pytest.fixture
def launch_app():
    """Factory with the arguments of harness.launch; stops every program at the end."""
    apps = []
    roots = []

    def start(display, **kwargs):
        if "root" not in kwargs:
            kwargs["root"] = tempfile.mkdtemp(prefix="bq-window-")
            roots.append(kwargs["root"])
        app = harness.launch(display, **kwargs)
        apps.append(app)
        return app

    yield start
    for app in apps:
        app.stop()
    for root in roots:
        shutil.rmtree(root, ignore_errors=True)


@pytest.fixture
def drive(launch_app):
    """Factory: starts the automation build on a display and attaches WebDriver,
    waiting until the start page has loaded."""

    def start(display, **kwargs):
        app = launch_app(display, attach_driver=True, **kwargs)
        app.wait_for_page()
        return app

    return start


@pytest.fixture
def driven_app(drive, display):
    """The automation build on a 1280 x 1024 display, start page loaded."""
    return drive(display)
