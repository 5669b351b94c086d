// The environment of a window started with a private HOME: its XDG folders inside
// that HOME (the runtime folder made, mode 0700) and an English locale. The e2e
// launcher and the shell benchmark both start windows this way. The session bus is
// the runtime folder's, where nothing listens unless the test starts a bus of its own
// and names it: without an address D-Bus would autolaunch a bus under X that outlives
// the window, and reach the caller's own bus through the address it inherited.
import fs from "node:fs";
import path from "node:path";

export function privateHomeEnv(home) {
  const runtimeDir = path.join(home, "runtime");
  fs.mkdirSync(runtimeDir, { recursive: true, mode: 0o700 });
  return {
    PATH: process.env.PATH,
    // The run's own temporary folder (the test suites set one under the build folder).
    ...(process.env.TMPDIR ? { TMPDIR: process.env.TMPDIR } : {}),
    HOME: home,
    XDG_RUNTIME_DIR: runtimeDir,
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(runtimeDir, "bus")}`,
    LANG: "en_US.UTF-8",
  };
}

// The files under `root` whose bytes hold `needle` (a secret that must be written
// nowhere), found by reading every one.
export function filesHolding(root, needle) {
  const found = [];
  const walk = (folder) => {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile() && fs.readFileSync(full).includes(needle)) found.push(full);
    }
  };
  walk(root);
  return found;
}
