"""Helpers for driving the check page in the real window."""

import json
import os
import subprocess

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By

import harness



def page_exports(name):
    """What page/script.js exports as `name` (its tables and texts), read by loading
    the script in Node as the page tests do."""
    script = os.path.join(harness.SOURCE_DIR, "page", "script.js")
    out = subprocess.run(
        ["node", "-e",
         "process.stdout.write(JSON.stringify(require(process.argv[1])[process.argv[2]]))",
         script, name], check=True, capture_output=True, text=True, timeout=60).stdout
    return json.loads(out)


def built_catalogues():
    """The page's catalogues as the build made them ({language: {Spanish: text}}),
    read from the catalogues.js the program serves."""
    path = os.path.join(os.environ["BQ_BUILD_DIR"], "src", "assets", "catalogues.js")
    with open(path, encoding="utf-8") as f:
        code = "".join(line for line in f if not line.startswith("//")).strip()
    start = "const pageCatalogues = "
    assert code.startswith(start) and code.endswith(";"), code[:80]
    return json.loads(code[len(start):-1])


TABLE = page_exports("formComponents")
COMPONENTS = [row["key"] for row in TABLE]
MANDATORY = [row["key"] for row in TABLE if row["required"]]
BLUE = (0, 123, 255)


def replace_host(driver, invoke):
    """Puts a stand-in for the program's __HOST__ on the page, which looks __HOST__ up at
    each submit. `invoke` is a JavaScript function expression, called with the page's
    (command, args), that sees the program's own __HOST__ as `host`."""
    driver.execute_script(
        "window.programHost = window.programHost || window.__HOST__;"
        " const host = window.programHost;"
        f" window.__HOST__ = {{invoke: {invoke}}};")


def restore_host(driver):
    """Gives the page the program's own __HOST__ back."""
    driver.execute_script("if (window.programHost) window.__HOST__ = window.programHost;")


def hold_the_hand_over(driver):
    """Lets the page's call of submit_form wait until `release`, so that the test can
    read what the page handed over (`handed_over`) before the program ends."""
    driver.execute_script("window.handedOver = null;")
    replace_host(driver, """(command, args) => new Promise((resolve, reject) => {
          window.handedOver = [command, Object.keys(args), JSON.stringify(args.data)];
          window.release = () => host.invoke(command, args).then(resolve, reject);
        })""")


def handed_over(driver):
    """(command, argument names, the report as JSON text) of the held call of submit_form."""
    return tuple(harness.wait_until(lambda: driver.execute_script("return window.handedOver"),
                                    message="the page's call of submit_form"))


def release(driver):
    """Lets the held call of submit_form go on to the program."""
    try:
        driver.execute_script("window.release()")
    except WebDriverException:
        pass  # the program may end before the driver hears back


def shot_dir(tmp_path):
    """Where screenshots go: BQ_SCREENSHOT_DIR when set (to look at them), else the test's tmp."""
    directory = os.environ.get("BQ_SCREENSHOT_DIR") or str(tmp_path)
    os.makedirs(directory, exist_ok=True)
    return directory


def choice_label(driver, component, value):
    radio = driver.find_element(By.CSS_SELECTOR, f'input[name="{component}"][value="{value}"]')
    return radio.find_element(By.XPATH, "./ancestor::label[1]")


def active(driver):
    """(tag, class, name, value) of the focused element."""
    return tuple(driver.execute_script(
        "const a = document.activeElement;"
        " return [a.tagName, a.className, a.getAttribute('name'), a.getAttribute('value')];"))


# A notification's title as drawn: its emoji is drawn from an attribute.
SHOWN_TITLE = ("const shownTitle = (h) =>"
               " (h.querySelector('[data-icon]')?.dataset.icon ?? '') + h.textContent;")


def notifications(driver):
    """[(title, message as text)] of the notifications on the page."""
    return [tuple(n) for n in driver.execute_script(
        SHOWN_TITLE + " return [...document.querySelectorAll('.notification')].map(n =>"
        " [shownTitle(n.querySelector('h4')), n.querySelector('p').textContent]);")]


def wait_for_notification(driver, title, timeout=10):
    def shown():
        for found_title, message in notifications(driver):
            if found_title == title:
                return message
        return None
    return harness.wait_until(shown, timeout, message=f"the notification {title!r}")


def wait_until_still(driver, timeout=10):
    """Waits until no animation or transition runs and two frames have been drawn."""
    harness.wait_until(lambda: driver.execute_script(
        "const frames = [...document.querySelectorAll('iframe')].map(f => f.contentDocument);"
        " return [document, ...frames].filter(Boolean).every("
        "   d => d.getAnimations().every(a => a.playState !== 'running'));"),
        timeout, message="animations to finish")
    driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        " requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")


def screenshot(display, driver, path=None, box=None):
    """A screenshot of the settled page, cropped to `box` (left, top, right, bottom)."""
    wait_until_still(driver)
    display.screenshot()  # the X server may still hold the previous frame
    image = display.screenshot()
    if box:
        image = image.crop(box)
    if path:
        image.save(path)
    return image


def rect(driver, script, *args):
    """{x, y, width, height} in screen pixels of what `script` returns (an element or range)."""
    return driver.execute_script(
        "const r = (function () {" + script + "}).apply(null, arguments).getBoundingClientRect();"
        " return {x: r.x, y: r.y, width: r.width, height: r.height};", *args)


def near(colour, expected, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def saturated_pixels(image, box):
    """How many pixels inside `box` are clearly coloured (not grey, black or white)."""
    region = image.crop(tuple(round(v) for v in box))
    return sum(1 for r, g, b in region.getdata() if max(r, g, b) - min(r, g, b) > 40)


AXE_SOURCE = os.path.join(harness.SOURCE_DIR, "tests", "page", "node_modules", "axe-core",
                          "axe.min.js")


def axe_violations(driver):
    """Runs axe-core (the pinned npm package) on the page: {rule: [node, ...]}, each node
    told as "<component key or -> <tag>.<class>: <text>"."""
    if not os.path.exists(AXE_SOURCE):
        raise RuntimeError(f"{AXE_SOURCE} is missing: run `npm ci` in tests/page first")
    if not driver.execute_script("return !!window.axe"):
        with open(AXE_SOURCE, encoding="utf-8") as source:
            driver.execute_script(source.read())
    found = driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        axe.run(document, {resultTypes: ['violations']}).then(
            (results) => done(results.violations.map((v) => [v.id, v.nodes.map((n) => {
                const e = document.querySelector(n.target.join(' '));
                if (!e) return n.target.join(' ');
                const radio = e.closest('.component-section')
                    && e.closest('.component-section').querySelector('input[type=radio]');
                return `${radio ? radio.name : '-'} ${e.tagName.toLowerCase()}.`
                    + `${e.className}: ${e.textContent.trim()}`;
            })])),
            (error) => done(['error', String(error)]));""")
    if found and found[0] == "error":
        raise RuntimeError(f"axe-core failed: {found[1]}")
    return {rule: sorted(nodes) for rule, nodes in found}


def gtk_settings(directory, **settings):
    """An XDG_CONFIG_HOME whose gtk-3.0/settings.ini holds `settings`; the value to
    give the program's XDG_CONFIG_HOME."""
    os.makedirs(os.path.join(directory, "gtk-3.0"), exist_ok=True)
    with open(os.path.join(directory, "gtk-3.0", "settings.ini"), "w", encoding="utf-8") as f:
        f.write("[Settings]\n")
        for key, value in settings.items():
            f.write(f"{key.replace('_', '-')}={value}\n")
    return directory
