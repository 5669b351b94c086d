// The bridge, the embedded assets and the page's permissions, through the real
// window (offscreen).
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { DIST, invoke, launchApp, waitFor } from "../lib/app.js";
import { rawChannel } from "../lib/raw-channel.js";

let app;
let page;

before(async () => {
  app = await launchApp();
  page = app.page;
});

after(async () => {
  await app?.close();
});

function rawCall(method, args) {
  return page.evaluate(rawChannel, [method, args, 5000]);
}

describe("desktopBridge", () => {
  it("offers exactly the agreed surface, frozen", async () => {
    const shape = await page.evaluate(() => ({
      keys: Object.keys(window.desktopBridge).sort(),
      windowKeys: Object.keys(window.desktopBridge.window).sort(),
      platform: window.desktopBridge.platform,
      frozen: Object.isFrozen(window.desktopBridge) && Object.isFrozen(window.desktopBridge.window),
      // qwebchannel.js stays out of the page's scope.
      leaked: typeof window.QWebChannel,
    }));
    assert.deepEqual(shape, {
      keys: ["invoke", "listen", "platform", "window"],
      windowKeys: ["isFullscreen", "setFullscreen"],
      platform: "linux",
      frozen: true,
      leaked: "undefined",
    });
  });

  it("follows the desktop's language and its light default", async () => {
    const seen = await page.evaluate(() => ({
      languages: navigator.languages,
      light: matchMedia("(prefers-color-scheme: light)").matches,
    }));
    assert.deepEqual(seen, { languages: ["en-US"], light: true });
  });

  it("rejects unknown commands with the shell's text", async () => {
    for (const name of ["foo", "Get_app_settings", "get_app_settings "]) {
      assert.deepEqual(await invoke(page, name, {}), { ok: false, error: `Command ${name} not found` });
    }
  });

  it("answers the application's commands", async () => {
    const probe = await invoke(page, "get_app_settings");
    assert.equal(probe.ok, true, JSON.stringify(probe));
    assert.deepEqual(probe.value, {
      defaultSnapshotFormat: "jpg",
      mediaDirectoryMode: "default_media_dir",
      maxRecordingDurationSec: 1800,
      telemetryEnabled: true,
      locale: "system",
      appearance: "system",
      shortcutBindings: { capture: "Space", toggleFullscreen: "Enter", toggleMirror: "M", toggleGuideGrid: "G", toggleCrosshair: "C" },
      recordingAutomation: { enabled: false, startDelaySec: 0, plannedDurationSec: 300, namingTemplate: "{date}-{time}-{source}", archiveRule: "source" },
    });
    const missing = "invalid args `path` for command `delete_media`: command delete_media missing required key path";
    // Arguments that are not an object count as having no keys at all.
    for (const args of [{}, 5, "path", [1], null]) {
      assert.deepEqual(await invoke(page, "delete_media", args), { ok: false, error: missing }, JSON.stringify(args));
    }
  });

  it("rejects arguments that cannot be sent, and survives malformed channel messages", async () => {
    const cyclic = await page.evaluate(() => {
      const a = {};
      a.self = a;
      return window.desktopBridge.invoke("get_app_settings", a).then(
        () => "resolved",
        (e) => String(e)
      );
    });
    assert.match(cyclic, /^invalid args for command `get_app_settings`: /);

    await page.evaluate(() => {
      // eslint-disable-next-line no-undef
      const t = qt.webChannelTransport;
      t.send("{not json");
      t.send(JSON.stringify({ type: 6, object: "tarnivell", method: 4242, args: [] }));
      t.send(JSON.stringify({ type: 6, object: "nothing-here", method: 1, args: [1] }));
      t.send(JSON.stringify({ type: 6, object: "tarnivell", method: 0, args: [{}, [], null] }));
    });
    // Still answering.
    assert.deepEqual(await invoke(page, "foo", {}), { ok: false, error: "Command foo not found" });
  });

  it("carries large arguments in pieces without losing a character", async () => {
    // 9 MiB of text with astral characters (surrogate pairs) across the piece
    // boundaries, and 8 MiB of long runs between quotes, backslashes and line ends
    // (each run its own piece); the command is unknown, so the answer proves the
    // pieces were joined into valid JSON.
    const outcomes = await page.evaluate(async () => {
      const texts = ["\u{1F4F7}a".repeat(3 * 1024 * 1024), ("\u{1F4F7}" + "b".repeat(20000) + '"\\\n').repeat(400)];
      const outcomes = [];
      for (const big of texts) {
        outcomes.push(await window.desktopBridge.invoke("huge_unknown", { data: big }).then(() => "resolved", (e) => e));
      }
      return outcomes;
    });
    assert.deepEqual(outcomes, ["Command huge_unknown not found", "Command huge_unknown not found"]);
  });
});

