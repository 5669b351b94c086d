// Fails on any import cycle among the page's own files. Type-only imports count too: a
// cycle of types alone still ties two modules so that neither can be read or moved
// without the other. Package imports are not followed.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const sourceFile = /\.(ts|tsx|mts|js|mjs|jsx)$/;
const candidates = ["", ".ts", ".tsx", ".mts", ".js", ".mjs", ".jsx", "/index.ts", "/index.tsx"];

function listFiles(dir) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== "node_modules") found.push(...listFiles(full));
    } else if (sourceFile.test(entry.name) && !entry.name.endsWith(".d.ts")) {
      found.push(full);
    }
  }
  return found;
}

function resolveImport(from, specifier, known) {
  if (!specifier.startsWith(".")) return null;
  const base = path.resolve(path.dirname(from), specifier);
  for (const suffix of candidates) {
    if (known.has(base + suffix)) return base + suffix;
  }
  return null;
}

// Every file under `dir` with the files of `dir` it imports (static, dynamic, re-exports).
export function importGraph(dir) {
  const files = listFiles(path.resolve(dir)).sort();
  const known = new Set(files);
  const graph = new Map();
  for (const file of files) {
    const info = ts.preProcessFile(fs.readFileSync(file, "utf8"), true, true);
    const targets = new Set();
    for (const imported of info.importedFiles) {
      const target = resolveImport(file, imported.fileName, known);
      if (target) targets.add(target);
    }
    graph.set(file, [...targets].sort());
  }
  return graph;
}

// One cycle per strongly connected group of files (Tarjan), each as the list of files
// along it with its first file repeated at the end; paths relative to `dir`.
export function findImportCycles(dir) {
  const root = path.resolve(dir);
  const graph = importGraph(root);
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const groups = [];
  let next = 0;

  function visit(file) {
    index.set(file, next);
    low.set(file, next);
    next += 1;
    stack.push(file);
    onStack.add(file);
    for (const target of graph.get(file)) {
      if (!index.has(target)) {
        visit(target);
        low.set(file, Math.min(low.get(file), low.get(target)));
      } else if (onStack.has(target)) {
        low.set(file, Math.min(low.get(file), index.get(target)));
      }
    }
    if (low.get(file) !== index.get(file)) return;
    const group = new Set();
    let member;
    do {
      member = stack.pop();
      onStack.delete(member);
      group.add(member);
    } while (member !== file);
    if (group.size > 1 || graph.get(file).includes(file)) groups.push(group);
  }
  for (const file of graph.keys()) if (!index.has(file)) visit(file);

  return groups.map((group) => {
    const start = [...group].sort()[0];
    return cycleThrough(start, group, graph).map((file) => path.relative(root, file));
  });
}

// A shortest way from `start` back to itself inside its group (breadth first).
function cycleThrough(start, group, graph) {
  const cameFrom = new Map();
  const queue = [start];
  while (queue.length > 0) {
    const file = queue.shift();
    for (const target of graph.get(file)) {
      if (!group.has(target)) continue;
      if (target === start) {
        const way = [file];
        while (way[0] !== start) way.unshift(cameFrom.get(way[0]));
        return [...way, start];
      }
      if (!cameFrom.has(target)) {
        cameFrom.set(target, file);
        queue.push(target);
      }
    }
  }
  return [start, start];
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dir = process.argv[2] ?? "src";
  const cycles = findImportCycles(dir);
  for (const cycle of cycles) console.error(`import cycle: ${cycle.join(" -> ")}`);
  if (cycles.length > 0) {
    console.error(`${cycles.length} import cycle(s) among the files of ${dir}`);
    process.exit(1);
  }
}
