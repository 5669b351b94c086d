// A minimal second client of the page's web channel, speaking the QWebChannel
// wire protocol directly: what a script that bypasses desktopBridge could send.
// Runs inside the page (pass it to page.evaluate).
export function rawChannel([method, args, timeoutMs]) {
  const INIT = 3;
  const INVOKE = 6;
  const RESPONSE = 10;
  const SIGNAL = 1;
  // eslint-disable-next-line no-undef
  const t = qt.webChannelTransport;
  const previous = t.onmessage;
  const base = 2000000000 + Math.floor(Math.random() * 1000000);
  return new Promise((resolve) => {
    const timer = setTimeout(() => finish({ timeout: true }), timeoutMs);
    let objects = null;
    function finish(value) {
      clearTimeout(timer);
      t.onmessage = previous;
      resolve(value);
    }
    t.onmessage = (message) => {
      const data = typeof message.data === "string" ? JSON.parse(message.data) : message.data;
      if (data.type === RESPONSE && data.id === base) {
        objects = data.data;
        const methods = objects.tarnivell.methods;
        const names = methods.map((m) => m[0]);
        const entry = methods.find((m) => m[0] === method);
        if (!entry) return finish({ methods: names, missing: true });
        t.send(JSON.stringify({ type: INVOKE, object: "tarnivell", method: entry[1], args, id: base + 1 }));
        return;
      }
      if (data.type === RESPONSE && data.id === base + 1) {
        // Only the bridge's own calls answer through the settled signal.
        if (!["invoke", "part", "shell"].includes(method)) finish({ response: data.data ?? null });
        return;
      }
      if (data.type === SIGNAL && data.object === "tarnivell" && Array.isArray(data.args) && data.args[0] === args[0]) {
        const methods = objects.tarnivell.methods.map((m) => m[0]);
        return finish({ ok: data.args[1], payload: JSON.parse(data.args[2]), methods });
      }
      if (previous) previous.call(t, message);
    };
    t.send(JSON.stringify({ type: INIT, id: base }));
  });
}
