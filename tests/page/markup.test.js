'use strict';
// The markup that the script and the report rely on, the texts the user reads
// (with their exact emoji code points) and the assets that get embedded.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openPage, COMPONENTS, PAGE_DIR } = require('./support/page');
const { TABLE } = require('./support/forms');

// What each section shows, from the page's table of components.
const SECTIONS = TABLE.map((row) => ({
  key: row.key,
  title: `${row.icon} ${row.title}`,
  badge: row.required ? ['required-badge', 'Obligatorio'] : ['optional-badge', 'Opcional'],
  placeholder: row.placeholder,
}));

let page;
test.before(async () => {
  page = await openPage();
});
test.after(() => page.close());

const $ = (selector, root = page.document) => root.querySelector(selector);
const $$ = (selector, root = page.document) => [...root.querySelectorAll(selector)];

test('head: language, character set, viewport, title and style sheet', () => {
  const { document } = page;
  assert.equal(document.documentElement.lang, 'es');
  assert.equal(document.characterSet, 'UTF-8');
  assert.equal($('meta[name=viewport]').content, 'width=device-width, initial-scale=1.0');
  assert.equal(document.title, 'BRUMEKO - Verificación de Equipos');
  assert.deepEqual($$('link[rel=stylesheet]').map((l) => l.getAttribute('href')), ['styles.css']);
});

// The sections come from the script's table as it runs, while the parser
// waits for it: they are there before the parse ends, as markup would be.
test('sections: in place when the document is parsed, one per component in table order', async () => {
  let parsed = null;
  const early = await openPage({
    setup(window) {
      window.document.addEventListener('DOMContentLoaded', () => {
        parsed = [...window.document.querySelectorAll('.component-section input[value=correcto]')].map((r) => r.name);
      });
    },
  });
  early.close();
  assert.deepEqual(parsed, COMPONENTS);
});

test('body: one container with header and main, then the catalogues and the plain script last', () => {
  const children = [...page.document.body.children].filter((e) => !e.classList.contains('notification'));
  assert.deepEqual(children.map((e) => e.tagName), ['DIV', 'SCRIPT', 'SCRIPT']);
  assert.equal(children[0].className, 'app-container');
  assert.deepEqual(
    [...children[0].children].map((e) => `${e.tagName}.${e.className}`),
    ['HEADER.header', 'MAIN.main-content']
  );
  assert.deepEqual(children.slice(1).map((e) => e.getAttribute('src')), ['catalogues.js', 'script.js']);
  for (const script of children.slice(1)) {
    assert.equal(script.hasAttribute('defer') || script.hasAttribute('async'), false);
  }
});

test('header: badge first, the language picker, then title with logo, subtitle and instructions', () => {
  const header = $('header.header');
  const [badge, picker, content] = header.children;
  assert.equal(badge.tagName, 'A');
  assert.equal(badge.className, 'github-badge');
  assert.match(badge.href, /^https:\/\/github\.com\/zumelda\/bq-wuq-pc-check-form$/);
  assert.equal(badge.target, '_blank');
  assert.equal(badge.rel, 'noopener noreferrer');
  assert.equal(badge.getAttribute('aria-label'), 'Código en GitHub: zumelda/bq-wuq-pc-check-form');
  const icon = $('svg.github-badge-icon', badge);
  assert.deepEqual(
    ['viewBox', 'width', 'height', 'aria-hidden'].map((a) => icon.getAttribute(a)),
    ['0 0 16 16', '18', '18', 'true']
  );
  assert.deepEqual($$('path', icon).map((p) => p.getAttribute('fill')), ['currentColor']);
  assert.equal($('span.github-badge-text', badge).textContent, 'zumelda/bq-wuq-pc-check-form');

  assert.equal(picker.tagName, 'SELECT');
  assert.equal(picker.getAttribute('aria-label'), 'Idioma');
  assert.deepEqual(
    [...picker.options].map((o) => [o.value, o.lang, o.textContent]),
    [
      ['es', 'es', 'Español'],
      ['ca', 'ca', 'Català'],
      ['eu', 'eu', 'Euskara'],
      ['gl', 'gl', 'Galego'],
      ['en', 'en', 'English'],
    ]
  );
  assert.equal(picker.value, 'es');

  assert.equal(content.className, 'header-content');
  const title = $('h1.title', content);
  const logo = $('img.logo-icon', title);
  assert.equal(logo.getAttribute('src'), 'brumeko-logo.png');
  assert.equal(logo.alt, 'BRUMEKO Logo');
  assert.equal(title.firstElementChild, logo);
  assert.equal(title.textContent.trim(), 'BRUMEKO');
  assert.equal($('h2.subtitle', content).textContent, 'Verificación de Estado de Equipos');
  assert.equal(
    $('p.instructions', content).textContent,
    'Por favor, indica el estado de cada componente del equipo de trabajo:'
  );
});

