import { useCallback, useEffect, useState } from 'preact/hooks';
import { invoke, listen } from '../bridge';
import { ignoreFailure } from '../failures';
import type { Account, CoreStatus, UpdateInfo } from '../types';

const UPDATE_CHECK_MS = 21_600_000;
const ACCOUNT_REFRESH_MS = 60_000;

export interface AppState {
  status: CoreStatus;
  signedIn: boolean | null;
  account: Account | null;
  accountError: string | null;
  update: UpdateInfo | null;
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

export function useAppState(): AppState {
  const [status, setStatus] = useState<CoreStatus>({ state: 'disconnected' });
  const [signedIn, setSignedIn] = useState<boolean | null>(null);
  const [account, setAccount] = useState<Account | null>(null);
  const [accountError, setAccountError] = useState<string | null>(null);
  const [update, setUpdate] = useState<UpdateInfo | null>(null);

  useEffect(() => {
    let alive = true;
    let heardEvent = false;
    const stop = listen('velmora:status', (payload) => {
      if (!isCoreStatus(payload)) return;
      heardEvent = true;
      setStatus(payload);
    });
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
    return () => {
      alive = false;
      stop();
    };
  }, []);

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
    const reply = await invoke<Account | null>('sign_in', { token });
    setAccount(reply ?? null);
    setSignedIn(true);
  }, []);

  const signOut = useCallback(async () => {
    await invoke('sign_out');
    setAccount(null);
    setAccountError(null);
    setSignedIn(false);
  }, []);

  const connect = useCallback(() => {
    invoke('connect').catch(ignoreFailure('connect', 'the status event tells the outcome'));
  }, []);

  const disconnect = useCallback(() => {
    invoke('disconnect').catch(ignoreFailure('disconnect', 'the status event tells the outcome'));
  }, []);

  const checkUpdate = useCallback(async () => {
    const reply = await invoke<UpdateInfo | null>('check_update', { strict: true });
    setUpdate(reply ?? null);
    return reply ?? null;
  }, []);

  const installUpdate = useCallback(() => invoke('install_update'), []);

  return { status, signedIn, account, accountError, update, signIn, signOut, connect, disconnect, checkUpdate, installUpdate };
}
