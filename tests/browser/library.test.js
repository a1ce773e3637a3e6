// Keeping the library tidy from the page: a built-in asset renamed and
// recategorised in place (and an edit made elsewhere meanwhile not
// overwritten unseen), removed and brought back with Undo, a pack removed
// and restored from the Trash view (and a restore refused when its id was
// taken meanwhile), a pack exported as a file and imported back by dropping
// it and by picking it.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {test} from 'node:test';

import {brokenThumbnails, openPage, screenshot} from './support/browser.js';
import {useHostAndBrowser} from './support/fixture.js';

const env = useHostAndBrowser();

const catalogueFile = () => path.join(env.host.library, 'static/assets.json');
const record = (id) => JSON.parse(fs.readFileSync(catalogueFile(), 'utf8')).assets.find((a) => a.id === id);
const card = (page, id) => page.locator('#browse-groups .asset', {has: page.locator(`.asset-id:text-is("${id}")`)});

test('a built-in asset is renamed and recategorised in place', async () => {
  const {page, problems, close} = await openPage(env.browser, env.host.url + '/',
    {refusals: [{path: '/api/library/assets/note', status: 412}]});
  await page.click('[aria-label="Edit Box"]');
  await page.waitForSelector('.asset.editing button:text("Save"):not([disabled])');
  await page.fill('[aria-label="Label of box"]', 'Crate');
  await page.fill('[aria-label="Category of box"]', 'Containers');
  await screenshot(page, 'library-edit');
  await page.press('[aria-label="Category of box"]', 'Enter');
  await page.waitForSelector('#library-notice[data-kind=ok]');
  assert.equal(await page.textContent('#library-notice'), 'Saved “Crate”.');
  assert.deepEqual({label: record('box').label, category: record('box').category},
    {label: 'Crate', category: 'Containers'});
  // Redrawn from the server: the card shows its new label in its new category.
  const containers = page.locator('#browse-groups .category', {hasText: 'Containers'});
  assert.deepEqual(await containers.locator('.asset-label').allTextContents(), ['Crate']);
  assert.equal(await page.evaluate(() => document.activeElement.closest('.asset') === null), true);

  // An edit made elsewhere after this one started is shown, not overwritten.
  await page.click('[aria-label="Edit Note"]');
  await page.waitForSelector('.asset.editing button:text("Save"):not([disabled])');
  const catalogue = JSON.parse(fs.readFileSync(catalogueFile(), 'utf8'));
  catalogue.assets.find((a) => a.id === 'note').label = 'Memo';
  fs.writeFileSync(catalogueFile(), JSON.stringify(catalogue, null, 2));
  await page.fill('[aria-label="Label of note"]', 'Sticky note');
  await page.click('.asset.editing button:text("Save")');
  await page.waitForSelector('.asset.editing .status[data-kind=error]');
  assert.match(await card(page, 'note').locator('.status').textContent(), /Changed elsewhere meanwhile: now “Memo”/);
  assert.equal(record('note').label, 'Memo');
  await page.click('.asset.editing button:text("Save")');
  await page.waitForSelector('#library-notice:text("Saved “Sticky note”.")');
  assert.equal(record('note').label, 'Sticky note');
  assert.deepEqual(await brokenThumbnails(page), []);
  assert.deepEqual(problems, []);
  await close();
});

test('a pack exported as a file comes back as a new pack, dropped or picked', async () => {
  const {page, problems, close} = await openPage(env.browser, env.host.url + '/#packs');
  const downloading = page.waitForEvent('download');
  await page.click('[aria-label="Export pack Flowchart Kit"]');
  const download = await downloading;
  assert.equal(download.suggestedFilename(), 'flow-kit.zip');
  const zip = fs.readFileSync(await download.path());
  assert.equal(zip.subarray(0, 4).toString('latin1'), 'PK\x03\x04');

  // Dropped on the import card, under a pack id typed there.
  await page.fill('#import-pack-id', 'flow-copy');
  await page.evaluate(async (bytes) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(bytes)], 'flow-kit.zip', {type: 'application/zip'}));
    const card = document.getElementById('import-form');
    card.dispatchEvent(new DragEvent('dragover', {dataTransfer: transfer, bubbles: true, cancelable: true}));
    card.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
  }, [...zip]);
  await page.waitForSelector('#import-status[data-kind=ok]');
  assert.equal(await page.textContent('#import-status'), 'Imported flow-kit.zip as the pack flow-copy.');
  assert.equal(await page.textContent('#pack-editor-title'), 'Pack “Flowchart Kit”');
  assert.equal(new URL(page.url()).hash, '#packs/flow-copy');
  const copied = path.join(env.host.library, 'static/assets/packs/flow-copy');
  assert.deepEqual(fs.readFileSync(path.join(copied, 'decision.svg')),
    fs.readFileSync(path.join(env.host.library, 'static/assets/packs/flow-kit/decision.svg')));

  // Picked: the file's own id is taken, so the new pack is numbered.
  await page.setInputFiles('#import-file', {name: 'flow-kit.zip', mimeType: 'application/zip', buffer: zip});
  await page.waitForSelector('#import-status:text("as the pack flow-kit_1.")');
  await screenshot(page, 'pack-imported');
  await page.click('.tabs >> text=Library');
  assert.equal(await page.locator('#browse-groups .group', {hasText: 'pack flow-kit_1'}).count(), 1);
  assert.deepEqual(await brokenThumbnails(page), []);
  assert.deepEqual(problems, []);
  await close();
});

