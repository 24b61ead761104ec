'use strict';
// The form's behaviour: start-up, choices and description fields, clearing,
// validation, notifications and the hand-over, driven through the real page.

const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, sessionStore, COMPONENTS } = require('./support/page');
const { contrastRatio } = require('./support/contrast');
const { recordingBridge, fillForm } = require('./support/bridge');
const {
  formOf, SELECT_SCREEN, SELECT_KEYBOARD, describeLine,
} = require('./support/forms');

// Runs body with an open page and closes it (which also fails on page errors).
async function withPage(options, body) {
  const page = await openPage(options);
  try {
    await body(page);
  } finally {
    page.close();
  }
}

test.describe('start-up', () => {
  test('writes its console lines in order and wires the page once parsed', () =>
    withPage({}, (page) => {
      assert.deepEqual(page.lines(), [
        '🎯 Script cargado correctamente',
        '🚀 Iniciando aplicación BRUMEKO...',
        '✅ Aplicación inicializada correctamente',
      ]);
      // Every style comes from the style sheet: the page's policy admits no other.
      assert.equal(page.document.querySelectorAll('style, [style]').length, 0);
    }));

  test('starts with every field hidden, nothing chosen and nothing written', () =>
    withPage({}, (page) => {
      for (const c of COMPONENTS) {
        const field = page.document.getElementById(`${c}-desc`);
        assert.equal(page.window.getComputedStyle(field).display, 'none', c);
        assert.equal(page.textarea(c).value, '', c);
      }
      assert.equal(page.document.querySelectorAll('input[type=radio]:checked').length, 0);
      assert.deepEqual(page.form(), formOf());
    }));

  test('hands the report to invoke of __HOST__, called on __HOST__ itself', () => {
    const bridge = recordingBridge();
    return withPage({ host: bridge.host }, async (page) => {
      fillForm(page, { pantalla: 'correcto', teclado: 'correcto' });
      page.submit();
      await page.settle();
      assert.deepEqual(bridge.calls.map((c) => [c.command, Object.keys(c.args)]), [['submit_form', ['data']]]);
      assert.equal(bridge.calls[0].self, bridge.host);
    });
  });

  test('looks __HOST__ up at each submit, so whatever is there then gets the report', () => {
    const first = recordingBridge(() => Promise.reject('primero'));
    const second = recordingBridge(() => Promise.reject('segundo'));
    return withPage({ host: first.host }, async (page) => {
      fillForm(page, { pantalla: 'correcto', teclado: 'correcto' });
      page.submit();
      await page.settle();
      page.window.__HOST__ = second.host;
      page.submit();
      await page.settle();
      delete page.window.__HOST__;
      page.submit();
      await page.settle();
      assert.deepEqual([first.calls.length, second.calls.length], [1, 1]);
      assert.deepEqual(page.notifications().map((n) => [n.title, n.message]), [
        ['❌ Error', 'Error al procesar envío:\nprimero'],
        ['❌ Error', 'Error al procesar envío:\nsegundo'],
        ['⚠️ Modo Navegador', 'Se ha generado el JSON en la consola (F12). En producción la app se cerraría.'],
      ]);
    });
  });

  test('falls back to the browser mode when looking up the bridge throws', () =>
    withPage(
      {
        setup(window) {
          Object.defineProperty(window, '__HOST__', {
            get() {
              throw new Error('bridge broken');
            },
          });
        },
      },
      async (page) => {
        const logs = page.lines('log');
        assert.equal(logs.length, 4);
        assert.match(logs[0], /no están disponibles/);
        fillForm(page, { pantalla: 'correcto', teclado: 'correcto' });
        page.submit();
        await page.settle();
        assert.deepEqual(page.notifications().map((n) => n.title), ['⚠️ Modo Navegador']);
      }
    ));
});

