import { lineColour } from '../route/colours';
import { useLanguage } from '../i18n/language';
import { STAGE_REACH, type Track } from './tracks';

function TrackName({ track }: { track: Track }) {
  const { t } = useLanguage();
  return <span class="track-name">{track.label ? t(track.label) : track.route}</span>;
}

/** The servers a running test is trying, each with a train running along its line. */
export function PendingTracks({ tracks }: { tracks: readonly Track[] }) {
  if (tracks.length === 0) {
    return (
      <div class="track-line laying" aria-hidden="true">
        <span class="tl-dash" />
        <span class="tl-fill" />
        <span class="tl-start" />
        <span class="tl-end" />
      </div>
    );
  }
  return (
    <ol class="tracks pending" aria-hidden="true">
      {tracks.map((track, i) => (
        <li key={track.index} class="track" style={{ '--c': lineColour(track.colour), '--i': i }}>
          <TrackName track={track} />
          <div class="track-line">
            <span class="tl-dash" />
            <span class="tl-start" />
            <span class="tl-end" />
            <span class="train" />
          </div>
        </li>
      ))}
    </ol>
  );
}

/** How far each server got, its line drawn to the stage it reached. */
export function ResultTracks({ tracks }: { tracks: readonly Track[] }) {
  const { t } = useLanguage();
  return (
    <ol class="tracks">
      {tracks.map((track, i) => {
        const passed = track.stage === 'passed';
        return (
          <li
            key={track.index}
            class={passed ? 'track passed' : 'track'}
            style={{ '--c': lineColour(track.colour), '--reach': STAGE_REACH[track.stage], '--i': i }}
          >
            <div class="track-head">
              <TrackName track={track} />
              <span class="track-stage">{t(`nt.stage.${track.stage}`)}</span>
            </div>
            <div class="track-line" aria-hidden="true">
              <span class="tl-dash" />
              <span class="tl-fill" />
              <span class="tl-start" />
              {!passed && <span class="tl-block" />}
              <span class="tl-end" />
            </div>
          </li>
        );
      })}
    </ol>
  );
}
