// Frames of the screens still to come (route view, network test, account, settings), so that the
// tabs and the home screen's ways out lead somewhere meaningful until each screen is built.
import { ScreenFrame } from '../components/ScreenFrame';
import { formatUsage } from '../format/size';
import { mapErrorText } from '../i18n/errors';
import { useLanguage } from '../i18n/language';
import type { Lang } from '../i18n/translate';
import { AppearanceSection } from '../settings/AppearanceSection';
import type { Account } from '../types';

interface BackProps {
  backLabel: string;
  onBack: () => void;
}

export function RouteScreen({ backLabel, onBack }: BackProps) {
  const { t } = useLanguage();
  return <ScreenFrame title={t('route.title')} backLabel={backLabel} onBack={onBack} class="pending" />;
}

export function NetworkTestScreen({ backLabel, onBack }: BackProps) {
  const { t } = useLanguage();
  return <ScreenFrame title={t('nt.title')} backLabel={backLabel} onBack={onBack} class="pending" />;
}

export function AccountScreen({ account, accountError }: { account: Account | null; accountError: string | null }) {
  const { lang, t } = useLanguage();
  let message: string;
  if (account) message = formatUsage(account.used_traffic, account.data_limit, lang);
  else if (accountError?.includes('Connect to see')) message = mapErrorText(lang, accountError);
  else if (accountError) message = t('account.couldntLoad', { error: accountError });
  else message = t('account.loading');
  return (
    <ScreenFrame title={t('account.title')} class="pending">
      <p class="p">{message}</p>
    </ScreenFrame>
  );
}

export function SettingsScreen({ onLanguage }: { onLanguage: (lang: Lang) => void }) {
  const { t } = useLanguage();
  return (
    <ScreenFrame title={t('nav.settings')} class="pending">
      <AppearanceSection onLanguage={onLanguage} />
    </ScreenFrame>
  );
}
