// Browse, Find, Help and configuration on the sample library, at desktop
// width and at 400 px, by mouse and by keyboard.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {test} from 'node:test';

import {brokenThumbnails, openPage, screenshot} from './support/browser.js';
import {useHostAndBrowser} from './support/fixture.js';
import {copyLibrary, startHost} from './support/host.js';

const env = useHostAndBrowser();

// The groups as shown: heading, subtitle, and per category its name and labels.
const shownGroups = (page) => page.$$eval('#browse-groups .group:not([hidden])', (groups) =>
  groups.map((group) => ({
    title: group.querySelector('h2').textContent,
    sub: group.querySelector('.group-sub')?.textContent ?? '',
    categories: [...group.querySelectorAll('.category:not([hidden])')].map((c) => [
      c.querySelector('h3 span').textContent,
      ...[...c.querySelectorAll('.asset:not([hidden]) .asset-label')].map((l) => l.textContent),
    ]),
  })));

test('the sample library shows every asset grouped by category and pack, every thumbnail loaded', async () => {
  const {page, problems, close} = await openPage(env.browser, env.host.url + '/');
  assert.equal(await page.textContent('#browse-counts'), '9 assets · 5 categories · 2 packs');
  assert.deepEqual(await shownGroups(page), [
    {title: 'Built-in assets', sub: 'The catalogue of this library', categories: [
      ['Basic shapes', 'Box', 'Circle', 'Database'], ['Connectors', 'Arrow'], ['Annotations', 'Note']]},
    {title: 'Flowchart Kit', sub: 'by Studio Samples · pack flow-kit',
      categories: [['Flowchart', 'Decision', 'Start / End']]},
    {title: 'Network Kit', sub: 'by Studio Samples · pack network-kit',
      categories: [['Network', 'Router', 'Switch']]},
  ]);
  assert.deepEqual(await page.$$eval('#browse-groups img', (imgs) => imgs.map((i) => i.getAttribute('loading'))),
    Array(9).fill('lazy'));
  assert.deepEqual(await brokenThumbnails(page), []);
  await screenshot(page, 'browse');
  assert.deepEqual(problems, []);
  await close();
});

test('search narrows the assets by label, id, category and pack as one types', async () => {
  const {page, problems, close} = await openPage(env.browser, env.host.url + '/');
  const cases = [
    ['Start', ['Start / End']],               // label
    ['datab', ['Database']],                  // id, typed in part
    ['basic shapes', ['Box', 'Circle', 'Database']],  // category name
    ['network', ['Router', 'Switch']],        // pack name and category
    ['flow-kit', ['Decision', 'Start / End']],  // pack id
    ['NOTE', ['Note']],                       // case does not count
    ['zzz', []],
  ];
  for (const [query, labels] of cases) {
    await page.fill('#search', '');
    await page.locator('#search').pressSequentially(query);
    const shown = (await shownGroups(page)).flatMap((g) => g.categories.flatMap((c) => c.slice(1)));
    assert.deepEqual(shown, labels, `query “${query}”`);
  }
  assert.equal(await page.textContent('#search-result'), 'No asset matches “zzz”.');
  await page.fill('#search', 'net');
  assert.equal(await page.textContent('#search-result'), '2 assets of 9 match.');
  assert.equal(await page.textContent('#browse-groups .group:not([hidden]) .badge'), '2 of 2 assets');
  await screenshot(page, 'search');
  assert.deepEqual(problems, []);
  await close();
});

