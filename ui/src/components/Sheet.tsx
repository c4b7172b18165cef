import type { ComponentChildren } from 'preact';
import { createPortal } from 'preact/compat';
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useLanguage } from '../i18n/language';
import { classes } from './Button';

const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])';
// Closes even when the leaving animation does not run to its end.
const LEAVE_FALLBACK_MS = 700;

interface SheetProps {
  title: string;
  onClose: () => void;
  head?: ComponentChildren;
  focusKey?: unknown;
  children: ComponentChildren | ((close: () => void) => ComponentChildren);
}

// Rows of a radio group other than its tab stop carry a tab index of -1 and are reached with the arrow keys.
function focusables(sheet: HTMLElement): HTMLElement[] {
  return [...sheet.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => !(el as HTMLButtonElement).disabled && el.tabIndex >= 0 && el.getClientRects().length > 0,
  );
}

/** A modal bottom sheet over a scrim; Escape, the scrim and the close button close it. */
export function Sheet({ title, onClose, head, focusKey, children }: SheetProps) {
  const { t } = useLanguage();
  const sheetRef = useRef<HTMLDivElement>(null);
  const scrimRef = useRef<HTMLDivElement>(null);
  const [leaving, setLeaving] = useState(false);
  const closing = useRef(false);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const titleId = useId();

  const finish = useCallback(() => onCloseRef.current(), []);

  const close = useCallback(() => {
    if (closing.current) return;
    closing.current = true;
    const sheet = sheetRef.current;
    const scrim = scrimRef.current;
    if (!sheet || !scrim || matchMedia('(prefers-reduced-motion: reduce)').matches) {
      finish();
      return;
    }
    sheet.style.setProperty('--sheet-from', getComputedStyle(sheet).transform);
    scrim.style.setProperty('--scrim-from', getComputedStyle(scrim).opacity);
    setLeaving(true);
  }, [finish]);

  useEffect(() => {
    if (!leaving) return;
    const sheet = sheetRef.current;
    const done = (event?: AnimationEvent) => {
      if (event && event.target !== sheet) return;
      clearTimeout(fallback);
      sheet?.removeEventListener('animationend', done);
      finish();
    };
    const fallback = setTimeout(done, LEAVE_FALLBACK_MS);
    sheet?.addEventListener('animationend', done);
    return () => {
      clearTimeout(fallback);
      sheet?.removeEventListener('animationend', done);
    };
  }, [leaving, finish]);

  // Layout effects run as the sheet is drawn, before the browser paints it: a key pressed at once is
  // already the sheet's, where effects that wait for the paint let it reach the page behind.
  useLayoutEffect(() => {
    sheetRef.current?.focus({ preventScroll: true });
  }, [focusKey]);

  useLayoutEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const sheet = sheetRef.current;
      if (!sheet) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        close();
        return;
      }
      if (event.key !== 'Tab') return;
      const items = focusables(sheet);
      event.preventDefault();
      if (items.length === 0) return;
      const at = items.indexOf(document.activeElement as HTMLElement);
      const next = event.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at < 0 || at === items.length - 1 ? 0 : at + 1;
      items[next].focus();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [close]);

  // Drawn at the end of the body, so that it covers the window whatever screen opened it.
  return createPortal(
    <>
      <div ref={scrimRef} class={classes('scrim', leaving && 'leaving')} onClick={close} />
      <div
        ref={sheetRef}
        class={classes('sheet', leaving && 'leaving')}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
      >
        <div class="sheet-head">
          <h2 class="sheet-t" id={titleId}>
            {title}
          </h2>
          {head}
          <button type="button" class="sheet-close" aria-label={t('route.close')} onClick={close}>
            <svg viewBox="0 0 12 12" aria-hidden="true">
              <path d="M2 2l8 8M10 2 2 10" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" />
            </svg>
          </button>
        </div>
        <div class="sheet-body">{typeof children === 'function' ? children(close) : children}</div>
      </div>
    </>,
    document.body,
  );
}
