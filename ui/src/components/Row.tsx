import type { ComponentChildren } from 'preact';

interface RowProps {
  label: ComponentChildren;
  value?: ComponentChildren;
  onClick?: () => void;
}

export function Row({ label, value, onClick }: RowProps) {
  if (onClick) {
    return (
      <button type="button" class="row link" onClick={onClick}>
        <span class="row-l">{label}</span>
        {value !== undefined && <span class="row-v">{value}</span>}
      </button>
    );
  }
  return (
    <div class="row">
      <span class="row-l">{label}</span>
      {value !== undefined && <span class="row-v">{value}</span>}
    </div>
  );
}
