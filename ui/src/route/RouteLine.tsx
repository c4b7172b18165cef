import { classes } from '../components/Button';
import { Rail, StopMark } from '../components/LineParts';
import { useLanguage } from '../i18n/language';
import { type ColourToken, inkColour, lineColour, type RailVariant } from './colours';
import type { LineRow } from './routeModel';

interface RouteLineProps {
  rows: LineRow[];
  colour: ColourToken | null;
  variant?: RailVariant;
  on?: 'reality' | 'hysteria' | null;
  turnAfter: number | null;
}

function StopText({ label, detail, next, children }: { label: string; detail: string | null; next?: boolean; children?: preact.ComponentChildren }) {
  return (
    <span class="stop-text">
      <span class="stop-label">{label}</span>
      {detail && <span class={classes('stop-detail', next && 'next')}>{detail}</span>}
      {children}
    </span>
  );
}

/** The read-only line of the route screen: what uses the VPN above it, then each stop of the route. */
export function RouteLine({ rows, colour, variant, on, turnAfter }: RouteLineProps) {
  const { t } = useLanguage();
  const token = colour ?? 'plain';
  const live = colour !== null;
  return (
    <ol
      class={classes('line route-line', live && 'live')}
      aria-label={t('route.title')}
      style={{ '--c': lineColour(token), '--ink': inkColour(token), '--n': rows.length }}
    >
      {rows.map((row, i) => {
        const turned = live && turnAfter !== null && i >= turnAfter;
        const rail =
          i < rows.length - 1 ? (
            <Rail colour={turned ? 'hy' : token} segment={live ? 'solid' : 'dashed'} index={i} variant={turned ? 'cased' : live ? variant : undefined} on={on} />
          ) : null;
        const style = { '--i': i, ...(live && turnAfter !== null && i > turnAfter ? { '--c': lineColour('hy') } : {}) };
        const last = i === rows.length - 1 && 'last';
        if (row.type === 'tag') {
          return (
            <li key={row.id} class={classes('stop tag-row', last)} style={style}>
              <span class="tag-box">
                <span class={classes('line-tag', !live && 'idle')}>{row.label}</span>
                {row.detail && <span class="tag-detail">{row.detail}</span>}
              </span>
              {rail}
            </li>
          );
        }
        if (row.type === 'branch') {
          return (
            <li key={row.id} class={classes('stop branch', last)} style={style}>
              <span class="branch-art" aria-hidden="true">
                <svg viewBox="0 0 70 44">
                  <path d="M4 4 C 4 30, 30 40, 62 40" fill="none" />
                </svg>
                <span class="branch-end" />
              </span>
              <StopText label={row.label} detail={row.detail} next={row.next} />
              {rail}
            </li>
          );
        }
        if (row.type === 'bar') {
          return (
            <li key={row.id} class={classes('stop', row.lit && 'lit', last)} style={style}>
              <StopMark shape="bar" lit={row.lit} />
              <StopText label={row.label} detail={row.detail} next={row.next} />
              {rail}
            </li>
          );
        }
        return (
          <li key={row.id} class={classes('stop', row.lit && 'lit', last)} style={style}>
            <StopMark shape={row.shape} lit={row.lit} />
            <StopText label={row.label} detail={row.detail} next={row.next}>
              {row.alt && (
                <span class="alt">
                  <span class="alt-stub" style={{ '--c': lineColour(row.altColour ?? 'plain') }} aria-hidden="true" />
                  {t('route.alt', { name: row.alt })}
                </span>
              )}
            </StopText>
            {row.figure && <span class="stop-figure">{row.figure}</span>}
            {rail}
          </li>
        );
      })}
    </ol>
  );
}
