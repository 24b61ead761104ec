"""What a blind person hears: Orca, the screen reader of GNOME and MATE, reading
the check page in the real window, driven by real keys (XTEST) as its user
drives it. What Orca says is read from its own debug log, where it writes
every utterance as it hands it to speech-dispatcher (orca_session.py).

One walk through the form, a table of key presses and what Orca must say
after each, in that order. Every wait has a deadline and ends as soon as the
words are in the log; only the error summary's has a short one, because it
must be heard at once."""

import re
import subprocess

import pytest

from orca_session import OrcaSession
from page_driver import TABLE


def orca_major_version():
    out = subprocess.run(["orca", "--version"], capture_output=True, text=True,
                         timeout=60).stdout
    return int(re.search(r"(\d+)\.", out).group(1))


# Orca 43 hands the arrow keys to the page. Orca 48 reads WebKitGTK's pages
# in browse mode, where the arrows move its own caret over the page; its
# users choose with them in focus mode, which Orca+A turns on.
ORCA_43 = orca_major_version() <= 43
FOCUS_MODE = [] if ORCA_43 else [(("Insert+a",), ["Modo foco"])]

# A phrase is a plain text that an utterance contains, or a compiled pattern.
SELECTED = re.compile(r"(?<!\bno )\bseleccionado")  # not "no seleccionado"
DESCRIPTION = "Describe detalladamente el problema encontrado"

# (keys, what Orca says after them, in order). The first row is the window
# opening. The choice of "defectuoso" leaves the focus on it; the description
# comes next in the Tab order.
WALK = [
    ((), ["Verificación de Estado de Equipos",
          "Por favor, indica el estado de cada componente del equipo de trabajo"]),
    (("Tab",), ["Código en GitHub"]),
    (("Tab",), ["Idioma", "Español"]),
    (("Tab",), ["Pantalla, obligatorio", "Funcionamiento Correcto", "no seleccionado"]),
    (("Tab",), ["Teclado, obligatorio", "Funcionamiento Correcto", "no seleccionado"]),
    *FOCUS_MODE,
    (("Right",), ["Presenta Defectos", SELECTED]),
    (("Tab",), [DESCRIPTION, "requerido"]),
    (("shift+Tab",), ["Teclado, obligatorio", "Presenta Defectos", SELECTED]),
    (("Tab",), [DESCRIPTION, "requerido"]),
    # Each group after the keyboard's, named by its title from the page's table.
    *[(("Tab",), [f"{row['title']}, {'obligatorio' if row['required'] else 'opcional'}",
                  "Funcionamiento Correcto"])
      for row in TABLE[[r["key"] for r in TABLE].index("teclado") + 1:]],
    (("Tab",), ["Limpiar formulario"]),
    (("Tab",), ["Enviar verificación"]),
    (("Return",), ["Formulario Incompleto",
                   "• Selecciona el estado de la pantalla (obligatorio)",
                   "• Describe el problema de la teclado (obligatorio cuando hay defectos)"]),
    (("Tab",), ["• Selecciona el estado de la pantalla (obligatorio)", "enlace"]),
]

# The submit whose summary must be heard within SUMMARY_DEADLINE seconds of
# Orca hearing the key (its echo of the key, "intro", marks that).
SUBMIT_ROW = [keys for keys, _ in WALK].index(("Return",))
SUMMARY_DEADLINE = 2
KEY_ECHO = {"Return": "intro"}

# Generous: under a loaded CPU Orca, the program and espeak-ng take their time.
DEADLINE = 60

# Emoji and their variation selector: spoken, they would be read by name.
EMOJI = re.compile("[\u2300-\u27bf\u2b00-\u2bff\ufe0f\U0001f000-\U0001faff]")


@pytest.fixture
def orca(display, tmp_path):
    session = OrcaSession(display, str(tmp_path / "orca"))
    yield session
    session.close()


def test_orca_speaks_the_form_as_it_is_walked_by_keyboard(orca, display, launch_app):
    assert WALK[SUBMIT_ROW][0] == ("Return",)
    launch_app(display, env=orca.app_env)
    for row, (keys, phrases) in enumerate(WALK):
        mark = orca.mark()
        if keys:
            orca.key(*keys)
        if row == SUBMIT_ROW:
            echo = orca.wait_for_speech(mark, [KEY_ECHO[keys[0]]], timeout=DEADLINE)
            said = orca.wait_for_speech(mark + len(echo), phrases, timeout=SUMMARY_DEADLINE)
        else:
            said = orca.wait_for_speech(mark, phrases, timeout=DEADLINE)
        if SELECTED in phrases:
            # The choice is read with its new state only.
            assert not [u for u in said if "no seleccionado" in u], said

    read = [u for u in orca.speech() if EMOJI.search(u)]
    assert read == [], "emoji read by name"