test.describe('choices and description fields', () => {
  test('"defectuoso" shows the field and leaves the focus on the choice', () =>
    withPage({}, (page) => {
      const radio = page.document.querySelector('input[name=teclado][value=defectuoso]');
      radio.focus();
      page.choose('teclado', 'defectuoso');
      assert.equal(page.document.getElementById('teclado-desc').style.display, 'block');
      assert.deepEqual(page.form(), formOf({ teclado: 'defectuoso' }));
      assert.ok(page.lines('log').includes('📝 teclado: defectuoso'));
      page.clock.tick(1000);
      assert.equal(page.document.activeElement, radio);
    }));

  // The choice comes before the focus, so that a screen reader reads the
  // radio with its new state; the arrows go round the group.
  const arrows = [
    ['ArrowRight', 'correcto', 'defectuoso'],
    ['ArrowDown', 'defectuoso', 'correcto'],
    ['ArrowLeft', 'correcto', 'defectuoso'],
    ['ArrowUp', 'defectuoso', 'correcto'],
  ];
  for (const [key, from, to] of arrows) {
    test(`${key} from "${from}" chooses "${to}" before focusing it`, () =>
      withPage({}, (page) => {
        const radio = (value) => page.document.querySelector(`input[name=pantalla][value=${value}]`);
        radio(from).focus();
        const seen = [];
        radio(to).addEventListener('focus', () => seen.push(['focus', radio(to).checked]));
        radio(to).addEventListener('change', () => seen.push(['change', page.document.activeElement === radio(to)]));
        const event = new page.window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
        radio(from).dispatchEvent(event);
        assert.equal(event.defaultPrevented, true);
        assert.deepEqual(seen, [['change', false], ['focus', true]]);
        assert.equal(page.document.activeElement, radio(to));
        assert.deepEqual(page.form().choices.pantalla, to);
      }));
  }

  test('"correcto" hides the field and throws its text away', () =>
    withPage({}, (page) => {
      fillForm(page, { raton: ['defectuoso', 'La rueda no gira'] });
      assert.equal(page.form().texts.raton, 'La rueda no gira');
      page.choose('raton', 'correcto');
      assert.equal(page.document.getElementById('raton-desc').style.display, 'none');
      assert.equal(page.textarea('raton').value, '');
      assert.deepEqual(page.form(), formOf({ raton: 'correcto' }));
      page.choose('raton', 'defectuoso');
      assert.equal(page.document.getElementById('raton-desc').style.display, 'block');
      assert.equal(page.textarea('raton').value, '');
    }));

  test('the report trims a description while the text area keeps what was typed', () => {
    const bridge = recordingBridge();
    return withPage({ host: bridge.host }, async (page) => {
      const typed = ' \n Se descarga\n rápido \n\n';
      fillForm(page, { pantalla: 'correcto', teclado: 'correcto', bateria: ['defectuoso', typed] });
      page.submit();
      await page.settle();
      assert.equal(bridge.calls[0].args.data.verificacion_equipos.bateria.problema, 'Se descarga\n rápido');
      assert.equal(page.textarea('bateria').value, typed);
    });
  });

  test('after many choices and clears, the text typed last is what is reported and kept', async () => {
    const store = sessionStore();
    const bridge = recordingBridge();
    const answers = { pantalla: 'correcto', teclado: 'correcto', otros: ['defectuoso', 'Puerto USB suelto'] };
    await withPage({ setup: store.install, host: bridge.host }, async (page) => {
      for (let round = 0; round < 3; round += 1) {
        page.choose('otros', 'defectuoso');
        page.type('otros', `Ronda ${round}`);
        page.choose('otros', 'correcto');
        page.choose('otros', 'defectuoso');
        page.document.getElementById('clearBtn').click();
      }
      fillForm(page, answers);
      page.submit();
      await page.settle();
      assert.equal(bridge.calls.length, 1);
      assert.equal(bridge.calls[0].args.data.verificacion_equipos.otros.problema, 'Puerto USB suelto');
    });
    await withPage({ setup: store.install }, (page) => {
      assert.deepEqual(page.form(), formOf(answers));
    });
  });

  test('a missing description container is reported and the choice still counts', () =>
    withPage({}, (page) => {
      page.document.getElementById('raton-desc').remove();
      fillForm(page, { pantalla: 'correcto', teclado: 'correcto', raton: 'defectuoso' });
      assert.deepEqual(page.lines('error'), ['No se encontró el campo de descripción para raton']);
      page.submit();
      assert.deepEqual(
        page.notifications().map((n) => n.message),
        [`Por favor, completa los siguientes campos:\n\n${describeLine('raton')}`]
      );
    }));
});

