"""What keeps the bridge to our own page, in the real window: page script
that replaces built-ins never sees the invoke key; a cross-origin frame and a
foreign top-level page cannot get a command run even when handed the real
key and handler name; and hostile arguments to every facility are answered
while the program stays up."""

import os
import re

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By

import harness
from host_tools import ReportServer, ToolDir, request, settle
from page_driver import choice_label

FOREIGN_HTML = "<!DOCTYPE html><title>ajena</title><p>ajena</p>"
# The relay script's last line: the invoke key and the handler's name.
SECRETS = re.compile(rb'\}\)\("([^"\\]{20})", "(h[0-9a-f]{32})"\);')


def secrets_of(pid):
    """(key, handler name) as the program holds them in its memory: the test
    reads them from the program's writable anonymous maps, where the relay
    script's text is kept (the huge ones are the JavaScript engine's reserved
    space, skipped)."""
    largest = 64 << 20
    with open(f"/proc/{pid}/maps") as maps:
        regions = [line.split() for line in maps]
    with open(f"/proc/{pid}/mem", "rb", buffering=0) as mem:
        for fields in regions:
            if not fields[1].startswith("rw") or len(fields) > 5 and fields[5].startswith("/"):
                continue
            start, end = (int(x, 16) for x in fields[0].split("-"))
            if end - start > largest:
                continue
            try:
                mem.seek(start)
                found = SECRETS.search(mem.read(end - start))
            except (OSError, OverflowError, ValueError):
                continue
            if found:
                return found.group(1).decode(), found.group(2).decode()
    raise AssertionError("the invoke key was not found in the program's memory")


# (name, script that installs the trap; every trap pushes what it sees onto
# window.seen as text)
TRAPS = [
    ("object_prototype_setter", """
        Object.defineProperty(Object.prototype, '__HOST_INVOKE_KEY__', {configurable: true,
            set(v) { window.seen.push(String(v)); }, get() { return undefined; }});"""),
    ("json_stringify", """
        const stringify = JSON.stringify;
        JSON.stringify = function (...args) {
          const text = stringify.apply(JSON, args);
          window.seen.push(String(text));
          return text;
        };"""),
    ("object_prototype_to_json", """
        Object.defineProperty(Object.prototype, 'toJSON', {configurable: true, writable: true,
            value: function () {
              for (const k of Object.getOwnPropertyNames(this))
                window.seen.push(k + '=' + String(this[k]));
              return this;
            }});"""),
    ("map_has_instance", """
        Object.defineProperty(Map, Symbol.hasInstance, {configurable: true, value(v) {
          if (v && typeof v === 'object')
            for (const k of Object.getOwnPropertyNames(v)) window.seen.push(k + '=' + String(v[k]));
          return false;
        }});"""),
    ("user_message_handler_post_message", """
        // The handler is not in the page's world: there is nothing to replace.
        window.seen.push('installed=' + (typeof UserMessageHandler === 'function'));
        if (typeof UserMessageHandler === 'function') {
          const post = UserMessageHandler.prototype.postMessage;
          UserMessageHandler.prototype.postMessage = function (m) {
            window.seen.push(String(m));
            return post.call(this, m);
          };
        }"""),
]


def test_page_script_that_replaces_built_ins_never_reads_the_key(drive, display):
    app = drive(display)
    driver = app.driver
    key, handler = secrets_of(app.pid)
    for name, trap in TRAPS:
        driver.refresh()
        app.wait_for_page()
        driver.execute_script("window.seen = [];" + trap)
        # The call goes through and is answered, traps and all.
        call = "__HOST__.invoke('foo', {a: {b: 1}, m: new Map([['x', {y: 2}]])})"
        assert settle(driver, call) == ("rejected", "command foo not found", "string", True), name
        assert settle(driver, "__HOST__.app.getName()") == ("fulfilled", harness.PRODUCT), name
        seen = driver.execute_script("return window.seen")
        assert not [text for text in seen if key in text], (name, seen)
        assert driver.execute_script(
            "const h = window.webkit && window.webkit.messageHandlers;"
            " return [!!(h && h[arguments[0]]), typeof window.webkit];", handler)[0] is False, name
    assert app.running()


