import { invoke } from '../bridge';
import { Button, classes } from '../components/Button';
import { ScreenFrame } from '../components/ScreenFrame';
import { ignoreFailure } from '../failures';
import { useLanguage } from '../i18n/language';
import { reportAvailable, type TestResult, VERDICT_KEYS, verdictNote, works } from './testResult';
import { PendingTracks, ResultTracks } from './TrackList';
import { testTracks } from './tracks';
import { type SendState, useNetworkTest } from './useNetworkTest';

interface NetworkTestScreenProps {
  onBack: () => void;
  backLabel: string;
  signedIn: boolean;
}

const SEND_NOTES: Partial<Record<SendState, string>> = { sent: 'nt.sent', kept: 'nt.kept', notSent: 'nt.notSent' };

function openBuy(): void {
  invoke('open_site', { page: 'buy' }).catch(ignoreFailure('open_site', 'the button does nothing'));
}

function Verdict({ result }: { result: TestResult }) {
  const { t } = useLanguage();
  const note = verdictNote(result);
  const tone = works(result.outcome) ? 'ok' : result.outcome === 'blocked' ? 'bad' : null;
  return (
    <div class="nt-status" role="status">
      <p class={classes('nt-verdict', tone)}>{t(VERDICT_KEYS[result.outcome])}</p>
      {note && <p class="note">{t(note)}</p>}
    </div>
  );
}

export function NetworkTestScreen({ onBack, backLabel, signedIn }: NetworkTestScreenProps) {
  const { t } = useLanguage();
  const test = useNetworkTest();
  const { result, report } = test;

  if (!result) {
    return (
      <ScreenFrame title={t('nt.title')} backLabel={backLabel} onBack={onBack} class="nettest">
        <div class="nt-status" role="status">
          <p class="nt-verdict">{t('nt.running')}</p>
          <p class="note">{t('nt.runningHint')}</p>
        </div>
        <PendingTracks tracks={test.pending} />
        <p class="note nt-elapsed">{t('nt.elapsed', { n: test.elapsed })}</p>
        <div class="nt-more">
          <div class="nt-more-pills">
            <button type="button" class="pill nt-stop" onClick={test.stop}>
              {t('nt.stop')}
            </button>
          </div>
        </div>
      </ScreenFrame>
    );
  }

  const tracks = testTracks(result.routes);
  const canReport = reportAvailable(result.outcome, report);
  const offerBuy = !signedIn && works(result.outcome);
  const sendNote = SEND_NOTES[test.send];
  return (
    <ScreenFrame title={t('nt.title')} backLabel={backLabel} onBack={onBack} class="nettest">
      <Verdict result={result} />
      {tracks.length > 0 && (
        <>
          <h2 class="nt-ways-h">{t('nt.ways')}</h2>
          <ResultTracks tracks={tracks} />
        </>
      )}
      {(offerBuy || canReport) && (
        <div class="btn-row">
          {offerBuy && (
            <Button class="main" onClick={openBuy}>
              {t('nt.buy')}
            </Button>
          )}
          {canReport && (
            <Button class="nt-send" kind={offerBuy ? 'quiet' : 'primary'} disabled={test.send !== 'idle'} onClick={test.sendReport}>
              {t(test.send === 'sending' ? 'nt.sending' : 'nt.send')}
            </Button>
          )}
        </div>
      )}
      {sendNote && <p class={classes('note nt-send-note', test.send === 'notSent' && 'bad')}>{t(sendNote)}</p>}
      <div class="nt-more">
        {canReport && (
          <button type="button" class="textlink" aria-expanded={test.reportShown} onClick={test.toggleReport}>
            {t(test.reportShown ? 'nt.hideReport' : 'nt.whats')}
          </button>
        )}
        <div class="nt-more-pills">
          {canReport && (
            <button type="button" class="pill" onClick={test.copyReport}>
              {t(test.copied ? 'nt.copied' : 'nt.copy')}
            </button>
          )}
          <button type="button" class="pill" onClick={test.again}>
            {t('nt.again')}
          </button>
        </div>
      </div>
      {canReport && test.reportShown && (
        <div class="nt-report-block">
          <pre class="nt-report" tabIndex={0}>
            {report}
          </pre>
          <p class="note">{t('nt.reportNote')}</p>
        </div>
      )}
    </ScreenFrame>
  );
}
