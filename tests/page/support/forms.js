'use strict';
// The page's logic loaded in Node, as the page's own script, and the form
// values it works on built from answers.

const path = require('node:path');

const PAGE_DIR = path.resolve(__dirname, '..', '..', '..', 'page');
const logic = require(path.join(PAGE_DIR, 'script.js'));

const COMPONENTS = ['pantalla', 'teclado', 'raton', 'bateria', 'otros'];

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

module.exports = { logic, formOf, COMPONENTS, PAGE_DIR };
