import { useEffect, useRef, useState } from 'preact/hooks';
import { appVersion, invoke } from '../bridge';
import { Button, classes } from '../components/Button';
import { Row } from '../components/Row';
import { ignoreFailure } from '../failures';
import { mapErrorText } from '../i18n/errors';
import { useLanguage } from '../i18n/language';
import type { UpdateInfo } from '../types';

type CheckState = 'idle' | 'checking' | 'done' | 'failed';

interface UpdateSectionProps {
  connected: boolean;
  update: UpdateInfo | null;
  checkUpdate: () => Promise<UpdateInfo | null>;
  installUpdate: () => Promise<unknown>;
}

/** The version, a pending update with its install button, and the manual check. */
export function UpdateSection({ connected, update, checkUpdate, installUpdate }: UpdateSectionProps) {
  const { lang, t } = useLanguage();
  const version = appVersion();
  const [check, setCheck] = useState<CheckState>('idle');
  const [installing, setInstalling] = useState(false);
  const [installError, setInstallError] = useState<string | null>(null);
  // Why the last install failed, when the installer had to start this version again.
  const [failure, setFailure] = useState<string | null>(null);
  // A check answers only while no newer check has started and the connection has not come or gone.
  const checkNumber = useRef(0);

  useEffect(() => {
    checkNumber.current += 1;
    setCheck('idle');
  }, [connected]);

  useEffect(() => {
    let alive = true;
    invoke<string | null>('update_failure').then(
      (reply) => alive && setFailure(typeof reply === 'string' ? reply : null),
      ignoreFailure('update_failure', 'the section shows no reason for an earlier failed install'),
    );
    return () => {
      alive = false;
    };
  }, []);

  const runCheck = async () => {
    const mine = ++checkNumber.current;
    setCheck('checking');
    setInstallError(null);
    let outcome: CheckState = 'done';
    try {
      await checkUpdate();
    } catch {
      outcome = 'failed';
    }
    if (checkNumber.current === mine) setCheck(outcome);
  };

  const install = async () => {
    setInstalling(true);
    setInstallError(null);
    setFailure(null);
    try {
      await installUpdate();
    } catch (error) {
      setInstallError(mapErrorText(lang, String(error)));
    }
    setInstalling(false);
  };

  let status: string | null = null;
  if (!connected) status = t('update.connectFirst');
  else if (check === 'failed') status = t('update.checkFailed');
  else if (check === 'done' && !update) status = t('update.upToDate', { version });

  return (
    <>
      <h2 class="section-title">{t('settings.updates')}</h2>
      <div class="rows">
        <Row label={t('settings.version')} value={version} />
        {failure && (
          <p class="field-error update-failure" role="alert">
            {mapErrorText(lang, failure)}
          </p>
        )}
        {update && (
          <div class="row stack update-row">
            <span class="row-l">{t('update.available', { version: update.version })}</span>
            {update.notes && <p class="p small update-notes">{update.notes}</p>}
            <Button wide disabled={installing} onClick={install}>
              {t(installing ? 'update.updating' : 'update.button')}
            </Button>
            {installError && <p class="field-error">{installError}</p>}
            <p class="p small">{t('update.note')}</p>
          </div>
        )}
      </div>
      <div class="check-line">
        <Button kind="quiet" disabled={!connected || check === 'checking'} onClick={runCheck}>
          {t(check === 'checking' ? 'update.checking' : 'update.check')}
        </Button>
        {status && (
          <p class={classes('p small check-status', connected && check === 'failed' && 'bad')} role="status">
            {status}
          </p>
        )}
      </div>
    </>
  );
}