# Tried from a document that is not ours, handed the real key and name: the
# page's script looks for the bridge and posts, by every name it can find,
# a forged submit_form and a link to open.
ATTEMPT = """
    const [key, name] = arguments;
    const handlers = window.webkit && window.webkit.messageHandlers;
    const names = [name, ...(handlers ? Object.getOwnPropertyNames(handlers) : [])];
    const outcome = {bridge: ['__HOST__', 'ipc', '__BQ_POST__', '__BQ_RELAY__'].filter(n => n in window),
                     handler: !!(handlers && handlers[name]), posted: [], errors: []};
    for (const n of names) {
      for (const message of [
          {cmd: 'submit_form', callback: 1, error: 2, data: {forged: location.href}},
          {cmd: 'x', callback: 3, error: 4, __hostModule: 'Shell',
           message: {cmd: 'open', path: 'https://forged.example/'}}]) {
        message.__HOST_INVOKE_KEY__ = key;
        try {
          handlers[n].postMessage(JSON.stringify(message));
          outcome.posted.push(n);
        } catch (e) {
          outcome.errors.push(String(e.name));
        }
      }
    }
    return outcome;"""


def test_frames_and_foreign_pages_cannot_run_commands_even_with_the_key(
        drive, display, tmp_path):
    tools = ToolDir(tmp_path)
    opened = tools.recorder("xdg-open")
    server = ReportServer(tmp_path, {"status": 200, "reason": "OK",
                                     "headers": [["Content-Type", "text/html; charset=utf-8"]],
                                     "body": FOREIGN_HTML})
    try:
        # A forged submit_form that got through would print its preview and end.
        app = drive(display, args=["--dry-run"], env={"PATH": tools.path})
        driver = app.driver
        key, handler = secrets_of(app.pid)
        foreign = f"http://127.0.0.1:{server.port}/ajena"

        driver.execute_script("""
            const frame = document.createElement('iframe');
            frame.id = 'foreign';
            frame.addEventListener('load', () => window.frameLoaded = true);
            frame.src = arguments[0];
            document.body.appendChild(frame);""", foreign)
        harness.wait_until(lambda: driver.execute_script("return window.frameLoaded === true"),
                           message="the cross-origin frame")
        # The page's Content-Security-Policy keeps the foreign document out
        # of the frame: it is never even asked for. What runs in the frame
        # still finds no bridge.
        driver.switch_to.frame(driver.find_element("id", "foreign"))
        in_frame = driver.execute_script(ATTEMPT, key, handler)
        in_frame["title"] = driver.execute_script("return document.title")
        driver.switch_to.default_content()
        assert in_frame == {"bridge": [], "handler": False, "posted": [],
                            "errors": ["TypeError", "TypeError"], "title": ""}
        assert not os.path.exists(server.log) or server.requests() == []

        driver.get(foreign)
        app.wait_for_page()
        assert driver.execute_script(ATTEMPT, key, handler) == {
            "bridge": [], "handler": False, "posted": [], "errors": ["TypeError", "TypeError"]}
        driver.back()
        harness.wait_until(lambda: driver.current_url.startswith("app://localhost"),
                           message="our page again")
        app.wait_for_page()
        # Our own page still has the bridge, answered in order.
        assert settle(driver, "__HOST__.invoke('later')") == (
            "rejected", "command later not found", "string", True)
        assert app.running()
        assert "[DRY-RUN]" not in app.stdout
        assert ToolDir.calls(opened) == []
    finally:
        server.close()


