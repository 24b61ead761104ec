"""A paste through the real X clipboard into a description: a huge one takes
only the room left under the field's maxlength, says so, and leaves the page
answering; one that fits goes in whole and unannounced; an owner that offers
only Latin-1 is read; one that never answers leaves the page answering and
the next paste working."""

import os
import signal
import subprocess

from selenium.webdriver.common.by import By

import harness
from page_driver import choice_label, notifications, wait_for_notification

CUT = "✂️ Texto recortado"
LIMIT = 10000


class Clipboard:
    """xclip owning the display's CLIPBOARD selection with a file's bytes, in
    the foreground until stopped."""

    def __init__(self, display, path, target="UTF8_STRING"):
        self._process = subprocess.Popen(
            ["xclip", "-quiet", "-selection", "clipboard", "-target", target, "-in", path],
            env=display._clean_env(), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        harness.wait_until(lambda: display.run("xclip", "-o", "-selection", "clipboard",
                                               "-target", "TARGETS").strip(),
                           message="xclip to own the clipboard")

    def freeze(self):
        """Stops xclip: it keeps the clipboard and never answers."""
        os.killpg(self._process.pid, signal.SIGSTOP)

    def close(self):
        harness._stop(self._process, signal.SIGKILL)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def paste_into(display, app, component):
    """Focuses the component's description and presses Ctrl+V on the keyboard."""
    app.driver.find_element(By.CSS_SELECTOR, f"#{component}-desc textarea").click()
    window = display.window_of(app.pid)[0]
    display.run("xdotool", "windowactivate", "--sync", window, "key", "ctrl+v")


def paste_and_wait(display, app, component, path, expected, target="UTF8_STRING"):
    """Pastes the file's bytes into the component's description and waits
    until the field holds `expected`."""
    with Clipboard(display, str(path), target=target):
        paste_into(display, app, component)
        harness.wait_until(lambda: value(app.driver, component) == expected,
                           message=f"the paste into {component}")


def utf16_start(text, units):
    """The longest start of `text` within `units` UTF-16 code units, as the
    page's maxlength counts, without splitting a character."""
    taken = 0
    for index, character in enumerate(text):
        taken += 2 if ord(character) > 0xFFFF else 1
        if taken > units:
            return text[:index]
    return text


def value(driver, component):
    return driver.execute_script(
        f"return document.querySelector('#{component}-desc textarea').value")


def test_a_paste_takes_at_most_the_room_under_maxlength(drive, display, tmp_path):
    app = drive(display)
    driver = app.driver
    line = "El monitor parpadea ñ 🔋 0123456789\n"
    huge = tmp_path / "huge.txt"
    with open(huge, "w", encoding="utf-8") as f:
        f.write(line * (50 * 1024 * 1024 // len(line.encode("utf-8")) + 1))
    assert os.path.getsize(huge) > 50 * 1024 * 1024

    choice_label(driver, "pantalla", "defectuoso").click()
    area = driver.find_element(By.CSS_SELECTOR, "#pantalla-desc textarea")
    area.send_keys("Antes: ")
    assert value(driver, "pantalla") == "Antes: "

    with Clipboard(display, str(huge)):
        paste_into(display, app, "pantalla")
        # The page answers, with the field full and the rest left out.
        message = wait_for_notification(driver, CUT, timeout=120)
        assert message.startswith("El texto no cabía entero")
        assert value(driver, "pantalla") == utf16_start("Antes: " + line * 400, LIMIT)

    small = tmp_path / "small.txt"
    small.write_text("hola\nmundo ñ", encoding="utf-8")
    choice_label(driver, "teclado", "defectuoso").click()
    paste_and_wait(display, app, "teclado", small, "hola\nmundo ñ")
    assert [title for title, _ in notifications(driver)].count(CUT) == 1
    assert app.running()


def test_a_paste_reads_latin1_and_outlasts_an_owner_that_never_answers(drive, display, tmp_path):
    app = drive(display)
    driver = app.driver
    choice_label(driver, "pantalla", "defectuoso").click()
    latin1 = tmp_path / "latin1.txt"
    latin1.write_bytes("Señal débil, ¿año?".encode("latin-1"))
    # xclip offers only STRING then: the program asks for it after UTF8_STRING.
    paste_and_wait(display, app, "pantalla", latin1, "Señal débil, ¿año?", target="STRING")

    choice_label(driver, "teclado", "defectuoso").click()
    area = driver.find_element(By.CSS_SELECTOR, "#teclado-desc textarea")
    never = tmp_path / "never.txt"
    never.write_text("nunca llega", encoding="utf-8")
    with Clipboard(display, str(never)) as frozen:
        frozen.freeze()
        paste_into(display, app, "teclado")
        # While the read waits on the owner, the page answers and typing works.
        area.send_keys("tecleado ")
        assert value(driver, "teclado") == "tecleado "
    later = tmp_path / "later.txt"
    later.write_text("después", encoding="utf-8")
    paste_and_wait(display, app, "teclado", later, "tecleado después")
    assert CUT not in [title for title, _ in notifications(driver)]
    assert app.running()
