"""The program in a Wayland session: weston with its desktop shell, the
program started with GDK_BACKEND=wayland and no DISPLAY. The shipped build
fills the output with the form, names itself after its desktop entry and
writes no toolkit warning; the automation build is filled in by pointer and
by keyboard alone and its report reaches the local report server."""

import json
import os
import re

import pytest
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import harness
from host_tools import ReportServer, ToolDir, computer_id, ordered
from page_driver import COMPONENTS, active, shot_dir
from test_end_to_end import USER, expected_document, fill_in

DESKTOP_ENTRY = os.path.join(harness.SOURCE_DIR, "packaging", f"{harness.PRODUCT}.desktop")
# GLib's form of a warning or critical of any log domain: Gtk, Gdk, GLib, ...
TOOLKIT_WARNING = re.compile(r"-(WARNING|CRITICAL) \*\*")
# In WebKit's sandbox GDK takes the web process for a Flatpak one and asks
# the desktop portal for its settings over the session bus; the test's
# session has neither (a desktop session has both), so it says so once.
NO_PORTAL = re.compile(r"^\(WebKitWebProcess:\d+\): Gdk-WARNING \*\*: [0-9:.]+: "
                       r"Settings portal not found: .*$", re.MULTILINE)


def toolkit_warnings(stderr):
    return TOOLKIT_WARNING.search(NO_PORTAL.sub("", stderr))


@pytest.fixture
def wayland():
    display = harness.WaylandDisplay()
    yield display
    display.close()


def shell_in_sight(image):
    colours = {colour for _, colour in image.getcolors(maxcolors=1 << 22)}
    return {harness.WaylandDisplay.PANEL, harness.WaylandDisplay.BACKGROUND} & colours


def edges(image, width=4):
    """The pixels of the four strips along the edges of the screen, but for
    the top left corner: weston draws its own pointer there once a client
    sets a cursor, and an X11 screenshot never shows the pointer."""
    image = image.copy()
    image.paste((0, 0, 0), (0, 0, 48, 48))
    w, h = image.size
    boxes = {"top": (0, 0, w, width), "bottom": (0, h - width, w, h),
             "left": (0, 0, width, h), "right": (w - width, 0, w, h)}
    return {side: list(image.crop(box).getdata()) for side, box in boxes.items()}


def test_the_shipped_build_fills_the_output_with_the_form(wayland, display, launch_app,
                                                          tmp_path):
    app = launch_app(wayland)
    harness.wait_for_rendered_page(wayland)
    harness.wait_until(lambda: not shell_in_sight(wayland.screenshot()), 20, interval=0.3,
                       message="the form to cover weston's panel and background")
    # The same build as a fullscreen X11 window of the same size: what the
    # edges show when the page reaches them, with no frame or shadow.
    # Both settle on their own time (fonts, scroll bar), so wait for the match.
    launch_app(display)
    harness.wait_for_rendered_page(display)
    harness.wait_until(lambda: edges(wayland.screenshot()) == edges(display.screenshot()), 20,
                       interval=0.3, message="the edges to match the fullscreen X11 window")
    on_wayland = wayland.screenshot(os.path.join(shot_dir(tmp_path), "wayland.png"))
    display.screenshot(os.path.join(shot_dir(tmp_path), "x11.png"))
    assert not shell_in_sight(on_wayland)
    assert app.running()
    assert not toolkit_warnings(app.stderr), app.stderr


