"""Orca, the screen reader of GNOME and MATE, listening to a test's display.

An `OrcaSession` is a private D-Bus session bus (dbus-run-session) on which
the accessibility bus is started, speech-dispatcher speaking through
espeak-ng into ALSA's null device, and Orca with its debug log, in which it
writes every utterance as a `SPEECH OUTPUT` line before handing it to
speech-dispatcher. Orca speaks Spanish (its messages and the synthesizer's
language), as the people at the check's computers hear it; its locale is
built under the session's root, since a machine need not have generated it.
Nothing is shared with the machine's own session: every file lives under the
session's root, and the processes end with it.

    session = OrcaSession(display, root)
    app = launch_app(display, env=session.app_env)
    mark = session.mark()
    session.key("Tab")
    session.wait_for_speech(mark, ["Pantalla, obligatorio"], timeout=30)
"""

import os
import re
import subprocess

import harness

# Orca keeps its debug log in a buffered file; its customisations, loaded
# once its settings are, make it write each line at once so that a test
# can follow it. Orca 48 reads a web page through from the top once it has
# loaded (Orca 43 does not): begun after a test's first keys, that reading
# goes on under them and Orca leaves out the groups it enters, so it is off.
_CUSTOMIZATIONS = """\
import orca.debug
import orca.settings
if orca.debug.debugFile:
    orca.debug.debugFile.reconfigure(line_buffering=True)
orca.settings.sayAllOnLoad = False
"""

# Only what differs from speech-dispatcher's defaults: one synthesizer,
# Spanish, and no sound card.
_SPEECHD_CONF = """\
AudioOutputMethod "alsa"
AudioALSADevice "null"
AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"
DefaultModule espeak-ng
DefaultLanguage "es"
LogLevel 3
LogDir "{log}"
"""

_LOCALE = "es_ES.UTF-8"

_LINE = re.compile(r"^\d\d:\d\d:\d\d\.\d+ - (.*)$")
# The utterance in quotes, then the voice it is spoken with.
_SPEECH = re.compile(r"^SPEECH OUTPUT: '(.*)'(?: voice=\S+)? ?(?:\{.*\}|None)?$", re.DOTALL)
# Orca's last line before it listens: Orca 43 (Debian 12), then Orca 48 (13).
_LISTENING = re.compile(r"ORCA: Starting (registry|Atspi main event loop)")


def _says(utterance, phrase):
    if isinstance(phrase, str):
        return phrase in utterance
    return phrase.search(utterance) is not None


