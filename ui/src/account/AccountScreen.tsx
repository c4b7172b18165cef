import { ScreenFrame } from '../components/ScreenFrame';
import { Button, classes } from '../components/Button';
import { invoke, siteHost } from '../bridge';
import { ignoreFailure } from '../failures';
import { formatUsage } from '../format/size';
import { formatDate } from '../format/time';
import { mapErrorText } from '../i18n/errors';
import { useLanguage } from '../i18n/language';
import { hasText } from '../i18n/translate';
import type { Account } from '../types';
import { AccessKeyBlock } from './AccessKeyBlock';
import { accountFigures, daysText } from './accountFigures';

interface AccountScreenProps {
  account: Account | null;
  accountError: string | null;
}

const HIGH_FRACTION = 0.9;
const HIGH_DAYS = 3;
const METER_DAYS = 30;

function Meter({ name, value, max, text, fill, high, time }: { name: string; value: number; max: number; text?: string; fill: number; high: boolean; time?: boolean }) {
  return (
    <div
      class={classes('data-line', time && 'time', high && 'high')}
      role="meter"
      aria-label={name}
      aria-valuemin={0}
      aria-valuemax={max}
      aria-valuenow={value}
      aria-valuetext={text}
      style={{ '--at': fill }}
    >
      <span class="dl-track" />
      <span class="dl-fill" />
      <span class="dl-here" />
      <span class="dl-end" />
    </div>
  );
}

export function AccountScreen({ account, accountError }: AccountScreenProps) {
  const { lang, t } = useLanguage();

  if (!account) {
    let message: string;
    if (accountError?.includes('Connect to see')) message = mapErrorText(lang, accountError);
    else if (accountError) message = t('account.couldntLoad', { error: accountError });
    else message = t('account.loading');
    return (
      <ScreenFrame title={t('account.title')} class="account-none">
        <p class="p">{message}</p>
        <AccessKeyBlock />
      </ScreenFrame>
    );
  }

  const figures = accountFigures(account, Date.now());
  const percent = figures.fraction === null ? 0 : Math.round(figures.fraction * 100);
  const days = daysText(figures.days);
  const daysWords = days ? t(days.key, days.values) : undefined;
  // A status the tables do not know is shown as the panel gave it.
  const statusKey = `acctStatus.${account.status}`;
  const status = hasText(lang, statusKey) || hasText('en', statusKey) ? t(statusKey) : account.status;

  return (
    <section class="account">
      <div class="acct-lead">
        <span class="acct-used">{formatUsage(account.used_traffic, account.data_limit, lang)}</span>
        <span class="acct-month">{t('account.thisMonth')}</span>
      </div>
      {figures.fraction !== null && (
        <div class="acct-line">
          <div class="acct-line-h">
            <span>{t('home.dataThisMonth')}</span>
            <span>{`${percent}%`}</span>
          </div>
          <Meter name={t('home.dataThisMonth')} value={percent} max={100} fill={figures.dataFill} high={figures.fraction >= HIGH_FRACTION} />
        </div>
      )}
      {figures.expiry && figures.days !== null && (
        <div class="acct-line">
          <div class="acct-line-h">
            <span>{t('account.expires')}</span>
            <span>{formatDate(figures.expiry, lang)}</span>
          </div>
          <Meter
            name={t('account.expires')}
            value={Math.min(figures.days, METER_DAYS)}
            max={METER_DAYS}
            text={daysWords}
            fill={figures.expiryFill}
            high={figures.days <= HIGH_DAYS}
            time
          />
          <span class="acct-left">{daysWords}</span>
        </div>
      )}
      <dl class="acct-rows">
        <div class="acct-row">
          <dt>{t('account.plan')}</dt>
          <dd>{status}</dd>
        </div>
        {!figures.expiry && (
          <div class="acct-row">
            <dt>{t('account.expires')}</dt>
            <dd>{t('account.never')}</dd>
          </div>
        )}
      </dl>
      <AccessKeyBlock />
      <div class="acct-foot">
        <p class="note">{t('account.renewNote', { site: siteHost() })}</p>
        <Button kind={figures.urgent ? 'primary' : 'quiet'} wide onClick={() => invoke('open_site', { page: 'buy' }).catch(ignoreFailure('open_site', 'the button does nothing'))}>
          {t('account.renew')}
        </Button>
      </div>
    </section>
  );
}
