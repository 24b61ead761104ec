"""What the bridge and end-to-end window tests put around the program: small
programs placed first in PATH that record how they were called, a local
report server, and a way to settle a promise of the page from the test.

    tools = ToolDir(tmp_path)
    log = tools.recorder("xdg-open")           # records each call's arguments
    tools.user_lookup("maría")                  # bq-usuario-grafico answers this
    app = drive(display, env={"PATH": tools.path})
    ...
    tools.calls(log)                            # [[arg, ...], ...]
"""

import json
import os
import subprocess
import sys

import harness

SERVER_SCRIPT = os.path.join(harness.SOURCE_DIR, "tests", "report", "scripted_http_server.py")
# Between the arguments of one recorded call; one line per call.
UNIT_SEPARATOR = "\x1f"


class ToolDir:
    """A directory of stand-in programs, searched before the usual PATH."""

    def __init__(self, tmp_path):
        self.directory = str(tmp_path / "bin")
        os.makedirs(self.directory, exist_ok=True)
        self.path = self.directory + ":" + os.environ.get("PATH", "/usr/bin:/bin")

    def _write(self, name, body):
        program = os.path.join(self.directory, name)
        with open(program, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(program, 0o755)
        return program

    def recorder(self, name, status=0):
        """A program that appends its arguments, as one line, to a log; returns the log."""
        log = os.path.join(self.directory, name + ".calls")
        self._write(name, f"""for a in "$@"; do printf '%s\\037' "$a"; done >> '{log}'
printf '\\n' >> '{log}'
exit {status}
""")
        return log

    def user_lookup(self, answer):
        """bq-usuario-grafico, printing `answer` with blanks around it."""
        self._write("bq-usuario-grafico", f"printf '  %s  \\n' '{answer}'\n")

    @staticmethod
    def calls(log):
        """[[argument, ...]] of each recorded call, in order."""
        try:
            with open(log, encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            return []
        return [line.split(UNIT_SEPARATOR)[:-1] for line in text.split("\n")[:-1]]


class ReportServer:
    """The scripted HTTP server on 127.0.0.1, answering every target with `route`."""

    def __init__(self, tmp_path, route, routes=None):
        routes_file = tmp_path / "routes.json"
        routes_file.write_text(json.dumps(dict(routes or {}, **{"*": route})))
        self.log = str(tmp_path / "requests.log")
        self._process = subprocess.Popen(
            [sys.executable, SERVER_SCRIPT, "--routes", str(routes_file), "--log", self.log],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True, start_new_session=True)
        self.port = int(self._process.stdout.readline())
        self.url = f"http://127.0.0.1:{self.port}/v1/report"

    def requests(self):
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def close(self):
        self._process.terminate()
        self._process.wait(10)
        self._process.stdout.close()


def settle(driver, expression, *args):
    """Evaluates `expression` (a promise or a value; `arguments[i]` are `args`) in
    the page and waits until it settles.

    Returns ("fulfilled", value) or ("rejected", reason, type of the reason,
    whether its `message` is undefined); a reason that is no string is
    given as its String() form.
    """
    outcome = driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        " Promise.resolve().then(() => (" + expression + ")).then("
        "   value => done(['fulfilled', value]),"
        "   reason => done(['rejected', typeof reason === 'string' ? reason : String(reason),"
        "     typeof reason, reason === null || reason === undefined"
        "       || reason.message === undefined]));", *args)
    return tuple(outcome)


# A call posted as the bridge's own message sender posts it, bypassing
# invoke's checks: `posted({...})` adds two callbacks of its own and gives a
# promise settled by them. The built-in requests are made this way, with any
# service and operation.
POSTED = """(message) => new Promise((resolve, reject) => {
    const draw = () => crypto.getRandomValues(new Uint32Array(1))[0];
    const ok = draw(), failed = draw();
    const done = (settle) => (value) => {
      delete window['_' + ok];
      delete window['_' + failed];
      settle(value);
    };
    window['_' + ok] = done(resolve);
    window['_' + failed] = done(reject);
    window.__BQ_SEND__(Object.assign({cmd: 'x', callback: ok, error: failed}, message));
  })"""


def request(service, message):
    """The JavaScript for a built-in request of `service` with `message` (JavaScript),
    as the bridge makes it."""
    return f"({POSTED})({{__hostModule: {service}, message: {message}}})"


def ordered(text):
    """The JSON text with every object as a list of (key, value) pairs, so that
    comparisons see the order of the keys."""
    return json.loads(text, object_pairs_hook=list)


def computer_id(app):
    """The identifier the program read: the window tests' own stand-in's, as
    its probe line shows."""
    probe = app.wait_for_output(
        r"\[DEBUG\] " + harness.COMPUTER_ID_PROGRAM + r" exit=exit status: 0 stdout='(.*)' stderr='(.*)'\n")
    assert probe.group(1) == harness.COMPUTER_ID, probe.group(0)
    return probe.group(1)


def closing_keys(cid, user):
    """How the body of a report ends once the program added its two keys
    (in place of the document's closing brace)."""
    return (f',"migasfree_cid":{json.dumps(cid, ensure_ascii=False)}'
            f',"usuario_grafico":{json.dumps(user, ensure_ascii=False)}}}')


def record_console(driver, level):
    """From now on, keeps what the page writes with console[level]; read it
    with `console_lines`."""
    driver.execute_script("""
        const level = arguments[0], lines = [], write = console[level];
        Object.defineProperty(window, 'consoleLines_' + level, {value: lines});
        console[level] = (...args) => { lines.push(args.join(' ')); write.apply(console, args); };
        """, level)


def console_lines(driver, level):
    return driver.execute_script("return window['consoleLines_' + arguments[0]]", level)
