import { Fragment } from 'preact';
import { classes } from '../components/Button';
import { ChoiceRow } from '../components/ChoiceRow';
import { RadioGroup } from '../components/RadioGroup';
import { Sheet } from '../components/Sheet';
import { LocationSheet } from '../home/LocationSheet';
import type { ChainPair } from '../home/places';
import { useLanguage } from '../i18n/language';
import type { RoutePrefs, SplitValue, StopNode } from './routeModel';
import { SplitEditor } from './SplitEditor';
import { isOffered, ROUTE_VIA_ORDER, VIA_LABELS } from './wayIns';

export interface LocationInputs {
  places: readonly string[];
  chosen: string | null;
  onPick: (place: string | null) => void;
  chain: ChainPair | null;
}

interface StopSheetProps {
  node: StopNode;
  prefs: RoutePrefs;
  split: SplitValue;
  appsSupported: boolean;
  available: readonly string[];
  location?: LocationInputs;
  onPrefs: (change: Partial<RoutePrefs>) => void;
  onSplit: (split: SplitValue) => void;
  onRemove: () => void;
  onClose: () => void;
}

const ROUTE_MODES = [
  ['stealth', 'settings.route.stealth'],
  ['speed', 'settings.route.speed'],
] as const;

const TITLES: Readonly<Record<string, string>> = { coverage: 'route.opt.coverage', wayin: 'settings.via', server: 'loc.sheet' };

/** The options of one stop of the route editor; changes go to the editor's draft. */
export function StopSheet(props: StopSheetProps) {
  const { t } = useLanguage();
  const { node, prefs } = props;
  const title = TITLES[node.kind] ? t(TITLES[node.kind]) : node.label;
  const removable = node.kind === 'ads' || node.kind === 'killswitch' || node.kind === 'split';
  const head = removable ? (
    <button type="button" role="switch" class="switch" aria-checked="true" aria-label={title} onClick={props.onRemove} />
  ) : undefined;

  let body = null;
  if (node.kind === 'coverage') {
    body = (
      <>
        <RadioGroup label={title}>
          {([true, false] as const).map((on) => {
            const key = on ? 'node.coverage.every' : 'node.coverage.proxy';
            return <ChoiceRow key={key} label={t(key)} detail={t(`${key}.detail`)} checked={prefs.tunMode === on} onPick={() => props.onPrefs({ tunMode: on })} />;
          })}
        </RadioGroup>
        <p class="note">{t('node.note.coverage')}</p>
      </>
    );
  } else if (node.kind === 'wayin') {
    body = (
      <>
        <div class="row">
          <span class="row-l">{t('settings.routeMode')}</span>
          <div class="seg" role="group" aria-label={t('settings.routeMode')}>
            {ROUTE_MODES.map(([mode, key]) => (
              <button key={mode} type="button" aria-pressed={prefs.routeMode === mode} class={classes(prefs.routeMode === mode && 'on')} onClick={() => props.onPrefs({ routeMode: mode })}>
                {t(key)}
              </button>
            ))}
          </div>
        </div>
        <p class="note">{t(prefs.routeMode === 'speed' ? 'node.note.speed' : 'node.note.stealth')}</p>
        <RadioGroup label={title}>
          {ROUTE_VIA_ORDER.map((via, i) => {
            const offered = isOffered(via, props.available);
            const checked = prefs.routeVia === via;
            return (
              <Fragment key={via}>
                {i === 3 && <hr class="choice-break" />}
                <ChoiceRow
                  label={t(VIA_LABELS[via])}
                  detail={t(offered ? `${VIA_LABELS[via]}.detail` : 'node.wayin.notOffered')}
                  swatch={via}
                  checked={checked}
                  disabled={!offered && !checked}
                  onPick={() => props.onPrefs({ routeVia: via })}
                />
              </Fragment>
            );
          })}
        </RadioGroup>
      </>
    );
  } else if (node.kind === 'server') {
    const location = props.location;
    body = location ? <LocationSheet places={location.places} chosen={location.chosen} onPick={location.onPick} chain={location.chain} /> : null;
  } else if (node.kind === 'ads' || node.kind === 'killswitch') {
    body = <p class="p">{t(node.kind === 'ads' ? 'node.note.ads' : 'node.note.killswitch')}</p>;
  } else if (node.kind === 'split') {
    body = (
      <SplitEditor
        value={props.split}
        appsSupported={props.appsSupported}
        modes={['exclude', 'include']}
        onChange={props.onSplit}
      />
    );
  }

  return (
    <Sheet title={title} onClose={props.onClose} head={head} focusKey={node.id}>
      {body}
    </Sheet>
  );
}
