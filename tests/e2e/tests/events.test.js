// Core events from the source monitor's thread reach every listener in the page;
// the camera layer is the scripted fake, listing a camera named as Chromium's
// fake capture device is.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, it } from "node:test";
import { invoke, launchApp } from "../lib/app.js";

let app;
let dir;
let script;
const device = { name: "fake_device_0", index: 0, formats: [{ pixelFormat: "MJPEG", width: 640, height: 480, fps: [20] }] };
const writeScript = (devices) => fs.writeFileSync(script, JSON.stringify({ permission: "granted", devices }));

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-cams-"));
  script = path.join(dir, "cameras.json");
  writeScript([device]);
  app = await launchApp({ env: { TARNIVELL_CAMERA_BACKEND: "fake", TARNIVELL_FAKE_CAMERAS: script } });
});

after(async () => {
  await app?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

it("delivers source/detached and source/attached to every listener", { timeout: 60000 }, async () => {
  const { page } = app;
  const listed = await invoke(page, "list_sources");
  assert.equal(listed.ok, true, JSON.stringify(listed));
  assert.deepEqual(
    listed.value.map((s) => [s.type, s.name]),
    [["uvc", "fake_device_0"]]
  );
  const sourceId = listed.value[0].id;

  await page.evaluate(async () => {
    window.__heard = { a: [], b: [] };
    for (const key of ["a", "b"]) {
      for (const name of ["source/attached", "source/detached"]) {
        await window.desktopBridge.listen(name, (e) => window.__heard[key].push(e));
      }
    }
  });
  writeScript([]);
  await page.waitForFunction(() => window.__heard.a.length >= 1 && window.__heard.b.length >= 1, null, { timeout: 20000 });
  writeScript([device]);
  await page.waitForFunction(() => window.__heard.a.length >= 2 && window.__heard.b.length >= 2, null, { timeout: 20000 });

  const heard = await page.evaluate(() => window.__heard);
  const expected = [
    { event: "source/detached", payload: { sourceId, sourceType: "uvc" } },
    { event: "source/attached", payload: { sourceId, sourceType: "uvc" } },
  ];
  assert.deepEqual(heard.a, expected);
  assert.deepEqual(heard.b, expected);
});
