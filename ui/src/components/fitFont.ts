import { type RefObject } from 'preact';
import { useLayoutEffect } from 'preact/hooks';
import { ignoreFailure } from '../failures';

/** Shrinks the element's font, a pixel at a time down to `smallest`, until its text fits its box. */
export function fitFont(element: HTMLElement, largest: number, smallest = 24): void {
  element.style.fontSize = '';
  let size = largest;
  element.style.fontSize = `${size}px`;
  while (element.scrollWidth > element.clientWidth + 1 && size > smallest) {
    size -= 1;
    element.style.fontSize = `${size}px`;
  }
}

/** Fits the element after every change of `deps`, and again once the web fonts have loaded. */
export function useFitFont(ref: RefObject<HTMLElement>, largest: number, smallest: number, deps: unknown[]): void {
  useLayoutEffect(() => {
    let alive = true;
    const fit = () => {
      if (alive && ref.current) fitFont(ref.current, largest, smallest);
    };
    fit();
    document.fonts?.ready.then(fit, ignoreFailure('loading the web fonts', 'the text keeps the size fitted to the fallback font'));
    return () => {
      alive = false;
    };
    // The caller names what the text depends on.
  }, deps);
}
