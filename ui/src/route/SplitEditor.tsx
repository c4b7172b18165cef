import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { Button } from '../components/Button';
import { ChoiceRow } from '../components/ChoiceRow';
import { RadioGroup } from '../components/RadioGroup';
import { ignoreFailure } from '../failures';
import { useLanguage } from '../i18n/language';
import type { SplitMode, SplitValue } from './routeModel';

export const SPLIT_MODES: ReadonlyArray<readonly [SplitMode, string]> = [
  ['off', 'split.modeOff'],
  ['exclude', 'split.modeExclude'],
  ['include', 'split.modeInclude'],
];

// Examples only; the entries are saved as typed.
const SITE_EXAMPLE = 'example.com';
const APP_EXAMPLE = 'steam.exe';

export function EntryList({ items, onRemove }: { items: readonly string[]; onRemove: (item: string) => void }) {
  const { t } = useLanguage();
  if (items.length === 0) return <p class="p small">{t('split.none')}</p>;
  return (
    <ul class="entries">
      {items.map((item, i) => (
        <li key={`${i}:${item}`} class="entry">
          <span class="entry-t">{item}</span>
          <button type="button" class="icon-btn" aria-label={t('split.remove', { name: item })} title={t('split.remove', { name: item })} onClick={() => onRemove(item)}>
            ×
          </button>
        </li>
      ))}
    </ul>
  );
}

interface AddRowProps {
  placeholder: string;
  listId: string;
  suggestions?: readonly string[];
  onAdd: (entry: string) => void;
}

export function AddRow({ placeholder, listId, suggestions, onAdd }: AddRowProps) {
  const { t } = useLanguage();
  const [text, setText] = useState('');
  const entry = text.trim();
  return (
    <form
      class="add-row"
      onSubmit={(event) => {
        event.preventDefault();
        if (entry === '') return;
        onAdd(entry);
        setText('');
      }}
    >
      <input
        class="input"
        value={text}
        placeholder={placeholder}
        spellcheck={false}
        autocapitalize="off"
        autocorrect="off"
        autocomplete="off"
        list={suggestions ? listId : undefined}
        onInput={(event) => setText(event.currentTarget.value)}
      />
      {suggestions && (
        <datalist id={listId}>
          {suggestions.map((name) => (
            <option key={name} value={name} />
          ))}
        </datalist>
      )}
      <Button type="submit" disabled={entry === ''}>
        {t('split.add')}
      </Button>
    </form>
  );
}

interface SplitEditorProps {
  value: SplitValue;
  appsSupported: boolean;
  onChange: (value: SplitValue) => void;
  modes?: readonly SplitMode[];
}

/** The mode and the lists of sites and apps of split tunnelling. */
export function SplitEditor({ value, appsSupported, onChange, modes }: SplitEditorProps) {
  const { t } = useLanguage();
  const [running, setRunning] = useState<string[]>([]);

  useEffect(() => {
    if (!appsSupported) return;
    let alive = true;
    invoke<string[]>('list_apps').then(
      (reply) => alive && Array.isArray(reply) && setRunning(reply.map(String)),
      ignoreFailure('list_apps', 'the app field offers no suggestions'),
    );
    return () => {
      alive = false;
    };
  }, [appsSupported]);

  const without = (list: readonly string[], item: string) => {
    const at = list.indexOf(item);
    return at < 0 ? [...list] : [...list.slice(0, at), ...list.slice(at + 1)];
  };
  const listed = new Set(value.apps.map((app) => app.toLowerCase()));
  const suggestions = running.filter((name) => !listed.has(name.toLowerCase()));

  return (
    <div class="split-editor">
      <RadioGroup label={t('split.title')}>
        {SPLIT_MODES.filter(([mode]) => !modes || modes.includes(mode)).map(([mode, key]) => (
          <ChoiceRow key={mode} label={t(key)} checked={value.mode === mode} onPick={() => onChange({ ...value, mode })} />
        ))}
      </RadioGroup>
      <h3 class="section-title">{t('split.sites')}</h3>
      <EntryList items={value.sites} onRemove={(site) => onChange({ ...value, sites: without(value.sites, site) })} />
      <AddRow placeholder={SITE_EXAMPLE} listId="split-sites" onAdd={(site) => onChange({ ...value, sites: [...value.sites, site] })} />
      <p class="note">{t('split.sitesHint')}</p>
      <h3 class="section-title">{t('split.apps')}</h3>
      {appsSupported ? (
        <>
          <EntryList items={value.apps} onRemove={(app) => onChange({ ...value, apps: without(value.apps, app) })} />
          <AddRow placeholder={APP_EXAMPLE} listId="split-apps" suggestions={suggestions} onAdd={(app) => onChange({ ...value, apps: [...value.apps, app] })} />
          <p class="note">{t('split.appsHint')}</p>
        </>
      ) : (
        <p class="note">{t('split.appsUnsupported')}</p>
      )}
    </div>
  );
}