test.describe('validation', () => {
  test('an incomplete submit shows the heading, an empty line and one line per error; nothing else changes', () => {
    const bridge = recordingBridge();
    return withPage({ host: bridge.host }, async (page) => {
      fillForm(page, { raton: ['defectuoso', '   '] });
      const before = page.form();
      page.submit();
      await page.settle();
      assert.equal(bridge.calls.length, 0);
      const [note] = page.notifications();
      assert.equal(note.title, '❌ Formulario Incompleto');
      assert.equal(note.className, 'notification notification-error');
      assert.equal(
        note.message,
        ['Por favor, completa los siguientes campos:', '', SELECT_SCREEN, SELECT_KEYBOARD, describeLine('raton')].join(
          '\n'
        )
      );
      assert.deepEqual(page.form(), before);
      assert.equal(page.textarea('raton').value, '   ');
      assert.deepEqual(page.lines('log').slice(-1), ['📤 Enviando formulario...']);
    });
  });

  test('a submit reads the text areas again, so text without an input event still counts', () => {
    const bridge = recordingBridge();
    return withPage({ host: bridge.host }, async (page) => {
      fillForm(page, { pantalla: 'correcto', teclado: 'defectuoso' });
      page.textarea('teclado').value = '  Falta la tecla Ñ \n';
      page.submit();
      await page.settle();
      assert.equal(bridge.calls.length, 1);
      assert.equal(bridge.calls[0].args.data.verificacion_equipos.teclado.problema, 'Falta la tecla Ñ');
    });
  });

  test('the submit event is cancelled, so the page never navigates', () =>
    withPage({}, (page) => {
      const event = new page.window.Event('submit', { cancelable: true });
      page.document.getElementById('equipmentForm').dispatchEvent(event);
      assert.equal(event.defaultPrevented, true);
    }));
});

test.describe('clearing', () => {
  test('resets choices, fields and text, then confirms', () =>
    withPage({}, (page) => {
      fillForm(page, {
        pantalla: ['defectuoso', 'Líneas'],
        teclado: 'correcto',
        bateria: ['defectuoso', 'No carga'],
      });
      page.document.getElementById('clearBtn').click();
      assert.equal(page.document.querySelectorAll('input[type=radio]:checked').length, 0);
      for (const c of COMPONENTS) {
        assert.equal(page.document.getElementById(`${c}-desc`).style.display, 'none', c);
        assert.equal(page.textarea(c).value, '', c);
      }
      assert.deepEqual(page.form(), formOf());
      assert.ok(page.lines('log').includes('🗑️ Limpiando formulario...'));
      assert.deepEqual(
        page.notifications().map((n) => [n.title, n.message, n.className]),
        [['✅ Formulario limpiado', 'Se han borrado todos los datos del formulario.', 'notification notification-success']]
      );
    }));

  test('twice in a row shows two notifications, each gone 5000 ms after it appeared', () =>
    withPage({}, (page) => {
      const clear = page.document.getElementById('clearBtn');
      clear.click();
      page.clock.tick(1000);
      clear.click();
      const [first, second] = page.notifications().map((n) => n.element);
      assert.ok(Number(second.style.zIndex) > Number(first.style.zIndex), 'the newer one is on top');
      page.clock.tick(3999);
      assert.equal(page.notifications().length, 2);
      page.clock.tick(1);
      assert.deepEqual(page.notifications().map((n) => n.element), [second]);
      assert.equal(first.isConnected, false);
      page.clock.tick(1000);
      assert.equal(page.notifications().length, 0);
    }));
});

