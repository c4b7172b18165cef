// The troubleshooting window's view, loaded only in the window labelled "terminal": the live log
// with the buttons that run the checks, copy the report, export the log and reconnect.
import '@fontsource/jetbrains-mono/400.css';
import './terminal.css';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { errorText, invoke, listen } from '../bridge';
import { classes } from '../components/Button';
import { ignoreFailure } from '../failures';
import { initialLanguage } from '../i18n/language';
import { translatorFor } from '../i18n/translate';
import { isCoreStatus } from '../state/appState';
import { rowWindow } from './rowWindow';
import { type Check, checkEntry, exportStamp, formatLine, isLogEntry, keepNewest, type Line, type LogEntry, MAX_LINES, mergeBacklog, pushEntries } from './termLog';

// Closer to the end than this, the view follows new lines.
const STICK_PX = 24;
// Rows drawn beyond each edge of the view, so a short scroll shows no gap before the next frame.
const SPARE_ROWS = 12;
// The height of a one-line row (12.5 px at a line height of 1.5) until a drawn row is measured.
const ROW_PX = 18.75;

const own = (msg: string, level = 'info'): LogEntry => ({ at: Date.now(), src: 'term', level, msg });

const isCheck = (value: unknown): value is Check =>
  typeof value === 'object' && value !== null && typeof (value as Check).label === 'string' && typeof (value as Check).state === 'string';

