import { ChoiceRow } from '../components/ChoiceRow';
import { RadioGroup } from '../components/RadioGroup';
import { useLanguage } from '../i18n/language';
import { type ChainPair, cityOf, countryNameOf, placeRows } from './places';

interface LocationSheetProps {
  places: readonly string[];
  chosen: string | null;
  onPick: (place: string | null) => void;
  chain: ChainPair | null;
  /** A pick is final (it closes the sheet), so the arrow keys only move the focus. */
  pickCloses?: boolean;
}

/** The choice of server location, or the fixed pair of a chain route. */
export function LocationSheet({ places, chosen, onPick, chain, pickCloses }: LocationSheetProps) {
  const { lang, t } = useLanguage();
  if (chain) {
    return <p class="p">{t('loc.chain', { from: cityOf(chain.from), to: cityOf(chain.to) })}</p>;
  }
  return (
    <>
      <RadioGroup label={t('loc.sheet')} manual={pickCloses}>
        {placeRows(places, chosen).map((row) => {
          const detail = row.soon
            ? t('loc.soon')
            : row.missing
              ? t('loc.missing')
              : row.place === null
                ? t('loc.auto.detail')
                : countryNameOf(row.place, lang);
          return (
            <ChoiceRow
              key={row.place ?? ''}
              label={row.place === null ? t('loc.auto') : cityOf(row.place)}
              detail={detail}
              checked={row.checked}
              disabled={row.soon}
              onPick={() => onPick(row.place)}
            />
          );
        })}
      </RadioGroup>
      <p class="note">{t('loc.note')}</p>
    </>
  );
}
