"""Reports that could not be delivered: kept in the outbox of the data
directory, and delivered in the background by a later start of the real
program, without holding up the form or a new submit."""

import json
import os
import re
import uuid

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By

import harness
from host_tools import ReportServer, ToolDir
from page_driver import choice_label

USER = "ana.garcia"
CREATED = {"status": 201, "reason": "Created"}


def outbox_of(root):
    """The outbox of a program started with harness.launch(root=root)."""
    return os.path.join(root, "home", ".local", "share", "es.brumeko.equipment-check", "outbox")


def seed(root, bodies):
    """Puts reports into the outbox as the program keeps them; their paths, oldest first."""
    outbox = outbox_of(root)
    os.makedirs(outbox, mode=0o700)
    paths = []
    for number, body in enumerate(bodies, start=1):
        key = str(uuid.uuid4())
        path = os.path.join(outbox, f"{number:010d}-20261215T0700{number:02d}Z-{key}.json")
        with open(path, "wb") as f:
            f.write(body)
        paths.append(path)
    return paths


def submit_the_mandatory_answers(driver):
    choice_label(driver, "pantalla", "correcto").click()
    choice_label(driver, "teclado", "correcto").click()
    try:
        driver.find_element(By.ID, "submitBtn").click()
    except WebDriverException:
        pass  # the program may end before the driver hears back


def bodies(server):
    return [bytes.fromhex(request["body_hex"]) for request in server.requests()]


def test_a_start_delivers_the_kept_reports_oldest_first(display, launch_app, tmp_path):
    root = str(tmp_path / "run")
    kept = [b'{"n":1,"p":"Rat\xc3\xb3n"}', b'{"n":2}']
    paths = seed(root, kept)
    server = ReportServer(tmp_path, CREATED)
    try:
        app = launch_app(display, root=root, env={"BQ_API_URL": server.url})
        display.window_of(app.pid)
        lines = [f"[OK] Kept report {path} sent successfully to {server.url}\n" for path in paths]
        app.wait_for_output(re.escape("".join(lines)), timeout=60)
        assert bodies(server) == kept
        assert [name for name in os.listdir(outbox_of(root)) if name.endswith(".json")] == []
        assert app.running()  # the form stays for the person at the computer
    finally:
        server.close()


def test_a_silent_server_holds_up_neither_the_form_nor_a_new_submit(drive, display, tmp_path):
    root = str(tmp_path / "run")
    paths = seed(root, [b'{"kept":1}', b'{"kept":2}'])
    server = ReportServer(tmp_path, dict(CREATED, hang_if_body_has='"kept"'))
    tools = ToolDir(tmp_path)
    tools.user_lookup(USER)
    try:
        app = drive(display, root=root, env={"PATH": tools.path, "BQ_API_URL": server.url})
        # The round has sent the oldest report and waits for an answer that never comes.
        harness.wait_until(lambda: bodies(server) == [b'{"kept":1}'], 30,
                           message="the kept report's request")
        submit_the_mandatory_answers(app.driver)
        # Well before the kept report's own 30 s limit.
        assert app.wait_exit(20) == 0
        assert f"[OK] Report sent successfully to {server.url}\n" in app.stdout
        sent = bodies(server)
        assert len(sent) == 2 and json.loads(sent[1])["usuario_grafico"] == USER
        # Its answer never came: it goes at the next start.
        assert [os.path.exists(path) for path in paths] == [True, True]
    finally:
        server.close()


def test_a_report_kept_while_the_server_was_down_arrives_at_the_next_start(
        drive, launch_app, display, tmp_path):
    root = str(tmp_path / "run")
    tools = ToolDir(tmp_path)
    tools.user_lookup(USER)
    down = f"http://127.0.0.1:{harness.free_port()}/v1/report"
    app = drive(display, root=root, env={"PATH": tools.path, "BQ_API_URL": down})
    submit_the_mandatory_answers(app.driver)
    assert app.wait_exit(60) == 0
    assert "[ERROR] Failed to send report: error sending request" in app.stderr
    path = re.search(r"^\[ERROR\] Report kept for a later delivery: (.*)$", app.stderr,
                     re.MULTILINE).group(1)
    with open(path, "rb") as f:
        kept = f.read()
    report = json.loads(kept)
    assert report["verificacion_equipos"]["teclado"]["estado"] == "correcto"
    assert report["usuario_grafico"] == USER

    # As if the wait that the failed submit set for the next round had passed.
    os.remove(os.path.join(outbox_of(root), "delivery-pace"))
    server = ReportServer(tmp_path, CREATED)
    try:
        again = launch_app(display, root=root, env={"PATH": tools.path, "BQ_API_URL": server.url})
        again.wait_for_output(re.escape(f"[OK] Kept report {path} sent successfully to "
                                        f"{server.url}\n"), timeout=60)
        assert bodies(server) == [kept]
        assert [name for name in os.listdir(outbox_of(root)) if name.endswith(".json")] == []
    finally:
        server.close()
