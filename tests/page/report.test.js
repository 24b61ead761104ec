'use strict';
// The report document: built from a form value and the moment of the submit,
// and handed to submit_form by a real submit of the page.

const test = require('node:test');
const assert = require('node:assert/strict');
const { logic, formOf, TABLE, COMPONENTS, MANDATORY, row } = require('./support/forms');
const { openPage, DEFAULT_NOW } = require('./support/page');
const { recordingBridge, fillForm } = require('./support/bridge');

const { generateJsonReport } = logic;
const NOW = new Date(DEFAULT_NOW);

function assertInvariants(report) {
  assert.deepEqual(Object.keys(report), ['timestamp', 'verificacion_equipos', 'resumen']);
  assert.deepEqual(Object.keys(report.verificacion_equipos), COMPONENTS);
  assert.match(report.timestamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  for (const component of COMPONENTS) {
    const record = report.verificacion_equipos[component];
    assert.deepEqual(Object.keys(record), ['estado', 'problema', 'obligatorio'], component);
    assert.equal(record.obligatorio, row(component).required);
    assert.ok(['correcto', 'defectuoso', 'no_verificado'].includes(record.estado), component);
    if (record.obligatorio) assert.notEqual(record.estado, 'no_verificado', component);
    if (record.estado === 'defectuoso') {
      assert.equal(typeof record.problema, 'string', component);
      assert.notEqual(record.problema, '', component);
      assert.equal(record.problema, record.problema.trim(), component);
    } else {
      assert.equal(record.problema, null, component);
    }
  }
  const r = report.resumen;
  assert.deepEqual(Object.keys(r), [
    'total_componentes',
    'componentes_obligatorios',
    'componentes_opcionales',
    'componentes_verificados',
    'componentes_correctos',
    'componentes_defectuosos',
    'equipo_operativo',
    'requiere_atencion',
  ]);
  // The totals count the table's rows.
  assert.equal(r.total_componentes, TABLE.length);
  assert.equal(r.componentes_obligatorios, MANDATORY.length);
  assert.equal(r.componentes_opcionales + r.componentes_obligatorios, r.total_componentes);
  assert.equal(r.componentes_correctos + r.componentes_defectuosos, r.componentes_verificados);
  assert.equal(r.equipo_operativo, !r.requiere_atencion);
  const estados = Object.values(report.verificacion_equipos).map((c) => c.estado);
  assert.equal(r.componentes_verificados, estados.filter((e) => e !== 'no_verificado').length);
  assert.equal(r.componentes_defectuosos, estados.filter((e) => e === 'defectuoso').length);
}

const WORKED_EXAMPLE = {
  pantalla: 'correcto',
  teclado: ['defectuoso', '  La tecla Enter no responde\n'],
  bateria: 'correcto',
};

// The documented report of the worked example: the components it leaves out
// are not verified, and the totals count the table.
const WORKED_EXAMPLE_STATES = {
  pantalla: ['correcto', null],
  teclado: ['defectuoso', 'La tecla Enter no responde'],
  bateria: ['correcto', null],
};
const WORKED_EXAMPLE_REPORT = JSON.stringify({
  timestamp: '2025-03-14T09:26:53.589Z',
  verificacion_equipos: Object.fromEntries(
    TABLE.map(({ key, required }) => {
      const [estado, problema] = WORKED_EXAMPLE_STATES[key] || ['no_verificado', null];
      return [key, { estado, problema, obligatorio: required }];
    })
  ),
  resumen: {
    total_componentes: TABLE.length,
    componentes_obligatorios: MANDATORY.length,
    componentes_opcionales: TABLE.length - MANDATORY.length,
    componentes_verificados: 3,
    componentes_correctos: 2,
    componentes_defectuosos: 1,
    equipo_operativo: false,
    requiere_atencion: true,
  },
});

test('the worked example gives the documented report, key by key', () => {
  const report = generateJsonReport(formOf(WORKED_EXAMPLE), NOW);
  assertInvariants(report);
  // JSON text compares values and key order at once.
  assert.equal(JSON.stringify(report), WORKED_EXAMPLE_REPORT);
});

test('the timestamp is the given moment in UTC with milliseconds', () => {
  const now = new Date(Date.UTC(2031, 0, 2, 3, 4, 5, 6));
  const report = generateJsonReport(formOf({ pantalla: 'correcto', teclado: 'correcto' }), now);
  assert.equal(report.timestamp, '2031-01-02T03:04:05.006Z');
  assert.equal(report.timestamp.length, 24);
});

const formStates = [
  {
    name: 'only the mandatory components, both working',
    answers: { pantalla: 'correcto', teclado: 'correcto' },
    summary: [2, 2, 0, true],
  },
  {
    name: 'every component defective',
    answers: Object.fromEntries(COMPONENTS.map((c) => [c, ['defectuoso', `fallo de ${c}`]])),
    summary: [COMPONENTS.length, 0, COMPONENTS.length, false],
  },
  {
    name: 'every component working',
    answers: Object.fromEntries(COMPONENTS.map((c) => [c, 'correcto'])),
    summary: [COMPONENTS.length, COMPONENTS.length, 0, true],
  },
  {
    name: 'a defective optional component only',
    answers: { pantalla: 'correcto', teclado: 'correcto', otros: ['defectuoso', 'Ventilador ruidoso'] },
    summary: [3, 2, 1, false],
  },
  {
    name: 'screen defective, an optional one working',
    answers: { pantalla: ['defectuoso', 'Parpadea'], teclado: 'correcto', raton: 'correcto' },
    summary: [3, 2, 1, false],
  },
  {
    name: 'the worked example',
    answers: WORKED_EXAMPLE,
    summary: [3, 2, 1, false],
  },
];

for (const { name, answers, summary } of formStates) {
  test(`report for ${name}`, () => {
    const report = generateJsonReport(formOf(answers), NOW);
    assertInvariants(report);
    const [verificados, correctos, defectuosos, operativo] = summary;
    const r = report.resumen;
    assert.deepEqual(
      [r.componentes_verificados, r.componentes_correctos, r.componentes_defectuosos, r.equipo_operativo],
      [verificados, correctos, defectuosos, operativo]
    );
    for (const component of COMPONENTS) {
      const answer = answers[component];
      const [value, text] = Array.isArray(answer) ? answer : [answer];
      const record = report.verificacion_equipos[component];
      assert.equal(record.estado, value ?? 'no_verificado', component);
      assert.equal(record.problema, value === 'defectuoso' ? text.trim() : null, component);
    }
  });
}

test('a description keeps its inner line breaks and any character, trimmed at the ends', () => {
  const text = '\n\t Línea uno\n  «dos» 🖥️ "tres" \\ cuatro\n\n';
  const report = generateJsonReport(formOf({ pantalla: ['defectuoso', text], teclado: 'correcto' }), NOW);
  assert.equal(report.verificacion_equipos.pantalla.problema, text.trim());
  assert.match(report.verificacion_equipos.pantalla.problema, /uno\n {2}«dos»/);
});

test('the text of a working component never reaches the report', () => {
  const form = formOf({ pantalla: ['correcto', 'Texto que se descarta'], teclado: 'correcto' });
  const report = generateJsonReport(form, NOW);
  assert.equal(report.verificacion_equipos.pantalla.problema, null);
  assert.ok(!JSON.stringify(report).includes('descarta'));
});

test('each call returns a new object and leaves the form as it was', () => {
  const form = formOf(WORKED_EXAMPLE);
  const before = structuredClone(form);
  const first = generateJsonReport(form, NOW);
  const second = generateJsonReport(form, NOW);
  assert.notEqual(first, second);
  assert.notEqual(first.verificacion_equipos, second.verificacion_equipos);
  assert.equal(JSON.stringify(first), JSON.stringify(second));
  assert.deepEqual(form, before);
});

// The page: what a person fills in is what the report is built from, at the
// moment of the submit, and it goes to submit_form as the only argument.
async function submitAndCapture(page, bridge) {
  page.submit();
  await page.settle();
  assert.deepEqual(page.notifications().map((n) => n.title), [], 'the form should be valid');
  assert.equal(bridge.calls.length, 1);
  const [call] = bridge.calls;
  assert.equal(call.command, 'submit_form');
  assert.deepEqual(Object.keys(call.args), ['data']);
  return call.args.data;
}

test('a submit of the filled page hands over the report of what was filled, at that moment', async () => {
  const bridge = recordingBridge();
  const page = await openPage({ host: bridge.host });
  try {
    fillForm(page, WORKED_EXAMPLE);
    const report = await submitAndCapture(page, bridge);
    assert.equal(JSON.stringify(report), WORKED_EXAMPLE_REPORT);
  } finally {
    page.close();
  }
});

test('a description given up by switching back to correcto leaves nothing in the report', async () => {
  const bridge = recordingBridge();
  const page = await openPage({ host: bridge.host, now: Date.UTC(2031, 0, 2, 3, 4, 5, 6) });
  try {
    fillForm(page, { pantalla: ['defectuoso', 'Texto que se descarta'], teclado: 'correcto' });
    page.choose('pantalla', 'correcto');
    page.clock.tick(1234);
    const report = await submitAndCapture(page, bridge);
    assert.equal(report.timestamp, '2031-01-02T03:04:06.240Z');
    assert.deepEqual(report.verificacion_equipos.pantalla, {
      estado: 'correcto',
      problema: null,
      obligatorio: true,
    });
    assert.ok(!JSON.stringify(report).includes('descarta'));
  } finally {
    page.close();
  }
});
