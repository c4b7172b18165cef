interface AttentionBarProps {
  text: string;
  actionText?: string;
  onAction?: () => void;
}

export function AttentionBar({ text, actionText, onAction }: AttentionBarProps) {
  return (
    <div class="attention" role="status">
      <span class="attention-t">{text}</span>
      {actionText && onAction && (
        <button type="button" class="pill" onClick={onAction}>
          {actionText}
        </button>
      )}
    </div>
  );
}
