import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { describe, expect, it } from "vitest";

// The records of types.ts against the core's field tables, as the headless runner lists
// them (`--list-records`). ctest names the runner in TARNIVELL_IPC; a plain `npx vitest`
// looks in the default build folder and skips the comparison when nothing was built there.

interface CoreField {
  key: string;
  // "string", "number", "boolean", "json", "map<string>", "enum<a|b>", a record's name,
  // "array<kind>"; "kind|null" for a none inside an array.
  kind: string;
  // The member may be none: written as null (left out when "when_present").
  optional: boolean;
  presence: "required" | "optional" | "with_default" | "when_present";
}

interface CoreRecord {
  name: string;
  fields: CoreField[];
}

const here = dirname(fileURLToPath(import.meta.url));

function coreRecords(): CoreRecord[] | null {
  const given = process.env.TARNIVELL_IPC;
  // A path, not a URL: the page's environment replaces the global URL class.
  const runner = given ?? resolve(here, "../../../build/tarnivell-ipc");
  if (!given && !existsSync(runner)) return null;
  const listed = execFileSync(runner, ["--list-records"], { encoding: "utf8" });
  return (JSON.parse(listed) as { records: CoreRecord[] }).records;
}

// The exported object types of one module's text, with the compiler's view of their
// properties (strict, so `| null` and `?:` stay what they are).
function pageRecords(text: string): { checker: ts.TypeChecker; records: Map<string, ts.Type> } {
  const fileName = resolve(here, "records-under-test.ts");
  const options: ts.CompilerOptions = {
    strict: true,
    noEmit: true,
    target: ts.ScriptTarget.ES2022,
    lib: ["lib.es2022.d.ts"],
    types: [],
  };
  const host = ts.createCompilerHost(options);
  const { getSourceFile, fileExists, readFile } = host;
  host.getSourceFile = (name, ...rest) =>
    name === fileName
      ? ts.createSourceFile(name, text, ts.ScriptTarget.ES2022)
      : getSourceFile.call(host, name, ...rest);
  host.fileExists = (name) => name === fileName || fileExists.call(host, name);
  host.readFile = (name) => (name === fileName ? text : readFile.call(host, name));
  const program = ts.createProgram([fileName], options, host);
  const checker = program.getTypeChecker();
  const moduleSymbol = checker.getSymbolAtLocation(program.getSourceFile(fileName)!)!;
  const records = new Map<string, ts.Type>();
  for (const symbol of checker.getExportsOfModule(moduleSymbol)) {
    if (!(symbol.flags & (ts.SymbolFlags.Interface | ts.SymbolFlags.TypeAlias))) continue;
    const type = checker.getDeclaredTypeOfSymbol(symbol);
    if (type.flags & ts.TypeFlags.Object) records.set(symbol.name, type);
  }
  return { checker, records };
}

const constituents = (type: ts.Type): ts.Type[] => (type.isUnion() ? type.types : [type]);
const isNull = (type: ts.Type) => (type.flags & ts.TypeFlags.Null) !== 0;
const isUndefined = (type: ts.Type) => (type.flags & (ts.TypeFlags.Undefined | ts.TypeFlags.Void)) !== 0;
const all = (types: ts.Type[], flags: ts.TypeFlags) => types.length > 0 && types.every((t) => (t.flags & flags) !== 0);

// Whether a value of the page's type (the union of `types`) is what the core reads and
// writes for `kind`.
function fits(checker: ts.TypeChecker, kind: string, types: ts.Type[]): boolean {
  if (kind.endsWith("|null")) {
    return types.some(isNull) && fits(checker, kind.slice(0, -"|null".length), types.filter((t) => !isNull(t)));
  }
  if (types.some((t) => isNull(t) || isUndefined(t))) return false;
  const enumeration = /^enum<(.*)>$/.exec(kind);
  if (enumeration) {
    const values = types.map((t) => (t.isStringLiteral() ? t.value : null));
    const declared = enumeration[1].split("|").sort().join("|");
    return !values.includes(null) && [...new Set(values)].sort().join("|") === declared;
  }
  const array = /^array<(.*)>$/.exec(kind);
  if (array) {
    if (!types.every((t) => checker.isArrayType(t))) return false;
    const elements = types.flatMap((t) => constituents(checker.getTypeArguments(t as ts.TypeReference)[0]));
    return fits(checker, array[1], elements);
  }
  switch (kind) {
    case "string":
      return all(types, ts.TypeFlags.StringLike);
    case "number":
      return all(types, ts.TypeFlags.NumberLike);
    case "boolean":
      return all(types, ts.TypeFlags.BooleanLike);
    case "json":
      return true;
    case "map<string>":
      return types.every((t) => {
        const index = checker.getIndexInfoOfType(t, ts.IndexKind.String);
        return index !== undefined && all([index.type], ts.TypeFlags.String) && t.getProperties().length === 0;
      });
    default:
      // A record: the page's type of the same name.
      return types.length === 1 && (types[0].aliasSymbol ?? types[0].getSymbol())?.name === kind;
  }
}

