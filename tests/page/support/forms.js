'use strict';
// The page's logic loaded in Node, as the page's own script, and the form
// values it works on built from answers.

const path = require('node:path');

const PAGE_DIR = path.resolve(__dirname, '..', '..', '..', 'page');
const logic = require(path.join(PAGE_DIR, 'script.js'));

// The page's own table of components, and their keys in report order.
const TABLE = logic.formComponents;
const COMPONENTS = TABLE.map((row) => row.key);
const row = (component) => TABLE.find((r) => r.key === component);
const MANDATORY = TABLE.filter((r) => r.required).map((r) => r.key);

/**
 * The form value for answers given as { component: value } or
 * { component: [value, text as typed] }; the others unanswered and empty.
 */
function formOf(answers = {}) {
  const form = { choices: {}, texts: {} };
  for (const component of COMPONENTS) {
    const answer = answers[component];
    const [value, text] = Array.isArray(answer) ? answer : [answer];
    form.choices[component] = value || '';
    form.texts[component] = text || '';
  }
  return form;
}

// The error lines the page shows for an incomplete form: the two mandatory
// components' as written, the others' from the table.
const SELECT_SCREEN = '• Selecciona el estado de la pantalla (obligatorio)';
const SELECT_KEYBOARD = '• Selecciona el estado del teclado (obligatorio)';
const describeLine = (c) => row(c).describeLine;

module.exports = {
  logic, formOf, TABLE, COMPONENTS, MANDATORY, row, PAGE_DIR, SELECT_SCREEN, SELECT_KEYBOARD, describeLine,
};
