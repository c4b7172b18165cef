import { formatClock } from '../format/time';
import { useClockValue } from '../state/clock';

/**
 * The time since the connection came up. It owns its one-second tick, so each second changes this
 * paragraph's text and renders nothing else of the screen.
 */
export function ElapsedClock({ since }: { since: number }) {
  const text = useClockValue(true, (now) => formatClock(now - since));
  return <p class="clock">{text}</p>;
}
