"""The page bridge in the real window: rejections as the page sees them,
messages that bypass `invoke`, frames, external links and their opener, the
save dialog and the file scope, and what `submit_form` receives."""

import os
import re

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.common.exceptions import WebDriverException

import harness
from host_tools import (POSTED, ReportServer, ToolDir, closing_keys, computer_id, console_lines,
                        ordered, record_console, request, settle)
from page_driver import (SHOWN_TITLE, active, choice_label, handed_over, hold_the_hand_over,
                         rect, replace_host, restore_host, wait_for_notification)

MISSING_DATA = ("invalid args `data` for command `submit_form`:"
                " command submit_form missing required key data")
BADGE_URL = "https://github.com/zumelda/bq-wuq-pc-check-form"
START_URLS = ("app://localhost", "app://localhost/")

# (name, arguments of __HOST__.invoke as JavaScript, the rejection)
REJECTIONS = [
    ("unknown", "'foo', {a: 1}", "command foo not found"),
    ("case_differs", "'Submit_Form', {data: {}}", "command Submit_Form not found"),
    ("empty_name", "'', {}", "command  not found"),
    ("no_arguments", "'submit_form'", MISSING_DATA),
    ("data_undefined", "'submit_form', {data: undefined}", MISSING_DATA),
    ("plugin", "'plugin:x|y', {}", "plugin x not found"),
]

# Built-in operations that are off: (service, operation).
OFF = [("Http", "fetch"), ("Dialog", "open"), ("Dialog", "message"), ("Shell", "execute"),
       ("Fs", "removeFile"), ("Notification", "notify"), ("Window", "close"),
       ("Clipboard", "writeText"), ("GlobalShortcut", "register")]


def test_rejections_reach_the_page_as_exact_strings(drive, display):
    # A call that wrongly passed would end the program: preview, never send.
    app = drive(display, args=["--dry-run"])
    driver = app.driver

    direct = {name: settle(driver, f"__HOST__.invoke({call})") for name, call, _ in REJECTIONS}
    assert direct == {name: ("rejected", text, "string", True) for name, _, text in REJECTIONS}

    # Through the page's own submission, into its error notification.
    choice_label(driver, "pantalla", "correcto").click()
    choice_label(driver, "teclado", "correcto").click()
    shown = {}
    for name, call, _ in REJECTIONS:
        driver.execute_script("document.querySelectorAll('.notification').forEach(n => n.remove());")
        replace_host(driver, f"() => host.invoke({call})")
        driver.find_element(By.ID, "submitBtn").click()
        shown[name] = wait_for_notification(driver, "❌ Error")
    assert shown == {name: "Error al procesar envío:\n" + text for name, _, text in REJECTIONS}
    restore_host(driver)

    off = {f"{service}.{operation}": settle(
        driver, request("arguments[0]", "{cmd: arguments[1]}"), service, operation) for service, operation in OFF}
    for name, outcome in off.items():
        assert outcome[0] == "rejected" and outcome[2] == "string", (name, outcome)
        assert "not enabled" in outcome[1], (name, outcome)
    # A service request is routed by its service alone, whatever its command.
    outcome = settle(driver, f"({POSTED})({{cmd: 'submit_form', __hostModule: 'Http',"
                             " message: {cmd: 'fetch'}, data: {}})")
    assert outcome[0] == "rejected" and "not enabled" in outcome[1]

    assert settle(driver, "__HOST__.app.getName()") == ("fulfilled", "bq-wuq-pc-check-form")
    assert settle(driver, "__HOST__.app.getVersion()") == ("fulfilled", "1.0.24")
    heard = settle(driver, """(async () => {
        const heard = [];
        const unlisten = await __HOST__.event.listen('check-ping', e => heard.push(e));
        await __HOST__.event.emit('check-ping', {n: 1, text: 'señal 🔔'});
        unlisten();
        await __HOST__.event.emit('check-ping', 2);
        return heard;
      })()""")
    assert heard == ("fulfilled", [{"event": "check-ping",
                                    "payload": {"n": 1, "text": "señal 🔔"}}])
    # A large object reaches the page through JSON.parse of a quoted literal.
    payload = {"text": "it's \"quoted\" \\ back\u2028\u2029</script>\n" + "é🔋'\\" * 3000,
               "list": [1, None, True, "'", {"k": "\\'"}]}
    heard = settle(driver, """(async () => {
        const heard = [];
        const unlisten = await __HOST__.event.listen('check-big', e => heard.push(e.payload));
        await __HOST__.event.emit('check-big', arguments[0]);
        unlisten();
        return heard;
      })()""", payload)
    assert heard == ("fulfilled", [payload])

    assert app.running()
    assert "[DRY-RUN]" not in app.stdout


