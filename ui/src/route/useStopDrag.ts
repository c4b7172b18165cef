import { type RefObject } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';

// A press becomes a drag only once the pointer has travelled this far; less stays a click.
const THRESHOLD_PX = 5;

export type Origin = 'line' | 'tray';

export interface Drag {
  id: string;
  origin: Origin;
  label: string;
  x: number;
  y: number;
  over: Origin | null;
}

interface Press {
  id: string;
  origin: Origin;
  label: string;
  startX: number;
  startY: number;
  moved: boolean;
}

const inside = (el: Element | null, x: number, y: number) => {
  const r = el?.getBoundingClientRect();
  return !!r && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
};

/**
 * The release that ends a drag is followed by a click on whatever lies under both ends of the drag;
 * that click is not a press of anything. Only that one is dropped: the next press or key ends the
 * watch, so a click that never came cannot eat a later one.
 */
function swallowClickAfterDrag(): () => void {
  const swallow = (event: Event) => {
    event.preventDefault();
    event.stopPropagation();
    end();
  };
  const end = () => {
    window.removeEventListener('click', swallow, true);
    window.removeEventListener('pointerdown', end, true);
    window.removeEventListener('keydown', end, true);
  };
  window.addEventListener('click', swallow, true);
  window.addEventListener('pointerdown', end, true);
  window.addEventListener('keydown', end, true);
  return end;
}

/** Dragging stops between the line and the tray. Returns the drag under way and the press handler. */
export function useStopDrag(lineRef: RefObject<HTMLElement>, trayRef: RefObject<HTMLElement>, onDrop: (id: string, to: Origin) => void) {
  const [drag, setDrag] = useState<Drag | null>(null);
  const press = useRef<Press | null>(null);
  const detach = useRef<() => void>(() => {});
  const endSwallow = useRef<() => void>(() => {});
  const onDropRef = useRef(onDrop);
  onDropRef.current = onDrop;

  useEffect(
    () => () => {
      detach.current();
      endSwallow.current();
    },
    [],
  );

  const where = (x: number, y: number): Origin | null => (inside(trayRef.current, x, y) ? 'tray' : inside(lineRef.current, x, y) ? 'line' : null);

  const start = (event: PointerEvent, id: string, origin: Origin, label: string) => {
    if (event.button !== 0) return;
    detach.current();
    press.current = { id, origin, label, startX: event.clientX, startY: event.clientY, moved: false };

    const move = (e: PointerEvent) => {
      const p = press.current;
      if (!p) return;
      if (!p.moved && Math.hypot(e.clientX - p.startX, e.clientY - p.startY) < THRESHOLD_PX) return;
      p.moved = true;
      setDrag({ id: p.id, origin: p.origin, label: p.label, x: e.clientX, y: e.clientY, over: where(e.clientX, e.clientY) });
    };
    const finish = (e: PointerEvent, cancelled: boolean) => {
      const p = press.current;
      detach.current();
      press.current = null;
      setDrag(null);
      if (!p || !p.moved || cancelled) return;
      endSwallow.current = swallowClickAfterDrag();
      const over = where(e.clientX, e.clientY);
      if (p.origin === 'tray' && over === 'line') onDropRef.current(p.id, 'line');
      else if (p.origin === 'line' && over !== 'line') onDropRef.current(p.id, 'tray');
    };
    const up = (e: PointerEvent) => finish(e, false);
    const cancel = (e: PointerEvent) => finish(e, true);
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', cancel);
    detach.current = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', cancel);
      detach.current = () => {};
    };
  };

  return { drag, start };
}
