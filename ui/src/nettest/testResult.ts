// What the network test commands answer, and the verdict the screen draws from it.

export type Stage = 'no_tcp' | 'no_tls' | 'no_data' | 'passed';

/** Stages in the order a route gets through them: a later one got further. */
export const STAGES: readonly Stage[] = ['no_tcp', 'no_tls', 'no_data', 'passed'];

/**
 * The five verdicts of the native test, the two the screen adds for a test that could not run, and
 * the one for a test the user stopped.
 */
export type Outcome = 'works' | 'cdn_only' | 'blocked' | 'busy' | 'uncertain' | 'unavailable' | 'inUse' | 'stopped';

export interface TestRoute {
  route: string;
  route_index: number;
  stage: Stage;
}

export interface TestResult {
  outcome: Outcome;
  routes: readonly TestRoute[];
}

export interface TestWay {
  route: string;
  route_index: number;
}

export const VERDICT_KEYS: Readonly<Record<Outcome, string>> = {
  works: 'nt.works',
  cdn_only: 'nt.cdnOnly',
  blocked: 'nt.blocked',
  busy: 'nt.busy',
  uncertain: 'nt.uncertain',
  unavailable: 'nt.unavailable',
  inUse: 'nt.inUse',
  stopped: 'nt.stopped',
};

const isStage = (value: unknown): value is Stage => STAGES.includes(value as Stage);

/**
 * The reply of `network_test` as the screen reads it. A verdict the screen does not know counts as
 * uncertain, and a route without a known stage or index is left out rather than drawn wrongly.
 */
export function readResult(reply: unknown): TestResult {
  const record = (reply ?? {}) as { outcome?: unknown; routes?: unknown };
  const outcome = typeof record.outcome === 'string' && Object.hasOwn(VERDICT_KEYS, record.outcome) ? (record.outcome as Outcome) : 'uncertain';
  const routes = Array.isArray(record.routes)
    ? record.routes.filter(
        (r): r is TestRoute => typeof r?.route === 'string' && Number.isInteger(r?.route_index) && isStage(r?.stage),
      )
    : [];
  return { outcome, routes };
}

/** The verdict of a test that failed, from the failure's text. */
export function classifyTestError(text: string): Outcome {
  if (text.includes('network test not available')) return 'unavailable';
  if (text.includes('already connected or connecting')) return 'inUse';
  return 'uncertain';
}

/**
 * How this network blocks the service: the stage most failed routes stopped at, an earlier stage
 * winning a tie; none when no route failed.
 */
export function howLine(result: TestResult): string | null {
  let best: Stage | null = null;
  let bestCount = 0;
  for (const stage of STAGES.slice(0, 3)) {
    const count = result.routes.filter((r) => r.stage === stage).length;
    if (count > bestCount) {
      best = stage;
      bestCount = count;
    }
  }
  return best && `nt.how.${best}`;
}

/** The note under the verdict, as a text key. */
export function verdictNote(result: TestResult): string | null {
  if (result.outcome === 'cdn_only') return 'nt.cdnOnlyNote';
  if (result.outcome === 'blocked') return howLine(result);
  return null;
}

export const works = (outcome: Outcome): boolean => outcome === 'works' || outcome === 'cdn_only';

export const reportAvailable = (outcome: Outcome, report: string): boolean => outcome !== 'unavailable' && report !== '';
