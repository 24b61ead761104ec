'use strict';
// The report document the page hands to submit_form, taken from the bridge
// call that a real submit makes.

const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, COMPONENTS } = require('./support/page');
const { recordingBridge, fillForm } = require('./support/bridge');

async function submitAndCapture(answers, options = {}) {
  const bridge = recordingBridge();
  const page = await openPage({ host: bridge.host, ...options });
  try {
    fillForm(page, answers);
    page.submit();
    await page.settle();
    assert.deepEqual(page.notifications().map((n) => n.title), [], 'the form should be valid');
    assert.equal(bridge.calls.length, 1);
    const [call] = bridge.calls;
    assert.equal(call.command, 'submit_form');
    assert.deepEqual(Object.keys(call.args), ['data']);
    return call.args.data;
  } finally {
    page.close();
  }
}

function assertInvariants(report) {
  assert.deepEqual(Object.keys(report), ['timestamp', 'verificacion_equipos', 'resumen']);
  assert.deepEqual(Object.keys(report.verificacion_equipos), COMPONENTS);
  assert.match(report.timestamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  for (const component of COMPONENTS) {
    const record = report.verificacion_equipos[component];
    assert.deepEqual(Object.keys(record), ['estado', 'problema', 'obligatorio'], component);
    assert.equal(record.obligatorio, component === 'pantalla' || component === 'teclado');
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
  assert.equal(r.total_componentes, 5);
  assert.equal(r.componentes_obligatorios, 2);
  assert.equal(r.componentes_opcionales, 3);
  assert.equal(r.componentes_correctos + r.componentes_defectuosos, r.componentes_verificados);
  assert.equal(r.equipo_operativo, !r.requiere_atencion);
  const estados = Object.values(report.verificacion_equipos).map((c) => c.estado);
  assert.equal(r.componentes_verificados, estados.filter((e) => e !== 'no_verificado').length);
  assert.equal(r.componentes_defectuosos, estados.filter((e) => e === 'defectuoso').length);
}

test('the worked example gives the documented report, key by key', async () => {
  const report = await submitAndCapture({
    pantalla: 'correcto',
    teclado: ['defectuoso', '  La tecla Enter no responde\n'],
    bateria: 'correcto',
  });
  assertInvariants(report);
  // JSON text compares values and key order at once.
  assert.equal(
    JSON.stringify(report),
    JSON.stringify({
      timestamp: '2025-03-14T09:26:53.589Z',
      verificacion_equipos: {
        pantalla: { estado: 'correcto', problema: null, obligatorio: true },
        teclado: { estado: 'defectuoso', problema: 'La tecla Enter no responde', obligatorio: true },
        raton: { estado: 'no_verificado', problema: null, obligatorio: false },
        bateria: { estado: 'correcto', problema: null, obligatorio: false },
        otros: { estado: 'no_verificado', problema: null, obligatorio: false },
      },
      resumen: {
        total_componentes: 5,
        componentes_obligatorios: 2,
        componentes_opcionales: 3,
        componentes_verificados: 3,
        componentes_correctos: 2,
        componentes_defectuosos: 1,
        equipo_operativo: false,
        requiere_atencion: true,
      },
    })
  );
});

test('the timestamp is the submit moment in UTC with milliseconds', async () => {
  const now = Date.UTC(2031, 0, 2, 3, 4, 5, 6);
  const report = await submitAndCapture({ pantalla: 'correcto', teclado: 'correcto' }, { now });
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
    name: 'all five defective',
    answers: Object.fromEntries(COMPONENTS.map((c) => [c, ['defectuoso', `fallo de ${c}`]])),
    summary: [5, 0, 5, false],
  },
  {
    name: 'all five working',
    answers: Object.fromEntries(COMPONENTS.map((c) => [c, 'correcto'])),
    summary: [5, 5, 0, true],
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
];

for (const { name, answers, summary } of formStates) {
  test(`report for ${name}`, async () => {
    const report = await submitAndCapture(answers);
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

test('a description keeps its inner line breaks and any character, trimmed at the ends', async () => {
  const text = '\n\t Línea uno\n  «dos» 🖥️ "tres" \\ cuatro\n\n';
  const report = await submitAndCapture({
    pantalla: ['defectuoso', text],
    teclado: 'correcto',
  });
  assert.equal(report.verificacion_equipos.pantalla.problema, text.trim());
  assert.match(report.verificacion_equipos.pantalla.problema, /uno\n {2}«dos»/);
});

test('a description given up by switching back to correcto leaves nothing in the report', async () => {
  const bridge = recordingBridge();
  const page = await openPage({ host: bridge.host });
  try {
    fillForm(page, { pantalla: ['defectuoso', 'Texto que se descarta'], teclado: 'correcto' });
    page.choose('pantalla', 'correcto');
    page.submit();
    await page.settle();
    const report = bridge.calls[0].args.data;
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

test('generateJsonReport returns a new object on each call', async () => {
  const page = await openPage();
  try {
    fillForm(page, { pantalla: 'correcto', teclado: 'correcto' });
    const first = page.window.generateJsonReport();
    const second = page.window.generateJsonReport();
    assert.notEqual(first, second);
    assert.notEqual(first.verificacion_equipos, second.verificacion_equipos);
    assert.equal(JSON.stringify(first), JSON.stringify(second));
  } finally {
    page.close();
  }
});
