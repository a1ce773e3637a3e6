// catalogue.js: the listing arranged as the page shows it, and the search.

import assert from 'node:assert/strict';
import {test} from 'node:test';

import {pageModule} from './page_module.js';

const {arrange, categoryNames, fold, matcher, searchText, thumbnailPath, NO_CATEGORY} =
  await pageModule('catalogue.js');

test('category names come from strings and from objects of either form', () => {
  assert.deepEqual([...categoryNames(['Basic', {id: 'flow', label: 'Flowchart'}, {name: 'Net'}, 7])],
    [['Basic', 'Basic'], ['flow', 'Flowchart'], ['Net', 'Net'], ['7', '7']]);
  assert.equal(categoryNames(null).size, 0);
});

test('thumbnails are the icon, else the first view', () => {
  assert.equal(thumbnailPath({views: {front: 'f.svg', icon: 'i.svg'}}), 'i.svg');
  assert.equal(thumbnailPath({views: {front: 'f.svg'}}), 'f.svg');
  assert.equal(thumbnailPath({views: {}}), null);
  assert.equal(thumbnailPath({}), null);
});

test('pack assets go to their pack in order, the rest are built-in', () => {
  const listing = {
    categories: ['Basic', {id: 'flow', label: 'Flowchart'}],
    assets: [
      {id: 'box', category: 'Basic'},
      {id: 'loose'},
      {id: 'd', category: 'flow', pack_id: 'kit', views: {icon: 'packs/flow-kit/d.svg'}},
      {id: 'e', category: 'New', pack_id: 'kit', views: {icon: 'packs/other-kit/e.svg'}},
      {id: 'stray', pack_id: 'gone'},
      null,
    ],
    // Two packs that share an id stay apart: the second's assets follow the first's.
    packs: [{id: 'kit', name: 'Kit', vendor: 'Acme'}, {id: 'kit', name: 'Kit again'}],
  };
  const arranged = arrange(listing);
  assert.deepEqual(arranged.builtins.assets.map((a) => a.id), ['box', 'loose', 'stray']);
  assert.deepEqual(arranged.builtins.groups.map((g) => [g.key, g.assets.length]), [['Basic', 1], [NO_CATEGORY, 2]]);
  assert.deepEqual(arranged.packs.map((p) => [p.name, p.folder, p.assets.map((a) => a.id)]),
    [['Kit', 'flow-kit', ['d', 'e']], ['Kit again', 'kit', []]]);
  assert.deepEqual(arranged.packs[0].groups.map((g) => g.name), ['Flowchart', 'New']);
  assert.deepEqual(arranged.categories, ['Basic', 'flow', 'New']);
  assert.equal(arranged.total, 5);
});

test('a search needs every word, without case or accents, in label, id, category or pack', () => {
  const names = new Map([['flow', 'Flowchart']]);
  const haystack = searchText({id: 'dec', label: 'Décision', category: 'flow'}, {name: 'Flow Kit', id: 'fk'}, names);
  assert.equal(fold('Café ÉTÉ'), 'cafe ete');
  for (const [query, hit] of [['decision', true], ['DEC flowchart', true], ['kit fk', true],
    ['decision basic', false], ['', true]]) {
    assert.equal(matcher(query)(haystack), hit, query);
  }
});
