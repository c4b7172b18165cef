import type { JSX } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke, siteHost } from '../bridge';
import { Button } from '../components/Button';
import { StopMark } from '../components/LineParts';
import { ignoreFailure } from '../failures';
import { mapErrorText } from '../i18n/errors';
import { useLanguage } from '../i18n/language';
import { HINT_KEYS, keyKind } from './keyKind';

interface SignInScreenProps {
  onSignIn: (key: string) => Promise<void>;
  /**
   * Why the network was not put back (an error text): a sign-out that ended here though its
   * disconnect failed, or a full device session start-up could not switch off. Told in a notice of its
   * own; the next attempt clears it (`onSignIn`).
   */
  failure?: string | null;
  onTestNetwork: () => void;
}

export function SignInScreen({ onSignIn, failure = null, onTestNetwork }: SignInScreenProps) {
  const { lang, t } = useLanguage();
  const [key, setKey] = useState('');
  const [busy, setBusy] = useState(false);
  // The error texts as the native side gave them; shown in the UI language.
  const [failed, setFailed] = useState<string | null>(null);
  const error = failed === null ? null : mapErrorText(lang, failed);
  const input = useRef<HTMLInputElement>(null);
  const alive = useRef(true);

  // Focused as the screen is drawn, before the browser paints it: an effect that waits for the paint
  // leaves a frame in which the screen shows and a key typed at once reaches nothing.
  useLayoutEffect(() => {
    input.current?.focus();
    return () => {
      alive.current = false;
    };
  }, []);

  const kind = keyKind(key);

  const submit = async (event: JSX.TargetedEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (kind === 'none' || busy) return;
    setBusy(true);
    setFailed(null);
    try {
      // The key goes as typed: the native side trims and decodes it.
      await onSignIn(key);
    } catch (refusal) {
      if (!alive.current) return;
      setFailed(errorText(refusal));
      setBusy(false);
    }
  };

  return (
    <form class="signin" onSubmit={submit} noValidate>
      <div class="brand">
        <span class="brand-mark" aria-hidden="true">
          <StopMark shape="dot" lit />
        </span>
        <h1 class="brand-name">velmora</h1>
        <p class="tagline">{t('signin.tagline')}</p>
      </div>
      <div class="signin-form field">
        {failure !== null && (
          <p class="note bad signin-notice" role="alert">
            {t('signin.signedOutNotRestored', { detail: mapErrorText(lang, failure) })}
          </p>
        )}
        <label for="access-key">{t('signin.accessKey')}</label>
        <input
          id="access-key"
          class="input"
          type="password"
          autocomplete="off"
          spellcheck={false}
          value={key}
          aria-invalid={error ? true : undefined}
          aria-describedby={error ? 'access-key-error access-key-hint' : 'access-key-hint'}
          onInput={(event) => setKey(event.currentTarget.value)}
          ref={input}
        />
        {error && (
          <p class="field-error" id="access-key-error" role="alert">
            {error}
          </p>
        )}
        <p class="note" id="access-key-hint">
          {t(HINT_KEYS[kind])}
        </p>
      </div>
      <span class="signin-rail" aria-hidden="true" />
      <span class="signin-stop" aria-hidden="true">
        <StopMark shape="dot" lit={kind !== 'none'} />
      </span>
      <Button type="submit" wide class="signin-submit" disabled={busy || kind === 'none'}>
        {t(busy ? 'signin.checking' : 'signin.signIn')}
      </Button>
      <Button kind="quiet" wide class="signin-test" onClick={onTestNetwork}>
        {t('nt.open')}
      </Button>
      <p class="p small signin-foot">
        {t('signin.noKey')}{' '}
        <button type="button" class="textlink" onClick={() => invoke('open_site', { page: 'buy' }).catch(ignoreFailure('open_site', 'the button does nothing'))}>
          {t('signin.getKey', { site: siteHost() })}
        </button>
      </p>
    </form>
  );
}
