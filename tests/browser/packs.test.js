// Packs: build one from uploads and SVG text, reorder and remove, save,
// reload and find it; clashing ids come back suffixed; refusals are shown.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {test} from 'node:test';

import {brokenThumbnails, openPage, screenshot} from './support/browser.js';
import {useHostAndBrowser} from './support/fixture.js';
import {discPng, starSvg} from './support/images.js';

const env = useHostAndBrowser();

const packDir = (id) => path.join(env.host.library, 'static/assets/packs', id);
const manifest = (id) => JSON.parse(fs.readFileSync(path.join(packDir(id), 'package.json'), 'utf8'));
const rowIds = (page) => page.$$eval('#pack-assets [data-field=id]', (inputs) => inputs.map((i) => i.value));

async function addAsset(page, {id, label = '', category = '', upload, svg}) {
  await page.fill('#pa-id', id);
  await page.fill('#pa-label', label);
  await page.fill('#pa-category', category);
  if (upload) {
    await page.check('input[name=pa-source][value=upload]');
    await page.setInputFiles('#pa-file', upload);
  } else {
    await page.check('input[name=pa-source][value=svg]');
    await page.fill('#pa-svg', svg);
  }
  await page.click('text=Add to pack');
}

async function save(page) {
  await page.$eval('#pack-status', (line) => delete line.dataset.kind);
  await page.click('text=Save pack');
  await page.waitForSelector('#pack-status:is([data-kind=ok], [data-kind=error])');
  return page.textContent('#pack-status');
}

test('a pack of two uploads and one SVG is saved in the order shown and found after a reload', async () => {
  const {page, problems, close} = await openPage(env.browser, env.host.url + '/#packs');
  await page.fill('#new-pack-id', 'shapes-kit');
  await page.click('text=Start pack');
  assert.equal(await page.textContent('#pack-editor-title'), 'New pack');
  await page.fill('#pack-name', 'Shapes Kit');
  await page.fill('#pack-vendor', 'Test Vendor');

  const red = discPng([214, 48, 49]);
  const blue = discPng([37, 87, 214]);
  const star = starSvg('#e8a400');
  await addAsset(page, {id: 'red-disc', label: 'Red disc', category: 'Discs',
    upload: {name: 'red.png', mimeType: 'image/png', buffer: red}});
  await addAsset(page, {id: 'blue-disc', label: 'Blue disc', category: 'Discs',
    upload: {name: 'blue.png', mimeType: 'image/png', buffer: blue}});
  await addAsset(page, {id: 'star', label: 'Star', category: 'Stars', svg: star});
  await addAsset(page, {id: 'spare', svg: starSvg('#999')});
  assert.deepEqual(await rowIds(page), ['red-disc', 'blue-disc', 'star', 'spare']);

  await page.click('[aria-label="Remove spare"]');
  await page.click('[aria-label="Move Star up"]');
  assert.deepEqual(await rowIds(page), ['red-disc', 'star', 'blue-disc']);
  await screenshot(page, 'pack-built');

  assert.equal(await save(page), 'Package "Shapes Kit" saved successfully!');
  assert.deepEqual(manifest('shapes-kit'), {id: 'shapes-kit', name: 'Shapes Kit', vendor: 'Test Vendor',
    version: '1.0.0', assets: [
      {id: 'red-disc', label: 'Red disc', category: 'Discs', views: {icon: 'red-disc.png', front: 'red-disc.png'}},
      {id: 'star', label: 'Star', category: 'Stars', views: {icon: 'star.svg', front: 'star.svg'}},
      {id: 'blue-disc', label: 'Blue disc', category: 'Discs', views: {icon: 'blue-disc.png', front: 'blue-disc.png'}},
    ]});
  assert.deepEqual(fs.readFileSync(path.join(packDir('shapes-kit'), 'red-disc.png')), red);
  assert.deepEqual(fs.readFileSync(path.join(packDir('shapes-kit'), 'blue-disc.png')), blue);
  assert.equal(fs.readFileSync(path.join(packDir('shapes-kit'), 'star.svg'), 'utf8'), star);
  assert.equal(fs.existsSync(path.join(packDir('shapes-kit'), 'spare.svg')), false);

  // The saved pack stays open under its own address, and shows in the library.
  await page.reload();
  await page.waitForSelector('html[data-ready]');
  assert.equal(new URL(page.url()).hash, '#packs/shapes-kit');
  assert.equal(await page.textContent('#pack-editor-title'), 'Pack “Shapes Kit”');
  assert.deepEqual(await rowIds(page), ['red-disc', 'star', 'blue-disc']);
  assert.deepEqual(await brokenThumbnails(page, '#pack-assets img'), []);
  await page.click('.tabs >> text=Library');
  const group = page.locator('#browse-groups .group', {hasText: 'Shapes Kit'});
  assert.equal(await group.locator('.group-sub').textContent(), 'by Test Vendor · pack shapes-kit');
  assert.deepEqual(await group.locator('.asset-label').allTextContents(), ['Red disc', 'Blue disc', 'Star']);
  assert.deepEqual(await brokenThumbnails(page), []);
  await screenshot(page, 'pack-in-library');
  assert.deepEqual(problems, []);
  await close();
});

