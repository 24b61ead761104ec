"""Zoom in the real window: Ctrl+plus, Ctrl+minus, Ctrl+0 and Ctrl with the
mouse wheel, sent as real X input (xdotool), between 50% and 300%; the page
reflows without sideways scrolling."""

import harness


def press(display, *keys):
    for key in keys:
        display.run("xdotool", "key", "--clearmodifiers", key)


def wheel(display, button, times=1):
    """Notches of the wheel with Ctrl held: button 4 rolls up, 5 down."""
    display.run("xdotool", "keydown", "ctrl", "click", "--repeat", str(times), str(button),
                "keyup", "ctrl")


def viewport(driver):
    return driver.execute_script(
        "return {width: window.innerWidth, overflow: document.documentElement.scrollWidth"
        " - window.innerWidth, scrollY: window.scrollY};")


def wait_for_width(driver, width, message):
    """Waits until the page's CSS viewport is `width` pixels wide (±1 for rounding)."""
    return harness.wait_until(lambda: abs(viewport(driver)["width"] - width) <= 1 and viewport(driver),
                              10, message=f"{message}: a viewport {width} px wide, "
                                          f"have {viewport(driver)['width']}")


def test_keys_zoom_between_half_and_three_times(driven_app, display):
    driver = driven_app.driver
    full = display.width
    assert viewport(driver)["width"] == full

    # 110, 125, 150, 175, 200%: the page's CSS pixels are twice as wide.
    press(display, *["ctrl+plus"] * 5)
    at_double = wait_for_width(driver, full / 2, "200%")
    assert at_double["overflow"] <= 0, "no sideways scroll at 200%"
    assert driver.execute_script(
        "const [a, b] = document.querySelectorAll('.radio-group')[0].children;"
        " return b.offsetTop >= a.offsetTop + a.offsetHeight;"), "the choices stack at 200%"

    press(display, "ctrl+minus")
    wait_for_width(driver, full / 1.75, "175%")
    press(display, "ctrl+0")
    wait_for_width(driver, full, "100% after Ctrl+0")

    # 90, 80, 75, 67, 50%, and no further.
    press(display, *["ctrl+minus"] * 7)
    wait_for_width(driver, full * 2, "the 50% floor")

    press(display, "ctrl+0", *["ctrl+plus"] * 14)
    at_top = wait_for_width(driver, full / 3, "the 300% ceiling")
    assert at_top["overflow"] <= 0, "no sideways scroll at 300%"
    press(display, "ctrl+KP_0")
    wait_for_width(driver, full, "100% after Ctrl with the keypad's 0")


def test_ctrl_with_the_wheel_zooms_and_does_not_scroll(driven_app, display):
    driver = driven_app.driver
    full = display.width
    window = display.window_of(driven_app.pid)
    display.run("xdotool", "mousemove", str(window[2] + window[4] // 2),
                str(window[3] + window[5] // 2))

    wheel(display, 4, times=5)
    at_double = wait_for_width(driver, full / 2, "five notches up")
    assert at_double["scrollY"] == 0, "Ctrl with the wheel does not scroll the page"
    wheel(display, 5, times=2)
    wait_for_width(driver, full / 1.5, "two notches down")

    # Without Ctrl the wheel scrolls as before, at the same zoom.
    display.run("xdotool", "click", "--repeat", "3", "5")
    harness.wait_until(lambda: viewport(driver)["scrollY"] > 0, 10, message="the page to scroll")
    assert abs(viewport(driver)["width"] - full / 1.5) <= 1
