// The library page: one view per section, chosen by the location's hash
// (#browse, #add, #packs[/<pack folder>], #trash, #help[/<document id>]).

import {setUpAdd} from './add.js';
import {getCatalogue} from './api.js';
import {renderBrowse} from './browse.js';
import {arrange, categoryNames} from './catalogue.js';
import {byId, h} from './dom.js';
import {setUpEdits} from './edits.js';
import {loadConfig, loadHelp, showHelpDocument} from './help.js';
import {setUpPacks} from './packs.js';
import {setUpSession} from './session.js';
import {setUpTrash} from './trash.js';

const VIEWS = {browse: 'Library', add: 'Add an asset', packs: 'Packs', trash: 'Trash', help: 'Help & settings'};

let listing = null;
let arranged = null;
let filter = () => {};
let helpDocs = Promise.resolve([]);
let ready = false;  // a pack named in the location opens once the catalogue is in

async function loadCatalogue() {
  const answer = await getCatalogue();
  const banner = byId('browse-error');
  const body = answer.body;
  // The listing answers a catalogue it cannot read with status 200 and an
  // "error" member beside an empty asset list.
  const failure = !answer.ok || !body || typeof body !== 'object' ? answer.message
    : typeof body.error === 'string' ? body.error : '';
  banner.hidden = !failure;
  banner.textContent = failure ? `The catalogue cannot be read: ${failure}` : '';
  if (failure && !(body && Array.isArray(body.assets))) return;
  listing = body;
  const names = categoryNames(listing.categories);
  arranged = arrange(listing);
  filter = renderBrowse(arranged, names, edits.actionsFor);
  filter(byId('search').value);
  byId('category-list').replaceChildren(...arranged.categories.map((key) =>
    h('option', {value: key}, names.get(key) ?? key)));
  packs.renderList();
}

// Every write control carries data-write; whether they show is decided in
// write_access.js alone, from who is signed in (session.js).
const session = setUpSession();

const edits = setUpEdits({onChanged: () => loadCatalogue()});

const packs = setUpPacks({
  getArranged: () => arranged,
  onSaved: () => loadCatalogue(),
  onOpened: (folder) => {
    const hash = folder === null ? '#packs' : `#packs/${encodeURIComponent(folder)}`;
    if (location.hash !== hash) history.replaceState(null, '', hash);
  },
});

setUpAdd({getListing: () => listing, onRegistered: () => loadCatalogue()});

const trash = setUpTrash({onRestored: () => loadCatalogue()});

// Shows the view the location names; resolves once a pack it names is open.
function route(moveFocus) {
  const [view, ...rest] = location.hash.slice(1).split('/');
  // Other fragments (the skip link's) leave the view as it is.
  if (view && !(view in VIEWS)) return;
  const name = view || 'browse';
  const argument = rest.length ? decodeURIComponent(rest.join('/')) : null;
  for (const key of Object.keys(VIEWS)) byId(`view-${key}`).hidden = key !== name;
  for (const link of document.querySelectorAll('.tabs a')) {
    if (link.dataset.view === name) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
  }
  document.title = `${VIEWS[name]} · Asset library`;
  let opening = Promise.resolve();
  if (ready && name === 'packs' && argument !== null && argument !== packs.current()) {
    opening = packs.open(argument);
  }
  if (name === 'help') helpDocs.then((docs) => showHelpDocument(docs, argument));
  if (name === 'trash') opening = opening.then(() => trash.load());
  if (moveFocus && !(name === 'help' && argument !== null)) byId(`${name}-title`).focus();
  return opening;
}

byId('search').addEventListener('input', (event) => filter(event.target.value));

// "/" jumps to the search box from anywhere but a text field.
document.addEventListener('keydown', (event) => {
  if (event.key !== '/' || event.ctrlKey || event.metaKey || event.altKey) return;
  if (event.target.closest('input, textarea, select, [contenteditable]')) return;
  event.preventDefault();
  if (location.hash && !location.hash.startsWith('#browse')) location.hash = '#browse';
  byId('search').focus();
});

window.addEventListener('hashchange', () => route(true));
route(false);
helpDocs = loadHelp();
// Ready once the view the location names is drawn, a pack it names included.
Promise.all([loadCatalogue(), helpDocs, loadConfig(), session]).finally(() => {
  ready = true;
  return route(false).finally(() => {
    document.documentElement.dataset.ready = 'true';
  });
});
