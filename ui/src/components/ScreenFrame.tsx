import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { classes } from './Button';

interface ScreenFrameProps {
  title?: string;
  backLabel?: string;
  onBack?: () => void;
  class?: string;
  /** Takes the focus when the screen opens, for a screen that replaces the control that opened it. */
  focusTitle?: boolean;
  children?: ComponentChildren;
}

export function ScreenFrame({ title, backLabel, onBack, class: extra, focusTitle, children }: ScreenFrameProps) {
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    if (focusTitle) heading.current?.focus({ preventScroll: true });
  }, [focusTitle]);
  return (
    <section class={classes('screen', extra)}>
      {(title || onBack) && (
        <header class="screen-head">
          {onBack && (
            <button type="button" class="back" onClick={onBack}>
              <svg viewBox="0 0 16 16" aria-hidden="true">
                <path d="M10 3 5 8l5 5" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round" />
              </svg>
              {backLabel}
            </button>
          )}
          {title && (
            <h1 class="h" ref={heading} tabIndex={focusTitle ? -1 : undefined}>
              {title}
            </h1>
          )}
        </header>
      )}
      {children}
    </section>
  );
}
