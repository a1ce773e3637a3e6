// pack_plan.js: what a pack save will do with the editor's rows.

import assert from 'node:assert/strict';
import {test} from 'node:test';

import {pageModule} from './page_module.js';

const {choiceOf, finalIds, idProblem, planSave} = await pageModule('pack_plan.js');

test('ids that cannot name an image file are refused', () => {
  for (const [id, refused] of [['', true], ['.', true], ['..', true], ['a/b', true], ['a\\b', true],
    ['a\0', true], ['a.b', false], ['..a', false], ['Ünïcode', false]]) {
    assert.equal(idProblem(id) !== '', refused, JSON.stringify(id));
  }
});

test('clashing ids take the first free suffix of the id as sent', () => {
  assert.deepEqual(finalIds(['x', 'x', 'x']), ['x', 'x_1', 'x_2']);
  assert.deepEqual(finalIds(['x', 'x_1', 'x']), ['x', 'x_1', 'x_2']);
  assert.deepEqual(finalIds(['x_1', 'x_1']), ['x_1', 'x_1_1']);
});

test('a save plan resends what would move and stops what would be lost', () => {
  const rows = [
    {key: 1, id: 'a', kind: 'stored', choice: 'svg', stored: 'a.svg'},
    {key: 2, id: 'b', kind: 'stored', choice: 'png', stored: 'old-b.png'},
    {key: 3, id: 'a', kind: 'stored', choice: 'svg', stored: 'a_1.svg'},
    {key: 4, id: 'c', kind: 'stored', choice: 'png', stored: null},
    {key: 5, id: 'd', kind: 'upload', choice: 'png'},
    {key: 6, id: 'd', kind: 'svg', choice: 'svg'},
    {key: 7, id: 'e', kind: 'svg', choice: 'svg'},
  ];
  const {plan, problems} = planSave(rows);
  assert.deepEqual([...plan].map(([key, p]) => [key, p.finalId, p.filename, p.sendsBytes]), [
    [1, 'a', 'a.svg', false],
    [2, 'b', 'b.png', true],  // stored under another name: sent again
    [3, 'a_1', 'a_1.svg', false],
    [4, 'c', 'c.png', true],
    [5, 'd', 'd.png', true],
    [6, 'd_1', 'd_1.svg', false],
    [7, 'e', 'e.svg', false],
  ]);
  assert.deepEqual([...problems.keys()], [3, 4, 5]);
  assert.match(problems.get(3), /would be renamed/);
  assert.match(problems.get(4), /No image is stored/);
  assert.match(problems.get(5), /needs an id of its own/);
});

test('an upload\'s format is its extension, else its type, else png', () => {
  assert.equal(choiceOf({name: 'Photo.JPEG', type: ''}), 'jpeg');
  assert.equal(choiceOf({name: 'drawing', type: 'image/svg+xml'}), 'svg');
  assert.equal(choiceOf({name: 'blob', type: 'application/octet-stream'}), 'png');
});
