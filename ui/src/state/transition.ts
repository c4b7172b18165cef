export type Direction = 'forward' | 'back' | 'tab';

type TransitionDocument = Document & { startViewTransition?: (update: () => Promise<void>) => unknown };

function animated(): boolean {
  const doc = document as TransitionDocument;
  return (
    typeof doc.startViewTransition === 'function' &&
    !navigator.userAgent.includes('Headless') &&
    !matchMedia('(prefers-reduced-motion: reduce)').matches
  );
}

/**
 * Applies a screen change inside a view transition whose direction the stylesheet animates. The
 * views render on the next task, so the transition's new state is taken after that.
 */
export function withTransition(direction: Direction, change: () => void): void {
  if (!animated()) {
    change();
    return;
  }
  document.documentElement.setAttribute('data-nav', direction);
  (document as TransitionDocument).startViewTransition!(() => {
    change();
    return new Promise<void>((resolve) => setTimeout(resolve, 0));
  });
}
