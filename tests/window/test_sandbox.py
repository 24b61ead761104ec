"""WebKit's sandbox around the web process: namespaces of its own and none
of the user's files, read from /proc; where bubblewrap cannot make the
namespaces, the form comes all the same and standard error says why."""

import os

import harness

# Namespaces WebKit's sandbox gives the web process (under X11 it keeps the
# IPC namespace, for shared memory with the X server). The user namespace is
# a new one only for an ordinary user: root needs none to make the others.
NAMESPACES = ["mnt", "pid", "net", "uts"] + (["user"] if os.geteuid() != 0 else [])
SANDBOX_OFF = "[ERROR] The page runs without WebKit's sandbox: "


def namespace(pid, kind):
    return os.readlink(f"/proc/{pid}/ns/{kind}")


def test_the_web_process_lives_in_namespaces_of_its_own_without_the_home(display, launch_app):
    app = launch_app(display)
    secret = os.path.join(app.home, "secreto.txt")
    with open(secret, "w", encoding="utf-8") as f:
        f.write("solo para el usuario\n")
    harness.wait_for_rendered_page(display)
    web = app.web_process()

    assert {kind: namespace(web, kind) != namespace(app.pid, kind) for kind in NAMESPACES} == {
        kind: True for kind in NAMESPACES}
    # The web process's view of the file system has the system and, of the
    # home, only the way to what WebKit grants (a directory of its data).
    view = f"/proc/{web}/root"
    assert os.path.isdir(f"{view}/usr")
    with open(f"/proc/{web}/mountinfo", encoding="utf-8") as f:
        granted = [line.split()[4] for line in f if line.split()[4].startswith(app.home + "/")]
    assert granted and all(os.path.isdir(view + path) for path in granted), granted
    assert os.listdir(view + app.home) == [".local"]
    assert not os.path.exists(view + secret)
    assert os.path.exists(f"/proc/{app.pid}/root{secret}")
    assert SANDBOX_OFF not in app.stderr
    assert app.running()


def test_without_user_namespaces_the_form_comes_and_says_once_why(display, launch_app, tmp_path):
    # The tests' private /usr/bin holds a bubblewrap that fails as it does
    # in a container that allows no new namespaces.
    root = str(tmp_path / "run")
    probes = os.path.join(root, "probes")
    os.makedirs(probes)
    said = "bwrap: No permissions to create a new namespace"
    with open(os.path.join(probes, "bwrap"), "w", encoding="utf-8") as f:
        f.write(f"#!/bin/sh\necho '{said}' >&2\nexit 1\n")
    os.chmod(os.path.join(probes, "bwrap"), 0o755)

    app = launch_app(display, root=root)
    harness.wait_for_rendered_page(display)
    web = app.web_process()
    assert namespace(web, "pid") == namespace(app.pid, "pid")
    lines = [line for line in app.stderr.splitlines() if "sandbox" in line]
    assert lines == [SANDBOX_OFF + "bubblewrap cannot make the web process's namespaces here ("
                     + said + ")"]
    assert app.running()
