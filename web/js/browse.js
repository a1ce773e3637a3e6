// Browse and Find: every asset as a thumbnail, grouped by pack and category,
// filtered as one types in the search box.

import {viewUrl} from './api.js';
import {matcher, searchText, thumbnailPath} from './catalogue.js';
import {byId, h} from './dom.js';

const plural = (n, one, many = `${one}s`) => `${n.toLocaleString('en')} ${n === 1 ? one : many}`;

function card(asset, pack, names, actionsFor) {
  const path = thumbnailPath(asset);
  const label = asset.label == null ? '' : String(asset.label);
  const id = typeof asset.id === 'string' ? asset.id : JSON.stringify(asset.id) ?? '';
  const thumb = h('div', {class: 'thumb'});
  if (path) {
    const img = h('img', {src: viewUrl(path), alt: '', loading: 'lazy', decoding: 'async', width: 64, height: 64});
    img.addEventListener('error', () => thumb.classList.add('broken'), {once: true});
    thumb.append(img);
  } else {
    thumb.classList.add('none');
  }
  const item = h('li', {class: 'asset', title: path ? `${id} · ${path}` : id},
    thumb,
    h('span', {class: 'asset-label'}, label || id),
    h('code', {class: 'asset-id'}, id));
  const actions = actionsFor?.(asset, pack, item);
  if (actions) item.append(actions);
  return {item, haystack: searchText(asset, pack, names)};
}

function categoryBlock(group, pack, names, cards, actionsFor) {
  const list = h('ul', {class: 'grid'});
  const members = group.assets.map((asset) => card(asset, pack, names, actionsFor));
  for (const member of members) list.append(member.item);
  cards.push(...members);
  const count = h('span', {class: 'count'}, String(members.length));
  const el = h('div', {class: 'category'}, h('h3', {}, h('span', {}, group.name), count), list);
  return {el, members, count};
}

function groupSection(title, subtitle, groups, pack, names, blocks, cards, actionsFor) {
  const badge = h('span', {class: 'badge'}, '');
  const head = h('div', {class: 'group-head'}, h('h2', {}, title), badge,
    subtitle && h('p', {class: 'group-sub'}, subtitle));
  const section = h('section', {class: pack ? 'group pack' : 'group'}, head);
  const own = groups.map((group) => categoryBlock(group, pack, names, cards, actionsFor));
  section.append(h('div', {class: 'group-body'}, own.map((block) => block.el)));
  const total = own.reduce((n, block) => n + block.members.length, 0);
  if (total === 0) section.append(h('p', {class: 'muted'}, 'This pack has no assets.'));
  badge.textContent = plural(total, 'asset');
  blocks.push({section, badge, blocks: own, total});
  return section;
}

// Draws the arranged catalogue and returns the filter for the search box.
// `actionsFor(asset, pack, item)` gives the buttons of a card, if any.
export function renderBrowse(arranged, names, actionsFor) {
  const root = byId('browse-groups');
  const cards = [];
  const sections = [];
  const fragment = document.createDocumentFragment();
  fragment.append(groupSection('Built-in assets', 'The catalogue of this library', arranged.builtins.groups,
    null, names, sections, cards, actionsFor));
  for (const pack of arranged.packs) {
    const by = pack.vendor ? `by ${pack.vendor} · ` : '';
    fragment.append(groupSection(pack.name, `${by}pack ${pack.folder}`, pack.groups, pack, names, sections, cards,
      actionsFor));
  }
  root.replaceChildren(fragment);
  byId('browse-counts').textContent = [
    plural(arranged.total, 'asset'),
    plural(arranged.categories.length, 'category', 'categories'),
    plural(arranged.packs.length, 'pack'),
  ].join(' · ');

  return function filter(query) {
    const matches = matcher(query);
    const searching = query.trim() !== '';
    let shown = 0;
    for (const {item, haystack} of cards) {
      const hit = matches(haystack);
      item.hidden = !hit;
      if (hit) shown++;
    }
    for (const group of sections) {
      let visible = 0;
      for (const block of group.blocks) {
        const n = block.members.reduce((k, m) => k + (m.item.hidden ? 0 : 1), 0);
        block.el.hidden = n === 0;
        block.count.textContent = searching ? `${n} of ${block.members.length}` : String(n);
        visible += n;
      }
      group.section.hidden = searching && visible === 0;
      group.badge.textContent = searching ? `${visible} of ${plural(group.total, 'asset')}` : plural(group.total, 'asset');
    }
    byId('search-result').textContent = !searching ? ''
      : shown === 0 ? `No asset matches “${query.trim()}”.`
      : `${plural(shown, 'asset')} of ${arranged.total.toLocaleString('en')} match.`;
  };
}
