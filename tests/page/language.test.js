'use strict';
// The page in the session's language and switched in place: texts from the
// catalogues, Spanish where a text has no translation, and nothing of the
// person's answers or focus lost on a switch.

const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, sessionStore } = require('./support/page');
const logic = require('../../page/script.js');

// A small catalogue: enough to see each kind of text change, and texts left
// out to see the Spanish fall-back.
const CATALOGUES = {
  ca: {
    'Verificación de Estado de Equipos': "Verificació de l'estat dels equips",
    'BRUMEKO - Verificación de Equipos': "BRUMEKO - Verificació d'equips",
    Teclado: 'Teclat',
    '{title}, obligatorio': '{title}, obligatori',
    'Presenta Defectos': 'Té defectes',
    'Enviar Verificación': 'Envia la verificació',
    'Enviar verificación': 'Envia la verificació',
    Idioma: 'Llengua',
    'Formulario Incompleto': 'Formulari incomplet',
    '• Selecciona el estado de la pantalla (obligatorio)': "• Selecciona l'estat de la pantalla (obligatori)",
  },
  en: {
    'Verificación de Estado de Equipos': 'Equipment Status Check',
    Teclado: 'Keyboard',
    '{title}, obligatorio': '{title}, required',
    'Formulario Incompleto': 'Incomplete Form',
    '• Selecciona el estado de la pantalla (obligatorio)': '• Choose the state of the screen (required)',
    'Describe detalladamente el problema encontrado:': 'Describe the problem in detail:',
  },
};

const LANGUAGE_KEY = 'bq-equipment-check-language';

async function withPage({ language, saved } = {}, body) {
  const store = sessionStore();
  if (saved !== undefined) store.items.set(LANGUAGE_KEY, saved);
  const page = await openPage({
    catalogues: CATALOGUES,
    setup(window) {
      store.install(window);
      if (language !== undefined) window.__HOST_LANGUAGE__ = language;
    },
  });
  try {
    await body(page);
  } finally {
    page.close();
  }
}

const texts = (page) => ({
  lang: page.document.documentElement.lang,
  title: page.document.title,
  heading: page.document.getElementById('page-heading').textContent,
  keyboard: page.document.getElementById('teclado-title').textContent,
  keyboardGroup: page.document.querySelector('#teclado-title').closest('.component-section')
    .querySelector('[role="radiogroup"]').getAttribute('aria-label'),
  submit: page.document.getElementById('submitBtn').textContent,
  picker: page.document.getElementById('languageChoice').value,
});

function pick(page, code) {
  const picker = page.document.getElementById('languageChoice');
  picker.focus();
  picker.value = code;
  picker.dispatchEvent(new page.window.Event('change', { bubbles: true }));
}

test('a text is looked up in the language, with its placeholders filled once', () => {
  const { translateIn } = logic;
  assert.equal(translateIn(CATALOGUES, 'ca', 'Teclado'), 'Teclat');
  assert.equal(translateIn(CATALOGUES, 'ca', 'Ratón'), 'Ratón', 'no translation: Spanish');
  assert.equal(translateIn(CATALOGUES, 'es', 'Teclado'), 'Teclado');
  assert.equal(translateIn(CATALOGUES, 'xx', 'Teclado'), 'Teclado');
  assert.equal(translateIn(CATALOGUES, 'ca', 'toString'), 'toString', 'only own entries');
  assert.equal(
    translateIn(CATALOGUES, 'ca', '{title}, obligatorio', { title: '{title} $& $1' }),
    '{title} $& $1, obligatori',
    'a value is put in as it is'
  );
  assert.equal(translateIn({}, 'es', 'hasta {limit} y {otro}', { limit: 10 }), 'hasta 10 y {otro}');
});

test('the language chosen in the window wins over the session, which wins over Spanish', () => {
  const { startLanguage } = logic;
  assert.equal(startLanguage('gl', 'ca'), 'gl');
  assert.equal(startLanguage(null, 'ca'), 'ca');
  assert.equal(startLanguage('xx', 'eu'), 'eu');
  assert.equal(startLanguage(null, 'fr'), 'es');
  assert.equal(startLanguage(undefined, undefined), 'es');
});