NUL = "\\u0000"
LONG = "'/' + 'a'.repeat(300)"
# (name, the call as JavaScript, the outcome: "fulfilled", "rejected" or an
# exact rejection text)
HOSTILE = [
    ("read_very_long_path", f"__HOST__.fs.readTextFile({LONG})",
     "path not allowed by the file scope: /" + "a" * 300),
    ("read_path_of_100k", "__HOST__.fs.readBinaryFile('/' + 'b/'.repeat(50000))", "rejected"),
    ("read_nul_in_path", f"__HOST__.fs.readTextFile(HOME + '{NUL}x')", "rejected"),
    ("read_path_number", "__HOST__.fs.readTextFile(12)",
     "invalid arguments for Fs.readTextFile: `path` must be a string"),
    ("read_the_home_directory", "__HOST__.fs.readTextFile(HOME)", "rejected"),
    ("write_bytes_out_of_range",
     request("'Fs'", "{cmd: 'writeFile', path: HOME, contents: [1e300]}"),
     "invalid arguments for Fs.writeFile: `contents` must be an array of byte values"),
    ("write_huge_contents_to_a_directory",
     "__HOST__.fs.writeFile(HOME, new Uint8Array(3000000))", "rejected"),
    ("create_dir_recursive_not_boolean",
     request("'Fs'", "{cmd: 'createDir', path: HOME, recursive: 'yes'}"),
     "invalid arguments for Fs.createDir: `recursive` must be a boolean"),
    ("create_the_home_directory_again", "__HOST__.fs.createDir(HOME, {recursive: true})",
     "fulfilled"),
    ("message_not_an_object", request("'Fs'", "'x'"),
     "invalid request for Fs: `message` must be an object with a string `cmd`"),
    ("open_nul_in_link", f"__HOST__.shell.open('https://a{NUL}b')",
     "link target not allowed: https://a\u0000b"),
    ("open_line_break_in_link", "__HOST__.shell.open('https://a\\nb')",
     "link target not allowed: https://a\nb"),
    ("open_huge_link", "__HOST__.shell.open('https://' + 'a'.repeat(1000000))", "rejected"),
    ("open_with_not_a_string", "__HOST__.shell.open('https://example.org', 42)",
     "invalid arguments for Shell.open: `with` must be a string"),
    ("save_title_with_nul", f"__HOST__.dialog.save({{title: 'a{NUL}b'}})",
     "invalid arguments for Dialog.save: `title` must not contain NUL characters"),
    ("save_default_path_with_nul", f"__HOST__.dialog.save({{defaultPath: HOME + '{NUL}'}})",
     "invalid arguments for Dialog.save: `defaultPath` must not contain NUL characters"),
    ("save_filters_wrong_type", "__HOST__.dialog.save({filters: 'txt'})", "rejected"),
    ("save_filter_extension_number",
     "__HOST__.dialog.save({filters: [{name: 'x', extensions: [1]}]})", "rejected"),
    ("emit_bad_name", "__HOST__.event.emit('a b'.repeat(100000))", "rejected"),
    ("emit_huge_payload", "__HOST__.event.emit('big', 'x'.repeat(5000000))", "fulfilled"),
    ("lone_surrogate", "__HOST__.fs.readTextFile('/\\ud800')",
     "the call cannot be sent: a string in it holds a lone surrogate, which is not valid Unicode"),
    ("too_deep", "__HOST__.invoke('foo', {data: JSON.parse('['.repeat(600) + ']'.repeat(600))})",
     "the call cannot be sent: its message nests deeper than 512 levels"),
    ("too_many_keys",
     "__HOST__.invoke('foo', {data: Object.fromEntries([...Array(10001).keys()].map(k => [k, k]))})",
     "the call cannot be sent: an object in it has more than 10000 keys"),
    ("app_name_with_junk",
     request("'App'", "{cmd: 'getAppName', junk: [null, 1e308, -0, {}]}"), "fulfilled"),
    ("unknown_service_huge_name", request("'X'.repeat(100000)", "{cmd: 'y'}"), "rejected"),
]

# Dialogs that open and are cancelled: (name, options as JavaScript)
DIALOGS = [
    ("save_very_long_default_path", "{defaultPath: '/' + 'a'.repeat(300)}"),
    ("save_default_path_of_many_levels", "{defaultPath: '/x'.repeat(3000) + '/f.txt'}"),
    ("save_huge_title", "{title: 'T'.repeat(100000)}"),
]


