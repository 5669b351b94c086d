// Whether the window's thread answers while the core waits: the window's own
// debugging connection is asked for a trivial evaluation every 50 ms. Its calls go
// through the thread that also delivers the page's commands and draws the window, so
// a command held there shows as one long round trip. Also a camera that is silent: a
// loopback port that takes the connection and never says a word, and a door in front of
// a real camera that turns silent for newcomers when the test says so.
import net from "node:net";

// Starts the ticks on the page; stop() ends them and gives the longest round trip and
// when it began, in ms since the watch started; answered() counts the ticks answered so far. An evaluation also waits for the page's
// own thread; with { browserOnly: true } the ticks ask the browser side alone (its
// version), which only the window's thread answers.
export async function watchWindowThread(page, { everyMs = 50, browserOnly = false } = {}) {
  const session = browserOnly
    ? await page.context().browser().newBrowserCDPSession()
    : await page.context().newCDPSession(page);
  const tick = browserOnly
    ? () => session.send("Browser.getVersion")
    : () => session.send("Runtime.evaluate", { expression: "0", returnByValue: true });
  const started = Date.now();
  const trips = [];
  let longest = { ms: 0, at: 0 };
  let running = true;
  const loop = (async () => {
    while (running) {
      const sent = Date.now();
      try {
        await tick();
      } catch {
        if (!running) break;
        throw new Error("the window's debugging connection failed");
      }
      const took = Date.now() - sent;
      trips.push(took);
      if (took > longest.ms) longest = { ms: took, at: sent - started };
      const rest = everyMs - (Date.now() - sent);
      if (rest > 0) await new Promise((resolve) => setTimeout(resolve, rest));
    }
  })();
  return {
    answered: () => trips.length,
    async stop() {
      running = false;
      await loop;
      await session.detach().catch(() => {});
      const sorted = [...trips].sort((a, b) => a - b);
      return {
        longestMs: longest.ms,
        longestAtMs: longest.at,
        ticks: trips.length,
        medianMs: sorted.length ? sorted[Math.floor(sorted.length / 2)] : 0,
        spanMs: Date.now() - started,
      };
    },
  };
}

// A loopback "camera" that accepts every connection and never answers.
export function startSilentCamera() {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on("error", () => {});
    // What it is sent is read and dropped, so a caller that hangs up is seen to go (a
    // socket that is never read never sees the end).
    socket.resume();
    socket.on("close", () => sockets.delete(socket));
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({
        port,
        url: `rtsp://127.0.0.1:${port}/stream`,
        connections: () => sockets.size,
        stop: () =>
          new Promise((done) => {
            for (const socket of sockets) socket.destroy();
            server.close(() => done());
          }),
      });
    });
  });
}

// A loopback door in front of a real camera (an rtsp://127.0.0.1 address): while open,
// each connection is passed through to the camera; once closed, a new connection is
// taken and held without a word, as a silent camera does, while those already through
// go on (a preview that plays on while a second connection waits).
export function startCameraDoor(cameraUrl) {
  const [, cameraPort, mount] = /^rtsp:\/\/127\.0\.0\.1:(\d+)(\/.*)?$/.exec(cameraUrl);
  let open = true;
  const held = new Set();
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on("error", () => {});
    socket.on("close", () => {
      sockets.delete(socket);
      held.delete(socket);
    });
    if (!open) {
      held.add(socket);
      return;
    }
    const camera = net.connect(Number(cameraPort), "127.0.0.1");
    sockets.add(camera);
    camera.on("error", () => socket.destroy());
    camera.on("close", () => {
      sockets.delete(camera);
      socket.destroy();
    });
    socket.on("close", () => camera.destroy());
    socket.pipe(camera);
    camera.pipe(socket);
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      resolve({
        url: `rtsp://127.0.0.1:${server.address().port}${mount ?? ""}`,
        close: () => {
          open = false;
        },
        held: () => held.size,
        stop: () =>
          new Promise((done) => {
            for (const socket of sockets) socket.destroy();
            server.close(() => done());
          }),
      });
    });
  });
}
