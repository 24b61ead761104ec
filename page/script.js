// Behaviour of the equipment check form. The logic is plain functions over
// plain values: the form read into one value, its validation, and the report
// document built from it and the moment of the submit. initializeApp alone
// connects them to the page: its events, the notifications, the answers kept
// across a reload and the hand-over to the host program.

// Marks a text for the translation catalogues: the Spanish text is the key
// it is looked up by where it is shown.
const N_ = (text) => text;

// The languages the page is offered in, each named in its own language. The
// texts are written in Spanish; the others come from the translation
// catalogues (po/), built into catalogues.js, which the page loads before
// this script. A text without a confirmed translation is shown in Spanish.
const pageLanguages = [
  { code: 'es', name: 'Español' },
  { code: 'ca', name: 'Català' },
  { code: 'eu', name: 'Euskara' },
  { code: 'gl', name: 'Galego' },
  { code: 'en', name: 'English' },
];
const defaultLanguage = 'es';
const pageCatalogueTable = typeof pageCatalogues === 'undefined' ? {} : pageCatalogues;

// `text` in `language` from `catalogues`, with each {name} replaced by its
// value in `values`.
function translateIn(catalogues, language, text, values = {}) {
  const catalogue = catalogues[language];
  const found =
    catalogue && Object.prototype.hasOwnProperty.call(catalogue, text) ? catalogue[text] : text;
  return found.replace(/\{(\w+)\}/g, (whole, name) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole
  );
}

function isPageLanguage(code) {
  return pageLanguages.some((language) => language.code === code);
}

// The language the page opens in: the one chosen in this window before a
// reload, else the session's (told by the host program), else Spanish.
function startLanguage(saved, session) {
  if (isPageLanguage(saved)) return saved;
  if (isPageLanguage(session)) return session;
  return defaultLanguage;
}

let pageLanguage = defaultLanguage;

// A text of the page in the language in use.
function _(text, values) {
  return translateIn(pageCatalogueTable, pageLanguage, text, values);
}

// The language `text` is shown in: the page's, or Spanish where its catalogue
// has no translation for it (a fuzzy one, say).
function shownLanguage(text) {
  const catalogue = pageCatalogueTable[pageLanguage];
  const translated = catalogue && Object.prototype.hasOwnProperty.call(catalogue, text);
  return translated ? pageLanguage : defaultLanguage;
}

// A text shown in Spanish on a page in another language is marked as
// Spanish, so that a screen reader reads it with a Spanish voice.
function markLanguage(node, text) {
  if (!node) return;
  const language = shownLanguage(text);
  if (language === pageLanguage) node.removeAttribute('lang');
  else node.setAttribute('lang', language);
}

// The form's components in report order, the one list of them: each row
// gives its section on the page (rendered from it), its entry in the report
// and its lines in a failed validation. `key` is the radio group's name, the
// prefix of its element ids and its key in the report; `required` components
// must be answered, and only they have a `choiceLine`.
const formComponents = [
  {
    key: 'pantalla',
    icon: '🖥️',
    title: N_('Pantalla'),
    required: true,
    choiceLine: N_('• Selecciona el estado de la pantalla (obligatorio)'),
    describeLine: N_('• Describe el problema de la pantalla (obligatorio cuando hay defectos)'),
    placeholder: N_('Ejemplo: La pantalla parpadea constantemente, hay líneas verticales en el lado derecho...'),
  },
  {
    key: 'teclado',
    icon: '⌨️',
    title: N_('Teclado'),
    required: true,
    choiceLine: N_('• Selecciona el estado del teclado (obligatorio)'),
    describeLine: N_('• Describe el problema de la teclado (obligatorio cuando hay defectos)'),
    placeholder: N_('Ejemplo: Algunas teclas no responden, la tecla espacio está atascada, falta la tecla Enter...'),
  },
  {
    key: 'raton',
    icon: '🖱️',
    title: N_('Ratón'),
    required: false,
    describeLine: N_('• Describe el problema de la ratón (obligatorio cuando hay defectos)'),
    placeholder: N_('Ejemplo: El botón izquierdo no funciona bien, la rueda de scroll está bloqueada...'),
  },
  {
    key: 'bateria',
    icon: '🔋',
    title: N_('Batería'),
    required: false,
    describeLine: N_('• Describe el problema de la batería (obligatorio cuando hay defectos)'),
    placeholder: N_('Ejemplo: La batería se descarga muy rápido, no mantiene la carga, el indicador no funciona...'),
  },
  {
    key: 'otros',
    icon: '⚙️',
    title: N_('Otros'),
    required: false,
    describeLine: N_('• Describe el problema de la sección "Otros" (obligatorio cuando hay defectos)'),
    placeholder: N_('Ejemplo: Problemas con puertos USB, ventiladores hacen ruido, carcasa dañada, cables sueltos...'),
  },
];