test('form: no action or method, constraint validation left on, a section per component then buttons', () => {
  const form = $('main.main-content > form#equipmentForm');
  assert.equal(form.className, 'equipment-form');
  assert.equal(form.hasAttribute('action') || form.hasAttribute('method'), false);
  assert.equal(form.noValidate, false);
  assert.deepEqual(
    [...form.children].map((e) => e.className),
    [...SECTIONS.map(() => 'component-section'), 'action-buttons']
  );
});

for (const [index, section] of SECTIONS.entries()) {
  test(`section ${index + 1}: ${section.key}`, () => {
    const element = $$('.component-section')[index];
    const header = $('.component-header', element);
    assert.equal($('h3.component-title', header).textContent, section.title);
    const badge = header.lastElementChild;
    assert.deepEqual([badge.tagName, badge.className, badge.textContent], ['SPAN', ...section.badge]);

    const choices = $$('.radio-group > label', element);
    assert.deepEqual(
      choices.map((label) => {
        const input = $('input', label);
        return [
          label.className,
          input.type,
          input.name,
          input.value,
          $('span.radio-custom', label).textContent,
          $('span.radio-text', label).textContent,
        ];
      }),
      [
        ['radio-option correct', 'radio', section.key, 'correcto', '', '\u{2705} Funcionamiento Correcto'],
        ['radio-option defective', 'radio', section.key, 'defectuoso', '', '\u{274C} Presenta Defectos'],
      ]
    );

    const field = $('.description-field', element);
    assert.equal(field.id, `${section.key}-desc`);
    assert.equal(field.getAttribute('style'), null);
    assert.equal($('label.description-label', field).textContent, '\u{1F4DD} Describe detalladamente el problema encontrado:');
    assert.equal($('label.description-label', field).htmlFor, '');
    const areas = $$('textarea', field);
    assert.equal(areas.length, 1);
    assert.equal(areas[0].className, 'description-textarea');
    assert.equal(areas[0].rows, 4);
    assert.equal(areas[0].maxLength, 10000);
    assert.equal(areas[0].placeholder, section.placeholder);
    assert.equal(areas[0].hasAttribute('name') || areas[0].hasAttribute('id'), false);
  });
}

// The text that assistive technology reads of an element: without what is
// hidden from it.
const readText = (element) => {
  const copy = element.cloneNode(true);
  copy.querySelectorAll('[aria-hidden="true"]').forEach((hidden) => hidden.remove());
  return copy.textContent.trim();
};

// The accessible name that aria-labelledby gives: the referenced texts in order.
const labelledBy = (element) =>
  element
    .getAttribute('aria-labelledby')
    .split(' ')
    .map((id) => readText(page.document.getElementById(id)))
    .join(' ');

// Every emoji the page shows is hidden from assistive technology, so that no
// screen reader reads its name; the visible texts keep them.
test('emoji: each one alone in an element hidden from assistive technology', () => {
  const emoji = /\p{Extended_Pictographic}/u;
  const shown = $$('body *').filter((e) => [...e.childNodes].some((n) => n.nodeType === 3 && emoji.test(n.textContent)));
  // Per section its title, two choices and its label; then the two buttons.
  assert.equal(shown.length, TABLE.length * 4 + 2);
  for (const element of shown) {
    assert.equal(element.getAttribute('aria-hidden'), 'true', element.outerHTML);
    assert.equal(element.children.length, 0);
    assert.match(element.textContent, /^\p{Extended_Pictographic}\u{FE0F}?$/u);
  }
});