class OrcaSession:
    def __init__(self, display, root):
        self.display = display
        self.root = root
        self._processes = []
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    def _start(self):
        root = self.root
        self.env = harness.private_environment(root, self.display)
        # Orca 48 takes its role names from libatspi, whose gettext (glibc
        # 2.41) ignores LANGUAGE in C.UTF-8 as in C: it needs a Spanish
        # locale, here of its own (LOCPATH), not one of the machine's.
        locales = os.path.join(root, "locale")
        os.makedirs(locales, exist_ok=True)
        subprocess.run(["localedef", "-i", "es_ES", "-f", "UTF-8",
                        os.path.join(locales, _LOCALE)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        if not os.path.isdir(os.path.join(locales, _LOCALE)):
            raise RuntimeError(f"localedef did not build {_LOCALE}")
        self.env.update(LOCPATH=locales, LANG=_LOCALE, LANGUAGE="es")

        # The session bus; its activation environment has DISPLAY, so the
        # accessibility registry it starts hears the display's keyboard.
        bus = self._spawn(["dbus-run-session", "--", "sh", "-c",
                           'echo "$DBUS_SESSION_BUS_ADDRESS"; exec sleep infinity'],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        address = bus.stdout.readline().strip()
        if not address:
            raise RuntimeError("dbus-run-session gave no bus address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

        speech = os.path.join(root, "speech")
        os.makedirs(os.path.join(speech, "log"), exist_ok=True)
        with open(os.path.join(speech, "speechd.conf"), "w", encoding="utf-8") as f:
            f.write(_SPEECHD_CONF.format(log=os.path.join(speech, "log")))
        os.symlink("/etc/speech-dispatcher/modules", os.path.join(speech, "modules"))
        socket_path = os.path.join(speech, "speechd.sock")
        self._spawn(["speech-dispatcher", "--run-single", "--timeout", "0",
                     "--config-dir", speech, "--communication-method", "unix_socket",
                     "--socket-path", socket_path, "--pid-file", os.path.join(speech, "pid")],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Loading espeak-ng's voices takes seconds on a busy machine.
        harness.wait_until(lambda: os.path.exists(socket_path), 120, interval=0.1,
                           message="speech-dispatcher's socket")
        self.env["SPEECHD_ADDRESS"] = f"unix_socket:{socket_path}"

        prefs = os.path.join(root, "orca")
        os.makedirs(prefs, exist_ok=True)
        with open(os.path.join(prefs, "orca-customizations.py"), "w", encoding="utf-8") as f:
            f.write(_CUSTOMIZATIONS)
        self.log = os.path.join(root, "orca-debug.log")
        self._orca_output = open(os.path.join(root, "orca.out"), "w")
        # Run by the interpreter, its process is not named "orca": Orca refuses
        # to start beside another Orca of the same user (a desktop's own, or
        # another test's), and with --replace it would end that one.
        self._orca = self._spawn(["/usr/bin/python3", "/usr/bin/orca", "--debug-file", self.log,
                                  "--user-prefs", prefs],
                                 stdout=self._orca_output, stderr=subprocess.STDOUT)
        # Orca says that it is on once it listens.
        harness.wait_until(lambda: self.speech(), 120, interval=0.1,
                           message="Orca's first words")
        harness.wait_until(lambda: _LISTENING.search(self._read()), 120,
                           interval=0.1, message="Orca listening")

    def _spawn(self, command, **kwargs):
        process = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL,
                                   start_new_session=True, **kwargs)
        self._processes.append(process)
        return process

    @property
    def app_env(self):
        """What the program needs to be heard: the session bus."""
        return {"DBUS_SESSION_BUS_ADDRESS": self.env["DBUS_SESSION_BUS_ADDRESS"]}

    def _read(self):
        if self._orca.poll() is not None:
            raise RuntimeError(f"Orca ended with status {self._orca.returncode}")
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def speech(self):
        """Every utterance so far, in order."""
        entries = []
        for line in self._read().split("\n"):
            match = _LINE.match(line)
            if match:
                entries.append(match.group(1))
            elif entries and line.startswith(" " * 18):
                # A line break inside an entry; the rest comes indented.
                entries[-1] += "\n" + line[18:]
        return [m.group(1) for m in map(_SPEECH.match, entries) if m]

    def mark(self):
        """A point in the speech: what is said after it is `since(mark)`."""
        return len(self.speech())

    def since(self, mark):
        return self.speech()[mark:]

    def wait_for_speech(self, mark, phrases, timeout=60):
        """Waits until every phrase (a text, or a compiled pattern) has been said since
        `mark`, each in a later or the same utterance as the one before it; returns
        what was said up to the last."""
        def heard():
            said = self.since(mark)
            position = 0
            for phrase in phrases:
                while position < len(said) and not _says(said[position], phrase):
                    position += 1
                if position == len(said):
                    return None
            return said[:position + 1]
        try:
            return harness.wait_until(heard, timeout, interval=0.05,
                                      message=f"Orca to say {phrases!r}")
        except TimeoutError as error:
            raise AssertionError(f"{error}; it said {self.since(mark)!r}") from None

    def key(self, *keys):
        """Presses keys on the display, as a person does: XTEST through xdotool."""
        self.display.run("xdotool", "key", *keys)

    def close(self):
        for process in reversed(self._processes):
            harness._stop(process)
        self._processes = []
        if getattr(self, "_orca_output", None):
            self._orca_output.close()
