import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { Button } from '../components/Button';
import { ScreenFrame } from '../components/ScreenFrame';
import { ignoreFailure } from '../failures';
import { useLanguage } from '../i18n/language';
import type { Lang } from '../i18n/translate';
import type { ConnectionState, Prefs, UpdateInfo } from '../types';
import { AppearanceSection } from './AppearanceSection';
import { Chevron, SwitchRow } from './SwitchRow';
import { UpdateSection } from './UpdateSection';

interface SettingsScreenProps {
  onLanguage: (lang: Lang) => void;
  onOpenRoute: () => void;
  onOpenTerminal: () => void;
  onOpenNetworkTest: () => void;
  state: ConnectionState;
  update: UpdateInfo | null;
  checkUpdate: () => Promise<UpdateInfo | null>;
  installUpdate: () => Promise<unknown>;
  onSignOut: () => Promise<void>;
}

type SwitchKey = 'autostart' | 'connectOnStart' | 'closeToTray' | 'debug';

const SWITCH_COMMANDS: Readonly<Record<SwitchKey, string>> = {
  autostart: 'set_autostart',
  connectOnStart: 'set_connect_on_start',
  closeToTray: 'set_close_to_tray',
  debug: 'set_debug',
};

// The start-up switch names the system the user logs in to.
const startKey = () => (navigator.userAgent.includes('Windows') ? 'settings.startWindows' : 'settings.startLogin');

function RouteIcon() {
  return (
    <span class="route-icon" aria-hidden="true">
      <span class="ri-rail" />
      <span class="ri-start" />
      <span class="ri-end" />
    </span>
  );
}

export function SettingsScreen(props: SettingsScreenProps) {
  const { t } = useLanguage();
  const [prefs, setPrefs] = useState<Prefs | null>(null);
  const [busy, setBusy] = useState(false);
  const [signingOut, setSigningOut] = useState(false);

  useEffect(() => {
    let alive = true;
    invoke<Prefs>('get_prefs').then(
      (reply) => alive && typeof reply === 'object' && reply !== null && setPrefs(reply),
      ignoreFailure('get_prefs', 'the switches are not shown'),
    );
    return () => {
      alive = false;
    };
  }, []);

  const toggle = async (key: SwitchKey, on: boolean) => {
    if (!prefs) return;
    setBusy(true);
    try {
      const reply = await invoke(SWITCH_COMMANDS[key], { on });
      setPrefs((current) => (current ? { ...current, [key]: typeof reply === 'boolean' ? reply : on } : current));
    } catch {
      // The switch stays where it was.
    }
    setBusy(false);
  };

  const toggleDebug = async (on: boolean) => {
    await toggle('debug', on);
    if (on) props.onOpenTerminal();
    else invoke('show_terminal', { on: false }).catch(ignoreFailure('show_terminal', 'the terminal window stays open'));
  };

  const signOut = async () => {
    setSigningOut(true);
    try {
      await props.onSignOut();
    } catch {
      // Still signed in; the button is offered again.
    }
    setSigningOut(false);
  };

  const switchRow = (key: SwitchKey, label: string, onChange = (on: boolean) => toggle(key, on)) => (
    <SwitchRow label={label} checked={prefs?.[key] === true} disabled={busy} onChange={onChange} />
  );
  const idle = props.state === 'disconnected' || props.state === 'error';

  return (
    <ScreenFrame title={t('nav.settings')} class="settings">
      <button type="button" class="route-row" onClick={props.onOpenRoute}>
        <RouteIcon />
        <span class="route-row-text">
          <span class="route-row-t">{t('settings.routeRow')}</span>
          <span class="route-row-d">{t('settings.routeNote')}</span>
        </span>
        <Chevron />
      </button>
      <AppearanceSection onLanguage={props.onLanguage} />
      {prefs && (
        <>
          <h2 class="section-title">{t('settings.startup')}</h2>
          <div class="rows">
            {switchRow('autostart', t(startKey()))}
            {switchRow('connectOnStart', t('settings.connectOnStart'))}
            {switchRow('closeToTray', t('settings.keepTray'))}
          </div>
        </>
      )}
      <UpdateSection connected={props.state === 'connected'} update={props.update} checkUpdate={props.checkUpdate} installUpdate={props.installUpdate} />
      {prefs && (
        <>
          <h2 class="section-title">{t('settings.help')}</h2>
          <div class="rows">
            {idle && (
              <button type="button" class="row link" onClick={props.onOpenNetworkTest}>
                <span class="row-l">{t('nt.open')}</span>
                <Chevron />
              </button>
            )}
            {switchRow('debug', t('settings.debug'), toggleDebug)}
            {prefs.debug === true && (
              <button type="button" class="row link" onClick={props.onOpenTerminal}>
                <span class="row-l">{t('settings.openTerminal')}</span>
                <Chevron />
              </button>
            )}
          </div>
          <p class="note">{t('settings.debugNote')}</p>
        </>
      )}
      <Button kind="danger" class="sign-out" disabled={signingOut} onClick={signOut}>
        {t(signingOut ? 'settings.signingOut' : 'settings.signOut')}
      </Button>
    </ScreenFrame>
  );
}
