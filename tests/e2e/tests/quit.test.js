// Quitting the way a user does (the window manager closes the window): the
// session's end that the page sends as it goes still reaches the analytics
// server, which answers slowly, before the process ends.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import http from "node:http";
import { after, before, it } from "node:test";
import { launchApp, waitFor } from "../lib/app.js";
import { haveX, startDisplay } from "../lib/xvfb.js";

let x;
let app;
let server;
const events = [];

before(async () => {
  assert.ok(haveX(), "Xvfb, openbox and x11-utils are needed (./dev deps installs them)");
  server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      events.push(new URLSearchParams(body).get("e_a"));
      setTimeout(() => res.writeHead(204).end(), 1000);
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  x = await startDisplay();
  app = await launchApp({
    display: x.display,
    env: { TARNIVELL_MATOMO_TRACKING_URL: `http://127.0.0.1:${server.address().port}/matomo.php` },
  });
});

after(async () => {
  await app?.close();
  await x?.stop();
  await new Promise((r) => server.close(r));
});

it("sends the session's end when the window is closed, and then exits", async () => {
  await waitFor("the session's start", () => events.includes("app_session_started"));
  execFileSync("wmctrl", ["-c", "Tarnivell"], { env: { ...process.env, DISPLAY: x.display } });
  await waitFor("the app's exit", () => app.exited, { timeoutMs: 15000 });
  assert.deepEqual(app.exited, { code: 0, signal: null });
  assert.ok(events.includes("app_session_ended"), JSON.stringify(events));
});