def own_key(name):
    return (f"the call cannot be sent: `{name}` is one of the message's own keys"
            " and cannot be an argument")


# (arguments of __HOST__.invoke as JavaScript, the rejection); `pending` are
# the callback ids of a save dialog's call that is still open.
UNANSWERABLE = [
    ("5, {}", "the call cannot be sent: its command must be a string, not number"),
    ("null, {}", "the call cannot be sent: its command must be a string, not null"),
    ("'x', null", "the call cannot be sent: its arguments must be an object"),
    ("'x', {cmd: 'submit_form'}", own_key("cmd")),
    ("'x', {callback: -1}", own_key("callback")),
    ("'x', {error: 'e'}", own_key("error")),
    ("'x', {__hostModule: 7}", own_key("__hostModule")),
    ("'x', {__hostModule: 'App', message: {cmd: 'getAppName'}}", own_key("__hostModule")),
    ("'x', {__HOST_INVOKE_KEY__: 'k'}", own_key("__HOST_INVOKE_KEY__")),
    ("'x', {callback: pending[0], error: pending[1]}", own_key("callback")),
    ("'x', {a: 1, error: pending[1]}", own_key("error")),
]


def test_every_call_settles_with_its_own_answer_alone(drive, display):
    app = drive(display, env={"GSETTINGS_BACKEND": "memory"})
    driver = app.driver
    driver.execute_script("""
        const before = new Set(Object.getOwnPropertyNames(window));
        window.saved = undefined;
        __HOST__.dialog.save({title: 'Pendiente'}).then(path => window.saved = ['fulfilled', path],
                                                        error => window.saved = ['rejected', error]);
        window.pending = Object.getOwnPropertyNames(window)
            .filter(name => /^_\\d+$/.test(name) && !before.has(name))
            .map(name => Number(name.slice(1)));""")
    assert len(driver.execute_script("return window.pending")) == 2
    dialog = harness.wait_until(
        lambda: next((w for w in display.windows() if w[1] == app.pid and w[6] == "Pendiente"),
                     None), message="the save dialog")

    outcomes = {call: settle(driver, f"__HOST__.invoke({call})") for call, _ in UNANSWERABLE}
    assert outcomes == {call: ("rejected", text, "string", True) for call, text in UNANSWERABLE}
    assert driver.execute_script("return window.saved") is None

    display.run("xdotool", "windowactivate", "--sync", dialog[0], "key", "Escape")
    assert harness.wait_until(lambda: driver.execute_script("return window.saved"),
                              message="the dialog's answer") == ["fulfilled", None]
    assert app.running()


