"""The whole road: a person fills the real form with the pointer and the
keyboard and submits it; the report reaches a local report server (or the
dry-run preview) as the page built it plus the computer identifier and the
graphical user, and the program ends with status 0."""

import json
import os
import re
import subprocess
from collections import OrderedDict

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import harness
from host_tools import ReportServer, ToolDir, closing_keys, computer_id, ordered
from page_driver import (COMPONENTS, MANDATORY, choice_label, handed_over, hold_the_hand_over,
                         release)

USER = "maría.lópez"
VERSION = "1.0.24"

# The keyboard's description as typed: two spaces, the words, a line break.
KEYBOARD_KEYS = ["  La tecla Enter no responde", Keys.ENTER]
KEYBOARD_TEXT = "  La tecla Enter no responde\n"
# Another component's description: an apostrophe, quotes, a backslash and
# several lines by the keyboard; accents, symbols and emoji by a script,
# since the driver cannot type them.
OTHER_KEYS = ["  Caja con l'etiqueta \"rota\" en C:\\temp", Keys.ENTER, "segunda linea"]
OTHER_PASTED = "\nSeñal débil — «ñandú» 🔋😀\n\n  "
OTHER_TEXT = ("  Caja con l'etiqueta \"rota\" en C:\\temp\nsegunda linea"
              "\nSeñal débil — «ñandú» 🔋😀\n\n  ")

TIMESTAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")


def keys(driver, *sequence):
    ActionChains(driver).send_keys(*sequence).perform()


def click_into_description(driver, component):
    """Into the description that the choice of "defectuoso" showed, by pointer."""
    driver.find_element(By.CSS_SELECTOR, f"#{component}-desc textarea").click()
    harness.wait_until(lambda: driver.execute_script(
        "const a = document.activeElement;"
        " return a.tagName === 'TEXTAREA' && a.closest('.description-field').id === arguments[0];",
        f"{component}-desc"), 10, message=f"the text area of {component} to have the focus")


def fill_in(driver, with_other):
    """The worked example; with `with_other`, Otros is defective too."""
    choice_label(driver, "pantalla", "correcto").click()
    choice_label(driver, "teclado", "defectuoso").click()
    click_into_description(driver, "teclado")
    keys(driver, *KEYBOARD_KEYS)
    choice_label(driver, "bateria", "correcto").click()
    if with_other:
        choice_label(driver, "otros", "defectuoso").click()
        click_into_description(driver, "otros")
        keys(driver, *OTHER_KEYS)
        driver.execute_script(
            "const t = document.activeElement; t.value += arguments[0];"
            " t.dispatchEvent(new Event('input', {bubbles: true}));", OTHER_PASTED)
    typed = driver.execute_script(
        "return [...document.querySelectorAll('.description-textarea')].map(t => t.value)")
    texts = {"teclado": KEYBOARD_TEXT, "otros": OTHER_TEXT if with_other else ""}
    assert typed == [texts.get(c, "") for c in COMPONENTS]


def expected_document(timestamp, with_other, added=()):
    """The document as (key, value) pairs, in the order of the format."""
    states = {c: ("no_verificado", None) for c in COMPONENTS}
    states.update({"pantalla": ("correcto", None), "teclado": ("defectuoso", KEYBOARD_TEXT.strip()),
                   "bateria": ("correcto", None)})
    if with_other:
        states["otros"] = ("defectuoso", OTHER_TEXT.strip())
    answered = [s for s, _ in states.values() if s != "no_verificado"]
    defective = answered.count("defectuoso")
    return [
        ("timestamp", timestamp),
        ("verificacion_equipos", [
            (c, [("estado", states[c][0]), ("problema", states[c][1]),
                 ("obligatorio", c in MANDATORY)]) for c in COMPONENTS]),
        ("resumen", [
            # The totals count the page's table.
            ("total_componentes", len(COMPONENTS)), ("componentes_obligatorios", len(MANDATORY)),
            ("componentes_opcionales", len(COMPONENTS) - len(MANDATORY)),
            ("componentes_verificados", len(answered)),
            ("componentes_correctos", answered.count("correcto")),
            ("componentes_defectuosos", defective), ("equipo_operativo", defective == 0),
            ("requiere_atencion", defective > 0)]),
        *added,
    ]


SERVER_ERROR_BODY = "Fallo interno\nvuelva a intentarlo"

# (name, arguments, the server's answer, whether Otros carries the special text)
ROADS = [
    ("sent", [], {"status": 200, "reason": "OK"}, False),
    ("server_error", [], {"status": 500, "reason": "Internal Server Error",
                          "body": SERVER_ERROR_BODY}, True),
    ("dry_run", ["--dry-run"], {"status": 200, "reason": "OK"}, True),
]


