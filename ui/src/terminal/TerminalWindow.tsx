// The troubleshooting window's view, loaded only in the window labelled "terminal". The live log
// itself is still to come; the window already has its frame and typeface.
import '@fontsource/jetbrains-mono/400.css';
import './terminal.css';
import { TitleBar } from '../components/TitleBar';

export function TerminalWindow() {
  return (
    <div class="app terminal">
      <TitleBar wordmark={false} />
      <main class="term-log" />
    </div>
  );
}