def test_messages_that_bypass_invoke_are_answered_only_when_keyed_and_frames_get_no_bridge(
        drive, display):
    app = drive(display)
    driver = app.driver
    wrong_key = "0123456789abcdefghij"
    before = len(app.stderr)
    record_console(driver, "error")
    driver.execute_script("""
        window.answers = [];
        for (const id of [101, 102, 103, 104, 105, 106, 107, 108])
          window['_' + id] = value => window.answers.push([id, value]);
        window.ipc.postMessage(JSON.stringify({cmd: 'foo', callback: 101, error: 102}));
        window.ipc.postMessage(JSON.stringify(
            {cmd: 'foo', callback: 103, error: 104, __HOST_INVOKE_KEY__: arguments[0]}));
        // Unreadable: without the key a console line, from the bridge's own
        // sender (keyed by the relay) a rejection.
        window.ipc.postMessage(JSON.stringify({cmd: 42, callback: 105, error: 106}));
        window.__BQ_SEND__({cmd: 42, callback: 107, error: 108});""", wrong_key)
    # Messages are handled in order: once a later call is answered, the
    # earlier ones have been handled.
    assert settle(driver, "__HOST__.invoke('later')") == (
        "rejected", "command later not found", "string", True)
    assert driver.execute_script("return window.answers") == [
        [108, "the call could not be read: invalid type for `cmd`: unsigned integer,"
              " expected a string"]]
    errors = console_lines(driver, "error")
    assert len(errors) == 1 and errors[0].startswith("JSON error: "), errors
    assert "cmd" in errors[0]

    # One line for each of the two unsigned messages, and nothing else.
    harness.wait_until(lambda: len(app.stderr[before:].splitlines()) >= 2,
                       message="the two lines about dropped messages")
    lines = app.stderr[before:].splitlines()
    assert len(lines) == 2, lines
    assert "without" in lines[0] and "key" in lines[0]
    assert "without" not in lines[1] and "key" in lines[1]
    assert wrong_key not in app.stderr

    # Frames of the page, of the same origin, get none of the bridge scripts.
    driver.execute_script("""
        window.framesLoaded = 0;
        for (const [attribute, value] of [['srcdoc', '<p>marco</p>'],
                                          ['src', 'app://localhost/index.html']]) {
          const frame = document.createElement('iframe');
          frame.addEventListener('load', () => window.framesLoaded++);
          frame.setAttribute(attribute, value);
          document.body.appendChild(frame);
        }""")
    harness.wait_until(lambda: driver.execute_script("return window.framesLoaded") == 2,
                       message="the two frames to load")
    # A complete form sent in the framed page ends in its browser mode.
    frames = driver.execute_script(SHOWN_TITLE + """
        return [...document.querySelectorAll('iframe')].map(f => {
          const w = f.contentWindow;
          const d = w.document;
          let sent = 'no form';
          if (d.querySelector('form')) {
            for (const name of ['pantalla', 'teclado']) {
              d.querySelector(`input[name=${name}][value=correcto]`).click();
            }
            d.getElementById('submitBtn').click();
            sent = [...d.querySelectorAll('.notification h4')].map(shownTitle);
          }
          return [w.location.href, 'ipc' in w, '__HOST__' in w, sent];
        });""")
    assert frames == [["about:srcdoc", False, False, "no form"],
                      ["app://localhost/index.html", False, False, ["⚠️ Modo Navegador"]]]
    assert driver.execute_script("return typeof window.__HOST__.invoke") == "function"


def test_links_reach_the_desktop_opener_only_from_the_keyboard_and_only_allowed(
        drive, display, tmp_path):
    tools = ToolDir(tmp_path)
    opened = tools.recorder("xdg-open")
    server = ReportServer(tmp_path, {"status": 200, "reason": "OK",
                                     "headers": [["Content-Type", "text/html; charset=utf-8"]],
                                     "body": "<!DOCTYPE html><title>ajena</title><p>ajena</p>"})
    try:
        app = drive(display, env={"PATH": tools.path})
        driver = app.driver

        ActionChains(driver).send_keys(Keys.TAB).perform()
        assert active(driver)[:2] == ("A", "github-badge")
        ActionChains(driver).send_keys(Keys.ENTER).perform()
        harness.wait_until(lambda: tools.calls(opened), message="the opener to be called")
        assert tools.calls(opened) == [[BADGE_URL]]
        assert driver.current_url in START_URLS
        assert len(driver.window_handles) == 1
        assert driver.execute_script("return !!document.getElementById('equipmentForm')")

        record_console(driver, "error")
        driver.execute_script("""
            // Seen after the bridge's own listener on body: where each click
            // landed and whether the bridge took it.
            window.clicks = [];
            window.addEventListener('click', e => {
              const link = e.target.closest('a');
              window.clicks.push([e.target.localName, link && link.href, e.defaultPrevented]);
            });
            const mail = document.createElement('a');
            mail.id = 'mail';
            mail.href = 'mailto:a';
            mail.target = '_blank';
            mail.textContent = 'correo';
            mail.style.cssText = 'position: fixed; left: 10px; top: 10px; z-index: 5000';
            document.body.appendChild(mail);""")
        # The badge lets a pointer click through to the header beneath it.
        badge = rect(driver, "return document.querySelector('.github-badge');")
        header = driver.find_element(By.CSS_SELECTOR, "header.header")
        hrect = header.rect
        ActionChains(driver).move_to_element_with_offset(
            header, round(badge["x"] + badge["width"] / 2 - hrect["x"] - hrect["width"] / 2),
            round(badge["y"] + badge["height"] / 2 - hrect["y"] - hrect["height"] / 2)
        ).click().perform()
        driver.find_element(By.ID, "mail").click()
        refused = "link target not allowed: mailto:a"
        harness.wait_until(lambda: console_lines(driver, "error"),
                           message="the refused link's console line")
        assert console_lines(driver, "error") == [refused]
        assert driver.execute_script("return window.clicks") == [
            ["header", None, False], ["a", "mailto:a", True]]
        assert settle(driver, "__HOST__.shell.open('mailto:a')") == (
            "rejected", refused, "string", True)
        assert settle(driver, "__HOST__.shell.open('tel:0034900')") == ("fulfilled", None)
        assert tools.calls(opened) == [[BADGE_URL], ["tel:0034900"]]
        assert driver.current_url in START_URLS

        # A link that opens no new window is the web view's own business.
        foreign = f"http://127.0.0.1:{server.port}/ajena"
        driver.execute_script("""
            const plain = document.createElement('a');
            plain.id = 'plain';
            plain.href = arguments[0];
            plain.textContent = 'ajena';
            plain.style.cssText = 'position: fixed; left: 10px; top: 40px; z-index: 5000';
            document.body.appendChild(plain);""", foreign)
        driver.find_element(By.ID, "plain").click()
        harness.wait_until(lambda: driver.current_url == foreign, message="the navigation")
        app.wait_for_page()
        # That document gets none of the bridge scripts.
        assert driver.execute_script(
            "return ['__HOST__', 'ipc', '__BQ_POST__'].filter(n => n in window)") == []
        assert tools.calls(opened) == [[BADGE_URL], ["tel:0034900"]]
        assert [r["target"] for r in server.requests()] == ["/ajena"]
    finally:
        server.close()


