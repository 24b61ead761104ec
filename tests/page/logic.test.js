'use strict';
// The page's logic over plain values, without a page: validation, the saved
// answers brought back after a reload, and the text of a failed hand-over.

const test = require('node:test');
const assert = require('node:assert/strict');
const {
  logic, formOf, TABLE, COMPONENTS, MANDATORY, row, SELECT_SCREEN, SELECT_KEYBOARD, describeLine,
} = require('./support/forms');

// The table is the one list of the components: everything else is built
// from it, so these are the rules a new row must keep.
test.describe('the table of components', () => {
  test('keys are unique lower-case words, fit for names, ids and report keys', () => {
    assert.equal(new Set(COMPONENTS).size, TABLE.length);
    for (const key of COMPONENTS) assert.match(key, /^[a-z]+$/);
  });

  test('each row has its icon (one emoji), its title and its texts', () => {
    for (const r of TABLE) {
      assert.match(r.icon, /^\p{Extended_Pictographic}\u{FE0F}?$/u, r.key);
      for (const text of [r.title, r.describeLine, r.placeholder]) {
        assert.equal(typeof text, 'string', r.key);
        assert.notEqual(text.trim(), '', r.key);
      }
      assert.equal(typeof r.required, 'boolean', r.key);
    }
  });

  test('only a required component has the line of its missing choice', () => {
    for (const r of TABLE) assert.equal(typeof r.choiceLine === 'string' && r.choiceLine !== '', r.required, r.key);
    assert.ok(MANDATORY.length > 0);
    assert.deepEqual(logic.componentKeys, COMPONENTS);
  });

  test('the texts of the screen and the keyboard are those the user reads', () => {
    assert.deepEqual(MANDATORY.slice(0, 2), ['pantalla', 'teclado']);
    assert.equal(row('pantalla').choiceLine, SELECT_SCREEN);
    assert.equal(row('teclado').choiceLine, SELECT_KEYBOARD);
    assert.equal(
      describeLine('otros'),
      '• Describe el problema de la sección "Otros" (obligatorio cuando hay defectos)'
    );
  });
});

test.describe('validation', () => {
  // `missing` is what the page marks for assistive technology, in line order.
  const cases = [
    {
      name: 'nothing answered',
      answers: {},
      lines: MANDATORY.map((c) => row(c).choiceLine),
      missing: MANDATORY.map((c) => [c, 'choice']),
    },
    {
      name: 'keyboard defective with only blanks',
      answers: { teclado: ['defectuoso', '  \n\t \n'] },
      lines: [SELECT_SCREEN, describeLine('teclado')],
      missing: [['pantalla', 'choice'], ['teclado', 'description']],
    },
    {
      name: 'optional ones answered, mandatory ones not',
      answers: { raton: 'correcto', bateria: 'correcto', otros: ['defectuoso', 'Ruido'] },
      lines: [SELECT_SCREEN, SELECT_KEYBOARD],
      missing: [['pantalla', 'choice'], ['teclado', 'choice']],
    },
    {
      name: 'every component defective without text',
      answers: Object.fromEntries(COMPONENTS.map((c) => [c, 'defectuoso'])),
      lines: COMPONENTS.map(describeLine),
      missing: COMPONENTS.map((c) => [c, 'description']),
    },
    ...COMPONENTS.map((c) => ({
      name: `${c} defective without text`,
      answers: { pantalla: 'correcto', teclado: 'correcto', [c]: 'defectuoso' },
      lines: [describeLine(c)],
      missing: [[c, 'description']],
    })),
    {
      name: 'unanswered mandatory ones first, then the descriptions in component order',
      answers: { otros: 'defectuoso', raton: 'defectuoso', teclado: 'correcto' },
      lines: [SELECT_SCREEN, describeLine('raton'), describeLine('otros')],
      missing: [['pantalla', 'choice'], ['raton', 'description'], ['otros', 'description']],
    },
    {
      name: 'complete with descriptions',
      answers: { pantalla: ['defectuoso', 'x'], teclado: 'correcto', otros: ['defectuoso', ' y '] },
      lines: [],
      missing: [],
    },
    {
      name: 'a working component with leftover text',
      answers: { pantalla: 'correcto', teclado: ['correcto', '   '] },
      lines: [],
      missing: [],
    },
    { name: 'mandatory ones only', answers: { pantalla: 'correcto', teclado: 'correcto' }, lines: [], missing: [] },
  ];

  for (const { name, answers, lines, missing } of cases) {
    test(name, () => {
      const form = formOf(answers);
      const before = structuredClone(form);
      assert.deepEqual(logic.validateForm(form), lines);
      assert.deepEqual(
        logic.missingAnswers(form).map(({ component, answer }) => [component, answer]),
        missing
      );
      assert.deepEqual(form, before, 'validation leaves the form as it was');
    });
  }
});

test.describe('saved answers', () => {
  const saved = (value) => JSON.stringify(value);
  const cases = [
    { name: 'nothing saved', text: null, form: null },
    { name: 'not JSON', text: '{"choices":', form: null },
    { name: 'JSON that is not an object', text: '"pantalla"', form: null },
    { name: 'no choices', text: saved({ texts: { pantalla: 'x' } }), form: null },
    { name: 'only unknown choices', text: saved({ choices: { pantalla: 'roto', teclado: true } }), form: null },
    { name: 'all unanswered, as after a clear', text: saved(formOf()), form: null },
    {
      name: 'the answers as the page saves them',
      text: saved(formOf({ pantalla: ['defectuoso', '  Parpadea\n'], teclado: 'correcto' })),
      form: formOf({ pantalla: ['defectuoso', '  Parpadea\n'], teclado: 'correcto' }),
    },
    {
      name: 'unknown choices dropped, the known ones kept',
      text: saved({ choices: { pantalla: 'roto', raton: 'correcto' } }),
      form: formOf({ raton: 'correcto' }),
    },
    {
      name: 'text kept only for a defective component, and only a string',
      text: saved({
        choices: { pantalla: 'correcto', teclado: 'defectuoso', otros: 'defectuoso' },
        texts: { pantalla: 'suelto', teclado: 'Falta la Ñ', otros: 42 },
      }),
      form: formOf({ pantalla: 'correcto', teclado: ['defectuoso', 'Falta la Ñ'], otros: 'defectuoso' }),
    },
    {
      name: 'texts missing or not an object',
      text: saved({ choices: { bateria: 'defectuoso' }, texts: null }),
      form: formOf({ bateria: 'defectuoso' }),
    },
  ];
  for (const { name, text, form } of cases) {
    test(name, () => {
      assert.deepEqual(logic.parseSavedForm(text), form);
    });
  }
});

test.describe('the text of a failed hand-over', () => {
  const cyclic = {};
  cyclic.self = cyclic;
  const cases = [
    ['a plain string, as the bridge rejects', 'command submit_form not found', 'command submit_form not found'],
    ['an error, by its message', new TypeError('invoke falló'), 'invoke falló'],
    ['an object with a message', { message: 'sin conexión', code: 7 }, 'sin conexión'],
    ['another object, as JSON', { code: 7 }, '{"code":7}'],
    ['an object that JSON cannot hold', cyclic, '[object Object]'],
    ['a number', 404, '404'],
    ['nothing', undefined, 'undefined'],
  ];
  for (const [name, error, text] of cases) {
    test(name, () => {
      assert.equal(logic.failureText(error), text);
    });
  }
});
