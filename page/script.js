// Behaviour of the equipment check form: choices, defect descriptions,
// validation, the report document and its hand-over to the host program.

// The host program puts __HOST__ on the window before this script runs. In an
// ordinary browser it is missing and the report goes to the console instead.
let hostAPI = null;
try {
  if (window.__HOST__) {
    const invoke = window.__HOST__.invoke;
    hostAPI = { invoke: typeof invoke === 'function' ? invoke.bind(window.__HOST__) : invoke };
  }
} catch (error) {
  hostAPI = null;
  console.log('⚠️ Las interfaces del sistema anfitrión no están disponibles; se usa el modo alternativo.');
}

// Component keys in report order: radio group names, state keys and report keys.
const componentKeys = ['pantalla', 'teclado', 'raton', 'bateria', 'otros'];
const mandatoryComponents = ['pantalla', 'teclado'];

// Names used in the validation lines ("el problema de la ...").
const componentNames = {
  pantalla: 'pantalla',
  teclado: 'teclado',
  raton: 'ratón',
  bateria: 'batería',
  otros: 'sección "Otros"',
};

const notificationColors = {
  error: '#dc3545',
  success: '#28a745',
};

function emptyComponentValues() {
  return { pantalla: '', teclado: '', raton: '', bateria: '', otros: '' };
}

let formData = emptyComponentValues();
let descriptions = emptyComponentValues();

document.addEventListener('DOMContentLoaded', initializeApp);

const notificationStyle = document.createElement('style');
notificationStyle.textContent = `
@keyframes slideInRight {
  from { transform: translateX(100%); opacity: 0; }
  to { transform: translateX(0); opacity: 1; }
}
.notification h4 { margin: 0 0 10px 0; font-size: 1.1rem; }
.notification p { margin: 0; white-space: pre-line; color: #666; }
`;
document.head.appendChild(notificationStyle);

console.log('🎯 Script cargado correctamente');

function initializeApp() {
  console.log('🚀 Iniciando aplicación BRUMEKO...');
  setupRadioListeners();
  setupActionButtons();
  restoreFormState();
  console.log('✅ Aplicación inicializada correctamente');
}

function setupRadioListeners() {
  componentKeys.forEach((component) => {
    document.querySelectorAll(`input[name="${component}"]`).forEach((radio) => {
      radio.addEventListener('change', () => handleRadioChange(component, radio.value));
    });
  });
}

function handleRadioChange(component, value) {
  console.log(`📝 ${component}: ${value}`);
  formData[component] = value;

  const container = document.getElementById(`${component}-desc`);
  if (!container) {
    console.error(`No se encontró el campo de descripción para ${component}`);
    return;
  }
  const textarea = container.querySelector('textarea');

  if (value === 'defectuoso') {
    container.style.display = 'block';
    if (!textarea) return;
    setTimeout(() => textarea.focus(), 100);
    // One listener per text area for the life of the page; it writes into
    // whichever descriptions object is current after a clear.
    if (!textarea.hasAttribute('data-listener-added')) {
      textarea.addEventListener('input', () => {
        descriptions[component] = textarea.value.trim();
        saveFormState();
      });
      textarea.setAttribute('data-listener-added', 'true');
    }
  } else {
    container.style.display = 'none';
    if (textarea) textarea.value = '';
    descriptions[component] = '';
  }
  saveFormState();
}

function setupActionButtons() {
  const clearBtn = document.getElementById('clearBtn');
  if (clearBtn) clearBtn.addEventListener('click', clearForm);
  const form = document.getElementById('equipmentForm');
  if (form) form.addEventListener('submit', handleSubmit);
}

function clearForm() {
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
  formData = emptyComponentValues();
  descriptions = emptyComponentValues();
  saveFormState();
  showNotification('✅ Formulario limpiado', 'Se han borrado todos los datos del formulario.', 'success');
}

function handleSubmit(event) {
  event.preventDefault();
  console.log('📤 Enviando formulario...');
  updateDescriptions();

  const errors = validateForm();
  if (errors.length > 0) {
    showNotification(
      '❌ Formulario Incompleto',
      `Por favor, completa los siguientes campos:\n\n${errors.join('\n')}`,
      'error'
    );
    return;
  }
  submitFormToBackend();
}

function descriptionTextarea(component) {
  const container = document.getElementById(`${component}-desc`);
  return container ? container.querySelector('textarea') : null;
}

// Text can arrive without an input event (pasted by a tool, restored by the
// webview), so the text areas are read again at every submit.
function updateDescriptions() {
  componentKeys.forEach((component) => {
    if (formData[component] !== 'defectuoso') return;
    const textarea = descriptionTextarea(component);
    descriptions[component] = textarea ? textarea.value.trim() : '';
  });
}

function validateForm() {
  const errors = [];
  if (!formData.pantalla) {
    errors.push('• Selecciona el estado de la pantalla (obligatorio)');
  }
  if (!formData.teclado) {
    errors.push('• Selecciona el estado del teclado (obligatorio)');
  }
  componentKeys.forEach((component) => {
    if (formData[component] !== 'defectuoso') return;
    const textarea = descriptionTextarea(component);
    const text = textarea ? textarea.value.trim() : '';
    if (!text) {
      errors.push(
        `• Describe el problema de la ${componentNames[component]} (obligatorio cuando hay defectos)`
      );
    } else {
      descriptions[component] = text;
    }
  });
  return errors;
}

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

