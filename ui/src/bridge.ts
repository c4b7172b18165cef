// The page reaches the native side only through the object the shell injects before any page
// script runs.
export interface VelmoraBridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, callback: (payload: unknown) => void): () => void;
  readonly label: string;
  readonly version: string;
  readonly siteHost: string;
  readonly window: {
    minimize(): void;
    close(): void;
    startDrag(): void;
  };
}

declare global {
  interface Window {
    velmora?: VelmoraBridge;
  }
}

const absent: VelmoraBridge = {
  invoke: () => Promise.reject('the native bridge is missing'),
  listen: () => () => {},
  label: 'main',
  version: '',
  siteHost: '',
  window: { minimize() {}, close() {}, startDrag() {} },
};

function bridge(): VelmoraBridge {
  return window.velmora ?? absent;
}

/** The error of a failed command as the text the UI shows or matches. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Calls a command; a failure rejects with the error's message text. */
export async function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return await bridge().invoke<T>(cmd, args ?? {});
  } catch (error) {
    throw errorText(error);
  }
}

export function listen(event: string, callback: (payload: unknown) => void): () => void {
  return bridge().listen(event, callback);
}

export const windowLabel = (): string => bridge().label;
export const appVersion = (): string => bridge().version;
export const siteHost = (): string => bridge().siteHost;
export const minimizeWindow = (): void => bridge().window.minimize();
export const closeWindow = (): void => bridge().window.close();
export const startWindowDrag = (): void => bridge().window.startDrag();