def test_a_file_in_home_is_writable_only_once_the_save_dialog_chose_it(drive, display):
    # GTK's file chooser keeps its settings in memory here: no session bus.
    app = drive(display, env={"GSETTINGS_BACKEND": "memory"})
    driver = app.driver
    home = app.home
    chosen = os.path.join(home, "x.txt")

    write = "__HOST__.fs.writeFile(arguments[0], arguments[1])"
    for path in [chosen, os.path.join(home, "Desktop", "a.txt")]:
        outcome = settle(driver, write, path, "hi")
        assert outcome[0] == "rejected" and outcome[2] == "string", outcome
        assert path in outcome[1]
    assert settle(driver, "__HOST__.fs.readTextFile(arguments[0])", chosen)[0] == "rejected"
    # The user's directories themselves are in the scope.
    assert settle(driver, "__HOST__.fs.createDir(arguments[0])",
                  os.path.join(home, "Desktop")) == ("fulfilled", None)
    assert os.path.isdir(os.path.join(home, "Desktop"))

    def save_dialog(title, key, filters=None):
        driver.execute_script("""
            window.saved = undefined;
            __HOST__.dialog.save({title: arguments[0], defaultPath: arguments[1],
                                  filters: arguments[2]}).then(
                path => window.saved = ['fulfilled', path],
                error => window.saved = ['rejected', error]);""", title, chosen, filters)
        dialog = harness.wait_until(
            lambda: next((w for w in display.windows() if w[1] == app.pid and w[6] == title),
                         None), message=f"the dialog {title!r}")
        display.run("xdotool", "windowactivate", "--sync", dialog[0], "key", key)
        return harness.wait_until(lambda: driver.execute_script("return window.saved"),
                                  message="the dialog's answer")

    assert save_dialog("Cancelar", "Escape") == ["fulfilled", None]
    assert settle(driver, write, chosen, "hi")[0] == "rejected"

    assert save_dialog("Guardar informe", "Return",
                       [{"name": "Texto", "extensions": ["txt", "md"]}]) == ["fulfilled", chosen]
    text = "hola ñandú 🔋\n"
    assert settle(driver, write, chosen, text) == ("fulfilled", None)
    with open(chosen, "rb") as f:
        assert f.read() == text.encode("utf-8")
    assert settle(driver, "__HOST__.fs.readTextFile(arguments[0])", chosen) == ("fulfilled", text)
    assert settle(driver, "__HOST__.fs.readBinaryFile(arguments[0]).then(b => Array.from(b))",
                  chosen) == ("fulfilled", list(text.encode("utf-8")))
    # Large replies: an array of byte values, a text with quotes and backslashes.
    large = bytes(range(256)) * 80
    assert settle(driver, "__HOST__.fs.writeFile(arguments[0], new Uint8Array(arguments[1]))",
                  chosen, list(large)) == ("fulfilled", None)
    assert settle(driver, "__HOST__.fs.readBinaryFile(arguments[0]).then(b => Array.from(b))",
                  chosen) == ("fulfilled", list(large))
    text = "l'\\\"ñ\n" * 3000
    assert settle(driver, write, chosen, text) == ("fulfilled", None)
    assert settle(driver, "__HOST__.fs.readTextFile(arguments[0])", chosen) == ("fulfilled", text)

    # The answer of a dialog opened by a document that has since been
    # replaced finds no callback; the choice still counts.
    later = os.path.join(home, "later.txt")
    driver.execute_script("__HOST__.dialog.save({title: 'Recargada', defaultPath: arguments[0]})",
                          later)
    dialog = harness.wait_until(
        lambda: next((w for w in display.windows() if w[1] == app.pid and w[6] == "Recargada"),
                     None), message="the dialog 'Recargada'")
    driver.refresh()
    app.wait_for_page()
    record_console(driver, "warn")
    display.run("xdotool", "windowactivate", "--sync", dialog[0], "key", "Return")
    warnings = harness.wait_until(lambda: console_lines(driver, "warn"),
                                  message="the warning about the lost reply")
    assert len(warnings) == 1 and re.search(r"_\d+\b.*reloaded", warnings[0]), warnings
    assert settle(driver, write, later, "hi") == ("fulfilled", None)

    # Only the chosen files joined the scope.
    assert settle(driver, write, os.path.join(home, "y.txt"), "hi")[0] == "rejected"
    assert not os.path.exists(os.path.join(home, "y.txt"))
    assert [w for w in display.windows() if w[1] == app.pid and w[6] != harness.WINDOW_TITLE] == []


