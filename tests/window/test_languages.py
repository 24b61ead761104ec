"""The page in each of its languages, in the real window: the session's
language at the start, a switch by keyboard that keeps what was answered,
the same report whatever the language, a layout where no text overflows,
is cut or overlaps (at full width and at 200 % zoom), axe-core's checks,
and the choice kept across a crash of the web process.

The expected texts are the built catalogues' (what the program serves as
catalogues.js), looked up by the page's own Spanish texts; a text without a
translation there is shown in Spanish."""

import functools
import os
import re

import pytest
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.select import Select

import harness
from host_tools import ReportServer, ToolDir
from page_driver import (COMPONENTS, TABLE, active, built_catalogues, choice_label,
                         notifications, page_exports, screenshot, shot_dir,
                         wait_for_notification, wait_until_still)
from test_accessibility import violations_in_three_moments
from test_end_to_end import USER, fill_in
from test_form_recovery import answers, crash_web_process
from test_zoom import press, wait_for_width

PAGE = page_exports("pageTexts")
SECTION = page_exports("sectionTexts")
NOTICES = page_exports("notificationTexts")
LANGUAGES = [language["code"] for language in page_exports("pageLanguages")]
FIRST = TABLE[0]

# A session's locale for each language.
LOCALES = {"es": "es_ES.UTF-8", "ca": "ca_ES.UTF-8@valencia", "eu": "eu_ES.UTF-8",
           "gl": "gl_ES.UTF-8", "en": "en_GB.UTF-8"}


@functools.cache
def catalogues():
    return built_catalogues()


def translated(language, text, **values):
    """`text` (Spanish) as the page shows it in `language`."""
    found = catalogues().get(language, {}).get(text, text)
    return re.sub(r"\{(\w+)\}", lambda m: str(values.get(m.group(1), m.group(0))), found)


def session(language):
    return {"LANG": LOCALES[language]}


def test_the_languages_are_the_catalogues():
    """Without WebDriver: the page offers Spanish and a built catalogue for each other
    language, and each of those translates at least the heading or the buttons."""
    assert LANGUAGES[0] == "es" and sorted(catalogues()) == sorted(LANGUAGES[1:])
    for language in LANGUAGES[1:]:
        assert any(translated(language, PAGE[key]) != PAGE[key]
                   for key in ("heading", "submit", "clear")), language


def shown(driver):
    """The texts the checks compare, as the page shows them now."""
    return driver.execute_script("""
        // An element's own words, without its decorating emoji.
        const words = (e) => [...e.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE)
            .map((n) => n.data).join('').trim();
        const picker = document.getElementById('languageChoice');
        const submit = document.getElementById('submitBtn');
        return {
          lang: document.documentElement.lang,
          picker: [picker.value, picker.selectedOptions[0].lang],
          pickerName: picker.getAttribute('aria-label'),
          title: document.title,
          heading: words(document.getElementById('page-heading')),
          group: document.querySelector('.radio-group').getAttribute('aria-label'),
          submit: [words(submit), submit.getAttribute('aria-label')],
          correct: words(document.querySelector('.radio-text')),
          describe: words(document.querySelector('.description-label')),
        };""")


def expected(language):
    title = translated(language, FIRST["title"])
    group = SECTION["requiredGroup"] if FIRST["required"] else SECTION["optionalGroup"]
    return {
        "lang": language,
        "picker": [language, language],
        "pickerName": translated(language, PAGE["languageChoice"]),
        "title": translated(language, PAGE["documentTitle"]),
        "heading": translated(language, PAGE["heading"]),
        "group": translated(language, group, title=title),
        "submit": [translated(language, PAGE["submit"]),
                   translated(language, PAGE["submitLabel"])],
        "correct": translated(language, SECTION["correct"]),
        "describe": translated(language, SECTION["descriptionLabel"]),
    }


@pytest.mark.parametrize("env, language", [
    *[(session(language), language) for language in LANGUAGES],
    # French is not offered: the next language of the list is.
    ({"LANGUAGE": "fr:gl", "LANG": "es_ES.UTF-8"}, "gl"),
], ids=[*[LOCALES[language] for language in LANGUAGES], "LANGUAGE=fr:gl"])
def test_a_session_opens_the_page_in_its_language(drive, display, env, language):
    assert shown(drive(display, env=env).driver) == expected(language)


def wait_for_language(driver, language):
    harness.wait_until(lambda: driver.execute_script(
        "return document.documentElement.lang") == language, 10,
        message=f"the page in {language}")


def picker_has_focus(driver):
    return active(driver)[:2] == ("SELECT", "language-choice")


# What WebKitGTK's closed <select> takes from the keyboard: the arrows, Home
# and End, and a typed letter (to the next option that starts with it); each
# changes the choice at once.
SWITCHES = [("g", "gl"), ("Up", "eu"), ("End", "en"), ("Home", "es"), ("Down", "ca")]


