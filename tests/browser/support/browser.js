// Headless Chromium (Debian's, found on PATH) driven by playwright-core, and
// a page that records everything a clean page must not do: console errors,
// uncaught exceptions, requests to other origins, failed requests.

import fs from 'node:fs';
import path from 'node:path';
import {chromium} from 'playwright-core';

import {BUILD_DIR} from './host.js';

const FLAGS = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--no-first-run', '--disable-gpu'];
export const SCREENSHOT_DIR = path.join(BUILD_DIR, 'browser');

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    const candidate = path.join(dir, 'chromium');
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  throw new Error('chromium is not on PATH (scripts/install-deps.sh browser installs it)');
}

export function launchBrowser() {
  return chromium.launch({executablePath: findChromium(), args: FLAGS});
}

// A navigation of the main frame ends the document it leaves, and the
// browser aborts what that document still loads: images, fetches, and the
// icon it asks for again after each change of address. Returns whether a
// failed request was cut off so, which is no fault of the page: it started
// before the navigation committed, and was aborted.
function leftBehindByNavigation(page) {
  const inFlight = new Set();
  const leftBehind = new WeakSet();
  let navigation = null;  // the main frame's navigation until it commits
  let answered = false;
  page.on('request', (request) => {
    if (request.isNavigationRequest() && request.frame() === page.mainFrame()) {
      for (const pending of inFlight) leftBehind.add(pending);
      navigation = request;
      answered = false;
    } else if (navigation) {
      leftBehind.add(request);
    }
    inFlight.add(request);
  });
  page.on('response', (response) => {
    if (response.request() === navigation) answered = true;
  });
  // Failures of the old document's requests come before the commit.
  page.on('framenavigated', (frame) => {
    if (frame === page.mainFrame() && answered) navigation = null;
  });
  page.on('requestfinished', (request) => inFlight.delete(request));
  page.on('requestfailed', (request) => {
    inFlight.delete(request);
    if (request === navigation) navigation = null;
  });
  return (request) => leftBehind.has(request) && request.failure()?.errorText === 'net::ERR_ABORTED';
}

// `refusals` lists the answers the test provokes on purpose, as
// {path, status}: a browser logs every such answer as a console error.
// `httpCredentials` ({username, password}) answer the sign-in challenge
// as a user would in the browser's own prompt.
export async function openPage(browser, url, {width = 1280, height = 900, refusals = [], httpCredentials} = {}) {
  const context = await browser.newContext({viewport: {width, height}, httpCredentials});
  const page = await context.newPage();
  const origin = new URL(url).origin;
  const problems = [];
  const expected = (responseUrl, status) => {
    const where = new URL(responseUrl);
    return where.origin === origin &&
      refusals.some((r) => r.status === status && where.pathname === r.path);
  };
  page.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    const status = /status of (\d{3})/.exec(message.text());
    if (status && expected(message.location().url, Number(status[1]))) return;
    problems.push(`console: ${message.text()} (${message.location().url})`);
  });
  page.on('request', (request) => {
    const target = new URL(request.url());
    if (target.protocol !== 'blob:' && target.protocol !== 'data:' && target.origin !== origin) {
      problems.push(`other origin: ${request.url()}`);
    }
  });
  const leftBehind = leftBehindByNavigation(page);
  page.on('requestfailed', (request) => {
    if (!leftBehind(request)) problems.push(`failed: ${request.url()} ${request.failure()?.errorText}`);
  });
  page.on('response', (response) => {
    if (response.status() >= 400 && !expected(response.url(), response.status())) {
      problems.push(`answer ${response.status()}: ${response.url()}`);
    }
  });
  await page.goto(url);
  await page.waitForSelector('html[data-ready]');
  return {page, problems, close: () => context.close()};
}

export async function screenshot(page, name) {
  fs.mkdirSync(SCREENSHOT_DIR, {recursive: true});
  await page.screenshot({path: path.join(SCREENSHOT_DIR, `${name}.png`), fullPage: true});
}

// Scrolls through the page so that every lazy image is requested, then
// returns the images that did not load.
export async function brokenThumbnails(page, selector = '#browse-groups img') {
  await page.evaluate(async () => {
    for (let y = 0; y < document.body.scrollHeight; y += window.innerHeight / 2) {
      window.scrollTo(0, y);
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
  });
  await page.waitForFunction((sel) => [...document.querySelectorAll(sel)].every((img) => img.complete),
    selector, {timeout: 15000});
  const broken = await page.$$eval(selector, (imgs) =>
    imgs.filter((img) => img.naturalWidth === 0).map((img) => img.getAttribute('src')));
  await page.evaluate(() => window.scrollTo(0, 0));
  return broken;
}
