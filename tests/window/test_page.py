"""The check page in the real window: its state at load, choices by pointer
and by keyboard alone, description fields, validation notifications and the
attribution badge."""

import json
import os

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.common.exceptions import WebDriverException

from page_driver import (BLUE, COMPONENTS, TABLE, active, choice_label, near, notifications, rect,
                         screenshot, shot_dir, wait_for_notification, wait_until_still)

INCOMPLETE = "❌ Formulario Incompleto"
SELECT_SCREEN = "• Selecciona el estado de la pantalla (obligatorio)"
SELECT_KEYBOARD = "• Selecciona el estado del teclado (obligatorio)"


def test_at_load_every_field_is_hidden_and_nothing_chosen(driven_app):
    state = driven_app.driver.execute_script("""
        return {
          titles: [...document.querySelectorAll('.component-title')].map(t => t.textContent),
          fields: [...document.querySelectorAll('.description-field')].map(
              f => [f.id, getComputedStyle(f).display]),
          checked: document.querySelectorAll('input[type=radio]:checked').length,
          radios: [...document.querySelectorAll('input[type=radio]')].map(r => {
              const s = getComputedStyle(r), b = r.getBoundingClientRect();
              return [s.display, s.opacity, b.width <= 1 && b.height <= 1];
          }),
        };""")
    assert state["titles"] == [f"{row['icon']} {row['title']}" for row in TABLE]
    assert state["fields"] == [[f"{c}-desc", "none"] for c in COMPONENTS]
    assert state["checked"] == 0
    # Out of sight, yet rendered, so that the keyboard can reach them.
    assert len(state["radios"]) == 2 * len(COMPONENTS)
    assert all(r[0] != "none" and r[1] == "0" and r[2] for r in state["radios"]), state["radios"]


def test_a_click_on_the_label_selects_and_shows_the_blue_dot(driven_app, display, tmp_path):
    driver = driven_app.driver
    choice_label(driver, "pantalla", "correcto").click()
    assert driver.execute_script(
        "return document.querySelector('input[name=pantalla][value=correcto]').checked")
    # Move the pointer away so that the hover lift does not shift the circle.
    ActionChains(driver).move_to_element(driver.find_element(By.CSS_SELECTOR, ".subtitle")).perform()
    image = screenshot(display, driver, os.path.join(shot_dir(tmp_path), "label-click.png"))
    # Measured once the hover transitions have ended, as the screenshot was.
    circle = rect(driver, "return document.querySelector("
                          "'input[name=pantalla][value=correcto] + .radio-custom');")
    cx, cy = circle["x"] + circle["width"] / 2, circle["y"] + circle["height"] / 2
    assert near(image.getpixel((round(cx), round(cy))), (255, 255, 255)), "white dot"
    assert near(image.getpixel((round(cx - 6), round(cy))), BLUE), "blue fill"
    assert near(image.getpixel((round(cx + 6), round(cy))), BLUE), "blue fill"
    # The other choice of the group stays an empty circle.
    other = rect(driver, "return document.querySelector("
                         "'input[name=pantalla][value=defectuoso] + .radio-custom');")
    centre = (round(other["x"] + other["width"] / 2), round(other["y"] + other["height"] / 2))
    assert near(image.getpixel(centre), (255, 255, 255))
    assert not near(image.getpixel((centre[0] - 6, centre[1])), BLUE)


def test_defectuoso_shows_the_field_next_in_the_tab_order(driven_app):
    driver = driven_app.driver
    choice_label(driver, "teclado", "defectuoso").click()
    assert driver.execute_script(
        "return getComputedStyle(document.getElementById('teclado-desc')).display") == "block"
    # From the choice (where the keyboard's choice leaves the focus), Tab leads
    # to the description.
    driver.execute_script(
        "document.querySelector('input[name=teclado][value=defectuoso]').focus()")
    keys(driver, Keys.TAB)
    assert active(driver)[:2] == ("TEXTAREA", "description-textarea")
    assert driver.execute_script(
        "return document.activeElement.closest('.description-field').id") == "teclado-desc"
    others = driver.execute_script(
        "return [...document.querySelectorAll('.description-field')]"
        ".filter(f => getComputedStyle(f).display !== 'none').map(f => f.id)")
    assert others == ["teclado-desc"]


def test_an_empty_submit_lists_both_mandatory_components(driven_app, display, tmp_path):
    driver = driven_app.driver
    driver.find_element(By.ID, "submitBtn").click()
    message = wait_for_notification(driver, INCOMPLETE)
    assert [title for title, _ in notifications(driver)] == [INCOMPLETE]
    assert message == "\n".join(
        ["Por favor, completa los siguientes campos:", "", SELECT_SCREEN, SELECT_KEYBOARD])
    # On screen the line breaks stay: the heading, an empty line, then the errors.
    tops, kept, collapsed, line = driver.execute_script("""
        const p = document.querySelector('.notification p'), range = document.createRange();
        range.selectNodeContents(p);
        const tops = [...range.getClientRects()].filter(r => r.width > 0).map(r => r.top);
        const flowing = p.cloneNode(true);
        flowing.style.whiteSpace = 'normal';
        p.after(flowing);
        const heights = [p.offsetHeight, flowing.offsetHeight];
        flowing.remove();
        return [tops, ...heights, parseFloat(getComputedStyle(p).lineHeight)];""")
    assert tops[1] - tops[0] >= 1.5 * line, tops
    assert kept > collapsed
    assert driver.current_url in ("app://localhost", "app://localhost/")
    screenshot(display, driver, os.path.join(shot_dir(tmp_path), "empty-submit.png"))


def keys(driver, *sequence):
    ActionChains(driver).send_keys(*sequence).perform()