def test_switching_by_keyboard_keeps_answers_text_and_focus(drive, display):
    driver = drive(display).driver
    # The page opens with the header focused; Tab goes to the badge, then the picker.
    press(display, "Tab")
    harness.wait_until(lambda: active(driver)[:2] == ("A", "github-badge"), 10,
                       message="the badge to have the focus")
    press(display, "Tab")
    harness.wait_until(lambda: picker_has_focus(driver), 10, message="the picker's focus")
    press(display, "Down")
    wait_for_language(driver, "ca")
    assert shown(driver) == expected("ca")

    choice_label(driver, "pantalla", "correcto").click()
    choice_label(driver, "teclado", "defectuoso").click()
    textarea = driver.find_element(By.CSS_SELECTOR, "#teclado-desc textarea")
    textarea.click()
    textarea.send_keys("La tecla Enter no responde")
    before = answers(driver)
    assert before["texts"][COMPONENTS.index("teclado")] == "La tecla Enter no responde"
    # Back up to the picker: the keyboard's choice, the screen's, then the picker.
    for _ in range(3):
        press(display, "shift+Tab")
    harness.wait_until(lambda: picker_has_focus(driver), 10, message="the picker's focus")

    for name, language in SWITCHES:
        press(display, name)
        wait_for_language(driver, language)
        assert shown(driver) == expected(language), name
        assert answers(driver) == before, name
        assert picker_has_focus(driver), name


def test_the_report_is_the_same_in_every_language(drive, display, tmp_path):
    tools = ToolDir(tmp_path)
    tools.user_lookup(USER)
    bodies = {}
    for language in LANGUAGES:
        (tmp_path / language).mkdir()
        server = ReportServer(tmp_path / language, {"status": 200, "reason": "OK"})
        try:
            app = drive(display, env={**session(language), "PATH": tools.path,
                                      "BQ_API_URL": server.url})
            assert shown(app.driver)["lang"] == language
            fill_in(app.driver, with_other=True)
            try:
                app.driver.find_element(By.ID, "submitBtn").click()
            except WebDriverException:
                pass  # the program may end before the driver hears back
            assert app.wait_exit(60) == 0
            [request] = server.requests()
        finally:
            server.close()
        body = bytes.fromhex(request["body_hex"])
        # The moment of the submit is the one thing that differs.
        bodies[language] = re.sub(rb'^\{"timestamp":"[^"]+"', b'{"timestamp":""', body)
        assert bodies[language] != body
    assert bodies == {language: bodies["es"] for language in LANGUAGES}


# Runs in the page: whatever text of the page overflows its box, is cut by a
# box that clips, runs off the side of the window, or overlaps another text;
# whatever control's content does not fit it; and whether the header's picker,
# badge and title intersect.
LAYOUT_FAULTS = r"""
const width = document.documentElement.clientWidth, height = window.innerHeight;
const faults = [];
const named = (e) => `${e.tagName.toLowerCase()}${e.id ? '#' + e.id : ''}`
    + `${e.classList.length ? '.' + [...e.classList].join('.') : ''}`
    + ` "${e.textContent.trim().slice(0, 40)}"`;
const seen = (e) => e.getClientRects().length > 0
    && getComputedStyle(e).visibility !== 'hidden';
const clips = (e) => ['overflowX', 'overflowY'].some(
    (side) => getComputedStyle(e)[side] !== 'visible');
const inside = (r, box) => r.left >= box.left - 1 && r.right <= box.right + 1
    && r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
// Where a clipping element shows its content: inside its borders.
const clipBox = (e) => {
  const r = e.getBoundingClientRect();
  return {left: r.left + e.clientLeft, top: r.top + e.clientTop,
          right: r.left + e.clientLeft + e.clientWidth, bottom: r.top + e.clientTop + e.clientHeight};
};

// Every piece of text on screen, each line of it.
const lines = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
while (walker.nextNode()) {
  const node = walker.currentNode, owner = node.parentElement;
  if (!node.data.trim() || owner.closest('select, script, style') || !seen(owner)) continue;
  const range = document.createRange();
  range.selectNodeContents(node);
  const layer = owner.closest('.notification') || document.body;
  for (const r of range.getClientRects()) {
    if (r.width < 1 || r.height < 1) continue;
    lines.push({node, owner, layer, r});
    if (r.left < -1 || r.right > width + 1) faults.push(`off the window's side: ${named(owner)}`);
    const fixed = owner.closest('.notification');
    if (fixed && (r.top < -1 || r.bottom > height + 1)) {
      faults.push(`below or above the window: ${named(owner)}`);
    }
    for (let a = owner; a && a !== document.body; a = a.parentElement) {
      if (clips(a) && !inside(r, clipBox(a))) faults.push(`cut by ${named(a)}: ${named(owner)}`);
    }
  }
}
for (let i = 0; i < lines.length; i++) {
  for (let j = i + 1; j < lines.length; j++) {
    const a = lines[i], b = lines[j];
    if (a.node === b.node || a.layer !== b.layer) continue;
    // The glyph boxes of neighbouring lines may touch; text over text overlaps by more.
    const across = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
    const down = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
    if (across > 1 && down > Math.min(a.r.height, b.r.height) / 3) {
      faults.push(`overlap: ${named(a.owner)} / ${named(b.owner)}`);
    }
  }
}

// Boxes that hold text and the controls: their content fits them.
const boxes = new Set(lines.map((l) => l.owner).filter(
    (e) => getComputedStyle(e).display !== 'inline'));
document.querySelectorAll(
    '#languageChoice, .github-badge, .btn, .required-badge, .optional-badge, .radio-option,'
    + ' .radio-text, .notification, .notification-link, .notification-close')
  .forEach((e) => seen(e) && boxes.add(e));
for (const e of boxes) {
  if (e.scrollWidth > e.clientWidth || e.scrollHeight > e.clientHeight) {
    faults.push(`content larger than its box (${e.scrollWidth}x${e.scrollHeight} in `
                + `${e.clientWidth}x${e.clientHeight}): ${named(e)}`);
  }
}
// The picker shows its chosen language whole.
const picker = document.getElementById('languageChoice');
const style = getComputedStyle(picker);
const pen = document.createElement('canvas').getContext('2d');
pen.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
const room = picker.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
const needed = Math.max(...[...picker.options].map((o) => pen.measureText(o.text).width));
if (needed > room) faults.push(`the picker's ${room} px hold no ${needed} px name`);

const title = document.createRange();
title.selectNodeContents(document.querySelector('.title'));
const header = {picker: picker.getBoundingClientRect(),
                badge: document.querySelector('.github-badge').getBoundingClientRect(),
                title: title.getBoundingClientRect()};
const meet = (a, b) => !(a.right <= b.left || b.right <= a.left
                         || a.bottom <= b.top || b.bottom <= a.top);
[['picker', 'badge'], ['picker', 'title'], ['badge', 'title']].forEach(([a, b]) => {
  if (meet(header[a], header[b])) faults.push(`the header's ${a} meets its ${b}`);
});
return faults;
"""


