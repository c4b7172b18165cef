import type { JSX } from 'preact';
import { closeWindow, minimizeWindow, startWindowDrag } from '../bridge';
import { MINIMISED_EVENT } from '../state/pageVisible';

// Pressing the bar anywhere but on its buttons moves the frameless window.
function onPress(event: JSX.TargetedMouseEvent<HTMLElement>): void {
  if (event.button !== 0) return;
  const target = event.target as Element;
  if (target.closest('button') || !target.closest('[data-drag-region]')) return;
  startWindowDrag();
}

function minimise(): void {
  window.dispatchEvent(new Event(MINIMISED_EVENT));
  minimizeWindow();
}

export function TitleBar({ wordmark }: { wordmark: boolean }) {
  return (
    <div class="titlebar" data-drag-region onMouseDown={onPress}>
      {wordmark && (
        <div class="wordmark" data-drag-region>
          <span class="brand-glyph" aria-hidden="true">
            <span class="bg-ring" />
            <span class="bg-rail" />
            <span class="bg-end" />
          </span>
          velmora
        </div>
      )}
      <div class="controls">
        <button type="button" class="icon" aria-label="Minimise" title="Minimise" onClick={minimise}>
          <svg viewBox="0 0 10 10" aria-hidden="true">
            <path d="M1 5h8" stroke="currentColor" stroke-width="1.2" />
          </svg>
        </button>
        <button type="button" class="icon close" aria-label="Close" title="Close" onClick={closeWindow}>
          <svg viewBox="0 0 10 10" aria-hidden="true">
            <path d="M1.5 1.5l7 7M8.5 1.5l-7 7" stroke="currentColor" stroke-width="1.2" />
          </svg>
        </button>
      </div>
    </div>
  );
}
