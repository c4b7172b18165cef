// Frames of the screens still to come (the network test), so that the
// home and settings screens' ways out lead somewhere meaningful until each screen is built.
import { ScreenFrame } from '../components/ScreenFrame';
import { useLanguage } from '../i18n/language';

interface BackProps {
  backLabel: string;
  onBack: () => void;
}

export function NetworkTestScreen({ backLabel, onBack }: BackProps) {
  const { t } = useLanguage();
  return <ScreenFrame title={t('nt.title')} backLabel={backLabel} onBack={onBack} class="pending" />;
}
