// What a pack save will do with the editor's rows, worked out before posting
// it: the ids the server will give clashing assets, and the rows whose save
// would lose or mix up an image. No DOM here.
//
// A row is {key, id, kind: 'stored' | 'upload' | 'svg', choice, stored?}:
// 'stored' keeps the image file `stored` already in the pack folder.

export function idProblem(id) {
  if (id === '') return 'Enter an id.';
  if (id === '.' || id === '..' || /[/\\\0]/.test(id)) {
    return 'An id names the image file: it cannot be “.” or “..” or hold / or \\.';
  }
  return '';
}

// The server keeps an id that no earlier asset of the save holds, and gives
// a taken one the first free suffix _1, _2, ... of the id as sent.
export function finalIds(ids) {
  const taken = new Set();
  return ids.map((id) => {
    let candidate = id;
    for (let counter = 1; taken.has(candidate); counter++) candidate = `${id}_${counter}`;
    taken.add(candidate);
    return candidate;
  });
}

// Returns, per row key, {finalId, filename, sendsBytes} and the problems
// that block the save. A stored image whose file name would change has to be
// sent again as an upload; uploads go by the id as sent, so an upload under
// an id that another row shares would land on both.
export function planSave(rows) {
  const problems = new Map();
  const plan = new Map();
  const finals = finalIds(rows.map((row) => row.id));
  const counts = new Map();
  for (const row of rows) counts.set(row.id, (counts.get(row.id) ?? 0) + 1);
  rows.forEach((row, i) => {
    const finalId = finals[i];
    const filename = `${finalId}.${row.choice}`;
    const sendsBytes = row.kind === 'upload' || (row.kind === 'stored' && filename !== row.stored);
    plan.set(row.key, {finalId, filename, sendsBytes});
    const bad = idProblem(row.id);
    if (bad) {
      problems.set(row.key, bad);
    } else if (row.kind === 'stored' && !row.stored) {
      problems.set(row.key, 'No image is stored for this asset: remove it, or add it again with one.');
    } else if (row.kind === 'stored' && finalId !== row.id) {
      problems.set(row.key, 'An asset above has the same id, so this one would be renamed and ' +
        'its stored image left behind: move it above the other, or change one of the ids.');
    } else if (sendsBytes && counts.get(row.id) > 1) {
      problems.set(row.key, `Another asset of this pack has the id “${row.id}”: an image sent ` +
        'with the pack needs an id of its own.');
    }
  });
  return {plan, problems};
}

// The image format of an uploaded file: its extension, else its type.
export function choiceOf(file) {
  const extension = /\.([A-Za-z0-9]{1,10})$/.exec(file.name);
  if (extension) return extension[1].toLowerCase();
  const types = {'image/svg+xml': 'svg', 'image/jpeg': 'jpg', 'image/gif': 'gif', 'image/webp': 'webp'};
  return types[file.type] ?? 'png';
}