test.describe('notifications', () => {
  const WHITE = 'rgb(255, 255, 255)';
  const borderOf = (page, type) => {
    page.window.showNotification('Título', 'Mensaje', type);
    const note = page.notifications().find((n) => n.className === `notification notification-${type}`);
    assert.ok(note, `a notification of type ${type}`);
    const content = note.element.querySelector('.notification-content');
    assert.equal(content.style.padding, '20px');
    const [width, style, ...colour] = content.style.borderLeft.split(' ');
    assert.deepEqual([width, style], ['4px', 'solid']);
    return colour.join(' ');
  };

  test('each type has its class and a left border of its own colour, seen on white', () =>
    withPage({}, (page) => {
      const colours = ['success', 'error', 'info'].map((type) => borderOf(page, type));
      assert.equal(new Set(colours).size, colours.length, colours.join(' / '));
      // A border that tells the kind of message apart is a graphical object (3:1).
      for (const colour of colours) assert.ok(contrastRatio(colour, WHITE) >= 3, colour);
      assert.equal(borderOf(page, 'otro'), colours[2], 'an unknown type looks like info');
    }));

  test('the type defaults to info', () =>
    withPage({}, (page) => {
      page.window.showNotification('Título', 'Mensaje');
      assert.equal(page.notifications()[0].className, 'notification notification-info');
    }));

  test('is a fixed box at the top right with a close button that removes it at once', () =>
    withPage({}, (page) => {
      page.window.showNotification('<b>T</b>', 'línea 1\nlínea <i>2</i>', 'info');
      const [note] = page.notifications();
      const s = note.element.style;
      assert.deepEqual(
        [s.position, s.top, s.right, s.zIndex, s.maxWidth, s.borderRadius, s.backgroundColor],
        ['fixed', '20px', '20px', '2000', '400px', '10px', 'white']
      );
      // The close button's text is read on the notification's white (4.5:1).
      assert.match(s.animation, /slideInRight/);
      assert.equal(note.title, '<b>T</b>', 'title is set as text');
      assert.equal(note.message, 'línea 1\nlínea <i>2</i>', 'message is set as text');
      assert.equal(note.element.querySelector('b, i'), null);
      const close = note.element.querySelector('button.notification-close');
      assert.equal(close.textContent, '\u00d7');
      assert.deepEqual(
        [close.style.position, close.style.top, close.style.right, close.style.fontSize],
        ['absolute', '10px', '15px', '20px']
      );
      assert.ok(contrastRatio(close.style.color, WHITE) >= 4.5, close.style.color);
      close.click();
      assert.equal(page.notifications().length, 0);
      page.clock.tick(5000); // its timer finds nothing to remove
      assert.equal(page.notifications().length, 0);
    }));
});

