// The library's seven routes and its static route, called as the studio calls them,
// and the routes that edit, remove, restore, export and import (/api/library/).
// Every call resolves to {ok, status, body, etag}; a network failure is status 0.

async function call(url, init) {
  let response;
  try {
    response = await fetch(url, {credentials: 'same-origin', ...init});
  } catch (error) {
    return {ok: false, status: 0, body: null, message: 'The server cannot be reached.'};
  }
  const text = await response.text();
  let body = null;
  try {
    body = text ? JSON.parse(text) : null;
  } catch {
    body = null;
  }
  return {ok: response.ok, status: response.status, body, text, message: messageOf(response, body),
    etag: response.headers.get('ETag')};
}

// The text a refusal or failure carries: {"error": ...} or {"message": ...}.
function messageOf(response, body) {
  if (body && typeof body === 'object') {
    if (typeof body.error === 'string') return body.error;
    if (typeof body.message === 'string') return body.message;
  }
  return response.ok ? '' : `The server answered ${response.status} ${response.statusText}`.trim();
}

export const getCatalogue = () => call('/assets');

// Who is signed in: {user, write}.
export const getSession = () => call('/session');

// Answered with the sign-in challenge until the browser sends credentials,
// so the browser asks for them with its own prompt.
export const signIn = () => call('/session?sign-in');

// An empty file part (no file chosen) is posted as a browser posts it, with an
// empty file name, so that the server's own refusal is what the user sees.
export function uploadImage(file) {
  const form = new FormData();
  form.append('file', file ?? new File([], ''));
  return call('/api/studio/upload', {method: 'POST', body: form});
}

export function registerAsset(record) {
  return call('/api/studio/add', {
    method: 'POST',
    headers: {'Content-Type': 'application/json'},
    body: JSON.stringify(record),
  });
}

// `pack` is {packId, packName, vendor, assets, files}: `files` maps an asset id
// as sent to the image uploaded under "file_" + that id.
export function savePack(pack) {
  const form = new FormData();
  form.append('packId', pack.packId);
  form.append('packName', pack.packName);
  // Without the field the server records the vendor as unknown.
  if (pack.vendor) form.append('vendor', pack.vendor);
  form.append('assets', JSON.stringify(pack.assets));
  for (const [id, file] of pack.files) form.append(`file_${id}`, file, file.name || `${id}`);
  return call('/api/studio/save-pack', {method: 'POST', body: form});
}

export const loadPack = (folder) =>
  call(`/api/studio/load-pack/${encodeURIComponent(folder)}`);

export const listHelp = () => call('/api/help/list');

const recordUrl = (id) => `/api/library/assets/${encodeURIComponent(id)}`;

// A built-in asset's record as stored, with its entity tag.
export const getRecord = (id) => call(recordUrl(id));

// `changes` holds any of label, category and views; with `etag`, the
// server refuses (412) a record that changed since it was read.
export function editRecord(id, changes, etag) {
  const headers = {'Content-Type': 'application/json'};
  if (etag) headers['If-Match'] = etag;
  return call(recordUrl(id), {method: 'PATCH', headers, body: JSON.stringify(changes)});
}

// Into the trash: a record (with `etag`, only as it was read) and the images
// only it names, or a whole pack. The answer's "entry" restores it.
export function removeRecord(id, etag) {
  return call(recordUrl(id), {method: 'DELETE', headers: etag ? {'If-Match': etag} : {}});
}

export const removePack = (folder) =>
  call(`/api/library/packs/${encodeURIComponent(folder)}`, {method: 'DELETE'});

export const listTrash = () => call('/api/library/trash');

// Puts a trash entry back; 409 names the clashes when something took its place.
export const restoreEntry = (entry) =>
  call(`/api/library/trash/${encodeURIComponent(entry)}/restore`, {method: 'POST'});

export const exportUrl = (folder) => `/api/library/packs/${encodeURIComponent(folder)}/export`;

// A pack made from a pack file (a zip); `packId`, when given, names its folder.
export function importPack(file, packId) {
  const form = new FormData();
  form.append('file', file, file.name || 'pack.zip');
  if (packId) form.append('packId', packId);
  return call('/api/library/packs/import', {method: 'POST', body: form});
}

export const getConfig = () => call('/api/config');

// Static URL of a view path, which is relative to the static asset folder.
export function viewUrl(viewPath) {
  return '/static/assets/' + String(viewPath).split('/').map(encodeURIComponent).join('/');
}