export function TerminalWindow() {
  // The window keeps the language it opened in.
  const lang = useMemo(initialLanguage, []);
  const t = useMemo(() => translatorFor(lang), [lang]);
  // The lines and the held entries change in place as entries arrive; the view is drawn from them at
  // most once per animation frame, however many entries a frame brings.
  const log = useRef<{ lines: Line[]; held: Line[] }>({ lines: [], held: [] });
  const [, setFrame] = useState(0);
  const [paused, setPaused] = useState(false);
  const [checking, setChecking] = useState(false);
  const [done, setDone] = useState(0);
  const [connected, setConnected] = useState(false);
  const counter = useRef({ next: 0 });
  const pausedRef = useRef(false);
  const run = useRef<{ shown: number } | null>(null);
  const stick = useRef(true);
  const body = useRef<HTMLDivElement>(null);
  const view = useRef({ top: 0, height: 0, width: 0 });
  // Measured heights of drawn rows by view identifier (a long message wraps to several lines).
  const heights = useRef(new Map<number, number>());
  const rowHeight = useRef(ROW_PX);
  const pending = useRef(0);

  const redraw = () => {
    if (pending.current) return;
    pending.current = requestAnimationFrame(() => {
      pending.current = 0;
      keepNewest(log.current.lines);
      keepNewest(log.current.held);
      setFrame((n) => n + 1);
    });
  };
  useEffect(() => () => cancelAnimationFrame(pending.current), []);

  useEffect(() => {
    // The window's title is the same in every language.
    document.title = 'velmora troubleshooting';
  }, []);

  const receive = (entries: LogEntry[]) => {
    if (pausedRef.current) {
      pushEntries(log.current.held, entries, counter.current);
      return;
    }
    pushEntries(log.current.lines, entries, counter.current);
    redraw();
  };

  useEffect(() => {
    document.documentElement.setAttribute('lang', lang);
  }, [lang]);

  useEffect(() => {
    let alive = true;
    invoke<unknown[]>('debug_log').then(
      (backlog) => {
        if (!alive || !Array.isArray(backlog)) return;
        log.current.lines = mergeBacklog(backlog.filter(isLogEntry), log.current.lines, counter.current);
        redraw();
      },
      ignoreFailure('debug_log', 'the terminal starts with the lines that arrive from now on'),
    );
    invoke('status').then(
      (status) => alive && isCoreStatus(status) && setConnected(status.state === 'connected'),
      ignoreFailure('status', 'the reconnect button waits for the next status event'),
    );
    const stops = [
      listen('velmora:debug-log', (payload) => isLogEntry(payload) && receive([payload])),
      listen('velmora:status', (payload) => isCoreStatus(payload) && setConnected(payload.state === 'connected')),
      // Each check is shown as soon as it is decided, so a slow run shows its progress.
      listen('velmora:debug-check', (payload) => {
        if (!run.current || !isCheck(payload)) return;
        run.current.shown += 1;
        setDone(run.current.shown);
        receive([checkEntry(payload, Date.now())]);
      }),
    ];
    return () => {
      alive = false;
      for (const stop of stops) stop();
    };
  }, []);

  // Once per drawn frame: measure the drawn rows, follow the end, and note the view's size, each a
  // single read or write of the layout for the whole frame.
  useLayoutEffect(() => {
    const el = body.current;
    if (!el) return;
    const seen = view.current;
    // Another width wraps long messages anew: every height is measured again.
    const width = el.clientWidth;
    if (width !== seen.width) heights.current.clear();
    let moved = width !== seen.width;
    for (const row of el.querySelectorAll<HTMLElement>('.term-line')) {
      const id = Number(row.dataset.id);
      const h = row.offsetHeight;
      if (h <= 0) continue;
      // The shortest drawn row is a one-line row: the estimate for rows not drawn yet.
      if (h < rowHeight.current) rowHeight.current = h;
      if (heights.current.get(id) !== h) {
        heights.current.set(id, h);
        moved = true;
      }
    }
    if (heights.current.size > 4 * MAX_LINES) {
      const live = new Set(log.current.lines.map((line) => line.id));
      for (const id of heights.current.keys()) if (!live.has(id)) heights.current.delete(id);
    }
    if (stick.current) el.scrollTop = el.scrollHeight;
    const { clientHeight, scrollTop } = el;
    if (moved || clientHeight !== seen.height) redraw();
    view.current = { top: scrollTop, height: clientHeight, width };
  });

  const onScroll = () => {
    const el = body.current;
    if (!el) return;
    stick.current = el.scrollHeight - el.scrollTop - el.clientHeight < STICK_PX;
    view.current = { ...view.current, top: el.scrollTop };
    redraw();
  };

  useEffect(() => {
    const el = body.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(() => redraw());
    watch.observe(el);
    return () => watch.disconnect();
  }, []);

  const runChecks = async () => {
    setChecking(true);
    setDone(0);
    run.current = { shown: 0 };
    receive([own('running checks…')]);
    try {
      const reply = await invoke<unknown[]>('run_checks');
      const checks = Array.isArray(reply) ? reply.filter(isCheck) : [];
      const at = Date.now();
      // The reply repeats the checks the events already showed; only the rest is new.
      receive(checks.slice(run.current.shown).map((check) => checkEntry(check, at)));
    } catch (error) {
      receive([own(`checks failed: ${errorText(error)}`, 'error')]);
    }
    run.current = null;
    setChecking(false);
  };

  const copyReport = async () => {
    try {
      const report = await invoke<string>('debug_report');
      await navigator.clipboard.writeText(String(report ?? ''));
      receive([own('report copied (sites, addresses and the key removed)')]);
    } catch (error) {
      receive([own(`couldn't copy the report: ${errorText(error)}`, 'error')]);
    }
  };

  const exportCsv = async () => {
    try {
      const path = await invoke<string>('export_log_csv', { stamp: exportStamp(new Date()) });
      receive([own(`log saved to ${path}`)]);
    } catch (error) {
      receive([own(`couldn't save the log: ${errorText(error)}`, 'error')]);
    }
  };

  const reconnect = async () => {
    receive([own('reconnecting…')]);
    try {
      await invoke('reconnect_now');
    } catch (error) {
      receive([own(`couldn't reconnect: ${errorText(error)}`, 'error')]);
    }
  };

  const togglePause = () => {
    if (!pausedRef.current) {
      pausedRef.current = true;
      setPaused(true);
      return;
    }
    pausedRef.current = false;
    setPaused(false);
    const { lines, held } = log.current;
    log.current.held = [];
    pushEntries(lines, held, counter.current);
    redraw();
  };

  const clear = () => {
    log.current.lines = [];
    redraw();
  };

  const lines = log.current.lines;
  keepNewest(lines);
  const sizes = lines.map((line) => heights.current.get(line.id) ?? rowHeight.current);
  const shown = rowWindow(sizes, stick.current ? Infinity : view.current.top, view.current.height, SPARE_ROWS);

  return (
    <div class="terminal">
      <div class="term-bar" role="toolbar">
        <button type="button" disabled={checking} onClick={runChecks}>
          {checking ? `${t('dbg.checking')}${done > 0 ? ` ${done}` : ''}` : t('dbg.runChecks')}
        </button>
        <button type="button" onClick={copyReport}>
          {t('dbg.copyReport')}
        </button>
        <button type="button" onClick={exportCsv}>
          {t('dbg.exportCsv')}
        </button>
        <button type="button" disabled={!connected} onClick={reconnect}>
          {t('dbg.reconnect')}
        </button>
        <span class="term-gap" />
        <button type="button" aria-pressed={paused} onClick={togglePause}>
          {t(paused ? 'dbg.resume' : 'dbg.pause')}
        </button>
        <button type="button" onClick={clear}>
          {t('dbg.clear')}
        </button>
      </div>
      <div class="term-body" ref={body} onScroll={onScroll} role="log" data-count={lines.length}>
        <div style={{ height: `${shown.above}px` }} />
        {lines.slice(shown.first, shown.end).map((line) => (
          <div key={line.id} data-id={line.id} class={classes('term-line', line.level, line.src === 'term' && 'own')}>
            {formatLine(line)}
          </div>
        ))}
        <div style={{ height: `${shown.below}px` }} />
      </div>
    </div>
  );
}
