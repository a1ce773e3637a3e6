// Add: an uploaded image registered as a built-in asset, and the refusals
// shown beside the field they concern.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {test} from 'node:test';

import {brokenThumbnails, openPage, screenshot} from './support/browser.js';
import {useHostAndBrowser} from './support/fixture.js';
import {discPng} from './support/images.js';

const env = useHostAndBrowser();

const catalogueFile = () => path.join(env.host.library, 'static/assets.json');

test('an uploaded image registered as an asset shows in its category', async () => {
  const {page, problems, close} = await openPage(env.browser, env.host.url + '/#add');
  const png = discPng([37, 87, 214]);
  await page.setInputFiles('#add-file', {name: 'hexagon.png', mimeType: 'image/png', buffer: png});
  assert.equal(await page.inputValue('#add-id'), 'hexagon');  // proposed from the file name
  await page.fill('#add-label', 'Hexagon');
  await page.fill('#add-category', 'Basic');
  await page.click('text=Register asset');
  await page.waitForSelector('#add-status[data-kind=ok]');
  assert.equal(await page.textContent('#add-status'), 'Registered “Hexagon” (hexagon) with the image hexagon.png.');
  await screenshot(page, 'add-registered');

  assert.deepEqual(fs.readFileSync(path.join(env.host.library, 'static/assets/hexagon.png')), png);
  const stored = JSON.parse(fs.readFileSync(catalogueFile(), 'utf8')).assets.at(-1);
  assert.deepEqual(stored, {id: 'hexagon', label: 'Hexagon', category: 'Basic',
    views: {icon: 'hexagon.png', front: 'hexagon.png'}});

  await page.click('.tabs >> text=Library');
  await page.waitForSelector('#browse-groups .asset-id >> text=hexagon');
  const basic = await page.$$eval('#browse-groups .category', (cs) =>
    [...cs[0].querySelectorAll('.asset-label')].map((l) => l.textContent));
  assert.deepEqual(basic, ['Box', 'Circle', 'Database', 'Hexagon']);
  assert.equal(await page.textContent('#browse-counts'), '10 assets · 5 categories · 2 packs');
  assert.deepEqual(await brokenThumbnails(page), []);
  assert.deepEqual(problems, []);
  await close();
});

test('the server\'s refusals show beside the image and the id, and change nothing', async () => {
  const {page, problems, close} = await openPage(env.browser, env.host.url + '/#add', {
    refusals: [{path: '/api/studio/upload', status: 400}, {path: '/api/studio/add', status: 400}],
  });
  const catalogue = fs.readFileSync(catalogueFile());

  // No file chosen: the form posts an empty file part, as a browser does.
  await page.fill('#add-id', 'lonely');
  await page.click('text=Register asset');
  await page.waitForSelector('#add-file-error:not(:empty)');
  assert.equal(await page.textContent('#add-file-error'), 'No selected file');
  assert.equal(await page.getAttribute('#add-file', 'aria-invalid'), 'true');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'add-file');

  // An id that the catalogue holds already.
  await page.setInputFiles('#add-file', {name: 'ring.png', mimeType: 'image/png', buffer: discPng([200, 60, 40])});
  await page.fill('#add-id', 'box');
  await page.click('text=Register asset');
  await page.waitForSelector('#add-id-error:not(:empty)');
  assert.equal(await page.textContent('#add-id-error'), 'Asset ID already exists');
  assert.equal(await page.textContent('#add-file-error'), '');
  await screenshot(page, 'add-refused');
  assert.deepEqual(fs.readFileSync(catalogueFile()), catalogue);

  // An image named like one the library shows is not replaced unasked.
  const box = fs.readFileSync(path.join(env.host.library, 'static/assets/box.svg'));
  await page.setInputFiles('#add-file', {name: 'box.svg', mimeType: 'image/svg+xml', buffer: Buffer.from('<svg/>')});
  await page.fill('#add-id', 'box-2');
  await page.click('text=Register asset');
  assert.match(await page.textContent('#add-file-error'), /already has an image named box\.svg, shown by “Box”/);
  assert.ok(await page.isVisible('#add-replace'));
  assert.deepEqual(fs.readFileSync(path.join(env.host.library, 'static/assets/box.svg')), box);
  assert.deepEqual(fs.readFileSync(catalogueFile()), catalogue);
  assert.deepEqual(problems, []);
  await close();
});
