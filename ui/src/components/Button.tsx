import type { ComponentChildren, JSX } from 'preact';

type ButtonProps = Omit<JSX.ButtonHTMLAttributes<HTMLButtonElement>, 'class' | 'type'> & {
  kind?: 'primary' | 'quiet' | 'danger';
  wide?: boolean;
  class?: string;
  type?: 'button' | 'submit';
  children?: ComponentChildren;
};

export function classes(...names: Array<string | false | null | undefined>): string {
  return names.filter(Boolean).join(' ');
}

export function Button({ kind = 'primary', wide, class: extra, type = 'button', children, ...rest }: ButtonProps) {
  return (
    <button type={type} class={classes('btn', kind !== 'primary' && kind, wide && 'wide', extra)} {...rest}>
      {children}
    </button>
  );
}