test.describe('notifications for assistive technology', () => {
  const regionOf = (note) => note.element.parentElement;

  test('errors go to the alert region, the others to the polite status region', () =>
    withPage({}, (page) => {
      const alerts = page.document.getElementById('notificationAlerts');
      const status = page.document.getElementById('notificationStatus');
      page.window.showNotification('A', 'a', 'error');
      page.window.showNotification('B', 'b', 'success');
      page.window.showNotification('C', 'c', 'info');
      assert.deepEqual(
        page.notifications().map((n) => [n.title, regionOf(n)]),
        [['A', alerts], ['B', status], ['C', status]]
      );
      for (const note of page.notifications()) {
        assert.equal(note.element.querySelector('.notification-close').getAttribute('aria-label'), 'Cerrar');
      }
    }));

  test('the newest lies on top, also an error shown over an older success', () =>
    withPage({}, (page) => {
      page.window.showNotification('Uno', 'a', 'success');
      page.window.showNotification('Dos', 'b', 'error');
      const [first, second] = ['Uno', 'Dos'].map((t) => page.notifications().find((n) => n.title === t).element);
      assert.equal(first.style.zIndex, '2000');
      assert.ok(Number(second.style.zIndex) > 2000);
      page.clock.tick(5000);
      page.window.showNotification('Tres', 'c', 'info');
      assert.equal(page.notifications()[0].element.style.zIndex, '2000', 'alone again: the usual layer');
    }));

  test('closed by its close button, it gives the focus back to where it was', () =>
    withPage({}, (page) => {
      const submit = page.document.getElementById('submitBtn');
      submit.focus();
      page.window.showNotification('T', 'm', 'error');
      const [note] = page.notifications();
      assert.equal(page.document.activeElement, submit, 'showing it takes no focus');
      note.element.querySelector('.notification-close').focus();
      note.element.querySelector('.notification-close').click();
      assert.equal(note.element.isConnected, false);
      assert.equal(page.document.activeElement, submit);
    }));

  test('its timer leaves it while it holds the focus, and it goes once the focus leaves', () =>
    withPage({}, (page) => {
      const clear = page.document.getElementById('clearBtn');
      page.window.showNotification('T', 'm', 'info');
      const [note] = page.notifications();
      note.element.querySelector('.notification-close').focus();
      page.clock.tick(6000);
      assert.equal(note.element.isConnected, true);
      clear.focus();
      assert.equal(note.element.isConnected, false);
      assert.equal(page.document.activeElement, clear);
    }));

  test('closing it leaves the focus alone when the focus is elsewhere', () =>
    withPage({}, (page) => {
      page.document.getElementById('submitBtn').focus();
      page.window.showNotification('T', 'm', 'success');
      page.textarea('teclado').focus();
      page.notifications()[0].element.querySelector('.notification-close').click();
      assert.equal(page.document.activeElement, page.textarea('teclado'));
    }));

  test("a title's leading emoji is drawn by an element hidden from assistive technology, not held as text", () =>
    withPage({}, (page) => {
      page.window.showNotification('✅ Hecho', 'm', 'success');
      page.window.showNotification('Sin emoji', 'm', 'info');
      const headings = page.notifications().map((n) => n.element.querySelector('h4'));
      assert.deepEqual(
        headings.map((h) => [
          h.textContent,
          [...h.querySelectorAll('[aria-hidden="true"]')].map((e) => [e.dataset.icon, e.textContent]),
        ]),
        [
          [' Hecho', [['✅', '']]],
          ['Sin emoji', []],
        ]
      );
    }));

  test('an incomplete submit: a summary that takes the focus, its lines links to the answers', () =>
    withPage({}, (page) => {
      page.choose('raton', 'defectuoso');
      page.document.getElementById('submitBtn').focus();
      page.submit();
      const [note] = page.notifications();
      assert.equal(page.document.activeElement, note.element);
      assert.deepEqual(
        ['role', 'aria-label', 'tabindex'].map((a) => note.element.getAttribute(a)),
        ['alertdialog', 'Formulario Incompleto', '-1']
      );
      assert.equal(note.element.getAttribute('aria-describedby'), note.element.querySelector('p').id);
      const links = [...note.element.querySelectorAll('p a.notification-link')];
      assert.deepEqual(
        links.map((a) => [a.textContent, a.getAttribute('href')]),
        [
          [SELECT_SCREEN, '#pantalla-title'],
          [SELECT_KEYBOARD, '#teclado-title'],
          [describeLine('raton'), '#raton-desc-label'],
        ]
      );
      const targets = links.map((link) => {
        link.click();
        const active = page.document.activeElement;
        return [active.tagName, active.name || active.closest('.description-field').id];
      });
      assert.deepEqual(targets, [
        ['INPUT', 'pantalla'],
        ['INPUT', 'teclado'],
        ['TEXTAREA', 'raton-desc'],
      ]);
      assert.equal(page.window.location.hash, '');
    }));

  const invalid = (page) =>
    [...page.document.querySelectorAll('[aria-invalid="true"]')].map((e) => [
      e.getAttribute('role') || e.tagName,
      e.closest('.component-section').querySelector('.component-title').id,
      e.getAttribute('aria-describedby'),
    ]);

  test('an incomplete submit marks what is missing, described by the message', () =>
    withPage({}, (page) => {
      page.choose('raton', 'defectuoso');
      page.submit();
      const [note] = page.notifications();
      const message = note.element.querySelector('p');
      assert.ok(message.id);
      assert.deepEqual(invalid(page), [
        ['radiogroup', 'pantalla-title', message.id],
        ['radiogroup', 'teclado-title', message.id],
        ['TEXTAREA', 'raton-title', message.id],
      ]);
      assert.equal(page.document.getElementById(message.id), message);
    }));

  test('each mark goes once its answer is given, and all go with a clear', () =>
    withPage({}, (page) => {
      page.choose('teclado', 'defectuoso');
      page.submit();
      const id = page.notifications()[0].element.querySelector('p').id;
      assert.deepEqual(invalid(page), [
        ['radiogroup', 'pantalla-title', id],
        ['TEXTAREA', 'teclado-title', id],
      ]);
      page.choose('pantalla', 'defectuoso');
      page.type('teclado', '   ');
      assert.deepEqual(invalid(page), [['TEXTAREA', 'teclado-title', id]]);
      page.choose('teclado', 'correcto');
      assert.deepEqual(invalid(page), []);

      page.choose('teclado', 'defectuoso');
      page.submit();
      const second = page.notifications()[1].element.querySelector('p').id;
      assert.deepEqual(invalid(page), [
        ['TEXTAREA', 'pantalla-title', second],
        ['TEXTAREA', 'teclado-title', second],
      ]);
      page.type('pantalla', 'Parpadea');
      assert.deepEqual(invalid(page), [['TEXTAREA', 'teclado-title', second]]);
      page.document.getElementById('clearBtn').click();
      assert.deepEqual(invalid(page), []);
    }));

  test('once the message is gone the fields stay invalid, no longer described by it', () =>
    withPage({}, (page) => {
      page.submit();
      page.document.getElementById('submitBtn').focus();
      page.clock.tick(5000);
      assert.deepEqual(invalid(page), [
        ['radiogroup', 'pantalla-title', null],
        ['radiogroup', 'teclado-title', null],
      ]);
    }));
});

