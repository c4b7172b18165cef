import { useEffect, useState } from 'preact/hooks';
import { listen } from '../bridge';

// Whether the window can be seen: hidden documents, a minimised window and a window hidden to the
// tray stop the per-second work of the screens.
let visible = typeof document === 'undefined' ? true : !document.hidden;
const subscribers = new Set<(visible: boolean) => void>();
let started = false;

function set(value: boolean): void {
  if (value === visible) return;
  visible = value;
  for (const subscriber of subscribers) subscriber(value);
}

export const MINIMISED_EVENT = 'velmora-minimised';

function start(): void {
  if (started) return;
  started = true;
  document.addEventListener('visibilitychange', () => set(!document.hidden));
  window.addEventListener(MINIMISED_EVENT, () => set(false));
  window.addEventListener('focus', () => set(!document.hidden));
  listen('velmora:shown', (shown) => {
    if (shown === true && !document.hidden) set(true);
  });
}

export function usePageVisible(): boolean {
  const [value, setValue] = useState(visible);
  useEffect(() => {
    start();
    subscribers.add(setValue);
    setValue(visible);
    return () => {
      subscribers.delete(setValue);
    };
  }, []);
  return value;
}
