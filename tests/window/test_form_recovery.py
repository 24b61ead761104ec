"""The answers survive a crash of WebKit's web process, and the longest
description the page takes stays usable."""

import json
import os
import signal

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By

import harness
from page_driver import (COMPONENTS, choice_label, handed_over, hold_the_hand_over, notifications,
                         wait_for_notification)

RECOVERED = "🔄 Se ha recuperado el formulario"


def answers(driver):
    return driver.execute_script("""
        return {
          checked: [...document.querySelectorAll('input[type=radio]:checked')].map(
              r => [r.name, r.value]),
          shown: [...document.querySelectorAll('.description-field')].filter(
              f => getComputedStyle(f).display !== 'none').map(f => f.id),
          texts: [...document.querySelectorAll('.description-textarea')].map(t => t.value),
        };""")


def test_a_first_start_shows_an_empty_form_and_no_notice(driven_app):
    driver = driven_app.driver
    assert answers(driver) == {"checked": [], "shown": [], "texts": [""] * len(COMPONENTS)}
    assert notifications(driver) == []


def test_answers_come_back_after_the_web_process_is_killed(driven_app):
    app = driven_app
    driver = app.driver
    choice_label(driver, "pantalla", "defectuoso").click()
    screen_text = driver.find_element(By.CSS_SELECTOR, "#pantalla-desc textarea")
    screen_text.send_keys("Parpadea a veces")
    choice_label(driver, "teclado", "correcto").click()
    choice_label(driver, "otros", "defectuoso").click()
    driver.find_element(By.CSS_SELECTOR, "#otros-desc textarea").send_keys("Ventilador ruidoso")
    before = answers(driver)

    driver = crash_web_process(app)
    wait_for_notification(driver, RECOVERED)
    assert answers(driver) == before
    assert before["checked"] == [["pantalla", "defectuoso"], ["teclado", "correcto"],
                                 ["otros", "defectuoso"]]
    typed = {"pantalla": "Parpadea a veces", "otros": "Ventilador ruidoso"}
    assert before["texts"] == [typed.get(c, "") for c in COMPONENTS]
    # The restored answers are the page's own: a submit reports them.
    hold_the_hand_over(driver)
    driver.find_element(By.ID, "submitBtn").click()
    command, _, report = handed_over(driver)
    assert command == "submit_form"
    assert {name: [record["estado"], record["problema"]]
            for name, record in json.loads(report)["verificacion_equipos"].items()} == {
        **{c: ["no_verificado", None] for c in COMPONENTS},
        "pantalla": ["defectuoso", "Parpadea a veces"], "teclado": ["correcto", None],
        "otros": ["defectuoso", "Ventilador ruidoso"]}
    assert app.running()


def crash_web_process(app):
    """Kills WebKit's web process; returns the driver of a new WebDriver session on
    the page the program reloaded."""
    dead = app.web_process()
    os.kill(dead, signal.SIGKILL)
    app.wait_for_output(r"\[ERROR\] Web process terminated \(crashed\); reloading the start page",
                        stream="stderr")
    app.web_process(other_than=dead)
    # The crash ended the WebDriver session with the page; a new one sees the reloaded page.
    driver = app.reattach_driver()
    harness.wait_until(lambda: _page_ready(driver), 30, message="the reloaded page")
    return driver


def _page_ready(driver):
    try:
        return driver.execute_script(
            "return document.readyState === 'complete'"
            " && !!document.getElementById('equipmentForm');")
    except Exception:
        return False


def test_the_longest_description_on_one_line_goes_out_whole(drive, display):
    app = drive(display, args=["--dry-run"])
    driver = app.driver
    choice_label(driver, "pantalla", "defectuoso").click()
    area = driver.find_element(By.CSS_SELECTOR, "#pantalla-desc textarea")
    assert area.get_attribute("maxlength") == "10000"
    driver.execute_script("""
        arguments[0].value = 'x'.repeat(9999);
        arguments[0].dispatchEvent(new Event('input', { bubbles: true }));""", area)
    area.send_keys("yz")  # typing stops at the limit
    assert area.get_attribute("value") == "x" * 9999 + "y"
    # The page still answers: another choice, then the submit.
    choice_label(driver, "teclado", "correcto").click()
    try:
        driver.find_element(By.ID, "submitBtn").click()
    except WebDriverException:
        pass  # the program may end before the driver hears back
    assert app.wait_exit(60) == 0
    assert '"problema":"' + "x" * 9999 + 'y"' in app.stdout
