"""The check page for everyone, in the real window: axe-core's checks (the
pinned npm package from tests/page, injected through WebDriver), the
high-contrast and still variants that the desktop asks for through GTK's
settings, and the keyboard focus ring on the link and every button."""

import re

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import harness
from page_driver import (COMPONENTS, active, axe_violations, choice_label, gtk_settings,
                         wait_for_notification, wait_until_still)

INCOMPLETE = "❌ Formulario Incompleto"

# The designed look keeps colours below AA contrast: the orange title and the
# green "correcto" text (axe cannot judge the text on the buttons' gradients).
# The high-contrast variant mends them.
DEFAULT_LOOK_CONTRAST = ["- h1.title: BRUMEKO"] + sorted(
    f"{c} span.radio-text: ✅ Funcionamiento Correcto" for c in COMPONENTS)


def move_pointer_away(driver):
    """Away from the choices, whose hover colours would be judged instead."""
    ActionChains(driver).move_to_element(driver.find_element(By.CSS_SELECTOR, ".subtitle")).perform()


def violations_in_three_moments(driver, incomplete=INCOMPLETE):
    """axe at load, with a description open, and with the error notification
    (titled `incomplete`) shown."""
    found = {"load": axe_violations(driver)}
    choice_label(driver, "teclado", "defectuoso").click()
    move_pointer_away(driver)
    wait_until_still(driver)
    found["description open"] = axe_violations(driver)
    driver.execute_script("document.getElementById('submitBtn').click()")
    wait_for_notification(driver, incomplete)
    wait_until_still(driver)
    found["error shown"] = axe_violations(driver)
    return found


def test_axe_finds_only_the_designed_colours(driven_app):
    found = violations_in_three_moments(driven_app.driver)
    assert found == {moment: {"color-contrast": DEFAULT_LOOK_CONTRAST} for moment in found}


WHITE = "rgb(255, 255, 255)"


def contrast(first, second):
    """WCAG 2.1's contrast ratio between two colours written as rgb(r, g, b)."""
    def luminance(colour):
        channels = [int(part) / 255 for part in re.findall(r"\d+", colour)[:3]]
        linear = [c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4 for c in channels]
        return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]
    light, dark = sorted((luminance(first), luminance(second)), reverse=True)
    return (light + 0.05) / (dark + 0.05)


def high_contrast_app(drive, display, tmp_path, **settings):
    config = gtk_settings(str(tmp_path / "config"), **settings)
    return drive(display, env={"XDG_CONFIG_HOME": config})


def test_with_gtk_high_contrast_theme_axe_finds_nothing(drive, display, tmp_path):
    driver = high_contrast_app(drive, display, tmp_path, gtk_theme_name="HighContrast").driver
    assert driver.execute_script("return matchMedia('(prefers-contrast: more)').matches")
    looks = driver.execute_script("""
        const style = (selector) => getComputedStyle(document.querySelector(selector));
        return {
            text: ['.title', '.correct .radio-text', '.defective .radio-text'].map((s) => [
                style(s).color, parseFloat(style(s).fontSize), parseInt(style(s).fontWeight)]),
            button: [style('#submitBtn').backgroundImage, style('#submitBtn').backgroundColor,
                     style('#submitBtn').color],
            borders: [style('.radio-custom').borderTopColor,
                      style('.description-textarea').borderTopColor]};""")
    # Texts read on the white cards (4.5:1, large text 3:1); the button's
    # text on its one plain colour; the controls' edges are graphical
    # objects (3:1).
    for colour, size, weight in looks["text"]:
        large = size >= 24 or (size >= 18.66 and weight >= 700)
        assert contrast(colour, WHITE) >= (3 if large else 4.5), looks
    image, background, text = looks["button"]
    assert image == "none" and contrast(background, text) >= 4.5, looks
    assert all(contrast(colour, WHITE) >= 3 for colour in looks["borders"]), looks
    found = violations_in_three_moments(driver)
    assert found == {moment: {} for moment in found}


