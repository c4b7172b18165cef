import { h, options, render } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { VelmoraBridge } from '../bridge';
import { type AppState, sameRecord, useAppState } from './appState';

const ACCOUNT = { username: 'u', status: 'active', used_traffic: 3, data_limit: 50, expire: 0 };

describe('an account refresh keeps the account it already has', () => {
  it.each([
    ['the same values in another object', { ...ACCOUNT }, true],
    ['the same values in another order', { expire: 0, data_limit: 50, used_traffic: 3, status: 'active', username: 'u' }, true],
    ['more traffic used', { ...ACCOUNT, used_traffic: 4 }, false],
    ['another status', { ...ACCOUNT, status: 'limited' }, false],
    ['an expiry given as a date text', { ...ACCOUNT, expire: '1970-01-01' }, false],
    ['a limit that became null', { ...ACCOUNT, data_limit: null }, false],
    ['a field dropped', { username: 'u', status: 'active', used_traffic: 3, data_limit: 50 }, false],
    ['a field added', { ...ACCOUNT, note: 'x' }, false],
    ['a field renamed', { username: 'u', status: 'active', used_traffic: 3, data_limit: 50, expires: 0 }, false],
    ['none', null, false],
  ])('%s', (_, reply, same) => {
    expect(sameRecord(ACCOUNT, reply)).toBe(same);
  });

  it('takes the first reply when it has none yet', () => {
    expect(sameRecord(null, ACCOUNT)).toBe(false);
    expect(sameRecord(null, null)).toBe(true);
  });
});

// The hook rendered for real: Preact into a host that never gets a node (the probe renders nothing), a
// bridge that hands out a fresh copy of each reply as the native side's JSON does, and the page's
// frames run when the test says. Only the intervals are fake, so the minute's refresh is the test's to
// fire.
describe('the account hook while connected', () => {
  const CONNECTED = { state: 'connected', detail: { since: 0, server: 'Frankfurt, DE', address: '203.0.113.5' } };
  let replies: Record<string, unknown>;
  let asked: string[];
  let frames: (() => void)[];
  let renders: AppState[];
  let host: Element;

  const bridge: Pick<VelmoraBridge, 'invoke' | 'listen'> = {
    invoke: <T>(cmd: string) => {
      asked.push(cmd);
      return cmd in replies ? Promise.resolve(structuredClone(replies[cmd]) as T) : Promise.reject(`${cmd}: no reply`);
    },
    listen: () => () => {},
  };

  function Probe() {
    renders.push(useAppState());
    return null;
  }

  /** Runs the replies, renders and effects queued so far, and those they queue, until none is left. */
  async function settle() {
    for (;;) {
      await new Promise((resolve) => setTimeout(resolve));
      if (frames.length === 0) return;
      for (const frame of frames.splice(0)) frame();
    }
  }

  beforeEach(async () => {
    replies = { status: CONNECTED, signed_in: true, account: ACCOUNT, check_update: null };
    asked = [];
    frames = [];
    renders = [];
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    vi.stubGlobal('window', { velmora: bridge });
    vi.stubGlobal('document', {});
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    options.requestAnimationFrame = (frame) => frames.push(frame);
    host = { namespaceURI: 'http://www.w3.org/1999/xhtml', firstChild: null, childNodes: [] } as unknown as Element;
    render(h(Probe, null), host);
    await settle();
  });

  afterEach(async () => {
    render(null, host);
    await settle();
    options.requestAnimationFrame = undefined;
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  const refresh = async () => {
    const before = asked.filter((cmd) => cmd === 'account').length;
    vi.advanceTimersByTime(60_000);
    await settle();
    expect(asked.filter((cmd) => cmd === 'account').length).toBe(before + 1);
  };

  it('renders nothing for a reply equal to the account it holds, and once for a changed one', async () => {
    expect(renders.at(-1)?.account).toEqual(ACCOUNT);
    const shown = renders.at(-1)?.account;
    const count = renders.length;

    await refresh();
    expect(renders.length).toBe(count);

    replies.account = { ...ACCOUNT, used_traffic: 4 };
    await refresh();
    expect(renders.length).toBe(count + 1);
    expect(renders.at(-1)?.account).toEqual(replies.account);
    expect(renders.at(-1)?.account).not.toBe(shown);
  });
});
