import { useLayoutEffect, useRef } from 'preact/hooks';
import { formatClock } from '../format/time';
import { everySecond } from '../state/clock';
import { usePageVisible } from '../state/pageVisible';

/**
 * The time since the connection came up. Each second replaces this paragraph's text and nothing
 * else: no render of the screen, and the text is set whole rather than edited in place by the
 * renderer (WebKit kept drawing frames continuously after each in-place edit of the clock's text,
 * about 26 a second, where setting the text whole costs one repaint).
 */
export function ElapsedClock({ since }: { since: number }) {
  const visible = usePageVisible();
  const paragraph = useRef<HTMLParagraphElement>(null);
  useLayoutEffect(() => {
    const show = () => {
      const text = formatClock(Date.now() - since);
      if (paragraph.current && paragraph.current.textContent !== text) paragraph.current.textContent = text;
    };
    show();
    return visible ? everySecond(show) : undefined;
  }, [since, visible]);
  return <p class="clock" ref={paragraph} />;
}
