// Types of merrowin-desktop.js.

export interface DesktopInfo {
  readonly features: string[];
  readonly platform: 'windows' | 'linux' | string;
  readonly shell: string;
  readonly version: string;
}

export class DesktopError extends Error {
  readonly name: 'DesktopError';
  readonly command: string;
  constructor(command: string, message: string);
}

export function desktopInfo(): DesktopInfo | null;
export function isDesktop(): boolean;
export function hasFeature(feature: 'session' | string): boolean;
export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;

export const session: {
  store(refreshToken: string): Promise<void>;
  refresh(): Promise<string | null>;
  clear(): Promise<void>;
};
