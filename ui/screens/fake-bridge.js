// The scripted stand-in for the native bridge, evaluated in the page before any page script. A
// scenario gives each command's reply as {value} or {error}; tests change replies, hold and release
// calls, and emit events through window.__fake.
(scenario) => {
  const replies = new Map(Object.entries(scenario.replies));
  const listeners = new Map();
  const held = new Map((scenario.hold ?? []).map((cmd) => [cmd, []]));
  const calls = [];
  const violations = [];
  // As the native side does, the notice the user dismissed is no longer handed out.
  let dismissed = null;
  const unlessDismissed = (cmd, reply) =>
    cmd === 'get_notice' && dismissed !== null && reply?.value?.id === dismissed ? { value: null } : reply;

  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });

  if (scenario.storage && !sessionStorage.getItem('fake-seeded')) {
    for (const [key, value] of Object.entries(scenario.storage)) localStorage.setItem(key, value);
    sessionStorage.setItem('fake-seeded', '1');
  }

  const settle = (reply) =>
    reply && Object.hasOwn(reply, 'error') ? Promise.reject(reply.error) : Promise.resolve(structuredClone(reply?.value ?? null));

  window.__fake = {
    calls,
    violations,
    set(cmd, reply) {
      replies.set(cmd, reply);
    },
    hold(cmd) {
      held.set(cmd, []);
    },
    release(cmd, reply) {
      const waiting = held.get(cmd) ?? [];
      held.delete(cmd);
      for (const call of waiting) settle(reply).then(call.resolve, call.reject);
    },
    emit(event, payload) {
      for (const callback of [...(listeners.get(event) ?? [])]) callback(structuredClone(payload));
    },
    listeners: (event) => (listeners.get(event) ?? new Set()).size,
  };

  window.velmora = {
    label: scenario.label ?? 'main',
    version: '0.2.8',
    siteHost: 'shop.example.test',
    invoke(cmd, args = {}) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      if (held.has(cmd)) return new Promise((resolve, reject) => held.get(cmd).push({ resolve, reject }));
      if (!replies.has(cmd)) return Promise.reject(`unknown command ${cmd}`);
      const reply = replies.get(cmd);
      if (cmd === 'dismiss_notice' && !Object.hasOwn(reply ?? {}, 'error')) dismissed = args.id;
      return settle(unlessDismissed(cmd, reply));
    },
    listen(event, callback) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(callback);
      return () => listeners.get(event).delete(callback);
    },
    window: {
      minimize: () => calls.push({ cmd: 'window.minimize', args: {} }),
      close: () => calls.push({ cmd: 'window.close', args: {} }),
      startDrag: () => calls.push({ cmd: 'window.startDrag', args: {} }),
    },
  };
}
