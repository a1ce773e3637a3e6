// Add: upload an image, then register a built-in asset whose views show it.

import {registerAsset, uploadImage} from './api.js';
import {byId, clearFieldErrors, h, setFieldError, setStatus} from './dom.js';

// Which built-in asset already shows an image of this stored name, if any:
// an upload of the same name replaces that image.
function ownerOfImage(listing, name) {
  for (const asset of listing?.assets ?? []) {
    if (!asset || 'pack_id' in asset) continue;
    const views = asset.views && typeof asset.views === 'object' ? Object.values(asset.views) : [];
    if (views.some((view) => view === name)) return asset;
  }
  return null;
}

export function setUpAdd({getListing, onRegistered}) {
  const form = byId('add-form');
  const file = byId('add-file');
  const id = byId('add-id');
  const label = byId('add-label');
  const category = byId('add-category');
  const replaceRow = byId('add-replace-row');
  const replace = byId('add-replace');
  const preview = byId('add-preview');
  const status = byId('add-status');
  let previewUrl = null;

  const showPreview = (chosen) => {
    if (previewUrl) URL.revokeObjectURL(previewUrl);
    previewUrl = chosen ? URL.createObjectURL(chosen) : null;
    preview.replaceChildren(...(previewUrl ? [h('img', {src: previewUrl, alt: ''})] : []));
  };

  file.addEventListener('change', () => {
    const chosen = file.files[0];
    showPreview(chosen);
    setFieldError(file, '');
    replace.checked = false;
    replaceRow.hidden = !(chosen && ownerOfImage(getListing(), chosen.name));
    if (chosen && !id.value) id.value = chosen.name.replace(/\.[^.]*$/, '');
  });

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    clearFieldErrors(form);
    setStatus(status, '');
    const chosen = file.files[0] ?? null;
    const idText = id.value.trim();
    if (!idText) {
      setFieldError(id, 'Enter an id for the asset.');
      id.focus();
      return;
    }
    const owner = chosen && ownerOfImage(getListing(), chosen.name);
    if (owner && !replace.checked) {
      replaceRow.hidden = false;
      setFieldError(file, `The library already has an image named ${chosen.name}, shown by ` +
        `“${owner.label ?? owner.id}”. Rename the file, or tick the box to replace that image.`);
      file.focus();
      return;
    }

    const submit = form.querySelector('button[type=submit]');
    submit.disabled = true;
    setStatus(status, 'Uploading the image…');
    try {
      const uploaded = await uploadImage(chosen);
      if (!uploaded.ok) {
        setStatus(status, '');
        if (uploaded.status === 400) {
          setFieldError(file, uploaded.message);
          file.focus();
        } else {
          setStatus(status, `The image was not stored: ${uploaded.message}`, 'error');
        }
        return;
      }
      const stored = uploaded.body.path;
      const record = {id: idText, label: label.value.trim() || idText};
      if (category.value.trim()) record.category = category.value.trim();
      record.views = {icon: stored, front: stored};
      setStatus(status, 'Registering the asset…');
      const registered = await registerAsset(record);
      if (!registered.ok) {
        setStatus(status, '');
        if (registered.message === 'Asset ID already exists') {
          setFieldError(id, registered.message);
          id.focus();
        } else {
          setStatus(status, `Not registered: ${registered.message}`, 'error');
        }
        return;
      }
      form.reset();
      showPreview(null);
      replaceRow.hidden = true;
      setStatus(status, `Registered “${record.label}” (${record.id}) with the image ${stored}.`, 'ok');
      onRegistered(record);
    } finally {
      submit.disabled = false;
    }
  });
}