@pytest.mark.parametrize("args, route, with_other", [r[1:] for r in ROADS],
                         ids=[r[0] for r in ROADS])
def test_a_filled_form_reaches_the_report_server(drive, display, tmp_path, args, route,
                                                  with_other):
    tools = ToolDir(tmp_path)
    tools.user_lookup(USER)
    curl = tools.recorder("curl")
    server = ReportServer(tmp_path, route)
    try:
        app = drive(display, args=args, env={"PATH": tools.path, "BQ_API_URL": server.url})
        driver = app.driver
        fill_in(driver, with_other)
        hold_the_hand_over(driver)
        driver.find_element(By.ID, "submitBtn").click()
        command, names, report = handed_over(driver)
        assert (command, names) == ("submit_form", ["data"])
        timestamp = ordered(report)[0][1]
        assert TIMESTAMP.match(timestamp), timestamp
        assert ordered(report) == expected_document(timestamp, with_other)
        release(driver)
        assert app.wait_exit(60) == 0
        requests = server.requests()
    finally:
        server.close()

    cid = computer_id(app)
    # The body is the page's report, byte for byte, with the two keys appended.
    body = report[:-1] + closing_keys(cid, USER)
    assert ordered(body) == expected_document(
        timestamp, with_other, [("migasfree_cid", cid), ("usuario_grafico", USER)])
    url = server.url
    stdout = re.sub(r"(?m)^\[DEBUG\] /usr/bin/migasfree-cid exit=.*\n", "", app.stdout)
    errors = [line for line in app.stderr.splitlines() if line.startswith("[ERROR]")]
    startup = f"[DEBUG] BQ_API_URL = {url}\n"

    if "--dry-run" in args:
        assert requests == []
        assert errors == []
        head = startup + f"[DRY-RUN] Would send to: {url}\n"
        assert stdout.startswith(head)
        preview = stdout[len(head):]
        lines = preview.split("\n")
        key = re.fullmatch(r" {14}-H 'Idempotency-Key: \"([0-9a-f-]{36})\"' \\", lines[3])
        assert key, lines[3]
        assert lines[:3] == [f"curl -X POST {url} \\",
                             " " * 14 + "-H 'Content-Type: application/json' \\",
                             " " * 14 + f"-H 'User-Agent: bq-wuq-pc-check-form/{VERSION}' \\"]
        assert lines[4].startswith(" " * 14 + "-d '") and lines[5:] == [""]
        # Run as a shell command, it hands curl exactly the headers and the body.
        subprocess.run(["sh", "-s"], input=preview.encode(), env={"PATH": tools.path},
                       check=True, timeout=30)
        assert ToolDir.calls(curl) == [["-X", "POST", url, "-H", "Content-Type: application/json",
                                        "-H", f"User-Agent: bq-wuq-pc-check-form/{VERSION}",
                                        "-H", f'Idempotency-Key: "{key.group(1)}"', "-d", body]]
        return

    assert len(requests) == 1
    request = requests[0]
    assert (request["method"], request["target"], request["version"]) == (
        "POST", "/v1/report", "HTTP/1.1")
    headers = [[name.title(), value] for name, value in request["headers"]]
    assert ["Content-Type", "application/json"] in headers
    assert ["User-Agent", f"bq-wuq-pc-check-form/{VERSION}"] in headers
    assert [name for name, value in headers
            if name == "Idempotency-Key" and re.fullmatch(r'"[0-9a-f-]{36}"', value)]
    assert bytes.fromhex(request["body_hex"]) == body.encode("utf-8")
    pretty = json.dumps(json.loads(body, object_pairs_hook=OrderedDict), indent=2,
                        ensure_ascii=False)
    sending = startup + f"[DEBUG] Sending to: {url}\n[DEBUG] Payload: {pretty}\n"
    if route["status"] == 200:
        assert stdout == sending + f"[OK] Report sent successfully to {url}\n"
        assert errors == []
    else:
        assert stdout == sending
        outbox = os.path.join(app.env["XDG_DATA_HOME"], "es.brumeko.equipment-check", "outbox")
        # Beside it the outbox holds the delivery pace that the failed send set.
        [kept] = [name for name in os.listdir(outbox) if name.endswith(".json")]
        assert errors == ["[ERROR] Server responded with status: 500 Internal Server Error",
                          "[ERROR] Response body: Fallo interno",
                          f"[ERROR] Report kept for a later delivery: {outbox}/{kept}"]
        # Kept for the next start, byte for byte as it was sent.
        with open(os.path.join(outbox, kept), "rb") as f:
            assert f.read() == body.encode("utf-8")
        assert ("[ERROR] Server responded with status: 500 Internal Server Error\n"
                f"[ERROR] Response body: {SERVER_ERROR_BODY}\n") in app.stderr
    assert ToolDir.calls(curl) == []
