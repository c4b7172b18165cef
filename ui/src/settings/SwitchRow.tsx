interface SwitchRowProps {
  label: string;
  checked: boolean;
  disabled: boolean;
  onChange: (on: boolean) => void;
}

/** A row whose value is an on/off switch named by the row's label. */
export function SwitchRow({ label, checked, disabled, onChange }: SwitchRowProps) {
  return (
    <div class="row">
      <span class="row-l">{label}</span>
      <button type="button" role="switch" class="switch" aria-checked={checked} aria-label={label} disabled={disabled} onClick={() => onChange(!checked)} />
    </div>
  );
}

export function Chevron() {
  return (
    <svg class="chev" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M6 3l5 5-5 5" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}