test('buttons: named by their words, as the texts are written (not in the capitals drawn)', () => {
  assert.deepEqual(
    $$('.action-buttons > button').map((b) => [b.getAttribute('aria-label'), readText(b)]),
    [
      ['Limpiar formulario', 'Limpiar Formulario'],
      ['Enviar verificación', 'Enviar Verificación'],
    ]
  );
});

test('header: takes the focus at load, named by the heading and described by the instruction', () => {
  const header = $('header.header');
  assert.equal(header.getAttribute('tabindex'), '-1');
  assert.equal(labelledBy(header), 'Verificación de Estado de Equipos');
  assert.equal(
    readText(page.document.getElementById(header.getAttribute('aria-describedby'))),
    'Por favor, indica el estado de cada componente del equipo de trabajo:'
  );
  assert.equal(page.document.activeElement, header);
});

for (const section of SECTIONS) {
  test(`${section.key}: its choices are a group named by its title and whether it is required, its text area by its label`, () => {
    const element = $$('.component-section').find((e) => $(`input[name=${section.key}]`, e));
    const group = $('.radio-group', element);
    assert.equal(group.getAttribute('role'), 'radiogroup');
    const title = readText($('.component-title', element));
    assert.equal(group.getAttribute('aria-label'), `${title}, ${section.badge[1].toLowerCase()}`);
    const mandatory = section.badge[1] === 'Obligatorio';
    assert.equal(group.getAttribute('aria-required'), mandatory ? 'true' : null);
    assert.deepEqual(
      $$('.radio-text', group).map(readText),
      ['Funcionamiento Correcto', 'Presenta Defectos']
    );

    const area = $('textarea', element);
    // Named by the words of its visible label.
    assert.equal(area.getAttribute('aria-label'), readText($('label.description-label', element)));
    assert.equal(area.getAttribute('aria-label'), 'Describe detalladamente el problema encontrado:');
    // Exposed only while shown; the attribute `required` would let WebKit stop
    // the submit with its own bubble.
    assert.equal(area.getAttribute('aria-required'), 'true');
    assert.equal(area.required, false);
  });
}

test('notifications: an alert region and a polite status region in the main landmark from the start', () => {
  const regions = $$('main.main-content > [role]');
  assert.deepEqual(
    regions.map((r) => [r.id, r.getAttribute('role'), r.children.length]),
    [
      ['notificationAlerts', 'alert', 0],
      ['notificationStatus', 'status', 0],
    ]
  );
});

test('no radio carries required: the page lists what is missing itself', () => {
  assert.deepEqual($$('input[type=radio][required]'), []);
  assert.equal($$('input[type=radio]').length, 2 * TABLE.length);
  assert.deepEqual(
    [...new Set($$('input[type=radio]').map((r) => r.name))],
    COMPONENTS
  );
});

test('buttons: clear first, then submit', () => {
  assert.deepEqual(
    $$('.action-buttons > button').map((b) => [b.id, b.type, b.className, b.textContent]),
    [
      ['clearBtn', 'button', 'btn btn-secondary', '\u{1F5D1}\u{FE0F} Limpiar Formulario'],
      ['submitBtn', 'submit', 'btn btn-primary', '\u{1F4E4} Enviar Verificación'],
    ]
  );
});

test('the page directory holds exactly the four embedded assets', () => {
  assert.deepEqual(fs.readdirSync(PAGE_DIR).sort(), [
    'brumeko-logo.png',
    'index.html',
    'script.js',
    'styles.css',
  ]);
});

test('the logo is a 184 × 143 PNG with 8-bit RGBA colour', () => {
  const png = fs.readFileSync(path.join(PAGE_DIR, 'brumeko-logo.png'));
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.equal(png.toString('latin1', 12, 16), 'IHDR');
  assert.deepEqual(
    [png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]],
    [184, 143, 8, 6] // width, height, bit depth, colour type RGBA
  );
});