describe("shell operations", () => {
  it("allows the full-screen query and setting", async () => {
    const states = await page.evaluate(async () => {
      const w = window.desktopBridge.window;
      const before = await w.isFullscreen();
      await w.setFullscreen(true);
      const during = await w.isFullscreen();
      await w.setFullscreen(false);
      return [before, during, await w.isFullscreen()];
    });
    assert.deepEqual(states, [false, true, false]);
    const bad = await page.evaluate(() => window.desktopBridge.window.setFullscreen("yes").then(() => "resolved", (e) => e));
    assert.match(bad, /expected a boolean/);
  });

  it("refuses every other shell operation, even on a raw channel", async () => {
    for (const op of ["window:set-title", "window:set-size", "window:close", "shell:open", ""]) {
      const answer = await rawCall("shell", [123456, op, "null"]);
      assert.deepEqual([answer.ok, answer.payload], [false, `${op} not allowed`], JSON.stringify(answer));
    }
    // What the channel publishes of the shell: the three calls, and QObject's
    // deleteLater, which the channel refuses for a published object.
    const { methods } = await rawCall("shell", [123457, "event:listen", "null"]);
    assert.deepEqual(methods.filter((m) => !m.includes("(")).sort(), ["deleteLater", "invoke", "part", "shell"]);
    await rawCall("deleteLater", []);
    assert.deepEqual(await invoke(page, "foo", {}), { ok: false, error: "Command foo not found" });
    const raw = await rawCall("invoke", [123458, "get_app_settings", "{oops", 0]);
    assert.deepEqual(
      [raw.ok, raw.payload],
      [false, "invalid args for command `get_app_settings`: the arguments are not JSON: key must be a string at line 1 column 2"],
    );
    // The window reads arguments as the headless runner does, nesting limit and all.
    const deep = await rawCall("invoke", [123460, "debug_log", "[".repeat(200) + "]".repeat(200), 0]);
    assert.deepEqual(
      [deep.ok, deep.payload],
      [false, "invalid args for command `debug_log`: the arguments are not JSON: recursion limit exceeded at line 1 column 128"],
    );
    const incomplete = await rawCall("invoke", [123459, "get_app_settings", "", 3]);
    assert.equal(incomplete.ok, false);
    assert.match(incomplete.payload, /arrived incomplete/);
  });
});

// Pieces of a long call sent on the raw channel, as a script that never sends their
// invoke would: `count` pieces of `size` characters for call `id`.
function sendParts([id, count, size]) {
  // eslint-disable-next-line no-undef
  const t = qt.webChannelTransport;
  const previous = t.onmessage;
  const base = 2100000000 + Math.floor(Math.random() * 1000000);
  return new Promise((resolve) => {
    t.onmessage = (message) => {
      const data = typeof message.data === "string" ? JSON.parse(message.data) : message.data;
      if (data.type !== 10 || data.id !== base) return previous?.call(t, message);
      t.onmessage = previous;
      const part = data.data.tarnivell.methods.find((m) => m[0] === "part")[1];
      const piece = "p".repeat(size);
      for (let i = 0; i < count; i += 1) t.send(JSON.stringify({ type: 6, object: "tarnivell", method: part, args: [id, piece], id: base + 1 + i }));
      resolve();
    };
    t.send(JSON.stringify({ type: 3, id: base }));
  });
}

// One piece of `size` characters for each of `count` calls from `first` on, none of them
// followed by its invoke.
function sendCalls([first, count, size]) {
  // eslint-disable-next-line no-undef
  const t = qt.webChannelTransport;
  const previous = t.onmessage;
  const base = 2100000000 + Math.floor(Math.random() * 1000000);
  return new Promise((resolve) => {
    t.onmessage = (message) => {
      const data = typeof message.data === "string" ? JSON.parse(message.data) : message.data;
      if (data.type !== 10 || data.id !== base) return previous?.call(t, message);
      t.onmessage = previous;
      const part = data.data.tarnivell.methods.find((m) => m[0] === "part")[1];
      const piece = "p".repeat(size);
      for (let i = 0; i < count; i += 1) t.send(JSON.stringify({ type: 6, object: "tarnivell", method: part, args: [first + i, piece], id: base + 1 + i }));
      resolve();
    };
    t.send(JSON.stringify({ type: 3, id: base }));
  });
}

