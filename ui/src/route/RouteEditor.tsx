import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { Button, classes } from '../components/Button';
import { StopMark } from '../components/LineParts';
import { ScreenFrame } from '../components/ScreenFrame';
import { ignoreFailure } from '../failures';
import { chainPlaces, cityOf } from '../home/places';
import { mapErrorText } from '../i18n/errors';
import { useLanguage } from '../i18n/language';
import type { ConnectionInfo, Places } from '../types';
import {
  type Draft,
  editorModel,
  isRemovable,
  type Problem,
  type RoutePrefs,
  routeProblems,
  setStop,
  type SplitValue,
  type StopNode,
} from './routeModel';
import { type StoredSplit, saveRoute } from './saveRoute';
import { StopSheet } from './StopSheet';
import { type Origin, useStopDrag } from './useStopDrag';

export interface SavedRoute {
  prefs: RoutePrefs;
  split: StoredSplit;
  all: boolean;
}

interface RouteEditorProps {
  info: ConnectionInfo | null;
  prefs: RoutePrefs;
  split: StoredSplit;
  onCancel: () => void;
  onSaved: (saved: SavedRoute) => void;
}

const FOCUSABLE_KINDS = ['coverage', 'wayin', 'server', 'ads', 'split', 'killswitch'];

function Grip() {
  return (
    <span class="grip" aria-hidden="true">
      {Array.from({ length: 6 }, (_, i) => (
        <span key={i} />
      ))}
    </span>
  );
}

