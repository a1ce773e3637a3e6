// What the Packs view draws: the installed packs with their actions, the
// editor's rows, and the hints a save plan gives them. DOM only: the state
// is pack_state.js's, and what the buttons do is the caller's.

import {exportUrl} from './api.js';
import {h, setFieldError} from './dom.js';
import {describeSource} from './pack_state.js';

function rowField(row, name, labelText, onInput) {
  const inputId = `pr-${row.key}-${name}`;
  const input = h('input', {id: inputId, value: row[name], autocomplete: 'off', spellcheck: 'false',
    dataset: {field: name}});
  if (name === 'id') input.setAttribute('aria-describedby', `pr-${row.key}-error`);
  if (name === 'category') input.setAttribute('list', 'category-list');
  input.addEventListener('input', () => onInput(row, name, input.value));
  return h('div', {class: 'field'}, h('label', {for: inputId}, labelText), input);
}

// One row of the editor; `onAct(action, row)` moves or removes it,
// `onInput(row, field, value)` takes what is typed.
export function rowItem(row, index, count, {onAct, onInput}) {
  const name = row.label || row.id || 'asset';
  const button = (action, label, aria, disabled) => h('button', {type: 'button', class: 'small',
    'aria-label': aria, disabled, dataset: {action, key: String(row.key)}, onclick: () => onAct(action, row)}, label);
  return h('li', {class: 'pack-asset', dataset: {key: String(row.key)}},
    h('div', {class: 'thumb'}, row.preview ? h('img', {src: row.preview, alt: '', width: 48, height: 48}) : null),
    h('div', {class: 'pa-body'},
      h('div', {class: 'field-row'}, rowField(row, 'id', 'Id', onInput), rowField(row, 'label', 'Label', onInput),
        rowField(row, 'category', 'Category', onInput)),
      h('p', {class: 'pa-source'}, describeSource(row), h('span', {class: 'pa-hint'})),
      h('p', {class: 'field-error', id: `pr-${row.key}-error`})),
    h('div', {class: 'pa-actions'},
      button('up', '↑', `Move ${name} up`, index === 0),
      button('down', '↓', `Move ${name} down`, index === count - 1),
      button('remove', 'Remove', `Remove ${name}`, false)));
}

// Shows each row's problem and the id a save gives it.
export function showPlan(rowsEl, rows, {plan, problems}) {
  for (const row of rows) {
    const item = rowsEl.querySelector(`li[data-key="${row.key}"]`);
    if (!item) continue;
    const {finalId} = plan.get(row.key);
    const problem = problems.get(row.key) ?? '';
    setFieldError(item.querySelector('[data-field=id]'), problem);
    item.querySelector('.pa-hint').textContent =
      !problem && finalId !== row.id ? ` · saved as ${finalId}: an asset above has the id ${row.id}` : '';
  }
}

// The installed packs, each with Open (in the editor, for those who may
// write), Export and, with `onRemove`, Remove; `current` is the folder open
// in the editor.
export function packList(packs, current, {onOpen, onRemove}) {
  if (packs.length === 0) return [h('li', {class: 'muted'}, 'No pack is installed yet.')];
  return packs.map((pack) => {
    const open = current === pack.folder;
    return h('li', {class: open ? 'current' : ''},
      h('div', {class: 'pack-meta'},
        h('strong', {}, pack.name),
        h('span', {class: 'muted'}, `${pack.vendor || 'No vendor'} · ${pack.folder} · ` +
          `${pack.assets.length} ${pack.assets.length === 1 ? 'asset' : 'assets'}`)),
      h('div', {class: 'pack-actions'},
        h('button', {type: 'button', class: 'small', 'aria-label': `Open pack ${pack.name}`,
          'aria-current': open ? 'true' : null, dataset: {write: ''}, onclick: () => onOpen(pack)}, 'Open'),
        h('a', {class: 'button small', href: exportUrl(pack.folder), download: `${pack.folder}.zip`,
          'aria-label': `Export pack ${pack.name}`}, 'Export'),
        onRemove && h('button', {type: 'button', class: 'small danger', 'aria-label': `Remove pack ${pack.name}`,
          dataset: {write: ''}, onclick: () => onRemove(pack)}, 'Remove')));
  });
}
