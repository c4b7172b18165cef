import { useCallback, useEffect, useState } from 'preact/hooks';
import { errorText, invoke, listen } from '../bridge';
import { ignoreFailure } from '../failures';
import { cleanErrorText } from '../i18n/errors';
import { NATIVE_ERRORS } from '../i18n/nativeErrors';
import type { Account, CoreStatus, UpdateInfo } from '../types';

const UPDATE_CHECK_MS = 21_600_000;
const ACCOUNT_REFRESH_MS = 60_000;

export interface AppState {
  status: CoreStatus;
  signedIn: boolean | null;
  account: Account | null;
  accountError: string | null;
  update: UpdateInfo | null;
  /**
   * Why the network was not put back while signed out (an error text), or null: the failed disconnect
   * of the sign-out that ended here, or of a full device session that start-up could not switch off.
   * Told on the sign-in screen until the next sign-in attempt.
   */
  signOutError: string | null;
  /**
   * The error text of the last disconnect that could not put the network back (a failed sign-out's
   * too), until a connect starts or the next sign-in attempt.
   */
  disconnectError: string | null;
  /** The error text of a connect refused before it started, until the status changes or a connect starts. */
  connectRefusal: string | null;
  signIn(token: string): Promise<void>;
  signOut(): Promise<void>;
  connect(): void;
  disconnect(): void;
  checkUpdate(): Promise<UpdateInfo | null>;
  installUpdate(): Promise<unknown>;
}

export function isCoreStatus(value: unknown): value is CoreStatus {
  return typeof value === 'object' && value !== null && typeof (value as { state?: unknown }).state === 'string';
}

/** Whether two flat records hold the same keys with the same values. */
export function sameRecord(a: object | null, b: object | null): boolean {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => Object.hasOwn(b, key) && Object.is((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]));
}

/**
 * Whether a key is stored. A failure to tell counts as none, as at start-up: the sign-in screen then
 * offers a way on either way, where a window signed in without a key would do nothing at all.
 */
async function keyStored(): Promise<boolean> {
  try {
    return (await invoke<boolean>('signed_in')) === true;
  } catch {
    return false;
  }
}

