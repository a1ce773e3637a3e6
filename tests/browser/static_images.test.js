// The static route in a real browser: a page of its own, served as the
// library page (an HTML file of the static folder runs no scripts), lists
// the sample catalogue (fetched gzip-compressed, as Chromium asks) and draws
// every view of every asset from /static/assets/; on reload the browser
// revalidates each image and draws it again from its cache.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, test} from 'node:test';

import {openPage, screenshot} from './support/browser.js';
import {useHostAndBrowser} from './support/fixture.js';

const PAGE = `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<link rel="icon" href="data:,">
<title>Every view of the catalogue</title>
<style>
  body { font: 14px sans-serif; margin: 16px; }
  figure { display: inline-block; margin: 8px; text-align: center; }
  img { width: 64px; height: 64px; border: 1px solid #ccc; }
</style>
</head>
<body>
<h1>Every view of the catalogue</h1>
<div id="views"></div>
<script>
(async () => {
  const listing = await (await fetch('/assets')).json();
  const drawn = [];
  for (const asset of listing.assets) {
    for (const [kind, view] of Object.entries(asset.views ?? {})) {
      const figure = document.createElement('figure');
      const img = new Image();
      img.src = '/static/assets/' + view;
      img.alt = asset.id + ' ' + kind;
      const caption = document.createElement('figcaption');
      caption.textContent = view;
      figure.append(img, caption);
      document.getElementById('views').append(figure);
      drawn.push(img.decode().catch(() => null));
    }
  }
  await Promise.all(drawn);
  document.documentElement.dataset.ready = '';
})();
</script>
</body>
</html>
`;

const pageFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'studio-static-page-'));
fs.writeFileSync(path.join(pageFolder, 'index.html'), PAGE);
fs.writeFileSync(path.join(pageFolder, 'every-view.html'), PAGE);
after(() => fs.rmSync(pageFolder, {recursive: true, force: true}));

const env = useHostAndBrowser({pageFolder});

// Every view path of the catalogue.
async function catalogueViews() {
  const listing = await (await fetch(env.host.url + '/assets')).json();
  return listing.assets.flatMap((asset) => Object.values(asset.views ?? {}));
}

// The images on the page that did not load, by their src.
const broken = (page) => page.$$eval('#views img', (imgs) =>
  imgs.filter((img) => !img.complete || img.naturalWidth === 0).map((img) => img.getAttribute('src')));

test('every view of the sample catalogue is drawn from /static/assets/, and drawn again after revalidation', async () => {
  const views = await catalogueViews();
  assert.equal(views.length, 18);
  const {page, problems, close} = await openPage(env.browser, env.host.url + '/library/every-view.html');
  const answers = new Map();
  page.on('response', (response) => answers.set(new URL(response.url()).pathname, response));
  try {
    assert.deepEqual(await page.$$eval('#views img', (imgs) => imgs.map((img) => img.getAttribute('src'))),
      views.map((view) => '/static/assets/' + view));
    assert.deepEqual(await broken(page), []);
    await screenshot(page, 'static-images');

    // no-cache: the browser keeps the images and asks again; every image
    // answers 304 and is drawn from what the browser kept.
    await page.reload();
    await page.waitForSelector('html[data-ready]');
    assert.deepEqual(await broken(page), []);
    for (const view of new Set(views)) {
      const answer = answers.get('/static/assets/' + view);
      assert.ok(answer, `no request for ${view}`);
      assert.equal(answer.status(), 304, view);
    }
    // fetch() shows a revalidated answer as the 200 it kept; the request
    // shows that the browser revalidated with the gzip form's tag.
    const catalogue = answers.get('/assets');
    const tag = (await catalogue.allHeaders()).etag;
    assert.match(tag, /^"[0-9a-f-]+-gzip"$/);
    assert.equal((await catalogue.request().allHeaders())['if-none-match'], tag);
    assert.deepEqual(problems, []);
  } finally {
    await close();
  }
});

test('the catalogue reaches the browser gzip-compressed and reads as the plain answer', async () => {
  const {page, problems, close} = await openPage(env.browser, env.host.url + '/library/every-view.html');
  try {
    const seen = await page.evaluate(async () => {
      const response = await fetch('/assets', {cache: 'no-store'});
      return {encoding: response.headers.get('content-encoding'), text: await response.text()};
    });
    const plain = await (await fetch(env.host.url + '/assets', {headers: {'Accept-Encoding': 'identity'}})).text();
    assert.equal(seen.encoding, 'gzip');
    assert.equal(seen.text, plain);
    assert.deepEqual(problems, []);
  } finally {
    await close();
  }
});