# (name, the argument object as JavaScript, the body the preview shows given
# the page's report as JSON text and the two added keys)
ARGUMENTS = [
    ("map", "{data: new Map([['a', 1], ['b', new Map([['c', [new Map([['d', null]])]]])]])}",
     lambda report, added: '{"a":1,"b":{"c":[{"d":null}]}' + added),
    ("null", "{data: null}", lambda report, added: "null"),
    ("extra_key", "{data: window.report, extra: 1}", lambda report, added: report[:-1] + added),
]


@pytest.mark.parametrize("arguments, expected", [a[1:] for a in ARGUMENTS],
                         ids=[a[0] for a in ARGUMENTS])
def test_submit_form_receives_data_as_the_page_gave_it(drive, display, tmp_path, arguments,
                                                       expected):
    tools = ToolDir(tmp_path)
    tools.user_lookup("tester")
    opened = tools.recorder("xdg-open")
    app = drive(display, args=["--dry-run"], env={"PATH": tools.path})
    # The report of a real submit, held back from the program.
    choice_label(app.driver, "pantalla", "correcto").click()
    choice_label(app.driver, "teclado", "correcto").click()
    hold_the_hand_over(app.driver)
    app.driver.find_element(By.ID, "submitBtn").click()
    _, _, report = handed_over(app.driver)
    restore_host(app.driver)
    app.driver.execute_script("window.report = JSON.parse(arguments[0]);", report)
    try:
        # The command ends the program inside the handling of its message:
        # the message after it is never handled.
        app.driver.execute_script(f"__HOST__.invoke('submit_form', {arguments});"
                                  f" __HOST__.shell.open('{BADGE_URL}');")
    except WebDriverException:
        pass  # the program may end before the driver hears back
    assert app.wait_exit(60) == 0
    assert ToolDir.calls(opened) == []
    lines = app.stdout.splitlines()
    # The line, then the five lines of the curl command.
    assert lines[-6] == f"[DRY-RUN] Would send to: {app.env['BQ_API_URL']}"
    prefix = " " * 14 + "-d '"
    assert lines[-1].startswith(prefix) and lines[-1].endswith("'")
    body = lines[-1][len(prefix):-1].replace("'\\''", "'")
    assert body == expected(report, closing_keys(computer_id(app), "tester"))
    if body != "null":
        assert ordered(body)[-2:] == [("migasfree_cid", computer_id(app)),
                                      ("usuario_grafico", "tester")]
