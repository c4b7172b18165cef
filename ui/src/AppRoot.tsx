import { useEffect, useMemo, useState } from 'preact/hooks';
import { invoke } from './bridge';
import { TabBar, type Tab } from './components/TabBar';
import { TitleBar } from './components/TitleBar';
import { ignoreFailure } from './failures';
import { FailureBanner } from './home/FailureBanner';
import { HomeScreen } from './home/HomeScreen';
import { initialLanguage, LanguageContext, saveLanguage, type StartLanguage, startLanguage } from './i18n/language';
import { type Lang, translatorFor } from './i18n/translate';
import { AccountScreen } from './account/AccountScreen';
import { NetworkTestScreen } from './nettest/NetworkTestScreen';
import { RouteScreen } from './route/RouteScreen';
import { SettingsScreen } from './settings/SettingsScreen';
import { NoticeBanner } from './signin/NoticeBanner';
import { SignInScreen } from './signin/SignInScreen';
import { useAppState } from './state/appState';
import { useConnectionInfo } from './state/connectionInfo';
import { withTransition } from './state/transition';
import type { Prefs } from './types';

type Screen = Tab | 'nodes' | 'nettest';

const BACK_LABELS: Readonly<Record<Tab, string>> = {
  home: 'nav.connect',
  account: 'nav.account',
  settings: 'nav.settings',
};

function openTerminal(): void {
  invoke('show_terminal', { on: true }).catch(ignoreFailure('show_terminal', 'the terminal window does not open'));
}

function tellLanguage(lang: Lang): void {
  invoke('set_language', { lang }).catch(ignoreFailure('set_language', 'the native side keeps its language until the next change'));
}

/** The language to start in, once the native setting is known; without it the page's own choice. */
async function firstLanguage(): Promise<StartLanguage> {
  const pageChoice = initialLanguage();
  try {
    const prefs = await invoke<Prefs | null>('get_prefs');
    return startLanguage(prefs?.language, pageChoice);
  } catch {
    return { lang: pageChoice, tell: false };
  }
}

export function AppRoot() {
  const app = useAppState();
  const info = useConnectionInfo();
  // None until the native setting has answered: the screens wait rather than show another language first.
  const [lang, setLang] = useState<Lang | null>(null);
  const [screen, setScreen] = useState<Screen>('home');
  const [routeFrom, setRouteFrom] = useState<Tab>('home');
  const [testFrom, setTestFrom] = useState<Tab>('settings');
  const [signedOutTest, setSignedOutTest] = useState(false);

  useEffect(() => {
    let alive = true;
    const start = (first: Lang, tell: boolean) => {
      if (!alive) return;
      saveLanguage(first);
      if (tell) tellLanguage(first);
      setLang(first);
    };
    // Without a language the screens wait, so a failure still starts in the page's own choice.
    firstLanguage().then(
      (first) => start(first.lang, first.tell),
      () => start(initialLanguage(), false),
    );
    return () => {
      alive = false;
    };
  }, []);

  useEffect(() => {
    if (lang) document.documentElement.setAttribute('lang', lang);
  }, [lang]);

  const language = useMemo(() => ({ lang: lang ?? 'en', t: translatorFor(lang ?? 'en') }), [lang]);
  const { t } = language;

  const changeLanguage = (next: Lang) => {
    saveLanguage(next);
    setLang(next);
    tellLanguage(next);
  };

  const openRoute = (from: Tab) =>
    withTransition('forward', () => {
      setRouteFrom(from);
      setScreen('nodes');
    });
  const openTest = (from: Tab) =>
    withTransition('forward', () => {
      setTestFrom(from);
      setScreen('nettest');
    });
  const back = (to: Tab) => withTransition('back', () => setScreen(to));
  const selectTab = (tab: Tab) => withTransition('tab', () => setScreen(tab));

  const signOut = async () => {
    await app.signOut();
    setScreen('home');
  };

  const currentTab: Tab = screen === 'nodes' ? routeFrom : screen === 'nettest' ? testFrom : screen;

  let body = null;
  if (lang !== null && app.signedIn === true) {
    body = (
      <>
        <TabBar current={currentTab} onTab={selectTab} state={app.status.state} info={info} updateAvailable={app.update !== null} />
        <main class="content">
          {screen !== 'home' && (
            <FailureBanner state={app.status.state} connectRefusal={app.connectRefusal} disconnectError={app.disconnectError} />
          )}
          {screen !== 'home' && <NoticeBanner key={screen} />}
          {screen === 'home' && (
            <HomeScreen
              status={app.status}
              account={app.account}
              disconnectError={app.disconnectError}
              connectRefusal={app.connectRefusal}
              onConnect={app.connect}
              onDisconnect={app.disconnect}
              onOpenTerminal={openTerminal}
              onOpenRoute={() => openRoute('home')}
              onOpenNetworkTest={() => openTest('home')}
            />
          )}
          {screen === 'nodes' && <RouteScreen backLabel={t(BACK_LABELS[routeFrom])} onBack={() => back(routeFrom)} />}
          {screen === 'nettest' && <NetworkTestScreen signedIn backLabel={t(BACK_LABELS[testFrom])} onBack={() => back(testFrom)} />}
          {screen === 'account' && <AccountScreen account={app.account} accountError={app.accountError} />}
          {screen === 'settings' && (
            <SettingsScreen
              onLanguage={changeLanguage}
              onOpenRoute={() => openRoute('settings')}
              onOpenTerminal={openTerminal}
              onOpenNetworkTest={() => openTest('settings')}
              state={app.status.state}
              update={app.update}
              checkUpdate={app.checkUpdate}
              installUpdate={app.installUpdate}
              onSignOut={signOut}
            />
          )}
        </main>
      </>
    );
  } else if (lang !== null && app.signedIn === false) {
    body = (
      <main class="content signed-out">
        {signedOutTest ? (
          <NetworkTestScreen signedIn={false} backLabel={t('signin.signIn')} onBack={() => setSignedOutTest(false)} />
        ) : (
          <SignInScreen
            onSignIn={app.signIn}
            failure={app.signOutError}
            onTestNetwork={() => setSignedOutTest(true)}
          />
        )}
      </main>
    );
  }

  return (
    <LanguageContext.Provider value={language}>
      <div class="app">
        <TitleBar wordmark={app.signedIn === true} />
        {body}
      </div>
    </LanguageContext.Provider>
  );
}
