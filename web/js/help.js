// Help and settings: the manual's documents as links, titles in the server's
// order, and the configuration document shown read-only.

import {getConfig, listHelp} from './api.js';
import {byId, h, setStatus} from './dom.js';
import {indentJson} from './json_text.js';

export async function loadHelp() {
  const list = byId('help-list');
  const answer = await listHelp();
  if (!answer.ok || !Array.isArray(answer.body)) {
    list.replaceChildren(h('li', {class: 'error-text'}, `The help list cannot be read: ${answer.message}`));
    return [];
  }
  list.replaceChildren(...answer.body.map((doc) =>
    h('li', {}, h('a', {href: `#help/${encodeURIComponent(doc.id)}`, dataset: {doc: doc.id}},
      doc.title.trim() || doc.id))));
  if (answer.body.length === 0) list.replaceChildren(h('li', {class: 'muted'}, 'The manual holds no documents.'));
  return answer.body;
}

// The server lists the manual but does not serve its text: following a link
// tells where the document lives.
export function showHelpDocument(docs, id) {
  const line = byId('help-detail');
  for (const link of byId('help-list').querySelectorAll('a')) {
    if (link.dataset.doc === id) link.setAttribute('aria-current', 'true');
    else link.removeAttribute('aria-current');
  }
  const doc = docs.find((d) => d.id === id);
  setStatus(line, doc ? `“${doc.title.trim() || doc.id}” is manual/${doc.id} in the library folder; ` +
    'the studio shows its text in its help panel.' : '');
}

export async function loadConfig() {
  const pre = byId('config');
  const answer = await getConfig();
  pre.classList.toggle('error-text', !answer.ok);
  pre.textContent = answer.ok ? indentJson(answer.text) : `The configuration cannot be read: ${answer.message}`;
}
