// The page's own modules for unit tests under Node: they are ES modules in
// .js files that no package.json declares as such, so each is imported from
// its source text. Only modules that import nothing load this way.

import fs from 'node:fs';

export function pageModule(name) {
  const source = fs.readFileSync(new URL(`../../../web/js/${name}`, import.meta.url), 'utf8');
  return import(`data:text/javascript;base64,${Buffer.from(source).toString('base64')}`);
}
