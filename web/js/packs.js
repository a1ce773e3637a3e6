// Packs: open a pack (load-pack) or start one, add assets with an uploaded
// image or pasted SVG text, remove and reorder them, and save (save-pack).

import {loadPack, savePack, viewUrl} from './api.js';
import {byId, clearFieldErrors, h, setFieldError, setStatus} from './dom.js';
import {choiceOf, idProblem, planSave} from './pack_plan.js';

const text = (value) => (value == null ? '' : typeof value === 'string' ? value : JSON.stringify(value));

function extensionOf(name) {
  const match = /\.([^./]+)$/.exec(name);
  return match ? match[1] : 'png';
}

function sizeText(bytes) {
  return bytes < 1024 ? `${bytes} B` : `${(bytes / 1024).toFixed(bytes < 10240 ? 1 : 0)} KB`;
}

// Pasted text must be one SVG document, or the pack would store a broken image.
function svgProblem(source) {
  if (!source.trim()) return 'Paste the SVG text of the image.';
  const doc = new DOMParser().parseFromString(source, 'image/svg+xml');
  if (doc.getElementsByTagName('parsererror').length > 0) return 'This text is not well-formed XML.';
  if (doc.documentElement.localName !== 'svg') return 'The text must be an <svg> document.';
  return '';
}

