import '@fontsource/overpass/400.css';
import '@fontsource/overpass/600.css';
import '@fontsource/overpass/800.css';
import './styles/index.css';
import { render } from 'preact';
import { AppRoot } from './AppRoot';
import { windowLabel } from './bridge';
import { ignoreFailure } from './failures';
import { followPageVisibility } from './state/pageVisible';
import { applyTheme, readTheme } from './theme';

applyTheme(readTheme());

// A file dropped on the window must not replace the app with the file.
for (const type of ['dragover', 'drop'] as const) window.addEventListener(type, (event) => event.preventDefault());

const root = document.getElementById('root')!;
if (windowLabel() === 'terminal') {
  import('./terminal/TerminalWindow').then(
    ({ TerminalWindow }) => render(<TerminalWindow />, root),
    ignoreFailure('loading the terminal window', 'the window stays empty'),
  );
} else {
  followPageVisibility();
  render(<AppRoot />, root);
}