// The texts every section shares. A group's name is its title, then whether
// it is required.
const sectionTexts = {
  requiredBadge: N_('Obligatorio'),
  optionalBadge: N_('Opcional'),
  // TRANSLATORS: a group's name for screen readers; {title} is the
  // component's title (Pantalla, Teclado...).
  requiredGroup: N_('{title}, obligatorio'),
  // TRANSLATORS: as the one above, for a component that may stay unanswered.
  optionalGroup: N_('{title}, opcional'),
  correct: N_('Funcionamiento Correcto'),
  defective: N_('Presenta Defectos'),
  descriptionLabel: N_('Describe detalladamente el problema encontrado:'),
};

// The texts of the page's fixed part (index.html), by the key its element
// names in `data-text` (its text), `data-label` (its aria-label) or
// `data-alt` (its alt text).
const pageTexts = {
  documentTitle: N_('BRUMEKO - Verificación de Equipos'),
  // TRANSLATORS: keep the repository's name zumelda/bq-wuq-pc-check-form.
  sourceLink: N_('Código en GitHub: zumelda/bq-wuq-pc-check-form'),
  logo: N_('BRUMEKO Logo'),
  heading: N_('Verificación de Estado de Equipos'),
  instructions: N_('Por favor, indica el estado de cada componente del equipo de trabajo:'),
  // TRANSLATORS: the name of the language picker, for screen readers.
  languageChoice: N_('Idioma'),
  clear: N_('Limpiar Formulario'),
  clearLabel: N_('Limpiar formulario'),
  submit: N_('Enviar Verificación'),
  submitLabel: N_('Enviar verificación'),
};

// The notifications: a title and a message each.
const notificationTexts = {
  close: N_('Cerrar'),
  incompleteTitle: N_('Formulario Incompleto'),
  incompleteMessage: N_('Por favor, completa los siguientes campos:'),
  clearedTitle: N_('Formulario limpiado'),
  clearedMessage: N_('Se han borrado todos los datos del formulario.'),
  browserTitle: N_('Modo Navegador'),
  browserMessage: N_('Se ha generado el JSON en la consola (F12). En producción la app se cerraría.'),
  errorTitle: N_('Error'),
  // TRANSLATORS: {error} is the system's own error text, not translated.
  errorMessage: N_('Error al procesar envío:\n{error}'),
  cutTitle: N_('Texto recortado'),
  cutMessage: N_(
    // TRANSLATORS: {limit} is the number of characters a description holds.
    'El texto no cabía entero: cada descripción admite hasta {limit} caracteres y se ha añadido solo el principio.'
  ),
  restoredTitle: N_('Se ha recuperado el formulario'),
  restoredMessage: N_('La página se volvió a cargar; sus respuestas siguen aquí.'),
};

const componentKeys = formComponents.map((component) => component.key);
const mandatoryComponents = formComponents
  .filter((component) => component.required)
  .map((component) => component.key);
const componentRows = Object.fromEntries(formComponents.map((component) => [component.key, component]));

const notificationColors = {
  error: '#dc3545',
  success: '#28a745',
};

// ---------------------------------------------------------------------------
// The logic. A form value is { choices, texts }: for each component key, the
// chosen value ('correcto', 'defectuoso', or '' while unanswered) and the text
// of its description area as typed.

// What a submit still lacks, in the order of the error lines: the choice of
// each unanswered mandatory component, then the description of each defective
// one that holds nothing but white space.
function missingAnswers(form) {
  const missing = mandatoryComponents
    .filter((component) => !form.choices[component])
    .map((component) => ({ component, answer: 'choice' }));
  componentKeys.forEach((component) => {
    if (form.choices[component] === 'defectuoso' && !form.texts[component].trim()) {
      missing.push({ component, answer: 'description' });
    }
  });
  return missing;
}

// The lines that tell the user what is missing; none for a complete form.
function validateForm(form) {
  return missingAnswers(form).map(({ component, answer }) =>
    answer === 'choice'
      ? componentRows[component].choiceLine
      : componentRows[component].describeLine
  );
}