async function submitFormToBackend() {
  try {
    console.log('📤 Enviando datos al sistema...');
    const report = generateJsonReport();
    if (hostAPI && typeof hostAPI.invoke === 'function') {
      // On success the host program ends and the window closes with it.
      await hostAPI.invoke('submit_form', { data: report });
    } else {
      console.warn('⚠️ La interfaz del sistema anfitrión no está disponible. JSON generado:');
      console.log(JSON.stringify(report, null, 2));
      showNotification(
        '⚠️ Modo Navegador',
        'Se ha generado el JSON en la consola (F12). En producción la app se cerraría.',
        'info'
      );
    }
  } catch (error) {
    console.error('❌ Error al enviar:', error);
    showNotification('❌ Error', `Error al procesar envío:\n${failureText(error)}`, 'error');
  }
}

function generateJsonReport() {
  const timestamp = new Date().toISOString();

  // null marks an unanswered optional component.
  const states = componentKeys.map((component) => {
    const value = formData[component];
    if (mandatoryComponents.includes(component)) return value;
    return value ? value : null;
  });
  const answered = states.filter((state) => state !== null && state !== '');

  const verificacion_equipos = {};
  componentKeys.forEach((component, index) => {
    const state = states[index];
    verificacion_equipos[component] = {
      estado: state === null ? 'no_verificado' : state,
      problema: state === 'defectuoso' ? descriptions[component] : null,
      obligatorio: mandatoryComponents.includes(component),
    };
  });

  const defectuosos = answered.filter((state) => state === 'defectuoso').length;
  return {
    timestamp,
    verificacion_equipos,
    resumen: {
      total_componentes: 5,
      componentes_obligatorios: 2,
      componentes_opcionales: 3,
      componentes_verificados: answered.length,
      componentes_correctos: answered.filter((state) => state === 'correcto').length,
      componentes_defectuosos: defectuosos,
      equipo_operativo: states.every((state) => state === 'correcto' || state === null),
      requiere_atencion: defectuosos > 0,
    },
  };
}

function showNotification(title, message, type = 'info') {
  const notification = document.createElement('div');
  notification.className = `notification notification-${type}`;
  notification.style.cssText =
    'position: fixed; top: 20px; right: 20px; background: white; border-radius: 10px; ' +
    'box-shadow: 0 4px 20px rgba(0, 0, 0, 0.15); z-index: 2000; max-width: 400px; ' +
    'animation: slideInRight 0.3s ease;';

  const content = document.createElement('div');
  content.className = 'notification-content';
  const color = notificationColors[type] || '#007bff';
  content.style.cssText = `padding: 20px; border-left: 4px solid ${color};`;

  const heading = document.createElement('h4');
  heading.textContent = title;
  const text = document.createElement('p');
  text.textContent = message;

  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'notification-close';
  close.textContent = '×';
  close.style.cssText =
    'position: absolute; top: 10px; right: 15px; background: none; border: none; ' +
    'font-size: 20px; cursor: pointer; color: #666;';
  close.addEventListener('click', () => notification.remove());

  content.append(heading, text, close);
  notification.appendChild(content);
  document.body.appendChild(notification);

  setTimeout(() => {
    if (notification.parentNode) notification.remove();
  }, 5000);
}

// The answers are kept in sessionStorage as they change. It belongs to the
// window, not to the web process: when that process dies the host reloads
// the page, and the answers come back. A first start finds nothing there.
const savedFormKey = 'bq-equipment-check-form';

function saveFormState() {
  try {
    const texts = {};
    componentKeys.forEach((component) => {
      const textarea = descriptionTextarea(component);
      texts[component] = textarea ? textarea.value : '';
    });
    window.sessionStorage.setItem(savedFormKey, JSON.stringify({ choices: formData, texts }));
  } catch (error) {
    // Without storage (a browser that refuses it) the form works as before.
  }
}

function restoreFormState() {
  let saved = null;
  try {
    saved = JSON.parse(window.sessionStorage.getItem(savedFormKey));
  } catch (error) {
    return;
  }
  if (!saved || typeof saved !== 'object' || !saved.choices) return;
  const texts = saved.texts || {};
  let restored = false;
  componentKeys.forEach((component) => {
    const value = saved.choices[component];
    if (value !== 'correcto' && value !== 'defectuoso') return;
    const radio = document.querySelector(`input[name="${component}"][value="${value}"]`);
    if (!radio) return;
    radio.checked = true;
    handleRadioChange(component, value);
    const textarea = descriptionTextarea(component);
    if (value === 'defectuoso' && textarea && typeof texts[component] === 'string') {
      textarea.value = texts[component];
      descriptions[component] = textarea.value.trim();
    }
    restored = true;
  });
  if (!restored) return;
  saveFormState();
  showNotification(
    '🔄 Se ha recuperado el formulario',
    'La página se volvió a cargar; sus respuestas siguen aquí.',
    'info'
  );
}
