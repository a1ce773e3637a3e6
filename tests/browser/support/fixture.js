// One host on a fresh copy of the sample library and one browser for the
// tests of a file, started before the first and stopped after the last.

import {after, before} from 'node:test';

import {launchBrowser} from './browser.js';
import {startHost} from './host.js';

export function useHostAndBrowser() {
  const env = {host: null, browser: null};
  before(async () => {
    env.host = await startHost();
    env.browser = await launchBrowser();
  });
  after(async () => {
    await env.browser?.close();
    await env.host?.stop();
  });
  return env;
}
