// Qt WebEngine 6.4 serves the DevTools protocol, but refuses the browser-context
// commands that playwright sends on connectOverCDP ("Browser context management
// is not supported"). This loopback relay answers those few commands itself and
// passes everything else through unchanged, so playwright drives the real window.
import http from "node:http";
import { WebSocket, WebSocketServer } from "ws";

// Commands the relay answers with an empty result instead of forwarding.
const ANSWERED_HERE = new Set(["Browser.setDownloadBehavior"]);

export async function startCdpProxy(upstreamPort) {
  const version = await fetchJson(`http://127.0.0.1:${upstreamPort}/json/version`);
  const upstreamUrl = version.webSocketDebuggerUrl;
  const server = http.createServer((req, res) => {
    if (req.url === "/json/version" || req.url === "/json/version/") {
      const port = server.address().port;
      res.setHeader("content-type", "application/json");
      res.end(JSON.stringify({ ...version, webSocketDebuggerUrl: `ws://127.0.0.1:${port}/devtools/browser` }));
      return;
    }
    res.statusCode = 404;
    res.end();
  });
  const wss = new WebSocketServer({ server, maxPayload: 1 << 30 });
  wss.on("connection", (client) => {
    const upstream = new WebSocket(upstreamUrl, { perMessageDeflate: false, maxPayload: 1 << 30 });
    const queued = [];
    upstream.on("open", () => {
      for (const m of queued.splice(0)) upstream.send(m);
    });
    upstream.on("message", (data) => client.readyState === WebSocket.OPEN && client.send(data.toString()));
    upstream.on("close", () => client.close());
    upstream.on("error", () => client.close());
    client.on("message", (data) => {
      const text = data.toString();
      let message;
      try {
        message = JSON.parse(text);
      } catch {
        message = null;
      }
      if (message && ANSWERED_HERE.has(message.method)) {
        const reply = { id: message.id, result: {} };
        if (message.sessionId) reply.sessionId = message.sessionId;
        client.send(JSON.stringify(reply));
        return;
      }
      if (upstream.readyState === WebSocket.OPEN) upstream.send(text);
      else queued.push(text);
    });
    client.on("close", () => upstream.close());
    client.on("error", () => upstream.close());
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    endpoint: `http://127.0.0.1:${server.address().port}`,
    close: () =>
      new Promise((resolve) => {
        for (const c of wss.clients) c.terminate();
        wss.close();
        server.close(() => resolve());
      }),
  };
}

function fetchJson(url) {
  return new Promise((resolve, reject) => {
    http
      .get(url, (res) => {
        let body = "";
        res.on("data", (c) => (body += c));
        res.on("end", () => {
          try {
            resolve(JSON.parse(body));
          } catch (e) {
            reject(e);
          }
        });
      })
      .on("error", reject);
  });
}