// The report document of a complete form, submitted at `now` (a Date).
function generateJsonReport(form, now) {
  const timestamp = now.toISOString();

  // null marks an unanswered optional component.
  const states = componentKeys.map((component) => {
    const value = form.choices[component];
    if (mandatoryComponents.includes(component)) return value;
    return value ? value : null;
  });
  const answered = states.filter((state) => state !== null && state !== '');

  const verificacion_equipos = {};
  componentKeys.forEach((component, index) => {
    const state = states[index];
    verificacion_equipos[component] = {
      estado: state === null ? 'no_verificado' : state,
      problema: state === 'defectuoso' ? form.texts[component].trim() : null,
      obligatorio: mandatoryComponents.includes(component),
    };
  });

  const defectuosos = answered.filter((state) => state === 'defectuoso').length;
  return {
    timestamp,
    verificacion_equipos,
    resumen: {
      total_componentes: componentKeys.length,
      componentes_obligatorios: mandatoryComponents.length,
      componentes_opcionales: componentKeys.length - mandatoryComponents.length,
      componentes_verificados: answered.length,
      componentes_correctos: answered.filter((state) => state === 'correcto').length,
      componentes_defectuosos: defectuosos,
      equipo_operativo: states.every((state) => state === 'correcto' || state === null),
      requiere_atencion: defectuosos > 0,
    },
  };
}

// The text of a failed hand-over: the bridge rejects with plain strings.
function failureText(error) {
  if (error && typeof error.message === 'string') return error.message;
  if (typeof error === 'string') return error;
  try {
    const json = JSON.stringify(error);
    if (json !== undefined) return json;
  } catch (ignored) {
    // falls through to the plain conversion
  }
  return String(error);
}

// The form to bring back from the text saved before a reload, or null when
// it holds no choice. Only the two known choices count, and only a defective
// component keeps its text.
function parseSavedForm(text) {
  let saved = null;
  try {
    saved = JSON.parse(text);
  } catch (error) {
    return null;
  }
  if (!saved || typeof saved !== 'object' || !saved.choices) return null;
  const savedTexts = saved.texts || {};
  const form = { choices: {}, texts: {} };
  componentKeys.forEach((component) => {
    const value = saved.choices[component];
    const known = value === 'correcto' || value === 'defectuoso';
    const text = savedTexts[component];
    form.choices[component] = known ? value : '';
    form.texts[component] = value === 'defectuoso' && typeof text === 'string' ? text : '';
  });
  return componentKeys.some((component) => form.choices[component]) ? form : null;
}

// The longest start of `text` that fits in `room` UTF-16 code units, what
// maxlength counts, without splitting a surrogate pair.
function textWithin(text, room) {
  if (text.length <= room) return text;
  const last = room > 0 ? text.charCodeAt(room - 1) : 0;
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? room - 1 : room);
}

// The part of a pasted or dropped `text` that fits in a field holding
// `length` characters of which `selected` are replaced by it, under
// `limit`: { text, cut }. Only the start of a huge text is looked at.
function insertionWithin(text, limit, length, selected) {
  const room = Math.max(0, limit - (length - selected));
  // The field keeps a line break as one "\n": at most two characters of
  // the text make one of the field's.
  const start = text.slice(0, 2 * room + 2).replace(/\r\n?/g, '\n');
  if (text.length <= 2 * room + 2 && start.length <= room) return { text: start, cut: false };
  return { text: textWithin(start, room), cut: true };
}

// ---------------------------------------------------------------------------
// The page.

// The sections of the form, one per component, rendered when the script runs:
// the parser waits for it at the end of the body, so they are in place
// before the first layout. A decorating emoji sits alone in an element that
// assistive technology skips.
function element(tag, attributes, ...children) {
  const node = document.createElement(tag);
  Object.entries(attributes).forEach(([name, value]) => {
    if (value !== null) node.setAttribute(name, value);
  });
  node.append(...children);
  return node;
}

// Every text shown comes from `_` through one of these bindings, which the
// page runs again when the language changes: elements keep their identity,
// so the answers, the focus and the open descriptions stay as they are.
const textBindings = [];

function bindText(apply) {
  apply();
  textBindings.push(apply);
}

// The text after an element's decorating emoji, or its whole text.
function setShownText(node, text) {
  const first = node.firstElementChild;
  if (first && first.getAttribute('aria-hidden') === 'true' && node.firstChild === first) {
    node.replaceChildren(first, ` ${text}`);
  } else {
    node.textContent = text;
  }
}