def running_animations(driver):
    return driver.execute_script(
        "return document.getAnimations().filter(a => a.playState === 'running').length")


@pytest.mark.parametrize("animations", ["true", "false"])
def test_animations_stop_when_gtk_turns_them_off(drive, display, tmp_path, animations):
    config = gtk_settings(str(tmp_path / "config"), gtk_enable_animations=animations)
    driver = drive(display, env={"XDG_CONFIG_HOME": config}).driver
    reduced = driver.execute_script("return matchMedia('(prefers-reduced-motion: reduce)').matches")
    assert reduced == (animations == "false")
    # The description slides down, the notification slides in, the choice fades.
    moving = driver.execute_script("""
        document.querySelector('input[name=raton][value=defectuoso]').closest('label').click();
        document.getElementById('submitBtn').click();
        return document.getAnimations().map(a => a.animationName || a.transitionProperty);""")
    if reduced:
        assert moving == []
    else:
        assert {"slideDown", "slideInRight"} <= set(moving), moving


def keys(driver, *sequence):
    ActionChains(driver).send_keys(*sequence).perform()


def outline(driver):
    """The focused element's outline, once it has grown in (the buttons' transitions)."""
    wait_until_still(driver)
    return driver.execute_script(
        "const s = getComputedStyle(document.activeElement);"
        " return [s.outlineStyle, s.outlineWidth, s.outlineColor];")


RING = ["solid", "3px", "rgb(0, 123, 255)"]


def test_keyboard_focus_rings_and_focus_back_from_the_error_summary(driven_app):
    driver = driven_app.driver
    keys(driver, Keys.TAB)
    assert active(driver)[:2] == ("A", "github-badge")
    assert outline(driver) == RING
    keys(driver, Keys.TAB)
    assert active(driver)[:2] == ("SELECT", "language-choice")
    assert outline(driver) == RING
    # Skip the ten choices: to the clear button, then the submit button.
    driver.execute_script("document.querySelector('input[name=otros]').focus()")
    keys(driver, Keys.TAB)
    assert driver.execute_script("return document.activeElement.id") == "clearBtn"
    assert outline(driver) == RING
    keys(driver, Keys.TAB)
    assert driver.execute_script("return document.activeElement.id") == "submitBtn"
    assert outline(driver) == RING

    keys(driver, Keys.ENTER)
    wait_for_notification(driver, INCOMPLETE)
    # The error summary takes the focus, without a ring of its own; its lines
    # are links with the ring, then comes its close button.
    assert active(driver)[:2] == ("DIV", "notification notification-error")
    assert outline(driver)[0] == "none"
    for line in ("pantalla", "teclado"):
        keys(driver, Keys.TAB)
        assert active(driver)[:2] == ("A", "notification-link")
        assert driver.execute_script("return document.activeElement.getAttribute('href')") \
            == f"#{line}-title"
        assert outline(driver) == RING
    keys(driver, Keys.TAB)
    assert active(driver)[:2] == ("BUTTON", "notification-close")
    assert driver.execute_script("return document.activeElement.getAttribute('aria-label')") \
        == "Cerrar"
    assert outline(driver) == RING
    keys(driver, Keys.ENTER)
    harness.wait_until(lambda: not driver.execute_script(
        "return document.querySelector('.notification')"), 10, message="the notification to close")
    assert driver.execute_script("return document.activeElement.id") == "submitBtn"


def test_a_pointer_click_draws_no_ring(driven_app):
    driver = driven_app.driver
    driver.find_element(By.ID, "clearBtn").click()
    wait_for_notification(driver, "✅ Formulario limpiado")
    assert driver.execute_script("return document.activeElement.id") == "clearBtn"
    wait_until_still(driver)
    rings = driver.execute_script("""
        return ['.github-badge', '#languageChoice', '#clearBtn', '#submitBtn',
                '.notification-close'].map(
            (s) => getComputedStyle(document.querySelector(s)).outlineStyle);""")
    assert rings == ["none"] * 5
