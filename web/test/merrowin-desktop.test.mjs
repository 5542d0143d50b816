import assert from 'node:assert/strict';
import {beforeEach, test} from 'node:test';

import {DesktopError, desktopInfo, hasFeature, invoke, isDesktop, session} from '../merrowin-desktop.js';

const calls = [];
const INFO = Object.freeze({features: ['session'], platform: 'linux', shell: 'native', version: '0.2.0'});

function inShell(answer) {
  globalThis.__MERROWIN_DESKTOP__ = INFO;
  globalThis.__MERROWIN_IPC__ = {
    invoke: (command, args) => {
      calls.push({command, args});
      return answer(command, args);
    },
  };
}

beforeEach(() => {
  calls.length = 0;
  delete globalThis.__MERROWIN_DESKTOP__;
  delete globalThis.__MERROWIN_IPC__;
});

test('outside the shell nothing is offered and calls reject', async () => {
  assert.equal(isDesktop(), false);
  assert.equal(desktopInfo(), null);
  assert.equal(hasFeature('session'), false);
  await assert.rejects(session.refresh(), (error) => error instanceof DesktopError && error.command === 'session_refresh');
});

test('session calls map onto the shell commands', async () => {
  inShell(async (command) => (command === 'session_refresh' ? 'access-token' : null));
  assert.equal(isDesktop(), true);
  assert.equal(hasFeature('session'), true);
  await session.store('a.b.c');
  assert.equal(await session.refresh(), 'access-token');
  await session.clear();
  assert.deepEqual(calls, [
    {command: 'session_store', args: {refreshToken: 'a.b.c'}},
    {command: 'session_refresh', args: {}},
    {command: 'session_clear', args: {}},
  ]);
});

test('a refusal becomes a DesktopError with the shell text', async () => {
  inShell(async (command) => {
    throw `Command ${command} not allowed by ACL`;
  });
  await assert.rejects(invoke('plugin:window|close'), (error) => {
    assert.ok(error instanceof DesktopError);
    assert.equal(error.message, 'Command plugin:window|close not allowed by ACL');
    assert.equal(error.command, 'plugin:window|close');
    return true;
  });
});