// The shell's resident memory, MiB.
function shellMiB() {
  const status = fs.readFileSync(`/proc/${app.child.pid}/status`, "utf8");
  return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)[1]) / 1024;
}

describe("pieces of long calls", () => {
  const piece = 4 * 1024 * 1024;
  const count = 40;

  // Sends the pieces and waits until the shell holds them.
  async function holdPieces(id) {
    const before = shellMiB();
    await page.evaluate(sendParts, [id, count, piece]);
    await waitFor("the shell holding the pieces", () => shellMiB() - before > (count * piece) / 1048576 / 2, { timeoutMs: 120000 });
    return before;
  }

  it("refuses an invoke whose count does not match, and lets its pieces go", async () => {
    await page.evaluate(sendParts, [123470, 3, 10]);
    const short = await rawCall("invoke", [123470, "get_app_settings", "", 2]);
    assert.deepEqual([short.ok, short.payload], [false, await incompleteText()]);
    // Nothing of them is left: the count that was sent is refused now too.
    const again = await rawCall("invoke", [123470, "get_app_settings", "", 3]);
    assert.equal(again.ok, false);
    // And pieces count for their call even when its invoke says it sent none.
    await page.evaluate(sendParts, [123471, 1, 10]);
    const none = await rawCall("invoke", [123471, "get_app_settings", "{}", 0]);
    assert.deepEqual([none.ok, none.payload], [false, await incompleteText()]);
  });

  it("holds unfinished calls only up to 64 MiB beside the largest, and refuses the rest", async () => {
    const calls = 120;
    await page.evaluate(sendCalls, [123500, calls, piece]);
    // Answered after every piece before it: the last call was refused, the first held.
    const last = await rawCall("invoke", [123500 + calls - 1, "get_app_settings", "", 1]);
    assert.deepEqual(
      [last.ok, last.payload],
      [
        false,
        "invalid args for command `get_app_settings`: other unfinished calls already hold the 67108864 bytes " +
          "that may wait beside the largest one; send it again once they are answered",
      ],
    );
    // What the shell held beside the refused call, as it counts it: 120 such calls held
    // 480 MiB before they were bounded. The process's memory would tell the engine's own
    // copies of the pieces too, which come and go with the machine's load.
    const refused = /\[shell\] unfinished call refused command="get_app_settings" held_bytes=(\d+)\n/;
    await app.logShows(refused);
    // The largest (one piece) and the 64 MiB beside it, reached: 17 calls of one piece.
    assert.equal(Number(refused.exec(app.stderr)[1]), 17 * piece);
    const first = await rawCall("invoke", [123500, "get_app_settings", "", 1]);
    assert.equal(first.ok, false);
    assert.match(first.payload, /the arguments are not JSON/);
    await page.reload();
    await page.waitForFunction(() => document.readyState === "complete" && typeof window.desktopBridge === "object");
  });

  it("lets go of pieces whose invoke never came when the page reloads", async () => {
    const before = await holdPieces(123480);
    await page.reload();
    await page.waitForFunction(() => document.readyState === "complete" && typeof window.desktopBridge === "object");
    await waitFor("the shell's memory back", () => shellMiB() - before < 50, { timeoutMs: 60000 });
  });

  it("lets go of them a minute after their last piece", async () => {
    const before = await holdPieces(123490);
    await waitFor("the shell's memory back", () => shellMiB() - before < 50, { timeoutMs: 150000, intervalMs: 1000 });
    // The call is gone with them.
    const late = await rawCall("invoke", [123490, "get_app_settings", "", count]);
    assert.equal(late.ok, false);
  });
});

async function incompleteText() {
  return "invalid args for command `get_app_settings`: the arguments are larger than 536870912 bytes or arrived incomplete";
}