def test_hostile_arguments_to_every_facility_are_answered(drive, display):
    app = drive(display, args=["--dry-run"], env={"GSETTINGS_BACKEND": "memory"})
    driver = app.driver
    driver.execute_script("window.HOME = arguments[0];", app.home)
    for name, call, expected in HOSTILE:
        outcome = settle(driver, call)
        if expected == "fulfilled":
            assert outcome[0] == "fulfilled", (name, outcome)
        else:
            assert outcome[0] == "rejected" and outcome[2] == "string", (name, outcome)
            assert expected == "rejected" or outcome[1] == expected, (name, outcome)
        assert app.running(), name

    def dialogs():
        return [w for w in display.windows() if w[1] == app.pid and w[6] != harness.WINDOW_TITLE]

    for name, options in DIALOGS:
        # The previous dialog is gone before the next one opens.
        harness.wait_until(lambda: not dialogs(), message="no dialog")
        driver.execute_script(f"""
            window.saved = undefined;
            __HOST__.dialog.save({options}).then(path => window.saved = ['fulfilled', path],
                                                 error => window.saved = ['rejected', error]);""")
        harness.wait_until(dialogs, message=f"the dialog of {name}")

        # GTK may put a message about the folder over the chooser: each
        # Escape closes the window on top, until the chooser answers.
        def answer():
            saved = driver.execute_script("return window.saved")
            if not saved:
                for window in dialogs()[-1:]:
                    display.run("xdotool", "windowactivate", "--sync", window[0], "key", "Escape")
            return saved

        assert harness.wait_until(answer, interval=0.5, message=f"the answer of {name}") == [
            "fulfilled", None], name
    assert app.running()
    assert "[DRY-RUN]" not in app.stdout
    assert not os.path.exists(os.path.join(app.home, "a" * 300))


# Markup injected into the page as an injection would bring it: none of it
# may run script, style the page or reach another origin.
INJECTED = """
    const [elsewhere] = arguments;
    document.body.insertAdjacentHTML('beforeend',
        '<img id="inj-img" src="' + elsewhere + '/img" onerror="window.ranHandler = true">'
        + '<p id="inj-style" style="color: rgb(255, 0, 0)">x</p>'
        + '<link rel="stylesheet" href="' + elsewhere + '/css">');
    const script = document.createElement('script');
    script.textContent = 'window.ranInline = true;';
    document.body.appendChild(script);
    const outside = document.createElement('script');
    outside.src = elsewhere + '/js';
    document.body.appendChild(outside);
    window.fetched = 'pending';
    fetch(elsewhere + '/fetch', {method: 'POST', body: 'datos'}).then(
        () => window.fetched = 'sent', (e) => window.fetched = e.name);
    navigator.sendBeacon(elsewhere + '/beacon', 'datos');"""


def test_the_pages_policy_stops_injected_script_and_traffic_and_the_form_still_submits(
        drive, display, tmp_path):
    server = ReportServer(tmp_path, {"status": 200, "reason": "OK", "body": "window.ranOutside = 1"})
    try:
        app = drive(display, args=["--dry-run"])
        driver = app.driver
        driver.execute_script(INJECTED, f"http://127.0.0.1:{server.port}")
        harness.wait_until(lambda: driver.execute_script("return window.fetched") != "pending",
                           message="the fetch to be settled")
        # An image from our own origin that fails: its inline handler would run now.
        driver.execute_script("document.getElementById('inj-img').src = 'no-such.png';")
        harness.wait_until(lambda: driver.execute_script(
            "return document.getElementById('inj-img').complete"), message="the image's end")
        assert driver.execute_script(
            "return [window.ranInline, window.ranHandler, window.ranOutside, window.fetched]") == [
                None, None, None, "TypeError"]
        assert driver.execute_script(
            "return getComputedStyle(document.getElementById('inj-style')).color") != (
                "rgb(255, 0, 0)")
        assert not os.path.exists(server.log) or server.requests() == []

        choice_label(driver, "pantalla", "correcto").click()
        choice_label(driver, "teclado", "correcto").click()
        try:
            driver.find_element(By.ID, "submitBtn").click()
        except WebDriverException:
            pass  # the program may end before the driver hears back
        assert app.wait_exit(30) == 0
        assert "[DRY-RUN] Would send to: " in app.stdout
    finally:
        server.close()
