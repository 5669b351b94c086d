// The app's version is CMake's project version: the page's builds and tests take it from
// there (as __TARNIVELL_VERSION__), so it is written down once.
import fs from "node:fs";

export function projectVersion() {
  const text = fs.readFileSync(new URL("../CMakeLists.txt", import.meta.url), "utf8");
  const found = /project\(\s*tarnivell\s+VERSION\s+(\d+\.\d+\.\d+)\b/.exec(text);
  if (!found) throw new Error("CMakeLists.txt states no project version");
  return found[1];
}

export const versionDefine = () => ({ __TARNIVELL_VERSION__: JSON.stringify(projectVersion()) });
