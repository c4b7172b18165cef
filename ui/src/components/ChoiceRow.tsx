import { classes } from './Button';

interface ChoiceRowProps {
  label: string;
  detail?: string | null;
  checked: boolean;
  disabled?: boolean;
  swatch?: string;
  onPick: () => void;
}

/** One option of a radio group drawn as a row with a tick. */
export function ChoiceRow({ label, detail, checked, disabled, swatch, onPick }: ChoiceRowProps) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={checked}
      class={classes('row link choice', checked && 'checked')}
      disabled={disabled}
      onClick={onPick}
    >
      {swatch !== undefined && <span class={classes('swatch', swatch)} aria-hidden="true" />}
      <span class="choice-text">
        <span class="choice-l">{label}</span>
        {detail && <span class="choice-d">{detail}</span>}
      </span>
      <span class="tick" aria-hidden="true" />
    </button>
  );
}
