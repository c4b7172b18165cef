import { useEffect, useState } from 'preact/hooks';
import { listen } from '../bridge';

// Whether the window can be seen: hidden documents, a minimised window and a window hidden to the
// tray stop the per-second work of the screens, and the root element's `page-hidden` class pauses
// every animation.
let visible = typeof document === 'undefined' ? true : !document.hidden;
const subscribers = new Set<(visible: boolean) => void>();
let started = false;

function set(value: boolean): void {
  if (value === visible) return;
  visible = value;
  document.documentElement.classList.toggle('page-hidden', !value);
  for (const subscriber of subscribers) subscriber(value);
}

export const MINIMISED_EVENT = 'velmora-minimised';

/** Starts following the window's visibility; the screens' hooks start it too. */
export function followPageVisibility(): void {
  if (started) return;
  started = true;
  document.documentElement.classList.toggle('page-hidden', !visible);
  document.addEventListener('visibilitychange', () => set(!document.hidden));
  window.addEventListener(MINIMISED_EVENT, () => set(false));
  window.addEventListener('focus', () => set(!document.hidden));
  // A window hidden to the tray is hidden from the shell's word on, whatever the document says.
  listen('velmora:shown', (shown) => set(shown === true && !document.hidden));
}

export function usePageVisible(): boolean {
  const [value, setValue] = useState(visible);
  useEffect(() => {
    followPageVisibility();
    subscribers.add(setValue);
    setValue(visible);
    return () => {
      subscribers.delete(setValue);
    };
  }, []);
  return value;
}
