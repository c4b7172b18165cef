import { useEffect, useState } from 'preact/hooks';
import { invoke, listen } from '../bridge';
import { ignoreFailure } from '../failures';
import type { ConnectionInfo, CoreStatus } from '../types';
import { isCoreStatus } from './appState';

export const REFRESH_INFO_EVENT = 'velmora-refresh-info';

/** Asks every connection-info watcher to fetch again (after a saved change of location or route). */
export function refreshInfo(): void {
  window.dispatchEvent(new Event(REFRESH_INFO_EVENT));
}

const RETRY_MS = 1000;
const RETRIES = 3;

/**
 * The latest connection info. After the status turns connected the info is fetched again, 1 s
 * apart and at most three more times, until it reports the connection live.
 */
export function useConnectionInfo(): ConnectionInfo | null {
  const [info, setInfo] = useState<ConnectionInfo | null>(null);

  useEffect(() => {
    let ended = false;
    let sequence = 0;
    let retry: ReturnType<typeof setTimeout> | undefined;

    const fetchInfo = (state: CoreStatus['state'] | null, retries: number) => {
      clearTimeout(retry);
      retry = undefined;
      const mine = ++sequence;
      invoke<ConnectionInfo>('connection_info').then(
        (reply) => {
          if (ended || mine !== sequence || typeof reply !== 'object' || reply === null) return;
          setInfo(reply);
          if (state === 'connected' && !reply.live && retries > 0) {
            retry = setTimeout(() => fetchInfo(state, retries - 1), RETRY_MS);
          }
        },
        ignoreFailure('connection_info', 'the last info stays'),
      );
    };

    invoke<CoreStatus>('status').then(
      (status) => !ended && fetchInfo(isCoreStatus(status) ? status.state : null, isCoreStatus(status) ? RETRIES : 0),
      () => !ended && fetchInfo(null, 0),
    );
    const stop = listen('velmora:status', (payload) => {
      if (isCoreStatus(payload)) fetchInfo(payload.state, RETRIES);
    });
    const onRefresh = () => fetchInfo(null, 0);
    window.addEventListener(REFRESH_INFO_EVENT, onRefresh);
    return () => {
      ended = true;
      stop();
      clearTimeout(retry);
      window.removeEventListener(REFRESH_INFO_EVENT, onRefresh);
    };
  }, []);

  return info;
}