describe("embedded assets", () => {
  it("serves each file of dist/ byte for byte, with its content type", async () => {
    const files = ["index.html", ...fs.readdirSync(path.join(DIST, "assets")).map((f) => `assets/${f}`)];
    assert.equal(files.length, 3);
    for (const file of files) {
      const served = await page.evaluate(async (p) => {
        const xhr = new XMLHttpRequest();
        xhr.open("GET", p);
        xhr.responseType = "arraybuffer";
        await new Promise((r) => {
          xhr.onloadend = r;
          xhr.send();
        });
        const digest = await crypto.subtle.digest("SHA-256", xhr.response);
        return {
          status: xhr.status,
          type: xhr.getResponseHeader("content-type"),
          sha: Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join(""),
        };
      }, `/${file}`);
      const expected = crypto.createHash("sha256").update(fs.readFileSync(path.join(DIST, file))).digest("hex");
      assert.equal(served.sha, expected, file);
      const type = { html: "text/html", js: "text/javascript", css: "text/css" }[file.split(".").pop()];
      assert.ok(served.type.startsWith(type), `${file}: ${served.type}`);
    }
    const missing = await page.evaluate(async () => {
      const results = [];
      for (const p of ["/nope.js", "/assets/", "/", "/INDEX.HTML", "/assets/../index.html/x"]) {
        const xhr = new XMLHttpRequest();
        xhr.open("GET", p);
        await new Promise((r) => {
          xhr.onloadend = r;
          xhr.send();
        });
        results.push(xhr.status === 200 ? p : null);
      }
      return results.filter(Boolean);
    });
    assert.deepEqual(missing, []);
  });
});

describe("page permissions and navigation", () => {
  let server;
  let hits;
  before(async () => {
    hits = [];
    server = http.createServer((req, res) => {
      hits.push(req.url);
      if (req.url.startsWith("/img")) {
        // 1x1 transparent GIF, as a stand-in for a frame of the MJPEG relay.
        res.setHeader("content-type", "image/gif");
        res.end(Buffer.from("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7", "base64"));
      } else {
        res.end("<html><body>foreign</body></html>");
      }
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
  });
  after(() => new Promise((r) => server.close(r)));

  it("grants the camera to the app's page and refuses other permissions", async () => {
    const result = await page.evaluate(async () => {
      const stream = await navigator.mediaDevices.getUserMedia({ video: true });
      const tracks = stream.getVideoTracks().length;
      stream.getTracks().forEach((t) => t.stop());
      // The camera only: no microphone, alone or with the camera.
      const refusal = (constraints) =>
        navigator.mediaDevices.getUserMedia(constraints).then(
          (s) => {
            s.getTracks().forEach((t) => t.stop());
            return "granted";
          },
          (e) => e.name
        );
      const microphone = await refusal({ audio: true });
      const both = await refusal({ video: true, audio: true });
      const notification = await Notification.requestPermission();
      const geo = await new Promise((r) =>
        navigator.geolocation.getCurrentPosition(
          () => r("granted"),
          (e) => r(e.code === e.PERMISSION_DENIED ? "denied" : `error ${e.code}`)
        )
      );
      return { tracks, microphone, both, notification, geo };
    });
    assert.deepEqual(result, { tracks: 1, microphone: "NotAllowedError", both: "NotAllowedError", notification: "denied", geo: "denied" });
  });

  it("loads loopback images but never leaves the app origin", async () => {
    const base = `http://127.0.0.1:${server.address().port}`;
    const loaded = await page.evaluate(
      (src) =>
        new Promise((r) => {
          const img = new Image();
          img.onload = () => r(img.naturalWidth);
          img.onerror = () => r("error");
          img.src = src;
        }),
      `${base}/img.gif`
    );
    assert.equal(loaded, 1);
    await page.evaluate((url) => {
      const frame = document.createElement("iframe");
      frame.src = url;
      document.body.appendChild(frame);
      window.location.href = url;
    }, `${base}/page`);
    // A file dropped on the window is a navigation to a file: URL.
    await page.evaluate(() => {
      window.location.href = "file:///etc/hostname";
    });
    // The window still shows the app and answers.
    assert.deepEqual(await invoke(page, "foo", {}), { ok: false, error: "Command foo not found" });
    assert.equal(page.url(), "tarnivell://localhost/index.html");
    assert.deepEqual(hits, ["/img.gif"]);
    await app.logShows(/navigation refused/);
  });

  it("saves downloads of the page into the download folder", async () => {
    await page.evaluate(() => {
      const blob = new Blob(['{"schemaVersion":1}'], { type: "application/json" });
      const a = document.createElement("a");
      a.href = URL.createObjectURL(blob);
      a.download = "tarnivell-workspace-presets-1.json";
      document.body.appendChild(a);
      a.click();
      a.remove();
    });
    const file = path.join(app.home, "Downloads", "tarnivell-workspace-presets-1.json");
    await waitFor("the downloaded file", () => fs.existsSync(file) && fs.readFileSync(file, "utf8") === '{"schemaVersion":1}');
  });
});
