// Whether this page may change the library. One place decides: every
// control that writes carries data-write, and the page hides them all
// while writing is not allowed (style.css, html[data-read-only]); what
// says so instead carries data-when-read-only. session.js sets it from who
// is signed in.

let writable = true;

export const canWrite = () => writable;

export function setWritable(allowed) {
  writable = allowed;
  document.documentElement.toggleAttribute('data-read-only', !allowed);
}