// What differs between the core's records and the page's types of the same names, one
// line each.
function differences(core: CoreRecord[], text: string): string[] {
  const { checker, records } = pageRecords(text);
  const found: string[] = [];
  for (const record of core) {
    const type = records.get(record.name);
    if (!type) continue;
    const properties = new Map(checker.getPropertiesOfType(type).map((p) => [p.name, p]));
    for (const field of record.fields) {
      const differ = (what: string) => found.push(`${record.name}.${field.key}: ${what}`);
      const property = properties.get(field.key);
      properties.delete(field.key);
      if (!property) {
        differ("missing in the page's type");
        continue;
      }
      const mayOmit = (property.flags & ts.SymbolFlags.Optional) !== 0;
      const types = constituents(checker.getTypeOfSymbol(property));
      const written = checker.typeToString(checker.getTypeOfSymbol(property));
      // Each side takes what the other sends: a null only where the core has a none, and
      // a key left out only where the core reads it as absent; a none the core writes
      // (null, or nothing when "when_present") where the page expects one.
      if (types.some(isNull) && !field.optional) differ(`the core has no none, the page's type is ${written}`);
      if (field.optional && !mayOmit && !types.some(isNull)) {
        differ(`the core may write null, the page's type is ${written}`);
      }
      if (mayOmit && field.presence === "required") differ("the core requires it, the page may leave it out");
      if (!mayOmit && field.presence === "when_present") differ("the core leaves out a none, the page requires it");
      const present = types.filter((t) => !isNull(t) && !isUndefined(t));
      if (!fits(checker, field.kind, present)) differ(`the core's kind ${field.kind}, the page's type ${written}`);
    }
    for (const key of properties.keys()) found.push(`${record.name}.${key}: not in the core's record`);
  }
  return found;
}

// Records on one side only, each with why.
const coreOnly: Record<string, string> = {
  RecordingOptions: "start_recording's options: the page always sends {}",
};
const pageOnly: Record<string, string> = {
  RecordingPiece: "the page's own handle on a piece of a recording; its data goes as recording:append",
  AnalyticsProperties: "track_analytics_event's free map of strings, no record",
};

const typesText = readFileSync(resolve(here, "types.ts"), "utf8");

describe("the comparison of records with the page's types", () => {
  const core: CoreRecord[] = [
    {
      name: "Sample",
      fields: [
        { key: "id", kind: "string", optional: false, presence: "required" },
        { key: "mode", kind: "enum<fit|fill>", optional: false, presence: "required" },
        { key: "fps", kind: "number", optional: true, presence: "optional" },
        { key: "slots", kind: "array<string|null>", optional: false, presence: "with_default" },
        { key: "nested", kind: "Inner", optional: true, presence: "when_present" },
      ],
    },
  ];
  const matching = {
    id: "id: string;",
    mode: 'mode: "fit" | "fill";',
    fps: "fps?: number | null;",
    slots: "slots?: (string | null)[];",
    nested: "nested?: Inner;",
  };
  const declare = (fields: Record<string, string>) =>
    `export interface Inner { a: string }\nexport interface Sample {\n${Object.values(fields).join("\n")}\n}\n`;

  it("finds nothing in a matching declaration", () => {
    expect(differences(core, declare(matching))).toEqual([]);
  });

  it.each([
    [
      "a renamed key",
      { id: "ident: string;" },
      ["Sample.id: missing in the page's type", "Sample.ident: not in the core's record"],
    ],
    ["a required key the page may omit", { id: "id?: string;" }, ["Sample.id: the core requires it"]],
    ["a null the core never has", { id: "id: string | null;" }, ["Sample.id: the core has no none"]],
    ["a missing null", { fps: "fps: number;" }, ["Sample.fps: the core may write null"]],
    ["another kind", { fps: "fps: string | null;" }, ["Sample.fps: the core's kind number"]],
    ["other enum values", { mode: 'mode: "fit" | "stretch";' }, ["Sample.mode: the core's kind enum<fit|fill>"]],
    ["a plain string for an enumeration", { mode: "mode: string;" }, ["Sample.mode: the core's kind enum<fit|fill>"]],
    ["array elements without null", { slots: "slots: string[];" }, ["Sample.slots: the core's kind array<string|"]],
    ["another record", { nested: "nested?: Sample;" }, ["Sample.nested: the core's kind Inner"]],
    ["a key the core leaves out", { nested: "nested: Inner | null;" }, ["Sample.nested: the core leaves out a none"]],
  ])("finds %s", (_label, changed, expected) => {
    const found = differences(core, declare({ ...matching, ...changed }));
    expect(found, found.join("\n")).toHaveLength(expected.length);
    expected.forEach((start, i) => expect(found[i]).toContain(start));
  });
});

const core = coreRecords();

describe.skipIf(core === null)("types.ts against the core's records", () => {
  it("declares each record as the core reads and writes it", () => {
    expect(differences(core!, typesText)).toEqual([]);
  });

  it("has on one side only the records known to be so", () => {
    const page = pageRecords(typesText).records;
    const coreNames = new Set(core!.map((record) => record.name));
    expect(core!.filter((record) => !page.has(record.name)).map((record) => record.name).sort()).toEqual(
      Object.keys(coreOnly).sort(),
    );
    expect([...page.keys()].filter((name) => !coreNames.has(name)).sort()).toEqual(Object.keys(pageOnly).sort());
  });
});
