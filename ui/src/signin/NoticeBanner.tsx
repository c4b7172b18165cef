import { useLanguage } from '../i18n/language';
import { useNoticeSource } from '../state/notice';

/** The service's notice above a signed-in screen; its text is shown as plain text, never markup. */
export function NoticeBanner() {
  const { lang, t } = useLanguage();
  const { notice, dismiss } = useNoticeSource(lang);
  if (!notice) return null;
  return (
    <div class="notice" role="status">
      <p class="notice-t">{notice.text}</p>
      <button type="button" class="notice-x" aria-label={t('notice.dismiss')} title={t('notice.dismiss')} onClick={dismiss}>
        ×
      </button>
    </div>
  );
}