def test_the_app_id_is_the_desktop_entry_name(wayland, launch_app):
    # libwayland writes objects as interface@id up to 1.21, interface#id since.
    app = launch_app(wayland, env={"WAYLAND_DEBUG": "client"})
    app.wait_for_output(r"xdg_toplevel[@#]\d+\.set_app_id\(", stream="stderr")
    harness.wait_for_rendered_page(wayland)
    log = app.stderr
    app_ids = set(re.findall(r"xdg_toplevel[@#]\d+\.set_app_id\(\"([^\"]*)\"\)", log))
    assert app_ids == {os.path.basename(DESKTOP_ENTRY)[: -len(".desktop")]}
    # Fullscreen is asked for before the window's first content arrives.
    toplevel = re.search(r"get_toplevel\(new id xdg_toplevel[@#](\d+)\)", log).group(1)
    surface = re.search(r"get_xdg_surface\(new id xdg_surface[@#]\d+, wl_surface[@#](\d+)\)",
                        log).group(1)
    fullscreen = re.search(rf"xdg_toplevel[@#]{toplevel}\.set_fullscreen\(", log).start()
    assert fullscreen < re.search(rf"wl_surface[@#]{surface}\.attach\(", log).start()


def keys(driver, *sequence):
    ActionChains(driver).send_keys(*sequence).perform()


def fill_in_by_keyboard(driver):
    """Tab between the groups, Space or the arrow keys to choose; Enter submits."""
    # Past the badge and the language picker; Pantalla: correcto.
    keys(driver, Keys.TAB, Keys.TAB, Keys.TAB, Keys.SPACE)
    keys(driver, Keys.TAB, Keys.ARROW_RIGHT)  # Teclado: defectuoso
    keys(driver, Keys.TAB)  # its description comes next
    harness.wait_until(lambda: active(driver)[0] == "TEXTAREA", 10,
                       message="the keyboard's text area to take the focus")
    keys(driver, "La tecla Enter no responde")
    keys(driver, Keys.TAB, Keys.SPACE)  # Ratón: correcto
    later = COMPONENTS[COMPONENTS.index("raton") + 1:]
    keys(driver, *[Keys.TAB] * (len(later) + 2))  # through the later groups and Limpiar
    assert driver.execute_script("return document.activeElement.id") == "submitBtn"
    return lambda: keys(driver, Keys.ENTER)


def fill_in_by_pointer(driver):
    fill_in(driver, with_other=False)
    return driver.find_element(By.ID, "submitBtn").click


def states(report):
    return {c: (v["estado"], v["problema"]) for c, v in report["verificacion_equipos"].items()}


# (name, how the form is filled (returning how it is submitted), the states it
# reports; None: the worked example of the end-to-end test)
ROADS = [
    ("pointer", fill_in_by_pointer, None),
    ("keyboard", fill_in_by_keyboard, {
        **{c: ("no_verificado", None) for c in COMPONENTS},
        "pantalla": ("correcto", None), "teclado": ("defectuoso", "La tecla Enter no responde"),
        "raton": ("correcto", None)}),
]


@pytest.mark.parametrize("fill, expected_states", [r[1:] for r in ROADS],
                         ids=[r[0] for r in ROADS])
def test_a_filled_form_reaches_the_report_server(drive, wayland, tmp_path, fill,
                                                  expected_states):
    tools = ToolDir(tmp_path)
    tools.user_lookup(USER)
    server = ReportServer(tmp_path, {"status": 201, "reason": "Created"})
    try:
        app = drive(wayland, env={"PATH": tools.path, "BQ_API_URL": server.url})
        submit = fill(app.driver)
        try:
            submit()
        except WebDriverException:
            pass  # the program may end before the driver hears back
        assert app.wait_exit(60) == 0
        requests = server.requests()
    finally:
        server.close()

    assert len(requests) == 1
    assert (requests[0]["method"], requests[0]["target"]) == ("POST", "/v1/report")
    body = bytes.fromhex(requests[0]["body_hex"]).decode("utf-8")
    report = json.loads(body)
    cid = computer_id(app)
    added = [("migasfree_cid", cid), ("usuario_grafico", USER)]
    if expected_states is None:
        assert ordered(body) == expected_document(report["timestamp"], False, added)
    else:
        assert states(report) == expected_states
        assert ordered(body)[-2:] == added
    assert app.stdout.endswith(f"[OK] Report sent successfully to {server.url}\n")
    assert not toolkit_warnings(app.stderr), app.stderr
