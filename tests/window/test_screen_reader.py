"""What a screen reader gets from the check page: the accessibility tree that
the real window exposes over AT-SPI, read with pyatspi as Orca reads it, and
the event that makes it speak the notification of an empty submit, which takes the focus
as an error summary.

Each test file gets a private session bus (dbus-run-session); the program
starts the accessibility bus on it, so nothing reaches the desktop's own. The
page is driven through AT-SPI actions too, as a screen reader's user would."""

import os
import subprocess

import pytest
from gi.repository import GLib

import harness
from page_driver import TABLE

# The names read without the emoji, which only decorate: the page's titles.
SECTIONS = [(row["title"], "obligatorio" if row["required"] else "opcional") for row in TABLE]
CHOICES = ["Funcionamiento Correcto", "Presenta Defectos"]
DESCRIPTION_LABEL = "Describe detalladamente el problema encontrado:"
INCOMPLETE = "Formulario Incompleto"


@pytest.fixture(scope="module")
def atspi():
    """pyatspi, connected to a private session bus; the bus address is `atspi.bus`."""
    saved = {key: os.environ.get(key) for key in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY")}
    # Without DISPLAY neither the bus launcher nor pyatspi looks for an
    # accessibility bus on some X server's root window: both use the session bus.
    env = {k: v for k, v in os.environ.items() if k not in saved}
    bus = subprocess.Popen(
        ["dbus-run-session", "--", "sh", "-c", 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec sleep 3600'],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
        start_new_session=True)
    address = bus.stdout.readline().strip()
    if not address:
        harness._stop(bus)
        pytest.fail("dbus-run-session gave no bus address")
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    os.environ.pop("DISPLAY", None)
    import pyatspi  # connects on first use, to the bus above
    pyatspi.bus = address
    yield pyatspi
    harness._stop(bus)
    for key, value in saved.items():
        if value is None:
            os.environ.pop(key, None)
        else:
            os.environ[key] = value


def descendants(root, role):
    """The nodes under `root` with `role`, in tree order. A child that has gone
    by the time it is asked for (None) is passed over, as a screen reader
    does; pyatspi's own walk stops with a TypeError there."""
    found = []

    def walk(node):
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is None:
                continue
            if child.getRole() == role:
                found.append(child)
            walk(child)

    walk(root)
    return found


def ancestor(pyatspi, accessible, role):
    node = accessible.parent
    while node is not None and node.getRole() != role:
        node = node.parent
    return node


def has_state(pyatspi, accessible, state):
    return accessible.getState().contains(state)


@pytest.fixture
def page(atspi, launch_app, display):
    """The program's document in the accessibility tree, once the form is in it."""
    app = launch_app(display, env={"DBUS_SESSION_BUS_ADDRESS": atspi.bus})

    def ours(application):
        # By process id, asked of the bus: a program of an earlier test that
        # the registry still lists has gone, and fails to answer.
        try:
            return application is not None and application.get_process_id() == app.pid
        except GLib.GError:
            return False

    def document():
        # The tree changes while the page builds the form: a walk can meet
        # nodes that have just gone, and then it saw a tree half built.
        try:
            return form_document()
        except GLib.GError:
            return None

    def form_document():
        desktop = atspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            application = desktop.getChildAtIndex(i)
            if not ours(application):
                continue
            found = atspi.findDescendant(
                application, lambda a: a.getRole() == atspi.ROLE_DOCUMENT_WEB)
            if found and len(descendants(found, atspi.ROLE_RADIO_BUTTON)) == 2 * len(TABLE):
                return found
        return None

    return harness.wait_until(document, 30, interval=0.2, message="the form in the AT-SPI tree")


def click(pyatspi, accessible):
    """Activates a control through its AT-SPI action, as a screen reader does."""
    assert accessible.get_n_actions() >= 1
    accessible.do_action(0)


def test_each_choice_is_read_with_its_group_name_and_required_state(atspi, page):
    radios = descendants(page, atspi.ROLE_RADIO_BUTTON)
    read = []
    for radio in radios:
        group = ancestor(atspi, radio, atspi.ROLE_PANEL)
        assert group is not None, radio.name
        read.append((group.name, has_state(atspi, group, atspi.STATE_REQUIRED), radio.name))
    assert read == [(f"{title}, {badge}", badge == "obligatorio", choice)
                    for title, badge in SECTIONS for choice in CHOICES]


def test_a_description_is_named_by_its_label_and_required(atspi, page):
    assert descendants(page, atspi.ROLE_ENTRY) == []
    keyboard_defect = descendants(page, atspi.ROLE_RADIO_BUTTON)[3]
    assert keyboard_defect.name == CHOICES[1]
    click(atspi, keyboard_defect)

    entries = harness.wait_until(lambda: descendants(page, atspi.ROLE_ENTRY), 10,
                                 message="the description's text area in the tree")
    # The placeholder is not made the field's description.
    assert [(e.name, e.description, has_state(atspi, e, atspi.STATE_REQUIRED),
             has_state(atspi, e, atspi.STATE_MULTI_LINE)) for e in entries] == [
        (DESCRIPTION_LABEL, "", True, True)]


def test_an_empty_submit_raises_an_alert_that_takes_the_focus_and_marks_the_groups(atspi, page):
    from gi.repository import GLib

    buttons = descendants(page, atspi.ROLE_PUSH_BUTTON)
    assert [b.name for b in buttons] == ["Limpiar formulario", "Enviar verificación"]
    submit = [b for b in buttons if b.name == "Enviar verificación"]
    assert len(submit) == 1
    alerts = []

    def on_children_added(event):
        if event.source.getRole() != atspi.ROLE_NOTIFICATION:
            return
        child = event.any_data
        alerts.append((event.source.getRole(), dict(a.split(":", 1) for a in
                                                    event.source.getAttributes()),
                       child.getRole(), child.name, child))
        if child.getRole() == atspi.ROLE_ALERT:
            atspi.Registry.stop()

    atspi.Registry.registerEventListener(on_children_added, "object:children-changed:add")
    try:
        GLib.idle_add(lambda: click(atspi, submit[0]) and False)
        GLib.timeout_add_seconds(20, lambda: atspi.Registry.stop() and False)
        atspi.Registry.start()
    finally:
        atspi.Registry.deregisterEventListener(on_children_added, "object:children-changed:add")

    # The error summary (an alert dialog) arrives in the live region and takes the focus.
    summaries = [a for a in alerts if a[2] == atspi.ROLE_ALERT]
    assert summaries, f"no alert event for the notification; saw {alerts}"
    role, attributes, _, title, summary = summaries[0]
    assert title == INCOMPLETE
    assert attributes.get("live") == "assertive", attributes
    harness.wait_until(lambda: has_state(atspi, summary, atspi.STATE_FOCUSED), 10,
                       message="the focus on the error summary")
    links = descendants(summary, atspi.ROLE_LINK)
    assert [link.name for link in links] == [
        "• Selecciona el estado de la pantalla (obligatorio)",
        "• Selecciona el estado del teclado (obligatorio)"]

    # The two unanswered groups are invalid, and the alert's message describes them.
    groups = harness.wait_until(
        lambda: [g for g in descendants(page, atspi.ROLE_PANEL)
                 if has_state(atspi, g, atspi.STATE_INVALID_ENTRY)] or None,
        10, message="the groups marked invalid")
    assert [g.name for g in groups] == ["Pantalla, obligatorio", "Teclado, obligatorio"]
    for group in groups:
        assert "Selecciona el estado de la pantalla" in group.description, group.description
