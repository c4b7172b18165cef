import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { ScreenFrame } from '../components/ScreenFrame';
import { ignoreFailure } from '../failures';
import { formatClock } from '../format/time';
import { useLanguage } from '../i18n/language';
import { useScreenClock } from '../state/clock';
import { refreshInfo, useConnectionInfo } from '../state/connectionInfo';
import { withTransition } from '../state/transition';
import type { Prefs } from '../types';
import { ROUTE_COLOURS } from './colours';
import { RouteEditor, type SavedRoute } from './RouteEditor';
import { RouteLine } from './RouteLine';
import { routePrefsOf, splitOf, splitValue } from './routeData';
import { type RoutePrefs, viewModel, viewRows } from './routeModel';
import type { StoredSplit } from './saveRoute';

interface RouteScreenProps {
  backLabel: string;
  onBack: () => void;
}

/** The user's route as a line of stops, with the editor that changes it. */
export function RouteScreen({ backLabel, onBack }: RouteScreenProps) {
  const { t } = useLanguage();
  const info = useConnectionInfo();
  const [prefs, setPrefs] = useState<RoutePrefs | null>(null);
  const [split, setSplit] = useState<StoredSplit | null>(null);
  const [editing, setEditing] = useState(false);
  const [saved, setSaved] = useState(false);
  const editButton = useRef<HTMLButtonElement>(null);
  const returnFocus = useRef(false);
  const clock = useScreenClock(info?.live === true);

  useEffect(() => {
    let alive = true;
    invoke<Prefs>('get_prefs').then(
      (reply) => alive && typeof reply === 'object' && reply !== null && setPrefs(routePrefsOf(reply)),
      ignoreFailure('get_prefs', 'no line is drawn and the edit button stays disabled'),
    );
    invoke('get_split').then(
      (reply) => alive && typeof reply === 'object' && reply !== null && setSplit(splitOf(reply)),
      ignoreFailure('get_split', 'no line is drawn and the edit button stays disabled'),
    );
    return () => {
      alive = false;
    };
  }, []);

  useEffect(() => {
    if (editing || !returnFocus.current) return;
    returnFocus.current = false;
    editButton.current?.focus();
  }, [editing]);

  const line = useMemo(() => {
    if (!info || !prefs || !split) return null;
    const model = viewModel(prefs, splitValue(split), info, t);
    const figures: Record<string, string> = {};
    if (info.live && info.latencyMs !== null) figures.wayin = t('node.ms', { n: info.latencyMs });
    if (info.live && info.sinceMs !== null) figures.server = formatClock(clock - info.sinceMs);
    const { rows, turnAfter } = viewRows(model, figures, info.exit);
    const style = model.liveWayIn ? ROUTE_COLOURS[model.liveWayIn] : null;
    return { rows, turnAfter, colour: style?.colour ?? null, variant: style?.variant };
  }, [info, prefs, split, t, clock]);

  const openEditor = () => withTransition('forward', () => setEditing(true));
  const closeEditor = () => {
    returnFocus.current = true;
    withTransition('back', () => setEditing(false));
  };

  const onSaved = (result: SavedRoute) => {
    setPrefs((current) => ({ ...(current ?? result.prefs), ...result.prefs }));
    setSplit(result.split);
    refreshInfo();
    if (result.all) {
      setSaved(true);
      closeEditor();
    }
  };

  if (editing && prefs && split) {
    return <RouteEditor info={info} prefs={prefs} split={split} onCancel={closeEditor} onSaved={onSaved} />;
  }

  const rejected = saved && split?.rejected?.length ? split.rejected : [];
  return (
    <section class="route-view">
      <ScreenFrame title={t('route.title')} backLabel={backLabel} onBack={onBack} />
      {line && <RouteLine rows={line.rows} colour={line.colour} variant={line.variant} on={info?.hybridRail} turnAfter={line.turnAfter} />}
      <div class="route-foot">
        {rejected.length > 0 && (
          <p class="note bad" role="status">
            {t('split.rejected', { list: rejected.join(', ') })}
          </p>
        )}
        <button type="button" class="btn quiet wide route-edit" ref={editButton} disabled={!line} onClick={openEditor}>
          {t('route.editTitle')}
        </button>
      </div>
    </section>
  );
}
