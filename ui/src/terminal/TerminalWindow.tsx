// The troubleshooting window's view, loaded only in the window labelled "terminal": the live log
// with the buttons that run the checks, copy the report, export the log and reconnect.
import '@fontsource/jetbrains-mono/400.css';
import './terminal.css';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { errorText, invoke, listen } from '../bridge';
import { classes } from '../components/Button';
import { initialLanguage } from '../i18n/language';
import { translatorFor } from '../i18n/translate';
import { isCoreStatus } from '../state/appState';
import { addEntries, type Check, checkEntry, exportStamp, formatLine, isLogEntry, type Line, type LogEntry, mergeBacklog } from './termLog';

// Closer to the end than this, the view follows new lines.
const STICK_PX = 24;

const own = (msg: string, level = 'info'): LogEntry => ({ at: Date.now(), src: 'term', level, msg });

const isCheck = (value: unknown): value is Check =>
  typeof value === 'object' && value !== null && typeof (value as Check).label === 'string' && typeof (value as Check).state === 'string';

export function TerminalWindow() {
  // The window keeps the language it opened in.
  const lang = useMemo(initialLanguage, []);
  const t = useMemo(() => translatorFor(lang), [lang]);
  const [lines, setLines] = useState<Line[]>([]);
  const [held, setHeld] = useState<Line[]>([]);
  const [paused, setPaused] = useState(false);
  const [checking, setChecking] = useState(false);
  const [done, setDone] = useState(0);
  const [connected, setConnected] = useState(false);
  const counter = useRef({ next: 0 });
  const pausedRef = useRef(false);
  const run = useRef<{ shown: number } | null>(null);
  const stick = useRef(true);
  const body = useRef<HTMLDivElement>(null);

  useEffect(() => {
    // The window's title is the same in every language.
    document.title = 'velmora troubleshooting';
  }, []);

  const receive = (entries: LogEntry[]) => {
    if (pausedRef.current) setHeld((list) => addEntries(list, entries, counter.current));
    else setLines((list) => addEntries(list, entries, counter.current));
  };

  useEffect(() => {
    document.documentElement.setAttribute('lang', lang);
  }, [lang]);

  useEffect(() => {
    let alive = true;
    invoke<unknown[]>('debug_log').then(
      (backlog) => {
        if (!alive || !Array.isArray(backlog)) return;
        setLines((shown) => mergeBacklog(backlog.filter(isLogEntry), shown, counter.current));
      },
      () => {},
    );
    invoke('status').then(
      (status) => alive && isCoreStatus(status) && setConnected(status.state === 'connected'),
      () => {},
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

  useLayoutEffect(() => {
    const el = body.current;
    if (el && stick.current) el.scrollTop = el.scrollHeight;
  }, [lines]);

  const onScroll = () => {
    const el = body.current;
    if (el) stick.current = el.scrollHeight - el.scrollTop - el.clientHeight < STICK_PX;
  };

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
    setLines((list) => addEntries(list, held, counter.current));
    setHeld([]);
  };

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
        <button type="button" onClick={() => setLines([])}>
          {t('dbg.clear')}
        </button>
      </div>
      <div class="term-body" ref={body} onScroll={onScroll} role="log">
        {lines.map((line) => (
          <div key={line.id} class={classes('term-line', line.level, line.src === 'term' && 'own')}>
            {formatLine(line)}
          </div>
        ))}
      </div>
    </div>
  );
}
