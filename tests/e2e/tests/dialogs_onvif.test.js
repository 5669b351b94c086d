// The ONVIF dialog in the real window. A scan multicasts a probe, so the whole test
// runs inside a network namespace of its own (only a loopback device, up, with the
// multicast route): the file runs itself again under `unshare --net`, where the app
// and a listener of ours on the WS-Discovery group live. Nothing leaves the namespace.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import dgram from "node:dgram";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { invoke, launchApp, waitFor } from "../lib/app.js";
import { axeViolations, blocking, describeViolations } from "../lib/axe.js";
import { inWindow } from "./gallery_window.js";

const insideVariable = "TARNIVELL_E2E_IN_NETNS";
const here = fileURLToPath(import.meta.url);

function run(argv) {
  const result = spawnSync(argv[0], argv.slice(1), { encoding: "utf8" });
  return { ok: result.status === 0, text: `${result.stdout ?? ""}${result.stderr ?? ""}${result.error ?? ""}` };
}

if (process.env[insideVariable] !== "1") {
  it("scans for ONVIF cameras inside a private network namespace", (t) => {
    // A user who is not root may make a network namespace inside a user namespace of
    // its own, as its root; the namespace ends with the process.
    const user = process.getuid?.() === 0 ? [] : ["--user", "--map-root-user"];
    const child = spawnSync("unshare", [...user, "--net", process.execPath, "--test-reporter=spec", here], {
      env: { ...process.env, [insideVariable]: "1" },
      encoding: "utf8",
      timeout: 300000,
    });
    // unshare(1) that fails says so before node starts: the kernel refuses the namespace.
    if (!child.error && child.status !== 0 && child.stdout.trim() === "" && child.stderr.startsWith("unshare: ")) {
      return t.skip(`the kernel refuses a network namespace: ${child.stderr.trim()}`);
    }
    assert.ifError(child.error);
    assert.equal(child.status, 0, `the test inside the namespace failed:\n${child.stdout}\n${child.stderr}`);
    assert.match(child.stdout, /pass [1-9]/, `no test ran inside the namespace:\n${child.stdout}`);
  });
} else {
  // A WS-Discovery member on the group, answering each probe with the given replies.
  let listener;
  let app;
  let ui;
  const probes = [];
  let replies = [];

  const probeMatch = (id, xaddrs, scopes) =>
    "<?xml version=\"1.0\"?><SOAP-ENV:Envelope><SOAP-ENV:Body><d:ProbeMatches><d:ProbeMatch>" +
    `<wsa:EndpointReference><wsa:Address>${id}</wsa:Address></wsa:EndpointReference>` +
    `<d:Types>dn:NetworkVideoTransmitter</d:Types><d:Scopes>${scopes}</d:Scopes><d:XAddrs>${xaddrs}</d:XAddrs>` +
    "</d:ProbeMatch></d:ProbeMatches></SOAP-ENV:Body></SOAP-ENV:Envelope>";

  before(async () => {
    // The namespace's only device: loopback, up, with the multicast route.
    for (const argv of [
      ["ip", "link", "set", "lo", "up"],
      ["ip", "link", "set", "lo", "multicast", "on"],
      ["ip", "route", "add", "224.0.0.0/4", "dev", "lo"],
    ]) {
      const step = run(argv);
      assert.ok(step.ok, `${argv.join(" ")}: ${step.text.trim()}`);
    }
    listener = dgram.createSocket({ type: "udp4", reuseAddr: true });
    listener.on("message", (message, from) => {
      probes.push(message.toString());
      for (const reply of replies) listener.send(reply, from.port, from.address);
    });
    await new Promise((resolve) => listener.bind(3702, resolve));
    listener.addMembership("239.255.255.250", "127.0.0.1");
    app = await launchApp();
    ui = inWindow(app.page);
  });

  after(async () => {
    await app?.close();
    listener?.close();
  });

  const state = () =>
    app.page.evaluate(() => ({
      button: document.querySelector(".onvif-toolbar button")?.textContent,
      empty: document.querySelector(".onvif-empty-title")?.textContent ?? null,
      rows: [...document.querySelectorAll(".onvif-device-row")].map((row) => row.querySelector(".onvif-device-text").textContent),
      error: document.querySelector(".modal-panel [role=alert]")?.textContent ?? null,
    }));

  describe("the ONVIF dialog", () => {
    it("answers a scan that finds nothing with an empty list", async () => {
      await ui.press(".topbar-button", "Discover ONVIF");
      await ui.present(".modal-panel-rtsp");
      await waitFor("the scan's end", async () => (await state()).button === "Scan Again");
      assert.deepEqual(await state(), { button: "Scan Again", empty: "No ONVIF devices found", rows: [], error: null });
      assert.equal(probes.length, 1);
      assert.match(probes[0], /<d:Types>dn:NetworkVideoTransmitter<\/d:Types>/);
    });

    it("shows what a camera answers as text and carries it into the RTSP dialog", async () => {
      replies = [
        probeMatch(
          "urn:uuid:e2e-1",
          "http://127.0.0.1/onvif/device_service",
          "onvif://www.onvif.org/name/<img%20src=x%20onerror=window.__owned=1> onvif://www.onvif.org/hardware/X1",
        ),
      ];
      await ui.press(".onvif-toolbar button", "Scan Again");
      await waitFor("the device row", async () => (await state()).rows.length === 1);
      const shown = await state();
      assert.equal(shown.empty, null);
      assert.match(shown.rows[0], /^<img src=x onerror=window.__owned=1>127\.0\.0\.1/);
      assert.equal(await app.page.evaluate(() => document.querySelector(".modal-panel img") === null && !window.__owned), true);
      await ui.press(".onvif-device-row button", "Use For RTSP");
      await ui.absent(".onvif-toolbar");
      await ui.present("#rtsp-url");
      const fields = await app.page.evaluate(() => [
        document.querySelector("#rtsp-display-name").value,
        document.querySelector("#rtsp-url").value,
      ]);
      assert.deepEqual(fields, ["<img src=x onerror=window.__owned=1>", "rtsp://127.0.0.1:554/"]);
      await ui.press(".modal-footer button", "Cancel");
      await ui.absent(".modal-panel-rtsp");
    });

    it("from the keyboard: Enter opens it with the focus inside, Tab stays there, Escape gives focus back", async () => {
      const page = app.page;
      const onDiscover = () =>
        document.activeElement?.closest(".topbar") != null && document.activeElement.textContent.trim() === "Discover ONVIF";
      await page.evaluate(() => document.activeElement?.blur());
      for (let i = 0; i < 30 && !(await page.evaluate(onDiscover)); i += 1) await page.keyboard.press("Tab");
      assert.ok(await page.evaluate(onDiscover), "Tab reaches Discover ONVIF");
      await page.keyboard.press("Enter");
      await waitFor("the scan's end", async () => (await state()).button === "Scan Again");
      const inside = () => page.evaluate(() => document.activeElement?.closest(".modal-panel-rtsp") != null);
      assert.ok(await inside(), "the focus moved into the dialog");
      for (const key of ["Tab", "Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab"]) {
        await page.keyboard.press(key);
        assert.ok(await inside(), `${key} stays in the dialog`);
      }
      await page.keyboard.press("Escape");
      await ui.absent(".modal-panel-rtsp");
      assert.ok(await page.evaluate(onDiscover), "the focus is back on Discover ONVIF");
    });

    // Scanning, nothing found, a failure (the namespace's multicast route taken away, so
    // the probe cannot be sent) and a device listed: axe on each, the keyboard's Scan
    // Again keeping the focus through the scan and after it, and the status region,
    // there from the start, reading out each outcome.
    it("keeps the focus and reads out each scan state, with no serious violation, in both languages and appearances", async () => {
      const page = app.page;
      const scan = () =>
        page.evaluate(() => {
          const button = document.querySelector(".onvif-toolbar button");
          const region = document.querySelector(".onvif-status[role=status]");
          return {
            busy: button?.getAttribute("aria-disabled") === "true",
            focused: document.activeElement === button && button !== null,
            region: region ? { before: region.hasAttribute("data-before"), text: region.textContent } : null,
          };
        });
      const axeOn = async (screen) => {
        const serious = blocking(await axeViolations(page, ".modal-backdrop"));
        assert.equal(serious.length, 0, `${screen}:\n${describeViolations(serious)}`);
      };
      const route = (verb) => run(["ip", "route", verb, "224.0.0.0/4", "dev", "lo"]);
      for (const look of [
        { locale: "en-US", appearance: "light" },
        { locale: "en-US", appearance: "dark" },
        { locale: "zh-CN", appearance: "light" },
        { locale: "zh-CN", appearance: "dark" },
      ]) {
        const tag = `${look.locale} ${look.appearance}`;
        const zh = look.locale === "zh-CN";
        replies = [];
        await invoke(page, "update_app_settings", { patch: look });
        await page.reload();
        await page.waitForFunction((wanted) => document.documentElement.getAttribute("data-theme") === wanted, look.appearance);
        await ui.press(".topbar-button-group .topbar-button:not(.topbar-button-primary)");
        await ui.present(".modal-panel-rtsp .onvif-status[role=status]");
        await page.evaluate(() => document.querySelector(".onvif-status").setAttribute("data-before", ""));
        await axeOn(`${tag}: scanning`);
        await waitFor("the scan's end", async () => !(await scan()).busy);
        let now = await scan();
        assert.equal(now.region?.before, true, `${tag}: the status region stood from the start`);
        assert.match(now.region.text, zh ? /^未发现 ONVIF 设备/ : /^No ONVIF devices found/, `${tag}: the empty state is read out`);
        await axeOn(`${tag}: nothing found`);

        // From the keyboard, with the probe refused.
        assert.ok(route("del").ok, "the multicast route taken away");
        try {
          await page.evaluate(() => document.querySelector(".onvif-toolbar button").focus());
          await page.keyboard.press("Enter");
          await waitFor("the scan's end", async () => {
            const state = await scan();
            assert.ok(state.focused, `${tag}: the focus left Scan Again while it scanned`);
            return !state.busy && state.region.text !== now.region.text;
          });
        } finally {
          route("add");
        }
        now = await scan();
        assert.ok(now.focused, `${tag}: the focus stays on Scan Again after the failure`);
        assert.equal(now.region.before, true);
        assert.equal(now.region.text, await ui.text(".modal-panel-rtsp .inline-error"), `${tag}: the failure is read out`);
        await axeOn(`${tag}: a failed scan`);

        replies = [probeMatch("urn:uuid:e2e-1", "http://127.0.0.1/onvif/device_service", "onvif://www.onvif.org/name/Bench")];
        await page.keyboard.press("Enter");
        await waitFor("the device row", async () => (await state()).rows.length === 1);
        now = await scan();
        assert.ok(now.focused, `${tag}: the focus stays on Scan Again after a scan that found a device`);
        assert.deepEqual(now.region, { before: true, text: zh ? "发现 1 台 ONVIF 设备" : "1 ONVIF device found" }, tag);
        await axeOn(`${tag}: a device listed`);
        await page.keyboard.press("Escape");
        await ui.absent(".modal-panel-rtsp");
      }
    });
  });
}
