import { Fragment } from 'preact';
import { useLanguage } from '../i18n/language';
import { lineColour, routeColour } from '../route/colours';
import type { ConnectionInfo, ConnectionState } from '../types';
import { classes } from './Button';

export type Tab = 'home' | 'account' | 'settings';

const TABS: ReadonlyArray<readonly [Tab, string]> = [
  ['home', 'nav.connect'],
  ['account', 'nav.account'],
  ['settings', 'nav.settings'],
];

interface TabBarProps {
  current: Tab;
  onTab: (tab: Tab) => void;
  state: ConnectionState;
  info: ConnectionInfo | null;
  updateAvailable: boolean;
}

export function TabBar({ current, onTab, state, info, updateAvailable }: TabBarProps) {
  const { t } = useLanguage();
  const tinted = state === 'connected' && info?.live === true;
  return (
    <nav class="nav" aria-label="Main" style={tinted ? { '--nav-c': lineColour(routeColour(info)) } : undefined}>
      {TABS.map(([tab, key], i) => (
        <Fragment key={tab}>
          {i > 0 && <span class="nav-rail" aria-hidden="true" />}
          <button
            type="button"
            class={classes('nav-tab', tab === current && 'current')}
            aria-current={tab === current ? 'page' : undefined}
            onClick={() => onTab(tab)}
          >
            <span class="nav-stop" aria-hidden="true" />
            {t(key)}
            {tab === 'settings' && updateAvailable && <span class="badge-dot" role="img" aria-label="update available" />}
          </button>
        </Fragment>
      ))}
    </nav>
  );
}