test('an opened pack keeps its stored images; a clashing id comes back suffixed', async () => {
  const {page, problems, close} = await openPage(env.browser, env.host.url + '/#packs');
  const decision = fs.readFileSync(path.join(packDir('flow-kit'), 'decision.svg'));
  await page.click('[aria-label="Open pack Flowchart Kit"]');
  await page.waitForSelector('#pack-editor:not([hidden])');
  assert.deepEqual(await rowIds(page), ['decision', 'terminal']);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'pack-editor-title');

  await page.click('[aria-label="Move Start / End up"]');
  await addAsset(page, {id: 'decision', label: 'Choice', svg: starSvg('#0b7a45')});
  assert.match(await page.textContent('#pack-assets li:last-child .pa-hint'), /saved as decision_1/);
  await screenshot(page, 'pack-clash');
  assert.equal(await save(page), 'Package "Flowchart Kit" saved successfully! Renamed: decision → decision_1.');

  await page.reload();
  await page.waitForSelector('html[data-ready]');
  assert.deepEqual(await rowIds(page), ['terminal', 'decision', 'decision_1']);
  assert.deepEqual(manifest('flow-kit').assets.map((a) => [a.id, a.label, a.views.icon]),
    [['terminal', 'Start / End', 'terminal.svg'], ['decision', 'Decision', 'decision.svg'],
      ['decision_1', 'Choice', 'decision_1.svg']]);
  assert.deepEqual(fs.readFileSync(path.join(packDir('flow-kit'), 'decision.svg')), decision);
  await page.click('.tabs >> text=Library');
  const group = page.locator('#browse-groups .group', {hasText: 'Flowchart Kit'});
  assert.deepEqual(await group.locator('.asset-id').allTextContents(), ['terminal', 'decision', 'decision_1']);
  assert.deepEqual(await brokenThumbnails(page), []);
  assert.deepEqual(problems, []);
  await close();
});

test('a refused pack id shows the server\'s message; an image under a shared id is stopped before posting', async () => {
  const {page, problems, close} = await openPage(env.browser, env.host.url + '/#packs',
    {refusals: [{path: '/api/studio/save-pack', status: 400}]});
  let posts = 0;
  page.on('request', (request) => request.url().endsWith('/api/studio/save-pack') && posts++);

  await page.fill('#new-pack-id', 'a/b');
  await page.click('text=Start pack');
  await addAsset(page, {id: 'dot', svg: starSvg('#333')});
  assert.equal(await save(page), 'Missing packId or assets data');
  assert.match(await page.textContent('#pack-id-error'), /names the pack’s folder/);
  assert.equal(posts, 1);
  assert.equal(fs.existsSync(path.join(env.host.library, 'static/assets/packs/a')), false);

  await page.fill('#pack-id', 'dots');
  await addAsset(page, {id: 'dot', upload: {name: 'dot.png', mimeType: 'image/png', buffer: discPng([0, 0, 0])}});
  assert.equal(await save(page), 'Some assets need attention before the pack can be saved.');
  assert.match(await page.textContent('#pack-assets li:last-child .field-error'), /Another asset of this pack has the id “dot”/);
  assert.equal(await page.evaluate(() => document.activeElement.id), await page.getAttribute('#pack-assets li:last-child [data-field=id]', 'id'));
  await screenshot(page, 'pack-refused');
  assert.equal(posts, 1);
  assert.equal(fs.existsSync(packDir('dots')), false);
  assert.deepEqual(problems, []);
  await close();
});
