// The built-in page: proves the bridge works end to end until the web UI is built.
const bridge = window.velmora;

function show(id, promise) {
  const out = document.getElementById(id);
  promise.then(
    (value) => { out.textContent = JSON.stringify(value, null, 2); },
    (error) => { out.textContent = String(error); out.className = 'error'; });
}

if (bridge) {
  document.getElementById('version').textContent = `${bridge.label} · ${bridge.version}`;
  show('status', bridge.invoke('status'));
  show('prefs', bridge.invoke('get_prefs'));

  const events = document.getElementById('events');
  const seen = [];
  for (const name of ['velmora:status', 'velmora:log', 'velmora:shown']) {
    bridge.listen(name, (payload) => {
      seen.unshift(`${name} ${JSON.stringify(payload)}`);
      seen.length = Math.min(seen.length, 20);
      events.textContent = seen.join('\n');
    });
  }

  document.getElementById('minimize').addEventListener('click', () => bridge.window.minimize());
  document.getElementById('close').addEventListener('click', () => bridge.window.close());
  document.getElementById('bar').addEventListener('mousedown', (e) => {
    if (e.button === 0 && e.target.tagName !== 'BUTTON') bridge.window.startDrag();
  });
} else {
  document.getElementById('status').textContent = 'window.velmora is missing';
}
