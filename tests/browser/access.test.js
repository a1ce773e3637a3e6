// Signing in from the page: the browser's own prompt (answered here by
// Chromium's HTTP credentials), who is named as signed in, and what an
// editor and a reader each see and may do.

import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {launchBrowser, openPage, screenshot} from './support/browser.js';
import {startHost} from './support/host.js';

const usersDir = fs.mkdtempSync(path.join(os.tmpdir(), 'studio-users-'));

// A users file made by htpasswd -B, as an operator makes one.
function usersFile(name, users) {
  const file = path.join(usersDir, name);
  fs.writeFileSync(file, users.map(([user, password]) =>
    execFileSync('htpasswd', ['-n', '-b', '-B', '-C', '5', user, password], {encoding: 'utf8'}).trim() + '\n')
    .join(''));
  return file;
}

const ED = {username: 'ed', password: 'ed-pw'};
const RITA = {username: 'rita', password: 'rita-pw'};
const env = {browser: null, private: null, open: null};

before(async () => {
  const writers = usersFile('writers', [['ed', 'ed-pw']]);
  const readers = usersFile('readers', [['rita', 'rita-pw']]);
  env.private = await startHost(undefined, ['--writers', writers, '--readers', readers]);
  env.open = await startHost(undefined, ['--writers', writers]);
  env.browser = await launchBrowser();
});
after(async () => {
  await env.browser?.close();
  await env.private?.stop();
  await env.open?.stop();
  fs.rmSync(usersDir, {recursive: true, force: true});
});

const catalogue = (host) => JSON.parse(fs.readFileSync(path.join(host.library, 'static/assets.json'), 'utf8'));

// The write controls of the page that show: the Add tab, card edits, the
// pack list's Open and Remove, the import and new-pack forms.
async function visibleWriteControls(page) {
  const selectors = ['.tabs a[data-view=add]', '[aria-label="Edit Box"]', '[aria-label="Remove Box"]',
    '[aria-label^="Open pack"]',
    '[aria-label^="Remove pack"]', '#import-form', '#new-pack-form'];
  const shown = [];
  for (const selector of selectors) {
    if (await page.locator(selector).first().isVisible()) shown.push(selector);
  }
  return shown;
}

test('a reader of a private library reads it and is shown nothing that writes', async () => {
  const {page, problems, close} = await openPage(env.browser, env.private.url + '/',
    {httpCredentials: RITA, refusals: [{path: '/api/studio/add', status: 403}]});
  assert.equal(await page.textContent('#session-user'), 'Signed in as rita');
  assert.equal(await page.isVisible('#sign-in'), false);
  assert.ok(await page.locator('#browse-groups .asset').count() > 0);
  assert.deepEqual(await visibleWriteControls(page), []);
  await page.click('.tabs a[data-view=packs]');
  assert.deepEqual(await visibleWriteControls(page), []);
  assert.equal(await page.isVisible('[aria-label="Export pack Flowchart Kit"]'), true);
  await screenshot(page, 'access-reader');
  // A view that writes, reached by its address, says why it shows nothing.
  await page.goto(env.private.url + '/#add');
  await page.waitForSelector('html[data-ready]');
  assert.equal(await page.isVisible('#add-form'), false);
  assert.equal(await page.isVisible('[data-when-read-only]'), true);
  // And what the page leaves out, the host refuses.
  const status = await page.evaluate(() => fetch('/api/studio/add', {method: 'POST',
    headers: {'Content-Type': 'application/json'}, body: '{"id":"sneaky"}'}).then((r) => r.status));
  assert.equal(status, 403);
  assert.equal(catalogue(env.private).assets.some((a) => a.id === 'sneaky'), false);
  assert.deepEqual(problems, []);
  await close();
});

test('an editor of a private library is named and edits', async () => {
  const {page, problems, close} = await openPage(env.browser, env.private.url + '/', {httpCredentials: ED});
  assert.equal(await page.textContent('#session-user'), 'Signed in as ed');
  assert.deepEqual(await visibleWriteControls(page),
    ['.tabs a[data-view=add]', '[aria-label="Edit Box"]', '[aria-label="Remove Box"]']);
  await page.click('.tabs a[data-view=packs]');
  assert.deepEqual(await visibleWriteControls(page), ['.tabs a[data-view=add]', '[aria-label^="Open pack"]',
    '[aria-label^="Remove pack"]', '#import-form', '#new-pack-form']);
  await page.click('.tabs a[data-view=browse]');
  await page.click('[aria-label="Edit Box"]');
  await page.waitForSelector('.asset.editing button:text("Save"):not([disabled])');
  await page.fill('[aria-label="Label of box"]', 'Crate');
  await page.click('.asset.editing button:text("Save")');
  await page.waitForSelector('#library-notice[data-kind=ok]');
  assert.equal(catalogue(env.private).assets.find((a) => a.id === 'box').label, 'Crate');
  assert.deepEqual(problems, []);
  await close();
});

test('where reads are open, Sign in brings the browser\'s prompt and then the controls', async () => {
  const anonymous = await openPage(env.browser, env.open.url + '/');
  assert.equal(await anonymous.page.textContent('#session-user'), '');
  assert.equal(await anonymous.page.isVisible('#sign-in'), true);
  assert.deepEqual(await visibleWriteControls(anonymous.page), []);
  assert.deepEqual(anonymous.problems, []);
  await anonymous.close();

  const {page, problems, close} = await openPage(env.browser, env.open.url + '/',
    {httpCredentials: ED, refusals: [{path: '/session', status: 401}]});
  assert.equal(await page.isVisible('#sign-in'), true, 'the browser sends no password unasked');
  await page.click('#sign-in');
  await page.waitForSelector('#session-user:text("Signed in as ed")');
  assert.equal(await page.isVisible('#sign-in'), false);
  assert.equal(await page.isVisible('[aria-label="Edit Note"]'), true);
  await screenshot(page, 'access-editor');
  await page.click('[aria-label="Edit Note"]');
  await page.waitForSelector('.asset.editing button:text("Save"):not([disabled])');
  await page.fill('[aria-label="Label of note"]', 'Memo');
  await page.click('.asset.editing button:text("Save")');
  await page.waitForSelector('#library-notice[data-kind=ok]');
  assert.equal(catalogue(env.open).assets.find((a) => a.id === 'note').label, 'Memo');
  assert.deepEqual(problems, []);
  await close();
});
