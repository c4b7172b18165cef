import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { AttentionBar } from '../components/AttentionBar';
import { Button, classes } from '../components/Button';
import { useFitFont } from '../components/fitFont';
import { Sheet } from '../components/Sheet';
import { ignoreFailure } from '../failures';
import { isBlockedError } from '../i18n/errors';
import { useLanguage } from '../i18n/language';
import { inkColour } from '../route/colours';
import { useClockValue, useTrafficRate } from '../state/clock';
import { refreshInfo, useConnectionInfo } from '../state/connectionInfo';
import { useNoticeSource } from '../state/notice';
import { usePageVisible } from '../state/pageVisible';
import type { Account, CoreStatus, Places, Prefs, RouteVia } from '../types';
import { ElapsedClock } from './ElapsedClock';
import { HomeLine, TrafficDots } from './HomeLine';
import { mainButton, noteLine, planWarning, shownFailure } from './homeTexts';
import { homeLineModel, speedLabel, trafficDots, VIA_LABELS } from './lineModel';
import { LocationSheet } from './LocationSheet';
import { chainPlaces } from './places';

interface HomeScreenProps {
  status: CoreStatus;
  account: Account | null;
  /** Why the last disconnect could not put the network back, shown while disconnected. */
  disconnectError: string | null;
  /** Why the last connect was refused before it started, shown while Connect is offered. */
  connectRefusal: string | null;
  onConnect: () => void;
  onDisconnect: () => void;
  onOpenTerminal: () => void;
  onOpenRoute: () => void;
  onOpenNetworkTest: () => void;
}

function isVia(value: unknown): value is RouteVia {
  return typeof value === 'string' && Object.hasOwn(VIA_LABELS, value);
}

function isPlaces(value: unknown): value is Places {
  const reply = value as Places | null;
  return typeof reply === 'object' && reply !== null && Array.isArray(reply.places);
}

export function HomeScreen(props: HomeScreenProps) {
  const { status, account } = props;
  const { lang, t } = useLanguage();
  const [debug, setDebug] = useState(false);
  const [routeVia, setRouteVia] = useState<RouteVia>('auto');
  const [places, setPlaces] = useState<Places | null>(null);
  const [sheetOpen, setSheetOpen] = useState(false);
  const info = useConnectionInfo();
  const notice = useNoticeSource(lang);
  const visible = usePageVisible();

  useEffect(() => {
    let alive = true;
    invoke<Prefs>('get_prefs').then(
      (prefs) => {
        if (!alive || !prefs) return;
        setDebug(prefs.debug === true);
        if (isVia(prefs.routeVia)) setRouteVia(prefs.routeVia);
      },
      ignoreFailure('get_prefs', 'the default way in and troubleshooting off stay'),
    );
    return () => {
      alive = false;
    };
  }, []);

  const state = status.state;
  const connected = state === 'connected';
  const error = state === 'error' && typeof status.detail === 'string' ? status.detail : null;
  const blocked = error !== null && isBlockedError(error);
  const model = homeLineModel(info, state, routeVia, blocked, t);
  const rate = useTrafficRate(connected && model.look === 'live' && visible);
  const speed = speedLabel(rate, t);
  if (speed) model.stops[model.stops.length - 1].figure = speed;
  const dots = trafficDots(rate);

  const failure = shownFailure(state, error, blocked, props.connectRefusal, props.disconnectError);
  const note = noteLine(state, info, account, failure, lang, t);
  const warning = useClockValue(connected, (now) => planWarning(account, now, t));
  const button = mainButton(state);

  const stateText = useRef<HTMLSpanElement>(null);
  useFitFont(stateText, 34, 24, [state, lang]);

  const openSheet = () => {
    invoke<Places>('get_places').then(
      (reply) => {
        if (!isPlaces(reply)) return;
        setPlaces(reply);
        setSheetOpen(true);
      },
      ignoreFailure('get_places', 'no sheet opens'),
    );
  };

  const pick = (place: string | null, close: () => void) => {
    invoke('set_place', { place }).then(
      () => {
        setPlaces((current) => current && { ...current, place });
        refreshInfo();
        close();
      },
      ignoreFailure('set_place', 'the sheet stays open'),
    );
  };

  let attention: { text: string; action: string; run: () => void } | null = null;
  if (notice.notice) attention = { text: notice.notice.text, action: t('notice.dismiss'), run: notice.dismiss };
  else if (warning) attention = { text: warning, action: t('home.renew'), run: () => invoke('open_site', { page: 'buy' }).catch(ignoreFailure('open_site', 'the button does nothing')) };
  else if (debug) attention = { text: t('home.debugOn'), action: t('settings.openTerminal'), run: props.onOpenTerminal };

  const act = button.action === 'connect' ? props.onConnect : button.action === 'disconnect' ? props.onDisconnect : undefined;

  return (
    <div class="home" style={{ '--ink': inkColour(model.colour) }}>
      <div class="home-state">
        <p class={classes('state', model.look === 'live' && 'live')} aria-live="polite">
          <span key={state} ref={stateText} class="state-text">
            {t(button.stateKey)}
          </span>
        </p>
        {status.state === 'connected' && typeof status.detail?.since === 'number' && (
          <ElapsedClock since={status.detail.since} />
        )}
      </div>
      {note && <p class={`note ${note.tone}`}>{note.text}</p>}
      <HomeLine model={model} onOpenRoute={props.onOpenRoute} onChangeLocation={openSheet}>
        {dots && <TrafficDots count={dots.count} duration={dots.duration} />}
      </HomeLine>
      {sheetOpen && places && (
        <Sheet title={t('loc.sheet')} onClose={() => setSheetOpen(false)}>
          {(close) => (
            <LocationSheet
              places={places.places}
              chosen={places.place ?? null}
              chain={chainPlaces(routeVia, info?.server, info?.exit, places)}
              onPick={(place) => pick(place, close)}
              pickCloses
            />
          )}
        </Sheet>
      )}
      <div class="home-foot">
        {attention && <AttentionBar text={attention.text} actionText={attention.action} onAction={attention.run} />}
        <div class="btn-row">
          {blocked && (
            <Button kind="quiet" onClick={props.onOpenNetworkTest}>
              {t('nt.open')}
            </Button>
          )}
          <Button class="main" kind={button.kind} disabled={!act} onClick={act}>
            {t(button.labelKey)}
          </Button>
        </div>
      </div>
    </div>
  );
}