test('at 400 px wide nothing overflows sideways and every view is reached by keyboard', async () => {
  const {page, problems, close} = await openPage(env.browser, env.host.url + '/library/', {width: 400, height: 800});
  const overflow = () => page.evaluate(() => document.documentElement.scrollWidth);
  assert.equal(await overflow(), 400);
  await screenshot(page, 'browse-400');

  // "/" jumps to the search box; Tab walks from the skip link to the tabs.
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
  await page.keyboard.type('circle');
  assert.equal(await page.textContent('#search-result'), '1 asset of 9 match.');

  for (const [tab, heading] of [['Add asset', 'add-title'], ['Packs', 'packs-title'], ['Trash', 'trash-title'],
    ['Help & settings', 'help-title'], ['Library', 'browse-title']]) {
    await page.focus('.brand');
    for (let i = 0; i < 5 && (await page.evaluate(() => document.activeElement.textContent)) !== tab; i++) {
      await page.keyboard.press('Tab');
    }
    await page.keyboard.press('Enter');
    await page.waitForFunction((id) => document.activeElement.id === id, heading);
    assert.equal(await overflow(), 400, `view ${tab}`);
    await screenshot(page, `view-${heading.replace('-title', '')}-400`);
  }
  assert.deepEqual(problems, []);
  await close();
});

test('help documents are links in the server\'s order and the configuration is shown as stored', async () => {
  const {page, problems, close} = await openPage(env.browser, env.host.url + '/#help');
  assert.deepEqual(await page.$$eval('#help-list a', (links) => links.map((a) => [a.textContent, a.hash])),
    [['Guide', '#help/guide.md'], ['Getting Started', '#help/getting_started.md'],
      ['Keyboard Shortcuts', '#help/keyboard_shortcuts.md']]);
  await page.click('text=Getting Started');
  // The line follows the change of address, after the click returns.
  await page.waitForSelector('#help-detail:not(:empty)');
  assert.match(await page.textContent('#help-detail'), /manual\/getting_started\.md/);
  const config = JSON.parse(fs.readFileSync(path.join(env.host.library, 'config.json'), 'utf8'));
  assert.deepEqual(JSON.parse(await page.textContent('#config')), config);

  // Shown as the server wrote it: an integer beyond a double's precision stays exact.
  fs.writeFileSync(path.join(env.host.library, 'config.json'),
    '{"title": "Studio", "limits": {"big": 12345678901234567890, "ratio": 0.5}, "tags": [], "empty": {}}');
  await page.reload();
  await page.waitForSelector('html[data-ready]');
  assert.equal(await page.textContent('#config'), [
    '{', '  "title": "Studio",', '  "limits": {', '    "big": 12345678901234567890,', '    "ratio": 0.5',
    '  },', '  "tags": [],', '  "empty": {}', '}'].join('\n'));
  assert.equal(await page.$$eval('#view-help input, #view-help textarea', (els) => els.length), 0);
  await screenshot(page, 'help');
  assert.deepEqual(problems, []);
  await close();
});

test('a catalogue of 2,000 assets opens with only the visible thumbnails requested', async () => {
  const library = copyLibrary();
  const assets = [];
  for (let i = 0; i < 2000; i++) {
    const name = `shape-${i}.svg`;
    fs.writeFileSync(path.join(library, 'static/assets', name),
      `<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><circle cx="32" cy="32" r="${8 + (i % 24)}"/></svg>`);
    assets.push({id: `shape-${i}`, label: `Shape ${i}`, category: `Set ${i % 20}`, views: {icon: name}});
  }
  fs.writeFileSync(path.join(library, 'static/assets.json'), JSON.stringify({assets, categories: []}));
  const big = await startHost(library);
  try {
    const {page, problems, close} = await openPage(env.browser, big.url + '/');
    assert.equal(await page.textContent('#browse-counts'), '2,004 assets · 22 categories · 2 packs');
    await page.waitForLoadState('networkidle');
    const before = await page.$$eval('#browse-groups img', (imgs) => imgs.filter((i) => i.complete && i.naturalWidth).length);
    assert.ok(before < 400, `${before} thumbnails loaded before scrolling`);
    await page.fill('#search', 'shape 1999');
    assert.equal(await page.textContent('#search-result'), '1 asset of 2,004 match.');
    await page.waitForFunction(() => {
      const img = [...document.querySelectorAll('#browse-groups .asset:not([hidden]) img')][0];
      return img?.complete && img.naturalWidth > 0;
    });
    assert.deepEqual(problems, []);
    await close();
  } finally {
    await big.stop();
  }
});