function decorated(icon, text) {
  const words = document.createTextNode('');
  bindText(() => {
    words.data = ` ${_(text)}`;
    markLanguage(words.parentElement, text);
  });
  return [element('span', { 'aria-hidden': 'true' }, icon), words];
}

function translatedAttribute(node, name, text, values) {
  bindText(() => node.setAttribute(name, _(text, values && values())));
  return node;
}

function componentSection(component) {
  const { key, required } = component;
  const choice = (className, value, icon, text) =>
    element(
      'label',
      { class: `radio-option ${className}` },
      element('input', { type: 'radio', name: key, value }),
      element('span', { class: 'radio-custom' }),
      element('span', { class: 'radio-text' }, ...decorated(icon, text))
    );
  const groupName = required ? sectionTexts.requiredGroup : sectionTexts.optionalGroup;
  const badge = element('span', { class: required ? 'required-badge' : 'optional-badge', id: `${key}-badge` });
  bindText(() => {
    const text = required ? sectionTexts.requiredBadge : sectionTexts.optionalBadge;
    badge.textContent = _(text);
    markLanguage(badge, text);
  });
  const group = element(
    'div',
    {
      class: 'radio-group',
      role: 'radiogroup',
      'aria-required': required ? 'true' : null,
    },
    choice('correct', 'correcto', '✅', sectionTexts.correct),
    choice('defective', 'defectuoso', '❌', sectionTexts.defective)
  );
  translatedAttribute(group, 'aria-label', groupName, () => ({ title: _(component.title) }));
  // Named by the label's words, not by a reference to the label: WebKitGTK
  // 2.50 then gives the shown area no parent over AT-SPI, and Orca 48
  // ignores its focus.
  const textarea = element('textarea', {
    class: 'description-textarea',
    rows: '4',
    maxlength: '10000',
    'aria-required': 'true',
  });
  translatedAttribute(textarea, 'aria-label', sectionTexts.descriptionLabel);
  translatedAttribute(textarea, 'placeholder', component.placeholder);
  return element(
    'div',
    { class: 'component-section' },
    element(
      'div',
      { class: 'component-header' },
      element('h3', { class: 'component-title', id: `${key}-title` }, ...decorated(component.icon, component.title)),
      badge
    ),
    group,
    element(
      'div',
      { class: 'description-field', id: `${key}-desc` },
      element(
        'label',
        { class: 'description-label', id: `${key}-desc-label` },
        ...decorated('📝', sectionTexts.descriptionLabel)
      ),
      textarea
    )
  );
}

function renderSections() {
  const form = document.getElementById('equipmentForm');
  if (form) form.prepend(...formComponents.map(componentSection));
}

// The texts of index.html, named there by key (see pageTexts).
function bindPageTexts() {
  bindText(() => {
    document.title = _(pageTexts.documentTitle);
  });
  document.querySelectorAll('[data-text]').forEach((node) => {
    bindText(() => {
      setShownText(node, _(pageTexts[node.dataset.text]));
      markLanguage(node, pageTexts[node.dataset.text]);
    });
  });
  document.querySelectorAll('[data-label]').forEach((node) => {
    translatedAttribute(node, 'aria-label', pageTexts[node.dataset.label]);
  });
  document.querySelectorAll('[data-alt]').forEach((node) => {
    translatedAttribute(node, 'alt', pageTexts[node.dataset.alt]);
  });
}

// The language picker offers every language in its own name, marked with its
// language so that a screen reader pronounces it as such.
function renderLanguageChoice() {
  const picker = document.getElementById('languageChoice');
  if (!picker) return;
  picker.replaceChildren(
    ...pageLanguages.map(({ code, name }) => element('option', { value: code, lang: code }, name))
  );
  picker.value = pageLanguage;
}

// The language chosen in this window is kept like the answers (see saveForm).
const savedLanguageKey = 'bq-equipment-check-language';

function savedLanguage() {
  try {
    return window.sessionStorage.getItem(savedLanguageKey);
  } catch (error) {
    return null;
  }
}

function saveLanguage() {
  try {
    window.sessionStorage.setItem(savedLanguageKey, pageLanguage);
  } catch (error) {
    // Without storage the choice holds until the page is loaded again.
  }
}

// The host program names the session's language on the window before this
// script runs; an ordinary browser does not.
function sessionLanguage() {
  try {
    return typeof window.__HOST_LANGUAGE__ === 'string' ? window.__HOST_LANGUAGE__ : null;
  } catch (error) {
    return null;
  }
}

