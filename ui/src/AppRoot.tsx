import { useEffect, useMemo, useState } from 'preact/hooks';
import { invoke } from './bridge';
import { TabBar, type Tab } from './components/TabBar';
import { TitleBar } from './components/TitleBar';
import { HomeScreen } from './home/HomeScreen';
import { initialLanguage, LanguageContext, saveLanguage } from './i18n/language';
import { type Lang, translatorFor } from './i18n/translate';
import { AccountScreen, NetworkTestScreen, RouteScreen, SettingsScreen } from './pending/PendingScreens';
import { NoticeBanner } from './signin/NoticeBanner';
import { SignInScreen } from './signin/SignInScreen';
import { useAppState } from './state/appState';
import { useConnectionInfo } from './state/connectionInfo';
import { withTransition } from './state/transition';

type Screen = Tab | 'nodes' | 'nettest';

const BACK_LABELS: Readonly<Record<Tab, string>> = {
  home: 'nav.connect',
  account: 'nav.account',
  settings: 'nav.settings',
};

function openTerminal(): void {
  invoke('show_terminal', { on: true }).catch(() => {});
}

export function AppRoot() {
  const app = useAppState();
  const info = useConnectionInfo();
  const [lang, setLang] = useState<Lang>(initialLanguage);
  const [screen, setScreen] = useState<Screen>('home');
  const [routeFrom, setRouteFrom] = useState<Tab>('home');
  const [testFrom, setTestFrom] = useState<Tab>('settings');
  const [signedOutTest, setSignedOutTest] = useState(false);

  useEffect(() => {
    document.documentElement.setAttribute('lang', lang);
    invoke('set_language', { lang }).catch(() => {});
  }, [lang]);

  const language = useMemo(() => ({ lang, t: translatorFor(lang) }), [lang]);
  const { t } = language;

  const changeLanguage = (next: Lang) => {
    saveLanguage(next);
    setLang(next);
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

  const currentTab: Tab = screen === 'nodes' ? routeFrom : screen === 'nettest' ? testFrom : screen;

  let body = null;
  if (app.signedIn === true) {
    body = (
      <>
        <TabBar current={currentTab} onTab={selectTab} state={app.status.state} info={info} updateAvailable={app.update !== null} />
        <main class="content">
          {screen !== 'home' && <NoticeBanner key={screen} />}
          {screen === 'home' && (
            <HomeScreen
              status={app.status}
              account={app.account}
              onConnect={app.connect}
              onDisconnect={app.disconnect}
              onOpenTerminal={openTerminal}
              onOpenRoute={() => openRoute('home')}
              onOpenNetworkTest={() => openTest('home')}
            />
          )}
          {screen === 'nodes' && <RouteScreen backLabel={t(BACK_LABELS[routeFrom])} onBack={() => back(routeFrom)} />}
          {screen === 'nettest' && <NetworkTestScreen backLabel={t(BACK_LABELS[testFrom])} onBack={() => back(testFrom)} />}
          {screen === 'account' && <AccountScreen account={app.account} accountError={app.accountError} />}
          {screen === 'settings' && <SettingsScreen onLanguage={changeLanguage} />}
        </main>
      </>
    );
  } else if (app.signedIn === false) {
    body = (
      <main class="content signed-out">
        {signedOutTest ? (
          <NetworkTestScreen backLabel={t('signin.signIn')} onBack={() => setSignedOutTest(false)} />
        ) : (
          <SignInScreen onSignIn={app.signIn} onTestNetwork={() => setSignedOutTest(true)} />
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
