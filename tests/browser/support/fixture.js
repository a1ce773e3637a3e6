// One host on a fresh copy of the sample library and one browser for the
// tests of a file, started before the first and stopped after the last.

import {after, before} from 'node:test';

import {launchBrowser} from './browser.js';
import {startHost} from './host.js';

// `pageFolder`, when given, is served as the library page instead of web/.
export function useHostAndBrowser({pageFolder} = {}) {
  const env = {host: null, browser: null};
  before(async () => {
    env.host = await startHost(undefined, [], pageFolder);
    env.browser = await launchBrowser();
  });
  after(async () => {
    await env.browser?.close();
    await env.host?.stop();
  });
  return env;
}
