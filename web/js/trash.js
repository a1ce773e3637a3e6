// The trash: what removals and replacing writes took away, newest first,
// each entry restorable; and the Undo that a removal offers, which is such
// a restore.

import {listTrash, restoreEntry} from './api.js';
import {byId, h, setStatus, setStatusWithAction} from './dom.js';

const KINDS = {asset: 'Asset', pack: 'Pack', replaced: 'Replaced file'};

// What a refused restore found taken, for people.
export function describeClashes(clashes) {
  const words = {id: 'the id', pack: 'the pack folder', file: 'the file'};
  const parts = (Array.isArray(clashes) ? clashes : []).map((clash) =>
    `${words[clash?.kind] ?? clash?.kind} “${clash?.name}”`);
  return parts.length ? `${parts.join(', ')} ${parts.length === 1 ? 'is' : 'are'} taken now` : '';
}

// Restores `entry` and says how it went in `line`; resolves to whether it
// came back.
export async function restore(entry, what, line) {
  const answer = await restoreEntry(entry);
  if (answer.ok) {
    setStatus(line, `Restored “${what}”.`, 'ok');
    return true;
  }
  const why = answer.status === 409 ? describeClashes(answer.body?.clashes) : answer.message;
  setStatus(line, `“${what}” was not restored: ${why}.`, 'error');
  return false;
}

// After a removal: says so in `line`, with an Undo that restores `entry`
// and then calls `onRestored`.
export function offerUndo(line, message, entry, what, onRestored) {
  setStatusWithAction(line, message, 'ok', {label: 'Undo', run: async () => {
    if (await restore(entry, what, line)) await onRestored();
  }});
}

function when(iso) {
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? iso : date.toLocaleString('en-GB', {dateStyle: 'medium', timeStyle: 'medium'});
}

function size(bytes) {
  return bytes < 1024 ? `${bytes} B` : bytes < 1048576 ? `${(bytes / 1024).toFixed(1)} KB`
    : `${(bytes / 1048576).toFixed(1)} MB`;
}

export function setUpTrash({onRestored}) {
  const list = byId('trash-list');
  const status = byId('trash-status');

  async function load() {
    const answer = await listTrash();
    if (!answer.ok || !Array.isArray(answer.body)) {
      list.replaceChildren(h('li', {class: 'error-text'}, `The trash cannot be read: ${answer.message}`));
      return;
    }
    if (answer.body.length === 0) {
      list.replaceChildren(h('li', {class: 'muted'}, 'The trash is empty.'));
      return;
    }
    list.replaceChildren(...answer.body.map((entry) => h('li', {class: 'trash-entry', dataset: {entry: entry.id}},
      h('div', {class: 'trash-meta'},
        h('span', {class: 'badge'}, KINDS[entry.kind] ?? entry.kind),
        h('strong', {}, entry.what),
        h('span', {class: 'muted'}, `${when(entry.when)} · ${size(entry.bytes ?? 0)} · by ${entry.route}`)),
      h('button', {type: 'button', class: 'small', dataset: {write: ''}, 'aria-label': `Restore ${entry.what}`,
        onclick: async (event) => {
          event.target.disabled = true;
          if (await restore(entry.id, entry.what, status)) await onRestored();
          await load();
        }}, 'Restore'))));
  }

  return {load};
}