// Shows every text of the page, the notifications on screen included, in
// `code`, in place.
function showLanguage(code) {
  pageLanguage = code;
  document.documentElement.lang = code;
  textBindings.forEach((apply) => apply());
  openNotifications.forEach((notification) => notification.showTexts());
  const picker = document.getElementById('languageChoice');
  if (picker && picker.value !== code) picker.value = code;
}

// The one place that reads the form: the checked radio of each component and
// the text of its description area.
function readForm() {
  const form = { choices: {}, texts: {} };
  componentKeys.forEach((component) => {
    const checked = document.querySelector(`input[name="${component}"]:checked`);
    form.choices[component] = checked ? checked.value : '';
    const textarea = descriptionTextarea(component);
    form.texts[component] = textarea ? textarea.value : '';
  });
  return form;
}

function descriptionTextarea(component) {
  const container = document.getElementById(`${component}-desc`);
  return container ? container.querySelector('textarea') : null;
}

function choiceGroup(component) {
  const radio = document.querySelector(`input[name="${component}"]`);
  return radio ? radio.closest('[role="radiogroup"]') : null;
}

// The host program puts __HOST__ on the window before this script runs; in an
// ordinary browser it is missing and the report goes to the console. It is
// looked up at each hand-over, so the report goes to whatever __HOST__ is then.
function findHost(onLookupFailure) {
  try {
    const host = window.__HOST__;
    return host && typeof host.invoke === 'function' ? host : null;
  } catch (error) {
    if (onLookupFailure) onLookupFailure(error);
    return null;
  }
}

// A defective component shows its description field; a working one hides
// the field and loses its text. The focus stays on the choice, so that a
// screen reader speaks the choice with its new state; the description comes
// next in the Tab order and is announced as required there.
function showChoice(component, value) {
  console.log(`📝 ${component}: ${value}`);
  const container = document.getElementById(`${component}-desc`);
  if (!container) {
    console.error(`No se encontró el campo de descripción para ${component}`);
    return;
  }
  const textarea = container.querySelector('textarea');
  if (value === 'defectuoso') {
    container.style.display = 'block';
  } else {
    container.style.display = 'none';
    if (textarea) textarea.value = '';
  }
}

// Errors and the other notifications go into two live regions that are in
// the page from the start, so that assistive technology announces them. The
// newest notification lies on top all the same, whichever region holds it.
let notificationLayer = 0;
let notificationCount = 0;
const openNotifications = new Set();

// A leading emoji only decorates a text: it goes into an element of its own
// that assistive technology skips, so that its name is not read out. The
// element draws it from an attribute (styles.css) rather than holding it as
// text: WebKitGTK's AT-SPI text of the notification keeps the text of hidden
// elements, and Orca 48 reads that text as it enters the error summary.
const leadingEmoji = /^(\p{Extended_Pictographic}\uFE0F?) /u;

function setDecoratedText(element, text) {
  const match = leadingEmoji.exec(text);
  if (!match) {
    element.textContent = text;
    return;
  }
  const emoji = document.createElement('span');
  emoji.setAttribute('aria-hidden', 'true');
  emoji.dataset.icon = match[1];
  element.replaceChildren(emoji, text.slice(match[1].length));
}

