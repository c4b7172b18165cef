// Frames of the screens still to come (route view, network test), so that the
// tabs and the home screen's ways out lead somewhere meaningful until each screen is built.
import { ScreenFrame } from '../components/ScreenFrame';
import { useLanguage } from '../i18n/language';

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
