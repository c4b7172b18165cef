import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { ignoreFailure } from '../failures';
import { usePageVisible } from './pageVisible';

const TICK_MS = 1000;
const listeners = new Set<() => void>();
let ticker: ReturnType<typeof setInterval> | undefined;

/**
 * Calls the listener every second until the returned stop is called. Every clock and poll of the page
 * shares one interval, so a screen with a running clock and a traffic poll wakes the page once a
 * second, not once per clock.
 */
export function everySecond(listener: () => void): () => void {
  listeners.add(listener);
  ticker ??= setInterval(() => {
    for (const each of [...listeners]) each();
  }, TICK_MS);
  return () => {
    listeners.delete(listener);
    if (listeners.size > 0) return;
    clearInterval(ticker);
    ticker = undefined;
  };
}

/**
 * What `derive` makes of the current time (Unix ms), the time read every second while active and
 * the window is visible. The caller renders again only when the derived value changes, so a clock
 * that feeds a day-long warning costs no render a second.
 */
export function useClockValue<T>(active: boolean, derive: (now: number) => T): T {
  const visible = usePageVisible();
  const [now, setNow] = useState(() => Date.now());
  const latest = useRef(derive);
  latest.current = derive;
  useEffect(() => {
    if (!active || !visible) return;
    const tick = () =>
      setNow((last) => {
        const at = Date.now();
        return Object.is(latest.current(at), latest.current(last)) ? last : at;
      });
    tick();
    return everySecond(tick);
  }, [active, visible]);
  // A render between ticks (new props) reads the time afresh: `now` last changed with the derived value.
  return derive(active && visible ? Date.now() : now);
}

/** The current time in Unix ms, ticking every second while active and the window is visible. */
export function useScreenClock(active: boolean): number {
  return useClockValue(active, (now) => now);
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
    const stop = everySecond(poll);
    return () => {
      alive = false;
      stop();
    };
  }, [enabled]);
  return enabled ? rate : null;
}
