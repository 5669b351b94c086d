// @vitest-environment node
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { findImportCycles } from "./check-import-cycles.mjs";

let dir = null;

function tree(files) {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "import-cycles-"));
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), text);
  }
  return dir;
}

afterEach(() => {
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
  dir = null;
});

describe("findImportCycles", () => {
  it("finds cycles through type-only imports, re-exports, index files and .tsx", () => {
    const cycles = findImportCycles(
      tree({
        "bridge/client.ts": 'import type { Piece } from "../media/recorder";\nexport const x = 1;',
        "media/recorder.ts": 'import { helper } from "./shared";\nexport type Piece = number;',
        "media/shared.ts": 'import { x } from "../bridge/client";\nexport const helper = x;',
        "views/index.ts": 'export { View } from "./View";',
        "views/View.tsx": 'import { rules } from "../rules";\nexport const View = rules;',
        "rules.ts": 'import { View } from "./views";\nimport { create } from "zustand";\nexport const rules = 1;',
        "self.ts": 'import("./self");',
      }),
    );
    expect(cycles).toEqual([
      ["bridge/client.ts", "media/recorder.ts", "media/shared.ts", "bridge/client.ts"],
      ["rules.ts", "views/index.ts", "views/View.tsx", "rules.ts"],
      ["self.ts", "self.ts"],
    ]);
  });

  it("passes shared dependencies that lead nowhere back", () => {
    const cycles = findImportCycles(
      tree({
        "a.ts": 'import { b } from "./b";\nimport { c } from "./c";',
        "b.ts": 'import { d } from "./d";\nexport const b = d;',
        "c.ts": 'import { d } from "./d";\nexport const c = d;',
        "d.ts": 'import React from "react";\nexport const d = React;',
        "a.test.ts": 'import "./a";',
      }),
    );
    expect(cycles).toEqual([]);
  });
});