export function useAppState(): AppState {
  const [status, setStatus] = useState<CoreStatus>({ state: 'disconnected' });
  const [signedIn, setSignedIn] = useState<boolean | null>(null);
  const [account, setAccount] = useState<Account | null>(null);
  const [accountError, setAccountError] = useState<string | null>(null);
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [disconnectError, setDisconnectError] = useState<string | null>(null);
  const [connectRefusal, setConnectRefusal] = useState<string | null>(null);

  const signedOut = useCallback((why: string | null) => {
    setAccount(null);
    setAccountError(null);
    // Signed out, a failed disconnect is the sign-in screen's notice: this sign-out's own, or none. A
    // failure of the account's earlier disconnect is not this sign-out's; one of the sign-out's own
    // disconnect that arrives after its answer is told again by its event.
    setDisconnectError(why);
    setSignedIn(false);
  }, []);

  // The window follows what is stored: a key gone behind its back (another copy's sign-out, a store
  // emptied by hand) signs it out. A store that cannot be read changes nothing here.
  const followStoredKey = useCallback(() => {
    invoke<boolean>('signed_in').then(
      (reply) => reply === false && signedOut(null),
      ignoreFailure('signed_in', 'the window stays as it is'),
    );
  }, [signedOut]);

  useEffect(() => {
    let alive = true;
    let heardEvent = false;
    let connectStarted = false;
    const stops = [
      listen('velmora:status', (payload) => {
        if (!isCoreStatus(payload)) return;
        heardEvent = true;
        if (payload.state === 'connecting') {
          connectStarted = true;
          setDisconnectError(null);
        }
        setConnectRefusal(null);
        setStatus(payload);
      }),
      // Whichever road the disconnect came by (this window, the tray, a sign-out, start-up switching off
      // a full device session left running); sent before the disconnected status, and so before any
      // later connect's.
      listen('velmora:disconnect-failed', (payload) => {
        if (typeof payload === 'string') setDisconnectError(payload);
      }),
      // A connect refused before it started sends no status event.
      listen('velmora:connect-refused', (payload) => {
        if (typeof payload !== 'string') return;
        if (cleanErrorText(payload) !== NATIVE_ERRORS.NotSignedIn) {
          setConnectRefusal(payload);
          return;
        }
        void keyStored().then((stored) => alive && !stored && signedOut(null));
      }),
    ];
    // An event that arrives before the reply is newer than it.
    invoke<CoreStatus>('status').then(
      (reply) => {
        if (alive && !heardEvent && isCoreStatus(reply)) setStatus(reply);
      },
      ignoreFailure('status', 'disconnected until the next status event'),
    );
    invoke<boolean>('signed_in').then(
      (reply) => alive && setSignedIn(reply === true),
      () => alive && setSignedIn(false),
    );
    // Start-up may have failed to switch off a full device session left running before this page
    // listened; asked after listening, so a later failure comes by its event. Once a connect started,
    // that failure no longer stands.
    invoke<string | null>('restore_failure').then(
      (reply) => alive && !connectStarted && typeof reply === 'string' && setDisconnectError(reply),
      ignoreFailure('restore_failure', 'a switch-off that failed before the page listened goes untold'),
    );
    return () => {
      alive = false;
      for (const stop of stops) stop();
    };
  }, [signedOut]);

  // The tray's Connect shows the window when it fails: a refusal for want of a key then finds the
  // sign-in screen.
  useEffect(() => {
    if (signedIn !== true) return;
    return listen('velmora:shown', (shown) => shown === true && followStoredKey());
  }, [signedIn, followStoredKey]);

  const connected = status.state === 'connected';

  useEffect(() => {
    if (!connected) return;
    const check = () => {
      invoke<UpdateInfo | null>('check_update').then(
        (reply) => reply && setUpdate(reply),
        ignoreFailure('check_update', 'the next timed check tries again'),
      );
    };
    check();
    const timer = setInterval(check, UPDATE_CHECK_MS);
    return () => clearInterval(timer);
  }, [connected]);

  useEffect(() => {
    if (signedIn !== true) return;
    let alive = true;
    const refresh = () => {
      invoke<Account>('account').then(
        (reply) => {
          if (!alive) return;
          setAccount((current) => (sameRecord(current, reply) ? current : reply));
          setAccountError(null);
        },
        (error: string) => alive && setAccountError(error),
      );
    };
    refresh();
    const timer = status.state === 'connected' ? setInterval(refresh, ACCOUNT_REFRESH_MS) : undefined;
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [signedIn, status.state]);

  const signIn = useCallback(async (token: string) => {
    setDisconnectError(null);
    const reply = await invoke<Account | null>('sign_in', { token });
    // What the last account's session left unsaid belongs to it, whenever its failure arrived.
    setDisconnectError(null);
    setConnectRefusal(null);
    setAccount(reply ?? null);
    setSignedIn(true);
  }, []);

  const signOut = useCallback(async () => {
    try {
      await invoke('sign_out');
    } catch (failure) {
      // The key goes even when the disconnect before it failed: the window follows what is stored,
      // and a user signed out that way learns that the network was not put back.
      if (await keyStored()) throw failure;
      signedOut(errorText(failure));
      return;
    }
    signedOut(null);
  }, [signedOut]);

  const connect = useCallback(() => {
    setDisconnectError(null);
    setConnectRefusal(null);
    invoke('connect').catch(ignoreFailure('connect', 'the status event or velmora:connect-refused tells the outcome'));
  }, []);

  const disconnect = useCallback(() => {
    // The status turns to disconnected whether or not the network was put back; velmora:disconnect-failed
    // tells the failure, whichever road the disconnect came by.
    invoke('disconnect').catch(ignoreFailure('disconnect', 'velmora:disconnect-failed tells a failed restore'));
  }, []);

  const checkUpdate = useCallback(async () => {
    const reply = await invoke<UpdateInfo | null>('check_update', { strict: true });
    setUpdate(reply ?? null);
    return reply ?? null;
  }, []);

  const installUpdate = useCallback(() => invoke('install_update'), []);

  return {
    status,
    signedIn,
    account,
    accountError,
    update,
    signOutError: signedIn === false ? disconnectError : null,
    disconnectError,
    connectRefusal,
    signIn,
    signOut,
    connect,
    disconnect,
    checkUpdate,
    installUpdate,
  };
}
