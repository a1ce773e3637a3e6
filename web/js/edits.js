// Built-in assets changed where the library shows them: label and category
// edited in place, against the record's entity tag, so that an edit made
// meanwhile elsewhere is never overwritten unseen; removed into the trash,
// with an Undo.

import {editRecord, getRecord, removeRecord} from './api.js';
import {byId, h, setStatus} from './dom.js';
import {offerUndo} from './trash.js';

// The text a record id stands for in its route: text as it is, any other
// JSON value as its JSON text.
export const recordKey = (id) => (typeof id === 'string' ? id : JSON.stringify(id));

const text = (value) => (value == null ? '' : typeof value === 'string' ? value : JSON.stringify(value));

export function setUpEdits({onChanged}) {
  const notice = byId('library-notice');

  // The form that takes the place of a card's label while it is edited.
  function startEdit(item, asset) {
    if (item.querySelector('.edit-form')) return;
    const key = recordKey(asset.id);
    const status = h('p', {class: 'status', role: 'status'});
    const label = h('input', {value: text(asset.label), 'aria-label': `Label of ${key}`, dataset: {field: 'label'}});
    const category = h('input', {value: text(asset.category), list: 'category-list',
      'aria-label': `Category of ${key}`, dataset: {field: 'category'}});
    const save = h('button', {type: 'submit', class: 'small primary'}, 'Save');
    const cancel = h('button', {type: 'button', class: 'small'}, 'Cancel');
    const form = h('form', {class: 'edit-form'}, label, category, h('div', {class: 'edit-actions'}, save, cancel), status);
    let etag = null;
    let stored = null;

    const finish = () => {
      form.remove();
      item.classList.remove('editing');
      item.querySelector('[data-action=edit]')?.focus();
    };
    const load = async () => {
      const answer = await getRecord(key);
      if (!answer.ok || !answer.body || typeof answer.body !== 'object') {
        setStatus(status, `This asset cannot be edited: ${answer.message}`, 'error');
        save.disabled = true;
        return false;
      }
      etag = answer.etag;
      stored = answer.body;
      return true;
    };

    cancel.addEventListener('click', finish);
    form.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') finish();
    });
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      if (!stored) return;
      const changes = {};
      if (label.value !== text(stored.label)) changes.label = label.value;
      if (category.value !== text(stored.category)) changes.category = category.value;
      if (Object.keys(changes).length === 0) return finish();
      save.disabled = true;
      setStatus(status, 'Saving…');
      const answer = await editRecord(key, changes, etag);
      save.disabled = false;
      if (answer.status === 412) {
        // Someone changed it meanwhile: show theirs, keep ours typed.
        await load();
        setStatus(status, `Changed elsewhere meanwhile: now “${text(stored.label)}” in ` +
          `“${text(stored.category)}”. Save again to replace that.`, 'error');
        return;
      }
      if (!answer.ok) {
        setStatus(status, answer.message, 'error');
        return;
      }
      setStatus(notice, `Saved “${text(answer.body?.label) || key}”.`, 'ok');
      await onChanged();
    });

    item.classList.add('editing');
    item.append(form);
    label.focus();
    load();
  }

  async function remove(asset, button) {
    const key = recordKey(asset.id);
    const name = text(asset.label) || key;
    button.disabled = true;
    const answer = await removeRecord(key);
    if (!answer.ok || typeof answer.body?.entry !== 'string') {
      button.disabled = false;
      setStatus(notice, `“${name}” was not removed: ${answer.message}`, 'error');
      return;
    }
    await onChanged();
    offerUndo(notice, `Removed “${name}”.`, answer.body.entry, name, onChanged);
    notice.querySelector('button')?.focus();
  }

  // The buttons of a card: for built-in assets only, as pack assets change
  // with their pack.
  function actionsFor(asset, pack, item) {
    if (pack) return null;
    const name = text(asset.label) || recordKey(asset.id);
    const removeButton = h('button', {type: 'button', class: 'small danger', 'aria-label': `Remove ${name}`,
      dataset: {action: 'remove'}, onclick: () => remove(asset, removeButton)}, 'Remove');
    return h('div', {class: 'asset-actions', dataset: {write: ''}},
      h('button', {type: 'button', class: 'small', 'aria-label': `Edit ${name}`, dataset: {action: 'edit'},
        onclick: () => startEdit(item, asset)}, 'Edit'),
      removeButton);
  }

  return {actionsFor};
}
