import { type ColourToken, lineColour, type RailVariant } from '../route/colours';
import type { Segment } from '../home/lineModel';
import { classes } from './Button';

export type MarkShape = 'dot' | 'capsule' | 'end' | 'bar';

export function StopMark({ shape, lit, warn }: { shape: MarkShape; lit?: boolean; warn?: boolean }) {
  return <span class={classes('stop-mark', shape, lit && 'lit', warn && 'warn')} aria-hidden="true" />;
}

interface RailProps {
  colour: ColourToken;
  segment: Segment;
  index: number;
  variant?: RailVariant;
  on?: 'reality' | 'hysteria' | null;
}

export function Rail({ colour, segment, index, variant, on }: RailProps) {
  return (
    <span
      class={classes('rail', segment, variant, variant === 'two' && on && `on-${on}`)}
      style={{ '--c': lineColour(colour), '--i': index }}
      aria-hidden="true"
    />
  );
}