// `title` (after its decorating emoji, if any) and `message` are texts of
// notificationTexts; `values` fill the message's {names}. A notification on
// screen follows a change of language.
function showNotification(title, message, type = 'info', values = {}) {
  notificationLayer = document.querySelector('.notification') ? notificationLayer + 1 : 0;
  notificationCount += 1;
  const notification = document.createElement('div');
  notification.className = `notification notification-${type}`;
  notification.style.cssText =
    'position: fixed; top: 20px; right: 20px; background: white; border-radius: 10px; ' +
    `box-shadow: 0 4px 20px rgba(0, 0, 0, 0.15); z-index: ${2000 + notificationLayer}; ` +
    'max-width: 400px; animation: slideInRight 0.3s ease;';

  const content = document.createElement('div');
  content.className = 'notification-content';
  const color = notificationColors[type] || '#007bff';
  content.style.cssText = `padding: 20px; border-left: 4px solid ${color};`;

  const heading = document.createElement('h4');
  const text = document.createElement('p');
  text.id = `notification-message-${notificationCount}`;

  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'notification-close';
  close.textContent = '×';
  notification.showTexts = () => {
    const icon = leadingEmoji.exec(title);
    const words = icon ? title.slice(icon[0].length) : title;
    setDecoratedText(heading, `${icon ? icon[0] : ''}${_(words)}`);
    markLanguage(heading, words);
    text.textContent = _(message, values);
    markLanguage(text, message);
    close.setAttribute('aria-label', _(notificationTexts.close));
  };
  notification.showTexts();
  close.style.cssText =
    'position: absolute; top: 10px; right: 15px; background: none; border: none; ' +
    'font-size: 20px; cursor: pointer; color: #666;';
  // The notification never takes the focus; whoever moved into it to close
  // it goes back to where they were.
  const focusBefore = document.activeElement;
  const dismiss = (giveFocusBack = true) => {
    if (!notification.isConnected) return;
    const hadFocus = giveFocusBack && notification.contains(document.activeElement);
    notification.remove();
    openNotifications.delete(notification);
    document.querySelectorAll(`[aria-describedby="${text.id}"]`).forEach((element) => {
      element.removeAttribute('aria-describedby');
    });
    if (hadFocus && focusBefore && focusBefore.isConnected && focusBefore.focus) {
      focusBefore.focus();
    }
  };
  close.addEventListener('click', () => dismiss());

  content.append(heading, text, close);
  notification.appendChild(content);
  const region = document.getElementById(type === 'error' ? 'notificationAlerts' : 'notificationStatus');
  (region || document.body).appendChild(notification);
  openNotifications.add(notification);

  // One that holds the focus stays until the focus leaves it.
  setTimeout(() => {
    if (!notification.contains(document.activeElement)) {
      dismiss();
      return;
    }
    notification.addEventListener('focusout', (event) => {
      if (!notification.contains(event.relatedTarget)) dismiss(false);
    });
  }, 5000);
  return notification;
}

// Where the answer to a missing item is given: the chosen radio of its group
// (the first when none is), or its description's text area.
function answerField(component, answer) {
  if (answer === 'description') return descriptionTextarea(component);
  return (
    document.querySelector(`input[name="${component}"]:checked`) ||
    document.querySelector(`input[name="${component}"]`)
  );
}

// The error notification of an incomplete submit as an error summary: its
// lines become links to the missing answers, and it takes the focus, so that
// every screen reader reads it, whatever it does with live regions. The text
// and the look stay those of the notification.
function summarizeMissing(notification, missing, lines) {
  const heading = notification.querySelector('h4');
  const message = notification.querySelector('p');
  const links = missing.map(({ component, answer }) => {
    const link = document.createElement('a');
    link.className = 'notification-link';
    link.href = `#${component}-${answer === 'choice' ? 'title' : 'desc-label'}`;
    link.addEventListener('click', (event) => {
      event.preventDefault();
      const field = answerField(component, answer);
      if (field) field.focus();
    });
    return link;
  });
  const showTitle = notification.showTexts;
  notification.showTexts = () => {
    showTitle();
    message.textContent = `${_(notificationTexts.incompleteMessage)}\n\n`;
    links.forEach((link, index) => {
      link.textContent = _(lines[index]);
      // Said outright: the message around it may be marked as Spanish.
      link.setAttribute('lang', shownLanguage(lines[index]));
      if (index > 0) message.append('\n');
      message.append(link);
    });
    // Named by the title's words alone, as it has no text but them.
    notification.setAttribute('aria-label', heading.textContent.trim());
  };
  notification.showTexts();
  notification.setAttribute('role', 'alertdialog');
  notification.setAttribute('aria-describedby', message.id);
  notification.tabIndex = -1;
  notification.focus();
}

// The arrow keys choose within a group as WebKit does, but the choice comes
// before the focus: WebKit otherwise tells assistive technology of the focus
// first, and a screen reader reads the radio's old state.
const arrowSteps = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

function chooseByArrow(event) {
  const radio = event.target;
  const step = arrowSteps[event.key];
  if (!step || radio.type !== 'radio') return;
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
  const radios = [...document.querySelectorAll(`input[name="${radio.name}"]`)];
  const next = radios[(radios.indexOf(radio) + step + radios.length) % radios.length];
  event.preventDefault();
  if (!next.checked) {
    next.checked = true;
    next.dispatchEvent(new Event('input', { bubbles: true }));
    next.dispatchEvent(new Event('change', { bubbles: true }));
  }
  next.focus();
}

