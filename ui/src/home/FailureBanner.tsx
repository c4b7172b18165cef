import { useLanguage } from '../i18n/language';
import type { ConnectionState } from '../types';
import { noteLine, toldFailure } from './homeTexts';

interface FailureBannerProps {
  state: ConnectionState;
  connectRefusal: string | null;
  disconnectError: string | null;
}

/**
 * A failure the native side told, above a signed-in screen other than home: the tray brings the
 * window forward on whatever screen it was left on, and the line must be seen there without a click.
 * It says what the home screen's line says, for as long as that line stays.
 */
export function FailureBanner({ state, connectRefusal, disconnectError }: FailureBannerProps) {
  const { lang, t } = useLanguage();
  const failure = toldFailure(state, connectRefusal, disconnectError);
  const line = failure && noteLine(state, null, null, failure, lang, t);
  if (!line) return null;
  return (
    <div class="notice failure-banner" role="alert">
      <p class="notice-t">{line.text}</p>
    </div>
  );
}
