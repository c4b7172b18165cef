import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { ignoreFailure } from '../failures';
import { usePageVisible } from './pageVisible';

const TICK_MS = 1000;

/** The current time in Unix ms, ticking every second while active and the window is visible. */
export function useScreenClock(active: boolean): number {
  const visible = usePageVisible();
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active || !visible) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), TICK_MS);
    return () => clearInterval(timer);
  }, [active, visible]);
  return now;
}

/** The download rate in bytes per second, polled every second while enabled; null otherwise. */
export function useTrafficRate(enabled: boolean): number | null {
  const [rate, setRate] = useState<number | null>(null);
  useEffect(() => {
    if (!enabled) {
      setRate(null);
      return;
    }
    let alive = true;
    const poll = () => {
      invoke<{ downBps?: unknown } | null>('traffic').then(
        (reply) => {
          if (alive && reply && typeof reply.downBps === 'number') setRate(reply.downBps);
        },
        ignoreFailure('traffic', 'the last rate stays'),
      );
    };
    poll();
    const timer = setInterval(poll, TICK_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [enabled]);
  return enabled ? rate : null;
}