test.describe('hand-over', () => {
  const complete = { pantalla: 'correcto', teclado: ['defectuoso', 'Tecla F5 rota'] };

  test('without a bridge the report goes to the console, indented by two spaces', () =>
    withPage({}, async (page) => {
      fillForm(page, complete);
      page.submit();
      await page.settle();
      const warnings = page.lines('warn');
      assert.equal(warnings.length, 1);
      assert.ok(warnings[0].startsWith('⚠️'));
      const logs = page.lines('log');
      const json = logs[logs.length - 1];
      const report = JSON.parse(json);
      assert.equal(json, JSON.stringify(report, null, 2));
      assert.match(json, /^{\n {2}"timestamp": /);
      assert.equal(report.verificacion_equipos.teclado.problema, 'Tecla F5 rota');
      assert.ok(logs.includes('📤 Enviando formulario...'));
      assert.ok(logs.includes('📤 Enviando datos al sistema...'));
      const [note] = page.notifications();
      assert.deepEqual(
        [note.title, note.message, note.className],
        [
          '⚠️ Modo Navegador',
          'Se ha generado el JSON en la consola (F12). En producción la app se cerraría.',
          'notification notification-info',
        ]
      );
      const border = note.element.firstElementChild.style.borderLeft;
      page.window.showNotification('Título', 'Mensaje', 'info');
      const info = page.notifications().find((n) => n.title === 'Título');
      assert.equal(border, info.element.firstElementChild.style.borderLeft, 'an information notification');
      assert.deepEqual(page.form(), formOf(complete), 'the form stays as it was');
    }));

  const failures = [
    {
      name: 'a rejection with a plain string shows the string',
      answer: () => Promise.reject('command submit_form not found'),
      shown: 'command submit_form not found',
    },
    {
      name: 'a rejection with an Error shows its message',
      answer: () => Promise.reject(new Error('sin conexión')),
      shown: 'sin conexión',
    },
    {
      name: 'an Error thrown by invoke shows its message',
      answer: () => {
        throw new TypeError('invoke falló');
      },
      shown: 'invoke falló',
    },
  ];

  for (const { name, answer, shown } of failures) {
    test(name, () => {
      const bridge = recordingBridge(answer);
      return withPage({ host: bridge.host }, async (page) => {
        fillForm(page, complete);
        page.submit();
        await page.settle();
        const errors = page.consoleLines.filter((line) => line.level === 'error');
        assert.equal(errors.length, 1);
        assert.equal(errors[0].args[0], '❌ Error al enviar:');
        assert.equal(errors[0].args.length, 2);
        const [note] = page.notifications();
        assert.deepEqual(
          [note.title, note.message, note.className],
          ['❌ Error', `Error al procesar envío:\n${shown}`, 'notification notification-error']
        );
        // The form stays as it was and can be sent again.
        assert.equal(page.textarea('teclado').value, 'Tecla F5 rota');
        page.submit();
        await page.settle();
        assert.equal(bridge.calls.length, 2);
      });
    });
  }

  test('the plain string of a rejection reaches the console as it is', () => {
    const bridge = recordingBridge(() => Promise.reject('plugin x not found'));
    return withPage({ host: bridge.host }, async (page) => {
      fillForm(page, complete);
      page.submit();
      await page.settle();
      const error = page.consoleLines.find((line) => line.level === 'error');
      assert.equal(error.args[1], 'plugin x not found');
    });
  });

  test('a fulfilled hand-over changes nothing on the page', () => {
    const bridge = recordingBridge(() => Promise.resolve());
    return withPage({ host: bridge.host }, async (page) => {
      fillForm(page, complete);
      page.submit();
      await page.settle();
      assert.equal(bridge.calls.length, 1);
      assert.deepEqual(bridge.calls[0].args.data.verificacion_equipos.pantalla.estado, 'correcto');
      assert.equal(page.notifications().length, 0);
      assert.equal(page.lines('error').length, 0);
    });
  });
});

test.describe('recovery after a reload', () => {
  const RECOVERED = '🔄 Se ha recuperado el formulario';

  const answered = (page) => ({
    checked: [...page.document.querySelectorAll('input[type=radio]:checked')].map((r) => [r.name, r.value]),
    shown: COMPONENTS.filter((c) => page.document.getElementById(`${c}-desc`).style.display === 'block'),
    texts: COMPONENTS.map((c) => page.textarea(c).value),
  });

  test('a reload brings the choices and the text back, says so, and the report has them', async () => {
    const store = sessionStore();
    let before;
    await withPage({ setup: store.install }, (page) => {
      page.choose('pantalla', 'defectuoso');
      page.type('pantalla', '  Parpadea\n');
      page.choose('teclado', 'correcto');
      page.choose('bateria', 'defectuoso');
      page.choose('bateria', 'correcto');
      before = answered(page);
    });
    const bridge = recordingBridge();
    await withPage({ setup: store.install, host: bridge.host }, async (page) => {
      assert.deepEqual(answered(page), before);
      assert.deepEqual(before.checked, [['pantalla', 'defectuoso'], ['teclado', 'correcto'], ['bateria', 'correcto']]);
      assert.deepEqual(
        page.form(),
        formOf({ pantalla: ['defectuoso', '  Parpadea\n'], teclado: 'correcto', bateria: 'correcto' })
      );
      assert.deepEqual(
        page.notifications().map((n) => [n.title, n.className]),
        [[RECOVERED, 'notification notification-info']]
      );
      page.submit();
      await page.settle();
      assert.equal(bridge.calls[0].args.data.verificacion_equipos.pantalla.problema, 'Parpadea');
    });
  });

  test('a cleared form comes back empty and without a word', async () => {
    const store = sessionStore();
    await withPage({ setup: store.install }, (page) => {
      page.choose('pantalla', 'defectuoso');
      page.type('pantalla', 'Parpadea');
      page.document.getElementById('clearBtn').click();
    });
    await withPage({ setup: store.install }, (page) => {
      assert.deepEqual(answered(page), { checked: [], shown: [], texts: COMPONENTS.map(() => '') });
      assert.deepEqual(page.notifications(), []);
    });
  });

  test('a restored text is cut to the field\'s maxlength and an unknown choice is ignored', async () => {
    const store = sessionStore();
    const long = 'x'.repeat(9999) + '\u{1F50B}' + 'y'.repeat(3000000);
    store.items.set('bq-equipment-check-form', JSON.stringify({
      choices: { pantalla: 'defectuoso', teclado: 'roto', raton: 'defectuoso' },
      texts: { pantalla: long, raton: 'z'.repeat(10001) },
    }));
    await withPage({ setup: store.install }, (page) => {
      const area = page.textarea('pantalla');
      assert.equal(area.maxLength, 10000);
      // The battery's two halves do not fit: the cut keeps none of it.
      assert.equal(area.value, 'x'.repeat(9999));
      assert.equal(page.textarea('raton').value, 'z'.repeat(10000));
      assert.deepEqual(answered(page).checked, [['pantalla', 'defectuoso'], ['raton', 'defectuoso']]);
      const saved = JSON.parse(store.items.get('bq-equipment-check-form'));
      assert.equal(saved.texts.pantalla.length, 9999);
    });
  });

  test('without usable storage the form works as before', () =>
    withPage(
      {
        setup(window) {
          Object.defineProperty(window, 'sessionStorage', {
            get() {
              throw new Error('storage refused');
            },
          });
        },
      },
      (page) => {
        page.choose('pantalla', 'defectuoso');
        page.type('pantalla', 'Parpadea');
        assert.deepEqual(page.form(), formOf({ pantalla: ['defectuoso', 'Parpadea'] }));
        assert.deepEqual(page.notifications(), []);
        page.document.getElementById('clearBtn').click();
        assert.deepEqual(page.notifications().map((n) => n.title), ['✅ Formulario limpiado']);
      }
    ));
});

test.describe('paste and drop', () => {
  const CUT = '✂️ Texto recortado';

  // A paste or drop event as the webview fires it, carrying `text`; true
  // when the page let the webview insert it itself.
  function transfer(page, component, type, text) {
    const event = new page.window.Event(type, { bubbles: true, cancelable: true });
    const data = { getData: (format) => (format === 'text/plain' ? text : '') };
    Object.defineProperty(event, type === 'paste' ? 'clipboardData' : 'dataTransfer', { value: data });
    return page.textarea(component).dispatchEvent(event);
  }

  for (const type of ['paste', 'drop']) {
    test(`a ${type} takes only the room left under maxlength and says so`, () =>
      withPage({}, (page) => {
        page.choose('pantalla', 'defectuoso');
        page.type('pantalla', 'abcdef');
        const area = page.textarea('pantalla');
        area.setSelectionRange(2, 4); // "cd" is replaced
        assert.equal(transfer(page, 'pantalla', type, 'z'.repeat(20000000)), false);
        assert.equal(area.value, 'ab' + 'z'.repeat(9996) + 'ef');
        assert.deepEqual(page.form().texts.pantalla.length, 10000);
        const [shown] = page.notifications();
        assert.equal(shown.title, CUT);
        assert.match(shown.message, /10000 caracteres/);
        assert.equal(shown.className, 'notification notification-info');
        // A full field takes nothing more.
        area.setSelectionRange(10000, 10000);
        assert.equal(transfer(page, 'pantalla', type, 'más'), false);
        assert.equal(area.value.length, 10000);
      }));
  }

  test('a text that fits is left to the webview, without a word', () =>
    withPage({}, (page) => {
      page.choose('pantalla', 'defectuoso');
      assert.equal(transfer(page, 'pantalla', 'paste', 'a\r\n'.repeat(3333) + 'b'), true);
      assert.deepEqual(page.notifications(), []);
    }));

  test('the cut counts a line break as one character and never splits a character', () => {
    const { insertionWithin } = require('../../page/script.js');
    assert.deepEqual(insertionWithin('a\r\nb\rc', 10, 0, 0), { text: 'a\nb\nc', cut: false });
    assert.deepEqual(insertionWithin('a\r\nb\rc', 3, 0, 0), { text: 'a\nb', cut: true });
    assert.deepEqual(insertionWithin('ab\u{1F50B}', 3, 0, 0), { text: 'ab', cut: true });
    assert.deepEqual(insertionWithin('abc', 5, 5, 0), { text: '', cut: true });
    assert.deepEqual(insertionWithin('abc', 5, 5, 5), { text: 'abc', cut: false });
  });
});