export function setUpPacks({getArranged, onSaved, onOpened}) {
  const listEl = byId('pack-list');
  const listStatus = byId('pack-list-status');
  const editor = byId('pack-editor');
  const title = byId('pack-editor-title');
  const form = byId('pack-form');
  const packId = byId('pack-id');
  const packName = byId('pack-name');
  const vendor = byId('pack-vendor');
  const rowsEl = byId('pack-assets');
  const count = byId('pack-asset-count');
  const empty = byId('pack-empty');
  const status = byId('pack-status');
  const addForm = byId('pack-add-form');
  let state = null;  // {folder: string | null, rows: [...], dirty: boolean}
  let nextKey = 1;

  window.addEventListener('beforeunload', (event) => {
    if (state?.dirty) event.preventDefault();
  });
  for (const input of [packId, packName, vendor]) {
    input.addEventListener('input', () => state && (state.dirty = true));
  }

  const confirmDiscard = () =>
    !state?.dirty || window.confirm('Discard the unsaved changes to this pack?');

  function storedRow(entry, folder) {
    const views = entry && typeof entry.views === 'object' && entry.views ? entry.views : {};
    const file = views.icon ?? views.front ?? Object.values(views)[0];
    const stored = typeof file === 'string' && file ? file : null;
    return {
      key: nextKey++, kind: 'stored', id: text(entry?.id), label: text(entry?.label),
      category: text(entry?.category), stored, choice: stored ? extensionOf(stored) : 'png',
      preview: stored ? viewUrl(`packs/${folder}/${stored}`) : null,
    };
  }

  function describeSource(row) {
    if (row.kind === 'stored') return row.stored ? `Stored image ${row.stored}` : 'No stored image';
    if (row.kind === 'upload') return `New image ${row.file.name} (${sizeText(row.file.size)})`;
    return `New SVG text (${sizeText(new Blob([row.svg]).size)})`;
  }

  function rowField(row, name, labelText) {
    const inputId = `pr-${row.key}-${name}`;
    const input = h('input', {id: inputId, value: row[name], autocomplete: 'off', spellcheck: 'false',
      dataset: {field: name}});
    if (name === 'id') input.setAttribute('aria-describedby', `pr-${row.key}-error`);
    if (name === 'category') input.setAttribute('list', 'category-list');
    input.addEventListener('input', () => {
      row[name] = input.value;
      state.dirty = true;
      if (name === 'id') refreshPlan();
    });
    return h('div', {class: 'field'}, h('label', {for: inputId}, labelText), input);
  }

  function rowItem(row, index) {
    const name = row.label || row.id || 'asset';
    const button = (action, label, aria, disabled) => h('button', {type: 'button', class: 'small',
      'aria-label': aria, disabled, dataset: {action, key: String(row.key)}, onclick: () => act(action, row)}, label);
    return h('li', {class: 'pack-asset', dataset: {key: String(row.key)}},
      h('div', {class: 'thumb'}, row.preview ? h('img', {src: row.preview, alt: '', width: 48, height: 48}) : null),
      h('div', {class: 'pa-body'},
        h('div', {class: 'field-row'}, rowField(row, 'id', 'Id'), rowField(row, 'label', 'Label'),
          rowField(row, 'category', 'Category')),
        h('p', {class: 'pa-source'}, describeSource(row), h('span', {class: 'pa-hint'})),
        h('p', {class: 'field-error', id: `pr-${row.key}-error`})),
      h('div', {class: 'pa-actions'},
        button('up', '↑', `Move ${name} up`, index === 0),
        button('down', '↓', `Move ${name} down`, index === state.rows.length - 1),
        button('remove', 'Remove', `Remove ${name}`, false)));
  }

  function act(action, row) {
    const rows = state.rows;
    const i = rows.indexOf(row);
    if (action === 'remove') {
      rows.splice(i, 1);
      if (row.kind !== 'stored' && row.preview) URL.revokeObjectURL(row.preview);
    } else {
      const j = action === 'up' ? i - 1 : i + 1;
      if (j < 0 || j >= rows.length) return;
      [rows[i], rows[j]] = [rows[j], rows[i]];
    }
    state.dirty = true;
    renderRows();
    // Keep the keyboard where it was: on the moved row's button, or on the
    // next row after a removal.
    const target = action === 'remove'
      ? rowsEl.querySelector(`li:nth-child(${Math.min(i + 1, rows.length)}) [data-action=remove]`)
      : rowsEl.querySelector(`[data-key="${row.key}"][data-action=${action}]:not([disabled])`) ??
        rowsEl.querySelector(`li[data-key="${row.key}"] [data-field=id]`);
    (target ?? byId('pa-id')).focus();
  }

  function refreshPlan() {
    const result = planSave(state.rows);
    for (const row of state.rows) {
      const item = rowsEl.querySelector(`li[data-key="${row.key}"]`);
      if (!item) continue;
      const {finalId} = result.plan.get(row.key);
      const problem = result.problems.get(row.key) ?? '';
      setFieldError(item.querySelector('[data-field=id]'), problem);
      item.querySelector('.pa-hint').textContent =
        !problem && finalId !== row.id ? ` · saved as ${finalId}: an asset above has the id ${row.id}` : '';
    }
    return result;
  }

  function renderRows() {
    rowsEl.replaceChildren(...state.rows.map(rowItem));
    count.textContent = String(state.rows.length);
    empty.hidden = state.rows.length > 0;
    refreshPlan();
  }

  function show(folder, manifest) {
    state = {folder, rows: [], dirty: false};
    const assets = Array.isArray(manifest?.assets) ? manifest.assets : [];
    if (folder !== null) state.rows = assets.map((entry) => storedRow(entry, folder));
    packId.value = folder ?? text(manifest?.id);
    packId.readOnly = folder !== null;
    packName.value = text(manifest?.name);
    vendor.value = text(manifest?.vendor);
    title.textContent = folder === null ? 'New pack' : `Pack “${packName.value || folder}”`;
    clearFieldErrors(form);
    clearFieldErrors(addForm);
    setStatus(status, '');
    editor.hidden = false;
    renderRows();
    renderList();
  }

  async function open(folder) {
    if (state && state.folder === folder && !state.dirty) return true;
    if (!confirmDiscard()) return false;
    setStatus(listStatus, `Opening ${folder}…`);
    const answer = await loadPack(folder);
    if (!answer.ok || !answer.body || typeof answer.body.data !== 'object' || answer.body.data === null) {
      setStatus(listStatus, `Pack ${folder} could not be opened: ${answer.message || 'its manifest is not an object'}`,
        'error');
      return false;
    }
    setStatus(listStatus, '');
    show(folder, answer.body.data);
    onOpened(folder);
    return true;
  }

  function renderList() {
    const packs = getArranged()?.packs ?? [];
    listEl.replaceChildren(...packs.map((pack) => {
      const current = state?.folder === pack.folder;
      return h('li', {class: current ? 'current' : ''},
        h('div', {class: 'pack-meta'},
          h('strong', {}, pack.name),
          h('span', {class: 'muted'}, `${pack.vendor || 'No vendor'} · ${pack.folder} · ` +
            `${pack.assets.length} ${pack.assets.length === 1 ? 'asset' : 'assets'}`)),
        h('button', {type: 'button', class: 'small', 'aria-label': `Open pack ${pack.name}`,
          'aria-current': current ? 'true' : null, onclick: () => open(pack.folder).then((ok) => ok && title.focus())},
        'Open'));
    }));
    if (packs.length === 0) listEl.append(h('li', {class: 'muted'}, 'No pack is installed yet.'));
  }

  byId('new-pack-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const input = byId('new-pack-id');
    const id = input.value.trim();
    setFieldError(input, '');
    if (!id) {
      setFieldError(input, 'Enter an id for the new pack.');
      input.focus();
      return;
    }
    const existing = (getArranged()?.packs ?? []).find((pack) => pack.folder === id);
    if (existing) {
      if (await open(id)) {
        setStatus(status, `A pack with the id ${id} is installed already: it is open for editing.`);
        title.focus();
      }
      return;
    }
    if (!confirmDiscard()) return;
    show(null, {id});
    state.dirty = false;
    input.value = '';
    onOpened(null);
    packName.focus();
  });

  // The sub-form that adds one asset to the editor's list.
  const source = () => addForm.querySelector('input[name=pa-source]:checked').value;
  for (const radio of addForm.querySelectorAll('input[name=pa-source]')) {
    radio.addEventListener('change', () => {
      byId('pa-file-field').hidden = source() !== 'upload';
      byId('pa-svg-field').hidden = source() !== 'svg';
    });
  }
  addForm.addEventListener('submit', (event) => {
    event.preventDefault();
    clearFieldErrors(addForm);
    const idInput = byId('pa-id');
    const fileInput = byId('pa-file');
    const svgInput = byId('pa-svg');
    const id = idInput.value.trim();
    const row = {key: nextKey++, id, label: byId('pa-label').value.trim(),
      category: byId('pa-category').value.trim()};
    let bad = idProblem(id);
    if (bad) {
      setFieldError(idInput, bad);
      idInput.focus();
      return;
    }
    if (source() === 'upload') {
      const file = fileInput.files[0];
      if (!file) {
        setFieldError(fileInput, 'Choose an image file.');
        fileInput.focus();
        return;
      }
      Object.assign(row, {kind: 'upload', file, choice: choiceOf(file), preview: URL.createObjectURL(file)});
    } else {
      bad = svgProblem(svgInput.value);
      if (bad) {
        setFieldError(svgInput, bad);
        svgInput.focus();
        return;
      }
      const svg = svgInput.value;
      Object.assign(row, {kind: 'svg', svg, choice: 'svg',
        preview: URL.createObjectURL(new Blob([svg], {type: 'image/svg+xml'}))});
    }
    state.rows.push(row);
    state.dirty = true;
    addForm.reset();
    byId('pa-file-field').hidden = false;
    byId('pa-svg-field').hidden = true;
    renderRows();
    setStatus(status, `Added ${row.label || row.id}; save the pack to store it.`);
    idInput.focus();
  });

  async function storedBytes(row) {
    const response = await fetch(row.preview);
    if (!response.ok) throw new Error(`the stored image ${row.stored} cannot be read (${response.status})`);
    const blob = await response.blob();
    return new File([blob], row.stored, {type: blob.type});
  }

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    setFieldError(packId, '');
    const {plan, problems} = refreshPlan();
    if (problems.size > 0) {
      setStatus(status, 'Some assets need attention before the pack can be saved.', 'error');
      const first = state.rows.find((row) => problems.has(row.key));
      rowsEl.querySelector(`li[data-key="${first.key}"] [data-field=id]`).focus();
      return;
    }
    const submit = document.querySelector('button[form=pack-form]');
    submit.disabled = true;
    try {
      const assets = [];
      const files = new Map();
      for (const row of state.rows) {
        const entry = {id: row.id};
        if (row.label) entry.label = row.label;
        if (row.category) entry.category = row.category;
        entry.choice = row.choice;
        if (row.kind === 'svg') entry.svgData = row.svg;
        assets.push(entry);
        if (row.kind === 'upload') files.set(row.id, row.file);
        else if (plan.get(row.key).sendsBytes) files.set(row.id, await storedBytes(row));
      }
      const id = packId.value.trim();
      setStatus(status, 'Saving…');
      const answer = await savePack({packId: id, packName: packName.value.trim(), vendor: vendor.value.trim(),
        assets, files});
      if (!answer.ok) {
        setStatus(status, answer.message, 'error');
        if (answer.status === 400) {
          setFieldError(packId, 'A pack id names the pack’s folder: it cannot be empty, “.” or “..”, or hold / or \\.');
          packId.focus();
        }
        return;
      }
      const renamed = state.rows.filter((row) => plan.get(row.key).finalId !== row.id)
        .map((row) => `${row.id} → ${plan.get(row.key).finalId}`);
      state.dirty = false;
      state.folder = null;  // reopen whatever was saved, fresh from the server
      await open(id);
      setStatus(status, answer.message + (renamed.length ? ` Renamed: ${renamed.join(', ')}.` : ''), 'ok');
      onSaved(id);
    } catch (error) {
      setStatus(status, `Not saved: ${error.message}`, 'error');
    } finally {
      submit.disabled = false;
    }
  });

  return {open, renderList, current: () => state?.folder ?? null};
}
