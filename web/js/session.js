// Who is signed in, as GET /session tells: named in the header, with a
// Sign in button where nobody is and the library takes editors, and
// whether this page may write (write_access.js). The host decides every
// request itself; the page only leaves out what would be refused.

import {getSession, signIn} from './api.js';
import {byId} from './dom.js';
import {setWritable} from './write_access.js';

function show({user, write}) {
  setWritable(write);
  byId('session-user').textContent = user === null ? '' : `Signed in as ${user}`;
  // Nobody signed in, and writing needs someone.
  byId('sign-in').hidden = user !== null || write;
}

export async function setUpSession() {
  const button = byId('sign-in');
  const status = byId('session-status');
  button.addEventListener('click', async () => {
    status.textContent = '';
    const answer = await signIn();
    if (!answer.ok) {
      status.textContent = answer.status === 401 ? 'Not signed in.' : answer.message;
      return;
    }
    show(answer.body);
    // A host without users signs nobody in, and none may write there.
    if (answer.body.user === null) {
      button.hidden = true;
      status.textContent = 'This library is read-only.';
    }
  });
  const answer = await getSession();
  const session = answer.body;
  // Without an answer the page shows every control: the host refuses what
  // is not allowed anyway.
  const known = answer.ok && session && typeof session.write === 'boolean';
  show(known ? {user: typeof session.user === 'string' ? session.user : null, write: session.write}
    : {user: null, write: true});
}
