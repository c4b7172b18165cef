import type { ComponentChildren } from 'preact';
import { classes } from '../components/Button';
import { type MarkShape, Rail, StopMark } from '../components/LineParts';
import { useLanguage } from '../i18n/language';
import { lineColour } from '../route/colours';
import { dotDelay, type HomeLineModel, type HomeStop } from './lineModel';

function shapeOf(stop: HomeStop): MarkShape {
  if (stop.id === 'wayin' || stop.interchange) return 'capsule';
  return stop.id === 'web' ? 'end' : 'dot';
}

function spokenLine(model: HomeLineModel, lead: string): string {
  const stops = model.stops.map((stop) => [stop.label, stop.detail, stop.figure].filter((part) => part).join(', '));
  return `${lead}. ${stops.join('; ')}`;
}

interface HomeLineProps {
  model: HomeLineModel;
  onOpenRoute: () => void;
  onChangeLocation: () => void;
  children?: ComponentChildren;
}

export function HomeLine({ model, onOpenRoute, onChangeLocation, children }: HomeLineProps) {
  const { t } = useLanguage();
  const last = model.stops.length - 1;
  return (
    <div class="home-line">
      <button type="button" class="line-link" aria-label={spokenLine(model, t('route.open'))} onClick={onOpenRoute} />
      <ol class={classes('line', model.look)} style={{ '--c': lineColour(model.colour), '--n': model.stops.length }}>
        {model.stops.map((stop, i) => (
          <li
            key={stop.id}
            class={classes('stop', stop.lit && 'lit', i === last && 'last')}
            style={i > 0 ? { '--i': i, '--c': lineColour(model.rails[i - 1].colour) } : { '--i': i }}
          >
            <StopMark shape={shapeOf(stop)} lit={stop.lit} warn={stop.warn} />
            {stop.id === 'wayin' && model.look === 'blocked' && <span class="block-bar" aria-hidden="true" />}
            <span class="stop-text">
              <span class="stop-label">{stop.label}</span>
              {i !== last && <span class={classes('stop-detail', !stop.detail && 'empty')}>{stop.detail || '\u00a0'}</span>}
            </span>
            {stop.figure && <span class="stop-figure">{stop.figure}</span>}
            {stop.action === 'location' && (
              <button type="button" class="stop-action" aria-label={t('home.changeLocation')} onClick={onChangeLocation}>
                {t('route.change')}
              </button>
            )}
            {i !== last && (
              <Rail
                colour={model.rails[i].colour}
                variant={model.rails[i].variant}
                segment={model.segments[i]}
                index={i}
                on={model.on}
              />
            )}
          </li>
        ))}
        {children && (
          <li class="line-fx" aria-hidden="true">
            {children}
          </li>
        )}
      </ol>
    </div>
  );
}

export function TrafficDots({ count, duration }: { count: number; duration: number }) {
  if (count === 0) return null;
  return (
    <div class="traffic" aria-hidden="true" style={{ '--dur': `${duration}ms` }}>
      {Array.from({ length: count }, (_, i) => (
        <span key={i} style={{ animationDelay: `${dotDelay(i, count, duration)}ms` }} />
      ))}
    </div>
  );
}