// Screen readers tell that these fields are invalid and read the
// notification's message with them.
function markMissing(missing, messageId) {
  missing
    .map(({ component, answer }) =>
      answer === 'choice' ? choiceGroup(component) : descriptionTextarea(component)
    )
    .filter(Boolean)
    .forEach((element) => {
      element.setAttribute('aria-invalid', 'true');
      element.setAttribute('aria-describedby', messageId);
    });
}

function unmarkMissing(elements) {
  elements.forEach((element) => {
    element.removeAttribute('aria-invalid');
    element.removeAttribute('aria-describedby');
  });
}

// A choice answers its group; a correct component needs no description; a
// description is answered once it holds text.
function unmarkAnswered(target) {
  if (target.type === 'radio') {
    const group = choiceGroup(target.name);
    const textarea = target.value === 'correcto' ? descriptionTextarea(target.name) : null;
    unmarkMissing([group, textarea].filter(Boolean));
  } else if (target.classList.contains('description-textarea') && target.value.trim()) {
    unmarkMissing([target]);
  }
}

// The answers are kept in sessionStorage as they change. It belongs to the
// window, not to the web process: when that process dies the host reloads
// the page, and the answers come back. A first start finds nothing there.
const savedFormKey = 'bq-equipment-check-form';

function saveForm() {
  try {
    window.sessionStorage.setItem(savedFormKey, JSON.stringify(readForm()));
  } catch (error) {
    // Without storage (a browser that refuses it) the form works as before.
  }
}

// Puts the saved answers back; true when there was any.
function restoreForm() {
  let saved = null;
  try {
    saved = parseSavedForm(window.sessionStorage.getItem(savedFormKey));
  } catch (error) {
    return false;
  }
  if (!saved) return false;
  let restored = false;
  componentKeys.forEach((component) => {
    const value = saved.choices[component];
    const radio = value && document.querySelector(`input[name="${component}"][value="${value}"]`);
    if (!radio) return;
    radio.checked = true;
    showChoice(component, value);
    const textarea = descriptionTextarea(component);
    if (value === 'defectuoso' && textarea) {
      // Set by script, the value would skip the field's maxlength.
      const limit = textarea.maxLength >= 0 ? textarea.maxLength : Infinity;
      textarea.value = textWithin(saved.texts[component], limit);
    }
    restored = true;
  });
  return restored;
}

// A paste or a drop into a description takes only what fits under its
// maxlength. Left to itself WebKit lays the whole text into the field before
// maxlength cuts it, which for a clipboard of many megabytes holds the page
// for minutes; a text that fits goes in as usual.
function limitTransfer(event, transfer) {
  const textarea = event.target;
  if (!textarea || !textarea.classList || !textarea.classList.contains('description-textarea')) return;
  if (!transfer || !(textarea.maxLength >= 0)) return;
  const text = transfer.getData('text/plain');
  if (!text) return;
  const selected = textarea.selectionEnd - textarea.selectionStart;
  const insertion = insertionWithin(text, textarea.maxLength, textarea.value.length, selected);
  if (!insertion.cut) return;
  event.preventDefault();
  textarea.focus();
  // Set in place, not with insertText: WebKit makes each line break of an
  // inserted text an editing step of its own, which for the ten thousand
  // characters that fit holds the page for a second or more. The cost is
  // that a cut paste cannot be undone with Ctrl+Z.
  textarea.setRangeText(insertion.text, textarea.selectionStart, textarea.selectionEnd, 'end');
  textarea.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }));
  showNotification(`✂️ ${notificationTexts.cutTitle}`, notificationTexts.cutMessage, 'info', {
    limit: textarea.maxLength,
  });
}

// ---------------------------------------------------------------------------
// The wiring: the one function that connects the logic to the form's events,
// to the notifications and to the host.

