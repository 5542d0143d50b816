// The web app's side of the Merrowin desktop shell: detects the shell, tells what it offers and
// calls its commands. Outside the shell every call rejects with a DesktopError and `isDesktop()`
// is false, so the web app can use the same code in a browser tab.

/** A command of the shell failed; `message` is the shell's own text. */
export class DesktopError extends Error {
  constructor(command, message) {
    super(message);
    this.name = 'DesktopError';
    this.command = command;
  }
}

/** What the shell tells about itself, or null outside the shell. */
export function desktopInfo() {
  return globalThis.__MERROWIN_DESKTOP__ ?? null;
}

export function isDesktop() {
  return desktopInfo() !== null;
}

/** True when the shell offers `feature` (for example "session"). */
export function hasFeature(feature) {
  return desktopInfo()?.features?.includes(feature) ?? false;
}

/** Calls a native command; resolves with its JSON value, rejects with a DesktopError. */
export async function invoke(command, args = {}) {
  const channel = globalThis.__MERROWIN_IPC__;
  if (!channel) throw new DesktopError(command, 'not running inside the Merrowin desktop shell');
  try {
    return await channel.invoke(command, args);
  } catch (error) {
    throw new DesktopError(command, typeof error === 'string' ? error : String(error?.message ?? error));
  }
}

/** The login that survives restarts of the shell. */
export const session = {
  /** Hands the shell the refresh token of the current login. */
  async store(refreshToken) {
    await invoke('session_store', {refreshToken});
  },
  /** A fresh access token from the stored login, or null when there is none (any more). */
  async refresh() {
    return await invoke('session_refresh');
  },
  /** Forgets the stored login. */
  async clear() {
    await invoke('session_clear');
  },
};
