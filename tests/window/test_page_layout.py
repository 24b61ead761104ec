"""The check page's layout as the real web view draws it: the full-width
window and the two narrow-window breakpoints, colour emoji, and screenshots
of each (saved under BQ_SCREENSHOT_DIR when set).

The window never gets narrower than its minimum width, so the narrow layouts
are drawn in a frame of the wanted width laid over the window: the same page,
served from the same origin, in the same web view."""

import os

import pytest

import harness
from page_driver import saturated_pixels, screenshot, shot_dir, wait_until_still

# Runs in the page's window; `view` is the document under test.
PRELUDE = """
const frame = document.getElementById('narrow-view');
const view = frame ? frame.contentDocument : document;
const win = view.defaultView;
"""


def in_view(driver, script, *args):
    return driver.execute_script(PRELUDE + script, *args)


def show_at_width(app, display, width):
    """Shows the page `width` pixels wide, at the top left of the screen."""
    if width == display.width:
        return
    app.driver.execute_script("""
        const frame = document.createElement('iframe');
        frame.id = 'narrow-view';
        frame.src = 'app://localhost/index.html';
        frame.style.cssText = 'position: fixed; left: 0; top: 0; border: 0; z-index: 99999;'
            + 'height: 100vh; width: ' + arguments[0] + 'px;';
        document.body.appendChild(frame);""", width)
    harness.wait_until(lambda: in_view(app.driver, """
        return !!frame && view.readyState === 'complete'
            && !!view.getElementById('equipmentForm') && win.innerWidth === arguments[0];""",
                                       width), 20, message=f"the page at {width} px")


def choose_some(driver):
    """A typical moment: one choice made, and a defect whose text is still to come."""
    in_view(driver, """
        const label = (n, v) => view.querySelector(`input[name=${n}][value=${v}]`).closest('label');
        label('pantalla', 'correcto').click();
        label('teclado', 'defectuoso').click();
        view.querySelector('#teclado-desc textarea').focus();""")


def submit_incomplete(driver):
    in_view(driver, "view.getElementById('submitBtn').click();")
    harness.wait_until(lambda: in_view(driver, "return view.querySelectorAll('.notification').length"),
                       10, message="the notification")


def layout(driver):
    return in_view(driver, """
        const box = (e) => e.getBoundingClientRect();
        const [correct, defective] = view.querySelectorAll('.radio-group')[0].children;
        const [clear, submit] = view.querySelectorAll('.action-buttons > button');
        const badge = view.querySelector('.github-badge');
        const badgeText = view.querySelector('.github-badge-text');
        // The title's own content: the heading itself spans the header's width.
        const title = view.createRange();
        title.selectNodeContents(view.querySelector('.title'));
        const overlap = (a, b) => !(a.right <= b.left || b.right <= a.left
                                    || a.bottom <= b.top || b.bottom <= a.top);
        return {
          width: win.innerWidth,
          overflow: view.documentElement.scrollWidth - win.innerWidth,
          // Offsets leave out the small lift of a hovered choice or button.
          choicesSideBySide: correct.offsetTop === defective.offsetTop,
          choicesStacked: defective.offsetTop >= correct.offsetTop + correct.offsetHeight,
          buttonsSideBySide: clear.offsetTop === submit.offsetTop,
          buttonsStacked: submit.offsetTop >= clear.offsetTop + clear.offsetHeight,
          badgeText: win.getComputedStyle(badgeText).display !== 'none',
          badgeRound: Math.abs(box(badge).width - box(badge).height) <= 1
                      && win.getComputedStyle(badge).borderRadius === '50%',
          badgeOverTitle: overlap(box(badge), title.getBoundingClientRect()),
          badgeOnScreen: box(badge).right <= win.innerWidth,
          containerPadding: win.getComputedStyle(view.querySelector('.app-container')).paddingLeft,
        };""")


@pytest.mark.parametrize(
    "width, expected",
    [
        (1280, dict(choicesSideBySide=True, buttonsSideBySide=True, badgeText=True,
                    badgeRound=False, containerPadding="20px")),
        (700, dict(choicesStacked=True, buttonsStacked=True, badgeText=True, badgeRound=False,
                   containerPadding="10px")),
        (500, dict(choicesStacked=True, buttonsStacked=True, badgeText=False, badgeRound=True,
                   containerPadding="10px")),
    ],
    ids=["full_width", "700px", "500px"],
)
def test_layout_at_width(drive, make_display, width, expected, tmp_path):
    display = make_display(1280, 1024)
    app = drive(display)
    show_at_width(app, display, width)
    choose_some(app.driver)

    wait_until_still(app.driver)
    found = layout(app.driver)
    assert found["width"] == width
    assert found["overflow"] <= 0, "no sideways scrolling"
    assert found["badgeOnScreen"]
    assert not found["badgeOverTitle"]
    assert {key: found[key] for key in expected} == expected

    directory = shot_dir(tmp_path)
    box = (0, 0, width, display.height)
    screenshot(display, app.driver, os.path.join(directory, f"page-{width}-top.png"), box)
    in_view(app.driver, "win.scrollTo(0, view.documentElement.scrollHeight);")
    submit_incomplete(app.driver)
    screenshot(display, app.driver, os.path.join(directory, f"page-{width}-bottom.png"), box)


def emoji_box(driver, title):
    """Scrolls the title (a section's, or a notification's) into view; returns the
    screen box of its emoji."""
    return driver.execute_script("""
        // A notification's title draws its emoji from an attribute.
        const shown = (t) => (t.querySelector('[data-icon]')?.dataset.icon ?? '') + t.textContent;
        const title = [...document.querySelectorAll('.component-title, .notification h4')]
            .find(t => shown(t) === arguments[0]);
        title.scrollIntoView({block: 'center'});
        // The emoji, alone in the element that hides it from screen readers.
        const r = title.querySelector('[aria-hidden="true"]').getBoundingClientRect();
        return [r.left, r.top, r.right, r.bottom];""", title)


@pytest.mark.parametrize("title", ["🖥️ Pantalla", "🔋 Batería", "❌ Formulario Incompleto"],
                         ids=["screen", "battery", "error_summary"])
def test_emoji_are_drawn_in_colour(driven_app, display, title, tmp_path):
    """The titles are dark grey text: only a colour emoji font puts colour in them
    (Noto Color Emoji draws the screen blue, the battery green and the cross red)."""
    driver = driven_app.driver
    if title.startswith("❌"):
        submit_incomplete(driver)
    emoji_box(driver, title)
    image = screenshot(display, driver)
    box = emoji_box(driver, title)  # measured on the settled page, as drawn
    if title.startswith("🔋"):
        image.save(os.path.join(shot_dir(tmp_path), "emoji-titles.png"))
    assert saturated_pixels(image, box) > 10
