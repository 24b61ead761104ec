"""The build step that turns the PO files into the page's catalogues: the
real files pass, and each fault a translator or a developer can make fails
the build with a line that names the file and the text."""

import json
import os
import subprocess

import pytest

TOOL = os.environ.get("BQ_BUILD_CATALOGUES")
SOURCE_DIR = os.environ.get("BQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
TEMPLATE = os.path.join(SOURCE_DIR, "po", "bq-wuq-pc-check-form.pot")

pytestmark = pytest.mark.skipif(not TOOL, reason="BQ_BUILD_CATALOGUES is not set; run through ctest")

HEADER = 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n'


def po(*entries):
    """A PO file's text from (msgid, msgstr) pairs; a third item "fuzzy" marks it."""
    text = HEADER
    for entry in entries:
        if len(entry) > 2:
            text += f"#, {entry[2]}\n"
        text += f"msgid {json.dumps(entry[0], ensure_ascii=False)}\n"
        text += f"msgstr {json.dumps(entry[1], ensure_ascii=False)}\n\n"
    return text


def build(tmp_path, extracted, template, translations):
    """Runs the tool; (exit status, standard error, catalogues or None)."""
    paths = {}
    for name, text in [("extracted.pot", extracted), ("template.pot", template)] + [
            (f"{language}.po", text) for language, text in translations.items()]:
        paths[name] = tmp_path / name
        paths[name].write_text(text, encoding="utf-8")
    output = tmp_path / "catalogues.js"
    done = subprocess.run(
        [TOOL, str(output), str(paths["extracted.pot"]), str(paths["template.pot"])]
        + [f"{language}={paths[language + '.po']}" for language in translations],
        capture_output=True, text=True, timeout=60)
    catalogues = None
    if done.returncode == 0:
        text = output.read_text(encoding="utf-8")
        catalogues = json.loads(text[text.index("= ") + 2:text.rindex(";")])
    return done.returncode, done.stderr, catalogues


def test_the_real_catalogues_are_complete():
    template = open(TEMPLATE, encoding="utf-8").read()
    languages = [name[:-3] for name in sorted(os.listdir(os.path.dirname(TEMPLATE)))
                 if name.endswith(".po")]
    assert {"ca", "eu", "gl", "en"} <= set(languages)
    done = subprocess.run(
        [TOOL, "/dev/stdout", TEMPLATE, TEMPLATE]
        + [f"{language}={os.path.join(SOURCE_DIR, 'po', language + '.po')}"
           for language in languages],
        capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert all(f'"{language}": {{' in done.stdout for language in languages)


TEXTS = po(("Teclado", ""), ("hasta {limit}", ""))

# (what the translator wrote, what the build says), the template being TEXTS.
FAULTS = [
    (po(("Teclado", "Teclat")), 'ca.po: missing message "hasta {limit}"'),
    (po(("Teclado", "Teclat"), ("hasta {limit}", "")), 'ca.po: untranslated message "hasta {limit}"'),
    (po(("Teclado", "Teclat"), ("hasta {limit}", "fins a {límit}")),
     'ca.po: the placeholders of "fins a {límit}" differ from the template\'s "hasta {limit}"'),
    (po(("Teclado", "Teclat"), ("hasta {limit}", "fins a")), "placeholders"),
    (po(("Teclado", "Teclat"), ("hasta {limit}", "fins a {limit} {limit}")), "placeholders"),
    (po(("Teclado", "Teclat"), ("hasta {limit}", "fins a {limit}"), ("Ratón", "Ratolí")),
     'ca.po: message not in the template "Ratón"'),
]


@pytest.mark.parametrize("translation, line", FAULTS)
def test_a_faulty_translation_fails_the_build(tmp_path, translation, line):
    status, errors, _ = build(tmp_path, TEXTS, TEXTS, {"ca": translation})
    assert status != 0
    assert line in errors
    assert not (tmp_path / "catalogues.js").exists()


def test_a_fuzzy_translation_is_left_to_the_spanish(tmp_path):
    status, errors, catalogues = build(tmp_path, TEXTS, TEXTS, {
        "ca": po(("Teclado", "Teclat", "fuzzy"), ("hasta {limit}", "fins a {limit}")),
        "en": po(("Teclado", "Keyboard"), ("hasta {limit}", "", "fuzzy")),
    })
    assert status == 0, errors
    assert catalogues == {"ca": {"hasta {limit}": "fins a {limit}"}, "en": {"Teclado": "Keyboard"}}


@pytest.mark.parametrize("extracted, line", [
    (po(("Teclado", ""), ("hasta {limit}", ""), ("Ratón", "")),
     'template.pot: lacks the page\'s text "Ratón"'),
    (po(("Teclado", "")), 'template.pot: holds "hasta {limit}", which the page no longer shows'),
])
def test_a_template_behind_the_page_fails_the_build(tmp_path, extracted, line):
    translation = po(("Teclado", "Teclat"), ("hasta {limit}", "fins a {limit}"))
    status, errors, _ = build(tmp_path, extracted, TEXTS, {"ca": translation})
    assert status != 0
    assert line in errors
    assert "update-catalogues.sh" in errors
