// Packs: open a pack (load-pack) or start one, add assets with an uploaded
// image or pasted SVG text, remove and reorder them, and save (save-pack);
// import a pack file by dropping or picking it, export one. The server
// calls and the wiring are here; the state is pack_state.js's, the drawing
// pack_views.js's.

import {importPack, loadPack, removePack, savePack, viewUrl} from './api.js';
import {byId, clearFieldErrors, setFieldError, setStatus} from './dom.js';
import {choiceOf, idProblem, planSave} from './pack_plan.js';
import {PackState, text} from './pack_state.js';
import {packList, rowItem, showPlan} from './pack_views.js';
import {offerUndo} from './trash.js';

// Pasted text must be one SVG document, or the pack would store a broken image.
function svgProblem(source) {
  if (!source.trim()) return 'Paste the SVG text of the image.';
  const doc = new DOMParser().parseFromString(source, 'image/svg+xml');
  if (doc.getElementsByTagName('parsererror').length > 0) return 'This text is not well-formed XML.';
  if (doc.documentElement.localName !== 'svg') return 'The text must be an <svg> document.';
  return '';
}

// The bytes of a row's stored image, to send again under its new name.
async function storedBytes(row) {
  const response = await fetch(row.preview);
  if (!response.ok) throw new Error(`the stored image ${row.stored} cannot be read (${response.status})`);
  const blob = await response.blob();
  return new File([blob], row.stored, {type: blob.type});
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
  let state = null;  // a PackState while the editor is open

  window.addEventListener('beforeunload', (event) => {
    if (state?.dirty) event.preventDefault();
  });
  for (const input of [packId, packName, vendor]) {
    input.addEventListener('input', () => state && (state.dirty = true));
  }

  const confirmDiscard = () =>
    !state?.dirty || window.confirm('Discard the unsaved changes to this pack?');

  const refreshPlan = () => {
    const result = planSave(state.rows);
    showPlan(rowsEl, state.rows, result);
    return result;
  };

  const rowHandlers = {
    onInput(row, field, value) {
      row[field] = value;
      state.dirty = true;
      if (field === 'id') refreshPlan();
    },
    onAct(action, row) {
      const i = state.act(action, row);
      if (i < 0) return;
      if (action === 'remove' && row.kind !== 'stored' && row.preview) URL.revokeObjectURL(row.preview);
      renderRows();
      // Keep the keyboard where it was: on the moved row's button, or on the
      // next row after a removal.
      const target = action === 'remove'
        ? rowsEl.querySelector(`li:nth-child(${Math.min(i + 1, state.rows.length)}) [data-action=remove]`)
        : rowsEl.querySelector(`[data-key="${row.key}"][data-action=${action}]:not([disabled])`) ??
          rowsEl.querySelector(`li[data-key="${row.key}"] [data-field=id]`);
      (target ?? byId('pa-id')).focus();
    },
  };

  function renderRows() {
    rowsEl.replaceChildren(...state.rows.map((row, i) => rowItem(row, i, state.rows.length, rowHandlers)));
    count.textContent = String(state.rows.length);
    empty.hidden = state.rows.length > 0;
    refreshPlan();
  }

  function show(folder, manifest) {
    state = new PackState(folder, manifest, viewUrl);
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

  // Into the trash, with an Undo; a pack open in the editor closes, its
  // unsaved changes only after a yes.
  async function remove(pack) {
    const editing = state?.folder === pack.folder;
    if (editing && !confirmDiscard()) return;
    const answer = await removePack(pack.folder);
    if (!answer.ok || typeof answer.body?.entry !== 'string') {
      setStatus(listStatus, `${pack.name} was not removed: ${answer.message}`, 'error');
      return;
    }
    if (editing) {
      state = null;
      editor.hidden = true;
      onOpened(null);
    }
    await onSaved(pack.folder);
    offerUndo(listStatus, `Removed the pack ${pack.name}.`, answer.body.entry, pack.name,
      () => onSaved(pack.folder));
    listStatus.querySelector('button')?.focus();
  }

  function renderList() {
    listEl.replaceChildren(...packList(getArranged()?.packs ?? [], state?.folder ?? null, {
      onOpen: (pack) => open(pack.folder).then((ok) => ok && title.focus()),
      onRemove: remove,
    }));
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
    const row = {id, label: byId('pa-label').value.trim(), category: byId('pa-category').value.trim()};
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
    state.add(row);
    addForm.reset();
    byId('pa-file-field').hidden = false;
    byId('pa-svg-field').hidden = true;
    renderRows();
    setStatus(status, `Added ${row.label || row.id}; save the pack to store it.`);
    idInput.focus();
  });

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
      const {assets, sends} = state.saveRequest(plan);
      const files = new Map();
      for (const row of sends) files.set(row.id, row.kind === 'upload' ? row.file : await storedBytes(row));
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
      const renamed = state.renamed(plan);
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

  setUpImport({onImported: async (folder) => {
    await onSaved(folder);
    if (await open(folder)) title.focus();
  }});

  return {open, renderList, current: () => state?.folder ?? null};
}

// Import: a pack file dropped on the import card or picked in it is posted
// at once, under the pack id typed there if any.
function setUpImport({onImported}) {
  const card = byId('import-form');
  const fileInput = byId('import-file');
  const packIdInput = byId('import-pack-id');
  const status = byId('import-status');

  async function importFile(file) {
    setFieldError(fileInput, '');
    if (!/\.zip$/i.test(file.name) && file.type !== 'application/zip') {
      setFieldError(fileInput, `${file.name} is not a pack file: choose a .zip file.`);
      return;
    }
    setStatus(status, `Importing ${file.name}…`);
    const answer = await importPack(file, packIdInput.value.trim());
    fileInput.value = '';
    if (!answer.ok || !answer.body || typeof answer.body.id !== 'string') {
      setStatus(status, `${file.name} was not imported: ${answer.message}`, 'error');
      return;
    }
    packIdInput.value = '';
    setStatus(status, `Imported ${file.name} as the pack ${answer.body.id}.`, 'ok');
    await onImported(answer.body.id);
  }

  card.addEventListener('submit', (event) => event.preventDefault());
  fileInput.addEventListener('change', () => fileInput.files[0] && importFile(fileInput.files[0]));
  card.addEventListener('dragover', (event) => {
    if (![...event.dataTransfer.types].includes('Files')) return;
    event.preventDefault();
    card.classList.add('dropping');
  });
  card.addEventListener('dragleave', (event) => {
    if (!card.contains(event.relatedTarget)) card.classList.remove('dropping');
  });
  card.addEventListener('drop', (event) => {
    event.preventDefault();
    card.classList.remove('dropping');
    const file = event.dataTransfer.files[0];
    if (file) importFile(file);
  });
}