function Chevron() {
  return (
    <svg class="tag-chev" viewBox="0 0 12 12" aria-hidden="true">
      <path d="M3 4.5 6 7.5 9 4.5" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}

/** The route editor: stops on the line or in the tray, each with its sheet, saved by Done. */
export function RouteEditor({ info, prefs, split, onCancel, onSaved }: RouteEditorProps) {
  const { lang, t } = useLanguage();
  const [draft, setDraft] = useState<Draft>(() => ({
    prefs,
    split: { mode: split.mode, sites: split.sites, apps: split.apps },
    splitMode: split.mode === 'off' ? null : split.mode,
  }));
  const [removed, setRemoved] = useState<string[]>([]);
  const [places, setPlaces] = useState<Places | null>(null);
  const [chosen, setChosen] = useState<{ place: string | null } | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  // An include list the native side found nothing valid in, for the draft it was found in.
  const [saveProblem, setSaveProblem] = useState<Draft | null>(null);
  const [focusId, setFocusId] = useState<string | null>(null);
  const rootRef = useRef<HTMLElement>(null);
  const lineRef = useRef<HTMLOListElement>(null);
  const trayRef = useRef<HTMLElement>(null);

  useEffect(() => {
    let alive = true;
    invoke<Places>('get_places').then(
      (reply) => {
        if (!alive || typeof reply !== 'object' || reply === null) return;
        setPlaces(reply);
        setChosen((current) => current ?? { place: reply.place ?? null });
      },
      ignoreFailure('get_places', 'the server stop keeps its label and saves no place'),
    );
    return () => {
      alive = false;
    };
  }, []);

  const model = useMemo(() => editorModel(draft, info, t, removed), [draft, info, t, removed]);
  const problems: Problem[] = routeProblems(draft, info);
  if (saveProblem === draft) problems.push({ nodeId: 'split', message: 'err.includeEmpty' });
  const problemOf = (id: string) => problems.find((p) => p.nodeId === id);

  const onLine = model.chain.filter((n) => n.on);
  const coverage = onLine.find((n) => n.kind === 'coverage');
  const stops = onLine.filter((n) => n.kind !== 'coverage');
  const ordered = coverage ? [coverage, ...stops] : stops;
  const tray = model.spare.filter((n) => isRemovable(n.kind));

  useLayoutEffect(() => {
    if (!focusId) return;
    rootRef.current?.querySelector<HTMLElement>(`[data-node="${focusId}"]`)?.focus();
    setFocusId(null);
  }, [focusId]);

  const change = (next: Draft) => {
    setDraft(next);
    setSaveError(null);
  };

  const switchOn = (id: string) => {
    const bare = id.replace(/^spare-/, '');
    change(setStop(draft, bare, true));
    setRemoved((list) => list.filter((x) => x !== bare));
    setFocusId(bare);
  };

  const switchOff = (id: string) => {
    const bare = id.replace(/^spare-/, '');
    const focusable = ordered.filter((n) => FOCUSABLE_KINDS.includes(n.kind));
    const at = focusable.findIndex((n) => n.id === bare);
    const after = focusable.slice(at + 1).find((n) => n.id !== bare) ?? focusable.find((n) => n.id !== bare);
    change(setStop(draft, bare, false));
    setRemoved((list) => [...list.filter((x) => x !== bare), bare]);
    if (selected === bare) setSelected(null);
    if (after) setFocusId(after.id);
  };

  const { drag, start } = useStopDrag(lineRef, trayRef, (id: string, to: Origin) => (to === 'line' ? switchOn(id) : switchOff(id)));

  const closeSheet = () => {
    const id = selected;
    setSelected(null);
    if (id && onLine.some((n) => n.id === id)) setFocusId(id);
  };

  const chain = places ? chainPlaces(draft.prefs.routeVia, info?.server, info?.exit, places) : null;
  const serverText = (node: StopNode): { label: string; detail: string | null } => {
    if (draft.prefs.routeVia === 'chain' && chain) return { label: `${cityOf(chain.from)} → ${cityOf(chain.to)}`, detail: null };
    if (!places || !chosen) return { label: node.label, detail: node.detail };
    if (chosen.place === null) return { label: t('loc.auto'), detail: t('loc.auto.detail') };
    return { label: cityOf(chosen.place), detail: null };
  };

  const save = async () => {
    setSaving(true);
    setSaveError(null);
    const targetSplit: SplitValue = draft.split;
    const outcome = await saveRoute(
      {
        target: draft.prefs,
        targetSplit,
        stored: prefs,
        storedSplit: split,
        place: places && chosen ? { chosen: chosen.place, stored: places.place ?? null } : undefined,
        appsSupported: split.appsSupported === true,
      },
      invoke,
    );
    if (outcome.storedPlace !== undefined && places) setPlaces({ ...places, place: outcome.storedPlace });
    if (outcome.includeEmpty) setSaveProblem(draft);
    else if (outcome.failure) {
      const { name, text } = outcome.failure;
      setSaveError(t('route.saveFailed', { name: t(name) }) + (text ? ` ${mapErrorText(lang, text)}` : ''));
    }
    setSaving(false);
    onSaved({ prefs: outcome.stored, split: outcome.storedSplit, all: outcome.saved });
  };

  const detailOf = (node: StopNode, detail: string | null) => {
    const problem = problemOf(node.id);
    if (problem) return <span class="stop-detail bad">{t(problem.message)}</span>;
    return detail ? <span class="stop-detail">{detail}</span> : null;
  };

  const stopButton = (node: StopNode, mark: preact.ComponentChildren, text: { label: string; detail: string | null }, extra?: preact.ComponentChildren) => {
    const removable = isRemovable(node.kind);
    const dragging = drag?.id === node.id && drag.origin === 'line';
    return (
      <button
        type="button"
        class={classes('stop-row', selected === node.id && 'sel', problemOf(node.id) && 'bad', dragging && 'dragging')}
        data-node={node.id}
        aria-haspopup="dialog"
        aria-invalid={problemOf(node.id) ? true : undefined}
        aria-keyshortcuts={removable ? 'Delete' : undefined}
        onPointerDown={removable ? (event) => start(event, node.id, 'line', node.label) : undefined}
        onKeyDown={
          removable
            ? (event) => {
                if (event.key !== 'Delete' && event.key !== 'Backspace') return;
                event.preventDefault();
                switchOff(node.id);
              }
            : undefined
        }
        onClick={() => setSelected(node.id)}
      >
        {mark}
        <span class="stop-text">
          <span class="stop-label">{text.label}</span>
          {detailOf(node, text.detail)}
        </span>
        {extra}
      </button>
    );
  };

  const row = (node: StopNode, i: number) => {
    const rail = i < ordered.length - 1 ? <span class="rail solid" style={{ '--c': 'var(--text)', '--i': i }} aria-hidden="true" /> : null;
    const last = i === ordered.length - 1 && 'last';
    let body;
    switch (node.kind) {
      case 'coverage':
        return (
          <li key={node.id} class={classes('stop tag-row', last)}>
            <span class="tag-box">
              <button type="button" class="line-tag tag-btn" data-node={node.id} aria-haspopup="dialog" onClick={() => setSelected(node.id)}>
                {node.label}
                <Chevron />
              </button>
            </span>
            {rail}
          </li>
        );
      case 'computer':
      case 'web':
        body = (
          <div class="stop-row static">
            <StopMark shape={node.kind === 'web' ? 'end' : 'dot'} lit />
            <span class="stop-text">
              <span class="stop-label">{node.label}</span>
            </span>
          </div>
        );
        break;
      case 'server':
        body = stopButton(node, <StopMark shape="dot" lit />, serverText(node), <span class="change">{t('route.change')}</span>);
        break;
      case 'wayin':
        body = stopButton(node, <StopMark shape="capsule" lit />, node, <span class="change">{t('route.change')}</span>);
        break;
      default:
        body = stopButton(node, <StopMark shape={node.kind === 'killswitch' ? 'bar' : 'dot'} lit />, node, <Grip />);
    }
    return (
      <li key={node.id} class={classes('stop lit', last)}>
        {body}
        {rail}
      </li>
    );
  };

  const selectedNode = selected ? onLine.find((n) => n.id === selected) : undefined;
  const applyNext = info?.live === true || !!info?.running;
  const lineDrop = drag?.origin === 'tray' && drag.over === 'line';
  const trayDrop = drag?.origin === 'line' && drag.over !== 'line';

  return (
    <section class="route-view editing" ref={rootRef}>
      <ScreenFrame title={t('route.editTitle')} focusTitle>
        <p class="note">{t('route.editHint') + (applyNext ? ` ${t('route.applyNext')}` : '')}</p>
      </ScreenFrame>
      <ol ref={lineRef} class={classes('line route-line edit-line', lineDrop && 'drop')} aria-label={t('route.editTitle')} style={{ '--n': ordered.length }}>
        {ordered.map(row)}
      </ol>
      <section ref={trayRef} class={classes('tray', trayDrop && 'drop')} aria-label={t('route.palette')}>
        <h2 class="tray-h">{t('route.palette')}</h2>
        {tray.length === 0 && <p class="tray-empty">{t('route.trayEmpty')}</p>}
        <div class="tray-chips">
          {tray.map((node) => (
            <button
              key={node.id}
              type="button"
              class={classes('chip', drag?.id === node.id && drag.origin === 'tray' && 'dragging')}
              data-node={node.id}
              onPointerDown={(event) => start(event, node.id, 'tray', node.label)}
              onClick={() => switchOn(node.id)}
            >
              <span class={classes('chip-mark', node.kind === 'killswitch' && 'bar')} aria-hidden="true" />
              {node.label}
            </button>
          ))}
        </div>
      </section>
      <div class="route-foot" aria-live="polite">
        {saveError && <p class="note bad">{saveError}</p>}
        {problems.map((p) => (
          <p key={`${p.nodeId}:${p.message}`} class="note bad">
            {t(p.message)}
          </p>
        ))}
        <div class="edit-buttons">
          <Button kind="quiet" class="cancel" disabled={saving} onClick={onCancel}>
            {t('route.cancel')}
          </Button>
          <Button class="done" disabled={saving || problems.length > 0} onClick={save}>
            {t('route.done')}
          </Button>
        </div>
      </div>
      {selectedNode && (
        <StopSheet
          node={selectedNode}
          prefs={draft.prefs}
          split={draft.split}
          appsSupported={split.appsSupported === true}
          available={info?.available ?? []}
          location={
            places && chosen
              ? { places: places.places, chosen: chosen.place, onPick: (place) => setChosen({ place }), chain: chainPlaces(draft.prefs.routeVia, info?.server, info?.exit, places) }
              : undefined
          }
          onPrefs={(partial) => change({ ...draft, prefs: { ...draft.prefs, ...partial } })}
          onSplit={(next) => change({ ...draft, split: next, splitMode: next.mode === 'off' ? draft.splitMode : next.mode })}
          onRemove={() => switchOff(selectedNode.id)}
          onClose={closeSheet}
        />
      )}
      {drag && (
        <span class="chip ghost" style={{ left: `${drag.x}px`, top: `${drag.y}px` }} aria-hidden="true">
          {drag.label}
        </span>
      )}
    </section>
  );
}
