// The library page through a real nginx on a port of its own, configured
// as docs/operations.md shows it ("Behind a reverse proxy"), with the host
// trusting it: the page loads, and an upload from it is stored, which a
// proxy that passed $host (no port) made the host refuse as another
// origin's.

import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {launchBrowser, openPage, screenshot} from './support/browser.js';
import {REPO, startHost} from './support/host.js';
import {discPng} from './support/images.js';

const START_TIMEOUT_MS = 15000;

// The proxy_set_header lines of the documented site's `location /`.
function documentedProxyHeaders() {
  const doc = fs.readFileSync(path.join(REPO, 'docs/operations.md'), 'utf8');
  const section = doc.slice(doc.indexOf('### Behind a reverse proxy'));
  const block = section.slice(section.indexOf('```nginx'), section.indexOf('```', section.indexOf('```nginx') + 8));
  const location = block.slice(block.indexOf('location / {'), block.indexOf('}', block.indexOf('location / {')));
  const lines = location.split('\n').map((line) => line.trim()).filter((line) => line.startsWith('proxy_set_header'));
  assert.ok(lines.some((line) => line.includes('X-Forwarded-Host')), `no proxy headers found in:\n${location}`);
  return lines.map((line) => line.replace(/\s*#.*$/, ''));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function startNginx(upstream) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'studio-nginx-'));
  const port = await freePort();
  const temp = ['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi']
    .map((kind) => `    ${kind}_temp_path ${path.join(dir, kind)};`).join('\n');
  const config = `${process.getuid?.() === 0 ? 'user root;\n' : ''}daemon off;
pid ${path.join(dir, 'nginx.pid')};
error_log ${path.join(dir, 'error.log')} warn;
events { worker_connections 256; }
http {
    access_log off;
${temp}
    map $http_x_request_id $studio_request_id {
        default $http_x_request_id;
        ""      $request_id;
    }
    server {
        listen 127.0.0.1:${port};
        client_max_body_size 64m;
        location / {
            proxy_pass ${upstream};
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            ${documentedProxyHeaders().join('\n            ')}
        }
    }
}
`;
  fs.writeFileSync(path.join(dir, 'nginx.conf'), config);
  const child = spawn('nginx', ['-p', dir, '-c', path.join(dir, 'nginx.conf')], {stdio: ['ignore', 'ignore', 'pipe']});
  let log = '';
  child.stderr.on('data', (chunk) => { log += chunk; });
  const deadline = Date.now() + START_TIMEOUT_MS;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`nginx exited:\n${log}`);
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.end(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (open) break;
    if (Date.now() > deadline) throw new Error(`nginx did not listen:\n${log}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return {
    url: `http://127.0.0.1:${port}`,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await exited;
      }
      fs.rmSync(dir, {recursive: true, force: true});
    },
  };
}

const env = {host: null, nginx: null, browser: null};
before(async () => {
  env.host = await startHost(undefined, ['--trusted-proxy', '127.0.0.1']);
  env.nginx = await startNginx(env.host.url);
  env.browser = await launchBrowser();
});
after(async () => {
  await env.browser?.close();
  await env.nginx?.stop();
  await env.host?.stop();
});

test('through nginx on a port of its own, the page uploads as its own origin', async () => {
  const {page, problems, close} = await openPage(env.browser, env.nginx.url + '/#add');
  const png = discPng([20, 140, 90]);
  await page.setInputFiles('#add-file', {name: 'proxied.png', mimeType: 'image/png', buffer: png});
  await page.fill('#add-label', 'Proxied');
  await page.fill('#add-category', 'Basic');
  await page.click('text=Register asset');
  await page.waitForSelector('#add-status[data-kind=ok]');
  await screenshot(page, 'proxy-registered');
  assert.deepEqual(fs.readFileSync(path.join(env.host.library, 'static/assets/proxied.png')), png);
  assert.deepEqual(problems, []);
  await close();
  // The host's log names the client nginx saw, and what it forwarded; its
  // lines go out within a second.
  let upload;
  for (let i = 0; i < 40 && !upload; ++i) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    upload = env.host.log().split('\n').find((line) => line.includes('"POST /api/studio/upload'));
  }
  assert.match(upload ?? '', /^127\.0\.0\.1 - - .* 200 .* "127\.0\.0\.1" /);
});
