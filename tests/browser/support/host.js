// Starts studio-host on 127.0.0.1 with a free port, serving a fresh copy of a
// library, and stops it again.

import {spawn} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const BUILD_DIR = path.resolve(REPO, process.env.BUILD_DIR ?? 'build');
const HOST = process.env.STUDIO_HOST ?? path.join(BUILD_DIR, 'studio-host');
const START_TIMEOUT_MS = 15000;
const STOP_TIMEOUT_MS = 10000;

// A working copy of examples/library, or of `from`, in a temporary folder.
export function copyLibrary(from = path.join(REPO, 'examples/library')) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'studio-page-'));
  fs.cpSync(from, dir, {recursive: true});
  return dir;
}

export async function startHost(library = copyLibrary(), extraArgs = [], pageFolder = path.join(REPO, 'web')) {
  const child = spawn(HOST, ['--port', '0', '--page-folder', pageFolder, ...extraArgs],
    {cwd: library, stdio: ['ignore', 'ignore', 'pipe']});
  let log = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`studio-host did not start:\n${log}`)), START_TIMEOUT_MS);
    child.on('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`studio-host exited with ${code}:\n${log}`));
    });
    child.stderr.on('data', (chunk) => {
      log += chunk;
      const match = /listening on (http:\/\/\S+)/.exec(log);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
  });
  return {
    url,
    library,
    log: () => log,
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), STOP_TIMEOUT_MS);
      await exited;
      clearTimeout(timer);
      fs.rmSync(library, {recursive: true, force: true});
    },
  };
}