def designed_colours(language):
    """What axe reports on the default look (see test_accessibility): the orange title
    and the green "correcto" text, in the page's language."""
    return {"color-contrast": sorted(
        ["- h1.title: BRUMEKO"]
        + [f"{c} span.radio-text: ✅ {translated(language, SECTION['correct'])}"
           for c in COMPONENTS])}


def layout_faults(display, driver, name, tmp_path):
    """What LAYOUT_FAULTS finds with the error summary on screen; the page's top is
    saved as a screenshot."""
    wait_until_still(driver)
    assert len(notifications(driver)) == 1, "the error summary is on screen"
    faults = driver.execute_script(LAYOUT_FAULTS)
    driver.execute_script("window.scrollTo(0, 0)")
    screenshot(display, driver, os.path.join(shot_dir(tmp_path), f"page-{name}.png"))
    return faults


@pytest.mark.parametrize("language", LANGUAGES)
def test_nothing_overflows_and_axe_finds_only_the_designed_colours(drive, display, language,
                                                                      tmp_path):
    driver = drive(display, env=session(language)).driver
    # axe at load, then with a description open, then with the error summary
    # of an incomplete submit, which holds the focus and so stays.
    incomplete = f"❌ {translated(language, NOTICES['incompleteTitle'])}"
    found = violations_in_three_moments(driver, incomplete)
    assert found == {moment: designed_colours(language) for moment in found}
    assert layout_faults(display, driver, f"{language}-100", tmp_path) == []

    # 110, 125, 150, 175, 200 %: the page's CSS pixels are twice as wide. Zoomed
    # after the clicks: on a zoomed-in page that is scrolled, WebKit's automation
    # misplaces the pointer.
    press(display, *["ctrl+plus"] * 5)
    wait_for_width(driver, display.width / 2, "200%")
    assert layout_faults(display, driver, f"{language}-200", tmp_path) == []


def test_the_chosen_language_survives_a_crash_of_the_web_process(driven_app):
    app = driven_app
    driver = app.driver
    Select(driver.find_element(By.ID, "languageChoice")).select_by_value("ca")
    choice_label(driver, "pantalla", "defectuoso").click()
    driver.find_element(By.CSS_SELECTOR, "#pantalla-desc textarea").send_keys("Parpadea")
    choice_label(driver, "teclado", "correcto").click()
    before = answers(driver)
    assert shown(driver) == expected("ca")

    driver = crash_web_process(app)
    restored = f"🔄 {translated('ca', NOTICES['restoredTitle'])}"
    assert wait_for_notification(driver, restored) == translated("ca", NOTICES["restoredMessage"])
    assert shown(driver) == expected("ca")
    assert answers(driver) == before
