// Small DOM helpers: element building and the error line beside a field.

export function h(tag, props = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value == null || value === false) continue;
    if (key === 'class') el.className = value;
    else if (key === 'dataset') Object.assign(el.dataset, value);
    else if (key.startsWith('on')) el.addEventListener(key.slice(2), value);
    else if (typeof value !== 'string' && typeof value !== 'number' && value !== true) el[key] = value;
    else el.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children.flat()) {
    if (child != null && child !== false) el.append(child);
  }
  return el;
}

export const byId = (id) => document.getElementById(id);

// Shows `message` (or clears it when empty) in the error line named by the
// field's aria-describedby, and marks the field invalid for assistive tools.
export function setFieldError(input, message) {
  const line = byId(input.getAttribute('aria-describedby'));
  if (line) line.textContent = message || '';
  if (message) input.setAttribute('aria-invalid', 'true');
  else input.removeAttribute('aria-invalid');
}

export function clearFieldErrors(form) {
  for (const input of form.querySelectorAll('[aria-describedby]')) setFieldError(input, '');
}

// A status line: kind is '', 'ok' or 'error'.
export function setStatus(line, message, kind = '') {
  line.textContent = message;
  line.dataset.kind = kind;
}

// A status line with a button after its message (an Undo, say): `action` is
// {label, run}; the line is cleared when the button is used.
export function setStatusWithAction(line, message, kind, action) {
  setStatus(line, message, kind);
  if (!action) return;
  const button = h('button', {type: 'button', class: 'small', dataset: {write: ''}}, action.label);
  button.addEventListener('click', () => {
    button.disabled = true;
    action.run();
  });
  line.append(' ', button);
}
