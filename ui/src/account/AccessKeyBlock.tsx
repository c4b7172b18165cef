import { useState } from 'preact/hooks';
import { invoke, siteHost } from '../bridge';
import { Button } from '../components/Button';
import { ignoreFailure } from '../failures';
import { useLanguage } from '../i18n/language';

/** The access key, read from the native side only when asked for and forgotten when hidden. */
export function AccessKeyBlock() {
  const { t } = useLanguage();
  const [key, setKey] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [failed, setFailed] = useState(false);

  const show = () =>
    invoke<string>('access_key').then(
      (reply) => {
        setKey(String(reply ?? ''));
        setFailed(false);
      },
      () => setFailed(true),
    );
  const hide = () => {
    setKey(null);
    setCopied(false);
  };
  const copy = () =>
    navigator.clipboard.writeText(key ?? '').then(
      () => setCopied(true),
      ignoreFailure('copying the access key', 'the copy button does not turn to copied'),
    );

  const shown = key !== null;
  return (
    <div class="acct-key">
      <div class="acct-key-head">
        <span class="acct-key-t">{t('account.key')}</span>
        <button type="button" class="pill" aria-expanded={shown} onClick={shown ? hide : show}>
          {t(shown ? 'account.keyHide' : 'account.keyShow')}
        </button>
      </div>
      {shown && (
        <>
          <code class="acct-key-box">{key}</code>
          <Button kind="quiet" wide onClick={copy}>
            {t(copied ? 'account.keyCopied' : 'account.keyCopy')}
          </Button>
          <p class="note">{t('account.keyNote', { site: siteHost() })}</p>
        </>
      )}
      {!shown && failed && <p class="note bad">{t('account.keyFailed')}</p>}
    </div>
  );
}