function initializeApp() {
  console.log('🚀 Iniciando aplicación BRUMEKO...');

  const handleRadioChange = (component, value) => {
    showChoice(component, value);
    saveForm();
  };

  const clearForm = () => {
    console.log('🗑️ Limpiando formulario...');
    document.querySelectorAll('input[type="radio"]').forEach((radio) => {
      radio.checked = false;
    });
    document.querySelectorAll('.description-field').forEach((field) => {
      field.style.display = 'none';
    });
    document.querySelectorAll('.description-textarea').forEach((textarea) => {
      textarea.value = '';
    });
    unmarkMissing(document.querySelectorAll('[aria-invalid]'));
    saveForm();
    showNotification(`✅ ${notificationTexts.clearedTitle}`, notificationTexts.clearedMessage, 'success');
  };

  // The report goes to the host; on success the host program ends and the
  // window closes with it.
  const submitFormToBackend = async (form) => {
    try {
      console.log('📤 Enviando datos al sistema...');
      const report = generateJsonReport(form, new Date());
      const host = findHost();
      if (host) {
        await host.invoke('submit_form', { data: report });
      } else {
        console.warn('⚠️ La interfaz del sistema anfitrión no está disponible. JSON generado:');
        console.log(JSON.stringify(report, null, 2));
        showNotification(`⚠️ ${notificationTexts.browserTitle}`, notificationTexts.browserMessage, 'info');
      }
    } catch (error) {
      console.error('❌ Error al enviar:', error);
      showNotification(`❌ ${notificationTexts.errorTitle}`, notificationTexts.errorMessage, 'error', {
        error: failureText(error),
      });
    }
  };

  // Text can arrive without an input event (pasted by a tool, restored by the
  // webview), so the form is read again at every submit.
  const handleSubmit = (event) => {
    event.preventDefault();
    console.log('📤 Enviando formulario...');
    const form = readForm();
    const errors = validateForm(form);
    if (errors.length > 0) {
      const missing = missingAnswers(form);
      const notification = showNotification(
        `❌ ${notificationTexts.incompleteTitle}`,
        notificationTexts.incompleteMessage,
        'error'
      );
      markMissing(missing, notification.querySelector('p').id);
      summarizeMissing(notification, missing, errors);
      return;
    }
    submitFormToBackend(form);
  };

  componentKeys.forEach((component) => {
    document.querySelectorAll(`input[name="${component}"]`).forEach((radio) => {
      radio.addEventListener('change', () => handleRadioChange(component, radio.value));
    });
  });
  const picker = document.getElementById('languageChoice');
  if (picker) {
    picker.addEventListener('change', () => {
      if (!isPageLanguage(picker.value)) return;
      showLanguage(picker.value);
      saveLanguage();
    });
  }
  const clearBtn = document.getElementById('clearBtn');
  if (clearBtn) clearBtn.addEventListener('click', clearForm);
  const formElement = document.getElementById('equipmentForm');
  if (formElement) {
    formElement.addEventListener('submit', handleSubmit);
    formElement.addEventListener('paste', (event) => limitTransfer(event, event.clipboardData));
    formElement.addEventListener('drop', (event) => limitTransfer(event, event.dataTransfer));
    formElement.addEventListener('keydown', chooseByArrow);
    // Settles the layout as a description takes the focus, before WebKitGTK
    // puts the caret in it: then its focus event reaches the screen reader
    // before the caret's. In the other order Orca 48 takes the caret's event
    // for the focus and says nothing of the field.
    formElement.addEventListener('focusin', (event) => {
      if (event.target.classList.contains('description-textarea')) void event.target.offsetHeight;
    });
    formElement.addEventListener('input', (event) => {
      if (event.target.classList.contains('description-textarea')) saveForm();
      unmarkAnswered(event.target);
    });
  }

  // A screen reader starts with the page's heading and its instruction: the
  // header, named and described by them, takes the focus; Tab goes on from
  // there to the first control.
  const header = document.querySelector('header.header');
  if (header) header.focus();

  if (restoreForm()) {
    saveForm();
    showNotification(`🔄 ${notificationTexts.restoredTitle}`, notificationTexts.restoredMessage, 'info');
  }
  console.log('✅ Aplicación inicializada correctamente');
}

// Runs once, when the page loads the script.
function startPage() {
  pageLanguage = startLanguage(savedLanguage(), sessionLanguage());
  renderSections();
  renderLanguageChoice();
  bindPageTexts();
  // Once more, now that every text is in its place in the page.
  showLanguage(pageLanguage);
  findHost(() => {
    console.log('⚠️ Las interfaces del sistema anfitrión no están disponibles; se usa el modo alternativo.');
  });
  document.addEventListener('DOMContentLoaded', initializeApp);

  console.log('🎯 Script cargado correctamente');
}

// The page runs the script as a plain script, where `module` does not exist.
// The page's tests load it in Node as a module, for the logic alone.
if (typeof module !== 'undefined' && module.exports) {
  module.exports = {
    formComponents,
    sectionTexts,
    pageTexts,
    notificationTexts,
    pageLanguages,
    translateIn,
    startLanguage,
    componentKeys,
    missingAnswers,
    validateForm,
    generateJsonReport,
    failureText,
    parseSavedForm,
    textWithin,
    insertionWithin,
  };
} else {
  startPage();
}