def focus_ring(driver):
    """Outline of the choice whose radio has the focus."""
    return driver.execute_script(
        "const s = getComputedStyle(document.activeElement.closest('label'));"
        " return [s.outlineStyle, s.outlineWidth, s.outlineColor];")


def test_the_form_is_completed_by_keyboard_alone(drive, display, tmp_path):
    # With the host bridge the submit ends the program: preview, do not send.
    driven_app = drive(display, args=["--dry-run"])
    driver = driven_app.driver
    radio = lambda component, value: ("INPUT", "", component, value)  # noqa: E731

    keys(driver, Keys.TAB)
    assert active(driver)[:2] == ("A", "github-badge"), "the badge is reachable"
    keys(driver, Keys.TAB)
    assert active(driver)[:2] == ("SELECT", "language-choice"), "then the language picker"
    keys(driver, Keys.TAB)
    assert active(driver) == radio("pantalla", "correcto")
    wait_until_still(driver)
    assert focus_ring(driver) == ["solid", "3px", "rgb(0, 123, 255)"]
    screenshot(display, driver, os.path.join(shot_dir(tmp_path), "keyboard-focus.png"))
    keys(driver, Keys.SPACE)

    keys(driver, Keys.TAB)
    assert active(driver) == radio("teclado", "correcto")
    keys(driver, Keys.ARROW_RIGHT)
    assert driver.execute_script(
        "return document.querySelector('input[name=teclado][value=defectuoso]').checked")
    assert active(driver) == radio("teclado", "defectuoso")
    keys(driver, Keys.TAB)
    assert active(driver)[0] == "TEXTAREA"
    keys(driver, "La tecla Enter no responde")

    keys(driver, Keys.TAB)
    assert active(driver) == radio("raton", "correcto")
    keys(driver, Keys.SPACE)
    for component in COMPONENTS[COMPONENTS.index("raton") + 1:]:
        keys(driver, Keys.TAB)
        assert active(driver) == radio(component, "correcto")
    keys(driver, Keys.TAB)
    assert driver.execute_script("return document.activeElement.id") == "clearBtn"
    keys(driver, Keys.TAB)
    assert driver.execute_script("return document.activeElement.id") == "submitBtn"

    state = driver.execute_script("""
        return [...document.querySelectorAll('input[type=radio]:checked')].map(
            r => r.name + '=' + r.value);""")
    assert state == ["pantalla=correcto", "teclado=defectuoso", "raton=correcto"]
    assert driver.execute_script(
        "return document.querySelector('#teclado-desc textarea').value") == \
        "La tecla Enter no responde"

    if driver.execute_script("return !!window.__HOST__"):
        # The host program takes the report and ends, possibly before the
        # driver has heard back about the key press.
        try:
            keys(driver, Keys.ENTER)
        except WebDriverException:
            pass
        assert driven_app.wait_exit(60) == 0
        assert "La tecla Enter no responde" in driven_app.stdout
        return

    # Without the host bridge the report goes to the console.
    driver.execute_script("""
        window.__logged = [];
        const log = console.log;
        console.log = (...args) => { window.__logged.push(args.join(' ')); log(...args); };""")
    keys(driver, Keys.ENTER)
    wait_for_notification(driver, "⚠️ Modo Navegador")
    logged = driver.execute_script("return window.__logged")
    report = json.loads([line for line in logged if line.startswith("{")][-1])
    assert {k: v["estado"] for k, v in report["verificacion_equipos"].items()} == {
        **{c: "no_verificado" for c in COMPONENTS},
        "pantalla": "correcto", "teclado": "defectuoso", "raton": "correcto"}
    assert report["verificacion_equipos"]["teclado"]["problema"] == "La tecla Enter no responde"


def test_buttons_answer_space_and_enter(driven_app):
    driver = driven_app.driver
    choice_label(driver, "bateria", "defectuoso").click()
    driver.execute_script("document.getElementById('clearBtn').focus()")
    keys(driver, Keys.SPACE)
    wait_for_notification(driver, "✅ Formulario limpiado")
    assert driver.execute_script(
        "return document.querySelectorAll('input[type=radio]:checked').length") == 0
    driver.execute_script("document.getElementById('submitBtn').focus()")
    keys(driver, Keys.ENTER)
    assert wait_for_notification(driver, INCOMPLETE).endswith(SELECT_KEYBOARD)


def test_the_badge_lets_pointer_clicks_through_and_selects_no_text(driven_app):
    driver = driven_app.driver
    badge = rect(driver, "return document.querySelector('.github-badge');")
    x, y = badge["x"] + badge["width"] / 2, badge["y"] + badge["height"] / 2
    hit = driver.execute_script(
        "const e = document.elementFromPoint(arguments[0], arguments[1]);"
        " return [e.tagName, e.className, !!e.closest('a')];", x, y)
    assert hit == ["HEADER", "header", False]
    header = driver.find_element(By.CSS_SELECTOR, "header.header")
    hrect = header.rect
    ActionChains(driver).move_to_element_with_offset(
        header, round(x - hrect["x"] - hrect["width"] / 2),
        round(y - hrect["y"] - hrect["height"] / 2)).double_click().perform()
    # What lies beneath may take the double click; the badge's own text never.
    selection = driver.execute_script(
        "const s = window.getSelection();"
        " return [s.toString(), !!(s.anchorNode && s.anchorNode.parentElement"
        "   && s.anchorNode.parentElement.closest('.github-badge'))];")
    assert "zumelda" not in selection[0] and selection[1] is False, selection
    assert driver.current_url in ("app://localhost", "app://localhost/")
    assert len(driver.window_handles) == 1
    assert driver.execute_script(
        "const s = getComputedStyle(document.querySelector('.github-badge'));"
        " return [s.pointerEvents, s.userSelect || s.webkitUserSelect];") == ["none", "none"]
