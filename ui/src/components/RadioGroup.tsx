import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

const STEPS: Readonly<Record<string, number>> = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 };

interface RadioGroupProps {
  label: string;
  /** Arrow keys only move the focus; Space or Enter picks. For groups where a pick closes the sheet. */
  manual?: boolean;
  children: ComponentChildren;
}

function radiosOf(group: HTMLElement | null): HTMLButtonElement[] {
  if (!group) return [];
  return [...group.querySelectorAll<HTMLButtonElement>('[role="radio"]')].filter((radio) => !radio.disabled);
}

function giveTabStop(group: HTMLElement | null, to: HTMLButtonElement | undefined): void {
  if (!group) return;
  for (const radio of group.querySelectorAll<HTMLButtonElement>('[role="radio"]')) radio.tabIndex = radio === to ? 0 : -1;
}

/**
 * A group of choice rows with one tab stop: the checked row (the first enabled one when none is),
 * and the arrow keys, Home and End moving within the group, skipping disabled rows.
 */
export function RadioGroup({ label, manual, children }: RadioGroupProps) {
  const ref = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const radios = radiosOf(ref.current);
    giveTabStop(ref.current, radios.find((radio) => radio.getAttribute('aria-checked') === 'true') ?? radios[0]);
  });

  const onKeyDown = (event: KeyboardEvent) => {
    const radios = radiosOf(ref.current);
    const at = radios.indexOf(event.target as HTMLButtonElement);
    if (at < 0 || radios.length === 0) return;
    let next: HTMLButtonElement;
    if (event.key === 'Home') next = radios[0];
    else if (event.key === 'End') next = radios[radios.length - 1];
    else if (STEPS[event.key] !== undefined) next = radios[(at + STEPS[event.key] + radios.length) % radios.length];
    else return;
    event.preventDefault();
    giveTabStop(ref.current, next);
    next.focus();
    if (!manual) next.click();
  };

  return (
    <div ref={ref} class="choices" role="radiogroup" aria-label={label} onKeyDown={onKeyDown}>
      {children}
    </div>
  );
}