test('opens in the session language, with Spanish where a text has no translation', () =>
  withPage({ language: 'ca' }, (page) => {
    assert.deepEqual(texts(page), {
      lang: 'ca',
      title: "BRUMEKO - Verificació d'equips",
      heading: "Verificació de l'estat dels equips",
      keyboard: '⌨️ Teclat',
      keyboardGroup: 'Teclat, obligatori',
      submit: '📤 Envia la verificació',
      picker: 'ca',
    });
    assert.equal(page.document.getElementById('pantalla-title').textContent, '🖥️ Pantalla');
    assert.equal(page.document.getElementById('languageChoice').getAttribute('aria-label'), 'Llengua');
  }));

test('a language the page does not have opens it in Spanish', () =>
  withPage({ language: 'fr' }, (page) => {
    assert.equal(texts(page).lang, 'es');
    assert.equal(texts(page).heading, 'Verificación de Estado de Equipos');
  }));

test('the language picked in the window outlives a reload, whatever the session says', () =>
  withPage({ language: 'ca', saved: 'en' }, (page) => {
    assert.equal(texts(page).lang, 'en');
    assert.equal(texts(page).keyboard, '⌨️ Keyboard');
  }));

test('a switch keeps the answers, the open descriptions and the focus, and is kept', () =>
  withPage({ language: 'es' }, (page) => {
    page.choose('pantalla', 'correcto');
    page.choose('teclado', 'defectuoso');
    page.type('teclado', 'La tecla Q no va');
    const before = page.form();
    const picker = page.document.getElementById('languageChoice');
    pick(page, 'en');
    assert.deepEqual(page.form(), before);
    assert.equal(page.document.activeElement, picker);
    assert.equal(page.document.getElementById('teclado-desc').style.display, 'block');
    assert.equal(page.document.getElementById('teclado-desc-label').textContent, '📝 Describe the problem in detail:');
    assert.deepEqual(
      [texts(page).lang, texts(page).keyboard, texts(page).keyboardGroup],
      ['en', '⌨️ Keyboard', 'Keyboard, required']
    );
    assert.equal(page.window.sessionStorage.getItem(LANGUAGE_KEY), 'en');
    pick(page, 'es');
    assert.deepEqual([texts(page).lang, texts(page).keyboard], ['es', '⌨️ Teclado']);
    assert.deepEqual(page.form(), before);
  }));

test('a notification on screen is shown again in the new language', () =>
  withPage({ language: 'es' }, (page) => {
    page.submit();
    const summary = page.document.querySelector('.notification');
    assert.equal(summary.getAttribute('aria-label'), 'Formulario Incompleto');
    pick(page, 'ca');
    assert.equal(summary.isConnected, true);
    assert.equal(page.notifications()[0].title, '❌ Formulari incomplet');
    assert.equal(summary.getAttribute('aria-label'), 'Formulari incomplet');
    const links = [...summary.querySelectorAll('a.notification-link')].map((a) => a.textContent);
    assert.deepEqual(links, ["• Selecciona l'estat de la pantalla (obligatori)", '• Selecciona el estado del teclado (obligatorio)']);
    assert.match(summary.querySelector('p').textContent, /^Por favor, completa los siguientes campos:\n\n/);
  }));

test('a text shown in Spanish on a page in another language is marked as Spanish', () =>
  withPage({ language: 'ca' }, (page) => {
    const { document } = page;
    const lang = (node) => node.getAttribute('lang');
    assert.equal(lang(document.getElementById('page-heading')), null, 'translated: the page language');
    assert.equal(lang(document.getElementById('page-instructions')), 'es');
    assert.equal(lang(document.getElementById('teclado-title')), null);
    assert.equal(lang(document.getElementById('pantalla-title')), 'es');
    page.submit();
    const summary = document.querySelector('.notification');
    assert.equal(lang(summary.querySelector('h4')), null);
    assert.equal(lang(summary.querySelector('p')), 'es');
    assert.deepEqual(
      [...summary.querySelectorAll('a.notification-link')].map(lang),
      ['ca', 'es']
    );
    pick(page, 'es');
    assert.equal(lang(document.getElementById('page-instructions')), null, 'all Spanish: no mark');
    assert.equal(lang(summary.querySelector('p')), null);
  }));
