// The pack editor's state: the pack open in it, its rows in order, whether
// they changed since the last save, and the save request they make. No DOM
// and no server here.
//
// A row is {key, id, label, category, kind: 'stored' | 'upload' | 'svg',
// choice, stored?, file?, svg?, preview}: see pack_plan.js.

export const text = (value) => (value == null ? '' : typeof value === 'string' ? value : JSON.stringify(value));

export function extensionOf(name) {
  const match = /\.([^./]+)$/.exec(name);
  return match ? match[1] : 'png';
}

export function sizeText(bytes) {
  return bytes < 1024 ? `${bytes} B` : `${(bytes / 1024).toFixed(bytes < 10240 ? 1 : 0)} KB`;
}

// What a row's image is, for its line in the editor.
export function describeSource(row) {
  if (row.kind === 'stored') return row.stored ? `Stored image ${row.stored}` : 'No stored image';
  if (row.kind === 'upload') return `New image ${row.file.name} (${sizeText(row.file.size)})`;
  return `New SVG text (${sizeText(new Blob([row.svg]).size)})`;
}

export class PackState {
  // `folder` is the pack folder open, or null for a pack not saved yet;
  // `viewUrl` turns a view path into the address of its image.
  constructor(folder, manifest, viewUrl) {
    this.folder = folder;
    this.dirty = false;
    this.nextKey = 1;
    const assets = Array.isArray(manifest?.assets) ? manifest.assets : [];
    this.rows = folder === null ? [] : assets.map((entry) => this.storedRow(entry, viewUrl));
  }

  newKey() {
    return this.nextKey++;
  }

  // A row for an entry of the stored manifest: its image stays in the
  // pack folder.
  storedRow(entry, viewUrl) {
    const views = entry && typeof entry.views === 'object' && entry.views ? entry.views : {};
    const file = views.icon ?? views.front ?? Object.values(views)[0];
    const stored = typeof file === 'string' && file ? file : null;
    return {
      key: this.newKey(), kind: 'stored', id: text(entry?.id), label: text(entry?.label),
      category: text(entry?.category), stored, choice: stored ? extensionOf(stored) : 'png',
      preview: stored ? viewUrl(`packs/${this.folder}/${stored}`) : null,
    };
  }

  add(row) {
    this.rows.push({...row, key: this.newKey()});
    this.dirty = true;
  }

  // Removes `row`, or moves it one place 'up' or 'down'; returns its index
  // before, or -1 when it cannot move.
  act(action, row) {
    const rows = this.rows;
    const i = rows.indexOf(row);
    if (action === 'remove') {
      rows.splice(i, 1);
    } else {
      const j = action === 'up' ? i - 1 : i + 1;
      if (j < 0 || j >= rows.length) return -1;
      [rows[i], rows[j]] = [rows[j], rows[i]];
    }
    this.dirty = true;
    return i;
  }

  // The save-pack form's asset descriptions, and the rows whose image bytes
  // go with them, by the id each is sent under (`plan` from planSave).
  saveRequest(plan) {
    const assets = [];
    const sends = [];
    for (const row of this.rows) {
      const entry = {id: row.id};
      if (row.label) entry.label = row.label;
      if (row.category) entry.category = row.category;
      entry.choice = row.choice;
      if (row.kind === 'svg') entry.svgData = row.svg;
      assets.push(entry);
      if (plan.get(row.key).sendsBytes) sends.push(row);
    }
    return {assets, sends};
  }

  // "old → new" for each row the save renames.
  renamed(plan) {
    return this.rows.filter((row) => plan.get(row.key).finalId !== row.id)
      .map((row) => `${row.id} → ${plan.get(row.key).finalId}`);
  }
}
