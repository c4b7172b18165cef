import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { invoke, listen } from '../bridge';
import { ignoreFailure } from '../failures';
import type { Lang } from '../i18n/translate';
import type { Notice } from '../types';

const SECOND_READ_MS = 300;

function asNotice(reply: unknown): Notice | null {
  if (typeof reply !== 'object' || reply === null) return null;
  const { id, text } = reply as { id?: unknown; text?: unknown };
  return typeof id === 'string' && typeof text === 'string' ? { id, text } : null;
}

export interface NoticeSource {
  notice: Notice | null;
  dismiss(): void;
}

/**
 * The service's notice for one screen: read when the screen opens and when the language changes
 * (once at once, once shortly after), and whenever the native side says it changed.
 */
export function useNoticeSource(lang: Lang): NoticeSource {
  const [notice, setNotice] = useState<Notice | null>(null);
  const shown = useRef<Notice | null>(null);
  // Replies to reads started before a newer read or a dismissal are stale.
  const generation = useRef(0);

  const show = useCallback((next: Notice | null) => {
    shown.current = next;
    setNotice(next);
  }, []);

  useEffect(() => {
    let alive = true;
    const refresh = () => {
      const mine = ++generation.current;
      invoke('get_notice').then(
        (reply) => alive && mine === generation.current && show(asNotice(reply)),
        () => alive && mine === generation.current && show(null),
      );
    };
    refresh();
    const timer = setTimeout(refresh, SECOND_READ_MS);
    const stop = listen('velmora:notice', refresh);
    return () => {
      alive = false;
      clearTimeout(timer);
      stop();
    };
  }, [lang, show]);

  const dismiss = useCallback(() => {
    const current = shown.current;
    if (!current) return;
    generation.current++;
    show(null);
    invoke('dismiss_notice', { id: current.id }).catch(ignoreFailure('dismiss_notice', 'the notice stays hidden until a refresh brings it back'));
  }, [show]);

  return { notice, dismiss };
}
