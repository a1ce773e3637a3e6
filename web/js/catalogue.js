// The catalogue listing arranged as the page shows it: the built-in assets,
// then each pack, each group split by category. No DOM here.

const text = (value) => (typeof value === 'string' ? value : JSON.stringify(value) ?? '');

// Ids of the listing may be any JSON value; they compare by their JSON text.
const sameId = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// Category list elements are the front end's: a name, or {id, label|name}.
export function categoryNames(categories) {
  const names = new Map();
  for (const element of Array.isArray(categories) ? categories : []) {
    if (element && typeof element === 'object' && !Array.isArray(element)) {
      const key = text(element.id ?? element.name);
      names.set(key, text(element.label ?? element.name ?? element.id));
    } else {
      names.set(text(element), text(element));
    }
  }
  return names;
}

export const NO_CATEGORY = 'No category';

export function categoryOf(asset) {
  return 'category' in asset && asset.category != null ? text(asset.category) : NO_CATEGORY;
}

// The view path an asset's thumbnail shows: its icon, else its first view.
export function thumbnailPath(asset) {
  const views = asset.views;
  if (!views || typeof views !== 'object') return null;
  const path = views.icon ?? Object.values(views)[0];
  return path == null ? null : text(path);
}

// The pack folder of a listed pack, which load-pack takes: the folder part of
// its assets' view paths, else its id (the two agree for packs saved here).
function packFolder(pack, assets) {
  for (const asset of assets) {
    const match = /^packs\/([^/]+)\//.exec(thumbnailPath(asset) ?? '');
    if (match) return match[1];
  }
  return text(pack.id);
}

function byCategory(assets, names) {
  const groups = new Map();
  for (const key of names.keys()) groups.set(key, []);
  for (const asset of assets) {
    const key = categoryOf(asset);
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(asset);
  }
  return [...groups]
    .filter(([, members]) => members.length > 0)
    .map(([key, members]) => ({key, name: names.get(key) ?? key, assets: members}));
}

// Pack assets follow the built-ins in pack order and carry their pack's id;
// a cursor over the pack list keeps packs that share an id apart.
export function arrange(listing) {
  const names = categoryNames(listing.categories);
  const packs = (Array.isArray(listing.packs) ? listing.packs : []).map((pack) => ({
    id: pack.id,
    name: text(pack.name),
    vendor: text(pack.vendor),
    assets: [],
  }));
  const builtinAssets = [];
  let cursor = 0;
  for (const asset of Array.isArray(listing.assets) ? listing.assets : []) {
    if (!asset || typeof asset !== 'object') continue;
    let owner = -1;
    if ('pack_id' in asset) {
      for (let i = cursor; i < packs.length; i++) {
        if (sameId(packs[i].id, asset.pack_id)) {
          owner = i;
          break;
        }
      }
    }
    if (owner < 0) {
      builtinAssets.push(asset);
    } else {
      cursor = owner;
      packs[owner].assets.push(asset);
    }
  }
  for (const pack of packs) {
    pack.folder = packFolder(pack, pack.assets);
    pack.groups = byCategory(pack.assets, names);
  }
  const used = new Set([...builtinAssets, ...packs.flatMap((p) => p.assets)].map(categoryOf));
  return {
    builtins: {assets: builtinAssets, groups: byCategory(builtinAssets, names)},
    packs,
    categories: [...new Set([...names.keys(), ...used])].filter((c) => c !== NO_CATEGORY),
    total: builtinAssets.length + packs.reduce((sum, p) => sum + p.assets.length, 0),
  };
}

// Lower case without accents, so that "cafe" finds "Café".
export function fold(value) {
  return value.normalize('NFKD').replace(/\p{M}/gu, '').toLowerCase();
}

// What a search matches an asset against: label, id, category and pack.
export function searchText(asset, pack, names) {
  const category = categoryOf(asset);
  const parts = [text(asset.label ?? ''), text(asset.id), category, names.get(category) ?? ''];
  if (pack) parts.push(pack.name, text(pack.id));
  return fold(parts.join('\n'));
}

// Every word of the query must occur somewhere in the asset's search text.
export function matcher(query) {
  const words = fold(query).split(/\s+/).filter(Boolean);
  return (haystack) => words.every((word) => haystack.includes(word));
}
