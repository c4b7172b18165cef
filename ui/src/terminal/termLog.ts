// The terminal's log: entries of the native troubleshooting log and the window's own messages.

export const MAX_LINES = 2000;

export interface LogEntry {
  at: number;
  src: string;
  level: string;
  msg: string;
}

export interface Line extends LogEntry {
  id: number;
}

export interface Check {
  label: string;
  state: string;
  detail: string;
}

/** The entries appended to a list, each numbered from the counter, keeping only the newest. */
export function addEntries(list: readonly Line[], entries: readonly LogEntry[], counter: { next: number }): Line[] {
  const numbered = entries.map((entry) => ('id' in entry ? (entry as Line) : { ...entry, id: ++counter.next }));
  const all = [...list, ...numbered];
  return all.length > MAX_LINES ? all.slice(all.length - MAX_LINES) : all;
}

// One entry is the same as another only when its time, source, level and text all match: two
// sources may log the same text in the same millisecond.
const keyOf = (e: LogEntry) => `${e.at}|${e.src}|${e.level}|${e.msg}`;

/** The backlog followed by the entries that arrived live while it loaded and that it does not hold. */
export function mergeBacklog(backlog: readonly LogEntry[], shown: readonly Line[], counter: { next: number }): Line[] {
  const known = new Set(backlog.map(keyOf));
  const lines = addEntries([], backlog, counter);
  return addEntries(
    lines,
    shown.filter((line) => !known.has(keyOf(line))),
    counter,
  );
}

export function isLogEntry(value: unknown): value is LogEntry {
  const v = value as Partial<LogEntry> | null;
  return typeof v === 'object' && v !== null && typeof v.at === 'number' && typeof v.msg === 'string';
}

const two = (n: number) => String(n).padStart(2, '0');

/** "HH:MM:SS  source   level  message", the prefix 26 characters wide, in local time. */
export function formatLine(entry: LogEntry): string {
  const d = new Date(entry.at);
  const time = `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
  return `${time}  ${String(entry.src).padEnd(7)}  ${String(entry.level).padEnd(5)}  ${entry.msg}`;
}

/** The window's line for one finished check. */
export function checkEntry(check: Check, at: number): LogEntry {
  const [level, word] = check.state === 'ok' ? ['info', 'passed'] : check.state === 'warn' ? ['warn', 'warning'] : ['error', 'failed'];
  const detail = check.detail ? ` (${check.detail})` : '';
  return { at, src: 'term', level, msg: `check ${check.label}: ${word}${detail}` };
}

/** Local time as YYYYMMDD-HHMMSS, the stamp of an exported log's file name. */
export function exportStamp(d: Date): string {
  return `${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`;
}

/**
 * Appends entries to a list in place, numbering them from the counter. A burst costs no copy of the
 * list per entry: the list is cut back to its newest 2000 only once it holds twice as many, so
 * between two cuts (`keepNewest`) it stays bounded.
 */
export function pushEntries(list: Line[], entries: readonly LogEntry[], counter: { next: number }): void {
  for (const entry of entries) list.push('id' in entry ? (entry as Line) : { ...entry, id: ++counter.next });
  if (list.length >= 2 * MAX_LINES) keepNewest(list);
}

/** Cuts a list in place to its newest 2000 entries. */
export function keepNewest(list: Line[]): void {
  if (list.length > MAX_LINES) list.splice(0, list.length - MAX_LINES);
}
