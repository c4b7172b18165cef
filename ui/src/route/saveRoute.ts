import { errorKey } from '../i18n/errors';
import type { RoutePrefs, SplitValue } from './routeModel';

type PrefKey = keyof RoutePrefs;

/** Each preference's command, its argument name, and the text key naming it in a failure. */
export const SAVE_COMMANDS: Readonly<Record<PrefKey, readonly [string, string, string]>> = {
  tunMode: ['set_tun_mode', 'on', 'settings.fullDevice'],
  killSwitch: ['set_kill_switch', 'on', 'node.killswitch'],
  routeVia: ['set_route_via', 'via', 'settings.via'],
  routeMode: ['set_route_mode', 'mode', 'settings.routeMode'],
  blockAds: ['set_block_ads', 'on', 'node.ads'],
};

// Full device mode goes on before the kill switch that needs it, and the kill switch off before it.
const ORDER_TUN_ON: readonly PrefKey[] = ['tunMode', 'killSwitch', 'routeVia', 'routeMode', 'blockAds'];
const ORDER_TUN_OFF: readonly PrefKey[] = ['killSwitch', 'tunMode', 'routeVia', 'routeMode', 'blockAds'];

export interface StoredSplit extends SplitValue {
  appsSupported?: boolean;
  rejected?: string[];
}

export interface SavePlan {
  target: RoutePrefs;
  targetSplit: SplitValue;
  stored: RoutePrefs;
  storedSplit: StoredSplit;
  /** The chosen location when the places are known; undefined otherwise. */
  place?: { chosen: string | null; stored: string | null };
  appsSupported: boolean;
}

export interface SaveOutcome {
  stored: RoutePrefs;
  storedSplit: StoredSplit;
  storedPlace: string | null | undefined;
  saved: boolean;
  /** `set_split` found nothing valid to send through the VPN. */
  includeEmpty: boolean;
  /** The name key of the step that failed and the failure's text, if it has one. */
  failure?: { name: string; text: string | null };
}

type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

const sameSplit = (a: SplitValue, b: SplitValue) =>
  a.mode === b.mode && JSON.stringify(a.sites) === JSON.stringify(b.sites) && JSON.stringify(a.apps) === JSON.stringify(b.apps);

class StepFailed {
  constructor(readonly text: string | null) {}
}

/** Saves what differs from what is stored, in the order the native side needs; stops at the first failure. */
export async function saveRoute(plan: SavePlan, invoke: Invoke): Promise<SaveOutcome> {
  const stored = { ...plan.stored };
  let storedSplit = plan.storedSplit;
  let storedPlace = plan.place?.stored;
  let step = 'node.split';
  const outcome = (extra: Partial<SaveOutcome>): SaveOutcome => ({
    stored,
    storedSplit,
    storedPlace,
    saved: false,
    includeEmpty: false,
    ...extra,
  });
  const call = async (cmd: string, args: Record<string, unknown>) => {
    try {
      return await invoke(cmd, args);
    } catch (error) {
      throw new StepFailed(String(error));
    }
  };

  try {
    for (const key of plan.target.tunMode ? ORDER_TUN_ON : ORDER_TUN_OFF) {
      const value = plan.target[key];
      if (value === stored[key]) continue;
      const [cmd, arg, name] = SAVE_COMMANDS[key];
      step = name;
      const reply = await call(cmd, { [arg]: value });
      if (typeof reply === 'boolean' && reply !== value) throw new StepFailed(null);
      (stored as Record<PrefKey, unknown>)[key] = value;
    }

    step = 'node.split';
    if (!sameSplit(plan.targetSplit, storedSplit)) {
      const reply = (await call('set_split', { split: plan.targetSplit })) as StoredSplit | null;
      const kept = reply ?? { ...plan.targetSplit };
      // Apps this system cannot pick send nothing through the VPN, so they do not make an include list.
      const appsSupported = typeof kept.appsSupported === 'boolean' ? kept.appsSupported : plan.appsSupported;
      if (kept.mode === 'include' && kept.sites.length === 0 && (kept.apps.length === 0 || !appsSupported)) return outcome({ includeEmpty: true });
      storedSplit = kept;
    }

    if (plan.place && plan.place.chosen !== plan.place.stored) {
      step = 'loc.sheet';
      await call('set_place', { place: plan.place.chosen });
      storedPlace = plan.place.chosen;
    }
    return outcome({ saved: true });
  } catch (error) {
    const text = error instanceof StepFailed ? error.text : String(error);
    if (step === 'node.split' && text !== null && errorKey(text) === 'err.includeEmpty') return outcome({ includeEmpty: true });
    return outcome({ failure: { name: step, text } });
  }
}