test('a file that is no pack is refused with the server\'s reason', async () => {
  const {page, problems, close} = await openPage(env.browser, env.host.url + '/#packs',
    {refusals: [{path: '/api/library/packs/import', status: 400}]});
  await page.setInputFiles('#import-file', {name: 'broken.zip', mimeType: 'application/zip',
    buffer: Buffer.from('PK\x03\x04 not really a zip')});
  await page.waitForSelector('#import-status[data-kind=error]');
  assert.match(await page.textContent('#import-status'), /^broken\.zip was not imported: the pack file is no zip/);
  assert.deepEqual(problems, []);
  await close();
});

test('a removed asset comes back with Undo, where it was, with its image', async () => {
  const {page, problems, close} = await openPage(env.browser, env.host.url + '/');
  const order = () => JSON.parse(fs.readFileSync(catalogueFile(), 'utf8')).assets.map((a) => a.id);
  const before = order();
  const image = path.join(env.host.library, 'static/assets/circle.svg');
  const bytes = fs.readFileSync(image);
  await page.click('[aria-label="Remove Circle"]');
  await page.waitForSelector('#library-notice:text("Removed “Circle”.")');
  assert.equal(record('circle'), undefined);
  assert.equal(fs.existsSync(image), false);
  assert.equal(await card(page, 'circle').count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Undo');
  await screenshot(page, 'library-removed');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#library-notice:text("Restored “Circle”.")');
  assert.deepEqual(order(), before);
  assert.deepEqual(fs.readFileSync(image), bytes);
  assert.equal(await card(page, 'circle').count(), 1);
  assert.deepEqual(await brokenThumbnails(page), []);
  assert.deepEqual(problems, []);
  await close();
});

test('the Trash view lists what was removed and restores it, unless its place was taken', async () => {
  const refusals = [];  // the refused restore's path, once its entry is known
  const {page, problems, close} = await openPage(env.browser, env.host.url + '/#packs', {refusals});
  await page.click('[aria-label="Remove pack Network Kit"]');
  await page.waitForSelector('#pack-list-status:text("Removed the pack Network Kit.")');
  assert.equal(fs.existsSync(path.join(env.host.library, 'static/assets/packs/network-kit')), false);
  await page.click('.tabs >> text=Library');
  await page.click('[aria-label="Remove Arrow"]');
  await page.waitForSelector('#library-notice:text("Removed “Arrow”.")');
  // Another registers an asset of the same id meanwhile.
  const added = await page.evaluate(() => fetch('/api/studio/add', {method: 'POST',
    headers: {'Content-Type': 'application/json'}, body: JSON.stringify({id: 'arrow', label: 'Other'})})
    .then((r) => r.status));
  assert.equal(added, 200);

  await page.click('.tabs >> text=Trash');
  await page.waitForSelector('#trash-list .trash-entry');
  assert.deepEqual(await page.$$eval('#trash-list .trash-entry strong', (names) => names.map((n) => n.textContent)),
    ['arrow', 'network-kit']);
  assert.deepEqual(await page.$$eval('#trash-list .badge', (badges) => badges.map((b) => b.textContent)),
    ['Asset', 'Pack']);
  await screenshot(page, 'trash');
  const arrowEntry = await page.getAttribute('#trash-list .trash-entry:first-child', 'data-entry');
  refusals.push({path: `/api/library/trash/${arrowEntry}/restore`, status: 409});
  await page.click('[aria-label="Restore arrow"]');
  await page.waitForSelector('#trash-status[data-kind=error]');
  assert.equal(await page.textContent('#trash-status'), '“arrow” was not restored: the id “arrow” is taken now.');
  assert.equal(record('arrow').label, 'Other');

  await page.click('[aria-label="Restore network-kit"]');
  await page.waitForSelector('#trash-status:text("Restored “network-kit”.")');
  assert.deepEqual(await page.$$eval('#trash-list .trash-entry strong', (names) => names.map((n) => n.textContent)),
    ['arrow']);
  await page.click('.tabs >> text=Library');
  assert.equal(await page.locator('#browse-groups .group', {hasText: 'pack network-kit'}).count(), 1);
  assert.deepEqual(await brokenThumbnails(page), []);
  assert.deepEqual(problems, []);
  await close();
});

test('one switch hides every control that writes, and shows them again', async () => {
  const {page, problems, close} = await openPage(env.browser, env.host.url + '/#packs');
  const visible = (selector) => page.isVisible(selector);
  const setWritable = (allowed) => page.evaluate((on) =>
    import('/library/js/write_access.js').then((m) => m.setWritable(on)), allowed);
  assert.equal(await visible('#import-form'), true);
  await setWritable(false);
  for (const selector of ['#import-form', '#new-pack-form', '[aria-label="Remove pack Flowchart Kit"]',
    '.tabs [href="#add"]']) {
    assert.equal(await visible(selector), false, selector);
  }
  assert.equal(await visible('[aria-label="Export pack Flowchart Kit"]'), true);
  await page.click('.tabs >> text=Library');
  assert.equal(await visible('[aria-label="Edit Database"]'), false);
  await setWritable(true);
  assert.equal(await visible('[aria-label="Edit Database"]'), true);
  assert.deepEqual(problems, []);
  await close();
});
